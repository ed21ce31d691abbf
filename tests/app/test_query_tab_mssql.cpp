// The query tab on the TDS test server: a result read from [dbo].[my.t],
// beside a table t of schema my, is edited in its grid and committed; the
// UPDATE names that table by its parts and no other table is written.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "core/history.h"
#include "core/session/catalog_sql.h"
#include "core/session/session.h"
#include "src/grid/data_grid.h"
#include "src/query/query_tab.h"
#include "support/program_theme.h"
#include "tds_server.h"

namespace {

namespace core = quarn::core;
namespace session = core::session;
namespace tds = quarn::test::tds;
using quarn::query::QueryTab;
using quarn::view_api::TabEvent;

// Drives a real query tab against an in-process server that answers from canned replies keyed by
// SQL text. The replies for connecting, the select and the catalog are registered first, then the
// session is opened, the tab runs the select and the test waits until the result is judged
// editable. Only then are the replies for the write registered and one cell change committed. What
// the tab posts lands in the host's event list, which is how the test learns that the commit went
// through; the batches the server received show what was written.
class RecordingHost : public quarn::view_api::ViewHost {
 public:
  void post(TabEvent e) override { events.push_back(std::move(e)); }
  std::vector<TabEvent> events;
};

// A result set of text cells; `more` when another set follows it.
tds::Response text_rows(size_t columns, const std::vector<std::vector<std::string>>& rows,
                        bool more = false) {
  // Columns are named c0, c1 and so on. Each row should hold as many cells as `columns`, since
  // nothing here checks it.
  std::vector<tds::Column> cols;
  for (size_t i = 0; i < columns; ++i) {
    cols.push_back(tds::col("c" + std::to_string(i), tds::type::NVarChar, 512));
  }
  tds::Response r;
  r.columns(cols);
  for (const auto& row : rows) {
    std::vector<tds::Value> values;
    for (const auto& cell : row) values.push_back(tds::Value::str(cell));
    r.row(values);
  }
  // The low bit separates 0x11 from 0x10 and announces another set, so a response built with
  // `more` needs a further one appended.
  r.done(more ? 0x11 : 0x10, rows.size());
  return r;
}

TEST(QueryTabMssql, AGridCommitWritesTheTableTheResultCameFrom) {
  quarn::test::install_program_theme();
  tds::Server server;
  // The lambda is called on the spot, so a finished response is registered, not a callback.
  server.on(
      "SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(64)), "
      "CAST(SERVERPROPERTY('Edition') AS nvarchar(128)), @@SPID, "
      "CAST(SERVERPROPERTY('EngineEdition') AS int)",
      [] {
        tds::Response r;
        r.columns({tds::col("", tds::type::NVarChar, 128), tds::col("", tds::type::NVarChar, 256),
                   tds::col("", tds::type::IntN, 2), tds::col("", tds::type::IntN, 4)});
        r.row({tds::Value::str("16.0.1000.6"), tds::Value::str("Developer Edition"),
               tds::Value::integer(51), tds::Value::integer(3)});
        r.done(0x10, 1);
        return r;
      }());
  const std::string select = "SELECT id, v FROM dbo.[my.t]";
  auto result = [](const std::string& v) {
    tds::Response r;
    // The source table travels as separate parts, "dbo" and "my.t", so the dot inside the name
    // can't be taken for a separator.
    r.columns({tds::from_table(tds::col("id", tds::type::IntN, 4), {"dbo", "my.t"}, "", true),
               tds::from_table(tds::col("v", tds::type::NVarChar, 100), {"dbo", "my.t"})});
    r.row({tds::Value::integer(1), tds::Value::str(v)});
    r.done(0x10, 1);
    return r;
  };
  server.on(select, result("a"));
  // The catalog: [my.t] of dbo and t of schema my, each with its key.
  auto column = [](const char* schema, const char* table, const char* name, const char* key) {
    // Fifteen cells, matching the 15 columns passed to text_rows below; the key mark is the
    // thirteenth.
    return std::vector<std::string>{schema, table, name, "int", "10", "4", "0", "0",
                                    "0",    "0",   "",   "",    key,  "",  "0"};
  };
  // One batch, two sets: four column rows ending in 0x11, then an empty nine-column set ending in
  // 0x10.
  server.on(session::catalog::mssql_columns_and_keys_sql(),
            text_rows(15,
                      {column("dbo", "my.t", "id", "PRI"), column("dbo", "my.t", "v", ""),
                       column("my", "t", "id", "PRI"), column("my", "t", "w", "")},
                      true)
                .append(text_rows(9, {})));
  server.on(session::catalog::mssql_indexes_sql(core::TableRef{"", "", "my.t"}),
            text_rows(9, {{"PK_my.t", "1", "1", "id", "CLUSTERED", "", "0", "", "1"}}));
  // Only the database name and session id query is answered here; any other unregistered text gets
  // nullopt.
  server.fallback([&](const std::string& sql) -> std::optional<tds::Response> {
    if (sql == "SELECT DB_NAME(), @@SPID") {
      tds::Response r;
      r.columns({tds::col("", tds::type::NVarChar, 256), tds::col("", tds::type::IntN, 2)});
      r.row({tds::Value::str("appdb"), tds::Value::integer(60)});
      r.done(0x10, 1);
      return r;
    }
    return std::nullopt;
  });

  core::ConnectionConfig cfg;
  cfg.id = "conn-ms";
  cfg.name = "Test SQL Server";
  cfg.driver = core::Driver::SqlServer;
  cfg.host = "127.0.0.1";
  cfg.port = server.port();
  cfg.user = "sa";
  cfg.database = "appdb";
  cfg.safe_mode = false;
  cfg.auto_limit = 0;
  auto made = session::connect_and_read_server_info(cfg, "Secret#1",
                                                    std::make_shared<core::HistoryStore>());
  ASSERT_TRUE(made) << made.error().text;
  const session::SessionCorePtr c = *made;

  // Declared outside the block below so that it outlives the tab, which holds a pointer to it.
  RecordingHost host;
  {
    QueryTab t(quarn::view_api::ViewContext{c, &host, nullptr}, "appdb", {}, select, 0);
    t.resize(1000, 700);
    t.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.session() != nullptr; }, 20000))
        << t.session_error().value_or("");
    t.run_all();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return t.current_run() && t.current_run()->is_done() && !t.following(); }, 60000));
    ASSERT_EQ(t.result_tabs().size(), 1u);
    using quarn::query::EditState;
    // Waiting for either outcome lets a read-only verdict fail at once with its note instead of
    // running into the timeout.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const EditState e = t.result_tabs()[0]->edit_state;
          return e == EditState::Editable || e == EditState::ReadOnly;
        },
        20000));
    ASSERT_EQ(t.result_tabs()[0]->edit_state, EditState::Editable) << t.result_tabs()[0]->edit_note;
    EXPECT_EQ(t.pill_text().toStdString(), "editable · [my.t]");

    const std::string update =
        "UPDATE TOP (1) [appdb].[dbo].[my.t] SET [v] = N'zz' WHERE [id] = N'1'";
    // The count of 1 returned here is what the "1 row affected" notice reports.
    server.on(update + ";\nSELECT @@ROWCOUNT", tds::Server::int_result("", {1}));
    tds::Response done;
    done.done(0, 0);
    server.on("COMMIT TRANSACTION", done);
    // Replaces the earlier reply, so a select sent after the commit reads "zz" instead of "a".
    server.on(select, result("zz"));
    using core::sql::ColumnValue;
    using core::sql::RowChange;
    // The key columns come first, then the new values: id 1 becomes the WHERE, v the SET.
    t.commit_changes(0, {RowChange::update({ColumnValue{"id", "1"}}, {ColumnValue{"v", "zz"}})});
    auto committed = [&] {
      for (const auto& e : host.events) {
        if (e.kind == TabEvent::Kind::Notify && e.text == "Committed · 1 row affected") return true;
      }
      return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(committed, 20000));
    EXPECT_EQ(server.count_batches(update + ";\nSELECT @@ROWCOUNT"), 1u);
    size_t updates = 0;
    // rfind at position 0 is a prefix test. With the exact count above also 1, the expected
    // statement is the only batch that starts with UPDATE.
    for (const std::string& b : server.batches()) updates += b.rfind("UPDATE ", 0) == 0;
    EXPECT_EQ(updates, 1u);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return t.current_run() && t.current_run()->is_done() && !t.following(); }, 60000));
    // The tab must be idle before the block ends and destroys it; the session is closed only after
    // that.
    if (t.busy()) t.stop_tab_run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.busy(); }, 20000));
  }
  session::close_session(*c);
}

}  // namespace
