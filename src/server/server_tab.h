// The processes and dashboard tab of a connection: the server's sessions in
// a grid with kills of a session or its running statement, and a dashboard
// of counters sampled every 2 s.
//
// One 2 s loop ticks while the tab lives and acts only while the tab is the
// shown tab of the active connection. Lists, readings and kills run on the
// database runtime on pooled connections; several may be in flight, and
// their results are applied in the order they finish, or dropped once the
// tab is gone.
#pragma once

#include <QTimer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "core/session/server_read.h"
#include "core/session/session.h"
#include "src/kit/ui_task.h"
#include "src/view_api/tab_view.h"

class QLabel;
class QHBoxLayout;
class QStackedWidget;
class QVBoxLayout;

namespace quarn::grid {
class DataGrid;
}
namespace quarn::kit {
class Element;
}

namespace quarn::server {

class CardFlow;

class ServerTab : public QWidget, public view_api::TabView {
  Q_OBJECT
 public:
  explicit ServerTab(view_api::ViewContext context, QWidget* parent = nullptr);
  ~ServerTab() override;

  // Whether the tab is the shown tab of the active connection; set without
  // a redraw.
  bool shown() const { return shown_; }
  // false: "Processes", true: "Dashboard".
  bool dashboard = false;
  const std::vector<core::session::ProcessRow>& processes() const { return processes_; }
  const core::session::DashboardHistory& history() const { return history_; }
  grid::DataGrid* process_grid() const { return grid_; }

  // The header's controls.
  void show_processes();
  void show_dashboard();
  void toggle_auto_refresh();
  // Asks to confirm, then ends the selected process (`whole`) or only its
  // running statement.
  void kill_selected_process(bool whole);
  // Stops the first process whose statement runs SLEEP(), unasked.
  void kill_first_sleep_query();

  void spawn_process_list_refresh();
  void spawn_dashboard_sample();
  // One tick of the 2 s loop.
  void server_tab_tick();

  QWidget* widget() override { return this; }
  view_api::TabLook look() const override;
  view_api::RailSlot rail_slot() const override { return view_api::RailSlot::Server; }
  bool refresh_view() override;
  void set_shown(bool shown) override { shown_ = shown; }
  void closing() override;
  bool takes(const view_api::TabRequest& request) const override {
    return request.type == view_api::TabRequest::Type::Server;
  }
  bool dev_step(std::string_view command, std::string_view argument) override;

 private:
  void build();
  void rebuild_header();
  void render();
  void render_dashboard();
  void apply_process_list(
      const core::Expected<std::vector<core::session::ProcessRow>, core::DbError>& result);
  void run_confirmed_kill(uint64_t id, bool whole);
  void cursor_moved();
  void keep_selected_process();
  void sync_kill_buttons();
  void keep(kit::UiTask task);

  view_api::ViewHost* host_;
  core::session::SessionCorePtr session_;
  core::Driver dialect_ = core::Driver::MySQL;
  bool shown_ = true;
  bool auto_refresh_ = true;
  bool closed_ = false;
  // Whether a list has arrived; the probe asked before that waits for it.
  bool listed_ = false;
  bool probe_waiting_ = false;
  std::vector<core::session::ProcessRow> processes_;
  std::optional<uint64_t> selected_id_;
  // While a new list goes in: the cursor's moves then are the grid's own.
  bool placing_ = false;
  core::session::DashboardHistory history_;

  QTimer poll_;
  // Loads, readings and kills in flight; dropped with the tab.
  std::vector<kit::UiTask> in_flight_;

  QWidget* header_ = nullptr;
  QHBoxLayout* header_row_ = nullptr;
  QLabel* status_ = nullptr;
  kit::Element* kill_query_ = nullptr;
  kit::Element* kill_whole_ = nullptr;
  QStackedWidget* body_ = nullptr;
  grid::DataGrid* grid_ = nullptr;
  QWidget* dash_ = nullptr;
  CardFlow* cards_ = nullptr;
  QLabel* dialect_note_ = nullptr;
  QLabel* collecting_note_ = nullptr;
};

}  // namespace quarn::server
