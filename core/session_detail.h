// What the session's source files share among themselves; not for other
// modules.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.h"
#include "core/sql/classify.h"

namespace quarn::core::session_detail {

// The PostgreSQL database of a read: the one asked for, else the
// connection's, else "postgres".
std::string postgres_database(const SessionCore& core, std::string_view database);
// The MySQL and SQL Server database of a side connection: the one asked for,
// else the connection's (possibly empty).
std::string default_database(const SessionCore& core, std::string_view database);

// The first cell of the first row; none when missing or NULL.
std::optional<std::string> first_cell(const TextRows& rows);

// ---------------------------------------------------------------------------
// SQL Server.

const std::shared_ptr<MssqlPool>& mssql_pool(const SessionCore& core);

Expected<SessionCorePtr, DbError> mssql_core(ConnectionConfig config, std::string password,
                                             std::shared_ptr<HistoryStore> history);
Expected<ConsoleBringUp, DbError> mssql_console(const SessionCore& core, std::string_view database);
std::optional<DbError> mssql_console_run(const SessionCore& core, MssqlClient& client,
                                         RunState& run, const RunOptions& options,
                                         const std::string& text, const StatementClass& cls);
// "SELECT 1" answered with 1 within 3 s.
bool mssql_alive(MssqlClient& client);
// "SELECT DB_NAME()"; none when it fails or gives NULL.
std::optional<std::string> mssql_current_database(MssqlClient& client);
void mssql_pooled_statement(const SessionCore& core, const std::string& statement, RunState& run,
                            const std::string& database);

// One batch in `database` on a pooled client, one TextRows per result set.
Expected<std::vector<TextRows>, DbError> mssql_batch(const SessionCore& core,
                                                     std::string_view database,
                                                     std::string_view sql);
// The rows of one batch in `database` on a pooled client.
Expected<TextRows, DbError> mssql_rows(const SessionCore& core, std::string_view database,
                                       std::string_view sql);

// The CREATE TABLE text of a SQL Server or PostgreSQL table, written from
// its catalog columns, indexes and foreign keys.
Expected<std::string, DbError> table_definition(const SessionCore& core, std::string_view database,
                                                std::string_view table);
std::string create_table_text(Driver dialect, std::string_view table,
                              const std::vector<ColumnInfo>& columns,
                              const std::vector<IndexInfo>& indexes,
                              const std::vector<ForeignKeyInfo>& foreign_keys);

}  // namespace quarn::core::session_detail
