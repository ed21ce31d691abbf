// The context menus of the schema tree: a schema object's and a database's.
#pragma once

#include <QPoint>
#include <string>

#include "core/session/catalog.h"

namespace quarn::app {

class Workspace;

// Shows the menu of an object named as the tree shows it, at a global
// position; its entries act on the active connection when clicked.
void show_object_menu(Workspace& ws, std::string name, core::session::ObjectKind kind,
                      QPoint global_pos);

// Shows the menu of a database of the active connection.
void show_database_menu(Workspace& ws, std::string database, QPoint global_pos);

}  // namespace quarn::app
