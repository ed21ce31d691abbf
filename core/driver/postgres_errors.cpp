/*
 * Turns libpq's diagnostics into a PgError: structured server fields when the result carries a
 * SQLSTATE, and trimmed text either way, taken from the result first and the connection second. A
 * connection failure has no result to query, so its text goes to a parser instead.
 */
#include "core/driver/postgres_errors.h"

#include <libpq-fe.h>

#include <string>
#include <string_view>

namespace quarn::core::driver {

namespace {

// libpq ends its messages with a line feed.
std::string trim_right(std::string_view s) {
  size_t end = s.size();
  while (end > 0 &&
         (s[end - 1] == '\n' || s[end - 1] == '\r' || s[end - 1] == ' ' || s[end - 1] == '\t')) {
    --end;
  }
  return std::string(s.substr(0, end));
}

}  // namespace

PgError pg_error_of_result(const pg_result* result, const pg_conn* conn) {
  PgError e;
  const char* code = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  if (code != nullptr && *code != '\0') {
    PgServerError s;
    // The plain severity may be translated to the server's language, so it is only the fallback
    // for servers that don't send this field.
    const char* sev = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (sev == nullptr) sev = PQresultErrorField(result, PG_DIAG_SEVERITY);
    s.severity = sev ? sev : "ERROR";
    s.code = code;
    const char* msg = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    s.message = msg ? msg : "";
    if (const char* d = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) s.detail = d;
    if (const char* h = PQresultErrorField(result, PG_DIAG_MESSAGE_HINT)) s.hint = h;
    e.server = std::move(s);
  }
  const char* text = result ? PQresultErrorMessage(result) : nullptr;
  if ((text == nullptr || *text == '\0') && conn != nullptr) text = PQerrorMessage(conn);
  e.text = trim_right(text ? text : "");
  // Reached with text when the result's message was only white space: "\n" passes the check above,
  // then trims to nothing.
  if (!e.server && conn != nullptr && e.text.empty()) e.text = trim_right(PQerrorMessage(conn));
  return e;
}

PgError pg_error_of_conn(const pg_conn* conn) {
  return pg_error_of_connect_message(conn ? PQerrorMessage(conn) : "");
}

}  // namespace quarn::core::driver
