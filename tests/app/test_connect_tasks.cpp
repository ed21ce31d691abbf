// The connect-side work against the real servers: the database lists per
// dialect, the connection test and its time-outs and failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "core/session/session.h"
#include "core/sql/quote.h"
#include "core/url.h"
#include "src/shell/connect_tasks.h"
#include "src/welcome/connection_check.h"
#include "tds_server.h"

namespace {

namespace core = quarn::core;
namespace session = quarn::core::session;
namespace tds = quarn::test::tds;
using quarn::app::DatabaseInfo;
using namespace std::chrono_literals;

// A helper that returns a value can't use ASSERT, so it records the failure and carries on. An
// unset variable is parsed as an empty string rather than a null pointer, and a failed parse gives
// a default ParsedUrl; the calling test goes on with that and is already marked failed.
core::ParsedUrl from_env(const char* name) {
  const char* url = std::getenv(name);
  EXPECT_NE(url, nullptr) << name << " is not set";
  auto parsed = core::parse_connection_url(url != nullptr ? url : "");
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : core::ParsedUrl{};
}

// The match is exact and case-sensitive. The result points into the list, so it is valid only
// while the list lives and is not reordered; null means the name is absent.
const DatabaseInfo* find(const std::vector<DatabaseInfo>& list, const std::string& name) {
  for (const auto& d : list) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// A TDS test server that answers what a connect reads.
void answer_connect(tds::Server& server) {
  auto one_row = [](std::vector<tds::Column> cols, std::vector<tds::Value> values) {
    tds::Response r;
    r.columns(std::move(cols));
    r.row(values);
    r.done(0x10, 1);
    return r;
  };
  // The reply is registered under the full statement text, so it must be kept in step with what
  // the connect sends. Its four columns follow the order of the select list.
  server.on(
      "SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(64)), "
      "CAST(SERVERPROPERTY('Edition') AS nvarchar(128)), @@SPID, "
      "CAST(SERVERPROPERTY('EngineEdition') AS int)",
      one_row({tds::col("", tds::type::NVarChar, 128), tds::col("", tds::type::NVarChar, 256),
               tds::col("", tds::type::IntN, 2), tds::col("", tds::type::IntN, 4)},
              {tds::Value::str("16.0.1000.6"), tds::Value::str("Developer Edition"),
               tds::Value::integer(51), tds::Value::integer(3)}));
  // Only the database name query is answered here; for other statements it returns nothing, which
  // is how the catalog statement comes to fail in the test of the empty list. The helper is
  // captured by value because the server keeps the callback after this function returns.
  server.fallback([one_row](const std::string& sql) -> std::optional<tds::Response> {
    if (sql == "SELECT DB_NAME(), @@SPID") {
      return one_row({tds::col("", tds::type::NVarChar, 256), tds::col("", tds::type::IntN, 2)},
                     {tds::Value::str("master"), tds::Value::integer(60)});
    }
    return std::nullopt;
  });
}

// The other sessions of the test user on the server now, seen from a
// session of its own.
// Sessions in `database` other than the probe's own. The other tests share
// the server and come and go, so the count is of a database of this test
// alone.
int sessions_in(const session::SessionCore& probe, const std::string& database) {
  // Every driver but PostgreSQL takes the MariaDB statement. Both leave out the session that runs
  // the count.
  const bool pg = probe.driver() == core::Driver::Postgres;
  const std::string name = core::sql::sql_literal(probe.driver(), database);
  auto rows = session::session_conn_for_database(
      probe, "",
      pg ? "SELECT count(*) FROM pg_stat_activity WHERE datname = " + name +
               " AND pid <> pg_backend_pid()"
         : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = " + name +
               " AND ID <> CONNECTION_ID()");
  // A failed query, an empty result or a NULL gives -1, which no real count can equal, so a broken
  // probe is not mistaken for zero sessions.
  return rows && !rows->rows.empty() && rows->rows[0][0] ? std::stoi(*rows->rows[0][0]) : -1;
}

// Waits until the count is back at `baseline` (a closed backend ends a
// moment after its client hung up); the count last seen.
int settle(const session::SessionCore& probe, const std::string& database, int baseline) {
  int n = sessions_in(probe, database);
  // At most 100 waits of 50 ms, so about five seconds plus the time of the queries. With a
  // baseline of 0 and counts 1, 1, 0 it returns after two waits.
  for (int i = 0; i < 100 && n != baseline; ++i) {
    std::this_thread::sleep_for(50ms);
    n = sessions_in(probe, database);
  }
  return n;
}

TEST(ListDatabases, PostgresMarksTemplatesAndOmitsThoseThatRefuseConnections) {
  auto url = from_env("QUARN_TEST_PG_URL");
  url.config.database.clear();  // read through "postgres"
  auto c = session::connect_and_read_server_info(url.config, url.password);
  ASSERT_TRUE(c) << c.error();
  const auto list = quarn::app::list_databases(**c);
  // The list is a copy of its own, so the session can be closed before the checks; a failing
  // ASSERT then leaves no session open.
  session::close_session(**c);
  ASSERT_NE(find(list, "template1"), nullptr);
  EXPECT_TRUE(find(list, "template1")->system);
  EXPECT_EQ(find(list, "template0"), nullptr);
  ASSERT_NE(find(list, "quarn_test"), nullptr);
  EXPECT_FALSE(find(list, "quarn_test")->system);
  EXPECT_GT(find(list, "quarn_test")->bytes, 0u);
  EXPECT_FALSE(find(list, "quarn_test")->charset.empty());
  // The order expected is by bytes, as std::string compares, not by a locale's collation.
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
}

TEST(ListDatabases, MariaDbPutsSystemSchemasLastAndChoosesTheFirstUserSchema) {
  auto url = from_env("QUARN_TEST_MYSQL_URL");
  url.config.database.clear();
  auto c = session::connect_and_read_server_info(url.config, url.password);
  ASSERT_TRUE(c) << c.error();
  auto list = quarn::app::list_databases(**c);
  session::close_session(**c);
  ASSERT_NE(find(list, "information_schema"), nullptr);
  EXPECT_TRUE(find(list, "information_schema")->system);
  ASSERT_NE(find(list, "quarn_test"), nullptr);
  EXPECT_FALSE(find(list, "quarn_test")->system);
  // The first user schema in the server's own order (its collation folds
  // case, so "SHOP_2" may come before "shop_1").
  std::string first_user;
  // Taken before the sort below, so the later check also shows that moving the system schemas last
  // keeps the user schemas in the server's order.
  for (const auto& d : list) {
    if (!d.system) {
      first_user = d.name;
      break;
    }
  }
  quarn::app::sort_databases_system_last(list);
  ASSERT_FALSE(list.empty());
  EXPECT_FALSE(list.front().system);
  EXPECT_TRUE(list.back().system);
  EXPECT_EQ(quarn::app::choose_current_database("", list), first_user);
  // A name already chosen is returned as it is, ahead of the first user schema.
  EXPECT_EQ(quarn::app::choose_current_database("chosen", list), "chosen");
}

// Rows as each server returns them, NULLs and missing cells included.
TEST(ListDatabases, RowsBecomeDatabasesByTheDialectsRules) {
  using core::Driver;
  using Row = std::vector<std::optional<std::string>>;
  struct Case {
    Driver driver;
    Row row;
    std::string name;
    uint64_t tables, bytes;
    bool system;
  };
  // The cells differ by dialect: MySQL gives the table count and then the bytes, PostgreSQL the
  // bytes and a "t" or "f" flag, SQL Server the bytes and a state. Numbers that are NULL, negative
  // or not numeric become 0, so "-5" gives 0 bytes. System names match by exact case: "sys" is a
  // system schema, "SYS" is not. On SQL Server a named database whose state is not ONLINE, or is
  // NULL or missing, counts as system too.
  const std::vector<Case> cases = {
      {Driver::MySQL, {"sys", "utf8mb4", "c", "101", "16384"}, "sys", 101, 16384, true},
      {Driver::MySQL, {"SYS", "utf8mb4", "c", std::nullopt, "x"}, "SYS", 0, 0, false},
      {Driver::Postgres, {"template1", "UTF8", "C", "7000000", "t"}, "template1", 0, 7000000, true},
      {Driver::Postgres, {"shop", "UTF8", "C", "-5", "f"}, "shop", 0, 0, false},
      {Driver::SqlServer, {"master", "Latin1", "8192", "ONLINE"}, "master", 0, 8192, true},
      {Driver::SqlServer, {"Master", "Latin1", "8192", "ONLINE"}, "Master", 0, 8192, false},
      {Driver::SqlServer, {"appdb", "Latin1", "1", "OFFLINE"}, "appdb", 0, 1, true},
      {Driver::SqlServer, {"appdb", "Latin1", "1", std::nullopt}, "appdb", 0, 1, true},
      {Driver::SqlServer, {"appdb", "Latin1", "1"}, "appdb", 0, 1, true},
      {Driver::SqlServer, {std::nullopt, std::nullopt, std::nullopt, "ONLINE"}, "", 0, 0, false},
  };
  for (const auto& c : cases) {
    const DatabaseInfo d = quarn::app::database_from_row(c.driver, c.row);
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.tables, c.tables) << c.name;
    EXPECT_EQ(d.bytes, c.bytes) << c.name;
    EXPECT_EQ(d.system, c.system) << c.name;
  }
}

// A server that refuses the catalog statement: the connect still succeeds,
// with no databases.
TEST(ListDatabases, AFailingCatalogStatementGivesAnEmptyListAndTheConnectSucceeds) {
  tds::Server server;
  answer_connect(server);
  core::ConnectionConfig config;
  config.driver = core::Driver::SqlServer;
  config.host = "127.0.0.1";
  config.port = server.port();
  config.user = "sa";
  config.name = "TDS";
  // The task must succeed although the test server has no answer for the catalog statement.
  const auto opened = quarn::app::open_connection_task(config, "Secret#1");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->databases.empty());
  session::close_session(*opened->core);
}

TEST(ConnectionTest, ReportsTheVersionAndLeavesNoSessionOpen) {
  for (const char* name : {"QUARN_TEST_PG_URL", "QUARN_TEST_MYSQL_URL"}) {
    auto url = from_env(name);
    auto probe = session::connect_and_read_server_info(url.config, url.password);
    ASSERT_TRUE(probe) << probe.error();
    const core::Driver dialect = (*probe)->driver();
    // A database of this test alone, so that only its sessions are counted.
    const std::string db = "quarn_ct_" + std::to_string(getpid()) + "_" +
                           std::to_string(std::random_device{}() % 100000);
    // An ASSERT inside the lambda leaves only the lambda: a failed statement is recorded, but the
    // test goes on.
    auto run = [&](const std::string& sql) {
      auto rows = session::session_conn_for_database(**probe, "", sql);
      ASSERT_TRUE(rows) << sql << ": " << rows.error().text;
    };
    run("CREATE DATABASE " + core::sql::quote_ident_dialect(dialect, db));
    // The config is copied so that the probe stays connected outside the new database, where it
    // neither adds to the count nor stands in the way of the DROP.
    auto in_db = url.config;
    in_db.database = db;
    const int baseline = sessions_in(**probe, db);
    ASSERT_EQ(baseline, 0) << name;
    const auto report = quarn::welcome::test_connection_task(in_db, url.password);
    ASSERT_TRUE(report) << name << ": " << report.error();
    EXPECT_EQ(report->server_version, (*probe)->server_version) << name;
    EXPECT_FALSE(report->server_version.empty());
    // The total covers the whole test, connecting included, so it can't be shorter than the round
    // trip it contains.
    EXPECT_GE(report->total, report->round_trip) << name;
    EXPECT_GT(report->round_trip.count(), 0) << name;
    // The server may list the closed session for a moment, hence the wait. It must also come
    // before the DROP, since PostgreSQL refuses to drop a database that still has sessions.
    EXPECT_EQ(settle(**probe, db, baseline), baseline) << name;
    run("DROP DATABASE " + core::sql::quote_ident_dialect(dialect, db));
    session::close_session(**probe);
  }
}

TEST(ConnectionTest, SqlServerRoundTripIsOneSelect) {
  tds::Server server;
  answer_connect(server);
  // This needs its own reply, as the fallback does not answer it.
  server.on("SELECT 1", tds::Server::int_result("", {1}));
  core::ConnectionConfig config;
  config.driver = core::Driver::SqlServer;
  config.host = "127.0.0.1";
  config.port = server.port();
  config.user = "sa";
  const auto report = quarn::welcome::test_connection_task(config, "Secret#1");
  ASSERT_TRUE(report) << report.error();
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(report->server_version.rfind("SQL Server", 0), 0u) << report->server_version;
  EXPECT_EQ(server.count_batches("SELECT 1"), 1u);
  EXPECT_GE(report->total, report->round_trip);
}

TEST(ConnectionTest, AWrongPasswordGivesTheDriversSentence) {
  for (const char* name : {"QUARN_TEST_PG_URL", "QUARN_TEST_MYSQL_URL"}) {
    auto url = from_env(name);
    // A direct connect with the same wrong password supplies the expected text, so the test holds
    // no server's wording.
    const auto direct = session::connect_and_read_server_info(url.config, "wrong-password");
    ASSERT_FALSE(direct) << name;
    const auto report = quarn::welcome::test_connection_task(url.config, "wrong-password");
    ASSERT_FALSE(report) << name;
    EXPECT_EQ(report.error().text, direct.error().text) << name;
    // Leaving out the first letter matches both "Password" and "password".
    EXPECT_NE(report.error().text.find("assword"), std::string::npos) << report.error().text;
  }
}

}  // namespace
