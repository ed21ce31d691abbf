// The workspace on the offscreen platform with live connections: late object
// lists find their own entry, the title follows the active connection, and
// closing tabs keeps the active tab and asks before staged edits go.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "core/url.h"
#include "src/query/query_tab.h"
#include "src/shell/main_window.h"
#include "src/shell/workspace.h"
#include "src/view_api/open_tabs.h"
#include "src/welcome/welcome.h"
#include "support/test_support.h"
#include "tds_server.h"

namespace {

namespace core = quarn::core;
using quarn::app::OpenConnection;
using quarn::app::Workspace;

core::ParsedUrl from_env(const char* name) {
  const char* url = std::getenv(name);
  EXPECT_NE(url, nullptr) << name << " is not set";
  auto parsed = core::parse_connection_url(url != nullptr ? url : "");
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : core::ParsedUrl{};
}

class WorkspaceLive : public testing::Test {
 protected:
  void SetUp() override {
    window = quarn::app::run_app(std::chrono::steady_clock::now());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    w = window->workspace();
  }
  // Waits until every query tab's own session has opened (or failed): work
  // still connecting on the runtime must not outlive the test program.
  void settle_tabs() {
    for (auto& c : w->connections()) {
      for (auto& t : c.tabs) {
        auto* tab = qobject_cast<quarn::query::QueryTab*>(t.view.data());
        if (tab == nullptr) continue;
        ASSERT_TRUE(
            QTest::qWaitFor([tab] { return tab->session() || tab->session_error(); }, 20000));
      }
    }
  }
  void TearDown() override {
    settle_tabs();
    while (!w->connections().empty()) w->disconnect(0);
    window.reset();
    quarn::saved::reset_open_tabs_store();
  }
  // Opens the server of `env_name` as `name` and waits for the entry.
  void open(const char* env_name, const std::string& name) {
    auto url = from_env(env_name);
    url.config.name = name;
    const size_t before = w->connections().size();
    w->connect(url.config, url.password);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->connections().size() == before + 1; }, 20000))
        << (w->welcome() ? "" : "no welcome");
    settle_tabs();
  }
  QString title() const { return window->windowTitle(); }

  quarn::test::TempDataDir data;
  std::unique_ptr<quarn::MainWindow> window;
  Workspace* w = nullptr;
};

// Two servers with the same database name; the first is closed while its
// object list loads, and its late list arrives afterwards.
TEST_F(WorkspaceLive, ALateObjectListNeverReachesAnotherEntry) {
  open("QUARN_TEST_PG_URL", "First");
  open("QUARN_TEST_MYSQL_URL", "Second");
  ASSERT_EQ(w->connections()[0].database, w->connections()[1].database);
  settle_tabs();
  // Let the real loads land, then start over as if the first were loading.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !w->connections()[0].objects_loading && !w->connections()[1].objects_loading; },
      20000));
  const uint64_t first = w->connections()[0].serial;
  OpenConnection& second = w->connections()[1];
  const std::optional<core::session::SchemaObjects> second_objects = second.objects;
  second.objects_loading = true;
  w->disconnect(0);
  ASSERT_EQ(w->connections().size(), 1u);
  core::session::SchemaObjects late;
  late.database = w->connections()[0].database;
  late.tables.resize(1);
  late.tables[0].name = "only_on_the_first_server";
  w->store_loaded_objects(first, quarn::app::ObjectsOutcome(late));
  EXPECT_EQ(w->connections()[0].objects, second_objects);
  EXPECT_TRUE(w->connections()[0].objects_loading);
  EXPECT_EQ(title(), "Quarn — Second");
  // A load read for a database the entry has left, failed or not, neither
  // ends the wait for the current one nor says anything.
  const uint64_t serial = w->connections()[0].serial;
  w->store_loaded_objects(serial,
                          quarn::app::ObjectsOutcome(core::Failure<core::DbError>{
                              core::DbError::connect("Lost connection to server")}),
                          "a_database_left_behind");
  w->store_loaded_objects(serial, quarn::app::ObjectsOutcome(late), "a_database_left_behind");
  EXPECT_TRUE(w->connections()[0].objects_loading);
  EXPECT_EQ(w->connections()[0].objects, second_objects);
}

TEST_F(WorkspaceLive, TheTitleFollowsTheActiveConnection) {
  EXPECT_EQ(title(), "Quarn");
  open("QUARN_TEST_PG_URL", "Orders");
  EXPECT_EQ(title(), "Quarn — Orders");
  open("QUARN_TEST_MYSQL_URL", "Shop");
  EXPECT_EQ(title(), "Quarn — Shop");
  w->disconnect(1);
  EXPECT_EQ(title(), "Quarn — Orders");
  w->disconnect(0);
  EXPECT_EQ(title(), "Quarn");
  EXPECT_TRUE(w->show_welcome());
}

TEST_F(WorkspaceLive, ClosingTabsKeepsTheActiveTabAndNumbersAreNotReused) {
  open("QUARN_TEST_PG_URL", "Orders");
  OpenConnection* c = w->active_connection();
  ASSERT_EQ(c->tabs.size(), 1u);
  w->open_query_tab("");
  w->open_query_tab("");
  w->open_query_tab("");
  ASSERT_EQ(c->tabs.size(), 4u);
  settle_tabs();
  c->active_tab = 2;
  w->close_tab(3);  // right of the active tab
  EXPECT_EQ(c->active_tab, 2u);
  w->close_tab(0);  // left of it: the same tab, one lower
  EXPECT_EQ(c->active_tab, 1u);
  w->close_tab(1);  // the active last tab: the new last one
  EXPECT_EQ(c->active_tab, 0u);
  w->close_tab(5);  // past the end: nothing
  ASSERT_EQ(c->tabs.size(), 1u);
  w->close_tab(0);
  EXPECT_TRUE(c->tabs.empty());
  EXPECT_EQ(c->active_tab, 0u);
  auto* next = w->open_query_tab("");
  settle_tabs();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->look().title, "Query 5");
}

TEST_F(WorkspaceLive, ClosingATabWithStagedEditsAsksFirst) {
  open("QUARN_TEST_PG_URL", "Orders");
  OpenConnection* c = w->active_connection();
  auto* tab = qobject_cast<quarn::query::QueryTab*>(c->tabs[0].view.data());
  ASSERT_NE(tab, nullptr);
  settle_tabs();
  tab->set_staged_edit_count(2);
  w->close_tab(0);
  ASSERT_TRUE(w->modal_layer()->is_open());
  EXPECT_EQ(c->tabs.size(), 1u);
  auto* cancel = w->modal_layer()->content()->findChild<QAbstractButton*>("m-cancel");
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  EXPECT_FALSE(w->modal_layer()->is_open());
  EXPECT_EQ(c->tabs.size(), 1u);
  w->close_tab(0);
  auto* ok = w->modal_layer()->content()->findChild<QAbstractButton*>("m-ok");
  ASSERT_NE(ok, nullptr);
  ok->click();
  EXPECT_TRUE(c->tabs.empty());
  // Without staged edits it closes at once.
  w->open_query_tab("");
  settle_tabs();
  w->close_tab(0);
  EXPECT_FALSE(w->modal_layer()->is_open());
  EXPECT_TRUE(c->tabs.empty());
}

// A server that accepts the connection and never answers: the connect ends
// with the driver's time-out sentence while the window goes on working.
TEST_F(WorkspaceLive, AConnectThatNeverAnswersTimesOutWhileTheWindowWorks) {
  quarn::test::tds::Server::Options options;
  options.login = quarn::test::tds::Server::LoginMode::Silent;
  quarn::test::tds::Server server(options);
  core::ConnectionConfig config;
  config.name = "Silent";
  config.driver = core::Driver::SqlServer;
  config.host = "127.0.0.1";
  config.port = server.port();
  config.user = "sa";
  w->connect(config, "Secret#1");
  EXPECT_TRUE(w->connecting());
  // The UI thread keeps serving events: a timer fires while the connect waits.
  bool ticked = false;
  QTimer::singleShot(200, [&] { ticked = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticked; }, 2000));
  EXPECT_TRUE(w->connecting());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->connecting(); }, 30000));
  EXPECT_TRUE(w->connections().empty());
  ASSERT_TRUE(w->welcome()->connect_error.has_value());
  const auto direct = core::session::connect_and_read_server_info(config, "Secret#1");
  ASSERT_FALSE(direct);
  EXPECT_EQ(*w->welcome()->connect_error, "Silent: " + direct.error().text);
  EXPECT_EQ(title(), "Quarn");
}

}  // namespace
