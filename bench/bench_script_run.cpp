// Scripts of many statements, N = 12,500 to 100,000: N x `SELECT 1`, and an
// indexed INSERT script (a temporary table with a primary key, N rows one
// statement each). Each runs through the probe's `run --file` (the session,
// as Run All splits and runs it) and through a query tab's Run All, beside
// the server's own client reading the same file (`psql -f`, `mariadb <
// file`), alternated. The probe and the clients are whole processes, connect
// included; the tab's Run All is timed in this process on a session already
// open, from the call until the tab has taken over the finished run.
//
// Goals: at every N the probe and the tab at most 1.3 times the client, the
// tab at most 1.1 times at 100,000; doubling N at most 1.1 times twice the
// time, or the client's own growth where that is more (a statement's end
// must not cost more the more statements ran before it; what the server
// costs more as its table grows, it costs the client too).
// At the largest N the probe's run holds at most 20 MB beyond the script's
// text: its peak resident set less the text and less the peak of the probe
// running one statement (what the process holds before any script).
//
// When valgrind is there, the client-side instructions per statement: the
// probe and the client are counted by callgrind at 2,000 and 4,000
// statements and the difference is divided by 2,000, so connecting and
// start-up drop out; at most 1.5 times the client's. Both run without TLS
// here, so that the figure is of the clients' own work.
//
// The server's own pace drifts by a quarter over stretches of a second or
// two, and a whole run of any of the three lands 0.8-1.25 times another's
// of the same script (the client alone: 4.0-6.5 s for 100,000 statements),
// so each point takes nine rounds, each of which runs every size, and every
// ratio is the median of the rounds' own ratios: with five, a ratio whose
// true figure is 1.03 read above 1.1 in about one point in six.
// QUARN_BENCH_SCRIPT_RUNS sets the runs per point (9), QUARN_BENCH_SCRIPT_MAX
// the largest N (100000), QUARN_BENCH_SCRIPT_CALLGRIND=0 leaves the
// instruction counts out, QUARN_BENCH_SCRIPT_ONLY (say "MariaDB, SELECT 1" or
// "PostgreSQL") measures only the series whose name starts with it,
// QUARN_BENCH_SCRIPT_ROUNDS=1 prints every round's times as well. Needs
// QUARN_TEST_PG_URL and QUARN_TEST_MYSQL_URL.
#include <glob.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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
#include "tab_run.h"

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
  const TabRun ran = run_all_in_tab(tab, QString::fromStdString(text));
  return ran.ok ? ran.ms : -1;
}

struct Point {
  std::vector<double> probe, tab, client;
  // The one-statement run after the tab's, which takes down its results.
  std::vector<double> clear;
};

// The psql program itself: Debian's psql is a wrapper script that starts
// the newest one, which callgrind would count instead.
std::string psql_program() {
  glob_t g{};
  std::string found = "psql";
  if (glob("/usr/lib/postgresql/*/bin/psql", 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
    found = g.gl_pathv[g.gl_pathc - 1];
  }
  globfree(&g);
  return found;
}

bool have_valgrind() {
  Command v{{"valgrind", "--version"}, {}, {}};
  return run_process(v, false).status == 0;
}

// The instructions callgrind counted for the whole command; negative when it
// failed.
double callgrind_instructions(const Command& cmd, const fs::path& out) {
  Command c = cmd;
  c.args.insert(c.args.begin(),
                {"valgrind", "-q", "--tool=callgrind", "--callgrind-out-file=" + out.string()});
  if (run_process(c, false).status != 0) return -1;
  std::ifstream in(out);
  std::string line;
  double total = -1;
  while (std::getline(in, line)) {
    if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) {
      total = std::strtod(line.c_str() + line.find(':') + 1, nullptr);
    }
  }
  return total;
}

// The command's own peak resident set in MB, read by /usr/bin/time around
// it: the figure wait4 gives a child started from this large process counts
// this process's pages, kept across the exec. Negative when it failed.
double peak_mb_of(const Command& cmd, const fs::path& out) {
  Command c = cmd;
  c.args.insert(c.args.begin(), {"/usr/bin/time", "-f", "%M", "-o", out.string()});
  if (run_process(c, false).status != 0) return -1;
  std::ifstream in(out);
  double kb = -1;
  in >> kb;
  return kb < 0 ? -1 : kb / 1024.0;
}

std::string without_tls(const std::string& url, bool pg) {
  if (!pg) return url;
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "sslmode=disable";
}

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

  const int runs = static_cast<int>(env_size("QUARN_BENCH_SCRIPT_RUNS", 9));
  const size_t largest = env_size("QUARN_BENCH_SCRIPT_MAX", 100000);
  std::vector<size_t> sizes;
  for (size_t n = largest; n >= 10000 && sizes.size() < 4; n /= 2) sizes.insert(sizes.begin(), n);
  if (sizes.empty()) sizes.push_back(largest);
  const bool counting = env_size("QUARN_BENCH_SCRIPT_CALLGRIND", 1) != 0;
  const bool callgrind = counting && have_valgrind();
  if (counting && !callgrind) std::printf("no valgrind: the instruction counts are left out\n");
  const std::string psql = psql_program();
  const char* only_env = std::getenv("QUARN_BENCH_SCRIPT_ONLY");
  const std::string only = only_env != nullptr ? only_env : "";
  // Whether the series "server, kind" (or the server alone, kind null) is measured.
  const auto wanted = [&only](const char* server, const char* kind) {
    const std::string name =
        std::string(server) + (kind != nullptr ? std::string(", ") + kind : "");
    return kind == nullptr ? only.rfind(name, 0) == 0 || name.rfind(only, 0) == 0
                           : name.rfind(only, 0) == 0;
  };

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
    if (!wanted(server, nullptr)) continue;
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
      if (!wanted(server, kind_name(kind))) continue;
      std::map<size_t, Point> points;
      std::map<size_t, std::string> texts;
      std::map<size_t, fs::path> files;
      for (size_t n : sizes) {
        texts[n] = script(kind, n);
        files[n] = folder / ("script-" + std::to_string(n) + ".sql");
        std::ofstream(files[n], std::ios::binary) << texts[n];
      }
      // Every size in each round, so that a point and the one of twice its
      // statements are measured over the same stretch of the server's pace;
      // the rounds go up and down the sizes in turn.
      for (int i = 0; i < runs; ++i) {
        for (size_t s = 0; s < sizes.size(); ++s) {
          const size_t n = i % 2 == 0 ? sizes[s] : sizes[sizes.size() - 1 - s];
          const std::string& text = texts[n];
          const std::string file = files[n].string();
          const Command probe{{QUARN_PROBE_PATH, "run", url, "--count", "--file", file}, {}, {}};
          Command client = pg ? psql_command(*parsed, {"-v", "ON_ERROR_STOP=1", "-f", file})
                              : mariadb_command(*parsed, {});
          if (pg) client.args[0] = psql;
          if (!pg) client.input = file;
          Point& p = points[n];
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
                // A Run All first takes down the results of the run before
                // it: one statement does that here, outside the time, so that
                // each size is timed alone whichever size came before it.
                // The INSERT series also drops the table its next script
                // creates again.
                p.clear.push_back(
                    tab_run_ms(*tab, kind == Kind::Insert ? "DROP TABLE bench_rows" : "SELECT 1"));
                if (p.clear.back() < 0) status = 1;
                break;
            }
          }
          if (status != 0) {
            std::fprintf(stderr, "%s, %s x %zu: a run failed\n", server, kind_name(kind), n);
            return 1;
          }
        }
      }
      if (env_size("QUARN_BENCH_SCRIPT_ROUNDS", 0) != 0) {
        for (size_t n : sizes) {
          const Point& p = points[n];
          for (int i = 0; i < runs; ++i) {
            std::printf(
                "%s, %s x %zu, round %d: probe %.0f ms, query tab %.0f ms, client %.0f ms\n",
                server, kind_name(kind), n, i + 1, p.probe[i], p.tab[i], p.client[i]);
          }
        }
      }
      for (size_t n : sizes) {
        const Point& p = points[n];
        std::printf(
            "%s, %s x %zu: probe %.0f ms, query tab %.0f ms, %s %.0f ms; the tab's next "
            "one-statement run, which takes down these results, %.0f ms\n",
            server, kind_name(kind), n, median(p.probe), median(p.tab), pg ? "psql -f" : "mariadb",
            median(p.client), median(p.clear));
      }
      std::fflush(stdout);
      for (size_t n : sizes) {
        const Point& p = points[n];
        const std::string what =
            std::string(server) + ", " + kind_name(kind) + " x " + std::to_string(n) + ": ";
        const std::string client = pg ? "psql -f" : "mariadb";
        // Each figure is the median over the rounds of that round's own
        // ratio: what was measured side by side is compared, so a round the
        // server ran slow in counts as one round, not as one program's run.
        auto per_round = [&](auto&& ratio) {
          std::vector<double> r;
          for (int i = 0; i < runs; ++i) r.push_back(ratio(static_cast<size_t>(i)));
          return median(r);
        };
        goals.at_most(what + "probe / " + client,
                      per_round([&](size_t i) { return p.probe[i] / p.client[i]; }), 1.3);
        goals.at_most(what + "query tab / " + client,
                      per_round([&](size_t i) { return p.tab[i] / p.client[i]; }),
                      n >= 100000 ? 1.1 : 1.3);
        if (auto half = points.find(n / 2); half != points.end()) {
          // Twice the time for twice the statements, or the client's own
          // growth where the server's time grows faster than its statements
          // (a growing index, a checkpoint): 10 % more than that at most.
          const Point& h = half->second;
          auto floor = [&](size_t i) { return std::max(2.0, p.client[i] / h.client[i]); };
          std::printf("%stime of twice the statements: %s %.3fx\n", what.c_str(), client.c_str(),
                      per_round([&](size_t i) { return p.client[i] / h.client[i]; }));
          goals.at_most(what + "probe, time of twice the statements, over " + client + "'s or 2x",
                        per_round([&](size_t i) { return p.probe[i] / h.probe[i] / floor(i); }),
                        1.1);
          goals.at_most(
              what + "query tab, time of twice the statements, over " + client + "'s or 2x",
              per_round([&](size_t i) { return p.tab[i] / h.tab[i] / floor(i); }), 1.1);
        }
      }
      {
        // What the largest run holds beyond its text and the bare process.
        const size_t n = sizes.back();
        const double text_mb = static_cast<double>(script(kind, n).size()) / (1024.0 * 1024.0);
        const fs::path file = folder / "script.sql";
        std::ofstream(file, std::ios::binary) << script(kind, n);
        const Command probe{
            {QUARN_PROBE_PATH, "run", url, "--count", "--file", file.string()}, {}, {}};
        const Command one{{QUARN_PROBE_PATH, "run", url, "--count", "SELECT 1"}, {}, {}};
        std::vector<double> bare, peaks;
        for (int i = 0; i < runs; ++i) {
          bare.push_back(peak_mb_of(one, folder / "peak"));
          peaks.push_back(peak_mb_of(probe, folder / "peak"));
        }
        if (median(bare) < 0 || median(peaks) < 0) {
          std::fprintf(stderr, "%s, %s: /usr/bin/time failed\n", server, kind_name(kind));
          return 1;
        }
        const double peak = median(peaks);
        std::printf(
            "%s, %s x %zu: probe peak %.1f MB, text %.1f MB, one statement's peak %.1f MB\n",
            server, kind_name(kind), n, peak, text_mb, median(bare));
        goals.at_most(std::string(server) + ", " + kind_name(kind) + " x " + std::to_string(n) +
                          ": probe's memory beyond the text and the bare process",
                      peak - text_mb - median(bare), 20, " MB");
      }
      if (callgrind) {
        const std::string plain_url = without_tls(url, pg);
        auto plain = core::parse_connection_url(plain_url);
        if (!plain) return 1;
        double probe_i[2] = {0, 0}, client_i[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
          const size_t n = k == 0 ? 2000 : 4000;
          const fs::path file = folder / "counted.sql";
          std::ofstream(file, std::ios::binary) << script(kind, n);
          const Command probe{
              {QUARN_PROBE_PATH, "run", plain_url, "--count", "--file", file.string()}, {}, {}};
          Command client = pg ? psql_command(*plain, {"-v", "ON_ERROR_STOP=1", "-f", file.string()})
                              : mariadb_command(*plain, {});
          if (pg) client.args[0] = psql;
          if (!pg) client.input = file.string();
          probe_i[k] = callgrind_instructions(probe, folder / "probe.callgrind");
          client_i[k] = callgrind_instructions(client, folder / "client.callgrind");
          if (probe_i[k] < 0 || client_i[k] < 0) {
            std::fprintf(stderr, "%s, %s: callgrind failed\n", server, kind_name(kind));
            return 1;
          }
        }
        const double probe_each = (probe_i[1] - probe_i[0]) / 2000;
        const double client_each = (client_i[1] - client_i[0]) / 2000;
        const std::string client = pg ? "psql -f" : "mariadb";
        std::printf("%s, %s: %.1fk instructions a statement, %s %.1fk\n", server, kind_name(kind),
                    probe_each / 1000, client.c_str(), client_each / 1000);
        goals.at_most(std::string(server) + ", " + kind_name(kind) +
                          ": probe's instructions a statement / " + client,
                      probe_each / client_each, 1.5);
      }
    }
    tab.reset();
    core::session::close_session(**core_ptr);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return goals.status();
}
