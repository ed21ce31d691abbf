// What the session tests share: unique object names, waiting for a run, and
// a fixture base that ends its sessions and stops before the test does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/driver/mssql_pool.h"
#include "core/driver/mysql_pool.h"
#include "core/driver/postgres_pool.h"
#include "core/session/session.h"

namespace quarn::test {

inline std::string unique_name(const char* stem) {
  std::random_device rd;
  return std::string("quarn_ss_") + stem + "_" + std::to_string(getpid()) + "_" +
         std::to_string(rd() % 1000000);
}

inline bool wait_done(const core::RunState& run,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto until = core::Clock::now() + limit;
  while (!run.is_done() && core::Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return run.is_done();
}

// The dialect's own pool behind a session, for checks of its idle
// connections and for fixture statements.
inline core::driver::MysqlPool& mysql_pool(const core::session::SessionCore& c) {
  return static_cast<core::driver::MysqlPool&>(c.pool());
}
inline core::driver::PgPool& postgres_pool(const core::session::SessionCore& c) {
  return static_cast<core::driver::PgPool&>(c.pool());
}
inline core::driver::MssqlPool& mssql_pool(const core::session::SessionCore& c) {
  return static_cast<core::driver::MssqlPool&>(c.pool());
}

class SessionTest : public ::testing::Test {
 protected:
  // Sessions and stops of the test end before it does: nothing of theirs may
  // outlive the test program's main.
  core::Expected<core::session::SessionPtr, core::DbError> open(
      core::session::SessionCorePtr c, std::optional<std::string> db = std::nullopt) {
    auto s = core::session::open_session(std::move(c), std::move(db));
    if (s) sessions.push_back(*s);
    return s;
  }
  // Opens the session's console now, as its first run would.
  static bool connect_console(const core::session::SessionPtr& s) {
    auto guard = s->lock_console();
    auto conn = s->console(guard);
    EXPECT_TRUE(conn) << (conn ? "" : conn.error().text);
    return conn.ok();
  }
  void stop(const core::session::SessionPtr& s) {
    cancels.push_back(core::session::stop_session_run(s));
  }
  void end_sessions() {
    for (auto& t : cancels) {
      if (t.valid()) t.wait();
    }
    for (auto& s : sessions) {
      auto guard = s->lock_console();
      s->drop_console(guard);
    }
    sessions.clear();
  }
  std::vector<core::session::SessionPtr> sessions;
  std::vector<core::Task<void>> cancels;
};

// A test server of the live session tests, by the variable that holds its
// URL.
struct LiveServer {
  const char* name;
  const char* url_env;
  core::Driver driver;
};
inline void PrintTo(const LiveServer& s, std::ostream* os) { *os << s.name; }

// The test PostgreSQL and MariaDB, as the parameters of a suite, and their
// names in the tests' names.
inline auto live_servers() {
  return ::testing::Values(LiveServer{"Postgres", "QUARN_TEST_PG_URL", core::Driver::Postgres},
                           LiveServer{"MariaDb", "QUARN_TEST_MYSQL_URL", core::Driver::MySQL});
}
inline std::string live_server_name(const ::testing::TestParamInfo<LiveServer>& info) {
  return info.param.name;
}

}  // namespace quarn::test
