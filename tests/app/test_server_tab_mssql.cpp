// The server tab on the TDS test server: one kill button, "Kill Session",
// whose confirmation names the session and sends exactly KILL with its id.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include "core/session/server_read.h"
#include "core/session/session.h"
#include "src/grid/data_grid.h"
#include "src/kit/theme.h"
#include "src/server/server_tab.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "support/program_theme.h"
#include "tds_server.h"

namespace {

namespace core = quarn::core;
namespace session = quarn::core::session;
namespace tds = quarn::test::tds;
using quarn::view_api::TabEvent;

// Builds a result set of one row. The calls follow the order of the reply on the wire: column
// descriptions, the row, then the end mark with the row count.
tds::Response one_row(std::vector<tds::Column> cols, std::vector<tds::Value> values) {
  tds::Response r;
  r.columns(std::move(cols));
  r.row(values);
  r.done(0x10, 1);
  return r;
}

// What the window would be: the events in order.
class RecordingHost : public quarn::view_api::ViewHost {
 public:
  void post(TabEvent e) override { events.push_back(std::move(e)); }
  std::vector<TabEvent> events;
};

TEST(ServerTabMssql, OneKillButtonThatSendsKillWithTheSessionId) {
  quarn::test::install_program_theme();
  tds::Server server;
  // The reply for the query made while connecting; its columns are the version, the edition, the
  // session id and the engine edition, in the order selected.
  server.on(
      "SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(64)), "
      "CAST(SERVERPROPERTY('Edition') AS nvarchar(128)), @@SPID, "
      "CAST(SERVERPROPERTY('EngineEdition') AS int)",
      one_row({tds::col("", tds::type::NVarChar, 128), tds::col("", tds::type::NVarChar, 256),
               tds::col("", tds::type::IntN, 2), tds::col("", tds::type::IntN, 4)},
              {tds::Value::str("16.0.1000.6"), tds::Value::str("Developer Edition"),
               tds::Value::integer(51), tds::Value::integer(3)}));
  auto text = [](const char* name) { return tds::col(name, tds::type::NVarChar, 256); };
  // The text is taken from the session code, so the canned reply follows a change of the query's
  // wording, though not one of its eight columns.
  server.on(std::string(session::processes_sql(core::Driver::SqlServer)),
            one_row({tds::col("id", tds::type::IntN, 2), text("u"), text("h"), text("d"), text("c"),
                     tds::col("t", tds::type::IntN, 4), text("s"), text("i")},
                    {tds::Value::integer(57), tds::Value::str("app"), tds::Value::str("web1"),
                     tds::Value::str("appdb"), tds::Value::str("SLEEPING"), tds::Value::integer(3),
                     tds::Value::str("sleeping"), tds::Value::str("")}));
  // The lambda is called on the spot: KILL answers with an end mark and no result set.
  server.on("KILL 57", [] {
    tds::Response r;
    r.done(0, 0);
    return r;
  }());
  core::ConnectionConfig config;
  config.driver = core::Driver::SqlServer;
  config.host = "127.0.0.1";
  config.port = server.port();
  config.user = "sa";
  config.name = "TDS";
  auto made = session::connect_and_read_server_info(config, "Secret#1");
  ASSERT_TRUE(made) << made.error().text;
  RecordingHost host;
  {
    quarn::server::ServerTab tab({*made, &host, nullptr});
    tab.resize(1000, 600);
    tab.show();
    EXPECT_EQ(tab.findChild<QWidget*>("kq"), nullptr);
    auto* kc = tab.findChild<QAbstractButton*>("kc");
    ASSERT_NE(kc, nullptr);
    EXPECT_EQ(kc->text(), "Kill Session");
    // The list arrives through the event loop, so the wait has to keep it running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.processes().empty(); }, 10000));
    EXPECT_EQ(tab.processes()[0].id, 57u);
    EXPECT_EQ(tab.processes()[0].info, "");
    // No row under the cursor yet: the button is off, and the kill itself
    // asks for a row.
    EXPECT_FALSE(kc->isEnabled());
    // Called directly, past the disabled button, to reach the check inside the kill.
    tab.kill_selected_process(true);
    ASSERT_FALSE(host.events.empty());
    EXPECT_EQ(host.events.back().kind, TabEvent::Kind::Notify);
    EXPECT_EQ(host.events.back().text, "Select a process first");
    tab.process_grid()->select_range(0, 3, 0, 3);
    EXPECT_TRUE(kc->isEnabled());
    // Emptied so that the count of one below belongs to the click alone.
    host.events.clear();
    kc->click();
    ASSERT_EQ(host.events.size(), 1u);
    ASSERT_TRUE(host.events[0].modal);
    const auto& m = *host.events[0].modal;
    EXPECT_EQ(m.title, "Kill connection 57?");
    // The process has no statement text, and the separator before it stays; an empty command, by
    // contrast, is left out together with its dot.
    EXPECT_EQ(m.message, "app@web1 \u00b7 SLEEPING \u00b7 ");
    EXPECT_EQ(m.ok_label, "Kill Connection");
    EXPECT_TRUE(m.danger);
    // A copy, because m refers into the event list, which is emptied on the next line.
    const auto confirm = m.on_ok;
    host.events.clear();
    confirm();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          for (const auto& e : host.events) {
            if (e.kind == TabEvent::Kind::Notify && e.text == "Killed 57") return true;
          }
          return false;
        },
        10000));
    // Once in total, and the loop below also refuses a batch that starts with KILL but has
    // anything after the id.
    EXPECT_EQ(server.count_batches("KILL 57"), 1u);
    for (const auto& b : server.batches()) {
      if (b.rfind("KILL", 0) == 0) {
        EXPECT_EQ(b, "KILL 57");
      }
    }
    tab.closing();
  }
  session::close_session(**made);
}

}  // namespace
