// The theme of the widget tests, set up as the program sets it up at start.
#pragma once

#include "src/kit/theme.h"
#include "src/theme/fonts.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui_file.h"

namespace quarn::test {

// Installs the theme once per process as the program does: the kit, the
// `Ui` record (no stored settings; `dev_theme` as QUARN_DEV_THEME would give
// it, a dark desktop) with the monospace family chosen from the installed
// fonts, and the kit's themes made from it. Installed already: nothing.
inline void install_program_theme(const char* dev_theme = "dark") {
  if (theme::ui_installed()) return;
  kit::init_kit();
  theme::install_ui(theme::startup_ui(
      {}, dev_theme, [] { return true; }, theme::choose_mono_font()));
  theme::sync_component_theme();
}

}  // namespace quarn::test
