// The safety of an open connection and its query tabs as a person meets it:
// the real program under Xvfb on the test servers, driven with xdotool, read
// back through the widget tree, the history file, screenshots and the
// servers themselves from connections of the test's own.
#include <QImage>
#include <QMap>
#include <QThread>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/history.h"
#include "core/runtime.h"
#include "core/session/session.h"
#include "core/store.h"
#include "core/url.h"
#include "src/welcome/model.h"
#include "support/test_support.h"
#include "xvfb_app.h"

namespace {

namespace core = quarn::core;
namespace ss = quarn::core::session;
using quarn_test::env_or_empty;

// Shell helpers of these cases, beside the shared ones.
const char* const kHelpers = R"SH(
text_of() { widget "$1" | cut -f7-; }
wait_text() {
  for i in $(seq 1 150); do [ "$(text_of "$1")" = "$2" ] && return 0; sleep 0.1; done
  return 1
}
wait_gone() {
  for i in $(seq 1 150); do [ -z "$(widget "$1")" ] && return 0; sleep 0.1; done
  return 1
}
keep() { widgets && cp "$P/widgets" "$T/$1"; }
picture() { "$QUARN_X11_SHOT" "$T/$1.png"; }
lines() { grep -c -- "$2" "$1" 2>/dev/null || echo 0; }
# Waits until file $1 holds $3 lines with text $2.
count_is() { for i in $(seq 1 200); do [ "$(lines "$1" "$2")" = "$3" ] && return 0; sleep 0.1; done; return 1; }
HISTORY="$XDG_CONFIG_HOME/Quarn-rs/history.jsonl"
# Types into the query editor in place of its text.
write_sql() { click_widget query-editor; xdotool key ctrl+a; xdotool type --delay 15 "$1"; }
# Stages one edit: the first row's second cell becomes 9.
stage_edit() {
  for i in $(seq 1 100); do text_of pill | grep -q '^editable' && break; sleep 0.1; done
  line=$(widget data-grid); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
  xdotool mousemove $((x + 60)) $((y + 42)) click 1
  sleep 0.3
  xdotool key Right
  xdotool type '9'
  sleep 0.3
  xdotool key Return
  wait_text edit-count '1 change'
}
psql_n() { psql "$QUARN_TEST_PG_URL" -Atc "$1"; }
my_n() { mariadb -h 127.0.0.1 -P "$MY_PORT" -u "$MY_USER" -p"$MY_PW" -N -e "$1"; }
# Waits until the command $1 prints $2.
prints() { for i in $(seq 1 200); do [ "$($1)" = "$2" ] && return 0; sleep 0.1; done; return 1; }
)SH";

using quarn::test::run_sql;

// The first cell of a query on the server of `url`, read on a pooled
// connection of the test's own.
std::string scalar(const std::string& url, const std::string& sql) {
  // Every failure comes back as its error text in place of the cell, so a caller's comparison
  // fails and prints the reason. A query with no rows gives an empty string and an SQL NULL gives
  // "NULL".
  auto parsed = core::parse_connection_url(url);
  if (!parsed) return parsed.error();
  auto made = ss::connect_and_read_server_info(parsed->config, parsed->password,
                                               std::make_shared<core::HistoryStore>());
  if (!made) return made.error().text;
  auto rows = ss::session_conn_for_database(**made, parsed->config.database, sql);
  // Closed before the result is looked at, so the error, empty and value returns below all leave
  // no session of this helper open.
  ss::close_session(**made);
  if (!rows) return rows.error().text;
  if (rows->rows.empty() || rows->rows[0].empty()) return {};
  return rows->rows[0][0].value_or("NULL");
}

// Asks until `ok` holds; the bound only guards against a hang.
bool eventually(const std::function<bool()>& ok) {
  // The steady clock keeps the 20 second bound independent of changes to the system time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    // Blocks the test's thread between two asks. Callers open a new connection for each ask, so
    // the pause also spaces out logins.
    QThread::msleep(200);
  }
  // Asks once more after the deadline, so a condition that came true during the last sleep still
  // counts.
  return ok();
}

// The MariaDB client's login from the URL, for the scripts' environment.
QStringList mariadb_login(const std::string& url) {
  const QString base = QString::fromStdString(url);
  const QString rest = base.mid(base.indexOf("://") + 3);
  const QString login = rest.left(rest.lastIndexOf('@'));
  const QString host = rest.mid(rest.lastIndexOf('@') + 1);
  // "host:3307/db" becomes "3307/db" and then "3307". The URL has to name its port: with no colon,
  // indexOf gives -1, mid(0) keeps the whole host part and the host name would come out as the
  // port.
  const QString port = host.mid(host.indexOf(':') + 1).section('/', 0, 0);
  return {"MY_USER=" + login.section(':', 0, 0), "MY_PW=" + login.section(':', 1),
          "MY_PORT=" + port};
}

using Widget = quarn_test::DumpedWidget;

// The fixture of these cases. A test prepares its tables, runs one shell script that drives the
// program and keeps widget dumps under names such as w-saved, then checks those dumps, the history
// and the server once the script has ended.
class SafetyXvfb : public quarn_test::XvfbApp {
 protected:
  // The helpers go in front of the body because the shell must have read a function before a step
  // calls it. A body may define further functions of its own. The tests expect 0; the steps that
  // give up exit with numbers from 90 upwards, so the value in a failure points at the step.
  int script(const QString& body, const QStringList& extra) {
    return run(QString::fromUtf8(kHelpers) + body, extra);
  }
  // Reads the history as one JSON object per line, in file order. The split leaves an empty piece
  // after the final newline, which is skipped; a line that is not valid JSON makes parse throw and
  // so fails the test.
  std::vector<nlohmann::json> history() const {
    std::vector<nlohmann::json> out;
    for (const QString& line : read(data_dir() + "/history.jsonl").split('\n')) {
      if (!line.trimmed().isEmpty()) out.push_back(nlohmann::json::parse(line.toStdString()));
    }
    return out;
  }
};

// A saved connection is opened, then edited in the connection manager while
// open: marked Production in another colour, its caption tab and status bar
// say so at once, a DELETE asks "Run on Production" and Ctrl+S "Commit on
// Production"; made read-only, the next DELETE is refused without a question.
TEST_F(SafetyXvfb, SettingsSavedWhileOpenTakeEffectAtOnce) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  ASSERT_FALSE(QStandardPaths::findExecutable("psql").isEmpty()) << "psql is missing";
  // run_sql answers with an empty string when all went well, otherwise the assertion prints what
  // it returned. The drop comes first so a table left by an aborted run does not make CREATE fail.
  // The row with id 2 is the one both DELETE statements aim at.
  ASSERT_EQ(run_sql(url, {"DROP TABLE IF EXISTS safety_follow",
                          "CREATE TABLE safety_follow (id int PRIMARY KEY, v int)",
                          "INSERT INTO safety_follow VALUES (1, 10), (2, 20)"}),
            "");
  auto parsed = core::parse_connection_url(url);
  ASSERT_TRUE(parsed);
  {
    // The connection is written to the store before the program starts, so the script finds it as
    // conn-0 in the list. The block ends the test's own hold on the store before the program is
    // run.
    auto store = core::load_store_file((data_dir() + "/connections.json").toStdString());
    core::ConnectionConfig c = parsed->config;
    c.id = core::new_uuid_v4();
    c.name = "Ledger";
    // The starting colour is checked in the first screenshot, so the later colour is known to come
    // from the save and not to have been there from the start.
    c.color = "#22C55E";
    c.environment = core::Environment::Local;
    // Safe mode and read-only start off, so that the questions and the refusal further down follow
    // from what the script saves in the form.
    c.safe_mode = false;
    c.read_only = false;
    // Without a saved password the program asks for it on opening; the script waits for pw-input
    // and types PG_PW there.
    c.save_password = false;
    ASSERT_TRUE(core::save_connection(*store, c));
  }
  // The order of steps matters: the cancelled DELETE and the staged edit come while the connection
  // is only Production, and the edit is discarded before read-only is switched on. into_view turns
  // the wheel up to 30 times until the widget's lower edge is more than 16 px above the footer: y
  // 500, height 20 and a footer at 540 pass, as 520 is less than 524. A step that times out mostly
  // keeps the widgets as w-fail first.
  const QString body = R"SH(
# The form scrolls: the wheel over it until NAME is above its footer.
into_view() {
  for i in $(seq 1 30); do
    line=$(widget "$1"); y=$(echo "$line" | cut -f3); h=$(echo "$line" | cut -f5)
    footer=$(widget f-save | cut -f3)
    [ -n "$y" ] && [ -n "$footer" ] && [ $((y + h)) -lt $((footer - 16)) ] && return 0
    xdotool mousemove 900 500 click 5; sleep 0.1
  done
  return 1
}
start
win 'Quarn' || { kill $pid; exit 90; }
wait_widget conn-0 || { kill $pid; exit 91; }
line=$(widget conn-0); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
xdotool mousemove $((x + 40)) $((y + 10)) click --repeat 2 --delay 40 1
wait_widget pw-input || { keep w-fail; kill $pid; exit 92; }
click_widget pw-input
xdotool type --delay 15 "$PG_PW"
xdotool key Return
wait_widget tab-0 || { keep w-fail; kill $pid; exit 93; }
sleep 0.5
keep w-opened
picture opened
# Production, saved while the connection is open and the manager shown.
xdotool key ctrl+alt+c
wait_widget conn-0 || { keep w-fail; kill $pid; exit 94; }
click_widget conn-0
wait_text f-title 'Edit connection' || { keep w-fail; kill $pid; exit 95; }
click_widget sw-5
into_view env-Production || { keep w-fail; kill $pid; exit 95; }
click_widget env-Production
sleep 0.3
click_widget f-save
wait_text conn-env-0 'PRODUCTION' || { keep w-fail; kill $pid; exit 96; }
sleep 0.3
keep w-saved
picture saved
shot safety-saved-production
click_widget conn-tab-0
wait_widget status-production || { keep w-fail; kill $pid; exit 97; }
write_sql 'DELETE FROM safety_follow WHERE id = 2'
xdotool key ctrl+Return
wait_widget m-ok || { keep w-fail; kill $pid; exit 98; }
keep w-delete
shot safety-delete-on-production
click_widget m-cancel
wait_gone m-title || { kill $pid; exit 99; }
write_sql 'SELECT id, v FROM safety_follow ORDER BY id'
xdotool key ctrl+Return
wait_widget data-grid || { keep w-fail; kill $pid; exit 100; }
stage_edit || { keep w-fail; kill $pid; exit 101; }
xdotool key ctrl+s
wait_widget m-ok || { keep w-fail; kill $pid; exit 102; }
keep w-commit
click_widget m-cancel
wait_gone m-title || { kill $pid; exit 103; }
click_widget e-discard
wait_gone edit-count || { kill $pid; exit 104; }
# Read-only, saved the same way: the next DELETE is refused.
xdotool key ctrl+alt+c
wait_widget conn-0 || { kill $pid; exit 105; }
click_widget conn-0
wait_text f-title 'Edit connection' || { keep w-fail; kill $pid; exit 106; }
into_view t-ro || { keep w-fail; kill $pid; exit 106; }
click_widget t-ro
wait_text t-ro 'on' || { keep w-fail; kill $pid; exit 107; }
click_widget f-save
sleep 0.5
click_widget conn-tab-0
wait_widget query-editor || { kill $pid; exit 108; }
write_sql 'DELETE FROM safety_follow WHERE id = 2'
xdotool key ctrl+Return
has "$HISTORY" 'Blocked: DELETE' || { keep w-fail; kill $pid; exit 109; }
sleep 0.5
keep w-refused
quit
)SH";
  ASSERT_EQ(
      script(body, {"PG_PW=" + QString::fromStdString(parsed->password), "QUARN_DEV_THEME=dark"}),
      0)
      << why() << read("w-fail").toStdString();
  // The script's 0 only says that its steps got through. How the program itself ended is read
  // separately from the status file.
  EXPECT_EQ(read("status").trimmed(), "0") << why();

  // A Local connection has neither the tag on its caption tab nor the mark in the status bar, so
  // their presence later is an effect of the save.
  EXPECT_FALSE(dump("w-opened").contains("conn-env-0"));
  EXPECT_FALSE(dump("w-opened").contains("status-production"));
  // The caption tab follows the save while the manager is still shown.
  const auto saved = dump("w-saved");
  EXPECT_EQ(saved["conn-env-0"].text.toStdString(), "PRODUCTION");
  // The form's title in the same dump shows that the manager was still open when the tab already
  // said PRODUCTION.
  EXPECT_TRUE(saved.contains("f-title"));
  // The tab's dot, 8 px at its left padding, in the saved colour.
  auto dot = [&](const char* picture, const char* widgets) {
    // Widget positions are used directly as image coordinates: a tab at x 100, y 4 and height 32
    // is sampled at (114, 20). The script therefore takes each picture right after the dump of the
    // same name. An unreadable image gives an empty string, which fails the comparison instead of
    // sampling nothing.
    const QImage img(dir_.filePath(QString(picture) + ".png"));
    const Widget tab = dump(widgets)["conn-tab-0"];
    return img.isNull() ? QString() : img.pixelColor(tab.x + 14, tab.y + tab.h / 2).name();
  };
  // QColor::name writes lower-case hex, so the expected colours are lower case too.
  EXPECT_EQ(dot("opened", "w-opened").toStdString(), "#22c55e");
  // Index 5 matches the swatch sw-5 that the script clicks; the two have to change together.
  EXPECT_EQ(dot("saved", "w-saved").toStdString(),
            QString(quarn::welcome::kSwatches[5]).toLower().toStdString());
  const auto del = dump("w-delete");
  EXPECT_EQ(del["m-ok"].text.toStdString(), "Run on Production");
  // Only the end of the title is checked, enough to show that it is a question.
  EXPECT_TRUE(del["m-title"].text.endsWith("?")) << del["m-title"].text.toStdString();
  EXPECT_TRUE(del.contains("status-production"));
  EXPECT_EQ(dump("w-commit")["m-ok"].text.toStdString(), "Commit on Production");
  // Nothing was deleted: the first question was cancelled, the second
  // statement refused.
  EXPECT_EQ(scalar(url, "SELECT count(*) FROM safety_follow"), "2");
  // Each DELETE in the history must carry the refusal, so an entry left by the cancelled one would
  // fail here. The flag is needed because the loop would also pass with no DELETE entry at all.
  bool refused = false;
  for (const auto& e : history()) {
    if (e.value("sql", "").starts_with("DELETE FROM safety_follow")) {
      EXPECT_EQ(e.value("error", ""), "Blocked: DELETE isn't allowed on a read-only connection");
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  // No dialog stands open after the refusal: read-only blocks the statement outright, where
  // Production alone asked first.
  EXPECT_FALSE(dump("w-refused").contains("m-title"));
  (void)run_sql(url, {"DROP TABLE IF EXISTS safety_follow"});
}

// A grid with a staged edit: Ctrl+Enter asks "Discard 1 staged change?"
// first; Cancel keeps the edit and runs nothing, the Run button asks again
// and "Discard and Run" runs.
TEST_F(SafetyXvfb, ANewRunAsksBeforeItDiscardsStagedEdits) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  ASSERT_EQ(run_sql(url, {"DROP TABLE IF EXISTS safety_staged",
                          "CREATE TABLE safety_staged (id int PRIMARY KEY, v int)",
                          "INSERT INTO safety_staged VALUES (1, 10), (2, 20)"}),
            "");
  // The same question is raised by two routes, the shortcut and the Run button, and answered
  // differently. After Cancel the script waits half a second before it keeps w-kept, so a run
  // started by mistake has time to show. After the confirmation it waits for a second history line
  // with "editor", the first being the run that filled the grid.
  const QString body = R"SH(
start
win 'Quarn — Staged' || { kill $pid; exit 90; }
wait_widget tab-0 || { kill $pid; exit 91; }
write_sql 'SELECT id, v FROM safety_staged ORDER BY id'
xdotool key ctrl+Return
wait_widget data-grid || { keep w-fail; kill $pid; exit 92; }
stage_edit || { keep w-fail; kill $pid; exit 93; }
click_widget query-editor
xdotool key ctrl+Return
wait_text m-title 'Discard 1 staged change?' || { keep w-fail; kill $pid; exit 94; }
keep w-asked
shot safety-discard-before-run
click_widget m-cancel
wait_gone m-title || { kill $pid; exit 95; }
sleep 0.5
keep w-kept
click_widget run
wait_text m-title 'Discard 1 staged change?' || { keep w-fail; kill $pid; exit 96; }
click_widget m-ok
count_is "$HISTORY" '"editor"' 2 || { keep w-fail; kill $pid; exit 97; }
wait_gone edit-count || { keep w-fail; kill $pid; exit 98; }
sleep 0.5
keep w-ran
quit
)SH";
  // The connection comes from QUARN_DEV_URL, so nothing is saved beforehand and the script goes
  // straight to waiting for tab-0.
  ASSERT_EQ(script(body, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Staged",
                          "QUARN_DEV_THEME=dark", "QUARN_DEV_TABS_KEY=safety-staged"}),
            0)
      << why() << read("w-fail").toStdString();
  const auto asked = dump("w-asked");
  EXPECT_EQ(asked["confirm-body-line-0"].text.toStdString(),
            "1 staged change is not committed. Running discards them.");
  EXPECT_EQ(asked["m-ok"].text.toStdString(), "Discard and Run");
  // After Cancel the edit is still staged and counted, and the dialog is gone.
  const auto kept = dump("w-kept");
  EXPECT_EQ(kept["edit-count"].text.toStdString(), "1 change");
  EXPECT_FALSE(kept.contains("m-title"));
  EXPECT_FALSE(dump("w-ran").contains("m-title"));
  // One run before the question, one after it, none while it was open.
  EXPECT_EQ(history().size(), 2u);
  // The staged 9 was never committed: discarding it left the server's row at 10.
  EXPECT_EQ(scalar(url, "SELECT v FROM safety_staged WHERE id = 1"), "10");
  (void)run_sql(url, {"DROP TABLE IF EXISTS safety_staged"});
}

// On a safe-mode connection Refresh of one UPDATE asks the run's own
// question once, and runs it when confirmed.
TEST_F(SafetyXvfb, RefreshOfAWriteOnASafeModeConnectionAsksOnce) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  ASSERT_FALSE(QStandardPaths::findExecutable("psql").isEmpty()) << "psql is missing";
  ASSERT_EQ(run_sql(url, {"DROP TABLE IF EXISTS safety_refresh",
                          "CREATE TABLE safety_refresh (id int PRIMARY KEY, v int)",
                          "INSERT INTO safety_refresh VALUES (1, 10)"}),
            "");
  // The statement adds 1, so the value counts its executions: 10 at the start, 11 after the first
  // confirmed run, 12 after the confirmed Refresh. A statement setting a fixed value could not
  // tell a second execution from none. The pause before w-after gives an unwanted second question
  // time to appear.
  const QString body = R"SH(
value() { psql_n "SELECT v FROM safety_refresh WHERE id = 1"; }
start
win 'Quarn — Safe' || { kill $pid; exit 90; }
wait_widget tab-0 || { kill $pid; exit 91; }
write_sql 'UPDATE safety_refresh SET v = v + 1 WHERE id = 1'
xdotool key ctrl+Return
wait_widget m-ok || { keep w-fail; kill $pid; exit 92; }
keep w-first
click_widget m-ok
prints value 11 || { keep w-fail; kill $pid; exit 93; }
wait_gone m-title || { kill $pid; exit 94; }
click_widget query-editor
xdotool key ctrl+r
wait_widget m-ok || { keep w-fail; kill $pid; exit 95; }
keep w-refresh
shot safety-refresh-question
click_widget m-ok
prints value 12 || { keep w-fail; kill $pid; exit 96; }
sleep 1
keep w-after
quit
)SH";
  ASSERT_EQ(script(body, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Safe",
                          "QUARN_DEV_THEME=dark", "QUARN_DEV_TABS_KEY=safety-refresh"}),
            0)
      << why() << read("w-fail").toStdString();
  const auto first = dump("w-first");
  const auto again = dump("w-refresh");
  // Refresh must raise the same question as the run did, so its title is compared with the one
  // from the first dump and not with a fixed text.
  EXPECT_EQ(again["m-title"].text.toStdString(), first["m-title"].text.toStdString());
  EXPECT_EQ(again["m-ok"].text.toStdString(), "Run");
  EXPECT_FALSE(dump("w-after").contains("m-title"));
  (void)run_sql(url, {"DROP TABLE IF EXISTS safety_refresh"});
}

// A table made in the tab after the connection cached its catalog is
// editable when read, on both servers.
TEST_F(SafetyXvfb, ATableMadeAfterTheCatalogWasReadIsEditable) {
  // Both rounds use the same fixture and so the same data directory; what one round leaves there
  // is seen by the next.
  for (const char* env : {"QUARN_TEST_PG_URL", "QUARN_TEST_MYSQL_URL"}) {
    SCOPED_TRACE(env);
    const std::string url = env_or_empty(env);
    ASSERT_FALSE(url.empty()) << env << " is not set";
    // safety_old has to exist at the start, as its entry in the tree is the sign that the catalog
    // has been read. safety_m_new must not exist, or it would already be in that catalog and the
    // case would prove nothing.
    ASSERT_EQ(run_sql(url, {"DROP TABLE IF EXISTS safety_m_new", "DROP TABLE IF EXISTS safety_old",
                            "CREATE TABLE safety_old (id INT PRIMARY KEY)"}),
              "");
    // CREATE is typed only after safety_old is listed, which puts the new table after the catalog
    // read. The wait on the pill ends at either answer, editable or read-only, so a wrong one is
    // dumped at once; if neither comes, the dump is taken all the same and the check below fails.
    const QString body = R"SH(
start
win 'Quarn — Fresh' || { kill $pid; exit 90; }
# The tree lists the objects once the catalog is cached.
for i in $(seq 1 150); do text_of tree | grep -q 'obj-safety_old:' && break; sleep 0.1; done
text_of tree | grep -q 'obj-safety_old:' || { keep w-fail; kill $pid; exit 91; }
write_sql 'CREATE TABLE safety_m_new (id INT PRIMARY KEY, v INT)'
xdotool key ctrl+Return
wait_widget m-ok || { keep w-fail; kill $pid; exit 92; }
click_widget m-ok
count_is "$HISTORY" 'CREATE TABLE safety_m_new' 1 || { keep w-fail; kill $pid; exit 93; }
write_sql 'SELECT id, v FROM safety_m_new'
xdotool key ctrl+Return
wait_widget data-grid || { keep w-fail; kill $pid; exit 94; }
for i in $(seq 1 150); do
  case "$(text_of pill)" in editable*|read-only*) break ;; esac
  sleep 0.1
done
keep w-pill
shot safety-new-table-$SHOT
quit
)SH";
    // The script waits for exactly one history line with the CREATE. The line from the first round
    // would satisfy that before the second server had run anything, and then make the count 2.
    QFile::remove(data_dir() + "/history.jsonl");
    // The variable's name goes into the tabs key and the screenshot's name, which keeps the two
    // rounds apart.
    ASSERT_EQ(script(body, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Fresh",
                            "QUARN_DEV_THEME=dark", QString("QUARN_DEV_TABS_KEY=fresh-") + env,
                            QString("SHOT=") + env}),
              0)
        << why() << read("w-fail").toStdString();
    EXPECT_EQ(dump("w-pill")["pill"].text.toStdString(), "editable · safety_m_new");
    (void)run_sql(url, {"DROP TABLE IF EXISTS safety_m_new", "DROP TABLE IF EXISTS safety_old"});
  }
}

// Ctrl+Q while statements sleep in two tabs on each server: the program
// ends with status 0 and, seen from a connection of the test's own, none of
// them runs on afterwards; the UPDATE did not commit.
TEST_F(SafetyXvfb, QuittingStopsEveryRunOnTheServer) {
  const std::string pg = env_or_empty("QUARN_TEST_PG_URL");
  const std::string my = env_or_empty("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(pg.empty()) << "QUARN_TEST_PG_URL is not set";
  ASSERT_FALSE(my.empty()) << "QUARN_TEST_MYSQL_URL is not set";
  ASSERT_FALSE(QStandardPaths::findExecutable("psql").isEmpty()) << "psql is missing";
  ASSERT_FALSE(QStandardPaths::findExecutable("mariadb").isEmpty()) << "mariadb is missing";
  // The single row lets the sleeping UPDATE call pg_sleep once, and its value 1 shows afterwards
  // whether the change to 2 was committed.
  ASSERT_EQ(run_sql(pg, {"DROP TABLE IF EXISTS safety_quit",
                         "CREATE TABLE safety_quit (id int PRIMARY KEY, v int)",
                         "INSERT INTO safety_quit VALUES (1, 1)"}),
            "");
  // Both patterns are tied to the start of the text, so this query, which begins with "SELECT
  // count", does not count itself. The state filter is needed because PostgreSQL goes on showing
  // the last statement of an idle connection.
  const std::string pg_running =
      "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND (query LIKE 'SELECT "
      "pg_sleep(47) AS safety_quit%' OR query LIKE 'UPDATE safety_quit %')";
  // No state filter is needed here, since INFO is NULL for a connection that is running no
  // statement. The trailing % takes in both safety_quit_a and safety_quit_b.
  const std::string my_running =
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT SLEEP(47) AS "
      "safety_quit%'";
  // One counting query is held in two forms: count runs it from the shell while the program is up,
  // running lets the test ask again through scalar once the program has ended.
  struct Case {
    std::string url;
    QString first, second;
    QString count;  // the shell command that counts them on the server
    std::string running;
  };
  // The statement texts and the LIKE patterns above belong together: a statement reworded here
  // without its pattern would no longer be counted.
  const Case cases[] = {
      {pg, "SELECT pg_sleep(47) AS safety_quit_a",
       "UPDATE safety_quit SET v = 2 WHERE pg_sleep(47) IS NOT NULL",
       "psql_n \"" + QString::fromStdString(pg_running) + "\"", pg_running},
      {my, "SELECT SLEEP(47) AS safety_quit_a", "SELECT SLEEP(47) AS safety_quit_b",
       "my_n \"" + QString::fromStdString(my_running) + "\"", my_running},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first.toStdString());
    // The counting command is spliced in as the body of running, which prints calls until it shows
    // 2. Quitting before both statements are seen on the server would prove nothing. The loop for
    // m-ok gives a question some two seconds to appear and then goes on, because the pair of
    // SELECTs may raise none. If the count is never reached, the last one is saved for the failure
    // text.
    const QString body = R"SH(
running() { )SH" + c.count +
                         R"SH(; }
start
win 'Quarn — Quit' || { kill $pid; exit 90; }
wait_widget tab-0 || { kill $pid; exit 91; }
write_sql "$FIRST"
xdotool key ctrl+Return
xdotool key ctrl+t
wait_widget tab-1 || { kill $pid; exit 92; }
sleep 0.5
write_sql "$SECOND"
xdotool key ctrl+Return
# A write asks first on this safe-mode connection.
for i in $(seq 1 20); do [ -n "$(widget m-ok)" ] && { click_widget m-ok; break; }; sleep 0.1; done
prints running 2 || { running > "$T/running"; keep w-fail; kill $pid; exit 93; }
shot safety-quit-running
quit
)SH";
    // The MariaDB login is passed in both rounds, though only the second one's command uses it.
    ASSERT_EQ(script(body, QStringList{"QUARN_DEV_URL=" + QString::fromStdString(c.url),
                                       "QUARN_DEV_NAME=Quit", "QUARN_DEV_THEME=dark",
                                       "QUARN_DEV_TABS_KEY=safety-quit", "FIRST=" + c.first,
                                       "SECOND=" + c.second} +
                               mariadb_login(my)),
              0)
        << why() << read("running").toStdString() << read("w-fail").toStdString();
    EXPECT_EQ(read("status").trimmed(), "0") << why();
    // The server may need a moment to end a statement, so the count is asked repeatedly. An error
    // text from scalar is not "0" and simply counts as not yet. The bound of 20 seconds is shorter
    // than the 47 second sleep, so a statement left running is not taken for a stopped one merely
    // because it finished.
    EXPECT_TRUE(eventually([&] { return scalar(c.url, c.running) == "0"; }))
        << scalar(c.url, c.running);
  }
  // The UPDATE was stopped during its sleep, so the row keeps its first value.
  EXPECT_EQ(scalar(pg, "SELECT v FROM safety_quit WHERE id = 1"), "1");
  (void)run_sql(pg, {"DROP TABLE IF EXISTS safety_quit"});
}

// Closing the connection while a statement sleeps stops it on the server.
TEST_F(SafetyXvfb, DisconnectingStopsItsRunsOnTheServer) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  ASSERT_FALSE(QStandardPaths::findExecutable("psql").isEmpty()) << "psql is missing";
  // The order makes the proof: the statement is first seen running, then the connection is closed,
  // and the count must fall to 0 before quit. The program is still up at that point, so it is the
  // disconnect and not the end of the process that stopped the statement.
  const QString body = R"SH(
running() { psql_n "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE 'SELECT pg_sleep(47) AS safety_disconnect%'"; }
start
win 'Quarn — Gone' || { kill $pid; exit 90; }
wait_widget tab-0 || { kill $pid; exit 91; }
write_sql 'SELECT pg_sleep(47) AS safety_disconnect'
xdotool key ctrl+Return
prints running 1 || { kill $pid; exit 92; }
click_widget conn-x-0
wait_gone conn-tab-0 || { keep w-fail; kill $pid; exit 93; }
prints running 0 || { running > "$T/running"; kill $pid; exit 94; }
quit
)SH";
  ASSERT_EQ(script(body, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Gone",
                          "QUARN_DEV_THEME=dark", "QUARN_DEV_TABS_KEY=safety-gone"}),
            0)
      << why() << read("running").toStdString() << read("w-fail").toStdString();
  // The program must also end normally after its connection was closed in the middle of a run.
  EXPECT_EQ(read("status").trimmed(), "0") << why();
}

}  // namespace
