// The diagram canvas: paints one frame from the tab's snapshot (dot grid,
// group boxes, relationship lines, table cards, notes and the overlays) in
// screen space with pan and zoom.
#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "src/erd/frame.h"

class QPainter;

namespace quarn::erd {

// While cards are dragged the rest of the frame stays as it was: the
// background, the other cards and the lines between them are painted once
// into these images and reused while nothing else changes.
struct CanvasLayers {
  uint64_t key = 0;
  QImage under;  // background and dot grid
  QImage lines;  // lines between cards that stay put
  QImage cards;  // cards that stay put
  uint64_t minimap_key = 0;
  QImage minimap;     // the minimap's cells of the cards that stay put
  size_t builds = 0;  // how often the images were painted anew
};

// Paints the frame into `bounds` (screen pixels); stores the bounds and the
// smoothed paint time into the snapshot's cells.
void paint_erd_canvas(QPainter& painter, const QRectF& bounds, const CanvasSnapshot& snapshot);
// The same, drawing again only what meets `damage` (screen pixels); the rest
// of the bounds keeps what it shows.
void paint_erd_canvas(QPainter& painter, const QRectF& bounds, const CanvasSnapshot& snapshot,
                      const QRectF& damage);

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
