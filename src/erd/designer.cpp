// The diagram tab's designer mode on its state: staging edits on the canvas,
// the review that follows every change of the staged model, the
// relationship popover's state. The widget side (loads, apply, panels) is
// erd_tab.cpp's.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/text.h"
#include "src/erd/tab_logic.h"

namespace quarn::erd {

namespace erdc = core::erd;

// Edits made on the canvas become changes to a staged model held in `design`, from which a
// statement plan and a list of checks are derived. Edits go through stage_edit, which either
// changes the model at once and ends in refresh_staged, or asks the sink to load the table's
// definition first. refresh_staged prunes, rebuilds the graph and tells the sink, in that order.
// `design` is empty outside designer mode, so the methods test it before they touch it. The two
// functions at the end turn a typed prefix into column type suggestions and into the text a chosen
// one inserts.
void ErdTabState::refresh_review() {
  review_plan.clear();
  review_checks.clear();
  if (!design) return;
  review_plan = erdc::build_staged_plan(*design);
  if (schema) {
    // The name index belongs to one schema and is rebuilt when another schema has taken its place;
    // repeated reviews of the same schema reuse it.
    if (schema_names.schema != schema) schema_names = erdc::index_schema_names(schema);
    review_checks = erdc::check_staged_design(*design, schema_names);
  }
}

// A check with `warning` 0 is an error; other values don't block the apply. An empty list has no
// errors.
bool ErdTabState::review_has_errors() const {
  return std::any_of(review_checks.begin(), review_checks.end(),
                     [](const erdc::ReviewCheck& c) { return c.warning == 0; });
}

// Tables still loading block the apply, since their edits are not yet part of the plan. The review
// must be current: this reads the stored plan and checks and computes neither.
bool ErdTabState::apply_enabled() const {
  return design && design->loading.empty() && !review_has_errors() && !review_plan.empty() &&
         !design->applying;
}

// Pruning comes first, so that an edit which was taken back leaves no staged table for the graph
// to show.
void ErdTabState::refresh_staged() {
  if (design) erdc::prune_unchanged_staged_tables(*design);
  rebuild_graph();
  if (sink) sink->designer_changed();
}

void ErdTabState::stage_edit(const std::string& table, erdc::TableEdit edit) {
  // A null design is passed on and comes back as NoModel, so callers need no test of their own.
  switch (erdc::stage_table_edit(design ? &*design : nullptr, table, std::move(edit))) {
    case erdc::StageResult::Ran:
      refresh_staged();
      break;
    case erdc::StageResult::StartLoad:
      if (sink) sink->start_table_load(table);
      if (sink) sink->designer_changed();
      break;
    case erdc::StageResult::Queued:
    case erdc::StageResult::NoModel:
      break;
  }
}

void ErdTabState::stage_new_table(float x, float y) {
  if (!design) return;
  const core::ddl::ServerChoices choices =
      design->metadata ? *design->metadata : core::ddl::ServerChoices{};
  core::ddl::TableDef t = design->dialect->new_table(database, choices);
  // A new card starts with one column, however many the dialect proposes.
  if (t.columns.size() > 1) t.columns.resize(1);
  auto taken = [&](const std::string& n) { return graph->index.count(n) > 0; };
  std::string name = "new_table";
  for (uint64_t k = 2; taken(name); ++k) name = "new_table_" + std::to_string(k);
  t.name = name;
  design->new_table_counter += 1;
  // An empty `original` marks the table as new; discard_staged_changes relies on it. The counter
  // keeps the key independent of the name, which the inline input opened below can change.
  design->staged["+" + std::to_string(design->new_table_counter)] =
      erdc::StagedTable{std::move(t), std::nullopt};
  saved.positions[name] = {std::round(x), std::round(y)};
  selection = {name};
  refresh_staged();
  new_inline_input(InlineTarget{InlineKind::TableName, name, {}, 0});
}

void ErdTabState::stage_new_column(const std::string& table) {
  if (!design) return;
  const auto card = core::erd::table_index_by_name(*graph, table);
  if (!card) return;
  const auto& cols = graph->tables[*card].columns;
  const bool staged = erdc::find_staged_table(*design, table) != nullptr;
  const std::vector<std::string> none;
  auto queued_it = design->queued_columns.find(table);
  // Both branches are lvalues, so this binds without a copy; `none` has to outlive it. Once the
  // table is staged, the card's own columns are enough.
  const auto& queued =
      staged || queued_it == design->queued_columns.end() ? none : queued_it->second;
  auto taken = [&](const std::string& n) {
    return std::any_of(cols.begin(), cols.end(),
                       [&](const core::erd::ErdColumn& c) {
                         return core::ascii_eq_ignore_case(c.name, n);
                       }) ||
           std::any_of(queued.begin(), queued.end(),
                       [&](const std::string& q) { return core::ascii_eq_ignore_case(q, n); });
  };
  // With "Column" on the card and "column_2" queued, the result is "column_3", as case is ignored.
  std::string name = "column";
  for (uint64_t k = 2; taken(name); ++k) name = "column_" + std::to_string(k);
  // The card can't show the column before the table's definition has loaded. Noting the name here
  // keeps a second quick add from choosing it again.
  if (!staged) design->queued_columns[table].push_back(name);
  stage_edit(table, erdc::add_column_edit(name));
  InlineTarget target{InlineKind::ColumnName, table, name, 0};
  target.then_type = true;
  new_inline_input(target);
}

void ErdTabState::stage_relationship_drop(const std::string& table, const std::string& constraint) {
  if (!design) return;
  // Captured by value, because the confirmation may call it long after this method has returned;
  // by then designer mode may have ended, hence the second test.
  auto run = [this, table, constraint] {
    if (design) stage_edit(table, erdc::drop_foreign_key_edit(constraint));
    selected_relation.reset();
    if (sink) sink->designer_changed();
  };
  if (connection.production || connection.safe_mode) {
    const std::string message =
        "Staged only: nothing runs until you Review & Apply.\n\n" +
        erdc::drop_foreign_key_preview(connection.driver, table, constraint);
    if (sink) sink->confirm("Drop relationship " + constraint + "?", message, "Stage", run);
    return;
  }
  run();
}

void ErdTabState::stage_drop_columns(const std::vector<std::pair<std::string, std::string>>& pairs,
                                     const std::string& table, const std::string& column) {
  // The pairs are table and constraint. Foreign keys go before the column, as MySQL refuses to
  // drop a column that a foreign key still needs.
  for (const auto& [t, c] : pairs) {
    if (design) stage_edit(t, erdc::drop_foreign_key_edit(c));
  }
  if (design) stage_edit(table, erdc::drop_column_edit(column));
}

void ErdTabState::discard_staged_changes() {
  if (design) {
    for (const auto& [key, st] : design->staged) {
      // New tables exist nowhere but in the staged model, so their position and selection go with
      // them. Tables with an original keep both.
      if (!st.original) {
        saved.positions.erase(st.edited.name);
        std::erase(selection, st.edited.name);
      }
    }
    design->staged.clear();
    design->message.reset();
  }
  refresh_staged();
}

void ErdTabState::open_relationship_popover(size_t from_table, size_t from_column, size_t to_table,
                                            std::optional<size_t> to_column) {
  if (!design) return;
  std::optional<std::pair<float, float>> anchor;
  if (pointer) anchor = {static_cast<float>(pointer->x()), static_cast<float>(pointer->y())};
  auto open = erdc::open_relationship_popover(*design, *graph, from_table, from_column, to_table,
                                              to_column, anchor);
  // A toast means the relationship was refused; any popover already open stays as it is.
  if (open.toast) {
    if (sink) sink->notify(*open.toast);
    return;
  }
  if (!open.popover) return;
  design->popover = std::move(open.popover);
  if (sink) sink->designer_changed();
}

void ErdTabState::add_staged_relationship(const std::string& typed_name) {
  if (!design || !design->popover) return;
  if (!erdc::relationship_addable(*design->popover)) return;
  // Moved out and reset before staging, so the popover is already closed when stage_edit notifies
  // the sink.
  const erdc::RelationshipPopover p = std::move(*design->popover);
  design->popover.reset();
  const std::string name(core::trim_unicode(typed_name));
  stage_edit(p.child_table, erdc::apply_relationship_edit(erdc::relationship_edit_of(p, name)));
  if (sink) sink->designer_changed();
}

std::vector<const core::ddl::TypeInfo*> type_suggestions(const core::ddl::DdlDialect& dialect,
                                                         const core::ddl::ServerFlavor& flavor,
                                                         std::string_view typed) {
  std::vector<const core::ddl::TypeInfo*> out;
  // A parenthesis or a space means the user is past the type's name. The test runs on the
  // untrimmed text, so a trailing space ends the suggestions too.
  if (typed.find('(') != std::string_view::npos || typed.find(' ') != std::string_view::npos) {
    return out;
  }
  const std::string_view trimmed = core::trim_unicode(typed);
  std::string prefix;
  for (char c : trimmed) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') break;
    prefix += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  static constexpr std::string_view kCommon[] = {"INT",      "TEXT",     "DATE",    "JSON",
                                                 "BIGINT",   "VARCHAR",  "DECIMAL", "TINYINT",
                                                 "DATETIME", "TIMESTAMP"};
  for (const auto& t : dialect.types()) {
    if (out.size() == 8) break;
    if (!dialect.type_supported(t, flavor)) continue;
    // An empty prefix offers the common types alone. Otherwise the name must be longer than the
    // prefix: "int" can bring up INTEGER but not INT, which is already typed in full.
    const bool keep = prefix.empty() ? std::find(std::begin(kCommon), std::end(kCommon), t.name) !=
                                           std::end(kCommon)
                                     : t.name.size() > prefix.size() && t.name.starts_with(prefix);
    if (keep) out.push_back(&t);
  }
  return out;
}

std::string type_suggestion_text(const core::ddl::DdlDialect& dialect, std::string_view name) {
  const std::string n = core::ascii_lower(name);
  const core::ddl::TypeInfo* t = dialect.type_info(name);
  if (!t) return n;
  using Kind = core::ddl::TypeArgs::Kind;
  switch (t->args.kind) {
    case Kind::Length:
      // BINARY and CHAR get a length even where it is optional. With a default length of 10, CHAR
      // becomes "char(10)".
      if (t->args.required || t->name == "BINARY" || t->name == "CHAR") {
        return n + "(" + std::to_string(t->args.default_length) + ")";
      }
      return n;
    case Kind::PrecisionScale:
      return n + "(" + std::to_string(t->args.default_precision) + ",2)";
    case Kind::Values:
      return n + "('a','b')";
    default:
      return n;
  }
}

}  // namespace quarn::erd
