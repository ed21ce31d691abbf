// Every driver seen only through driver::Pool and driver::Connection: one
// suite over a fixture per server kind (the PostgreSQL and MariaDB test
// servers, the TDS test server for SQL Server). The suite checks what the
// three share; each fixture's hooks and the tests after it check what only
// that kind does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <type_traits>

#include "core/driver/driver.h"
#include "core/driver/mssql_pool.h"
#include "core/driver/mysql_pool.h"
#include "core/driver/postgres_pool.h"
#include "core/runtime.h"
#include "core/sql/classify.h"
#include "core/sql/quote.h"
#include "core/url.h"
#include "support/test_support.h"
#include "tds_server.h"
#include "test_postgres_support.h"

using namespace quarn::core;
using namespace quarn::core::sql;
using namespace quarn::core::driver;
using namespace std::chrono_literals;
namespace tds = quarn::test::tds;
namespace pg = quarn::test::pg;

namespace {

using Cells = std::vector<std::optional<std::string>>;

// Reads one cell with both indexes checked. An index out of range gives the text "missing", so a
// result that is too small fails a comparison with a readable value, and nullopt keeps its one
// meaning, SQL NULL. An empty result read at 0, 0 therefore gives "missing" and not nullopt.
std::optional<std::string> cell(const TextRows& rows, size_t row, size_t column) {
  if (row >= rows.rows.size() || column >= rows.rows[row].size()) return "missing";
  return rows.rows[row][column];
}

// What every kind's fixture has: the pool of a first contact, the saved
// connection it was made from, and its loans.
class Contract : public ::testing::Test {
 protected:
  // GoogleTest calls TearDown even when SetUp was skipped or failed, so the pool can still be null
  // here.
  void TearDown() override {
    if (pool) pool->close();
  }
  // Records a failure without ending the test and returns null, since a function with a result
  // cannot use ASSERT. Callers have to check the pointer before they use it. The empty default
  // asks for the saved connection's database.
  ConnectionPtr open(std::string_view database = {}) {
    auto c = pool->open(database);
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text);
    return c.ok() ? std::move(*c) : nullptr;
  }
  // Same null-on-failure rule as open. The loan ends when the pointer is dropped, which is why
  // many tests hold it in a block of its own: the end of the block is the moment the pool gets the
  // connection back.
  ConnectionPtr borrow(std::string_view database = {}) {
    auto c = pool->borrow(database);
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text);
    return c.ok() ? std::move(*c) : nullptr;
  }
  // Classifies the text under the connection's own dialect and passes the class along with it. The
  // run state stays the caller's: several runs may share one, and none of them ends it.
  StatementRun run(Connection& conn, RunState& state, const std::string& sql,
                   const RunOptions& options = {}) const {
    return conn.run(state, options, sql, classify_statement_risk(sql, conn.dialect()));
  }

  // SetUp fills this, and the tests use it as the expected value too, for instance for the
  // database a connection opens in.
  ConnectionConfig config;
  std::string password;
  FirstContact contact;
  // A second handle to contact.pool. It stays null until SetUp got its first contact, and the
  // TearDown functions test for exactly that.
  PoolPtr pool;
};

// ---------------------------------------------------------------------------
// PostgreSQL

class PgServer : public Contract {
 protected:
  // The shared suite reads these two constants through TypeParam, so each kind has to define both
  // under the same names.
  static constexpr Driver kDriver = Driver::Postgres;
  static constexpr CancelMethod kCancel = CancelMethod::CancelRequest;

  void SetUp() override {
    QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    config = parsed->config;
    password = parsed->password;
    auto first = postgres_first_contact(config, password);
    ASSERT_TRUE(first.ok()) << first.error();
    contact = *first;
    pool = contact.pool;
    // A session of its own beside the pool. It lets the tests watch and end the pool's server
    // processes by pid without taking a loan, which would change what is idle.
    side = std::make_unique<pg::Side>(pg::conninfo(config, password, config.database));
    ASSERT_TRUE(side->ok()) << side->error();
  }

  // Waits until the server process runs a statement (or 20 s have passed).
  bool wait_active(uint32_t pid) {
    for (int i = 0; i < 1000; ++i) {
      // Only "active" will do: a cancel sent while the process is still idle changes nothing, and
      // the long statement would then run to its end.
      if (side->state_of(pid) == "active") return true;
      std::this_thread::sleep_for(20ms);
    }
    // A timeout is returned and not asserted, because callers have a running thread to cancel and
    // join before they may leave the test.
    return false;
  }

  // The hooks of the suite.
  void first_contact_more() {
    // rfind with position 0 can match only at the start, so this is a prefix check: it gives 0 for
    // a version 15 server and npos for another one.
    EXPECT_EQ(contact.server_version.rfind("PostgreSQL 15.", 0), 0u) << contact.server_version;
    // The connection that read the version is parked for the first loan.
    auto loan = borrow();
    ASSERT_TRUE(loan);
    EXPECT_EQ(loan->server_session_id(), contact.server_session_id);
    EXPECT_EQ(loan->opened_database(), config.database);
  }
  std::string other_database() { return "postgres"; }
  // The name is generated and never created, so opening it has to fail at the server.
  std::string missing_database() { return pg::unique_name("nodb"); }
  void console_more(ConnectionPtr& console) {
    // The idle connection of the first contact left the pool for the
    // console: no second login, and a loan now is another connection.
    EXPECT_EQ(console->server_session_id(), contact.server_session_id);
    // The cast holds because SetUp made this pool with postgres_first_contact. The count has to be
    // read before the loan below, which leaves a connection idle when it is given back.
    EXPECT_EQ(postgres_idle_count(static_cast<PgPool&>(*pool), config.database), 0u);
    {
      auto loan = borrow();
      ASSERT_TRUE(loan);
      EXPECT_NE(loan->server_session_id(), console->server_session_id());
    }
    auto rows = console->query_rows("SELECT pg_backend_pid()::text, current_database()");
    ASSERT_TRUE(rows.ok()) << rows.error();
    ASSERT_EQ(rows->rows.size(), 1u);
    EXPECT_EQ(rows->rows[0],
              (Cells{std::to_string(console->server_session_id()), config.database}));
    // It stays in its database.
    EXPECT_EQ(console->current_database(), std::nullopt);
    // PostgreSQL fixes the database at login, so a move is refused even though "postgres" exists,
    // and the query after it shows that the session did not move.
    EXPECT_FALSE(console->use_database("postgres").ok());
    EXPECT_EQ(text_rows_cell_string(*console->query_rows("SELECT current_database()"), 0, 0),
              config.database);
    // Dropped, it is closed rather than parked.
    const uint32_t pid = console->server_session_id();
    console.reset();
    EXPECT_TRUE(side->wait_gone(pid));
  }
  void other_more(Connection&) {}
  void missing_more(const DbError&) {}
  std::string pooled_sql() { return "SELECT generate_series(1, 4) AS n"; }
  uint64_t pooled_rows() { return 4; }
  void pooled_more(const RunReport& seen, RunState& state) {
    EXPECT_EQ(seen.database, config.database);
    EXPECT_EQ(outcome_row_count(*outcomes_snapshot(state)[0]), 4u);
    // No connection, no statement: a failed outcome and nothing to report.
    auto failed = new_run_state();
    bool logged = false;
    // The login fails on a database that does not exist. The run still has to end with one failed
    // outcome, or whoever waits on the state would wait for good, while the report callback stays
    // uncalled.
    pool->run_pooled(*failed, "SELECT 1", pg::unique_name("nodb"),
                     [&](const RunReport&) { logged = true; });
    EXPECT_TRUE(failed->is_done());
    EXPECT_FALSE(logged);
    auto fouts = outcomes_snapshot(*failed);
    ASSERT_EQ(fouts.size(), 1u);
    EXPECT_EQ(fouts[0]->current_state(), OutcomeState::Failed);
    EXPECT_NE(outcome_error(*fouts[0])->find("does not exist"), std::string::npos);
  }
  // Ends the connection's server session from outside; false if it could not.
  bool end_session(Connection& c) {
    // pg_terminate_backend answers true once the signal is sent, not once the process is gone, so
    // the wait has to follow. If the answer is not "t", the wait is skipped and the result is
    // false.
    return side->scalar("SELECT pg_terminate_backend(" + std::to_string(c.server_session_id()) +
                        ")") == "t" &&
           side->wait_gone(c.server_session_id());
  }
  void after_end(Connection& c) { EXPECT_FALSE(c.query_rows("SELECT 1").ok()); }

  std::unique_ptr<pg::Side> side;
};

// ---------------------------------------------------------------------------
// MySQL

std::string mysql_unique_name(const char* stem) {
  // The process id keeps test processes running side by side apart. The random part, below
  // 1000000, separates calls with the same stem in one process, such as the two that use
  // "missing". A name looks like quarn_mc_run_4711_52.
  std::random_device rd;
  return std::string("quarn_mc_") + stem + "_" + std::to_string(getpid()) + "_" +
         std::to_string(rd() % 1000000);
}

// Tests against a real server leave objects behind, so table() and database() add a DROP statement
// for each thing they create. TearDown runs that list over a loan before it closes the pool. A
// test that creates something by hand adds its own entry to drop_.
class MysqlServer : public Contract {
 protected:
  static constexpr Driver kDriver = Driver::MySQL;
  static constexpr CancelMethod kCancel = CancelMethod::KillQuery;

  void SetUp() override {
    QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed.ok());
    config = parsed->config;
    password = parsed->password;
    auto first = mysql_first_contact(config, password);
    ASSERT_TRUE(first.ok()) << first.error().text;
    contact = *first;
    pool = contact.pool;
  }
  void TearDown() override {
    // Without a pool nothing can have been created, as exec needs one.
    if (!pool) return;
    // The drops come before the close because a closed MySQL pool lends nothing.
    if (!drop_.empty()) {
      auto conn = pool->borrow("");
      ASSERT_TRUE(conn.ok()) << conn.error().text;
      // One failed drop is recorded and the rest still run. The entries say IF EXISTS, so an
      // object that is already gone is no failure.
      for (const auto& d : drop_) EXPECT_TRUE((*conn)->execute(d).ok()) << d;
    }
    pool->close();
  }

  // Runs `sql` through the pool once, failing the test on an error.
  void exec(const std::string& sql) {
    // ASSERT leaves only this function. The failure is recorded, but the calling test goes on with
    // its next line.
    auto conn = pool->borrow("");
    ASSERT_TRUE(conn.ok()) << conn.error().text;
    auto done = (*conn)->execute(sql);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error().text;
  }
  std::string table(const char* stem, const std::string& definition) {
    // The name is returned already quoted, ready to be put into SQL. database() below returns the
    // bare name instead, because borrow, open and use_database take it unquoted.
    std::string name = quote_mysql_ident(mysql_unique_name(stem));
    exec("CREATE TABLE " + name + " " + definition);
    drop_.push_back("DROP TABLE IF EXISTS " + name);
    return name;
  }
  std::string database(const char* stem) {
    std::string name = mysql_unique_name(stem);
    exec("CREATE DATABASE " + quote_mysql_ident(name));
    drop_.push_back("DROP DATABASE IF EXISTS " + quote_mysql_ident(name));
    return name;
  }
  std::string scalar(std::string_view sql) {
    // Each result becomes text that can be compared: the value itself, "NULL" for SQL NULL,
    // "missing" when there is no row, or the error after "error: ".
    auto rows = pool->query_rows("", sql);
    if (!rows) return "error: " + rows.error().text;
    return cell(*rows, 0, 0).value_or("NULL");
  }

  // The hooks of the suite.
  void first_contact_more() {
    EXPECT_NE(contact.server_version.find("MariaDB"), std::string::npos) << contact.server_version;
    EXPECT_EQ(scalar("SELECT VERSION()"), contact.server_version);
    // The connection that read the version is the one lent next.
    EXPECT_EQ(scalar("SELECT CONNECTION_ID()"), std::to_string(contact.server_session_id));
  }
  std::string other_database() {
    // Created once and remembered. The console hook and the suite both ask for it and must get the
    // same name; without the cache each call would create another database.
    if (other_.empty()) other_ = database("other");
    return other_;
  }
  std::string missing_database() { return mysql_unique_name("missing"); }
  void console_more(ConnectionPtr& console) {
    Connection& conn = *console;
    EXPECT_EQ(conn.current_database(), config.database);
    auto id = conn.query_rows("SELECT CONNECTION_ID()");
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(cell(*id, 0, 0), std::to_string(conn.server_session_id()));
    // Kept for other_more, which runs while this console is still open and checks that the second
    // one has a session of its own.
    console_id_ = conn.server_session_id();
    // It moves to another database and says why it could not.
    ASSERT_TRUE(conn.use_database(other_database()).ok());
    EXPECT_EQ(conn.current_database(), other_database());
    auto missing = conn.use_database(mysql_unique_name("missing"));
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().text.find("Check the default database"), std::string::npos)
        << missing.error().text;
  }
  void other_more(Connection& other) { EXPECT_NE(other.server_session_id(), console_id_); }
  void missing_more(const DbError&) {}
  std::string pooled_sql() { return "SELECT DATABASE() AS db"; }
  uint64_t pooled_rows() { return 1; }
  void pooled_more(const RunReport&, RunState& state) {
    EXPECT_EQ(outcome_cell_text(*outcomes_snapshot(state)[0], 0, 0), config.database);
    // Without a connection: a failed Outcome and no report.
    ConnectionConfig nowhere = config;
    // The port is changed so that no login can succeed. Creating the pool works all the same, so
    // the failure shows up only in run_pooled, which is the path wanted here.
    nowhere.port = 1;
    auto made = MysqlPool::create(nowhere, "x");
    ASSERT_TRUE(made.ok());
    PoolPtr dead = *made;
    auto failed = new_run_state();
    std::vector<RunReport> reports;
    dead->run_pooled(*failed, pooled_sql(), "", [&](const RunReport& r) { reports.push_back(r); });
    EXPECT_TRUE(failed->is_done());
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(first_outcome_error(*failed).has_value());
  }
  bool end_session(Connection& c) {
    // The KILL goes out as an urgent statement, so the connection under test stays untouched.
    // Plain KILL ends the whole session, where KILL QUERY would end only its statement.
    if (!pool->execute_urgent("KILL " + std::to_string(c.server_session_id())).ok()) return false;
    for (int i = 0; i < 100; ++i) {
      // The server may answer the KILL before the session is really gone, so its end is polled
      // for: 100 tries 20 ms apart, about 2 seconds.
      if (!c.alive()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return true;  // alive() below says it was not seen
  }
  void after_end(Connection& c) {
    // Marked broken, it is not lent again.
    const uint32_t id = c.server_session_id();
    c.mark_broken();
    auto again = pool->open("");
    ASSERT_TRUE(again.ok()) << again.error().text;
    EXPECT_NE((*again)->server_session_id(), id);
    EXPECT_TRUE((*again)->alive());
  }

  std::vector<std::string> drop_;
  std::string other_;
  uint32_t console_id_ = 0;
};

// ---------------------------------------------------------------------------
// SQL Server

constexpr const char* kVersionQuery =
    "SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(64)), "
    "CAST(SERVERPROPERTY('Edition') AS nvarchar(128)), @@SPID, "
    "CAST(SERVERPROPERTY('EngineEdition') AS int)";

// Builds a complete answer of one row. The values have to match the columns in number and order.
// The closing DONE token carries the 0x10 status bit, which in TDS marks its row count, here 1, as
// valid.
tds::Response one_row(std::vector<tds::Column> cols, std::vector<tds::Value> values) {
  tds::Response r;
  r.columns(std::move(cols));
  r.row(values);
  r.done(0x10, 1);
  return r;
}

// The answer to a statement that returns no rows and no count, such as KILL or COMMIT.
tds::Response done() {
  tds::Response r;
  r.done(0, 0);
  return r;
}

// Runs against a scripted TDS server held by the fixture. Tests register an answer for the text of
// a batch, let the driver work, and then read back which batches, logins and connections the
// server saw. Changing the text a driver sends therefore means changing the text registered here.
class MssqlServer : public Contract {
 protected:
  static constexpr Driver kDriver = Driver::SqlServer;
  static constexpr CancelMethod kCancel = CancelMethod::Attention;

  void SetUp() override {
    using tds::col;
    using tds::Value;
    // Registered before the first contact, which sends this batch. The nvarchar widths are in
    // bytes, two per character: nvarchar(64) is 128 and nvarchar(128) is 256. The values come back
    // in FirstContact: 16.0.1000.6 inside the version text and 51 as the session id.
    server.on(kVersionQuery,
              one_row({col("", tds::type::NVarChar, 128), col("", tds::type::NVarChar, 256),
                       col("", tds::type::IntN, 2), col("", tds::type::IntN, 4)},
                      {Value::str("16.0.1000.6"), Value::str("Developer Edition"),
                       Value::integer(51), Value::integer(3)}));
    // The console bring-up: the database it is in and a session id of its own.
    server.fallback([this](const std::string& sql) -> std::optional<tds::Response> {
      // A function and not a fixed answer, because the reply changes: it reads console_db at the
      // time of the call and hands out a new id each time, 60 for the first console and 61 for the
      // second.
      if (sql == "SELECT DB_NAME(), @@SPID") {
        return one_row({col("", tds::type::NVarChar, 256), col("", tds::type::IntN, 2)},
                       {Value::str(console_db), Value::integer(spid++)});
      }
      return std::nullopt;
    });
    config.id = "conn-ms";
    config.name = "Contract SQL Server";
    config.driver = Driver::SqlServer;
    config.host = "127.0.0.1";
    // The server is a member of the fixture, so it exists and has its port before SetUp runs.
    config.port = server.port();
    config.user = "sa";
    config.database = "appdb";
    password = "Secret#1";
    auto first = mssql_first_contact(config, password);
    ASSERT_TRUE(first) << first.error().text;
    contact = *first;
    pool = contact.pool;
  }

  size_t count(const std::string& sql) const { return server.count_batches(sql); }
  // Where `sql` was first sent, for order checks.
  ptrdiff_t at(const std::string& sql) const {
    // Copied once so that both iterators belong to the same list. A text that was never sent gives
    // the number of batches, which sorts behind every text that was.
    auto b = server.batches();
    return std::find(b.begin(), b.end(), sql) - b.begin();
  }

  // The hooks of the suite.
  void first_contact_more() {
    EXPECT_EQ(contact.server_version, "SQL Server 2022 (16.0.1000.6)");
    EXPECT_EQ(contact.server_session_id, 51u);
    EXPECT_EQ(server.logins().back().database, "appdb");
    auto rows = pool->query_rows("", "SELECT DB_NAME()");
    ASSERT_TRUE(rows) << rows.error().text;
    // The name comes from the session itself, so this shows that the login really put the client
    // into the saved database.
    EXPECT_EQ(rows->rows[0][0], "appdb");
    // The first contact's client was lent for that.
    EXPECT_EQ(server.connections(), 1u);
    // This comes after the connection count above, because it makes contact with the server once
    // more. A refused login is an error of kind Connect, not Query.
    auto refused = mssql_first_contact(config, "wrong");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, DbErrorKind::Connect);
  }
  std::string other_database() {
    // The scripted bring-up answer has to name the new database before the second console opens.
    // The suite calls this hook just before that open, and after console_more has checked the
    // first console.
    console_db = "otherdb";
    return "otherdb";
  }
  std::string missing_database() { return "nodb"; }
  void console_more(ConnectionPtr& console) {
    EXPECT_EQ(console->server_session_id(), 60u);
    // One connection is the idle client of the first contact, the other is the console. Unlike the
    // PostgreSQL and MySQL pools, this one opens a new connection for a console even when a client
    // is idle.
    EXPECT_EQ(server.connections(), 2u);  // not the idle client
    EXPECT_EQ(count("USE [otherdb]"), 0u);
  }
  void other_more(Connection& other) {
    // Together with the zero in console_more this shows that the second open, and nothing earlier,
    // moved to the other database.
    EXPECT_EQ(count("USE [otherdb]"), 1u);
    EXPECT_EQ(other.current_database(), "otherdb");
    EXPECT_EQ(other.server_session_id(), 61u);
  }
  void missing_more(const DbError& e) {
    EXPECT_NE(e.text.find("nodb"), std::string::npos) << e.text;
  }
  std::string pooled_sql() {
    tds::Response page;
    // The suite asks for the statement before it runs it, so this is the place to register the
    // answer. The single row holds 7, which pooled_more looks for.
    page.columns({tds::col("id", tds::type::IntN, 4)}).row({tds::Value::integer(7)}).done(0x10, 1);
    server.on("SELECT id FROM t", page);
    return "SELECT id FROM t";
  }
  uint64_t pooled_rows() { return 1; }
  void pooled_more(const RunReport& seen, RunState& state) {
    // Run in the saved database; the test of another one is below.
    EXPECT_EQ(seen.database, "appdb");
    EXPECT_EQ(outcome_cell_text(*outcomes_snapshot(state)[0], 0, 0), "7");
    EXPECT_EQ(count("SELECT @@ROWCOUNT"), 0u);  // run as a read
  }
  bool end_session(Connection& c) {
    // The answer is to drop the connection, so the client loses it in the middle of a run.
    tds::Response broken;
    broken.close();
    server.on("BREAK", broken);
    RunStatePtr state = new_run_state();
    StatementRun r = run(c, *state, "BREAK");
    // Both have to be there before they are read below. The statement was sent, so there is a
    // report as well as an error, and the lost connection gives kind Other because no server
    // message came.
    if (!r.error || !r.report) return false;
    EXPECT_EQ(r.error->kind, DbErrorKind::Other);
    EXPECT_EQ(r.report->error, r.error->text);
    return true;
  }
  void after_end(Connection& c) {
    // With the session gone the database can no longer be known, so it is empty and not the last
    // one seen.
    EXPECT_EQ(c.current_database(), std::nullopt);
    // A new console comes up as before.
    ConnectionPtr next = open();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->alive());
  }

  // C++ destroys this member before the base class's pool. TearDown runs earlier still, so the
  // pool closes its idle clients while the server is there.
  tds::Server server;
  std::string console_db = "appdb";
  int spid = 60;
};

// ---------------------------------------------------------------------------
// What every kind does.

template <class Kind>
class DriverContract : public Kind {};

using Kinds = ::testing::Types<PgServer, MysqlServer, MssqlServer>;

// GoogleTest calls GetName for each type and puts the result into the test name, in place of the
// type's index. The last return stands for the one remaining kind, so a new kind needs a branch of
// its own.
class KindNames {
 public:
  template <class T>
  static std::string GetName(int) {
    if (std::is_same_v<T, PgServer>) return "Postgres";
    if (std::is_same_v<T, MysqlServer>) return "MySQL";
    return "SqlServer";
  }
};

// A new kind is added to Kinds and has to bring kDriver, kCancel and all the hooks. The hooks are
// plain functions, not virtual ones, so a forgotten one fails to compile.
TYPED_TEST_SUITE(DriverContract, Kinds, KindNames);

TYPED_TEST(DriverContract, FirstContactKeepsItsConnectionForThePool) {
  // The fixture depends on the type parameter, so its members are found only through this->. That
  // holds for every test of the suite.
  EXPECT_EQ(this->pool->dialect(), TypeParam::kDriver);
  EXPECT_EQ(this->pool->password(), this->password);
  EXPECT_NE(this->contact.server_session_id, 0u);
  this->first_contact_more();
}

TYPED_TEST(DriverContract, OpenGivesAConsoleInItsDatabase) {
  ConnectionPtr console = this->open();
  ASSERT_TRUE(console);
  EXPECT_EQ(console->dialect(), TypeParam::kDriver);
  EXPECT_EQ(console->opened_database(), this->config.database);
  ASSERT_TRUE(console->canceller());
  EXPECT_EQ(console->canceller()->method(), TypeParam::kCancel);
  EXPECT_TRUE(console->alive());
  // Passed as the pointer itself because a hook may drop the console, as the PostgreSQL one does
  // to see its process end. Nothing after this line may rely on it.
  this->console_more(console);

  const std::string other_db = this->other_database();
  ConnectionPtr other = this->open(other_db);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->opened_database(), other_db);
  this->other_more(*other);

  // Calls the pool directly, since the fixture's open would record the expected error as a test
  // failure.
  auto missing = this->pool->open(this->missing_database());
  ASSERT_FALSE(missing.ok());
  this->missing_more(missing.error());
}

TYPED_TEST(DriverContract, PooledRunReportsBeforeItEnds) {
  const std::string sql = this->pooled_sql();
  auto state = new_run_state();
  std::vector<RunReport> reports;
  // Starts as true so that the check below also fails if the callback never ran.
  bool done_when_seen = true;
  // The callback reads the state while run_pooled is still at work: the report has to arrive
  // first, so that whoever sees the run as done can count on its report being delivered.
  this->pool->run_pooled(*state, sql, "", [&](const RunReport& r) {
    reports.push_back(r);
    done_when_seen = state->is_done();
  });
  EXPECT_TRUE(state->is_done());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(done_when_seen);
  EXPECT_EQ(reports[0].statement, sql);
  EXPECT_EQ(reports[0].rows, this->pooled_rows());
  EXPECT_EQ(reports[0].error, std::nullopt);
  ASSERT_EQ(outcomes_snapshot(*state).size(), 1u);
  this->pooled_more(reports[0], *state);
}

TYPED_TEST(DriverContract, NotAliveOnceTheServerEndedTheConnection) {
  ConnectionPtr console = this->open();
  ASSERT_TRUE(console);
  EXPECT_TRUE(console->alive());
  // The hook returns once the end of the session could be noticed, so alive() can be asked right
  // after it.
  ASSERT_TRUE(this->end_session(*console));
  EXPECT_FALSE(console->alive());
  this->after_end(*console);
}

// ---------------------------------------------------------------------------
// PostgreSQL alone.

TEST_F(PgServer, RunFillsTheRunStateAndReports) {
  auto console = open();
  ASSERT_TRUE(console);
  struct Case {
    std::string sql;
    size_t outcomes;
    uint64_t rows;
    uint64_t affected;
    std::optional<std::string> error;
  };
  // The counts add up over all statements of one text. The second case gives two outcomes, no rows
  // and 2 affected. The third gives two outcomes as well: the first SELECT brings 1 row, the
  // second fails, and the report keeps that 1 row beside the error.
  const Case cases[] = {
      {"SELECT generate_series(1, 3) AS n", 1, 3, 0, std::nullopt},
      {"CREATE TEMP TABLE t_report (x int); INSERT INTO t_report VALUES (1), (2)", 2, 0, 2,
       std::nullopt},
      {"SELECT 1 AS a; SELECT 1/0", 2, 1, 0, "ERROR (22012): division by zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // A new state for each case, since outcomes collect in a state and the count is checked for
    // one text at a time.
    auto state = new_run_state();
    StatementRun ran = run(*console, *state, c.sql);
    EXPECT_EQ(outcomes_snapshot(*state).size(), c.outcomes);
    // The run is the caller's to end.
    EXPECT_FALSE(state->is_done());
    ASSERT_TRUE(ran.report);
    EXPECT_EQ(ran.report->database, config.database);
    EXPECT_EQ(ran.report->statement, c.sql);
    EXPECT_GT(ran.report->elapsed.count(), 0);
    EXPECT_EQ(ran.report->rows, c.rows);
    EXPECT_EQ(ran.report->affected, c.affected);
    EXPECT_EQ(ran.report->error, c.error);
    if (c.error) {
      ASSERT_TRUE(ran.error);
      EXPECT_EQ(ran.error->text, *c.error);
    } else {
      // GoogleTest evaluates what is streamed only when the check fails, so the error is read only
      // if there is one.
      EXPECT_FALSE(ran.error) << *ran.error;
    }
  }

  // A stop that came first sends nothing, and there is nothing to report.
  auto stopped = new_run_state();
  request_run_stop(*stopped);
  StatementRun none = run(*console, *stopped, "SELECT 1");
  EXPECT_FALSE(none.report);
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->text, "Stopped");

  // The cap of the options holds.
  auto capped = new_run_state();
  RunOptions cap;
  cap.row_cap = 5;
  StatementRun some = run(*console, *capped, "SELECT generate_series(1, 100000)", cap);
  ASSERT_TRUE(some.report);
  // The report counts the rows kept, not those the query could produce: 5 out of 100000, with the
  // truncated flag to tell them apart from a full result.
  EXPECT_EQ(some.report->rows, 5u);
  EXPECT_TRUE(outcomes_snapshot(*capped)[0]->truncated.load());
}

TEST_F(PgServer, QueryRowsWithAndWithoutParameters) {
  auto loan = borrow();
  ASSERT_TRUE(loan);
  auto plain = loan->query_rows("SELECT 1 AS a, NULL AS b, true AS c");
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->columns, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(plain->rows.size(), 1u);
  // Values arrive in the server's text form: true is "t", and SQL NULL is an empty optional, not
  // an empty string.
  EXPECT_EQ(plain->rows[0], (Cells{"1", std::nullopt, "t"}));

  // Parameters are values, never SQL.
  const std::string hostile = "x'); DROP TABLE nothing; --";
  auto bound = loan->query_rows("SELECT $1::text AS s, $2::int + 1 AS n, $3::text = 'a''b' AS q",
                                {hostile, "41", "a'b"});
  // The parameters are strings, and the casts in the statement give them their types: "41" becomes
  // 41 and the sum 42. The literal 'a''b' is a'b, so the comparison is true only if the quote
  // arrived unchanged.
  ASSERT_TRUE(bound.ok()) << bound.error();
  EXPECT_EQ(bound->columns, (std::vector<std::string>{"s", "n", "q"}));
  ASSERT_EQ(bound->rows.size(), 1u);
  EXPECT_EQ(bound->rows[0], (Cells{hostile, "42", "t"}));

  auto bad = loan->query_rows("SELECT $1::int", {"nope"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, DbErrorKind::Query);
  EXPECT_NE(bad.error().text.find("22P02"), std::string::npos) << bad.error();
  // The loan goes on after the failure.
  EXPECT_TRUE(loan->query_rows("SELECT $1::text", {"again"}).ok());

  auto sets =
      loan->query_result_sets("SELECT 1 AS a; SET search_path = public; SELECT 2 AS b, 3 AS c");
  ASSERT_TRUE(sets.ok()) << sets.error();
  // Three statements but two sets, because SET returns no columns and gets no entry.
  ASSERT_EQ(sets->size(), 2u);
  EXPECT_EQ((*sets)[0].columns, std::vector<std::string>{"a"});
  EXPECT_EQ((*sets)[1].columns, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ((*sets)[1].rows[0], (Cells{"2", "3"}));

  // The pool's own: on a loan in the saved database, or the one named.
  auto here = pool->query_rows("", "SELECT current_database()");
  ASSERT_TRUE(here.ok()) << here.error();
  EXPECT_EQ(text_rows_cell_string(*here, 0, 0), config.database);
  auto there = pool->query_result_sets("postgres", "SELECT current_database(); SELECT 7");
  ASSERT_TRUE(there.ok()) << there.error();
  ASSERT_EQ(there->size(), 2u);
  EXPECT_EQ(text_rows_cell_string((*there)[0], 0, 0), "postgres");
  EXPECT_EQ(text_rows_cell_string((*there)[1], 0, 0), "7");
}

TEST_F(PgServer, TransactionCommitsOrRollsBack) {
  const std::string table = pg::unique_name("tx");
  ASSERT_TRUE(side->exec("CREATE TABLE " + table + " (x int)"));
  // Counts through the side session, which is outside the loan's transaction and so sees only what
  // is committed.
  auto count = [&] { return side->scalar("SELECT count(*) FROM " + table); };
  {
    auto loan = borrow(config.database);
    ASSERT_TRUE(loan);
    ASSERT_TRUE(loan->begin_transaction().ok());
    auto inserted = loan->execute("INSERT INTO " + table + " VALUES (1), (2)");
    ASSERT_TRUE(inserted.ok()) << inserted.error();
    EXPECT_EQ(inserted->affected, 2u);
    EXPECT_EQ(inserted->matched, std::nullopt);
    // Sets x to itself. PostgreSQL counts every row the WHERE clause hits, changed or not, so this
    // is 1 affected and there is no separate matched count. The MySQL test has the opposite case.
    auto updated = loan->execute("UPDATE " + table + " SET x = x WHERE x = 1");
    ASSERT_TRUE(updated.ok()) << updated.error();
    EXPECT_EQ(updated->affected, 1u);
    EXPECT_EQ(count(), "0");  // not yet visible outside
    ASSERT_TRUE(loan->commit().ok());
    EXPECT_EQ(count(), "2");

    ASSERT_TRUE(loan->begin_transaction().ok());
    auto deleted = loan->execute("DELETE FROM " + table);
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    EXPECT_EQ(deleted->affected, 2u);
    loan->rollback();
    EXPECT_EQ(count(), "2");

    // The server's report, and a text that can't be sent.
    auto wrong = loan->execute("INSERT INTO " + table + " VALUES ('x')");
    // The rollback above already ended the transaction, so this error aborts nothing and the loan
    // can be used for the statements that follow.
    ASSERT_FALSE(wrong.ok());
    EXPECT_NE(wrong.error().text.find("ERROR (22P02)"), std::string::npos) << wrong.error();
    // The length of 9 takes in the NUL after the 8 characters of SELECT 1. Without it the string
    // would end before the NUL and the statement would be a valid one.
    auto nul = loan->execute(std::string("SELECT 1\0", 9));
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error(), DbError::other(std::string(kPgNulInStatement)));
    // One statement only: the extended protocol refuses a second.
    EXPECT_FALSE(loan->execute("DELETE FROM " + table + "; DELETE FROM " + table).ok());
    EXPECT_EQ(count(), "2");
  }
  side->exec("DROP TABLE " + table);
}

TEST_F(PgServer, LoansGoBackUnlessInATransactionOrBroken) {
  // The ids are kept outside the blocks because each loan ends with its block, and the checks
  // afterwards need to know which session it was.
  uint32_t parked = 0;
  {
    auto loan = borrow();
    ASSERT_TRUE(loan);
    parked = loan->server_session_id();
  }
  {
    auto again = borrow();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->server_session_id(), parked);
    // Left inside a transaction: closed instead of parked.
    ASSERT_TRUE(again->begin_transaction().ok());
  }
  // The loan was dropped with its transaction open. Parked like that, it would hand the unfinished
  // transaction to the next borrower.
  EXPECT_TRUE(side->wait_gone(parked));
  uint32_t broken = 0;
  {
    auto fresh = borrow();
    ASSERT_TRUE(fresh);
    broken = fresh->server_session_id();
    EXPECT_NE(broken, parked);
    fresh->mark_broken();
  }
  EXPECT_TRUE(side->wait_gone(broken));
  auto next = borrow();
  ASSERT_TRUE(next);
  EXPECT_NE(next->server_session_id(), broken);

  // After the close a loan that comes back is closed too.
  const uint32_t last = next->server_session_id();
  // Closed while the loan is still out. The reset after it then gives the connection back to a
  // closed pool, which has to end it.
  pool->close();
  next.reset();
  EXPECT_TRUE(side->wait_gone(last));
}

TEST_F(PgServer, CancellerStopsALongStatement) {
  auto console = open();
  ASSERT_TRUE(console);
  // Taken before the run starts, since the console is busy in the other thread from then on and
  // only the canceller is used beside it.
  CancellerPtr canceller = console->canceller();
  auto state = new_run_state();
  StatementRun ran;
  // The thread writes to ran and uses the console and the state by reference, so it has to be
  // joined before the results are read or the test is left.
  std::thread runner([&] { ran = run(*console, *state, "SELECT pg_sleep(30)"); });
  // Kept and asserted only after the join. An ASSERT here could return while the thread is still
  // joinable, and destroying such a std::thread ends the whole program.
  const bool active = wait_active(console->server_session_id());
  canceller->cancel();
  runner.join();
  ASSERT_TRUE(active);
  ASSERT_TRUE(ran.error);
  EXPECT_NE(ran.error->text.find("ERROR (57014)"), std::string::npos) << *ran.error;
  ASSERT_TRUE(ran.report);
  EXPECT_EQ(ran.report->error, ran.error->text);
  auto outs = outcomes_snapshot(*state);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0]->current_state(), OutcomeState::Failed);
  // The connection goes on, and a cancel while it is idle changes nothing.
  canceller->cancel();
  EXPECT_EQ(text_rows_cell_string(*console->query_rows("SELECT 1"), 0, 0), "1");
}

TEST_F(PgServer, UrgentStatementReachesABusyServerProcess) {
  auto console = open();
  ASSERT_TRUE(console);
  auto state = new_run_state();
  StatementRun ran;
  std::thread runner([&] { ran = run(*console, *state, "SELECT pg_sleep(30)"); });
  const bool active = wait_active(console->server_session_id());
  // The console is blocked in its own statement, so this has to travel over another connection. As
  // in the test above, its result is checked only after the join.
  auto urgent = pool->execute_urgent("SELECT pg_cancel_backend(" +
                                     std::to_string(console->server_session_id()) + ")");
  runner.join();
  ASSERT_TRUE(active);
  EXPECT_TRUE(urgent.ok()) << urgent.error();
  ASSERT_TRUE(ran.error);
  EXPECT_NE(ran.error->text.find("ERROR (57014)"), std::string::npos) << *ran.error;
  EXPECT_FALSE(pool->execute_urgent("SELECT nope").ok());
}

// A loan as well as a console knows when the server ended it.
TEST_F(PgServer, LoanNotAliveOnceTheServerEndedIt) {
  auto loan = borrow();
  ASSERT_TRUE(loan);
  EXPECT_TRUE(loan->alive());
  ASSERT_TRUE(end_session(*loan));
  EXPECT_FALSE(loan->alive());
  after_end(*loan);
}

// ---------------------------------------------------------------------------
// MySQL alone.

StatementClass mysql_class_of(std::string_view sql) {
  // For the tests that call Connection::run on a pool's result directly and not through the
  // fixture's run.
  return classify_statement_risk(sql, Driver::MySQL);
}

// The first contact reads the current database with the version; the
// console that takes its connection next is in that database without
// asking, also where there is none, and a connection that was lent since
// asks again.
TEST_F(MysqlServer, TheConsoleTakesTheFirstContactsDatabase) {
  // The second pass has no default database. An empty current database is then the known answer,
  // which has to be told apart from one not read yet.
  for (const std::string& db : {config.database, std::string()}) {
    SCOPED_TRACE("default database '" + db + "'");
    ConnectionConfig c = config;
    c.database = db;
    auto first = mysql_first_contact(c, password);
    ASSERT_TRUE(first.ok()) << first.error().text;
    auto console = first->pool->open("");
    ASSERT_TRUE(console.ok()) << console.error().text;
    EXPECT_EQ((*console)->server_session_id(), first->server_session_id);
    EXPECT_EQ((*console)->opened_database(), db);
    // Both sides turn "no database" into the text NULL, so one comparison serves both passes.
    EXPECT_EQ((*console)->current_database().value_or("NULL"), db.empty() ? "NULL" : db);
    console->reset();

    // Needs a first contact of its own, as the console above took the connection of the first
    // pool.
    auto again = mysql_first_contact(c, password);
    ASSERT_TRUE(again.ok()) << again.error().text;
    {
      // Lending the connection and taking it back is the whole point of this block. The same
      // session then becomes the console and has to give the right database again.
      auto lent = again->pool->borrow("");
      ASSERT_TRUE(lent.ok()) << lent.error().text;
    }
    auto after = again->pool->open("");
    ASSERT_TRUE(after.ok()) << after.error().text;
    EXPECT_EQ((*after)->server_session_id(), again->server_session_id);
    EXPECT_EQ((*after)->opened_database(), db);
    after->reset();
    first->pool->close();
    again->pool->close();
  }
}

TEST_F(MysqlServer, RunStreamsOutcomesAndReportsWhatTheHistoryGets) {
  const std::string t = table("run", "(id INT PRIMARY KEY, v INT)");
  exec("INSERT INTO " + t + " VALUES (1, 0), (2, 0), (3, 0)");
  struct Case {
    std::string sql;
    OutcomeState state;
    std::optional<uint64_t> rows;
    std::optional<uint64_t> affected;
    std::string error_start;  // of the report's text; empty: no error
    // Start of the error handed to the caller. For this syntax error it has the number and
    // SQLSTATE in front of the text that the report keeps alone.
    std::string failure_start;
  };
  // The UPDATE covers ids 1 and 2 of three rows, so 2 are affected. The statement that fails has
  // no counts at all, which is not the same as counts of zero.
  const std::vector<Case> cases = {
      {"SELECT id FROM " + t + " ORDER BY id", OutcomeState::Done, 3, 0, "", ""},
      {"UPDATE " + t + " SET v = 1 WHERE id < 3", OutcomeState::Done, 0, 2, "", ""},
      {"SELEC 1", OutcomeState::Failed, std::nullopt, std::nullopt,
       "You have an error in your SQL syntax", "1064 (42000): You have an error"},
  };
  auto conn = pool->open("");
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto state = new_run_state();
    // Taken outside the run, so that the time in the report can be checked from both sides: above
    // zero and no longer than the whole call.
    const auto before = Clock::now();
    StatementRun ran = (*conn)->run(*state, RunOptions{}, c.sql, mysql_class_of(c.sql));
    const auto took = Clock::now() - before;
    EXPECT_FALSE(state->is_done()) << "the caller ends the run";
    auto outs = outcomes_snapshot(*state);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0]->current_state(), c.state);
    ASSERT_TRUE(ran.report);
    const RunReport& r = *ran.report;
    EXPECT_EQ(r.database, config.database);
    EXPECT_EQ(r.statement, c.sql);
    EXPECT_EQ(r.rows, c.rows);
    EXPECT_EQ(r.affected, c.affected);
    EXPECT_GT(r.elapsed.count(), 0);
    EXPECT_LE(r.elapsed, took);
    if (c.error_start.empty()) {
      EXPECT_EQ(r.error, std::nullopt);
      EXPECT_FALSE(ran.error);
    } else {
      // The history keeps the library's text, the caller gets the sentence.
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->rfind(c.error_start, 0), 0u) << *r.error;
      EXPECT_EQ(outcome_error(*outs[0]), r.error);
      ASSERT_TRUE(ran.error);
      EXPECT_EQ(ran.error->kind, DbErrorKind::Query);
      EXPECT_EQ(ran.error->text.rfind(c.failure_start, 0), 0u) << ran.error->text;
    }
  }
  // The row cap of the options holds.
  auto state = new_run_state();
  RunOptions cap;
  cap.row_cap = 2;
  // seq_1_to_1000 is a virtual table of MariaDB's sequence engine, so 1000 rows are there without
  // filling a table. The cap keeps 2 of them.
  const std::string sql = "SELECT seq FROM seq_1_to_1000";
  StatementRun ran = (*conn)->run(*state, cap, sql, mysql_class_of(sql));
  EXPECT_FALSE(ran.error);
  auto outs = outcomes_snapshot(*state);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outcome_row_count(*outs[0]), 2u);
  EXPECT_TRUE(outs[0]->truncated.load());
  ASSERT_TRUE(ran.report);
  EXPECT_EQ(ran.report->rows, 2u);
}

TEST_F(MysqlServer, QueryRowsWithAndWithoutParameters) {
  const std::string long_text(300, 'x');  // past the first fetch buffer
  struct Case {
    std::string sql;
    std::vector<std::string> params;
    std::vector<std::string> columns;
    std::vector<std::optional<std::string>> row;
  };
  // One case without parameters and one with them. The second sends a quote and a backslash, both
  // special inside a MySQL literal, and expects them back unchanged.
  const std::vector<Case> cases = {
      {"SELECT 1 AS a, NULL AS b, 'it''s' AS c", {}, {"a", "b", "c"}, {"1", std::nullopt, "it's"}},
      {"SELECT ? AS a, CONCAT(?, '!') AS b, ? AS c",
       {"x'y\\", "z", long_text},
       {"a", "b", "c"},
       {"x'y\\", "z!", long_text}},
  };
  auto conn = pool->borrow("");
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto rows = (*conn)->query_rows(c.sql, c.params);
    ASSERT_TRUE(rows.ok()) << rows.error().text;
    EXPECT_EQ(rows->columns, c.columns);
    ASSERT_EQ(rows->rows.size(), 1u);
    EXPECT_EQ(rows->rows[0], c.row);
  }
  // A parameter is a value, never SQL.
  auto bound = (*conn)->query_rows(
      "SELECT COUNT(*) FROM information_schema.SCHEMATA "
      "WHERE SCHEMA_NAME = ?",
      {"x' OR '1'='1"});
  ASSERT_TRUE(bound.ok()) << bound.error().text;
  // Put into the text, the value would make the condition true for every schema and the count
  // would not be 0. As a value it is just a name no schema has.
  EXPECT_EQ(cell(*bound, 0, 0), "0");
  // Once without and once with a parameter, since both ways of sending a statement have to report
  // a syntax error in the same form.
  for (const auto& params : {std::vector<std::string>{}, std::vector<std::string>{"1"}}) {
    auto bad = (*conn)->query_rows("SELEC ?", params);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text.rfind("1064 (42000): ", 0), 0u) << bad.error().text;
  }
}

TEST_F(MysqlServer, QueryResultSetsGivesEachSetWithColumns) {
  const std::string proc = quote_mysql_ident(mysql_unique_name("sets"));
  exec("CREATE PROCEDURE " + proc + "() BEGIN SELECT 1 AS a UNION SELECT 2; SELECT 'x' AS b; END");
  // Not created through table() or database(), so the drop is added by hand.
  drop_.push_back("DROP PROCEDURE IF EXISTS " + proc);
  // ASSERT inside the lambda returns from the lambda only, and needs it to return nothing. Each
  // call below is therefore checked even if the one before it failed.
  auto check = [](const Expected<std::vector<TextRows>, DbError>& sets) {
    ASSERT_TRUE(sets.ok()) << sets.error().text;
    // The UNION gives two rows, the second SELECT one. A CALL also ends with a status result that
    // has no columns, and this one is not counted as a set.
    ASSERT_EQ(sets->size(), 2u);
    EXPECT_EQ((*sets)[0].columns, std::vector<std::string>{"a"});
    EXPECT_EQ((*sets)[0].rows.size(), 2u);
    EXPECT_EQ((*sets)[1].columns, std::vector<std::string>{"b"});
    EXPECT_EQ(cell((*sets)[1], 0, 0), "x");
  };
  auto conn = pool->borrow("");
  ASSERT_TRUE(conn.ok());
  check((*conn)->query_result_sets("CALL " + proc + "()"));
  check(pool->query_result_sets("", "CALL " + proc + "()"));
  // query_rows keeps the first set.
  auto first = (*conn)->query_rows("CALL " + proc + "()");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->rows.size(), 2u);
}

TEST_F(MysqlServer, TransactionCommitsOrRollsBack) {
  // The engine is named because the test needs one with transactions; in a table without them the
  // inserted row would survive the rollback.
  const std::string t = table("tx", "(id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    // Each pass has a row of its own, so the row committed in the first cannot hide what the
    // rollback does in the second.
    const std::string id = commit ? "1" : "2";
    {
      auto conn = pool->borrow(config.database);
      ASSERT_TRUE(conn.ok()) << conn.error().text;
      ASSERT_TRUE((*conn)->begin_transaction().ok());
      auto inserted = (*conn)->execute("INSERT INTO " + t + " VALUES (" + id + ", 0)");
      ASSERT_TRUE(inserted.ok()) << inserted.error().text;
      EXPECT_EQ(inserted->affected, 1u);
      // MySQL counts changed rows; the matched ones come from the server's info.
      auto same = (*conn)->execute("UPDATE " + t + " SET v = 0 WHERE id = " + id);
      ASSERT_TRUE(same.ok()) << same.error().text;
      // The new row already has v = 0, so the UPDATE matches 1 row and changes 0. A caller that
      // took affected for "row found" would think the row is gone.
      EXPECT_EQ(same->affected, 0u);
      EXPECT_EQ(same->matched, 1u);
      if (commit) {
        EXPECT_TRUE((*conn)->commit().ok());
      } else {
        (*conn)->rollback();
      }
    }
    // Read after the block gave the loan back, so it shows what the transaction left in the table.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t + " WHERE id = " + id), commit ? "1" : "0");
  }
  // A failed step gives the library's own text.
  auto conn = pool->borrow(config.database);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE((*conn)->begin_transaction().ok());
  auto failed = (*conn)->execute("INSERT INTO quarn_no_such_table VALUES (1)");
  ASSERT_FALSE(failed.ok());
  // execute gives the message without the number and SQLSTATE that query_rows puts in front of its
  // errors.
  EXPECT_EQ(failed.error().text,
            "Table '" + config.database + ".quarn_no_such_table' doesn't exist");
  (*conn)->rollback();
  EXPECT_TRUE((*conn)->alive());
}

TEST_F(MysqlServer, BorrowedConnectionsGoBackClean) {
  const std::string other = database("other");
  uint32_t lent = 0;
  {
    auto conn = pool->borrow("");
    ASSERT_TRUE(conn.ok()) << conn.error().text;
    lent = (*conn)->server_session_id();
    EXPECT_EQ((*conn)->opened_database(), config.database);
    // Two things are left on the session on purpose, a user variable and another current database.
    // The next loan must see neither.
    ASSERT_TRUE((*conn)->execute("SET @left_behind = 1").ok());
    ASSERT_TRUE((*conn)->use_database(other).ok());
  }
  {
    auto conn = pool->borrow("");
    ASSERT_TRUE(conn.ok()) << conn.error().text;
    // The checks after this depend on it: a new connection would have no variable and the saved
    // database anyway, and would prove nothing about the reset.
    EXPECT_EQ((*conn)->server_session_id(), lent) << "the idle connection is lent again";
    EXPECT_EQ((*conn)->current_database(), config.database);
    auto left = (*conn)->query_rows("SELECT @left_behind");
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(cell(*left, 0, 0), std::nullopt);
  }
  auto in_other = pool->borrow(other);
  ASSERT_TRUE(in_other.ok()) << in_other.error().text;
  EXPECT_EQ((*in_other)->opened_database(), other);
  EXPECT_EQ((*in_other)->current_database(), other);
  in_other->reset();

  auto rows = pool->query_rows(other, "SELECT DATABASE()");
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  EXPECT_EQ(cell(*rows, 0, 0), other);

  // A closed pool lends nothing.
  auto second = mysql_first_contact(config, password);
  ASSERT_TRUE(second.ok()) << second.error().text;
  // Uses a pool of its own, since TearDown still needs the fixture's pool to drop what the test
  // created.
  second->pool->close();
  auto closed = second->pool->borrow("");
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().text, "The connection pool is closed.");
}

TEST_F(MysqlServer, UrgentStatementGetsPastAFullPool) {
  MysqlPoolOptions one;
  // The loan below then takes the only place in the pool, so the urgent statement has to run on a
  // connection outside that limit.
  one.max_connections = 1;
  auto made = MysqlPool::create(config, password, one);
  ASSERT_TRUE(made.ok());
  PoolPtr full = *made;
  auto held = full->borrow("");
  ASSERT_TRUE(held.ok()) << held.error().text;
  EXPECT_TRUE(full->execute_urgent("DO 1").ok());
  // The largest 32-bit id, which no session here has. The server's refusal has to come back to the
  // caller in the form with number and SQLSTATE.
  auto bad = full->execute_urgent("KILL QUERY 4294967295");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text.rfind("1094 (HY000): ", 0), 0u) << bad.error().text;
  held->reset();
  full->close();
}

TEST_F(MysqlServer, CancellerStopsALongStatement) {
  auto conn = pool->open("");
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  Connection& c = **conn;
  // A handle of its own, which stays usable after the connection is dropped; the end of the test
  // relies on that.
  CancellerPtr cancel = c.canceller();
  const std::string sql = "SELECT SLEEP(60)";
  // Without a stop of the run the driver sends no KILL of its own: only the
  // canceller can end the statement early.
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "with the run's stop" : "canceller alone");
    auto state = new_run_state();
    // run blocks until the statement ends, so it goes to another thread. The task uses this pass's
    // state by reference, and task.get() below makes sure it has finished with it.
    auto task = db_runtime().spawn_blocking(
        [&] { return c.run(*state, RunOptions{}, sql, mysql_class_of(sql)); });
    std::this_thread::sleep_for(300ms);  // the server is in the statement
    const auto stop_at = std::chrono::steady_clock::now();
    // The stop is recorded before the cancel goes out. The interruption then counts as Stopped;
    // without it the same server error is an ordinary failure, as the two branches below expect.
    if (stop) {
      ASSERT_TRUE(request_run_stop(*state));
    }
    cancel->cancel();
    ASSERT_TRUE(task.wait_for(30s)) << "the statement did not stop";
    EXPECT_LT(quarn::test::report_stop(stop ? "MySQL stop and cancel" : "MySQL cancel",
                                       std::chrono::steady_clock::now() - stop_at),
              quarn::test::kStopBound);
    StatementRun ran = task.get();
    ASSERT_TRUE(ran.report);
    EXPECT_EQ(ran.report->statement, sql);
    auto outs = outcomes_snapshot(*state);
    ASSERT_FALSE(outs.empty());
    if (stop) {
      EXPECT_EQ(outs.back()->current_state(), OutcomeState::Stopped);
    } else {
      // The server ends the statement with its interruption error.
      EXPECT_EQ(outs.back()->current_state(), OutcomeState::Failed);
      EXPECT_EQ(outcome_error(*outs.back()), "Query execution was interrupted");
      ASSERT_TRUE(ran.error);
      EXPECT_EQ(ran.error->text, "1317 (70100): Query execution was interrupted");
      EXPECT_EQ(ran.report->error, ran.error->text);
    }
  }

  // The console goes on working.
  EXPECT_TRUE(c.alive());
  auto next = new_run_state();
  StatementRun seven = c.run(*next, RunOptions{}, "SELECT 7", mysql_class_of("SELECT 7"));
  EXPECT_FALSE(seven.error);
  auto n = outcomes_snapshot(*next);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(outcome_cell_text(*n[0], 0, 0), "7");

  // A cancel after the connection is gone harms nothing.
  conn->reset();
  cancel->cancel();
  EXPECT_EQ(scalar("SELECT 1"), "1");
}

// ---------------------------------------------------------------------------
// SQL Server alone.

TEST_F(MssqlServer, RunFillsTheRunStateAndReports) {
  using tds::col;
  using tds::Value;
  tds::Response insert;
  insert.done(0x10, 3).rowcount(3);
  server.on("INSERT INTO t VALUES (1),(2),(3)", insert);
  tds::Response select;
  select.columns({col("a", tds::type::IntN, 4)});
  select.row({Value::integer(1)}).row({Value::integer(2)}).done(0x10, 2);
  server.on("SELECT a FROM t", select);
  tds::Response missing;
  missing.error(208, 16, 1, "Invalid object name 'missing'.", 1).done(0x02, 0);
  server.on("SELECT * FROM missing", missing);
  ConnectionPtr console = open();
  ASSERT_TRUE(console);
  ASSERT_TRUE(console->use_database("otherdb"));

  // One state for all three runs, so outcomes add up in order: the INSERT is entry 0 and the
  // SELECT entry 1. The snapshot is taken before the failing run, which is why it holds two.
  RunStatePtr state = new_run_state();
  StatementRun w = run(*console, *state, "INSERT INTO t VALUES (1),(2),(3)");
  EXPECT_FALSE(w.error);
  ASSERT_TRUE(w.report);
  // The report names the saved connection's database, not the one in use.
  EXPECT_EQ(w.report->database, "appdb");
  EXPECT_EQ(w.report->statement, "INSERT INTO t VALUES (1),(2),(3)");
  EXPECT_EQ(w.report->rows, 0u);
  EXPECT_EQ(w.report->affected, 3u);
  EXPECT_EQ(w.report->error, std::nullopt);
  EXPECT_GT(w.report->elapsed.count(), 0);

  StatementRun r = run(*console, *state, "SELECT a FROM t");
  EXPECT_FALSE(r.error);
  ASSERT_TRUE(r.report);
  EXPECT_EQ(r.report->rows, 2u);
  auto outs = outcomes_snapshot(*state);
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0]->affected.load(), 3u);
  EXPECT_EQ(outcome_row_count(*outs[1]), 2u);
  EXPECT_EQ(outcome_cell_text(*outs[1], 1, 0), "2");
  EXPECT_FALSE(state->is_done());  // the caller ends the run

  const std::string msg = "Msg 208, Level 16, State 1, Line 1: Invalid object name 'missing'.";
  StatementRun f = run(*console, *state, "SELECT * FROM missing");
  ASSERT_TRUE(f.error);
  // Compares the whole error, its kind as well as its text.
  EXPECT_EQ(*f.error, DbError::query(msg));
  ASSERT_TRUE(f.report);
  EXPECT_EQ(f.report->error, msg);
  EXPECT_EQ(f.report->rows, std::nullopt);
  EXPECT_TRUE(console->alive());
}

TEST_F(MssqlServer, QueryRowsTakesNoParameters) {
  using tds::col;
  using tds::Value;
  tds::Response two;
  // done_more tells the client that another result set follows in the same answer, and the done on
  // the next line ends it. The script is one row in column a, then one row in column b.
  two.columns({col("a", tds::type::IntN, 4)}).row({Value::integer(1)}).done_more(1, true);
  two.columns({col("b", tds::type::NVarChar, 10)}).row({Value::str("x")}).done(0x10, 1);
  server.on("TWO SETS", two);
  ConnectionPtr loan = borrow();
  ASSERT_TRUE(loan);

  auto plain = loan->query_rows("SELECT 1");
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_EQ(plain->rows[0][0], "1");
  // Every result set's rows under the first set's names.
  auto merged = loan->query_rows("TWO SETS");
  ASSERT_TRUE(merged) << merged.error().text;
  EXPECT_EQ(merged->columns, (std::vector<std::string>{"a"}));
  EXPECT_EQ(merged->rows.size(), 2u);
  auto sets = loan->query_result_sets("TWO SETS");
  ASSERT_TRUE(sets) << sets.error().text;
  ASSERT_EQ(sets->size(), 2u);
  EXPECT_EQ((*sets)[1].columns, (std::vector<std::string>{"b"}));
  EXPECT_EQ((*sets)[1].rows[0][0], "x");

  // Taken before the refused call, so that an equal count afterwards proves the refusal came from
  // the driver and not from the server.
  const size_t sent = server.batches().size();
  auto with_params = loan->query_rows("SELECT @p1", {"1"});
  ASSERT_FALSE(with_params);
  EXPECT_EQ(with_params.error().kind, DbErrorKind::Other);
  EXPECT_EQ(server.batches().size(), sent);  // nothing went out

  // The pool's own reads take a loan in the database asked for.
  auto rows = pool->query_rows("otherdb", "SELECT DB_NAME()");
  ASSERT_TRUE(rows) << rows.error().text;
  // The pool's own read puts the move and the query into one batch. A loan in another database
  // sends its USE as a batch of its own, which is what the order checks of the transaction test
  // look for.
  EXPECT_EQ(server.batches().back(), "USE [otherdb];\nSELECT DB_NAME()");
  EXPECT_EQ(rows->rows[0][0], "otherdb");
  auto pooled_sets = pool->query_result_sets("", "TWO SETS");
  ASSERT_TRUE(pooled_sets) << pooled_sets.error().text;
  EXPECT_EQ(pooled_sets->size(), 2u);
}

TEST_F(MssqlServer, TransactionCommitsAndGoesBackToThePool) {
  // execute appends the row count query to the statement, and both travel as one batch, so the
  // answer is registered for the joined text. The 2 it returns becomes the affected count.
  server.on("UPDATE t SET a = 1;\nSELECT @@ROWCOUNT", tds::Server::int_result("", {2}));
  server.on("COMMIT TRANSACTION", done());
  {
    ConnectionPtr loan = borrow("otherdb");
    ASSERT_TRUE(loan);
    ASSERT_TRUE(loan->begin_transaction());
    auto step = loan->execute("UPDATE t SET a = 1");
    ASSERT_TRUE(step) << step.error().text;
    EXPECT_EQ(step->affected, 2u);
    EXPECT_EQ(step->matched, std::nullopt);
    ASSERT_TRUE(loan->commit());
  }
  // The loan has to be in its database before the transaction begins, and the steps have to follow
  // in exactly this order.
  EXPECT_LT(at("USE [otherdb]"), at("SET XACT_ABORT ON; BEGIN TRANSACTION"));
  EXPECT_LT(at("SET XACT_ABORT ON; BEGIN TRANSACTION"),
            at("UPDATE t SET a = 1;\nSELECT @@ROWCOUNT"));
  EXPECT_LT(at("UPDATE t SET a = 1;\nSELECT @@ROWCOUNT"), at("COMMIT TRANSACTION"));
  // Given back: the next loan is the same client.
  ConnectionPtr again = borrow();
  ASSERT_TRUE(again);
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(MssqlServer, TransactionThatFailsIsRolledBackOrClosed) {
  tds::Response dup;
  dup.error(2627, 14, 1, "Violation of PRIMARY KEY constraint 'PK_t'.").done(0x02, 0);
  server.on("INSERT INTO t VALUES (1);\nSELECT @@ROWCOUNT", dup);
  // The condition lets a rollback be sent even if the server has already ended the transaction, as
  // XACT_ABORT ON does for many run-time errors. Without it such a rollback would be an error
  // itself.
  server.on("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION", done());
  {
    ConnectionPtr loan = borrow("appdb");
    ASSERT_TRUE(loan);
    ASSERT_TRUE(loan->begin_transaction());
    auto step = loan->execute("INSERT INTO t VALUES (1)");
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().text,
              "Msg 2627, Level 14, State 1, Line 1: Violation of PRIMARY KEY constraint 'PK_t'.");
    loan->rollback();
  }
  EXPECT_EQ(count("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"), 1u);
  {
    // Rolled back: it went back and is lent again.
    ConnectionPtr loan = borrow();
    ASSERT_TRUE(loan);
    EXPECT_EQ(server.connections(), 1u);
    // A commit the server refuses leaves the transaction to the closing of
    // the connection.
    ASSERT_TRUE(loan->begin_transaction());
    tds::Response refused;
    refused.error(3902, 16, 1, "The COMMIT TRANSACTION request has no corresponding BEGIN.")
        .done(0x02, 0);
    // Replaces the outcome of a commit for this test: the call fails, and the driver cannot count
    // on the transaction being over.
    server.on("COMMIT TRANSACTION", refused);
    ASSERT_FALSE(loan->commit());
  }
  {
    ConnectionPtr loan = borrow();
    ASSERT_TRUE(loan);
    // The count includes connections that are closed by now. A second one means that the client
    // with the refused commit was not lent again.
    EXPECT_EQ(server.connections(), 2u);
    // Dropped inside a transaction: closed, never parked.
    ASSERT_TRUE(loan->begin_transaction());
  }
  ConnectionPtr fresh = borrow();
  ASSERT_TRUE(fresh);
  // One for each way out: the first client was closed after the refused commit, the second after
  // being dropped inside its transaction, and this is the third.
  EXPECT_EQ(server.connections(), 3u);
}

TEST_F(MssqlServer, LoansComeBackUnlessBrokenOrThePoolIsClosed) {
  server.on("KILL 57", done());
  {
    ConnectionPtr a = borrow();
    ConnectionPtr b = borrow();
    ASSERT_TRUE(a && b);
    // The first loan takes the client of the first contact, so only the second one needs a new
    // connection.
    EXPECT_EQ(server.connections(), 2u);  // two at once: a second client
    EXPECT_EQ(a->opened_database(), "appdb");
  }
  {
    ConnectionPtr a = borrow();
    ConnectionPtr b = borrow();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(server.connections(), 2u);  // both given back and lent again
    // The mark takes effect when the loan is given back: one client is parked at the end of this
    // block, the other is closed.
    b->mark_broken();
  }
  ASSERT_TRUE(pool->execute_urgent("KILL 57"));
  EXPECT_EQ(count("KILL 57"), 1u);
  EXPECT_EQ(server.connections(), 2u);  // the one left idle
  {
    ConnectionPtr a = borrow();
    ConnectionPtr b = borrow();
    ASSERT_TRUE(a && b);
    // One loan takes the client left idle, the other needs a third connection in place of the
    // closed one.
    EXPECT_EQ(server.connections(), 3u);  // the broken one was closed
  }

  pool->close();
  // A closed SQL Server pool still lends, but opens a new connection for each loan and keeps none.
  // The MySQL pool refuses the loan instead.
  ConnectionPtr after = borrow();
  ASSERT_TRUE(after);
  EXPECT_EQ(server.connections(), 4u);  // nothing idle survived the close
  after.reset();
  ConnectionPtr last = borrow();
  ASSERT_TRUE(last);
  EXPECT_EQ(server.connections(), 5u);  // nor is a loan kept after it
}

TEST_F(MssqlServer, LoanWithoutDatabaseIsInTheLoginDatabase) {
  {
    // Leaves the only client in another database, so the next loan has to notice that and move it
    // back.
    ConnectionPtr loan = borrow("otherdb");
    ASSERT_TRUE(loan);
    EXPECT_EQ(loan->opened_database(), "otherdb");
  }
  ConnectionPtr loan = borrow();
  ASSERT_TRUE(loan);
  EXPECT_EQ(server.connections(), 1u);
  // The last batch is the move back. Without it a loan that names no database would work in
  // whatever database the one before it used.
  EXPECT_EQ(server.batches().back(), "USE [appdb]");
  EXPECT_EQ(loan->opened_database(), "appdb");
  EXPECT_EQ(loan->current_database(), "appdb");
}

// The entry of a pooled run names the database the page ran in.
TEST_F(MssqlServer, PooledRunInAnotherDatabaseReportsThatDatabase) {
  const std::string sql = pooled_sql();
  RunStatePtr state = new_run_state();
  std::vector<RunReport> reports;
  pool->run_pooled(*state, sql, "otherdb", [&](const RunReport& r) {
    EXPECT_FALSE(state->is_done());
    reports.push_back(r);
  });
  EXPECT_TRUE(state->is_done());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].database, "otherdb");
  EXPECT_EQ(reports[0].statement, sql);
  EXPECT_EQ(reports[0].rows, 1u);
  // The last batch is the page and the one before it the move, so the statement ran right after
  // the USE.
  EXPECT_EQ(server.batches()[server.batches().size() - 2], "USE [otherdb]");
  auto outs = outcomes_snapshot(*state);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outcome_cell_text(*outs[0], 0, 0), "7");
  EXPECT_EQ(count("SELECT @@ROWCOUNT"), 0u);  // run as a read
}

TEST_F(MssqlServer, CancellerStopsALongStatement) {
  tds::Response wait;
  // The server holds its answer back for 30000 ms, so a run that ends early can only have been
  // stopped.
  wait.pause(30000).done(0, 0);
  server.on("WAITFOR DELAY '00:00:30'", wait);
  ConnectionPtr console = open();
  ASSERT_TRUE(console);
  CancellerPtr cancel = console->canceller();
  RunStatePtr state = new_run_state();
  std::chrono::steady_clock::time_point stopped_at;
  // Here the statement runs on the test's own thread and the stop comes from another. The time of
  // the stop is written there and read only after the join.
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stopped_at = std::chrono::steady_clock::now();
    // Recorded before the cancel, so that the end of the statement is taken for a stop and not for
    // a failure.
    request_run_stop(*state);
    cancel->cancel();
  });
  const size_t connections = server.connections();
  StatementRun r = run(*console, *state, "WAITFOR DELAY '00:00:30'");
  const auto ended_at = std::chrono::steady_clock::now();
  stopper.join();
  EXPECT_LT(quarn::test::report_stop("SQL Server wait", ended_at - stopped_at),
            quarn::test::kStopBound);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, DbError::query("Stopped"));
  ASSERT_TRUE(r.report);
  EXPECT_EQ(r.report->error, "Stopped");
  auto outs = outcomes_snapshot(*state);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0]->current_state(), OutcomeState::Stopped);
  // The stop and the cancel both ask for the end, but the server sees a single attention.
  EXPECT_EQ(server.attentions(), 1u);
  EXPECT_EQ(server.connections(), connections);  // stopped over the console itself
  EXPECT_TRUE(console->alive());
}

}  // namespace
