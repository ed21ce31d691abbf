/*
 * Makes one option of a view switch and ties its click to the caller's function.
 */
#include "src/saved/sub_tab_button.h"

#include <QAbstractButton>
#include <utility>

namespace quarn::saved {

widgets::Element* sub_tab_button(const QString& id, const QString& label, bool selected,
                                 int view_index, std::function<void(int)> select, QWidget* parent) {
  auto* option = widgets::segmented_option(id, label, selected, 30, parent);
  option->setCursor(Qt::PointingHandCursor);
  QObject::connect(option, &QAbstractButton::clicked, option,
                   [view_index, select = std::move(select)] {
                     // An empty select is allowed and makes the click do nothing; calling it would
                     // throw.
                     if (select) select(view_index);
                   });
  return option;
}

}  // namespace quarn::saved
