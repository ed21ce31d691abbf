// Results stream into the query tab: the 1,000,000-row query of the fetch
// benchmarks run in a QueryTab (its session, its 16 ms poll, its result grid)
// beside the same query through the probe's run --count, alternated, nine
// runs each. The first row counts from the statement's result set (the
// outcome's start: the server materialises generate_series before it sends
// anything), in the tab until its UI thread shows rows; the last row counts
// from the start of the run until the tab has taken over the finished run.
// The probe's figures are its own: when it first had rows in hand, from the
// outcome's start (first_row_taken_us), and the run's elapsed_us.
// Targets: the first row within 1.2 times the probe's, the last within 1.1. Needs
// QUARN_TEST_PG_URL.
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "clients.h"
#include "core/session/session.h"
#include "core/url.h"
#include "fetch_common.h"
#include "src/kit/theme.h"
#include "src/query/query_tab.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"

using namespace quarn;

namespace {

const std::string kQuery = bench::postgres_fetch_query();
// More runs than the fetch benchmarks: a first row is a short figure, and
// the server's own time to it varies on a busy machine.
constexpr int kRuns = 9;

struct Times {
  double first_ms = 0;
  double last_ms = 0;
  double driver_first_ms = 0;  // when the driver first handed rows over
};

bool tab_run(query::QueryTab& tab, Times& out) {
  tab.run_all();
  auto run = tab.current_run();
  if (!run) return false;
  bool seen_first = false;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (std::chrono::steady_clock::now() < limit) {
    // Sleeps until the tab has something to do (its poll, a wake from the
    // run), as the window's own event loop does; a loop that spun here would
    // take a core from the run it measures.
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!seen_first && !tab.result_tabs().empty() &&
        core::outcome_row_count(*tab.result_tabs()[0]->outcome) > 0) {
      seen_first = true;
      // From the outcome's start, as the probe's first row is counted.
      const auto& o = *tab.result_tabs()[0]->outcome;
      out.first_ms =
          std::chrono::duration<double, std::milli>(core::Clock::now() - o.started).count();
      out.driver_first_ms = static_cast<double>(o.first_row_us.load()) / 1000.0;
    }
    if (run->is_done() && !tab.following()) {
      out.last_ms =
          std::chrono::duration<double, std::milli>(core::Clock::now() - run->started).count();
      return seen_first;
    }
  }
  return false;
}

bool probe_run(const char* url, Times& out) {
  bench::Ran r =
      bench::run_process({{QUARN_PROBE_PATH, "run", url, "--count", kQuery}, {}, {}}, true);
  if (r.status != 0) return false;
  std::istringstream lines(r.out);
  std::string line;
  bool got = false;
  while (std::getline(lines, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;
    if (j.contains("first_row_taken_us")) {
      out.first_ms = j["first_row_taken_us"].get<double>() / 1000.0;
      out.driver_first_ms = j["first_row_us"].get<double>() / 1000.0;
    }
    if (j.contains("run")) {
      out.last_ms = j["run"]["elapsed_us"].get<double>() / 1000.0;
      got = true;
    }
  }
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  const char* url = std::getenv("QUARN_TEST_PG_URL");
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "QUARN_TEST_PG_URL is not set (scripts/test-servers start)\n");
    return 0;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  kit::init_kit();
  theme::install_ui(theme::startup_ui(
      {}, "dark", [] { return true; }, "monospace"));
  theme::sync_component_theme();
  auto parsed = core::parse_connection_url(url);
  if (!parsed) return 1;
  auto core_ptr = core::session::connect_and_read_server_info(parsed->config, parsed->password);
  if (!core_ptr) {
    std::fprintf(stderr, "%s\n", core_ptr.error().text.c_str());
    return 1;
  }
  query::QueryTab tab(view_api::ViewContext{*core_ptr, &view_api::null_host(), nullptr},
                      parsed->config.database, {}, kQuery, 0);
  tab.resize(1200, 800);
  tab.show();
  if (!QTest::qWaitFor([&] { return tab.session() != nullptr; }, 20000)) return 1;

  std::vector<double> tab_first, tab_last, probe_first, probe_last;
  for (int i = 0; i < kRuns; ++i) {
    Times t, p;
    // Each side goes first in turn.
    const bool ok =
        i % 2 == 0 ? tab_run(tab, t) && probe_run(url, p) : probe_run(url, p) && tab_run(tab, t);
    if (!ok) {
      std::fprintf(stderr, "a run failed\n");
      return 1;
    }
    tab_first.push_back(t.first_ms);
    tab_last.push_back(t.last_ms);
    probe_first.push_back(p.first_ms);
    probe_last.push_back(p.last_ms);
    std::printf(
        "run %d: tab first %.1f ms (driver %.1f) last %.1f ms; probe first %.1f ms (driver %.1f) "
        "last %.1f ms\n",
        i + 1, t.first_ms, t.driver_first_ms, t.last_ms, p.first_ms, p.driver_first_ms, p.last_ms);
  }
  const double tf = bench::median(tab_first), tl = bench::median(tab_last);
  const double pf = bench::median(probe_first), pl = bench::median(probe_last);
  std::printf(
      "median: tab first row %.1f ms, last row %.1f ms; probe first row %.1f ms, last row "
      "%.1f ms\n",
      tf, tl, pf, pl);
  core::session::close_session(**core_ptr);
  bench::Verdicts goals;
  goals.at_most("first row, tab / probe", pf > 0 ? tf / pf : 0.0, 1.2);
  goals.at_most("last row, tab / probe", pl > 0 ? tl / pl : 0.0, 1.1);
  return goals.status();
}
