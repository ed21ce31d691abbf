// The editable definition of one table that the designers and the statement
// writers share, the process-wide id counter of its elements, the making and
// the two structural edits of its parts, what a server offers for its
// options, the findings of the checks, and the kind and version of the
// server the statements are written for.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::core::ddl {

// The next id of a column, index or foreign key: one process-wide counter
// starting at 1, taken atomically, never reused.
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
  // MariaDB: the column's own CHECK condition as the server prints it;
  // empty for none. No editor changes it: a column written again keeps it.
  std::string check{};

  bool operator==(const ColumnDef&) const = default;
};

// The codes are fixed: statement writers and index kind lists use them.
enum class IndexKind : uint8_t { Primary = 0, Unique = 1, Index = 2, Fulltext = 3, Spatial = 4 };

// Where a PostgreSQL key part sorts NULLs. Default is the server's: last
// when ascending, first when descending.
enum class NullsOrder : uint8_t { Default = 0, First = 1, Last = 2 };

struct IndexPart {
  std::string column;
  std::string expression;          // blank = a plain column part
  std::optional<uint32_t> length;  // MySQL prefix length
  bool descending = false;
  // PostgreSQL: the part's collation and operator class (with its options)
  // as SQL text, quoted and qualified as the server needs them; empty = the
  // column's collation, the type's default class.
  std::string collation{};
  std::string opclass{};
  NullsOrder nulls{};

  bool operator==(const IndexPart&) const = default;
};

// True when the part sorts NULLs first, whether said or by default.
bool index_part_nulls_first(const IndexPart& part);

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
  // The condition of a partial (PostgreSQL) or filtered (SQL Server) index
  // as the server prints it; empty for an index over the whole table.
  std::string where{};
  // Columns stored in the index besides its key (INCLUDE), in order.
  std::vector<std::string> include{};
  // PostgreSQL: the storage parameters as SQL text (fillfactor='70'), the
  // tablespace's name (empty = the database's default), and whether a
  // UNIQUE or PRIMARY KEY constraint, rather than CREATE INDEX, made it. No
  // editor changes them: they are read so that a rebuilt index keeps them.
  std::string with{};
  std::string tablespace{};
  bool constraint = false;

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

// A table's CHECK constraint as the server prints it: its name and the
// definition after the name ("CHECK ((qty > 0))", NOT VALID and all).
struct CheckDef {
  std::string name;
  std::string definition;

  bool operator==(const CheckDef&) const = default;
};

struct TableDef {
  std::string schema;
  std::string name;
  std::vector<ColumnDef> columns;
  std::vector<IndexDef> indexes;
  std::vector<ForeignKeyDef> foreign_keys;
  // Read from the server and written into its CREATE text; the designers
  // have no editor for them and leave them as they are.
  std::vector<CheckDef> checks{};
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

// A new foreign key with a fresh id, an empty ref_schema, RESTRICT for both
// actions and no loaded name.
ForeignKeyDef new_foreign_key(std::string name, std::vector<std::string> columns,
                              std::string ref_table, std::vector<std::string> ref_columns);

// A new visible index with a fresh id, one ascending plain part per column;
// a primary key is named "PRIMARY" whatever name is given.
IndexDef new_index_def(std::string name, IndexKind kind, const std::vector<std::string>& columns);

// The columns of the index's plain parts, in part order.
std::vector<std::string> index_plain_columns(const IndexDef& index);

// Equal definitions, names and ids not compared: a nullable, non-identity,
// non-generated column without default counts as DEFAULT NULL; character
// sets and collations compare ignoring ASCII case, everything else exactly.
bool column_def_eq(const ColumnDef& a, const ColumnDef& b);

// Removes the column with that id, the plain index parts and included
// columns that named it and the indexes left without parts; foreign keys
// keep the name (the checks report it). Nothing happens for an unknown id.
void remove_column(TableDef& table, uint32_t column_id);

// Renames the column with that id and carries the new name into the index
// parts, included columns and foreign-key columns that held the old one
// (exact names);
// referenced columns stay. Nothing happens for an unknown id.
void rename_column(TableDef& table, uint32_t column_id, const std::string& new_name);

// The single-quoted members of a type text such as enum('a','it''s');
// empty without such a list.
std::vector<std::string> parse_enum_values(std::string_view type_text);

// The next number of a type's argument list such as "10, 2": the parts of
// `text` cut at `separator`, white space around each removed, that are
// unsigned 32-bit decimals (an optional '+', digits, at most 4294967295);
// other parts are passed over. `text` is moved on past the part returned;
// none at the end.
std::optional<uint32_t> split_next_part(std::string_view& text, char separator);

// ---------------------------------------------------------------------------
// The server.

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

// "MariaDB 10.11.6", "MySQL 8.0.36": the kind's name and the three numbers.
std::string server_label(const ServerFlavor& f);

// MySQL 5.7.6 or MariaDB 10.2 and later.
bool supports_generated_columns(const ServerFlavor& f);

struct CharsetInfo {
  std::string name;
  std::string default_collation;
  std::string description;
  uint32_t max_len = 4;  // bytes per character

  bool operator==(const CharsetInfo&) const = default;
};

struct CollationInfo {
  std::string name;
  std::string charset;
  bool is_default = false;

  bool operator==(const CollationInfo&) const = default;
};

struct EngineInfo {
  std::string name;
  std::string support;  // "YES", "DEFAULT", "NO", "DISABLED"
  std::string comment;

  bool operator==(const EngineInfo&) const = default;
};

// What a server offers for table options. An empty list means the server's
// list is not known, and the checks that need it are skipped.
struct ServerChoices {
  std::vector<CharsetInfo> charsets;
  std::vector<CollationInfo> collations;
  std::vector<EngineInfo> engines;
  std::string default_engine;
  std::string default_charset;
  std::string default_collation;
  ServerFlavor flavor;
};

// The default collation of the character set of that name (ASCII case
// ignored); empty when it is not listed.
std::string find_charset(const ServerChoices& choices, std::string_view name);

// The collations of a character set (ASCII case ignored), in list order.
std::vector<const CollationInfo*> collations_of_charset(const ServerChoices& choices,
                                                        std::string_view charset);

// The database's tables and their columns as the designers last read them;
// the checks look tables up by exact name.
struct SchemaColumn {
  std::string name;
  std::string type_text;  // as the catalog prints it: varchar(255)
  std::string key;        // "PRI", "UNI", "MUL" or empty
  bool nullable = true;
};
struct SchemaModel {
  std::string database;
  std::map<std::string, std::vector<SchemaColumn>, std::less<>> columns;
};

// The columns of the named table in catalog order; empty for a table the
// model doesn't hold.
const std::vector<SchemaColumn>& schema_table_columns(const SchemaModel& model,
                                                      std::string_view table);

// ---------------------------------------------------------------------------
// Findings of the checks.

// The element a finding belongs to: the table, or a column, index or foreign
// key by id.
struct IssueTarget {
  enum class Kind : uint8_t { Table = 0, Column = 1, Index = 2, ForeignKey = 3 };
  Kind kind = Kind::Table;
  uint32_t element_id = 0;  // 0 for the table

  static IssueTarget table() { return {}; }
  static IssueTarget column(uint32_t id) { return {Kind::Column, id}; }
  static IssueTarget index(uint32_t id) { return {Kind::Index, id}; }
  static IssueTarget foreign_key(uint32_t id) { return {Kind::ForeignKey, id}; }

  bool operator==(const IssueTarget&) const = default;
};

// The input a finding concerns; the codes are fixed.
enum class IssueField : uint8_t {
  Name = 0,
  Type = 1,
  Length = 2,
  Scale = 3,
  Values = 4,
  Flags = 5,
  Nullable = 6,
  Default = 7,
  AutoIncrement = 8,
  OnUpdate = 9,
  Charset = 10,
  Collation = 11,
  Expression = 12,
  Kind = 13,
  Columns = 14,
  Visible = 15,
  RefTable = 16,
  RefColumns = 17,
  Actions = 18,
  Engine = 19,
  RowFormat = 21,
  Whole = 23,
};

struct DdlIssue {
  std::string message;
  IssueTarget target;
  bool warning = false;  // advice: applying is still allowed
  IssueField field = IssueField::Whole;

  bool operator==(const DdlIssue&) const = default;
};

// The error for a TIMESTAMP default outside what the type can hold.
DdlIssue timestamp_range_issue(uint32_t column_id);

}  // namespace quarn::core::ddl
