// The colours and key labels the query tab's files draw with.
#pragma once

#include <QColor>
#include <QString>

#include "src/kit/element.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"

namespace quarn::query::tab_look {

inline QColor token(theme::PaletteToken t) {
  return theme::ui_installed() ? theme::ui_global().qcolor(t) : QColor(Qt::gray);
}

inline kit::ColorFn token_fn(theme::PaletteToken t) {
  return [t] { return token(t); };
}

inline QString label_of(const char* keystroke) {
  return QString::fromStdString(keys::keystroke_label(keystroke));
}

}  // namespace quarn::query::tab_look
