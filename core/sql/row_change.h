// The statements that apply a grid's staged edits of one table, and the
// transaction-framed script shown before they are committed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/connection.h"
#include "core/table_ref.h"

namespace quarn::core::sql {

// One column with one value; no value is SQL NULL.
struct ColumnValue {
  // How the value is written: a string literal; the raw bytes of a binary
  // column as the dialect's hex literal; the decimal number of a MySQL BIT
  // column as a bit literal (b'101'), which is how such a column compares.
  enum class Form : uint8_t { Text, Bytes, Bit };
  std::string column;  // unquoted
  std::optional<std::string> value;
  Form form = Form::Text;

  bool operator==(const ColumnValue&) const = default;
};

// One staged change of one row.
struct RowChange {
  enum class Kind { Update, Insert, Delete };
  Kind kind = Kind::Update;
  // Update and Delete: the row's values before the edit (its key columns, or
  // every column when no key is known).
  std::vector<ColumnValue> key;
  // Update: the new values of the edited cells.
  std::vector<ColumnValue> assignments;
  // Insert: the cells the user set; the others take their defaults.
  std::vector<ColumnValue> values;

  static RowChange update(std::vector<ColumnValue> key, std::vector<ColumnValue> assignments);
  static RowChange insert(std::vector<ColumnValue> values);
  static RowChange remove(std::vector<ColumnValue> key);

  bool operator==(const RowChange&) const = default;
};

// The literal of one value in its form; NULL when absent.
std::string column_value_literal(Driver dialect, const ColumnValue& value);

// `a` = 'x', `b` = NULL
std::string assignment_list_sql(Driver dialect, const std::vector<ColumnValue>& pairs);

// `a` = 'x' AND `b` IS NULL
std::string key_condition_sql(Driver dialect, const std::vector<ColumnValue>& pairs);

// The one statement of one change, without ';'. Updates and deletes touch at
// most one row: LIMIT 1 (MySQL), TOP (1) (SQL Server), or on PostgreSQL the
// row's (tableoid, ctid) chosen by a subquery limited to one row.
std::string row_change_sql(Driver dialect, const TableRef& table, const RowChange& change);
// The same for a table of the catalog by its label (table_ref_of_label).
std::string row_change_sql(Driver dialect, std::string_view database, std::string_view table,
                           const RowChange& change);

// The script for display: the dialect's opener line, each statement with ";"
// and a line feed, then "COMMIT;" (no line feed after it).
std::string row_changes_sql(Driver dialect, const TableRef& table,
                            const std::vector<RowChange>& changes);
std::string row_changes_sql(Driver dialect, std::string_view database, std::string_view table,
                            const std::vector<RowChange>& changes);

}  // namespace quarn::core::sql
