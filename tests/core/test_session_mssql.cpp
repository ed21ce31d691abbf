// The SQL Server branches of sessions against the TDS test server: the first
// connection and its version label, the console connection, runs with stop,
// USE and a dead connection, kills, grid commits and catalog batches.
#include <gtest/gtest.h>

#include <thread>

#include "core/driver/driver.h"
#include "core/driver/mssql_pool.h"
#include "core/history.h"
#include "core/runtime.h"
#include "core/session/catalog_sql.h"
#include "core/session/session.h"
#include "core/sql/quote.h"
#include "support/test_support.h"
#include "tds_server.h"

using namespace quarn::core;
using namespace quarn::core::sql;
using namespace quarn::core::session;
namespace tds = quarn::test::tds;
using tds::col;
using tds::Value;
using namespace std::chrono_literals;

namespace {

// The SQL Server pool behind a session, for checks of its idle clients.
driver::MssqlPool& mssql_pool(const SessionCore& c) {
  // The cast is unchecked, so this holds only for a core whose pool was made for SQL Server; the
  // fixture's config sets that driver for each core made here.
  return static_cast<driver::MssqlPool&>(c.pool());
}

// The answer registered in SetUp is keyed by this text, so it has to stay the same as the batch
// that the first connection sends. The columns are answered by position: version, edition, session
// id, engine edition.
constexpr const char* kVersionQuery =
    "SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(64)), "
    "CAST(SERVERPROPERTY('Edition') AS nvarchar(128)), @@SPID, "
    "CAST(SERVERPROPERTY('EngineEdition') AS int)";

// Polls every 5 ms and gives up at the limit, so a run that hangs fails its test instead of
// blocking the program. The state is read once more at the end, so a run that finishes just as the
// limit passes still counts as done.
bool wait_done(const RunState& run, std::chrono::seconds limit = 30s) {
  auto until = Clock::now() + limit;
  while (!run.is_done() && Clock::now() < until) std::this_thread::sleep_for(5ms);
  return run.is_done();
}

// The values must stand in the order of the columns. The closing token reports one row.
tds::Response one_row(std::vector<tds::Column> cols, std::vector<Value> values) {
  tds::Response r;
  r.columns(std::move(cols));
  r.row(values);
  r.done(0x10, 1);
  return r;
}

// googletest builds a new fixture object for each test, so scripted answers, batch counts and
// session ids start afresh and no test sees another's traffic.
class MssqlSession : public ::testing::Test {
 protected:
  // Sessions and stops of the test end before it does: nothing of theirs may
  // outlive the test program's main.
  Expected<SessionPtr, DbError> open(SessionCorePtr c,
                                     std::optional<std::string> db = std::nullopt) {
    auto s = open_session(std::move(c), std::move(db));
    // A session that opened is also kept here, so it lives until end_sessions even when the test
    // has let go of its own pointer. A failed open leaves nothing to end.
    if (s) sessions.push_back(*s);
    return s;
  }
  // Keeps the task instead of waiting for it, so the test can time the run's own end; end_sessions
  // waits for what is left.
  void stop(const SessionPtr& s) { cancels.push_back(stop_session_run(s)); }
  void end_sessions() {
    // The stops are waited for before the consoles go, since a stop may still be working on the
    // console it cancels.
    for (auto& t : cancels) {
      if (t.valid()) t.wait();
    }
    for (auto& s : sessions) {
      // The console may only be dropped under its lock, which the guard shows is held.
      auto guard = s->lock_console();
      s->drop_console(guard);
    }
    // Runs from TearDown, while the server and the history are still there for whatever the last
    // references to a session release.
    sessions.clear();
  }
  std::vector<SessionPtr> sessions;
  std::vector<Task<void>> cancels;

  void SetUp() override {
    // The declared sizes are in bytes, two for each nvarchar character: nvarchar(64) becomes 128
    // and nvarchar(128) becomes 256. The version 16.0.1000.6 and the id 51 come back in the core's
    // label and session id.
    server.on(kVersionQuery,
              one_row({col("", tds::type::NVarChar, 128), col("", tds::type::NVarChar, 256),
                       col("", tds::type::IntN, 2), col("", tds::type::IntN, 4)},
                      {Value::str("16.0.1000.6"), Value::str("Developer Edition"),
                       Value::integer(51), Value::integer(3)}));
    // Well apart from the 51 of the version answer, so a console's id can't be mistaken for the
    // first contact's. The first console brought up reports 60, the next one 61.
    spid = 60;
    // The answer is worked out when the batch arrives, not registered once, because a test may
    // change current_db and the id counts up. Returning nullopt leaves other batches to the
    // server's own handling.
    server.fallback([this](const std::string& sql) -> std::optional<tds::Response> {
      if (sql == "SELECT DB_NAME(), @@SPID") {
        return one_row({col("", tds::type::NVarChar, 256), col("", tds::type::IntN, 2)},
                       {Value::str(current_db), Value::integer(spid++)});
      }
      return std::nullopt;
    });
    config.id = "conn-ms";
    config.name = "Test SQL Server";
    config.driver = Driver::SqlServer;
    config.host = "127.0.0.1";
    config.port = server.port();
    config.user = "sa";
    config.safe_mode = false;
    history = std::make_shared<HistoryStore>();
  }
  void TearDown() override { end_sessions(); }
  SessionCorePtr make_core() {
    // A failed connection is recorded here and gives null, so a test has to assert the core before
    // it uses it. ASSERT can't be used in a function that returns a value, hence the EXPECT.
    auto made = connect_and_read_server_info(config, "Secret#1", history);
    EXPECT_TRUE(made) << made.error().text;
    return made ? *made : nullptr;
  }
  // Counts batches by their whole text: a lone "USE [appdb]" and one that has a statement behind
  // it are different batches, which the tests below rely on.
  size_t count(const std::string& sql) { return server.count_batches(sql); }
  // The entries written since the mark.
  std::vector<HistoryEntry> history_entries() {
    // The qualified name is needed because this method hides the free function. The first
    // history_mark entries are cut from a copy: with 5 entries and a mark of 3, the last 2 remain.
    auto all = quarn::core::history_entries(*history);
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(history_mark));
    return all;
  }
  void mark_history() { history_mark = quarn::core::history_entries(*history).size(); }
  // Zero until a test sets a mark, so without one the whole history is returned.
  size_t history_mark = 0;

  tds::Server server;
  std::string current_db = "master";
  int spid = 60;
  ConnectionConfig config;
  std::shared_ptr<HistoryStore> history;
};

// The connection that read the version isn't thrown away: it waits in the pool and serves the next
// lookup.
TEST_F(MssqlSession, CoreReadsTheVersionAndKeepsTheClient) {
  auto core = make_core();
  ASSERT_TRUE(core);
  // The major number 16 is turned into the product year, and the full version stays in brackets.
  EXPECT_EQ(core->server_version, "SQL Server 2022 (16.0.1000.6)");
  EXPECT_EQ(core->server_session_id, 51u);
  {
    // The idle list is read under its mutex. The block lets the lock go before the lookup below,
    // which takes a client from the same pool.
    std::lock_guard lock(mssql_pool(*core).idle_mutex);
    EXPECT_EQ(mssql_pool(*core).idle.size(), 1u);
  }
  // The next side connection is that client.
  auto rows = session_conn_for_database(*core, "", "SELECT 1");
  ASSERT_TRUE(rows) << rows.error().text;
  // The count covers the whole test, so a lookup that logged in anew would make it 2.
  EXPECT_EQ(server.connections(), 1u);
  close_session(*core);
  // Declared after core, so the lock is released before core can go and take the pool's mutex with
  // it.
  std::lock_guard lock(mssql_pool(*core).idle_mutex);
  EXPECT_TRUE(mssql_pool(*core).idle.empty());
}

TEST_F(MssqlSession, ConsoleOpensWithoutUseUnlessAsked) {
  auto core = make_core();
  ASSERT_TRUE(core);
  auto s = open(core);
  ASSERT_TRUE(s) << s.error().text;
  // Nobody named a database, so the name is the one the server gave during bring-up: current_db,
  // with 60 as the first id handed out.
  EXPECT_EQ((*s)->database(), "master");
  EXPECT_EQ((*s)->server_session_id(), 60u);
  EXPECT_TRUE((*s)->cancel_method() == driver::CancelMethod::Attention);
  EXPECT_EQ(count("USE [appdb]"), 0u);

  // The second session has a console of its own, and only this one is switched. The count of
  // exactly one shows that the first session sent no USE either.
  auto other = open(core, "appdb");
  ASSERT_TRUE(other) << other.error().text;
  EXPECT_EQ(count("USE [appdb]"), 1u);

  // Neither USE is scripted in this fixture, so both answers are the test server's own. A refused
  // switch has to fail the open, not leave a session in the login's database.
  auto missing = open(core, "nodb");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("nodb"), std::string::npos) << missing.error().text;
}

TEST_F(MssqlSession, UseMovesTheSessionAndStopSendsNothingFromOutside) {
  auto core = make_core();
  ASSERT_TRUE(core);
  auto s = open(core);
  ASSERT_TRUE(s);
  // A USE inside a script has to move the session's own record of its database too, or later
  // consoles and history would name the old one.
  auto run = spawn_session_run(*s, {"USE [appdb]", "SELECT 1"}, RunOptions{});
  ASSERT_TRUE(wait_done(*run));
  EXPECT_EQ((*s)->database(), "appdb");
  // The bring-up reads the name together with @@SPID, which is a different text, so this counts
  // only the read that follows the USE.
  EXPECT_EQ(count("SELECT DB_NAME()"), 1u);

  tds::Response wait;
  // Holds the answer back for 30000 ms. A stop that did nothing would still see the run end about
  // 29.7 s later, within wait_done's 30 s, so it is the time bound below that catches it.
  wait.pause(30000).done(0, 0);
  server.on("WAITFOR DELAY '00:00:30'", wait);
  // Taken before the run, so a cancel that opened a second connection would raise the number.
  const size_t connections = server.connections();
  auto slow = spawn_session_run(*s, {"WAITFOR DELAY '00:00:30'", "SELECT 1"}, RunOptions{});
  // Gives the batch time to reach the server. A stop that came before it was sent would need no
  // attention, and the count of one below would fail.
  std::this_thread::sleep_for(300ms);
  const auto at = Clock::now();
  stop(*s);
  ASSERT_TRUE(wait_done(*slow));
  EXPECT_LT(quarn::test::report_stop("SQL Server run", Clock::now() - at), quarn::test::kStopBound);
  // One outcome for two statements: the SELECT after the stopped batch never started.
  ASSERT_EQ(outcomes_snapshot(*slow).size(), 1u);
  EXPECT_EQ(outcomes_snapshot(*slow)[0]->current_state(), OutcomeState::Stopped);
  EXPECT_EQ(server.attentions(), 1u);
  EXPECT_EQ(server.connections(), connections);  // the cancel came over the console itself

  // The console must be in step again after the cancel: anything left over from the stopped answer
  // would be read here in place of the 1.
  auto next = spawn_session_run(*s, {"SELECT 1"}, RunOptions{});
  ASSERT_TRUE(wait_done(*next));
  EXPECT_EQ(outcome_cell_text(*outcomes_snapshot(*next)[0], 0, 0), "1");
}

TEST_F(MssqlSession, DeadConsoleIsDroppedAndReopenedToTheSessionDatabase) {
  auto core = make_core();
  ASSERT_TRUE(core);
  // The fallback answers from this field and doesn't follow USE batches, so it has to be set by
  // hand before the open; otherwise the bring-up would report master.
  current_db = "appdb";  // what the bring-up's DB_NAME() answers
  auto s = open(core, "appdb");
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->database(), "appdb");
  tds::Response broken;
  // The server hangs up without any answer, so the client learns of the lost connection in the
  // middle of a run.
  broken.close();
  server.on("BREAK", broken);
  auto run = spawn_session_run(*s, {"BREAK", "SELECT 1"}, RunOptions{});
  ASSERT_TRUE(wait_done(*run));
  EXPECT_EQ(outcomes_snapshot(*run).size(), 1u);  // the batch ended with the dead connection
  {
    // Asking for the console needs its lock. The block releases it again, as the next run has to
    // take the same lock.
    auto guard = (*s)->lock_console();
    EXPECT_FALSE((*s)->has_console(guard));
  }
  // The open has already sent this batch, so the check below looks for one more rather than for a
  // total. A new login lands in the login's own database, and only a USE brings it back to appdb.
  const size_t uses = count("USE [appdb]");
  auto next = spawn_session_run(*s, {"SELECT 1"}, RunOptions{});
  ASSERT_TRUE(wait_done(*next));
  EXPECT_EQ(outcome_cell_text(*outcomes_snapshot(*next)[0], 0, 0), "1");
  EXPECT_EQ(count("USE [appdb]"), uses + 1);
}

TEST_F(MssqlSession, KillEndsWholeSessionsOnly) {
  auto core = make_core();
  ASSERT_TRUE(core);
  // KILL in SQL Server ends the whole session and has no form for the statement alone. The request
  // is refused before anything is sent, as the count of zero shows.
  auto part = kill_server_session(*core, 57, false);
  ASSERT_FALSE(part);
  EXPECT_NE(part.error().text.find("can't stop only the running statement"), std::string::npos);
  EXPECT_EQ(count("KILL 57"), 0u);
  tds::Response done;
  done.done(0, 0);
  server.on("KILL 57", done);
  auto whole = kill_server_session(*core, 57, true);
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(count("KILL 57"), 1u);
}

TEST_F(MssqlSession, ChangesRunInOneTransaction) {
  // Set before make_core, because the core is connected from these settings. It is the database
  // that the empty one in the first commit falls back to.
  config.database = "appdb";
  auto core = make_core();
  ASSERT_TRUE(core);
  const RowChange upd = RowChange::update({{"id", "1"}}, {{"name", "x"}});
  const RowChange ins = RowChange::insert({{"id", "1"}, {"name", "y"}});
  // Built with the library's own function, so this test checks order and rollback, not the wording
  // of the statements.
  const std::string upd_sql = row_change_sql(Driver::SqlServer, "appdb", "t", upd);
  const std::string ins_sql = row_change_sql(Driver::SqlServer, "appdb", "t", ins);
  // The change and its row count travel in one batch, and the 1 tells the commit that exactly one
  // row was hit.
  server.on(upd_sql + ";\nSELECT @@ROWCOUNT", tds::Server::int_result("", {1}));
  tds::Response dup;
  // Error 2627 is SQL Server's key violation. Its text names PK_t, which has to reach the caller.
  dup.error(2627, 14, 1, "Violation of PRIMARY KEY constraint 'PK_t'.");
  dup.done(0x02, 0);
  server.on(ins_sql + ";\nSELECT @@ROWCOUNT", dup);
  tds::Response done;
  done.done(0, 0);
  server.on("COMMIT TRANSACTION", done);
  // The condition matters: under XACT_ABORT an error may already have ended the transaction, and a
  // bare ROLLBACK would then fail itself.
  server.on("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION", done);

  auto ok = apply_changes_in_transaction(*core, TableRef{"", {}, "t"}, {upd});
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(*ok, 1u);
  auto b = server.batches();
  // Gives the position of the first batch with this text. The list is a copy taken before the
  // second commit, so the positions belong to the first one.
  auto at = [&](const std::string& sql) { return std::find(b.begin(), b.end(), sql) - b.begin(); };
  EXPECT_LT(at("USE [appdb]"), at("SET XACT_ABORT ON; BEGIN TRANSACTION"));
  EXPECT_LT(at("SET XACT_ABORT ON; BEGIN TRANSACTION"), at(upd_sql + ";\nSELECT @@ROWCOUNT"));
  EXPECT_LT(at(upd_sql + ";\nSELECT @@ROWCOUNT"), at("COMMIT TRANSACTION"));

  // Leaves the entry of the successful commit out of the checks below.
  mark_history();
  // The second of three changes fails: the first is undone and the third must not be sent.
  auto failed = apply_changes_in_transaction(*core, TableRef{"appdb", {}, "t"}, {upd, ins, upd});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text.find("PK_t"), std::string::npos) << failed.error().text;
  EXPECT_TRUE(failed.error().text.ends_with("\n\nRolled back. Statement:\n" + ins_sql));
  EXPECT_EQ(count("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"), 1u);
  // One from the commit that succeeded and one from this one; a third would mean that the list
  // went on after the error.
  EXPECT_EQ(count(upd_sql + ";\nSELECT @@ROWCOUNT"), 2u);  // the third change never ran
  auto entries = history_entries();
  // The update that was rolled back keeps its entry, the failed insert gets one with its error,
  // and the change never sent gets none.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].origin, "grid");
  EXPECT_EQ(entries[1].origin, "grid");
  EXPECT_TRUE(entries[1].error);

  // No database asked for and none configured: nothing is applied.
  config.database.clear();
  auto bare = make_core();
  ASSERT_TRUE(bare);
  auto refused = apply_changes_in_transaction(*bare, TableRef{"", {}, "t"}, {upd});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("No database"), std::string::npos);
}

// A result read from [dbo].[my.t] beside [my].[t]: its columns name their
// table by its parts, and a commit of an edit made on it changes that table
// and no other.
TEST_F(MssqlSession, AGridCommitChangesTheTableTheResultCameFrom) {
  config.database = "appdb";
  auto core = make_core();
  ASSERT_TRUE(core);
  // Both results hold the same row, 1 and "a", so only the table parts carried by the columns can
  // tell them apart.
  auto result = [](std::vector<std::string> table, const char* other) {
    tds::Response r;
    r.columns({tds::from_table(col("id", tds::type::IntN, 4), table, "", true),
               tds::from_table(col(other, tds::type::NVarChar, 100), table)});
    r.row({Value::integer(1), Value::str("a")});
    r.done(0x10, 1);
    return r;
  };
  server.on("SELECT id, v FROM dbo.[my.t]", result({"dbo", "my.t"}, "v"));
  server.on("SELECT id, w FROM my.t", result({"my", "t"}, "w"));
  auto s = open(core, "appdb");
  ASSERT_TRUE(s) << s.error().text;
  auto run = spawn_session_run(*s, {"SELECT id, v FROM dbo.[my.t]", "SELECT id, w FROM my.t"},
                               RunOptions{});
  ASSERT_TRUE(wait_done(*run));
  const auto outcomes = outcomes_snapshot(*run);
  ASSERT_EQ(outcomes.size(), 2u);
  // The columns name schema and table only, so the database part stays empty. Joining the parts
  // with dots would lose where the schema ends and the table name begins.
  const TableRef dotted = origin_table(outcomes[0]->columns[0]);
  const TableRef plain = origin_table(outcomes[1]->columns[0]);
  EXPECT_EQ(dotted, (TableRef{"", "dbo", "my.t"}));
  EXPECT_EQ(plain, (TableRef{"", "my", "t"}));
  // The label leaves out dbo and puts brackets around a name with a dot in it, so the two tables
  // don't get the same label.
  EXPECT_EQ(table_ref_label(Driver::SqlServer, dotted), "[my.t]");
  EXPECT_EQ(table_ref_label(Driver::SqlServer, plain), "my.t");

  const RowChange upd = RowChange::update({{"id", "1"}}, {{"v", "x"}});
  // The commit names the session's database beside the table's parts.
  const std::string upd_sql =
      "UPDATE TOP (1) [appdb].[dbo].[my.t] SET [v] = N'x' WHERE [id] = N'1'";
  // Written out by hand, not built with row_change_sql, so the quoting of each part is checked as
  // well: any other text would leave the count below at 0.
  server.on(upd_sql + ";\nSELECT @@ROWCOUNT", tds::Server::int_result("", {1}));
  tds::Response done;
  done.done(0, 0);
  server.on("COMMIT TRANSACTION", done);
  server.on("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION", done);
  auto ok = apply_changes_in_transaction(*core, dotted, {upd});
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(*ok, 1u);
  EXPECT_EQ(count(upd_sql + ";\nSELECT @@ROWCOUNT"), 1u);
  size_t updates = 0;
  // rfind from position 0 finds only a batch that starts with the word, so an update of either
  // table counts and the total must still be 1.
  for (const std::string& b : server.batches()) updates += b.rfind("UPDATE ", 0) == 0;
  EXPECT_EQ(updates, 1u);
  EXPECT_EQ(count("COMMIT TRANSACTION"), 1u);
}

TEST_F(MssqlSession, DefinitionsAndObjectLists) {
  auto core = make_core();
  ASSERT_TRUE(core);
  // The server gives NULL both for an object that doesn't exist and for one the login may not see,
  // hence the two reasons in the error. Without a schema the lookup asks for dbo.
  server.on("SELECT OBJECT_DEFINITION(OBJECT_ID(N'[dbo].[p]'))",
            one_row({col("", tds::type::NVarChar, tds::kMax)}, {Value::null()}));
  // Registered without a USE, yet it also answers the statement when a switch stands in front of
  // it in the same batch.
  server.on("SELECT OBJECT_DEFINITION(OBJECT_ID(N'[s].[v]'))",
            one_row({col("", tds::type::NVarChar, tds::kMax)},
                    {Value::str("CREATE VIEW s.v AS SELECT 1")}));
  // Also leaves the pooled client in appdb, which the next lookup depends on.
  auto p = object_definition(*core, TableRef{"appdb", {}, "p"}, ObjectKind::Procedure);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text, "p not found (or no permission to view its definition)");
  // The switch is written in front of the statement in the same batch: to the
  // database asked for, or, without one, back to the login's database where
  // the previous lookup left the client elsewhere. Nothing goes alone.
  const std::string def_sql = "SELECT OBJECT_DEFINITION(OBJECT_ID(N'[s].[v]'))";
  auto bare = object_definition(*core, TableRef{"", "s", "v"}, ObjectKind::View);
  ASSERT_TRUE(bare) << bare.error().text;
  EXPECT_EQ(*bare, "CREATE VIEW s.v AS SELECT 1");
  EXPECT_EQ(count("USE [master];\n" + def_sql), 1u);
  EXPECT_EQ(count("USE [appdb];\n" + def_sql), 0u);
  auto v = object_definition(*core, TableRef{"appdb", "s", "v"}, ObjectKind::View);
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_EQ(*v, "CREATE VIEW s.v AS SELECT 1");
  EXPECT_EQ(count("USE [appdb];\n" + def_sql), 1u);
  EXPECT_EQ(count("USE [master];\n" + def_sql), 1u);
  EXPECT_EQ(count(def_sql), 0u);

  // Four result sets in one answer, read by their position: tables, routines, a third one without
  // rows, and schemas. Each but the last closes with a token that says more follows.
  tds::Response sets;
  sets.columns({col("", tds::type::NVarChar, 256), col("", tds::type::NVarChar, 256),
                col("", tds::type::NVarChar, 4), col("", tds::type::IntN, 8),
                col("", tds::type::IntN, 8), col("", tds::type::IntN, 8),
                col("", tds::type::IntN, 8), col("", tds::type::NVarChar, 38),
                col("", tds::type::NVarChar, 38), col("", tds::type::NVarChar, 200),
                col("", tds::type::NVarChar, 256)});
  // The type code is two characters wide and padded, so "U " with its blank has to be read as a
  // table.
  sets.row({Value::str("Sales"), Value::str("orders"), Value::str("U "), Value::integer(5),
            Value::integer(16384), Value::integer(8192), Value::integer(9),
            Value::str("2024-01-02 03:04:05"), Value::str("2024-01-02 03:04:05"), Value::str(""),
            Value::str("Latin1_General_CI_AS")});
  sets.done_more(1, true);
  sets.columns({col("", tds::type::NVarChar, 256), col("", tds::type::NVarChar, 256),
                col("", tds::type::NVarChar, 4)});
  // PC marks a CLR procedure, which is listed as an ordinary procedure.
  sets.row({Value::str("dbo"), Value::str("clr"), Value::str("PC")});
  sets.done_more(1, true);
  sets.columns({col("", tds::type::NVarChar, 256), col("", tds::type::NVarChar, 256),
                col("", tds::type::NVarChar, 256), col("", tds::type::NVarChar, 256),
                col("", tds::type::NVarChar, 20), col("", tds::type::NVarChar, 200)});
  // Sent although it has no rows: without it the schemas would arrive third and be read as
  // something else.
  sets.done_more(0, true);
  sets.columns({col("", tds::type::NVarChar, 256)});
  sets.row({Value::str("dbo")});
  sets.row({Value::str("Sales")});
  sets.done(0x10, 2);
  server.on(catalog::mssql_objects_sql(), sets);
  auto objects = list_schema_objects(*core, "appdb");
  ASSERT_TRUE(objects) << objects.error().text;
  ASSERT_EQ(objects->tables.size(), 1u);
  // A table outside dbo carries its schema in its name.
  EXPECT_EQ(objects->tables[0].name, "Sales.orders");
  EXPECT_EQ(objects->tables[0].data_length, 16384u);
  ASSERT_EQ(objects->routines.size(), 1u);
  EXPECT_EQ(objects->routines[0].kind, ObjectKind::Procedure);
  EXPECT_EQ(objects->schemas, (std::vector<std::string>{"dbo", "Sales"}));
  EXPECT_EQ(count("USE [appdb];\n" + catalog::mssql_objects_sql()), 1u);
  EXPECT_EQ(count(catalog::mssql_objects_sql()), 0u);
}

TEST_F(MssqlSession, PageQueriesWithoutDatabaseSendNoUse) {
  auto core = make_core();
  ASSERT_TRUE(core);
  auto run = new_run_state();
  // Called directly, so the statement runs on this thread and the run is over when the call
  // returns, with no wait needed.
  pooled_statement_task(core, "SELECT 1", run, "");
  ASSERT_TRUE(run->is_done());
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outcome_cell_text(*outs[0], 0, 0), "1");
  // An empty database name must not turn into a switch. rfind from position 0 matches only at the
  // start, so a USE in front of another statement would be caught too.
  for (const auto& b : server.batches()) EXPECT_EQ(b.rfind("USE", 0), std::string::npos) << b;
}

}  // namespace
