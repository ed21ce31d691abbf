// Database sessions. A SessionCore is the shared part of one open connection:
// its settings, the driver's pool, the server's version label, the query
// history and the cache of loaded catalogs. A Session is what one view holds
// on it: a console connection of its own (opened by its first run) on which
// its runs execute one after another, the database that console works in,
// the latest run and what stopping that run's statement from outside needs.
//
// Everything that talks to a server blocks its thread: those functions are
// marked "Blocking" and belong on the runtime's blocking pool
// (db_runtime().spawn_blocking). spawn_session_run, stop_session_run and
// spawn_table_page_load return at once and do their work there themselves.
//
// The drivers stay behind this header: it names their pool and connection
// only by declaration.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "core/expected.h"
#include "core/page.h"
#include "core/records/connection.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/session/catalog.h"
#include "core/sql/row_change.h"

namespace quarn::core {
struct HistoryStore;
namespace driver {
class Pool;
class Connection;
class Canceller;
enum class CancelMethod : uint8_t;
}  // namespace driver
namespace sql {
class StatementList;  // core/sql/statement_list.h
}  // namespace sql
}  // namespace quarn::core

namespace quarn::core::session {

class Session;

// ---------------------------------------------------------------------------
// The session core.

// What of a saved connection may change while it is open: the core starts
// with its config's, and the window hands it the saved ones when they change.
struct LiveSettings {
  Environment environment = Environment::Local;
  bool read_only = false;
  bool safe_mode = false;
};

class SessionCore {
 public:
  SessionCore(ConnectionConfig config, std::string server_version,
              std::shared_ptr<driver::Pool> pool, std::shared_ptr<HistoryStore> history,
              uint32_t server_session_id);
  ~SessionCore();
  SessionCore(const SessionCore&) = delete;
  SessionCore& operator=(const SessionCore&) = delete;

  // As it was when the connection opened; what may change since is read
  // through settings().
  const ConnectionConfig config;
  const std::string server_version;  // "PostgreSQL 15.5", "SQL Server 2022 (16.0...)", VERSION()
  const std::shared_ptr<HistoryStore> history;
  const uint32_t server_session_id;  // of the connection that read the version

  Driver driver() const { return config.driver; }
  driver::Pool& pool() const { return *pool_; }

  // The environment, read-only and safe-mode settings as they are now; runs,
  // commits and confirmations read them here, never from `config`.
  LiveSettings settings() const;
  void set_settings(LiveSettings settings);
  // Counts the changes of the settings: a run reads them again only when
  // the count has moved since it last read them.
  uint64_t settings_version() const { return settings_version_.load(std::memory_order_acquire); }
  // `config` with the settings as they are now.
  ConnectionConfig current_config() const;

  // The cached catalog of that exact name, or null. Never queries.
  SchemaInfoPtr cached_schema(std::string_view database) const;
  // Kept only when no schema change came since `generation` was read: a
  // read that started before a change is not cached over it.
  void cache_schema_since(std::string_view database, SchemaInfoPtr schema,
                          uint64_t generation) const;
  // A statement changed the schema: every cached catalog goes, and the
  // next reader reads the server's.
  void forget_schemas() const;
  uint64_t schema_generation() const { return schema_generation_.load(std::memory_order_acquire); }

 private:
  const std::shared_ptr<driver::Pool> pool_;
  // By database name exactly as the caller passed it; the mutex is held for
  // one lookup or one insertion, never across a query.
  mutable std::mutex schema_cache_mutex_;
  mutable std::unordered_map<std::string, SchemaInfoPtr> schema_cache_;
  mutable std::atomic<uint64_t> schema_generation_{0};

  mutable std::mutex settings_mutex_;
  LiveSettings settings_;
  std::atomic<uint64_t> settings_version_{0};

  friend struct SessionAccess;
  // The sessions opened on the core, so that all their runs can be stopped
  // at once.
  mutable std::mutex sessions_mutex_;
  std::vector<std::weak_ptr<Session>> sessions_;
};
using SessionCorePtr = std::shared_ptr<SessionCore>;

// The first contact with a server for a saved connection: builds the pool,
// opens one connection (bounded: 12 s for MySQL and SQL Server, 14 s for
// PostgreSQL), reads the server's version on it and keeps it in the pool.
// The history is the process-wide one unless another is given. Blocking.
Expected<SessionCorePtr, DbError> connect_and_read_server_info(
    ConnectionConfig config, std::string password, std::shared_ptr<HistoryStore> history = nullptr);

// Shuts the pool down: idle connections are closed now, those on loan when
// they come back. Console connections and runs are not touched. Blocking.
void close_session(const SessionCore& core);

// ---------------------------------------------------------------------------
// Sessions.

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

class Session {
 public:
  explicit Session(SessionCorePtr core);
  ~Session();  // the console connection is released on the blocking pool
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const SessionCorePtr core;

  Driver driver() const { return core->driver(); }

  // Waits for the console mutex (in queue order).
  ConsoleGuard lock_console();
  // A place in the console queue taken now, waited for later.
  ConsoleGuard console_ticket();

  // A copy of the console's current database.
  std::string database() const;
  // The same into `out` when it changed since `seen` was taken (as it was
  // then), `seen` moved on: a script's statements each name it.
  void database_if_changed(std::string& out, uint64_t& seen) const;
  // The latest run; null before the first.
  RunStatePtr current_run() const;
  // The server's id of the console connection (0 before it opened).
  uint32_t server_session_id() const { return server_session_id_.load(std::memory_order_acquire); }
  // How the console's statement is stopped from outside (None without a
  // console).
  driver::CancelMethod cancel_method() const;

  // Under the console mutex: whether a console connection is open, the
  // connection itself (opened again to the session's database when the slot
  // is empty; blocking), and closing it.
  bool has_console(const ConsoleGuard& guard) const;
  Expected<driver::Connection*, DbError> console(const ConsoleGuard& guard);
  void drop_console(const ConsoleGuard& guard);

 private:
  friend struct SessionAccess;

  // The console connection, guarded by console_mutex_ (held for whole runs).
  ConsoleMutex console_mutex_;
  std::unique_ptr<driver::Connection> console_;
  // Whether the console's server session refuses writes: as the pool set it
  // up, or as a run last set it to follow the connection's settings.
  bool console_read_only_ = false;

  // The database the console works in.
  mutable std::shared_mutex database_lock_;
  std::string database_;
  // Counts the changes of database_; never 0 once it was set.
  std::atomic<uint64_t> database_version_{1};

  mutable std::mutex current_run_mutex_;
  RunStatePtr current_run_;  // the latest run; never cleared

  mutable std::mutex cancel_mutex_;
  std::shared_ptr<const driver::Canceller> canceller_;
  // The id of the run executing on the console now (0: none), guarded by
  // cancel_mutex_: a stop cancels from outside only the statement of its
  // own run, never one of an earlier run still holding the console.
  uint64_t console_run_id_ = 0;

  // Written by holders of the console mutex.
  std::atomic<uint32_t> server_session_id_{0};
};
using SessionPtr = std::shared_ptr<Session>;

// A session of its own on the core, working in `database`. Its console
// connection opens when it is first needed (SQL Server: now, to learn the
// login's database). Blocking.
Expected<SessionPtr, DbError> open_session(SessionCorePtr core,
                                           std::optional<std::string> database = std::nullopt);

// Makes `database` the console's current one (MySQL USE, SQL Server USE,
// PostgreSQL a new console connection to it), after any run that holds the
// console; the name now current. Blocking.
Expected<std::string, DbError> switch_session_database(Session& session, std::string database);

// The password the session's connections log in with; none when empty. Kept
// in memory only.
std::optional<std::string> session_password_in_use(const Session& session);

// ---------------------------------------------------------------------------
// Runs.

// Whether a run's statements go to the query history: the user's do; the
// program's own statements on a session (a dump's reads, the assistant's
// plan check) stay out of it.
enum class RunHistory : uint8_t { Recorded, Unrecorded };

// Stores a new run as the session's current one and executes the
// statements on the console connection, one after another and after any
// earlier run of the session. Returns the run at once.
// `waker`, when given, is the run's waker (set_run_waker).
RunStatePtr spawn_session_run(const SessionPtr& session, std::vector<std::string> statements,
                              RunOptions options, std::function<void()> waker = {},
                              RunHistory history = RunHistory::Recorded);
// The same for a list the caller keeps too: it is read, not copied.
RunStatePtr spawn_session_run(const SessionPtr& session,
                              std::shared_ptr<const sql::StatementList> statements,
                              RunOptions options, std::function<void()> waker = {},
                              RunHistory history = RunHistory::Recorded);

// Stops the session's current run when it is not done: no further statement
// starts, the running one is stopped from its own connection and from
// outside. Returns at once, with the task that stops it from outside (empty
// when none was needed); callers may drop it.
Task<void> stop_session_run(const SessionPtr& session);

// Stops the current run of every session opened on the core (disconnect,
// quit), each as stop_session_run does; the tasks that stop their
// statements from outside, empty ones left out.
std::vector<Task<void>> stop_all_runs(const SessionCore& core);

// The run task itself (what spawn_session_run spawns): waits for the
// console's turn of `console`, runs, ends the run; the caller releases the
// console afterwards. Blocking.
void editor_session_task(const SessionPtr& session, const RunStatePtr& run,
                         std::vector<std::string> statements, const RunOptions& options,
                         ConsoleGuard& console, RunHistory history = RunHistory::Recorded);
// Its body over a list the task may only read.
void run_statements(const SessionPtr& session, const RunStatePtr& run,
                    const sql::StatementList& statements, const RunOptions& options,
                    ConsoleGuard& console, RunHistory history = RunHistory::Recorded);

// The text a run sends for a statement as written: MySQL's "--" comments
// as the server must read them, then the row cap written into a plain
// SELECT.
std::string statement_as_sent(std::string_view written, std::optional<uint64_t> row_cap,
                              Driver dialect);

// The options the drivers get for a run: their cap is the run's fetch limit.
RunOptions driver_run_options(const RunOptions& options);

// One statement on a pooled connection of `database` (PostgreSQL: else the
// connection's, else "postgres"), no row cap; ends the run. Blocking.
void pooled_statement_task(const SessionCorePtr& core, const std::string& statement,
                           const RunStatePtr& run, const std::string& database);

// The table tab's page query run on a pooled connection of the table's
// database. Returns the run at once.
RunStatePtr spawn_table_page_load(const SessionCorePtr& core, const TableRef& table,
                                  const TablePageSpec& request);

// ---------------------------------------------------------------------------
// Side connections and catalog reads. All blocking, all on pooled
// connections, never on a console connection.

// One catalog query in `database` (empty: MySQL and SQL Server the
// connection's database, PostgreSQL that or "postgres"); the rows of its
// first result set.
Expected<TextRows, DbError> session_conn_for_database(const SessionCore& core,
                                                      std::string_view database,
                                                      std::string_view sql);

// The definition text of one object (a CREATE statement), read in the
// object's database (empty: the connection's).
Expected<std::string, DbError> object_definition(const SessionCore& core, const TableRef& object,
                                                 ObjectKind kind);

// Ends another server session (`whole`) or only its running statement.
Expected<void, DbError> kill_server_session(const SessionCore& core, uint32_t id, bool whole);

// Applies the staged changes of one table in one transaction on a pooled
// connection, every statement logged with origin "grid"; all or nothing.
// The total affected rows.
Expected<uint64_t, DbError> apply_changes_in_transaction(
    const SessionCore& core, const TableRef& table, const std::vector<sql::RowChange>& changes);

// The columns and foreign keys of every table of a database, from the cache
// unless `force_reload`; a successful read replaces the cache entry.
Expected<SchemaInfoPtr, DbError> load_table_columns_and_keys(const SessionCore& core,
                                                             std::string_view database,
                                                             bool force_reload);
// The cached catalog of that exact name, or null. Never queries.
SchemaInfoPtr schema_cache_get(const SessionCore& core, std::string_view database);
// The catalog of a database as it is for `table`: the cached one when it
// knows the table, else read again from the server (the table may have been
// made since the cache was filled). A table still missing then is not in
// the server's catalog either.
Expected<SchemaInfoPtr, DbError> load_catalog_with_table(const SessionCore& core,
                                                         const TableRef& table);

// SELECT COUNT(*) of the table, with the filter's WHERE when it is not blank.
Expected<uint64_t, DbError> count_rows_exact(const SessionCore& core, const TableRef& table,
                                             std::optional<std::string_view> filter = std::nullopt);

// Tables, views, routines, triggers and (MySQL) events of one database.
Expected<SchemaObjects, DbError> list_schema_objects(const SessionCore& core,
                                                     std::string_view database);

// The indexes of one table, primary key first.
Expected<std::vector<IndexInfo>, DbError> load_table_indexes(const SessionCore& core,
                                                             const TableRef& table);
// The columns that identify a row: the primary key, else the first unique
// index on NOT NULL columns, else none.
Expected<std::vector<std::string>, DbError> load_table_structure(const SessionCore& core,
                                                                 const TableRef& table);

}  // namespace quarn::core::session
