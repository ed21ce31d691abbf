// The backup code's own short-lived MySQL connections: opened from a saved
// connection and its password, a few plain statements read as text, closed
// when the operation ends. Everything here blocks: run it on the runtime's
// blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/driver/mysql_connection.h"
#include "core/expected.h"
#include "core/records/connection.h"

namespace quarn::core {

using BackupRow = std::vector<std::optional<std::string>>;

// One open connection; dropping it closes it.
struct BackupConnection {
  driver::MysqlConn conn;
};

inline constexpr std::chrono::seconds kBackupConnectTimeout{12};

// The library's settings of a backup connection: the TLS rule of
// backup_tls, no default database, the 12 s bound on the whole login.
driver::MysqlSettings backup_connection_settings(const ConnectionConfig& config,
                                                 std::string password);

// The library's failure to connect as MySQL Shell reports it, "MySQL Error
// <code> (<SQLSTATE>): <text>", followed by the advice for a known failure.
std::string backup_connect_error_text(const MysqlError& library, const DbError& sentence);

// "Timed out connecting to host:port" after 12 s; otherwise the library's
// error with its code and text, then the advice when there is one.
Expected<BackupConnection> open_backup_connection(const ConnectionConfig& config,
                                                  const std::string& password);
Expected<std::vector<BackupRow>> backup_query_strings(BackupConnection& c, std::string_view sql);
// The first row; an empty row when there is none.
Expected<BackupRow> query_first_row(BackupConnection& c, std::string_view sql);
// The base tables of a database in the server's order; empty for a
// database that does not exist.
Expected<std::vector<std::string>> list_schema_tables(BackupConnection& c,
                                                      std::string_view database);
// Closes the connection.
void close_backup_connection(BackupConnection& c);

// An unsigned 64-bit decimal with an optional '+', not trimmed; anything
// else (NULL, empty, overflow) is 0.
uint64_t backup_cell_u64(const std::optional<std::string>& cell);
uint64_t backup_row_u64(const BackupRow& row, size_t column);

struct SchemaSize {
  std::string name;
  uint64_t tables = 0;
  uint64_t rows = 0;
  uint64_t bytes = 0;
  bool system = false;
};

Expected<std::vector<SchemaSize>> list_schema_sizes(const ConnectionConfig& config,
                                                    const std::string& password);

}  // namespace quarn::core
