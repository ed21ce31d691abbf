// Menus of the kit: the application menu bar, popup menus with checked
// entries, and the text-editing commands of the Edit menu.
#pragma once

#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quarn::kit {

// The operating system's edit commands that an item can stand for.
enum class EditRole { None, Undo, Redo, Cut, Copy, Paste, SelectAll };

// Runs a text-editing command on the focused text input or editor; false
// when the focus is in nothing that edits text.
bool perform_edit(EditRole role, QWidget* focus);

// Whether the desktop composes translucent windows. On X11 that takes a
// compositing manager; without one the see-through corners of a rounded
// popup show black, so popups fall back to square corners. Other platforms
// (Wayland, offscreen) always compose.
bool compositor_running();

// One entry of a menu as the kit draws it.
struct MenuEntry {
  enum class Kind { Separator, Submenu, Item };
  Kind kind = Kind::Item;
  QString label;
  QString shortcut;  // the hint shown at the right
  QString name;      // the object name of the entry's QAction (the action's name)
  bool checked = false;
  bool disabled = false;
  std::function<void()> on_trigger;
  std::vector<MenuEntry> submenu;
  // A submenu taller than this (px, 0: no limit) scrolls.
  int max_height = 0;
};

struct MenuSpec {
  QString name;
  std::vector<MenuEntry> entries;
};

// A popup menu styled by the kit; `max_height` > 0 makes it scroll within it.
// Its corners are rounded where a compositor runs and square elsewhere (the
// dynamic property "kit_square" is then true).
class PopupMenu : public QMenu {
  Q_OBJECT
 public:
  explicit PopupMenu(QWidget* parent = nullptr);
  void set_max_height(int px);
  // Appends the entries; items call their `on_trigger`.
  void add_entries(const std::vector<MenuEntry>& entries);
  // Keeps the entries to append when the menu is first about to show, or at
  // `fill_pending`, whichever comes first.
  void defer_entries(std::vector<MenuEntry> entries);
  void fill_pending();

 private:
  std::optional<std::vector<MenuEntry>> pending_;
};

// The application's menus, replacing the previous set; the menu bar reloads.
void set_app_menus(std::vector<MenuSpec> menus);
const std::vector<MenuSpec>& app_menus();

// The application menu bar drawn inside the main window.
class AppMenuBar : public QMenuBar {
  Q_OBJECT
 public:
  explicit AppMenuBar(QWidget* parent = nullptr);
  ~AppMenuBar() override;
  void reload();
  // Until this is called the bar holds only the titles, and the menus are
  // made when the bar is first pressed or typed into, each menu's items
  // when it is first opened: the first frame shows only the titles. From
  // then on every reload makes and fills the menus at once.
  void fill_menus();

 protected:
  bool event(QEvent* e) override;

 private:
  PopupMenu* make_menu(const MenuSpec& item);
  // The menus on the titles the bar shows.
  void attach_menus();
  void make_menus();
  std::vector<QPointer<PopupMenu>> menus_;
  bool deferred_ = true;
  bool made_ = false;
};

}  // namespace quarn::kit
