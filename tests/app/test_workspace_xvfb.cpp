// The workspace as a person uses it: the real program in an Xvfb window,
// driven with xdotool, read back through its title, its threads, the files
// it writes and screenshots. Each case has a fresh data folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/records/connection.h"
#include "core/session/session.h"
#include "core/url.h"
#include "src/shell/connect_tasks.h"
#include "tests/app/xvfb_app.h"

namespace {

using nlohmann::json;
namespace session = quarn::core::session;

// Unset and empty variables both come back as "", which lets the tests check one condition before
// they start. Building a std::string from getenv's null pointer would be undefined behaviour.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Scripts report a failed wait through their exit code, which run returns: 90 when the expected
// window title did not appear, 91 when the expected text did not reach the tabs file. Both kill
// the program first, so no failed wait leaves it running.
class WorkspaceXvfb : public quarn_test::XvfbApp {
 protected:
  // The key is the value a test passes in QUARN_DEV_TABS_KEY.
  QString tabs_file(const QString& key) const { return data_dir() + "/tabs/" + key + ".json"; }
  int run(const QString& script, const QStringList& extra = {}) {
    return XvfbApp::run(script, extra, false);
  }
};

TEST_F(WorkspaceXvfb, DevUrlOpensTheWorkspaceTitledAfterItsName) {
  const std::string url = env("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  // Thread names and the window title exist only while the program lives, so both are captured
  // before quit. "quarn-db" fits the 15 characters Linux keeps in comm, so it can be matched
  // whole.
  const QString script = R"SH(
start
win 'Quarn — Orders' || { kill $pid; exit 90; }
sleep 1
cat /proc/$pid/task/*/comm > "$T/threads"
xdotool search --name 'Quarn' getwindowname %@ > "$T/title"
xdotool type --delay 30 'SELECT 1'
has "$TABS/acc1.json" 'SELECT 1' || { kill $pid; exit 91; }
shot "workspace-query-tab-$SHOT_THEME"
quit
)SH";
  // Both passes share one data folder; the theme in the screenshot's name keeps the second pass
  // from overwriting the first picture.
  for (const char* theme : {"dark", "light"}) {
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Orders",
                           "QUARN_DEV_TABS_KEY=acc1", QString("QUARN_DEV_THEME=") + theme,
                           QString("SHOT_THEME=") + theme}),
              0)
        << why();
    EXPECT_TRUE(read(dir_.filePath("title")).contains("Quarn — Orders")) << why();
    EXPECT_EQ(read(dir_.filePath("status")), "0\n");
    // The connect ran on the database runtime's threads, which start with
    // the first work that needs them.
    EXPECT_GE(read(dir_.filePath("threads")).count("quarn-db"), 1)
        << read(dir_.filePath("threads")).toStdString();
    const json tabs = json::parse(read(tabs_file("acc1")).toStdString());
    // An assertion rather than an expectation, because the lines below index into the first tab.
    ASSERT_EQ(tabs["tabs"].size(), 1u) << tabs.dump();
    EXPECT_EQ(tabs["version"], 1);
    EXPECT_EQ(tabs["tabs"][0]["title"], "Query 1");
    EXPECT_EQ(tabs["tabs"][0]["sql"], "SELECT 1");
    // The cursor sits after the last typed character: "SELECT 1" is 6 + 1 + 1 = 8 characters.
    EXPECT_EQ(tabs["tabs"][0]["cursor"], 8);
    EXPECT_EQ(tabs["tabs"][0]["database"], quarn::core::parse_connection_url(url)->config.database);
    EXPECT_TRUE(tabs["tabs"][0]["saved_id"].is_null());
    // The second run restores the first one's tab.
    QFile::remove(tabs_file("acc1"));
  }
}

// A stored tab past its end, bound to a saved query that is gone, on
// another database; Ctrl+W then Ctrl+T numbers the new tab 3.
TEST_F(WorkspaceXvfb, StoredTabsAreRestoredClampedSwitchedAndUnbound) {
  const std::string url = env("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const std::string db = quarn::core::parse_connection_url(url)->config.database;
  // The program has not run yet, and QFile creates no parent folders when it opens a file for
  // writing.
  QDir().mkpath(data_dir() + "/tabs");
  // The first tab carries every value that needs repair: no title, a cursor of 999 in a
  // 9-character statement, and an unknown saved query. The second is well formed and is the one
  // Ctrl+W closes.
  const json stored = {{"version", 1},
                       {"tabs",
                        {{{"title", ""},
                          {"sql", "SELECT 11"},
                          {"cursor", 999},
                          {"database", "postgres"},
                          {"saved_id", "no-such-query"}},
                         {{"title", "Mine"},
                          {"sql", "SELECT 22"},
                          {"cursor", 3},
                          {"database", db},
                          {"saved_id", nullptr}}}}};
  {
    // The inner scope closes the file, which flushes it to disk before the program starts and
    // reads it.
    QFile f(tabs_file("acc2"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(stored.dump(2)));
  }
  // The first wait may fail without ending the script, since the file written above already holds
  // that text; the sleep after it gives the restore its time. The last wait proves more: neither
  // stored statement contains "SELECT 3", so a match must come from the typing.
  const QString script = R"SH(
start
win 'Quarn — Orders' || { kill $pid; exit 90; }
has "$TABS/acc2.json" '"database": "postgres"' || true
sleep 2
xdotool key ctrl+w
sleep 0.5
xdotool key ctrl+t
sleep 0.5
xdotool type --delay 30 'SELECT 3'
has "$TABS/acc2.json" 'SELECT 3' || { kill $pid; exit 91; }
quit
)SH";
  ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Orders",
                         "QUARN_DEV_TABS_KEY=acc2"}),
            0)
      << why();
  const json tabs = json::parse(read(tabs_file("acc2")).toStdString());
  // Two restored, one closed, one opened.
  ASSERT_EQ(tabs["tabs"].size(), 2u) << tabs.dump();
  EXPECT_EQ(tabs["tabs"][0]["title"], "Query 1");
  EXPECT_EQ(tabs["tabs"][0]["cursor"], 9);  // clamped to the end of "SELECT 11"
  EXPECT_EQ(tabs["tabs"][0]["database"], "postgres");
  EXPECT_TRUE(tabs["tabs"][0]["saved_id"].is_null());
  // "Query 3" although a single tab was left open: the closed tab's place in the count is not
  // given out again.
  EXPECT_EQ(tabs["tabs"][1]["title"], "Query 3");
  EXPECT_EQ(tabs["tabs"][1]["sql"], "SELECT 3");
}

TEST_F(WorkspaceXvfb, MalformedTabsFileIsKeptAsideAndReported) {
  const std::string url = env("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  QDir().mkpath(data_dir() + "/tabs");
  // Cut off after a key's colon, so the text cannot parse as JSON.
  const QByteArray broken = "{\"version\": 1, \"tabs\": [ {\"title\": ";
  {
    QFile f(tabs_file("acc3"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(broken);
  }
  const QString script = R"SH(
start
win 'Quarn — Orders' || { kill $pid; exit 90; }
sleep 1
shot "workspace-bad-tabs-notice"
quit
)SH";
  ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Orders",
                         "QUARN_DEV_TABS_KEY=acc3"}),
            0)
      << why();
  // The suffix after "bad-" is chosen at run time, hence the wildcard.
  const QStringList aside = QDir(data_dir() + "/tabs").entryList({"acc3.json.bad-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 1) << QDir(data_dir() + "/tabs").entryList().join(",").toStdString();
  // The set-aside copy must match byte for byte, so nothing the user had stored is lost.
  EXPECT_EQ(read(data_dir() + "/tabs/" + aside[0]).toUtf8(), broken);
  EXPECT_EQ(err().count("acc3.json is not a valid document"), 1) << why();
}

// Typing and quitting at once still stores what was typed.
TEST_F(WorkspaceXvfb, QuitWritesTheStoredTabsOneLastTime) {
  const std::string url = env("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  // There is deliberately no wait on the tabs file between typing and quit: such a wait would let
  // the ordinary autosave satisfy the check. The sleep before typing lets the editor become ready
  // for keys.
  const QString script = R"SH(
start
win 'Quarn — Orders' || { kill $pid; exit 90; }
sleep 1.5
xdotool type --delay 10 'SELECT 42'
quit
)SH";
  ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Orders",
                         "QUARN_DEV_TABS_KEY=acc6"}),
            0)
      << why();
  EXPECT_EQ(read(dir_.filePath("status")), "0\n");
  // The closing quote matters: a save that caught just "SELECT 4" would not match.
  EXPECT_TRUE(read(tabs_file("acc6")).contains("\"sql\": \"SELECT 42\"")) << why();
}

TEST_F(WorkspaceXvfb, UnknownSchemeOpensNoConnectionAndWritesNoTabs) {
  // xdotool treats the name as a regular expression, so the anchors reject a title such as "Quarn
  // — Orders", which would mean a workspace had opened.
  const QString script = R"SH(
start
win '^Quarn$' || { kill $pid; exit 90; }
sleep 1.5
xdotool search --name 'Quarn' getwindowname %@ > "$T/title"
shot "workspace-welcome"
quit
)SH";
  ASSERT_EQ(run(script, {"QUARN_DEV_URL=ftp://x"}), 0) << why();
  // The search can list several windows, one title per line; one of them has to be exactly
  // "Quarn".
  EXPECT_TRUE(read(dir_.filePath("title")).split('\n').contains("Quarn")) << why();
  EXPECT_FALSE(QDir(data_dir() + "/tabs").exists());
}

// Closing a tab stops its run on the server.
TEST_F(WorkspaceXvfb, ClosingATabEndsItsRunOnTheServer) {
  const std::string url = env("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  ASSERT_FALSE(QStandardPaths::findExecutable("psql").isEmpty()) << "psql is missing";
  // The LIKE pattern is anchored at "SELECT pg_sleep", so the counting query does not count
  // itself, and its trailing % allows text added after the typed statement. The state filter is
  // needed because PostgreSQL keeps showing a session's last query once it is idle. The sleep of
  // 30 seconds far outlasts the script's pauses of 2 and 3, so a count of 0 afterwards means the
  // run was stopped, not that it finished.
  const QString script = R"SH(
sleeping() {
  psql "$QUARN_TEST_PG_URL" -Atc "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep(30)%' AND state = 'active'"
}
start
win 'Quarn — Orders' || { kill $pid; exit 90; }
sleep 1
xdotool type --delay 20 'SELECT pg_sleep(30)'
xdotool key ctrl+Return
sleep 2
shot "workspace-running"
sleeping > "$T/running"
xdotool key ctrl+w
sleep 3
sleeping > "$T/after"
quit
)SH";
  ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Orders",
                         "QUARN_DEV_TABS_KEY=acc4"}),
            0)
      << why();
  // Without this 1, the 0 below would also pass if the statement had never started.
  EXPECT_EQ(read(dir_.filePath("running")), "1\n") << why();
  EXPECT_EQ(read(dir_.filePath("after")), "0\n") << why();
}

// MariaDB without a database: the current database is the first one by
// name that is not a system schema.
TEST_F(WorkspaceXvfb, MariaDbWithoutDatabaseChoosesTheFirstUserSchema) {
  std::string url = env("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_MYSQL_URL is not set";
  auto parsed = quarn::core::parse_connection_url(url);
  ASSERT_TRUE(parsed);
  const std::string bare = url.substr(0, url.rfind('/'));
  // This session uses the full URL and stays open across the program's run, so the same connection
  // lists the databases before and after.
  auto core = session::connect_and_read_server_info(parsed->config, parsed->password);
  ASSERT_TRUE(core) << core.error();
  auto before = quarn::app::list_databases(**core);
  // Each try waits up to 100 × 0.1 = 10 seconds. A retry may leave the statement in the editor
  // twice, which still matches the grep; the checks below therefore look at the tab's database and
  // not at its SQL.
  const QString script = R"SH(
start
win 'Quarn — Shop' || { kill $pid; exit 90; }
sleep 1
# On a busy machine the first keys can land before the editor has the
# focus: typed again until the tab's autosave holds them.
saved=0
for try in 1 2 3; do
  xdotool type --delay 30 'SELECT 2'
  for i in $(seq 1 100); do grep -q 'SELECT 2' "$TABS/acc5.json" 2>/dev/null && { saved=1; break; }; sleep 0.1; done
  [ $saved = 1 ] && break
done
[ $saved = 1 ] || { kill $pid; exit 91; }
quit
)SH";
  ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(bare), "QUARN_DEV_NAME=Shop",
                         "QUARN_DEV_TABS_KEY=acc5"}),
            0)
      << why();
  // Other tests make and drop databases of their own on the same server
  // meanwhile: the first user schema among those there before and after is
  // the one to choose, unless one of theirs came first by name then.
  auto after = quarn::app::list_databases(**core);
  session::close_session(**core);
  quarn::app::sort_databases_system_last(after);
  // Databases present in both lists, matched by name. The outer loop walks the sorted list, so the
  // result keeps its order with system schemas last.
  std::vector<quarn::app::DatabaseInfo> stable;
  for (const auto& d : after) {
    for (const auto& b : before) {
      if (b.name == d.name) stable.push_back(d);
    }
  }
  // The empty first argument stands for a URL that names no database, as in the program's run.
  const std::string expected = quarn::app::choose_current_database("", stable);
  ASSERT_FALSE(expected.empty());
  const json tabs = json::parse(read(tabs_file("acc5")).toStdString());
  ASSERT_EQ(tabs["tabs"].size(), 1u);
  const std::string chosen = tabs["tabs"][0]["database"];
  const bool stable_one =
      std::any_of(stable.begin(), stable.end(), [&](const auto& d) { return d.name == chosen; });
  if (stable_one) {
    EXPECT_EQ(chosen, expected);
  } else {
    // With "shop" expected, a short-lived "aaa" could rightly have been chosen, while "zzz" could
    // not, since "shop" was there throughout and sorts before it.
    EXPECT_LT(chosen, expected) << "a database of another test, chosen only when it came first";
  }
}

}  // namespace
