// One option of a table tab's view switch (Data, Structure, ...).
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "src/view_api/widgets.h"

namespace quarn::saved {

// A segmented option of a 30 px control; a click hands `view_index` to
// `select`, which switches the tab's view, refreshes the inspector and
// redraws.
widgets::Element* sub_tab_button(const QString& id, const QString& label, bool selected,
                                 int view_index, std::function<void(int)> select,
                                 QWidget* parent = nullptr);

}  // namespace quarn::saved
