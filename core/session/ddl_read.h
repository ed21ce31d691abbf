// A table's structure read back from the server's catalog into the editable
// definition, together with what the server offers for table options; and
// the running of a reviewed statement list that stops at its first failure.
//
// Everything that talks to a server blocks its thread (the runtime's
// blocking pool); the MySQL reader itself is pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ddl/table_def.h"
#include "core/expected.h"
#include "core/result.h"
#include "core/session/session.h"

namespace quarn::core::session {

using CatalogRow = std::vector<std::optional<std::string>>;

// What the loader read: the server's choices and the table, which is absent
// when none was asked for or when the asked-for table does not exist
// (`missing` tells the two apart).
struct TableStructure {
  ddl::ServerChoices choices;
  std::optional<ddl::TableDef> table;
  bool missing = false;
};

// The structure, the session of its own opened for the database (the
// statements of the designer later run on it) and the database's catalog
// snapshot (null when that read failed).
struct LoadedTable {
  TableStructure structure;
  SessionPtr session;
  SchemaInfoPtr schema;
};

// Opens a session for the database on the caller's connection, reads the
// server's choices and the table (none: a new table is being designed) and
// the catalog snapshot. The flavour comes from the caller's server version.
// Blocking.
Expected<LoadedTable, std::string> load_table_definition(const SessionPtr& caller,
                                                         const std::string& database,
                                                         std::optional<std::string> table);

// The dialect's part of the load: MySQL on the new session's console, SQL
// Server and PostgreSQL on side connections of the caller's session.
// Blocking.
Expected<TableStructure, std::string> read_table_structure(const SessionPtr& fresh,
                                                           const SessionPtr& caller,
                                                           const std::string& database,
                                                           const std::optional<std::string>& table,
                                                           const ddl::ServerFlavor& flavor);

// One statement run on the session's console; the rows of its last result
// set that has columns. Blocking.
Expected<TextRows, std::string> query_text_rows(const SessionPtr& session, std::string statement);

// How far a statement list got: the number that ran, or the position of the
// one that failed with its error; "Stopped before every statement ran" when
// the run ended early without one. `rolled_back`: the list ran in one
// transaction and the failure or the stop undid all of it.
struct DdlRunResult {
  size_t count = 0;
  std::optional<std::string> error;
  bool rolled_back = false;

  bool operator==(const DdlRunResult&) const = default;
};

// Runs the statements, exactly as given, in order on the session's console,
// none after the first that fails. PostgreSQL and SQL Server run them in one
// transaction, so a failure leaves the table as it was; on MySQL, where each
// DDL statement commits itself, the error names the statements that ran and
// stay applied and those that did not run. Blocking.
DdlRunResult run_ddl_statements(const SessionPtr& session, std::vector<std::string> statements);

// ---------------------------------------------------------------------------
// MySQL and MariaDB.

struct MysqlExtra {
  bool auto_increment = false;
  bool on_update = false;
  bool default_generated = false;
  bool invisible = false;
  std::optional<bool> generated_stored;  // none: not generated
};

// The flags of a COLUMN EXTRA text.
MysqlExtra parse_mysql_extra(std::string_view extra);

// The text between a literal's outer quotes with doubled quotes and
// backslash escapes undone, as MariaDB reports literal defaults.
std::string unquote_mariadb_literal(std::string_view quoted);

// The default of a column from its COLUMN_DEFAULT cell.
ddl::ColumnDefault mysql_column_default(const std::optional<std::string>& column_default,
                                        bool nullable, std::string_view data_type,
                                        const MysqlExtra& extra, const ddl::ServerFlavor& flavor);

// The statements of a MySQL structure load, in the order they run: the four
// of the server's choices, then, with a table, the statistics setting
// (MySQL 8 and later only), the table's options, columns, indexes and
// foreign keys.
struct MysqlStructureStatements {
  std::string charsets, collations, engines, defaults;
  std::optional<std::string> expiry;
  std::string options, columns, indexes, foreign_keys;
  // MariaDB 10.5.10 and later: the table's own CHECK constraints.
  std::optional<std::string> checks;
};
MysqlStructureStatements mysql_structure_statements(const ddl::ServerFlavor& flavor,
                                                    std::string_view database,
                                                    const std::optional<std::string>& table);

// The catalog rows of one table: the options row (ENGINE, charset,
// TABLE_COLLATION, TABLE_COMMENT, AUTO_INCREMENT, ROW_FORMAT,
// CREATE_OPTIONS), the column rows in ordinal order (on MariaDB with the
// column's own CHECK last), SHOW INDEX with its column names, the
// foreign-key rows by constraint and position and the table's checks.
struct MysqlCatalogRows {
  std::optional<CatalogRow> options;
  std::vector<CatalogRow> columns;
  TextRows indexes;
  std::vector<CatalogRow> foreign_keys;
  std::vector<CatalogRow> checks;  // name, condition
};

// The definition those rows describe. Never fails: odd cells read as empty.
ddl::TableDef mysql_read_table(const ddl::ServerFlavor& flavor, std::string_view schema,
                               std::string_view table, const MysqlCatalogRows& rows);

// ---------------------------------------------------------------------------
// PostgreSQL and SQL Server, on side connections of the session. A table
// that does not exist reads as none. Blocking.

Expected<std::optional<ddl::TableDef>, std::string> postgres_read_table(const SessionCore& core,
                                                                        std::string_view database,
                                                                        std::string_view table);

// The reference a PostgreSQL catalog query names the table by.
std::string postgres_table_oid(std::string_view table);

Expected<std::optional<ddl::TableDef>, std::string> mssql_read_table(const SessionCore& core,
                                                                     std::string_view database,
                                                                     std::string_view table);

// OBJECT_ID's argument for a table: N'[schema].[name]'.
std::string mssql_table_object_literal(std::string_view table);

// A SQL Server default as the catalog stores it: ((0)), (N'it''s'), (getdate()).
ddl::ColumnDefault mssql_parse_column_default(std::string_view text);

// "Table orders not found in shop".
std::string table_not_found_in(std::string_view table, std::string_view database);

}  // namespace quarn::core::session
