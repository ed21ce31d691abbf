// The process-wide `Ui` record: the palette in use, the chosen dark and light
// themes, the theme mode, the monospace font and the text zoom.
#pragma once

#include <QColor>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "src/theme/colour.h"
#include "src/theme/tokens.h"

namespace quarn::theme {

enum class ThemeMode : uint8_t { Dark = 0, Light = 1, System = 2 };
std::string_view mode_text(ThemeMode m);

struct Ui {
  Palette palette;
  uint64_t dark_theme = kDefaultDarkTheme;
  uint64_t light_theme = kDefaultLightTheme;
  std::shared_ptr<const std::string> mono_font;
  float zoom = 1.0f;
  ThemeMode mode = ThemeMode::Dark;
  bool is_dark = true;

  const Hsla& color(PaletteToken t) const { return palette[t]; }
  QColor qcolor(PaletteToken t) const { return to_qcolor(palette[t]); }
};

// The record is installed once by start-up; reading it before that ends the
// process.
void install_ui(Ui ui);
bool ui_installed();
const Ui& ui_global();
Ui& ui_global_mut();

// The zoom after a step of +-0.1 (rounded to one decimal, clamped).
float zoom_step(float zoom, int direction);
float clamp_zoom(float zoom);

}  // namespace quarn::theme
