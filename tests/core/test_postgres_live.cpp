// The PostgreSQL driver against the test server: connects, statement runs,
// row cap, stop, transactions, pooled connections and table pages.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/driver/postgres_connection.h"
#include "core/driver/postgres_pool.h"
#include "core/driver/postgres_run.h"
#include "core/history.h"
#include "core/page.h"
#include "core/runtime.h"
#include "support/test_support.h"
#include "test_postgres_support.h"

using namespace quarn::core;
using namespace quarn::core::sql;
using namespace quarn::core::driver;
using namespace quarn::test::pg;
using namespace std::chrono_literals;

namespace {

// Fixture for the tests that need the server. GoogleTest builds a new object for each test, so
// each starts with an empty history and a pool with nothing parked. Tests run statements on a
// connection from connect() or through the pool, and use side to see from outside what the server
// makes of it.
class PgLive : public ::testing::Test {
 protected:
  // A failed ASSERT leaves SetUp early, and GoogleTest then skips the test body, so the tests may
  // use pool and side without checking them.
  void SetUp() override {
    QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    config = parsed->config;
    password = parsed->password;
    auto p = postgres_pool_new(config, password);
    ASSERT_TRUE(p.ok()) << p.error();
    pool = *p;
    // A session outside the pool: asking it about another backend does not change the pool's idle
    // counts and works while the tested connection is busy.
    side = std::make_unique<Side>(conninfo(config, password, config.database));
    ASSERT_TRUE(side->ok()) << side->error();
  }

  // An empty db stands for config.database, so a test about the empty name itself has to call the
  // driver directly. A failed connect is recorded without ending the test and gives back a default
  // PgConn.
  PgConn connect(PgPool& p, const std::string& db = {}) {
    auto c = postgres_connect(p, db.empty() ? config.database : db);
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text);
    return c.ok() ? std::move(*c) : PgConn();
  }

  // What one run leaves behind. The state exists before the statement starts, so another thread
  // can watch or stop the run through it while run_into blocks; outcomes is a snapshot to be taken
  // once the run is over.
  struct Run {
    RunStatePtr state = new_run_state();
    Expected<void, DbError> result;
    std::vector<OutcomePtr> outcomes;
  };
  // One statement run; its report goes into the test's history.
  Expected<void, DbError> run_into(PgConn& conn, const std::string& sql, RunState& state,
                                   const RunOptions& options = {}) {
    StatementRun ran = postgres_run_statement(conn, sql, state, options);
    // Logged ahead of the error check, so failed and stopped runs reach the history as well. A run
    // stopped before anything was sent brings no report and leaves the history as it was.
    if (ran.report) log_report(history, config, *ran.report);
    if (ran.error) return Failure{std::move(*ran.error)};
    return {};
  }
  // Blocks until the statement has ended. The snapshot is taken for failed runs too, since a text
  // can fail in its second result set and still have a finished first one.
  Run run(PgConn& conn, const std::string& sql, RunOptions options = {}) {
    Run r;
    r.result = run_into(conn, sql, *r.state, options);
    r.outcomes = outcomes_snapshot(*r.state);
    return r;
  }
  // The history sink of a pooled run.
  ReportSink sink() {
    // The sink holds a pointer to the fixture, so a task that uses it has to be finished before
    // the test returns.
    return [this](const RunReport& report) { log_report(history, config, report); };
  }
  // Copies the newest entry. Empty when nothing was logged, so tests that use the result unchecked
  // rely on an earlier logged run.
  std::optional<HistoryEntry> last_history() {
    const auto kept = history_entries(history);
    if (kept.empty()) return std::nullopt;
    return kept.back();
  }
  size_t history_size() { return history_entries(history).size(); }

  ConnectionConfig config;
  std::string password;
  PgPoolPtr pool;
  HistoryStore history;  // memory only
  std::unique_ptr<Side> side;
};

// The cells of one row in column order. SQL NULL stays nullopt and so differs from an empty
// string.
std::vector<std::optional<std::string>> row_of(const Outcome& o, uint64_t row) {
  std::vector<std::optional<std::string>> out;
  for (size_t c = 0; c < o.columns.size(); ++c) out.push_back(outcome_cell_text(o, row, c));
  return out;
}

TEST_F(PgLive, ConnectSetsUpTheSession) {
  PgConn conn = connect(*pool);
  ASSERT_NE(conn.client(), nullptr);
  EXPECT_EQ(conn.database, config.database);
  auto rows = postgres_text_rows(*postgres_simple_query(
      conn,
      "SELECT pg_backend_pid()::text, current_setting('application_name'), "
      "current_setting('standard_conforming_strings'), current_setting('client_encoding'), "
      "current_setting('default_transaction_read_only')"));
  ASSERT_EQ(rows.rows.size(), 1u);
  // The pid kept on the client must be the server's own, because other tests look the session up
  // by it in pg_stat_activity and terminate it by it.
  EXPECT_EQ(rows.rows[0][0], std::to_string(conn.backend_pid));
  EXPECT_EQ(rows.rows[0][1], "Quarn");
  EXPECT_EQ(rows.rows[0][2], "on");
  EXPECT_EQ(rows.rows[0][3], "UTF8");
  // Holds as long as the test URL does not itself ask for a read-only connection.
  EXPECT_EQ(rows.rows[0][4], "off");
  EXPECT_FALSE(conn.is_closed());
}

TEST_F(PgLive, ReadOnlyConnectionsRefuseWrites) {
  // Read-only is part of the config a pool is made from, so the changed copy needs a pool of its
  // own.
  ConnectionConfig ro = config;
  ro.read_only = true;
  auto p = postgres_pool_new(ro, password);
  ASSERT_TRUE(p.ok());
  PgConn conn = connect(**p);
  // The server refuses the statement, so no table stays behind and none has to be dropped.
  auto r = run(conn, "CREATE TABLE " + unique_name("ro") + " (x int)");
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error().kind, DbErrorKind::Query);
  EXPECT_NE(r.result.error().text.find("read-only transaction"), std::string::npos)
      << r.result.error().text;
  // The pooled ones as well.
  auto rows = postgres_pooled_conn(**p, config.database, "SHOW default_transaction_read_only");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(text_rows_cell_string(*rows, 0, 0), "on");
}

TEST_F(PgLive, ConnectFailuresBecomeSentences) {
  // Making a pool does not log in, so a wrong password passes here and shows only at the connect.
  // The server must really ask this user for a password, or the test has nothing to fail on.
  auto bad = postgres_pool_new(config, password + "x");
  ASSERT_TRUE(bad.ok());
  auto c = postgres_connect(**bad, config.database);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind, DbErrorKind::Connect);
  // rfind with position 0 can match only at the start of the text, so a result of 0 means "begins
  // with". What follows the sentence is left open.
  EXPECT_EQ(c.error().text.rfind("Authentication failed: password authentication failed", 0), 0u)
      << c.error().text;

  // The fixture's pool will do here, as the login is right and only the database name does not
  // exist.
  auto no_db = postgres_connect(*pool, unique_name("nodb"));
  ASSERT_FALSE(no_db.ok());
  EXPECT_NE(no_db.error().text.find("Check the database name, or leave it empty."),
            std::string::npos)
      << no_db.error().text;
}

TEST_F(PgLive, DatabaseNameIsNeverAConnectionString) {
  // With libpq's expansion this would connect to the test database.
  auto c = postgres_connect(*pool, "dbname=" + config.database);
  ASSERT_FALSE(c.ok());
  // The server quotes the name it could not find, so "dbname=" in the message shows that the whole
  // string arrived there as a plain name.
  EXPECT_NE(c.error().text.find("dbname="), std::string::npos) << c.error().text;
}

TEST_F(PgLive, FirstRowTypesAndTexts) {
  PgConn conn = connect(*pool);
  // Four cases in one row: a number, a boolean the driver rewrites, a NULL without a type, which
  // PostgreSQL gives out as text, and an array.
  auto r = run(conn, "SELECT 1 AS a, true AS b, NULL AS c, ARRAY[1,2] AS d");
  ASSERT_TRUE(r.result.ok()) << r.result.error();
  ASSERT_EQ(r.outcomes.size(), 1u);
  const Outcome& o = *r.outcomes[0];
  EXPECT_EQ(o.current_state(), OutcomeState::Done);
  ASSERT_EQ(o.columns.size(), 4u);
  struct Want {
    const char* name;
    const char* type;
    ColumnKind kind;
  };
  const Want want[] = {{"a", "int4", ColumnKind::Integer},
                       {"b", "bool", ColumnKind::Text},
                       {"c", "text", ColumnKind::Text},
                       {"d", "int4[]", ColumnKind::Text}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(o.columns[i].name, want[i].name);
    EXPECT_EQ(o.columns[i].org_name, want[i].name);
    EXPECT_EQ(o.columns[i].type_name, want[i].type);
    EXPECT_EQ(o.columns[i].kind, want[i].kind);
    // PostgreSQL's description of a result does not say whether a column can be NULL, so columns
    // are reported as nullable.
    EXPECT_TRUE(o.columns[i].nullable);
    EXPECT_EQ(o.columns[i].length, 0u);
  }
  EXPECT_EQ(outcome_row_count(o), 1u);
  // The server sends a boolean as "t"; the outcome reads "true". The array stays in the server's
  // own notation.
  std::vector<std::optional<std::string>> cells = {"1", "true", std::nullopt, "{1,2}"};
  EXPECT_EQ(row_of(o, 0), cells);
  // Even a very quick answer counts as at least one microsecond, and the first row cannot come
  // later than the end.
  EXPECT_GE(o.first_row_us.load(), 1u);
  EXPECT_GE(o.total_us.load(), o.first_row_us.load());

  auto h = last_history();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->origin, "editor");
  EXPECT_EQ(h->rows, 1u);
  // A SELECT logs its row as a row read, not as an affected one.
  EXPECT_EQ(h->affected, 0u);
  EXPECT_EQ(h->database, config.database);
  EXPECT_EQ(h->connection_id, config.id);
  EXPECT_FALSE(h->error);
}

TEST_F(PgLive, TypeTextsAndKinds) {
  PgConn conn = connect(*pool);
  struct Case {
    const char* expr;
    const char* type;
    ColumnKind kind;
    std::optional<std::string> text;
  };
  // Values where a careless conversion would show. 9007199254740993 is 2^53 + 1, which a double
  // would turn into ...992; 12.30 must keep its last zero; char(2) pads 'x' to "x ". Inside an
  // array a boolean stays "t", since only plain boolean cells are rewritten. Empty strings and
  // NULLs of the same type stand side by side to keep them apart.
  const Case cases[] = {
      {"2::int2", "int2", ColumnKind::Integer, "2"},
      {"9007199254740993::int8", "int8", ColumnKind::Integer, "9007199254740993"},
      {"26::oid", "oid", ColumnKind::Integer, "26"},
      {"1.5::float4", "float4", ColumnKind::Float, "1.5"},
      {"'NaN'::float8", "float8", ColumnKind::Float, "NaN"},
      {"12.30::numeric(6,2)", "numeric", ColumnKind::Decimal, "12.30"},
      {"'{\"k\": 1}'::json", "json", ColumnKind::Json, "{\"k\": 1}"},
      {"'{\"k\": 1}'::jsonb", "jsonb", ColumnKind::Json, "{\"k\": 1}"},
      {"'2024-02-29'::date", "date", ColumnKind::Date, "2024-02-29"},
      {"'12:34:56'::time", "time", ColumnKind::Time, "12:34:56"},
      {"'12:34:56+02'::timetz", "timetz", ColumnKind::Time, "12:34:56+02"},
      {"'2024-01-02 03:04:05'::timestamp", "timestamp", ColumnKind::DateTime,
       "2024-01-02 03:04:05"},
      {"'\\x00ff'::bytea", "bytea", ColumnKind::Binary, "\\x00ff"},
      {"'x'::varchar", "varchar", ColumnKind::Text, "x"},
      {"'x'::char(2)", "bpchar", ColumnKind::Text, "x "},
      {"'00000000-0000-0000-0000-000000000001'::uuid", "uuid", ColumnKind::Text,
       "00000000-0000-0000-0000-000000000001"},
      {"'1 day'::interval", "interval", ColumnKind::Text, "1 day"},
      {"ARRAY['a','b']::text[]", "text[]", ColumnKind::Text, "{a,b}"},
      {"ARRAY[true]", "bool[]", ColumnKind::Text, "{t}"},
      {"NULL::int4", "int4", ColumnKind::Integer, std::nullopt},
      {"'t'::text", "text", ColumnKind::Text, "t"},
      {"''::text", "text", ColumnKind::Text, ""},
      {"NULL::text", "text", ColumnKind::Text, std::nullopt},
      {"''::varchar", "varchar", ColumnKind::Text, ""},
  };
  // All expressions go into one SELECT, so column i belongs to case i. One expression the server
  // refuses therefore fails the whole test, not just its own case.
  std::string sql = "SELECT ";
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (i > 0) sql += ", ";
    sql += cases[i].expr;
  }
  auto r = run(conn, sql);
  ASSERT_TRUE(r.result.ok()) << r.result.error();
  ASSERT_EQ(r.outcomes.size(), 1u);
  const Outcome& o = *r.outcomes[0];
  ASSERT_EQ(o.columns.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].expr);
    EXPECT_EQ(o.columns[i].type_name, cases[i].type);
    EXPECT_EQ(o.columns[i].kind, cases[i].kind);
    EXPECT_EQ(outcome_cell_text(o, 0, i), cases[i].text);
  }
}

TEST_F(PgLive, BooleanCellsReadTrueAndFalse) {
  PgConn conn = connect(*pool);
  auto r = run(conn, "SELECT b FROM (VALUES (true), (false), (NULL::bool)) v(b)");
  ASSERT_TRUE(r.result.ok());
  const Outcome& o = *r.outcomes[0];
  EXPECT_EQ(outcome_cell_text(o, 0, 0), "true");
  EXPECT_EQ(outcome_cell_text(o, 1, 0), "false");
  // The rewriting of booleans must leave NULL alone and not read it as false.
  EXPECT_EQ(outcome_cell_text(o, 2, 0), std::nullopt);
}

TEST_F(PgLive, UpdateReportsAffectedRows) {
  PgConn conn = connect(*pool);
  // A temporary table belongs to its session: the statements below must use this same connection,
  // and the table goes away with it.
  ASSERT_TRUE(
      run(conn, "CREATE TEMP TABLE t_upd (x int); INSERT INTO t_upd SELECT generate_series(1, 5)")
          .result.ok());
  // x holds 1 to 5, so three rows match and become 11, 12 and 13; 4 and 5 stay.
  auto r = run(conn, "UPDATE t_upd SET x = x + 10 WHERE x <= 3");
  ASSERT_TRUE(r.result.ok()) << r.result.error();
  ASSERT_EQ(r.outcomes.size(), 1u);
  // A statement without a result set still gets an outcome of its own, with a count in place of
  // columns.
  EXPECT_TRUE(r.outcomes[0]->columns.empty());
  EXPECT_EQ(r.outcomes[0]->current_state(), OutcomeState::Done);
  EXPECT_EQ(r.outcomes[0]->affected.load(), 3u);
  auto h = last_history();
  EXPECT_EQ(h->rows, 0u);
  EXPECT_EQ(h->affected, 3u);

  // Then a SELECT in the same text: the history takes the last outcome's count.
  auto both =
      run(conn, "UPDATE t_upd SET x = x WHERE x > 10; SELECT x FROM t_upd WHERE x < 6 ORDER BY x");
  ASSERT_TRUE(both.result.ok());
  ASSERT_EQ(both.outcomes.size(), 2u);
  // The three rows above 10 are those changed before. The SELECT then finds 4 and 5, hence two
  // rows.
  EXPECT_EQ(both.outcomes[0]->affected.load(), 3u);
  EXPECT_EQ(outcome_row_count(*both.outcomes[1]), 2u);
  EXPECT_EQ(both.outcomes[1]->columns[0].type_name, "int4");
  h = last_history();
  EXPECT_EQ(h->rows, 2u);
  // The UPDATE's count of 3 is not carried over, because the SELECT came last.
  EXPECT_EQ(h->affected, 0u);
}

TEST_F(PgLive, SeveralStatementsKeepTheirTypes) {
  PgConn conn = connect(*pool);
  auto r = run(conn, "SELECT 1 AS a; SELECT 'x'::text AS b, 2.5::float8 AS c");
  ASSERT_TRUE(r.result.ok());
  ASSERT_EQ(r.outcomes.size(), 2u);
  for (const auto& o : r.outcomes) EXPECT_EQ(o->current_state(), OutcomeState::Done);
  EXPECT_EQ(r.outcomes[0]->columns[0].type_name, "int4");
  EXPECT_EQ(r.outcomes[1]->columns[0].type_name, "text");
  EXPECT_EQ(r.outcomes[1]->columns[1].kind, ColumnKind::Float);
  // Rows are added up over the result sets, 1 + 1 = 2, unlike the affected count, which is taken
  // from the last one.
  EXPECT_EQ(last_history()->rows, 2u);
}

TEST_F(PgLive, ServerErrorsEndTheirResultSet) {
  PgConn conn = connect(*pool);
  // The first SELECT is complete before the second fails, so one run ends with both a finished and
  // a failed outcome, while the run as a whole counts as failed.
  auto r = run(conn, "SELECT 1 AS a; SELECT 1/0 AS b");
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error().kind, DbErrorKind::Query);
  // The driver's form for server errors: severity, SQLSTATE in brackets, then the message. The
  // same text is expected in the result, the outcome and the history.
  EXPECT_EQ(r.result.error().text, "ERROR (22012): division by zero");
  ASSERT_EQ(r.outcomes.size(), 2u);
  EXPECT_EQ(r.outcomes[0]->current_state(), OutcomeState::Done);
  EXPECT_EQ(r.outcomes[1]->current_state(), OutcomeState::Failed);
  EXPECT_EQ(outcome_error(*r.outcomes[1]), "ERROR (22012): division by zero");
  EXPECT_EQ(last_history()->error, "ERROR (22012): division by zero");

  auto syntax = run(conn, "SELEC 1");
  ASSERT_FALSE(syntax.result.ok());
  // The statement never got as far as a result set, yet there is one outcome to carry the error,
  // so a reader of the outcomes does not miss it.
  ASSERT_EQ(syntax.outcomes.size(), 1u);
  EXPECT_EQ(syntax.outcomes[0]->current_state(), OutcomeState::Failed);
  EXPECT_NE(outcome_error(*syntax.outcomes[0])->find("ERROR (42601): syntax error"),
            std::string::npos);
  // The connection goes on.
  EXPECT_TRUE(run(conn, "SELECT 1").result.ok());
}

TEST_F(PgLive, EmptyAndUnsendableTexts) {
  PgConn conn = connect(*pool);
  // Texts without any statement: nothing, a lone separator, a comment. They succeed and still give
  // exactly one outcome, so a caller need not handle an empty list.
  for (const char* empty : {"", " ;", "-- only a comment"}) {
    SCOPED_TRACE(empty);
    auto r = run(conn, empty);
    ASSERT_TRUE(r.result.ok());
    ASSERT_EQ(r.outcomes.size(), 1u);
    EXPECT_TRUE(r.outcomes[0]->columns.empty());
    EXPECT_EQ(r.outcomes[0]->current_state(), OutcomeState::Done);
  }
  size_t before = history_size();
  // The explicit length keeps the NUL that follows the eight characters of "SELECT 1"; without it
  // the string would end there and be a valid statement. The 24 characters include the literal's
  // closing NUL.
  auto nul = run(conn, std::string("SELECT 1\0; DROP TABLE x", 24));
  ASSERT_FALSE(nul.result.ok());
  ASSERT_EQ(nul.outcomes.size(), 1u);
  EXPECT_EQ(nul.outcomes[0]->current_state(), OutcomeState::Failed);
  EXPECT_NE(outcome_error(*nul.outcomes[0])->find("NUL character"), std::string::npos);
  // The refused text is still logged, as one entry.
  ASSERT_EQ(history_size(), before + 1);
  EXPECT_FALSE(last_history()->rows);
  // The count is an optional: this asks for no count at all, which is not the same as a count of
  // 0.
  EXPECT_FALSE(last_history()->affected);
}

TEST_F(PgLive, RowCapStopsEarlyAndCancels) {
  PgConn conn = connect(*pool);
  const std::string big = "SELECT generate_series(1, 10000000) AS n";
  // Ten million rows against a cap of 100. Being cut short by the cap is a success, with truncated
  // set, not an error.
  auto r = run(conn, big, capped_at(100));
  ASSERT_TRUE(r.result.ok()) << r.result.error();
  ASSERT_EQ(r.outcomes.size(), 1u);
  const Outcome& o = *r.outcomes[0];
  EXPECT_EQ(outcome_row_count(o), 100u);
  EXPECT_TRUE(o.truncated.load());
  EXPECT_EQ(o.current_state(), OutcomeState::Done);
  // Rows are counted from 0, so row 99 holds the hundredth value: the kept rows are the first
  // ones.
  EXPECT_EQ(outcome_cell_text(o, 99, 0), "100");
  EXPECT_EQ(last_history()->rows, 100u);
  // The server is done with it and the connection takes the next statement.
  EXPECT_EQ(side->state_of(conn.backend_pid), "idle");
  auto next = run(conn, "SELECT 42");
  ASSERT_TRUE(next.result.ok());
  EXPECT_EQ(outcome_cell_text(*next.outcomes[0], 0, 0), "42");

  // Past its first thousand rows the server sleeps a minute on each row: a
  // cap that read the rest, or waited for the server to produce it, would
  // not come back for days. One that stops early is back long before the
  // first of those minutes is over, however busy the machine.
  const auto t1 = std::chrono::steady_clock::now();
  // The padding makes each row about 1 kB, so the server's output buffer fills and is sent many
  // times before row 1001, and the hundred rows needed do not wait for the first sleep.
  auto slow = run(conn,
                  "SELECT n, repeat('x', 1000) AS pad, CASE WHEN n > 1000 THEN "
                  "pg_sleep(60)::text END AS late FROM generate_series(1, 100000) AS n",
                  capped_at(100));
  const auto slow_time = std::chrono::steady_clock::now() - t1;
  ASSERT_TRUE(slow.result.ok()) << slow.result.error();
  ASSERT_EQ(slow.outcomes.size(), 1u);
  EXPECT_EQ(outcome_row_count(*slow.outcomes[0]), 100u);
  EXPECT_TRUE(slow.outcomes[0]->truncated.load());
  // The limit lies below the sixty seconds of a single late row, so a run that waited for even one
  // of them fails here.
  EXPECT_LT(slow_time, std::chrono::seconds(40))
      << std::chrono::duration_cast<std::chrono::milliseconds>(slow_time).count() << " ms";
  EXPECT_EQ(side->state_of(conn.backend_pid), "idle");
}

TEST_F(PgLive, RowCapOfZeroReadsNoRow) {
  PgConn conn = connect(*pool);
  auto r = run(conn, "SELECT generate_series(1, 1000) AS n", capped_at(0));
  ASSERT_TRUE(r.result.ok()) << r.result.error();
  ASSERT_EQ(r.outcomes.size(), 1u);
  EXPECT_EQ(outcome_row_count(*r.outcomes[0]), 0u);
  // There were rows to leave out, so the result counts as cut short although none was kept.
  EXPECT_TRUE(r.outcomes[0]->truncated.load());
  EXPECT_EQ(r.outcomes[0]->current_state(), OutcomeState::Done);
  EXPECT_EQ(last_history()->rows, 0u);
  // An empty result is not cut short, and the connection goes on.
  auto empty = run(conn, "SELECT 1 WHERE false", capped_at(0));
  ASSERT_TRUE(empty.result.ok());
  ASSERT_EQ(empty.outcomes.size(), 1u);
  // truncated depends on a row having been dropped, not on the cap having been reached: zero rows
  // under a cap of zero are complete.
  EXPECT_FALSE(empty.outcomes[0]->truncated.load());
  auto next = run(conn, "SELECT 42");
  ASSERT_TRUE(next.result.ok());
  EXPECT_EQ(outcome_cell_text(*next.outcomes[0], 0, 0), "42");
}

TEST_F(PgLive, EnvironmentDefaultsAreIgnored) {
  // Each of these would break or change the connection if libpq read it.
  ScopedEnv hostaddr("PGHOSTADDR", "192.0.2.1");
  // libpq falls back to PG* variables for settings its connection string leaves out. Taken up,
  // this one would show in the search_path read below.
  ScopedEnv options("PGOPTIONS", "-c search_path=from_env");
  ScopedEnv app("PGAPPNAME", "from-env");
  ScopedEnv root("PGSSLROOTCERT", "/nonexistent/root.crt");
  ScopedEnv target("PGTARGETSESSIONATTRS", "standby");
  ScopedEnv database("PGDATABASE", "from_env_db");
  // Made after the variables are set, so that both the pool and its connect run under them.
  auto p = postgres_pool_new(config, password);
  ASSERT_TRUE(p.ok());
  auto c = postgres_connect(**p, config.database);
  ASSERT_TRUE(c.ok()) << c.error().text;
  auto rows = postgres_text_rows(*postgres_simple_query(
      *c, "SELECT current_setting('search_path'), current_setting('application_name')"));
  ASSERT_EQ(rows.rows.size(), 1u);
  // The server's default search_path, so neither the test role nor the test database may have one
  // of its own.
  EXPECT_EQ(rows.rows[0][0], "\"$user\", public");
  EXPECT_EQ(rows.rows[0][1], "Quarn");
}

TEST(PgConninfo, QuotesAndFillsTheEnvironmentsSettings) {
  std::string info = postgres_conninfo({{"host", "h"}, {"dbname", "it's a\\b"}});
  // Values are quoted, with a backslash put before each quote and each backslash: it's a\b becomes
  // 'it\'s a\\b'. The given settings come first and in the given order.
  EXPECT_EQ(info.rfind("host='h' dbname='it\\'s a\\\\b'", 0), 0u) << info;
  // Settings libpq would read from PG* variables are all given, the service
  // aside, and files it would look for in the home folder are none.
  EXPECT_NE(info.find(" hostaddr=''"), std::string::npos) << info;
  // An empty value still counts as given, so libpq does not go on to the environment for it. The
  // blank in the pattern ties the match to the start of a key.
  EXPECT_NE(info.find(" options=''"), std::string::npos) << info;
  EXPECT_NE(info.find(" passfile='"), std::string::npos) << info;
  EXPECT_NE(info.find(" sslrootcert='"), std::string::npos) << info;
  EXPECT_EQ(info.find("service="), std::string::npos) << info;
  // The search starts at 1 to pass over the host at the very front: a setting that was given must
  // not be written a second time.
  EXPECT_EQ(info.find("host='h'", 1), std::string::npos) << info;
}

TEST(PgFirstContact, SilentServerTimesOutWithTheSentence) {
  // Accepts the connection and never answers the startup.
  uint16_t port = 0;
  // Nothing in the test calls accept: the kernel completes the connection for a listening socket,
  // so the client sees an open connection that stays silent. The call fills in port.
  const int fd = quarn::test::listen_on_loopback(port, 4);
  ASSERT_GE(fd, 0);
  ConnectionConfig c;
  c.driver = Driver::Postgres;
  c.host = "127.0.0.1";
  c.port = port;
  c.user = "nobody";
  // With TLS off the startup message is the first thing sent, so that is the answer being waited
  // for.
  c.ssl_mode = SslMode::Disable;
  const auto t0 = std::chrono::steady_clock::now();
  auto first = postgres_first_contact(c, "");
  const auto waited = std::chrono::steady_clock::now() - t0;
  ::close(fd);
  ASSERT_FALSE(first.ok());
  // The wording is what is checked; the time really waited is only printed.
  EXPECT_EQ(first.error().text, "Timed out after 12 s");
  std::cout << "silent server answered after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n";
}

TEST_F(PgLive, RowCapCountsAllResultSets) {
  PgConn conn = connect(*pool);
  // One cap for the whole text: the first set takes 3 of the 5 and is complete, which leaves 2 of
  // the second set's 10 rows and marks only that one as truncated.
  auto r = run(conn, "SELECT generate_series(1, 3); SELECT generate_series(1, 10)", capped_at(5));
  ASSERT_TRUE(r.result.ok());
  ASSERT_EQ(r.outcomes.size(), 2u);
  EXPECT_EQ(outcome_row_count(*r.outcomes[0]), 3u);
  EXPECT_FALSE(r.outcomes[0]->truncated.load());
  EXPECT_EQ(outcome_row_count(*r.outcomes[1]), 2u);
  EXPECT_TRUE(r.outcomes[1]->truncated.load());
  EXPECT_TRUE(run(conn, "SELECT 1").result.ok());
}

// Requests the run's stop after `delay` from another thread.
std::thread stop_after(RunStatePtr run, std::chrono::milliseconds delay) {
  // The thread has its own handle on the state. The caller must join it before the std::thread
  // goes out of scope, or the program is terminated.
  return std::thread([run, delay] {
    std::this_thread::sleep_for(delay);
    request_run_stop(*run);
  });
}

TEST_F(PgLive, StopEndsAWaitingStatement) {
  PgConn conn = connect(*pool);
  // Built by hand and not through run(), because the stopper needs the state before the statement
  // starts.
  Run r;
  std::thread stopper = stop_after(r.state, 300ms);
  auto t0 = std::chrono::steady_clock::now();
  r.result = run_into(conn, "SELECT pg_sleep(30)", *r.state);
  // The stop came 300 ms after the start.
  auto took = std::chrono::steady_clock::now() - t0 - 300ms;
  // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
  // that is still joinable would end the whole program.
  stopper.join();
  r.outcomes = outcomes_snapshot(*r.state);
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error(), DbError::query("Stopped"));
  ASSERT_EQ(r.outcomes.size(), 1u);
  // Stopped is a state apart from Failed, even though the run itself returns an error.
  EXPECT_EQ(r.outcomes[0]->current_state(), OutcomeState::Stopped);
  EXPECT_EQ(outcome_message_text(*r.outcomes[0]), "Stopped");
  EXPECT_TRUE(r.outcomes[0]->columns.empty());
  EXPECT_LT(quarn::test::report_stop("PostgreSQL sleep", took), quarn::test::kStopBound);
  EXPECT_EQ(last_history()->error, "Stopped");
  // It changed no rows that anyone counted.
  EXPECT_EQ(last_history()->affected, std::nullopt);
  // The statement is gone from the server, not left sleeping.
  EXPECT_EQ(side->state_of(conn.backend_pid), "idle");
  // This query's own text contains the pattern too; the pid condition keeps the side session from
  // counting itself.
  EXPECT_EQ(side->scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                         std::to_string(conn.backend_pid) +
                         " AND query LIKE '%pg_sleep(30)%' AND state = 'active'"),
            "0");
  // The cancel must have been used up by the stopped statement and not strike this one.
  EXPECT_TRUE(run(conn, "SELECT 1").result.ok());
}

// A statement's time runs from its send to its end: the server's own work is
// in it, not only the reading of its answer.
TEST_F(PgLive, StatementTimesIncludeTheServersWork) {
  PgConn conn = connect(*pool);
  Run r = run(conn, "SELECT pg_sleep(1)");
  ASSERT_TRUE(r.result.ok()) << r.result.error().text;
  ASSERT_EQ(r.outcomes.size(), 1u);
  // The only row exists once the sleep is over, so the time to the first row must already contain
  // the whole second.
  EXPECT_GE(r.outcomes[0]->first_row_us.load(), 1'000'000u);
  EXPECT_GE(r.outcomes[0]->total_us.load(), 1'000'000u);
  EXPECT_GE(last_history()->ms, 1000.0);
  // A later result set of the same text starts where the one before ended.
  Run two = run(conn, "SELECT pg_sleep(0.5); SELECT 1");
  ASSERT_TRUE(two.result.ok()) << two.result.error().text;
  ASSERT_EQ(two.outcomes.size(), 2u);
  // The second set's start is the first one's end, so the half second of sleep lies between the
  // two starts and is not counted twice.
  EXPECT_GE(two.outcomes[1]->started - two.outcomes[0]->started, 500ms);
  EXPECT_GE(two.outcomes[0]->total_us.load(), 500'000u);
  // A stopped one's time runs from the send over the stop.
  Run stopped;
  // Written by the stopper and read only after its join, which orders the two accesses, so it need
  // not be atomic.
  Clock::time_point stop_at;
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop_at = Clock::now();
    request_run_stop(*stopped.state);
  });
  stopped.result = run_into(conn, "SELECT pg_sleep(30)", *stopped.state);
  stopper.join();
  stopped.outcomes = outcomes_snapshot(*stopped.state);
  ASSERT_EQ(stopped.outcomes.size(), 1u);
  const Outcome& o = *stopped.outcomes[0];
  EXPECT_EQ(o.current_state(), OutcomeState::Stopped);
  // Together with the next check this places the stop inside the measured span: the start lies
  // before it, and start plus total time reaches at least up to it.
  EXPECT_LT(o.started, stop_at);
  EXPECT_GE(o.started + std::chrono::microseconds(o.total_us.load()), stop_at);
}

TEST_F(PgLive, StopKeepsTheRowsReceived) {
  PgConn conn = connect(*pool);
  Run r;
  std::atomic<bool> seen_rows{false};
  std::chrono::steady_clock::time_point stopped_at;
  // Waits until a row is visible before asking for the stop. The loop gives up after 2000 rounds
  // of 5 ms, about ten seconds, and stops the run anyway, so a run that shows no rows fails at the
  // check below instead of going on to its end.
  std::thread stopper([&] {
    for (int i = 0; i < 2000 && !seen_rows; ++i) {
      auto outs = outcomes_snapshot(*r.state);
      if (!outs.empty() && outcome_row_count(*outs[0]) > 0) seen_rows = true;
      std::this_thread::sleep_for(5ms);
    }
    stopped_at = std::chrono::steady_clock::now();
    request_run_stop(*r.state);
  });
  // At 2 ms or more a row, the 100000 rows take over three minutes, so the stop always falls in
  // the middle of them.
  r.result =
      run_into(conn, "SELECT g, pg_sleep(0.002)::text FROM generate_series(1, 100000) g", *r.state);
  const auto ended_at = std::chrono::steady_clock::now();
  stopper.join();
  EXPECT_LT(quarn::test::report_stop("PostgreSQL rows", ended_at - stopped_at),
            quarn::test::kStopBound);
  r.outcomes = outcomes_snapshot(*r.state);
  ASSERT_TRUE(seen_rows);
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error().text, "Stopped");
  ASSERT_EQ(r.outcomes.size(), 1u);
  const Outcome& o = *r.outcomes[0];
  EXPECT_EQ(o.current_state(), OutcomeState::Stopped);
  EXPECT_EQ(outcome_message_text(o), "Stopped");
  uint64_t n = outcome_row_count(o);
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, 100000u);
  // The rows kept are the first n without a gap: with n = 40, row 39 must read "40".
  EXPECT_EQ(outcome_cell_text(o, n - 1, 0), std::to_string(n));
  // The history of a stopped run counts the rows received up to then.
  EXPECT_EQ(last_history()->rows, n);
  EXPECT_TRUE(run(conn, "SELECT 1").result.ok());
}

// Passes connections on to the server, each on a thread of its own. Held, it
// keeps the bytes of the connections open so far from the server, as a loaded
// machine can keep a query from the server process; newer connections, such
// as cancel requests, go straight through.
class HoldingProxy {
 public:
  // The socket listens before the acceptor starts, so port() can be used as soon as the object
  // exists. If listening failed, the accept loop ends at once.
  explicit HoldingProxy(uint16_t target) : target_(target) {
    listen_fd_ = quarn::test::listen_on_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // The acceptor is joined first because it alone adds to pumps_; after that the list no longer
  // changes and can be walked. The threads see quit_ soon, as their polls time out.
  ~HoldingProxy() {
    quit_ = true;
    acceptor_.join();
    for (std::thread& t : pumps_) t.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }
  uint16_t port() const { return port_; }
  // The limit is written before the flag. Pumps test the flag first, so the other way round one
  // could see the hold with the old limit and let bytes through. With one connection accepted the
  // limit is 1: index 0 is held, and a cancel arriving as index 1 passes.
  void hold() {
    held_below_ = accepted_.load();
    held_ = true;
  }
  // Held bytes are not lost: they lie unread in the client's socket, and the pumps take them up at
  // their next round.
  void release() { held_ = false; }
  // Connections opened since the hold that have come and gone.
  int newer_ones_ended() const { return newer_ended_; }

 private:
  void accept_loop() {
    while (!quit_ && listen_fd_ >= 0) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The short timeout is there so that quit_ is looked at even when nobody connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept(listen_fd_, nullptr, nullptr);
      if (client < 0) continue;
      // Indexes follow the order of accepting, which is what lets hold() tell older connections
      // from newer ones by a single number.
      const int index = accepted_++;
      // Only this thread touches pumps_ until the destructor has joined it, so the vector needs no
      // lock.
      pumps_.emplace_back([this, client, index] { pump(client, index); });
    }
  }

  // Copies bytes both ways until one side ends or the proxy quits. The hold works in one direction
  // only: what the server sends still reaches the client.
  void pump(int client, int index) {
    using quarn::test::pass_bytes;
    auto holding = [&] { return held_ && index < held_below_; };
    int server = quarn::test::connect_to_loopback(target_);
    while (server >= 0 && !quit_) {
      // The client's events are worked out anew in each round. During a hold its input is not
      // asked for, so waiting bytes do not wake the poll; the timeout of 20 ms lets the pump
      // notice a release.
      pollfd fds[2] = {{client, static_cast<short>(holding() ? 0 : POLLIN), 0},
                       {server, POLLIN, 0}};
      if (::poll(fds, 2, 20) <= 0) continue;
      // A hang-up is handled like data, so that the end of a connection is found by trying to read
      // from it.
      if ((fds[1].revents & (POLLIN | POLLHUP)) != 0 && !pass_bytes(server, client)) break;
      // Asked again: a hold may have begun while this pump waited.
      if (!holding() && (fds[0].revents & (POLLIN | POLLHUP)) != 0 && !pass_bytes(client, server)) {
        break;
      }
    }
    if (server >= 0) ::close(server);
    ::close(client);
    // Counted after both sockets are closed, so a waiting test knows that the connection has run
    // its course. Connections that end outside a hold are not counted.
    if (held_ && index >= held_below_) ++newer_ended_;
  }

  uint16_t target_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  // The flags and counters are shared by the test's thread, the acceptor and the pumps, hence
  // atomic.
  std::atomic<bool> quit_{false};
  std::atomic<bool> held_{false};
  std::atomic<int> accepted_{0};
  // Connections with an index below this are the ones a hold applies to.
  std::atomic<int> held_below_{0};
  std::atomic<int> newer_ended_{0};
  std::thread acceptor_;
  std::vector<std::thread> pumps_;
};

// A cancel that reaches the server process before the query does is dropped
// there; the stopped run asks again, so the query does not stay behind.
TEST_F(PgLive, StopOfAQueryTheServerHadNotYetReadStillEndsIt) {
  ConnectionConfig via = config;
  via.host = "127.0.0.1";
  // Without TLS the cancel is a connection of its own that ends once sent.
  via.ssl_mode = SslMode::Disable;
  // The proxy reaches the server over loopback on the configured port, so the test server has to
  // listen there. Declared before the pool and the connection, it outlives both.
  HoldingProxy proxy(config.port);
  ASSERT_NE(proxy.port(), 0);
  via.port = proxy.port();
  auto p = postgres_pool_new(via, password);
  ASSERT_TRUE(p.ok()) << p.error();
  PgConn conn = connect(**p);
  ASSERT_NE(conn.backend_pid, 0u);
  // The hold begins only now because login has to get through; from here on the query sent on this
  // connection stays in the proxy.
  proxy.hold();
  Run r;
  std::thread runner([&] { r.result = run_into(conn, "SELECT pg_sleep(30)", *r.state); });
  // Gives the runner time to send its query, so that the stop meets a statement under way and not
  // one yet to be sent.
  std::this_thread::sleep_for(200ms);
  request_run_stop(*r.state);
  // The first cancel has gone through while the query is still held back.
  const auto until = std::chrono::steady_clock::now() + 15s;
  // Bounded, so that a cancel that never comes leads to a failed check and not to a test that
  // hangs.
  while (proxy.newer_ones_ended() < 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  // Not an ASSERT, since that would return from the test with the runner still joinable and the
  // query still held.
  EXPECT_GE(proxy.newer_ones_ended(), 1);
  const auto released = std::chrono::steady_clock::now();
  proxy.release();
  runner.join();
  const auto took = std::chrono::steady_clock::now() - released;
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error().text, "Stopped");
  // Far below the thirty seconds of the sleep. As the first cancel was spent before the query
  // arrived, only a later one can have ended it this soon.
  EXPECT_LT(took, 8s);
  EXPECT_EQ(side->state_of(conn.backend_pid), "idle");
  EXPECT_TRUE(run(conn, "SELECT 1").result.ok());
}

TEST_F(PgLive, StopBeforeTheStatementSendsNothing) {
  PgConn conn = connect(*pool);
  Run r;
  // The request stays in the state, so a run that starts afterwards finds it and ends before
  // sending.
  request_run_stop(*r.state);
  size_t before = history_size();
  r.result = run_into(conn, "SELECT 1", *r.state);
  r.outcomes = outcomes_snapshot(*r.state);
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error().text, "Stopped");
  ASSERT_EQ(r.outcomes.size(), 1u);
  EXPECT_EQ(r.outcomes[0]->current_state(), OutcomeState::Stopped);
  // Nothing reached the server, so there is nothing to log, though the outcome still says Stopped.
  EXPECT_EQ(history_size(), before);
}

TEST_F(PgLive, StatementsInsideTheUsersTransaction) {
  PgConn conn = connect(*pool);
  const std::string table = unique_name("txn");
  ASSERT_TRUE(run(conn, "CREATE TEMP TABLE " + table + " (x int)").result.ok());
  ASSERT_TRUE(run(conn, "BEGIN").result.ok());
  ASSERT_TRUE(run(conn, "INSERT INTO " + table + " VALUES (1)").result.ok());
  // Neither of these can be prepared; neither may harm the transaction.
  auto multi = run(conn, "SELECT count(*) AS n FROM " + table + "; SELECT 2 AS b");
  // Inside a transaction a failed attempt to prepare would be an error like any other, and
  // PostgreSQL refuses everything after it until a rollback. So success here also covers whatever
  // the driver tried beforehand.
  ASSERT_TRUE(multi.result.ok()) << multi.result.error();
  // The session sees its own uncommitted row.
  EXPECT_EQ(outcome_cell_text(*multi.outcomes[0], 0, 0), "1");
  auto notify = run(conn, "NOTIFY quarn_test_channel");
  ASSERT_TRUE(notify.result.ok()) << notify.result.error();
  auto t = run(conn, "INSERT INTO " + table + " VALUES (2)");
  ASSERT_TRUE(t.result.ok()) << t.result.error();
  // Still in a transaction that can be committed; after an error libpq would report
  // PQTRANS_INERROR here.
  EXPECT_EQ(PQtransactionStatus(conn.client()), PQTRANS_INTRANS);
  ASSERT_TRUE(run(conn, "COMMIT").result.ok());
  auto count = run(conn, "SELECT count(*) FROM " + table);
  // Both inserts survived the commit, so nothing was rolled back on the way.
  EXPECT_EQ(outcome_cell_text(*count.outcomes[0], 0, 0), "2");
}

TEST_F(PgLive, TypesOutsideTheBuiltInsAreLookedUpOnce) {
  PgConn conn = connect(*pool);
  const std::string type = unique_name("mood");
  // Created from the side session, so the tested connection has no earlier knowledge of the type.
  // An enum outlives the session, hence the DROP at the end.
  ASSERT_TRUE(side->exec("CREATE TYPE " + type + " AS ENUM ('sad', 'happy')"));
  auto r = run(conn, "SELECT 'happy'::" + type + " AS m, ARRAY['sad'::" + type + "] AS ms");
  ASSERT_TRUE(r.result.ok()) << r.result.error();
  const Outcome& o = *r.outcomes[0];
  EXPECT_EQ(o.columns[0].type_name, type);
  EXPECT_EQ(o.columns[0].kind, ColumnKind::Text);
  // Arrays are named after their element type with brackets, as the built-in ones are.
  EXPECT_EQ(o.columns[1].type_name, type + "[]");
  EXPECT_EQ(outcome_cell_text(o, 0, 0), "happy");
  // The enum and its array type are two types to the server, so one statement leaves two names in
  // the pool.
  EXPECT_EQ(pool->type_names.size(), 2u);
  // The lookup ran on a pooled connection, which is parked again.
  EXPECT_EQ(postgres_idle_count(*pool, config.database), 1u);
  auto again = run(conn, "SELECT 'sad'::" + type);
  EXPECT_EQ(again.outcomes[0]->columns[0].type_name, type);
  // The size is unchanged: the second statement found the name already there.
  EXPECT_EQ(pool->type_names.size(), 2u);
  side->exec("DROP TYPE " + type);
}

// The columns of a table's primary key carry the key flag, as MySQL's do,
// when the whole key is in the result: part of a key finds no single row.
TEST_F(PgLive, PrimaryKeyColumnsCarryTheKeyFlag) {
  PgConn conn = connect(*pool);
  const std::string pair = unique_name("kpair"), one = unique_name("kone");
  // The key lists b before a while the table has a first. Flags go by the result's columns, so
  // this order must make no difference.
  ASSERT_TRUE(side->exec("CREATE TABLE " + pair + " (a int, b text, c text, PRIMARY KEY (b, a))"));
  // The UNIQUE column is there to show that only the primary key counts.
  ASSERT_TRUE(side->exec("CREATE TABLE " + one + " (id int PRIMARY KEY, a int, u int UNIQUE)"));
  ASSERT_TRUE(side->exec("INSERT INTO " + pair + " VALUES (1, 'x', 'y')"));
  ASSERT_TRUE(side->exec("INSERT INTO " + one + " VALUES (7, 1, 3)"));
  struct Case {
    std::string sql;
    std::string flags;  // one letter per column: k key, - other
  };
  // Both key columns must be present, in any order and under any alias. "a + 0 AS a" has the name
  // but is an expression, which leaves b alone and unflagged. In the join, id is the whole key of
  // its table, while p.a is half of the other's.
  const Case cases[] = {
      {"SELECT * FROM " + pair, "kk-"},
      {"SELECT c, a AS first, b FROM " + pair, "-kk"},
      {"SELECT a, c FROM " + pair, "--"},
      {"SELECT a + 0 AS a, b FROM " + pair, "--"},
      {"SELECT o.id, o.u, p.a, p.c FROM " + one + " o JOIN " + pair + " p ON p.a = o.a", "k---"},
      {"SELECT u, a FROM " + one, "--"},
      {"SELECT 1 AS id", "-"},
  };
  for (const Case& c : cases) {
    auto r = run(conn, c.sql);
    ASSERT_TRUE(r.result.ok()) << r.result.error();
    std::string flags;
    for (const auto& col : r.outcomes[0]->columns) flags += col.primary_key ? 'k' : '-';
    EXPECT_EQ(flags, c.flags) << c.sql;
  }
  side->exec("DROP TABLE " + pair + ", " + one);
}

TEST_F(PgLive, TextRowsOfSimpleQueries) {
  PgConn conn = connect(*pool);
  // Two results in one answer: the column names come from the first, and the rows of both are put
  // in one list, so rows can differ in width, here 1 and 3 cells.
  auto two = postgres_simple_query(conn, "SELECT 1 AS a; SELECT 2 AS b, NULL AS c, true AS d");
  ASSERT_TRUE(two.ok());
  TextRows t = postgres_text_rows(*two);
  EXPECT_EQ(t.columns, std::vector<std::string>{"a"});
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0], (std::vector<std::optional<std::string>>{"1"}));
  // Text rows keep the server's "t", without the rewriting that outcome cells get.
  EXPECT_EQ(t.rows[1], (std::vector<std::optional<std::string>>{"2", std::nullopt, "t"}));

  auto none = postgres_simple_query(conn, "SET search_path = public");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(postgres_text_rows(*none).columns.empty());
  EXPECT_TRUE(postgres_text_rows(*none).rows.empty());
  EXPECT_EQ(postgres_scalar_text(*none), std::nullopt);

  auto scalar =
      postgres_simple_query(conn, "SELECT NULL::text UNION ALL SELECT 'x' UNION ALL SELECT 'y'");
  // The rows are NULL, x and y: the scalar is the first value that is not NULL, not simply the
  // first cell.
  EXPECT_EQ(postgres_scalar_text(*scalar), "x");

  // An error in a later statement fails the whole call; the first statement's row is not handed
  // out.
  auto bad = postgres_simple_query(conn, "SELECT 1; SELECT nope");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().text.find("42703"), std::string::npos);
  EXPECT_TRUE(postgres_simple_query(conn, "SELECT 1").ok());
}

TEST_F(PgLive, PooledConnectionsAreReusedPerDatabase) {
  uint32_t first_pid = 0;
  {
    // The block limits the loan: its end gives the connection back, which the idle count after it
    // shows.
    auto loan = postgres_open(*pool, config.database);
    ASSERT_TRUE(loan.ok());
    first_pid = loan->conn().backend_pid;
  }
  EXPECT_EQ(postgres_idle_count(*pool, config.database), 1u);
  {
    auto again = postgres_open(*pool, config.database);
    ASSERT_TRUE(again.ok());
    // The same pid means the same server session, so the connection was reused and not opened
    // anew.
    EXPECT_EQ(again->conn().backend_pid, first_pid);
    EXPECT_EQ(postgres_idle_count(*pool, config.database), 0u);
    // Another name, also one that differs only in case, is another entry.
    auto other = postgres_open(*pool, "postgres");
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other->conn().backend_pid, first_pid);
    // Database names are case-sensitive on the server, and it has none called "Postgres". Were the
    // pool to ignore case, it could hand out a connection to the wrong database.
    auto upper = postgres_open(*pool, "Postgres");
    EXPECT_FALSE(upper.ok());
  }
  // An empty name reads "postgres".
  auto db = postgres_pooled_conn(*pool, "", "SELECT current_database()");
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(text_rows_cell_string(*db, 0, 0), "postgres");
  // A failing statement still gives its connection back.
  auto bad = postgres_pooled_conn(*pool, "postgres", "SELECT nope");
  ASSERT_FALSE(bad.ok());
  // One and not three: the loan from the block above was parked, and the two calls since then
  // borrowed that same connection in turn, the empty name sharing the entry.
  EXPECT_EQ(postgres_idle_count(*pool, "postgres"), 1u);
}

TEST_F(PgLive, IdleConnectionsAreCappedAndClosedWithThePool) {
  std::vector<PooledConn> loans;
  // One more than the idle cap of six, all out at the same time, so that each is a session of its
  // own.
  for (int i = 0; i < 7; ++i) {
    auto l = postgres_open(*pool, config.database);
    ASSERT_TRUE(l.ok());
    loans.push_back(std::move(*l));
  }
  std::vector<uint32_t> pids;
  for (auto& l : loans) pids.push_back(l.conn().backend_pid);
  // Gives all loans back. The check on pids[6] counts on this happening from front to back, so
  // that the last one finds the pool full.
  loans.clear();
  EXPECT_EQ(postgres_idle_count(*pool, config.database), 6u);
  // The seventh is closed on the server.
  EXPECT_TRUE(side->wait_gone(pids[6]));

  // Takes one of the six parked connections out, so that the pool is closed with a loan still
  // open.
  auto late = postgres_open(*pool, config.database);
  ASSERT_TRUE(late.ok());
  uint32_t late_pid = late->conn().backend_pid;
  postgres_pool_close(*pool);
  EXPECT_EQ(postgres_idle_count(*pool, config.database), 0u);
  // A loan may come back after the close; its connection is then ended and not parked.
  late->release();
  EXPECT_EQ(postgres_idle_count(*pool, config.database), 0u);
  EXPECT_TRUE(side->wait_gone(late_pid));
  // Closing the pool ends the sessions that were parked, not only the one given back late.
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(side->wait_gone(pids[i]));
}

TEST_F(PgLive, ParallelCatalogReadsKeepAtMostSixIdle) {
  // A database of its own, so that the server's count is ours alone.
  const std::string db = unique_name("pooldb");
  ASSERT_TRUE(side->exec("CREATE DATABASE " + db));
  {
    std::vector<Task<bool>> tasks;
    for (int i = 0; i < 20; ++i) {
      // The sleep makes the reads overlap, so that more connections can be open at once than may
      // stay parked.
      tasks.push_back(db_runtime().spawn_blocking([this, db] {
        auto r = postgres_pooled_conn(*pool, db, "SELECT pg_sleep(0.2), count(*) FROM pg_class");
        return r.ok();
      }));
    }
    // Waits for every task; they use the fixture, so none may still be running when the test goes
    // on.
    for (auto& t : tasks) EXPECT_TRUE(t.get());
  }
  // The pool may keep fewer than the cap, since how many connections were open together depends on
  // the threads at hand.
  EXPECT_LE(postgres_idle_count(*pool, db), PgPool::kIdlePerDatabase);
  EXPECT_GE(postgres_idle_count(*pool, db), 1u);
  std::string on_server;
  // The server takes a moment to drop closed sessions from its list, so the count is read again
  // for up to 500 rounds of 20 ms, about ten seconds.
  for (int i = 0; i < 500; ++i) {
    on_server = side->scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db + "'");
    if (std::stoi(on_server) <= 6) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LE(std::stoi(on_server), 6);
  // PostgreSQL will not drop a database with sessions in it. The close ends the parked ones first,
  // and FORCE takes care of any that are still leaving.
  postgres_pool_close(*pool);
  side->exec("DROP DATABASE " + db + " WITH (FORCE)");
}

TEST_F(PgLive, TerminatedIdleConnectionIsSkipped) {
  uint32_t pid = 0;
  {
    auto loan = postgres_open(*pool, config.database);
    ASSERT_TRUE(loan.ok());
    pid = loan->conn().backend_pid;
  }
  ASSERT_EQ(postgres_idle_count(*pool, config.database), 1u);
  ASSERT_EQ(side->scalar("SELECT pg_terminate_backend(" + std::to_string(pid) + ")"), "t");
  // The terminate call only sends a signal; without this wait the next loan could still find the
  // old session alive.
  ASSERT_TRUE(side->wait_gone(pid));
  // The pool still holds the dead connection here, so it must find out before lending and open a
  // new one.
  auto next = postgres_open(*pool, config.database);
  ASSERT_TRUE(next.ok());
  EXPECT_NE(next->conn().backend_pid, pid);
  EXPECT_FALSE(next->conn().is_closed());
  EXPECT_TRUE(postgres_simple_query(next->conn(), "SELECT 1").ok());
}

TEST_F(PgLive, ConnectionEndedDuringAStatement) {
  PgConn conn = connect(*pool);
  Run r;
  // The side session is used by this thread alone until the join, as one libpq connection must not
  // serve two threads at once.
  std::thread killer([&] {
    std::this_thread::sleep_for(300ms);
    side->scalar("SELECT pg_terminate_backend(" + std::to_string(conn.backend_pid) + ")");
  });
  r.result = run_into(conn, "SELECT pg_sleep(30)", *r.state);
  killer.join();
  r.outcomes = outcomes_snapshot(*r.state);
  ASSERT_FALSE(r.result.ok());
  ASSERT_EQ(r.outcomes.size(), 1u);
  EXPECT_EQ(r.outcomes[0]->current_state(), OutcomeState::Failed);
  // SQLSTATE 57P01 is the server's own notice of a termination. It must reach the outcome and not
  // be replaced by the mere loss of the connection.
  EXPECT_NE(outcome_error(*r.outcomes[0])->find("57P01"), std::string::npos)
      << *outcome_error(*r.outcomes[0]);
  EXPECT_TRUE(conn.is_closed());
  // A closed connection is not reopened behind the caller's back; its later statements fail.
  EXPECT_FALSE(run(conn, "SELECT 1").result.ok());
}

TEST_F(PgLive, CancelRequestWhileIdleChangesNothing) {
  PgConn conn = connect(*pool);
  EXPECT_TRUE(postgres_send_cancel_request(conn.cancel_info()).ok());
  // A cancel is not answered and takes effect in its own time; without the pause it could hit the
  // SELECT that follows.
  std::this_thread::sleep_for(100ms);
  auto r = run(conn, "SELECT 1");
  EXPECT_TRUE(r.result.ok()) << r.result.error();
}

TEST_F(PgLive, NulInSettingsIsRefused) {
  ConnectionConfig c = config;
  // The length of 14 keeps the NUL and what follows it. Read as a C string this would be a working
  // host name, so the refusal has to come from a check of the full string.
  c.host = std::string("127.0.0.1\0evil", 14);
  auto p = postgres_pool_new(c, password);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().kind, DbErrorKind::Connect);
  EXPECT_NE(p.error().text.find("host"), std::string::npos);
  EXPECT_FALSE(postgres_pool_new(config, std::string("pw\0x", 4)).ok());
  // The database name arrives with the connect and not with the pool, so its check sits there.
  auto conn = postgres_connect(*pool, std::string("quarn\0x", 7));
  ASSERT_FALSE(conn.ok());
  EXPECT_NE(conn.error().text.find("database name"), std::string::npos);
}

// ---- Table pages ---------------------------------------------------------------

TEST_F(PgLive, TablePagesAndFiltersRunForReal) {
  const std::string table = unique_name("page");
  ASSERT_TRUE(side->exec("CREATE TABLE public." + table + " (id int, name text, score numeric)"));
  // Data with traps for quoting: a quote and a backslash in row 3, a percent sign in row 4, which
  // also has the only NULL score.
  ASSERT_TRUE(side->exec("INSERT INTO public." + table +
                         " VALUES (1, 'anna', 10), (2, 'bob', 20), (3, 'o''b\\x', 30), "
                         "(4, '100%', NULL), (5, 'carol', 50)"));
  struct Case {
    const char* what;
    TablePageSpec request;
    std::vector<std::string> ids;
  };
  auto filter = [](const char* col, FilterOp op, const char* value) {
    return FilterCondition{true, col, op, value};
  };
  // The percent sign must be matched as itself; as a wildcard it would find all five rows. The
  // list gives ids 1, 2 and 5 with scores 10, 20 and 50, and "score > 15" leaves 2 and 5. The last
  // number of a request is rows to skip, not pages: descending ids with limit 2 and offset 1 give
  // 4 and 3.
  const Case cases[] = {
      {"all", {}, {"1", "2", "3", "4", "5"}},
      {"equals with a quote and a backslash",
       {{filter("name", FilterOp::Eq, "o'b\\x")}, "", {}, 0, 0},
       {"3"}},
      {"contains a percent sign", {{filter("name", FilterOp::Contains, "%")}, "", {}, 0, 0}, {"4"}},
      {"null", {{filter("score", FilterOp::IsNull, "")}, "", {}, 0, 0}, {"4"}},
      {"in list and where text",
       {{filter("id", FilterOp::In, "1, 2, 5")}, " score > 15 ", {}, 0, 0},
       {"2", "5"}},
      {"between", {{filter("score", FilterOp::Between, "20 and 30")}, "", {}, 0, 0}, {"2", "3"}},
      {"sorted page", {{}, "", {{"id", false}}, 2, 1}, {"4", "3"}},
      {"first page", {{}, "", {{"id", true}}, 2, 0}, {"1", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string sql = table_page_sql(c.request, Driver::Postgres, {config.database, "", table});
    // Without a sort the server may return rows in any order, so these are ordered from outside.
    // Sorted requests run as they are, or the outer ORDER BY would hide a wrong one.
    if (c.request.sort.empty()) sql = "SELECT id FROM (" + sql + ") p ORDER BY id";
    auto state = new_run_state();
    auto task = db_runtime().spawn_blocking([&, state] {
      postgres_pooled_statement_task(*pool, config.database, sql, *state, sink());
    });
    // The task refers to sql and the fixture by reference, so it has to end within this round of
    // the loop.
    task.get();
    ASSERT_TRUE(state->is_done());
    auto outs = outcomes_snapshot(*state);
    ASSERT_EQ(outs.size(), 1u);
    ASSERT_EQ(outs[0]->current_state(), OutcomeState::Done)
        << outcome_error(*outs[0]).value_or("") << "\n"
        << sql;
    std::vector<std::string> ids;
    for (uint64_t i = 0; i < outcome_row_count(*outs[0]); ++i)
      ids.push_back(*outcome_cell_text(*outs[0], i, 0));
    EXPECT_EQ(ids, c.ids) << sql;
  }
  side->exec("DROP TABLE public." + table);
}

// Rows that came before the server stalls are in the outcome during the
// stall, not held back until a batch fills: 200 wide rows (more than the
// server's send buffer), then a row that takes two seconds.
TEST_F(PgLive, TheFirstRowsShowWhileTheServerStillWorks) {
  PgConn conn = connect(*pool);
  const std::string sql =
      "SELECT CASE WHEN g = 201 THEN pg_sleep(2)::text ELSE repeat('x', 1000) END "
      "FROM generate_series(1, 201) g";
  auto state = new_run_state();
  // The run blocks a worker while the test's own thread reads the same state, as a display would
  // during a run.
  auto task = db_runtime().spawn_blocking([&, state] { (void)run_into(conn, sql, *state); });
  OutcomePtr o;
  // There is no outcome until the run has created one, so this polls, and gives up if the run ends
  // without any.
  while (!state->is_done() && !o) {
    o = last_outcome(*state);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(o, nullptr);
  uint64_t seen = 0;
  OutcomeState when = OutcomeState::Running;
  while (seen == 0 && !state->is_done()) {
    when = o->current_state();
    seen = outcome_row_count(*o);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  task.get();
  EXPECT_GT(seen, 0u);
  // Fewer than 201 shows that the rows were readable while the last one was still being worked on.
  EXPECT_LT(seen, 201u);
  EXPECT_EQ(when, OutcomeState::Running);
  // After the stall the same outcome goes on filling: the late row joins the earlier ones.
  EXPECT_EQ(outcome_row_count(*o), 201u);
}

TEST_F(PgLive, PooledStatementTaskReportsConnectFailures) {
  auto state = new_run_state();
  // Called directly, so it has finished on return. It has no return value: a failed connect can be
  // seen only in the state.
  postgres_pooled_statement_task(*pool, unique_name("nodb"), "SELECT 1", *state, sink());
  // The state must be marked done even when no statement ran, or anyone waiting for it would wait
  // for ever.
  EXPECT_TRUE(state->is_done());
  EXPECT_GE(state->elapsed_us.load(), 1u);
  auto outs = outcomes_snapshot(*state);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0]->current_state(), OutcomeState::Failed);
  EXPECT_NE(outcome_error(*outs[0])->find("does not exist"), std::string::npos);
}

// ---- quarn-probe -----------------------------------------------------------------

TEST_F(PgLive, ProbeConnectsAndRuns) {
  // Counts on SetUp having asked for this variable already, since a std::string cannot be built
  // from a null pointer.
  const std::string url = std::getenv("QUARN_TEST_PG_URL");
  auto c = quarn::test::run_probe({"connect", url}).lines;
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]["connected"], true) << c[0].dump();
  EXPECT_EQ(c[0]["driver"], "postgres");
  // Ties the test to a server of major version 15; only the beginning is compared.
  EXPECT_EQ(c[0]["server_version"].get<std::string>().rfind("PostgreSQL 15", 0), 0u);
  EXPECT_GT(c[0]["backend_pid"].get<uint64_t>(), 0u);

  auto r = quarn::test::run_probe({"run", url, "--cap", "2",
                                   "SELECT 1 AS a, true AS b, NULL AS c, ARRAY[1,2] AS d",
                                   "SELECT generate_series(1, 5) AS n", "SELECT 1/0"})
               .lines;
  // A line for each of the three statements and a closing one for the run, with room for more.
  ASSERT_GE(r.size(), 4u);
  EXPECT_EQ(r[0]["columns"][3]["type"], "int4[]");
  EXPECT_EQ(r[0]["rows"][0], nlohmann::json::parse(R"(["1","true",null,"{1,2}"])"));
  // The series has five rows and the cap is 2.
  EXPECT_EQ(r[1]["row_count"], 2);
  EXPECT_EQ(r[2]["state"], "failed");
  EXPECT_EQ(r[2]["error"], "ERROR (22012): division by zero");
  // The failed last statement does not keep the probe from writing its closing line.
  EXPECT_EQ(r.back()["run"]["done"], true);
}

}  // namespace
