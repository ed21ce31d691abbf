// A 10 MB script run in a QueryTab (its session on the PostgreSQL test
// server, its 16 ms poll, its result tabs and messages) while key presses
// arrive: a thread posts a key press to a widget of the same window every
// 25 ms and the widget notes how long each waited for the UI thread. The same
// presses are timed first with the tab idle, so the figure is a ratio. The
// goal: no key waits 100 ms or more while the script runs.
//
// The script: 100,000 short statements (inserts into a temporary table,
// every tenth a SELECT that returns one row, so 10,000 results).
// QUARN_BENCH_SCRIPT_BYTES sets another size, QUARN_BENCH_SCRIPT_SECONDS how
// long the keys are timed (300). Needs QUARN_TEST_PG_URL.
#include <QApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/session/session.h"
#include "core/url.h"
#include "key_waits.h"
#include "src/kit/theme.h"
#include "src/query/query_tab.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "verdict.h"

using namespace quarn;
using Clock = std::chrono::steady_clock;

namespace {

using bench::KeyTarget;

struct Waits {
  double median = 0, p99 = 0, max = 0;
  size_t n = 0;
};

Waits summarise(std::vector<double> v) {
  Waits w;
  if (v.empty()) return w;
  std::sort(v.begin(), v.end());
  w.n = v.size();
  w.median = v[v.size() / 2];
  w.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  w.max = v.back();
  return w;
}

// The waits of presses posted every 25 ms while the event loop runs until
// `done()` holds (or `limit_after` passes).
template <class Done>
Waits with_keys(KeyTarget& target, Done done, std::chrono::seconds limit_after) {
  return summarise(bench::key_waits(target, done, limit_after));
}

}  // namespace

int main(int argc, char** argv) {
  const char* url = std::getenv("QUARN_TEST_PG_URL");
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "QUARN_TEST_PG_URL is not set (scripts/test-servers start)\n");
    return 0;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The history of 100,000 statements goes to a folder of its own.
  QTemporaryDir data;
  setenv("XDG_CONFIG_HOME", data.path().toUtf8().constData(), 1);
  QApplication app(argc, argv);
  kit::init_kit();
  theme::install_ui(theme::startup_ui(
      {}, "dark", [] { return true; }, "monospace"));
  theme::sync_component_theme();
  auto parsed = core::parse_connection_url(url);
  if (!parsed) return 1;
  // Nothing asks before the writes run, and no row cap rewrites the reads.
  parsed->config.safe_mode = false;
  parsed->config.auto_limit = 0;
  auto core_ptr = core::session::connect_and_read_server_info(parsed->config, parsed->password);
  if (!core_ptr) {
    std::fprintf(stderr, "%s\n", core_ptr.error().text.c_str());
    return 1;
  }

  const char* size_env = std::getenv("QUARN_BENCH_SCRIPT_BYTES");
  const size_t size = size_env != nullptr ? std::strtoull(size_env, nullptr, 10) : 10u << 20;
  std::string script = "CREATE TEMPORARY TABLE bench_script (id int, label text);\n";
  size_t statements = 1;
  for (size_t i = 0; script.size() < size; ++i, ++statements) {
    if (i % 10 == 9) {
      script += "SELECT id, label, length(label) AS n FROM bench_script WHERE id = " +
                std::to_string(i - 1) + " LIMIT 1;\n";
    } else {
      script += "INSERT INTO bench_script (id, label) VALUES (" + std::to_string(i) +
                ", 'a label of row " + std::to_string(i) + "');\n";
    }
  }

  QWidget window;
  auto* col = new QVBoxLayout(&window);
  auto* tab = new query::QueryTab(view_api::ViewContext{*core_ptr, &view_api::null_host(), nullptr},
                                  parsed->config.database, {}, script, 0, &window);
  auto* target = new KeyTarget;
  target->setFixedHeight(4);
  col->addWidget(tab, 1);
  col->addWidget(target);
  window.resize(1400, 900);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  if (!QTest::qWaitFor([&] { return tab->session() != nullptr; }, 20000)) return 1;

  // Idle: the same presses with nothing running, for two seconds.
  const auto idle_until = Clock::now() + std::chrono::seconds(2);
  const Waits idle = with_keys(
      *target, [&] { return Clock::now() >= idle_until; }, std::chrono::seconds(5));

  // QUARN_BENCH_SCRIPT_SECONDS: how long the keys are timed while it runs.
  const char* seconds_env = std::getenv("QUARN_BENCH_SCRIPT_SECONDS");
  const long seconds = seconds_env != nullptr ? std::strtol(seconds_env, nullptr, 10) : 300;
  const auto t0 = Clock::now();
  bool started = false;
  double call_ms = 0;
  const Waits busy = with_keys(
      *target,
      [&] {
        if (!started) {
          started = true;
          const auto c0 = Clock::now();
          tab->run_all();
          call_ms = std::chrono::duration<double, std::milli>(Clock::now() - c0).count();
          return false;
        }
        auto run = tab->current_run();
        return run && run->is_done() && !tab->following();
      },
      std::chrono::seconds(seconds));
  const double run_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  auto run = tab->current_run();
  std::printf(
      "script %.1f MB, %zu statements: %zu outcomes, %zu result tabs, run %.0f ms, run_all call "
      "%.1f ms\n",
      script.size() / (1024.0 * 1024.0), statements, tab->run_log().size(),
      tab->result_tabs().size(), run_ms, call_ms);
  std::printf("key waits idle: median %.2f ms, p99 %.2f ms, max %.2f ms (%zu keys)\n", idle.median,
              idle.p99, idle.max, idle.n);
  std::printf(
      "key waits while running: median %.2f ms, p99 %.2f ms, max %.2f ms (%zu keys), the longest "
      "posted %.0f ms after the run began\n",
      busy.median, busy.p99, busy.max, busy.n,
      std::chrono::duration<double, std::milli>(target->longest_posted - t0).count());
  std::printf("running / idle: median %.2f, max %.2f\n",
              idle.median > 0 ? busy.median / idle.median : 0.0,
              idle.max > 0 ? busy.max / idle.max : 0.0);
  bench::Verdicts goals;
  goals.under("longest key wait while the script runs", busy.max, 100);
  if (run && !run->is_done()) {
    std::printf("the run was still going after %ld s: stopped there\n", seconds);
    tab->stop_tab_run();
    if (!QTest::qWaitFor([&] { return run->is_done(); }, 20000)) std::printf("and did not stop\n");
  }
  delete tab;
  core::session::close_session(**core_ptr);
  return goals.status();
}
