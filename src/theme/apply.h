// Changes of the look while the program runs. Each change updates the
// installed record, pushes it into the kit and stores "ui.json".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "src/theme/ui.h"

namespace quarn::theme {

void apply_theme_mode(uint8_t mode, bool system_is_dark);
// Called after every change of mode or theme; the application's menus
// follow it. One listener; a new one replaces the old.
void set_theme_listener(std::function<void()> listener);
// Sets the text zoom, then pushes it into the kit and stores it.
void set_zoom(float zoom);
// Theme n goes to the dark or light slot by its kind, then that mode is applied.
void select_theme(size_t index);
// Dark when light, light otherwise.
void toggle_theme_mode();

}  // namespace quarn::theme
