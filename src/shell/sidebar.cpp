// The schema sidebar's content: the database picker and the collapse button,
// the filter, the caption, and the schema tree of the current database.
#include "src/shell/sidebar.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/text.h"
#include "src/kit/controls.h"
#include "src/kit/icons.h"
#include "src/kit/menu.h"
#include "src/kit/theme.h"
#include "src/shell/db_picker.h"
#include "src/shell/schema_menu.h"
#include "src/shell/schema_tree.h"
#include "src/shell/schema_tree_view.h"
#include "src/shell/workspace.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"
#include "src/view_api/widgets.h"

namespace quarn::app {

namespace {

using theme::PaletteToken;

// The sidebar's column: bg.panel with a 1 px border at its edge.
class SidebarPanel : public QWidget {
 public:
  explicit SidebarPanel(QWidget* parent) : QWidget(parent) { setObjectName("sidebar-panel"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const theme::Ui& ui = theme::ui_global();
    p.fillRect(rect(), ui.qcolor(PaletteToken::BgPanel));
    // The border is painted over the last pixel column of the background that was just filled, so
    // it has to come second.
    p.fillRect(QRect(width() - 1, 0, 1, height()), ui.qcolor(PaletteToken::Border));
  }
};

// Holds the picker; its secondary click opens the database menu.
class PickerWrap : public QWidget {
 public:
  explicit PickerWrap(QWidget* parent) : QWidget(parent) { setObjectName("db-picker-wrap"); }
  std::function<void(QPoint)> on_menu;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override {
    if (on_menu) on_menu(event->globalPos());
    // Accepted even when no handler is set, so the event goes no further up to the parent widgets.
    event->accept();
  }
};

// The colour is written into the string as its present name, so a style made here doesn't follow a
// later theme change; render() has to set it again.
QString label_style(PaletteToken color, double px) {
  return QString("color: %1; font-size: %2px; background: transparent;")
      .arg(theme::ui_global().qcolor(color).name())
      .arg(px);
}

}  // namespace

// The raw pointers are to widgets owned by their Qt parents; nothing here deletes them. They are
// null until build() fills them. The menu is the exception: it can go away on its own, so a
// QPointer holds it and turns null with it.
struct SidebarParts {
  DatabasePickerButton* picker = nullptr;
  QPointer<kit::PopupMenu> picker_menu;
  QLabel* caption = nullptr;
  QLabel* size = nullptr;
  QAction* filter_icon = nullptr;
  // Name of the dim text colour the filter icon and both labels were last styled with. It starts
  // empty, which matches no colour name, so the first render() styles them.
  QString filter_icon_color;
  TreeSpinner* spinner = nullptr;
  SchemaTreeView* tree = nullptr;
  TreeCache cache;
  bool typing = false;
  QLineEdit* filter = nullptr;
};

// The workspace is also the QObject parent, so it deletes the sidebar.
Sidebar::Sidebar(Workspace& workspace) : QObject(&workspace), ws_(workspace) {}

void Sidebar::build(QWidget* container) {
  // A second call must not add another layout and another set of connections. A set `parts_` also
  // tells render() and open_database_picker() that the widgets exist.
  if (parts_) return;
  parts_ = std::make_shared<SidebarParts>();
  SidebarParts& parts = *parts_;
  auto* outer = new QVBoxLayout(container);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* panel = new SidebarPanel(container);
  outer->addWidget(panel);
  auto* column = new QVBoxLayout(panel);
  // The 1 px right margin keeps the children off the border that SidebarPanel paints there.
  column->setContentsMargins(0, 0, 1, 0);
  column->setSpacing(0);

  // Header row: the picker taking the free width, then the collapse button.
  auto* header = new QHBoxLayout;
  header->setContentsMargins(8, 8, 8, 8);
  header->setSpacing(8);
  auto* wrap = new PickerWrap(panel);
  auto* wrap_row = new QHBoxLayout(wrap);
  wrap_row->setContentsMargins(0, 0, 0, 0);
  parts.picker = new DatabasePickerButton(wrap);
  kit::set_tooltip(parts.picker, "Switch database",
                   QString::fromStdString(keys::keystroke_label("shift-cmd-d")));
  wrap_row->addWidget(parts.picker);
  wrap->on_menu = [this](QPoint at) {
    // The active connection is looked up when the menu is asked for, as it may have changed since
    // build(). Without one there is no menu.
    if (const OpenConnection* c = ws_.active_connection()) show_database_menu(ws_, c->database, at);
  };
  QObject::connect(parts.picker, &QAbstractButton::clicked, this,
                   [this] { open_database_picker(); });
  auto* collapse = widgets::icon_button("collapse-sidebar", "icons/panel-left-close.svg", panel);
  kit::set_tooltip(collapse, "Hide sidebar",
                   QString::fromStdString(keys::keystroke_label("cmd-b")));
  QObject::connect(collapse, &QAbstractButton::clicked, this, [this] {
    ws_.set_show_sidebar(false);
    ws_.render();
  });
  header->addWidget(wrap, 1);
  header->addWidget(collapse);
  column->addLayout(header);

  // The filter, with its icon in front.
  auto* filter_row = new QHBoxLayout;
  filter_row->setContentsMargins(8, 0, 8, 6);
  auto* filter = new kit::TextInput("schema-filter", "Filter objects", panel);
  filter->setFixedHeight(30);
  filter->setFont(kit::ui_font(12.5));
  filter->setStyleSheet("font-size: 12.5px;");
  // Added with an empty icon: the picture depends on the theme's colour, so render() sets it.
  parts.filter_icon = filter->addAction(QIcon(), QLineEdit::LeadingPosition);
  parts.filter = filter;
  // A typed key only filters the list the last redraw checked.
  QObject::connect(filter, &QLineEdit::textChanged, this, [this] {
    parts_->typing = true;
    // This is the sidebar's own render(), not the workspace's, so a keystroke doesn't redraw the
    // tabs or the rest of the window.
    render();
    parts_->typing = false;
  });
  filter_row->addWidget(filter);
  column->addLayout(filter_row);

  // Caption: what the list shows, and the database's size beside it.
  auto* caption_row = new QHBoxLayout;
  caption_row->setContentsMargins(12, 4, 12, 4);
  parts.caption = new QLabel("OBJECTS", panel);
  parts.caption->setObjectName("tree-caption");
  parts.size = new QLabel(panel);
  parts.size->setObjectName("tree-size");
  caption_row->addWidget(parts.caption);
  caption_row->addStretch(1);
  caption_row->addWidget(parts.size);
  column->addLayout(caption_row);

  parts.spinner = new TreeSpinner(panel);
  parts.spinner->hide();
  column->addWidget(parts.spinner);
  parts.tree = new SchemaTreeView(panel);
  // The tree only reports what was clicked. The handlers write the change into the connection and
  // render again, and the tree then gets it back through set_entries().
  parts.tree->on_toggle = [this](const std::string& key) { toggle_collapse(key); };
  parts.tree->on_press = [this](const std::string& name, core::session::ObjectKind kind,
                                bool open) { press_object(name, kind, open); };
  parts.tree->on_menu = [this](const std::string& name, core::session::ObjectKind kind, QPoint at) {
    show_object_menu(ws_, name, kind, at);
  };
  column->addWidget(parts.tree, 1);
  // Beside the tree's factor of 1 this spacer gets no height. While the tree is hidden for the
  // spinner it takes up the free height, so the rows above stay at the top.
  column->addStretch(0);
}

void Sidebar::render() {
  if (!parts_) return;
  SidebarParts& parts = *parts_;
  const OpenConnection* c = ws_.active_connection();
  if (c == nullptr) {
    parts.tree->set_entries(nullptr, std::nullopt);
    return;
  }
  const theme::Ui& ui = theme::ui_global();
  const QString dim = ui.qcolor(PaletteToken::TextDim).name();
  // Style sheets and icons are set again only when the colour changes, not on each render. One
  // stored name is enough because all three use TextDim; a label moved to another token would need
  // its own check.
  if (dim != parts.filter_icon_color) {
    parts.filter_icon_color = dim;
    parts.filter_icon->setIcon(
        kit::icon("icons/list-filter.svg", ui.qcolor(PaletteToken::TextDim), 13));
    parts.caption->setStyleSheet(label_style(PaletteToken::TextDim, 10.5));
    parts.size->setStyleSheet(label_style(PaletteToken::TextDim, 10.5));
  }
  parts.picker->setText(c->database.empty() ? QString("Select database")
                                            : QString::fromStdString(c->database));
  parts.caption->setText(c->objects_loading ? "Loading…" : "OBJECTS");
  QString size;
  // The size comes from the database list by name; it stays blank when the current database isn't
  // listed.
  for (const DatabaseInfo& d : c->databases) {
    if (d.name == c->database) {
      size = QString::fromStdString(core::format_size(d.bytes));
      break;
    }
  }
  parts.size->setText(size);
  TreeEntriesPtr entries = parts.cache.entries(c->config.driver, c->objects,
                                               parts.filter->text().toStdString(), c->tree_keys);
  // The spinner replaces the tree only while objects load and there is nothing to list; a reload
  // that still has rows keeps them visible under the "Loading…" caption. Must be worked out before
  // `entries` is moved from below.
  const bool spinning = c->objects_loading && entries->entries.empty();
  parts.spinner->setVisible(spinning);
  parts.tree->setVisible(!spinning);
  parts.tree->set_entries(std::move(entries), c->tree_selection);
}

void Sidebar::toggle_collapse(std::string key) {
  if (OpenConnection* c = ws_.active_connection()) {
    // The list works as a set: a key that is present is removed, a missing one is appended. With
    // keys {a, b}, toggling a leaves {b}, and toggling it again gives {b, a}.
    auto at = std::find(c->tree_keys.begin(), c->tree_keys.end(), key);
    if (at != c->tree_keys.end()) {
      c->tree_keys.erase(at);
    } else {
      c->tree_keys.push_back(std::move(key));
    }
  }
  ws_.render();
}

// `name` is a copy because it is used again after ws_.render(), which can replace the tree entries
// that the caller's reference may come from.
void Sidebar::press_object(std::string name, core::session::ObjectKind kind, bool open) {
  OpenConnection* c = ws_.active_connection();
  if (c == nullptr) return;
  c->tree_selection = name;
  ws_.render();
  if (open) ws_.open_table(std::move(name), kind, false);
}

void Sidebar::open_database_picker() {
  const OpenConnection* c = ws_.active_connection();
  if (c == nullptr || !parts_) return;
  SidebarParts& parts = *parts_;
  // An earlier menu that still exists is dropped through the event loop, as it may be in the
  // middle of handling an event.
  if (parts.picker_menu) parts.picker_menu->deleteLater();
  auto* menu = new kit::PopupMenu(parts.picker);
  // At least 240 px, or as wide as the button when that is wider.
  menu->setMinimumWidth(std::max(240, parts.picker->width()));
  // The serial is captured rather than the pointer: by the time a name is chosen, `c` may be gone
  // or another connection may be active.
  const uint64_t serial = c->serial;
  database_picker_menu(menu, c->databases, c->database, [this, serial](const std::string& name) {
    // Only for the connection whose list was shown.
    const OpenConnection* now = ws_.active_connection();
    if (now == nullptr || now->serial != serial) return;
    ws_.set_current_database(name);
    ws_.render();
  });
  parts.picker_menu = menu;
  menu->popup(parts.picker->mapToGlobal(QPoint(0, parts.picker->height() + 4)));
}

}  // namespace quarn::app
