// The question before staged grid edits are committed on a Production
// connection, as a person meets it: the real program under Xvfb on the
// PostgreSQL test server, rows edited in a query's grid with the mouse and
// keys, Ctrl+S, and the question read back through the widget tree and the
// screen in both themes.
#include <QImage>
#include <QProcess>
#include <QString>
#include <string>

#include "screen_pixels.h"
#include "support/test_support.h"
#include "xvfb_app.h"

namespace {

using quarn_test::env_or_empty;

class ApplyConfirmXvfb : public quarn_test::XvfbApp {};

QString psql_value(const std::string& url, const QString& sql) {
  QProcess p;
  p.start("psql", {"-X", "-At", QString::fromStdString(url), "-c", sql});
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

const char* const kScript = R"SH(
text_of() { widget "$1" | cut -f7-; }
fail() { widgets; cp "$P/widgets" "$T/fail.txt"; kill $pid; exit $1; }
start
win 'Quarn — Apply' || fail 90
wait_widget data-grid || fail 91
for i in $(seq 1 100); do text_of pill | grep -q '^editable' && break; sleep 0.1; done
line=$(widget data-grid); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
for r in $(seq 0 $((ROWS - 1))); do
  xdotool mousemove $((x + 60)) $((y + 42 + r * 26)) click 1
  sleep 0.3
  xdotool key Right
  xdotool type '9'
  sleep 0.3
  xdotool key Return
  sleep 0.3
done
for i in $(seq 1 100); do [ "$(text_of edit-count)" = "$ROWS changes" ] && break; sleep 0.1; done
xdotool key ctrl+s
wait_widget m-ok || fail 92
sleep 0.8
"$QUARN_X11_SHOT" "$T/asked.png"
shot "apply-confirm-$ROWS-$SHOT_THEME"
widgets; cp "$P/widgets" "$T/asked.txt"
click_widget m-cancel
sleep 0.5
kill $pid
)SH";

// The statements' box ends between two rows of text: it shows every row
// when they fit and whole rows when it scrolls, wrapped statements
// included, and its text stands out of its background.
TEST_F(ApplyConfirmXvfb, TheStatementsBoxShowsWholeRows) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  ASSERT_EQ(quarn::test::run_sql(
                url, {"DROP TABLE IF EXISTS apply_confirm",
                      "CREATE TABLE apply_confirm (id int PRIMARY KEY, v int, note text)",
                      "INSERT INTO apply_confirm SELECT g, g * 10, 'note ' || g"
                      " FROM generate_series(1, 20) g"}),
            "");
  const struct {
    const char* theme;
    int rows;
    bool scrolls;
  } cases[] = {{"dark", 3, false}, {"dark", 6, true}, {"light", 6, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.theme) + ", " + std::to_string(c.rows) + " rows");
    ASSERT_EQ(run(kScript, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Apply",
                            "QUARN_DEV_ENV=production", "QUARN_DEV_THEME=" + QString(c.theme),
                            "SHOT_THEME=" + QString(c.theme), "ROWS=" + QString::number(c.rows),
                            "QUARN_DEV_SQL=SELECT id, v, note FROM apply_confirm ORDER BY id"}),
              0)
        << why() << read("fail.txt").toStdString();
    const auto w = dump("asked.txt");
    ASSERT_TRUE(w.contains("confirm-body"));
    EXPECT_EQ(w.value("m-ok").text.toStdString(), "Commit on Production");
    // The box: a 1 px border and 10 px of padding around the rows shown.
    const auto box = w.value("confirm-body");
    const int top = box.y + 11;
    const int bottom = box.y + box.h - 11;
    const int row = w.value("confirm-body-line-0").h;
    ASSERT_GT(row, 8);
    ASSERT_EQ(w.value("confirm-body-line-0").text.toStdString(), "BEGIN;");
    bool between_rows = false;
    int lines = 0;
    int last = 0;
    for (int i = 0;; ++i) {
      const QString id = QString("confirm-body-line-%1").arg(i);
      if (!w.contains(id)) break;
      ++lines;
      const auto l = w.value(id);
      EXPECT_EQ(l.h % row, 0) << id.toStdString() << " is not whole rows high";
      for (int k = 1; k <= l.h / row; ++k) between_rows |= l.y + k * row == bottom;
      last = l.y + l.h;
    }
    EXPECT_EQ(lines, c.rows + 2) << "BEGIN, one statement per row, COMMIT";
    EXPECT_EQ(w.value("confirm-body-line-0").y, top);
    EXPECT_TRUE(between_rows) << "the box's bottom at " << bottom << " cuts a row";
    EXPECT_EQ(last > bottom, c.scrolls);
    if (!c.scrolls) {
      EXPECT_EQ(last, bottom);
    }
    EXPECT_LE(box.h, 260);
    const QImage shot(dir_.filePath("asked.png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(quarn_test::text_contrast(shot, QRect(box.x + 11, top, box.w - 40, row)), 4.5);
  }
  // Cancelled: nothing reached the table.
  EXPECT_EQ(psql_value(url, "SELECT count(*) FROM apply_confirm WHERE v = 9").toStdString(), "0");
  (void)quarn::test::run_sql(url, {"DROP TABLE IF EXISTS apply_confirm"});
}

}  // namespace
