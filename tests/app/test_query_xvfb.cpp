// The query tab as a person uses it: the real program in an Xvfb window,
// typed into with xdotool, read back through the history file, the server,
// the clipboard (xclip) and screenshots in the dark and the light theme.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/app/xvfb_app.h"

namespace {

using nlohmann::json;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Shell helpers of these scripts, beside the shared ones.
const char* kHelpers = R"SH(
lines() { grep -c -- "$2" "$1" 2>/dev/null || echo 0; }
# Waits until file $1 holds $3 lines with text $2.
count_is() { for i in $(seq 1 200); do [ "$(lines "$1" "$2")" = "$3" ] && return 0; sleep 0.1; done; return 1; }
HISTORY="$XDG_CONFIG_HOME/Quarn-rs/history.jsonl"
)SH";

class QueryXvfb : public quarn_test::XvfbApp {
 protected:
  void SetUp() override {
    XvfbApp::SetUp();
    ASSERT_FALSE(QStandardPaths::findExecutable("xclip").isEmpty())
        << "xclip is missing: run scripts/setup";
  }
  int run(const QString& script, const QStringList& extra) {
    return XvfbApp::run(QString::fromUtf8(kHelpers) + script, extra, false);
  }
  std::vector<json> history() const {
    std::vector<json> out;
    for (const QString& line : read("config/Quarn-rs/history.jsonl").split('\n')) {
      if (!line.trimmed().isEmpty()) out.push_back(json::parse(line.toStdString()));
    }
    return out;
  }
};

// Ctrl+Enter runs the statement on the caret's line, once; a selection of
// all three runs each. Ctrl+. stops a sleeping statement on the server, and
// the text view copies its table.
TEST_F(QueryXvfb, RunAtTheCaretStopAndCopyTheTextTable) {
  const std::string url = env("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  ASSERT_FALSE(QStandardPaths::findExecutable("psql").isEmpty()) << "psql is missing";
  const QString script = R"SH(
sleeping() {
  psql "$QUARN_TEST_PG_URL" -Atc "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep(60) AS caret_sleep%' AND state = 'active'"
}
start
win 'Quarn — Shop' || { kill $pid; exit 90; }
sleep 1
xdotool type --delay 20 'SELECT 1 AS a;'
xdotool key Return
xdotool type --delay 20 'SELECT 2 AS b;'
xdotool key Return
xdotool type --delay 20 'SELECT 3 AS c;'
xdotool key Up
xdotool key ctrl+Return
count_is "$HISTORY" '"editor"' 1 || { kill $pid; exit 91; }
sleep 1
cp "$HISTORY" "$T/after_one"
shot "query-one-result-$SHOT_THEME"
xdotool key ctrl+a
xdotool key ctrl+Return
count_is "$HISTORY" '"editor"' 4 || { kill $pid; exit 92; }
sleep 1
shot "query-three-results-$SHOT_THEME"

# A statement that sleeps, stopped from the keyboard.
xdotool key ctrl+a
xdotool type --delay 20 'SELECT pg_sleep(60) AS caret_sleep'
xdotool key ctrl+Return
for i in $(seq 1 100); do [ "$(sleeping)" = "1" ] && break; sleep 0.1; done
sleeping > "$T/running"
shot "query-running-$SHOT_THEME"
xdotool key ctrl+period
for i in $(seq 1 200); do [ "$(sleeping)" = "0" ] && break; sleep 0.1; done
sleeping > "$T/stopped"
sleep 1
shot "query-stopped-$SHOT_THEME"

# The text view: select all and copy what it shows.
xdotool key ctrl+a
xdotool type --delay 20 "SELECT * FROM (VALUES (1,'ab'),(2,'cd'),(3,'ef')) v(id, name)"
xdotool key ctrl+Return
count_is "$HISTORY" 'VALUES' 1 || { kill $pid; exit 93; }
sleep 1
eval $(xdotool getwindowgeometry --shell "$w")
xdotool mousemove --window "$w" $((WIDTH / 2)) $((HEIGHT - 150)) click 1
xdotool key ctrl+a
xdotool key ctrl+c
sleep 0.5
xclip -o -selection clipboard > "$T/clip" 2>/dev/null
shot "query-text-mode-$SHOT_THEME"
quit
)SH";
  for (const char* theme : {"dark", "light"}) {
    QFile::remove(dir_.filePath("config/Quarn-rs/history.jsonl"));
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Shop",
                           QString("QUARN_DEV_TABS_KEY=q-") + theme, "QUARN_DEV_RESULT_MODE=text",
                           QString("QUARN_DEV_THEME=") + theme, QString("SHOT_THEME=") + theme}),
              0)
        << why();
    EXPECT_EQ(read("status"), "0\n") << why();
    // Exactly the statement on the caret's line, from the editor.
    QFile first(dir_.filePath("after_one"));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    const QStringList one = QString::fromUtf8(first.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(one.size(), 1) << one.join("\n").toStdString();
    const json entry = json::parse(one[0].toStdString());
    // The connection's default row cap is written into the SELECT.
    EXPECT_TRUE(entry["sql"].get<std::string>().starts_with("SELECT 2 AS b")) << entry.dump();
    EXPECT_EQ(entry["origin"], "editor");
    const auto all = history();
    ASSERT_GE(all.size(), 4u);
    EXPECT_TRUE(all[1]["sql"].get<std::string>().starts_with("SELECT 1 AS a"));
    EXPECT_TRUE(all[2]["sql"].get<std::string>().starts_with("SELECT 2 AS b"));
    EXPECT_TRUE(all[3]["sql"].get<std::string>().starts_with("SELECT 3 AS c"));
    EXPECT_EQ(read("running"), "1\n") << why();
    EXPECT_EQ(read("stopped"), "0\n") << why();
    const QString clip = read("clip");
    EXPECT_TRUE(clip.contains("+----+------+")) << clip.toStdString() << why();
    EXPECT_TRUE(clip.contains("| id | name |")) << clip.toStdString();
    EXPECT_TRUE(clip.contains("3 rows in set")) << clip.toStdString();
  }
}

// A result of one row says so in the singular in the results footer; two
// rows in the plural.
TEST_F(QueryXvfb, OneRowIsCountedInTheSingular) {
  const std::string url = env("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const QString script = R"SH(
status_of() { widget status | cut -f7-; }
wait_status() {
  for i in $(seq 1 150); do case "$(status_of)" in "$1"*) return 0 ;; esac; sleep 0.1; done
  return 1
}
start
win 'Quarn — Words' || { kill $pid; exit 90; }
wait_widget query-editor || { kill $pid; exit 91; }
click_widget query-editor
xdotool type --delay 20 'SELECT 1 AS a'
xdotool key ctrl+Return
wait_status '1 row · ' || { status_of >&2; kill $pid; exit 92; }
status_of > "$T/one"
shot "query-one-row"
xdotool key ctrl+a
xdotool type --delay 20 'SELECT 1 AS a UNION ALL SELECT 2'
xdotool key ctrl+Return
wait_status '2 rows · ' || { status_of >&2; kill $pid; exit 93; }
quit
)SH";
  ASSERT_EQ(XvfbApp::run(QString::fromUtf8(kHelpers) + script,
                         {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Words",
                          "QUARN_DEV_TABS_KEY=q-words"}),
            0)
      << why();
  EXPECT_TRUE(read("one").startsWith("1 row · ")) << read("one").toStdString();
}

// Typing a table's first letters in a MariaDB tab offers the table from
// the catalog, read in the background on first use; Tab writes it in and
// closes the list, Escape closes it without a change, and so does a run.
TEST_F(QueryXvfb, TabCompletesATableFromTheCatalog) {
  const std::string url = env("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_MYSQL_URL is not set";
  ASSERT_FALSE(QStandardPaths::findExecutable("mariadb").isEmpty()) << "mariadb is missing";
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("QUARN_PROBE_PLUGINS"));
  // The database of this test alone, in place of the URL's own.
  const QString base = QString::fromStdString(url);
  const QString own = base.left(base.lastIndexOf('/') + 1) + "quarn_popup_xvfb";
  QDir().mkpath(dir_.filePath("probe"));
  const QString script = R"SH(
P="$T/probe"
my() { mariadb -h 127.0.0.1 -P "$MY_PORT" -u "$MY_USER" -p"$MY_PW" -N -e "$1"; }
my "DROP DATABASE IF EXISTS quarn_popup_xvfb; CREATE DATABASE quarn_popup_xvfb;
    CREATE TABLE quarn_popup_xvfb.orders (id INT PRIMARY KEY, total INT);
    CREATE TABLE quarn_popup_xvfb.customers (id INT PRIMARY KEY)" || exit 80
# The popup's rows, "" when it is not shown.
popup() {
  rm -f "$P/widgets"; touch "$P/ask-dump"
  for i in $(seq 1 100); do [ -e "$P/widgets" ] && break; sleep 0.1; done
  grep '^completion-popup' "$P/widgets" | cut -f7
}
# Waits until the popup's first row starts with $1.
first_is() {
  for i in $(seq 1 100); do
    case "$(popup)" in "$1"*) return 0 ;; esac
    sleep 0.1
  done
  return 1
}
start
win 'Quarn — Popup' || { kill $pid; exit 90; }
sleep 1
xdotool type --delay 20 'SELECT * FROM o'
first_is 'orders' || { popup > "$T/rows"; kill $pid; exit 91; }
xdotool type --delay 20 'rd'
first_is 'orders' || { popup > "$T/rows"; kill $pid; exit 92; }
popup > "$T/rows"
shot "query-completion-popup"
xdotool key Tab
sleep 0.5
popup > "$T/after_tab"
xdotool type --delay 20 ' WHERE tot'
first_is 'total' || { popup > "$T/rows"; kill $pid; exit 93; }
xdotool key Escape
sleep 0.5
popup > "$T/after_escape"
xdotool type --delay 20 'al > 0 ORDER BY tota'
first_is 'total' || { popup > "$T/rows"; kill $pid; exit 95; }
# A run, with the list open, closes it.
xdotool key ctrl+Return
count_is "$HISTORY" '"editor"' 1 || { kill $pid; exit 94; }
for i in $(seq 1 50); do [ -z "$(popup)" ] && break; sleep 0.1; done
popup > "$T/after_run"
quit
)SH";
  // The credentials reach the client through the environment, not the script.
  const QString rest = base.mid(base.indexOf("://") + 3);
  const QString login = rest.left(rest.lastIndexOf('@'));
  const QString host = rest.mid(rest.lastIndexOf('@') + 1);
  const QString port = host.mid(host.indexOf(':') + 1).section('/', 0, 0);
  ASSERT_EQ(
      run(script, {"QUARN_DEV_URL=" + own, "QUARN_DEV_NAME=Popup", "QUARN_DEV_TABS_KEY=q-popup",
                   "MY_USER=" + login.section(':', 0, 0), "MY_PW=" + login.section(':', 1),
                   "MY_PORT=" + port, "QUARN_PROBE_OUT=" + dir_.filePath("probe"),
                   "QT_PLUGIN_PATH=" + qEnvironmentVariable("QUARN_PROBE_PLUGINS"),
                   "QT_QPA_GENERIC_PLUGINS=quarnwidgetprobe"}),
      0)
      << read("rows").toStdString() << why();
  EXPECT_EQ(read("status"), "0\n") << why();
  // The table, not the ORDER keyword, comes first once the catalog is read.
  const QStringList rows = read("rows").trimmed().split('|');
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_EQ(rows[0].section("   ", 0, 0), "orders") << read("rows").toStdString();
  EXPECT_FALSE(read("rows").contains("customers")) << read("rows").toStdString();
  EXPECT_EQ(read("after_tab").trimmed(), "") << read("after_tab").toStdString();
  EXPECT_EQ(read("after_escape").trimmed(), "") << read("after_escape").toStdString();
  EXPECT_EQ(read("after_run").trimmed(), "") << read("after_run").toStdString();
  // Tab replaced the typed "ord" with the name, unquoted in this dialect;
  // Escape left "tot" as typed (else "totalal").
  const auto all = history();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0]["sql"].get<std::string>().starts_with("SELECT * FROM orders WHERE total > 0"))
      << all[0].dump();
}

// Connecting in the window logs in once: the databases and objects are read
// and the query tab opens its session on that one connection, as the server
// lists the program's connections; the tab's first statement runs.
TEST_F(QueryXvfb, ConnectingHoldsOneConnectionOnTheServer) {
  struct Server {
    const char* env;
    const char* client;
  };
  for (const Server server :
       {Server{"QUARN_TEST_PG_URL", "psql"}, Server{"QUARN_TEST_MYSQL_URL", "mariadb"}}) {
    SCOPED_TRACE(server.env);
    const std::string url = env(server.env);
    ASSERT_FALSE(url.empty()) << server.env << " is not set";
    ASSERT_FALSE(QStandardPaths::findExecutable(server.client).isEmpty()) << server.client;
    const QString script = R"SH(
# The local ports of the program's established connections to the server.
own() {
  inodes=" $(ls -l /proc/$pid/fd 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\].*/\1/p' | tr '\n' ' ') "
  cat /proc/$pid/net/tcp /proc/$pid/net/tcp6 2>/dev/null | while read -r sl local remote st rest; do
    [ "$st" = "01" ] || continue
    inode=$(echo "$rest" | awk '{print $6}')
    case "$inodes" in *" $inode "*) ;; *) continue ;; esac
    [ $((0x${remote##*:})) = "$SERVER_PORT" ] && echo $((0x${local##*:}))
  done
}
# How many of them the server lists.
listed() {
  ports=$(own | paste -sd, -)
  [ -n "$ports" ] || { echo 0; return; }
  if [ "$KIND" = pg ]; then
    psql "$SERVER_URL" -Atc "SELECT count(*) FROM pg_stat_activity WHERE client_port IN ($ports)"
  else
    MYSQL_PWD="$MY_PW" mariadb --no-defaults -h 127.0.0.1 -P "$SERVER_PORT" -u "$MY_USER" -BN \
      -e "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE SUBSTRING_INDEX(HOST, ':', -1) IN ($ports)"
  fi
}
start
win 'Quarn — Once' || { kill $pid; exit 90; }
# The connect's reads and the tab's session: never a second connection.
most=0
for i in $(seq 1 30); do
  n=$(listed)
  echo "$n" >> "$T/counts"
  [ "$n" -gt "$most" ] && most=$n
  sleep 0.1
done
echo "$most" > "$T/most"
xdotool type --delay 20 'SELECT 1 AS once'
xdotool key ctrl+Return
count_is "$HISTORY" '"editor"' 1 || { kill $pid; exit 91; }
quit
)SH";
    const QString base = QString::fromStdString(url);
    const QString rest = base.mid(base.indexOf("://") + 3);
    const QString login = rest.left(rest.lastIndexOf('@'));
    const QString host = rest.mid(rest.lastIndexOf('@') + 1);
    const QString port = host.mid(host.indexOf(':') + 1).section('/', 0, 0);
    QFile::remove(dir_.filePath("counts"));
    QFile::remove(dir_.filePath("config/Quarn-rs/history.jsonl"));
    const bool pg = std::string(server.client) == "psql";
    ASSERT_EQ(
        run(script, {"QUARN_DEV_URL=" + base, "QUARN_DEV_NAME=Once",
                     QString("QUARN_DEV_TABS_KEY=q-once-") + server.client, "SERVER_URL=" + base,
                     "SERVER_PORT=" + port, QString("KIND=") + (pg ? "pg" : "my"),
                     "MY_USER=" + login.section(':', 0, 0), "MY_PW=" + login.section(':', 1)}),
        0)
        << why();
    EXPECT_EQ(read("status"), "0\n") << why();
    EXPECT_EQ(read("most").toStdString(), "1\n") << read("counts").toStdString() << why();
    const auto all = history();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["error"], nullptr) << all[0].dump();
  }
}

}  // namespace
