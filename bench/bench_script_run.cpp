// Scripts of many statements, N = 10,000 to 80,000: N x `SELECT 1`, and an
// indexed INSERT script (a temporary table with a primary key, N rows one
// statement each). Each runs through the probe's `run --file` (the session,
// as Run All splits and runs it) and through a query tab's Run All, beside
// the server's own client reading the same file (`psql -f`, `mariadb <
// file`), alternated. The probe and the clients are whole processes, connect
// included; the tab's Run All is timed in this process on a session already
// open, from the call until the tab has taken over the finished run. Goals, at every N: at most 1.3
// times the client, and doubling N at most 2.2 times the time (a statement's end must not cost more
// the more statements ran before it).
//
// QUARN_BENCH_SCRIPT_RUNS sets the runs per point (3), QUARN_BENCH_SCRIPT_MAX
// the largest N (80000). Needs QUARN_TEST_PG_URL and QUARN_TEST_MYSQL_URL.
#include <QApplication>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "clients.h"
#include "core/session/session.h"
#include "core/url.h"
#include "fetch_common.h"
#include "src/kit/editor.h"
#include "src/kit/theme.h"
#include "src/query/query_tab.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"

using namespace quarn;
using namespace quarn::bench;
namespace fs = std::filesystem;

namespace {

enum class Kind { Select, Insert };

const char* kind_name(Kind k) { return k == Kind::Select ? "SELECT 1" : "indexed INSERT"; }

std::string script(Kind kind, size_t n) {
  std::string s;
  if (kind == Kind::Select) {
    for (size_t i = 0; i < n; ++i) s += "SELECT 1;\n";
    return s;
  }
  s = "CREATE TEMPORARY TABLE bench_rows (id int PRIMARY KEY, label varchar(40));\n";
  for (size_t i = 1; i < n; ++i) {
    s += "INSERT INTO bench_rows (id, label) VALUES (" + std::to_string(i) + ", 'row " +
         std::to_string(i) + "');\n";
  }
  return s;
}

size_t env_size(const char* name, size_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

// The query tab's Run All of `text`, from the call until the tab has taken
// over the finished run; negative when it failed.
double tab_run_ms(query::QueryTab& tab, const std::string& text) {
  tab.editor()->setText(QString::fromStdString(text));
  QApplication::processEvents();
  const auto before = tab.current_run();
  const auto t0 = std::chrono::steady_clock::now();
  tab.run_all();
  // A large script is split off the UI thread first: the new run comes later.
  const bool done = QTest::qWaitFor(
      [&] {
        auto run = tab.current_run();
        return run && run != before && run->is_done() && !tab.following();
      },
      600000);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!done) return -1;
  for (const auto& o : tab.outcomes()) {
    if (core::outcome_error(*o)) return -1;
  }
  return ms;
}

struct Point {
  std::vector<double> probe, tab, client;
};

}  // namespace

int main(int argc, char** argv) {
  const char* pg_url = std::getenv("QUARN_TEST_PG_URL");
  const char* my_url = std::getenv("QUARN_TEST_MYSQL_URL");
  if (pg_url == nullptr || *pg_url == '\0' || my_url == nullptr || *my_url == '\0') {
    std::fprintf(stderr,
                 "QUARN_TEST_PG_URL and QUARN_TEST_MYSQL_URL are needed "
                 "(scripts/test-servers start)\n");
    return 0;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const fs::path folder =
      fs::temp_directory_path() / ("quarn-bench-script-" + std::to_string(getpid()));
  fs::create_directories(folder);
  // The tab's history of the statements goes to a folder of its own.
  setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  QApplication app(argc, argv);
  kit::init_kit();
  theme::install_ui(theme::startup_ui(
      {}, "dark", [] { return true; }, "monospace"));
  theme::sync_component_theme();

  const int runs = static_cast<int>(env_size("QUARN_BENCH_SCRIPT_RUNS", 3));
  const size_t largest = env_size("QUARN_BENCH_SCRIPT_MAX", 80000);
  std::vector<size_t> sizes;
  for (size_t n = 10000; n <= largest; n *= 2) sizes.push_back(n);

  Verdicts goals;
  int status = 0;
  for (const char* url : {pg_url, my_url}) {
    auto parsed = core::parse_connection_url(url);
    if (!parsed) {
      std::fprintf(stderr, "%s\n", parsed.error().c_str());
      return 1;
    }
    const bool pg = parsed->config.driver == core::Driver::Postgres;
    const char* server = pg ? "PostgreSQL" : "MariaDB";
    // Nothing asks before the writes run, and no row cap rewrites the reads.
    parsed->config.safe_mode = false;
    parsed->config.auto_limit = 0;
    auto core_ptr = core::session::connect_and_read_server_info(parsed->config, parsed->password);
    if (!core_ptr) {
      std::fprintf(stderr, "%s\n", core_ptr.error().text.c_str());
      return 1;
    }
    auto tab = std::make_unique<query::QueryTab>(
        view_api::ViewContext{*core_ptr, &view_api::null_host(), nullptr}, parsed->config.database,
        std::vector<std::string>{}, std::string(), 0);
    tab->resize(1200, 800);
    tab->show();
    if (!QTest::qWaitFor([&] { return tab->session() != nullptr; }, 20000)) return 1;

    for (Kind kind : {Kind::Select, Kind::Insert}) {
      std::map<size_t, Point> points;
      for (size_t n : sizes) {
        const std::string text = script(kind, n);
        const fs::path file = folder / "script.sql";
        std::ofstream(file, std::ios::binary) << text;
        const Command probe{
            {QUARN_PROBE_PATH, "run", url, "--count", "--file", file.string()}, {}, {}};
        Command client = pg ? psql_command(*parsed, {"-v", "ON_ERROR_STOP=1", "-f", file.string()})
                            : mariadb_command(*parsed, {});
        if (!pg) client.input = file.string();
        Point& p = points[n];
        for (int i = 0; i < runs; ++i) {
          // Each of the three goes first in turn.
          for (int k = 0; k < 3; ++k) {
            switch ((i + k) % 3) {
              case 0: {
                Ran r = run_process(probe, false);
                if (r.status != 0) status = 1;
                p.probe.push_back(r.seconds * 1e3);
                break;
              }
              case 1: {
                Ran r = run_process(client, false);
                if (r.status != 0) status = 1;
                p.client.push_back(r.seconds * 1e3);
                break;
              }
              default:
                p.tab.push_back(tab_run_ms(*tab, text));
                if (p.tab.back() < 0) status = 1;
                // The tab's session keeps its temporary table: the next
                // script creates it again.
                if (kind == Kind::Insert && tab_run_ms(*tab, "DROP TABLE bench_rows") < 0) {
                  status = 1;
                }
                break;
            }
          }
          if (status != 0) {
            std::fprintf(stderr, "%s, %s x %zu: a run failed\n", server, kind_name(kind), n);
            return 1;
          }
        }
        std::printf("%s, %s x %zu: probe %.0f ms, query tab %.0f ms, %s %.0f ms\n", server,
                    kind_name(kind), n, median(p.probe), median(p.tab), pg ? "psql -f" : "mariadb",
                    median(p.client));
        std::fflush(stdout);
      }
      for (size_t n : sizes) {
        const Point& p = points[n];
        const std::string what =
            std::string(server) + ", " + kind_name(kind) + " x " + std::to_string(n) + ": ";
        const std::string client = pg ? "psql -f" : "mariadb";
        goals.at_most(what + "probe / " + client, median(p.probe) / median(p.client), 1.3);
        goals.at_most(what + "query tab / " + client, median(p.tab) / median(p.client), 1.3);
        if (auto half = points.find(n / 2); half != points.end()) {
          goals.at_most(what + "probe, time of twice the statements",
                        median(p.probe) / median(half->second.probe), 2.2);
          goals.at_most(what + "query tab, time of twice the statements",
                        median(p.tab) / median(half->second.tab), 2.2);
        }
      }
    }
    tab.reset();
    core::session::close_session(**core_ptr);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return goals.status();
}
