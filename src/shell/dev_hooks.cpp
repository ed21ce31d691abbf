#include "src/shell/dev_hooks.h"

#include <QPointer>
#include <QTimer>
#include <cstdlib>

#include "core/json.h"
#include "core/sql/quote.h"
#include "core/store.h"
#include "core/url.h"
#include "src/dialogs/join_builder.h"
#include "src/grid/grid_copy.h"
#include "src/kit/editor.h"
#include "src/shell/table_text.h"
#include "src/shell/workspace.h"
#include "src/view_api/open_tabs.h"
#include "src/welcome/welcome.h"

namespace quarn::app {

namespace {

std::optional<std::string> dev(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !core::json::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

bool flag(const char* name) {
  const auto v = dev(name);
  return v && *v == "1";
}

// The tab shown now, if any.
view_api::TabView* shown_tab(Workspace& w) {
  const TabEntry* t = w.active_tab_entry();
  return t != nullptr ? t->tab_view() : nullptr;
}

std::string current_db(Workspace& w) {
  const OpenConnection* c = w.active_connection();
  return c != nullptr ? c->database : "";
}

bool port_3306(Workspace& w) {
  const OpenConnection* c = w.active_connection();
  return c != nullptr && c->config.port == 3306;
}

// More query tabs, the last one shown.
void step_tabs(Workspace& w) {
  const auto tabs = dev("QUARN_DEV_TABS");
  if (!tabs) return;
  const uint64_t n = std::min<uint64_t>(dev_unsigned(*tabs).value_or(0), 20);
  for (uint64_t i = 0; i < n; ++i) w.open_query_tab("");
}

// 1. SQL into the query tab, run as a whole.
void step_sql(Workspace& w) {
  const auto sql = dev("QUARN_DEV_SQL");
  if (!sql) return;
  if (view_api::TabView* tab = shown_tab(w)) tab->dev_step("sql", *sql);
}

// 2. A table tab, and 3. the table scenario on the tab shown then.
void step_table(Workspace& w) {
  if (const auto table = dev("QUARN_DEV_TABLE")) {
    const OpenConnection* c = w.active_connection();
    const core::Driver dialect = c != nullptr ? c->config.driver : core::Driver::MySQL;
    const core::TableRef ref = table_of_typed_text(dialect, *table, current_db(w));
    w.open_table_tab(ref.database, core::sql::table_ref_label(dialect, ref), std::nullopt, {0, 0});
  }
  // Only a table tab takes these steps; any other tab shown lets them pass.
  view_api::TabView* tab = shown_tab(w);
  if (tab == nullptr) return;
  QPointer<QWidget> view = tab->widget();
  const auto seg = dev("QUARN_DEV_SEG");
  const bool filter = flag("QUARN_DEV_FILTER");
  // Never the edit scenario on port 3306, where a real server may listen.
  const bool edit = flag("QUARN_DEV_EDIT") && !port_3306(w);
  const bool commit = edit && flag("QUARN_DEV_COMMIT");
  // The edit scenario and its commit wait for the table tab's grid.
  QTimer::singleShot(1800, &w, [view, seg, filter, edit, commit] {
    view_api::TabView* t = view_api::tab_view_of(view.data());
    if (t == nullptr) return;
    if (seg) t->dev_step("subtab", *seg);
    if (filter) t->dev_step("filter", "");
    if (edit) t->dev_step("edit", "");
    if (commit) t->dev_step("commit", "");
  });
}

// 4. A diagram.
void step_diagram(Workspace& w) {
  const auto erd = dev("QUARN_DEV_ERD");
  if (!erd) return;
  const std::string database = erd->empty() || *erd == "1" ? current_db(w) : *erd;
  w.open_erd_tab(database, dev("QUARN_DEV_ERD_FOCUS"));
}

// 5. The server tab.
void step_server(Workspace& w) {
  const auto server = dev("QUARN_DEV_SERVER");
  if (!server) return;
  w.open_server_tab();
  view_api::TabView* tab = shown_tab(w);
  if (tab == nullptr || tab->rail_slot() != view_api::RailSlot::Server) return;
  if (*server == "kill" && !port_3306(w)) {
    QPointer<QWidget> view = tab->widget();
    QTimer::singleShot(1500, &w, [view] {
      if (view_api::TabView* t = view_api::tab_view_of(view.data())) t->dev_step("kill", "");
    });
  } else if (*server == "dashboard") {
    tab->dev_step("dashboard", "");
  }
}

// 7. A benchmark of the largest table, or of the one named.
void step_benchmark(Workspace& w) {
  if (!flag("QUARN_DEV_BENCH")) return;
  const auto rows_text = dev("QUARN_DEV_BENCH_ROWS");
  const uint64_t rows = rows_text ? dev_unsigned(*rows_text).value_or(1'000'000) : 1'000'000;
  if (const auto text = dev("QUARN_DEV_BENCH_TABLE")) {
    w.open_select_tab(*text, rows);
    return;
  }
  const OpenConnection* c = w.active_connection();
  if (c == nullptr || !c->objects) return;
  const core::session::TableInfo* best = nullptr;
  for (const auto& t : c->objects->tables) {
    if (t.kind != core::session::ObjectKind::Table) continue;
    if (best == nullptr || t.rows >= best->rows) best = &t;
  }
  if (best == nullptr) return;
  // The list's label names exactly one table of its database.
  w.open_select_tab(
      core::sql::table_ref_of_label(c->config.driver, c->objects->database, best->name), rows);
}

// 8. A selection, once the grid has rows.
void step_selection(Workspace& w) {
  const auto select = dev("QUARN_DEV_SELECT");
  if (!select) return;
  std::vector<uint64_t> numbers;
  for (const auto& piece : dev_list(*select)) {
    if (const auto n = dev_unsigned(piece)) numbers.push_back(*n);
  }
  if (numbers.size() != 4) return;
  QPointer<Workspace> self = &w;
  QTimer::singleShot(2500, &w, [self] {
    if (!self) return;
    // Setting the rectangle waits for the grid's selection; the inspector
    // follows the cursor meanwhile.
    self->sync_inspector();
    self->render();
  });
}

// 9. Grid steps, 0.9 s apart.
void step_grid(Workspace& w) {
  const auto grid = dev("QUARN_DEV_GRID");
  if (!grid) return;
  QPointer<Workspace> self = &w;
  auto steps = std::make_shared<std::vector<std::string>>(dev_list(*grid));
  auto next = std::make_shared<std::function<void(size_t)>>();
  *next = [self, steps, next](size_t i) {
    if (i >= steps->size()) return;
    if (self) self->run_grid_step((*steps)[i]);
    QTimer::singleShot(900, [next, i] { (*next)(i + 1); });
  };
  QTimer::singleShot(3200, &w, [next] { (*next)(0); });
}

// 10. Settings.
void step_settings(Workspace& w) {
  if (!flag("QUARN_DEV_SETTINGS")) return;
  ModalRequest r;
  r.kind = ModalKind::Settings;
  w.open_modal(std::move(r));
}

// 11. Text size steps.
void step_zoom(Workspace& w) {
  const auto zoom = dev("QUARN_DEV_ZOOM");
  if (!zoom) return;
  const auto n = dev_signed(*zoom);
  if (!n || *n == 0) return;
  const int steps = std::min(std::abs(static_cast<int64_t>(*n)), int64_t{20});
  const PaletteCommand command = *n > 0 ? PaletteCommand::ZoomIn : PaletteCommand::ZoomOut;
  QPointer<Workspace> self = &w;
  QTimer::singleShot(1000, &w, [self, steps, command] {
    for (int i = 0; i < steps && self; ++i) self->run_palette_command(command);
  });
}

// 12. The join builder from the query tab's editor.
void step_join_toolbar(Workspace& w) {
  if (!flag("QUARN_DEV_JOIN_TOOLBAR")) return;
  view_api::TabView* tab = shown_tab(w);
  if (!is_query_tab(tab)) return;
  QWidget* q = tab->widget();
  if (q->metaObject()->indexOfMethod("open_join_builder_from_editor()") >= 0) {
    QMetaObject::invokeMethod(q, "open_join_builder_from_editor");
  } else {
    w.open_join_builder(std::nullopt, std::nullopt, std::nullopt);
  }
}

// 14. Dump.
void step_dump(Workspace& w) {
  const auto dump = dev("QUARN_DEV_DUMP");
  if (!dump) return;
  // A database alone, or database.table as a person writes it.
  const OpenConnection* c = w.active_connection();
  const core::Driver dialect = c != nullptr ? c->config.driver : core::Driver::MySQL;
  const core::TableRef table = table_of_typed_text(dialect, *dump, "");
  if (table.database.empty()) {
    w.open_dump_dialog(*dump, std::nullopt);
  } else {
    w.open_dump_dialog(table.database, core::sql::table_ref_label(dialect, table));
  }
}

// 15. The join builder.
void step_join(Workspace& w) {
  const auto join = dev("QUARN_DEV_JOIN");
  if (!join) return;
  std::vector<std::string> tables;
  for (auto& piece : dev_list(*join)) {
    if (!piece.empty() && piece != "1") tables.push_back(std::move(piece));
  }
  join_builder::JoinSeed seed;
  if (const auto kind = dev("QUARN_DEV_JOIN_KIND")) seed.kind = join_kind_by_name(*kind);
  if (const auto add = dev("QUARN_DEV_JOIN_ADD"); add && !add->empty()) seed.add_table = *add;
  seed.show_counts = flag("QUARN_DEV_JOIN_COUNTS");
  seed.show_columns = flag("QUARN_DEV_JOIN_COLUMNS");
  seed.pick_columns = flag("QUARN_DEV_JOIN_PICK");
  if (const auto insert = dev("QUARN_DEV_JOIN_INSERT"); insert && !insert->empty()) {
    seed.insert = *insert == "run";
  }
  w.open_join_builder(tables.size() > 0 ? std::optional(tables[0]) : std::nullopt,
                      tables.size() > 1 ? std::optional(tables[1]) : std::nullopt, seed);
}

// 16. The export of a whole table.
void step_table_export(Workspace& w) {
  const auto table = dev("QUARN_DEV_EXPORT_TABLE");
  if (table && w.has_active_connection()) w.open_table_export(current_db(w), *table);
}

}  // namespace

DevHooks::DevHooks(Workspace& workspace) : QObject(&workspace), ws_(workspace) {}

void DevHooks::start() {
  if (const auto also = dev("QUARN_DEV_ALSO"); also && !also->empty()) {
    const std::vector<std::string> urls = dev_list(*also);
    const std::vector<std::string> names = dev_list(dev("QUARN_DEV_ALSO_NAMES").value_or(""));
    for (size_t i = 0; i < urls.size(); ++i) {
      if (!urls[i].empty()) also_.emplace_back(i < names.size() ? names[i] : "", urls[i]);
    }
  }
  if (!also_.empty()) {
    connect_next_also();
    return;
  }
  start_main();
}

void DevHooks::connect_next_also() {
  // The workspace connects one at a time: each waits for the one before.
  while (!also_.empty()) {
    auto [name, url] = std::move(also_.front());
    also_.erase(also_.begin());
    auto parsed = core::parse_connection_url(url);
    if (!parsed) continue;
    core::ConnectionConfig config = parsed->config;
    if (!name.empty()) config.name = name;
    config.save_password = false;
    also_in_flight_ = true;
    ws_.connect(std::move(config), std::move(parsed->password));
    return;
  }
  start_main();
}

void DevHooks::start_main() {
  if (const auto id = dev("QUARN_DEV_CONNECTION"); id && !id->empty()) {
    open_saved(*id);
    return;
  }
  const auto url = dev("QUARN_DEV_URL");
  if (!url) {
    if (const auto form = dev("QUARN_DEV_FORM"); form && *form == "1") {
      ws_.welcome()->open_connection_form(std::nullopt);
    }
    return;
  }
  auto parsed = core::parse_connection_url(*url);
  if (!parsed) return;
  core::ConnectionConfig config = parsed->config;
  if (const auto name = dev("QUARN_DEV_NAME")) {
    config.name = *name;
  } else {
    config.name = config.port == 3306 ? "Dev MySQL" : "Sandbox";
  }
  if (const auto env = dev("QUARN_DEV_ENV")) {
    config.environment = *env == "development"  ? core::Environment::Development
                         : *env == "staging"    ? core::Environment::Staging
                         : *env == "production" ? core::Environment::Production
                                                : core::Environment::Local;
  }
  // A URL that asks for read-only stays read-only.
  const auto read_only = dev("QUARN_DEV_READONLY");
  config.read_only = config.read_only || (read_only && *read_only == "1");
  config.save_password = false;
  // Its tabs alone may be kept under QUARN_DEV_TABS_KEY.
  saved::set_dev_tabs_connection(config.id);
  armed_ = true;
  connect_pending_ = true;
  ws_.connect(std::move(config), std::move(parsed->password));
}

void DevHooks::open_saved(const std::string& id) {
  // Read once and taken out of the environment: no later connection, and
  // no program this one starts, sees the password.
  std::optional<std::string> password = dev("QUARN_DEV_PASSWORD");
  qunsetenv("QUARN_DEV_PASSWORD");
  qunsetenv("QUARN_DEV_CONNECTION");
  auto config = core::find_connection(*ws_.store(), id);
  if (!config) return;
  if (password) {
    armed_ = true;
    connect_pending_ = true;
    ws_.connect(std::move(*config), std::move(*password));
  } else {
    // As a double click in the manager: the stored password, or the prompt.
    ws_.welcome()->connect_or_ask_password(*config);
  }
}

void DevHooks::connect_starting(bool accepted) {
  const bool dev = std::exchange(connect_pending_, false);
  if (accepted) attempt_in_flight_ = dev;
}

void DevHooks::connect_finished(bool opened, uint64_t serial) {
  if (std::exchange(also_in_flight_, false)) {
    // The next one once this connect has been entered.
    QTimer::singleShot(0, this, [this] { connect_next_also(); });
    return;
  }
  if (!std::exchange(attempt_in_flight_, false)) return;
  if (!opened) {
    armed_ = false;
    return;
  }
  entry_serial_ = serial;
}

void DevHooks::objects_loaded(uint64_t serial) {
  const OpenConnection* current = ws_.active_connection();
  if (!armed_ || serial != entry_serial_ || current == nullptr || current->serial != serial) return;
  armed_ = false;
  run_automation();
}

void DevHooks::run_grid_step(const std::string& step) {
  const size_t colon = step.find(':');
  const std::string command = step.substr(0, colon);
  const TabEntry* t = ws_.active_tab_entry();
  if (t != nullptr && ws_.active_grid_of_tab(*t) != nullptr) {
    if (command == "confirm") {
      // Never a question asked on a production connection.
      const OpenConnection* c = ws_.active_connection();
      const bool production =
          c != nullptr && c->config.environment == core::Environment::Production;
      if (!(production && ws_.modal_state() &&
            ws_.modal_state()->request.kind == ModalKind::Confirm)) {
        ws_.confirm_modal();
      }
    } else if (command == "text") {
      if (view_api::TabView* tab = t->tab_view()) tab->dev_step("text", "");
    } else if (command == "export" || command == "sqlcopy") {
      // The grid menu's "Export…" and "SQL with Options…".
      grid::open_export_dialog(*ws_.active_grid_of_tab(*t), command == "sqlcopy", true);
    }
    // The other steps act on the grid's cursor, selection and edits, which
    // the grid exposes once it is built.
  }
  ws_.render();
}

void DevHooks::run_automation() {
  // In this order: what a step opens is the tab the next ones act on.
  step_tabs(ws_);
  step_sql(ws_);
  step_table(ws_);
  step_diagram(ws_);
  step_server(ws_);
  // 6. The palette.
  if (flag("QUARN_DEV_PALETTE")) ws_.open_command_palette(PaletteMode::Search);
  step_benchmark(ws_);
  step_selection(ws_);
  step_grid(ws_);
  step_settings(ws_);
  step_zoom(ws_);
  step_join_toolbar(ws_);
  // 13. About.
  if (flag("QUARN_DEV_ABOUT")) ws_.open_about();
  step_dump(ws_);
  step_join(ws_);
  step_table_export(ws_);
}

}  // namespace quarn::app
