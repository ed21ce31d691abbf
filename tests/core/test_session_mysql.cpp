// Sessions on the test MariaDB: console runs with their refusals, notes,
// stop and USE; catalog reads, definitions, kills and grid commits on side
// connections.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "core/driver/driver.h"
#include "core/driver/mysql_pool.h"
#include "core/history.h"
#include "core/runtime.h"
#include "core/session/session.h"
#include "core/sql/classify.h"
#include "core/sql/quote.h"
#include "core/url.h"
#include "session_test_support.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::sql;
using namespace quarn::core::session;
using namespace std::chrono_literals;

namespace {

using quarn::test::mysql_pool;
using quarn::test::unique_name;
using quarn::test::wait_done;

// Works on a real server that other runs may share, so what a test creates gets a unique name and
// is dropped again in TearDown. The core has to be connected before the table is made, since exec
// borrows from its pool.
class MysqlSession : public quarn::test::SessionTest {
 protected:
  void SetUp() override {
    QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed) << parsed.error();
    config = parsed->config;
    config.safe_mode = false;
    password = parsed->password;
    history = std::make_shared<HistoryStore>();
    auto made = connect_and_read_server_info(config, password, history);
    ASSERT_TRUE(made) << made.error().text;
    core = *made;
    table = unique_name("t");
    exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, name VARCHAR(20) NOT NULL)");
    // Three rows, ids 1 to 3 with the names a, b and c: the counts and name lists in the tests
    // below start from these.
    exec("INSERT INTO " + table + " VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  }
  void TearDown() override {
    // The sessions end first, because a console with a statement still running could hold a lock
    // on the table and keep the DROP waiting.
    end_sessions();
    // An assertion that fails early in SetUp returns before the core is set, and then there is
    // nothing to drop or close.
    if (!core) return;
    // Runs in list order, with dependent objects ahead of what they refer to. The pool is closed
    // last, since these statements still need its connections.
    for (const auto& d : drops) exec(d);
    exec("DROP TABLE IF EXISTS " + table);
    close_session(*core);
  }

  // Sends one statement on a pooled connection through the driver, past the sessions under test. A
  // failed ASSERT in here leaves only this helper: the failure is recorded, but the calling test
  // goes on.
  void exec(const std::string& sql) {
    auto conn = driver::mysql_pooled_conn(mysql_pool(*core), config.database);
    ASSERT_TRUE(conn) << conn.error().text;
    // The call gives an error or nothing, so an empty result means success.
    auto err = driver::mysql_conn_exec(*conn, sql);
    ASSERT_FALSE(err) << sql << ": " << err->text;
  }
  // The first cell of the first row as text, read on a side connection. No row gives an empty
  // string and SQL NULL gives "NULL", so the two can be told apart.
  std::string scalar(const std::string& sql) {
    auto rows = session_conn_for_database(*core, config.database, sql);
    EXPECT_TRUE(rows) << rows.error().text;
    if (!rows || rows->rows.empty() || rows->rows[0].empty()) return {};
    return rows->rows[0][0].value_or("NULL");
  }

  // A session on a core made with changed settings.
  SessionPtr session_with(const std::function<void(ConnectionConfig&)>& change,
                          std::optional<std::string> database = std::nullopt) {
    // The change is made on a copy, so the fixture's own core and helpers keep the plain settings
    // and can look at the table from outside.
    ConnectionConfig c = config;
    change(c);
    auto made = connect_and_read_server_info(c, password, history);
    EXPECT_TRUE(made) << made.error().text;
    if (!made) return nullptr;
    // Held by the fixture, so the core stays alive after this function returns.
    extra_cores.push_back(*made);
    auto s = open(*made, std::move(database));
    EXPECT_TRUE(s) << s.error().text;
    return s ? *s : nullptr;
  }

  // The entries written since the mark.
  std::vector<HistoryEntry> history_entries() {
    // The store is shared with the cores that session_with makes, so the entries of their sessions
    // are in here too.
    auto all = quarn::core::history_entries(*history);
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(history_mark));
    return all;
  }
  void mark_history() { history_mark = quarn::core::history_entries(*history).size(); }
  size_t history_mark = 0;

  ConnectionConfig config;
  std::string password;
  std::shared_ptr<HistoryStore> history;
  SessionCorePtr core;
  // Cores a test makes beside the main one, held until the fixture goes.
  std::vector<SessionCorePtr> extra_cores;
  std::string table;
  // Statements for TearDown, run from front to back. An object that refers to another is put in
  // front of it; one that stands alone can go at the end.
  std::vector<std::string> drops;
};

TEST_F(MysqlSession, CoreAndSessionKnowTheServer) {
  // The core keeps the version as the server reports it, with no label made from it as there is
  // for SQL Server.
  EXPECT_EQ(core->server_version, scalar("SELECT VERSION()"));
  EXPECT_NE(core->server_version.find("MariaDB"), std::string::npos);
  EXPECT_GT(core->server_session_id, 0u);
  auto s = open(core);
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ((*s)->database(), config.database);
  // Its console connects when first needed.
  EXPECT_EQ((*s)->server_session_id(), 0u);
  // Without a console there is no statement to cancel, so the method is None. Once connected it is
  // KillQuery, which needs the server's id for the connection.
  EXPECT_TRUE((*s)->cancel_method() == driver::CancelMethod::None);
  ASSERT_TRUE(connect_console(*s));
  EXPECT_GT((*s)->server_session_id(), 0u);
  EXPECT_TRUE((*s)->cancel_method() == driver::CancelMethod::KillQuery);

  // No default database and none asked for: the session has none.
  auto none = session_with([](ConnectionConfig& c) { c.database.clear(); });
  ASSERT_TRUE(none);
  // No database shows as an empty string, and the session still opens.
  EXPECT_EQ(none->database(), "");
}

// What a session's connection has sent the server before its first run,
// counted by the server itself: its set-up, one statement each, and one read
// of the version, the current database and the character set, which the
// login already set as SET NAMES utf8mb4 does, so that no SET NAMES follows.
// A reset on the way back to the pool would have cleared the count; an extra
// statement would show too. The session's character set is then the one SET
// NAMES utf8mb4 gives.
TEST_F(MysqlSession, TheFirstRunFollowsOnlyTheSetUpAndOneRead) {
  // The four settings that SET NAMES changes, in the order in which they are compared below.
  const char* names_query =
      "SELECT @@character_set_client, @@character_set_connection, @@character_set_results, "
      "@@collation_connection";
  std::vector<std::string> expected;
  {
    // The reference comes from another connection on which SET NAMES is really sent. The values
    // are read from the server, not written down here, since the collation depends on its
    // settings.
    auto conn = driver::mysql_pooled_conn(mysql_pool(*core), config.database);
    ASSERT_TRUE(conn) << conn.error().text;
    ASSERT_FALSE(driver::mysql_conn_exec(*conn, "SET NAMES utf8mb4"));
    auto rows = driver::mysql_query_rows(*conn, names_query);
    ASSERT_TRUE(rows) << rows.error().text;
    ASSERT_EQ(rows->rows.size(), 1u);
    for (const auto& cell : rows->rows[0]) expected.push_back(cell.value_or("NULL"));
  }
  ASSERT_EQ(expected.size(), 4u);
  // Makes sure the reference itself is what it should be before two sessions are measured against
  // it.
  EXPECT_EQ(expected[0], "utf8mb4");
  struct Case {
    bool read_only;
    const char* questions;  // the SHOW itself counted
    const char* set_options;
  };
  // Read-write: the one read and the SHOW make 2 questions and no SET. Read-only adds one SET for
  // its mode, which gives 3 questions and 1 SET.
  for (const Case& c : {Case{false, "2", "0"}, Case{true, "3", "1"}}) {
    SCOPED_TRACE(c.read_only ? "read-only" : "read-write");
    // A core of its own for each case: these counters belong to one connection, so a connection
    // used before would bring its old counts along.
    auto s = session_with([&](ConnectionConfig& cc) { cc.read_only = c.read_only; });
    ASSERT_TRUE(s);
    // This has to be the session's first run, since any statement before it would add to the
    // questions counted.
    auto run = spawn_session_run(
        s, {"SHOW SESSION STATUS WHERE Variable_name IN ('Questions', 'Com_set_option')"},
        RunOptions{});
    ASSERT_TRUE(wait_done(*run));
    auto outs = outcomes_snapshot(*run);
    ASSERT_EQ(outs.size(), 1u);
    ASSERT_EQ(outcome_row_count(*outs[0]), 2u);
    // The checks go by position and rely on the server listing Com_set_option ahead of Questions.
    EXPECT_EQ(outcome_cell_text(*outs[0], 0, 0), "Com_set_option");
    EXPECT_EQ(outcome_cell_text(*outs[0], 0, 1), c.set_options);
    EXPECT_EQ(outcome_cell_text(*outs[0], 1, 0), "Questions");
    EXPECT_EQ(outcome_cell_text(*outs[0], 1, 1), c.questions);
    // The session's console is the very connection the first contact made.
    EXPECT_EQ(s->server_session_id(), s->core->server_session_id);

    // Comes after the counting, so this query can't change the numbers checked above.
    auto names = spawn_session_run(s, {names_query}, RunOptions{});
    ASSERT_TRUE(wait_done(*names));
    outs = outcomes_snapshot(*names);
    ASSERT_EQ(outs.size(), 1u);
    ASSERT_EQ(outcome_row_count(*outs[0]), 1u);
    // Compared cell by cell with the reference; NULL is written the same way on both sides, so two
    // NULLs match.
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(outcome_cell_text(*outs[0], 0, i).value_or("NULL"), expected[i]) << i;
    }
  }
}

// A script's history lines are written together, and every one of them,
// refused and failed statements too, is in the file, in order, by the time
// the run is seen to end.
TEST_F(MysqlSession, AScriptsHistoryLinesAreInTheFileWhenItEnds) {
  // A new directory, so the file holds the lines of this test and no others.
  quarn::test::TempDir dir;
  const auto file = dir.path() / "history.jsonl";
  auto store = load_history_file(file);
  // Checked first, because with a store that only kept entries in memory the comparison with the
  // file would fail for the wrong reason.
  ASSERT_TRUE(history_writes_file(*store));
  auto made = connect_and_read_server_info(config, password, store);
  ASSERT_TRUE(made) << made.error().text;
  extra_cores.push_back(*made);
  auto s = open(*made);
  ASSERT_TRUE(s) << s.error().text;
  std::vector<std::string> script;
  // The script comes to 402 statements: 400 numbered ones, one that fails on a missing table, and
  // one after it that still runs because the default options don't stop on errors.
  for (int i = 0; i < 400; ++i) script.push_back("SELECT " + std::to_string(i));
  script.push_back("SELECT * FROM no_such_table_here");
  script.push_back("SELECT 'last'");
  auto run = spawn_session_run(*s, script, RunOptions{});
  ASSERT_TRUE(wait_done(*run));
  // The file is read as soon as the run reports its end, with no flush or close in between.
  // Marking the run done before its lines are written would leave some of them missing here.
  std::vector<std::string> sql;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto e = parse_history_line(line);
    ASSERT_TRUE(e) << line;
    sql.push_back(e->sql);
  }
  // Comparing whole lists catches a lost line, a doubled one and a changed order alike.
  EXPECT_EQ(sql, script);
  // The entries in memory must agree with the file, so the store has to keep at least these 402.
  std::vector<std::string> kept;
  for (const HistoryEntry& e : quarn::core::history_entries(*store)) kept.push_back(e.sql);
  EXPECT_EQ(kept, script);
}

TEST_F(MysqlSession, ReadOnlyRefusesWritesAndStopOnErrorEndsTheBatch) {
  auto s = session_with([](ConnectionConfig& c) { c.read_only = true; });
  ASSERT_TRUE(s);
  // The DELETE is the statement to be refused. The SELECT behind it shows whether the batch went
  // on.
  const std::vector<std::string> batch{"SELECT * FROM " + table, "DELETE FROM " + table,
                                       "SELECT 2"};
  RunOptions stop;
  stop.stop_on_error = true;
  auto run = spawn_session_run(s, batch, stop);
  ASSERT_TRUE(wait_done(*run));
  auto outs = outcomes_snapshot(*run);
  // The refused statement has an outcome of its own and counts as an error, so the batch ends with
  // two outcomes and SELECT 2 is never reached.
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outcome_row_count(*outs[0]), 3u);
  EXPECT_EQ(outcome_error(*outs[1]), "Blocked: DELETE isn't allowed on a read-only connection");
  // Counted through the fixture's own core, so it shows what is really in the table, not what the
  // refused session believes.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + table), "3");
  // A finished run reports at least 1 microsecond, however little it did.
  EXPECT_GE(run->elapsed_us.load(), 1u);

  auto entries = history_entries();
  // Looked up by its text, since no mark is set and the entries before it don't matter.
  auto refused = std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry& e) {
    return e.sql == "DELETE FROM " + table;
  });
  ASSERT_NE(refused, entries.end());
  EXPECT_EQ(refused->origin, "editor");
  // The statement never went to the server, so there is no time to report, but the refusal is
  // still on record.
  EXPECT_EQ(refused->ms, 0);
  EXPECT_EQ(refused->error, "Blocked: DELETE isn't allowed on a read-only connection");

  // The same batch without stop_on_error: the refusal is one outcome among three, and the last
  // SELECT runs.
  auto all = spawn_session_run(s, batch, RunOptions{});
  ASSERT_TRUE(wait_done(*all));
  EXPECT_EQ(outcomes_snapshot(*all).size(), 3u);
}

TEST_F(MysqlSession, ProductionWritesNeedConfirmation) {
  auto s = session_with([](ConnectionConfig& c) { c.environment = Environment::Production; });
  ASSERT_TRUE(s);
  const std::string del = "DELETE FROM " + table + " WHERE id = 1";
  // The statement to be confirmed stands in the middle, to show that what comes before it runs and
  // what comes after it doesn't.
  auto run = spawn_session_run(s, {"SELECT 1", del, "SELECT 2"}, RunOptions{});
  ASSERT_TRUE(wait_done(*run));
  // The expected wording is taken from the function that words the warnings, so the check is that
  // the run passes it on unchanged.
  auto warning = risk_warning_for_dialect(del, false, true, Driver::MySQL);
  ASSERT_TRUE(warning);
  // The question is put in the run's note, with the statement below it, and not in an outcome.
  // That is why only SELECT 1 is counted on the next line.
  EXPECT_EQ(run_note(*run), *warning + "\n\n" + del);
  EXPECT_EQ(outcomes_snapshot(*run).size(), 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + table), "3");

  RunOptions confirmed;
  // With the confirmation given, the same statement runs without a note, and the table goes from 3
  // rows to 2.
  confirmed.confirmed = true;
  auto again = spawn_session_run(s, {del}, confirmed);
  ASSERT_TRUE(wait_done(*again));
  EXPECT_FALSE(run_note(*again));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + table), "2");
}

TEST_F(MysqlSession, RowCapIsWrittenIntoPlainSelects) {
  auto s = open(core);
  ASSERT_TRUE(s);
  RunOptions cap;
  // Of three rows the first query returns 2. The second has its own LIMIT 3, which is left alone,
  // so it returns all 3 although the cap is lower.
  cap.row_cap = 2;
  auto run =
      spawn_session_run(*s, {"SELECT * FROM " + table, "SELECT * FROM " + table + " LIMIT 3"}, cap);
  ASSERT_TRUE(wait_done(*run));
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outcome_row_count(*outs[0]), 2u);
  EXPECT_EQ(outcome_row_count(*outs[1]), 3u);
  // The server got the cap; the history keeps the statement as written.
  EXPECT_EQ(outs[0]->sql, "SELECT * FROM " + table + "\nLIMIT 2");
  auto entries = history_entries();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const HistoryEntry& e) {
    return e.sql == "SELECT * FROM " + table;
  }));
  EXPECT_FALSE(std::any_of(entries.begin(), entries.end(), [&](const HistoryEntry& e) {
    return e.sql.find("LIMIT 2") != std::string::npos;
  }));
}

TEST_F(MysqlSession, StopDuringSleepEndsQuicklyAndTheConsoleStaysUsable) {
  auto s = open(core);
  ASSERT_TRUE(s);
  // Connected ahead of the run, so the id is known for the comparison below and the 300 ms aren't
  // spent on logging in.
  ASSERT_TRUE(connect_console(*s));
  const uint32_t id = (*s)->server_session_id();
  auto run = spawn_session_run(*s, {"SELECT SLEEP(30)", "SELECT 'never'"}, RunOptions{});
  // Lets the SLEEP begin on the server, so that the stop has a running statement to end.
  std::this_thread::sleep_for(300ms);
  const auto stopped_at = Clock::now();
  stop(*s);
  // The limit lies below the 30 s of the SLEEP, so a stop without effect fails here instead of
  // passing late.
  ASSERT_TRUE(wait_done(*run, 20s));
  EXPECT_LT(quarn::test::report_stop("MySQL run", Clock::now() - stopped_at),
            quarn::test::kStopBound);
  ASSERT_EQ(outcomes_snapshot(*run).size(), 1u);
  // Ending by the user's stop has its own state and isn't shown as an error of the statement. The
  // second SELECT leaves no outcome.
  EXPECT_EQ(outcomes_snapshot(*run)[0]->current_state(), OutcomeState::Stopped);

  auto next = spawn_session_run(*s, {"SELECT CONNECTION_ID()"}, RunOptions{});
  ASSERT_TRUE(wait_done(*next));
  auto outs = outcomes_snapshot(*next);
  ASSERT_EQ(outs.size(), 1u);
  // The same id as before the stop: only the statement was killed, and the session kept its
  // connection with its state.
  EXPECT_EQ(outcome_cell_text(*outs[0], 0, 0), std::to_string(id));

  // A finished run is not stopped again.
  stop(*s);
  // The flag must stay clear: a kill sent this late could hit whatever the connection runs next.
  EXPECT_FALSE(next->stop_requested());
}

TEST_F(MysqlSession, StopWhileWaitingForTheConsoleRunsNothing) {
  auto s = open(core);
  ASSERT_TRUE(s);
  // Holds the console for about a second, so the second run has to queue for it and is the
  // session's latest run when the stop comes.
  auto first = spawn_session_run(*s, {"SELECT SLEEP(1)"}, RunOptions{});
  auto second = spawn_session_run(*s, {"SELECT 2"}, RunOptions{});
  stop(*s);  // stops the second, which waits behind the first
  ASSERT_TRUE(wait_done(*second));
  ASSERT_TRUE(wait_done(*first));
  // No outcome at all, not even a stopped one, as the run ended before it had the console to send
  // anything.
  EXPECT_TRUE(outcomes_snapshot(*second).empty());
  EXPECT_GE(second->elapsed_us.load(), 1u);
  EXPECT_EQ(outcomes_snapshot(*first).size(), 1u);
  // SLEEP returns 0 when it ran its full time, so the stop meant for the second run didn't touch
  // the first.
  EXPECT_EQ(outcome_cell_text(*outcomes_snapshot(*first)[0], 0, 0), "0");
}

TEST_F(MysqlSession, UseMovesTheSession) {
  const std::string shop = unique_name("shop");
  exec("CREATE DATABASE " + shop);
  // Registered right after the CREATE, so the database is dropped even if an assertion further
  // down leaves the test early.
  drops.push_back("DROP DATABASE IF EXISTS " + shop);
  auto s = open(core);
  ASSERT_TRUE(s);
  // Only the two statements of the next run are to be counted.
  mark_history();
  auto run = spawn_session_run(*s, {"USE " + shop, "SELECT DATABASE()"}, RunOptions{});
  ASSERT_TRUE(wait_done(*run));
  EXPECT_EQ((*s)->database(), shop);
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outcome_cell_text(*outs[1], 0, 0), shop);
  // Each history line names the database its statement ran in.
  auto entries = history_entries();
  ASSERT_EQ(entries.size(), 2u);
  // The USE itself is booked under the database it was sent from; the move shows from the next
  // line on.
  EXPECT_EQ(entries[0].database, config.database);
  EXPECT_EQ(entries[1].database, shop);

  // The query tab's database switch.
  auto back = switch_session_database(**s, config.database);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ((*s)->database(), config.database);
  auto where = spawn_session_run(*s, {"SELECT DATABASE()"}, RunOptions{});
  ASSERT_TRUE(wait_done(*where));
  EXPECT_EQ(outcome_cell_text(*outcomes_snapshot(*where)[0], 0, 0), config.database);
  // A refused switch must leave the session's record alone, or it would name a database the
  // connection isn't in.
  ASSERT_FALSE(switch_session_database(**s, unique_name("missing")));
  EXPECT_EQ((*s)->database(), config.database);
  // Moves away from the configured database first, so the check after the failed USE can tell
  // "left as it was" from "reset to the default".
  ASSERT_TRUE(switch_session_database(**s, shop));

  // A USE that fails leaves the database as it was.
  auto bad = spawn_session_run(*s, {"USE " + unique_name("missing")}, RunOptions{});
  ASSERT_TRUE(wait_done(*bad));
  EXPECT_EQ((*s)->database(), shop);
}

TEST_F(MysqlSession, ConnectFailureAtRunStartGivesOneOutcome) {
  // A core of its own, because its pool is closed below, while TearDown still needs the fixture's
  // to drop the table.
  auto own = connect_and_read_server_info(config, password, history);
  ASSERT_TRUE(own);
  auto s = open(*own);
  ASSERT_TRUE(s);
  {
    // Any console the session holds has to go before the pool is closed: with one at hand the run
    // could do its work without connecting.
    auto guard = (*s)->lock_console();
    (*s)->drop_console(guard);
  }
  close_session(**own);  // no new connection can be had
  auto run = spawn_session_run(*s, {"SELECT 1", "SELECT 2"}, RunOptions{});
  ASSERT_TRUE(wait_done(*run));
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 1u);
  // Nothing could be sent, so the one outcome stands for the whole script, its statements joined
  // with a semicolon and a line break, and carries the connection error.
  EXPECT_EQ(outs[0]->sql, "SELECT 1;\nSELECT 2");
  EXPECT_TRUE(outcome_error(*outs[0]).has_value());
}

TEST_F(MysqlSession, CatalogOfADatabase) {
  const std::string parent = unique_name("p");
  const std::string child = unique_name("c");
  const std::string view = unique_name("v");
  const std::string proc = unique_name("pr");
  const std::string fn = unique_name("fn");
  const std::string trg = unique_name("tr");
  const std::string ev = unique_name("ev");
  // The two-column key, the default with a quote in it and the comment are there for the reads
  // below to get right.
  exec("CREATE TABLE " + parent +
       " (a INT, b INT, title VARCHAR(100) DEFAULT 'it''s', PRIMARY KEY (a, b)) "
       "COMMENT 'parents'");
  drops.push_back("DROP TABLE IF EXISTS " + parent);
  exec(
      "CREATE TABLE " + child +
      " (id INT AUTO_INCREMENT PRIMARY KEY, pa INT, pb INT, "
      "note TEXT NULL, KEY by_note (note(10)), CONSTRAINT fk_two FOREIGN KEY (pa, pb) REFERENCES " +
      parent + " (a, b) ON DELETE CASCADE)");
  // Put in front, because the server refuses to drop the parent while the child's foreign key
  // still refers to it.
  drops.insert(drops.begin(), "DROP TABLE IF EXISTS " + child);
  exec("CREATE VIEW " + view + " AS SELECT a FROM " + parent);
  drops.insert(drops.begin(), "DROP VIEW IF EXISTS " + view);
  exec("CREATE PROCEDURE " + proc + "() SELECT 1");
  drops.push_back("DROP PROCEDURE IF EXISTS " + proc);
  exec("CREATE FUNCTION " + fn + "() RETURNS INT DETERMINISTIC RETURN 1");
  drops.push_back("DROP FUNCTION IF EXISTS " + fn);
  // Needs no drop of its own, as a trigger goes with its table.
  exec("CREATE TRIGGER " + trg + " BEFORE INSERT ON " + child + " FOR EACH ROW SET NEW.note = 'x'");
  // Created disabled, so it never fires during the test and has a status to check.
  exec("CREATE EVENT " + ev + " ON SCHEDULE EVERY 1 DAY DISABLE DO SELECT 1");
  drops.push_back("DROP EVENT IF EXISTS " + ev);

  auto objects = list_schema_objects(*core, config.database);
  ASSERT_TRUE(objects) << objects.error().text;
  // MariaDB has no level between database and table, so the schema list filled for SQL Server
  // stays empty here.
  EXPECT_TRUE(objects->schemas.empty());
  // Gives a pointer into objects, valid as long as that list isn't changed, or null for a name not
  // found; hence the assertion before it is used.
  auto table_of = [&](const std::string& n) -> const TableInfo* {
    for (const auto& t : objects->tables) {
      if (t.name == n) return &t;
    }
    return nullptr;
  };
  ASSERT_TRUE(table_of(parent));
  EXPECT_EQ(table_of(parent)->kind, ObjectKind::Table);
  // The CREATE names no engine, so this expects the server's default to be InnoDB.
  EXPECT_EQ(table_of(parent)->engine, "InnoDB");
  EXPECT_EQ(table_of(parent)->comment, "parents");
  // The form "2024-01-02 03:04:05" has 19 characters, so a fraction of a second or a missing time
  // would be noticed.
  EXPECT_EQ(table_of(parent)->created.size(), 19u);
  ASSERT_TRUE(table_of(view));
  EXPECT_EQ(table_of(view)->kind, ObjectKind::View);
  auto has_routine = [&](const std::string& n, ObjectKind k) {
    return std::any_of(objects->routines.begin(), objects->routines.end(),
                       [&](const RoutineInfo& r) { return r.name == n && r.kind == k; });
  };
  EXPECT_TRUE(has_routine(proc, ObjectKind::Procedure));
  EXPECT_TRUE(has_routine(fn, ObjectKind::Function));
  auto t = std::find_if(objects->triggers.begin(), objects->triggers.end(),
                        [&](const TriggerInfo& x) { return x.name == trg; });
  ASSERT_NE(t, objects->triggers.end());
  EXPECT_EQ(t->table, child);
  EXPECT_EQ(t->timing, "BEFORE");
  EXPECT_EQ(t->event, "INSERT");
  auto e = std::find_if(objects->events.begin(), objects->events.end(),
                        [&](const EventInfo& x) { return x.name == ev; });
  ASSERT_NE(e, objects->events.end());
  EXPECT_EQ(e->status, "DISABLED");

  auto schema = load_table_columns_and_keys(*core, config.database, false);
  ASSERT_TRUE(schema) << schema.error().text;
  const auto* pcols = (*schema)->table_columns(parent);
  ASSERT_TRUE(pcols);
  ASSERT_EQ(pcols->size(), 3u);
  EXPECT_EQ((*pcols)[0].key, "PRI");
  // MariaDB reports a string default as the SQL literal 'it''s'. The outer quotes are taken off
  // and the doubled one becomes single, which leaves it's.
  EXPECT_EQ((*pcols)[2].default_, "it's");
  EXPECT_EQ((*pcols)[2].column_type, "varchar(100)");
  const auto* ccols = (*schema)->table_columns(child);
  ASSERT_TRUE(ccols);
  EXPECT_EQ((*ccols)[0].extra, "auto_increment");
  EXPECT_FALSE((*ccols)[3].default_.has_value());  // DEFAULT NULL reads as none
  auto fk = std::find_if((*schema)->foreign_keys.begin(), (*schema)->foreign_keys.end(),
                         [&](const ForeignKeyInfo& f) { return f.table == child; });
  ASSERT_NE(fk, (*schema)->foreign_keys.end());
  // The constraint's two columns are gathered into one entry, and the lists pair up by position:
  // pa refers to a and pb to b.
  EXPECT_EQ(fk->columns, (std::vector<std::string>{"pa", "pb"}));
  EXPECT_EQ(fk->ref_columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fk->ref_table, parent);
  EXPECT_EQ(fk->on_delete, "CASCADE");

  // The cache answers the next read; a forced read replaces the entry.
  auto again = load_table_columns_and_keys(*core, config.database, false);
  ASSERT_TRUE(again);
  // Compares addresses, not contents: the second read has to hand out the very same object.
  EXPECT_EQ(again->get(), schema->get());
  EXPECT_EQ(schema_cache_get(*core, config.database).get(), schema->get());
  auto forced = load_table_columns_and_keys(*core, config.database, true);
  ASSERT_TRUE(forced);
  // The old object is still held by schema, so its address can't have been given to the new one,
  // and a difference does prove a fresh read.
  EXPECT_NE(forced->get(), schema->get());
  EXPECT_EQ(schema_cache_get(*core, config.database).get(), forced->get());
  // Asking the cache for a database that was never loaded gives null and doesn't load it.
  EXPECT_EQ(schema_cache_get(*core, "other"), nullptr);

  // Indexes: a prefix key part on MariaDB, and the row keys.
  auto idx = load_table_indexes(*core, TableRef{config.database, {}, child});
  ASSERT_TRUE(idx) << idx.error().text;
  auto by_note = std::find_if(idx->begin(), idx->end(),
                              [](const IndexInfo& i) { return i.name == "by_note"; });
  ASSERT_NE(by_note, idx->end());
  // Only the first 10 characters are indexed, and that length is part of the column's entry;
  // without it the index would look as if it covered the whole text.
  EXPECT_EQ(by_note->columns, (std::vector<std::string>{"note(10)"}));
  EXPECT_TRUE(by_note->visible);
  // The primary key is listed first.
  EXPECT_TRUE((*idx)[0].primary);
  auto key = load_table_structure(*core, TableRef{config.database, {}, parent});
  ASSERT_TRUE(key);
  // The columns that identify a row, in the order of the key.
  EXPECT_EQ(*key, (std::vector<std::string>{"a", "b"}));

  // Definitions come from their named cell.
  auto vdef = object_definition(*core, TableRef{config.database, {}, view}, ObjectKind::View);
  ASSERT_TRUE(vdef) << vdef.error().text;
  EXPECT_EQ(vdef->rfind("CREATE ", 0), 0u);
  EXPECT_NE(vdef->find("VIEW"), std::string::npos);
  auto pdef = object_definition(*core, TableRef{config.database, {}, proc}, ObjectKind::Procedure);
  ASSERT_TRUE(pdef) << pdef.error().text;
  EXPECT_NE(pdef->find("PROCEDURE"), std::string::npos);  // not the longer sql_mode cell
  // An empty database stands for the one the connection was configured with.
  auto tdef = object_definition(*core, TableRef{"", {}, parent}, ObjectKind::Table);
  ASSERT_TRUE(tdef) << tdef.error().text;
  EXPECT_EQ(tdef->rfind("CREATE TABLE", 0), 0u);
  auto trdef = object_definition(*core, TableRef{config.database, {}, trg}, ObjectKind::Trigger);
  ASSERT_TRUE(trdef) << trdef.error().text;
  EXPECT_NE(trdef->find("TRIGGER"), std::string::npos);
  auto edef = object_definition(*core, TableRef{config.database, {}, ev}, ObjectKind::Event);
  ASSERT_TRUE(edef) << edef.error().text;
  EXPECT_NE(edef->find("EVENT"), std::string::npos);
  auto missing =
      object_definition(*core, TableRef{config.database, {}, unique_name("no")}, ObjectKind::Table);
  ASSERT_FALSE(missing);
  // The server was reached and refused the statement, so this is an error of the query and not of
  // the connection.
  EXPECT_EQ(missing.error().kind, DbErrorKind::Query);
}

TEST_F(MysqlSession, CountsRows) {
  auto all = count_rows_exact(*core, TableRef{config.database, {}, table});
  ASSERT_TRUE(all) << all.error().text;
  EXPECT_EQ(*all, 3u);
  // The condition leaves ids 2 and 3 of the three rows.
  EXPECT_EQ(
      *count_rows_exact(*core, TableRef{config.database, {}, table}, std::string_view("id > 1")),
      2u);
  // A filter of nothing but blanks counts as no filter; put into a WHERE as it stands, it would be
  // a syntax error.
  EXPECT_EQ(
      *count_rows_exact(*core, TableRef{config.database, {}, table}, std::string_view(" \t ")), 3u);
  EXPECT_EQ(*count_rows_exact(*core, TableRef{"", {}, table}), 3u);  // the connection's database
  // A missing table has to be an error, since a count of 0 would pass for an empty table.
  EXPECT_FALSE(count_rows_exact(*core, TableRef{config.database, {}, unique_name("none")}));
}

TEST_F(MysqlSession, KillsAnotherSessionsStatement) {
  auto s = open(core);
  ASSERT_TRUE(s);
  ASSERT_TRUE(connect_console(*s));
  // Read before the run starts, as the kill names its target by this id.
  const uint32_t id = (*s)->server_session_id();
  auto run = spawn_session_run(*s, {"SELECT SLEEP(30)"}, RunOptions{});
  std::this_thread::sleep_for(300ms);
  // The kill goes out from the core's side and not through the session, which is busy. False asks
  // for the statement alone to be ended.
  auto killed = kill_server_session(*core, id, false);
  ASSERT_TRUE(killed) << killed.error().text;
  // Well under the 30 s of the SLEEP, so the run can only end in time if the kill worked.
  ASSERT_TRUE(wait_done(*run, 20s));
  // The connection survives a KILL QUERY.
  auto next = spawn_session_run(*s, {"SELECT 1"}, RunOptions{});
  ASSERT_TRUE(wait_done(*next));
  EXPECT_EQ(outcome_cell_text(*outcomes_snapshot(*next)[0], 0, 0), "1");

  // This id fits an unsigned 32-bit number but not a signed one, whose limit is 2147483647, so it
  // would be spoiled by a signed conversion on the way. No connection is expected to have it.
  auto unknown = kill_server_session(*core, 4000000000u, true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, DbErrorKind::Query);
  // Error 1094 is the server's "unknown thread id"; its number has to be in the text.
  EXPECT_NE(unknown.error().text.find("1094"), std::string::npos) << unknown.error().text;
}

// A table named "my.t" in the test database beside the table t of a
// database my: a result read from either names its own database and table,
// and a committed edit and a count reach that one alone.
TEST_F(MysqlSession, ADotInATableNameIsNoDatabase) {
  const std::string my = unique_name("my");
  // Written without quotes this name reads exactly like table t in database my, and that is the
  // confusion the test is after.
  const std::string dotted = my + ".t";
  exec("CREATE DATABASE " + my);
  drops.push_back("DROP DATABASE IF EXISTS " + my);
  drops.push_back("DROP TABLE IF EXISTS `" + dotted + "`");
  exec("CREATE TABLE " + my + ".t (id int PRIMARY KEY, v text)");
  exec("INSERT INTO " + my + ".t VALUES (1, 'old')");
  exec("CREATE TABLE `" + dotted + "` (id int PRIMARY KEY, v text)");
  exec("INSERT INTO `" + dotted + "` VALUES (1, 'old')");
  // The two arrays go together by index: the name as written in a query and the parts its columns
  // have to report.
  const std::string names[] = {"`" + dotted + "`", my + ".t"};
  const quarn::core::TableRef parts[] = {{config.database, "", dotted}, {my, "", "t"}};
  auto s = open(core);
  ASSERT_TRUE(s);
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    auto run = spawn_session_run(*s, {"SELECT id, v FROM " + names[i]}, RunOptions{});
    ASSERT_TRUE(wait_done(*run));
    auto outs = outcomes_snapshot(*run);
    ASSERT_EQ(outs.size(), 1u);
    ASSERT_EQ(outs[0]->columns.size(), 2u);
    const quarn::core::TableRef origin = quarn::core::origin_table(outs[0]->columns[1]);
    // The parts come from the result's own column data, so the dotted name stays whole and the
    // second table names its database, though the session is in another one.
    EXPECT_EQ(origin, parts[i]);
    EXPECT_EQ(*count_rows_exact(*core, origin), 1u);
    auto applied = apply_changes_in_transaction(*core, origin,
                                                {RowChange::update({{"id", "1"}}, {{"v", "new"}})});
    ASSERT_TRUE(applied) << applied.error().text;
    for (size_t j = 0; j < std::size(names); ++j) {
      // Checks both tables after each commit. After the first pass only the dotted one reads "new"
      // and my.t is still "old"; after the second both are "new".
      EXPECT_EQ(scalar("SELECT v FROM " + names[j]), j <= i ? "new" : "old") << names[j];
    }
  }
}

TEST_F(MysqlSession, ChangesApplyAllOrNothing) {
  auto ok = apply_changes_in_transaction(
      *core, TableRef{config.database, {}, table},
      {RowChange::update({{"id", "1"}}, {{"name", "A"}}),
       RowChange::insert({{"id", "4"}, {"name", "d"}}), RowChange::remove({{"id", "3"}})});
  ASSERT_TRUE(ok) << ok.error().text;
  // One row for each of the three changes. The names a, b, c become A,b,d: 1 renamed, 3 removed
  // and 4 added.
  EXPECT_EQ(*ok, 3u);
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(name ORDER BY id) FROM " + table), "A,b,d");

  mark_history();
  // The update of row 2 succeeds, the insert hits the existing id 1, and the removal behind it
  // must not run.
  auto dup = apply_changes_in_transaction(
      *core, TableRef{config.database, {}, table},
      {RowChange::update({{"id", "2"}}, {{"name", "B"}}),
       RowChange::insert({{"id", "1"}, {"name", "x"}}), RowChange::remove({{"id", "4"}})});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind, DbErrorKind::Query);
  // Built the same way as the commit builds it, so the error and the history can be compared with
  // the exact statement.
  const std::string failed_sql = row_change_sql(Driver::MySQL, config.database, table,
                                                RowChange::insert({{"id", "1"}, {"name", "x"}}));
  EXPECT_NE(dup.error().text.find("Duplicate entry"), std::string::npos) << dup.error().text;
  EXPECT_NE(dup.error().text.find("\n\nRolled back. Statement:\n" + failed_sql), std::string::npos);
  // The same list as before the commit: the B written first is gone again and row 4 is still
  // there.
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(name ORDER BY id) FROM " + table), "A,b,d");
  auto entries = history_entries();
  // The change that worked and was then undone keeps its entry with its row count, the failed one
  // has an error and no count, and the third was never sent.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].origin, "grid");
  EXPECT_EQ(entries[0].affected, 1u);
  EXPECT_FALSE(entries[0].error);
  EXPECT_EQ(entries[1].origin, "grid");
  EXPECT_EQ(entries[1].sql, failed_sql);
  EXPECT_FALSE(entries[1].affected);
  EXPECT_TRUE(entries[1].error);

  // A row changed since it was read: nothing of the list stays.
  auto stale = apply_changes_in_transaction(
      *core, TableRef{config.database, {}, table},
      {RowChange::update({{"id", "2"}}, {{"name", "B"}}),
       RowChange::update({{"id", "2"}, {"name", "gone"}}, {{"name", "C"}})});
  // The second key also asks for the name "gone", which row 2 doesn't have, so that update hits no
  // row. This has to fail the commit and take the first update back with it, which leaves the name
  // at "b".
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().text.find("changed or removed since it was read"), std::string::npos);
  EXPECT_EQ(scalar("SELECT name FROM " + table + " WHERE id = 2"), "b");

  // An update that writes the same value still finds its row.
  auto same = apply_changes_in_transaction(*core, TableRef{config.database, {}, table},
                                           {RowChange::update({{"id", "2"}}, {{"name", "b"}})});
  // By default MySQL counts only rows whose values changed, which is 0 here and would look like
  // the stale row above. The commit has to go by rows found.
  ASSERT_TRUE(same) << same.error().text;

  // An empty list is no error and reports 0 changes.
  auto empty = apply_changes_in_transaction(*core, TableRef{config.database, {}, table}, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0u);

  ConnectionConfig ro = config;
  ro.read_only = true;
  auto ro_core = connect_and_read_server_info(ro, password, history);
  ASSERT_TRUE(ro_core);
  // The list is empty here too, yet the call fails: the read-only check comes before the question
  // of whether there is anything to do.
  auto refused = apply_changes_in_transaction(**ro_core, TableRef{config.database, {}, table}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DbErrorKind::ReadOnly);
  EXPECT_EQ(refused.error().text, "This connection is read-only");
  // This core isn't in the fixture's list, so it is closed here.
  close_session(**ro_core);
}

TEST_F(MysqlSession, PageLoadsRunOnPooledConnections) {
  TablePageSpec request;
  // One less than the table's three rows, so the two rows below show that the limit was applied.
  request.limit = 2;
  // Takes the core and no session: a page load needs no console and so can't be held up by a
  // script running on one.
  auto run = spawn_table_page_load(core, TableRef{config.database, {}, table}, request);
  ASSERT_TRUE(wait_done(*run));
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outcome_row_count(*outs[0]), 2u);
}

}  // namespace
