// The SQL Server side of sessions: the first connection and version label,
// the console connection and its runs, and pooled batches.
#include "core/driver/mssql_run.h"
#include "core/session_detail.h"

namespace quarn::core::session_detail {

using namespace std::chrono_literals;

namespace {

// Bridges sessions to the SQL Server driver: each function takes the driver pool out of the core
// or uses a client it is handed, lets the driver do the work, and turns the outcome into session
// types. A console gets a connection of its own, while batches and pooled statements go through
// the pool. Statements run for the editor come back with a report, which becomes a history entry
// here.
constexpr std::chrono::seconds kAliveLimit{3};

// The row is checked before the column, because the column check indexes that row.
std::optional<std::string> cell(const TextRows& rows, size_t row, size_t column) {
  if (row >= rows.rows.size() || column >= rows.rows[row].size()) return std::nullopt;
  return rows.rows[row][column];
}

// The history entry of a statement the driver ran for the editor.
void append_editor_history(const SessionCore& core, const driver::RunReport& r) {
  history_append(*core.history, history_entry_new(core.config, r.database, r.statement, r.elapsed,
                                                  r.rows, r.affected, r.error, "editor"));
}

}  // namespace

// The reference points into the core, so it is valid only while the core lives. For a core of
// another driver std::get throws std::bad_variant_access.
const std::shared_ptr<driver::MssqlPool>& mssql_pool(const SessionCore& core) {
  return std::get<1>(core.pool);
}

Expected<SessionCorePtr, DbError> mssql_core(ConnectionConfig config, std::string password,
                                             std::shared_ptr<HistoryStore> history) {
  // The config is not moved here, because the core takes it over below; the password is not needed
  // again.
  auto contact = driver::mssql_first_contact(config, std::move(password));
  if (!contact) return Failure{contact.error()};
  // An unchecked cast: it relies on the first contact having built an MssqlPool.
  auto pool = std::static_pointer_cast<driver::MssqlPool>(contact->pool);
  return std::make_shared<SessionCore>(std::move(config), std::move(contact->server_version),
                                       DriverPool(std::in_place_index<1>, std::move(pool)),
                                       std::move(history), contact->server_session_id);
}

Expected<ConsoleBringUp, DbError> mssql_console(const SessionCore& core,
                                                std::string_view database) {
  // Connects with the pool's settings but does not borrow from it, so a long run keeps no pooled
  // client busy.
  auto client = driver::mssql_connect(mssql_pool(core)->settings);
  if (!client) return Failure{client.error()};
  if (!database.empty()) {
    auto used = driver::mssql_use_database(*client, database);
    if (!used) {
      client->close();
      return Failure{used.error()};
    }
  }
  // Asked after the database switch, so the name is the one in effect, also when no database was
  // requested.
  auto rows = driver::mssql_query_rows(*client, "SELECT DB_NAME(), @@SPID");
  if (!rows) {
    client->close();
    return Failure{rows.error()};
  }
  std::string current = cell(*rows, 0, 0).value_or("");
  const auto spid = static_cast<uint32_t>(text_rows_cell_u64(*rows, 0, 1) & 0xFFFFFFFFu);
  return ConsoleBringUp{ConsoleConnection(std::in_place_index<1>, std::move(*client)),
                        std::move(current), spid, CancelInfo(CancelAttention{})};
}

std::optional<DbError> mssql_console_run(const SessionCore& core, driver::MssqlClient& client,
                                         RunState& run, const RunOptions& options,
                                         const std::string& text, const StatementClass& cls) {
  driver::StatementRun r =
      driver::mssql_run_statement(core.config.database, client, text, cls.category, run, options);
  // Logged before the error is returned, so a failed statement that has a report is recorded too.
  if (r.report) append_editor_history(core, *r.report);
  return r.error;
}

bool mssql_alive(driver::MssqlClient& client) {
  // A connection already known to be gone is answered without waiting up to 3 s for a ping.
  if (!client.is_open() || client.dead()) return false;
  return driver::mssql_ping(client,
                            std::chrono::duration_cast<std::chrono::milliseconds>(kAliveLimit));
}

std::optional<std::string> mssql_current_database(driver::MssqlClient& client) {
  auto rows = driver::mssql_query_rows(client, "SELECT DB_NAME()");
  if (!rows) return std::nullopt;
  return first_cell(*rows);
}

void mssql_pooled_statement(const SessionCore& core, const std::string& statement, RunState& run,
                            const std::string& database) {
  // The driver takes the database before the statement, the reverse of this function; both are
  // strings, so a swap would still compile.
  driver::mssql_pooled_statement_task(
      mssql_pool(core), database, statement, run,
      [&](const driver::RunReport& r) { append_editor_history(core, r); });
}

Expected<std::vector<TextRows>, DbError> mssql_batch(const SessionCore& core,
                                                     std::string_view database,
                                                     std::string_view sql) {
  // An empty database name is passed on as it is; no default is filled in here.
  return driver::mssql_query_on_database(mssql_pool(core), database, sql);
}

Expected<TextRows, DbError> mssql_rows(const SessionCore& core, std::string_view database,
                                       std::string_view sql) {
  return driver::mssql_pooled_client(mssql_pool(core), database, sql);
}

}  // namespace quarn::core::session_detail
