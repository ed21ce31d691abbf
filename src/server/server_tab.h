// The processes and dashboard tab of a connection. Stand-in until the server
// tab is built.
#pragma once

#include <QWidget>

#include "core/session/session.h"
#include "src/view_api/tab_view.h"

namespace quarn::server {

class ServerTab : public QWidget, public view_api::TabView {
  Q_OBJECT
 public:
  explicit ServerTab(view_api::ViewContext context, QWidget* parent = nullptr);

  // Whether the tab is the shown tab of the active connection; set without
  // a redraw.
  bool shown() const { return shown_; }
  // false: "Processes", true: "Dashboard".
  bool dashboard = false;
  // Stops the first process whose statement runs SLEEP(); the stand-in has
  // no process list, so it says that none runs.
  void kill_first_sleep_query();

  QWidget* widget() override { return this; }
  view_api::TabLook look() const override;
  view_api::RailSlot rail_slot() const override { return view_api::RailSlot::Server; }
  // The server tab refreshes itself once it is built.
  bool refresh_view() override { return true; }
  void set_shown(bool shown) override { shown_ = shown; }
  bool takes(const view_api::TabRequest& request) const override {
    return request.type == view_api::TabRequest::Type::Server;
  }
  bool dev_step(std::string_view command, std::string_view argument) override;

 private:
  view_api::ViewHost* host_;
  core::session::SessionCorePtr session_;
  bool shown_ = false;
};

}  // namespace quarn::server
