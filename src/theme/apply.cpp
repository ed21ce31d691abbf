#include "src/theme/apply.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "src/keys.h"
#include "src/theme/kit_map.h"
#include "src/theme/tokens.h"
#include "src/theme/ui_file.h"

namespace quarn::theme {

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
  ui.palette = build_palette(BUILTIN_THEMES[theme]);
  sync_component_theme();
  save_ui_settings();
  if (menus::menu_state()) menus::build_app_menu_bar();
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
    apply_theme_mode(0, false);
  } else {
    ui.light_theme = index;
    apply_theme_mode(1, false);
  }
}

void toggle_theme_mode() { apply_theme_mode(ui_global().is_dark ? 1 : 0, false); }

std::vector<menus::MenuItem> theme_mode_menu_items(ThemeMode mode, uint64_t current_theme) {
  using menus::MenuItem;
  std::vector<MenuItem> items;
  items.push_back(MenuItem::item("Dark", Action::ThemeModeDark, mode == ThemeMode::Dark));
  items.push_back(MenuItem::item("Light", Action::ThemeModeLight, mode == ThemeMode::Light));
  items.push_back(
      MenuItem::item("Match System", Action::ThemeModeSystem, mode == ThemeMode::System));
  for (bool dark : {true, false}) {
    items.push_back(MenuItem::separator());
    for (size_t i = 0; i < BUILTIN_THEMES.size(); ++i) {
      if (BUILTIN_THEMES[i].dark != dark) continue;
      const Action a = theme_action(i);
      items.push_back(MenuItem::item(std::string(BUILTIN_THEMES[i].name), a, i == current_theme));
    }
  }
  return items;
}

}  // namespace quarn::theme
