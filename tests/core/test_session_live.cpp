// What an open connection's sessions take over while it is open, on the test
// PostgreSQL and MariaDB: settings saved since it opened rule its next
// statements, one call stops the runs of all its sessions on the server, and
// a table made after the catalog was cached is read from the server.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/history.h"
#include "core/runtime.h"
#include "core/session/session.h"
#include "core/sql/limit.h"
#include "core/url.h"
#include "session_test_support.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::session;
using namespace std::chrono_literals;

namespace {

using quarn::test::unique_name;
using quarn::test::wait_done;

using Server = quarn::test::LiveServer;

std::string sleep_sql(Driver d, const std::string& alias) {
  return d == Driver::Postgres ? "SELECT pg_sleep(47) AS " + alias : "SELECT SLEEP(47) AS " + alias;
}

// The statements of that sleep still running on the server, as another
// connection sees them.
std::string running_sql(Driver d, const std::string& alias) {
  return d == Driver::Postgres
             ? "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
               "'SELECT pg_sleep(47) AS " +
                   alias + "%'"
             : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
               "'SELECT SLEEP(47) AS " +
                   alias + "%'";
}

// One statement on a session: its error, if any.
std::optional<std::string> run_one(const SessionPtr& on, const std::string& sql) {
  auto run = spawn_session_run(on, {sql}, RunOptions{});
  EXPECT_TRUE(wait_done(*run));
  auto outs = outcomes_snapshot(*run);
  return outs.size() == 1 ? outcome_error(*outs[0]) : std::optional<std::string>("no outcome");
}

class LiveSession : public quarn::test::SessionTest, public testing::WithParamInterface<Server> {
 protected:
  void SetUp() override {
    const Server& server = GetParam();
    QUARN_REQUIRE_SERVER_URL(url, server.url_env);
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed) << parsed.error();
    ConnectionConfig config = parsed->config;
    config.safe_mode = false;
    config.read_only = false;
    config.environment = Environment::Local;
    database = config.database;
    auto made =
        connect_and_read_server_info(config, parsed->password, std::make_shared<HistoryStore>());
    ASSERT_TRUE(made) << made.error().text;
    core = *made;
    auto s = open(core);
    ASSERT_TRUE(s) << s.error().text;
    fixture = *s;
    table = unique_name("t");
    exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, name VARCHAR(20) NOT NULL)");
    exec("INSERT INTO " + table + " VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  }
  void TearDown() override {
    if (!core) return;
    core->set_settings({});
    for (const auto& d : drops) exec(d);
    exec("DROP TABLE IF EXISTS " + table);
    end_sessions();
    close_session(*core);
  }

  // A fixture statement on a session of its own, whatever the settings.
  void exec(const std::string& sql) {
    RunOptions confirmed;
    confirmed.confirmed = true;
    const LiveSettings kept = core->settings();
    core->set_settings({});
    auto run = spawn_session_run(fixture, {sql}, confirmed);
    ASSERT_TRUE(wait_done(*run));
    core->set_settings(kept);
    auto outs = outcomes_snapshot(*run);
    ASSERT_EQ(outs.size(), 1u) << sql;
    ASSERT_FALSE(outcome_error(*outs[0])) << sql << ": " << *outcome_error(*outs[0]);
  }
  std::string scalar(const std::string& sql) {
    auto rows = session_conn_for_database(*core, database, sql);
    EXPECT_TRUE(rows) << rows.error().text;
    if (!rows || rows->rows.empty() || rows->rows[0].empty()) return {};
    return rows->rows[0][0].value_or("NULL");
  }

  SessionCorePtr core;
  SessionPtr fixture;
  std::string database;
  std::string table;
  std::vector<std::string> drops;
};

// A session opened before the change, an unconfirmed DELETE each time: what
// the connection's settings are when the statement runs decides.
TEST_P(LiveSession, SettingsChangedWhileOpenRuleTheNextStatements) {
  auto s = open(core);
  ASSERT_TRUE(s) << s.error().text;
  struct Case {
    const char* what;
    LiveSettings settings;
    const char* refusal;  // the outcome's error; null: none
    bool note;            // the run stops with a note asking to confirm
    const char* rows_after;
  };
  const Case cases[] = {
      {"read-only",
       {Environment::Local, true, false},
       "Blocked: DELETE isn't allowed on a read-only connection",
       false,
       "3"},
      {"safe mode", {Environment::Local, false, true}, nullptr, true, "3"},
      {"production", {Environment::Production, false, false}, nullptr, true, "3"},
      {"none again", {Environment::Local, false, false}, nullptr, false, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core->set_settings(c.settings);
    const ConnectionConfig now = core->current_config();
    EXPECT_EQ(now.read_only, c.settings.read_only);
    EXPECT_EQ(now.safe_mode, c.settings.safe_mode);
    EXPECT_EQ(now.environment, c.settings.environment);
    auto run = spawn_session_run(*s, {"DELETE FROM " + table + " WHERE id = 1"}, RunOptions{});
    ASSERT_TRUE(wait_done(*run));
    auto outs = outcomes_snapshot(*run);
    if (c.refusal != nullptr) {
      ASSERT_EQ(outs.size(), 1u);
      EXPECT_EQ(outcome_error(*outs[0]), c.refusal);
    } else if (c.note) {
      EXPECT_TRUE(outs.empty());
      EXPECT_TRUE(run_note(*run).has_value());
    } else {
      ASSERT_EQ(outs.size(), 1u);
      EXPECT_FALSE(outcome_error(*outs[0]));
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + table), c.rows_after);
  }
  // A grid commit asks the same settings.
  core->set_settings({Environment::Local, true, false});
  auto applied = apply_changes_in_transaction(*core, TableRef{database, {}, table},
                                              {sql::RowChange::remove({{"id", "2"}})});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().text, "This connection is read-only");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + table), "2");
}

// Settings saved while a run goes on rule its statements still to come: the
// first result set's wake (on the run's own thread, before the next
// statement) saves read-only, and the DELETE after it is refused.
TEST_P(LiveSession, SettingsSavedDuringARunRuleItsLaterStatements) {
  auto s = open(core);
  ASSERT_TRUE(s) << s.error().text;
  auto saved = std::make_shared<std::atomic<bool>>(false);
  SessionCore* on = core.get();
  auto run =
      spawn_session_run(*s, {"SELECT 1", "DELETE FROM " + table + " WHERE id = 1", "SELECT 2"},
                        RunOptions{}, [saved, on] {
                          if (!saved->exchange(true))
                            on->set_settings({Environment::Local, true, false});
                        });
  ASSERT_TRUE(wait_done(*run));
  ASSERT_TRUE(saved->load());
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 3u);
  EXPECT_FALSE(outcome_error(*outs[0]));
  EXPECT_EQ(outcome_error(*outs[1]), "Blocked: DELETE isn't allowed on a read-only connection");
  EXPECT_FALSE(outcome_error(*outs[2]));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + table), "3");
}

// The server's own refusal follows too: a sequence's next value reads like a
// SELECT, which the client lets through, and is refused by the server once
// read-only is saved; a connection opened read-only writes once it is lifted.
TEST_P(LiveSession, TheServersReadOnlySettingFollowsTheSavedOne) {
  const Driver d = GetParam().driver;
  const std::string seq = unique_name("seq");
  exec("CREATE SEQUENCE " + seq);
  drops.push_back("DROP SEQUENCE IF EXISTS " + seq);
  const std::string next =
      d == Driver::Postgres ? "SELECT nextval('" + seq + "')" : "SELECT NEXTVAL(" + seq + ")";
  auto s = open(core);
  ASSERT_TRUE(s) << s.error().text;
  core->set_settings({Environment::Local, true, false});
  const auto refused = run_one(*s, next);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find(d == Driver::Postgres ? "read-only transaction" : "READ ONLY"),
            std::string::npos)
      << *refused;
  core->set_settings({});
  EXPECT_EQ(run_one(*s, next), std::nullopt);

  auto parsed = parse_connection_url(std::getenv(GetParam().url_env));
  ASSERT_TRUE(parsed);
  ConnectionConfig ro = parsed->config;
  ro.read_only = true;
  ro.safe_mode = false;
  auto made = connect_and_read_server_info(ro, parsed->password, std::make_shared<HistoryStore>());
  ASSERT_TRUE(made) << made.error().text;
  {
    auto opened = open(*made);
    ASSERT_TRUE(opened) << opened.error().text;
    (*made)->set_settings({});
    EXPECT_EQ(run_one(*opened, "DELETE FROM " + table + " WHERE id = 3"), std::nullopt);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + table), "2");
  }
  close_session(**made);
}

// Two sessions sleep on the server; one call stops both there.
TEST_P(LiveSession, StoppingEveryRunOfTheConnectionEndsThemOnTheServer) {
  const Driver d = GetParam().driver;
  const std::string alias = unique_name("zz");
  std::vector<RunStatePtr> runs;
  for (int i = 0; i < 2; ++i) {
    auto s = open(core);
    ASSERT_TRUE(s) << s.error().text;
    runs.push_back(spawn_session_run(*s, {sleep_sql(d, alias), "SELECT 'never'"}, RunOptions{}));
  }
  std::string running;
  for (int i = 0; i < 200 && running != "2"; ++i) {
    std::this_thread::sleep_for(50ms);
    running = scalar(running_sql(d, alias));
  }
  ASSERT_EQ(running, "2");
  auto stops = stop_all_runs(*core);
  EXPECT_EQ(stops.size(), 2u);
  for (auto& t : stops) EXPECT_TRUE(t.wait_for(20s));
  for (const auto& run : runs) {
    ASSERT_TRUE(wait_done(*run, 20s));
    auto outs = outcomes_snapshot(*run);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0]->current_state(), OutcomeState::Stopped);
  }
  // The server may list a killed statement for a moment after its client
  // heard of the stop; a sleep the stop missed would stay listed for 47 s.
  for (int i = 0; i < 200 && running != "0"; ++i) {
    running = scalar(running_sql(d, alias));
    if (running != "0") std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(running, "0");
  // Nothing runs any more: nothing to stop.
  EXPECT_TRUE(stop_all_runs(*core).empty());
}

// The catalog was cached before another client made the table and the
// view: asking for either reads it again, and the table's key is its unique
// NOT NULL column, which only the fresh catalog shows. (A change run through
// this connection clears the cache itself.)
TEST_P(LiveSession, TableMadeAfterTheCatalogWasCachedIsReadFromTheServer) {
  auto cached = load_table_columns_and_keys(*core, database, false);
  ASSERT_TRUE(cached) << cached.error().text;
  const std::string made = unique_name("m_new");
  const std::string view = unique_name("m_view");
  {
    auto parsed = parse_connection_url(std::getenv(GetParam().url_env));
    ASSERT_TRUE(parsed);
    ConnectionConfig other = parsed->config;
    other.safe_mode = false;
    other.read_only = false;
    other.environment = Environment::Local;
    auto client =
        connect_and_read_server_info(other, parsed->password, std::make_shared<HistoryStore>());
    ASSERT_TRUE(client) << client.error().text;
    {
      auto opened = open(*client);
      ASSERT_TRUE(opened) << opened.error().text;
      (*client)->set_settings({});
      EXPECT_EQ(run_one(*opened, "CREATE TABLE " + made +
                                     " (code INT NOT NULL, note VARCHAR(20), UNIQUE (code))"),
                std::nullopt);
      drops.push_back("DROP TABLE IF EXISTS " + made);
      EXPECT_EQ(run_one(*opened, "CREATE VIEW " + view + " AS SELECT id, name FROM " + table),
                std::nullopt);
      drops.insert(drops.begin(), "DROP VIEW IF EXISTS " + view);
    }
    close_session(**client);
  }
  auto stale = load_table_columns_and_keys(*core, database, false);
  ASSERT_TRUE(stale);
  EXPECT_EQ((*stale)->table_columns(made), nullptr);

  auto fresh = load_catalog_with_table(*core, TableRef{database, {}, made});
  ASSERT_TRUE(fresh) << fresh.error().text;
  ASSERT_NE((*fresh)->table_columns(made), nullptr);
  EXPECT_EQ((*fresh)->table_columns(made)->size(), 2u);
  ASSERT_NE((*fresh)->table_columns(view), nullptr);
  EXPECT_EQ(schema_cache_get(*core, database), *fresh);
  auto keys = load_table_structure(*core, TableRef{database, {}, made});
  ASSERT_TRUE(keys) << keys.error().text;
  EXPECT_EQ(*keys, std::vector<std::string>{"code"});

  // A name the server does not know either stays missing.
  const std::string never = unique_name("never");
  auto unknown = load_catalog_with_table(*core, TableRef{database, {}, never});
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)->table_columns(never), nullptr);
}

// A script of many short statements of every kind keeps each statement's
// own outcome to the end: its rows and cells, its affected count, its
// message and its error, and the history says the same of each.
TEST_P(LiveSession, AScriptOfManyStatementsKeepsEveryOutcome) {
  const Driver d = GetParam().driver;
  auto s = open(core);
  ASSERT_TRUE(s) << s.error().text;
  struct Want {
    size_t columns;
    std::vector<std::optional<std::string>> cells;  // row by row
    std::optional<uint64_t> affected;               // none: not looked at
    bool error;
  };
  std::vector<std::string> script;
  std::vector<Want> want;
  const std::string missing = unique_name("missing");
  for (int i = 0; i < 120; ++i) {
    const std::string n = std::to_string(i);
    const int id = 100 + i;
    script.push_back("SELECT " + n + " AS n, NULL AS nothing, '' AS empty");
    want.push_back({3, {n, std::nullopt, ""}, std::nullopt, false});
    script.push_back("INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", 'r" + n + "')");
    want.push_back({0, {}, 1, false});
    script.push_back("UPDATE " + table + " SET name = 'u" + n + "' WHERE id >= " +
                     std::to_string(id - 1) + " AND id <= " + std::to_string(id));
    want.push_back({0, {}, i == 0 ? 1 : 2, false});
    script.push_back("SELECT name FROM " + table + " WHERE id = " + std::to_string(id));
    want.push_back({1, {"u" + n}, std::nullopt, false});
    script.push_back("SELECT * FROM " + missing);
    want.push_back({0, {}, std::nullopt, true});
  }
  // Changing nothing is a count of its own (0 affected), as is a result of
  // no rows (0 rows).
  script.push_back("UPDATE " + table + " SET name = 'none' WHERE id = -1");
  want.push_back({0, {}, 0, false});
  script.push_back("SELECT name FROM " + table + " WHERE id = -1");
  want.push_back({1, {}, std::nullopt, false});
  auto run = spawn_session_run(*s, script, RunOptions{});
  ASSERT_TRUE(wait_done(*run, std::chrono::seconds(120)));
  const auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), want.size());
  const auto history = history_entries(*core->history);
  ASSERT_GE(history.size(), want.size());
  const size_t first_entry = history.size() - want.size();
  for (size_t i = 0; i < outs.size(); ++i) {
    SCOPED_TRACE(script[i]);
    const Outcome& o = *outs[i];
    const Want& w = want[i];
    ASSERT_EQ(o.sql, script[i]);
    EXPECT_EQ(o.current_state(), w.error ? OutcomeState::Failed : OutcomeState::Done);
    EXPECT_EQ(outcome_error(o).has_value(), w.error);
    ASSERT_EQ(o.columns.size(), w.columns);
    const uint64_t rows = w.columns == 0 ? 0 : w.cells.size() / w.columns;
    ASSERT_EQ(outcome_row_count(o), rows);
    for (size_t c = 0; c < w.cells.size(); ++c) {
      EXPECT_EQ(outcome_cell_text(o, c / w.columns, c % w.columns), w.cells[c]) << "cell " << c;
    }
    if (w.affected) {
      EXPECT_EQ(o.affected.load(), *w.affected);
    }
    if (d == Driver::MySQL && w.columns == 0 && !w.error && script[i].starts_with("UPDATE")) {
      EXPECT_EQ(outcome_message_text(o), "Rows matched: " + std::to_string(*w.affected) +
                                             "  Changed: " + std::to_string(*w.affected) +
                                             "  Warnings: 0");
    }
    const HistoryEntry& e = history[first_entry + i];
    EXPECT_EQ(e.sql, script[i]);
    EXPECT_EQ(e.error.has_value(), w.error);
    if (w.columns > 0 && !w.error) {
      EXPECT_EQ(e.rows, std::optional<uint64_t>(rows));
    } else if (!w.error) {
      EXPECT_EQ(e.rows, std::nullopt) << "a statement without a result set has no row count";
    }
    if (w.affected) {
      EXPECT_EQ(e.affected, w.affected);
    }
  }
}

// A statement's history entry is written while the server runs the next
// one, so a long statement does not hold back the entry of the one before;
// the last entry is there once the run is done, and a run that stops at an
// error records nothing after it.
TEST_P(LiveSession, EachEntryIsWrittenOnceTheNextStatementIsOut) {
  const Driver d = GetParam().driver;
  auto s = open(core);
  ASSERT_TRUE(s) << s.error().text;
  const std::string first = "SELECT 1 AS first_" + unique_name("n");
  const std::string slow = d == Driver::Postgres ? "SELECT pg_sleep(3)" : "SELECT SLEEP(3)";
  const size_t before = history_entries(*core->history).size();
  auto run = spawn_session_run(*s, {first, slow}, RunOptions{});
  bool seen_while_running = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!run->is_done() && std::chrono::steady_clock::now() < until) {
    const auto entries = history_entries(*core->history);
    if (entries.size() > before && entries[before].sql == first) {
      seen_while_running = !run->is_done();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(seen_while_running);
  ASSERT_TRUE(wait_done(*run, std::chrono::seconds(60)));
  auto entries = history_entries(*core->history);
  ASSERT_EQ(entries.size(), before + 2);
  EXPECT_EQ(entries[before + 1].sql, slow);

  const std::string missing = "SELECT * FROM " + unique_name("missing");
  RunOptions stopping;
  stopping.stop_on_error = true;
  run = spawn_session_run(*s, {"SELECT 2", missing, "SELECT 3"}, stopping);
  ASSERT_TRUE(wait_done(*run, std::chrono::seconds(60)));
  entries = history_entries(*core->history);
  ASSERT_EQ(entries.size(), before + 4);
  EXPECT_EQ(entries[before + 2].sql, "SELECT 2");
  EXPECT_FALSE(entries[before + 2].error);
  EXPECT_EQ(entries[before + 3].sql, missing);
  EXPECT_TRUE(entries[before + 3].error);
}

// A run with a row cap sends the cap and records the user's text: the
// history holds each statement as written, and a failed one's error is the
// one the server gives for that text, without the cap.
TEST_P(LiveSession, TheHistoryKeepsCappedStatementsAsWritten) {
  const Driver d = GetParam().driver;
  auto s = open(core);
  ASSERT_TRUE(s) << s.error().text;
  const std::string ok = "SELECT id FROM " + table + " WHERE id = 3";
  const std::vector<std::string> failing = {
      "SELECT id FROM " + table + " WHERE id = 3 AND",
      "SELECT id FROM " + table + "\nWHERE id = 3 3",
      // The server cuts its quote at 80 characters.
      "SELECT id FROM " + table +
          " WHERE id = 3 3 AND id = 4 AND id = 5 AND id = 6 AND id = 7 "
          "AND id = 8 AND id = 9 AND id = 10",
      "SELECT id FROM " + table + " WHERE name = 'c",
      "SELECT id AS",
  };
  // The server's own error for each text as written.
  std::vector<std::string> own;
  for (const std::string& sql : failing) {
    auto run = spawn_session_run(*s, {sql}, RunOptions{});
    ASSERT_TRUE(wait_done(*run));
    auto e = first_outcome_error(*run);
    ASSERT_TRUE(e) << sql;
    own.push_back(*e);
  }

  RunOptions capped;
  capped.row_cap = 1000;
  std::vector<std::string> script = {ok + ";"};
  script.insert(script.end(), failing.begin(), failing.end());
  const size_t before = history_entries(*core->history).size();
  auto run = spawn_session_run(*s, script, capped);
  ASSERT_TRUE(wait_done(*run));
  const auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), script.size());
  // The server got the cap.
  EXPECT_EQ(outs[0]->sql, ok + "\nLIMIT 1000");
  EXPECT_EQ(outcome_row_count(*outs[0]), 1u);
  const auto history = history_entries(*core->history);
  ASSERT_EQ(history.size(), before + script.size());
  EXPECT_EQ(history[before].sql, ok + ";");
  EXPECT_EQ(history[before].error, std::nullopt);
  for (size_t i = 0; i < failing.size(); ++i) {
    SCOPED_TRACE(failing[i]);
    const HistoryEntry& e = history[before + 1 + i];
    EXPECT_EQ(e.sql, failing[i]);
    ASSERT_TRUE(e.error);
    EXPECT_EQ(*e.error, own[i]);
    EXPECT_EQ(e.error->find("LIMIT"), std::string::npos);
    EXPECT_EQ(e.error->find("1000"), std::string::npos);
    // The outcome keeps what the server said of the text it got.
    EXPECT_EQ(outs[1 + i]->sql, failing[i] + "\nLIMIT 1000");
    EXPECT_EQ(sql::error_without_row_limit(*outcome_error(*outs[1 + i]), outs[1 + i]->sql, 1000, d),
              own[i]);
  }
}

// The server ends the session's connection (a terminated server process,
// as a restart does). Idle, the next run connects anew and runs; with a
// transaction open the run is refused with the news that the transaction
// was lost, and the run after it connects anew; during a statement the
// failure says the server closed the connection.
TEST_P(LiveSession, AConnectionTheServerEndedIsOpenedAgain) {
  const Driver d = GetParam().driver;
  auto s = open(core);
  ASSERT_TRUE(s) << s.error().text;
  RunOptions confirmed;
  confirmed.confirmed = true;
  auto run = [&](const std::string& sql) {
    auto r = spawn_session_run(*s, {sql}, confirmed);
    EXPECT_TRUE(wait_done(*r, 30s)) << sql;
    auto outs = outcomes_snapshot(*r);
    EXPECT_EQ(outs.size(), 1u) << sql;
    return outs.empty() ? OutcomePtr() : outs[0];
  };
  auto gone = [&](uint32_t id) {
    return scalar(d == Driver::Postgres
                      ? "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(id)
                      : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                            std::to_string(id)) == "0";
  };
  auto end_connection = [&](uint32_t id) {
    exec(d == Driver::Postgres ? "SELECT pg_terminate_backend(" + std::to_string(id) + ")"
                               : "KILL " + std::to_string(id));
    for (int i = 0; i < 1000 && !gone(id); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone(id));
  };
  const std::string reason =
      d == Driver::Postgres ? "The server closed the connection: terminating connection due to "
                              "administrator command (57P01)."
                            : "The server closed the connection.";

  OutcomePtr o = run("SELECT 1");
  ASSERT_TRUE(o);
  uint32_t id = (*s)->server_session_id();
  ASSERT_NE(id, 0u);
  end_connection(id);
  o = run("SELECT 2");
  ASSERT_TRUE(o);
  EXPECT_FALSE(outcome_error(*o)) << *outcome_error(*o);
  EXPECT_EQ(outcome_cell_text(*o, 0, 0), std::optional<std::string>("2"));
  EXPECT_NE((*s)->server_session_id(), id);

  // A transaction open on it: nothing runs, and the user is told.
  o = run(d == Driver::Postgres ? "BEGIN" : "START TRANSACTION");
  ASSERT_TRUE(o);
  ASSERT_FALSE(outcome_error(*o)) << *outcome_error(*o);
  o = run("INSERT INTO " + table + " VALUES (9, 'z')");
  ASSERT_TRUE(o);
  ASSERT_FALSE(outcome_error(*o)) << *outcome_error(*o);
  id = (*s)->server_session_id();
  end_connection(id);
  o = run("COMMIT");
  ASSERT_TRUE(o);
  ASSERT_TRUE(outcome_error(*o));
  EXPECT_TRUE(outcome_error(*o)->starts_with(reason + " The open transaction was lost"))
      << *outcome_error(*o);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + table + " WHERE id = 9"), "0");
  o = run("SELECT 3");
  ASSERT_TRUE(o);
  EXPECT_FALSE(outcome_error(*o)) << *outcome_error(*o);
  EXPECT_EQ(outcome_cell_text(*o, 0, 0), std::optional<std::string>("3"));

  // Ended while a statement runs.
  id = (*s)->server_session_id();
  auto sleeping = spawn_session_run(*s, {sleep_sql(d, "ended")}, confirmed);
  for (int i = 0; i < 1000 && scalar(running_sql(d, "ended")) != "1"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  end_connection(id);
  ASSERT_TRUE(wait_done(*sleeping, 30s));
  auto outs = outcomes_snapshot(*sleeping);
  ASSERT_EQ(outs.size(), 1u);
  ASSERT_TRUE(outcome_error(*outs[0]));
  EXPECT_TRUE(is_server_closed_error(*outcome_error(*outs[0]))) << *outcome_error(*outs[0]);
  o = run("SELECT 4");
  ASSERT_TRUE(o);
  EXPECT_FALSE(outcome_error(*o)) << *outcome_error(*o);
  EXPECT_EQ(outcome_cell_text(*o, 0, 0), std::optional<std::string>("4"));
}

INSTANTIATE_TEST_SUITE_P(Servers, LiveSession, quarn::test::live_servers(),
                         quarn::test::live_server_name);

}  // namespace
