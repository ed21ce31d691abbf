// A theme's colours as a picture of the screen should show them: a token of
// a named theme, and whether a pixel is that colour.
#pragma once

#include <QColor>
#include <cstdlib>

#include "src/theme/tokens.h"
#include "src/theme/ui.h"

namespace quarn_test {

inline QColor theme_token(const char* theme, quarn::theme::PaletteToken t) {
  const auto ui = quarn::theme::startup_ui(
      {}, theme, [] { return true; }, "Mono");
  return ui.qcolor(t);
}

// Within 2 of each other in every channel: a drawn fill, allowing for rounding.
inline bool near_colour(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
         std::abs(a.blue() - b.blue()) <= 2;
}

}  // namespace quarn_test
