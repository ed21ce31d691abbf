/*
 * Keeps a column of fixed total height in which row widgets exist just around the viewport.
 * Showing, resizing and scrolling all end in sync(), which works out the index range in sight,
 * drops built rows outside it and builds the absent ones. rows_ records which indices are built.
 */
#include "src/backup/rows_in_sight.h"

#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

namespace quarn {

RowsInSight::RowsInSight(QWidget* parent, QScrollArea* scroll, Build build, size_t count,
                         int row_height, int gap)
    : QWidget(parent),
      scroll_(scroll),
      build_(std::move(build)),
      count_(count),
      row_(row_height),
      gap_(gap) {
  // The last row has no gap after it: three rows of 52 with gap 10 give 3 * 62 - 10 = 176. Zero
  // rows would come out as -10.
  setFixedHeight(count_ == 0 ? 0 : static_cast<int>(count_) * (row_ + gap_) - gap_);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { sync(); });
}

void RowsInSight::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  sync();
}

void RowsInSight::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  for (auto& [i, w] : rows_) w->setGeometry(0, static_cast<int>(i) * (row_ + gap_), width(), row_);
  sync();
}

void RowsInSight::sync() {
  if (!scroll_->widget()) return;
  const int top = mapTo(scroll_->widget(), QPoint(0, 0)).y();
  const int view_top = scroll_->verticalScrollBar()->value() - top;
  // Before the first layout the viewport has no height yet.
  const int shown = scroll_->viewport()->height();
  const int view_h = shown > 0 ? shown : 600;
  const int step = row_ + gap_;
  // With step 62, view_top 620 and view_h 600, first is 9 and last is 21, exclusive.
  const size_t first = static_cast<size_t>(std::max(0, view_top / step - 1));
  const size_t last =
      std::min(count_, static_cast<size_t>(std::max(0, (view_top + view_h) / step + 2)));
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (it->first < first || it->first >= last) {
      it->second->hide();
      it->second->deleteLater();
      it = rows_.erase(it);
    } else {
      ++it;
    }
  }
  for (size_t i = first; i < last; ++i) {
    if (rows_.count(i)) continue;
    QWidget* w = build_(i, this);
    w->setGeometry(0, static_cast<int>(i) * step, width(), row_);
    w->show();
    rows_[i] = w;
  }
}

}  // namespace quarn
