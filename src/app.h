// The workspace, the root view of the main window, and the start-up that
// builds the theme, the key bindings, the menus and the window.
#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/perf.h"
#include "core/records/connection.h"
#include "core/session/catalog.h"
#include "core/session/session.h"
#include "src/connect_tasks.h"
#include "src/kit/overlay.h"
#include "src/kit/ui_task.h"

class QHBoxLayout;
class QStackedWidget;

namespace quarn {
class MainWindow;
}
namespace quarn::core {
class ConnectionStore;
}
namespace quarn::query {
class QueryTab;
}
namespace quarn::welcome {
class Welcome;
}

namespace quarn::app {

// Tab kinds as stored.
enum class TabKind : uint8_t { Query = 0, Table = 1, Server = 2, Backup = 3, Erd = 4 };

struct TabEntry {
  TabKind kind = TabKind::Query;
  QPointer<QWidget> view;
};

// One open saved connection.
struct OpenConnection {
  core::ConnectionConfig config;
  std::vector<DatabaseInfo> databases;
  std::string database;
  std::vector<TabEntry> tabs;
  std::optional<core::session::SchemaObjects> objects;
  std::optional<std::string> tree_selection;
  // The connection's own session; query tabs open their own on it.
  core::session::SessionCorePtr session;
  size_t active_tab = 0;
  uint64_t query_counter = 0;
  bool objects_loading = false;
  // Late results find their entry by this, never by its position.
  uint64_t serial = 0;
};

class Workspace : public QWidget {
  Q_OBJECT
 public:
  explicit Workspace(QWidget* parent = nullptr);

  bool show_welcome = true;
  bool show_sidebar = true;
  bool show_inspector = true;
  bool show_perf_hud = false;
  bool connecting = false;
  bool dev_automation_pending = false;
  std::vector<OpenConnection> connections;
  std::optional<size_t> active;
  std::optional<std::chrono::steady_clock::time_point> zoom_toast_at;
  uint64_t inspector_grid = 0;
  std::chrono::steady_clock::time_point created_at;

  bool first_frame_logged() const { return first_frame_logged_; }
  kit::ModalLayer* modal_layer() const { return modal_layer_; }
  // Whether an open connection is active.
  bool has_active_connection() const { return active && *active < connections.size(); }
  OpenConnection* active_connection() {
    return has_active_connection() ? &connections[*active] : nullptr;
  }
  welcome::Welcome* welcome() const { return welcome_; }
  const std::shared_ptr<core::ConnectionStore>& store() const { return store_; }

  // Opens a saved connection on the runtime; ignored while one is pending.
  void connect(core::ConnectionConfig config, std::string password);
  // The post-connect step, on the UI thread.
  void enter_workspace_after_connect(const core::Expected<ConnectOutcome, std::string>& outcome,
                                     const core::ConnectionConfig& config);
  void disconnect(size_t index);
  void set_current_database(std::string name);
  void load_objects();
  // Applies an object load to the entry of that serial; dropped when it is gone.
  void store_loaded_objects(uint64_t serial,
                            const core::Expected<ObjectsOutcome, std::string>& outcome);
  // Opens a query tab on the active connection; null without one.
  query::QueryTab* open_query_tab(std::string sql);
  // Closes a tab of the active connection, asking first when its grid holds
  // staged edits.
  void close_tab(size_t index);
  // Closes it without asking.
  void close_tab_now(size_t index);
  // Appends an entry as the post-connect step does (the entry's serial is
  // assigned here); for the hand-offs and tests.
  size_t add_connection(OpenConnection entry);

  // Runs a numbered workspace command of the command palette.
  void run_palette_command(int id);
  // Brings the window in line with the state: the menus follow the flags.
  void render();

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The connection manager and the body cover the workspace: a paint of
  // either is a frame of the window too.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void select_tab(size_t n);
  void start_dev_connection();
  void log_first_frame();
  void sync_menus();
  void install_listeners();

  void restore_tabs(const OpenConnection& entry);
  // Keeps a hand-off alive for as long as the workspace is.
  void keep_task(kit::UiTask task);
  void bring_tab_to_database(query::QueryTab* tab, std::string database);
  void build_chrome();
  void render_strips();
  void ask_before_discarding(size_t index, size_t staged);

  kit::ModalLayer* modal_layer_;
  bool first_frame_logged_ = false;
  std::shared_ptr<core::ConnectionStore> store_;
  welcome::Welcome* welcome_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* connection_strip_ = nullptr;
  QHBoxLayout* connection_strip_layout_ = nullptr;
  QWidget* tab_strip_ = nullptr;
  QHBoxLayout* tab_strip_layout_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  uint64_t next_serial_ = 1;
  std::vector<kit::UiTask> tasks_;
};

Workspace* workspace_new(QWidget* parent);

// The frame-timing global, installed empty at start-up.
core::FrameClock& frame_clock();

// The start-up callback: theme, bindings, menus, then the main window, shown.
// Writes the window-opened line measured from `started_at`.
std::unique_ptr<MainWindow> run_app(std::chrono::steady_clock::time_point started_at);

}  // namespace quarn::app
