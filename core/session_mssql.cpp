// The SQL Server side of sessions: the first connection and version label,
// the console connection and its runs, and pooled batches.
#include "core/session_detail.h"

namespace quarn::core::session_detail {

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::seconds kAliveLimit{3};

std::optional<std::string> cell(const TextRows& rows, size_t row, size_t column) {
  if (row >= rows.rows.size() || column >= rows.rows[row].size()) return std::nullopt;
  return rows.rows[row][column];
}

}  // namespace

const std::shared_ptr<MssqlPool>& mssql_pool(const SessionCore& core) {
  return std::get<1>(core.pool);
}

Expected<SessionCorePtr, DbError> mssql_core(ConnectionConfig config, std::string password,
                                             std::shared_ptr<HistoryStore> history) {
  std::optional<std::string> database;
  if (!config.database.empty()) database = config.database;
  MssqlClientConfig settings = mssql_client_config(config, std::move(password), database);
  auto client = mssql_connect(settings);
  if (!client) return Failure{client.error()};
  auto rows = mssql_query_rows(*client,
                               "SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(64)), "
                               "CAST(SERVERPROPERTY('Edition') AS nvarchar(128)), @@SPID, "
                               "CAST(SERVERPROPERTY('EngineEdition') AS int)");
  if (!rows) {
    client->close();
    return Failure{rows.error()};
  }
  std::string version = cell(*rows, 0, 0).value_or("");
  const uint64_t edition = text_rows_cell_u64(*rows, 0, 3);
  const auto spid = static_cast<uint32_t>(text_rows_cell_u64(*rows, 0, 2) & 0xFFFFFFFFu);
  auto pool = std::make_shared<MssqlPool>(std::move(settings));
  {
    std::lock_guard lock(pool->idle_mutex);
    pool->idle.push_back(std::move(*client));
  }
  return std::make_shared<SessionCore>(std::move(config), mssql_version_label(version, edition),
                                       DriverPool(std::in_place_index<1>, std::move(pool)),
                                       std::move(history), spid);
}

Expected<ConsoleBringUp, DbError> mssql_console(const SessionCore& core,
                                                std::string_view database) {
  auto client = mssql_connect(mssql_pool(core)->settings);
  if (!client) return Failure{client.error()};
  if (!database.empty()) {
    auto used = mssql_use_database(*client, database);
    if (!used) {
      client->close();
      return Failure{used.error()};
    }
  }
  auto rows = mssql_query_rows(*client, "SELECT DB_NAME(), @@SPID");
  if (!rows) {
    client->close();
    return Failure{rows.error()};
  }
  std::string current = cell(*rows, 0, 0).value_or("");
  const auto spid = static_cast<uint32_t>(text_rows_cell_u64(*rows, 0, 1) & 0xFFFFFFFFu);
  return ConsoleBringUp{ConsoleConnection(std::in_place_index<1>, std::move(*client)),
                        std::move(current), spid, CancelInfo(CancelAttention{})};
}

std::optional<DbError> mssql_console_run(const SessionCore& core, MssqlClient& client,
                                         RunState& run, const RunOptions& options,
                                         const std::string& text, const StatementClass& cls) {
  auto r =
      mssql_run_statement(core.config, *core.history, client, text, cls.category, run, options);
  if (!r) return r.error();
  return std::nullopt;
}

bool mssql_alive(MssqlClient& client) {
  if (!client.is_open() || client.dead()) return false;
  return mssql_ping(client, std::chrono::duration_cast<std::chrono::milliseconds>(kAliveLimit));
}

std::optional<std::string> mssql_current_database(MssqlClient& client) {
  auto rows = mssql_query_rows(client, "SELECT DB_NAME()");
  if (!rows) return std::nullopt;
  return first_cell(*rows);
}

void mssql_pooled_statement(const SessionCore& core, const std::string& statement, RunState& run,
                            const std::string& database) {
  mssql_pooled_statement_task(mssql_pool(core), core.config, *core.history, database, statement,
                              run);
}

Expected<std::vector<TextRows>, DbError> mssql_batch(const SessionCore& core,
                                                     std::string_view database,
                                                     std::string_view sql) {
  return mssql_query_on_database(mssql_pool(core), database, sql);
}

Expected<TextRows, DbError> mssql_rows(const SessionCore& core, std::string_view database,
                                       std::string_view sql) {
  return mssql_pooled_client(mssql_pool(core), database, sql);
}

}  // namespace quarn::core::session_detail
