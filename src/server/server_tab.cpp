#include "src/server/server_tab.h"

#include "src/app_render/stand_in.h"

namespace quarn::server {

ServerTab::ServerTab(core::session::SessionCorePtr session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
  setObjectName("server-tab");
  setWindowTitle(QString("Server"));
  app::fill_stand_in(this, "Server: Processes & Dashboard", app::not_built_text("The server tab"));
}

void ServerTab::kill_first_sleep_query() {
  app::TabEvent e;
  e.kind = app::TabEvent::Kind::Notify;
  e.text = "No SLEEP() query to kill";
  emit tab_event(e);
}

}  // namespace quarn::server
