// Sessions on the test PostgreSQL: console runs, stop and cancel, USE,
// catalog reads of a database with schemas, views, partitions, triggers and
// an extension, definitions, kills and grid commits.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "core/driver/driver.h"
#include "core/driver/postgres_pool.h"
#include "core/history.h"
#include "core/runtime.h"
#include "core/session/session.h"
#include "core/sql/quote.h"
#include "core/url.h"
#include "session_test_support.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::sql;
using namespace quarn::core::session;
using namespace std::chrono_literals;

namespace {

using quarn::test::postgres_pool;
using quarn::test::unique_name;
using quarn::test::wait_done;

// Drives sessions against a live PostgreSQL server and checks what runs, catalog reads, kills and
// grid edits give back. Each fixture test connects a core of its own and fills a three-row table
// under a unique name. Fixture SQL and many checks go through pooled connections, while spawned
// runs use a session's console connection, so a check can look at the server while the console is
// busy. Cores that differ in one setting are made from a copy of the shared configuration, and
// they share one history. The two connect tests at the end need no database: they listen on
// loopback themselves and measure how the first connect gives up.
class PgSession : public quarn::test::SessionTest {
 protected:
  // The core must be connected before the table is made, because exec borrows its connection from
  // the core's pool. Safe mode is off here, so tests that want it ask for it through core_with.
  void SetUp() override {
    QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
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
    exec("CREATE TABLE " + table + " (id int PRIMARY KEY, name text NOT NULL)");
    exec("INSERT INTO " + table + " VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  }
  // The order matters: sessions end first, the table goes while the core is still open, and
  // databases go last. PostgreSQL refuses to drop a database that still has connections, so the
  // drops follow the closing of the cores and run from the postgres database.
  void TearDown() override {
    end_sessions();
    // A fatal assertion in SetUp leaves core null, yet TearDown still runs; there is then no table
    // or database to drop.
    if (!core) return;
    exec("DROP TABLE IF EXISTS " + table);
    for (auto& c : extra_cores) close_session(*c);
    close_session(*core);
    for (const auto& d : dropped_databases) exec_in("postgres", "DROP DATABASE IF EXISTS " + d);
  }

  // A fatal assertion returns from the helper alone, so the calling test goes on after a failed
  // statement. The SQL is part of the message because several callers run long lists of
  // statements.
  void exec_in(const std::string& db, const std::string& sql) {
    auto rows = driver::postgres_pooled_conn(postgres_pool(*core), db, sql);
    ASSERT_TRUE(rows) << sql << ": " << rows.error().text;
  }
  void exec(const std::string& sql) { exec_in(config.database, sql); }
  // Gives the first cell of the first row as text; an empty db means the core's own database. A
  // failed query or one without rows yields an empty string, and SQL NULL yields the text NULL, so
  // an empty string result looks the same as no row.
  std::string scalar(const std::string& sql, const std::string& db = {}) {
    auto rows = session_conn_for_database(*core, db, sql);
    EXPECT_TRUE(rows) << rows.error().text;
    if (!rows || rows->rows.empty() || rows->rows[0].empty()) return {};
    return rows->rows[0][0].value_or("NULL");
  }
  // Connects another core from a changed copy of the configuration and leaves config as it was.
  // The core is kept in extra_cores so that TearDown closes it. A failed connect is recorded and
  // gives nullptr, which callers must check before use.
  SessionCorePtr core_with(const std::function<void(ConnectionConfig&)>& change) {
    ConnectionConfig c = config;
    change(c);
    auto made = connect_and_read_server_info(c, password, history);
    EXPECT_TRUE(made) << made.error().text;
    if (!made) return nullptr;
    extra_cores.push_back(*made);
    return *made;
  }
  // The entries written since the mark.
  std::vector<HistoryEntry> history_entries() {
    // The qualified name is needed: inside this class the plain name means this method and would
    // hide the free function.
    auto all = quarn::core::history_entries(*history);
    // Erasing from the front relies on the history listing its oldest entries first and not
    // shrinking after the mark.
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(history_mark));
    return all;
  }
  void mark_history() { history_mark = quarn::core::history_entries(*history).size(); }
  // While no mark is set this is 0, and history_entries returns the whole history.
  size_t history_mark = 0;

  ConnectionConfig config;
  std::string password;
  std::shared_ptr<HistoryStore> history;
  SessionCorePtr core;
  std::vector<SessionCorePtr> extra_cores;
  std::vector<std::string> dropped_databases;
  std::string table;
};

TEST_F(PgSession, CoreKeepsItsFirstConnection) {
  // Searching backwards from position 0 can match at the very start alone, which makes this a test
  // for a prefix.
  EXPECT_EQ(core->server_version.rfind("PostgreSQL 15.", 0), 0u) << core->server_version;
  // "PostgreSQL " is 11 characters long, so the search begins at the version number. Finding no
  // further space shows that the platform and build text of the server's full version string was
  // left out.
  EXPECT_EQ(core->server_version.find(' ', 11), std::string::npos);
  EXPECT_GT(core->server_session_id, 0u);

  // With no database configured, the core falls back to postgres, as the idle count under that
  // name shows.
  auto bare = core_with([](ConnectionConfig& c) { c.database.clear(); });
  ASSERT_TRUE(bare);
  // The connection that read the server information is parked in the pool instead of being closed.
  EXPECT_EQ(driver::postgres_idle_count(postgres_pool(*bare), "postgres"), 1u);
  auto s = open(bare);
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ((*s)->database(), "postgres");
  // Its console, opened when first needed, is the core's first connection.
  ASSERT_TRUE(connect_console(*s));
  // The idle count falls from 1 to 0 because the console took the parked connection; a newly
  // opened one would have left it at 1.
  EXPECT_EQ(driver::postgres_idle_count(postgres_pool(*bare), "postgres"), 0u);
  EXPECT_TRUE((*s)->cancel_method() == driver::CancelMethod::CancelRequest);
  // scalar asks the fixture's core, which has a database configured; the same query with an empty
  // name on the bare core answers postgres.
  EXPECT_EQ(scalar("SELECT current_database()"), config.database);
  auto rows = session_conn_for_database(*bare, "", "SELECT current_database()");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->rows[0][0], "postgres");
}

// The first connect reads the version and the process id in one message
// with the read-only setting, on an address (connected on the calling
// thread) as on a name (connected on a thread of its own); the console then
// takes that very connection.
TEST_F(PgSession, FirstConnectReadsVersionPidAndSetting) {
  // An empty host keeps the one from the URL, so the four cases pair two ways of naming the server
  // with both read-only settings.
  struct Case {
    const char* host;
    bool read_only;
  };
  for (const Case& c :
       {Case{"", false}, Case{"", true}, Case{"localhost", false}, Case{"localhost", true}}) {
    SCOPED_TRACE(std::string(*c.host ? c.host : "the URL's address") +
                 (c.read_only ? ", read-only" : ""));
    auto made = core_with([&](ConnectionConfig& cc) {
      if (*c.host) cc.host = c.host;
      cc.read_only = c.read_only;
    });
    ASSERT_TRUE(made);
    EXPECT_EQ(made->server_version.rfind("PostgreSQL 15.", 0), 0u) << made->server_version;
    auto s = open(made);
    ASSERT_TRUE(s) << s.error().text;
    // Both values are read through the console itself. An equal process id proves that it is the
    // connection opened by the first connect, and the setting shows what that connection was told.
    auto run = spawn_session_run(
        *s, {"SELECT pg_backend_pid()::text, current_setting('default_transaction_read_only')"},
        RunOptions{});
    ASSERT_TRUE(wait_done(*run));
    auto outs = outcomes_snapshot(*run);
    ASSERT_EQ(outs.size(), 1u);
    ASSERT_EQ(outcome_row_count(*outs[0]), 1u);
    EXPECT_EQ(outcome_cell_text(*outs[0], 0, 0), std::to_string(made->server_session_id));
    EXPECT_EQ(outcome_cell_text(*outs[0], 0, 1), c.read_only ? "on" : "off");
  }
}

TEST_F(PgSession, ReadOnlyRefusesWrites) {
  auto ro = core_with([](ConnectionConfig& c) { c.read_only = true; });
  ASSERT_TRUE(ro);
  auto s = open(ro);
  ASSERT_TRUE(s);
  RunOptions stop;
  // With this option the run ends at the refused DELETE, so SELECT 2 leaves no outcome and two are
  // expected instead of three.
  stop.stop_on_error = true;
  auto run =
      spawn_session_run(*s, {"SELECT * FROM " + table, "DELETE FROM " + table, "SELECT 2"}, stop);
  ASSERT_TRUE(wait_done(*run));
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outcome_row_count(*outs[0]), 3u);
  EXPECT_EQ(outcome_error(*outs[1]), "Blocked: DELETE isn't allowed on a read-only connection");
  // The count comes from the fixture's writable core, so it checks the table itself and not what
  // the read-only session reports.
  EXPECT_EQ(scalar("SELECT count(*) FROM " + table), "3");
}

TEST_F(PgSession, SafeModeNoteAndRowCap) {
  auto safe = core_with([](ConnectionConfig& c) { c.safe_mode = true; });
  ASSERT_TRUE(safe);
  auto s = open(safe);
  ASSERT_TRUE(s);
  RunOptions cap;
  // The series yields 5 rows and the cap keeps 2 of them.
  cap.row_cap = 2;
  const std::string del = "DELETE FROM " + table;
  auto run = spawn_session_run(*s, {"SELECT generate_series(1, 5)", del}, cap);
  ASSERT_TRUE(wait_done(*run));
  auto outs = outcomes_snapshot(*run);
  // The held-back DELETE gets no outcome of its own. It appears in the run's note instead, after a
  // blank line, and the table keeps its 3 rows.
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outcome_row_count(*outs[0]), 2u);
  auto note = run_note(*run);
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->ends_with("\n\n" + del));
  EXPECT_EQ(scalar("SELECT count(*) FROM " + table), "3");
}

TEST_F(PgSession, StopDuringSleepEndsQuicklyOnTheSameConnection) {
  auto s = open(core);
  ASSERT_TRUE(s);
  // The console is opened when first needed, so it is connected here to have a process id to
  // compare with after the stop.
  ASSERT_TRUE(connect_console(*s));
  const uint32_t pid = (*s)->server_session_id();
  auto run = spawn_session_run(*s, {"SELECT pg_sleep(30)", "SELECT 'never'"}, RunOptions{});
  // Gives the sleep time to reach the server, so that the stop meets a running statement.
  std::this_thread::sleep_for(300ms);
  const auto at = Clock::now();
  stop(*s);
  ASSERT_TRUE(wait_done(*run, 20s));
  EXPECT_LT(quarn::test::report_stop("PostgreSQL run", Clock::now() - at), quarn::test::kStopBound);
  // The statement after the stopped one is not started and leaves no outcome.
  ASSERT_EQ(outcomes_snapshot(*run).size(), 1u);
  EXPECT_EQ(outcomes_snapshot(*run)[0]->current_state(), OutcomeState::Stopped);
  auto next = spawn_session_run(*s, {"SELECT pg_backend_pid()"}, RunOptions{});
  ASSERT_TRUE(wait_done(*next));
  // The same process id shows that the stop cancelled the statement and kept the connection; a
  // reconnect would have a different one.
  EXPECT_EQ(outcome_cell_text(*outcomes_snapshot(*next)[0], 0, 0), std::to_string(pid));
}

// The statement started right after a stop runs to its end: the stop's
// cancel request never reaches it.
TEST_F(PgSession, TheStatementAfterAStopRunsToItsEnd) {
  auto s = open(core);
  ASSERT_TRUE(s);
  ASSERT_TRUE(connect_console(*s));
  const std::string pid = std::to_string((*s)->server_session_id());
  // The race between a late cancel and the next statement depends on timing, so it is tried three
  // times on one connection.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto run = spawn_session_run(*s, {"SELECT pg_sleep(30)"}, RunOptions{});
    // Asks over a pooled connection until the server reports the console as active, for at most
    // 2000 waits of 5 ms, about 10 s plus the queries. A stop sent earlier might find no statement
    // to cancel.
    for (int i = 0; i < 2000; ++i) {
      if (scalar("SELECT state FROM pg_stat_activity WHERE pid = " + pid) == "active") break;
      std::this_thread::sleep_for(5ms);
    }
    stop(*s);
    ASSERT_TRUE(wait_done(*run, 20s));
    // Half a second keeps the statement running long enough for a stray cancel request to hit it,
    // which would end it in a state other than Done.
    auto next = spawn_session_run(*s, {"SELECT pg_sleep(0.5), 'next'"}, RunOptions{});
    ASSERT_TRUE(wait_done(*next, 20s));
    auto outs = outcomes_snapshot(*next);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0]->current_state(), OutcomeState::Done) << outcome_message_text(*outs[0]);
  }
}

TEST_F(PgSession, UseFailsAndLeavesTheDatabase) {
  auto s = open(core);
  ASSERT_TRUE(s);
  // PostgreSQL has no USE statement, so the first one fails. Without stop_on_error the run carries
  // on, which is why there are two outcomes.
  auto run = spawn_session_run(*s, {"USE shop", "SELECT 1"}, RunOptions{});
  ASSERT_TRUE(wait_done(*run));
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_TRUE(outcome_error(*outs[0]));
  EXPECT_EQ((*s)->database(), config.database);

  // Switching the database connects the console anew.
  const uint32_t pid = (*s)->server_session_id();
  // A PostgreSQL connection belongs to one database for its whole life, so moving to another needs
  // a new server process and the id changes.
  auto moved = switch_session_database(**s, "postgres");
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_NE((*s)->server_session_id(), pid);
  auto where = spawn_session_run(*s, {"SELECT current_database()"}, RunOptions{});
  ASSERT_TRUE(wait_done(*where));
  EXPECT_EQ(outcome_cell_text(*outcomes_snapshot(*where)[0], 0, 0), "postgres");
  EXPECT_EQ(session_password_in_use(**s), password);
}

TEST_F(PgSession, CatalogOfADatabaseWithSchemasPartitionsAndAnExtension) {
  // A database of its own keeps the exact lists and counts below free of objects made by other
  // tests.
  const std::string db = unique_name("cat");
  exec_in("postgres", "CREATE DATABASE " + db);
  dropped_databases.push_back(db);
  const std::string fn_body = " RETURNS int LANGUAGE sql AS 'SELECT 1'";
  // The order follows the dependencies: the schema before its tables, the parent before the
  // foreign key, the partitioned table before its partition, and the trigger function before the
  // trigger.
  for (const std::string& sql : std::vector<std::string>{
           "CREATE SCHEMA app",
           "CREATE EXTENSION pg_trgm",
           "CREATE TABLE app.parent (a int, b int, title text DEFAULT 'x', PRIMARY KEY (a, b))",
           "COMMENT ON TABLE app.parent IS 'parents'",
           "CREATE TABLE child (id serial PRIMARY KEY, pa int, pb int, g int GENERATED ALWAYS AS "
           "(pa * 2) "
           "STORED, i bigint GENERATED BY DEFAULT AS IDENTITY, FOREIGN KEY (pa, pb) REFERENCES "
           "app.parent (a, b) ON DELETE CASCADE)",
           "CREATE INDEX child_expr ON child (lower(g::text)) WHERE pa > 0",
           "CREATE TABLE measures (at date NOT NULL, v int) PARTITION BY RANGE (at)",
           "CREATE TABLE measures_2024 PARTITION OF measures FOR VALUES FROM ('2024-01-01') TO "
           "('2025-01-01')",
           "CREATE VIEW app.v AS SELECT a FROM app.parent",
           "CREATE MATERIALIZED VIEW mv AS SELECT 1 AS one",
           "CREATE FUNCTION f(int)" + fn_body,
           "CREATE FUNCTION f(text)" + fn_body,
           "CREATE PROCEDURE p() LANGUAGE sql AS 'SELECT 1'",
           "CREATE FUNCTION trg_fn() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN RETURN NEW; END'",
           "CREATE TRIGGER trg BEFORE INSERT OR UPDATE ON child FOR EACH ROW EXECUTE FUNCTION "
           "trg_fn()",
       }) {
    exec_in(db, sql);
  }

  auto objects = list_schema_objects(*core, db);
  ASSERT_TRUE(objects) << objects.error().text;
  EXPECT_EQ(objects->database, db);
  // The list is not alphabetical: public comes before app.
  EXPECT_EQ(objects->schemas, (std::vector<std::string>{"public", "app"}));
  // Names outside public carry their schema, as in app.parent, while those in public stand bare.
  // The pointer leads into objects, and null means that the name is not listed.
  auto table_of = [&](const std::string& n) -> const TableInfo* {
    for (const auto& t : objects->tables) {
      if (t.name == n) return &t;
    }
    return nullptr;
  };
  ASSERT_TRUE(table_of("app.parent"));
  EXPECT_EQ(table_of("app.parent")->schema, "app");
  // The engine field holds the storage kind here: heap for a plain table, partitioned for a
  // partitioned parent, materialized for a materialized view and nothing for a plain view.
  EXPECT_EQ(table_of("app.parent")->engine, "heap");
  EXPECT_EQ(table_of("app.parent")->comment, "parents");
  ASSERT_TRUE(table_of("measures"));
  EXPECT_EQ(table_of("measures")->engine, "partitioned");
  EXPECT_EQ(table_of("measures")->kind, ObjectKind::Table);
  ASSERT_TRUE(table_of("mv"));
  EXPECT_EQ(table_of("mv")->kind, ObjectKind::View);
  EXPECT_EQ(table_of("mv")->engine, "materialized");
  ASSERT_TRUE(table_of("app.v"));
  EXPECT_EQ(table_of("app.v")->kind, ObjectKind::View);
  EXPECT_EQ(table_of("app.v")->engine, "");
  // The extension's functions are not listed; ours are, overloads twice.
  size_t fs = 0;
  for (const auto& r : objects->routines) {
    // similarity is a function that pg_trgm installs, so finding it would mean that extension
    // members had slipped into the list.
    EXPECT_EQ(r.name.find("similarity"), std::string::npos) << r.name;
    if (r.name == "f") ++fs;
  }
  EXPECT_EQ(fs, 2u);
  EXPECT_TRUE(std::any_of(
      objects->routines.begin(), objects->routines.end(),
      [](const RoutineInfo& r) { return r.name == "p" && r.kind == ObjectKind::Procedure; }));
  ASSERT_EQ(objects->triggers.size(), 1u);
  EXPECT_EQ(objects->triggers[0].name, "trg");
  EXPECT_EQ(objects->triggers[0].table, "child");
  EXPECT_EQ(objects->triggers[0].timing, "BEFORE");
  // One trigger on two events is one entry with its events joined, not two entries.
  EXPECT_EQ(objects->triggers[0].event, "INSERT, UPDATE");
  EXPECT_TRUE(objects->events.empty());

  auto schema = load_table_columns_and_keys(*core, db, false);
  ASSERT_TRUE(schema) << schema.error().text;
  const auto* child = (*schema)->table_columns("child");
  ASSERT_TRUE(child);
  // The columns are id, pa, pb, g and i in the order of the CREATE TABLE, so index 3 below is the
  // generated g and index 4 the identity i.
  ASSERT_EQ(child->size(), 5u);
  EXPECT_EQ((*child)[0].extra, "SERIAL");
  EXPECT_EQ((*child)[0].key, "PRI");
  EXPECT_EQ((*child)[3].extra, "GENERATED");
  EXPECT_EQ((*child)[4].extra, "IDENTITY");
  ASSERT_EQ((*schema)->foreign_keys.size(), 1u);
  const auto& fk = (*schema)->foreign_keys[0];
  EXPECT_EQ(fk.table, "child");
  // The schema of the referenced table is part of ref_table, and ref_schema holds the database
  // name.
  EXPECT_EQ(fk.ref_table, "app.parent");
  EXPECT_EQ(fk.ref_schema, db);
  // A key over two columns is one entry whose columns keep their declared order.
  EXPECT_EQ(fk.columns, (std::vector<std::string>{"pa", "pb"}));
  EXPECT_EQ(fk.on_delete, "CASCADE");
  // The table states no ON UPDATE rule, and PostgreSQL's default for it is NO ACTION.
  EXPECT_EQ(fk.on_update, "NO ACTION");
  EXPECT_TRUE((*schema)->table_columns("measures_2024"));

  auto idx = load_table_indexes(*core, TableRef{db, "app", "parent"});
  ASSERT_TRUE(idx) << idx.error().text;
  ASSERT_EQ(idx->size(), 1u);
  EXPECT_EQ((*idx)[0].columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE((*idx)[0].primary && (*idx)[0].unique);
  EXPECT_EQ((*idx)[0].index_type, "BTREE");
  // An empty schema finds a table in public. The child also has its primary key index, so the one
  // of interest is looked up by name.
  auto cidx = load_table_indexes(*core, TableRef{db, "", "child"});
  ASSERT_TRUE(cidx);
  auto expr = std::find_if(cidx->begin(), cidx->end(),
                           [](const IndexInfo& i) { return i.name == "child_expr"; });
  ASSERT_NE(expr, cidx->end());
  EXPECT_EQ(expr->where, "(pa > 0)");
  EXPECT_FALSE(expr->has_comment);
  // An indexed expression has no column name, so its text stands in the column list.
  EXPECT_NE(expr->columns[0].find("lower"), std::string::npos);
  auto key = load_table_structure(*core, TableRef{db, "app", "parent"});
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, (std::vector<std::string>{"a", "b"}));
  // A table that does not exist gives an empty list and no error, unlike object_definition, which
  // reports it as not found.
  auto none = load_table_indexes(*core, TableRef{db, "", "missing_table"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto mv = object_definition(*core, TableRef{db, "", "mv"}, ObjectKind::View);
  ASSERT_TRUE(mv) << mv.error().text;
  // The same View kind gives a different heading here, because PostgreSQL has no OR REPLACE for
  // materialized views.
  EXPECT_EQ(mv->rfind("CREATE MATERIALIZED VIEW \"public\".\"mv\" AS\n", 0), 0u) << *mv;
  auto v = object_definition(*core, TableRef{db, "app", "v"}, ObjectKind::View);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->rfind("CREATE OR REPLACE VIEW \"app\".\"v\" AS\n", 0), 0u);
  // Both overloads of f come back in one text, parted by a semicolon and a blank line, with no
  // semicolon after the last.
  auto f = object_definition(*core, TableRef{db, "", "f"}, ObjectKind::Function);
  ASSERT_TRUE(f) << f.error().text;
  EXPECT_NE(f->find(";\n\n"), std::string::npos);
  EXPECT_FALSE(f->ends_with(";"));
  auto t = object_definition(*core, TableRef{db, "", "trg"}, ObjectKind::Trigger);
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_TRUE(t->ends_with(";"));
  auto e = object_definition(*core, TableRef{db, "", "x"}, ObjectKind::Event);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text, "PostgreSQL has no events");
  auto gone = object_definition(*core, TableRef{db, "", "nope"}, ObjectKind::Function);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "nope not found");
  auto ddl = object_definition(*core, TableRef{db, "app", "parent"}, ObjectKind::Table);
  ASSERT_TRUE(ddl) << ddl.error().text;
  EXPECT_EQ(ddl->rfind("CREATE TABLE \"app\".\"parent\" (\n", 0), 0u) << *ddl;
  EXPECT_NE(ddl->find("PRIMARY KEY (\"a\", \"b\")"), std::string::npos) << *ddl;
  auto missing = object_definition(*core, TableRef{db, "", "nope"}, ObjectKind::Table);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "nope not found");

  EXPECT_EQ(*count_rows_exact(*core, TableRef{db, "app", "parent"}), 0u);
}

TEST_F(PgSession, KillsAndReportsWhatCouldNotBeSignalled) {
  auto s = open(core);
  ASSERT_TRUE(s);
  ASSERT_TRUE(connect_console(*s));
  const uint32_t pid = (*s)->server_session_id();
  auto run = spawn_session_run(*s, {"SELECT pg_sleep(30)"}, RunOptions{});
  // Lets the sleep begin, so that the kill strikes during a statement and the run has an error to
  // report.
  std::this_thread::sleep_for(300ms);
  auto killed = kill_server_session(*core, pid, false);
  ASSERT_TRUE(killed) << killed.error().text;
  ASSERT_TRUE(wait_done(*run, 20s));
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_TRUE(outcome_error(*outs[0]));

  // A process id that no server process has.
  auto unknown = kill_server_session(*core, 999999, false);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().text.find("999999 could not be signalled"), std::string::npos);
}

TEST_F(PgSession, ChangesApplyAllOrNothing) {
  // Leaves out what was recorded earlier, so that the count of entries covers the failing commit
  // alone.
  mark_history();
  // The update of row 1 succeeds, then the insert of id 2 breaks the primary key and takes the
  // update back with it: the names stay a,b,c. The empty database in the reference stands for the
  // connection's own, as the history entry shows.
  auto dup = apply_changes_in_transaction(*core, TableRef{"", {}, table},
                                          {RowChange::update({{"id", "1"}}, {{"name", "A"}}),
                                           RowChange::insert({{"id", "2"}, {"name", "x"}})});
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().text.find("duplicate key"), std::string::npos) << dup.error().text;
  EXPECT_NE(dup.error().text.find("\n\nRolled back. Statement:\nINSERT INTO"), std::string::npos);
  EXPECT_EQ(scalar("SELECT string_agg(name, ',' ORDER BY id) FROM " + table), "a,b,c");
  auto entries = history_entries();
  // Each attempted statement has an entry. The first keeps its 1 affected row although it was
  // rolled back, and the second carries the error.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].origin, "grid");
  EXPECT_EQ(entries[0].database, config.database);
  EXPECT_EQ(entries[0].affected, 1u);
  EXPECT_EQ(entries[1].origin, "grid");
  EXPECT_TRUE(entries[1].error);

  auto ok = apply_changes_in_transaction(
      *core, TableRef{config.database, {}, table},
      {RowChange::update({{"id", "1"}}, {{"name", "A"}}), RowChange::remove({{"id", "3"}})});
  ASSERT_TRUE(ok) << ok.error().text;
  // One row updated and one removed add up to 2.
  EXPECT_EQ(*ok, 2u);
  // Row 3 is already gone, so the delete matches nothing. That counts as an error and not as zero
  // changes, because the row on the grid no longer agrees with the table.
  auto stale = apply_changes_in_transaction(*core, TableRef{config.database, {}, table},
                                            {RowChange::remove({{"id", "3"}})});
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().text.find("changed or removed"), std::string::npos);
  EXPECT_EQ(scalar("SELECT string_agg(name, ',' ORDER BY id) FROM " + table), "A,b");
  // The connection went back to the pool outside any transaction.
  EXPECT_EQ(scalar("SELECT count(*) FROM " + table), "2");
}

// Beside schema.t stand public."schema.t" and "Public".t: a result read from
// each names its own table by its parts, and counting, the definition and
// a committed edit reach that table and leave the others as they were.
TEST_F(PgSession, ANameWithADotOrAnUpperCaseSchemaReachesOnlyItsTable) {
  const std::string schema = unique_name("my");
  // Dropping the first two letters removes "my", so both schema names share one unique ending. The
  // capital P makes quotes necessary, since PostgreSQL folds unquoted names to lower case.
  const std::string upper = "Public" + schema.substr(2);
  exec("CREATE SCHEMA " + schema + "; CREATE SCHEMA \"" + upper + "\"");
  // These are the SQL spellings. The arrays parts and labels below run in the same order and
  // describe the same three tables.
  const std::string names[] = {schema + ".t", "public.\"" + schema + ".t\"", "\"" + upper + "\".t"};
  for (const std::string& n : names) {
    exec("CREATE TABLE " + n + " (id int PRIMARY KEY, v text); INSERT INTO " + n +
         " VALUES (1, 'old')");
  }
  const quarn::core::TableRef parts[] = {{config.database, schema, "t"},
                                         {config.database, "public", schema + ".t"},
                                         {config.database, upper, "t"}};
  // A label leaves out public, so the dotted table name must be quoted; unquoted it would read the
  // same as the first label.
  const std::string labels[] = {schema + ".t", "\"" + schema + ".t\"", "\"" + upper + "\".t"};
  auto s = open(core);
  ASSERT_TRUE(s);
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    auto run = spawn_session_run(*s, {"SELECT id, v FROM " + names[i]}, RunOptions{});
    ASSERT_TRUE(wait_done(*run));
    auto outs = outcomes_snapshot(*run);
    ASSERT_EQ(outs.size(), 1u);
    ASSERT_EQ(outs[0]->columns.size(), 2u);
    // The origin comes from the result's column information, not from the text of the query, and
    // is used for each call below.
    const quarn::core::TableRef origin = quarn::core::origin_table(outs[0]->columns[1]);
    EXPECT_EQ(origin, parts[i]);
    EXPECT_EQ(sql::table_ref_label(Driver::Postgres, origin), labels[i]);
    // The catalog knows it by the same label, with its key.
    auto keys = load_table_structure(*core, origin);
    ASSERT_TRUE(keys) << keys.error().text;
    EXPECT_EQ(*keys, (std::vector<std::string>{"id"}));
    EXPECT_EQ(*count_rows_exact(*core, origin), 1u);
    auto ddl = object_definition(*core, origin, ObjectKind::Table);
    ASSERT_TRUE(ddl) << ddl.error().text;
    EXPECT_EQ(ddl->rfind("CREATE TABLE " + sql::quote_table(Driver::Postgres, origin) + " (", 0),
              0u)
        << *ddl;
    auto applied = apply_changes_in_transaction(*core, origin,
                                                {RowChange::update({{"id", "1"}}, {{"v", "new"}})});
    ASSERT_TRUE(applied) << applied.error().text;
    EXPECT_EQ(*applied, 1u);
    for (size_t j = 0; j < std::size(names); ++j) {
      // Earlier rounds have already changed their tables. With i at 1, the first two hold new and
      // the third must still hold old.
      EXPECT_EQ(scalar("SELECT v FROM " + names[j]), j <= i ? "new" : "old") << names[j];
    }
  }
  // The second table lives in public, so dropping the two schemas does not remove it.
  exec("DROP SCHEMA " + schema + " CASCADE; DROP SCHEMA \"" + upper + "\" CASCADE; DROP TABLE " +
       names[1]);
}

TEST_F(PgSession, PooledStatementsUseTheConnectionsDatabase) {
  auto bare = core_with([](ConnectionConfig& c) { c.database.clear(); });
  ASSERT_TRUE(bare);
  auto run = new_run_state();
  // The task is called directly and the run is done when it returns, so no wait is needed.
  pooled_statement_task(bare, "SELECT current_database()", run, "");
  ASSERT_TRUE(run->is_done());
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outcome_cell_text(*outs[0], 0, 0), "postgres");
}

// A server that lets the login through and then never answers a
// statement: the first connect to its address, which needs no thread of its
// own, is still bounded at 14 s and says so.
TEST(PgSessionConnect, FirstConnectSilentAfterTheLoginTimesOut) {
  uint16_t port = 0;
  const int fd = quarn::test::listen_on_loopback(port, 4);
  ASSERT_GE(fd, 0);
  // Plays the server for a single connection; it reads the startup message in full before it
  // answers.
  std::thread server([fd] {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return;
    // The startup message: its length, then the rest of it.
    unsigned char head[4];
    if (::recv(c, head, 4, MSG_WAITALL) != 4) return ::close(c), void();
    // The length is sent with its highest byte first and counts its own 4 bytes: a value of 20
    // means that 16 more follow.
    std::string rest((head[0] << 24 | head[1] << 16 | head[2] << 8 | head[3]) - 4, '\0');
    if (::recv(c, rest.data(), rest.size(), MSG_WAITALL) != static_cast<ssize_t>(rest.size())) {
      return ::close(c), void();
    }
    // AuthenticationOk, then ReadyForQuery (idle); the query is never answered.
    static const unsigned char ok[] = {'R', 0, 0, 0, 8, 0, 0, 0, 0, 'Z', 0, 0, 0, 5, 'I'};
    (void)::send(c, ok, sizeof ok, MSG_NOSIGNAL);
    char sink[256];
    // Reads and drops the query without answering, and keeps the connection open until the client
    // closes it, which ends the loop and the thread.
    while (::recv(c, sink, sizeof sink, 0) > 0) {
    }
    ::close(c);
  });
  ConnectionConfig c;
  c.driver = Driver::Postgres;
  c.host = "127.0.0.1";
  c.port = port;
  c.user = "u";
  // With TLS allowed, libpq could send an SSL request first, and the thread above would take that
  // for the startup message.
  c.ssl_mode = SslMode::Disable;
  auto made = connect_and_read_server_info(c, "", std::make_shared<HistoryStore>());
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  // The thread is joined before the fatal assertions, because returning with a joinable
  // std::thread would terminate the program. The shutdown above also wakes accept on Linux if no
  // client ever came.
  server.join();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text, "Timed out after 14 s");
  EXPECT_EQ(made.error().kind, DbErrorKind::Connect);
}

// A server that takes the connection and never answers, behind two host
// names: libpq gives each of them its own 12 s, the first connect is bounded
// at 14 s and says so.
TEST(PgSessionConnect, FirstConnectTimeOutNamesItsWait) {
  uint16_t port = 0;
  // Nothing here calls accept: the kernel completes the connection from the backlog, so the client
  // is connected and then waits for a reply that does not come.
  const int fd = quarn::test::listen_on_loopback(port, 8);
  ASSERT_GE(fd, 0);
  ConnectionConfig c;
  c.driver = Driver::Postgres;
  // The same address twice makes two hosts for libpq. At 12 s each they could take 24 s, so the 14
  // s bound is what ends the wait.
  c.host = "127.0.0.1,127.0.0.1";
  c.port = port;
  c.user = "u";
  c.ssl_mode = SslMode::Disable;
  auto made = connect_and_read_server_info(c, "p", std::make_shared<HistoryStore>());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text, "Timed out after 14 s");
  EXPECT_EQ(made.error().kind, DbErrorKind::Connect);
  ::close(fd);
}

}  // namespace
