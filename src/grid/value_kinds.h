// How a grid column is edited: its kind and the facts of its type, taken from
// the table's catalog when the owner knows it, else from the result column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/session/catalog.h"

namespace quarn::grid {

enum class EditorKind : uint8_t {
  Text = 0,
  Integer = 1,
  Decimal = 2,
  Enum = 3,
  Set = 4,
  Boolean = 5,
  Date = 6,
  DateTime = 7,
  Time = 8,
  Year = 9,
  Json = 10,
};

struct ColumnEditor {
  std::string type_text;
  std::string extra;  // "auto_increment" or empty
  std::string key;    // "PRI", "UNI", "MUL" or empty
  std::vector<std::string> options;
  std::optional<std::string> default_value;
  bool nullable = false;
  EditorKind kind = EditorKind::Text;

  bool operator==(const ColumnEditor&) const = default;
};

// A column as the table's catalog describes it, on any of the three servers.
struct CatalogColumnType {
  std::string name;
  std::string column_type;  // full type text: "tinyint(1) unsigned", "timestamp with time zone"
  std::string data_type;    // type name: "tinyint", "jsonb", "datetime2", "double precision"
  std::string key;
  std::string extra;
  std::optional<std::string> default_value;
  bool nullable = true;
};

// Whether a boolean column's cell text says true: false for the servers'
// spellings of false ("0", "f", "false", "b'0'", and the word forms the
// editor takes) and the empty text, true otherwise.
bool boolean_text_is_true(std::string_view text);

// The members of an "enum(...)" or "set(...)" type text; empty for others.
std::vector<std::string> parse_enum_values(std::string_view column_type);

// From the catalog: MySQL, PostgreSQL and SQL Server type names alike.
ColumnEditor value_kind_for_type(const CatalogColumnType& column);
// From the result column alone.
ColumnEditor editor_kind_for_type(const core::ResultColumn& column);
// A column of the catalog model, as the table's structure reads it.
ColumnEditor catalog_column_editor(const core::session::ColumnInfo& column);

}  // namespace quarn::grid
