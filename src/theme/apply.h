// Changes of the look while the program runs, and the menu entries that make
// them. Each change updates the installed record, pushes it into the kit and
// stores "ui.json".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "src/menus.h"
#include "src/theme/ui.h"

namespace quarn::theme {

void apply_theme_mode(uint8_t mode, bool system_is_dark);
// Sets the text zoom, then pushes it into the kit and stores it.
void set_zoom(float zoom);
// Theme n goes to the dark or light slot by its kind, then that mode is applied.
void select_theme(size_t index);
// Dark when light, light otherwise.
void toggle_theme_mode();

std::vector<menus::MenuItem> theme_mode_menu_items(ThemeMode mode, uint64_t current_theme);

}  // namespace quarn::theme
