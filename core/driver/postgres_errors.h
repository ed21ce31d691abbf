// libpq's failures read into PgError values, which core/errors turns into
// the sentences users see.
#pragma once

#include "core/errors.h"

struct pg_conn;    // PGconn
struct pg_result;  // PGresult

namespace quarn::core::driver {

// From a failed result: the server's fields when it carries a SQLSTATE.
PgError pg_error_of_result(const pg_result* result, const pg_conn* conn);
// From a failed connection. libpq hands a connect failure over as text only,
// so the server's FATAL report in it is recognised by its message.
PgError pg_error_of_conn(const pg_conn* conn);

}  // namespace quarn::core::driver
