/*
 * Opens a session with the given settings, times one exchange with the server, closes the session
 * and reports the times with the server's version. A step that fails ends the test with its error
 * instead of a report.
 */
#include "src/welcome/connection_check.h"

#include <chrono>

#include "core/dialect.h"
#include "core/driver/driver.h"
#include "core/session/session.h"

namespace quarn::welcome {

core::Expected<ConnectionTestReport, core::DbError> test_connection_task(
    core::ConnectionConfig config, std::string password) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto opened = core::session::connect_and_read_server_info(config, std::move(password));
  if (!opened) return core::Failure<core::DbError>{opened.error()};
  core::session::SessionCorePtr session = std::move(*opened);
  const auto connected = Clock::now();
  {
    // MySQL answers a ping; the others one SELECT 1 on a pooled connection.
    auto& pool = session->pool();
    const core::Dialect& dialect = core::dialect(config.driver);
    if (dialect.pings) {
      // The borrowed connection lives only in this branch, so it is let go before the session is
      // closed below.
      auto conn = pool.borrow("");
      if (!conn) return core::Failure<core::DbError>{conn.error()};
      if (!(*conn)->alive()) {
        (*conn)->mark_broken();
        return core::Failure<core::DbError>{core::DbError::connect("The server did not answer.")};
      }
    } else {
      const std::string db = dialect.catalog_database.empty()
                                 ? config.database
                                 : dialect.read_database(config.database);
      auto rows = pool.query_rows(db, "SELECT 1");
      if (!rows) return core::Failure<core::DbError>{rows.error()};
    }
  }
  ConnectionTestReport report;
  // Taken before the session closes, so closing counts towards `total` but not towards the round
  // trip.
  report.round_trip = std::max(Clock::duration::zero(), Clock::now() - connected);
  // Copied while the session still exists; it is released two lines further on.
  report.server_version = session->server_version;
  core::session::close_session(*session);
  session.reset();
  report.total = std::max(Clock::duration::zero(), Clock::now() - start);
  return report;
}

}  // namespace quarn::welcome
