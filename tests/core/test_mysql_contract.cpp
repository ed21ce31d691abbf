// The MySQL driver seen only through driver::Pool and driver::Connection,
// against the test MariaDB: what a session relies on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "core/driver/driver.h"
#include "core/driver/mysql_pool.h"
#include "core/runtime.h"
#include "core/sql/classify.h"
#include "core/sql/quote.h"
#include "core/url.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::sql;
using namespace quarn::core::driver;
using namespace std::chrono_literals;

namespace {

// The process id and a random number below 1000000 keep test programs that share the server from
// picking the same name: stem "run" in process 4711 could give quarn_mc_run_4711_83042. The result
// is unquoted, so it has to go through quote_mysql_ident before it becomes part of a statement,
// while use_database() and open() get it bare.
std::string unique_name(const char* stem) {
  std::random_device rd;
  return std::string("quarn_mc_") + stem + "_" + std::to_string(getpid()) + "_" +
         std::to_string(rd() % 1000000);
}

// A NULL cell comes back as nullopt and a position outside the result as the text "missing". A
// test that expects NULL therefore fails on an empty result instead of passing by accident.
std::optional<std::string> cell(const TextRows& rows, size_t row, size_t column) {
  if (row >= rows.rows.size() || column >= rows.rows[row].size()) return "missing";
  return rows.rows[row][column];
}

// googletest builds a new fixture object for each test, so each test makes its own first contact
// and starts with a pool that holds just that connection.
class MysqlContract : public ::testing::Test {
 protected:
  // An ASSERT that fails here returns with pool_ still null, and googletest calls TearDown even
  // then. That is why TearDown checks pool_ first.
  void SetUp() override {
    QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed.ok());
    url_ = *parsed;
    auto first = mysql_first_contact(url_.config, url_.password);
    ASSERT_TRUE(first.ok()) << first.error().text;
    first_ = *first;
    pool_ = first_.pool;
  }

  void TearDown() override {
    if (!pool_) return;
    if (!drop_.empty()) {
      // The cleanup has to borrow before close(), since a closed pool lends nothing. The drops use
      // EXPECT, so one that fails does not keep the later ones from running.
      auto conn = pool_->borrow("");
      ASSERT_TRUE(conn.ok()) << conn.error().text;
      for (const auto& d : drop_) EXPECT_TRUE((*conn)->execute(d).ok()) << d;
    }
    pool_->close();
  }

  // Runs `sql` through the pool once, failing the test on an error.
  void exec(const std::string& sql) {
    // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling test
    // goes on with its next line.
    auto conn = pool_->borrow("");
    ASSERT_TRUE(conn.ok()) << conn.error().text;
    auto done = (*conn)->execute(sql);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error().text;
  }

  // Returns the name already quoted, ready to be pasted into SQL, unlike database(). The drop is
  // noted even when the CREATE failed, because exec() cannot stop this method; IF EXISTS makes
  // such a drop succeed anyway.
  std::string table(const char* stem, const std::string& definition) {
    std::string name = quote_mysql_ident(unique_name(stem));
    exec("CREATE TABLE " + name + " " + definition);
    drop_.push_back("DROP TABLE IF EXISTS " + name);
    return name;
  }

  // Returns the bare name, since tests pass it to open(), borrow() and use_database() and compare
  // it with what the server reports. Only the two statements built here use the quoted form.
  std::string database(const char* stem) {
    std::string name = unique_name(stem);
    exec("CREATE DATABASE " + quote_mysql_ident(name));
    drop_.push_back("DROP DATABASE IF EXISTS " + quote_mysql_ident(name));
    return name;
  }

  // Folds each way of going wrong into the returned text, so a failed comparison shows its cause:
  // "error: ..." for a failed query, "missing" for an empty result and "NULL" for a NULL cell.
  std::string scalar(std::string_view sql) {
    auto rows = pool_->query_rows("", sql);
    if (!rows) return "error: " + rows.error().text;
    return cell(*rows, 0, 0).value_or("NULL");
  }

  ParsedUrl url_;
  FirstContact first_;
  PoolPtr pool_;
  // Complete DROP statements, run by TearDown in the order in which they were added.
  std::vector<std::string> drop_;
};

StatementClass class_of(std::string_view sql) {
  return classify_statement_risk(sql, Driver::MySQL);
}

}  // namespace

TEST_F(MysqlContract, FirstContactKeepsItsConnectionInThePool) {
  EXPECT_EQ(pool_->dialect(), Driver::MySQL);
  EXPECT_EQ(pool_->password(), url_.password);
  EXPECT_NE(first_.server_version.find("MariaDB"), std::string::npos) << first_.server_version;
  EXPECT_EQ(scalar("SELECT VERSION()"), first_.server_version);
  // The connection that read the version is the one lent next.
  EXPECT_NE(first_.server_session_id, 0u);
  // Each scalar() gives its connection back before the next one asks for one, so the pool has no
  // need of a second connection and the id has to match.
  EXPECT_EQ(scalar("SELECT CONNECTION_ID()"), std::to_string(first_.server_session_id));
}

TEST_F(MysqlContract, OpenGivesAConsoleInItsDatabase) {
  const std::string other = database("other");
  auto plain = pool_->open("");
  ASSERT_TRUE(plain.ok()) << plain.error().text;
  // This is a reference into the handle held by plain, so plain must not be reset while conn is in
  // use.
  Connection& conn = **plain;
  EXPECT_EQ(conn.dialect(), Driver::MySQL);
  EXPECT_EQ(conn.opened_database(), url_.config.database);
  EXPECT_EQ(conn.current_database(), url_.config.database);
  auto id = conn.query_rows("SELECT CONNECTION_ID()");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(cell(*id, 0, 0), std::to_string(conn.server_session_id()));
  ASSERT_TRUE(conn.canceller());
  // KILL QUERY ends the running statement and leaves the session in place, so a console can go on
  // after a cancel.
  EXPECT_EQ(conn.canceller()->method(), CancelMethod::KillQuery);

  ASSERT_TRUE(conn.use_database(other).ok());
  EXPECT_EQ(conn.current_database(), other);
  auto missing = conn.use_database(unique_name("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text.find("Check the default database"), std::string::npos)
      << missing.error().text;

  auto in_other = pool_->open(other);
  ASSERT_TRUE(in_other.ok()) << in_other.error().text;
  EXPECT_EQ((*in_other)->opened_database(), other);
  // The first console is still open here, so the second one must have a server session of its own.
  EXPECT_NE((*in_other)->server_session_id(), conn.server_session_id());
  EXPECT_FALSE(pool_->open(unique_name("missing")).ok());
}

// The first contact reads the current database with the version; the
// console that takes its connection next is in that database without
// asking, also where there is none, and a connection that was lent since
// asks again.
TEST_F(MysqlContract, TheConsoleTakesTheFirstContactsDatabase) {
  // The second round has an empty default database, where the server answers SELECT DATABASE()
  // with NULL.
  for (const std::string& db : {url_.config.database, std::string()}) {
    SCOPED_TRACE("default database '" + db + "'");
    ConnectionConfig c = url_.config;
    c.database = db;
    auto first = mysql_first_contact(c, url_.password);
    ASSERT_TRUE(first.ok()) << first.error().text;
    auto console = first->pool->open("");
    ASSERT_TRUE(console.ok()) << console.error().text;
    EXPECT_EQ((*console)->server_session_id(), first->server_session_id);
    EXPECT_EQ((*console)->opened_database(), db);
    // With no database, opened_database() gives an empty string but current_database() gives no
    // value at all, so the two need different expectations.
    EXPECT_EQ((*console)->current_database().value_or("NULL"), db.empty() ? "NULL" : db);
    console->reset();

    auto again = mysql_first_contact(c, url_.password);
    ASSERT_TRUE(again.ok()) << again.error().text;
    {
      // The inner scope ends the loan at once. The open() below then gets the same connection, as
      // the session id shows, but one that has been used since the first contact.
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

TEST_F(MysqlContract, RunStreamsOutcomesAndReportsWhatTheHistoryGets) {
  const std::string t = table("run", "(id INT PRIMARY KEY, v INT)");
  exec("INSERT INTO " + t + " VALUES (1, 0), (2, 0), (3, 0)");
  struct Case {
    std::string sql;
    OutcomeState state;
    // No value differs from 0 here: a SELECT reports 0 affected rows and an UPDATE 0 result rows,
    // while a failed statement reports neither count.
    std::optional<uint64_t> rows;
    std::optional<uint64_t> affected;
    std::string error_start;  // of the report's text; empty: no error
    std::string failure_start;
  };
  // The cases run in this order on one connection. The table starts with ids 1, 2 and 3, all with
  // v = 0, so the UPDATE with id < 3 changes two rows and reports 2 affected. The SELECT before it
  // returns all three.
  const std::vector<Case> cases = {
      {"SELECT id FROM " + t + " ORDER BY id", OutcomeState::Done, 3, 0, "", ""},
      {"UPDATE " + t + " SET v = 1 WHERE id < 3", OutcomeState::Done, 0, 2, "", ""},
      {"SELEC 1", OutcomeState::Failed, std::nullopt, std::nullopt,
       "You have an error in your SQL syntax", "1064 (42000): You have an error"},
  };
  auto conn = pool_->open("");
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto run = new_run_state();
    // The clock is read just before and just after the call, so the time in the report can be at
    // most took; a larger one would include something other than this run.
    const auto before = Clock::now();
    StatementRun ran = (*conn)->run(*run, RunOptions{}, c.sql, class_of(c.sql));
    const auto took = Clock::now() - before;
    EXPECT_FALSE(run->is_done()) << "the caller ends the run";
    auto outs = outcomes_snapshot(*run);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0]->current_state(), c.state);
    ASSERT_TRUE(ran.report);
    const RunReport& r = *ran.report;
    EXPECT_EQ(r.database, url_.config.database);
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
      // rfind with position 0 can match only at the very start, so a result of 0 means "starts
      // with". The report's text begins with the server's message, while ran.error puts the error
      // number and SQLSTATE in front of it.
      EXPECT_EQ(r.error->rfind(c.error_start, 0), 0u) << *r.error;
      EXPECT_EQ(outcome_error(*outs[0]), r.error);
      ASSERT_TRUE(ran.error);
      EXPECT_EQ(ran.error->kind, DbErrorKind::Query);
      EXPECT_EQ(ran.error->text.rfind(c.failure_start, 0), 0u) << ran.error->text;
    }
  }
  // The row cap of the options holds.
  auto run = new_run_state();
  RunOptions cap;
  cap.row_cap = 2;
  // seq_1_to_1000 is a virtual table of MariaDB's sequence engine, so there are 1000 rows without
  // creating anything. With a cap of 2 the outcome keeps two rows and is marked truncated, and the
  // report says 2, not 1000. Reaching the cap is no error.
  const std::string sql = "SELECT seq FROM seq_1_to_1000";
  StatementRun ran = (*conn)->run(*run, cap, sql, class_of(sql));
  EXPECT_FALSE(ran.error);
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outcome_row_count(*outs[0]), 2u);
  EXPECT_TRUE(outs[0]->truncated.load());
  ASSERT_TRUE(ran.report);
  EXPECT_EQ(ran.report->rows, 2u);
}

TEST_F(MysqlContract, QueryRowsWithAndWithoutParameters) {
  const std::string long_text(300, 'x');  // past the first fetch buffer
  struct Case {
    std::string sql;
    std::vector<std::string> params;
    std::vector<std::string> columns;
    // nullopt stands for SQL NULL, so a NULL cell and an empty string remain different.
    std::vector<std::optional<std::string>> row;
  };
  const std::vector<Case> cases = {
      {"SELECT 1 AS a, NULL AS b, 'it''s' AS c", {}, {"a", "b", "c"}, {"1", std::nullopt, "it's"}},
      {"SELECT ? AS a, CONCAT(?, '!') AS b, ? AS c",
       {"x'y\\", "z", long_text},
       {"a", "b", "c"},
       {"x'y\\", "z!", long_text}},
  };
  auto conn = pool_->borrow("");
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
  // Pasted in as text, the value would turn the condition into SCHEMA_NAME = 'x' OR '1'='1' and
  // count all schemas. Bound as a parameter it is just a name that no schema has, so the count is
  // 0.
  EXPECT_EQ(cell(*bound, 0, 0), "0");
  // The same syntax error is sent once without and once with a parameter, because callers must get
  // the error number and SQLSTATE in front of the text either way.
  for (const auto& params : {std::vector<std::string>{}, std::vector<std::string>{"1"}}) {
    auto bad = (*conn)->query_rows("SELEC ?", params);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text.rfind("1064 (42000): ", 0), 0u) << bad.error().text;
  }
}

TEST_F(MysqlContract, QueryResultSetsGivesEachSetWithColumns) {
  const std::string proc = quote_mysql_ident(unique_name("sets"));
  // The UNION gives a first set with column a and the rows 1 and 2; the second SELECT gives a set
  // with column b and one row. A CALL also ends with a status result that has no columns, which
  // must not be counted: the expected size is 2, not 3.
  exec("CREATE PROCEDURE " + proc + "() BEGIN SELECT 1 AS a UNION SELECT 2; SELECT 'x' AS b; END");
  drop_.push_back("DROP PROCEDURE IF EXISTS " + proc);
  auto check = [](const Expected<std::vector<TextRows>, DbError>& sets) {
    ASSERT_TRUE(sets.ok()) << sets.error().text;
    ASSERT_EQ(sets->size(), 2u);
    EXPECT_EQ((*sets)[0].columns, std::vector<std::string>{"a"});
    EXPECT_EQ((*sets)[0].rows.size(), 2u);
    EXPECT_EQ((*sets)[1].columns, std::vector<std::string>{"b"});
    EXPECT_EQ(cell((*sets)[1], 0, 0), "x");
  };
  auto conn = pool_->borrow("");
  ASSERT_TRUE(conn.ok());
  check((*conn)->query_result_sets("CALL " + proc + "()"));
  // conn is still lent at this point, so the pool has to serve its own call from another
  // connection.
  check(pool_->query_result_sets("", "CALL " + proc + "()"));
  // query_rows keeps the first set.
  auto first = (*conn)->query_rows("CALL " + proc + "()");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->rows.size(), 2u);
}

TEST_F(MysqlContract, TransactionCommitsOrRollsBack) {
  // The engine is named because ROLLBACK needs a transactional one. In a MyISAM table the inserted
  // row would stay and the rollback round would count 1.
  const std::string t = table("tx", "(id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
  // Each round inserts its own id, so the row committed in the first round cannot affect the count
  // of the second.
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    const std::string id = commit ? "1" : "2";
    {
      // The scope gives the connection back before scalar() counts the rows, so the count shows
      // what the transaction left behind and not what it saw itself.
      auto conn = pool_->borrow(url_.config.database);
      ASSERT_TRUE(conn.ok()) << conn.error().text;
      ASSERT_TRUE((*conn)->begin_transaction().ok());
      auto inserted = (*conn)->execute("INSERT INTO " + t + " VALUES (" + id + ", 0)");
      ASSERT_TRUE(inserted.ok()) << inserted.error().text;
      EXPECT_EQ(inserted->affected, 1u);
      // MySQL counts changed rows; the matched ones come from the server's info.
      auto same = (*conn)->execute("UPDATE " + t + " SET v = 0 WHERE id = " + id);
      ASSERT_TRUE(same.ok()) << same.error().text;
      // The row was just inserted with v = 0 and is set to 0 again: one row matches and none
      // changes, so affected is 0 and matched is 1.
      EXPECT_EQ(same->affected, 0u);
      EXPECT_EQ(same->matched, 1u);
      if (commit) {
        EXPECT_TRUE((*conn)->commit().ok());
      } else {
        (*conn)->rollback();
      }
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t + " WHERE id = " + id), commit ? "1" : "0");
  }
  // A failed step gives the library's own text.
  auto conn = pool_->borrow(url_.config.database);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE((*conn)->begin_transaction().ok());
  auto failed = (*conn)->execute("INSERT INTO quarn_no_such_table VALUES (1)");
  ASSERT_FALSE(failed.ok());
  // execute() gives the message without the number and SQLSTATE that query_rows() puts in front.
  // The server completes the table name with the session's default database, hence the configured
  // one in the expected text.
  EXPECT_EQ(failed.error().text,
            "Table '" + url_.config.database + ".quarn_no_such_table' doesn't exist");
  (*conn)->rollback();
  EXPECT_TRUE((*conn)->alive());
}

TEST_F(MysqlContract, BorrowedConnectionsGoBackClean) {
  const std::string other = database("other");
  uint32_t lent = 0;
  {
    auto conn = pool_->borrow("");
    ASSERT_TRUE(conn.ok()) << conn.error().text;
    lent = (*conn)->server_session_id();
    EXPECT_EQ((*conn)->opened_database(), url_.config.database);
    // A user variable and a changed default database both belong to the server session. They would
    // reach the next borrower if the connection were lent again as it is.
    ASSERT_TRUE((*conn)->execute("SET @left_behind = 1").ok());
    ASSERT_TRUE((*conn)->use_database(other).ok());
  }
  {
    auto conn = pool_->borrow("");
    ASSERT_TRUE(conn.ok()) << conn.error().text;
    // The same id matters for the checks below: on a new connection the variable would be unset
    // and the database right without any cleaning.
    EXPECT_EQ((*conn)->server_session_id(), lent) << "the idle connection is lent again";
    EXPECT_EQ((*conn)->current_database(), url_.config.database);
    auto left = (*conn)->query_rows("SELECT @left_behind");
    ASSERT_TRUE(left.ok());
    // A user variable that was never set reads as NULL, which cell() gives as nullopt.
    EXPECT_EQ(cell(*left, 0, 0), std::nullopt);
  }
  auto in_other = pool_->borrow(other);
  ASSERT_TRUE(in_other.ok()) << in_other.error().text;
  EXPECT_EQ((*in_other)->opened_database(), other);
  EXPECT_EQ((*in_other)->current_database(), other);
  in_other->reset();

  auto rows = pool_->query_rows(other, "SELECT DATABASE()");
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  EXPECT_EQ(cell(*rows, 0, 0), other);

  // A closed pool lends nothing.
  auto second = mysql_first_contact(url_.config, url_.password);
  ASSERT_TRUE(second.ok()) << second.error().text;
  second->pool->close();
  auto closed = second->pool->borrow("");
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().text, "The connection pool is closed.");
}

TEST_F(MysqlContract, UrgentStatementGetsPastAFullPool) {
  MysqlPoolOptions one;
  one.max_connections = 1;
  auto made = MysqlPool::create(url_.config, url_.password, one);
  ASSERT_TRUE(made.ok());
  PoolPtr pool = *made;
  auto held = pool->borrow("");
  ASSERT_TRUE(held.ok()) << held.error().text;
  // The only place in the pool is taken by held, so an urgent statement must not wait for one to
  // come free. DO evaluates its expression and returns no result set.
  EXPECT_TRUE(pool->execute_urgent("DO 1").ok());
  // Asks to stop a thread the server does not have, which gives error 1094. The server's answer
  // has to reach the caller of an urgent statement.
  auto bad = pool->execute_urgent("KILL QUERY 4294967295");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text.rfind("1094 (HY000): ", 0), 0u) << bad.error().text;
  held->reset();
  pool->close();
}

TEST_F(MysqlContract, CancellerStopsALongStatement) {
  auto conn = pool_->open("");
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  Connection& c = **conn;
  // The canceller is used from this thread while run() occupies the connection on another, and at
  // the end it is called once more after the connection is gone. It is therefore held through a
  // pointer of its own.
  CancellerPtr cancel = c.canceller();
  const std::string sql = "SELECT SLEEP(60)";
  // Without a stop of the run the driver sends no KILL of its own: only the
  // canceller can end the statement early.
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "with the run's stop" : "canceller alone");
    auto run = new_run_state();
    // The task holds c, run and sql by reference, so they have to live until it has finished.
    auto task =
        db_runtime().spawn_blocking([&] { return c.run(*run, RunOptions{}, sql, class_of(sql)); });
    std::this_thread::sleep_for(300ms);  // the server is in the statement
    const auto stop_at = std::chrono::steady_clock::now();
    if (stop) {
      // The stop is requested before the cancel so that the run already counts as stopped when the
      // server's error arrives. The other round shows what the same interruption gives without it:
      // an outcome that is Failed.
      ASSERT_TRUE(request_run_stop(*run));
    }
    cancel->cancel();
    // The limit of 30 s is well below the 60 s of the SLEEP, so a statement that simply ran to its
    // end cannot pass as cancelled.
    ASSERT_TRUE(task.wait_for(30s)) << "the statement did not stop";
    EXPECT_LT(quarn::test::report_stop(stop ? "MySQL stop and cancel" : "MySQL cancel",
                                       std::chrono::steady_clock::now() - stop_at),
              quarn::test::kStopBound);
    StatementRun ran = task.get();
    ASSERT_TRUE(ran.report);
    EXPECT_EQ(ran.report->statement, sql);
    auto outs = outcomes_snapshot(*run);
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
  StatementRun seven = c.run(*next, RunOptions{}, "SELECT 7", class_of("SELECT 7"));
  EXPECT_FALSE(seven.error);
  auto n = outcomes_snapshot(*next);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(outcome_cell_text(*n[0], 0, 0), "7");

  // A cancel after the connection is gone harms nothing.
  conn->reset();
  cancel->cancel();
  EXPECT_EQ(scalar("SELECT 1"), "1");
}

TEST_F(MysqlContract, AliveTellsWhenTheServerKilledTheConnection) {
  auto conn = pool_->open("");
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  EXPECT_TRUE((*conn)->alive());
  const uint32_t id = (*conn)->server_session_id();
  // KILL without QUERY ends the whole server session. It goes through the pool because it has to
  // come from a connection other than the console's.
  ASSERT_TRUE(pool_->execute_urgent("KILL " + std::to_string(id)).ok());
  bool alive = true;
  // The server closes the session some time after it has accepted the KILL, so alive() is asked up
  // to 100 times, 20 ms apart, which allows about two seconds.
  for (int i = 0; i < 100 && alive; ++i) {
    alive = (*conn)->alive();
    if (alive) std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(alive);
  (*conn)->mark_broken();
  conn->reset();
  auto again = pool_->open("");
  ASSERT_TRUE(again.ok()) << again.error().text;
  // A connection marked broken must not be lent again when its handle is reset; a new id proves
  // that the pool opened another one.
  EXPECT_NE((*again)->server_session_id(), id);
  EXPECT_TRUE((*again)->alive());
}

TEST_F(MysqlContract, PooledRunReportsBeforeItEnds) {
  auto run = new_run_state();
  std::vector<RunReport> reports;
  // Starts as true so that the EXPECT_FALSE below also fails if the callback never runs.
  bool done_when_logged = true;
  const std::string sql = "SELECT DATABASE() AS db";
  // The callback writes to locals by reference, which works because run_pooled() returns only
  // after the run has ended, as the check right after it shows.
  pool_->run_pooled(*run, sql, "", [&](const RunReport& r) {
    reports.push_back(r);
    done_when_logged = run->is_done();
  });
  EXPECT_TRUE(run->is_done());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(done_when_logged);
  EXPECT_EQ(reports[0].statement, sql);
  EXPECT_EQ(reports[0].rows, 1u);
  EXPECT_EQ(reports[0].error, std::nullopt);
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outcome_cell_text(*outs[0], 0, 0), url_.config.database);

  // Without a connection: a failed Outcome and no report.
  ConnectionConfig nowhere = url_.config;
  // Nothing is expected to listen on port 1. create() still succeeds with such a config; the
  // failure appears once a run needs a connection.
  nowhere.port = 1;
  auto made = MysqlPool::create(nowhere, "x");
  ASSERT_TRUE(made.ok());
  PoolPtr dead = *made;
  auto failed = new_run_state();
  // Drops the report of the first run, so that an empty list afterwards speaks for the failed run
  // alone.
  reports.clear();
  dead->run_pooled(*failed, sql, "", [&](const RunReport& r) { reports.push_back(r); });
  EXPECT_TRUE(failed->is_done());
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(first_outcome_error(*failed).has_value());
}
