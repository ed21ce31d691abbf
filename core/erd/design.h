// The diagram designer's staged model: for every table the user touched on
// the canvas, the definition as the server has it and as the user wants it;
// the edits that wait for a definition still being read; the plan of
// statements that applying it runs, its checks, and the cards and marks the
// canvas draws for it. Pure: the loads and the apply live in design_io.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/ddl/dialect.h"
#include "core/ddl/table_def.h"
#include "core/erd/graph.h"
#include "core/records/connection.h"
#include "core/session/catalog.h"
#include "core/session/session.h"

namespace quarn::core::erd {

// The mark of a staged table (0 unchanged, 1 new, 2 altered) or of one of
// its columns or relationships (1 added, 2 changed, 3 dropped).
using StagedChangeKind = uint8_t;

struct StagedMarks {
  std::map<std::string, StagedChangeKind, std::less<>> tables;
  std::map<std::pair<std::string, std::string>, StagedChangeKind> columns;
  std::map<std::pair<std::string, std::string>, StagedChangeKind> relations;
};

struct StagedTable {
  ddl::TableDef edited;
  std::optional<ddl::TableDef> original;  // none: a table made on the canvas
};

// One relationship to stage on the referencing (child) table.
struct RelationshipEdit {
  std::string child_table, child_column, parent_table, parent_column;
  std::string name;
  std::string on_delete, on_update;
  std::string parent_type;
  std::optional<std::string> new_column_name;
  std::optional<std::string> fix_type;
  bool apply_fix = false;
  bool create_index = false;
};

// A one-shot change of a table's edited definition; it never fails.
using TableEdit = std::function<void(ddl::TableDef&, const ddl::DdlDialect&)>;

// The open new-relationship popover; the name is what its input holds.
struct RelationshipPopover {
  std::string child_table, child_column, parent_table, parent_column;
  std::string on_delete, on_update;
  std::string child_type, parent_type;
  std::optional<std::string> warning;
  std::optional<std::string> fix_type;
  std::optional<std::string> new_column_name;
  std::string name;
  float anchor_x = 300, anchor_y = 200;
  bool create_index = false;
  bool apply_fix = false;
};

struct ErdDesign {
  const ddl::DdlDialect* dialect = nullptr;
  Driver driver = Driver::MySQL;
  ddl::ServerFlavor flavour;
  std::map<std::string, StagedTable> staged;  // by key, bytewise
  std::unordered_map<std::string, std::vector<TableEdit>> queued;
  std::unordered_set<std::string> loading;
  // Names of new columns queued for a table still loading: the card does
  // not show them yet, and a second new column must not take the same name.
  std::unordered_map<std::string, std::vector<std::string>> queued_columns;
  session::SessionPtr session;  // the designer's own
  std::optional<ddl::ServerChoices> metadata;
  std::optional<std::string> message;
  std::optional<RelationshipPopover> popover;
  uint64_t new_table_counter = 0;
  bool review_open = false;
  bool applying = false;
  bool demo_ran = false;
};

// A fresh model for the driver, its flavour read from the version text.
ErdDesign new_erd_design(Driver driver, std::string_view server_version);

// The staged table whose edited definition bears the name (exact; the first
// in key order); null when none does.
StagedTable* find_staged_table(ErdDesign& design, std::string_view name);
const StagedTable* find_staged_table(const ErdDesign& design, std::string_view name);

// ---------------------------------------------------------------------------
// Edits.

TableEdit drop_foreign_key_edit(std::string constraint);
TableEdit drop_column_edit(std::string column);
TableEdit set_staged_column_type(std::string type_text, std::string column);
TableEdit set_staged_primary_key(std::string column);
// Refused (nothing changes) when another column has the new name, ASCII
// case ignored; the renamed column itself does not count, so "id" -> "ID"
// works.
TableEdit rename_staged_column(std::string new_name, std::string old_name);
TableEdit apply_relationship_edit(RelationshipEdit edit);
TableEdit add_column_edit(std::string name);
TableEdit rename_table_edit(std::string name);
TableEdit toggle_nullable_edit(std::string column);

// The edits as plain functions, for the callers that hold a definition.
void run_rename_staged_column(ddl::TableDef& table, const std::string& new_name,
                              const std::string& old_name);
// Whether the rename would be refused: some column other than the one named
// `old_name` (the first, ASCII case ignored) has `new_name`.
bool column_name_taken(const ddl::TableDef& table, std::string_view new_name,
                       std::string_view old_name);

bool constraint_name_taken(const std::unordered_set<std::string>& names, std::string_view name);

// ---------------------------------------------------------------------------
// Staging.

enum class StageResult : uint8_t {
  NoModel,    // nothing staged
  Ran,        // ran on the staged table; prune and rebuild follow
  Queued,     // joined the queue of a load in flight
  StartLoad,  // queued; the caller starts the table's load
};
StageResult stage_table_edit(ErdDesign* design, const std::string& table, TableEdit edit);

// Drops the staged tables that no longer differ from the server. True when
// one was removed.
bool prune_unchanged_staged_tables(ErdDesign& design);

// What a definition load brought.
struct TableLoadOutcome {
  enum class Kind : uint8_t { TaskFailure, LoadError, NotFound, Loaded };
  Kind kind = Kind::LoadError;
  std::string error;  // TaskFailure, LoadError
  std::optional<ddl::TableDef> table;
  std::optional<ddl::ServerChoices> metadata;
  session::SessionPtr session;
};
// Takes the table out of the loading set, runs its queued edits on the
// loaded definition and stages it. The toast to show, if any ("Couldn't
// load {}: {}", "Table {} wasn't found", the task's failure text).
std::optional<std::string> finish_staged_table_load(ErdDesign& design, const std::string& table,
                                                    TableLoadOutcome outcome);

// ---------------------------------------------------------------------------
// The plan.

struct PlannedStatement {
  std::string table;
  std::string statement;
};
// Foreign-key drops, then the rest, then constraint additions.
std::vector<PlannedStatement> build_staged_plan(const ErdDesign& design);
std::vector<std::string> plan_statements(const std::vector<PlannedStatement>& plan);
// Every statement followed by ";", joined by one blank line.
std::string review_sql_text(const std::vector<std::string>& statements);
bool has_staged_changes(const ErdDesign& design);

// ---------------------------------------------------------------------------
// Checks.

struct ReviewCheck {
  std::string table;
  uint8_t warning = 0;  // 1 warning, 0 error
  std::string message;
};

// The loaded schema's table names by ASCII-lower-cased name, built once per
// load, so a check looks its referenced tables up without a walk.
struct SchemaNameIndex {
  session::SchemaInfoPtr schema;
  std::unordered_map<std::string, std::vector<std::string>> by_lower;
};
SchemaNameIndex index_schema_names(session::SchemaInfoPtr schema);

// Each staged table validated by the dialect against the schema as it will
// be: an overlay of the staged tables over the loaded one.
std::vector<ReviewCheck> check_staged_design(const ErdDesign& design,
                                             const SchemaNameIndex& loaded);

// ---------------------------------------------------------------------------
// Cards, marks and the graph.

// One card row of a staged column.
ErdColumn staged_card_column(const ddl::DdlDialect& dialect,
                             const std::vector<std::string>& primary_key,
                             const ddl::TableDef& table, const ddl::ColumnDef& column);
// The card of a staged table; its table and column marks go into `marks`.
ErdTable build_staged_table_card(const ErdDesign& design, const StagedTable& staged,
                                 StagedMarks& marks);

// The graph of the loaded schema with the staged tables over it, and their
// marks (empty when nothing is staged).
std::pair<ErdGraph, StagedMarks> build_staged_graph(const session::SchemaInfo& schema,
                                                    const ErdDesign* design);

// The relationships that other tables hold on one column: (holding table,
// constraint), in graph order; self-references are left out.
std::vector<std::pair<std::string, std::string>> erd_column_relations(const ErdGraph& graph,
                                                                      std::string_view table,
                                                                      std::string_view column);

// ---------------------------------------------------------------------------
// The new-relationship popover.

// The longest name a constraint may have on the server: characters on
// MySQL and SQL Server, bytes on PostgreSQL.
std::string fit_identifier(Driver driver, std::string_view name, size_t suffix_len);
// "fk_{child}_{column}" cut to fit the dialect's limit, with "_2", "_3"
// added while the lower-cased name is taken; the suffixed name fits too.
std::string default_constraint_name(Driver driver, std::string_view child_table,
                                    std::string_view child_column,
                                    const std::unordered_set<std::string>& taken);
// The singular a new column is named after: categories -> category.
std::string singular_table_name(std::string_view name);
// The warning of relating the two type texts, or none.
std::optional<std::string> relationship_type_warning(const ddl::DdlDialect& dialect,
                                                     const std::string& child_type,
                                                     const std::string& parent_type);

// The popover for a column dragged from one card onto another (a row of it,
// or the card). Either the state, or the toast to show.
struct PopoverOpen {
  std::optional<RelationshipPopover> popover;
  std::optional<std::string> toast;
};
PopoverOpen open_relationship_popover(const ErdDesign& design, const ErdGraph& graph,
                                      size_t from_table, size_t from_column, size_t to_table,
                                      std::optional<size_t> to_column,
                                      std::optional<std::pair<float, float>> anchor);
// Whether "Add relationship" may stage.
bool relationship_addable(const RelationshipPopover& p);
RelationshipEdit relationship_edit_of(const RelationshipPopover& p, std::string name);
// The actions the popover offers on this dialect.
std::vector<std::string> relationship_actions(const ddl::DdlDialect& dialect);

// ---------------------------------------------------------------------------
// The demonstration schema.

// The two demonstration tables, "erd_demo_authors" and "erd_demo_posts".
std::pair<ddl::TableDef, ddl::TableDef> demo_tables(const ErdDesign& design,
                                                    const std::string& database);
void demo_posts_edit(ddl::TableDef& table, const ddl::DdlDialect& dialect);
void demo_authors_edit(ddl::TableDef& table, const ddl::DdlDialect& dialect);
// A reference "table" or "table.column" on the graph, the table a card
// name (a label, whose quoted parts may hold dots): the card and the column
// (a bare one ASCII case ignored, a quoted one exact) when found. The card
// is the longest name before a "." that is one, preferring one whose column
// is found.
std::optional<std::pair<size_t, std::optional<size_t>>> resolve_column_ref(const ErdGraph& graph,
                                                                           std::string_view ref);

// ---------------------------------------------------------------------------
// Texts.

// The statement a drop confirmation shows, in the dialect's own form.
std::string drop_foreign_key_preview(Driver driver, std::string_view table,
                                     std::string_view constraint);
std::string drop_column_preview(Driver driver, std::string_view table, std::string_view column);
// The outcome message of an apply that stopped at an error, or none for a
// full success.
std::string apply_failure_message(size_t applied, size_t total, const std::string& error,
                                  bool rolled_back);
// "none", or the warning in double quotes with quotes, backslashes and
// control characters escaped.
std::string confirmation_text(const std::optional<std::string>& warning);

}  // namespace quarn::core::erd
