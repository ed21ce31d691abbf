// Opening schema objects and their menus.
#include "src/app.h"
#include "src/app_render/schema_menu.h"

namespace quarn::app {

// Opens the named object in a table tab on the active connection's database if its kind has the
// value 0 or 1; other kinds, or no connection, do nothing.
void Workspace::open_table(std::string name, core::session::ObjectKind kind, bool structure) {
  (void)structure;
  OpenConnection* c = active_connection();
  if (c == nullptr) return;
  if (static_cast<uint8_t>(kind) < 2)
    open_table_tab(c->database, std::move(name), std::nullopt, {0, 0});
}

void show_object_menu(Workspace&, std::string, core::session::ObjectKind, QPoint) {}

void show_database_menu(Workspace&, std::string, QPoint) {}

}  // namespace quarn::app
