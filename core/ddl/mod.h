// The editable definition of one table that the designers and the statement
// generators share, the process-wide id counter of its elements, the making
// and comparing of its parts, and the kind and version of the server the
// statements are written for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::core {

// The next id of a column, index, foreign key or table definition: one
// process-wide counter starting at 1, taken atomically, never reused.
uint32_t next_object_id();

// A column type as parsed from the catalog or typed by the user.
struct TypeSpec {
  std::string name;                 // upper case as in the type catalogue
  std::vector<std::string> values;  // ENUM and SET members, unquoted
  std::optional<uint32_t> length;   // length, display width, precision or fractional digits
  std::optional<uint32_t> scale;
  bool unsigned_ = false;  // MySQL UNSIGNED
  bool zerofill = false;

  bool operator==(const TypeSpec&) const = default;
};

struct ColumnDefault {
  enum class Kind : uint8_t {
    None = 0,
    Null = 1,
    Literal = 2,
    Expression = 3,
    CurrentTimestamp = 4
  };
  Kind kind = Kind::None;
  std::string text;  // the value of Literal, the SQL of Expression; empty otherwise

  static ColumnDefault none() { return {}; }
  static ColumnDefault null() { return {Kind::Null, {}}; }
  static ColumnDefault literal(std::string t) { return {Kind::Literal, std::move(t)}; }
  static ColumnDefault expression(std::string t) { return {Kind::Expression, std::move(t)}; }
  static ColumnDefault current_timestamp() { return {Kind::CurrentTimestamp, {}}; }

  bool operator==(const ColumnDefault&) const = default;
};

struct GeneratedColumn {
  std::string expression;
  bool stored = false;  // STORED / PERSISTED; false = VIRTUAL

  bool operator==(const GeneratedColumn&) const = default;
};

struct ColumnDef {
  uint32_t id = 0;
  std::string name;
  std::optional<std::string> loaded_name;  // the name on the server; none for a new column
  TypeSpec type;
  bool nullable = true;
  ColumnDefault default_;
  bool auto_increment = false;
  bool on_update_current_timestamp = false;
  std::optional<GeneratedColumn> generated;
  std::string charset;    // empty = the table's
  std::string collation;  // empty = the default
  std::string comment;
  bool invisible = false;

  bool operator==(const ColumnDef&) const = default;
};

// The codes are fixed: statement writers and index kind lists use them.
enum class IndexKind : uint8_t { Primary = 0, Unique = 1, Index = 2, Fulltext = 3, Spatial = 4 };

struct IndexPart {
  std::string column;
  std::string expression;          // blank = a plain column part
  std::optional<uint32_t> length;  // MySQL prefix length
  bool descending = false;

  bool operator==(const IndexPart&) const = default;
};

// A part whose expression is blank after trimming indexes its column.
bool index_part_is_plain(const IndexPart& part);

struct IndexDef {
  uint32_t id = 0;
  std::string name;  // "PRIMARY" for the primary key
  std::optional<std::string> loaded_name;
  IndexKind kind = IndexKind::Index;
  std::vector<IndexPart> parts;
  std::string using_;  // index method; empty = the server's default
  std::string comment;
  bool visible = true;

  bool operator==(const IndexDef&) const = default;
};

struct ForeignKeyDef {
  uint32_t id = 0;
  std::string name;  // empty = the server names it
  std::optional<std::string> loaded_name;
  std::vector<std::string> columns;
  std::string ref_schema;  // empty = the table's own
  std::string ref_table;
  std::vector<std::string> ref_columns;  // pairwise with columns
  std::string on_delete;
  std::string on_update;

  bool operator==(const ForeignKeyDef&) const = default;
};

// A new foreign key with a fresh id, an empty ref_schema, RESTRICT for both
// actions and no loaded name.
ForeignKeyDef new_foreign_key(std::string name, std::vector<std::string> columns,
                              std::string ref_table, std::vector<std::string> ref_columns);

// Equal definitions, names and ids not compared: a nullable, non-identity,
// non-generated column without default counts as DEFAULT NULL; character
// sets and collations compare ignoring ASCII case, everything else exactly.
bool column_def_eq(const ColumnDef& a, const ColumnDef& b);

// The next number of a type's argument list such as "10, 2": the parts of
// `text` cut at `separator`, white space around each removed, that are
// unsigned 32-bit decimals (an optional '+', digits, at most 4294967295);
// other parts are passed over. `text` is moved on past the part returned;
// none at the end.
std::optional<uint32_t> split_next_part(std::string_view& text, char separator);

struct TableDef {
  std::string schema;
  std::string name;
  std::vector<ColumnDef> columns;
  std::vector<IndexDef> indexes;
  std::vector<ForeignKeyDef> foreign_keys;
  std::string engine;
  std::string charset;
  std::string collation;
  std::string comment;
  std::string row_format;
  std::optional<uint64_t> auto_increment;
  bool convert_charset = false;
  std::optional<std::string> loaded_name;  // none for a table not yet created

  bool operator==(const TableDef&) const = default;
};

enum class FlavorKind : uint8_t { MySql, MariaDb, SqlServer, Postgres };

// The kind of server and its version; missing version parts are 0.
struct ServerFlavor {
  FlavorKind kind = FlavorKind::MySql;
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;

  bool operator==(const ServerFlavor&) const = default;
};

// True when the version is at least major.minor.patch (the kind not looked at).
bool version_at_least(const ServerFlavor& f, uint32_t major, uint32_t minor, uint32_t patch);

// The flavour read from the server's version text: SELECT VERSION() for the
// MySQL family, "SQL Server ..." / "Azure SQL ..." and "PostgreSQL ..."
// texts for the others. A MySQL-family text without numbers reads as 8.0.0.
ServerFlavor parse_server_flavor(std::string_view version);

}  // namespace quarn::core
