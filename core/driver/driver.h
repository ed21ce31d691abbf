// The one shape of the three database drivers. A session talks to MySQL,
// SQL Server and PostgreSQL only through these two interfaces: a Pool for a
// saved connection (its settings, its idle connections, the side
// connections that catalog reads, kills and page loads borrow) and the
// Connections it hands out (a console of its own, or a loan that goes back
// to the pool when it is dropped).
//
// Every call that talks to a server blocks its thread: run it on the
// runtime's pool for blocking work, never on a worker. No client library
// header is visible here; each dialect keeps its own behind its files.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/expected.h"
#include "core/records/connection.h"
#include "core/result.h"
#include "core/sql/classify.h"

namespace quarn::core::driver {

// What one statement run leaves for the query history; the caller (the
// session) writes the entry, once per statement.
struct RunReport {
  std::string database;   // the database the entry names
  std::string statement;  // the text as it was sent
  std::chrono::nanoseconds elapsed{0};
  std::optional<uint64_t> rows;
  std::optional<uint64_t> affected;
  std::optional<std::string> error;  // the entry's error text ("Stopped" after a stop)
};

// The end of one statement run: its report (none when nothing was sent, as
// after a stop that came before the start) and its failure as the caller
// sees it, which can differ from the report's text.
struct StatementRun {
  std::optional<RunReport> report;
  std::optional<DbError> error;
};

// Called with the report of a pooled run before the run is marked done, so
// that whoever sees the run done also finds its history entry.
using ReportSink = std::function<void(const RunReport&)>;

// How a connection's running statement is stopped from outside it.
enum class CancelMethod : uint8_t {
  None = 0,
  KillQuery = 1,      // MySQL: KILL QUERY of its id over another connection
  CancelRequest = 2,  // PostgreSQL: the server's cancel request
  Attention = 3,      // SQL Server: the run sends the attention signal itself
};

// Taken when a connection opens; usable from any thread while the
// connection runs a statement, and after it is gone (it then does nothing
// harmful: the server ignores a cancel of a statement that ended).
class Canceller {
 public:
  virtual ~Canceller() = default;
  virtual CancelMethod method() const = 0;
  // Stops the statement from outside; failures are dropped. A no-op where
  // the run stops itself. Blocking.
  virtual void cancel() const = 0;
  // A canceller of the statement running now only, taken where the stop is
  // asked: sent later, once that statement has ended, it does nothing. Null
  // where cancel() can't reach a later statement.
  virtual std::shared_ptr<const Canceller> for_current_statement() const { return nullptr; }
};
using CancellerPtr = std::shared_ptr<const Canceller>;

// The effect of one statement sent on its own.
struct Executed {
  uint64_t affected = 0;
  // UPDATE: the rows it found, where the server says (MySQL counts only the
  // rows it changed).
  std::optional<uint64_t> matched;
};

// One open connection, used by one thread at a time. Dropping a pooled one
// gives it back: it is made clean first (no transaction, session variable
// or changed database survives), or closed when it can't be.
class Connection {
 public:
  virtual ~Connection() = default;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  virtual Driver dialect() const = 0;

  // Runs one statement text (possibly several statements) for `run`: one
  // Outcome per result set, rows handed over in batches as they arrive, the
  // options' row cap and the run's stop honoured. Does not end the run.
  virtual StatementRun run(RunState& run, const RunOptions& options, std::string_view sql,
                           const sql::StatementClass& cls) = 0;

  // Every row of the first result set as text (SQL Server: of every result
  // set, under the first one's column names). With parameters the statement
  // is prepared and they are bound as text (MySQL and PostgreSQL).
  virtual Expected<TextRows, DbError> query_rows(std::string_view sql,
                                                 const std::vector<std::string>& params = {}) = 0;
  // One TextRows per result set.
  virtual Expected<std::vector<TextRows>, DbError> query_result_sets(std::string_view sql) = 0;
  // Sends one statement and reads its results away; the server's or the
  // library's own text on failure. For the steps of a transaction.
  virtual Expected<Executed, DbError> execute(std::string_view sql) = 0;

  virtual Expected<void, DbError> begin_transaction() = 0;
  // A failed commit leaves no transaction open behind it.
  virtual Expected<void, DbError> commit() = 0;
  virtual void rollback() = 0;

  // The database the server reports now; none when it can't be read or the
  // dialect can't change it on a connection (PostgreSQL).
  virtual std::optional<std::string> current_database() = 0;
  // Makes `database` current (MySQL and SQL Server USE); PostgreSQL refuses:
  // its connections stay in their database.
  virtual Expected<void, DbError> use_database(std::string_view database) = 0;
  // The database it was in when it opened.
  virtual const std::string& opened_database() const = 0;

  // Whether it still works after a failure of the driver's own kind (a
  // ping where the dialect needs one). Blocking.
  virtual bool alive() = 0;
  // The server's id of the connection (MySQL's connection id, SQL Server's
  // SPID, PostgreSQL's backend process id).
  virtual uint32_t server_session_id() const = 0;
  virtual CancellerPtr canceller() const = 0;
  // Looked at before a run, without asking the server: when the server has
  // ended the connection while it sat idle, its reason (empty when it gave
  // none).
  virtual std::optional<std::string> closed_by_server() { return std::nullopt; }
  // A transaction is open on it, as of the server's last answer.
  virtual bool in_transaction() { return false; }
  // It can't be trusted any more: closed instead of going back.
  virtual void mark_broken() = 0;
};
using ConnectionPtr = std::unique_ptr<Connection>;

// The driver state of one saved connection. Always held by shared_ptr.
class Pool {
 public:
  virtual ~Pool() = default;
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  virtual Driver dialect() const = 0;

  // A connection of its own for a console, in `database` (empty: the saved
  // connection's; PostgreSQL: that, else "postgres"): an idle one taken out
  // of the pool where there is one, else a new one.
  virtual Expected<ConnectionPtr, DbError> open(std::string_view database) = 0;
  // A loan from the pool, in `database` when one is given (PostgreSQL:
  // required). Dropping it gives it back.
  virtual Expected<ConnectionPtr, DbError> borrow(std::string_view database) = 0;

  // One query on a loan in `database` (empty: as `borrow`); the rows of its
  // first result set (SQL Server: of all of them).
  virtual Expected<TextRows, DbError> query_rows(std::string_view database,
                                                 std::string_view sql) = 0;
  // The same with one TextRows per result set.
  virtual Expected<std::vector<TextRows>, DbError> query_result_sets(std::string_view database,
                                                                     std::string_view sql) = 0;
  // One statement on a connection that is had even when every one is lent
  // (a KILL must not wait behind the statement it stops).
  virtual Expected<void, DbError> execute_urgent(std::string_view sql) = 0;

  // One statement on a loan in `database`, without a row cap; a connection
  // that can't be had gives a failed Outcome. `log` gets the report, then
  // the run ends.
  virtual void run_pooled(RunState& run, std::string_view sql, std::string_view database,
                          const ReportSink& log) = 0;

  // Idle connections are closed now, loans when they come back (a later
  // loan is closed on its return too).
  virtual void close() = 0;
  // The password its connections log in with (empty: none). Never log it.
  virtual const std::string& password() const = 0;
};
using PoolPtr = std::shared_ptr<Pool>;

// The first contact with a server for a saved connection.
struct FirstContact {
  PoolPtr pool;
  std::string server_version;      // "PostgreSQL 15.5", "SQL Server 2022 (16.0...)", VERSION()
  uint32_t server_session_id = 0;  // of the connection that read the version
};

// Loads the server kind's client library where the program defers it (at
// most once; a later call only asks). The error names the library that
// could not be loaded. Blocking; safe from any thread.
std::optional<DbError> load_client_library(Driver driver);

// Builds the pool, opens one connection (bounded: 12 s for MySQL and SQL
// Server, 14 s for PostgreSQL), reads the server's version on it and keeps
// it in the pool. Blocking.
Expected<FirstContact, DbError> connect(const ConnectionConfig& config, std::string password);

}  // namespace quarn::core::driver
