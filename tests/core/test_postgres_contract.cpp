// The PostgreSQL driver seen only through driver::Pool and driver::Connection,
// against the test server: first contact, consoles and loans, runs with their
// reports, text queries with and without parameters, transactions, cancels
// and connections the server ended.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/driver/driver.h"
#include "core/driver/postgres_pool.h"
#include "core/runtime.h"
#include "core/sql/classify.h"
#include "support/test_support.h"
#include "test_postgres_support.h"

using namespace quarn::core;
using namespace quarn::core::sql;
using namespace quarn::core::driver;
using namespace quarn::test::pg;
using namespace std::chrono_literals;

namespace {

using Cells = std::vector<std::optional<std::string>>;

// Every test gets a fresh pool from a first contact, and beside it `side`, a session of its own
// that the pool knows nothing of. Through it the tests see what the server sees: which processes
// run or are gone, and what is committed.
class PgContract : public ::testing::Test {
 protected:
  void SetUp() override {
    QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    config = parsed->config;
    password = parsed->password;
    // The first contact builds the pool as well as reading the server, so the pool starts with one
    // idle connection. Several tests rely on that.
    auto first = postgres_first_contact(config, password);
    ASSERT_TRUE(first.ok()) << first.error();
    contact = *first;
    pool = contact.pool;
    // Logged in directly and not borrowed, so that watching the server never changes which
    // connections the pool has idle.
    side = std::make_unique<Side>(conninfo(config, password, config.database));
    ASSERT_TRUE(side->ok()) << side->error();
  }
  void TearDown() override {
    // GoogleTest calls this even when SetUp failed half way, and then there may be no pool yet.
    if (pool) pool->close();
  }

  // A failure is recorded here but doesn't end the test, as the helper has to return a value.
  // Callers get null and must check it before use.
  ConnectionPtr open(std::string_view database = {}) {
    auto c = pool->open(database);
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text);
    return c.ok() ? std::move(*c) : nullptr;
  }
  // Like open(), but for a loan, which can go back to the pool when it is dropped, where a console
  // is closed.
  ConnectionPtr borrow(std::string_view database = {}) {
    auto c = pool->borrow(database);
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text);
    return c.ok() ? std::move(*c) : nullptr;
  }
  static StatementRun run(Connection& conn, RunState& state, const std::string& sql,
                          const RunOptions& options = {}) {
    // The risk is worked out from the same text that is sent, so the two can't drift apart in a
    // test.
    return conn.run(state, options, sql, classify_statement_risk(sql, Driver::Postgres));
  }
  // Waits until the server process runs a statement (or 20 s have passed).
  bool wait_active(uint32_t pid) {
    // 1000 rounds of 20 ms make the 20 s. A false return is left to the caller, which may have a
    // thread to join before it can fail.
    for (int i = 0; i < 1000; ++i) {
      if (side->state_of(pid) == "active") return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  ConnectionConfig config;
  std::string password;
  FirstContact contact;
  PoolPtr pool;
  std::unique_ptr<Side> side;
};

TEST_F(PgContract, FirstContactParksTheConnectionItRead) {
  // rfind with position 0 is a prefix test: the text has to begin with this, so the test server
  // must be of major version 15.
  EXPECT_EQ(contact.server_version.rfind("PostgreSQL 15.", 0), 0u) << contact.server_version;
  ASSERT_GT(contact.server_session_id, 0u);
  EXPECT_EQ(pool->dialect(), Driver::Postgres);
  EXPECT_EQ(pool->password(), password);
  auto loan = borrow();
  ASSERT_TRUE(loan);
  // The same server process id means the same login: the loan is the connection the first contact
  // parked, not a new one.
  EXPECT_EQ(loan->server_session_id(), contact.server_session_id);
  EXPECT_EQ(loan->opened_database(), config.database);
}

TEST_F(PgContract, OpenGivesAConsoleOfItsOwn) {
  auto console = open();
  ASSERT_TRUE(console);
  EXPECT_EQ(console->dialect(), Driver::Postgres);
  EXPECT_EQ(console->opened_database(), config.database);
  // The idle connection of the first contact left the pool for the console:
  // no second login, and a loan now is another connection.
  EXPECT_EQ(console->server_session_id(), contact.server_session_id);
  // The idle count belongs to the PostgreSQL pool and not to the common interface, hence the cast.
  EXPECT_EQ(postgres_idle_count(static_cast<PgPool&>(*pool), config.database), 0u);
  {
    auto loan = borrow();
    ASSERT_TRUE(loan);
    EXPECT_NE(loan->server_session_id(), console->server_session_id());
  }
  auto rows = console->query_rows("SELECT pg_backend_pid()::text, current_database()");
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->rows.size(), 1u);
  // The id the driver holds must be the one the server gives for this session, since cancels and
  // the checks through `side` go by it.
  EXPECT_EQ(rows->rows[0], (Cells{std::to_string(console->server_session_id()), config.database}));
  ASSERT_TRUE(console->canceller());
  EXPECT_EQ(console->canceller()->method(), CancelMethod::CancelRequest);
  EXPECT_TRUE(console->alive());

  // It stays in its database.
  EXPECT_EQ(console->current_database(), std::nullopt);
  // A PostgreSQL session is bound to its database from login on, so a switch has to fail and leave
  // the session where it was. The query after it checks that.
  EXPECT_FALSE(console->use_database("postgres").ok());
  EXPECT_EQ(text_rows_cell_string(*console->query_rows("SELECT current_database()"), 0, 0),
            config.database);

  auto other = open("postgres");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->opened_database(), "postgres");

  // Dropped, it is closed rather than parked.
  const uint32_t pid = console->server_session_id();
  // The id was copied first, because the connection object is gone after this.
  console.reset();
  EXPECT_TRUE(side->wait_gone(pid));
}

TEST_F(PgContract, RunsFillTheRunStateAndReport) {
  auto console = open();
  ASSERT_TRUE(console);
  struct Case {
    std::string sql;
    size_t outcomes;
    uint64_t rows;
    uint64_t affected;
    std::optional<std::string> error;
  };
  // Rows and affected are sums over the run. In the last case the first SELECT has delivered its
  // row before the second fails, so the report has 2 outcomes, 1 row and the error together. The
  // temporary table ends with the session and needs no cleanup.
  const Case cases[] = {
      {"SELECT generate_series(1, 3) AS n", 1, 3, 0, std::nullopt},
      {"CREATE TEMP TABLE t_report (x int); INSERT INTO t_report VALUES (1), (2)", 2, 0, 2,
       std::nullopt},
      {"SELECT 1 AS a; SELECT 1/0", 2, 1, 0, "ERROR (22012): division by zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // A new state for each run, or the outcomes of earlier cases would be counted too.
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
      // The error comes back twice, in the result and in the report, and both must carry the same
      // text.
      EXPECT_EQ(ran.error->text, *c.error);
    } else {
      EXPECT_FALSE(ran.error) << *ran.error;
    }
  }

  // A stop that came first sends nothing, and there is nothing to report.
  auto stopped = new_run_state();
  // Asked for before run() is called, so the run has to look at the state before it sends
  // anything.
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
  // Five of 100000 rows are kept, and the report counts the kept ones. The truncated mark is what
  // tells the user that there were more.
  EXPECT_EQ(some.report->rows, 5u);
  EXPECT_TRUE(outcomes_snapshot(*capped)[0]->truncated.load());
}

TEST_F(PgContract, QueryRowsWithAndWithoutParameters) {
  auto loan = borrow();
  ASSERT_TRUE(loan);
  auto plain = loan->query_rows("SELECT 1 AS a, NULL AS b, true AS c");
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->columns, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(plain->rows.size(), 1u);
  // Cells are the server's text forms: true arrives as "t", and NULL as no value, which keeps it
  // apart from an empty text.
  EXPECT_EQ(plain->rows[0], (Cells{"1", std::nullopt, "t"}));

  // Parameters are values, never SQL.
  const std::string hostile = "x'); DROP TABLE nothing; --";
  // The second value goes in as the text "41", is cast by the server and comes back as "42". In
  // the third the literal 'a''b' is SQL's spelling of a'b, so it equals the bound value and gives
  // "t".
  auto bound = loan->query_rows("SELECT $1::text AS s, $2::int + 1 AS n, $3::text = 'a''b' AS q",
                                {hostile, "41", "a'b"});
  ASSERT_TRUE(bound.ok()) << bound.error();
  EXPECT_EQ(bound->columns, (std::vector<std::string>{"s", "n", "q"}));
  ASSERT_EQ(bound->rows.size(), 1u);
  EXPECT_EQ(bound->rows[0], (Cells{hostile, "42", "t"}));

  auto bad = loan->query_rows("SELECT $1::int", {"nope"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, DbErrorKind::Query);
  // 22P02 is the SQLSTATE for text that doesn't fit the type. The test looks for the code, as the
  // wording depends on the server's language.
  EXPECT_NE(bad.error().text.find("22P02"), std::string::npos) << bad.error();
  // The loan goes on after the failure.
  EXPECT_TRUE(loan->query_rows("SELECT $1::text", {"again"}).ok());

  auto sets =
      loan->query_result_sets("SELECT 1 AS a; SET search_path = public; SELECT 2 AS b, 3 AS c");
  ASSERT_TRUE(sets.ok()) << sets.error();
  // Three statements but two sets: SET returns no columns and leaves no empty entry, so the second
  // set is that of the third statement.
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

TEST_F(PgContract, TransactionsCommitOrRollBack) {
  // A real table and not a temporary one, because `side` is another session and has to see it. The
  // unique name keeps runs on the same server apart.
  const std::string table = unique_name("tx");
  ASSERT_TRUE(side->exec("CREATE TABLE " + table + " (x int)"));
  // Counted from the other session, so the number shows only what has been committed.
  auto count = [&] { return side->scalar("SELECT count(*) FROM " + table); };
  {
    auto loan = borrow(config.database);
    ASSERT_TRUE(loan);
    ASSERT_TRUE(loan->begin_transaction().ok());
    auto inserted = loan->execute("INSERT INTO " + table + " VALUES (1), (2)");
    ASSERT_TRUE(inserted.ok()) << inserted.error();
    EXPECT_EQ(inserted->affected, 2u);
    EXPECT_EQ(inserted->matched, std::nullopt);
    // x = x changes no value, yet PostgreSQL counts each row an UPDATE touches, so one row is
    // affected.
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
    // Still the two committed rows: the DELETE had reported 2, but the rollback undid it.
    EXPECT_EQ(count(), "2");

    // The server's report, and a text that can't be sent.
    auto wrong = loan->execute("INSERT INTO " + table + " VALUES ('x')");
    ASSERT_FALSE(wrong.ok());
    EXPECT_NE(wrong.error().text.find("ERROR (22P02)"), std::string::npos) << wrong.error();
    // The length of 9 takes in the NUL after the eight characters of the statement. Without it the
    // string would be a valid SELECT.
    auto nul = loan->execute(std::string("SELECT 1\0", 9));
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error(), DbError::other(std::string(kPgNulInStatement)));
    // One statement only: the extended protocol refuses a second.
    EXPECT_FALSE(loan->execute("DELETE FROM " + table + "; DELETE FROM " + table).ok());
    EXPECT_EQ(count(), "2");
  }
  // The loan's block has ended, so no transaction of it still holds a lock that the DROP would
  // have to wait for.
  side->exec("DROP TABLE " + table);
}

TEST_F(PgContract, LoansGoBackUnlessInATransactionOrBroken) {
  uint32_t parked = 0;
  {
    auto loan = borrow();
    ASSERT_TRUE(loan);
    parked = loan->server_session_id();
  }
  {
    auto again = borrow();
    ASSERT_TRUE(again);
    // The same process id shows that the dropped loan was parked and handed out again.
    EXPECT_EQ(again->server_session_id(), parked);
    // Left inside a transaction: closed instead of parked.
    ASSERT_TRUE(again->begin_transaction().ok());
  }
  EXPECT_TRUE(side->wait_gone(parked));
  uint32_t broken = 0;
  {
    auto fresh = borrow();
    ASSERT_TRUE(fresh);
    broken = fresh->server_session_id();
    EXPECT_NE(broken, parked);
    // Nothing is wrong with this session on the server. The mark alone must keep it from being
    // parked.
    fresh->mark_broken();
  }
  EXPECT_TRUE(side->wait_gone(broken));
  auto next = borrow();
  ASSERT_TRUE(next);
  EXPECT_NE(next->server_session_id(), broken);

  // After the close a loan that comes back is closed too.
  const uint32_t last = next->server_session_id();
  // Closed while a loan is still out. The pool can't end that one yet, so it has to happen when
  // the loan comes back.
  pool->close();
  next.reset();
  EXPECT_TRUE(side->wait_gone(last));
}

TEST_F(PgContract, TheCancellerStopsALongStatement) {
  auto console = open();
  ASSERT_TRUE(console);
  // Fetched before the run starts, as it will be used from this thread while the other one is
  // blocked inside run().
  CancellerPtr canceller = console->canceller();
  auto state = new_run_state();
  StatementRun ran;
  std::thread runner([&] { ran = run(*console, *state, "SELECT pg_sleep(30)"); });
  // A cancel that arrives before the statement has started would have no effect, and the sleep
  // would last its full 30 s. The result is only checked after the join: leaving the test with a
  // running thread would end the whole program.
  const bool active = wait_active(console->server_session_id());
  canceller->cancel();
  runner.join();
  ASSERT_TRUE(active);
  ASSERT_TRUE(ran.error);
  // 57014 is the SQLSTATE of a cancelled statement, so the sleep was stopped by the server and
  // didn't fail for another reason.
  EXPECT_NE(ran.error->text.find("ERROR (57014)"), std::string::npos) << *ran.error;
  ASSERT_TRUE(ran.report);
  EXPECT_EQ(ran.report->error, ran.error->text);
  auto outs = outcomes_snapshot(*state);
  ASSERT_EQ(outs.size(), 1u);
  // A cancelled statement leaves a failed outcome in the state; it doesn't vanish from the run.
  EXPECT_EQ(outs[0]->current_state(), OutcomeState::Failed);
  // The connection goes on, and a cancel while it is idle changes nothing.
  canceller->cancel();
  EXPECT_EQ(text_rows_cell_string(*console->query_rows("SELECT 1"), 0, 0), "1");
}

TEST_F(PgContract, UrgentStatementsReachABusyServerProcess) {
  auto console = open();
  ASSERT_TRUE(console);
  auto state = new_run_state();
  StatementRun ran;
  std::thread runner([&] { ran = run(*console, *state, "SELECT pg_sleep(30)"); });
  const bool active = wait_active(console->server_session_id());
  // The console is busy until its statement ends, so this has to travel over another connection.
  // The cancel is plain SQL here and not the canceller's request.
  auto urgent = pool->execute_urgent("SELECT pg_cancel_backend(" +
                                     std::to_string(console->server_session_id()) + ")");
  runner.join();
  ASSERT_TRUE(active);
  EXPECT_TRUE(urgent.ok()) << urgent.error();
  ASSERT_TRUE(ran.error);
  EXPECT_NE(ran.error->text.find("ERROR (57014)"), std::string::npos) << *ran.error;
  EXPECT_FALSE(pool->execute_urgent("SELECT nope").ok());
}

TEST_F(PgContract, AliveUntilTheServerEndsTheConnection) {
  auto console = open();
  auto loan = borrow();
  ASSERT_TRUE(console && loan);
  // The pointers only borrow; the console and the loan keep their owners through the loop.
  for (Connection* c : {console.get(), loan.get()}) {
    SCOPED_TRACE(c->server_session_id());
    EXPECT_TRUE(c->alive());
    // "t" only means that the signal was sent. The process may live a moment longer, hence the
    // wait before alive() is asked.
    ASSERT_EQ(
        side->scalar("SELECT pg_terminate_backend(" + std::to_string(c->server_session_id()) + ")"),
        "t");
    ASSERT_TRUE(side->wait_gone(c->server_session_id()));
    // Asked before any query has failed on this connection, so alive() must find the closed
    // connection by itself.
    EXPECT_FALSE(c->alive());
    EXPECT_FALSE(c->query_rows("SELECT 1").ok());
  }
}

TEST_F(PgContract, PooledRunsReportBeforeTheyEnd) {
  auto state = new_run_state();
  std::optional<RunReport> seen;
  // Starts as true, so the check below fails unless the callback really ran and saw an unfinished
  // run.
  bool done_when_seen = true;
  // The report has to come first: whoever waits for the end of the run may then count on the
  // report having been delivered.
  pool->run_pooled(*state, "SELECT generate_series(1, 4) AS n", "", [&](const RunReport& r) {
    seen = r;
    done_when_seen = state->is_done();
  });
  EXPECT_TRUE(state->is_done());
  ASSERT_TRUE(seen);
  EXPECT_FALSE(done_when_seen);
  EXPECT_EQ(seen->database, config.database);
  EXPECT_EQ(seen->statement, "SELECT generate_series(1, 4) AS n");
  EXPECT_EQ(seen->rows, 4u);
  EXPECT_FALSE(seen->error);
  auto outs = outcomes_snapshot(*state);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outcome_row_count(*outs[0]), 4u);

  // No connection, no statement: a failed outcome and nothing to report.
  auto failed = new_run_state();
  bool logged = false;
  // A made-up name that no database has, so the login fails before there is a session to run the
  // statement on.
  pool->run_pooled(*failed, "SELECT 1", unique_name("nodb"),
                   [&](const RunReport&) { logged = true; });
  // The run must end even so, or a caller waiting for this state would wait for ever.
  EXPECT_TRUE(failed->is_done());
  EXPECT_FALSE(logged);
  auto fouts = outcomes_snapshot(*failed);
  ASSERT_EQ(fouts.size(), 1u);
  EXPECT_EQ(fouts[0]->current_state(), OutcomeState::Failed);
  // The reason lands in the outcome itself, the only place it can be read when no report is made.
  EXPECT_NE(outcome_error(*fouts[0])->find("does not exist"), std::string::npos);
}

}  // namespace
