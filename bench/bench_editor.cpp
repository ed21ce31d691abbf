// Typing into the query editor holding a 5 MB script: 1,000 characters
// inserted one key at a time in the middle of the text, each key followed by
// a paint of the editor, alternated with a paint without a key (the idle
// frame). Prints both medians and their ratio; the goal is a key within one
// frame (16.7 ms). The statement highlight is on the editor as in the query
// tab (it is off above 2,000,000 bytes).
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/kit/editor.h"
#include "src/kit/theme.h"
#include "src/query/statement_highlight.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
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

  quarn::kit::CodeEditor editor("bench-editor");
  editor.set_sql(true);
  editor.resize(1200, 700);
  new quarn::query::StatementHighlight(&editor, quarn::core::Driver::MySQL);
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
      "editor of %.1f MB: median per key %.3f ms, idle frame %.3f ms, key/idle %.2f, "
      "key/frame budget (16.7 ms) %.3f\n",
      script.size() / (1024.0 * 1024.0), k, f, f > 0 ? k / f : 0.0, k / 16.7);
  return 0;
}
