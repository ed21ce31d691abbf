// A row of fixed-size items that wraps onto further lines, as the theme cards
// and the shortcut rows of the settings page are laid out.
#pragma once

#include <QLayout>
#include <QList>

namespace quarn::app {

class FlowLayout : public QLayout {
 public:
  FlowLayout(int column_gap, int line_gap, QWidget* parent = nullptr);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Lays the items out in `rect` (placing them only when `place`); the
  // height used.
  int arrange(const QRect& rect, bool place) const;

  QList<QLayoutItem*> items_;
  int column_gap_;
  int line_gap_;
};

}  // namespace quarn::app
