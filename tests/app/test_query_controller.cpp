// The query tab's controller without a window, against the real test
// servers: what it keeps of each run (results, log, recent statements, the
// tab's record) and what it finds about editing each result.
#include <gtest/gtest.h>

#include <QTest>
#include <string>
#include <vector>

#include "core/history.h"
#include "core/session/session.h"
#include "core/url.h"
#include "src/query/query_controller.h"
#include "src/view_api/open_tabs.h"
#include "support/test_support.h"

namespace {

namespace core = quarn::core;
namespace session = core::session;
using quarn::query::Batch;
using quarn::query::EditState;
using quarn::query::QueryController;

// The tab a controller records its runs for; it draws nothing.
class BareTab : public quarn::view_api::TabView {
 public:
  // The tests use this tab through its address, under which its statements are recorded, so it has
  // no widget to offer.
  QWidget* widget() override { return nullptr; }
  quarn::view_api::TabLook look() const override { return {}; }
};

// What the controller told, in order.
class Recorder : public QueryController::Listener {
 public:
  // Requests are kept and left unanswered; a test can then check that none was made.
  void modal(std::shared_ptr<quarn::view_api::ModalRequest> request) override {
    modals.push_back(std::move(request));
  }
  // Each call becomes a short text with its index, so one vector comparison checks the kind, the
  // position and the order of the calls together.
  void run_starting() override { told.push_back("starting"); }
  void result_added(size_t index) override { told.push_back("added " + std::to_string(index)); }
  void keys_checked(size_t index) override { told.push_back("keys " + std::to_string(index)); }
  void run_done() override { told.push_back("done"); }

  std::vector<std::shared_ptr<quarn::view_api::ModalRequest>> modals;
  std::vector<std::string> told;
};

// Runs each test once per server. The parameter is the name of an environment variable, not the
// URL itself, so messages can say which one is unset. SetUp connects a core, registers the tab and
// waits for the controller's session; TearDown takes these down in the opposite order.
class QueryControllerLive : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const char* url = std::getenv(GetParam());
    ASSERT_NE(url, nullptr) << GetParam() << " is not set";
    auto parsed = core::parse_connection_url(url);
    ASSERT_TRUE(parsed);
    core::ConnectionConfig cfg = parsed->config;
    // Both settings are fixed here whatever the parsed URL gave, so the tests run alike on either
    // server.
    cfg.safe_mode = false;
    cfg.auto_limit = 0;
    auto c = session::connect_and_read_server_info(cfg, parsed->password, history_);
    ASSERT_TRUE(c) << c.error().text;
    core_ = *c;
    // Done before any run, since the tests later ask for the recorded statements by this address.
    quarn::saved::register_open_tab(&tab_, "controller-test");
    controller_ = std::make_unique<QueryController>(core_, core_->config.database, &tab_, &told_);
    controller_->open_session();
    // open_session returns before there is a session. qWaitFor keeps the event loop turning
    // meanwhile, and on a time-out the message carries the controller's own error, if it has one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->session() != nullptr; }, 20000))
        << controller_->session_error().value_or("");
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there may be no controller yet. A run still
    // going is stopped and waited for, so the controller is not destroyed in the middle of it.
    if (controller_ && controller_->busy()) {
      controller_->stop();
      EXPECT_TRUE(QTest::qWaitFor([&] { return !controller_->busy(); }, 20000));
    }
    // The controller goes first because it was given pointers to tab_ and told_ and works on
    // core_.
    controller_.reset();
    quarn::saved::forget_open_tab(&tab_);
    if (core_) session::close_session(*core_);
  }

  bool mysql() const { return core_->driver() == core::Driver::MySQL; }

  // Runs the batch as confirmed and waits until every outcome is taken over.
  void run(std::vector<std::string> statements) {
    controller_->start_run(Batch(std::move(statements)), true, false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          // A run can be done while the controller is still taking over its outcomes, so both are
          // awaited before a test looks at the results.
          return controller_->current_run() && controller_->current_run()->is_done() &&
                 !controller_->following();
        },
        60000));
  }

  // The index counts results, not statements: after SELECT, SET, SELECT the last statement is
  // result 1.
  std::vector<std::string> column_names(size_t result) const {
    std::vector<std::string> names;
    for (const auto& c : controller_->result_tabs()[result]->outcome->columns) {
      names.push_back(c.name);
    }
    return names;
  }

  // The order of these members matters. history_ is initialised from data_, and members are
  // destroyed in reverse, so controller_ goes before the tab, the listener and the core it was
  // given.
  quarn::test::TempDataDir data_;
  std::shared_ptr<core::HistoryStore> history_ = core::load_history_file(data_.base() / "h.jsonl");
  session::SessionCorePtr core_;
  BareTab tab_;
  Recorder told_;
  std::unique_ptr<QueryController> controller_;
};

TEST_P(QueryControllerLive, EachRunKeepsOnlyItsOwnResultsAndRecordsItsStatements) {
  // A statement that the server in question accepts and that returns no columns.
  const std::string set = mysql() ? "SET @quarn_c = 1" : "SET statement_timeout = 0";
  run({"SELECT 1 AS a", set, "SELECT 'x' AS b, 2 AS c"});
  // A statement without columns is a row of the log but no result.
  ASSERT_EQ(controller_->result_tabs().size(), 2u);
  EXPECT_EQ(controller_->run_log().size(), 3u);
  EXPECT_EQ(column_names(0), (std::vector<std::string>{"a"}));
  EXPECT_EQ(column_names(1), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(core::outcome_cell_text(*controller_->result_tabs()[1]->outcome, 0, 0), "x");
  // Only statements with a result are announced, and the index is that of the result: "added 1" is
  // the third statement.
  EXPECT_EQ(told_.told, (std::vector<std::string>{"starting", "added 0", "added 1", "done"}));
  EXPECT_EQ(quarn::saved::last_run_statements(&tab_),
            (std::vector<std::string>{"SELECT 1 AS a", set, "SELECT 'x' AS b, 2 AS c"}));
  // Held across the next run, to compare with that run's outcome and to read again at the end.
  const core::OutcomePtr first = controller_->result_tabs()[0]->outcome;

  // Cleared so that the comparison below covers the second run alone.
  told_.told.clear();
  run({"SELECT 3 AS d", "SELECT 1 AS a"});
  // The second run's results replace the first's, in its own order; the
  // recent list keeps both runs' statements once each.
  ASSERT_EQ(controller_->result_tabs().size(), 2u);
  EXPECT_EQ(column_names(0), (std::vector<std::string>{"d"}));
  EXPECT_EQ(column_names(1), (std::vector<std::string>{"a"}));
  // The same SQL as the first run's first statement, yet a new outcome: the earlier one is not
  // handed out again.
  EXPECT_NE(controller_->result_tabs()[1]->outcome, first);
  EXPECT_EQ(controller_->run_log().size(), 2u);
  EXPECT_EQ(controller_->last_batch().strings(),
            (std::vector<std::string>{"SELECT 3 AS d", "SELECT 1 AS a"}));
  EXPECT_EQ(told_.told, (std::vector<std::string>{"starting", "added 0", "added 1", "done"}));
  EXPECT_EQ(quarn::saved::last_run_statements(&tab_),
            (std::vector<std::string>{"SELECT 3 AS d", "SELECT 1 AS a"}));
  const auto& recent = controller_->recent_statements();
  // "SELECT 1 AS a" was in both runs and must still be listed once.
  for (const std::string s : {"SELECT 1 AS a", "SELECT 'x' AS b, 2 AS c", "SELECT 3 AS d"}) {
    EXPECT_EQ(std::count(recent.begin(), recent.end(), s), 1) << s;
  }
  // The first run's outcome outlives the run that made it for whoever holds it.
  EXPECT_EQ(core::outcome_cell_text(*first, 0, 0), "1");
}

TEST_P(QueryControllerLive, EveryResultEndsEditableOrReadOnlyWithItsReason) {
  // The process id keeps test processes that share a server from using the same table.
  const std::string table = "quarn_qc_" + std::to_string(getpid());
  run({"DROP TABLE IF EXISTS " + table,
       "CREATE TABLE " + table + " (id INT PRIMARY KEY, name VARCHAR(20))",
       "INSERT INTO " + table + " VALUES (1, 'one')"});
  // The member keys says whether the result must know its key columns, which goes together with
  // being editable in the cases below.
  struct Case {
    std::string sql;
    EditState state;
    bool keys;
  };
  const std::vector<Case> cases = {
      {"SELECT id, name FROM " + table, EditState::Editable, true},
      {"SELECT 1 + 1 AS two", EditState::ReadOnly, false},
      // The same table again: its key check is shared, without its key column.
      {"SELECT name FROM " + table, EditState::ReadOnly, false},
      {"SELECT name, id FROM " + table + " WHERE id = 1", EditState::Editable, true},
  };
  std::vector<std::string> batch;
  for (const Case& c : cases) batch.push_back(c.sql);
  told_.told.clear();
  run(batch);
  const auto& results = controller_->result_tabs();
  ASSERT_EQ(results.size(), cases.size());
  // The key checks may still be under way when the run is done. Unchecked and Checking are the
  // passing states, so the wait ends when no result is left in either.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const auto& r : results) {
          if (r->edit_state == EditState::Unchecked || r->edit_state == EditState::Checking) {
            return false;
          }
        }
        return true;
      },
      20000));
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(results[i]->edit_state, cases[i].state)
        << cases[i].sql << ": " << results[i]->edit_note;
    EXPECT_EQ(results[i]->key_columns.has_value(), cases[i].keys) << cases[i].sql;
  }
  // An expression has no source table, so there is nothing to check keys for, and no "keys 1" may
  // be heard below.
  EXPECT_FALSE(results[1]->source_table.has_value());
  EXPECT_FALSE(results[2]->edit_note.empty());
  // Key columns are positions in the result, not in the table: id is column 0 in "id, name" and
  // column 1 in "name, id".
  EXPECT_EQ(results[0]->key_columns, std::vector<size_t>{0});
  EXPECT_EQ(results[3]->key_columns, std::vector<size_t>{1});
  // Each result of the table heard its key check's answer once.
  for (const char* heard : {"keys 0", "keys 2", "keys 3"}) {
    EXPECT_EQ(std::count(told_.told.begin(), told_.told.end(), heard), 1) << heard;
  }
  EXPECT_EQ(std::count(told_.told.begin(), told_.told.end(), "keys 1"), 0);
  run({"DROP TABLE " + table});
}

// A controller whose session is not open yet, for the fixture's core.
struct Unopened {
  // The tab and the listener stand before the controller, which gets their addresses, so they
  // outlive it when the struct is destroyed.
  BareTab tab;
  Recorder told;
  std::unique_ptr<QueryController> controller;
  Unopened(const session::SessionCorePtr& core, const std::string& database)
      : controller(std::make_unique<QueryController>(core, database, &tab, &told)) {}
  bool opened() const { return controller->session() != nullptr; }
};

TEST_P(QueryControllerLive, ARunAskedBeforeTheSessionOpensWaitsForItUnlessStopped) {
  Unopened waits(core_, core_->config.database);
  waits.controller->start_run(Batch{"SELECT 7 AS n"}, true, false);
  // Without a session the batch is only remembered; no run exists yet.
  EXPECT_FALSE(waits.controller->current_run());
  Unopened stopped(core_, core_->config.database);
  stopped.controller->start_run(Batch{"SELECT 8 AS n"}, true, false);
  stopped.controller->stop();
  waits.controller->open_session();
  // The stopped controller gets a session as well, so that its missing run is due to stop() and
  // not to having nowhere to run.
  stopped.controller->open_session();
  ASSERT_TRUE(QTest::qWaitFor([&] { return waits.opened() && stopped.opened(); }, 20000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto run = waits.controller->current_run();
        return run && run->is_done() && !waits.controller->following();
      },
      60000));
  ASSERT_EQ(waits.controller->result_tabs().size(), 1u);
  EXPECT_EQ(core::outcome_cell_text(*waits.controller->result_tabs()[0]->outcome, 0, 0), "7");
  // The stopped one never ran, however long it is given.
  QTest::qWait(200);
  EXPECT_FALSE(stopped.controller->current_run());
  EXPECT_TRUE(stopped.controller->result_tabs().empty());
}

TEST_P(QueryControllerLive, ATabDatabaseAskedBeforeTheSessionOpensIsReachedOnceItHas) {
  // A database that a default installation of the server already has, so the test need not create
  // one.
  const std::string other = mysql() ? "information_schema" : "postgres";
  Unopened tab(core_, core_->config.database);
  tab.controller->apply_tab_database(other);
  // The request cannot be carried out without a session, so the controller still names the
  // configured database.
  EXPECT_EQ(tab.controller->database(), core_->config.database);
  tab.controller->open_session();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tab.controller->database() == other; }, 20000))
      << tab.controller->database();
  EXPECT_TRUE(tab.controller->ensure_tab_database(other));
  // The statements run where the tab now works.
  tab.controller->start_run(
      Batch{mysql() ? "SELECT DATABASE() AS d" : "SELECT current_database() AS d"}, true, false);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto run = tab.controller->current_run();
        return run && run->is_done() && !tab.controller->following();
      },
      60000));
  ASSERT_EQ(tab.controller->result_tabs().size(), 1u);
  // The server's own answer, which shows that the session really moved and not just the name the
  // controller keeps.
  EXPECT_EQ(core::outcome_cell_text(*tab.controller->result_tabs()[0]->outcome, 0, 0), other);
  EXPECT_TRUE(tab.told.modals.empty());
}

// An unset variable fails that server's tests in SetUp; it does not skip them.
INSTANTIATE_TEST_SUITE_P(Servers, QueryControllerLive,
                         testing::Values("QUARN_TEST_PG_URL", "QUARN_TEST_MYSQL_URL"));

}  // namespace
