// "Find in results" and the text view of each result as a person uses them:
// the real program under Xvfb on PostgreSQL, typed into with xdotool, read
// back through the widget tree, the clipboard (xclip) and screenshots.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QStringList>

#include "xvfb_app.h"

namespace {

using quarn_test::env_or_empty;

// Drives the real program with one shell script, run once in the dark and once in the light theme,
// and compares what the script saved. The script types two queries, filters the first result, and
// copies from the grid and the text views through the clipboard. It writes each reading to a file,
// and the C++ side reads those files only after the script has succeeded. The shell helpers that
// the script does not define itself, such as widget and start, come with the fixture.
class QueryFindXvfb : public quarn_test::XvfbApp {};

// Typing in the search box filters the grid and counts the matches; the
// text view shows the same rows; each result keeps its own text selection.
TEST_F(QueryFindXvfb, FindFiltersTheGridAndEachResultKeepsItsTextSelection) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  ASSERT_FALSE(QStandardPaths::findExecutable("xclip").isEmpty()) << "xclip is missing";
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("QUARN_PROBE_PLUGINS"));
  // Exit codes 90 to 99 each name the step that failed. The double click lands at y + 8 + 18 * 3 +
  // 9, the middle of the fourth 18-pixel line: a rule, the header and another rule come first, so
  // it is the first data row, "row 3". The clipboard is filled with "nothing" before the copy from
  // Result 2, so a copy with no selection can be told from one that took text.
  const QString script = R"SH(
HISTORY="$XDG_CONFIG_HOME/Quarn-rs/history.jsonl"
# The text of widget $1 (column 7 of the dump), "" when it is not shown.
text_of() { widget "$1" | cut -f7; }
# Waits until widget $1 shows exactly $2.
shows() { for i in $(seq 1 100); do [ "$(text_of "$1")" = "$2" ] && return 0; sleep 0.1; done; return 1; }
gone() { for i in $(seq 1 100); do [ -z "$(widget "$1")" ] && return 0; sleep 0.1; done; return 1; }
clip() { sleep 0.3; xclip -o -selection clipboard 2>/dev/null; }
find_type() { xdotool key ctrl+f; xdotool key ctrl+a; xdotool type --delay 20 "$1"; }
start
win 'Quarn — Find' || { kill $pid; exit 90; }
sleep 1
xdotool type --delay 10 "SELECT g, 'row ' || g AS name FROM generate_series(1, 30) g;"
xdotool key Return
xdotool type --delay 10 "SELECT 'x' || g AS other FROM generate_series(1, 3) g;"
xdotool key ctrl+a ctrl+Return
has "$HISTORY" "'x' || g" || { kill $pid; exit 91; }
wait_widget rtab-1 || { kill $pid; exit 92; }
sleep 0.5
gone matches || { kill $pid; exit 93; }

# Ctrl+F reaches the box; "row 2" is in rows 2 and 20 to 29.
find_type 'row 2'
shows matches '11 matches' || { text_of matches > "$T/m1"; kill $pid; exit 94; }
click_widget data-grid
xdotool key ctrl+a ctrl+c
clip > "$T/grid_rows"
shot "query-find-$SHOT_THEME"

find_type 'zzz'
shows matches '0 matches' || { text_of matches > "$T/m2"; kill $pid; exit 95; }
shot "query-find-none-$SHOT_THEME"

# The text view shows the grid's matching rows and counts them.
find_type 'row 3'
shows matches '2 matches' || { text_of matches > "$T/m3"; kill $pid; exit 96; }
click_widget mode-text
wait_widget text-result-0 || { kill $pid; exit 97; }
click_widget text-result-0
xdotool key ctrl+a ctrl+c
clip > "$T/text_rows"

# A line chosen in Result 1 stays chosen there while Result 2 has none.
line=$(widget text-result-0)
x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
xdotool mousemove $((x + 40)) $((y + 8 + 18 * 3 + 9)) click --repeat 2 1
xdotool key ctrl+c
clip > "$T/first_line"
click_widget rtab-1
wait_widget text-result-1 || { widgets; cp "$P/widgets" "$T/dump"; shot fail98; kill $pid; exit 98; }
echo nothing | xclip -selection clipboard
click_widget text-result-1
xdotool key ctrl+c
clip > "$T/second_empty"
click_widget rtab-0
wait_widget text-result-0 || { kill $pid; exit 99; }
shot "query-find-text-$SHOT_THEME"
xdotool key ctrl+c
clip > "$T/first_again"
quit
)SH";
  // The theme is also part of the tabs key and the screenshot names, so the second run does not
  // overwrite the first one's pictures.
  for (const char* theme : {"dark", "light"}) {
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Find",
                           QString("QUARN_DEV_TABS_KEY=find-") + theme,
                           QString("QUARN_DEV_THEME=") + theme, QString("SHOT_THEME=") + theme}),
              0)
        << read("m1").toStdString() << read("m2").toStdString() << read("m3").toStdString()
        << read("dump").toStdString() << why();
    EXPECT_EQ(read("status"), "0\n") << why();
    // The grid holds exactly the matching rows, in order.
    const QStringList rows = read("grid_rows").split('\n', Qt::SkipEmptyParts);
    // Fatal, because the lines below index up to rows[10].
    ASSERT_EQ(rows.size(), 11) << read("grid_rows").toStdString();
    EXPECT_EQ(rows[0], "2\trow 2");
    EXPECT_EQ(rows[1], "20\trow 20");
    EXPECT_EQ(rows[10], "29\trow 29");
    const QString text = read("text_rows");
    // Cells are padded to the widest value shown: "row 3" gets one more space to match "row 30",
    // and 3 is set right under 30.
    EXPECT_TRUE(text.contains("|  3 | row 3  |")) << text.toStdString();
    EXPECT_TRUE(text.contains("| 30 | row 30 |")) << text.toStdString();
    // The space at the end matters: in an unfiltered table row 1 would be padded and so contain
    // this text.
    EXPECT_FALSE(text.contains("row 1 ")) << text.toStdString();
    // The footer counts the two matching rows, not the 30 that the query returned.
    EXPECT_TRUE(text.trimmed().endsWith("2 rows in set")) << text.toStdString();
    EXPECT_EQ(read("first_line").trimmed(), "|  3 | row 3  |") << read("first_line").toStdString();
    EXPECT_EQ(read("second_empty").trimmed(), "nothing") << read("second_empty").toStdString();
    // The clipboard last held "nothing" and the text was not clicked again, so the line can only
    // come from the selection that Result 1 kept.
    EXPECT_EQ(read("first_again").trimmed(), "|  3 | row 3  |")
        << read("first_again").toStdString();
  }
}

}  // namespace
