// The workspace's connection lifecycle: connect and the post-connect step,
// disconnect, the current database and object loads, and the query tabs.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <utility>

#include "core/dialect.h"
#include "core/json.h"
#include "core/runtime.h"
#include "core/saved.h"
#include "core/store.h"
#include "core/text.h"
#include "core/url.h"
#include "src/kit/editor.h"
#include "src/kit/theme.h"
#include "src/shell/workspace.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/view_api/open_tabs.h"
#include "src/welcome/welcome.h"

namespace quarn::app {

namespace session = core::session;
using theme::PaletteToken;

namespace {

template <class T>
core::Expected<T, std::string> task_outcome(const core::Task<T>& done) {
  if (done.error()) return core::Failure<std::string>{done.error_message()};
  return done.get();
}

// How long stopping a run from outside may take before the connection is
// closed anyway.
constexpr std::chrono::seconds kStopWait{5};

bool saved_query_exists(const std::string& id) {
  auto store = core::saved_queries_path();
  core::saved_reload_if_changed(*store);
  std::shared_lock lock(store->document_mutex);
  for (const auto& q : store->document.queries) {
    if (q.id == id) return true;
  }
  return false;
}

}  // namespace

void Workspace::connect(core::ConnectionConfig config, std::string password) {
  dev_hooks_->connect_starting(!connecting_);
  if (connecting_) return;
  connecting_ = true;
  welcome_->mark_connecting(config.id);
  auto task = core::db_runtime().spawn_blocking([config, password = std::move(password)]() mutable {
    return open_connection_task(std::move(config), std::move(password));
  });
  // Nothing cancels it; a gone workspace drops the outcome.
  keep_task(kit::deliver_to(this, task, [this, config](const auto& done) {
    enter_workspace_after_connect(task_outcome(done), config);
  }));
  render();
}

void Workspace::keep_task(kit::UiTask task) {
  std::erase_if(tasks_, [](const kit::UiTask& t) { return !t.pending(); });
  tasks_.push_back(std::move(task));
}

size_t Workspace::add_connection(OpenConnection entry) {
  entry.serial = next_serial_++;
  connections_.push_back(std::move(entry));
  return connections_.size() - 1;
}

void Workspace::enter_workspace_after_connect(
    const core::Expected<ConnectOutcome, std::string>& outcome,
    const core::ConnectionConfig& config) {
  connecting_ = false;
  // The automation belongs to the development connection alone: a failed
  // one disarms it.
  if (!(outcome && *outcome)) dev_hooks_->connect_finished(false, 0);
  if (!outcome) {
    welcome_->mark_failed(config.id, outcome.error());
    welcome_->connect_error = outcome.error();
  } else if (!*outcome) {
    // The connection's own name, also for one that was never saved (a dev URL).
    welcome_->mark_failed(config.id, outcome->error().text);
    welcome_->connect_error = config.name + ": " + outcome->error().text;
  } else {
    const ConnectOpened& opened = **outcome;
    // Keeps a password typed at the prompt and marks the connection used.
    welcome_->mark_connected(config.id);
    OpenConnection entry;
    entry.config = config;
    entry.databases = opened.databases;
    sort_databases_system_last(entry.databases);
    entry.database = choose_current_database(config.database, entry.databases);
    entry.session = opened.core;
    active_ = add_connection(std::move(entry));
    dev_hooks_->connect_finished(true, connections_[*active_].serial);
    show_welcome_ = false;
    load_objects();
    restore_tabs(connections_[*active_]);
    // The tabs of the connection shown before are now behind it.
    sync_server_tabs_active();
    if (const char* b = std::getenv("QUARN_DEV_BACKUP");
        b != nullptr && core::json::valid_utf8(b) && *b != '\0' && std::string_view(b) != "0" &&
        core::dialect(config.driver).backs_up) {
      const std::string_view v = b;
      open_backup_view(v == "restore" ? 1 : v == "history" ? 2 : v == "schedules" ? 3 : 0);
    }
  }
  welcome_->render();
  render();
}

void Workspace::restore_tabs(const OpenConnection& entry) {
  const std::string key = saved::tabs_store_key(entry.config.id);
  saved::StoredTabs stored = saved::read_stored_tabs(key);
  // The whole sentence, with the paths, went to standard error.
  if (stored.notice)
    kit::show_toast(window(), QString::fromStdString(saved::stored_tabs_sentence(stored)), 8000);
  if (stored.tabs.empty()) {
    open_query_tab("");
    return;
  }
  saved::tidy_open_tabs(key);
  for (const core::TabSnapshot& snap : stored.tabs) {
    view_api::QueryTabView* tab = open_query_tab(snap.sql);
    if (tab == nullptr) break;
    if (snap.saved_id && saved_query_exists(*snap.saved_id)) {
      saved::set_tab_saved_id(tab, *snap.saved_id);
    }
    if (!snap.title.empty()) tab->set_title(QString::fromStdString(snap.title));
    if (auto at = core::clamp_tab_cursor(snap.sql, snap.cursor)) tab->set_cursor_bytes(*at);
    if (!snap.database.empty()) bring_tab_to_database(tab, snap.database);
  }
  render_strips();
}

void Workspace::bring_tab_to_database(view_api::QueryTabView* tab, std::string database) {
  tab->apply_tab_database(database);
}

void Workspace::disconnect_now(size_t index) {
  if (index >= connections_.size()) return;
  OpenConnection removed = std::move(connections_[index]);
  connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
  bool shared = false;
  for (const auto& c : connections_) shared = shared || c.config.id == removed.config.id;
  if (!shared) welcome_->mark_disconnected(removed.config.id);
  if (removed.session) {
    // Its runs end on the server too: stopped there, then the pool closed.
    auto stops = session::stop_all_runs(*removed.session);
    (void)core::db_runtime().spawn_blocking([core = removed.session, stops = std::move(stops)] {
      for (const auto& t : stops) (void)t.wait_for(kStopWait);
      session::close_session(*core);
    });
  }
  if (!connections_.empty()) {
    active_ = std::min(index, connections_.size() - 1);
  } else {
    active_.reset();
    show_welcome_ = true;
    welcome_->render();
  }
  // The removed entry's tabs go with it; their registry entries keep their
  // last snapshots, so the tabs stay stored.
  for (auto& t : removed.tabs) {
    if (t.view) t.view->deleteLater();
  }
  render();
}

bool Workspace::follow_saved_settings() {
  // While the store still reads its document (a large one, at start), no
  // connection open comes from it: only the development connection can be
  // open by then, and asking the store would wait for the read.
  if (!store_->loaded()) return false;
  bool changed = false;
  for (OpenConnection& c : connections_) {
    // A connection that was never saved (a development URL) keeps its own.
    const auto saved = core::find_connection(*store_, c.config.id);
    if (!saved) continue;
    core::ConnectionConfig& now = c.config;
    if (now.environment == saved->environment && now.read_only == saved->read_only &&
        now.safe_mode == saved->safe_mode && now.color == saved->color) {
      continue;
    }
    now.environment = saved->environment;
    now.read_only = saved->read_only;
    now.safe_mode = saved->safe_mode;
    now.color = saved->color;
    if (c.session) c.session->set_settings({now.environment, now.read_only, now.safe_mode});
    changed = true;
  }
  return changed;
}

void Workspace::stop_every_run() {
  std::vector<core::Task<void>> stops;
  for (const OpenConnection& c : connections_) {
    if (!c.session) continue;
    for (auto& t : session::stop_all_runs(*c.session)) stops.push_back(std::move(t));
  }
  // The window is going: its statements must not outlive the process.
  const auto until = std::chrono::steady_clock::now() + kStopWait;
  for (const auto& t : stops) (void)t.wait_for(until - std::chrono::steady_clock::now());
  for (const OpenConnection& c : connections_) {
    if (c.session) session::close_session(*c.session);
  }
}

void Workspace::set_current_database(std::string name) {
  OpenConnection* c = active_connection();
  if (c == nullptr) return;
  c->database = std::move(name);
  c->objects.reset();
  if (c->active_tab < c->tabs.size()) {
    if (view_api::TabView* tab = c->tabs[c->active_tab].tab_view())
      tab->follow_database(c->database);
  }
  load_objects();
}

void Workspace::load_objects() {
  OpenConnection* c = active_connection();
  if (c == nullptr || c->database.empty() || !c->session) return;
  c->objects_loading = true;
  const uint64_t serial = c->serial;
  // Only the sidebar reads it: quitting does not wait for a slow server.
  auto task = core::db_runtime().spawn_blocking_read(
      [database = c->database, core = c->session] { return load_objects_task(database, core); });
  keep_task(kit::deliver_to(this, task, [this, serial, requested = c->database](const auto& done) {
    store_loaded_objects(serial, task_outcome(done), requested);
  }));
  render();
}

void Workspace::store_loaded_objects(uint64_t serial,
                                     const core::Expected<ObjectsOutcome, std::string>& outcome,
                                     std::optional<std::string> requested) {
  for (auto& c : connections_) {
    if (c.serial != serial) continue;
    // The user moved on to another database: its own load ends the wait.
    if (requested && *requested != c.database) return;
    c.objects_loading = false;
    if (outcome && !*outcome) {
      kit::show_toast(window(),
                      QString::fromStdString("Couldn't load objects: " + outcome->error().text));
    } else if (outcome && (*outcome)->database == c.database) {
      c.objects = **outcome;
    }
    break;
  }
  // Only the development connection's own load runs the automation, and
  // only while that entry is still the active one.
  dev_hooks_->objects_loaded(serial);
  render();
}

view_api::QueryTabView* Workspace::open_query_tab(std::string sql) {
  OpenConnection* c = active_connection();
  if (c == nullptr || !c->session) return nullptr;
  ++c->query_counter;
  std::vector<std::string> names;
  for (const auto& d : c->databases) names.push_back(d.name);
  auto* tab = make_query_tab(tab_inputs(), c->database, std::move(names), sql,
                             c->session->config.auto_limit, frame_view_->stack());
  tab->set_title(QString("Query %1").arg(c->query_counter));
  if (const char* mode = std::getenv("QUARN_DEV_RESULT_MODE");
      mode != nullptr && std::string_view(mode) == "text") {
    tab->set_text_mode(true);
  }
  saved::register_open_tab(tab, saved::tabs_store_key(c->config.id));
  add_tab(tab);
  tab->take_focus();
  return tab;
}

void Workspace::open_saved_query_in_new_tab(const std::string& sql,
                                            const std::optional<std::string>& id, bool run) {
  auto library = core::saved_queries_path();
  std::optional<core::SavedQuery> query;
  if (id) query = core::saved_query_by_id(*library, *id);
  view_api::QueryTabView* tab = open_query_tab(sql);
  if (tab == nullptr) return;
  if (query) {
    saved::set_tab_saved_id(tab, query->id);
    tab->apply_saved_title(query->name);
  }
  // The tab records the run of its saved query once the run starts.
  if (run) tab->run_all();
  if (query && query->database && !query->database->empty())
    tab->apply_tab_database(*query->database);
  render_strips();
}

void Workspace::close_tab(size_t index) {
  OpenConnection* c = active_connection();
  if (c == nullptr || index >= c->tabs.size()) return;
  if (const size_t staged = staged_changes_of(c->tabs[index].view); staged > 0) {
    ask_before_discarding(index, staged);
    return;
  }
  close_tab_now(index);
}

void Workspace::ask_before_discarding(size_t index, size_t staged) {
  // The tab may move or go while the question is open: it is found again.
  QPointer<QWidget> view = active_connection()->tabs[index].view;
  ask_to_discard(staged, "Closing the tab discards them.", "Discard and Close", [this, view] {
    OpenConnection* c = active_connection();
    if (c == nullptr || view.isNull()) return;
    for (size_t i = 0; i < c->tabs.size(); ++i) {
      if (c->tabs[i].view == view) {
        close_tab_now(i);
        return;
      }
    }
  });
}

void Workspace::close_tab_now(size_t index) {
  OpenConnection* c = active_connection();
  if (c == nullptr || index >= c->tabs.size()) return;
  QPointer<QWidget> view = c->tabs[index].view;
  if (view_api::TabView* tab = c->tabs[index].tab_view()) tab->closing();
  c->tabs.erase(c->tabs.begin() + static_cast<std::ptrdiff_t>(index));
  const size_t n = c->tabs.size();
  if (c->active_tab >= n) {
    c->active_tab = n == 0 ? 0 : n - 1;
  } else if (c->active_tab > index) {
    --c->active_tab;
  }
  if (view) view->deleteLater();
  sync_server_tabs_active();
  render();
  if (c->active_tab < c->tabs.size()) {
    if (view_api::TabView* tab = c->tabs[c->active_tab].tab_view()) tab->take_focus();
  } else {
    setFocus();
  }
}

}  // namespace quarn::app

namespace quarn::app {

void Workspace::follow_active_tab_database() {
  OpenConnection* c = active_connection();
  if (c == nullptr || c->active_tab >= c->tabs.size()) return;
  const TabEntry& t = c->tabs[c->active_tab];
  const view_api::TabView* tab = t.tab_view();
  if (tab == nullptr) return;
  const std::optional<std::string> followed = tab->tab_database();
  if (!followed) return;
  const std::string& database = *followed;
  auto pair = std::make_pair(static_cast<const QWidget*>(t.view.data()), database);
  if (c->followed_tab == pair) return;
  c->followed_tab = std::move(pair);
  if (!database.empty() && database != c->database) {
    c->database = database;
    c->objects.reset();
    load_objects();
  }
}

std::optional<TreeObject> tree_object_of(const view_api::TabRequest& request) {
  using Type = view_api::TabRequest::Type;
  switch (request.type) {
    case Type::Table:
      // A table not made yet (the designer of a new one) is in no tree.
      if (request.table.empty()) return std::nullopt;
      return TreeObject{request.database, request.table};
    case Type::Diagram:
      if (request.focus) return TreeObject{request.database, *request.focus};
      return std::nullopt;
    case Type::Backup:
      if (!request.table.empty()) return TreeObject{request.database, request.table};
      return std::nullopt;
    case Type::Query:
    case Type::Server:
      return std::nullopt;
  }
  return std::nullopt;
}

void Workspace::set_active_tab_object(std::optional<TreeObject> object) {
  OpenConnection* c = active_connection();
  if (c == nullptr || c->active_tab >= c->tabs.size()) return;
  c->tabs[c->active_tab].object = std::move(object);
}

void Workspace::follow_active_tab_object() {
  OpenConnection* c = active_connection();
  if (c == nullptr || c->active_tab >= c->tabs.size()) return;
  const TabEntry& t = c->tabs[c->active_tab];
  if (!t.view) return;
  auto now = std::make_pair(static_cast<const QWidget*>(t.view.data()), t.object);
  if (c->selection_followed == now) return;
  c->selection_followed = std::move(now);
  // The tree lists the current database's objects, the tab's one among them
  // once the window followed the tab's database.
  if (t.object && t.object->database == c->database) {
    c->tree_selection = t.object->name;
  } else {
    c->tree_selection.reset();
  }
}

size_t Workspace::staged_changes_of_connection(size_t index) const {
  if (index >= connections_.size()) return 0;
  size_t n = 0;
  for (const TabEntry& t : connections_[index].tabs) n += staged_changes_of(t.view);
  return n;
}

void Workspace::ask_to_discard(size_t staged, const std::string& what, std::string confirm,
                               std::function<void()> then) {
  open_modal(ModalRequest::discard_staged(staged, what, std::move(confirm), std::move(then)));
}

void Workspace::disconnect(size_t index) {
  if (index >= connections_.size()) return;
  const size_t staged = staged_changes_of_connection(index);
  if (staged == 0) {
    disconnect_now(index);
    return;
  }
  // The entry may move while the question is open: it is found again.
  const uint64_t serial = connections_[index].serial;
  ask_to_discard(staged, "Disconnecting discards them.", "Discard and Disconnect", [this, serial] {
    for (size_t i = 0; i < connections_.size(); ++i) {
      if (connections_[i].serial == serial) {
        disconnect_now(i);
        return;
      }
    }
  });
}

bool Workspace::request_quit() {
  size_t staged = 0;
  for (size_t i = 0; i < connections_.size(); ++i) staged += staged_changes_of_connection(i);
  if (staged == 0 || quit_confirmed_) return true;
  ask_to_discard(staged, "Quitting discards them.", "Discard and Quit", [this] {
    quit_confirmed_ = true;
    QApplication::quit();
  });
  return false;
}

}  // namespace quarn::app
