// The SQL Server pool of one saved connection: its client settings, its idle
// clients, the loans that catalog reads, kills and page loads take, the
// driver::Pool over them, the driver::Connection that wraps a console's
// client or a loan, the pooled runs of table pages, and the first contact
// with the server.
//
// Everything here that talks to the server blocks its thread: run it on the
// runtime's pool for blocking work, never on a worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/driver/driver.h"
#include "core/driver/mssql_connection.h"

namespace quarn::core::driver {

inline constexpr size_t kMssqlIdleMax = 8;

// Always held by shared_ptr: its loans point back at it.
struct MssqlPool final : Pool, std::enable_shared_from_this<MssqlPool> {
  explicit MssqlPool(MssqlClientConfig settings) : settings(std::move(settings)) {}

  const MssqlClientConfig settings;
  std::mutex idle_mutex;
  std::vector<MssqlClient> idle;  // guarded by idle_mutex; the last is lent first
  std::atomic<bool> closing{false};

  // The database the reports of its runs name: the saved connection's.
  std::string report_database() const { return settings.database.value_or(""); }

  Driver dialect() const override { return Driver::SqlServer; }
  // A client of its own, switched to `database` when one is given; its
  // database and session id read with "SELECT DB_NAME(), @@SPID".
  Expected<ConnectionPtr, DbError> open(std::string_view database) override;
  // A loan, switched to `database` when one is given, else back to the
  // login's database when a previous user left it elsewhere.
  Expected<ConnectionPtr, DbError> borrow(std::string_view database) override;
  Expected<TextRows, DbError> query_rows(std::string_view database, std::string_view sql) override;
  Expected<std::vector<TextRows>, DbError> query_result_sets(std::string_view database,
                                                             std::string_view sql) override;
  // A KILL waits for no one here: a loan, or a new client when none is idle.
  Expected<void, DbError> execute_urgent(std::string_view sql) override;
  void run_pooled(RunState& run, std::string_view sql, std::string_view database,
                  const ReportSink& log) override;
  void close() override;
  const std::string& password() const override { return settings.password; }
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

// ---------------------------------------------------------------------------
// The contract's connection.

// A console's client of its own, or a client on loan from the pool. A loan
// goes back when this is dropped, unless it is still inside a transaction
// (or its commit failed) or was marked broken: then it is closed.
class MssqlConnection final : public Connection {
 public:
  // `report_database` is the database the reports of its runs name (the
  // saved connection's); `opened` and `server_session_id` are what the
  // console read when it came up.
  MssqlConnection(MssqlClient client, std::string report_database, std::string opened,
                  uint32_t server_session_id);
  MssqlConnection(std::unique_ptr<PooledClient> loan, std::string report_database);
  ~MssqlConnection() override;

  MssqlClient& client();

  Driver dialect() const override { return Driver::SqlServer; }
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
  const std::string& opened_database() const override { return opened_; }
  bool alive() override;
  uint32_t server_session_id() const override { return server_session_id_; }
  CancellerPtr canceller() const override;
  void mark_broken() override { broken_ = true; }

 private:
  MssqlClient own_;
  std::unique_ptr<PooledClient> loan_;
  std::string report_database_;
  std::string opened_;
  uint32_t server_session_id_ = 0;
  bool open_tx_ = false;
  bool broken_ = false;
};

// ---------------------------------------------------------------------------
// Loans.

// The most recently returned idle client (no liveness test), else a new one.
Expected<PooledClient, DbError> mssql_open(const MssqlPoolPtr& pool);
void mssql_pool_return(PooledClient& lent);
// Closes every idle client; clients on loan close when they come back.
void mssql_pool_close(MssqlPool& pool);

// ---------------------------------------------------------------------------
// Batches on a lent client.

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

// A pooled statement run: `sql` on a lent client in `database` (the client's
// login database when empty), class read, no row cap; a client that can't
// be had gives a finished Outcome with the error. `log` gets the report,
// then the client is dropped after an error of the Other kind, then the run
// ends (elapsed_us, done, version).
void mssql_pooled_statement_task(const MssqlPoolPtr& pool, const std::string& database,
                                 const std::string& sql, RunState& run, const ReportSink& log);

// ---------------------------------------------------------------------------
// First contact.

// The version label of a SQL Server from its ProductVersion and
// EngineEdition: "SQL Server 2022 (16.0.1000.6)", "SQL Server 10.50...",
// "Azure SQL ...".
std::string mssql_version_label(std::string_view product_version, uint64_t engine_edition);

// Logs in with the saved connection's settings (its database when it names
// one), reads the version, edition and session id, and keeps the client idle
// in a new pool. Blocking.
Expected<FirstContact, DbError> mssql_first_contact(const ConnectionConfig& config,
                                                    std::string password);

}  // namespace quarn::core::driver
