// Run All of 100,000 INSERTs in a query tab on a Production connection (its
// session on the PostgreSQL test server): the question before the run, and
// the run after it is answered, while a thread posts a key press to a widget
// of the same window every 25 ms and the widget notes how long each waited
// for the UI thread.
//
// Goals: the question within 1 s of Run All; no key waits 100 ms or more
// while it is built, nor while the answered run goes on; the memory taken
// while the question is built at most 8 times the script's size.
//
// QUARN_BENCH_QUESTION_STATEMENTS sets another count, QUARN_BENCH_QUESTION_SECONDS
// how long the run is timed after the answer (20). Needs QUARN_TEST_PG_URL.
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
#include <fstream>
#include <optional>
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

// Keeps the question the tab asks for.
class QuestionHost : public view_api::ViewHost {
 public:
  std::optional<view_api::ModalRequest> question;
  void post(view_api::TabEvent event) override {
    if (event.kind == view_api::TabEvent::Kind::Modal) question = std::move(event.modal);
  }
};

// Resident memory now, in bytes (Linux).
double rss_bytes() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return static_cast<double>(resident) * 4096.0;
}

// The longest wait of presses posted every 25 ms while the event loop runs
// until `done()` holds or `limit` passes.
template <class Done>
double with_keys(KeyTarget& target, Done done, std::chrono::seconds limit_after) {
  const std::vector<double> waits = bench::key_waits(target, done, limit_after);
  return waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end());
}

long env_long(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const char* url = std::getenv("QUARN_TEST_PG_URL");
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "QUARN_TEST_PG_URL is not set (scripts/test-servers start)\n");
    return 0;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QTemporaryDir data;
  setenv("XDG_CONFIG_HOME", data.path().toUtf8().constData(), 1);
  QApplication app(argc, argv);
  kit::init_kit();
  theme::install_ui(theme::startup_ui(
      {}, "dark", [] { return true; }, "monospace"));
  theme::sync_component_theme();
  auto parsed = core::parse_connection_url(url);
  if (!parsed) return 1;
  parsed->config.environment = core::Environment::Production;
  parsed->config.safe_mode = true;
  auto core_ptr = core::session::connect_and_read_server_info(parsed->config, parsed->password);
  if (!core_ptr) {
    std::fprintf(stderr, "%s\n", core_ptr.error().text.c_str());
    return 1;
  }

  const long n = env_long("QUARN_BENCH_QUESTION_STATEMENTS", 100000);
  std::string script = "CREATE TEMPORARY TABLE bench_question (id int PRIMARY KEY, label text);\n";
  for (long i = 1; i < n; ++i) {
    script += "INSERT INTO bench_question (id, label) VALUES (" + std::to_string(i) + ", 'row " +
              std::to_string(i) + "');\n";
  }

  QuestionHost host;
  QWidget window;
  auto* col = new QVBoxLayout(&window);
  auto* tab = new query::QueryTab(view_api::ViewContext{*core_ptr, &host, nullptr},
                                  parsed->config.database, {}, script, 0, &window);
  auto* target = new KeyTarget;
  target->setFixedHeight(4);
  col->addWidget(tab, 1);
  col->addWidget(target);
  window.resize(1400, 900);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  if (!QTest::qWaitFor([&] { return tab->session() != nullptr; }, 20000)) return 1;
  QApplication::processEvents();

  bench::Verdicts goals;
  const double rss_before = rss_bytes();
  double peak = rss_before;
  const auto t0 = Clock::now();
  bool started = false;
  double call_ms = 0;
  const double ask_wait = with_keys(
      *target,
      [&] {
        peak = std::max(peak, rss_bytes());
        if (!started) {
          started = true;
          const auto c0 = Clock::now();
          tab->run_all();
          call_ms = std::chrono::duration<double, std::milli>(Clock::now() - c0).count();
          return false;
        }
        return host.question.has_value();
      },
      std::chrono::seconds(120));
  const double ask_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!host.question) {
    std::printf("no question after %.0f ms\n", ask_ms);
    goals.under("the question after Run All", ask_ms, 1000);
    return goals.status();
  }
  std::printf(
      "script %.1f MB, %ld statements: question \"%s\" after %.0f ms (run_all call %.1f "
      "ms), body %zu bytes, memory %.1f MB more\n",
      script.size() / (1024.0 * 1024.0), n, host.question->title.c_str(), ask_ms, call_ms,
      host.question->message.size(), (peak - rss_before) / (1024.0 * 1024.0));
  goals.under("the question after Run All", ask_ms, 1000);
  goals.under("longest key wait while the question is built", ask_wait, 100);
  goals.at_most("memory taken while the question is built, times the script",
                (peak - rss_before) / static_cast<double>(script.size()), 8);

  const long seconds = env_long("QUARN_BENCH_QUESTION_SECONDS", 20);
  const auto r0 = Clock::now();
  bool answered = false;
  double answer_ms = 0;
  const double run_wait = with_keys(
      *target,
      [&] {
        if (!answered) {
          answered = true;
          const auto c0 = Clock::now();
          host.question->on_ok();
          answer_ms = std::chrono::duration<double, std::milli>(Clock::now() - c0).count();
          return false;
        }
        auto run = tab->current_run();
        return run && run->is_done() && !tab->following();
      },
      std::chrono::seconds(seconds));
  auto run = tab->current_run();
  std::printf("after the answer: %zu outcomes in %.0f ms (on_ok call %.1f ms)\n",
              tab->run_log().size(),
              std::chrono::duration<double, std::milli>(Clock::now() - r0).count(), answer_ms);
  goals.under("longest key wait while the answered run goes on", run_wait, 100);
  if (run && !run->is_done()) {
    std::printf("the run was still going after %ld s: stopped there\n", seconds);
    tab->stop_tab_run();
    if (!QTest::qWaitFor([&] { return run->is_done(); }, 20000)) std::printf("and did not stop\n");
  }
  delete tab;
  core::session::close_session(**core_ptr);
  return goals.status();
}
