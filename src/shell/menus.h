// The application menus and the application-level actions.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/kit/menu.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"

namespace quarn::menus {

// A menu item: a separator, a submenu, or an item that dispatches an action
// (or one of the kit's text-editing commands, with its edit role).
struct Menu;
struct MenuItem {
  enum class Kind { Separator, Submenu, Action };
  Kind kind = Kind::Action;
  std::string label;
  std::optional<quarn::Action> action;
  kit::EditRole edit_role = kit::EditRole::None;
  bool checked = false;
  bool disabled = false;
  std::shared_ptr<Menu> submenu;

  static MenuItem separator();
  static MenuItem item(std::string label, quarn::Action a, bool checked = false,
                       bool disabled = false);
  static MenuItem edit(std::string label, kit::EditRole role);
  static MenuItem sub(std::string label, Menu menu);
};

struct Menu {
  std::string name;
  std::vector<MenuItem> items;
  bool disabled = false;
};

// The little state the menus are a snapshot of.
struct MenuState {
  bool show_sidebar = true;
  bool show_inspector = false;
  bool show_perf_hud = false;
  bool has_connection = false;
  bool operator==(const MenuState&) const = default;
};

// The application-wide value; present from `register_app_actions` on.
std::optional<MenuState>& menu_state();

// The eight menus for `state` and the current theme.
std::vector<Menu> app_menus(const MenuState& state);
// Builds the menus and hands them to the kit's application menu bar. Ends the
// process when `MenuState` is missing.
void build_app_menu_bar();
// Creates `MenuState`, the application-level handlers and their keys, then
// the menus.
void register_app_actions();

// Where "Quarn Website" leads.
inline constexpr const char* kWebsite = "https://quarn.app";

// An owned copy of a borrowed UTF-8 text, for labels and element ids.
QString shared_text_from(std::string_view text);

// The entries of the theme-mode menu: the three modes, then the dark and the
// light themes, the current one checked.
std::vector<MenuItem> theme_mode_menu_items(theme::ThemeMode mode, uint64_t current_theme);

}  // namespace quarn::menus
