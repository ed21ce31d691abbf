// The SQL Server driver on FreeTDS db-lib: client settings, connect within
// 12 s, the session's pool of idle clients, catalog queries read into
// TextRows, and statement runs that stream result sets into Outcomes and
// stop with the attention signal.
//
// Every call here blocks its thread on the network: run it on the runtime's
// pool for blocking work (db_runtime().spawn_blocking), never on a worker.
// A client is used by one thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/driver/mssql_types.h"
#include "core/errors.h"
#include "core/expected.h"
#include "core/records/connection.h"
#include "core/result.h"
#include "core/sql/classify.h"

namespace quarn::core {

struct HistoryStore;

// ---------------------------------------------------------------------------
// Client settings and connect.

// What every connect of a session logs in with; never changed after it is
// built. Holds the password: never log or show it.
struct MssqlClientConfig {
  std::string host;  // as stored
  uint16_t port = 1433;
  std::optional<std::string> instance;  // trimmed, set only when not empty
  std::string user;
  std::string password;
  std::optional<std::string> database;  // none: the login's default database
  std::string application = "Quarn";
  bool encrypt = false;     // encryption required; otherwise available but off
  bool trust_cert = false;  // accept the server certificate without validation
};

MssqlClientConfig mssql_client_config(const ConnectionConfig& connection, std::string password,
                                      std::optional<std::string> database);

// The server name handed to the client library: "host:port", or
// "host\instance" with a named instance (looked up through the SQL Server
// Browser service); "." and an empty host stand for localhost, an IPv6
// address is bracketed.
std::string mssql_server_name(const MssqlClientConfig& settings);

// One logged-in TDS session. Closing (or dropping) it closes the socket
// without a further exchange with the server.
class MssqlClient {
 public:
  MssqlClient();
  ~MssqlClient();
  MssqlClient(MssqlClient&&) noexcept;
  MssqlClient& operator=(MssqlClient&&) noexcept;

  bool is_open() const;
  void close();
  // The connection broke (or was given up after an unanswered stop).
  bool dead() const;
  // The database the server last reported for this session.
  std::string current_database() const;
  // The database the login started in.
  const std::string& home_database() const;

  struct Impl;
  Impl* impl() const { return impl_.get(); }
  explicit MssqlClient(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

inline constexpr std::chrono::seconds kMssqlConnectLimit{12};

// Connects and logs in within 12 s ("Timed out after 12 s" otherwise),
// following one routing redirect of the server; failures through
// mssql_error_text.
Expected<MssqlClient, DbError> mssql_connect(const MssqlClientConfig& settings);

// ---------------------------------------------------------------------------
// The session's pool of idle clients.

inline constexpr size_t kMssqlIdleMax = 8;

struct MssqlPool {
  explicit MssqlPool(MssqlClientConfig settings) : settings(std::move(settings)) {}
  MssqlPool(const MssqlPool&) = delete;
  MssqlPool& operator=(const MssqlPool&) = delete;

  const MssqlClientConfig settings;
  std::mutex idle_mutex;
  std::vector<MssqlClient> idle;  // guarded by idle_mutex; the last is lent first
  std::atomic<bool> closing{false};
};

using MssqlPoolPtr = std::shared_ptr<MssqlPool>;

// A client on loan. Giving it back (destruction, or mssql_pool_return) keeps
// it idle for the next caller unless the pool is closing, 8 are idle
// already, or the client broke or still has an unread response.
class PooledClient {
 public:
  PooledClient(MssqlPoolPtr pool, MssqlClient client);
  ~PooledClient();
  PooledClient(PooledClient&& other) noexcept;
  PooledClient& operator=(PooledClient&&) = delete;

  // Throws std::logic_error("pooled client") once taken out.
  MssqlClient& client();
  bool has_client() const { return client_.has_value(); }
  // Closes the client instead of giving it back.
  void discard();

 private:
  friend void mssql_pool_return(PooledClient& lent);
  MssqlPoolPtr pool_;
  std::optional<MssqlClient> client_;
};

// The most recently returned idle client (no liveness test), else a new one.
Expected<PooledClient, DbError> mssql_open(const MssqlPoolPtr& pool);
void mssql_pool_return(PooledClient& lent);
// Closes every idle client; clients on loan close when they come back.
void mssql_pool_close(MssqlPool& pool);

// ---------------------------------------------------------------------------
// Catalog queries: plain SQL batches read completely.

// The rows of every result set under the first set's column names.
Expected<TextRows, DbError> mssql_query_rows(MssqlClient& client, std::string_view sql);
// "USE [name]".
Expected<void, DbError> mssql_use_database(MssqlClient& client, std::string_view database);

// The batch sent on a lent client: "USE [database];" and a line feed before
// the SQL. Without a database name the client is switched back to the
// database its login started in when a previous user left it elsewhere.
std::string mssql_pooled_batch(const MssqlClient& client, std::string_view database,
                               std::string_view sql);

// One batch on a lent client, read as one TextRows. The client is dropped
// after a failure of any kind but Query.
Expected<TextRows, DbError> mssql_pooled_client(const MssqlPoolPtr& pool, std::string_view database,
                                                std::string_view sql);
// The same with one TextRows per result set.
Expected<std::vector<TextRows>, DbError> mssql_query_on_database(const MssqlPoolPtr& pool,
                                                                 std::string_view database,
                                                                 std::string_view sql);

// Sends "SELECT 1" and reads the answer within `limit`: true when it is one
// row whose first cell is "1". A client that doesn't answer in time is
// given up (dead afterwards).
bool mssql_ping(MssqlClient& client, std::chrono::milliseconds limit);

// ---------------------------------------------------------------------------
// Statement runs.

// The rows of the open result set not yet handed to its Outcome: handed over
// when 2048 rows have gathered or 40 ms have passed since the last
// hand-over, checked after each row.
class MssqlPendingBatch {
 public:
  static constexpr size_t kFlushRows = 2048;
  static constexpr std::chrono::milliseconds kFlushInterval{40};
  static constexpr size_t kReserveRows = 1024;

  MssqlPendingBatch(OutcomePtr outcome, std::vector<bool> money, Clock::time_point now);
  CellBatch& cells() { return cells_; }
  const OutcomePtr& outcome() const { return outcome_; }
  const std::vector<bool>& money() const { return money_; }
  bool is_money(size_t column) const { return column < money_.size() && money_[column]; }
  // After a row's cells; true when the batch was handed over.
  bool end_row(Clock::time_point now);
  // Appends the cells to the Outcome now.
  void hand_over(Clock::time_point now);

 private:
  OutcomePtr outcome_;
  std::vector<bool> money_;
  CellBatch cells_;
  Clock::time_point last_flush_;
};

// Appends what is pending and, when its Outcome is still Running, marks it
// Done; leaves no batch behind.
void flush_pending_rows(std::optional<MssqlPendingBatch>& pending);

inline constexpr std::chrono::seconds kMssqlCancelLimit{10};
inline constexpr std::string_view kMssqlConnectionReset =
    "Connection reset after stopping the query";

// Runs one statement text on `client` for `run`: one Outcome per result set
// (or one without columns), rows handed over in batches, the row cap and the
// run's stop honoured (an attention signal cancels the rest, acknowledged
// within 10 s or "Connection reset after stopping the query"), the affected
// count of writes read with SELECT @@ROWCOUNT, and one history line with the
// origin "editor". Returns the statement's error.
Expected<void, DbError> mssql_run_statement(const ConnectionConfig& connection,
                                            HistoryStore& history, MssqlClient& client,
                                            std::string_view sql, StatementCategory category,
                                            RunState& run, const RunOptions& options);

// The SQL Server body of the session's pooled statement task: `sql` on a lent
// client in `database` (the client's login database when empty), class read,
// no row cap; a client that can't be had gives a finished Outcome with the
// error. The client is dropped after an error of the Other kind. Ends the run
// (elapsed_us, done, version).
void mssql_pooled_statement_task(const MssqlPoolPtr& pool, const ConnectionConfig& connection,
                                 HistoryStore& history, const std::string& database,
                                 const std::string& sql, RunState& run);

}  // namespace quarn::core
