// The workspace's services for its active tab, the tab events, and the
// openers of the other tabs, dialogs and views.
#include <QApplication>
#include <QStackedWidget>
#include <QTimer>
#include <cstdlib>

#include "core/dialect.h"
#include "core/runtime.h"
#include "core/sql/quote.h"
#include "core/sql/statements.h"
#include "core/store.h"
#include "src/dialogs/dump_dialog.h"
#include "src/dialogs/export_dialog.h"
#include "src/dialogs/join_builder.h"
#include "src/grid/data_grid.h"
#include "src/grid/grid_bench.h"
#include "src/kit/editor.h"
#include "src/kit/overlay.h"
#include "src/shell/about.h"
#include "src/shell/table_text.h"
#include "src/shell/workspace.h"
#include "src/view_api/open_tabs.h"

namespace quarn::app {

namespace session = core::session;

// Null when there is no connection or the index is past the end, which covers an empty tab list
// too (0 >= 0). The pointer goes into the connection's tab vector, so it must not be kept across a
// push_back or an erase there.
const TabEntry* Workspace::active_tab_entry() {
  OpenConnection* c = active_connection();
  if (c == nullptr || c->active_tab >= c->tabs.size()) return nullptr;
  return &c->tabs[c->active_tab];
}

grid::DataGrid* Workspace::active_grid_of_tab(const TabEntry& tab) const {
  if (!tab.view) return nullptr;
  // The grid that the tab shows now.
  for (auto* g : tab.view->findChildren<grid::DataGrid*>()) {
    // isVisibleTo asks whether the grid would show if the tab's view did. That also works for a
    // tab in the background, where isVisible() would be false for all of its grids.
    if (g->isVisibleTo(tab.view)) return g;
  }
  return nullptr;
}

grid::DataGrid* Workspace::active_grid() {
  const TabEntry* t = active_tab_entry();
  return t != nullptr ? active_grid_of_tab(*t) : nullptr;
}

// A view that isn't a TabView counts as having nothing staged.
size_t Workspace::staged_changes_of(QWidget* view) const {
  const view_api::TabView* tab = view_api::tab_view_of(view);
  return tab != nullptr ? tab->staged_change_count() : 0;
}

void Workspace::focus_active_tab() {
  const TabEntry* t = active_tab_entry();
  view_api::TabView* tab = t != nullptr ? t->tab_view() : nullptr;
  // With no tab to focus, the workspace takes the keyboard focus itself.
  if (tab == nullptr) {
    setFocus(Qt::OtherFocusReason);
    return;
  }
  // The tab gets the first say. Only when it declines does its visible grid take the focus, and
  // with no such grid the focus stays where it was.
  if (tab->take_focus()) return;
  if (auto* g = active_grid_of_tab(*t)) g->setFocus(Qt::OtherFocusReason);
}

void Workspace::refresh_active_tab() {
  QWidget* focused = QApplication::focusWidget();
  // True only when the focus is on a child of the workspace: the workspace itself doesn't count,
  // nor does anything inside the modal layer. The tab is offered the refresh only then.
  const bool inside = focused != nullptr && focused != this && isAncestorOf(focused) &&
                      !(modal_layer_ != nullptr && modal_layer_->isAncestorOf(focused));
  const TabEntry* t = active_tab_entry();
  view_api::TabView* tab = t != nullptr ? t->tab_view() : nullptr;
  // A tab that handles the refresh ends it here. Otherwise the catalog of the current database is
  // read again in the background and the object list is reloaded.
  if (tab != nullptr && inside && tab->refresh_view()) return;
  if (OpenConnection* c = active_connection(); c != nullptr && c->session && !c->database.empty()) {
    // Only completion and the views read the catalog: quitting does not wait.
    (void)core::db_runtime().spawn_blocking_read([core = c->session, db = c->database] {
      (void)session::load_table_columns_and_keys(*core, db, true);
    });
  }
  load_objects();
}

void Workspace::sync_server_tabs_active() {
  OpenConnection* c = active_connection();
  // Stays null when the active connection has no tab to show, and then no live view matches it in
  // the loop below.
  const QWidget* shown =
      c != nullptr && c->active_tab < c->tabs.size() ? c->tabs[c->active_tab].view.data() : nullptr;
  // Tabs of the other connections are hidden too: a server tab left shown
  // there would keep sampling behind the active connection.
  for (auto& other : connections_) {
    for (auto& t : other.tabs) {
      if (view_api::TabView* tab = t.tab_view()) tab->set_shown(t.view.data() == shown);
    }
  }
}

// An open connection with this id is reused: it becomes active, switches to the database and gets
// an empty query tab. Otherwise the stored connection is looked up and connected with that
// database, and an unknown id does nothing.
void Workspace::open_query_on_connection(std::string connection_id, std::string database) {
  for (size_t i = 0; i < connections_.size(); ++i) {
    if (connections_[i].config.id != connection_id) continue;
    active_ = i;
    show_welcome_ = false;
    row_panel_->forget_grid();
    // active_ has just moved to another connection, so which tab counts as shown must be worked
    // out again before the render.
    sync_server_tabs_active();
    render();
    set_current_database(std::move(database));
    open_query_tab("");
    return;
  }
  auto config = core::find_connection(*store_, connection_id);
  if (!config) return;
  // A password that can't be loaded becomes an empty one, and the connection is still attempted.
  const std::string password = core::load_connection_password(*store_, connection_id).value_or("");
  config->database = std::move(database);
  connect(std::move(*config), password);
}

// ---- Tab events ------------------------------------------------------------

TabInputs Workspace::tab_inputs() {
  TabInputs in;
  OpenConnection* c = active_connection();
  // The host's callback may be called after the workspace is gone; the QPointer is null by then
  // and the event is dropped.
  QPointer<Workspace> self = this;
  in.context.host = new TabHost(this, [self](QWidget* from, const TabEvent& event) {
    if (self) self->on_tab_event(from, event);
  });
  in.context.store = store_;
  if (c != nullptr) {
    in.context.session = c->session;
    // The config and objects are passed as addresses inside the active connection, not as copies,
    // so they hold only while that OpenConnection stays where it is.
    in.config = &c->config;
    in.objects = &c->objects;
  }
  return in;
}

void Workspace::add_tab(view_api::TabView* tab, std::optional<TreeObject> object) {
  QWidget* view = tab->widget();
  OpenConnection* c = active_connection();
  if (c == nullptr) {
    // Without a connection there is no tab list to hold the entry, so the view is disposed of here
    // and the caller must not go on using it.
    view->deleteLater();
    render();
    return;
  }
  // open_tab hands this same stack to make_tab, so the view may already be in it; the index check
  // keeps it from being added twice.
  if (frame_view_->stack()->indexOf(view) < 0) frame_view_->stack()->addWidget(view);
  c->tabs.push_back(TabEntry{view, tab, std::move(object)});
  c->active_tab = c->tabs.size() - 1;
  show_welcome_ = false;
  sync_server_tabs_active();
  render();
}

void Workspace::on_tab_event(QWidget* from, const TabEvent& event) {
  // Events of a view whose entry is gone are dropped.
  OpenConnection* owner = nullptr;
  size_t index = 0;
  for (auto& c : connections_) {
    for (size_t i = 0; i < c.tabs.size(); ++i) {
      // The null test matters: the QPointer of a destroyed view is null as well, and would
      // otherwise match an event that comes without a sender.
      if (c.tabs[i].view.data() == from && from != nullptr) {
        owner = &c;
        index = i;
      }
    }
  }
  if (owner == nullptr) return;
  switch (event.kind) {
    case TabEvent::Kind::Changed:
      tab_changed(*owner, index);
      break;
    case TabEvent::Kind::InspectorRefresh:
      sync_inspector();
      render();
      break;
    case TabEvent::Kind::Modal:
      if (event.modal) open_modal(*event.modal);
      break;
    case TabEvent::Kind::OpenTable:
      open_table_tab(event.database, event.table, event.filter, event.view_ref, event.structure);
      break;
    case TabEvent::Kind::CloseTab: {
      // A tab closes itself on its own connection, shown or not.
      OpenConnection& c = *owner;
      // With a tab named (Back), that tab becomes active; when it is gone
      // nothing closes.
      std::optional<size_t> named;
      // A view_ref whose first half is 0 names no tab, and the close then picks the next active
      // tab by position.
      if (event.view_ref.first != 0) {
        for (size_t i = 0; i < c.tabs.size(); ++i) {
          const view_api::TabView* t = c.tabs[i].tab_view();
          if (t != nullptr && t->view_id() == event.view_ref) named = i;
        }
        if (!named) break;
      }
      // The view is taken out before the erase, since the entry that holds it is gone afterwards.
      QPointer<QWidget> view = c.tabs[index].view;
      c.tabs.erase(c.tabs.begin() + static_cast<std::ptrdiff_t>(index));
      const size_t n = c.tabs.size();
      if (named) {
        // The erase shifts later tabs down by one, so the index follows: closing tab 1 with tab 3
        // named makes 2 active. With none named, closing tab 0 while 2 is active gives 1, closing
        // the active last of three also gives 1, and closing an active tab further left leaves the
        // index on its right neighbour.
        c.active_tab = *named > index ? *named - 1 : *named;
      } else if (c.active_tab >= n) {
        c.active_tab = n == 0 ? 0 : n - 1;
      } else if (c.active_tab > index) {
        --c.active_tab;
      }
      if (view) view->deleteLater();
      render();
      break;
    }
    case TabEvent::Kind::Notify:
      kit::show_toast(window(), QString::fromStdString(event.text));
      break;
    case TabEvent::Kind::OpenQuery:
      if (auto* tab = open_query_tab(event.text)) tab->run_all();
      break;
    case TabEvent::Kind::OpenQueryOnConnection:
      open_query_on_connection(event.connection_id, event.database);
      break;
    case TabEvent::Kind::OpenJoinBuilder:
      // The event's SQL target may be empty; open_join_builder then supplies its own.
      open_join_builder(event.join_seed.first, event.join_seed.second, std::nullopt,
                        event.sql_target, event.database);
      break;
    case TabEvent::Kind::SchemaChanged:
      // The tree shows the active connection's current database; another
      // one is read when it is chosen.
      if (owner == active_connection() && owner->database == event.database) load_objects();
      break;
  }
}

// ---- Openers ---------------------------------------------------------------

void Workspace::open_table_tab(std::string database, std::string table,
                               std::optional<TableFilter> filter,
                               std::pair<uint32_t, uint32_t> view_ref, bool structure) {
  view_api::TabRequest r;
  r.type = view_api::TabRequest::Type::Table;
  r.structure = structure;
  r.database = std::move(database);
  r.table = std::move(table);
  r.filter = std::move(filter);
  r.view_ref = view_ref;
  open_tab(r);
}

void Workspace::tab_changed(OpenConnection& c, size_t index) {
  OpenConnection* current = active_connection();
  if (current != &c) return;  // its chip is not drawn
  const bool shown = c.active_tab == index;
  if (shown) {
    // Following the tab's database can change what the whole window shows. If followed_tab moved,
    // everything is rendered at once; otherwise just this tab's chip is redrawn, and the status
    // bar when the tab is the shown one.
    const auto before = c.followed_tab;
    follow_active_tab_database();
    if (c.followed_tab != before) {
      render();
      return;
    }
  }
  render_tab_chip(c, index);
  if (shown) render_status_bar();
}

// Offers the request to the open tabs in order, and the first that takes it is reused and made
// active. Only when none does is a new tab made. False means there is no connection or make_tab
// returned nothing.
bool Workspace::open_tab(const view_api::TabRequest& request) {
  OpenConnection* c = active_connection();
  if (c == nullptr) return false;
  for (size_t i = 0; i < c->tabs.size(); ++i) {
    view_api::TabView* tab = c->tabs[i].tab_view();
    if (tab == nullptr || !tab->takes(request)) continue;
    c->active_tab = i;
    tab->take(request);
    // A reused tab may now show another object, so the entry's tree object is replaced along with
    // the request.
    c->tabs[i].object = tree_object_of(request);
    sync_server_tabs_active();
    render();
    return true;
  }
  view_api::TabView* tab = make_tab(request, tab_inputs(), frame_view_->stack());
  if (tab == nullptr) return false;
  add_tab(tab, tree_object_of(request));
  return true;
}

void Workspace::open_server_tab() {
  view_api::TabRequest r;
  r.type = view_api::TabRequest::Type::Server;
  open_tab(r);
}

void Workspace::open_erd_tab(std::string database, std::optional<std::string> focus) {
  if (database.empty()) return;
  view_api::TabRequest r;
  r.type = view_api::TabRequest::Type::Diagram;
  r.database = std::move(database);
  r.focus = std::move(focus);
  open_tab(r);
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
  if (const core::Dialect& dialect = core::dialect(c->config.driver); !dialect.backs_up) {
    kit::show_toast(window(),
                    QString("Backup & restore run through MySQL Shell: MySQL only for now (%1 "
                            "isn't supported yet).")
                        .arg(QString::fromUtf8(dialect.label.data(),
                                               static_cast<qsizetype>(dialect.label.size()))));
    return;
  }
  view_api::TabRequest r;
  r.type = view_api::TabRequest::Type::Backup;
  r.backup_tab = tab;
  open_tab(r);
}

void Workspace::show_backup_view(std::string database, std::optional<std::string> table) {
  OpenConnection* c = active_connection();
  if (c == nullptr) return;
  if (!core::dialect(c->config.driver).backs_up) {
    // Called for its toast alone: the same dialect test fails there too, so the 0 never reaches a
    // tab.
    open_backup_view(0);
    return;
  }
  view_api::TabRequest r;
  r.type = view_api::TabRequest::Type::Backup;
  // This request names a connection, a database and a table, where open_backup_view names just a
  // tab number. A missing table is sent as an empty string.
  r.connection_id = c->config.id;
  r.database = std::move(database);
  r.table = table.value_or("");
  open_tab(r);
}

void Workspace::open_join_builder(std::optional<std::string> first,
                                  std::optional<std::string> second,
                                  std::optional<join_builder::JoinSeed> seed,
                                  join_builder::SqlTarget on_sql, std::string database) {
  OpenConnection* c = active_connection();
  if (c == nullptr) return;
  // An explicit database wins, then the connection's current one; with neither, the toast asks for
  // a choice.
  if (database.empty()) database = c->database;
  if (database.empty()) {
    kit::show_toast(window(), "Pick a database first");
    return;
  }
  QPointer<Workspace> self = this;
  if (!on_sql) {
    // The active query tab, else a new one.
    on_sql = [self](std::string sql, bool run) {
      if (!self) return;
      const TabEntry* t = self->active_tab_entry();
      auto* q = t != nullptr ? dynamic_cast<view_api::QueryTabView*>(t->tab_view()) : nullptr;
      if (q == nullptr) q = self->open_query_tab("");
      if (q != nullptr) q->insert_sql_block(sql, run);
    };
  }
  auto* b = new join_builder::JoinBuilder(c->session, database, std::move(first), std::move(second),
                                          std::move(seed), std::move(on_sql));
  open_modal(ModalRequest::hosted(b, b, 1120));
}

void Workspace::open_table_export(std::string database, std::string table) {
  OpenConnection* c = active_connection();
  if (c == nullptr || !c->session) return;
  const std::string sql = "SELECT * FROM " + core::sql::quote_object_name(c->config.driver, table);
  // The export reads through a session of its own, opened on the given database, and not through
  // the one the connection's tabs share.
  auto opened = core::db_runtime().spawn_blocking(
      [core = c->session, database]() -> core::Expected<session::SessionPtr, std::string> {
        auto s = session::open_session(core, database);
        if (!s) return core::Failure<std::string>{s.error().text};
        return *s;
      });
  QPointer<Workspace> self = this;
  keep_task(kit::deliver_to(this, opened, [self, table, sql, database](const auto& done) {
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
    // The timer is a child of the workspace and dies with it, so its handler can use self without
    // testing it.
    auto* poll = new QTimer(self);
    poll->setInterval(20);
    // The handler's copy keeps the session alive while the run is polled; the export source then
    // takes it over.
    session::SessionPtr keep = *got;
    QObject::connect(poll, &QTimer::timeout, self, [self, poll, run, keep, table, database] {
      const auto outcomes = core::outcomes_snapshot(*run);
      core::OutcomePtr pick;
      for (const auto& o : outcomes) {
        // The last outcome with columns wins, so of three where only the second has columns, the
        // second is taken. If none has any, the last outcome stands in, which lets its error be
        // reported.
        if (!o->columns.empty()) pick = o;
      }
      if (!pick && !outcomes.empty()) pick = outcomes.back();
      // Called before any dialog or toast, so no later tick can open a second one. The timer is
      // deleted later because this code runs inside its own signal.
      const auto end = [poll] {
        poll->stop();
        poll->deleteLater();
      };
      if (pick && pick->finished()) {
        end();
        if (const auto error = core::outcome_error(*pick)) {
          kit::show_toast(self->window(),
                          QString::fromStdString("Couldn't read " + table + ": " + *error));
          return;
        }
        grid::export_dialog::ExportSource source;
        source.visible_rows.resize(core::outcome_row_count(*pick));
        // The export takes the rows in the order they were read: three rows give 0, 1, 2.
        for (uint32_t i = 0; i < source.visible_rows.size(); ++i) source.visible_rows[i] = i;
        // The table's label names its schema where it has one: it is never
        // cut at a dot, which may stand inside a name.
        source.target = std::pair<std::string, std::string>{database, table};
        source.outcome = pick;
        source.session = keep;
        source.initial_scope = grid::export_dialog::AllRows;
        auto* dialog = grid::export_dialog::export_dialog_new(std::move(source));
        self->open_modal(ModalRequest::hosted(dialog, dialog, 980));
        return;
      }
      if (run->is_done()) {
        // A run that ended without a finished result says so instead of
        // being polled for ever.
        end();
        std::string text;
        if (outcomes.empty()) {
          // With no outcome at all, the run's first error is shown, or "No result". With an
          // unfinished one, the first error is preferred, then the run's note, then the fixed
          // text.
          text = core::first_outcome_error(*run).value_or("No result");
        } else {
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

void Workspace::open_select_tab(const std::string& text, uint64_t rows) {
  const OpenConnection* c = active_connection();
  // Without a connection the text is read by MySQL's rules and with no current database.
  const core::Driver dialect = c != nullptr ? c->config.driver : core::Driver::MySQL;
  open_select_tab(table_of_typed_text(dialect, text, c != nullptr ? c->database : ""), rows);
}

void Workspace::open_select_tab(const core::TableRef& table, uint64_t rows) {
  const OpenConnection* c = active_connection();
  const core::Driver dialect = c != nullptr ? c->config.driver : core::Driver::MySQL;
  std::string sql =
      core::sql::select_rows_sql(dialect, "*", core::sql::quote_table(dialect, table), "", rows);
  while (!sql.empty() && sql.back() == ';') sql.pop_back();
  for (char& ch : sql) {
    if (ch == '\n') ch = ' ';
  }
  view_api::QueryTabView* tab = open_query_tab(sql);
  if (tab == nullptr) return;
  // The limits have to be in place before run_all starts the statement.
  tab->set_run_limits(0, std::nullopt);
  tab->set_title("Benchmark");
  tab->run_all();
  show_perf_hud_ = true;
  spawn_workspace_task();
  // One benchmark is tracked at a time. An earlier runner is discarded here, before benchmark_ is
  // overwritten below.
  if (benchmark_ && benchmark_->runner) benchmark_->runner->deleteLater();
  const std::string label = typed_text_of_table(dialect, table);
  QPointer<QWidget> bench_tab = tab->widget();
  // Looks the tab and its visible grid up afresh on each call, since either can change during the
  // run. Once the tab is closed it returns a default probe with no grid.
  auto probe = [bench_tab] {
    grid::BenchProbe p;
    if (!bench_tab) return p;
    const view_api::TabView* tab = view_api::tab_view_of(bench_tab.data());
    p.run_running = tab != nullptr && tab->look().busy;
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
                     // A signal from a replaced runner must not clear the entry of the one that
                     // followed it, hence the comparison. The result is copied into the request
                     // before the runner is let go.
                     if (benchmark_ && benchmark_->runner == runner) benchmark_.reset();
                     runner->deleteLater();
                     open_modal(std::move(r));
                   });
  QObject::connect(runner, &grid::GridBench::abandoned, this, [this, runner] {
    if (benchmark_ && benchmark_->runner == runner) benchmark_.reset();
    runner->deleteLater();
  });
  benchmark_ = RunningBenchmark{label, std::chrono::steady_clock::now(), tab->widget(), runner};
  modal_host_->drop();
  window()->activateWindow();
  render();
}

void Workspace::open_about() {
  auto* about = new about::About;
  QObject::connect(about, &about::About::close_requested, this, [this] { close_modal(); });
  open_modal(ModalRequest::hosted(about, about, 340));
}

}  // namespace quarn::app
