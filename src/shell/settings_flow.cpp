/*
 * Places items left to right at their hinted sizes and starts a new line when the next one would
 * pass the right edge. One routine serves both the height query and the real placement, so the two
 * agree for the same width. The layout owns its items and deletes them when it is destroyed.
 */
#include "src/shell/settings_flow.h"

#include <QWidget>
#include <algorithm>

namespace quarn::app {

FlowLayout::FlowLayout(int column_gap, int line_gap, QWidget* parent)
    : QLayout(parent), column_gap_(column_gap), line_gap_(line_gap) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
  // At least the widest item; the height follows the width given.
  QSize size;
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.marginsRemoved(m);
  int x = area.x();
  int y = area.y();
  int line_height = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize size = item->sizeHint();
    // A line holds at least one item, however narrow the area.
    if (x > area.x() && x + size.width() > area.right() + 1) {
      // The edge is right() + 1 because QRect's right() is the last pixel inside: in a 100 px area
      // a second 50 px item after a 6 px gap would end at 106, so it wraps.
      x = area.x();
      y += line_height + line_gap_;
      line_height = 0;
    }
    if (place) item->setGeometry(QRect(QPoint(x, y), size));
    x += size.width() + column_gap_;
    line_height = std::max(line_height, size.height());
  }
  // Taking off rect.y() leaves a height with both margins in it; without items it is the margins
  // alone.
  return y + line_height - rect.y() + m.bottom();
}

}  // namespace quarn::app
