// The workspace's services as a person uses them: the real program in an
// Xvfb window, driven by keyboard with xdotool, read back through the files
// it writes, the clipboard (xclip) and screenshots in both themes. Each case
// has a fresh data folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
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

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Shell helpers of these scripts, beside the shared ones.
const char* kHelpers = R"SH(
DATA="$XDG_CONFIG_HOME/Quarn-rs"
count() { grep -c -- "$2" "$1" 2>/dev/null || echo 0; }
atleast() { for i in $(seq 1 300); do [ "$(count "$1" "$2")" -ge "$3" ] && return 0; sleep 0.1; done; return 1; }
)SH";

class WorkspaceServicesXvfb : public quarn_test::XvfbApp {
 protected:
  QString tabs_file(const QString& key) const { return data_dir() + "/tabs/" + key + ".json"; }
  int run(const QString& script, const QStringList& extra = {}) {
    return XvfbApp::run(QString::fromUtf8(kHelpers) + script, extra, false);
  }
};

// Ctrl+R in the tab runs the dev SQL again: a second line in the history.
TEST_F(WorkspaceServicesXvfb, RefreshRunsTheTabsReadAgain) {
  const std::string url = env("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const QString script = R"SH(
start
win 'Quarn — Orders' || { kill $pid; exit 90; }
atleast "$DATA/history.jsonl" 'SELECT 4242' 1 || { kill $pid; exit 91; }
sleep 0.5
xdotool key ctrl+r
atleast "$DATA/history.jsonl" 'SELECT 4242' 2 || { kill $pid; exit 92; }
quit
)SH";
  ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Orders",
                         "QUARN_DEV_SQL=SELECT 4242"}),
            0)
      << why();
  EXPECT_EQ(read(data_dir() + "/history.jsonl").count("SELECT 4242"), 2);
}

// The palette by keyboard: a command, a database, a history row.
TEST_F(WorkspaceServicesXvfb, PaletteByKeyboard) {
  const std::string url = env("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const QString script = R"SH(
start
win 'Quarn — Orders' || { kill $pid; exit 90; }
atleast "$DATA/history.jsonl" 'SELECT 4242' 1 || { kill $pid; exit 91; }
xdotool key ctrl+k
sleep 0.3
xdotool type --delay 30 'increase'
sleep 0.3
shot "palette-search-$SHOT_THEME"
xdotool key Return
has "$DATA/ui.json" '"zoom": 1.1' || { kill $pid; exit 92; }
xdotool key ctrl+shift+d
sleep 0.3
xdotool type --delay 30 'postgres'
sleep 0.3
shot "palette-databases-$SHOT_THEME"
xdotool key Return
has "$TABS/acc4.json" '"database": "postgres"' || { kill $pid; exit 93; }
xdotool key ctrl+k
sleep 0.3
xdotool type --delay 30 'SELECT 4242'
sleep 0.3
xdotool key Return
has "$TABS/acc4.json" '"title": "Query 2"' || { kill $pid; exit 94; }
quit
)SH";
  for (const char* theme : {"dark", "light"}) {
    QFile::remove(tabs_file("acc4"));
    QFile::remove(data_dir() + "/ui.json");
    QFile::remove(data_dir() + "/history.jsonl");
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Orders",
                           "QUARN_DEV_TABS_KEY=acc4", "QUARN_DEV_SQL=SELECT 4242",
                           QString("QUARN_DEV_THEME=") + theme, QString("SHOT_THEME=") + theme}),
              0)
        << why();
    const json ui = json::parse(read(data_dir() + "/ui.json").toStdString());
    EXPECT_DOUBLE_EQ(ui["zoom"].get<double>(), 1.1);
    const json tabs = json::parse(read(tabs_file("acc4")).toStdString());
    ASSERT_EQ(tabs["tabs"].size(), 2u) << tabs.dump();
    EXPECT_EQ(tabs["tabs"][0]["database"], "postgres");
    // The statement as the history holds it (with the row cap it ran with).
    EXPECT_TRUE(tabs["tabs"][1]["sql"].get<std::string>().starts_with("SELECT 4242"))
        << tabs.dump();
  }
}

// About: "Copy System Info" puts four lines on the clipboard.
TEST_F(WorkspaceServicesXvfb, AboutCopiesTheSystemInformation) {
  const std::string url = env("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  {
    QFile ai(data_dir() + "/ai.json");
    ASSERT_TRUE(ai.open(QIODevice::WriteOnly));
    ai.write("{\"enabled\": false}\n");
  }
  // The MySQL Shell stand-in of the tests answers "--version" as the real one.
  const QString shell = QString::fromStdString(env("QUARN_FIXTURES")) + "/mysqlsh/mysqlsh";
  const QString script = R"SH(
start
win 'Quarn — Orders' || { kill $pid; exit 90; }
sleep 1.5
shot "about-$SHOT_THEME"
xdotool key Tab space
sleep 0.5
xclip -o -selection clipboard > "$T/clip"
shot "about-copied-$SHOT_THEME"
quit
)SH";
  const QRegularExpression first(
      R"(^Quarn 0\.3\.0 \(build 2, [0-9a-f]{7}, built \d{4}-\d{2}-\d{2}\)$)");
  for (const char* theme : {"dark", "light"}) {
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Orders",
                           "QUARN_DEV_ABOUT=1", "QUARN_MYSQLSH=" + shell,
                           QString("QUARN_DEV_THEME=") + theme, QString("SHOT_THEME=") + theme}),
              0)
        << why();
    const QString clip = read(dir_.filePath("clip"));
    const QStringList lines = clip.split('\n');
    ASSERT_EQ(lines.size(), 4) << clip.toStdString();
    EXPECT_FALSE(clip.endsWith('\n'));
    EXPECT_TRUE(first.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(lines[2], "MySQL Shell: 8.4.0");
    EXPECT_EQ(lines[3], "AI: Off");
  }
  // Without MySQL Shell anywhere.
  ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Orders",
                         "QUARN_DEV_ABOUT=1", "QUARN_MYSQLSH=" + dir_.filePath("missing"),
                         "PATH=/usr/bin:/bin", "SHOT_THEME=missing"}),
            0)
      << why();
  const QStringList lines = read(dir_.filePath("clip")).split('\n');
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[2], "MySQL Shell: Not installed");
}

}  // namespace
