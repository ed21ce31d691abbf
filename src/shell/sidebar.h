// The sidebar's contents: the database picker, the object filter, the
// caption with the database's size, and the schema tree of the active
// connection. What the tree shows (its collapsed headers, its selection)
// is kept per connection; the widgets and the prepared list are the
// sidebar's own.
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "core/session/catalog.h"

class QWidget;

namespace quarn::app {

class Workspace;
struct SidebarParts;

class Sidebar : public QObject {
  Q_OBJECT
 public:
  explicit Sidebar(Workspace& workspace);

  // Builds the contents into `container`, which has no layout yet; once.
  void build(QWidget* container);
  // Brings them in line with the active connection.
  void render();
  // A header's key toggled in the active connection's tree keys.
  void toggle_collapse(std::string key);
  // An object row pressed: selected, and opened on a double click.
  void press_object(std::string name, core::session::ObjectKind kind, bool open);
  void open_database_picker();

 private:
  Workspace& ws_;
  std::shared_ptr<SidebarParts> parts_;
};

}  // namespace quarn::app
