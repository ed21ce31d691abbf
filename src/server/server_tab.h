// The processes and dashboard tab of a connection. Stand-in until the server
// tab is built.
#pragma once

#include <QWidget>

#include "core/session/session.h"
#include "src/workspace_events.h"

namespace quarn::server {

class ServerTab : public QWidget {
  Q_OBJECT
 public:
  explicit ServerTab(core::session::SessionCorePtr session, QWidget* parent = nullptr);

  // Whether the tab is the shown tab of the active connection; set without
  // a redraw.
  bool shown = false;
  // false: "Processes", true: "Dashboard".
  bool dashboard = false;
  // Stops the first process whose statement runs SLEEP(); the stand-in has
  // no process list, so it says that none runs.
  void kill_first_sleep_query();

 signals:
  void tab_event(const app::TabEvent& event);

 private:
  core::session::SessionCorePtr session_;
};

}  // namespace quarn::server
