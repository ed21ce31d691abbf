// The workspace, the root view of the main window, and the start-up that
// builds the theme, the key bindings, the menus and the window.
#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/perf.h"
#include "core/records/connection.h"
#include "core/session/catalog.h"
#include "core/session/session.h"
#include "src/dialogs/join_builder.h"
#include "src/kit/overlay.h"
#include "src/kit/ui_task.h"
#include "src/shell/connect_tasks.h"
#include "src/shell/dev_hooks.h"
#include "src/shell/frame.h"
#include "src/shell/modal_host.h"
#include "src/shell/palette_host.h"
#include "src/shell/perf_overlay.h"
#include "src/shell/row_panel_host.h"
#include "src/shell/sidebar.h"
#include "src/shell/tab_factory.h"
#include "src/view_api/query_view.h"
#include "src/view_api/rules.h"
#include "src/view_api/tab_view.h"
#include "src/view_api/view_host.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTimer;

namespace quarn {
class MainWindow;
}
namespace quarn::core {
class ConnectionStore;
}
namespace quarn::grid {
class DataGrid;
class GridBench;
}  // namespace quarn::grid
namespace quarn::kit {
class CodeEditor;
}
namespace quarn::welcome {
class Welcome;
}

namespace quarn::app {

class PaletteOverlay;

using view_api::ModalKind;
using view_api::ModalRequest;
using view_api::QueryParamInput;
using view_api::QueryParamValue;
using view_api::TabEvent;
using view_api::TableFilter;

// A schema object as the sidebar's tree names it: its database and name.
struct TreeObject {
  std::string database;
  std::string name;
  bool operator==(const TreeObject&) const = default;
};

struct TabEntry {
  QPointer<QWidget> view;
  view_api::TabView* tab = nullptr;
  // The object the tab is about (a table tab's table, a diagram's focus, a
  // query opened on a table), as it was opened; the sidebar selects it
  // while the tab is shown.
  std::optional<TreeObject> object = std::nullopt;
  // The tab, null once its widget is gone.
  view_api::TabView* tab_view() const { return view ? tab : nullptr; }
};

// The benchmark in progress.
struct RunningBenchmark {
  std::string label;
  std::chrono::steady_clock::time_point started;
  QPointer<QWidget> tab;
  // Measures the frames of the tab's grid; owned by the workspace.
  QPointer<grid::GridBench> runner;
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
  std::optional<std::pair<const QWidget*, std::string>> followed_tab;
  // The tab (and its object) whose object the tree selection last followed.
  std::optional<std::pair<const QWidget*, std::optional<TreeObject>>> selection_followed;
  std::vector<std::string> tree_keys;
};

// The object of the tree a request opens a tab about, if any.
std::optional<TreeObject> tree_object_of(const view_api::TabRequest& request);

class Workspace : public QWidget {
  Q_OBJECT
 public:
  explicit Workspace(QWidget* parent = nullptr);
  // Stops every run of the window before it goes (quit).
  ~Workspace() override;

  // ---- The window's state, through its parts' accessors ----
  // The frame: what is shown.
  bool show_welcome() const { return show_welcome_; }
  void set_show_welcome(bool on) { show_welcome_ = on; }
  bool show_sidebar() const { return show_sidebar_; }
  void set_show_sidebar(bool on) { show_sidebar_ = on; }
  bool show_inspector() const { return show_inspector_; }
  void set_show_inspector(bool on) { show_inspector_ = on; }
  bool show_perf_hud() const { return show_perf_hud_; }
  void set_show_perf_hud(bool on) { show_perf_hud_ = on; }
  float sidebar_width() const { return sidebar_width_; }
  const std::optional<std::chrono::steady_clock::time_point>& zoom_toast_at() const {
    return zoom_toast_at_;
  }
  // Connections and their tabs.
  bool connecting() const { return connecting_; }
  const std::vector<OpenConnection>& connections() const { return connections_; }
  std::vector<OpenConnection>& connections() { return connections_; }
  std::optional<size_t> active() const { return active_; }
  void set_active(std::optional<size_t> index) { active_ = index; }
  // The inspector: the grid and cell it shows.
  uint64_t inspector_key() const { return row_panel_->key(); }
  // The modal host: the open modal and the messages waiting behind a question.
  const std::optional<ModalState>& modal_state() const { return modal_host_->state(); }
  const std::vector<ModalRequest>& deferred_messages() const {
    return modal_host_->deferred_messages();
  }
  uint64_t settings_page() const { return settings_page_; }
  void set_settings_page(uint64_t page) { settings_page_ = page; }
  // The palette and the benchmark it may start.
  const std::optional<PaletteState>& palette_state() const { return palette_host_->state(); }
  PaletteHost& palette_host() { return *palette_host_; }
  const std::optional<RunningBenchmark>& benchmark() const { return benchmark_; }
  // The development hooks.
  std::chrono::steady_clock::time_point created_at() const { return created_at_; }
  bool dev_automation_pending() const { return dev_hooks_->armed(); }

  bool first_frame_logged() const { return perf_host_->first_frame_logged(); }
  void after_first_frame(std::function<void()> work) {
    perf_host_->after_first_frame(std::move(work));
  }
  // Made with the first dialog: most sessions never open one.
  kit::ModalLayer* modal_layer() const;
  bool modal_open() const;
  // The text viewer's editor, made when first needed.
  kit::CodeEditor* value_editor();
  bool has_value_editor() const { return value_editor_ != nullptr; }
  kit::CodeEditor* inspector_editor() const { return row_panel_->editor(); }
  RowPanelHost& row_panel() { return *row_panel_; }
  QWidget* sidebar() const { return frame_view_->sidebar(); }
  // Whether an open connection is active.
  bool has_active_connection() const { return active_ && *active_ < connections_.size(); }
  OpenConnection* active_connection() {
    return has_active_connection() ? &connections_[*active_] : nullptr;
  }
  welcome::Welcome* welcome() const { return welcome_; }
  const std::shared_ptr<core::ConnectionStore>& store() const { return store_; }

  // Opens a saved connection on the runtime; ignored while one is pending.
  void connect(core::ConnectionConfig config, std::string password);
  // The post-connect step, on the UI thread.
  void enter_workspace_after_connect(const core::Expected<ConnectOutcome, std::string>& outcome,
                                     const core::ConnectionConfig& config);
  void disconnect(size_t index);
  // The open connections take over what of their saved records may change
  // while open (environment, read-only, safe mode, colour); true when any
  // of them changed.
  bool follow_saved_settings();
  // Stops the runs of every session of the open connections and waits, a
  // bounded time, until their statements were stopped from outside.
  void stop_every_run();
  void set_current_database(std::string name);
  void load_objects();
  // Applies an object load to the entry of that serial; dropped when it is
  // gone, or when it was read for another database than the entry's now (a
  // newer load is on its way then).
  void store_loaded_objects(uint64_t serial,
                            const core::Expected<ObjectsOutcome, std::string>& outcome,
                            std::optional<std::string> requested = std::nullopt);
  // Opens a query tab on the active connection; null without one.
  view_api::QueryTabView* open_query_tab(std::string sql);
  // A new tab with a saved query's text (bound to it when the library still
  // holds it, on its database), run and recorded when asked.
  void open_saved_query_in_new_tab(const std::string& sql, const std::optional<std::string>& id,
                                   bool run);
  // Closes a tab of the active connection, asking first when its grid holds
  // staged edits.
  void close_tab(size_t index);
  // Closes it without asking.
  void close_tab_now(size_t index);
  // Appends an entry as the post-connect step does (the entry's serial is
  // assigned here); for the hand-offs and tests.
  size_t add_connection(OpenConnection entry);

  // Runs a workspace command of the command palette.
  void run_palette_command(PaletteCommand command, uint64_t argument = 0);
  void open_command_palette(PaletteMode mode) { palette_host_->open(mode); }
  void filter_palette() { palette_host_->filter(); }
  void run_palette_selection() { palette_host_->run_selection(); }
  void move_palette_selection(int step) { palette_host_->move_selection(step); }
  void close_palette() { palette_host_->close(); }

  // The modal host's: one modal at a time.
  ModalHost& modal_host() { return *modal_host_; }
  void open_modal(ModalRequest request) { modal_host_->open(std::move(request)); }
  void confirm_modal() { modal_host_->confirm(); }
  void close_modal() { modal_host_->close(); }
  void render_modal() { modal_host_->render(); }
  void toggle_param_raw(size_t i) { modal_host_->toggle_param_raw(i); }
  QWidget* modal_dialog() const { return modal_host_->dialog(); }

  // Active-tab services.
  void focus_active_tab();
  void refresh_active_tab();
  void sync_server_tabs_active();
  // Shows tab n (from 1) of the active connection and focuses it.
  void select_tab(size_t n);
  // The connection manager, made once by the frame that places it.
  welcome::Welcome* make_welcome();
  Sidebar& sidebar_view() { return *sidebar_view_; }
  void sync_inspector() { row_panel_->sync(); }
  void open_query_on_connection(std::string connection_id, std::string database);
  // The grid of a tab: a query tab's shown result grid; none for the others
  // until they have grids.
  grid::DataGrid* active_grid_of_tab(const TabEntry& tab) const;
  grid::DataGrid* active_grid();
  const TabEntry* active_tab_entry();

  // Tab events.
  // Adds a tab made by the tab factory to the active connection and shows it.
  void add_tab(view_api::TabView* tab, std::optional<TreeObject> object = std::nullopt);
  // What the factory builds a tab of the active connection with, its host
  // included.
  TabInputs tab_inputs();
  // An event of the tab `from`; dropped when no entry holds it.
  void on_tab_event(QWidget* from, const TabEvent& event);
  // Shows the tab that takes `request`, or opens one; false when there is
  // no active connection or no tab for it.
  bool open_tab(const view_api::TabRequest& request);
  // The active tab is about `object`: the sidebar selects it while it shows.
  void set_active_tab_object(std::optional<TreeObject> object);

  // The openers.
  void open_table_tab(std::string database, std::string table, std::optional<TableFilter> filter,
                      std::pair<uint32_t, uint32_t> view_ref, bool structure = false);
  void open_server_tab();
  // Opens a schema object of the active connection: a table or view as its
  // data (or structure), any other kind as its definition in a query tab.
  void open_table(std::string name, core::session::ObjectKind kind, bool structure);
  void open_erd_tab(std::string database, std::optional<std::string> focus);
  void open_dump_dialog(std::string database, std::optional<std::string> table);
  void open_backup_view(uint8_t tab);
  void show_backup_view(std::string database, std::optional<std::string> table);
  // The SQL goes to `on_sql`, else to the active query tab or a new one.
  void open_join_builder(std::optional<std::string> first, std::optional<std::string> second,
                         std::optional<join_builder::JoinSeed> seed,
                         join_builder::SqlTarget on_sql = {}, std::string database = {});
  void open_table_export(std::string database, std::string table);
  // A benchmark of reading `rows` rows of the table; the text form reads
  // what a person typed (table_of_typed_text).
  void open_select_tab(const std::string& text, uint64_t rows);
  void open_select_tab(const core::TableRef& table, uint64_t rows);
  void open_about();

  // The schema tree's database picker drop-down.
  void open_database_picker() { sidebar_view_->open_database_picker(); }

  // ---- objects: what a schema object's menu reads from the server ----
  // Copies the object's definition (a CREATE statement) to the clipboard and
  // says "CREATE statement copied"; a failed read says why in a toast.
  void copy_object_create(std::string name, core::session::ObjectKind kind);
  // Counts the table's rows exactly and reports the count (or the failure)
  // in a toast.
  void count_table_rows(std::string name);

  // The performance overlay's refresh task, in the single task slot.
  void spawn_workspace_task() { perf_host_->spawn_task(); }

  // ---- Command palette and performance overlay ----
  // The bookkeeping of one frame of the window: its interval, the histogram
  // line under QUARN_DEV_PROFILE=1, and the first-frame line once.
  void note_frame() { perf_host_->note_frame(); }
  // Shows, refreshes or hides the overlay, and starts the task when needed.
  void render_perf_overlay() { perf_host_->render(); }
  PerfOverlay* perf_overlay() const { return perf_host_->overlay(); }
  PaletteOverlay* palette_overlay() const { return palette_host_->overlay(); }
  const RssReader& rss_reader() const { return perf_host_->rss_reader(); }

  // One step of the development hooks' grid step language.
  void run_grid_step(const std::string& step) { dev_hooks_->run_grid_step(step); }
  // Brings the window in line with the state: the menus follow the flags.
  void render();

  // --- The window's frame: caption bar, rail, tab strip, status bar ---
  // Disconnecting or quitting while grids hold staged edits asks first;
  // `disconnect_now` does not ask.
  void disconnect_now(size_t index);
  // True when nothing is staged (or discarding was confirmed); otherwise
  // asks and quits on confirm.
  bool request_quit();
  size_t staged_changes_of_connection(size_t index) const;
  // Places the application menu bar at the caption's left.
  void set_app_menu_bar(QWidget* bar) { frame_view_->set_app_menu_bar(bar); }
  QWidget* app_menu_holder() const { return frame_view_->app_menu_holder(); }
  void toggle_sidebar();
  void toggle_perf_hud();
  void open_settings();

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Nothing it paints shows its focus, which it takes each time the window
  // is activated: the base class would repaint all of it, the whole window.
  void focusInEvent(QFocusEvent*) override {}
  void focusOutEvent(QFocusEvent*) override {}
  // The connection manager and the body cover the workspace: a paint of
  // either is a frame of the window too.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool show_welcome_ = true;
  bool show_sidebar_ = true;
  bool show_inspector_ = true;
  bool show_perf_hud_ = false;
  bool connecting_ = false;
  std::vector<OpenConnection> connections_;
  std::optional<size_t> active_;
  std::optional<std::chrono::steady_clock::time_point> zoom_toast_at_;
  std::chrono::steady_clock::time_point created_at_;
  std::optional<RunningBenchmark> benchmark_;
  float sidebar_width_ = 264;
  // While the sidebar's edge is dragged: the pointer's x and the width when
  // the drag began.
  std::optional<std::pair<float, float>> sidebar_drag_;
  uint64_t settings_page_ = 0;

  void sync_menus();
  void install_listeners();

  void restore_tabs(const OpenConnection& entry);
  // Keeps a hand-off alive for as long as the workspace is.
  void keep_task(kit::UiTask task);
  void bring_tab_to_database(view_api::QueryTabView* tab, std::string database);
  void ask_before_discarding(size_t index, size_t staged);
  void follow_active_tab_database();
  // The tree selects the object of the active tab, once each time another
  // tab (or another object of it) is shown; a tab about none clears it.
  void follow_active_tab_object();
  // A tab's look or figures changed: its chip and, when it is shown, the
  // status bar are drawn again; a change of the database it works in
  // brings the whole window along.
  void tab_changed(OpenConnection& connection, size_t index);
  size_t staged_changes_of(QWidget* view) const;
  kit::CodeEditor* value_editor_ = nullptr;
  // Schema tree and database picker (tree): the sidebar's widgets and the
  // prepared object list.
  Sidebar* sidebar_view_ = nullptr;
  // The modal host, built once the modal layer and the value editor are.
  ModalHost* modal_host_ = nullptr;
  // The serial of the development connection's entry; its object load runs
  // the start-up automation.
  DevHooks* dev_hooks_ = nullptr;
  // The row inspector, drawn inside `inspector_`.
  RowPanelHost* row_panel_ = nullptr;

  // Command palette and performance overlay.
  PerfHost* perf_host_ = nullptr;
  PaletteHost* palette_host_ = nullptr;

  mutable kit::ModalLayer* modal_layer_ = nullptr;
  std::shared_ptr<core::ConnectionStore> store_;
  welcome::Welcome* welcome_ = nullptr;
  uint64_t next_serial_ = 1;
  std::vector<kit::UiTask> tasks_;

  // --- The window's frame, drawn by its own part ---
  void build_chrome() { frame_view_->build(); }
  void render_strips() { frame_view_->render_strips(); }
  void render_rail() { frame_view_->render_rail(); }
  void render_tab_strip() { frame_view_->render_tab_strip(); }
  void render_tab_chip(const OpenConnection& c, size_t i) { frame_view_->render_tab_chip(c, i); }
  void render_status_bar() { frame_view_->render_status_bar(); }
  void render_zoom_notice() { frame_view_->render_zoom_notice(); }
  void render_side_panels() { frame_view_->render_side_panels(); }
  void ask_to_discard(size_t staged, const std::string& what, std::string confirm,
                      std::function<void()> then);
  Frame* frame_view_ = nullptr;
  bool quit_confirmed_ = false;
};

Workspace* workspace_new(QWidget* parent);

// The frame-timing global, installed empty at start-up.
core::FrameClock& frame_clock();

// The start-up callback: theme, bindings, menus, then the main window, shown.
// Writes the window-opened line measured from `started_at`, which the
// first-frame line counts from as well.
std::unique_ptr<MainWindow> run_app(std::chrono::steady_clock::time_point started_at);

}  // namespace quarn::app
