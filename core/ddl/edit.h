// The editing side of a table definition that the structure designers share:
// the text of each editable field and how typed text is written back, the
// edits of the designers' controls, the change set (checks and statements)
// of a loaded and an edited definition, and the bringing of an edit into
// line with a definition reloaded after part of its statements ran.
//
// Everything here is pure and works on the definitions alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ddl/dialect.h"
#include "core/ddl/table_def.h"

namespace quarn::core::ddl {

// ---------------------------------------------------------------------------
// Field texts.

// One text field of a definition: a kind, the element's id where the kind
// has one, and for index parts the part's position.
struct FieldKey {
  enum class Kind : uint8_t {
    ColumnName,
    ColumnLength,
    ColumnScale,
    ColumnValues,
    ColumnDefault,
    ColumnComment,
    ColumnExpression,
    IndexName,
    IndexComment,
    PartLength,
    PartExpression,
    ForeignKeyName,
    TableName,
    TableComment,
    AutoIncrement,
  };
  Kind kind = Kind::TableName;
  uint32_t element = 0;   // 0 for the table's own fields
  uint32_t position = 0;  // index parts only

  static FieldKey table(Kind k) { return {k, 0, 0}; }
  static FieldKey of(Kind k, uint32_t id) { return {k, id, 0}; }
  static FieldKey part(Kind k, uint32_t index_id, uint32_t pos) { return {k, index_id, pos}; }

  // Keys of the table's fields ignore the element; only part keys compare
  // positions.
  bool operator==(const FieldKey& o) const;
  bool operator<(const FieldKey& o) const;
};

// The field's current text; empty when its element is gone.
std::string field_text(const TableDef& table, const FieldKey& key);

// Writes typed text into the field (trimmed names, numbers by the number
// rule, values by the values rule, the rest as typed). False when the key's
// element is gone and nothing changed.
bool apply_field_text(TableDef& table, const FieldKey& key, std::string_view text);

// The number rule: trimmed; an optional '+' and decimal digits that fit the
// width; anything else (empty, a sign alone, '-', other characters, an
// overflow) is none.
std::optional<uint32_t> parse_field_u32(std::string_view text);
std::optional<uint64_t> parse_field_u64(std::string_view text);

// ENUM and SET values as one editable text: joined with ", ", or, when any
// value is empty or holds a comma, quote, backslash, control character or
// white space at either end, each in single quotes with only the quotes
// doubled. parse_values_text reads either form back to the same values.
std::string values_text(const std::vector<std::string>& values);
std::vector<std::string> parse_values_text(std::string_view text);

// Every statement followed by ";", joined by one blank line; empty for none.
std::string preview_sql_text(const std::vector<std::string>& statements);

// ---------------------------------------------------------------------------
// The change set.

struct ChangeSet {
  std::vector<DdlIssue> issues;
  std::vector<std::string> statements;  // in execution order
};

// The checks of `edited` and the statements that turn `loaded` into it: one
// CREATE TABLE when there is no loaded definition.
ChangeSet compute_change_set(const DdlDialect& dialect, const TableDef* loaded,
                             const TableDef& edited, const ServerChoices& choices,
                             const SchemaModel* catalog);

size_t error_count(const std::vector<DdlIssue>& issues);

// After a run that stopped part way, the elements of `edited` whose
// statements already ran (an added or renamed column, index or foreign key,
// the renamed table) take the name they now have on the server as their
// loaded name, so the statements still to run start from the server's
// present table instead of dropping and adding them again. An element whose
// pairing cannot be told gets an error issue, which blocks the apply.
// `before` is the definition the run started from.
std::vector<DdlIssue> adopt_applied_names(TableDef& edited, const TableDef& before,
                                          const TableDef& reloaded);

// ---------------------------------------------------------------------------
// Edits. Each names its element by id and does nothing when it is gone.

// A new column named "column_N" with the first N from `next_number` that no
// column has (ASCII case ignored), placed after the column `after` names
// (at the end without one); `next_number` moves past the number used.
// Returns the new column's id.
uint32_t add_new_column(const DdlDialect& dialect, TableDef& table, uint32_t& next_number,
                        std::optional<uint32_t> after);

// A new index on the column `column` names ("col" and no part without
// one), named prefix_table_column (the table's own name, the schema of its
// label left out) with _2, _3 ... while the name is taken.
uint32_t add_new_index(const DdlDialect& dialect, TableDef& table, IndexKind kind,
                       std::optional<uint32_t> column);

// A new foreign key on the column `column` names (else the first column),
// named fk_table_column, with one pair whose referenced side is empty. Its
// actions are RESTRICT, or NO ACTION where the dialect has no RESTRICT.
uint32_t add_new_foreign_key(const DdlDialect& dialect, TableDef& table,
                             std::optional<uint32_t> column);

void add_index_part(TableDef& table, uint32_t index_id, std::string column);

// The part at `position` indexes `column` from now on. A collation and an
// operator class chosen for another column go: they belong to its type.
// Nothing happens for an unknown index or position.
void set_index_part_column(TableDef& table, uint32_t index_id, size_t position, std::string column);

// Moves the column to the position counted without it; past the end puts it
// last. False when no column has the id.
bool move_column(TableDef& table, uint32_t column_id, size_t position);

// The catalogue's type for the column, carrying over what still fits (a
// length between string types, fractional seconds between time types,
// values, UNSIGNED between numeric groups) and clearing what no longer does.
// False when the catalogue has no such type.
bool set_column_type(const DdlDialect& dialect, TableDef& table, uint32_t column_id,
                     std::string_view type_name);

// "None", "NULL", "Value", "Expression", "CURRENT_TIMESTAMP"; NULL makes the
// column nullable. `text` is what a value or expression starts with.
void set_default_mode(TableDef& table, uint32_t column_id, std::string_view mode, std::string text);
// Nullable toggled; a NOT NULL column loses a NULL default.
void toggle_nullable(TableDef& table, uint32_t column_id);
// AUTO_INCREMENT toggled; turning it on makes the column NOT NULL without a
// default.
void toggle_auto_increment(TableDef& table, uint32_t column_id);
// Generated toggled: on starts an empty VIRTUAL expression and drops the
// default and AUTO_INCREMENT; off drops the expression.
void toggle_generated(TableDef& table, uint32_t column_id);

// The column joins the primary key (made as the first index when there is
// none); it becomes NOT NULL, and a NULL default goes with it.
void add_to_primary_key(TableDef& table, uint32_t column_id);

// "PRIMARY", "UNIQUE", "FULLTEXT", "SPATIAL", anything else an ordinary
// index; renames to and from PRIMARY and clears what full-text and spatial
// indexes don't take.
void set_index_kind(TableDef& table, uint32_t index_id, std::string_view kind_text);

// The loaded columns that no edited column has as its loaded name, in
// loaded order.
std::vector<const ColumnDef*> dropped_columns(const TableDef* loaded, const TableDef& edited);

// Puts the first loaded column of that name back at its loaded position (at
// the end when the edit has fewer columns). False when there is none.
bool restore_dropped_column(const TableDef* loaded, TableDef& edited, std::string_view name);

// The referenced table of a foreign key, with its primary-key column (else
// its first column) from the catalog as the first referenced column.
void choose_ref_table(TableDef& table, uint32_t fk_id, std::string ref_table,
                      const SchemaModel* catalog);

// Column pairs of a foreign key; the lists are padded with empty names as
// needed and may differ in length.
void set_pair_column(TableDef& table, uint32_t fk_id, size_t pair, std::string column);
void set_pair_ref_column(TableDef& table, uint32_t fk_id, size_t pair, std::string column);
void remove_pair(TableDef& table, uint32_t fk_id, size_t pair);
void add_pair(TableDef& table, uint32_t fk_id);

ColumnDef* find_column(TableDef& table, uint32_t id);
IndexDef* find_index(TableDef& table, uint32_t id);
ForeignKeyDef* find_foreign_key(TableDef& table, uint32_t id);
const ColumnDef* find_column(const TableDef& table, uint32_t id);
const IndexDef* find_index(const TableDef& table, uint32_t id);
const ForeignKeyDef* find_foreign_key(const TableDef& table, uint32_t id);

}  // namespace quarn::core::ddl
