// The workspace's services for its active tab, the tab events, and the
// openers of the other tabs, dialogs and views.
#include <QApplication>
#include <QMetaMethod>
#include <QStackedWidget>
#include <QTimer>
#include <cstdlib>

#include "core/erd.h"
#include "core/runtime.h"
#include "core/sql/quote.h"
#include "core/sql/statements.h"
#include "core/store.h"
#include "src/about.h"
#include "src/app.h"
#include "src/backup/backup_view.h"
#include "src/dump_dialog.h"
#include "src/erd/erd_tab.h"
#include "src/export_dialog.h"
#include "src/grid/data_grid.h"
#include "src/grid/grid_bench.h"
#include "src/join_builder.h"
#include "src/kit/editor.h"
#include "src/kit/overlay.h"
#include "src/query/query_tab.h"
#include "src/saved/tabs.h"
#include "src/server/server_tab.h"
#include "src/table/table_tab.h"

namespace quarn::app {

namespace session = core::session;

namespace {

// Opens tabs, dialogs and views for the active connection and carries out what its tabs ask for.
// Several openers first look for a tab that already shows the wanted thing and activate it;
// otherwise they build the view and hand it to subscribe_tab_events, which connects its signal,
// appends an entry and makes that entry active. Requests from tabs are queued, checked against the
// entries still present, and end in on_tab_event, which renders, opens a modal or calls an opener.
// The shared state is the active connection with its list of tabs and active_tab index, so code
// that changes the index has to do so before it renders.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and one that isn't valid UTF-8 both give nullopt, so callers fall back to
  // their default. A variable set to nothing still counts as set.
  if (v == nullptr || !core::json::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

// The result points into the connection's tabs, so it must not be kept across a push_back or an
// erase. The range test also covers a connection without tabs, where active_tab is 0.
const TabEntry* Workspace::active_tab_entry() {
  OpenConnection* c = active_connection();
  if (c == nullptr || c->active_tab >= c->tabs.size()) return nullptr;
  return &c->tabs[c->active_tab];
}

grid::DataGrid* Workspace::active_grid_of_tab(const TabEntry& tab) const {
  if (!tab.view) return nullptr;
  // The grid that the tab shows now.
  for (auto* g : tab.view->findChildren<grid::DataGrid*>()) {
    // Visibility is tested relative to the tab's own view, so the right grid is found even while
    // the tab itself is hidden behind another one.
    if (g->isVisibleTo(tab.view)) return g;
  }
  return nullptr;
}

grid::DataGrid* Workspace::active_grid() {
  const TabEntry* t = active_tab_entry();
  return t != nullptr ? active_grid_of_tab(*t) : nullptr;
}

size_t Workspace::staged_changes_of(QWidget* view) const {
  if (view == nullptr) return 0;
  // A query tab's count already holds its grids' edits.
  if (auto* q = qobject_cast<query::QueryTab*>(view)) return q->staged_edit_count();
  size_t n = 0;
  // Hidden grids count too, unlike in active_grid_of_tab, because an edit staged in a grid that
  // isn't shown is still pending.
  for (auto* g : view->findChildren<grid::DataGrid*>()) n += g->pending_change_count();
  return n;
}

void Workspace::focus_active_tab() {
  const TabEntry* t = active_tab_entry();
  if (t == nullptr || !t->view) {
    // Focus on the workspace itself counts as outside the tab in refresh_active_tab, so a refresh
    // from here reloads the object list.
    setFocus(Qt::OtherFocusReason);
    return;
  }
  if (auto* q = qobject_cast<query::QueryTab*>(t->view.data())) {
    q->focus_editor();
    return;
  }
  if (auto* g = active_grid_of_tab(*t)) g->setFocus(Qt::OtherFocusReason);
}

void Workspace::refresh_active_tab() {
  QWidget* focused = QApplication::focusWidget();
  // Focus must be on a widget below the workspace and not in a dialog. With no focused widget, or
  // with the workspace itself focused, the refresh goes to the schema objects instead of the tab.
  const bool inside = focused != nullptr && focused != this && isAncestorOf(focused) &&
                      !modal_layer_->isAncestorOf(focused);
  const TabEntry* t = active_tab_entry();
  if (t != nullptr && inside && t->view &&
      (t->kind == TabKind::Query || t->kind == TabKind::Table || t->kind == TabKind::Server)) {
    if (auto* q = qobject_cast<query::QueryTab*>(t->view.data())) {
      const auto run = q->current_run();
      // Without a run there is nothing to repeat, and a run still in progress is left to finish.
      if (!run || !run->is_done()) return;
      if (staged_changes_of(q) > 0) {
        kit::show_toast(window(), "Commit or discard the staged changes first");
        return;
      }
      // The recorded statements of the last run; before the tab records
      // them, those that left a result. A run that refused a statement
      // counts as one that may write.
      std::vector<std::string> statements;
      if (auto recorded = saved::last_run_statements(q)) {
        statements = std::move(*recorded);
      } else {
        for (const auto& o : core::outcomes_snapshot(*run)) statements.push_back(o->sql);
      }
      if (statements.empty()) return;
      // A run note stands for a refused statement here. It is passed on so that the rerun asks
      // first even if the statements that are left all read.
      rerun_statements(q, std::move(statements), core::run_note(*run).has_value());
    }
    // Table and server tabs refresh themselves once they are built.
    return;
  }
  // The worker gets its own copies of the session pointer and the database name, because it can
  // still be running when the connection entry has changed or gone. Its result is dropped; the
  // object list is requested below without waiting for it.
  if (OpenConnection* c = active_connection(); c != nullptr && c->session && !c->database.empty()) {
    (void)core::db_runtime().spawn_blocking([core = c->session, db = c->database] {
      (void)session::load_table_columns_and_keys(*core, db, true);
    });
  }
  load_objects();
}

void Workspace::rerun_statements(query::QueryTab* tab, std::vector<std::string> statements,
                                 bool refused_before) {
  const OpenConnection* c = active_connection();
  if (c == nullptr) return;
  // The confirmation can be answered long after this call returns, and the tab may be closed by
  // then, so the callback holds it weakly.
  QPointer<query::QueryTab> weak = tab;
  // The tab's own re-run shows the results in the tab; on a production
  // connection it asks there, as any run does.
  auto run = [weak] {
    // The statements aren't passed to the tab: the list serves only to decide whether to ask and
    // to fill the message, while refresh does the running.
    if (weak && weak->session()) weak->refresh();
  };
  const bool production = c->config.environment == core::Environment::Production;
  // Production comes first so that the user isn't asked twice, here and in the tab. Elsewhere a
  // list runs at once only if nothing was refused before and every statement counts as a read; one
  // failing statement sends the whole list to the dialog.
  if (production || (!refused_before && all_statements_read(statements, c->config.driver))) {
    run();
    return;
  }
  // Anything else that may write asks first, as a run would.
  std::string message = "Refresh runs these statements again:\n";
  // The heading already ends in a line break, so a blank line separates it from the first
  // statement and each further statement starts on its own line.
  for (const auto& s : statements) message += "\n" + s;
  open_modal(ModalRequest::confirm("Run again?", message, "Run Anyway", run, true));
}

// Tells each server tab of the active connection whether it is the one on view. It reads active
// and active_tab, so it has to run after they change. If another kind of tab is active, no server
// tab matches and all of them get false.
void Workspace::sync_server_tabs_active() {
  OpenConnection* c = active_connection();
  if (c == nullptr) return;
  const QWidget* shown =
      c->active_tab < c->tabs.size() ? c->tabs[c->active_tab].view.data() : nullptr;
  for (auto& t : c->tabs) {
    if (t.kind != TabKind::Server) continue;
    if (auto* s = qobject_cast<server::ServerTab*>(t.view.data())) s->shown = s == shown;
  }
}

void Workspace::add_tree_key(std::string key) {
  if (OpenConnection* c = active_connection()) {
    // The key is moved only after the search has used it. A key already present isn't added again,
    // but the workspace renders in either case.
    if (std::find(c->tree_keys.begin(), c->tree_keys.end(), key) == c->tree_keys.end()) {
      c->tree_keys.push_back(std::move(key));
    }
  }
  render();
}

void Workspace::open_query_on_connection(std::string connection_id, std::string database) {
  for (size_t i = 0; i < connections.size(); ++i) {
    if (connections[i].config.id != connection_id) continue;
    // The connection is already open, so it is only switched to. This comes before the calls
    // below, which take no connection argument and so depend on which one is active.
    active = i;
    show_welcome = false;
    inspector_grid = 0;
    sync_server_tabs_active();
    render();
    set_current_database(std::move(database));
    open_query_tab("");
    return;
  }
  // The connection isn't open, so its stored configuration is loaded; an unknown id ends here
  // without effect.
  auto config = core::find_connection(*store_, connection_id);
  if (!config) return;
  const std::string password = core::load_connection_password(*store_, connection_id).value_or("");
  // On this path the database travels inside the configuration given to connect, not through
  // set_current_database. A password that can't be loaded is passed as an empty string.
  config->database = std::move(database);
  connect(std::move(*config), password);
}

// ---- Tab events ------------------------------------------------------------

namespace {

// The query tab's requests in the workspace's terms.
TabEvent from_query_event(const query::TabEvent& event) {
  TabEvent out;
  switch (event.kind) {
    case query::TabEvent::Kind::Changed:
      out.kind = TabEvent::Kind::Changed;
      break;
    case query::TabEvent::Kind::InspectorRefresh:
      out.kind = TabEvent::Kind::InspectorRefresh;
      break;
    case query::TabEvent::Kind::Notify:
      out.kind = TabEvent::Kind::Notify;
      out.text = event.text;
      break;
    case query::TabEvent::Kind::OpenQuery:
      out.kind = TabEvent::Kind::OpenQuery;
      out.text = event.text;
      break;
    case query::TabEvent::Kind::Modal: {
      // A modal request without a payload has nothing to show, so it becomes a plain render.
      if (!event.modal) {
        out.kind = TabEvent::Kind::Changed;
        break;
      }
      const query::ModalRequest& m = *event.modal;
      ModalRequest r;
      switch (m.kind) {
        case query::ModalRequest::Kind::Confirm:
          r = ModalRequest::confirm(m.title, m.body, m.confirm_label, m.on_confirm, m.emphasis);
          break;
        case query::ModalRequest::Kind::Parameters: {
          r.kind = ModalKind::QueryParams;
          for (const query::ParamEntry& p : m.params) {
            r.params.push_back(QueryParamInput{p.name, p.value, p.raw});
          }
          // The workspace's dialog returns its own value type, which is turned back into the query
          // tab's entries here. The callback is captured by copy because the dialog runs it long
          // after the original event is gone.
          r.on_run = [on_params = m.on_params](std::vector<QueryParamValue> values) {
            if (!on_params) return;
            std::vector<query::ParamEntry> entries;
            entries.reserve(values.size());
            for (QueryParamValue& v : values) {
              entries.push_back(query::ParamEntry{std::move(v.name), std::move(v.value), v.raw});
            }
            on_params(std::move(entries));
          };
          break;
        }
        case query::ModalRequest::Kind::Message:
          r = ModalRequest::error(m.title, m.body);
          break;
        case query::ModalRequest::Kind::TextView:
          r = ModalRequest::text_view(m.title, m.body, m.json);
          break;
        case query::ModalRequest::Kind::ValueViewer:
          r = ModalRequest::text_view(m.title, m.body, m.json);
          // The value viewer takes the same title, body and JSON flag as the text view, so it is
          // built as one and differs only in its kind.
          r.kind = ModalKind::ValueViewer;
          break;
        case query::ModalRequest::Kind::ExportAll: {
          // The grid or its result may be missing, and then there is nothing to export. The early
          // return skips the lines below that would mark the event as a modal.
          if (!m.grid || !m.grid->outcome()) {
            out.kind = TabEvent::Kind::Changed;
            return out;
          }
          std::vector<uint32_t> order;
          // The export follows the order the grid displays, if it has one. Otherwise each row maps
          // to itself, so a result of three rows gives 0, 1, 2.
          if (const auto shown = m.grid->display_order()) {
            order = *shown;
          } else {
            order.resize(core::outcome_row_count(*m.grid->outcome()));
            for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
          }
          auto* dialog =
              new grid::export_dialog::ExportDialog(m.grid->outcome(), std::move(order), "");
          r = ModalRequest::hosted(dialog, dialog, 980);
          r.kind = ModalKind::ExportAll;
          break;
        }
      }
      out.kind = TabEvent::Kind::Modal;
      out.modal = std::move(r);
      break;
    }
  }
  return out;
}

}  // namespace

void Workspace::subscribe_tab_events(TabKind kind, QWidget* view) {
  // The handle is shared so that the tab's entry can hold the connection made below. It stays
  // empty if no matching signal is found, and disconnecting an empty handle merely returns false.
  auto subscription = std::make_shared<QMetaObject::Connection>();
  if (kind == TabKind::Backup) {
    if (auto* b = qobject_cast<backup::BackupView*>(view)) {
      *subscription =
          QObject::connect(b, &backup::BackupView::notice, this,
                           [this](const QString& text) { kit::show_toast(window(), text); });
    }
  } else if (auto* q = qobject_cast<query::QueryTab*>(view)) {
    // The guard becomes null when the view is destroyed, which a captured raw pointer would not.
    QPointer<QWidget> guard(view);
    *subscription = QObject::connect(
        q, &query::QueryTab::tab_event, this, [this, guard](const query::TabEvent& event) {
          // Queued as the other tabs' events are, and dropped once the tab is gone.
          TabEvent translated = from_query_event(event);
          // The event is translated before it is queued, because the signal's reference is good
          // only during the emission. The zero timer then runs the handler once control is back in
          // the event loop, so a request that closes the tab doesn't act inside the tab's own
          // call.
          QTimer::singleShot(0, this, [this, guard, translated = std::move(translated)] {
            // This test must precede the search: a null guard would equal the null pointer of an
            // entry whose view is gone, and the event would pass as known.
            if (!guard) return;
            bool known = false;
            for (const auto& c : connections) {
              // Tabs of all connections are searched, so an event still counts after the user has
              // switched to another connection.
              for (const auto& t : c.tabs) known = known || t.view.data() == guard.data();
            }
            if (known) on_tab_event(translated);
          });
        });
  } else {
    // Any tab that declares the signal `tab_event(const TabEvent&)`, however
    // it spells the type's name.
    const QMetaObject* meta = view->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
      const QMetaMethod m = meta->method(i);
      // The signal is recognised by its name, its single parameter and the parameter's meta type,
      // not by the text of the type name. A signal with the same name but another argument is
      // passed over.
      if (m.methodType() != QMetaMethod::Signal || m.name() != "tab_event" ||
          m.parameterCount() != 1 || m.parameterMetaType(0) != QMetaType::fromType<TabEvent>()) {
        continue;
      }
      // Slots are looked up by signature text, so here the spelling does matter. If the signal
      // names its type app::TabEvent, the loop tries tab_event_received(app::TabEvent), then the
      // other two names with the same type, and connects the first slot that exists.
      const QByteArray type = m.parameterTypeName(0);
      for (const char* slot_name :
           {"tab_event_received", "tab_event_received_app", "tab_event_received_bare"}) {
        const int slot = metaObject()->indexOfSlot(QByteArray(slot_name) + "(" + type + ")");
        if (slot < 0) continue;
        *subscription =
            QObject::connect(view, m, this, metaObject()->method(slot), Qt::QueuedConnection);
        break;
      }
      // Only the first matching signal is connected, so one emission can't be handled twice.
      break;
    }
  }
  OpenConnection* c = active_connection();
  // With no active connection there is no list to hold the tab. The view is released here, so
  // callers hand it over in every case and must not use it afterwards unless they know it was
  // kept.
  if (c == nullptr) {
    QObject::disconnect(*subscription);
    view->deleteLater();
    render();
    return;
  }
  // Having the stack as parent doesn't make a widget one of its pages, so a view that isn't a page
  // yet is added.
  if (stack_->indexOf(view) < 0) stack_->addWidget(view);
  c->tabs.push_back(TabEntry{kind, view, subscription});
  // The new tab is last and becomes active: a fourth entry gives index 3. The server tabs are
  // synced after this, since they are compared with the active view.
  c->active_tab = c->tabs.size() - 1;
  show_welcome = false;
  sync_server_tabs_active();
  render();
}

void Workspace::tab_event_received(const TabEvent& event) {
  // Events of a view whose entry is gone are dropped.
  QObject* from = sender();
  // A call made outside signal delivery has no sender and is let through; otherwise the sender
  // must be the view of some entry.
  bool known = from == nullptr;
  for (const auto& c : connections) {
    for (const auto& t : c.tabs) known = known || t.view.data() == from;
  }
  if (known) on_tab_event(event);
}

// Carries out one request. Opening and closing act on the connection that is active when the event
// arrives, which need not be the one whose tab sent it.
void Workspace::on_tab_event(const TabEvent& event) {
  switch (event.kind) {
    case TabEvent::Kind::Changed:
      render();
      break;
    case TabEvent::Kind::InspectorRefresh:
      sync_inspector();
      render();
      break;
    case TabEvent::Kind::Modal:
      if (event.modal) open_modal(*event.modal);
      break;
    case TabEvent::Kind::OpenTable:
      open_table_tab(event.database, event.table, event.filter, event.view_ref);
      break;
    case TabEvent::Kind::CloseTab: {
      OpenConnection* c = active_connection();
      if (c == nullptr) return;
      for (size_t i = 0; i < c->tabs.size(); ++i) {
        if (c->tabs[i].view.data() != event.close_view) continue;
        // Erasing destroys the entry along with its pointer, so the view is copied out first to be
        // deleted afterwards.
        QPointer<QWidget> view = c->tabs[i].view;
        c->tabs.erase(c->tabs.begin() + static_cast<std::ptrdiff_t>(i));
        const size_t n = c->tabs.size();
        // Keeps the same tab active where possible. With three tabs and index 1 active, closing
        // tab 0 moves the index to 0, which is the same tab. Closing tab 1 leaves index 1, now the
        // following tab. With index 2 active, closing any tab leaves two, so the index becomes 1.
        // After the last tab it is 0.
        if (c->active_tab >= n) {
          c->active_tab = n == 0 ? 0 : n - 1;
        } else if (c->active_tab > i) {
          --c->active_tab;
        }
        if (view) view->deleteLater();
        break;
      }
      render();
      break;
    }
    case TabEvent::Kind::Notify:
      kit::show_toast(window(), QString::fromStdString(event.text));
      break;
    case TabEvent::Kind::OpenQuery:
      // The opener can return null, and then there is nothing to run.
      if (auto* tab = open_query_tab(event.text)) tab->run_all();
      break;
  }
}

// ---- Openers ---------------------------------------------------------------

void Workspace::open_table_tab(std::string database, std::string table,
                               std::optional<TableFilter> filter,
                               std::pair<uint32_t, uint32_t> view_ref) {
  OpenConnection* c = active_connection();
  if (c == nullptr) return;
  // Only an unfiltered request reuses a tab, and only one opened without a view reference. A
  // request with a filter gets a new tab even if the table is already open.
  if (!filter) {
    for (size_t i = 0; i < c->tabs.size(); ++i) {
      // The cast gives null for another type of view and for an entry whose view is gone, so both
      // are skipped.
      auto* t = qobject_cast<table::TableTab*>(c->tabs[i].view.data());
      if (t != nullptr && c->tabs[i].kind == TabKind::Table && t->database() == database &&
          t->table() == table && !t->has_view_ref()) {
        c->active_tab = i;
        render();
        return;
      }
    }
  }
  std::optional<session::TableInfo> summary;
  // The loaded list may belong to another database, where a table of the same name would give the
  // wrong summary. Without a match the tab is built with no summary.
  if (c->objects && c->objects->database == database) {
    for (const auto& t : c->objects->tables) {
      if (t.name == table) {
        summary = t;
        break;
      }
    }
  }
  // This is worked out before the summary is moved into the tab. An object without a summary is
  // treated as a table.
  const bool is_view = summary && summary->kind != session::ObjectKind::Table;
  auto* tab = new table::TableTab(c->session, std::move(database), std::move(table),
                                  std::move(summary), is_view, view_ref, std::move(filter), stack_);
  subscribe_tab_events(TabKind::Table, tab);
}

void Workspace::open_server_tab() {
  OpenConnection* c = active_connection();
  if (c == nullptr) return;
  for (size_t i = 0; i < c->tabs.size(); ++i) {
    // A connection has at most one server tab, so an existing one is activated again.
    if (c->tabs[i].kind == TabKind::Server) {
      c->active_tab = i;
      sync_server_tabs_active();
      render();
      return;
    }
  }
  subscribe_tab_events(TabKind::Server, new server::ServerTab(c->session, stack_));
}

void Workspace::open_erd_tab(std::string database, std::optional<std::string> focus) {
  OpenConnection* c = active_connection();
  if (c == nullptr || database.empty()) return;
  for (size_t i = 0; i < c->tabs.size(); ++i) {
    auto* t = qobject_cast<erd::ErdTab*>(c->tabs[i].view.data());
    // One diagram per database: an open one is reused and only its focus changes, so the settings
    // below apply to new tabs alone.
    if (t != nullptr && t->database() == database) {
      c->active_tab = i;
      if (focus) t->focus_table(*focus);
      sync_server_tabs_active();
      render();
      return;
    }
  }
  erd::ErdSettings settings;
  // Any text other than the two known names, an empty one included, gives 0.
  const auto detail_of = [](const std::string& d) -> uint8_t {
    return d == "keys" ? 1 : d == "names" ? 2 : 0;
  };
  const core::ErdSaved stored = core::load_diagram(c->config.id, database);
  // The variable wins over the stored detail even if its text isn't known, in which case the
  // detail is 0.
  if (const auto d = env_value("QUARN_DEV_ERD_DETAIL")) {
    settings.detail = detail_of(*d);
  } else {
    settings.detail = detail_of(stored.detail);
  }
  settings.zoom = stored.view ? (*stored.view)[2] : 1.0f;
  // The first layout is fitted only if there is neither a stored view nor a table to focus, since
  // fitting would override both. A stored zoom of 0.5 therefore stays 0.5, while a new diagram
  // starts at 1.0 and is fitted.
  settings.fit_on_first_layout = !stored.view && !focus;
  if (const auto z = env_value("QUARN_DEV_ERD_ZOOM")) {
    // A value that can't be read as a zoom changes nothing. One that can also turns fitting off,
    // which would otherwise replace it.
    if (const auto zoom = dev_erd_zoom(*z)) {
      settings.zoom = *zoom;
      settings.fit_on_first_layout = false;
    }
  }
  settings.export_path = env_value("QUARN_DEV_ERD_EXPORT");
  const auto depth = env_value("QUARN_DEV_ERD_DEPTH");
  // Only the exact text 2 gives a depth of 2; an unset variable or other text gives 1.
  settings.depth = depth && *depth == "2" ? 2 : 1;
  subscribe_tab_events(TabKind::Erd, new erd::ErdTab(c->session, std::move(database),
                                                     std::move(focus), settings, stack_));
}

void Workspace::open_dump_dialog(std::string database, std::optional<std::string> table) {
  OpenConnection* c = active_connection();
  if (c == nullptr || database.empty()) return;
  auto* d = new dump_dialog::DumpDialog(std::move(database), std::move(table), c->session);
  open_modal(ModalRequest::hosted(d, d, 560));
}

void Workspace::open_backup_view(uint8_t tab) {
  OpenConnection* c = active_connection();
  if (c == nullptr) return;
  if (c->config.driver != core::Driver::MySQL) {
    const char* name = c->config.driver == core::Driver::SqlServer ? "SQL Server" : "PostgreSQL";
    kit::show_toast(window(),
                    QString("Backup & restore run through MySQL Shell: MySQL only for now (%1 "
                            "isn't supported yet).")
                        .arg(name));
    return;
  }
  for (size_t i = 0; i < c->tabs.size(); ++i) {
    // An existing backup tab is reused and switched to the requested inner tab.
    if (c->tabs[i].kind != TabKind::Backup) continue;
    c->active_tab = i;
    if (auto* b = qobject_cast<backup::BackupView*>(c->tabs[i].view.data())) b->set_backup_tab(tab);
    render();
    return;
  }
  auto* view = new backup::BackupView(store_, c->session, stack_);
  view->set_backup_tab(tab);
  // The view keeps this callback, so it holds the workspace weakly and does nothing once the
  // workspace is gone.
  QPointer<Workspace> self = this;
  view->open_query_on_connection = [self](std::string id, std::string database) {
    if (self) self->open_query_on_connection(std::move(id), std::move(database));
  };
  subscribe_tab_events(TabKind::Backup, view);
}

void Workspace::show_backup_view(std::string database, std::optional<std::string> table) {
  OpenConnection* c = active_connection();
  if (c == nullptr) return;
  // The id is copied and the connection fetched again after the call, because opening the view can
  // change the workspace's state.
  const std::string id = c->config.id;
  open_backup_view(0);
  c = active_connection();
  for (auto& t : c->tabs) {
    // If the driver isn't supported, open_backup_view has shown its notice and added no tab, so
    // the loop may find nothing. The break after the first match also means that the moved
    // arguments are used only once.
    if (t.kind != TabKind::Backup) continue;
    if (auto* b = qobject_cast<backup::BackupView*>(t.view.data())) {
      b->preselect_backup_source(id, std::move(database), std::move(table));
    }
    break;
  }
}

void Workspace::open_join_builder(std::optional<std::string> first,
                                  std::optional<std::string> second,
                                  std::optional<join_builder::JoinSeed> seed) {
  OpenConnection* c = active_connection();
  if (c == nullptr) return;
  if (c->database.empty()) {
    kit::show_toast(window(), "Pick a database first");
    return;
  }
  QPointer<Workspace> self = this;
  // Runs when the builder delivers its SQL, so it looks up the tab active at that moment, not the
  // one active when the dialog opened. Only a query tab receives the text.
  auto insert = [self](std::string sql) {
    if (!self) {
      std::fputs("[join] insert failed: the workspace is gone\n", stderr);
      return;
    }
    const TabEntry* t = self->active_tab_entry();
    if (t == nullptr) return;
    if (auto* q = qobject_cast<query::QueryTab*>(t->view.data())) {
      q->editor()->insert(QString::fromStdString(sql));
    }
  };
  auto* b = new join_builder::JoinBuilder(c->session, c->database, std::move(first),
                                          std::move(second), std::move(seed), insert);
  open_modal(ModalRequest::hosted(b, b, 1120));
}

// Works in steps that never block the interface: a worker opens a session on the database, the
// result comes back to this thread, a run is started, and a timer polls it until the export dialog
// or an error can be shown.
void Workspace::open_table_export(std::string database, std::string table) {
  OpenConnection* c = active_connection();
  if (c == nullptr || !c->session) return;
  // Only the table name is quoted into the statement; the database is chosen by the session opened
  // for it below.
  const std::string sql = "SELECT * FROM " + core::sql::quote_object_name(c->config.driver, table);
  auto opened = core::db_runtime().spawn_blocking(
      [core = c->session, database]() -> core::Expected<session::SessionPtr, std::string> {
        auto s = session::open_session(core, database);
        if (!s) return core::Failure<std::string>{s.error().text};
        return *s;
      });
  QPointer<Workspace> self = this;
  keep_task(kit::deliver_to(this, opened, [self, table, sql](const auto& done) {
    // There are two levels of failure. If the task itself failed, nothing is shown; if it ran but
    // couldn't open the session, its error text is shown.
    if (!self || done.error()) return;
    const auto& got = done.get();
    if (!got) {
      kit::show_toast(self->window(),
                      QString::fromStdString("Couldn't open " + table + ": " + got.error()));
      return;
    }
    core::RunOptions options;
    options.fetch_limit = 200;
    options.confirmed = true;
    auto run = session::spawn_session_run(*got, {sql}, options);
    auto* poll = new QTimer(self);
    poll->setInterval(20);
    // The timer's callback captures this pointer without using it, to keep the session alive for
    // as long as the run is polled.
    session::SessionPtr keep = *got;
    QObject::connect(poll, &QTimer::timeout, self, [self, poll, run, keep, table] {
      const auto outcomes = core::outcomes_snapshot(*run);
      core::OutcomePtr pick;
      for (const auto& o : outcomes) {
        // The last result with columns wins. If none has columns, the last outcome of any kind is
        // taken, so that a failed statement can still report its error.
        if (!o->columns.empty()) pick = o;
      }
      if (!pick && !outcomes.empty()) pick = outcomes.back();
      // Stopping first prevents another tick from opening a second dialog. Deletion is deferred
      // because this runs inside the timer's own signal.
      const auto end = [poll] {
        poll->stop();
        poll->deleteLater();
      };
      // This is tested before the end of the run, so a finished result is exported even when the
      // run is done as well.
      if (pick && pick->finished()) {
        end();
        if (const auto error = core::outcome_error(*pick)) {
          kit::show_toast(self->window(),
                          QString::fromStdString("Couldn't read " + table + ": " + *error));
          return;
        }
        std::vector<uint32_t> order(core::outcome_row_count(*pick));
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        auto* dialog = new grid::export_dialog::ExportDialog(pick, std::move(order), table);
        self->open_modal(ModalRequest::hosted(dialog, dialog, 980));
        return;
      }
      if (run->is_done()) {
        // A run that ended without a finished result says so instead of
        // being polled for ever.
        end();
        std::string text;
        if (outcomes.empty()) {
          text = core::first_outcome_error(*run).value_or("No result");
        } else {
          // The reason is the first error if there is one, else the run's note, else a fixed text.
          text = "Couldn't read " + table + ": " +
                 core::first_outcome_error(*run).value_or(
                     core::run_note(*run).value_or("the read stopped before it finished"));
        }
        kit::show_toast(self->window(), QString::fromStdString(text));
      }
    });
    poll->start();
  }));
}

void Workspace::open_select_tab(const std::string& name, uint64_t rows) {
  const OpenConnection* c = active_connection();
  std::string database;
  std::string table;
  // The split is at the first dot: shop.orders gives database shop and table orders, while a.b.c
  // gives a and b.c. A name without a dot uses the connection's current database.
  if (const size_t dot = name.find('.'); dot != std::string::npos) {
    database = name.substr(0, dot);
    table = name.substr(dot + 1);
  } else {
    table = name;
    database = c != nullptr ? c->database : "";
  }
  const core::Driver dialect = c != nullptr ? c->config.driver : core::Driver::MySQL;
  std::string sql = core::sql::select_rows_sql(
      dialect, "*", core::sql::quote_table_ref(dialect, database, table), "", rows);
  while (!sql.empty() && sql.back() == ';') sql.pop_back();
  // Together with the loop above this leaves one line without a final semicolon: a statement such
  // as SELECT * on one line and FROM t; on the next becomes SELECT * FROM t.
  for (char& ch : sql) {
    if (ch == '\n') ch = ' ';
  }
  query::QueryTab* tab = open_query_tab(sql);
  if (tab == nullptr) return;
  // The row settings are changed before run_all, so that the benchmark's run starts with them.
  tab->row_cap = 0;
  tab->row_limit.reset();
  tab->set_title("Benchmark");
  tab->run_all();
  show_perf_hud = true;
  spawn_workspace_task();
  // The runner of an earlier benchmark is discarded here; the record that points to it is replaced
  // further down.
  if (benchmark && benchmark->runner) benchmark->runner->deleteLater();
  const std::string label = database + "." + table;
  QPointer<query::QueryTab> bench_tab = tab;
  // The probe looks up the run and the visible grid afresh at each call, because they appear only
  // as the run proceeds. Once the tab is closed it returns an empty probe.
  auto probe = [bench_tab] {
    grid::BenchProbe p;
    if (!bench_tab) return p;
    const core::RunStatePtr run = bench_tab->current_run();
    p.run_running = run && !run->is_done();
    for (auto* g : bench_tab->findChildren<grid::DataGrid*>()) {
      if (g->isVisibleTo(bench_tab)) {
        p.grid = g;
        break;
      }
    }
    p.has_result_tab = p.grid != nullptr;
    if (p.grid) p.outcome = p.grid->outcome();
    return p;
  };
  auto* runner = new grid::GridBench(label, probe, frame_clock(), this);
  QObject::connect(runner, &grid::GridBench::finished, this,
                   [this, runner](const core::BenchResult& result) {
                     ModalRequest r;
                     r.kind = ModalKind::BenchmarkResults;
                     r.bench = result;
                     // The record is cleared only if it still belongs to this runner, since a
                     // newer benchmark may have replaced it in the meantime.
                     if (benchmark && benchmark->runner == runner) benchmark.reset();
                     runner->deleteLater();
                     open_modal(std::move(r));
                   });
  // An abandoned benchmark is cleaned up in the same way but opens no results.
  QObject::connect(runner, &grid::GridBench::abandoned, this, [this, runner] {
    if (benchmark && benchmark->runner == runner) benchmark.reset();
    runner->deleteLater();
  });
  benchmark = RunningBenchmark{label, std::chrono::steady_clock::now(), tab, runner};
  modal.reset();
  render_modal();
  window()->activateWindow();
  render();
}

void Workspace::open_about() {
  auto* about = new about::About;
  // The box only asks to be closed; the workspace, which hosts it as a modal, does the closing.
  QObject::connect(about, &about::About::close_requested, this, [this] { close_modal(); });
  open_modal(ModalRequest::hosted(about, about, 340));
}

}  // namespace quarn::app
