// MySQL-protocol connections on MariaDB Connector/C: connecting with a saved
// connection's settings (TLS included), driving the library's non-blocking
// calls while watching a run's stop, the loan type of the pool, simple
// queries and the cells of their rows, and the driver::Connection of the
// dialect. Everything here blocks its thread: call it on the runtime's
// blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/driver/driver.h"
#include "core/errors.h"
#include "core/expected.h"
#include "core/records/connection.h"
#include "core/result.h"

struct st_mysql;  // MYSQL

namespace quarn::core::driver {

class MysqlPool;

// ---------------------------------------------------------------------------
// Waiting on the library.

// Waits for what a non-blocking call of the library asks (socket readable or
// writable, its own time-out), and optionally for a deadline and a run's stop.
// When the deadline passes, or the stop has not ended the call in time, the
// socket is shut down so that the call ends with an error; the connection is
// then unusable (gave_up()).
class MysqlWaiter {
 public:
  // After a stop: how long the server has to end the statement (normally on
  // the session's KILL QUERY) before on_stop_grace runs, and how long after
  // the stop the connection is given up.
  static constexpr std::chrono::milliseconds kStopGrace{500};
  static constexpr std::chrono::milliseconds kStopAbandon{5000};

  // `connected`: the handle's socket is there and stays for the waiter's
  // life, so it is asked for once (a connect's may change as it tries).
  explicit MysqlWaiter(st_mysql* conn, bool connected = false)
      : conn_(conn), connected_(connected) {}

  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
  // Watches the run's stop flag and notifier; `on_stop_grace` runs once when
  // a stop has been pending for kStopGrace.
  void watch_stop(const RunState* run, std::function<void()> on_stop_grace = {}) {
    run_ = run;
    on_grace_ = std::move(on_stop_grace);
  }

  // Blocks until the call can go on; returns the ready bits for its _cont.
  int wait(int status);
  // Checks the stop's timers without waiting (while rows stream in).
  void tick();

  bool gave_up() const { return gave_up_; }
  bool expired() const { return expired_; }
  // How many times wait() was called: the library ran out of bytes.
  uint64_t waits() const { return waits_; }

 private:
  void give_up();
  std::optional<Clock::time_point> stop_timer() const;
  void on_timers(Clock::time_point now);

  int socket();

  st_mysql* conn_;
  bool connected_ = false;
  int socket_ = -1;  // once connected_ and asked for
  std::optional<Clock::time_point> deadline_;
  const RunState* run_ = nullptr;
  std::function<void()> on_grace_;
  std::optional<Clock::time_point> stop_seen_;
  bool grace_done_ = false;
  bool gave_up_ = false;
  bool expired_ = false;
  uint64_t waits_ = 0;
};

// Runs a non-blocking call to its end: start() once, then cont(ready) for as
// long as the library asks to wait.
template <class Start, class Cont>
void mysql_drive(MysqlWaiter& w, Start start, Cont cont) {
  int status = start();
  while (status != 0) status = cont(w.wait(status));
}

// ---------------------------------------------------------------------------
// Settings and connecting.

struct MysqlSettings {
  std::string host;
  uint16_t port = 3306;
  std::string user;
  std::string password;
  std::string database;     // default database; empty: none
  bool tls = false;         // TLS required
  bool trust_cert = false;  // with tls: any certificate is accepted
  bool read_only = false;
  std::chrono::milliseconds connect_timeout{12000};
};

// "Timed out after N s", N rounded to whole seconds.
std::string mysql_timed_out_text(std::chrono::milliseconds waited);

// The settings of a saved connection and its password.
MysqlSettings mysql_settings(const ConnectionConfig& config, std::string password);

// A NUL character can't travel in the library's C strings: it would cut the
// value short and log in with something else. None when the settings are fine.
std::optional<std::string> mysql_settings_problem(const MysqlSettings& s);

inline constexpr std::string_view kMysqlSetNames = "SET NAMES utf8mb4";

// What every new connection sends first: "SET NAMES utf8mb4", then for a
// read-only connection "SET SESSION TRANSACTION READ ONLY".
std::vector<std::string> mysql_setup_statements(bool read_only);

// Select-list columns that show whether the session's character set is what
// SET NAMES utf8mb4 makes it: the handshake asks for utf8mb4 and a reset goes
// back to what the handshake gave, but a server may ignore the client's
// choice or pick another collation for it. The last column is the collation
// SET NAMES would choose.
inline constexpr std::string_view kMysqlNamesColumns =
    "@@character_set_client, @@character_set_connection, @@character_set_results, "
    "@@collation_connection, COLLATION(CONVERT('' USING utf8mb4))";
inline constexpr size_t kMysqlNamesColumnCount = 5;

// True when the kMysqlNamesColumns cells of a row, from `first` on, show the
// session as SET NAMES utf8mb4 leaves it; false also when any is missing.
bool mysql_names_as_set(const std::vector<std::optional<std::string>>& cells, size_t first);

// Whether a new connection sends SET NAMES itself, or leaves it to a caller
// that reads kMysqlNamesColumns in a query it sends anyway and sends SET NAMES
// only where they are not as it sets them.
enum class MysqlNames { Send, CheckLater };

// Takes NO_BACKSLASH_ESCAPES out of the session's sql_mode, so that our own
// literals (backslash-escaped) mean what they say.
inline constexpr std::string_view kMysqlBackslashEscapesOn =
    "SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(CONCAT(',', @@SESSION.sql_mode, ','), "
    "',NO_BACKSLASH_ESCAPES,', ','))";

// True when the server's last status says NO_BACKSLASH_ESCAPES is on.
bool mysql_no_backslash_escapes(st_mysql* conn);

// Opens and sets up one connection (non-blocking, bounded by the settings'
// time-out and `deadline`, watching `stop` when given). The caller owns it.
// `library_error`, when given, receives the library's own error of a failed
// connect before it becomes a sentence (left as it is for our own failures).
Expected<st_mysql*, DbError> mysql_open_connection(const MysqlSettings& s,
                                                   std::optional<Clock::time_point> deadline = {},
                                                   const RunState* stop = nullptr,
                                                   MysqlError* library_error = nullptr,
                                                   MysqlNames names = MysqlNames::Send);
void mysql_close_connection(st_mysql* conn);

// Sends one statement and reads and discards every result. The error is
// converted with mysql_error_text.
std::optional<DbError> mysql_exec(st_mysql* conn, std::string_view sql, MysqlWaiter& waiter);
std::optional<DbError> mysql_exec(st_mysql* conn, std::string_view sql);

// ---------------------------------------------------------------------------
// The loan of the pool.

// A connection lent by the pool, for one user at a time. Dropping it gives
// it back: it is reset (no transaction, lock, variable, temporary table or
// USE survives), set up again and switched back to the default database;
// a connection that broke, or that can't be made clean, is closed instead.
// Giving back does a few round trips: drop it on the blocking pool.
class MysqlConn {
 public:
  MysqlConn() = default;
  // `counted`: it takes one of the pool's places (a console does not).
  MysqlConn(std::shared_ptr<MysqlPool> pool, st_mysql* conn, bool counted = true);
  ~MysqlConn();
  MysqlConn(MysqlConn&& other) noexcept;
  MysqlConn& operator=(MysqlConn&& other) noexcept;
  MysqlConn(const MysqlConn&) = delete;
  MysqlConn& operator=(const MysqlConn&) = delete;

  explicit operator bool() const { return conn_ != nullptr; }
  st_mysql* handle() const { return conn_; }
  // The server's id of the connection (the argument of KILL).
  uint32_t id() const { return id_; }
  MysqlPool* pool() const { return pool_.get(); }

  // The connection can't be trusted any more: close it instead of keeping it.
  void mark_broken() { broken_ = true; }
  bool broken() const { return broken_; }

  // Gives it back now (as dropping it does).
  void release();
  // Gives back a new connection on which only reads ran: it is as new, so
  // the pool keeps it without the round trips that bring one back. With
  // `database`, the database the server said it is in.
  void release_as_new(std::optional<std::string> database = std::nullopt);

 private:
  void give_back(bool as_new, std::optional<std::string> database = std::nullopt);

  std::shared_ptr<MysqlPool> pool_;
  st_mysql* conn_ = nullptr;
  uint32_t id_ = 0;
  bool broken_ = false;
  bool counted_ = true;
};

// The library's error on `conn`; a client-side error (lost connection, out
// of sync, TLS) leaves the connection unfit for the pool. Never empty.
MysqlError mysql_take_error(MysqlConn& conn);

// "USE " and the name quoted with backticks (inner backticks doubled).
std::string mysql_use_statement(std::string_view database);

// The cipher of a TLS connection; none when it is not encrypted.
std::optional<std::string> mysql_tls_cipher(const MysqlConn& conn);
// The server's version text as the handshake gave it.
std::string mysql_server_version(const MysqlConn& conn);

// ---------------------------------------------------------------------------
// Simple queries.

// One fetched row of a text-protocol result, as the library holds it (valid
// until the next fetch).
struct MysqlRow {
  char** values = nullptr;
  const unsigned long* lengths = nullptr;
  unsigned int count = 0;
  // The BIT columns, whose bytes read as their number; none: no BIT column.
  const std::vector<bool>* bits = nullptr;
};

// None past the row's end and for NULL; otherwise the value's text, invalid
// UTF-8 replaced by U+FFFD.
std::optional<std::string> mysql_row_cell_text(const MysqlRow& row, size_t column);
// That text (empty for NULL) read as a number, not trimmed, clamped to the
// unsigned range; 0 when it is no number.
uint64_t mysql_row_cell_u64(const MysqlRow& row, size_t column);

// Sends one query and calls `on_row` for every row of its first result set
// (later result sets are read and dropped). For catalog reads.
std::optional<DbError> mysql_query_each(MysqlConn& conn, std::string_view sql,
                                        const std::function<void(const MysqlRow&)>& on_row,
                                        std::vector<std::string>* columns = nullptr);
// The first result set as TextRows (cells as by mysql_row_cell_text).
Expected<TextRows, DbError> mysql_query_rows(MysqlConn& conn, std::string_view sql);
// Every result set that has columns, one TextRows each.
Expected<std::vector<TextRows>, DbError> mysql_query_result_sets(MysqlConn& conn,
                                                                 std::string_view sql);
// A prepared statement with text parameters; every row of its first result
// set as text cells.
Expected<TextRows, DbError> mysql_prepared_rows(MysqlConn& conn, std::string_view sql,
                                                const std::vector<std::string>& params);
// Sends one statement and drops its results.
std::optional<DbError> mysql_conn_exec(MysqlConn& conn, std::string_view sql);
// One statement of a transaction, sent on its own and read to its end: the
// affected rows of its first result and, for an UPDATE, the rows it matched.
// Fails with the library's own text (DbError::other).
Expected<Executed, DbError> mysql_execute(MysqlConn& conn, std::string_view sql);
// The count of "Rows matched: 1  Changed: 0  Warnings: 0"; none without it.
std::optional<uint64_t> mysql_rows_matched(const char* info);
// How long the liveness ping waits for the server's answer.
inline constexpr std::chrono::seconds kMysqlPingLimit{5};
// A ping within kMysqlPingLimit; false when it failed or had no answer in
// time (the connection is then marked broken).
bool mysql_conn_ping(MysqlConn& conn);

// ---------------------------------------------------------------------------
// The contract.

// A MySQL connection behind driver::Connection: a console of its own or a
// loan of the pool; either way dropping it gives it back to the pool.
class MysqlConnection final : public Connection {
 public:
  MysqlConnection(std::shared_ptr<MysqlPool> pool, MysqlConn conn, std::string opened_database);
  ~MysqlConnection() override;

  Driver dialect() const override { return Driver::MySQL; }
  StatementRun run(RunState& run, const RunOptions& options, std::string_view sql,
                   const sql::StatementClass& cls) override;
  Expected<TextRows, DbError> query_rows(std::string_view sql,
                                         const std::vector<std::string>& params = {}) override;
  Expected<std::vector<TextRows>, DbError> query_result_sets(std::string_view sql) override;
  Expected<Executed, DbError> execute(std::string_view sql) override;
  Expected<void, DbError> begin_transaction() override;
  Expected<void, DbError> commit() override;
  void rollback() override;
  std::optional<std::string> current_database() override;
  Expected<void, DbError> use_database(std::string_view database) override;
  const std::string& opened_database() const override { return opened_database_; }
  bool alive() override;
  std::optional<std::string> closed_by_server() override;
  bool in_transaction() override;
  uint32_t server_session_id() const override { return id_; }
  CancellerPtr canceller() const override { return canceller_; }
  void mark_broken() override { conn_.mark_broken(); }

  MysqlConn& conn() { return conn_; }

 private:
  std::shared_ptr<MysqlPool> pool_;
  MysqlConn conn_;
  std::string opened_database_;
  uint32_t id_ = 0;
  CancellerPtr canceller_;
};

}  // namespace quarn::core::driver
