/*
 * Copies the library's current error from a connection or statement handle into owned strings, so
 * read it before a further call on that handle replaces it.
 */
#include "core/driver/mysql_errors.h"

#include <mysql.h>

namespace quarn::core::driver {

MysqlError mysql_error_of(st_mysql* conn) {
  MysqlError e;
  e.code = mysql_errno(conn);
  const char* state = mysql_sqlstate(conn);
  e.sqlstate = state ? state : "";
  const char* msg = mysql_error(conn);
  e.message = msg ? msg : "";
  return e;
}

MysqlError mysql_stmt_error_of(st_mysql_stmt* stmt) {
  return MysqlError{mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt)};
}

}  // namespace quarn::core::driver
