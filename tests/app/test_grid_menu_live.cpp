// The grid's count query and SQL copy with structure against the real
// PostgreSQL and MariaDB test servers, on results read from them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <thread>

#include "core/export.h"
#include "core/history.h"
#include "core/session/session.h"
#include "core/sql/quote.h"
#include "core/url.h"
#include "src/grid/data_grid.h"
#include "src/grid/grid_copy.h"
#include "src/grid/grid_menu.h"
#include "src/grid/quick_filter.h"
#include "support/test_support.h"

namespace {

using namespace quarn;
using namespace quarn::grid;
namespace ss = quarn::core::session;

template <class F>
bool wait_until(F done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QTest::qWait(2);
  }
  return true;
}

class GridMenuLive : public testing::Test {
 protected:
  void connect(const char* env) {
    const char* url = std::getenv(env);
    if (url == nullptr || *url == '\0') {
      if (std::getenv("QUARN_REQUIRE_SERVERS") != nullptr) FAIL() << env << " is not set";
      GTEST_SKIP() << env << " is not set";
    }
    auto parsed = core::parse_connection_url(url);
    ASSERT_TRUE(parsed) << parsed.error();
    config = parsed->config;
    config.safe_mode = false;
    auto made = ss::connect_and_read_server_info(config, parsed->password,
                                                 std::make_shared<core::HistoryStore>());
    ASSERT_TRUE(made) << made.error().text;
    core = *made;
    auto s = ss::open_session(
        core, config.database.empty() ? std::nullopt : std::optional<std::string>(config.database));
    ASSERT_TRUE(s) << s.error().text;
    session = *s;
    table = "quarn_gm_orders_" + std::to_string(getpid());
  }
  void TearDown() override {
    if (session) {
      run({"DROP TABLE IF EXISTS " + table});
      auto guard = session->lock_console();
      session->drop_console(guard);
    }
    if (core) ss::close_session(*core);
  }
  // The last statement's result, after all ran without an error.
  core::OutcomePtr run(std::vector<std::string> statements) {
    auto r = ss::spawn_session_run(session, std::move(statements), core::RunOptions{});
    while (!r->is_done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto err = core::first_outcome_error(*r);
    EXPECT_FALSE(err) << *err;
    auto all = core::outcomes_snapshot(*r);
    return all.empty() ? nullptr : all.back();
  }
  std::vector<GridEvent> events;
  core::ConnectionConfig config;
  ss::SessionCorePtr core;
  ss::SessionPtr session;
  std::string table;
  test::TempDataDir data;
};

// "Count by" on a table's column: the exact query, and it counts on the server.
TEST_F(GridMenuLive, CountByRunsOnBothServers) {
  struct Case {
    const char* env;
    const char* expected;  // with {t} for the table and {db} for the database
  } cases[] = {
      {"QUARN_TEST_PG_URL",
       "SELECT \"status\", COUNT(*) AS \"count\"\nFROM \"public\".\"{t}\"\nGROUP BY "
       "\"status\"\nORDER BY \"count\" DESC\nLIMIT 1000;"},
      {"QUARN_TEST_MYSQL_URL",
       "SELECT `status`, COUNT(*) AS `count`\nFROM `{db}`.`{t}`\nGROUP BY `status`\nORDER BY "
       "`count` DESC\nLIMIT 1000;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    TearDown();
    session.reset();
    core.reset();
    connect(c.env);
    if (!session) continue;
    run({"CREATE TABLE " + table + " (id INT PRIMARY KEY, status VARCHAR(20))",
         "INSERT INTO " + table +
             " VALUES (1, 'shipped'), (2, 'new'), (3, 'shipped'), (4, 'shipped'), (5, 'new')"});
    auto rows = run({"SELECT id, status FROM " + table + " ORDER BY id"});
    ASSERT_TRUE(rows);
    DataGrid g(GridMode::Table);
    QObject::connect(&g, &DataGrid::grid_event, &g,
                     [this](const GridEvent& e) { events.push_back(e); });
    g.attach_outcome(rows);
    g.set_session(session);
    g.set_source_table(std::make_pair(config.database, table));
    events.clear();
    count_by_column(g, 1);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].kind, GridEvent::Kind::OpenQuery);
    std::string want = c.expected;
    want.replace(want.find("{t}"), 3, table);
    if (auto at = want.find("{db}"); at != std::string::npos) want.replace(at, 4, config.database);
    EXPECT_EQ(events[0].text, want);
    auto counted = run({events[0].text});
    ASSERT_TRUE(counted);
    EXPECT_EQ(core::outcome_row_count(*counted), 2u);
    EXPECT_EQ(core::outcome_cell_text(*counted, 0, 0), "shipped");
    EXPECT_EQ(core::outcome_cell_text(*counted, 0, 1), "3");
    EXPECT_EQ(core::outcome_cell_text(*counted, 1, 1), "2");
  }
}

// With structure on, an SQL copy reads the server's CREATE TABLE first and
// only then fills the clipboard and says so.
TEST_F(GridMenuLive, SqlCopyWithStructureBeginsWithTheServersCreateTable) {
  connect("QUARN_TEST_MYSQL_URL");
  if (!session) return;
  run({"CREATE TABLE " + table + " (id INT PRIMARY KEY, status VARCHAR(20))",
       "INSERT INTO " + table + " VALUES (1, 'shipped'), (2, 'new')"});
  auto rows = run({"SELECT id, status FROM " + table + " ORDER BY id"});
  ASSERT_TRUE(rows);
  core::SqlOptions sql;
  sql.structure = true;
  ASSERT_TRUE(core::save_sql_export_prefs(sql));
  DataGrid g(GridMode::Table);
  QObject::connect(&g, &DataGrid::grid_event, &g,
                   [this](const GridEvent& e) { events.push_back(e); });
  g.attach_outcome(rows);
  g.set_session(session);
  g.set_source_table(std::make_pair(config.database, table));
  g.select_range(0, 0, 1, 1);
  QApplication::clipboard()->setText(QStringLiteral("before"));
  events.clear();
  copy_selection_as(g, core::ExportFormat::Insert);
  EXPECT_TRUE(events.empty());  // not before the statement was read
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "before");
  ASSERT_TRUE(wait_until([&] { return !events.empty(); }));
  ASSERT_EQ(events[0].kind, GridEvent::Kind::Notice);
  EXPECT_EQ(events[0].text.rfind("Copied 2 INSERT statements · ", 0), 0u) << events[0].text;
  const std::string text = QApplication::clipboard()->text().toStdString();
  EXPECT_EQ(text.rfind("CREATE TABLE `" + table + "`", 0), 0u) << text;
  EXPECT_NE(text.find("INSERT INTO `" + table +
                      "` (`id`, `status`) VALUES\n  (1, 'shipped'),\n  (2, 'new');"),
            std::string::npos)
      << text;
}

}  // namespace

namespace {

// psql's output (stderr on failure) running `sql` on the test database.
std::string psql_run(const std::string& url, const std::string& sql, bool* ok) {
  QProcess p;
  p.start("psql", {"-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", QString::fromStdString(url), "-c",
                   QString::fromStdString(sql)});
  *ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  return QString::fromUtf8(*ok ? p.readAllStandardOutput() : p.readAllStandardError())
      .toStdString();
}

// Copy as SQL from the grid of a result read from one of two same-named
// tables, one in public and one in another schema: with and without the
// source table a query tab sets, and with and without "Include database
// name", psql's run of the copied statements under a search path that finds
// the other table first changes the table read and never the other.
TEST_F(GridMenuLive, SqlCopyChangesOnlyTheTableTheRowsCameFrom) {
  connect("QUARN_TEST_PG_URL");
  if (!session) return;
  const std::string url = std::getenv("QUARN_TEST_PG_URL");
  const std::string schema = "quarn_gm_s_" + std::to_string(getpid());
  // The same table name in another schema, in public, and in a schema whose
  // name differs from public only in case, which is another schema.
  // A name in public that holds a dot and reads like the first table's
  // "schema.table" is a fourth table.
  const std::string tables[] = {schema + "." + table, "public." + table, "\"Public\"." + table,
                                "public.\"" + schema + "." + table + "\""};
  auto sql = [&](const std::string& text) {
    bool ok = false;
    std::string out = psql_run(url, text, &ok);
    EXPECT_TRUE(ok) << text << "\n" << out;
    return out;
  };
  std::string reset;
  for (const std::string& t : tables) {
    reset += "DELETE FROM " + t + "; INSERT INTO " + t + " VALUES (1, 'new'), (2, 'new');\n";
  }
  sql("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema +
      "; CREATE SCHEMA IF NOT EXISTS \"Public\"; DROP TABLE IF EXISTS " + tables[2] +
      "; DROP TABLE IF EXISTS " + tables[3]);
  for (const std::string& t : tables)
    sql("CREATE TABLE " + t + " (id INT PRIMARY KEY, status TEXT)");
  sql(reset);
  std::vector<core::OutcomePtr> results;
  for (const std::string& t : tables) {
    results.push_back(run({"SELECT id, status FROM " + t + " ORDER BY id"}));
    ASSERT_TRUE(results.back());
  }
  // The schema and the name as the catalog spells them, each apart.
  const std::pair<std::string, std::string> origins[] = {
      {schema, table}, {"public", table}, {"Public", table}, {"public", schema + "." + table}};
  for (size_t t = 0; t < std::size(tables); ++t) {
    EXPECT_EQ(std::make_pair(results[t]->columns[0].org_schema, results[t]->columns[0].org_table),
              origins[t]);
  }
  auto label = [&](const core::OutcomePtr& rows) {
    return core::sql::table_ref_label(core::Driver::Postgres, core::origin_table(rows->columns[0]));
  };
  EXPECT_EQ(label(results[3]), "\"" + schema + "." + table + "\"");
  struct Case {
    size_t from;  // index into tables
    bool source_table;
    bool include_database;
    core::ExportFormat format;
    const char* want;  // the table read, after the run
  };
  const Case cases[] = {
      {0, false, false, core::ExportFormat::Update, "1|changed\n2|changed\n"},
      {0, true, false, core::ExportFormat::Update, "1|changed\n2|changed\n"},
      {0, true, true, core::ExportFormat::Delete, ""},
      {1, false, false, core::ExportFormat::Update, "1|changed\n2|changed\n"},
      {1, true, false, core::ExportFormat::Delete, ""},
      {1, true, true, core::ExportFormat::Update, "1|changed\n2|changed\n"},
      {1, false, true, core::ExportFormat::Insert, "1|changed\n2|changed\n"},
      {2, true, false, core::ExportFormat::Update, "1|changed\n2|changed\n"},
      {2, false, true, core::ExportFormat::Delete, ""},
      {3, true, false, core::ExportFormat::Update, "1|changed\n2|changed\n"},
      {3, false, true, core::ExportFormat::Delete, ""},
      {3, false, false, core::ExportFormat::Insert, "1|changed\n2|changed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(&c - cases));
    sql(reset);
    core::SqlOptions options;
    options.include_database = c.include_database;
    options.mode = core::InsertMode::Upsert;
    ASSERT_TRUE(core::save_sql_export_prefs(options));
    const core::OutcomePtr& rows = results[c.from];
    DataGrid g(GridMode::Query);
    QObject::connect(&g, &DataGrid::grid_event, &g,
                     [this](const GridEvent& e) { events.push_back(e); });
    // As a query tab gives them: the table's label, made from its parts.
    g.set_origin_table(label(rows));
    g.attach_outcome(rows);
    g.set_session(session);
    if (c.source_table) g.set_source_table(std::make_pair(rows->columns[0].schema, label(rows)));
    g.select_range(0, 0, 1, 1);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    events.clear();
    copy_selection_as(g, c.format);
    ASSERT_TRUE(wait_until([&] { return !events.empty(); }));
    std::string copied = QApplication::clipboard()->text().toStdString();
    ASSERT_NE(copied, "before") << events[0].text;
    for (size_t at = copied.find("'new'"); at != std::string::npos; at = copied.find("'new'", at)) {
      copied.replace(at, 5, "'changed'");
    }
    // Another of the tables comes first on the search path of this run.
    sql("SET search_path = " + std::string(c.from == 1 ? schema + ", public" : "public") + ";\n" +
        copied);
    for (size_t t = 0; t < std::size(tables); ++t) {
      EXPECT_EQ(sql("SELECT id || '|' || status FROM " + tables[t] + " ORDER BY id"),
                t == c.from ? c.want : "1|new\n2|new\n")
          << tables[t] << "\n"
          << copied;
    }
  }
  // Runs side by side may share "Public": only this run's table goes.
  sql("DROP SCHEMA IF EXISTS " + schema + " CASCADE; DROP TABLE IF EXISTS " + tables[2] +
      "; DROP TABLE IF EXISTS " + tables[3]);
}

}  // namespace
