// The grid benchmark's half: a run over a real MariaDB table scrolls the grid
// down and across and writes one record with the twelve keys in order; a run
// whose query gives no result writes nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/session/session.h"
#include "core/store.h"
#include "core/url.h"
#include "src/grid/data_grid.h"
#include "src/grid/grid_bench.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"

namespace {

using namespace quarn;
using namespace quarn::grid;
namespace fs = std::filesystem;

// Holds the connection for one test. The destructor lets go of the session before it closes the
// core, and checks core because open() can fail before setting it.
struct Server {
  core::session::SessionCorePtr core;
  core::session::SessionPtr session;
  ~Server() {
    session.reset();
    if (core) core::session::close_session(*core);
  }
  // Returns false at the first step that fails, so a caller must assert on it before calling
  // run(). The c.error() and s.error() texts are evaluated only when their expectation fails, as
  // gtest skips the streamed part on success.
  bool open(const char* env) {
    const char* url_text = std::getenv(env);
    EXPECT_NE(url_text, nullptr) << env << " is not set";
    if (url_text == nullptr) return false;
    auto url = core::parse_connection_url(url_text);
    if (!url) return false;
    auto c = core::session::connect_and_read_server_info(url->config, url->password);
    EXPECT_TRUE(c) << c.error();
    if (!c) return false;
    // Stored before the session is opened, so that the destructor still closes the core if
    // open_session fails.
    core = *c;
    auto s = core::session::open_session(core);
    EXPECT_TRUE(s) << s.error();
    if (!s) return false;
    session = *s;
    return true;
  }
  // Blocks until the whole run is done, polling every 5 ms, so the outcomes returned are no longer
  // being filled. A failed statement is recorded without ending the test, which lets a later DROP
  // still run.
  std::vector<core::OutcomePtr> run(std::vector<std::string> statements) {
    core::RunOptions options;
    options.confirmed = true;  // the DROP statements
    auto run = core::session::spawn_session_run(session, std::move(statements), options);
    while (!run->is_done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto outcomes = core::outcomes_snapshot(*run);
    for (const auto& o : outcomes) EXPECT_EQ(core::outcome_error(*o), std::nullopt) << o->sql;
    return outcomes;
  }
};

// A file that can't be opened gives an empty vector, so a missing log shows up as a wrong line
// count.
std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class GridBenchTest : public testing::Test {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() / ("quarn-grid-bench-" + std::to_string(::getpid()));
    fs::create_directories(home);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    theme::install_ui(theme::startup_ui(
        {}, nullptr, [] { return true; }, "DejaVu Sans Mono"));
  }
  // Both tests use the same directory name when they run in one process, so it has to go before
  // the next SetUp. The error_code overload keeps a failed removal from throwing.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  fs::path home;
};

TEST_F(GridBenchTest, AMariaDbTableIsScrolledDownAndAcrossAndWrittenOnce) {
  Server db;
  ASSERT_TRUE(db.open("QUARN_TEST_MYSQL_URL"));
  const std::string table = "grid_bench_" + std::to_string(::getpid());
  // The cross join takes four digits from d and a 0 or 1 from f, which gives 10 * 10 * 10 * 10 * 2
  // = 20000 rows with n from 1 to 20000. For example a=3, b=2, c=1, e=0, f=1 gives 3 + 20 + 100 +
  // 0 + 10000 + 1 = 10124, with an amount of 1446.29.
  db.run(
      {"DROP TABLE IF EXISTS " + table,
       "CREATE TABLE " + table + " (id INT PRIMARY KEY, label VARCHAR(40), amount DECIMAL(10,2))",
       "INSERT INTO " + table +
           " WITH d AS (SELECT 0 AS n UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 "
           "UNION ALL SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 "
           "UNION ALL SELECT 8 UNION ALL SELECT 9), "
           "s AS (SELECT a.n + 10 * b.n + 100 * c.n + 1000 * e.n + 10000 * f.n + 1 AS n "
           "FROM d a, d b, d c, d e, (SELECT 0 AS n UNION ALL SELECT 1) f) "
           "SELECT n, CONCAT('row number ', n), n / 7 FROM s"});
  auto outcomes = db.run({"SELECT * FROM " + table + " LIMIT 20000"});
  // Dropped before the first assertion on the result, so a fatal failure below doesn't leave the
  // table behind. The outcome keeps its rows.
  db.run({"DROP TABLE " + table});
  ASSERT_FALSE(outcomes.empty());
  const core::OutcomePtr o = outcomes.back();
  ASSERT_EQ(core::outcome_row_count(*o), 20000u);

  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* grid = new DataGrid(GridMode::Query, &window);
  layout->addWidget(grid);
  window.resize(1440, 300);
  window.show();
  grid->attach_outcome(o);
  // Narrow the window so that there is something to scroll across.
  grid->set_column_width(1, 900);
  // These two columns alone take 1800 against a window width of 1440, so the horizontal range is
  // above zero.
  grid->set_column_width(2, 900);
  QCoreApplication::processEvents();

  // The clock and done are declared before the bench, which refers to them, and so outlive it.
  core::FrameClock clock;
  std::optional<core::BenchResult> done;
  GridBench bench(
      "quarn_test." + table,
      [&] {
        return BenchProbe{true, false, o, grid};
      },
      clock);
  QObject::connect(&bench, &GridBench::finished, [&](const core::BenchResult& r) { done = r; });
  // The bench needs the event loop to advance, so the loop below pumps events until the signal
  // sets done, or gives up after 60 seconds.
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_TRUE(done) << "the benchmark did not finish";
  EXPECT_FALSE(clock.bench) << "the recorder was taken out";
  EXPECT_EQ(done->table, "quarn_test." + table);
  EXPECT_EQ(done->rows, 20000u);
  EXPECT_EQ(done->cols, 3u);
  // Timings depend on the machine, so only their sign and the order of the percentiles are
  // checked.
  EXPECT_GT(done->scroll_fps_avg, 0);
  EXPECT_GT(done->frame_p95_ms, 0);
  EXPECT_GE(done->frame_p95_ms, done->frame_p50_ms);
  EXPECT_GT(done->rss_mb, 0);
  EXPECT_EQ(done->at.size(), 19u);
  // The run ends at the far corner of both axes. The check that mx is above zero keeps the
  // horizontal comparison from passing as 0 == 0.
  const auto [mx, my] = grid->max_scroll();
  EXPECT_EQ(grid->scroll_y(), my);
  EXPECT_EQ(grid->scroll_x(), mx);
  EXPECT_GT(mx, 0);

  const auto lines = lines_of(core::bench_log_path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], bench_result_json(*done));
  // Each search starts at the previous match, so a key written too early is not found again and
  // fails. The quotes and colon make it match a key, not part of a value.
  size_t at = 0;
  for (const char* key :
       {"app", "at", "table", "rows", "cols", "first_row_ms", "fetch_ms", "scroll_fps_avg",
        "frame_p50_ms", "frame_p95_ms", "dropped_frames", "rss_mb"}) {
    const size_t found = lines[0].find(std::string("\"") + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  EXPECT_EQ(lines[0].find("\": "), std::string::npos) << "compact";
  EXPECT_EQ(lines[0].find(", \""), std::string::npos) << "compact";
}

TEST_F(GridBenchTest, AQueryWithoutAResultWritesNothing) {
  core::FrameClock clock;
  // The state is ticked by hand with made-up times, so no widget, event loop or real waiting is
  // involved.
  BenchRun run;
  run.table = "quarn_test.missing";
  const auto start = std::chrono::steady_clock::now();
  run.started = start;
  core::BenchResult result;
  // All steps share one run, and each time counts from start, not from the step before. With the
  // second flag set the run still waits at 9000 ms; with both flags off it waits at 4900 ms and is
  // abandoned at 5100 ms.
  struct Step {
    BenchProbe probe;
    std::chrono::milliseconds at;
    BenchTick expected;
  } steps[] = {
      {{false, true, nullptr, nullptr}, std::chrono::milliseconds(100), BenchTick::Continue},
      {{false, true, nullptr, nullptr}, std::chrono::milliseconds(9000), BenchTick::Continue},
      {{false, false, nullptr, nullptr}, std::chrono::milliseconds(4900), BenchTick::Continue},
      {{false, false, nullptr, nullptr}, std::chrono::milliseconds(5100), BenchTick::Abandoned},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(bench_frame_tick(run, s.probe, clock, start + s.at, result), s.expected)
        << s.at.count();
  }
  EXPECT_FALSE(clock.bench);
  EXPECT_FALSE(fs::exists(core::bench_log_path()));

  // A result that is still arriving keeps the run waiting.
  auto o = core::new_outcome_with_columns("SELECT", {core::ResultColumn{}});
  // The abandoned tick left the phase at waiting, so the same run can be used again here.
  EXPECT_EQ(bench_frame_tick(run, {true, false, o, nullptr}, clock, start, result),
            BenchTick::Continue);
  EXPECT_EQ(run.phase, BenchPhase::WaitingForResult);
  // Ending the outcome is the only change between the two ticks, so it alone starts the scrolling.
  // The recorder is installed at that moment, even with no rows and a null grid.
  core::outcome_end(*o, core::OutcomeState::Done);
  EXPECT_EQ(bench_frame_tick(run, {true, false, o, nullptr}, clock, start, result),
            BenchTick::Continue);
  EXPECT_EQ(run.phase, BenchPhase::ScrollingDown);
  EXPECT_TRUE(clock.bench);
}

}  // namespace
