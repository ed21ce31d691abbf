// The table tab's paging on a PostgreSQL table of 10,000,000 rows: the page
// load (spawn_table_page_load until done) at offset 0 and at the last page,
// each beside psql running the same statement with \timing, medians of 20
// alternated in one run (each within 1.3x psql's); the resident memory
// after 100 Next pages against the first page's; and the keys on the Data
// grid while an exact count runs.
//
// Needs QUARN_TEST_PG_URL (scripts/test-servers start). The table is made
// once per server and kept ("quarn_bench_paging", its size in its comment);
// QUARN_BENCH_PAGING_ROWS makes a smaller one for a quick look.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "clients.h"
#include "core/page.h"
#include "core/platform/platform.h"
#include "core/session/session.h"
#include "core/url.h"
#include "src/grid/data_grid.h"
#include "src/kit/theme.h"
#include "src/table/table_tab.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "verdict.h"

using namespace quarn;
namespace session = core::session;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTable = "quarn_bench_paging";
constexpr int kRuns = 20;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::string cell(const session::SessionCore& core, const std::string& db, const std::string& sql) {
  auto rows = session::session_conn_for_database(core, db, sql);
  if (!rows || rows->rows.empty() || rows->rows[0].empty()) return {};
  return rows->rows[0][0].value_or("");
}

// Makes the table unless one of that size is there already.
bool ensure_table(const session::SessionCore& core, const std::string& db, uint64_t rows) {
  const std::string marker = "rows=" + std::to_string(rows);
  if (cell(core, db,
           std::string("SELECT obj_description('") + kTable + "'::regclass, 'pg_class')") ==
      marker) {
    std::printf("table %s of %llu rows kept from an earlier run\n", kTable,
                static_cast<unsigned long long>(rows));
    return true;
  }
  std::printf("making %s with %llu rows…\n", kTable, static_cast<unsigned long long>(rows));
  std::fflush(stdout);
  const auto t = Clock::now();
  for (const std::string& sql :
       {std::string("DROP TABLE IF EXISTS ") + kTable,
        std::string("CREATE TABLE ") + kTable +
            " AS SELECT g AS id, md5(g::text) AS name, g % 1000 AS grp, now() AS made FROM "
            "generate_series(1, " +
            std::to_string(rows) + ") AS g",
        std::string("ALTER TABLE ") + kTable + " ADD PRIMARY KEY (id)",
        std::string("ANALYZE ") + kTable,
        std::string("COMMENT ON TABLE ") + kTable + " IS '" + marker + "'"}) {
    auto r = session::session_conn_for_database(core, db, sql);
    if (!r) {
      std::printf("%s: %s\n", sql.c_str(), r.error().text.c_str());
      return false;
    }
  }
  std::printf("made in %.1f s\n", ms_since(t) / 1000);
  return true;
}

// One page load of the core, until done.
double page_load_ms(const session::SessionCorePtr& core, const std::string& db,
                    const core::TablePageSpec& page) {
  const auto t = Clock::now();
  auto run = session::spawn_table_page_load(core, core::TableRef{db, {}, kTable}, page);
  while (!run->is_done()) std::this_thread::sleep_for(std::chrono::microseconds(50));
  const double ms = ms_since(t);
  if (auto e = core::first_outcome_error(*run)) std::printf("page load failed: %s\n", e->c_str());
  return ms;
}

// psql running the statement `runs` times with \timing: the times it prints.
std::vector<double> psql_ms(const core::ParsedUrl& url, const std::string& sql, int runs) {
  std::vector<std::string> options = {"-c", "\\timing on"};
  for (int i = 0; i < runs; ++i) {
    options.push_back("-c");
    options.push_back(sql);
  }
  auto cmd = bench::psql_command(url, options);
  const bench::Ran r = bench::run_process(cmd, true);
  std::vector<double> out;
  static const std::regex time_line(R"(Time: ([0-9.]+) ms)");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), time_line), end; it != end; ++it) {
    out.push_back(std::stod((*it)[1].str()));
  }
  return out;
}

double rss_mb() {
  const auto m = core::platform::process_memory();
  return m ? static_cast<double>(m->resident_bytes) / (1024.0 * 1024.0) : 0;
}

bool wait_loaded(table::TableTab& tab, int seconds) {
  return QTest::qWaitFor([&] { return !tab.loading() && tab.data_grid()->outcome(); },
                         seconds * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QUARN_NO_SCHEDULER", "1", 1);
  QTemporaryDir home;
  setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
  QApplication app(argc, argv);
  kit::init_kit();
  theme::install_ui(theme::startup_ui(
      {}, "dark", [] { return true; }, "monospace"));
  theme::sync_component_theme();

  const char* url_text = std::getenv("QUARN_TEST_PG_URL");
  if (url_text == nullptr) {
    std::printf("QUARN_TEST_PG_URL is not set (scripts/test-servers start)\n");
    return 2;
  }
  const auto url = core::parse_connection_url(url_text);
  if (!url) return 2;
  uint64_t rows = 10'000'000;
  if (const char* r = std::getenv("QUARN_BENCH_PAGING_ROWS")) rows = std::strtoull(r, nullptr, 10);
  auto connected = session::connect_and_read_server_info(url->config, url->password);
  if (!connected) {
    std::printf("connect: %s\n", connected.error().text.c_str());
    return 2;
  }
  const session::SessionCorePtr core = *connected;
  const std::string db = url->config.database;
  if (!ensure_table(*core, db, rows)) return 2;

  bench::Verdicts goals;
  // Page loads beside psql, alternated: one of ours, then one of psql's.
  for (const bool deep : {false, true}) {
    core::TablePageSpec page;
    page.limit = 300;
    page.offset = deep ? table::last_page_offset(rows, 300) : 0;
    const std::string sql =
        core::table_page_sql(page, core->driver(), core::TableRef{db, {}, kTable});
    (void)page_load_ms(core, db, page);  // the pool's connection, warmed
    std::vector<double> ours, theirs, ratios;
    for (int i = 0; i < kRuns; ++i) {
      const double a = page_load_ms(core, db, page);
      const auto b = psql_ms(*url, sql, 1);
      if (b.empty() || b[0] <= 0) {
        std::printf("psql gave no time for %s\n", sql.c_str());
        return 2;
      }
      ours.push_back(a);
      theirs.push_back(b[0]);
      // Each pair ran back to back, so drift of the machine cancels out.
      ratios.push_back(a / b[0]);
    }
    const char* name = deep ? "last page" : "first page";
    std::printf("%s: %s\n  ours %.3f ms, psql %.3f ms (medians of %d)\n", name, sql.c_str(),
                bench::median(ours), bench::median(theirs), kRuns);
    const double ratio = bench::median(ratios);
    // Each page within 1.3x psql's own time for the statement: the last
    // page costs the server its OFFSET scan, for psql as for us.
    goals.under(std::string(name) + " load beside psql", ratio, 1.3, "x");
  }

  // The tab itself: 100 Next pages, then the keys during a count.
  {
    view_api::ViewContext context;
    context.session = core;
    table::TableTab tab(context, db, kTable, std::nullopt, false, {0, 0}, std::nullopt);
    tab.resize(1200, 800);
    tab.show();
    if (!wait_loaded(tab, 60)) {
      std::printf("the first page did not arrive\n");
      return 2;
    }
    const double first = rss_mb();
    for (int i = 0; i < 100; ++i) {
      tab.next_page();
      if (!wait_loaded(tab, 60)) {
        std::printf("page %d did not arrive\n", i + 2);
        return 2;
      }
    }
    QApplication::processEvents();
    const double after = rss_mb();
    std::printf("resident memory: %.1f MB after the first page, %.1f MB after 100 Next pages\n",
                first, after);
    goals.at_most("resident memory after 100 Next pages, of the first page's", after / first, 1.05,
                  "x");

    tab.data_grid()->setFocus();
    tab.data_grid()->scroll_to_cell(0, 0, false, false);
    tab.start_row_count();
    double worst = 0;
    int keys = 0;
    while (tab.counting() && keys < 2000) {
      const auto t = Clock::now();
      QTest::keyClick(tab.data_grid(), keys % 2 == 0 ? Qt::Key_Down : Qt::Key_Up);
      QCoreApplication::processEvents();
      worst = std::max(worst, ms_since(t));
      ++keys;
      QTest::qWait(5);
    }
    std::printf("%d keys during the count, the slowest %.2f ms\n", keys, worst);
    goals.under("a key during Count", worst, 100);
  }
  session::close_session(*core);
  return goals.status();
}
