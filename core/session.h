// Database sessions. A SessionCore is the shared part of one open connection:
// its settings, its pool of driver connections, the server's version label,
// the query history and the cache of loaded catalogs. A Session is what one
// view holds on it: a console connection of its own on which its runs
// execute one after another, the database that console works in, the latest
// run and what stopping that run's statement from outside needs.
//
// Everything that talks to a server blocks its thread: those functions are
// marked "Blocking" and belong on the runtime's blocking pool
// (db_runtime().spawn_blocking). spawn_session_run, stop_session_run and
// spawn_table_page_load return at once and do their work there themselves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/driver/mssql.h"
#include "core/driver/mysql_pool.h"
#include "core/driver/mysql_run.h"
#include "core/driver/postgres.h"
#include "core/errors.h"
#include "core/expected.h"
#include "core/history.h"
#include "core/page.h"
#include "core/records.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/sql/row_change.h"

namespace quarn::core {

// ---------------------------------------------------------------------------
// Catalog records.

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

  bool operator==(const IndexInfo&) const = default;
};

// ---------------------------------------------------------------------------
// The session core.

// One per dialect, in the order of Driver.
using DriverPool = std::variant<std::shared_ptr<driver::MysqlPool>, std::shared_ptr<MssqlPool>,
                                std::shared_ptr<PgPool>>;

struct SessionCore {
  SessionCore(ConnectionConfig config, std::string server_version, DriverPool pool,
              std::shared_ptr<HistoryStore> history, uint32_t server_session_id);
  SessionCore(const SessionCore&) = delete;
  SessionCore& operator=(const SessionCore&) = delete;

  const ConnectionConfig config;
  const std::string server_version;  // "PostgreSQL 15.5", "SQL Server 2022 (16.0...)", VERSION()
  const DriverPool pool;
  const std::shared_ptr<HistoryStore> history;
  const uint32_t server_session_id;  // of the connection that read the version

  // By database name exactly as the caller passed it; the mutex is held for
  // one lookup or one insertion, never across a query.
  mutable std::mutex schema_cache_mutex;
  mutable std::unordered_map<std::string, SchemaInfoPtr> schema_cache;

  Driver driver() const { return config.driver; }
  // The pool of the dialect; null for another dialect.
  driver::MysqlPool* mysql() const;
  MssqlPool* mssql() const;
  PgPool* postgres() const;
};
using SessionCorePtr = std::shared_ptr<SessionCore>;

// The first contact with a server for a saved connection: builds the pool,
// opens one connection (bounded: 12 s for MySQL and SQL Server, 14 s for
// PostgreSQL), reads the server's version on it and keeps it in the pool.
// The history is the process-wide one unless another is given. Blocking.
Expected<SessionCorePtr, DbError> connect_and_read_server_info(
    ConnectionConfig config, std::string password, std::shared_ptr<HistoryStore> history = nullptr);

// The version label of a SQL Server from its ProductVersion and
// EngineEdition: "SQL Server 2022 (16.0.1000.6)", "SQL Server 10.50...",
// "Azure SQL ...".
std::string mssql_version_label(std::string_view product_version, uint64_t engine_edition);
// "PostgreSQL " and the first word of SHOW server_version.
std::string postgres_version_label(std::string_view server_version);

// Shuts the pool down: idle connections are closed now, those on loan when
// they come back. Console connections and runs are not touched. Blocking.
void close_session(const SessionCore& core);

// ---------------------------------------------------------------------------
// Sessions.

// A console connection of one dialect.
using ConsoleConnection = std::variant<driver::MysqlConn, MssqlClient, PgConn>;

// What stopping the console's statement from outside needs.
struct CancelById {  // MySQL: KILL QUERY of the console's connection id
  uint32_t id = 0;
};
struct CancelAttention {};  // SQL Server: the statement run stops itself
struct CancelPostgresToken {
  PgCancelInfo info;
};
using CancelInfo = std::variant<std::monostate, CancelById, CancelAttention, CancelPostgresToken>;

// A mutex that serves its waiters in the order they queued. A place in the
// queue is a ticket; a ticket given up before its turn is skipped.
class ConsoleMutex {
 public:
  uint64_t take_ticket();
  void wait_turn(uint64_t ticket);
  // Ends the ticket's turn, or gives up a ticket whose turn has not come.
  void release(uint64_t ticket);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t next_ = 0;
  uint64_t serving_ = 0;
  std::set<uint64_t> given_up_;
};

struct Session;

// Holds the console mutex (waits for it when built with a ticket of its own).
class ConsoleGuard {
 public:
  ConsoleGuard(ConsoleMutex& mutex, uint64_t ticket, bool wait = true);
  ~ConsoleGuard();
  ConsoleGuard(ConsoleGuard&& o) noexcept;
  ConsoleGuard& operator=(ConsoleGuard&&) = delete;
  ConsoleGuard(const ConsoleGuard&) = delete;
  // Waits for the turn of a ticket taken earlier (once).
  void wait();
  bool held() const { return held_; }

 private:
  ConsoleMutex* mutex_;
  uint64_t ticket_;
  bool held_ = false;
};

struct Session {
  explicit Session(SessionCorePtr core);
  ~Session();  // the console connection is released on the blocking pool
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const SessionCorePtr core;

  // The console connection, guarded by console_mutex (held for whole runs).
  ConsoleMutex console_mutex;
  std::optional<ConsoleConnection> console;

  // The database the console works in.
  mutable std::shared_mutex database_lock;
  std::string database;

  mutable std::mutex current_run_mutex;
  RunStatePtr current_run;  // the latest run; never cleared

  mutable std::mutex cancel_info_mutex;
  CancelInfo cancel_info;
  // The id of the run executing on the console now (0: none), guarded by
  // cancel_info_mutex: a stop cancels from outside only the statement of
  // its own run, never one of an earlier run still holding the console.
  uint64_t console_run_id = 0;

  // The server's id of the console connection; written by holders of the
  // console mutex.
  std::atomic<uint32_t> server_session_id{0};

  Driver driver() const { return core->driver(); }
};
using SessionPtr = std::shared_ptr<Session>;

// Waits for the session's console mutex (in queue order).
ConsoleGuard lock_console(Session& session);

// A copy of the session's current database.
std::string session_database(const Session& session);

// A new console connection: its current database, its server id and its
// cancel information.
struct ConsoleBringUp {
  ConsoleConnection conn;
  std::string database;
  uint32_t server_session_id = 0;
  CancelInfo cancel_info;
};

// Opens a console connection to `database` (empty: the connection's
// default; PostgreSQL: that, else "postgres"). Blocking.
Expected<ConsoleBringUp, DbError> open_console_connection(const SessionCore& core,
                                                          std::string_view database);

// A session of its own on the core, its console open to `database`.
// Blocking.
Expected<SessionPtr, DbError> open_session(SessionCorePtr core,
                                           std::optional<std::string> database = std::nullopt);

// The console connection, opened again to the session's database when the
// slot is empty. The caller holds the console mutex. Blocking.
Expected<ConsoleConnection*, DbError> reconnect_session(Session& session,
                                                        const ConsoleGuard& guard);

// Makes `database` the console's current one (MySQL USE, SQL Server USE,
// PostgreSQL a new console connection to it), after any run that holds the
// console; the name now current. Blocking.
Expected<std::string, DbError> switch_session_database(Session& session, std::string database);

// The password the session's connections log in with; none when empty. Kept
// in memory only.
std::optional<std::string> session_password_in_use(const Session& session);

// ---------------------------------------------------------------------------
// Runs.

// Stores a new run as the session's current one and executes the
// statements on the console connection, one after another and after any
// earlier run of the session. Returns the run at once.
RunStatePtr spawn_session_run(const SessionPtr& session, std::vector<std::string> statements,
                              RunOptions options);

// Stops the session's current run when it is not done: no further statement
// starts, the running one is stopped from its own connection and from
// outside. Returns at once, with the task that stops it from outside (empty
// when none was needed); callers may drop it.
Task<void> stop_session_run(const SessionPtr& session);

// The run task itself (what spawn_session_run spawns): waits for the
// console's turn of `console`, runs, ends the run; the caller releases the
// console afterwards. Blocking.
void editor_session_task(const SessionPtr& session, const RunStatePtr& run,
                         const std::vector<std::string>& statements, const RunOptions& options,
                         ConsoleGuard& console);

// Stops the statement behind the cancel information from outside the
// console connection; failures are dropped. Blocking.
void cancel_statement_task(const CancelInfo& cancel, const SessionCore& core);

// A copy of the outcome's error text, taken under its lock.
inline std::optional<std::string> outcome_error_text(const Outcome& outcome) {
  return outcome_error(outcome);
}

// The options the drivers get for a run: their cap is the run's fetch limit.
RunOptions driver_run_options(const RunOptions& options);

// One statement on a pooled connection of `database` (PostgreSQL: else the
// connection's, else "postgres"), no row cap; ends the run. Blocking.
void pooled_statement_task(const SessionCorePtr& core, const std::string& statement,
                           const RunStatePtr& run, const std::string& database);

// The table tab's page query run on a pooled connection. Returns the run at
// once.
RunStatePtr spawn_table_page_load(const SessionCorePtr& core, std::string database,
                                  std::string table, const TablePageSpec& request);

// ---------------------------------------------------------------------------
// Side connections and catalog reads. All blocking, all on pooled
// connections, never on a console connection.

// One catalog query in `database` (empty: MySQL and SQL Server the
// connection's database, PostgreSQL that or "postgres"); the rows of its
// first result set.
Expected<TextRows, DbError> session_conn_for_database(const SessionCore& core,
                                                      std::string_view database,
                                                      std::string_view sql);

// The definition text of one object (a CREATE statement).
Expected<std::string, DbError> object_definition(const SessionCore& core, std::string_view database,
                                                 std::string_view name, ObjectKind kind);

// Ends another server session (`whole`) or only its running statement.
Expected<void, DbError> kill_server_session(const SessionCore& core, uint32_t id, bool whole);

// Applies the staged changes of one table in one transaction on a pooled
// connection, every statement logged with origin "grid"; all or nothing.
// The total affected rows.
Expected<uint64_t, DbError> apply_changes_in_transaction(const SessionCore& core,
                                                         std::string_view database,
                                                         std::string_view table,
                                                         const std::vector<RowChange>& changes);

// The columns and foreign keys of every table of a database, from the cache
// unless `force_reload`; a successful read replaces the cache entry.
Expected<SchemaInfoPtr, DbError> load_table_columns_and_keys(const SessionCore& core,
                                                             std::string_view database,
                                                             bool force_reload);
// The cached catalog of that exact name, or null. Never queries.
SchemaInfoPtr schema_cache_get(const SessionCore& core, std::string_view database);

// SELECT COUNT(*) of the table, with the filter's WHERE when it is not blank.
Expected<uint64_t, DbError> count_rows_exact(const SessionCore& core, std::string_view database,
                                             std::string_view table,
                                             std::optional<std::string_view> filter = std::nullopt);

// Tables, views, routines, triggers and (MySQL) events of one database.
Expected<SchemaObjects, DbError> list_schema_objects(const SessionCore& core,
                                                     std::string_view database);

// The indexes of one table (a label), primary key first.
Expected<std::vector<IndexInfo>, DbError> load_table_indexes(const SessionCore& core,
                                                             std::string_view database,
                                                             std::string_view table);
// The columns that identify a row: the primary key, else the first unique
// index on NOT NULL columns, else none.
Expected<std::vector<std::string>, DbError> load_table_structure(const SessionCore& core,
                                                                 std::string_view database,
                                                                 std::string_view table);

// ---------------------------------------------------------------------------
// The SQL texts of the catalog reads and the reading of their rows, per
// dialect; the reads above are these over a connection.
namespace catalog {

// PostgreSQL's filter of system schemas.
inline constexpr std::string_view kPgSchemaFilter =
    "n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE 'pg\\_toast%' "
    "AND n.nspname NOT LIKE 'pg\\_temp%'";

std::string_view mysql_columns_sql();
std::string_view mysql_foreign_keys_sql();
std::string mssql_columns_and_keys_sql();
std::string postgres_columns_sql();
std::string postgres_foreign_keys_sql();

// Groups the rows of a column and a foreign-key query into a catalog.
SchemaInfo mysql_schema_info(std::string database, const TextRows& columns,
                             const TextRows& foreign_keys, bool mariadb);
SchemaInfo mssql_schema_info(std::string database, const TextRows& columns,
                             const TextRows& foreign_keys);
SchemaInfo postgres_schema_info(std::string database, const TextRows& columns,
                                const TextRows& foreign_keys);
// "CASCADE", "SET NULL", "RESTRICT", "SET DEFAULT", else "NO ACTION".
std::string postgres_action_text(const std::optional<std::string>& code);
// MariaDB writes COLUMN_DEFAULT as SQL: NULL for none, string defaults in
// quotes. The MySQL form: none, and the bare text.
std::optional<std::string> mariadb_column_default(const std::optional<std::string>& cell);

std::string_view mysql_tables_sql();
std::string_view mysql_routines_sql();
std::string_view mysql_triggers_sql();
std::string_view mysql_events_sql();
std::string mssql_objects_sql();
std::string postgres_tables_sql();
std::string postgres_routines_sql();
std::string postgres_triggers_sql();
std::string postgres_schemas_sql();

SchemaObjects mysql_schema_objects(std::string database, const TextRows& tables,
                                   const TextRows& routines, const TextRows& triggers,
                                   const TextRows& events);
SchemaObjects mssql_schema_objects(std::string database, std::span<const TextRows> results);
SchemaObjects postgres_schema_objects(std::string database, const TextRows& tables,
                                      const TextRows& routines, const TextRows& triggers,
                                      const TextRows& schemas);
// "BEFORE"/"INSTEAD OF"/"AFTER" and "INSERT, DELETE, UPDATE, TRUNCATE" of
// pg_trigger.tgtype.
std::string postgres_trigger_timing(uint64_t type);
std::string postgres_trigger_events(uint64_t type);

// The index query of MySQL for the server's flavour: MySQL 8.0.13 and later
// have EXPRESSION and IS_VISIBLE, MariaDB 10.6 and later IGNORED, the rest
// neither.
std::string mysql_indexes_sql(std::string_view server_version);
std::string mssql_indexes_sql(std::string_view table);
std::string postgres_indexes_sql(std::string_view table);
std::vector<IndexInfo> mysql_indexes(const TextRows& rows);
std::vector<IndexInfo> mssql_indexes(const TextRows& rows);
std::vector<IndexInfo> postgres_indexes(const TextRows& rows);
// The row key from the indexes and the table's columns (null when unknown).
std::vector<std::string> row_key_columns(const std::vector<IndexInfo>& indexes,
                                         const std::vector<ColumnInfo>* columns);

// [schema].[name] with schema dbo when the name has no inner dot.
std::string mssql_two_part_name(std::string_view name);

// The statement of a MySQL definition and the cell that holds the text.
std::string mysql_definition_sql(std::string_view database, std::string_view name, ObjectKind kind);
std::string_view mysql_definition_column(ObjectKind kind);
std::string mssql_definition_sql(std::string_view name);
std::string postgres_definition_sql(std::string_view name, ObjectKind kind);

// The statement of a kill; none where the server can't do what is asked.
std::optional<std::string> kill_statement(Driver dialect, uint32_t id, bool whole);

}  // namespace catalog

// ---------------------------------------------------------------------------
// Small text helpers shared by filters, diagram exports, backups and the
// grid's value parser.

// A table name as Mermaid writes it: bare when it is not empty and made of
// ASCII letters, digits, "-" and "_"; else in double quotes, inner double
// quotes turned into apostrophes.
std::string needs_quoting(std::string_view name);
// A name as DBML writes it: bare when not empty and made of ASCII letters,
// digits and "_"; else in double quotes, inner ones as \".
std::string escape_double_quotes(std::string_view name);
// One end of a DBML reference: table.column, or table.(a, b).
template <class Tables>
std::string erd_quoted_name(const Tables& tables, size_t index,
                            std::span<const std::string> columns) {
  std::string out = escape_double_quotes(tables[index].name);
  if (columns.size() == 1) return out + "." + escape_double_quotes(columns[0]);
  out += ".(";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += escape_double_quotes(columns[i]);
  }
  return out + ")";
}
// "mysql", "sys", "information_schema", "performance_schema" in any case.
bool is_mysql_system_schema(std::string_view name);
// The shape YYYY-M[M]-D[D] (month at most 12, day at most 31).
bool parse_ymd_date(std::string_view text);

}  // namespace quarn::core
