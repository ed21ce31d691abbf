#include "src/server/server_tab.h"

#include "src/view_api/stand_in.h"

namespace quarn::server {

ServerTab::ServerTab(view_api::ViewContext context, QWidget* parent)
    : QWidget(parent), host_(context.host), session_(std::move(context.session)) {
  setObjectName("server-tab");
  setWindowTitle(QString("Server"));
  app::fill_stand_in(this, "Server: Processes & Dashboard", app::not_built_text("The server tab"));
}

void ServerTab::kill_first_sleep_query() { host_->notify("No SLEEP() query to kill"); }

view_api::TabLook ServerTab::look() const {
  return {"Server", "icons/server.svg", theme::PaletteToken::Success, false};
}

bool ServerTab::dev_step(std::string_view command, std::string_view) {
  if (command == "kill") {
    kill_first_sleep_query();
    return true;
  }
  if (command == "dashboard") {
    dashboard = true;
    update();
    return true;
  }
  return false;
}

}  // namespace quarn::server
