// Failures of the database client libraries as DbError values: a plain
// advice sentence for the failures users commonly hit when connecting, the
// server's report in a fixed layout for other server errors, and the
// library's own text otherwise. The converters are pure: no I/O, no locale.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace quarn::core {

enum class DbErrorKind : uint8_t {
  Connect = 0,   // could not reach or log in to the server (a sentence)
  Query = 1,     // a statement or object error reported by the server
  Other = 2,     // the client library's own text, unchanged
  ReadOnly = 3,  // refused on a read-only connection
};

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD: texts
// that carry a server's or a library's bytes are made valid before they
// reach a view, a file or a log.
std::string valid_error_text(std::string text);

// Shown as its text alone, whatever the kind.
struct DbError {
  DbErrorKind kind = DbErrorKind::Other;
  std::string text;

  static DbError connect(std::string t) {
    return {DbErrorKind::Connect, valid_error_text(std::move(t))};
  }
  static DbError query(std::string t) {
    return {DbErrorKind::Query, valid_error_text(std::move(t))};
  }
  static DbError other(std::string t) {
    return {DbErrorKind::Other, valid_error_text(std::move(t))};
  }
  static DbError read_only(std::string t) {
    return {DbErrorKind::ReadOnly, valid_error_text(std::move(t))};
  }

  const std::string& display() const { return text; }
  bool operator==(const DbError&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const DbError& e) { return os << e.text; }

// A connection the server ended (a restart, a terminated server process, a
// kill): the failure names that and the server's reason, and is no fault of
// the statement that met it.
inline constexpr std::string_view kServerClosedConnection = "The server closed the connection";
// "The server closed the connection: " and the reason, or the bare sentence
// when there is no reason.
std::string server_closed_text(std::string_view reason);
bool is_server_closed_error(std::string_view text);

// The shared rewrite of connection-level failures (refused, unknown host,
// time-out, TLS trouble) from the text of any of our client libraries or the
// resolver; none when no rule matches.
std::optional<std::string> network_error_text(std::string_view text);

// MySQL server errors by code; none when no rule matches.
std::optional<std::string> mysql_server_error_text(uint32_t code, std::string_view message);

// An error of the MySQL client library: its number, SQLSTATE and display text.
struct MysqlError {
  uint32_t code = 0;
  std::string sqlstate;
  std::string message;
};
// Client-side errors of the library (2000-2999, and MariaDB's 5000-5999);
// every other number comes from the server.
bool mysql_error_is_client(uint32_t code);
DbError mysql_error_text(const MysqlError& e);

// An error reported by a PostgreSQL server.
struct PgServerError {
  std::string severity;
  std::string code;  // SQLSTATE
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> hint;
};
// An error of libpq: the server's report when there is one, the library's
// display text, and an optional cause.
struct PgError {
  std::optional<PgServerError> server;
  std::string text;
  std::optional<std::string> cause;
};
DbError postgres_error_text(const PgError& e);
// The report in the text of a failed connect (the driver reads it from
// libpq): the server's FATAL report is recognised by its message.
PgError pg_error_of_connect_message(std::string_view libpq_message);

// An error of the SQL Server client library.
struct MssqlError {
  enum class Kind { Io, Server, Tls, Other };
  Kind kind = Kind::Other;
  std::string message;  // Io and Server: the message; Tls: the failure text; Other: display text
  int32_t number = 0;
  int32_t state = 0;
  int32_t klass = 0;
  int32_t line = 0;
  std::string server;
  std::string procedure;
};
DbError mssql_error_text(const MssqlError& e);
// An error of FreeTDS db-lib's error handler: I/O failures (connect, read,
// write, time-out, unknown host) carry the system's text with them.
MssqlError mssql_dblib_error(int dberr, int oserr, std::string_view dberrstr,
                             std::string_view oserrstr);
// A message of db-lib's message handler (a server error token).
MssqlError mssql_server_message(int32_t number, int32_t state, int32_t klass,
                                std::string_view message, std::string_view server,
                                std::string_view procedure, int32_t line);

}  // namespace quarn::core
