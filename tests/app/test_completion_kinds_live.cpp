// The completion list of the query editor on the test PostgreSQL and
// MariaDB servers: each relation of the cached catalog is offered with its
// own word, a view as "view", as the popup draws and a reader hears it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QListWidgetItem>
#include <QWidget>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/history.h"
#include "core/session/session.h"
#include "core/url.h"
#include "src/query/completion.h"
#include "src/query/query_controller.h"
#include "support/program_theme.h"
#include "support/test_support.h"

namespace {

using namespace quarn;

// Runs the same steps for each server: clear leftovers, create the relations, connect, load the
// catalog into the session, then ask the completion provider for everything starting with the stem
// and put the result in a real popup. What is compared is the text the popup exposes to assistive
// tools, not the provider's own items.
TEST(CompletionKindsLive, AViewIsOfferedAsAView) {
  quarn::test::install_program_theme("dark");
  // The process id keeps runs that share a server apart. The stem is also the typed prefix, so
  // relations of other tests don't get into the list.
  const std::string stem = "quarn_ck" + std::to_string(getpid());
  struct Server {
    const char* url_env;
    std::vector<std::string> make;
    std::vector<std::string> drop;
    std::map<std::string, std::string> heard;  // by label
  } servers[] = {
      {"QUARN_TEST_PG_URL",
       {"CREATE TABLE " + stem + "_orders (id int PRIMARY KEY, total int)",
        "CREATE VIEW " + stem + "_open AS SELECT id FROM " + stem + "_orders",
        "CREATE MATERIALIZED VIEW " + stem + "_sums AS SELECT sum(total) FROM " + stem + "_orders"},
       {"DROP MATERIALIZED VIEW IF EXISTS " + stem + "_sums",
        "DROP VIEW IF EXISTS " + stem + "_open", "DROP TABLE IF EXISTS " + stem + "_orders"},
       {{stem + "_orders", stem + "_orders, table"},
        {stem + "_open", stem + "_open, view"},
        {stem + "_sums", stem + "_sums, materialized view"}}},
      {"QUARN_TEST_MYSQL_URL",
       {"CREATE TABLE " + stem + "_orders (id int PRIMARY KEY, total int)",
        "CREATE VIEW " + stem + "_open AS SELECT id FROM " + stem + "_orders",
        "CREATE SEQUENCE " + stem + "_ids"},
       {"DROP SEQUENCE IF EXISTS " + stem + "_ids", "DROP VIEW IF EXISTS " + stem + "_open",
        "DROP TABLE IF EXISTS " + stem + "_orders"},
       {{stem + "_orders", stem + "_orders, table"},
        {stem + "_open", stem + "_open, view"},
        {stem + "_ids", stem + "_ids, sequence"}}},
  };
  QWidget host;
  host.resize(900, 600);
  host.show();
  for (const auto& s : servers) {
    SCOPED_TRACE(s.url_env);
    const char* env = std::getenv(s.url_env);
    // A missing variable fails the test instead of skipping it, and ends it before the next server
    // is tried.
    ASSERT_NE(env, nullptr) << s.url_env << " is not set";
    const std::string url = env;
    // Dropping first clears what an interrupted run with the same process id left behind. Each
    // list drops the views before the table they read from.
    ASSERT_EQ(quarn::test::run_sql(url, s.drop), "");
    ASSERT_EQ(quarn::test::run_sql(url, s.make), "");
    auto parsed = core::parse_connection_url(url);
    ASSERT_TRUE(parsed) << parsed.error();
    auto c = core::session::connect_and_read_server_info(parsed->config, parsed->password,
                                                         std::make_shared<core::HistoryStore>());
    ASSERT_TRUE(c) << c.error().text;
    // The catalog must be loaded before completions are asked for, as the provider offers
    // relations from the session's cache.
    ASSERT_TRUE(core::session::load_table_columns_and_keys(**c, parsed->config.database, true));
    auto cell = std::make_shared<query::DatabaseCell>();
    cell->set(parsed->config.database);
    query::SqlCompletion provider(*c, cell, std::make_shared<std::vector<std::string>>());
    // The cursor is placed at the end of the text, so the unfinished name after FROM is what gets
    // completed.
    const std::string text = "SELECT * FROM " + stem + "_";
    query::CompletionPopup popup(&host);
    popup.show_items(provider.completions(text, text.size()), QPoint(10, 10));
    std::map<std::string, std::string> heard;
    for (int i = 0; i < popup.count(); ++i) {
      heard[popup.item(i)->text().toStdString()] =
          popup.item(i)->data(Qt::AccessibleTextRole).toString().toStdString();
    }
    // Whole maps are compared, so a missing relation, an unexpected extra one and a wrong word
    // each fail.
    EXPECT_EQ(heard, s.heard);
    // The row is wide enough for the name and its longest word.
    const QFontMetrics fm(popup.font());
    EXPECT_GT(popup.width(), fm.horizontalAdvance(QString::fromStdString(stem + "_sums")));
    popup.hide();
    core::session::close_session(**c);
    EXPECT_EQ(quarn::test::run_sql(url, s.drop), "");
  }
}

}  // namespace
