/*
 * Turns a saved connection into driver settings, opens a MySQL connection with them and hands
 * query results back as rows of optional strings, in which a missing value stands for SQL NULL.
 * The first-row, table-list and size readers go through backup_query_strings, and a failed query
 * travels up as an Expected error. Numbers arrive as text and are converted by the forgiving cell
 * readers, which give 0 instead of an error.
 */
#include "core/backup/db.h"

#include <charconv>

#include "core/backup/shell.h"
#include "core/session/catalog.h"
#include "core/sql/quote.h"

namespace quarn::core {

driver::MysqlSettings backup_connection_settings(const ConnectionConfig& config,
                                                 std::string password) {
  driver::MysqlSettings s;
  s.host = config.host;
  s.port = config.port;
  s.user = config.user;
  s.password = std::move(password);
  switch (backup_tls(config)) {
    case BackupTls::verify_identity:
      s.tls = true;
      s.trust_cert = false;  // chain and host checked, whatever trust_cert says
      break;
    case BackupTls::required:
      s.tls = true;
      s.trust_cert = true;  // encrypted, like the shell's REQUIRED
      break;
    default:
      s.tls = false;
      break;
  }
  s.connect_timeout = kBackupConnectTimeout;
  return s;
}

// With code 1045, SQLSTATE 28000 and message "Access denied" the result starts "MySQL Error 1045
// (28000): Access denied". A Connect sentence that differs from the message follows after ". ", or
// after a single space when the text already ends in a full stop.
std::string backup_connect_error_text(const MysqlError& library, const DbError& sentence) {
  std::string text = "MySQL Error " + std::to_string(library.code);
  if (!library.sqlstate.empty()) text += " (" + library.sqlstate + ")";
  text += ": " + library.message;
  // Only a known failure has advice; any other sentence restates the text.
  if (sentence.kind != DbErrorKind::Connect || sentence.text == library.message) return text;
  text += text.ends_with('.') ? " " : ". ";
  return text + sentence.text;
}

Expected<BackupConnection> open_backup_connection(const ConnectionConfig& config,
                                                  const std::string& password) {
  auto settings = backup_connection_settings(config, password);
  MysqlError library;
  auto opened = driver::mysql_open_connection(settings, {}, nullptr, &library);
  if (!opened) {
    const std::string& text = opened.error().text;
    // A timeout is recognised by the start of the driver's text, so rewording that text would send
    // timeouts to the branches below. It is tested first so that host and port are named even when
    // the library also filled in a code.
    if (text.starts_with("Timed out after")) {
      return fail("Timed out connecting to " + config.host + ":" + std::to_string(config.port));
    }
    // With code 0 there is no library error to format, so the driver's own text is passed on.
    if (library.code != 0) return fail(backup_connect_error_text(library, opened.error()));
    return fail(text);
  }
  return BackupConnection{driver::MysqlConn(nullptr, *opened, false)};
}

Expected<std::vector<BackupRow>> backup_query_strings(BackupConnection& c, std::string_view sql) {
  auto rows = driver::mysql_query_rows(c.conn, sql);
  if (!rows) return fail(rows.error().text);
  return std::move(rows->rows);
}

Expected<BackupRow> query_first_row(BackupConnection& c, std::string_view sql) {
  auto rows = backup_query_strings(c, sql);
  if (!rows) return fail(rows.error());
  // No rows is a success with an empty row, which backup_row_u64 reads as 0 in every column.
  if (rows->empty()) return BackupRow{};
  return std::move(rows->front());
}

Expected<std::vector<std::string>> list_schema_tables(BackupConnection& c,
                                                      std::string_view database) {
  auto rows = backup_query_strings(
      c, "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
             sql::sql_string_literal(database) + " AND TABLE_TYPE = 'BASE TABLE'");
  if (!rows) return fail(rows.error());
  std::vector<std::string> out;
  for (const auto& r : *rows) {
    if (!r.empty() && r[0]) out.push_back(*r[0]);
  }
  return out;
}

void close_backup_connection(BackupConnection& c) { c.conn.release(); }

// from_chars accepts no plus sign, so one is removed by hand; the digit test then rejects "+-5"
// and "++5". "+42" gives 42, "12.5" gives 0 because parsing stops before the end, and
// 18446744073709551616 gives 0 because it is one past the 64-bit range.
uint64_t backup_cell_u64(const std::optional<std::string>& cell) {
  if (!cell) return 0;
  std::string_view s = *cell;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return 0;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

uint64_t backup_row_u64(const BackupRow& row, size_t column) {
  return column < row.size() ? backup_cell_u64(row[column]) : 0;
}

Expected<std::vector<SchemaSize>> list_schema_sizes(const ConnectionConfig& config,
                                                    const std::string& password) {
  auto c = open_backup_connection(config, password);
  if (!c) return fail(c.error());
  // The LEFT JOIN keeps databases without base tables, and the table type is tested in the join
  // condition because a WHERE test would drop them. Such a database counts 0 tables, and COALESCE
  // turns its NULL sums into 0.
  auto rows = backup_query_strings(
      *c,
      "SELECT S.SCHEMA_NAME, COUNT(T.TABLE_NAME), COALESCE(SUM(T.TABLE_ROWS),0), "
      "COALESCE(SUM(T.DATA_LENGTH + T.INDEX_LENGTH),0) FROM information_schema.SCHEMATA S LEFT "
      "JOIN information_schema.TABLES T ON T.TABLE_SCHEMA = S.SCHEMA_NAME AND T.TABLE_TYPE = "
      "'BASE TABLE' GROUP BY S.SCHEMA_NAME ORDER BY S.SCHEMA_NAME");
  if (!rows) return fail(rows.error());
  close_backup_connection(*c);
  std::vector<SchemaSize> out;
  for (const auto& r : *rows) {
    SchemaSize s;
    s.name = !r.empty() && r[0] ? *r[0] : std::string();
    s.tables = backup_row_u64(r, 1);
    s.rows = backup_row_u64(r, 2);
    s.bytes = backup_row_u64(r, 3);
    s.system = session::is_mysql_system_schema(s.name);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace quarn::core
