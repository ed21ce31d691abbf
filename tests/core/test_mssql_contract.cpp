// SQL Server through the driver contract only: driver::Pool and
// driver::Connection against the TDS test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/driver/driver.h"
#include "core/driver/mssql_pool.h"
#include "core/sql/classify.h"
#include "support/test_support.h"
#include "tds_server.h"

using namespace quarn::core;
using namespace quarn::core::sql;
namespace driver = quarn::core::driver;
namespace tds = quarn::test::tds;
using tds::col;
using tds::Value;
using namespace std::chrono_literals;

namespace {

// The test server finds its scripted answers by batch text, so this must stay identical to what
// the driver sends on first contact. The four columns are answered in SetUp in this order.
constexpr const char* kVersionQuery =
    "SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(64)), "
    "CAST(SERVERPROPERTY('Edition') AS nvarchar(128)), @@SPID, "
    "CAST(SERVERPROPERTY('EngineEdition') AS int)";

// Builds a complete answer with one result set of one row. The values must line up with the
// columns by position, and the closing count of 1 matches the single row.
tds::Response one_row(std::vector<tds::Column> cols, std::vector<Value> values) {
  tds::Response r;
  r.columns(std::move(cols));
  r.row(values);
  r.done(0x10, 1);
  return r;
}

// An answer with no columns and no rows, for statements such as COMMIT or KILL where it matters
// that they finish, not what they return.
tds::Response done() {
  tds::Response r;
  r.done(0, 0);
  return r;
}

// GoogleTest builds a new fixture for each test, so the server, its batch log and its connection
// count start afresh and the tests can compare absolute numbers. Pools and connections are locals
// of the test bodies and are therefore destroyed before the server they talk to.
class MssqlContract : public ::testing::Test {
 protected:
  // The answers have to be in place before a test calls first_contact(), which sends the version
  // query at once.
  void SetUp() override {
    server.on(kVersionQuery,
              one_row({col("", tds::type::NVarChar, 128), col("", tds::type::NVarChar, 256),
                       col("", tds::type::IntN, 2), col("", tds::type::IntN, 4)},
                      {Value::str("16.0.1000.6"), Value::str("Developer Edition"),
                       Value::integer(51), Value::integer(3)}));
    // The console bring-up: the database it is in and a session id of its own.
    server.fallback([this](const std::string& sql) -> std::optional<tds::Response> {
      // Both values are read when the query arrives, not when the handler is registered. A test
      // can thus change console_db just before opening a console, and successive consoles get
      // session ids 60, 61 and so on.
      if (sql == "SELECT DB_NAME(), @@SPID") {
        return one_row({col("", tds::type::NVarChar, 256), col("", tds::type::IntN, 2)},
                       {Value::str(console_db), Value::integer(spid++)});
      }
      // No value here leaves the batch to the server's own handling, which is how USE and SELECT
      // DB_NAME() get answered without a script.
      return std::nullopt;
    });
    config.id = "conn-ms";
    config.name = "Contract SQL Server";
    config.driver = Driver::SqlServer;
    config.host = "127.0.0.1";
    config.port = server.port();
    config.user = "sa";
    // The login database. A loan or console asked for with an empty name ends up here.
    config.database = "appdb";
  }

  // Uses EXPECT rather than ASSERT because a fatal assertion can't return from a function that
  // yields a value. On failure it returns null, so callers assert on the pool before using it.
  driver::PoolPtr first_contact() {
    auto contact = driver::mssql_first_contact(config, "Secret#1");
    EXPECT_TRUE(contact) << contact.error().text;
    if (!contact) return nullptr;
    // The driver turns major version 16 into the product name 2022 and keeps the full build number
    // in brackets. Session id 51 is the third column of the scripted row.
    EXPECT_EQ(contact->server_version, "SQL Server 2022 (16.0.1000.6)");
    EXPECT_EQ(contact->server_session_id, 51u);
    return contact->pool;
  }

  // A failure is recorded with the driver's text and comes back as null, so the caller still has
  // to assert. Tests that expect a failure call pool.open() directly instead.
  driver::ConnectionPtr open(driver::Pool& pool, std::string_view database = "") {
    auto c = pool.open(database);
    EXPECT_TRUE(c) << c.error().text;
    return c ? std::move(*c) : nullptr;
  }

  // The loan ends when the returned pointer is destroyed. That is why the tests put loans in inner
  // blocks: the closing brace is the moment the client is given back or closed.
  driver::ConnectionPtr borrow(driver::Pool& pool, std::string_view database = "") {
    auto c = pool.borrow(database);
    EXPECT_TRUE(c) << c.error().text;
    return c ? std::move(*c) : nullptr;
  }

  // The risk class is worked out from the same text that is sent, so a test can't pass a class
  // that disagrees with its statement. The result can carry an error and a report together.
  static driver::StatementRun run(driver::Connection& c, RunState& state, const std::string& sql) {
    return c.run(state, RunOptions{}, sql, classify_statement_risk(sql, Driver::SqlServer));
  }

  size_t count(const std::string& sql) const { return server.count_batches(sql); }
  // Where `sql` was first sent, for order checks.
  ptrdiff_t at(const std::string& sql) const {
    // Works on one local copy so that both iterators belong to the same list. A text that was
    // never sent gives the size of the list and so sorts after everything that was.
    auto b = server.batches();
    return std::find(b.begin(), b.end(), sql) - b.begin();
  }

  tds::Server server;
  std::string console_db = "appdb";
  // Starts away from the 51 of first contact, so a console that reported the pool's session id
  // instead of its own would fail the check.
  int spid = 60;
  ConnectionConfig config;
};

TEST_F(MssqlContract, FirstContactKeepsItsClientForTheFirstLoan) {
  driver::PoolPtr pool = first_contact();
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->dialect(), Driver::SqlServer);
  EXPECT_EQ(pool->password(), "Secret#1");
  // Checked before the refused login further down, which would otherwise be the latest attempt.
  EXPECT_EQ(server.logins().back().database, "appdb");
  auto rows = pool->query_rows("", "SELECT DB_NAME()");
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_EQ(rows->rows[0][0], "appdb");
  // Still one connection after a query: the read went over the client that first contact had
  // logged in.
  EXPECT_EQ(server.connections(), 1u);

  auto refused = driver::mssql_first_contact(config, "wrong");
  ASSERT_FALSE(refused);
  // A rejected login counts as a failure to connect, not as a failed query.
  EXPECT_EQ(refused.error().kind, DbErrorKind::Connect);
}

TEST_F(MssqlContract, OpenGivesAConsoleOfItsOwn) {
  driver::PoolPtr pool = first_contact();
  ASSERT_TRUE(pool);
  driver::ConnectionPtr console = open(*pool);
  ASSERT_TRUE(console);
  EXPECT_EQ(console->dialect(), Driver::SqlServer);
  EXPECT_EQ(console->opened_database(), "appdb");
  EXPECT_EQ(console->server_session_id(), 60u);
  EXPECT_EQ(server.connections(), 2u);  // not the idle client
  EXPECT_EQ(count("USE [otherdb]"), 0u);
  ASSERT_TRUE(console->canceller());
  EXPECT_EQ(console->canceller()->method(), driver::CancelMethod::Attention);

  // Has to be set before the open, because the bring-up asks the server for its database and the
  // fallback answers with this value.
  console_db = "otherdb";
  driver::ConnectionPtr other = open(*pool, "otherdb");
  ASSERT_TRUE(other);
  EXPECT_EQ(count("USE [otherdb]"), 1u);
  EXPECT_EQ(other->opened_database(), "otherdb");
  EXPECT_EQ(other->current_database(), "otherdb");
  // The second console bring-up, so the counter has moved from 60 to 61.
  EXPECT_EQ(other->server_session_id(), 61u);

  // The error has to name the database, so the user can tell which one couldn't be opened.
  auto missing = pool->open("nodb");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("nodb"), std::string::npos) << missing.error().text;
}

TEST_F(MssqlContract, RunFillsTheRunStateAndReportsTheStatement) {
  tds::Response insert;
  insert.done(0x10, 3).rowcount(3);
  server.on("INSERT INTO t VALUES (1),(2),(3)", insert);
  tds::Response select;
  select.columns({col("a", tds::type::IntN, 4)});
  select.row({Value::integer(1)}).row({Value::integer(2)}).done(0x10, 2);
  server.on("SELECT a FROM t", select);
  tds::Response missing;
  // The numbers come back in the message text: 208, 16 and 1 become "Msg 208, Level 16, State 1",
  // and the last argument is the line.
  missing.error(208, 16, 1, "Invalid object name 'missing'.", 1).done(0x02, 0);
  server.on("SELECT * FROM missing", missing);
  driver::PoolPtr pool = first_contact();
  ASSERT_TRUE(pool);
  driver::ConnectionPtr console = open(*pool);
  ASSERT_TRUE(console);
  // Moves the console away from appdb first. Without this the database check on the report would
  // pass whichever of the two names it used.
  ASSERT_TRUE(console->use_database("otherdb"));

  RunStatePtr state = new_run_state();
  driver::StatementRun w = run(*console, *state, "INSERT INTO t VALUES (1),(2),(3)");
  EXPECT_FALSE(w.error);
  ASSERT_TRUE(w.report);
  // The report names the saved connection's database, not the one in use.
  EXPECT_EQ(w.report->database, "appdb");
  EXPECT_EQ(w.report->statement, "INSERT INTO t VALUES (1),(2),(3)");
  // A write that succeeds reports zero rows, while the failed statement below reports no row count
  // at all.
  EXPECT_EQ(w.report->rows, 0u);
  EXPECT_EQ(w.report->affected, 3u);
  EXPECT_EQ(w.report->error, std::nullopt);
  EXPECT_GT(w.report->elapsed.count(), 0);

  driver::StatementRun r = run(*console, *state, "SELECT a FROM t");
  EXPECT_FALSE(r.error);
  ASSERT_TRUE(r.report);
  EXPECT_EQ(r.report->rows, 2u);
  auto outs = outcomes_snapshot(*state);
  // Both runs were given the same state, so their outcomes add up in the order they ran: the
  // INSERT at 0 and the SELECT at 1.
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0]->affected.load(), 3u);
  EXPECT_EQ(outcome_row_count(*outs[1]), 2u);
  // Row and column count from zero, so this is the second row, holding the integer 2 as text.
  EXPECT_EQ(outcome_cell_text(*outs[1], 1, 0), "2");
  EXPECT_FALSE(state->is_done());  // the caller ends the run

  const std::string msg = "Msg 208, Level 16, State 1, Line 1: Invalid object name 'missing'.";
  driver::StatementRun f = run(*console, *state, "SELECT * FROM missing");
  ASSERT_TRUE(f.error);
  EXPECT_EQ(*f.error, DbError::query(msg));
  ASSERT_TRUE(f.report);
  EXPECT_EQ(f.report->error, msg);
  EXPECT_EQ(f.report->rows, std::nullopt);
  // An error in the statement leaves the session usable; compare the dropped connection in the
  // last test.
  EXPECT_TRUE(console->alive());
}

TEST_F(MssqlContract, QueryRowsTakesNoParameters) {
  tds::Response two;
  // done_more announces that another result set follows in the same answer; the plain done after
  // the second set ends it.
  two.columns({col("a", tds::type::IntN, 4)}).row({Value::integer(1)}).done_more(1, true);
  two.columns({col("b", tds::type::NVarChar, 10)}).row({Value::str("x")}).done(0x10, 1);
  server.on("TWO SETS", two);
  driver::PoolPtr pool = first_contact();
  ASSERT_TRUE(pool);
  driver::ConnectionPtr loan = borrow(*pool);
  ASSERT_TRUE(loan);

  auto plain = loan->query_rows("SELECT 1");
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_EQ(plain->rows[0][0], "1");
  // Every result set's rows under the first set's names.
  auto merged = loan->query_rows("TWO SETS");
  ASSERT_TRUE(merged) << merged.error().text;
  EXPECT_EQ(merged->columns, (std::vector<std::string>{"a"}));
  // One row from each set. The second set's column name, b, is lost in this merged form, and
  // query_result_sets is the call that keeps it.
  EXPECT_EQ(merged->rows.size(), 2u);
  auto sets = loan->query_result_sets("TWO SETS");
  ASSERT_TRUE(sets) << sets.error().text;
  ASSERT_EQ(sets->size(), 2u);
  EXPECT_EQ((*sets)[1].columns, (std::vector<std::string>{"b"}));
  EXPECT_EQ((*sets)[1].rows[0][0], "x");

  // Taken before the call, so an unchanged count afterwards shows that the parameters were turned
  // down before anything was sent.
  const size_t sent = server.batches().size();
  auto with_params = loan->query_rows("SELECT @p1", {"1"});
  ASSERT_FALSE(with_params);
  EXPECT_EQ(with_params.error().kind, DbErrorKind::Other);
  EXPECT_EQ(server.batches().size(), sent);  // nothing went out

  // The pool's own reads take a loan in the database asked for.
  auto rows = pool->query_rows("otherdb", "SELECT DB_NAME()");
  ASSERT_TRUE(rows) << rows.error().text;
  // Here the switch of database and the query travel as one batch, whereas a loan borrowed for a
  // named database sends its USE separately.
  EXPECT_EQ(server.batches().back(), "USE [otherdb];\nSELECT DB_NAME()");
  EXPECT_EQ(rows->rows[0][0], "otherdb");
  auto pooled_sets = pool->query_result_sets("", "TWO SETS");
  ASSERT_TRUE(pooled_sets) << pooled_sets.error().text;
  EXPECT_EQ(pooled_sets->size(), 2u);
}

TEST_F(MssqlContract, TransactionThatCommitsGoesBackToThePool) {
  // execute() appends the row count query to the statement, so the answer is registered under the
  // joined text. The 2 it returns becomes step->affected.
  server.on("UPDATE t SET a = 1;\nSELECT @@ROWCOUNT", tds::Server::int_result("", {2}));
  server.on("COMMIT TRANSACTION", done());
  driver::PoolPtr pool = first_contact();
  ASSERT_TRUE(pool);
  {
    driver::ConnectionPtr loan = borrow(*pool, "otherdb");
    ASSERT_TRUE(loan);
    ASSERT_TRUE(loan->begin_transaction());
    auto step = loan->execute("UPDATE t SET a = 1");
    ASSERT_TRUE(step) << step.error().text;
    EXPECT_EQ(step->affected, 2u);
    // @@ROWCOUNT yields a single number, so there is no separate count of matched rows to report.
    EXPECT_EQ(step->matched, std::nullopt);
    ASSERT_TRUE(loan->commit());
  }
  // Together these comparisons pin the order USE, BEGIN, UPDATE, COMMIT. The switch has to come
  // first so that the transaction runs in the database asked for.
  EXPECT_LT(at("USE [otherdb]"), at("SET XACT_ABORT ON; BEGIN TRANSACTION"));
  EXPECT_LT(at("SET XACT_ABORT ON; BEGIN TRANSACTION"),
            at("UPDATE t SET a = 1;\nSELECT @@ROWCOUNT"));
  EXPECT_LT(at("UPDATE t SET a = 1;\nSELECT @@ROWCOUNT"), at("COMMIT TRANSACTION"));
  // Given back: the next loan is the same client.
  driver::ConnectionPtr again = borrow(*pool);
  ASSERT_TRUE(again);
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(MssqlContract, TransactionThatFailsIsRolledBackOrClosed) {
  tds::Response dup;
  dup.error(2627, 14, 1, "Violation of PRIMARY KEY constraint 'PK_t'.").done(0x02, 0);
  server.on("INSERT INTO t VALUES (1);\nSELECT @@ROWCOUNT", dup);
  server.on("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION", done());
  driver::PoolPtr pool = first_contact();
  ASSERT_TRUE(pool);
  {
    driver::ConnectionPtr loan = borrow(*pool, "appdb");
    ASSERT_TRUE(loan);
    ASSERT_TRUE(loan->begin_transaction());
    auto step = loan->execute("INSERT INTO t VALUES (1)");
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().text,
              "Msg 2627, Level 14, State 1, Line 1: Violation of PRIMARY KEY constraint 'PK_t'.");
    // A failed execute() doesn't send the rollback itself; the caller does, before the loan ends.
    // The @@TRANCOUNT guard matters because with XACT_ABORT on the server may already have ended
    // the transaction, and a bare ROLLBACK would then be an error.
    loan->rollback();
  }
  EXPECT_EQ(count("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"), 1u);
  {
    // Rolled back: it went back and is lent again.
    driver::ConnectionPtr loan = borrow(*pool);
    ASSERT_TRUE(loan);
    EXPECT_EQ(server.connections(), 1u);
    // A commit the server refuses leaves the transaction to the closing of
    // the connection.
    ASSERT_TRUE(loan->begin_transaction());
    tds::Response refused;
    refused.error(3902, 16, 1, "The COMMIT TRANSACTION request has no corresponding BEGIN.")
        .done(0x02, 0);
    server.on("COMMIT TRANSACTION", refused);
    ASSERT_FALSE(loan->commit());
  }
  {
    driver::ConnectionPtr loan = borrow(*pool);
    ASSERT_TRUE(loan);
    // The client whose commit was refused wasn't parked, so this loan had to log in anew: one
    // connection has become two.
    EXPECT_EQ(server.connections(), 2u);
    // Dropped inside a transaction: closed, never parked.
    ASSERT_TRUE(loan->begin_transaction());
  }
  driver::ConnectionPtr fresh = borrow(*pool);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(server.connections(), 3u);
}

TEST_F(MssqlContract, LoansComeBackUnlessBrokenOrThePoolIsClosed) {
  server.on("KILL 57", done());
  driver::PoolPtr pool = first_contact();
  ASSERT_TRUE(pool);
  {
    driver::ConnectionPtr a = borrow(*pool);
    driver::ConnectionPtr b = borrow(*pool);
    ASSERT_TRUE(a && b);
    // Both loans are alive at the same time, so the idle client can serve just one of them.
    EXPECT_EQ(server.connections(), 2u);  // two at once: a second client
    EXPECT_EQ(a->opened_database(), "appdb");
  }
  {
    driver::ConnectionPtr a = borrow(*pool);
    driver::ConnectionPtr b = borrow(*pool);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(server.connections(), 2u);  // both given back and lent again
    // Marks this client as unfit for reuse; it is closed when the loan ends at the brace below,
    // while the other goes back to idle.
    b->mark_broken();
  }
  ASSERT_TRUE(pool->execute_urgent("KILL 57"));
  EXPECT_EQ(count("KILL 57"), 1u);
  EXPECT_EQ(server.connections(), 2u);  // the one left idle
  {
    driver::ConnectionPtr a = borrow(*pool);
    driver::ConnectionPtr b = borrow(*pool);
    ASSERT_TRUE(a && b);
    // One idle client was left, so two loans at once need one new login: 2 + 1 = 3.
    EXPECT_EQ(server.connections(), 3u);  // the broken one was closed
  }

  // Closing drops the idle clients but doesn't stop later loans: a borrow afterwards still works,
  // each time over a new connection.
  pool->close();
  driver::ConnectionPtr after = borrow(*pool);
  ASSERT_TRUE(after);
  EXPECT_EQ(server.connections(), 4u);  // nothing idle survived the close
  // Ends the loan before the next borrow. If it were still held, a fifth connection would be
  // needed anyway and would prove nothing.
  after.reset();
  driver::ConnectionPtr last = borrow(*pool);
  ASSERT_TRUE(last);
  EXPECT_EQ(server.connections(), 5u);  // nor is a loan kept after it
}

TEST_F(MssqlContract, LoanWithoutDatabaseIsInTheLoginDatabase) {
  driver::PoolPtr pool = first_contact();
  ASSERT_TRUE(pool);
  {
    driver::ConnectionPtr loan = borrow(*pool, "otherdb");
    ASSERT_TRUE(loan);
    EXPECT_EQ(loan->opened_database(), "otherdb");
  }
  driver::ConnectionPtr loan = borrow(*pool);
  ASSERT_TRUE(loan);
  EXPECT_EQ(server.connections(), 1u);
  // The reused client was still in otherdb from the loan before. An empty name therefore has to
  // send a USE back to the login database, or the new borrower would query the wrong one.
  EXPECT_EQ(server.batches().back(), "USE [appdb]");
  EXPECT_EQ(loan->opened_database(), "appdb");
  EXPECT_EQ(loan->current_database(), "appdb");
}

TEST_F(MssqlContract, PooledRunReportsBeforeItEnds) {
  tds::Response page;
  page.columns({col("id", tds::type::IntN, 4)}).row({Value::integer(7)}).done(0x10, 1);
  server.on("SELECT id FROM t", page);
  driver::PoolPtr pool = first_contact();
  ASSERT_TRUE(pool);
  RunStatePtr state = new_run_state();
  std::vector<driver::RunReport> reports;
  // The report has to arrive while the run is still open, so that whoever waits for the run to be
  // done finds the entry already made. Here the pool ends the run itself, unlike Connection::run,
  // which leaves that to its caller.
  pool->run_pooled(*state, "SELECT id FROM t", "otherdb", [&](const driver::RunReport& r) {
    EXPECT_FALSE(state->is_done());
    reports.push_back(r);
  });
  EXPECT_TRUE(state->is_done());
  ASSERT_EQ(reports.size(), 1u);
  // The entry names the database the page ran in.
  EXPECT_EQ(reports[0].database, "otherdb");
  EXPECT_EQ(reports[0].statement, "SELECT id FROM t");
  EXPECT_EQ(reports[0].rows, 1u);
  // The last batch is the page query, so the one before it must be the switch of database.
  EXPECT_EQ(server.batches()[server.batches().size() - 2], "USE [otherdb]");
  auto outs = outcomes_snapshot(*state);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outcome_cell_text(*outs[0], 0, 0), "7");
  EXPECT_EQ(count("SELECT @@ROWCOUNT"), 0u);  // run as a read
}

TEST_F(MssqlContract, CancellerStopsALongStatement) {
  tds::Response wait;
  // The answer is held back far longer than the test allows for stopping, so an early end can come
  // from the cancel alone.
  wait.pause(30000).done(0, 0);
  server.on("WAITFOR DELAY '00:00:30'", wait);
  driver::PoolPtr pool = first_contact();
  ASSERT_TRUE(pool);
  driver::ConnectionPtr console = open(*pool);
  ASSERT_TRUE(console);
  // Fetched before the thread starts, because run() below blocks this thread until the statement
  // ends. The stop therefore has to come from the other thread through this handle.
  driver::CancellerPtr cancel = console->canceller();
  RunStatePtr state = new_run_state();
  std::chrono::steady_clock::time_point stopped_at;
  std::thread stopper([&] {
    // Gives the statement time to reach the server, so that the cancel hits one that is already
    // running.
    std::this_thread::sleep_for(200ms);
    stopped_at = std::chrono::steady_clock::now();
    // The stop is noted in the run state before the cancel goes out, so the request is already
    // visible when the interrupted statement returns.
    request_run_stop(*state);
    cancel->cancel();
  });
  const size_t connections = server.connections();
  driver::StatementRun r = run(*console, *state, "WAITFOR DELAY '00:00:30'");
  // Read before the join, so the measured time covers the end of the statement and not the end of
  // the thread. The join then makes it valid to read stopped_at here.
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
  EXPECT_EQ(server.attentions(), 1u);
  EXPECT_EQ(server.connections(), connections);  // stopped over the console itself
  EXPECT_TRUE(console->alive());
}

TEST_F(MssqlContract, NotAliveAfterTheServerDroppedTheConnection) {
  tds::Response broken;
  // The server answers this batch by dropping the connection instead of sending a result.
  broken.close();
  server.on("BREAK", broken);
  driver::PoolPtr pool = first_contact();
  ASSERT_TRUE(pool);
  driver::ConnectionPtr console = open(*pool);
  ASSERT_TRUE(console);
  EXPECT_TRUE(console->alive());
  RunStatePtr state = new_run_state();
  driver::StatementRun r = run(*console, *state, "BREAK");
  ASSERT_TRUE(r.error);
  // A lost connection isn't a query error: the kind is Other, where a statement the server refuses
  // compares equal to DbError::query.
  EXPECT_EQ(r.error->kind, DbErrorKind::Other);
  ASSERT_TRUE(r.report);
  EXPECT_EQ(r.report->error, r.error->text);
  EXPECT_FALSE(console->alive());
  // With the session gone there is no current database, so the console gives no value rather than
  // the last name it knew.
  EXPECT_EQ(console->current_database(), std::nullopt);
  // A new console comes up as before.
  driver::ConnectionPtr next = open(*pool);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->alive());
}

}  // namespace
