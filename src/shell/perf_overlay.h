// The performance overlay in the window's bottom-right corner (frame rate,
// frame times, dropped frames, resident memory, rows held by the open
// results), the frame bookkeeping behind it, and the workspace's one
// 500 ms task that keeps the overlay and the sidebar fresh.
#pragma once

#include <QColor>
#include <QFrame>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/perf.h"

class QLabel;

class QTimer;

namespace quarn::app {

class Workspace;

// The colour of an overlay figure.
enum class MetricColor : uint8_t { Grey, White, Success, Warning, Danger };
QColor metric_qcolor(MetricColor color);

struct MetricLine {
  std::string label;
  std::string value;
  MetricColor color = MetricColor::White;

  bool operator==(const MetricLine&) const = default;
};

// The six figures of the overlay, in order: FPS, p50, p95, dropped, RSS, rows.
std::vector<MetricLine> perf_overlay_lines(const core::FrameSummary& stats, uint64_t rss_bytes,
                                           uint64_t rows);

// One row of the overlay: the label in a 64 px cell in light grey, then the
// value in its colour.
class MetricRow : public QWidget {
  Q_OBJECT
 public:
  MetricRow(const QString& label, QWidget* parent = nullptr);
  void set_value(const QString& value, const QColor& color);
  QLabel* value_label() const { return value_; }

 private:
  QLabel* value_;
};

MetricRow* overlay_metric_row(const QString& label, const QString& value, const QColor& color,
                              QWidget* parent = nullptr);

// The resident memory of the process, read from the system at most once per
// 500 ms; 0 when it cannot be read.
class RssReader {
 public:
  uint64_t bytes(std::chrono::steady_clock::time_point now);
  uint64_t reads() const { return reads_; }

 private:
  std::optional<std::chrono::steady_clock::time_point> read_at_;
  uint64_t bytes_ = 0;
  uint64_t reads_ = 0;
};

// Rows held by the results of every open tab: a query tab's result tabs, the
// grids of the other tabs. Each figure is the outcome's held count; no row is
// visited.
uint64_t rows_held(const Workspace& workspace);

// The overlay panel "perf-hud"; it places itself 14 px from the right and
// 36 px from the bottom of its parent.
class PerfOverlay : public QFrame {
  Q_OBJECT
 public:
  explicit PerfOverlay(QWidget* parent);
  // `bench`: the running benchmark's phase name, if any.
  void show_figures(const std::vector<MetricLine>& lines, const std::optional<std::string>& bench);
  void place();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* bench_;
  std::vector<MetricRow*> rows_;
};

// Counts a frame of the window for the workspace: every update of the window
// it watches, and the workspace's own paints.
class FrameWatcher : public QObject {
  Q_OBJECT
 public:
  FrameWatcher(Workspace* workspace, QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Workspace* workspace_;
  QWidget* window_;
};

// The window's side of the overlay: the frame bookkeeping, the first-frame
// line, and the one refresh task that serves the overlay and the sidebar
// (every kRefresh while either is shown).
class PerfHost : public QObject {
  Q_OBJECT
 public:
  explicit PerfHost(Workspace& workspace);

  // One frame of the window: its interval, the histogram line under
  // QUARN_DEV_PROFILE=1, and the first-frame line once.
  void note_frame();
  bool first_frame_logged() const { return first_frame_logged_; }
  // Work the first frame does not show, run once it is on screen (at once
  // when it already is).
  void after_first_frame(std::function<void()> work);
  // Shows, refreshes or hides the overlay, and starts the task when needed.
  void render();
  // The refresh task, in its single slot: a new one replaces it.
  void spawn_task();
  bool task_running() const;
  // One tick: false once neither the overlay nor the sidebar is shown,
  // which ends the task.
  bool tick();

  PerfOverlay* overlay() const { return overlay_; }
  const RssReader& rss_reader() const { return rss_; }

 private:
  Workspace& ws_;
  PerfOverlay* overlay_ = nullptr;
  QTimer* task_ = nullptr;
  RssReader rss_;
  bool first_frame_logged_ = false;
  std::vector<std::function<void()>> after_first_frame_;
};

}  // namespace quarn::app
