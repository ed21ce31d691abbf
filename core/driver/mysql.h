// The MySQL side of the drivers: pooled connections, the current database,
// statement runs that stream their result sets into the Outcomes of a
// RunState, KILL over a second connection, and cells of fetched rows.
// Everything here blocks its thread: call it on the runtime's blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/driver/mysql_pool.h"
#include "core/errors.h"
#include "core/expected.h"
#include "core/history.h"
#include "core/result.h"

namespace quarn::core {

// A connection of the pool; with a database, switched to it first ("USE"),
// so that it never runs in whatever database an earlier user chose.
Expected<MysqlConn, DbError> mysql_pooled_conn(MysqlPool& pool, std::string_view database = {});

// "USE " and the name quoted with backticks (inner backticks doubled).
std::string mysql_use_statement(std::string_view database);
// "KILL QUERY " and the id, or "KILL " and the id for the whole connection.
std::string mysql_kill_statement(uint32_t connection_id, bool whole);

struct MysqlCurrentDatabase {
  MysqlConn conn;
  std::string database;  // empty when the server reports none
  uint32_t connection_id = 0;
};

// A pooled connection, switched to `database` when one is given and not
// empty, and the database it is in ("SELECT DATABASE()").
Expected<MysqlCurrentDatabase, DbError> mysql_current_database(
    MysqlPool& pool, std::optional<std::string_view> database);

// Runs one statement as text on `conn` (used by this run alone) and appends
// one Outcome per result set to `run`, and one history entry (origin
// "editor") to `history` when given. With a row cap, reading stops at the cap
// and the statement is ended with KILL QUERY over another connection of
// `pool`. A stop of the run that the server does not act on within a moment
// is followed by our own KILL QUERY, and after a few seconds by giving the
// connection up. Returns the statement's error.
std::optional<DbError> mysql_run_statement(MysqlPool& pool, HistoryStore* history, RunState& run,
                                           const RunOptions& options, MysqlConn& conn,
                                           uint32_t connection_id, std::string_view statement);

// KILL QUERY (or KILL, `whole`) of a connection, sent over another pooled one.
std::optional<DbError> mysql_kill_query(MysqlPool& pool, uint32_t connection_id, bool whole);

// The MySQL branch of a pooled statement run: one statement on a pooled
// connection switched to `database`, without a row cap; a connection that
// can't be had gives a failed Outcome. Finishes the run.
void mysql_pooled_statement_run(MysqlPool& pool, HistoryStore* history, RunState& run,
                                std::string_view statement, std::string_view database);
// The same spawned on the runtime's blocking pool; returns the run at once.
RunStatePtr spawn_mysql_pooled_statement(std::shared_ptr<MysqlPool> pool,
                                         std::shared_ptr<HistoryStore> history,
                                         std::string statement, std::string database);

// The cipher of a TLS connection; none when it is not encrypted.
std::optional<std::string> mysql_tls_cipher(const MysqlConn& conn);
// The server's version text as the handshake gave it.
std::string mysql_server_version(const MysqlConn& conn);

// One fetched row of a text-protocol result, as the library holds it (valid
// until the next fetch).
struct MysqlRow {
  char** values = nullptr;
  const unsigned long* lengths = nullptr;
  unsigned int count = 0;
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
// Sends one statement and drops its results.
std::optional<DbError> mysql_conn_exec(MysqlConn& conn, std::string_view sql);

}  // namespace quarn::core
