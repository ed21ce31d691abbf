// The row inspector while keys move the grid's cursor, in the window at
// 1440 x 900 offscreen: a row holding a 100 MB text value, and a row of
// 3,000 columns. Each key is pressed on the grid; its time runs until the
// cursor change has reached the inspector (the tab's inspector event
// handled, the workspace drawn again) and the posted layouts and paints are
// done. Goals: with the 100 MB cell selected, and on the 3,000-column row,
// the slowest key answered within 100 ms. Exits non-zero when a goal is
// missed.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "src/grid/data_grid.h"
#include "src/kit/editor.h"
#include "src/shell/main_window.h"
#include "src/shell/row_panel.h"
#include "src/shell/workspace.h"
#include "src/table/table_tab.h"
#include "verdict.h"

using namespace quarn;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoalMs = 100.0;

// Rows of `columns` text columns; `cell` gives each value.
template <typename Cell>
core::OutcomePtr make_outcome(size_t rows, size_t columns, Cell cell) {
  std::vector<core::ResultColumn> cols(columns);
  for (size_t c = 0; c < columns; ++c) {
    cols[c].name = "c" + std::to_string(c);
    cols[c].kind = core::ColumnKind::Text;
    cols[c].type_name = "text";
  }
  auto o = core::new_outcome_with_columns("SELECT", std::move(cols));
  core::CellBatch batch(columns, rows);
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < columns; ++c) batch.push(cell(r, c));
  }
  core::append_outcome_rows(*o, batch);
  core::outcome_end(*o, core::OutcomeState::Done);
  return o;
}

struct Setup {
  std::unique_ptr<MainWindow> window;
  grid::DataGrid* grid = nullptr;
};

// The window with one tab showing `outcome` in an editable grid whose cursor
// changes reach the inspector as a query tab's do.
Setup make_window(core::OutcomePtr outcome) {
  Setup s;
  s.window = app::run_app(Clock::now());
  app::Workspace* w = s.window->workspace();
  app::OpenConnection entry;
  entry.config.name = "bench";
  w->set_active(w->add_connection(std::move(entry)));
  w->set_show_welcome(false);
  w->set_show_inspector(true);
  auto* tab = new table::TableTab({}, "bench", "rows", std::nullopt, false, {0, 0}, std::nullopt);
  auto* grid = new grid::DataGrid(grid::GridMode::Query, tab);
  grid->attach_outcome(std::move(outcome));
  grid->set_editable(true, {0});
  grid->resize(1000, 700);
  w->add_tab(tab);
  QObject::connect(grid, &grid::DataGrid::grid_event, w, [w, tab](const grid::GridEvent& e) {
    if (e.kind != grid::GridEvent::Kind::CursorChanged) return;
    view_api::TabEvent refresh;
    refresh.kind = view_api::TabEvent::Kind::InspectorRefresh;
    w->on_tab_event(tab, refresh);
  });
  w->render();
  s.window->show();
  QApplication::processEvents();
  grid->setFocus(Qt::OtherFocusReason);
  s.grid = grid;
  return s;
}

// One key on the grid until its effects are drawn; its milliseconds.
double key_ms(grid::DataGrid* grid, Qt::Key key) {
  const auto t0 = Clock::now();
  QTest::keyClick(grid, key);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Keys {
  double first = 0;
  double median = 0;
  double max = 0;
};

Keys press(grid::DataGrid* grid, const std::vector<Qt::Key>& first,
           const std::vector<Qt::Key>& cycle, int rounds) {
  Keys k;
  for (Qt::Key key : first) k.first += key_ms(grid, key);
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) {
    for (Qt::Key key : cycle) ms.push_back(key_ms(grid, key));
  }
  std::sort(ms.begin(), ms.end());
  k.median = ms[ms.size() / 2];
  k.max = ms.back();
  return k;
}

void judge(bench::Verdicts& goals, const char* name, const char* what, const Keys& k) {
  const double worst = std::max(k.first, k.max);
  std::printf("%s: first key %.1f ms, keys median %.1f ms\n", name, k.first, k.median);
  goals.at_most(std::string(what) + ": slowest key", worst, kGoalMs, " ms");
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QUARN_NO_SCHEDULER", "1", 1);
  QTemporaryDir home;
  setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
  QApplication app(argc, argv);

  bench::Verdicts goals;
  {
    // Two rows; column 1 of each holds 100 MB of text in lines of 80.
    std::string big;
    big.reserve(100u << 20);
    while (big.size() < (100u << 20)) big += std::string(79, 'x') + '\n';
    big.resize(100u << 20);
    Setup s = make_window(make_outcome(2, 4, [&](size_t r, size_t c) -> std::string {
      if (c == 1) return big;
      return "r" + std::to_string(r) + "c" + std::to_string(c);
    }));
    big = std::string();
    // A click on the first cell, then a key onto the long one; then off it
    // and back, and down and up between the two long values.
    s.grid->scroll_to_cell(0, 0, false, false);
    QApplication::processEvents();
    const Keys k =
        press(s.grid, {Qt::Key_Right}, {Qt::Key_Right, Qt::Key_Left, Qt::Key_Down, Qt::Key_Up}, 10);
    const size_t shown = s.window->workspace()->inspector_editor()->text().toUtf8().size();
    std::printf("inspector_long_value: the editor holds %zu bytes of the 100 MB value\n", shown);
    if (s.grid->cursor() != std::make_pair(uint64_t{0}, size_t{1})) {
      std::printf("inspector_long_value: the keys did not move the cursor\n");
      return 2;
    }
    judge(goals, "inspector_long_value", "100 MB cell selected", k);
  }
  {
    // 40 rows of 3,000 short columns.
    Setup s = make_window(make_outcome(40, 3000, [](size_t r, size_t c) {
      return "v" + std::to_string(r) + "." + std::to_string(c);
    }));
    s.grid->scroll_to_cell(0, 0, false, false);
    QApplication::processEvents();
    const Keys k = press(
        s.grid, {Qt::Key_Right},
        {Qt::Key_Right, Qt::Key_Down, Qt::Key_End, Qt::Key_Up, Qt::Key_Left, Qt::Key_Home}, 10);
    const auto* panel = s.window->workspace()->findChild<app::InspectorPanel*>("insp-panel");
    std::printf("inspector_wide_row: %zu of 3000 fields exist as rows\n",
                panel != nullptr ? panel->field_list()->shown_count() : 0);
    if (!s.grid->cursor() || s.grid->cursor()->first != 0) {
      std::printf("inspector_wide_row: the keys did not move the cursor\n");
      return 2;
    }
    judge(goals, "inspector_wide_row", "3,000-column row selected", k);
  }
  return goals.status();
}
