// The development hooks' start-up automation: environment variables that
// drive the window once the development connection has listed its objects.
#include <QPointer>
#include <QTimer>
#include <cstdlib>

#include "core/json.h"
#include "src/app.h"
#include "src/erd/erd_tab.h"
#include "src/join_builder.h"
#include "src/kit/editor.h"
#include "src/query/query_tab.h"
#include "src/server/server_tab.h"
#include "src/table/table_tab.h"

namespace quarn::app {

namespace {

// run_dev_automation reads its variables one after another and acts on those that are set, so an
// earlier step can decide which tab a later one finds active. Some steps act at once; others wait
// on a QTimer, from 1 s to 3.2 s, and then check that the tab or the workspace still exists. Grid
// steps run as a chain through run_grid_step. An unset variable or one that is not valid UTF-8
// counts as absent, while dev() hands on an empty one as set.
std::optional<std::string> dev(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !core::json::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// On for the exact text "1" alone: "true", "0" and an empty value are off, as is an unset
// variable.
bool flag(const char* name) {
  const auto v = dev(name);
  return v && *v == "1";
}

// Any other text, an empty one included, gives 0 rather than an error.
int subtab_by_name(const std::string& name) {
  if (name == "structure") return 1;
  if (name == "indexes") return 2;
  if (name == "fks") return 3;
  if (name == "ddl") return 4;
  return 0;
}

}  // namespace

// With no active tab, no grid on it or an unknown command, the step only renders, and the chain of
// steps goes on.
void Workspace::run_grid_step(const std::string& step) {
  const size_t colon = step.find(':');
  // Keeps what stands before the first colon: "text:1" gives "text". Without a colon the position
  // is npos and substr returns the whole step.
  const std::string command = step.substr(0, colon);
  const TabEntry* t = active_tab_entry();
  if (t != nullptr && active_grid_of_tab(*t) != nullptr) {
    if (command == "confirm") {
      // Never a question asked on a production connection.
      const OpenConnection* c = active_connection();
      // No active connection counts as not production.
      const bool production =
          c != nullptr && c->config.environment == core::Environment::Production;
      // On production a Confirm modal stays open for the user to answer; the other kinds go on to
      // confirm_modal, which returns at once when no modal is open.
      if (!(production && modal && modal->request.kind == ModalKind::Confirm)) confirm_modal();
    } else if (command == "text") {
      if (auto* q = qobject_cast<query::QueryTab*>(t->view.data())) {
        q->set_text_mode(true);
        q->update();
      }
    }
    // The other steps act on the grid's cursor, selection and edits, which
    // the grid exposes once it is built.
  }
  render();
}

void Workspace::run_dev_automation() {
  // Callbacks that run after this method has returned hold this pointer, which turns null when the
  // workspace is destroyed. The three helper lambdas below capture plain this, since they are
  // called only while the method runs.
  QPointer<Workspace> self = this;
  const auto active_kind = [this]() -> std::optional<TabKind> {
    const TabEntry* t = active_tab_entry();
    return t != nullptr ? std::optional(t->kind) : std::nullopt;
  };
  const auto port_3306 = [this] {
    const OpenConnection* c = active_connection();
    return c != nullptr && c->config.port == 3306;
  };
  const auto current_db = [this]() -> std::string {
    const OpenConnection* c = active_connection();
    return c != nullptr ? c->database : "";
  };

  // 1. SQL into the query tab, run as a whole.
  if (const auto sql = dev("QUARN_DEV_SQL")) {
    if (const TabEntry* t = active_tab_entry()) {
      // The cast gives null for a tab of another kind, and the SQL is then left unused.
      if (auto* q = qobject_cast<query::QueryTab*>(t->view.data())) {
        q->editor()->setText(QString::fromStdString(*sql));
        q->run_all();
      }
    }
  }
  // 2. A table tab.
  if (const auto table = dev("QUARN_DEV_TABLE")) {
    const DottedName n = dev_dotted(*table);
    // A name without a database part falls back to the active connection's database.
    open_table_tab(n.database.value_or(current_db()), n.table, std::nullopt, {0, 0});
  }
  // 3. The table scenario on the tab active now.
  if (active_kind() == TabKind::Table) {
    // The tab may be closed during the 1.8 s wait; the pointer is then null and the callback
    // returns.
    QPointer<table::TableTab> tab = qobject_cast<table::TableTab*>(active_tab_entry()->view.data());
    const auto seg = dev("QUARN_DEV_SEG");
    const bool filter = flag("QUARN_DEV_FILTER");
    // The edit scenario and its commit wait for the table tab's grid.
    QTimer::singleShot(1800, this, [tab, seg, filter] {
      if (!tab) return;
      if (seg) tab->active_subtab = subtab_by_name(*seg);
      // This toggles the bar, so one that is already shown gets hidden.
      if (filter) tab->filter_bar_shown = !tab->filter_bar_shown;
      tab->update();
    });
  }
  // 4. A diagram.
  if (const auto erd = dev("QUARN_DEV_ERD")) {
    // Empty text and "1" both stand for the current database; other text is taken as a database
    // name.
    const std::string database = erd->empty() || *erd == "1" ? current_db() : *erd;
    open_erd_tab(database, dev("QUARN_DEV_ERD_FOCUS"));
  }
  // 5. The server tab.
  if (const auto server = dev("QUARN_DEV_SERVER")) {
    open_server_tab();
    if (active_kind() == TabKind::Server) {
      QPointer<server::ServerTab> tab =
          qobject_cast<server::ServerTab*>(active_tab_entry()->view.data());
      // Not scheduled when the active connection uses port 3306.
      if (*server == "kill" && !port_3306()) {
        QTimer::singleShot(1500, this, [tab] {
          if (tab) tab->kill_first_sleep_query();
        });
      } else if (*server == "dashboard" && tab) {
        tab->dashboard = true;
        tab->update();
      }
    }
  }
  // 6. The palette.
  if (flag("QUARN_DEV_PALETTE")) open_command_palette(PaletteMode::Search);
  // 7. A benchmark.
  if (flag("QUARN_DEV_BENCH")) {
    std::optional<std::string> table = dev("QUARN_DEV_BENCH_TABLE");
    if (!table) {
      const OpenConnection* c = active_connection();
      if (c != nullptr && c->objects) {
        const core::session::TableInfo* best = nullptr;
        for (const auto& t : c->objects->tables) {
          if (t.kind != core::session::ObjectKind::Table) continue;
          // Only real tables compete, and >= lets the later of two equals win: with 10, 50 and 50
          // rows the third is taken. Without a table, best stays null and no benchmark opens.
          if (best == nullptr || t.rows >= best->rows) best = &t;
        }
        if (best != nullptr) table = c->objects->database + "." + best->name;
      }
    }
    if (table) {
      const auto rows = dev("QUARN_DEV_BENCH_ROWS");
      // An unset count and one that dev_unsigned rejects both give 1,000,000 rows.
      open_select_tab(*table, rows ? dev_unsigned(*rows).value_or(1'000'000) : 1'000'000);
    }
  }
  // 8. A selection, once the grid has rows.
  if (const auto select = dev("QUARN_DEV_SELECT")) {
    std::vector<uint64_t> numbers;
    for (const auto& piece : dev_list(*select)) {
      // Rejected pieces are dropped before the count is checked: five pieces with one bad still
      // make four, while four with one bad make three and nothing is scheduled.
      if (const auto n = dev_unsigned(piece)) numbers.push_back(*n);
    }
    if (numbers.size() == 4) {
      QTimer::singleShot(2500, this, [self] {
        if (!self) return;
        // Setting the rectangle waits for the grid's selection; the
        // inspector follows the cursor meanwhile.
        self->sync_inspector();
        self->render();
      });
    }
  }
  // 9. Grid steps, 0.9 s apart.
  if (const auto grid = dev("QUARN_DEV_GRID")) {
    // The list and the function sit behind shared pointers because the timers use them after this
    // method's locals are gone.
    auto steps = std::make_shared<std::vector<std::string>>(dev_list(*grid));
    auto next = std::make_shared<std::function<void(size_t)>>();
    *next = [self, steps, next](size_t i) {
      if (i >= steps->size()) return;
      if (self) self->run_grid_step((*steps)[i]);
      // The next step is scheduled only after this one has run, so steps start at about 3.2 s, 4.1
      // s, 5.0 s and so on. This timer has no context object, hence the check of self before each
      // step.
      QTimer::singleShot(900, [next, i] { (*next)(i + 1); });
    };
    QTimer::singleShot(3200, this, [next] { (*next)(0); });
  }
  // 10. Settings.
  if (flag("QUARN_DEV_SETTINGS")) {
    ModalRequest r;
    r.kind = ModalKind::Settings;
    open_modal(std::move(r));
  }
  // 11. Text size steps.
  if (const auto zoom = dev("QUARN_DEV_ZOOM")) {
    if (const auto n = dev_signed(*zoom); n && *n != 0) {
      // At most 20 steps: "-50" runs command 16 twenty times, "3" runs command 15 three times, and
      // 0 is skipped above.
      const int steps = std::min(std::abs(static_cast<int64_t>(*n)), int64_t{20});
      const int id = *n > 0 ? 15 : 16;
      QTimer::singleShot(1000, this, [self, steps, id] {
        for (int i = 0; i < steps && self; ++i) self->run_palette_command(id);
      });
    }
  }
  // 12. The join builder from the query tab's editor.
  if (flag("QUARN_DEV_JOIN_TOOLBAR") && active_kind() == TabKind::Query) {
    QWidget* q = active_tab_entry()->view.data();
    // The method is looked up by name first, so a view without it gets an empty join builder
    // instead of a failed call.
    if (q->metaObject()->indexOfMethod("open_join_builder_from_editor()") >= 0) {
      QMetaObject::invokeMethod(q, "open_join_builder_from_editor");
    } else {
      open_join_builder(std::nullopt, std::nullopt, std::nullopt);
    }
  }
  // 13. About.
  if (flag("QUARN_DEV_ABOUT")) open_about();
  // 14. Dump.
  if (const auto dump = dev("QUARN_DEV_DUMP")) {
    // Split at the first dot: "shop.orders" gives database "shop" and table "orders", and "a.b.c"
    // gives "a" and "b.c".
    const size_t dot = dump->find('.');
    if (dot == std::string::npos) {
      open_dump_dialog(*dump, std::nullopt);
    } else {
      open_dump_dialog(dump->substr(0, dot), dump->substr(dot + 1));
    }
  }
  // 15. The join builder.
  if (const auto join = dev("QUARN_DEV_JOIN")) {
    std::vector<std::string> tables;
    for (auto& piece : dev_list(*join)) {
      // "1" merely switches the step on, so it is not taken as a table name; the builder then
      // opens without tables. Of three or more names the first two are used.
      if (!piece.empty() && piece != "1") tables.push_back(std::move(piece));
    }
    join_builder::JoinSeed seed;
    if (const auto kind = dev("QUARN_DEV_JOIN_KIND")) seed.kind = join_kind_by_name(*kind);
    if (const auto add = dev("QUARN_DEV_JOIN_ADD"); add && !add->empty()) seed.add_table = *add;
    seed.show_counts = flag("QUARN_DEV_JOIN_COUNTS");
    seed.show_columns = flag("QUARN_DEV_JOIN_COLUMNS");
    seed.pick_columns = flag("QUARN_DEV_JOIN_PICK");
    // Three outcomes: unset or empty leaves the seed's default, "run" gives true, other text gives
    // false.
    if (const auto insert = dev("QUARN_DEV_JOIN_INSERT"); insert && !insert->empty()) {
      seed.insert = *insert == "run";
    }
    open_join_builder(tables.size() > 0 ? std::optional(tables[0]) : std::nullopt,
                      tables.size() > 1 ? std::optional(tables[1]) : std::nullopt, seed);
  }
  // 16. The export of a whole table.
  if (const auto table = dev("QUARN_DEV_EXPORT_TABLE")) {
    if (has_active_connection()) open_table_export(current_db(), *table);
  }
}

}  // namespace quarn::app
