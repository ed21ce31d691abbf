#pragma once

#include <QWidget>
#include <cstddef>
#include <functional>
#include <map>

class QScrollArea;

namespace quarn {

// A column of equal rows in a scrolled body where only the rows in sight
// (and one on either side) exist as widgets; the rest are built as the body
// scrolls. Long histories and schedule lists stay cheap to show and repaint.
class RowsInSight : public QWidget {
 public:
  using Build = std::function<QWidget*(size_t, QWidget*)>;
  RowsInSight(QWidget* parent, QScrollArea* scroll, Build build, size_t count, int row_height,
              int gap);
  size_t built() const { return rows_.size(); }

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void sync();

  QScrollArea* scroll_;
  Build build_;
  size_t count_;
  int row_, gap_;
  std::map<size_t, QWidget*> rows_;
};

}  // namespace quarn
