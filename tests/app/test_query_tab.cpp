// The query tab against the real test servers on the offscreen platform:
// what a run at the caret, a selection, a row cap, a stop, a plan, a USE,
// a confirmation and a commit do to the tab, the server and the history.
#include <Qsci/qscilexer.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/history.h"
#include "core/session/session.h"
#include "core/url.h"
#include "src/grid/data_grid.h"
#include "src/kit/controls.h"
#include "src/kit/editor.h"
#include "src/kit/theme.h"
#include "src/query/completion.h"
#include "src/query/messages.h"
#include "src/query/query_tab.h"
#include "src/query/text_view.h"
#include "src/theme/fonts.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "src/view_api/keys.h"
#include "src/view_api/open_tabs.h"
#include "support/program_theme.h"
#include "support/test_support.h"

namespace {

namespace core = quarn::core;
namespace session = core::session;
using quarn::query::QueryTab;
using quarn::view_api::ModalKind;
using quarn::view_api::ModalRequest;
using quarn::view_api::TabEvent;

// Records what a tab asks of its window, as it asks.
class RecordingHost : public quarn::view_api::ViewHost {
 public:
  // The host keeps a reference to the caller's vector and owns nothing, so the vector must be
  // constructed before the host and destroyed after it.
  explicit RecordingHost(std::vector<TabEvent>& events) : events_(events) {}
  // Events are appended in the order they are posted, so the last one of a kind is the newest. The
  // fixture's `modals()` and `notices()` read the same vector.
  void post(TabEvent event) override { events_.push_back(std::move(event)); }

 private:
  std::vector<TabEvent>& events_;
};

// Names a table, database or alias for one test on a shared server. The process id keeps parallel
// test processes apart, since an unseeded `rand()` gives the same sequence in each of them. For
// the stem "edit", process 4711 and a random 289383, the name is quarn_qt_edit_4711_89383, which
// SQL takes without quotes.
std::string unique(const char* stem) {
  return std::string("quarn_qt_") + stem + "_" + std::to_string(getpid()) + "_" +
         std::to_string(std::rand() % 100000);
}

// A test connects with `connect()`, prepares tables with `exec()`, opens a tab with `tab()`,
// starts a run and waits in `settle()`. What the tab asked of its window is then read from
// `events_`, and what it did on the server through `scalar()`, which does not go through the tab's
// own session.
class QueryTabLive : public testing::Test {
 protected:
  void SetUp() override { quarn::test::install_program_theme(); }
  // Takes the test down in dependency order: sessions finish opening, running statements are
  // stopped, the tabs go, and the connections are closed last. It also runs after a fatal
  // assertion, so it must cope with a tab left in the middle of a run.
  void TearDown() override {
    for (auto& t : tabs_) {
      // An opening session ends in a session or in an error, and either one will do here. This
      // covers a test that returned before its tab had connected.
      EXPECT_TRUE(QTest::qWaitFor([&] { return t->session() || t->session_error(); }, 20000));
      if (t->busy()) {
        t->stop_tab_run();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !t->busy(); }, 20000));
      }
    }
    // The tabs hold the session cores and post to `host_`, so they are destroyed while both still
    // exist.
    tabs_.clear();
    for (auto& c : cores_) session::close_session(*c);
  }

  // Opens a connection from the URL in an environment variable and keeps the core for
  // `TearDown()`. A missing variable is a failure here, not a skipped test.
  session::SessionCorePtr connect(const char* env,
                                  const std::function<void(core::ConnectionConfig&)>& adjust = {}) {
    const char* url = std::getenv(env);
    EXPECT_NE(url, nullptr) << env << " is not set";
    auto parsed = core::parse_connection_url(url != nullptr ? url : "");
    EXPECT_TRUE(parsed);
    core::ConnectionConfig cfg = parsed->config;
    // Safe mode and the automatic limit are switched off, so that a statement runs as the test
    // wrote it and without a question, unless the test asks for something else.
    cfg.safe_mode = false;
    cfg.auto_limit = 0;
    // Applied after the defaults above, so a test can override them as well as set the environment
    // or read-only access.
    if (adjust) adjust(cfg);
    // The cores of one test share `history_`, so `history()` shows what was recorded through
    // whichever connection ran it.
    auto c = session::connect_and_read_server_info(cfg, parsed->password, history_);
    EXPECT_TRUE(c) << (c ? "" : c.error().text);
    cores_.push_back(*c);
    return *c;
  }

  // Statements run on a session of their own, for the fixtures.
  void exec(const session::SessionCorePtr& c, std::vector<std::string> statements) {
    // An assertion that fails in this helper ends the helper, not the test that called it; the
    // test goes on with the failure recorded.
    auto s = session::open_session(c);
    ASSERT_TRUE(s) << s.error().text;
    core::RunOptions o;
    // Marks the statements as already agreed to. Tables are also prepared on a Production
    // connection, where a tab's writes ask first, and nobody would answer here.
    o.confirmed = true;
    auto run = session::spawn_session_run(*s, std::move(statements), o);
    // `qWaitFor` keeps the event loop turning while it waits, so open tabs go on working during
    // the statements.
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->is_done(); }, 60000));
    auto error = core::first_outcome_error(*run);
    ASSERT_FALSE(error) << *error;
    // The console is dropped under its own lock, and the lock is handed to the call as proof that
    // it is held.
    auto guard = (*s)->lock_console();
    (*s)->drop_console(guard);
  }

  // Reads one value on the connection's configured database, as text: a count of three comes back
  // as "3". An error, a result without rows and a NULL all give an empty string, so a comparison
  // with an expected value fails in these cases instead of reading a missing cell.
  std::string scalar(const session::SessionCorePtr& c, const std::string& sql) {
    auto rows = session::session_conn_for_database(*c, c->config.database, sql);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().text);
    if (!rows || rows->rows.empty() || rows->rows[0].empty() || !rows->rows[0][0]) return {};
    return *rows->rows[0][0];
  }

  // Opens a visible tab and returns once its session is there. The fixture owns the tab, and the
  // pointer is good until `TearDown()`. A `cap` of 0 means no row cap.
  QueryTab* tab(const session::SessionCorePtr& c, const std::string& sql, uint64_t cap = 0) {
    auto t = std::make_unique<QueryTab>(quarn::view_api::ViewContext{c, &host_, nullptr},
                                        c->config.database, std::vector<std::string>{}, sql, cap);
    // A fixed size and a shown widget give the layout real geometry; the tests that look at button
    // positions, visibility and the fix link depend on it.
    t->resize(1000, 700);
    t->show();
    // Taken before the move, after which `t` is empty.
    QueryTab* raw = t.get();
    tabs_.push_back(std::move(t));
    // Waits for the session alone, so a connection that fails uses up the full 20 seconds before
    // its error is printed.
    EXPECT_TRUE(QTest::qWaitFor([raw] { return raw->session() != nullptr; }, 20000))
        << raw->session_error().value_or("");
    return raw;
  }

  // A run can be done before the tab has taken over its last outcomes, so this waits for both:
  // `is_done()` on the run and `following()` turned off in the tab. Without the second, a test
  // could read rows and result tabs that are still incomplete. A finished earlier run satisfies it
  // too, so the new run must have been started before the call.
  static bool settle(QueryTab* t) {
    return QTest::qWaitFor(
        [t] { return t->current_run() && t->current_run()->is_done() && !t->following(); }, 60000);
  }

  void set_caret_line(QueryTab* t, int line) {
    t->editor()->setCursorPosition(line, 0);
    t->editor()->setSelection(line, 0, line, 0);
  }

  // The modal requests raised since the last call.
  std::vector<std::shared_ptr<ModalRequest>> modals() {
    // Each request is copied before its event is erased, so the caller can answer it later through
    // `on_ok` or `on_run`. Dropping the copies counts as cancelling.
    std::vector<std::shared_ptr<ModalRequest>> out;
    for (const auto& e : events_) {
      if (e.kind == TabEvent::Kind::Modal && e.modal) {
        out.push_back(std::make_shared<ModalRequest>(*e.modal));
      }
    }
    // Takes out the modal requests and leaves the notices in place. Some tests call `modals()` and
    // ignore the result just to start from an empty list.
    events_.erase(std::remove_if(events_.begin(), events_.end(),
                                 [](const TabEvent& e) { return e.kind == TabEvent::Kind::Modal; }),
                  events_.end());
    return out;
  }
  // Unlike `modals()`, this removes nothing and returns every notice since the test began. Waiting
  // for a non-empty list therefore works for the first notice of a test; later ones need `back()`
  // or a count.
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (e.kind == TabEvent::Kind::Notify) out.push_back(e.text);
    }
    return out;
  }
  std::vector<core::HistoryEntry> history() const { return core::history_entries(*history_); }

  // Declared before `history_`, whose initializer asks it for the directory. Members are destroyed
  // in reverse, so the directory also outlives this reference to the store.
  quarn::test::TempDataDir data_;
  std::shared_ptr<core::HistoryStore> history_ = core::load_history_file(data_.base() / "h.jsonl");
  std::vector<session::SessionCorePtr> cores_;
  // Stands before `host_`, so left to member order the tabs would be destroyed after the host they
  // post to. `TearDown()` clears the vector earlier for that reason.
  std::vector<std::unique_ptr<QueryTab>> tabs_;
  std::vector<TabEvent> events_;
  // Refers to `events_` and so must stay declared after it.
  RecordingHost host_{events_};
};

// The caret stands in the second of three statements. The first run must take that one alone; with
// the whole text selected, the second run takes all three, each with a result tab.
TEST_F(QueryTabLive, RunAtTheCaretRunsOneStatementAndASelectionRunsEach) {
  auto c = connect("QUARN_TEST_PG_URL");
  QueryTab* t = tab(c, "SELECT 1 AS a;\nSELECT 2 AS b;\nSELECT 3 AS c;");
  set_caret_line(t, 1);
  const size_t before = history().size();
  // Goes through the action dispatch with the editor as target, as a key press would, so the
  // binding is covered along with the run.
  ASSERT_TRUE(quarn::keys::dispatch(quarn::Action::RunStatement, t->editor()));
  ASSERT_TRUE(settle(t));
  const auto added = history();
  ASSERT_EQ(added.size(), before + 1);
  // The recorded text is the statement itself, without the semicolon that ended it in the editor.
  EXPECT_EQ(added.back().sql, "SELECT 2 AS b");
  EXPECT_EQ(added.back().origin, "editor");
  ASSERT_EQ(t->result_tabs().size(), 1u);
  // A single result is called "Result"; the numbers come in when there are several, as below.
  EXPECT_EQ(t->result_tab_button_label(0), "Result");
  EXPECT_EQ(t->result_tabs()[0]->outcome->columns[0].name, "b");
  EXPECT_NE(t->findChild<QWidget*>("rtab-0"), nullptr);

  t->editor()->selectAll();
  ASSERT_TRUE(quarn::keys::dispatch(quarn::Action::RunStatement, t->editor()));
  ASSERT_TRUE(settle(t));
  ASSERT_EQ(t->result_tabs().size(), 3u);
  // Each button reads its label and is shown whole beside the others.
  QApplication::processEvents();
  auto* strip = t->findChild<QWidget*>("result-tabs-scroll");
  ASSERT_NE(strip, nullptr);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(t->result_tab_button_label(i), QString("Result %1").arg(i + 1));
    auto* b = t->findChild<QAbstractButton*>(QString("rtab-%1").arg(i));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->text(), QString("Result %1").arg(i + 1));
    // The button's rectangle is mapped into the scroll area's coordinates, so a button that is cut
    // off or scrolled out of sight fails the check although it exists.
    const QRect in_strip(b->mapTo(strip, QPoint(0, 0)), b->size());
    EXPECT_TRUE(strip->rect().contains(in_strip))
        << i << " at " << in_strip.x() << " of " << strip->width();
  }
  EXPECT_EQ(t->active_result(), 0u);
  // The first run added statement 2. The second ran 1, 2 and 3, and 2 was already listed, so it
  // kept its place and was not added twice: the order is 2, 1, 3.
  EXPECT_EQ(t->recent_statements(),
            (std::vector<std::string>{"SELECT 2 AS b", "SELECT 1 AS a", "SELECT 3 AS c"}));
  // The messages list every statement.
  t->set_active_result(SIZE_MAX);
  // `SIZE_MAX` is no result's index and selects the messages. Rows are counted from 0 and numbered
  // from 1, so row 1 carries "#2".
  ASSERT_EQ(t->messages()->row_count(), 3u);
  EXPECT_EQ(t->messages()->row(1).number, "#2");
  EXPECT_EQ(t->messages()->row(1).count, "1 row");
  EXPECT_TRUE(t->footer_text().startsWith("3 statements · ")) << t->footer_text().toStdString();
}

// A long script runs statement by statement, each listed; a failure ends
// the run there.
TEST_F(QueryTabLive, AScriptIsListedStatementByStatementAndStopsAtAnError) {
  auto c = connect("QUARN_TEST_MYSQL_URL");
  std::string script;
  // `DO` evaluates an expression and returns no result set, so 2000 statements give 2000 message
  // rows and not one result tab.
  for (int i = 0; i < 2000; ++i) script += "DO " + std::to_string(i) + ";\n";
  QueryTab* t = tab(c, script);
  auto* hint = t->findChild<QLabel*>("editor-hint");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text().toStdString(), "SELECT …   (Ctrl+ENTER runs the statement at the cursor)");
  // The hint belongs to an empty editor; its text is set, but it stays hidden while the editor
  // holds a script.
  EXPECT_FALSE(hint->isVisible());
  t->run_all();
  ASSERT_TRUE(settle(t));
  EXPECT_TRUE(t->result_tabs().empty());
  // With no result tabs the index still reads 0, so it must be compared with the number of tabs
  // before it is used to pick one.
  EXPECT_EQ(t->active_result(), 0u);
  ASSERT_EQ(t->messages()->row_count(), 2000u);
  EXPECT_EQ(t->messages()->row(1999).number, "#2000");
  EXPECT_EQ(t->messages()->row(1999).statement, "DO 1999");
  EXPECT_EQ(t->messages()->row(1999).count, "0 affected");
  // The dot's widget exists only when a statement failed, so a null pointer is the expected answer
  // here; the failing script below expects the opposite.
  EXPECT_EQ(t->findChild<QWidget*>("messages-error-dot"), nullptr);

  t->set_sql("SELECT 1 AS one;\nSELECT * FROM quarn_no_such_table;\nSELECT 3;");
  t->run_all();
  ASSERT_TRUE(settle(t));
  // The second of the three statements fails and the third is not run, so it gets no row: two
  // rows, not three.
  ASSERT_EQ(t->messages()->row_count(), 2u);
  EXPECT_EQ(t->messages()->row(1).icon, "icons/circle-x.svg");
  EXPECT_FALSE(t->messages()->row(1).error.empty());
  EXPECT_TRUE(t->messages()->row(1).count.empty());
  // The result that arrived before the error keeps its tab and stays the active one.
  ASSERT_EQ(t->result_tabs().size(), 1u);
  EXPECT_EQ(t->active_result(), 0u);
  EXPECT_NE(t->findChild<QWidget*>("messages-error-dot"), nullptr);
}

// A long script holds a row per statement, not its outcomes: the run lets
// go of what the tab took over, and the messages still list every
// statement with its count, its notice or its error; the results keep their
// tabs and rows.
TEST_F(QueryTabLive, ALongScriptKeepsEveryMessageRowAndEveryResultTab) {
  auto c = connect("QUARN_TEST_PG_URL");
  const std::string table = unique("qt_long");
  // A temporary table lives in the session that made it, so the script works only if all its
  // statements run on the tab's one session. It also needs no dropping afterwards.
  std::string script = "CREATE TEMP TABLE " + table + " (n int);\n";
  constexpr int kInserts = 3000;
  for (int i = 0; i < kInserts; ++i) {
    script += "INSERT INTO " + table + " VALUES (" + std::to_string(i) + ");\n";
    // True for i = 999, 1999 and 2999, so a count follows each full thousand of inserts, and the
    // three counts read 1000, 2000 and 3000.
    if (i % 1000 == 999) script += "SELECT count(*) AS n FROM " + table + ";\n";
  }
  // A shell client's command is skipped with a message.
  script += "\\set halfway 1;\n";
  script += "SELECT * FROM quarn_no_such_table;\n";
  QueryTab* t = tab(c, script);
  t->run_all();
  ASSERT_TRUE(settle(t));
  // One `CREATE`, 3000 inserts, 3 counts, and the skipped command with the failing `SELECT`: 3006
  // statements.
  const size_t statements = 1 + kInserts + 3 + 2;
  EXPECT_EQ(t->last_batch().size(), statements);
  // What the tab has taken over is gone from the run; at most the last outcome may still be there.
  // Holding all 3006 would fail here.
  EXPECT_LE(core::outcomes_snapshot(*t->current_run()).size(), 1u);
  ASSERT_EQ(t->messages()->row_count(), statements);
  const auto row = [t](size_t i) { return t->messages()->row(i); };
  EXPECT_EQ(row(0).icon, "icons/circle-check.svg");
  // The 1500th insert comes after the first SELECT.
  EXPECT_EQ(row(1501).number, "#1502");
  // Row 0 is the `CREATE`, rows 1 to 1000 insert 0 to 999, and row 1001 is the first count. Insert
  // 1000 is then row 1002, and insert 1499 is row 1501.
  EXPECT_EQ(row(1501).statement, "INSERT INTO " + table + " VALUES (1499)");
  EXPECT_EQ(row(1501).count, "1 affected");
  EXPECT_FALSE(row(1501).duration.empty());
  EXPECT_EQ(row(1001).statement, "SELECT count(*) AS n FROM " + table);
  EXPECT_EQ(row(1001).count, "1 row");
  // The next to last row, 3004, is the skipped command. It carries a message and does not end the
  // run, since the failing statement after it still gets a row.
  EXPECT_NE(row(statements - 2).message.find("Skipped \\set halfway 1"), std::string::npos)
      << row(statements - 2).message;
  const auto last = row(statements - 1);
  EXPECT_EQ(last.icon, "icons/circle-x.svg");
  EXPECT_FALSE(last.error.empty());
  EXPECT_TRUE(last.count.empty());
  // The log answers for statement text and error by index, although the run no longer holds the
  // outcomes they came from.
  EXPECT_EQ(t->run_log().statement(statements - 1), "SELECT * FROM quarn_no_such_table");
  EXPECT_EQ(t->run_log().error(statements - 1), last.error);
  // A result tab for every SELECT that answered, each with its rows.
  ASSERT_EQ(t->result_tabs().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& o = t->result_tabs()[i]->outcome;
    ASSERT_TRUE(o);
    EXPECT_EQ(core::outcome_row_count(*o), 1u);
    // Tab i holds the count taken after (i + 1) thousand inserts, so the values also show that the
    // tabs are in script order.
    EXPECT_EQ(core::outcome_cell_text(*o, 0, 0), std::to_string(1000 * (i + 1)));
    auto* grid = t->result_grid(i);
    ASSERT_NE(grid, nullptr);
    // Compares the pointers: the grid shows the very outcome the tab keeps, not a second copy.
    EXPECT_EQ(grid->outcome(), o);
  }
  // The footer speaks for what is in view. The statement total is asked for when the messages are
  // shown; with a result active, for example 0 of 3, the second half holds instead.
  EXPECT_TRUE(t->footer_text().startsWith(QString::number(statements) + " statements") ||
              t->active_result() < t->result_tabs().size());
}

// The results a look takes while the script still runs are kept as the
// tab's own copies: each reads as the server answered, with its columns,
// NULLs, texts and messages, beside those taken at the end.
TEST_F(QueryTabLive, ResultsTakenWhileTheScriptRunsReadAsAnswered) {
  auto c = connect("QUARN_TEST_MYSQL_URL");
  std::string script;
  // Each turn adds a `SELECT` and a `DO`, 600 statements in all. The pauses at i = 50, 150 and 250
  // add three more, giving 603 message rows and 303 results.
  for (int i = 0; i < 300; ++i) {
    script += "SELECT " + std::to_string(i) + " AS n, NULL AS z, REPEAT('x', " +
              std::to_string(i % 40) + ") AS t;\nDO " + std::to_string(i) + ";\n";
    // Pauses, so that looks come while the run goes on.
    if (i % 100 == 50) script += "SELECT SLEEP(0.2) AS s;\n";
  }
  QueryTab* t = tab(c, script);
  t->run_all();
  ASSERT_TRUE(settle(t));
  ASSERT_EQ(t->messages()->row_count(), 603u);
  ASSERT_EQ(t->result_tabs().size(), 303u);
  // Counted apart from i, because each pause puts one more result between the numbered ones: i =
  // 50 is at index 50, its pause at 51, and i = 51 at 52.
  size_t at = 0;
  for (int i = 0; i < 300; ++i) {
    const auto& o = t->result_tabs()[at++]->outcome;
    ASSERT_TRUE(o);
    ASSERT_EQ(o->columns.size(), 3u) << i;
    EXPECT_EQ(o->columns[0].name, "n");
    EXPECT_EQ(o->columns[2].name, "t");
    EXPECT_EQ(o->current_state(), core::OutcomeState::Done) << i;
    ASSERT_EQ(core::outcome_row_count(*o), 1u) << i;
    EXPECT_EQ(core::outcome_cell_text(*o, 0, 0), std::to_string(i));
    // A NULL reads as no value at all. In the turns where i is a multiple of 40, `t` is an empty
    // text next to it, so the two must stay distinguishable.
    EXPECT_EQ(core::outcome_cell_text(*o, 0, 1), std::nullopt) << i;
    EXPECT_EQ(core::outcome_cell_text(*o, 0, 2), std::string(static_cast<size_t>(i % 40), 'x'));
    if (i % 100 == 50) {
      EXPECT_EQ(t->result_tabs()[at++]->outcome->columns[0].name, "s");
    }
  }
  EXPECT_EQ(t->messages()->row(0).count, "1 row");
  EXPECT_EQ(t->messages()->row(1).count, "0 affected");
  // The last row: 600 statements and 3 pauses end at index 602, which holds the `DO` of i = 299.
  EXPECT_EQ(t->messages()->row(602).statement, "DO 299");
  // Takes a grid from the middle, index 150, which is the result of i = 149 because one pause lies
  // before it.
  auto* grid = t->result_grid(150);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->outcome(), t->result_tabs()[150]->outcome);
}

// The query has 5000 rows. With a cap of 1000 the server must be sent a limit, the footer must say
// the result was capped, and turning the cap off in the menu must bring all rows on the next run.
TEST_F(QueryTabLive, TheRowCapReachesTheServerAndTheFooter) {
  auto c = connect("QUARN_TEST_PG_URL");
  QueryTab* t = tab(c, "SELECT g FROM generate_series(1,5000) g", 1000);
  auto* chip = t->findChild<quarn::kit::DropdownButton*>("limit");
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->text(), "Limit 1,000");
  t->run_all();
  ASSERT_TRUE(settle(t));
  ASSERT_EQ(t->result_tabs().size(), 1u);
  EXPECT_TRUE(t->footer_text().startsWith("1,000 rows · ")) << t->footer_text().toStdString();
  EXPECT_TRUE(t->footer_text().endsWith(" · capped")) << t->footer_text().toStdString();
  // The server got the cap; the history keeps the statement as typed.
  EXPECT_EQ(t->result_tabs()[0]->outcome->sql,
            "SELECT g FROM generate_series(1,5000) g\nLIMIT 1000");
  EXPECT_EQ(history().back().sql, "SELECT g FROM generate_series(1,5000) g");

  {
    // Uses the real menu: the current cap must be the checked entry, and "Off" is triggered as a
    // click would do.
    quarn::kit::PopupMenu* menu = chip->open_menu();
    ASSERT_NE(menu, nullptr);
    QAction* off = nullptr;
    for (QAction* a : menu->actions()) {
      if (a->text() == "Off") off = a;
      if (a->text() == "1,000") {
        EXPECT_TRUE(a->isChecked());
      }
    }
    ASSERT_NE(off, nullptr);
    off->trigger();
    menu->close();
  }
  // "Off" is stored as 0, the same value that `tab()` takes for no cap.
  EXPECT_EQ(t->row_cap, 0u);
  EXPECT_EQ(chip->text(), "Limit Off");
  t->run_all();
  ASSERT_TRUE(settle(t));
  EXPECT_TRUE(t->footer_text().startsWith("5,000 rows · ")) << t->footer_text().toStdString();
  EXPECT_FALSE(t->footer_text().contains("capped"));
}

// With a row cap the server gets the cap, but the messages, the fix request
// and the history show each statement as it was typed, and an error says
// of it what the server says of that text.
TEST_F(QueryTabLive, ACappedStatementIsShownAndKeptAsTyped) {
  // Both servers are tried, since each words its syntax errors in its own way and may quote a
  // piece of the statement.
  for (const char* env : {"QUARN_TEST_PG_URL", "QUARN_TEST_MYSQL_URL"}) {
    SCOPED_TRACE(env);
    auto c = connect(env);
    const std::string table = unique("cap");
    exec(c, {"CREATE TABLE " + table + " (id INT PRIMARY KEY)",
             "INSERT INTO " + table + " VALUES (3)"});
    const std::string ok = "SELECT id FROM " + table + " WHERE id = 3";
    // Ends in a dangling `AND`, so an appended `LIMIT` would come exactly where the server finds
    // the error. The line break shows where the text is folded to one line and where it is kept.
    const std::string bad = "SELECT id FROM " + table + "\nWHERE id = 3 AND";
    QueryTab* t = tab(c, ok + ";\n" + bad + ";", 1000);
    std::vector<std::pair<std::string, std::string>> fixes;
    QObject::connect(
        t->messages(), &quarn::query::MessagesPane::ask_fix,
        [&](const std::string& sql, const std::string& error) { fixes.emplace_back(sql, error); });

    // What the server says of the failing text as typed, with no cap.
    t->set_row_cap(0);
    t->set_sql(bad);
    t->run_all();
    ASSERT_TRUE(settle(t));
    t->set_active_result(SIZE_MAX);
    ASSERT_EQ(t->messages()->row_count(), 1u);
    // The server's sentence for the typed text alone, taken without a cap. It is the yardstick for
    // the capped run below: an error that mentions the added `LIMIT` or a shifted place would
    // differ from it.
    const std::string own = t->messages()->row(0).error;
    ASSERT_FALSE(own.empty());

    t->set_row_cap(1000);
    t->set_sql(ok + ";\n" + bad + ";");
    const size_t before = history().size();
    t->run_all();
    ASSERT_TRUE(settle(t));
    ASSERT_EQ(t->result_tabs().size(), 1u);
    // The outcome's own `sql` is the text that was sent, so the limit belongs here, in contrast to
    // the message rows below.
    EXPECT_EQ(t->result_tabs()[0]->outcome->sql, ok + "\nLIMIT 1000");
    t->set_active_result(SIZE_MAX);
    ASSERT_EQ(t->messages()->row_count(), 2u);
    EXPECT_EQ(t->messages()->row(0).statement, ok);
    EXPECT_EQ(t->messages()->row(0).count, "1 row");
    // The row folds the statement to one line for display; the fix request and the history further
    // down must still have the line break.
    EXPECT_EQ(t->messages()->row(1).statement, quarn::query::one_line_statement(bad));
    EXPECT_EQ(t->messages()->row(1).error, own);

    // "Ask AI to fix" hands over the typed statement and that error.
    QWidget* view = t->messages()->viewport();
    // The link has no rectangle until the pane has laid out its rows, so the click waits for that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t->messages()->fix_link_rect(1).isEmpty(); }, 5000));
    // The rectangle is in the viewport's coordinates, so the click is sent to the viewport and not
    // to the pane around it.
    QTest::mouseClick(view, Qt::LeftButton, {}, t->messages()->fix_link_rect(1).center());
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0].first, bad);
    EXPECT_EQ(fixes[0].second, own);

    const auto added = history();
    // The failed statement is recorded as well as the good one, in the order they ran.
    ASSERT_EQ(added.size(), before + 2);
    EXPECT_EQ(added[before].sql, ok);
    EXPECT_EQ(added[before + 1].sql, bad);
    EXPECT_EQ(added[before + 1].error, own);
    exec(c, {"DROP TABLE " + table});
  }
  // No line of the history file holds the cap.
  const std::string file = quarn::test::read_file(data_.base() / "h.jsonl");
  // Shows first that the failing statement did reach the file; without this, the search for the
  // limit below would also pass on an empty file.
  EXPECT_NE(file.find("WHERE id = 3 AND"), std::string::npos);
  EXPECT_EQ(file.find("LIMIT 1000"), std::string::npos) << file;
}

TEST_F(QueryTabLive, StopEndsTheStatementOnTheServerAndTheNextRunWorks) {
  auto c = connect("QUARN_TEST_PG_URL");
  // Used as the column alias, it lets the test find this very statement among whatever else runs
  // on the server.
  const std::string marker = unique("sleep");
  QueryTab* t = tab(c, "SELECT pg_sleep(60) AS " + marker);
  t->run_all();
  // The counting query contains the marker too, so it would count itself; the last condition
  // excludes it by the view's name that it mentions.
  const std::string active = "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%AS " +
                             marker +
                             "%' AND state = 'active' AND query NOT LIKE '%pg_stat_activity%'";
  // The stop has to reach a statement that the server is already working on, so the test waits
  // until the server lists it as active.
  ASSERT_TRUE(QTest::qWaitFor([&] { return scalar(c, active) == "1"; }, 20000))
      << scalar(c, active) << " "
      << scalar(c, "SELECT string_agg(query, ' | ') FROM pg_stat_activity");
  EXPECT_TRUE(t->busy());
  ASSERT_TRUE(quarn::keys::dispatch(quarn::Action::StopQuery, t->editor()));
  ASSERT_TRUE(settle(t));
  // The tab settling is not enough: the statement must also be gone from the server, not just
  // abandoned by the client.
  EXPECT_TRUE(QTest::qWaitFor([&] { return scalar(c, active) == "0"; }, 20000));
  t->set_active_result(SIZE_MAX);
  ASSERT_EQ(t->messages()->row_count(), 1u);
  const auto row = t->messages()->row(0);
  // A stopped statement may be shown as stopped or as failed; what must not appear is a success.
  EXPECT_TRUE(row.icon == "icons/circle-alert.svg" || row.icon == "icons/circle-x.svg") << row.icon;

  t->set_sql("SELECT 7 AS after_stop");
  t->run_all();
  ASSERT_TRUE(settle(t));
  ASSERT_EQ(t->result_tabs().size(), 1u);
  EXPECT_EQ(core::outcome_cell_text(*t->result_tabs()[0]->outcome, 0, 0), "7");
}

// The server ends the tab's connection: ended while idle, the next run
// connects anew and answers; ended during a statement, its row says the
// server closed the connection, offers no "Ask AI to fix", and the next run
// answers again.
TEST_F(QueryTabLive, AConnectionTheServerEndedReadsSoAndTheNextRunWorks) {
  // Both servers go through the same steps; the texts differ because each has its own sleep
  // function and its own list of running statements.
  struct Server {
    const char* env;
    const char* sleep;
    const char* running;  // counts the sleep on the server
  };
  // The `LIKE` patterns are anchored at the start of the statement. The counting query begins with
  // a count, so it does not match itself.
  const Server servers[] = {
      {"QUARN_TEST_PG_URL", "SELECT pg_sleep(60) AS ended_sleep",
       "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
       "'SELECT pg_sleep(60) AS ended_sleep%'"},
      {"QUARN_TEST_MYSQL_URL", "SELECT SLEEP(60) AS ended_sleep",
       "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
       "'SELECT SLEEP(60) AS ended_sleep%'"},
  };
  for (const Server& server : servers) {
    SCOPED_TRACE(server.env);
    auto c = connect(server.env);
    const bool pg = c->driver() == core::Driver::Postgres;
    // Ends a connection from another session and returns once the server no longer lists it.
    // Without the wait, the next run could still find the old connection alive.
    auto end_connection = [&](uint32_t id) {
      const std::string n = std::to_string(id);
      exec(c, {pg ? "SELECT pg_terminate_backend(" + n + ")" : "KILL " + n});
      const std::string left =
          pg ? "SELECT count(*) FROM pg_stat_activity WHERE pid = " + n
             : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + n;
      EXPECT_TRUE(QTest::qWaitFor([&] { return scalar(c, left) == "0"; }, 20000));
    };
    // Runs a one-value `SELECT` and checks the answer. A fatal assertion in here leaves the
    // lambda, not the test.
    auto answers = [&](QueryTab* t, const std::string& value) {
      t->set_sql("SELECT " + value);
      t->run_all();
      ASSERT_TRUE(settle(t));
      ASSERT_EQ(t->result_tabs().size(), 1u);
      EXPECT_EQ(core::outcome_cell_text(*t->result_tabs()[0]->outcome, 0, 0), value);
    };
    QueryTab* t = tab(c, "SELECT 1");
    answers(t, "1");
    // Ended while the tab is idle: no run is there to report it, and the next one must connect
    // again and answer.
    end_connection(t->session()->server_session_id());
    answers(t, "2");

    // A statement's own error offers the fix (the pane names where it is).
    t->set_sql("SELECT * FROM no_such_table_here");
    t->run_all();
    ASSERT_TRUE(settle(t));
    t->set_active_result(SIZE_MAX);
    // The pane puts the place of the fix link in its accessible name. This is the counterpart to
    // the check further down, where the name must be empty.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return t->messages()->accessibleName().startsWith("fix:"); }, 5000));

    t->set_sql(server.sleep);
    t->run_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return scalar(c, server.running) == "1"; }, 20000));
    // The id is asked for again, because the run after the first ending got a new server
    // connection with another id.
    end_connection(t->session()->server_session_id());
    ASSERT_TRUE(settle(t));
    t->set_active_result(SIZE_MAX);
    ASSERT_EQ(t->messages()->row_count(), 1u);
    const auto row = t->messages()->row(0);
    EXPECT_TRUE(row.error.starts_with("The server closed the connection")) << row.error;
    // The server's raw text is replaced by the program's own sentence, not appended to it.
    EXPECT_EQ(row.error.find("FATAL"), std::string::npos) << row.error;
    EXPECT_FALSE(quarn::query::error_offers_fix(row.error));
    EXPECT_TRUE(QTest::qWaitFor([&] { return t->messages()->accessibleName().isEmpty(); }, 5000))
        << t->messages()->accessibleName().toStdString();
    // A lost connection is not the statement's fault, so there must be no link to click on either.
    EXPECT_TRUE(t->messages()->fix_link_rect(0).isEmpty());
    answers(t, "3");
  }
}

// One table and two connections: on the first, writes wait for a confirmation; on the second,
// which is also read-only, they are refused without a question. After each step the rows are
// counted on the server.
TEST_F(QueryTabLive, ProductionWritesAskFirstAndReadOnlyConnectionsRefuse) {
  auto c = connect("QUARN_TEST_MYSQL_URL", [](core::ConnectionConfig& cfg) {
    cfg.environment = core::Environment::Production;
  });
  const std::string table = unique("prod");
  exec(c, {"CREATE TABLE " + table + " (id INT PRIMARY KEY, name VARCHAR(20))",
           "INSERT INTO " + table + " VALUES (1,'a'),(2,'b'),(3,'c')"});
  QueryTab* t = tab(c, "DELETE FROM " + table + " WHERE id = 1");
  t->run_all();
  auto asked = modals();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]->kind, ModalKind::Confirm);
  EXPECT_EQ(asked[0]->ok_label, "Run on Production");
  EXPECT_TRUE(asked[0]->danger);
  EXPECT_TRUE(asked[0]->title.ends_with("?")) << asked[0]->title;
  // Cancelled: the continuation is dropped, nothing runs.
  asked.clear();
  // Nothing has run in this tab yet, so a run at this point could only come from the cancelled
  // statement.
  EXPECT_EQ(t->current_run(), nullptr);
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM " + table), "3");

  t->set_sql("DELETE FROM " + table + " WHERE id = 1;\nDELETE FROM " + table + " WHERE id = 2;");
  t->run_all();
  asked = modals();
  ASSERT_EQ(asked.size(), 1u);
  // Two writes in one script are covered by a single question that gives their number.
  EXPECT_EQ(asked[0]->title, "Run 2 statements that change data on Production?");
  // Stands for pressing the OK button; the whole script runs, which leaves 1 of the 3 rows.
  asked[0]->on_ok();
  ASSERT_TRUE(settle(t));
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM " + table), "1");

  auto ro = connect("QUARN_TEST_MYSQL_URL", [](core::ConnectionConfig& cfg) {
    cfg.environment = core::Environment::Production;
    cfg.read_only = true;
  });
  QueryTab* r = tab(ro, "DELETE FROM " + table);
  r->run_all();
  EXPECT_TRUE(modals().empty());
  // A refused statement still makes a run that finishes, so its reason appears as an ordinary
  // message row.
  ASSERT_TRUE(settle(r));
  ASSERT_EQ(r->messages()->row_count(), 1u);
  EXPECT_EQ(r->messages()->row(0).error, "Blocked: DELETE isn't allowed on a read-only connection");
  EXPECT_NE(r->findChild<QWidget*>("messages-error-dot"), nullptr);
  // Counted through the first connection, to show that the refused `DELETE` did not reach the
  // table.
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM " + table), "1");
  exec(c, {"DROP TABLE " + table});
}

TEST_F(QueryTabLive, UseMovesTheDatabaseChip) {
  auto c = connect("QUARN_TEST_MYSQL_URL");
  const std::string shop = unique("shop");
  exec(c, {"CREATE DATABASE " + shop});
  QueryTab* t = tab(c, "USE " + shop);
  const std::string first = t->database();
  t->run_all();
  ASSERT_TRUE(settle(t));
  EXPECT_EQ(t->database(), shop);
  // Makes sure the tab did not start on the new database, in which case the check above would
  // prove nothing.
  EXPECT_NE(first, shop);
  auto* chip = t->findChild<quarn::kit::DropdownButton*>("dbchip");
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->text().toStdString(), shop);
  exec(c, {"DROP DATABASE " + shop});
}

// The provider answers from the session's cached catalog only: before the
// catalog is read no table is offered; after, the first 80 of the offers
// become items in order, each replacing the typed word.
TEST_F(QueryTabLive, CompletionOffersTheCachedCatalogCappedAt80) {
  auto c = connect("QUARN_TEST_MYSQL_URL");
  const std::string db = unique("complete");
  std::vector<std::string> ddl{"CREATE DATABASE " + db};
  // Makes 90 tables, tab100 to tab189. All of them begin with the typed "tab1", so the 80 items
  // must come from a cut and not from a lack of matches.
  for (int i = 0; i < 90; ++i) {
    ddl.push_back("CREATE TABLE " + db + ".tab" + std::to_string(100 + i) + " (id INT)");
  }
  exec(c, ddl);
  auto cell = std::make_shared<quarn::query::DatabaseCell>();
  cell->set(db);
  quarn::query::SqlCompletion provider(c, cell, std::make_shared<std::vector<std::string>>());
  const std::string text = "SELECT * FROM tab1";
  const auto is_table = [](const quarn::query::CompletionItem& i) { return i.kind == 22; };

  const auto before = provider.completions(text, text.size());
  EXPECT_TRUE(std::none_of(before.begin(), before.end(), is_table));

  // Fills the session's catalog; the provider itself asks the server for nothing, which is why the
  // call before this one found no table.
  ASSERT_TRUE(session::load_table_columns_and_keys(*c, db, false));
  const auto items = provider.completions(text, text.size());
  ASSERT_EQ(items.size(), 80u);
  EXPECT_EQ(items[0].label.rfind("tab1", 0), 0u) << items[0].label;
  EXPECT_TRUE(is_table(items[0]));
  for (size_t i = 0; i < items.size(); ++i) {
    char sort[8];
    // Four digits with leading zeros make the order of the texts the order of the offers: as text
    // "10" would sort before "9", but "0009" sorts before "0010".
    std::snprintf(sort, sizeof sort, "%04u", static_cast<unsigned>(i % 10000));
    EXPECT_EQ(items[i].sort_text, sort);
    EXPECT_EQ(items[i].filter_text, "tab1");
    // The text is 18 bytes long, so each item replaces bytes 14 to 18, the typed "tab1".
    EXPECT_EQ(items[i].edit_start, text.size() - 4);
    EXPECT_EQ(items[i].edit_end, text.size());
  }
  EXPECT_EQ(items.back().sort_text, "0079");
  // A caret inside a two-byte character keeps the items but no filter text.
  const std::string wide = "SELECT * FROM tab\xc3\xa9";
  // The last character takes two bytes; one byte back from the end is between them. A filter text
  // cut there would not be valid UTF-8.
  for (const auto& item : provider.completions(wide, wide.size() - 1)) {
    EXPECT_EQ(item.filter_text, "");
  }
  exec(c, {"DROP DATABASE " + db});
}

// Asks of each text whether the character before the caret opens the list. No server is needed.
TEST(QueryCompletion, TypedLettersDigitsDotsOpenTheListAndSpacesDoNot) {
  struct Case {
    std::string text;
    bool opens;
  } cases[] = {
      {"", false},        {"S", true},
      {"t1", true},       {"a.", true},
      {"a_", true},       {"`", true},
      {"SELECT ", false}, {"COUNT(", false},
      {"\xc3\xa9", true}, {"x\xe2\x82\xac", false},  // a letter; a currency sign
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quarn::query::is_completion_trigger(c.text, c.text.size()), c.opens) << c.text;
  }
  // With the caret at the start there is no character before it, whatever follows.
  EXPECT_FALSE(quarn::query::is_completion_trigger("abc", 0));
}

TEST_F(QueryTabLive, PostgresExplainShowsEveryPlanLine) {
  auto c = connect("QUARN_TEST_PG_URL");
  QueryTab* t = tab(c, "SELECT g FROM generate_series(1,10) g WHERE g > 5;");
  ASSERT_TRUE(quarn::keys::dispatch(quarn::Action::Explain, t->editor()));
  ASSERT_TRUE(settle(t));
  ASSERT_EQ(t->result_tabs().size(), 1u);
  EXPECT_TRUE(t->result_tabs()[0]->is_plan);
  EXPECT_EQ(t->result_tab_button_label(0), "Plan");
  // Read from the plan view as one text: the filter line under the scan node must be there as well
  // as the first line.
  const QString plan = t->plan_view_text();
  EXPECT_TRUE(plan.contains("Function Scan")) << plan.toStdString();
  EXPECT_TRUE(plan.contains("Filter: (g > 5)")) << plan.toStdString();
  // In the interface's monospace font, text size 12: the columns line up.
  // The family the theme chose from the installed fonts, whatever else is
  // installed (fontconfig's own "monospace" may name a face that does not
  // say it is fixed-pitch), as in the editor above it.
  auto* view = t->findChild<QWidget*>("plan");
  ASSERT_NE(view, nullptr);
  // `QFontInfo` tells which font is really used, while a `QFont` only holds what was asked for.
  const QFontInfo shown(view->font());
  const QFontInfo chosen(quarn::theme::mono_font(12));
  EXPECT_EQ(shown.family(), chosen.family());
  EXPECT_TRUE(shown.fixedPitch()) << shown.family().toStdString();
  EXPECT_EQ(shown.pixelSize(), 12);
  // An editor with a lexer draws its text in the lexer's fonts, so the widget's own font counts
  // only when there is no lexer.
  QsciLexer* lexer = t->editor()->lexer();
  const QFontInfo editor(lexer != nullptr ? lexer->font(0) : t->editor()->font());
  EXPECT_EQ(editor.family(), chosen.family());
  EXPECT_TRUE(editor.fixedPitch()) << editor.family().toStdString();

  // A selection of two statements is not explained.
  t->set_sql("SELECT 1; SELECT 2;");
  t->editor()->selectAll();
  const auto before = t->current_run();
  t->explain_at_cursor();
  // The same run pointer as before means that no new run was started, neither for one of the
  // statements nor for both.
  EXPECT_EQ(t->current_run(), before);
  ASSERT_FALSE(notices().empty());
  EXPECT_EQ(notices().back(), "Explain needs exactly one statement; the selection holds 2.");
}

TEST_F(QueryTabLive, AResultOfOneTableIsEditedAndCommitted) {
  auto c = connect("QUARN_TEST_PG_URL");
  const std::string table = unique("edit");
  // The primary key is what lets a row of the result be found again in the table when it is
  // changed.
  exec(c, {"CREATE TABLE " + table + " (id int PRIMARY KEY, name text)",
           "INSERT INTO " + table + " VALUES (1,'ab'),(2,'cd'),(3,'ef')"});
  QueryTab* t = tab(c, "SELECT id, name FROM " + table + " ORDER BY id");
  t->run_all();
  ASSERT_TRUE(settle(t));
  ASSERT_EQ(t->result_tabs().size(), 1u);
  // Whether a result can be edited is found out after its rows have arrived, so `settle()` is not
  // enough and the state has a wait of its own.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return t->result_tabs()[0]->edit_state == quarn::query::EditState::Editable; }, 20000))
      << t->result_tabs()[0]->edit_note;
  EXPECT_EQ(t->pill_text().toStdString(), "editable · " + table);
  EXPECT_TRUE(t->result_grid(0)->editable());

  using core::sql::ColumnValue;
  using core::sql::RowChange;
  // The first list names the row by its key, the second gives the new values: the row with id 1
  // gets the name "zz".
  t->commit_changes(0, {RowChange::update({ColumnValue{"id", "1"}}, {ColumnValue{"name", "zz"}})});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notices().empty(); }, 20000));
  EXPECT_EQ(notices().back(), "Committed · 1 row affected");
  EXPECT_EQ(scalar(c, "SELECT name FROM " + table + " WHERE id = 1"), "zz");
  // The read is run again to show the committed data.
  ASSERT_TRUE(settle(t));
  // The size is checked first because the repeated read replaces the result tabs, and the list may
  // be empty for a moment while the loop looks.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return t->result_tabs().size() == 1 &&
               t->result_tabs()[0]->edit_state == quarn::query::EditState::Editable;
      },
      20000));
  // The new value comes from the repeated read: the outcome in the tab is a new one with the
  // committed data.
  EXPECT_EQ(core::outcome_cell_text(*t->result_tabs()[0]->outcome, 0, 1), "zz");

  // A row removed by someone else before the commit: nothing is applied.
  exec(c, {"DELETE FROM " + table + " WHERE id = 3"});
  modals();
  // The change to row 2 would succeed, the one to row 3 finds no row. Both are in one transaction,
  // so row 2 must still read "cd" afterwards.
  t->commit_changes(0, {RowChange::update({ColumnValue{"id", "2"}}, {ColumnValue{"name", "yy"}}),
                        RowChange::update({ColumnValue{"id", "3"}}, {ColumnValue{"name", "xx"}})});
  std::vector<std::shared_ptr<ModalRequest>> failed;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // `modals()` empties the list at each look, so what it returns is collected outside the
        // loop and is still there after the wait.
        for (auto& m : modals()) failed.push_back(m);
        return !failed.empty();
      },
      20000));
  EXPECT_EQ(failed[0]->title, "Commit failed — the transaction was rolled back");
  EXPECT_NE(failed[0]->message.find("No row matched"), std::string::npos) << failed[0]->message;
  EXPECT_FALSE(t->committing());
  EXPECT_EQ(scalar(c, "SELECT name FROM " + table + " WHERE id = 2"), "cd");

  // A self-join is read-only, with its reason.
  t->set_sql("SELECT a.id, a.name FROM " + table + " a JOIN " + table + " b ON b.id = a.id");
  t->run_all();
  ASSERT_TRUE(settle(t));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return t->result_tabs()[0]->edit_state == quarn::query::EditState::ReadOnly; }, 20000));
  EXPECT_EQ(t->pill_text().toStdString(),
            "read-only result · it reads " + table + " more than once");
  exec(c, {"DROP TABLE " + table});
}

// A result of no table names none, so Copy as SQL and exports offer no
// empty quoted table; a result of one table names it.
TEST_F(QueryTabLive, OnlyAResultReadFromATableNamesItsOrigin) {
  auto c = connect("QUARN_TEST_PG_URL");
  const std::string table = unique("origin");
  exec(c,
       {"CREATE TABLE " + table + " (id int PRIMARY KEY)", "INSERT INTO " + table + " VALUES (1)"});
  QueryTab* t = tab(c, "SELECT 1 AS a; SELECT id FROM " + table);
  t->run_all();
  ASSERT_TRUE(settle(t));
  ASSERT_EQ(t->result_tabs().size(), 2u);
  EXPECT_EQ(t->result_grid(0)->origin_table(), "");
  // The table's name is set after the result has arrived, hence the wait. The result without a
  // table is checked first and must have an empty name.
  ASSERT_TRUE(QTest::qWaitFor([&] { return t->result_grid(1)->origin_table() == table; }, 20000))
      << t->result_grid(1)->origin_table();
}

TEST_F(QueryTabLive, ACommitToATableWithoutTransactionsSaysSoFirst) {
  // MyISAM tables cannot roll back, so a commit of two rows can stop halfway. The tab must say so
  // and wait for an answer before it sends anything.
  auto c = connect("QUARN_TEST_MYSQL_URL");
  const std::string table = unique("myisam");
  exec(c, {"CREATE TABLE " + table + " (id INT PRIMARY KEY, name VARCHAR(20)) ENGINE=MyISAM",
           "INSERT INTO " + table + " VALUES (1,'a'),(2,'b')"});
  QueryTab* t = tab(c, "SELECT id, name FROM " + table);
  t->run_all();
  ASSERT_TRUE(settle(t));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return t->result_tabs()[0]->edit_state == quarn::query::EditState::Editable; }, 20000))
      << t->result_tabs()[0]->edit_note;
  using core::sql::ColumnValue;
  using core::sql::RowChange;
  modals();
  t->commit_changes(0, {RowChange::update({ColumnValue{"id", "1"}}, {ColumnValue{"name", "x"}}),
                        RowChange::update({ColumnValue{"id", "2"}}, {ColumnValue{"name", "y"}})});
  // Read without a wait: the question is raised within `commit_changes()` itself.
  auto asked = modals();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]->title, "This will update 2 rows.");
  EXPECT_EQ(asked[0]->message,
            "The table uses MyISAM, which has no transactions: if a statement fails, the ones "
            "before it stay applied.");
  ASSERT_TRUE(asked[0]->sql.has_value());
  EXPECT_NE(asked[0]->sql->find("UPDATE"), std::string::npos) << *asked[0]->sql;
  EXPECT_EQ(asked[0]->ok_label, "Commit");
  // Still the old value, so nothing was sent while the question was open.
  EXPECT_EQ(scalar(c, "SELECT name FROM " + table + " WHERE id = 1"), "a");
  asked[0]->on_ok();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notices().empty(); }, 20000));
  EXPECT_EQ(notices().back(), "Committed · 2 rows affected");
  exec(c, {"DROP TABLE " + table});
}

TEST_F(QueryTabLive, TextModeCopiesTheTable) {
  auto c = connect("QUARN_TEST_PG_URL");
  QueryTab* t = tab(c, "SELECT * FROM (VALUES (1,'ab'),(2,'cd'),(3,'ef')) v(id, name)");
  t->set_text_mode(true);
  t->run_all();
  ASSERT_TRUE(settle(t));
  auto* copy = t->findChild<QWidget*>("copy-all");
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->isVisible());
  // Cleared first, so that the wait below ends on the new copy and not on text left from before.
  QApplication::clipboard()->clear();
  // Called by name, since the button was found as a plain `QWidget` and its own class is not
  // needed here.
  QMetaObject::invokeMethod(copy, "click");
  ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::clipboard()->text().isEmpty(); }, 20000));
  const QString text = QApplication::clipboard()->text();
  EXPECT_TRUE(text.contains("+----+------+")) << text.toStdString();
  EXPECT_TRUE(text.contains("| id | name |")) << text.toStdString();
  EXPECT_TRUE(text.contains("3 rows in set")) << text.toStdString();
  ASSERT_FALSE(notices().empty());
  EXPECT_TRUE(notices().back().starts_with("Copied 3 rows as text · ")) << notices().back();

  // The view shows the same lines; a selection copies exactly itself.
  quarn::query::TextResultView* view = t->text_view();
  ASSERT_EQ(view->line_count(), 8u);
  EXPECT_EQ(view->line(1), "| id | name |");
  EXPECT_EQ(view->line(7), "3 rows in set");
  view->set_selection(quarn::query::TextSelection{{3, 2}, {4, 4}});
  view->copy_selection();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), " 1 | ab   |\n|  2");
}

TEST_F(QueryTabLive, ParametersArePromptedAndAStatementWaitsForTheSession) {
  auto c = connect("QUARN_TEST_PG_URL");
  // Built by hand because `tab()` waits for the session, and this test needs a run that is asked
  // for before it has opened.
  auto t = std::make_unique<QueryTab>(quarn::view_api::ViewContext{c, &host_, nullptr},
                                      c->config.database, std::vector<std::string>{},
                                      "SELECT :v AS v, :v || :w AS vw", 0);
  QueryTab* raw = t.get();
  tabs_.push_back(std::move(t));
  raw->run_all();
  auto asked = modals();
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked[0]->kind, ModalKind::QueryParams);
  // `:v` is used twice in the statement but asked for once; the order is that of first use.
  ASSERT_EQ(asked[0]->params.size(), 2u);
  EXPECT_EQ(asked[0]->params[0].name, "v");
  EXPECT_EQ(asked[0]->params[1].name, "w");
  // The third field says whether the value goes in raw. "it's" is turned into a quoted literal
  // with its apostrophe escaped, while 'x' is inserted as it stands, quotes included. Joined, they
  // read "it'sx".
  asked[0]->on_run({{"v", "it's", false}, {"w", "'x'", true}});
  // Run before the session opened: it starts once it has.
  ASSERT_TRUE(settle(raw));
  ASSERT_EQ(raw->result_tabs().size(), 1u);
  EXPECT_EQ(core::outcome_cell_text(*raw->result_tabs()[0]->outcome, 0, 0), "it's");
  EXPECT_EQ(core::outcome_cell_text(*raw->result_tabs()[0]->outcome, 0, 1), "it'sx");
  // The values are offered again.
  raw->run_all();
  asked = modals();
  ASSERT_EQ(asked.size(), 1u);
  // The second prompt starts from the last answers, the raw mark included.
  EXPECT_EQ(asked[0]->params[0].value, "it's");
  EXPECT_TRUE(asked[0]->params[1].raw);
}

}  // namespace

// The first result and the end of a run reach the tab without its poll: only
// posted events are delivered here, no timer fires.
TEST_F(QueryTabLive, TheFirstResultAndTheEndArriveWithoutWaitingForThePoll) {
  auto c = connect("QUARN_TEST_PG_URL");
  QueryTab* t = tab(c, "SELECT 42 AS answer;\nSELECT pg_sleep(1);");
  t->run_all();
  auto run = t->current_run();
  ASSERT_TRUE(run);
  // Delivers posted events and nothing else, then sleeps a millisecond, for up to 20000 rounds.
  // `QTest::qWaitFor` would not do here, because it runs the whole event loop, timers included.
  auto deliver_until = [](const std::function<bool()>& done) {
    for (int i = 0; i < 20000 && !done(); ++i) {
      QCoreApplication::sendPostedEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  };
  // Starts as true, so that the check below can pass only if a look really found the run still
  // going.
  bool run_done_then = true;
  ASSERT_TRUE(deliver_until([&] {
    // Read before the result tabs are looked at, so the value belongs to the very look that found
    // the first result. The sleep of a second in the script leaves time for it.
    run_done_then = run->is_done();
    return !t->result_tabs().empty();
  }));
  EXPECT_FALSE(run_done_then);
  EXPECT_EQ(t->result_tabs()[0]->outcome->sql, "SELECT 42 AS answer");
  ASSERT_TRUE(deliver_until([&] { return run->is_done() && !t->following(); }));
  EXPECT_EQ(t->run_log().size(), 2u);
  EXPECT_EQ(t->result_tabs().size(), 2u);
}

// The stored tabs take the text straight from the editor's buffer: it is the
// editor's text wherever its last edit left the gap, and what is written.
// A NUL in a stored tab, a saved query or a paste stays in the editor (shown
// as a mark of its own), so the text written again is the text read, never
// the part before the NUL; running it gets the server's driver's sentence.
TEST_F(QueryTabLive, ATextWithANulIsKeptWholeAndWrittenBackWhole) {
  auto c = connect("QUARN_TEST_PG_URL");
  // The length is given because a string built from the bare literal would end at the NUL. The 27
  // bytes include it.
  const std::string sql("SELECT 'x\0y' AS b; SELECT 3", 27);
  // Forgets what the store holds in memory, so that the file written below is really read.
  quarn::saved::reset_open_tabs_store();
  {
    // Writes the file without a tab, so reading it is checked on its own before an editor has
    // touched the text.
    core::TabsFile file;
    core::TabSnapshot snap;
    snap.title = "Nul";
    snap.sql = sql;
    file.tabs.push_back(snap);
    const auto path = quarn::saved::tabs_file_path("nul");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << core::tabs_file_text(file);
  }
  const auto read = quarn::saved::read_stored_tabs("nul");
  ASSERT_EQ(read.tabs.size(), 1u);
  ASSERT_EQ(read.tabs[0].sql, sql);
  QueryTab* t = tab(c, read.tabs[0].sql);
  EXPECT_EQ(t->sql(), sql);
  {
    // The NUL shows as a mark of its own (kept as a test artefact).
    QString dir = qEnvironmentVariable("QUARN_ARTEFACTS");
    if (dir.isEmpty()) dir = QDir::tempPath() + "/quarn-artefacts";
    QDir().mkpath(dir + "/query");
    QCoreApplication::processEvents();
    EXPECT_TRUE(t->editor()->grab().save(dir + "/query/editor-nul.png"));
  }
  // From here the store writes this tab's text; the same bytes must come back after going through
  // the editor.
  quarn::saved::register_open_tab(t, "nul");
  quarn::saved::save_open_tabs("nul");
  ASSERT_EQ(quarn::saved::read_stored_tabs("nul").tabs.size(), 1u);
  EXPECT_EQ(quarn::saved::read_stored_tabs("nul").tabs[0].sql, sql);

  // A saved query opened into the tab, and a paste.
  t->set_sql("SELECT 1;");
  t->set_sql(sql);
  EXPECT_EQ(t->sql(), sql);
  t->editor()->setText("SELECT 1;");
  // Column 9 is just after the semicolon of the text set above, so the paste goes to the end.
  t->editor()->setCursorPosition(0, 9);
  QApplication::clipboard()->setText(QString::fromUtf8(" SELECT 'a\0b';", 14));
  t->editor()->paste();
  // 9 bytes that were there and 14 pasted, the NUL among them, make 23.
  EXPECT_EQ(t->sql(), std::string("SELECT 1; SELECT 'a\0b';", 23));
  QCoreApplication::processEvents();  // the editor tells its change queued
  quarn::saved::save_open_tabs("nul");
  EXPECT_EQ(quarn::saved::read_stored_tabs("nul").tabs[0].sql,
            std::string("SELECT 1; SELECT 'a\0b';", 23));
  quarn::saved::reset_open_tabs_store();
}

TEST_F(QueryTabLive, TheStoredTextIsLentFromTheEditorWhereverItsGapIs) {
  auto c = connect("QUARN_TEST_PG_URL");
  std::string script;
  // About 200 KiB, with a two-byte letter in each line, so that positions in bytes and in
  // characters differ.
  for (int i = 0; script.size() < 200 * 1024; ++i) {
    script += "SELECT 'é \"" + std::to_string(i) + "\"';\n";
  }
  QueryTab* t = tab(c, script);
  quarn::saved::reset_open_tabs_store();
  quarn::saved::register_open_tab(t, "lent");
  auto stored = [] {
    const auto tabs = quarn::saved::read_stored_tabs("lent").tabs;
    return tabs.size() == 1 ? tabs[0].sql : std::string("(none)");
  };
  auto* editor = t->editor();
  // The start, the middle and the end. The end is written as -1 and looked up in its turn, because
  // the earlier turns have made the text longer.
  for (const long at : {0L, static_cast<long>(script.size() / 2) + 1, -1L}) {
    const long pos = at < 0 ? editor->SendScintilla(QsciScintillaBase::SCI_GETLENGTH) : at;
    // An insertion leaves the editor's gap right after it, unless the
    // notices of the change read the text whole (they move the gap to the
    // end): they are held for this one.
    const long mask = editor->SendScintilla(QsciScintillaBase::SCI_GETMODEVENTMASK);
    editor->SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, 0UL);
    editor->SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, static_cast<unsigned long>(pos), "日");
    editor->SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, static_cast<unsigned long>(mask));
    // The inserted character takes three bytes in UTF-8. This confirms that the gap is where the
    // test wants it before the lent text is judged.
    EXPECT_EQ(editor->SendScintilla(QsciScintillaBase::SCI_GETGAPPOSITION), pos + 3);
    const auto lent = t->lend_sql();
    ASSERT_TRUE(lent);
    // Copied at once, since the lent text is the editor's own buffer and the next edit may move
    // it.
    const std::string lent_text(*lent);
    // Compared inside `EXPECT_TRUE`, so that a failure does not print two texts of 200 KiB.
    EXPECT_TRUE(lent_text == t->sql()) << "inserted at " << pos;
    const auto head = t->snapshot_without_sql();
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->sql.empty());
    // The snapshot without text must agree with the full one on the rest, here on the caret.
    EXPECT_EQ(head->cursor, t->snapshot()->cursor);
    // Held notices tell the tab nothing: a new title makes it write, with
    // the gap left in the text by one more insertion.
    t->rename(QString("Lent %1").arg(pos));
    editor->SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, 0UL);
    editor->SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, static_cast<unsigned long>(pos + 3),
                          "x");
    editor->SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, static_cast<unsigned long>(mask));
    // Three bytes from the first insertion and one from the second. For a start position of 0 the
    // gap is now at 4, so the save below has to join the text from both sides of it.
    ASSERT_EQ(editor->SendScintilla(QsciScintillaBase::SCI_GETGAPPOSITION), pos + 4);
    quarn::saved::save_open_tabs("lent");
    EXPECT_TRUE(stored() == t->sql()) << "inserted at " << pos;
  }
  quarn::saved::reset_open_tabs_store();
}
