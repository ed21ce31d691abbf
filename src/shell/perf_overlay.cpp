/*
 * Measures how the window performs and shows the figures in a small panel in its bottom right
 * corner. FrameWatcher turns paint activity into note_frame() calls on the workspace, and
 * PerfHost::note_frame() feeds the frame clock and histogram. PerfHost::render() reads that clock
 * together with the memory use and the held row count, turns them into lines and passes them to
 * PerfOverlay. One timer drives the refreshes, and it also repaints the sidebar. Work that should
 * wait for the first frame is queued in PerfHost and run once that frame has been logged.
 */
#include "src/shell/perf_overlay.h"

#include <QEvent>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "core/platform/platform.h"
#include "core/text.h"
#include "src/grid/data_grid.h"
#include "src/grid/grid_bench.h"
#include "src/kit/theme.h"
#include "src/shell/main_window.h"
#include "src/shell/workspace.h"
#include "src/theme/colour.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"

namespace quarn::app {

using theme::PaletteToken;

namespace {

// Serves both as the timer's interval and as the time a memory reading stays valid in RssReader.
constexpr auto kRefresh = std::chrono::milliseconds(500);

// Looks the colour up on each call instead of keeping it, so a change of theme shows at the next
// refresh.
QColor token(PaletteToken t) { return theme::ui_global().qcolor(t); }

// The window's style sheet colours every label: a label's own colour and
// font must be its own too.
void style_label(QLabel* label, const QColor& color, int weight = 400) {
  // HexArgb keeps the alpha channel, which the default name() would drop. QFontInfo gives the
  // family actually in use, which may differ from the one asked for.
  const QString css = QString(
                          "QLabel { color: %1; font-family: \"%2\"; font-size: 11px;"
                          " font-weight: %3; }")
                          .arg(color.name(QColor::HexArgb), QFontInfo(kit::mono_font(11)).family())
                          .arg(weight);
  // Setting a style sheet makes Qt style the label again even if the text is the same, so an
  // unchanged one is skipped on each refresh.
  if (label->styleSheet() != css) label->setStyleSheet(css);
}

// Rounds as printf does: fixed(16.666, 2) gives "16.67". Output beyond 63 characters would be cut,
// not overrun the buffer.
std::string fixed(double x, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return buf;
}

// The switch has no default, so a compiler can warn when a phase is added. A value outside the
// enum gives an empty name.
const char* phase_name(grid::BenchPhase phase) {
  switch (phase) {
    case grid::BenchPhase::WaitingForResult:
      return "Fetching";
    case grid::BenchPhase::ScrollingDown:
      return "ScrollV";
    case grid::BenchPhase::ScrollingAcross:
      return "ScrollH";
  }
  return "";
}

// The histogram of frame intervals lives as long as the UI thread.
core::FrameHistogram& frame_histogram() {
  // Each thread would get its own histogram, so no lock is needed, but a call from another thread
  // would fill a separate one.
  thread_local core::FrameHistogram histogram;
  return histogram;
}

}  // namespace

// Grey and white are fixed because the panel behind them has the same dark colour in every theme;
// the three status colours come from the theme.
QColor metric_qcolor(MetricColor color) {
  switch (color) {
    case MetricColor::Grey:
      return theme::to_qcolor(theme::Hsla{0, 0, 0.7f, 1});
    case MetricColor::White:
      return Qt::white;
    case MetricColor::Success:
      return token(PaletteToken::Success);
    case MetricColor::Warning:
      return token(PaletteToken::Warning);
    case MetricColor::Danger:
      return token(PaletteToken::Danger);
  }
  return Qt::white;
}

// The order of the lines must match the labels in the PerfOverlay constructor: show_figures()
// pairs them by index and doesn't compare labels.
std::vector<MetricLine> perf_overlay_lines(const core::FrameSummary& stats, uint64_t rss_bytes,
                                           uint64_t rows) {
  std::vector<MetricLine> out;
  // A median above 50 ms means fewer than 20 frames a second, which is taken as a window with
  // little to repaint, not a slow one. At exactly 50 the rate is still shown.
  if (stats.p50 > 50) {
    out.push_back({"FPS", "idle", MetricColor::Grey});
  } else {
    // The colour follows the unrounded rate: 54.6 is printed as "55" but still gets Warning. NaN
    // fails both comparisons and ends at Danger.
    const MetricColor c = stats.fps >= 55   ? MetricColor::Success
                          : stats.fps >= 30 ? MetricColor::Warning
                                            : MetricColor::Danger;
    // NaN is spelled out here because printf's own spelling differs between platforms and may
    // carry a sign.
    out.push_back({"FPS", std::isnan(stats.fps) ? "NaN" : fixed(stats.fps, 0), c});
  }
  out.push_back({"p50", fixed(stats.p50, 2) + " ms", MetricColor::White});
  out.push_back({"p95", fixed(stats.p95, 2) + " ms", MetricColor::White});
  out.push_back({"dropped", std::to_string(stats.dropped),
                 stats.dropped == 0 ? MetricColor::White : MetricColor::Warning});
  out.push_back({"RSS", core::format_size(rss_bytes), MetricColor::White});
  out.push_back({"rows", core::format_thousands(rows), MetricColor::White});
  return out;
}

MetricRow::MetricRow(const QString& label, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->setAlignment(Qt::AlignVCenter);
  auto* name = new QLabel(label, this);
  // The fixed width lines the values up in one column across separate rows.
  name->setFixedWidth(64);
  style_label(name, metric_qcolor(MetricColor::Grey));
  value_ = new QLabel(this);
  row->addWidget(name);
  row->addWidget(value_);
  row->addStretch(1);
}

// Touches the label only where something changed, so a refresh with the same figures causes no new
// layout.
void MetricRow::set_value(const QString& value, const QColor& color) {
  if (value_->text() != value) value_->setText(value);
  style_label(value_, color);
}

// The row belongs to `parent`, which deletes it.
MetricRow* overlay_metric_row(const QString& label, const QString& value, const QColor& color,
                              QWidget* parent) {
  auto* row = new MetricRow(label, parent);
  row->set_value(value, color);
  return row;
}

// Returns the last reading while it is younger than kRefresh: after a read at 0 ms, a call at 499
// ms reuses it and one at 500 ms reads again. A `now` earlier than the last read also reads again.
// A failed read counts as 0 and is kept for the same time.
uint64_t RssReader::bytes(std::chrono::steady_clock::time_point now) {
  if (read_at_ && now >= *read_at_ && now - *read_at_ < kRefresh) return bytes_;
  read_at_ = now;
  ++reads_;
  const auto m = core::platform::process_memory();
  bytes_ = m ? m->resident_bytes : 0;
  return bytes_;
}

// Adds up the tabs of every connection, not just the active one; entries without a view add
// nothing.
uint64_t rows_held(const Workspace& workspace) {
  uint64_t total = 0;
  for (const OpenConnection& c : workspace.connections()) {
    for (const TabEntry& t : c.tabs) {
      if (const view_api::TabView* tab = t.tab_view()) total += tab->held_rows();
    }
  }
  return total;
}

// Needs a parent, since it watches the parent's size and places itself within it. It starts hidden
// and without figures; PerfHost::render() fills it before showing it.
PerfOverlay::PerfOverlay(QWidget* parent) : QFrame(parent) {
  setObjectName("perf-hud");
  // Clicks and wheel events pass through to whatever lies beneath the panel.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFont(kit::mono_font(11));
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, Qt::white);
  setPalette(pal);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(2);
  // Ties the panel's size to the layout's size hint, so it grows and shrinks with the text.
  column->setSizeConstraint(QLayout::SetFixedSize);
  auto* title_row = new QHBoxLayout;
  title_row->setSpacing(6);
  auto* title = new QLabel("PERF", this);
  title->setObjectName("perf-title");
  bench_ = new QLabel(this);
  bench_->setObjectName("perf-bench");
  bench_->hide();
  title_row->addWidget(title);
  title_row->addWidget(bench_);
  title_row->addStretch(1);
  column->addLayout(title_row);
  for (const char* label : {"FPS", "p50", "p95", "dropped", "RSS", "rows"}) {
    MetricRow* row = overlay_metric_row(label, "", Qt::white, this);
    row->value_label()->setObjectName(QString("perf-") + label);
    rows_.push_back(row);
    column->addWidget(row);
  }
  parent->installEventFilter(this);
  hide();
}

// Takes one line per row, in the rows' order. An empty `bench` hides the benchmark label but
// leaves its old text, which is replaced before the label shows again.
void PerfOverlay::show_figures(const std::vector<MetricLine>& lines,
                               const std::optional<std::string>& bench) {
  // Colours follow the theme: read on every refresh.
  style_label(findChild<QLabel*>("perf-title"), token(PaletteToken::Accent), 700);
  if (bench) {
    bench_->setText(QString::fromStdString("bench " + *bench));
    style_label(bench_, token(PaletteToken::Warning));
  }
  bench_->setVisible(bench.has_value());
  for (size_t i = 0; i < rows_.size() && i < lines.size(); ++i) {
    rows_[i]->set_value(QString::fromStdString(lines[i].value), metric_qcolor(lines[i].color));
  }
  // Comes last because new text may change the panel's width, and the position is counted from the
  // right and bottom edges.
  place();
}

// Sizes first, then moves. In a 1200 by 800 parent, a panel of 160 by 140 lands at x = 1200 - 160
// - 14 = 1026 and y = 800 - 140 - 36 = 624.
void PerfOverlay::place() {
  adjustSize();
  const QWidget* p = parentWidget();
  move(p->width() - width() - 14, p->height() - height() - 36);
}

bool PerfOverlay::eventFilter(QObject* watched, QEvent* event) {
  // A hidden panel can skip this, as show_figures() places it again before it is shown. The event
  // itself is passed on, not consumed.
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
  return QFrame::eventFilter(watched, event);
}

void PerfOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A fixed near-black, the same in every theme.
  p.setBrush(theme::to_qcolor(theme::Hsla{220.0f / 360.0f, 0.2f, 0.06f, 0.82f}));
  p.setPen(QPen(QColor(255, 255, 255, 26), 1));
  // A pen one pixel wide is centred on its path, so the half pixel inset keeps the border on whole
  // pixels and inside the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

FrameWatcher::FrameWatcher(Workspace* workspace, QWidget* window)
    : QObject(workspace), workspace_(workspace), window_(window) {
  window->installEventFilter(this);
  // When the window is the workspace itself, the one filter sees both kinds of event.
  if (window != workspace) workspace->installEventFilter(this);
}

bool FrameWatcher::eventFilter(QObject* watched, QEvent* event) {
  // Every update of the window is a frame; the workspace's first paint
  // counts too, in case it comes before any update (two within 2 ms are
  // one frame).
  if ((watched == window_ && event->type() == QEvent::UpdateRequest) ||
      (watched == workspace_ && event->type() == QEvent::Paint &&
       !workspace_->first_frame_logged())) {
    workspace_->note_frame();
  }
  return QObject::eventFilter(watched, event);
}

PerfHost::PerfHost(Workspace& workspace) : QObject(&workspace), ws_(workspace) {}

// Called for each frame on the UI thread. The bookkeeping runs every time, while the histogram is
// written to stderr only when the mark carries one.
void PerfHost::note_frame() {
  const core::FrameMark mark =
      core::frame_bookkeeping(frame_clock(), frame_histogram(), core::dev_profile_enabled(),
                              std::chrono::steady_clock::now());
  if (mark.histogram) {
    std::fputs(mark.histogram->c_str(), stderr);
    std::fflush(stderr);
  }
  if (!first_frame_logged_) {
    // Written once that paint has completed, after the window-opened line.
    QTimer::singleShot(0, this, [this] {
      // Several frames may arrive before the first of these timers fires, each queuing its own;
      // the flag lets only one go on.
      if (first_frame_logged_) return;
      first_frame_logged_ = true;
      // From the program's start, as a person waiting for the window counts.
      const auto since = program_started_at().value_or(ws_.created_at());
      const std::string line = timing_line("[quarn] first frame after ", since);
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
      // The flag is already set and the list is moved out, so a job that calls after_first_frame()
      // runs its work at once and doesn't alter the vector being walked.
      auto work = std::move(after_first_frame_);
      after_first_frame_.clear();
      for (auto& w : work) w();
    });
  }
}

// Runs `work` before returning if the first frame has been logged, otherwise later in the order of
// the calls. Callers must be ready for either.
void PerfHost::after_first_frame(std::function<void()> work) {
  if (first_frame_logged_) {
    work();
    return;
  }
  after_first_frame_.push_back(std::move(work));
}

void PerfHost::render() {
  // One task serves the overlay and the sidebar; it ends when neither is
  // shown and starts again here once one of them is.
  if ((ws_.show_perf_hud() || ws_.show_sidebar()) && !task_running()) spawn_task();
  if (!ws_.show_perf_hud()) {
    if (overlay_ != nullptr) overlay_->hide();
    return;
  }
  // Made when first shown.
  if (overlay_ == nullptr) overlay_ = new PerfOverlay(&ws_);
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::string> bench;
  if (ws_.benchmark() && ws_.benchmark()->runner) {
    bench = phase_name(ws_.benchmark()->runner->run().phase);
  }
  // The figures go in before show(), so the panel appears at its final size and place.
  overlay_->show_figures(perf_overlay_lines(core::perf_frame_stats(frame_clock().overlay),
                                            rss_.bytes(now), rows_held(ws_)),
                         bench);
  overlay_->show();
  // Above every other layer of the window.
  overlay_->raise();
}

// The result tells the timer whether to go on: false once neither the overlay nor the sidebar is
// wanted.
bool PerfHost::tick() {
  if (ws_.show_perf_hud()) render();
  // The sidebar repaints so what it draws from the clock stays current.
  if (ws_.show_sidebar() && ws_.sidebar() != nullptr && ws_.sidebar()->isVisible()) {
    ws_.sidebar()->update();
  }
  return ws_.show_perf_hud() || ws_.show_sidebar();
}

void PerfHost::spawn_task() {
  // The slot holds one task: a new one replaces it.
  if (task_ != nullptr) {
    task_->stop();
    // Only the running task answers to the name.
    task_->setObjectName(QString());
    // Deferred, so a timer that is still delivering its timeout is not destroyed under it.
    task_->deleteLater();
  }
  task_ = new QTimer(this);
  task_->setObjectName("perf-task");
  task_->setInterval(static_cast<int>(kRefresh.count()));
  // The callback stops the timer it was made for; going through task_ could stop a later
  // replacement instead.
  QTimer* self_timer = task_;
  QObject::connect(task_, &QTimer::timeout, this, [this, self_timer] {
    if (!tick()) self_timer->stop();
  });
  task_->start();
}

// A timer that tick() has ended stays in task_ but is inactive, so it counts as not running and
// the next spawn_task() clears it away.
bool PerfHost::task_running() const { return task_ != nullptr && task_->isActive(); }

}  // namespace quarn::app
