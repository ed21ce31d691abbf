// The diagram canvas: paints one frame from the tab's snapshot (dot grid,
// group boxes, relationship lines, table cards, notes and the overlays) in
// screen space with pan and zoom.
#pragma once

#include <QRectF>
#include <QWidget>
#include <memory>

#include "src/erd/frame.h"

class QPainter;

namespace quarn::erd {

// Paints the frame into `bounds` (screen pixels); stores the bounds and the
// smoothed paint time into the snapshot's cells.
void paint_erd_canvas(QPainter& painter, const QRectF& bounds, const CanvasSnapshot& snapshot);

// A widget that paints the snapshot it was last given.
class ErdCanvas : public QWidget {
 public:
  explicit ErdCanvas(QWidget* parent = nullptr);
  void set_snapshot(std::shared_ptr<const CanvasSnapshot> snapshot);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const CanvasSnapshot> snapshot_;
};

}  // namespace quarn::erd
