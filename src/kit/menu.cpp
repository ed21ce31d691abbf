#include "src/kit/menu.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace quarn::kit {

bool perform_edit(EditRole role, QWidget* focus) {
  if (focus == nullptr || role == EditRole::None) return false;
  auto apply = [role](auto* e) {
    switch (role) {
      case EditRole::Undo:
        e->undo();
        break;
      case EditRole::Redo:
        e->redo();
        break;
      case EditRole::Cut:
        e->cut();
        break;
      case EditRole::Copy:
        e->copy();
        break;
      case EditRole::Paste:
        e->paste();
        break;
      case EditRole::SelectAll:
        e->selectAll();
        break;
      case EditRole::None:
        break;
    }
  };
  if (auto* e = qobject_cast<QLineEdit*>(focus)) {
    apply(e);
    return true;
  }
  if (auto* e = qobject_cast<QsciScintilla*>(focus)) {
    apply(e);
    return true;
  }
  if (auto* e = qobject_cast<QPlainTextEdit*>(focus)) {
    apply(e);
    return true;
  }
  if (auto* e = qobject_cast<QTextEdit*>(focus)) {
    apply(e);
    return true;
  }
  return false;
}

PopupMenu::PopupMenu(QWidget* parent) : QMenu(parent) {
  setObjectName("kit-popup-menu");
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  // Rounded corners need a translucent popup, which only a compositor shows
  // as such.
  const bool rounded = compositor_running();
  setAttribute(Qt::WA_TranslucentBackground, rounded);
  setProperty("kit_square", !rounded);
  setSeparatorsCollapsible(false);
  setToolTipsVisible(true);
}

void PopupMenu::set_max_height(int px) {
  if (px > 0) setMaximumHeight(px);
}

namespace {

// Labels are the program's own texts and names from the server, never
// mnemonics: an "&" in them is shown, not taken as a shortcut marker.
QString shown(const QString& label) {
  QString out = label;
  out.replace('&', QStringLiteral("&&"));
  return out;
}

void fill(QMenu* menu, const std::vector<MenuEntry>& entries) {
  for (const MenuEntry& e : entries) {
    switch (e.kind) {
      case MenuEntry::Kind::Separator:
        menu->addSeparator();
        break;
      case MenuEntry::Kind::Submenu: {
        auto* sub = new PopupMenu(menu);
        sub->setTitle(shown(e.label));
        sub->set_max_height(e.max_height);
        fill(sub, e.submenu);
        menu->addMenu(sub);
        break;
      }
      case MenuEntry::Kind::Item: {
        // The hint after a tab is drawn as the item's shortcut; no Qt shortcut
        // is registered, so keys reach the application's own dispatcher.
        QString text = shown(e.label);
        if (!e.shortcut.isEmpty()) text += '\t' + e.shortcut;
        QAction* a = menu->addAction(text);
        a->setObjectName(e.name);
        a->setCheckable(e.checked);
        a->setChecked(e.checked);
        a->setEnabled(!e.disabled);
        auto trigger = e.on_trigger;
        QObject::connect(a, &QAction::triggered, a, [trigger] {
          if (trigger) trigger();
        });
        break;
      }
    }
  }
}

std::vector<MenuSpec>& menu_list() {
  static std::vector<MenuSpec> list;
  return list;
}

std::vector<QPointer<AppMenuBar>>& menu_bars() {
  static std::vector<QPointer<AppMenuBar>> bars;
  return bars;
}

}  // namespace

void PopupMenu::add_entries(const std::vector<MenuEntry>& entries) { fill(this, entries); }

void PopupMenu::defer_entries(std::vector<MenuEntry> entries) {
  if (!pending_) connect(this, &QMenu::aboutToShow, this, &PopupMenu::fill_pending);
  pending_ = std::move(entries);
}

void PopupMenu::fill_pending() {
  if (!pending_) return;
  const std::vector<MenuEntry> entries = std::move(*pending_);
  pending_.reset();
  disconnect(this, &QMenu::aboutToShow, this, &PopupMenu::fill_pending);
  fill(this, entries);
}

void set_app_menus(std::vector<MenuSpec> menus) {
  menu_list() = std::move(menus);
  for (auto& bar : menu_bars()) {
    if (bar) bar->reload();
  }
}

const std::vector<MenuSpec>& app_menus() { return menu_list(); }

AppMenuBar::AppMenuBar(QWidget* parent) : QMenuBar(parent) {
  setObjectName("kit-app-menu-bar");
  setNativeMenuBar(false);
  menu_bars().push_back(this);
  reload();
}

void AppMenuBar::fill_menus() {
  deferred_ = false;
  if (!made_) {
    attach_menus();
    return;
  }
  for (auto& m : menus_) {
    if (m) m->fill_pending();
  }
}

bool AppMenuBar::event(QEvent* e) {
  // Whatever may open a menu finds them made.
  if (!made_) {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:  // a title's Alt+letter
      case QEvent::FocusIn:
        attach_menus();
        break;
      default:
        break;
    }
  }
  return QMenuBar::event(e);
}

AppMenuBar::~AppMenuBar() {
  auto& bars = menu_bars();
  std::erase_if(bars, [this](const QPointer<AppMenuBar>& b) { return b.isNull() || b == this; });
}

void AppMenuBar::reload() {
  if (made_ || !deferred_) {
    make_menus();
    return;
  }
  // Only the titles: a closed menu costs its making and its polish.
  clear();
  for (const MenuSpec& item : menu_list()) addAction(item.name);
}

PopupMenu* AppMenuBar::make_menu(const MenuSpec& item) {
  auto* menu = new PopupMenu(this);
  menu->setTitle(item.name);
  menu->setObjectName("menu-" + item.name);
  if (deferred_) {
    menu->defer_entries(item.entries);
  } else {
    fill(menu, item.entries);
  }
  menus_.push_back(menu);
  return menu;
}

void AppMenuBar::attach_menus() {
  const QList<QAction*> titles = actions();
  const auto& specs = menu_list();
  if (titles.size() != static_cast<qsizetype>(specs.size())) {
    make_menus();
    return;
  }
  made_ = true;
  // On the titles in place: one the bar holds as current stays valid.
  for (size_t i = 0; i < specs.size(); ++i)
    titles[static_cast<qsizetype>(i)]->setMenu(make_menu(specs[i]));
}

void AppMenuBar::make_menus() {
  made_ = true;
  clear();
  // A menu may be emitting the trigger that led here: let it finish first.
  for (auto& m : menus_) {
    if (m) {
      m->hide();
      m->deleteLater();
    }
  }
  menus_.clear();
  for (const MenuSpec& item : menu_list()) addMenu(make_menu(item));
}

}  // namespace quarn::kit
