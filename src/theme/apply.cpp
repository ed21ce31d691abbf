/*
 * Carries a change of mode, theme or zoom through the installed `Ui`: the record is altered first,
 * the kit is synchronised from it, and the settings are saved after that. Theme and mode changes
 * all end in apply_theme_mode, which also rebuilds the palette and calls the listener last; a zoom
 * change does neither.
 */
#include "src/theme/apply.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "src/theme/kit_map.h"
#include "src/theme/tokens.h"
#include "src/theme/ui_file.h"

namespace quarn::theme {

namespace {

std::function<void()>& theme_listener() {
  static std::function<void()> listener;
  return listener;
}

}  // namespace

void set_theme_listener(std::function<void()> listener) { theme_listener() = std::move(listener); }

void apply_theme_mode(uint8_t mode, bool system_is_dark) {
  Ui& ui = ui_global_mut();
  size_t theme;
  if (mode == 0) {
    ui.mode = ThemeMode::Dark;
    ui.is_dark = true;
    theme = ui.dark_theme;
  } else if (mode == 1) {
    ui.mode = ThemeMode::Light;
    ui.is_dark = false;
    theme = ui.light_theme;
  } else {
    ui.mode = ThemeMode::System;
    ui.is_dark = system_is_dark;
    theme = system_is_dark ? ui.dark_theme : ui.light_theme;
  }
  if (theme >= BUILTIN_THEMES.size()) {
    std::fputs("[quarn] internal error: theme index out of range\n", stderr);
    std::abort();
  }
  // Must come before the sync, which takes the label colours from this palette.
  ui.palette = build_palette(BUILTIN_THEMES[theme]);
  sync_component_theme();
  save_ui_settings();
  if (const auto& listener = theme_listener()) listener();
}

void set_zoom(float zoom) {
  ui_global_mut().zoom = zoom;
  sync_component_theme();
  save_ui_settings();
}

void select_theme(size_t index) {
  if (index >= BUILTIN_THEMES.size()) return;
  Ui& ui = ui_global_mut();
  if (BUILTIN_THEMES[index].dark) {
    ui.dark_theme = index;
    // The slot is written first because apply_theme_mode reads it back; modes 0 and 1 ignore the
    // second argument.
    apply_theme_mode(0, false);
  } else {
    ui.light_theme = index;
    apply_theme_mode(1, false);
  }
}

void toggle_theme_mode() { apply_theme_mode(ui_global().is_dark ? 1 : 0, false); }

}  // namespace quarn::theme
