// One frame of the workspace at 1440 x 900 offscreen (the render that brings
// the strips, side panels, status bar and performance overlay in line, the
// frame bookkeeping, and the paint of the whole window) with 1,000,000 rows
// held by an open result against 1,000 rows: alternated in one run, target
// ratio (1M / 1k) under 1.2. Beside it, the frame time of an idle window.
// Then the UI-thread time of one tab's Changed event (its chip and the status
// bar drawn again) against one whole-window render, alternated in one run:
// at most 0.2x. Exits non-zero when a goal is missed.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "src/grid/data_grid.h"
#include "src/shell/main_window.h"
#include "src/shell/workspace.h"
#include "src/table/table_tab.h"
#include "verdict.h"

using namespace quarn;
using Clock = std::chrono::steady_clock;

namespace {

core::OutcomePtr make_outcome(uint64_t rows) {
  std::vector<core::ResultColumn> cols(3);
  cols[0].name = "id";
  cols[0].kind = core::ColumnKind::Integer;
  cols[1].name = "name";
  cols[1].kind = core::ColumnKind::Text;
  cols[2].name = "amount";
  cols[2].kind = core::ColumnKind::Decimal;
  auto o = core::new_outcome_with_columns("SELECT", std::move(cols));
  core::CellBatch batch(3, 4096);
  for (uint64_t r = 0; r < rows; ++r) {
    batch.push(std::to_string(r + 1));
    batch.push("customer " + std::to_string(r % 9973));
    batch.push(std::to_string(r % 100000) + ".25");
    if (batch.row_count() >= 4096) core::append_outcome_rows(*o, batch);
  }
  core::append_outcome_rows(*o, batch);
  core::outcome_end(*o, core::OutcomeState::Done);
  return o;
}

// A window whose workspace shows one open result of `rows` rows, with the
// performance overlay on; no rows: the idle connection manager.
std::unique_ptr<MainWindow> make_window(uint64_t rows) {
  auto window = app::run_app(Clock::now());
  app::Workspace* w = window->workspace();
  if (rows > 0) {
    app::OpenConnection entry;
    entry.config.name = "bench";
    w->set_active(w->add_connection(std::move(entry)));
    w->set_show_welcome(false);
    auto* tab = new table::TableTab({}, "bench", "rows", std::nullopt, false, {0, 0}, std::nullopt);
    auto* grid = new grid::DataGrid(grid::GridMode::Query, tab);
    grid->attach_outcome(make_outcome(rows));
    grid->resize(1100, 700);
    w->add_tab(tab);
    w->set_show_perf_hud(true);
  }
  w->render();
  QCoreApplication::processEvents();
  return window;
}

// Mean ms of `frames` frames of the window.
double frames_ms(MainWindow& window, QImage& target, int frames) {
  app::Workspace* w = window.workspace();
  const auto t0 = Clock::now();
  for (int f = 0; f < frames; ++f) {
    w->render();
    w->note_frame();
    QPainter p(&target);
    window.render(&p);
    p.end();
    QCoreApplication::processEvents();
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
}

// Mean ms of `n` Changed events of the shown tab, each handled and the
// layout and paint it posted done. Only posted events are delivered, so the
// window's own timers (the sidebar's and overlay's refresh) stay out of both
// figures.
double changed_events_ms(app::Workspace& w, int n) {
  QWidget* view = w.active_tab_entry()->view;
  const auto t0 = Clock::now();
  for (int k = 0; k < n; ++k) {
    w.on_tab_event(view, view_api::TabEvent{});
    QCoreApplication::sendPostedEvents();
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
}

// Mean ms of `n` whole-window renders, each with its layout and paint done.
double renders_ms(app::Workspace& w, int n) {
  const auto t0 = Clock::now();
  for (int k = 0; k < n; ++k) {
    w.render();
    QCoreApplication::sendPostedEvents();
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QUARN_NO_SCHEDULER", "1", 1);
  QTemporaryDir home;
  setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
  QApplication app(argc, argv);

  std::printf("building results...\n");
  auto small = make_window(1000);
  auto big = make_window(1'000'000);
  auto idle = make_window(0);
  QImage target(1440, 900, QImage::Format_ARGB32_Premultiplied);
  for (MainWindow* w : {small.get(), big.get(), idle.get()}) {
    if (w->size() != QSize(1440, 900)) {
      std::printf("window is %dx%d, not 1440x900\n", w->width(), w->height());
      return 1;
    }
    frames_ms(*w, target, 20);
  }

  // Alternated: seven rounds of 60 frames each.
  std::vector<double> small_ms, big_ms, idle_ms;
  for (int round = 0; round < 7; ++round) {
    small_ms.push_back(frames_ms(*small, target, 60));
    big_ms.push_back(frames_ms(*big, target, 60));
    idle_ms.push_back(frames_ms(*idle, target, 60));
  }
  const double s = median(small_ms), b = median(big_ms), i = median(idle_ms);
  std::printf(
      "workspace_frame 1440x900: 1,000 rows held %.3f ms/frame, 1,000,000 rows held %.3f "
      "ms/frame; idle window %.3f ms/frame\n",
      s, b, i);
  bench::Verdicts goals;
  goals.under("frame with 1,000,000 rows held / 1,000 rows", b / s, 1.2, "x");

  // The other windows go: the menus follow one window's state, and windows
  // that differ would keep rebuilding them for each other.
  big->hide();
  idle->hide();
  app::Workspace& ws = *small->workspace();
  changed_events_ms(ws, 50);
  renders_ms(ws, 50);
  std::vector<double> changed, whole;
  for (int round = 0; round < 7; ++round) {
    changed.push_back(changed_events_ms(ws, 200));
    whole.push_back(renders_ms(ws, 200));
  }
  const double c = median(changed), r = median(whole);
  std::printf("tab_changed_event: %.4f ms per Changed event, %.4f ms per whole-window render\n", c,
              r);
  goals.at_most("Changed event / whole-window render", c / r, 0.2);
  return goals.status();
}
