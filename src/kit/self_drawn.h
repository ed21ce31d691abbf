// A widget that paints all of itself from the theme's tokens: the style
// sheet has nothing to say about it, so it skips the sheet's polish when it
// is first shown (matching every rule against it and reading the sheet of
// each of its ancestors), which costs far more than the widget's own paint.
#pragma once

#include <QEvent>
#include <QWidget>

namespace quarn::kit {

// Polishes `w` with the style under the application's sheet alone when
// neither the widget nor any of its ancestors has a sheet of its own (the
// application's sheet has no rule for a widget that draws itself); false when
// the sheet's polish is needed after all.
bool polish_without_sheet(QWidget* w);

template <class Base>
class SelfDrawn : public Base {
 public:
  using Base::Base;

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Polish && polish_without_sheet(this)) return true;
    return Base::event(e);
  }
};

}  // namespace quarn::kit
