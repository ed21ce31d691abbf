// The catalog records a session reads and the views show: the columns and
// foreign keys of a database, its objects, a table's indexes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/complete/schema.h"
#include "core/records/connection.h"

namespace quarn::core::session {

// The kind of a catalog object; the numbers are fixed. Tables and views
// (below 2) open as data, the others only as their definition.
enum class ObjectKind : uint8_t {
  Table = 0,
  View = 1,
  Procedure = 2,
  Function = 3,
  Trigger = 4,
  Event = 5
};

// "TABLE", "VIEW", "PROCEDURE", "FUNCTION", "TRIGGER", "EVENT".
std::string_view object_kind_keyword(ObjectKind kind);

// One column of a catalog read of a whole database.
struct ColumnInfo {
  std::string name;
  std::string column_type;  // the full type as the dialect writes it
  std::string data_type;    // the bare type name
  bool nullable = true;
  std::string key;                      // "PRI", "UNI", "MUL" or empty
  std::optional<std::string> default_;  // none: the column has no default
  std::string extra;
  std::string comment;
  std::string charset;    // MySQL only
  std::string collation;  // empty when none (PostgreSQL: also the default one)

  bool operator==(const ColumnInfo&) const = default;
};

struct ForeignKeyInfo {
  std::string name;
  std::string table;  // label of the table that holds the key
  std::vector<std::string> columns;
  std::string ref_schema;
  std::string ref_table;
  std::vector<std::string> ref_columns;  // pairwise with columns
  std::string on_update;
  std::string on_delete;

  bool operator==(const ForeignKeyInfo&) const = default;
};

// The catalog of one database as read at one moment; immutable once
// published, shared by reference between the cache and its readers.
struct SchemaInfo {
  std::string database;  // PostgreSQL: the database actually read
  Driver dialect = Driver::MySQL;
  std::vector<std::string> tables;  // labels, in order of first appearance
  std::unordered_map<std::string, std::vector<ColumnInfo>> columns;  // by label; never empty lists
  std::vector<ForeignKeyInfo> foreign_keys;
  // The labels that name a view, a sequence or another kind than a plain
  // table, by label.
  std::unordered_map<std::string, complete::RelationKind> kinds;

  // The table's columns, or null when the label is unknown.
  const std::vector<ColumnInfo>* table_columns(std::string_view label) const;
};
using SchemaInfoPtr = std::shared_ptr<const SchemaInfo>;

// A table or a view of an object list.
struct TableInfo {
  std::string name;  // label
  std::string schema;
  std::string engine;
  std::string collation;
  std::string comment;
  std::string created;  // "YYYY-MM-DD HH:MM:SS" or empty
  std::string updated;
  uint64_t rows = 0;
  uint64_t data_length = 0;
  uint64_t index_length = 0;
  uint64_t auto_increment = 0;
  ObjectKind kind = ObjectKind::Table;  // Table or View

  bool operator==(const TableInfo&) const = default;
};

struct RoutineInfo {
  std::string name;  // label
  std::string schema;
  std::string returns;
  ObjectKind kind = ObjectKind::Procedure;  // Procedure or Function

  bool operator==(const RoutineInfo&) const = default;
};

struct TriggerInfo {
  std::string name;  // label
  std::string schema;
  std::string table;  // label
  std::string timing;
  std::string event;

  bool operator==(const TriggerInfo&) const = default;
};

struct EventInfo {
  std::string name;
  std::string status;

  bool operator==(const EventInfo&) const = default;
};

// The objects of one database.
struct SchemaObjects {
  std::string database;
  std::vector<std::string> schemas;  // SQL Server, PostgreSQL: default schema first; MySQL: empty
  std::vector<TableInfo> tables;
  std::vector<RoutineInfo> routines;
  std::vector<TriggerInfo> triggers;
  std::vector<EventInfo> events;  // MySQL only

  bool operator==(const SchemaObjects&) const = default;
};

struct IndexInfo {
  std::string name;
  std::vector<std::string> columns;  // key parts in key order
  std::string index_type;
  std::string comment;
  uint64_t cardinality = 0;
  bool unique = false;
  bool primary = false;
  bool visible = true;
  // The rows a partial (PostgreSQL) or filtered (SQL Server) index covers;
  // empty for a whole-table index.
  std::string where{};
  // PostgreSQL has no figure of distinct keys for every index (one that
  // was never analysed, a non-unique key of several parts) and indexes
  // without a comment.
  bool has_cardinality = true;
  bool has_comment = true;

  bool operator==(const IndexInfo&) const = default;
};

// "mysql", "sys", "information_schema", "performance_schema" in any case.
bool is_mysql_system_schema(std::string_view name);

// Whether a MySQL storage engine rolls back a transaction (an empty engine,
// as other servers report, does).
bool engine_has_transactions(std::string_view engine);

}  // namespace quarn::core::session
