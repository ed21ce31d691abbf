// The MariaDB client library's errors read off its handles, as the
// MysqlError that core/errors turns into sentences.
#pragma once

#include "core/errors.h"

struct st_mysql;       // MYSQL
struct st_mysql_stmt;  // MYSQL_STMT

namespace quarn::core::driver {

// The last error on a connection: number, SQLSTATE and the library's text.
MysqlError mysql_error_of(st_mysql* conn);
// The last error of a prepared statement.
MysqlError mysql_stmt_error_of(st_mysql_stmt* stmt);

}  // namespace quarn::core::driver
