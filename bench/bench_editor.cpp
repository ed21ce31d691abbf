// Typing into the query editor holding a 5 MB script: 1,000 characters
// inserted one key at a time in the middle of the text, each key followed by
// a paint of the editor, alternated with a paint without a key (the idle
// frame). Prints both medians and their ratio; the goal is a key within one
// frame (16.7 ms). The statement highlight is on the editor as in the query
// tab (it is off above 2,000,000 bytes).
//
// Then the theme is switched with a 4 MB text in an editor whose caret is at
// its end (as after a paste), and the longest single event until the text is
// styled again is the goal: under 100 ms, as for any answer of the window.
//
// With QUARN_TEST_PG_URL set, the same typing goes on in a whole QueryTab
// (its change handlers, the completion trigger, its session on the test
// server), also alternated with idle frames, and the count of the tab's
// `changed` signals per key is printed: each one re-renders the workspace.
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/session/session.h"
#include "core/url.h"
#include "src/kit/editor.h"
#include "src/kit/theme.h"
#include "src/query/query_tab.h"
#include "src/query/statement_highlight.h"
#include "src/theme/apply.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "verdict.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The value below which `share` of the figures lie (0.95: the 95th percentile).
double percentile(std::vector<double> v, double share) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(share * static_cast<double>(v.size())))];
}

double worst(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Times every event handed out at the outermost level while `timing` is on.
class TimedApp : public QApplication {
 public:
  using QApplication::QApplication;
  bool timing = false;
  double longest_ms = 0;
  std::string longest_what;
  bool notify(QObject* receiver, QEvent* event) override {
    if (!timing || depth_ > 0) return QApplication::notify(receiver, event);
    ++depth_;
    const auto t0 = std::chrono::steady_clock::now();
    const int type = event->type();
    const bool r = QApplication::notify(receiver, event);
    const double ms = ms_since(t0);
    --depth_;
    if (ms > longest_ms) {
      longest_ms = ms;
      longest_what =
          std::string(receiver->metaObject()->className()) + " event " + std::to_string(type);
    }
    return r;
  }

 private:
  int depth_ = 0;
};

// The longest event while the theme is switched with `text` in the editor
// and the caret at its end, until the text is styled again.
double theme_switch_longest(TimedApp& app, const std::string& text, std::string& what) {
  quarn::kit::CodeEditor editor("theme-editor");
  editor.set_sql(true);
  editor.resize(1200, 700);
  editor.setText(QString::fromStdString(text));
  editor.show();
  if (!QTest::qWaitForWindowExposed(&editor)) return 1e9;
  editor.SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
  const auto styled = [&] {
    return editor.SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED) >=
           editor.SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
  };
  if (!QTest::qWaitFor(styled, 120000)) return 1e9;
  app.timing = true;
  app.longest_ms = 0;
  quarn::theme::toggle_theme_mode();
  QTest::qWait(50);
  const bool again = QTest::qWaitFor(styled, 120000);
  app.timing = false;
  quarn::theme::toggle_theme_mode();
  what = app.longest_what;
  return again ? app.longest_ms : 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TimedApp app(argc, argv);
  quarn::kit::init_kit();
  quarn::theme::install_ui(quarn::theme::startup_ui(
      {}, "dark", [] { return true; }, "monospace"));
  quarn::theme::sync_component_theme();

  std::string script;
  const std::string line =
      "SELECT o.id, o.total, c.name FROM orders o JOIN customers c ON c.id = o.customer_id "
      "WHERE o.placed > '2024-01-01' AND c.name LIKE 'A%';\n";
  // QUARN_BENCH_EDITOR_BYTES sets another size, for comparison.
  const char* size_env = std::getenv("QUARN_BENCH_EDITOR_BYTES");
  const size_t size = size_env != nullptr ? std::strtoull(size_env, nullptr, 10) : 5u << 20;
  while (script.size() < size) script += line;

  // QUARN_BENCH_EDITOR_PLAIN=1: no lexer and no statement highlight, to
  // tell the editor's own work from ours.
  const char* plain_env = std::getenv("QUARN_BENCH_EDITOR_PLAIN");
  const bool plain = plain_env != nullptr && std::string(plain_env) == "1";
  quarn::kit::CodeEditor editor("bench-editor");
  editor.set_sql(!plain);
  editor.resize(1200, 700);
  if (!plain) new quarn::query::StatementHighlight(&editor, quarn::core::Driver::MySQL);
  auto t_load = std::chrono::steady_clock::now();
  editor.setText(QString::fromStdString(script));
  editor.show();
  if (!QTest::qWaitForWindowExposed(&editor)) return 1;
  const int middle = editor.lines() / 2;
  editor.setCursorPosition(middle, 10);
  editor.ensureLineVisible(middle);
  editor.setFocus();
  editor.viewport()->repaint();
  std::printf("loaded and painted in %.0f ms\n", ms_since(t_load));
  std::fflush(stdout);

  std::vector<double> keys, idle;
  const std::string typed = "abcdefghij klmnopqrstuvwxyz, 0123456789 ";
  for (int i = 0; i < 1000; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    QTest::keyClick(&editor, typed[static_cast<size_t>(i) % typed.size()]);
    editor.viewport()->repaint();
    keys.push_back(ms_since(t0));
    t0 = std::chrono::steady_clock::now();
    editor.viewport()->repaint();
    idle.push_back(ms_since(t0));
  }
  const double k = median(keys);
  const double f = median(idle);
  std::printf(
      "editor%s of %.1f MB: per key median %.3f ms, 95th percentile %.3f ms, worst %.3f ms; "
      "idle frame %.3f ms, key/idle %.2f\n",
      plain ? " (plain)" : "", script.size() / (1024.0 * 1024.0), k, percentile(keys, 0.95),
      worst(keys), f, f > 0 ? k / f : 0.0);
  quarn::bench::Verdicts goals;
  goals.under("editor: median key within one frame", k, 16.7);
  {
    std::string four;
    while (four.size() < (4u << 20)) four += line;
    std::string what;
    const double longest = theme_switch_longest(app, four, what);
    std::printf("theme switch over 4 MB: longest event %.1f ms (%s)\n", longest, what.c_str());
    goals.under("editor: longest event of a theme switch over 4 MB", longest, 100.0);
  }
  editor.hide();
  editor.hide();

  const char* url = std::getenv("QUARN_TEST_PG_URL");
  if (url == nullptr || *url == '\0') {
    std::printf("query tab: QUARN_TEST_PG_URL is not set, skipped\n");
    return goals.status();
  }
  auto parsed = quarn::core::parse_connection_url(url);
  if (!parsed) return 1;
  auto core = quarn::core::session::connect_and_read_server_info(parsed->config, parsed->password);
  if (!core) {
    std::fprintf(stderr, "%s\n", core.error().text.c_str());
    return 1;
  }
  {
    quarn::query::QueryTab tab(
        quarn::view_api::ViewContext{*core, &quarn::view_api::null_host(), nullptr},
        parsed->config.database, {}, script, 0);
    uint64_t changes = 0;
    QObject::connect(&tab, &quarn::query::QueryTab::changed, [&changes] { ++changes; });
    tab.resize(1200, 800);
    tab.show();
    if (!QTest::qWaitForWindowExposed(&tab)) return 1;
    if (!QTest::qWaitFor([&] { return tab.session() != nullptr; }, 20000)) return 1;
    auto* ed = tab.editor();
    ed->setCursorPosition(middle, 10);
    ed->ensureLineVisible(middle);
    ed->setFocus();
    QApplication::processEvents();
    tab.repaint();
    changes = 0;
    keys.clear();
    idle.clear();
    for (int i = 0; i < 1000; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      QTest::keyClick(ed, typed[static_cast<size_t>(i) % typed.size()]);
      // What the key left queued (layout, deferred updates) is part of it.
      QApplication::processEvents();
      ed->viewport()->repaint();
      keys.push_back(ms_since(t0));
      t0 = std::chrono::steady_clock::now();
      ed->viewport()->repaint();
      idle.push_back(ms_since(t0));
    }
    const double tk = median(keys);
    const double tf = median(idle);
    std::printf(
        "query tab with %.1f MB: per key median %.3f ms, 95th percentile %.3f ms, worst %.3f "
        "ms; idle frame %.3f ms, key/idle %.2f, changed signals per key %.2f\n",
        script.size() / (1024.0 * 1024.0), tk, percentile(keys, 0.95), worst(keys), tf,
        tf > 0 ? tk / tf : 0.0, static_cast<double>(changes) / 1000.0);
    goals.under("query tab: median key within one frame", tk, 16.7);
  }
  quarn::core::session::close_session(**core);
  return goals.status();
}
