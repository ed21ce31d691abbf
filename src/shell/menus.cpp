/*
 * Describes the application menus as plain data, turns them into the kit's entries and registers
 * the handlers behind many of their actions. Data flows one way: menu_state and the current theme
 * go into app_menus, to_entries converts the result, and build_app_menu_bar hands it to the kit.
 * The menus are a snapshot, so a change in state shows only after another build; theme changes
 * trigger one through a listener. register_app_actions has to run first, since it creates the
 * state that building requires.
 */
#include "src/shell/menus.h"

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "src/shell/main_window.h"
#include "src/shell/workspace.h"
#include "src/theme/apply.h"
#include "src/theme/desktop_scheme.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"

namespace quarn::menus {

// The value current_theme is an index into BUILTIN_THEMES, so the mode and the theme each get a
// check mark of their own.
std::vector<MenuItem> theme_mode_menu_items(theme::ThemeMode mode, uint64_t current_theme) {
  std::vector<MenuItem> items;
  items.push_back(MenuItem::item("Dark", Action::ThemeModeDark, mode == theme::ThemeMode::Dark));
  items.push_back(MenuItem::item("Light", Action::ThemeModeLight, mode == theme::ThemeMode::Light));
  items.push_back(
      MenuItem::item("Match System", Action::ThemeModeSystem, mode == theme::ThemeMode::System));
  // Two passes over the same table group the themes, dark first, with a separator before each
  // group. The action comes from the table index i, not from the place in the menu, so regrouping
  // doesn't change which theme an item selects.
  for (bool dark : {true, false}) {
    items.push_back(MenuItem::separator());
    for (size_t i = 0; i < theme::BUILTIN_THEMES.size(); ++i) {
      if (theme::BUILTIN_THEMES[i].dark != dark) continue;
      const Action a = theme_action(i);
      items.push_back(
          MenuItem::item(std::string(theme::BUILTIN_THEMES[i].name), a, i == current_theme));
    }
  }
  return items;
}

MenuItem MenuItem::separator() {
  MenuItem m;
  m.kind = Kind::Separator;
  return m;
}

MenuItem MenuItem::item(std::string label, quarn::Action a, bool checked, bool disabled) {
  MenuItem m;
  m.kind = Kind::Action;
  m.label = std::move(label);
  m.action = a;
  m.checked = checked;
  m.disabled = disabled;
  return m;
}

// Leaves action unset. That is how to_entries tells a text-editing command from an item that
// dispatches an action.
MenuItem MenuItem::edit(std::string label, kit::EditRole role) {
  MenuItem m;
  m.kind = Kind::Action;
  m.label = std::move(label);
  m.edit_role = role;
  return m;
}

// The submenu is held by shared pointer, so copies of the item share one Menu instead of copying
// the tree.
MenuItem MenuItem::sub(std::string label, Menu menu) {
  MenuItem m;
  m.kind = Kind::Submenu;
  m.label = std::move(label);
  m.submenu = std::make_shared<Menu>(std::move(menu));
  return m;
}

// Returned by reference: callers both test whether the state exists and assign to it. The static
// is created empty on the first call.
std::optional<MenuState>& menu_state() {
  static std::optional<MenuState> state;
  return state;
}

// The length is passed along because a string_view need not end in a null character.
QString shared_text_from(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

namespace {

// Looks the window up by the object name that MainWindow gives itself, so another active window,
// such as a dialog, doesn't take its place. The active window is only the fallback and may itself
// be null.
QWidget* main_window() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "quarn-main-window") return w;
  }
  return QApplication::activeWindow();
}

// The focus from which menu items dispatch: the main window's.
QWidget* menu_focus() {
  // Callers can get null here, when there is neither a main window nor an active one.
  QWidget* window = main_window();
  if (window == nullptr) return nullptr;
  QWidget* focus = window->focusWidget();
  // A menu bar that holds the keyboard stands for the view it took it from.
  return focus != nullptr ? keys::key_focus(focus) : window;
}

Menu theme_submenu() {
  // The checked theme is the one for the side now showing. In system mode on a dark desktop that
  // is dark_theme, even though light_theme is set as well.
  const theme::Ui& ui = theme::ui_global();
  Menu m{"Theme", {}, false};
  m.items = theme_mode_menu_items(ui.mode, ui.is_dark ? ui.dark_theme : ui.light_theme);
  return m;
}

}  // namespace

std::vector<Menu> app_menus(const MenuState& state) {
  const bool connected = state.has_connection;
  const bool no_conn = !connected;
  using A = quarn::Action;
  std::vector<Menu> menus;

  Menu quarn{"Quarn", {}, false};
  quarn.items = {MenuItem::item("Settings…", A::OpenSettings),
                 MenuItem::sub("Theme", theme_submenu()), MenuItem::separator(),
                 MenuItem::item("Exit", A::Quit)};
  menus.push_back(std::move(quarn));

  // "New Connection…" opens the connection form where a view offers one.
  const bool can_create = keys::listens(menu_focus(), A::NewConnection);
  Menu file{"File", {}, false};
  // Whether this item is enabled depends on where the focus is while the menus are built, not when
  // the menu opens.
  file.items = {MenuItem::item("New Connection…", A::NewConnection, false, !can_create),
                MenuItem::item("Connection Manager", A::ShowConnections),
                MenuItem::separator(),
                MenuItem::item("New Query Tab", A::NewQuery, false, no_conn),
                MenuItem::item("Open Table…", A::OpenTable, false, no_conn),
                MenuItem::separator(),
                MenuItem::item("Close Tab", A::CloseTab, false, no_conn)};
  menus.push_back(std::move(file));

  Menu edit{"Edit", {}, false};
  edit.items = {MenuItem::edit("Undo", kit::EditRole::Undo),
                MenuItem::edit("Redo", kit::EditRole::Redo),
                MenuItem::separator(),
                MenuItem::edit("Cut", kit::EditRole::Cut),
                MenuItem::edit("Copy", kit::EditRole::Copy),
                MenuItem::edit("Paste", kit::EditRole::Paste),
                MenuItem::edit("Select All", kit::EditRole::SelectAll),
                MenuItem::separator(),
                MenuItem::item("Find…", A::Find),
                MenuItem::item("Command Palette…", A::OpenPalette)};
  menus.push_back(std::move(edit));

  Menu view{"View", {}, false};
  // The sidebar and inspector marks also require a connection, so a disabled item isn't shown
  // checked while its flag is still true.
  view.items = {
      MenuItem::item("Sidebar", A::ToggleSidebar, state.show_sidebar && connected, no_conn),
      MenuItem::item("Inspector", A::ToggleInspector, state.show_inspector && connected, no_conn),
      MenuItem::item("Performance HUD", A::TogglePerfHud, state.show_perf_hud),
      MenuItem::separator(),
      MenuItem::sub("Theme", theme_submenu()),
      MenuItem::item("Toggle Light / Dark", A::ToggleTheme),
      MenuItem::separator(),
      MenuItem::item("Increase Text Size", A::ZoomIn),
      MenuItem::item("Decrease Text Size", A::ZoomOut),
      MenuItem::item("Reset Text Size", A::ZoomReset),
      MenuItem::separator(),
      MenuItem::item("Refresh", A::Refresh, false, no_conn)};
  menus.push_back(std::move(view));

  Menu query{"Query", {}, false};
  query.items = {MenuItem::item("Run Statement", A::RunStatement, false, no_conn),
                 MenuItem::item("Run All", A::RunAll, false, no_conn),
                 MenuItem::item("Stop", A::StopQuery, false, no_conn),
                 MenuItem::separator(),
                 MenuItem::item("Explain", A::Explain, false, no_conn),
                 MenuItem::item("Format SQL", A::FormatSql, false, no_conn),
                 MenuItem::item("Toggle Comment", A::ToggleComment, false, no_conn),
                 MenuItem::separator(),
                 MenuItem::item("Save Changes", A::CommitEdits, false, no_conn),
                 MenuItem::item("Insert Row", A::InsertRow, false, no_conn)};
  menus.push_back(std::move(query));

  Menu database{"Database", {}, false};
  database.items = {MenuItem::item("Switch Database…", A::SwitchDatabase, false, no_conn),
                    MenuItem::item("Open Table…", A::OpenTable, false, no_conn),
                    MenuItem::item("Refresh", A::Refresh, false, no_conn)};
  menus.push_back(std::move(database));

  Menu window{"Window", {}, false};
  window.items = {MenuItem::item("Minimize", A::Minimize), MenuItem::item("Zoom", A::WindowZoom)};
  menus.push_back(std::move(window));

  Menu help{"Help", {}, false};
  help.items = {MenuItem::item("Quarn Website", A::OpenWebsite), MenuItem::separator(),
                MenuItem::item("About Quarn", A::About)};
  menus.push_back(std::move(help));
  return menus;
}

namespace {

// The hint beside an item: its binding as registered, with the system key
// shown as such where a binding keeps it.
QString shortcut_hint(quarn::Action a) {
  // The first binding registered for the action decides the hint; later ones for the same action
  // are not looked at.
  for (const keys::Binding& b : keys::bindings()) {
    if (b.action != a) continue;
    // The modifiers are written out by hand here: a kept system key with alt, shift and the key p
    // reads "Meta+Alt+Shift+P".
    if (b.parsed.platform) {
      std::string label;
      if (b.parsed.alt) label += "Alt+";
      if (b.parsed.shift) label += "Shift+";
      std::string key = b.parsed.key;
      for (char& c : key) {
        // Only ASCII letters are raised, whatever the locale; digits and signs stay as they are.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      return QString::fromStdString("Meta+" + label + key);
    }
    if (auto written = keys::written_keystroke(a)) {
      return QString::fromStdString(keys::keystroke_label(*written));
    }
    return QString::fromStdString(keys::keystroke_label(b.keystroke));
  }
  // An action without a binding gets an empty hint.
  return {};
}

// Recurses for submenus, so nesting may be of any depth. Each entry is self-contained: its
// handlers capture the action or role by value and don't refer back to the MenuItem, which is gone
// once building ends.
std::vector<kit::MenuEntry> to_entries(const std::vector<MenuItem>& items) {
  std::vector<kit::MenuEntry> out;
  for (const MenuItem& item : items) {
    kit::MenuEntry e;
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        e.kind = kit::MenuEntry::Kind::Separator;
        break;
      case MenuItem::Kind::Submenu:
        e.kind = kit::MenuEntry::Kind::Submenu;
        e.label = shared_text_from(item.label);
        if (item.submenu) e.submenu = to_entries(item.submenu->items);
        break;
      case MenuItem::Kind::Action:
        e.kind = kit::MenuEntry::Kind::Item;
        e.label = shared_text_from(item.label);
        e.checked = item.checked;
        e.disabled = item.disabled;
        if (item.action) {
          const quarn::Action a = *item.action;
          e.name = shared_text_from(action_name(a));
          e.shortcut = shortcut_hint(a);
          // The focus is looked up when the item is triggered, so the action goes to the view in
          // use then and not to the one focused at build time.
          e.on_trigger = [a] { keys::dispatch(a, menu_focus()); };
        } else {
          const kit::EditRole role = item.edit_role;
          // The label makes the name: "Select All" becomes "edit-select-all". Rewording a label
          // therefore changes the entry's name too.
          e.name = "edit-" + e.label.toLower().replace(' ', '-');
          e.on_trigger = [role] { kit::perform_edit(role, menu_focus()); };
        }
        break;
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

void build_app_menu_bar() {
  if (!menu_state()) {
    std::fputs("[quarn] internal error: the global quarn::menus::MenuState is missing\n", stderr);
    std::abort();
  }
  std::vector<kit::MenuSpec> specs;
  // The whole set is rebuilt and replaced each time; nothing is patched in place.
  for (const Menu& m : app_menus(*menu_state())) {
    specs.push_back({shared_text_from(m.name), to_entries(m.items)});
  }
  kit::set_app_menus(std::move(specs));
}

void register_app_actions() {
  // The state must exist before the build at the end of this function, which aborts without it. It
  // starts with the sidebar shown and no connection.
  menu_state() = MenuState{true, false, false, false};
  // The theme menu's check marks follow every change of the look.
  theme::set_theme_listener([] {
    if (menu_state()) build_app_menu_bar();
  });
  using A = quarn::Action;
  // Staged grid edits are asked about before the program ends.
  keys::on_app_action(A::Quit, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* main = qobject_cast<MainWindow*>(w);
          main != nullptr && main->workspace() != nullptr) {
        // One window that refuses ends the handler at once, so quit() is reached only when each
        // main window with a workspace has agreed.
        if (!main->workspace()->request_quit()) return;
      }
    }
    QApplication::quit();
  });
  // This platform has no notion of hiding an application or the others.
  keys::on_app_action(A::Hide, [] {});
  keys::on_app_action(A::HideOthers, [] {});
  keys::on_app_action(A::ShowAll, [] {});
  // The fixed modes pass false for the desktop's scheme; only the system mode asks for it, at the
  // moment it is chosen.
  keys::on_app_action(A::ThemeModeDark, [] { theme::apply_theme_mode(0, false); });
  keys::on_app_action(A::ThemeModeLight, [] { theme::apply_theme_mode(1, false); });
  keys::on_app_action(A::ThemeModeSystem,
                      [] { theme::apply_theme_mode(2, theme::system_appearance_is_dark()); });
  for (size_t i = 0; i < 16; ++i) {
    // Numbers without a built-in theme do nothing.
    keys::on_app_action(theme_action(i), [i] {
      // All sixteen numbers get a handler, and the check against kThemeCount runs on use, so a
      // number past the last theme doesn't index beyond the table.
      if (i < theme::kThemeCount) theme::select_theme(i);
    });
  }
  // The menu's "Toggle Light / Dark" does what the theme toggles elsewhere do.
  keys::on_app_action(A::ToggleTheme, [] { theme::toggle_theme_mode(); });

  keys::bind_written("cmd-q", A::Quit, nullptr);
  keys::bind("cmd-h", A::Hide, nullptr);
  keys::bind("alt-cmd-h", A::HideOthers, nullptr);
  keys::bind("cmd-m", A::Minimize, nullptr);
  keys::bind_written("alt-cmd-c", A::ShowConnections, nullptr);
  // Built last because shortcut_hint reads the registered bindings while the entries are made;
  // keys bound after this would be missing from the menus until the next build.
  build_app_menu_bar();
}

}  // namespace quarn::menus
