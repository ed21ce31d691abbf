// What a query tab's Run All of 100,000 `SELECT 1` leaves behind, as the
// kernel counts it (VmRSS): the tab on a PostgreSQL session, its editor
// holding the script, measured before the run, after it, and after a
// one-statement run that takes its results down. Goal: after the run and the
// one-statement run, resident memory within 30 MB of the start. What the
// finished run holds meanwhile (its results, which the tab still shows) is
// printed beside it.
// QUARN_BENCH_RUN_STATEMENTS sets another count. Needs QUARN_TEST_PG_URL.
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/session/session.h"
#include "core/url.h"
#include "peak_memory.h"
#include "src/kit/editor.h"
#include "src/kit/theme.h"
#include "src/query/query_tab.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "tab_run.h"
#include "verdict.h"

using namespace quarn;
namespace fs = std::filesystem;

namespace {

double mb(long kb) { return static_cast<double>(kb) * 1024.0 / 1e6; }

// Lets the tab's own events run for a while: what it does after a run.
void settle(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
}

// The tab's Run All of `text` until the tab has taken the finished run over.
bool run_all(query::QueryTab& tab, const QString& text) {
  return bench::run_all_in_tab(tab, text).ok;
}

}  // namespace

int main(int argc, char** argv) {
  const char* url = std::getenv("QUARN_TEST_PG_URL");
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "QUARN_TEST_PG_URL is not set (scripts/test-servers start)\n");
    return 1;
  }
  size_t statements = 100000;
  if (const char* n = std::getenv("QUARN_BENCH_RUN_STATEMENTS"); n != nullptr && *n != '\0') {
    statements = std::strtoull(n, nullptr, 10);
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const fs::path folder =
      fs::temp_directory_path() / ("quarn-bench-run-memory-" + std::to_string(getpid()));
  fs::create_directories(folder);
  setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  QApplication app(argc, argv);
  kit::init_kit();
  theme::install_ui(theme::startup_ui(
      {}, "dark", [] { return true; }, "monospace"));
  theme::sync_component_theme();

  auto parsed = core::parse_connection_url(url);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().c_str());
    return 1;
  }
  parsed->config.safe_mode = false;
  parsed->config.auto_limit = 0;
  auto session = core::session::connect_and_read_server_info(parsed->config, parsed->password);
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().text.c_str());
    return 1;
  }
  int status = 0;
  {
    auto tab = std::make_unique<query::QueryTab>(
        view_api::ViewContext{*session, &view_api::null_host(), nullptr}, parsed->config.database,
        std::vector<std::string>{}, std::string(), 0);
    tab->resize(1200, 800);
    tab->show();
    if (!QTest::qWaitFor([&] { return tab->session() != nullptr; }, 20000)) return 1;
    std::string text;
    for (size_t i = 0; i < statements; ++i) text += "SELECT 1;\n";
    const QString script = QString::fromStdString(text);
    // The start: one statement run, then the script in the editor.
    if (!run_all(*tab, "SELECT 1")) status = 1;
    tab->editor()->setText(script);
    settle(500);
    const long start_kb = bench::resident_kb();
    std::printf("start (the script in the editor): %.1f MB resident\n", mb(start_kb));
    const auto t0 = std::chrono::steady_clock::now();
    if (!run_all(*tab, script)) status = 1;
    const double run_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    settle(1000);
    const long after_run_kb = bench::resident_kb();
    std::printf("after Run All of %zu statements (%.1f s): %.1f MB resident, peak %.1f MB\n",
                statements, run_s, mb(after_run_kb), mb(bench::peak_kb()));
    if (!run_all(*tab, "SELECT 1")) status = 1;
    tab->editor()->setText(script);
    settle(1000);
    const long after_one_kb = bench::resident_kb();
    std::printf("after a one-statement run: %.1f MB resident\n", mb(after_one_kb));
    if (status != 0) std::fprintf(stderr, "a run failed\n");
    bench::Verdicts goals;
    std::printf(
        "the finished run holds %.1f MB over the start: its results, %.2f KB each\n",
        mb(after_run_kb - start_kb),
        static_cast<double>(after_run_kb - start_kb) * 1.024 / static_cast<double>(statements));
    goals.at_most(
        "resident after Run All of 100,000 SELECT 1 and a one-statement run, over the start",
        mb(after_one_kb - start_kb), 30, " MB");
    status = goals.status() != 0 ? 1 : status;
  }
  core::session::close_session(**session);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return status;
}
