// A check box and its label on one row: the kit's 13 px box (rounded 3 px,
// a 1 px border; checked, filled with the accent and holding the check icon)
// and the text beside it, 8 px apart. The row takes the click; its owner
// decides what the click changes and shows the new state.
#pragma once

#include <QAbstractButton>
#include <QFont>

#include "src/kit/element.h"

namespace quarn::kit {

struct CheckColors {
  ColorFn box;     // unchecked fill
  ColorFn border;  // unchecked border
  ColorFn accent;  // checked fill and border
  ColorFn mark;    // the check icon
  ColorFn text;
};

class CheckRow : public QAbstractButton {
 public:
  CheckRow(const QString& id, const QString& text, bool checked, CheckColors colors, QFont font,
           int height, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void nextCheckState() override {}
  void paintEvent(QPaintEvent* event) override;

 private:
  CheckColors colors_;
  QFont font_;
};

}  // namespace quarn::kit
