// The context menus of the schema tree: a schema object's and a database's.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/connection.h"
#include "core/session/catalog.h"
#include "src/kit/menu.h"

namespace quarn::app {

class Workspace;

// Shows the menu of an object named as the tree shows it, at a global
// position; its entries act on the active connection when clicked.
void show_object_menu(Workspace& ws, std::string name, core::session::ObjectKind kind,
                      QPoint global_pos);

// Shows the menu of a database of the active connection.
void show_database_menu(Workspace& ws, std::string database, QPoint global_pos);

// What a menu entry does once chosen; it runs only while the workspace lives.
using MenuAction = std::function<void(Workspace&)>;

// One plain entry of the object menu / the database menu: a label, no icon,
// no shortcut.
kit::MenuEntry table_menu_item(QPointer<Workspace> ws, QString label, MenuAction action);
kit::MenuEntry database_menu_item(QPointer<Workspace> ws, QString label, MenuAction action);

// Adds a separator only after an item that is not one, so a menu never
// starts with one or shows two in a row.
void add_menu_separator(std::vector<kit::MenuEntry>& entries);

// The entries of an object's menu; `mysql` offers the table's backup.
std::vector<kit::MenuEntry> table_context_menu(std::string name, core::session::ObjectKind kind,
                                               QPointer<Workspace> ws, bool mysql);

// The entries of a database's menu (only "Refresh" when the name is empty).
std::vector<kit::MenuEntry> database_context_menu(std::string name, QPointer<Workspace> ws,
                                                  bool mysql);

// The statement "New Query Here" opens: the first 100 rows of a table or
// view, the name quoted for the dialect; empty for other kinds.
std::string new_query_here_sql(core::Driver dialect, std::string_view name,
                               core::session::ObjectKind kind);

}  // namespace quarn::app
