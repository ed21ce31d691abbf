// The connection test of the form: a throw-away session, one round trip, closed.
#pragma once

#include <string>

#include "core/errors.h"
#include "core/expected.h"
#include "core/records/connection.h"
#include "src/welcome/model.h"

namespace quarn::welcome {

// Blocking: belongs on the runtime's blocking pool.
core::Expected<ConnectionTestReport, core::DbError> test_connection_task(
    core::ConnectionConfig config, std::string password);

}  // namespace quarn::welcome
