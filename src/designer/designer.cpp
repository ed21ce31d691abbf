/*
 * Edits a table's structure as a working definition and turns the difference from the server's
 * definition into DDL statements. A load on a worker thread fills loaded_ and edited_; edits
 * change edited_ alone, and recompute_changes() then derives the issues and statements from the
 * two. designer_apply() checks those statements and may stop at a question, while start_apply()
 * runs them on a worker and reloads the table. The state is shared through status_: while it is
 * Confirm or Applying, edits are refused, so what was shown is what runs. An empty loaded_ means
 * that the table is new.
 */
#include "src/designer/designer.h"

#include <QLineEdit>
#include <algorithm>
#include <cstdlib>

#include "core/runtime.h"
#include "core/sql/classify.h"
#include "core/text.h"

namespace quarn::designer {

namespace ddl = core::ddl;
using ddl::FieldKey;
using Kind = DesignerStatus::Kind;

namespace {

std::optional<std::string> dev_var(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable gives none, while one set to nothing gives an empty string, so the hooks can
  // test for presence alone.
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The server's own sentence of a failed statement, without the notes the
// runner adds after a blank line.
std::string first_paragraph(const std::string& text) {
  // "Duplicate column\n\nA note" gives "Duplicate column"; text without a blank line comes back
  // whole.
  const size_t cut = text.find("\n\n");
  return cut == std::string::npos ? text : text.substr(0, cut);
}

std::shared_ptr<const ddl::SchemaModel> ddl_model(const core::session::SchemaInfo& info) {
  auto m = std::make_shared<ddl::SchemaModel>();
  m->database = info.database;
  for (const auto& [label, cols] : info.columns) {
    // Indexing makes the entry before the columns are copied, so a table listed without columns is
    // still known to the model.
    auto& out = m->columns[label];
    for (const auto& c : cols)
      out.push_back(ddl::SchemaColumn{c.name, c.column_type, c.key, c.nullable});
  }
  return m;
}

// The object name of a field's input: "in-" and the field, with the
// element's number where the field has one.
QString input_name(const FieldKey& key) {
  using K = FieldKey::Kind;
  const char* code = "";
  switch (key.kind) {
    case K::ColumnName:
      code = "name";
      break;
    case K::ColumnLength:
      code = "len";
      break;
    case K::ColumnScale:
      code = "sc";
      break;
    case K::ColumnValues:
      code = "val";
      break;
    case K::ColumnDefault:
      code = "def";
      break;
    case K::ColumnComment:
      code = "cmt";
      break;
    case K::ColumnExpression:
      code = "gen";
      break;
    case K::IndexName:
      code = "ixn";
      break;
    case K::IndexComment:
      code = "ixc";
      break;
    case K::PartLength:
      code = "ipl";
      break;
    case K::PartExpression:
      code = "ipe";
      break;
    case K::ForeignKeyName:
      code = "fkn";
      break;
    case K::TableName:
      // The three table-level fields exist once per designer, so their names carry no number and
      // return early.
      return "in-tn";
    case K::TableComment:
      return "in-tcm";
    case K::AutoIncrement:
      return "in-aiv";
  }
  // An index part needs both its index and its position in one number: index 3, position 2 gives 3
  // * 64 + 2 = 194, as in "in-ipl-194". The numbers stay distinct as long as positions are below
  // 64. The widening to 64 bits comes before the multiplication, so a large element number can't
  // wrap.
  const uint64_t n = key.kind == K::PartLength || key.kind == K::PartExpression
                         ? uint64_t(key.element) * 64 + key.position
                         : key.element;
  return QString("in-%1-%2").arg(code).arg(n);
}

}  // namespace

// dialect_ reads setup.connection, which connection_ then moves from. Members initialise in the
// order the class declares them, not the order written here, so dialect_ has to be declared ahead
// of connection_. setup.table is copied, not moved, because the body reads it again.
Designer::Designer(DesignerSetup setup, QWidget* parent)
    : QWidget(parent),
      dialect_(ddl::ddl_dialect(setup.connection.driver)),
      caller_(std::move(setup.caller)),
      connection_(std::move(setup.connection)),
      database_(std::move(setup.database)),
      table_name_(setup.table),
      dev_driven_(setup.dev_driven),
      setup_schema_changed_(std::move(setup.schema_changed)) {
  // start_load() takes the table name from edited_, so the name must be in place before the load
  // starts.
  edited_.schema = database_;
  edited_.name = setup.table;
  edited_.loaded_name = setup.table;
  // This flavor, parsed from the version text, serves until a successful load replaces choices_ as
  // a whole.
  choices_.flavor = ddl::parse_server_flavor(setup.server_version);
  build_frame();
  render();
  // Without a caller nothing is loaded, so session_ stays unset here and start_apply() has nothing
  // to run on.
  if (caller_) start_load();
}

Designer::~Designer() = default;

// The caller's settings win over the connection record; the record answers only when there is no
// caller. read_only() and safe_mode() follow the same rule.
bool Designer::production() const {
  const core::Environment env =
      caller_ ? caller_->core->settings().environment : connection_.environment;
  return env == core::Environment::Production;
}

bool Designer::read_only() const {
  return caller_ ? caller_->core->settings().read_only : connection_.read_only;
}

bool Designer::safe_mode() const {
  return caller_ ? caller_->core->settings().safe_mode : connection_.safe_mode;
}

// ---------------------------------------------------------------------------
// Loading.

void Designer::start_load() {
  // The worker gets its own copies of the caller and the names, so it never reads the widget's
  // members from another thread.
  auto task =
      core::db_runtime().spawn_blocking([caller = caller_, db = database_, table = edited_.name] {
        return core::session::load_table_definition(caller, db, table);
      });
  load_task_ = kit::deliver_to(this, task, [this](const auto& done) {
    if (done.error()) {
      load_finished(nullptr, done.error_message());
    } else {
      load_finished(&done.get());
    }
  });
}

// Takes three outcomes: a null result is a task that failed, with its reason in task_failure; a
// result holding an error is a load that failed; otherwise the definition is adopted. Both
// failures leave loaded_ and edited_ as they were, and every outcome goes on to recompute and
// draw.
void Designer::load_finished(const LoadResult* result, const std::string& task_failure) {
  loading_ = false;
  if (result == nullptr) {
    load_error_ = task_failure;
  } else if (!*result) {
    load_error_ = result->error();
  } else {
    const core::session::LoadedTable& r = **result;
    session_ = r.session;
    if (r.schema) catalog_ = ddl_model(*r.schema);
    choices_ = r.structure.choices;
    if (r.structure.table) {
      loaded_ = *r.structure.table;
      edited_ = *r.structure.table;
    } else {
      // With loaded_ empty, recompute_changes() passes a null base, so the whole definition counts
      // as new instead of as a change to an existing table.
      loaded_.reset();
      edited_ = new_table();
    }
    load_error_.reset();
  }
  pairing_issues_.clear();
  // The inputs still hold text of the previous definition; dropping them makes field_input() build
  // fresh ones from edited_.
  clear_inputs();
  // The view is built once, at the end.
  holding_render_ = true;
  recompute_changes();
  // The hooks follow the recompute because one of them may apply, and that reads issues_ and
  // statements_.
  if (dev_driven_) run_dev_hooks();
  holding_render_ = false;
  render();
}

// A table that isn't there opens as a new one of the tab's name.
ddl::TableDef Designer::new_table() const {
  ddl::TableDef t = dialect_->new_table(database_, choices_);
  // With an empty tab name the dialect's own name for a new table stays.
  if (!table_name_.empty()) t.name = table_name_;
  return t;
}

// Deletion is put off to the event loop, so an input may be dropped while one of its own signals
// is being handled. The map is emptied at once, so a later lookup can't find a widget that is
// about to go.
void Designer::clear_inputs() {
  for (auto& [key, input] : inputs_) {
    if (input) input->deleteLater();
  }
  inputs_.clear();
}

// ---------------------------------------------------------------------------
// The change set.

void Designer::recompute_changes() {
  ddl::ChangeSet set = ddl::compute_change_set(*dialect_, loaded_ ? &*loaded_ : nullptr, edited_,
                                               choices_, catalog_.get());
  issues_ = std::move(set.issues);
  // The computed issues start afresh on each call, so the pairing issues of the last partial apply
  // are added again here until a reload, a full apply or a discard clears them.
  issues_.insert(issues_.end(), pairing_issues_.begin(), pairing_issues_.end());
  // The comparison has to come before the move below, which replaces the old statements; an
  // unchanged list does not mark the preview as dirty.
  if (set.statements != statements_) preview_dirty_ = true;
  statements_ = std::move(set.statements);
  // A result message lasts until there is something new to apply. After a full apply the list is
  // normally empty and "Applied 2 statements" stays; the first edit that yields a statement clears
  // it. Callers that set an Error with statements left must therefore set it after this call.
  if ((status_.kind == Kind::Success || status_.kind == Kind::Error) && !statements_.empty()) {
    status_ = {};
  }
  refresh();
}

// The common path for structural edits: change edited_, derive the statements, then draw. With
// rebuild false the caller gets the refresh() inside recompute_changes() but no render().
void Designer::edit(const std::function<void(ddl::TableDef&)>& change, bool rebuild) {
  // Behind a confirmation and during a run the definition stays as shown.
  if (status_.kind == Kind::Confirm || status_.kind == Kind::Applying) return;
  change(edited_);
  recompute_changes();
  if (rebuild) render();
}

void Designer::add_designer_column() {
  // The selection and the tab are set inside the change, so an edit refused during a confirmation
  // or a run moves neither. The column selected before guides where the new one goes, and the new
  // one then becomes the selection.
  edit([this](ddl::TableDef& t) {
    selected_column_ = ddl::add_new_column(*dialect_, t, next_column_number_, selected_column_);
    tab_ = DesignerTab::Columns;
  });
}

void Designer::add_designer_index(ddl::IndexKind kind) {
  edit([&](ddl::TableDef& t) {
    selected_index_ = ddl::add_new_index(*dialect_, t, kind, selected_column_);
    tab_ = DesignerTab::Indexes;
  });
}

void Designer::add_designer_foreign_key() {
  edit([this](ddl::TableDef& t) {
    selected_fk_ = ddl::add_new_foreign_key(*dialect_, t, selected_column_);
    tab_ = DesignerTab::ForeignKeys;
  });
}

void Designer::set_tab(DesignerTab tab) {
  tab_ = tab;
  render();
}

void Designer::select_column(uint32_t id) {
  if (selected_column_ == id) return;
  selected_column_ = id;
  render();
}

void Designer::toggle_index_selection(uint32_t id) {
  // Toggling the selected index again clears the selection; another id replaces it. Foreign keys
  // work the same way.
  selected_index_ = selected_index_ == id ? std::nullopt : std::optional<uint32_t>(id);
  render();
}

void Designer::toggle_fk_selection(uint32_t id) {
  selected_fk_ = selected_fk_ == id ? std::nullopt : std::optional<uint32_t>(id);
  render();
}

void Designer::set_column_type(uint32_t id, const std::string& type_name) {
  // A type name the dialect doesn't know is ignored, so the column keeps its present type.
  if (dialect_->type_info(type_name) == nullptr) return;
  edit([&](ddl::TableDef& t) { ddl::set_column_type(*dialect_, t, id, type_name); });
  // A type change can alter the length, scale and values, but existing inputs are reused and would
  // keep their old text. setText() does not emit textEdited, so rewriting them here does not come
  // back as an edit.
  for (auto k :
       {FieldKey::Kind::ColumnLength, FieldKey::Kind::ColumnScale, FieldKey::Kind::ColumnValues}) {
    auto it = inputs_.find(FieldKey::of(k, id));
    if (it != inputs_.end() && it->second) {
      it->second->setText(QString::fromStdString(ddl::field_text(edited_, it->first)));
    }
  }
}

bool mysql_family(const ddl::ServerFlavor& f) {
  return f.kind == ddl::FlavorKind::MySql || f.kind == ddl::FlavorKind::MariaDb;
}

// Builds the default modes a column may choose from, by server, version and type. A nullable TEXT
// column gets None, NULL and Expression on MySQL 8.0.13, but None, NULL, Value and Expression on
// MariaDB 10.2.1.
std::vector<std::string> default_modes(const ddl::DdlDialect& dialect, const ddl::ServerFlavor& f,
                                       const ddl::ColumnDef& c) {
  using G = ddl::TypeGroup;
  const ddl::TypeInfo* info = dialect.type_info(c.type.name);
  // An unknown type falls into group Other with an empty name, so it is offered a literal value
  // but no clock.
  const G group = info ? info->group : G::Other;
  const std::string_view name = info ? info->name : std::string_view();
  const bool mysql = mysql_family(f);
  const bool mariadb_defaults =
      f.kind == ddl::FlavorKind::MariaDb && ddl::version_at_least(f, 10, 2, 1);
  std::vector<std::string> out = {"None"};
  if (c.nullable) out.push_back("NULL");
  // MySQL refuses a literal DEFAULT on TEXT, BLOB, JSON and geometry
  // columns; the other servers take one.
  const bool large =
      group == G::Text || group == G::Blob || group == G::Json || group == G::Spatial;
  if (!mysql || !large || mariadb_defaults) out.push_back("Value");
  // The MySQL family takes it on DATETIME and TIMESTAMP only; the others
  // write their own clock for each date and time type.
  const bool clock = mysql ? name == "DATETIME" || name == "TIMESTAMP"
                           : group == G::DateTime && name != "INTERVAL";
  if (clock) out.push_back("CURRENT_TIMESTAMP");
  if ((f.kind == ddl::FlavorKind::MySql && ddl::version_at_least(f, 8, 0, 13)) ||
      mariadb_defaults) {
    out.push_back("Expression");
  }
  using DK = ddl::ColumnDefault::Kind;
  const char* own = c.default_.kind == DK::Null               ? "NULL"
                    : c.default_.kind == DK::Literal          ? "Value"
                    : c.default_.kind == DK::Expression       ? "Expression"
                    : c.default_.kind == DK::CurrentTimestamp ? "CURRENT_TIMESTAMP"
                                                              : "None";
  // The mode the column already has is listed even where the server rules leave it out, so the
  // present state can be shown. A literal default on a MySQL TEXT column, for example, adds
  // "Value" at the end.
  if (std::find(out.begin(), out.end(), own) == out.end()) out.push_back(own);
  return out;
}

// Expression parts need MySQL 8.0.13 or later and a plain or unique index; MariaDB gets none,
// whatever its version.
bool offers_expression_parts(const ddl::ServerFlavor& f, ddl::IndexKind kind) {
  return (kind == ddl::IndexKind::Unique || kind == ddl::IndexKind::Index) &&
         f.kind == ddl::FlavorKind::MySql && ddl::version_at_least(f, 8, 0, 13);
}

void Designer::set_default_mode(uint32_t id, const std::string& mode) {
  // The text is taken from the live input before the edit, so what stands in the field can go
  // along with the new mode; without an input the text is empty.
  auto it = inputs_.find(FieldKey::of(FieldKey::Kind::ColumnDefault, id));
  const std::string text =
      it != inputs_.end() && it->second ? it->second->text().toStdString() : std::string();
  edit([&](ddl::TableDef& t) { ddl::set_default_mode(t, id, mode, text); });
}

void Designer::restore_dropped_column(const std::string& name) {
  // A new table has no loaded columns to bring back.
  if (!loaded_) return;
  if (status_.kind == Kind::Confirm || status_.kind == Kind::Applying) return;
  // This does not go through edit(), because the model may decline the name, and then nothing is
  // recomputed or drawn.
  if (!ddl::restore_dropped_column(&*loaded_, edited_, name)) return;
  recompute_changes();
  render();
}

// Allowed behind a confirmation, which it withdraws by resetting the status, but not during a run,
// whose result still relies on the present definitions.
void Designer::discard() {
  if (status_.kind == Kind::Applying) return;
  if (loaded_) {
    edited_ = *loaded_;
  } else {
    edited_ = new_table();
  }
  pairing_issues_.clear();
  clear_inputs();
  status_ = {};
  recompute_changes();
  render();
}

void Designer::close_status() {
  // Closing the line of a run that is still going does not stop it.
  if (status_.kind == Kind::Applying) return;
  // Closing a confirmation withdraws the question, and edits are accepted again.
  status_ = {};
  refresh();
  render();
}

void Designer::toggle_sql() {
  show_sql_ = !show_sql_;
  refresh();
}

// Hands out one input per field and gives the same one back until clear_inputs() drops it. A
// caller that replaces edited_ as a whole must clear the inputs, or old text stays on show.
QLineEdit* Designer::field_input(const FieldKey& key, const QString& placeholder) {
  auto it = inputs_.find(key);
  if (it != inputs_.end() && it->second) return it->second;
  auto* input = new QLineEdit(QString::fromStdString(ddl::field_text(edited_, key)));
  input->setPlaceholderText(placeholder);
  style_input(input);
  input->setObjectName(input_name(key));
  input->setProperty("designer_input", true);
  // textEdited comes from typing, not from setText(), so only the user's changes reach the
  // definition. The key is captured by value because the handler outlives this call.
  connect(input, &QLineEdit::textEdited, this, [this, key](const QString& text) {
    if (status_.kind == Kind::Confirm || status_.kind == Kind::Applying) return;
    ddl::apply_field_text(edited_, key, text.toStdString());
    recompute_changes();
    // The table's name, comment and auto-increment value belong to no row, so they have no row
    // state to refresh.
    if (key.kind != FieldKey::Kind::TableName && key.kind != FieldKey::Kind::TableComment &&
        key.kind != FieldKey::Kind::AutoIncrement) {
      refresh_row_state(key.element);
    }
  });
  inputs_[key] = input;
  return input;
}

// setText() alone would change the display but not the definition; emitting textEdited by hand
// sends the text through the same handler as typing.
void Designer::type_into(const FieldKey& key, const QString& text) {
  QLineEdit* input = field_input(key);
  input->setText(text);
  emit input->textEdited(text);
}

std::string Designer::preview_text() const { return ddl::preview_sql_text(statements_); }

// ---------------------------------------------------------------------------
// Applying.

void Designer::designer_apply() {
  // One run at a time, and none before the load has brought a definition.
  if (loading_ || status_.kind == Kind::Applying) return;
  // The checks run in order: read-only, errors, an empty list, then risk. The first that applies
  // ends the call, so a question is asked only about statements that could run.
  if (read_only()) {
    status_ = {Kind::Error, "This connection is read-only: structure changes can't be applied."};
    render();
    return;
  }
  if (const size_t errors = ddl::error_count(issues_); errors > 0) {
    status_ = {Kind::Error, "Fix " + std::to_string(errors) + " " +
                                std::string(core::count_noun(errors, "error", "errors")) +
                                " first."};
    render();
    return;
  }
  if (statements_.empty()) return;
  // The first statement with a warning stops the loop, and its one question stands for the whole
  // list.
  for (const std::string& s : statements_) {
    if (auto warning =
            core::sql::risk_warning_for_dialect(s, safe_mode(), production(), connection_.driver)) {
      status_ = {Kind::Confirm, *warning};
      // The copy lets start_apply() see whether the list still is the one that was asked about.
      // Calling designer_apply() again only asks again; start_apply() is what goes past the
      // question.
      confirm_statements_ = statements_;
      render();
      return;
    }
  }
  start_apply();
}

void Designer::start_apply() {
  // The conditions are tested again because a confirmation may arrive some time after
  // designer_apply() made its checks. session_ is set only by a successful load, so nothing runs
  // before one.
  if (!session_ || read_only() || loading_ || status_.kind == Kind::Applying) return;
  // The confirmation ran exactly what it showed.
  if (status_.kind == Kind::Confirm && confirm_statements_ != statements_) return;
  // Set before the task is spawned, so edits and a second apply are refused from here on.
  status_ = {Kind::Applying, {}};
  render();
  const bool was_new = !loaded_;
  const size_t count = statements_.size();
  // Taken now because apply_finished() overwrites loaded_ before it matches names against the
  // earlier definition. For a new table the edited definition is the only one to compare with.
  const ddl::TableDef before = loaded_ ? *loaded_ : edited_;
  auto task = core::db_runtime().spawn_blocking(
      [session = session_, caller = caller_, statements = statements_, db = database_,
       new_name = edited_.name,
       old_name = loaded_ ? std::optional<std::string>(loaded_->name) : std::nullopt] {
        ApplyResult out;
        out.count = statements.size();
        out.run = core::session::run_ddl_statements(session, statements);
        if (caller) {
          // Reloaded on the worker, after the statements, under the new name first. If a rename
          // from "orders" to "orders2" failed, "orders2" finds no table and "orders" is tried;
          // that result is taken only if it found one, otherwise the first stays.
          LoadResult reload = core::session::load_table_definition(caller, db, new_name);
          if ((!reload || !reload->structure.table) && old_name && *old_name != new_name) {
            LoadResult by_old = core::session::load_table_definition(caller, db, *old_name);
            if (by_old && by_old->structure.table) reload = std::move(by_old);
          }
          out.reload = std::move(reload);
        }
        return out;
      });
  apply_task_ = kit::deliver_to(this, task, [this, was_new, count, before](const auto& done) {
    if (done.error()) {
      apply_task_lost(done.error_message());
      return;
    }
    apply_finished(done.get(), was_new, count, before);
  });
}

// Handles a task that ended without a result, so it is unknown how many statements ran. The reload
// tells what the server has now, while the user's edits are kept on top of it.
void Designer::apply_task_lost(const std::string& why) {
  status_ = {Kind::Error, "The apply did not finish: " + why +
                              "\nSome statements may have run; the structure is reloaded."};
  render();
  if (!caller_) return;
  auto task =
      core::db_runtime().spawn_blocking([caller = caller_, db = database_, table = edited_.name] {
        return core::session::load_table_definition(caller, db, table);
      });
  load_task_ = kit::deliver_to(this, task, [this](const auto& done) {
    if (done.error() || !done.get()) {
      load_error_ = "Reload failed: " + (done.error() ? done.error_message() : done.get().error());
    } else {
      const auto& r = *done.get();
      session_ = r.session;
      if (r.structure.table) {
        const ddl::TableDef before = loaded_ ? *loaded_ : edited_;
        loaded_ = *r.structure.table;
        pairing_issues_ = ddl::adopt_applied_names(edited_, before, *loaded_);
      }
    }
    // recompute_changes() clears an Error when statements remain, so the message is put aside and
    // restored.
    const DesignerStatus kept = status_;
    recompute_changes();
    status_ = kept;
    render();
  });
}

void Designer::apply_finished(const ApplyResult& result, bool was_new, size_t count,
                              const ddl::TableDef& before) {
  const bool ran_all = !result.run.error.has_value();
  // Others are told only when something stayed in effect: at least one statement ran and was not
  // rolled back.
  if ((result.run.count > 0 && !result.run.rolled_back) && setup_schema_changed_) {
    setup_schema_changed_();
  }
  if (result.reload) {
    const LoadResult& reload = *result.reload;
    if (!reload) {
      // When creating a new table failed, a failed reload adds nothing to the statement's own
      // error and is not reported.
      if (ran_all || !was_new) load_error_ = "Reload failed: " + reload.error();
    } else {
      session_ = reload->session;
      if (reload->schema) {
        catalog_ = ddl_model(*reload->schema);
      }
      if (reload->structure.table) {
        loaded_ = *reload->structure.table;
        if (ran_all) {
          // After a full run the server's definition replaces the edits, and the inputs are
          // rebuilt because the server may write values differently from what was typed.
          edited_ = *reload->structure.table;
          pairing_issues_.clear();
          clear_inputs();
        } else {
          // What already ran keeps its server name, so the rest starts
          // from the table as it now stands.
          pairing_issues_ = ddl::adopt_applied_names(edited_, before, *loaded_);
        }
      }
    }
  }
  DesignerStatus message;
  if (ran_all) {
    message = {Kind::Success, "Applied " + std::to_string(result.run.count) + " statement" +
                                  (result.run.count == 1 ? "" : "s") + " · structure reloaded"};
  } else {
    // The count covers completed statements, so the failed one is k + 1: with k = 2 of 5 the text
    // says that statement 3 of 5 failed and that 1–2 already ran.
    const size_t k = result.run.count;
    const std::string second =
        k == 0 || result.run.rolled_back
            ? std::string("Nothing was changed.")
            : "Statements 1–" + std::to_string(k) +
                  " already ran (DDL can't be rolled back); the preview now shows what's left.";
    // A CREATE text of several statements runs them one by one.
    const size_t total = std::max(count, k + 1);
    // With count 1 and k = 3, the total becomes 4 and the text reads "Statement 4 of 4", never "4
    // of 1".
    message = {Kind::Error, "Statement " + std::to_string(k + 1) + " of " + std::to_string(total) +
                                " failed: " + first_paragraph(*result.run.error) + "\n" + second};
  }
  // The message is set after the recompute, which would otherwise clear an Error while statements
  // are left.
  status_ = {};
  recompute_changes();
  status_ = message;
  render();
}

// ---------------------------------------------------------------------------
// Development hooks.

void Designer::run_dev_hooks() {
  if (const auto target = dev_var("QUARN_DEV_DESIGNER")) {
    if (*target == "fks") {
      tab_ = DesignerTab::ForeignKeys;
      selected_fk_ = edited_.foreign_keys.empty()
                         ? std::nullopt
                         : std::optional<uint32_t>(edited_.foreign_keys.front().id);
    } else if (*target == "indexes") {
      tab_ = DesignerTab::Indexes;
      selected_index_ = edited_.indexes.size() >= 2 ? std::optional<uint32_t>(edited_.indexes[1].id)
                                                    : std::nullopt;
    } else if (*target == "options") {
      tab_ = DesignerTab::Options;
    } else {
      // Other values are taken as a column name, compared without regard to ASCII case; if none
      // matches, no column is selected.
      selected_column_.reset();
      for (const auto& c : edited_.columns) {
        if (core::ascii_eq_ignore_case(c.name, *target)) {
          selected_column_ = c.id;
          break;
        }
      }
    }
  }
  if (dev_var("QUARN_DEV_DESIGNER_EDIT") && loaded_ && edited_.columns.size() >= 2) {
    auto& cols = edited_.columns;
    ddl::rename_column(edited_, cols[1].id, "contact_email");
    if (cols.size() >= 4) {
      cols[3].type = ddl::TypeSpec{"SMALLINT", {}, std::nullopt, std::nullopt, true, false};
    }
    ddl::ColumnDef nick = dialect_->new_column("nickname");
    nick.type = ddl::TypeSpec{"VARCHAR", {}, 64u, std::nullopt, false, false};
    // The last column is remembered by id before the insert, since inserting may move the
    // elements. Columns a, b, c, d, e become a, contact_email, nickname, c, d, with d now
    // SMALLINT.
    const uint32_t last = cols.back().id;
    cols.insert(cols.begin() + 2, std::move(nick));
    ddl::remove_column(edited_, last);
    // These edits bypass edit(), so the inputs and the statements have to be brought up to date
    // here, before the apply hook reads the statements.
    clear_inputs();
    recompute_changes();
  }
  // Only the presence of the variable counts, not its value, and a connection on port 3306 is left
  // alone.
  if (const auto apply = dev_var("QUARN_DEV_DESIGNER_APPLY"); apply && connection_.port != 3306) {
    // Whatever the value, a production or safe-mode question is asked.
    designer_apply();
  }
}

}  // namespace quarn::designer
