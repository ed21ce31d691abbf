// A script that stops at a failed statement says, below its last row in the
// messages, how many of its statements were not run; a script that failed
// at its last statement, or ran to its end, says nothing of the kind. The
// real program under Xvfb on both test servers, typed and run as a person
// does, with a picture per theme.
#include <QImage>
#include <QString>
#include <string>

#include "screen_pixels.h"
#include "xvfb_app.h"

namespace {

using quarn_test::env_or_empty;

const char* const kHelpers = R"SH(
fail() { shot "query-not-run-failed-$1"; widgets; cp "$P/widgets" "$T/failed" 2>/dev/null; kill $pid; exit $1; }
keep() { widgets && cp "$P/widgets" "$T/$1"; }
# The run is over once the failed row offers its fix.
failed_row() {
  for i in $(seq 1 200); do text_of messages | grep -q '^fix:' && return 0; sleep 0.1; done
  return 1
}
)SH";

class QueryNotRunXvfb : public quarn_test::XvfbApp {};

TEST_F(QueryNotRunXvfb, AScriptThatStopsAtAnErrorSaysWhatWasNotRun) {
  const QString script = QString(kHelpers) + R"SH(
start
win 'Quarn — NotRun' || fail 90
wait_widget query-editor || fail 91
sleep 0.5
click_widget query-editor
xdotool type --delay 15 "$SQL"
xdotool key Escape
xdotool key ctrl+shift+Return
# The first statement's result shows first; the messages are a click away.
wait_widget messages-error-dot || fail 92
click_widget rtab-msg
failed_row || fail 93
sleep 0.6
xdotool mousemove 1590 500
sleep 0.3
keep after
"$QUARN_X11_SHOT" "$T/after.png"
shot "query-not-run-$SERVER-$CASE-$THEME"
quit
)SH";
  struct Server {
    const char* env;
    const char* name;
  };
  const Server servers[] = {{"QUARN_TEST_PG_URL", "pg"}, {"QUARN_TEST_MYSQL_URL", "mariadb"}};
  struct Case {
    const char* name;
    const char* sql;
    const char* said;  // empty: no line
  };
  const Case cases[] = {
      {"two", "SELECT 1; SELECT nope_col FROM nowhere_table; SELECT 2; SELECT 3",
       "2 statements were not run"},
      {"one", "SELECT 1; SELECT nope_col FROM nowhere_table; SELECT 2", "1 statement was not run"},
      {"last", "SELECT 1; SELECT nope_col FROM nowhere_table", ""},
  };
  for (const Server& server : servers) {
    const std::string url = env_or_empty(server.env);
    ASSERT_FALSE(url.empty()) << server.env << " is not set";
    for (const Case& c : cases) {
      for (const char* theme : {"dark", "light"}) {
        // One theme is enough for the cases without a line.
        if (!*c.said && std::string(theme) == "light") continue;
        SCOPED_TRACE(std::string(server.name) + " " + c.name + " " + theme);
        ASSERT_EQ(
            run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=NotRun",
                         QString("QUARN_DEV_TABS_KEY=notrun-") + server.name + c.name + theme,
                         QString("QUARN_DEV_THEME=") + theme, QString("THEME=") + theme,
                         QString("SERVER=") + server.name, QString("CASE=") + c.name,
                         QString("SQL=") + c.sql}),
            0)
            << why() << read("failed").toStdString().substr(0, 3000);
        const auto shown = dump("after");
        ASSERT_TRUE(shown.contains("messages")) << read("after").toStdString();
        if (!*c.said) {
          EXPECT_FALSE(shown.contains("messages-not-run"))
              << shown["messages-not-run"].text.toStdString();
          continue;
        }
        ASSERT_TRUE(shown.contains("messages-not-run")) << read("after").toStdString();
        const auto& line = shown["messages-not-run"];
        const auto& pane = shown["messages"];
        EXPECT_EQ(line.text, c.said);
        // Inside the pane, below the failed row's "Ask AI to fix".
        const QString fix = pane.text;  // "fix:<x>,<y>" in the pane
        const int fix_y = pane.y + fix.section(',', 1).toInt();
        EXPECT_GE(line.y, fix_y + 12) << fix.toStdString();
        EXPECT_GE(line.x, pane.x);
        EXPECT_LE(line.x + line.w, pane.x + pane.w);
        EXPECT_LE(line.y + line.h, pane.y + pane.h);
        // The sentence is painted there, whole: ink begins at the pane's
        // left padding and ends well before the right edge.
        const QImage im(dir_.filePath("after.png"));
        ASSERT_FALSE(im.isNull());
        const auto cols =
            quarn_test::ink_columns(im, QRect(line.x, line.y + 2, line.w, line.h - 4), 60);
        const auto [first, last] = quarn_test::ink_extent(cols);
        EXPECT_GE(first, 8) << first;
        EXPECT_LE(first, 20) << first;
        EXPECT_GT(last, first + 80) << last;
        EXPECT_LT(last, line.w - 40) << last;
      }
    }
  }
}

}  // namespace
