/*
 * Builds the context menus of schema objects and databases and shows them at a point on the
 * screen. show_object_menu() and show_database_menu() read the active connection, have the
 * matching builder make a list of entries, and pass it to popup(). Each entry carries an action
 * that runs later, at the click, with the workspace handed in by plain_item(). Names and kinds are
 * therefore copied into the actions, while the connection, where one is needed, is looked up again
 * at the click.
 */
#include "src/shell/schema_menu.h"

#include <QApplication>
#include <QClipboard>

#include "core/dialect.h"
#include "core/sql/quote.h"
#include "core/sql/statements.h"
#include "src/shell/workspace.h"

namespace quarn::app {

namespace {

using core::session::ObjectKind;

kit::MenuEntry plain_item(QPointer<Workspace> ws, QString label, MenuAction action) {
  kit::MenuEntry e;
  e.kind = kit::MenuEntry::Kind::Item;
  e.label = std::move(label);
  // The workspace may be gone by the time the entry is chosen: then nothing
  // happens.
  e.on_trigger = [ws, action = std::move(action)] {
    // The QPointer turns null when the workspace is destroyed, and an entry without an action does
    // nothing.
    if (ws && action) action(*ws);
  };
  return e;
}

// Called from inside the actions, so it names the database active at the click, not the one at the
// time the menu opened. Empty without a connection.
std::string current_database(Workspace& w) {
  const OpenConnection* c = w.active_connection();
  return c != nullptr ? c->database : std::string();
}

void copy_text(const std::string& text) {
  QApplication::clipboard()->setText(QString::fromStdString(text));
}

// Tests the enum's number: only the values 0 and 1 pass, so reordering ObjectKind would change
// which objects get the data entries.
bool is_table_or_view(ObjectKind kind) { return static_cast<uint8_t>(kind) < 2; }

void popup(Workspace& ws, std::vector<kit::MenuEntry> entries, const QString& name,
           QPoint global_pos) {
  // On the heap because QMenu::popup() returns at once, while the menu must live until it is
  // closed.
  auto* menu = new kit::PopupMenu(&ws);
  menu->setObjectName(name);
  // Gone once closed; a chosen entry runs before the deferred delete does.
  QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  menu->add_entries(entries);
  menu->popup(global_pos);
}

}  // namespace

kit::MenuEntry table_menu_item(QPointer<Workspace> ws, QString label, MenuAction action) {
  return plain_item(std::move(ws), std::move(label), std::move(action));
}

kit::MenuEntry database_menu_item(QPointer<Workspace> ws, QString label, MenuAction action) {
  return plain_item(std::move(ws), std::move(label), std::move(action));
}

// Skips a separator at the top or right after another, so callers can add one before each group
// even when the group above is empty. One at the end is not removed, so an entry has to follow.
void add_menu_separator(std::vector<kit::MenuEntry>& entries) {
  if (entries.empty() || entries.back().kind == kit::MenuEntry::Kind::Separator) return;
  kit::MenuEntry e;
  e.kind = kit::MenuEntry::Kind::Separator;
  entries.push_back(std::move(e));
}

// Empty for kinds that hold no rows, in which case "New Query Here" opens its tab with empty text.
std::string new_query_here_sql(core::Driver dialect, std::string_view name, ObjectKind kind) {
  if (!is_table_or_view(kind)) return {};
  return core::sql::select_rows_sql(dialect, "*", core::sql::quote_object_name(dialect, name), "",
                                    100);
}

// Kinds other than tables and views get their definition in place of the data entries, and only
// tables get export, dump and row count. mysql controls just the backup entry; show_object_menu()
// sets it from the dialect's backs_up flag.
std::vector<kit::MenuEntry> table_context_menu(std::string name, ObjectKind kind,
                                               QPointer<Workspace> ws, bool mysql) {
  std::vector<kit::MenuEntry> out;
  const bool data = is_table_or_view(kind);
  const bool table = kind == ObjectKind::Table;
  // Captures by reference, which is fine for a helper used only while the list is built. The
  // actions passed to it outlive this call and must capture by value.
  auto item = [&](const char* label, MenuAction action) {
    out.push_back(table_menu_item(ws, label, std::move(action)));
  };
  if (!data) {
    item("Open Definition", [name, kind](Workspace& w) { w.open_table(name, kind, false); });
  } else {
    item("Open Data", [name, kind](Workspace& w) { w.open_table(name, kind, false); });
    item("Open Structure", [name, kind](Workspace& w) { w.open_table(name, kind, true); });
    item("Show in Diagram",
         [name](Workspace& w) { w.open_erd_tab(current_database(w), std::optional(name)); });
    item("Join with…",
         [name](Workspace& w) { w.open_join_builder(name, std::nullopt, std::nullopt); });
  }
  item("New Query Here", [name, kind](Workspace& w) {
    // The dialect of the connection active at the click.
    const OpenConnection* c = w.active_connection();
    if (c == nullptr) return;
    // Copied before the tab opens, so c is not read afterwards.
    const TreeObject object{c->database, name};
    // Null means no tab was opened. Going on would tie the object to whichever tab happened to be
    // active.
    if (w.open_query_tab(new_query_here_sql(c->config.driver, name, kind)) != nullptr) {
      w.set_active_tab_object(object);
      w.render();
    }
  });
  if (table) {
    add_menu_separator(out);
    item("Export Data…", [name](Workspace& w) { w.open_table_export(current_database(w), name); });
    item("Dump to SQL File…",
         [name](Workspace& w) { w.open_dump_dialog(current_database(w), std::optional(name)); });
    if (mysql) {
      item("Back Up Table…",
           [name](Workspace& w) { w.show_backup_view(current_database(w), std::optional(name)); });
    }
  }
  add_menu_separator(out);
  item("Copy Name", [name](Workspace&) { copy_text(name); });
  item("Copy CREATE", [name, kind](Workspace& w) { w.copy_object_create(name, kind); });
  if (table) item("Count Rows (exact)", [name](Workspace& w) { w.count_table_rows(name); });
  add_menu_separator(out);
  item("Refresh", [](Workspace& w) { w.refresh_active_tab(); });
  return out;
}

std::vector<kit::MenuEntry> database_context_menu(std::string name, QPointer<Workspace> ws,
                                                  bool mysql) {
  std::vector<kit::MenuEntry> out;
  auto item = [&](const char* label, MenuAction action) {
    out.push_back(database_menu_item(ws, label, std::move(action)));
  };
  // Without a database name there is nothing to act on, and the menu holds only "Refresh".
  if (!name.empty()) {
    item("New Query", [](Workspace& w) { w.open_query_tab(""); });
    item("Show Diagram", [name](Workspace& w) { w.open_erd_tab(name, std::nullopt); });
    add_menu_separator(out);
    item("Dump to SQL File…", [name](Workspace& w) { w.open_dump_dialog(name, std::nullopt); });
    // Here too the flag stands for a dialect that backs up, and it covers both backup and restore.
    if (mysql) {
      item("Back Up Database…", [name](Workspace& w) { w.show_backup_view(name, std::nullopt); });
      // The restore side of the backup view; the target is chosen there.
      item("Restore into This Database…", [](Workspace& w) { w.open_backup_view(1); });
    }
    add_menu_separator(out);
    item("Copy Name", [name](Workspace&) { copy_text(name); });
    item("Switch Database…", [](Workspace& w) { w.open_command_palette(PaletteMode::Databases); });
  }
  item("Refresh", [](Workspace& w) { w.refresh_active_tab(); });
  return out;
}

void show_object_menu(Workspace& ws, std::string name, ObjectKind kind, QPoint global_pos) {
  const OpenConnection* c = ws.active_connection();
  // Without a connection the flag is false, so the menu still opens, just without the backup
  // entry.
  const bool mysql = c != nullptr && core::dialect(c->config.driver).backs_up;
  // Must be built before name is moved into the entries below.
  const QString id = "context-menu-obj-" + QString::fromStdString(name);
  popup(ws, table_context_menu(std::move(name), kind, &ws, mysql), id, global_pos);
}

void show_database_menu(Workspace& ws, std::string database, QPoint global_pos) {
  const OpenConnection* c = ws.active_connection();
  const bool mysql = c != nullptr && core::dialect(c->config.driver).backs_up;
  popup(ws, database_context_menu(std::move(database), &ws, mysql), "context-menu-db-picker-wrap",
        global_pos);
}

}  // namespace quarn::app
