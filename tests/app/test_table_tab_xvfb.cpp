// The table tab in the real program under Xvfb, as a person uses it: the
// development connection opens a table of a scratch database; xdotool
// clicks the filter bar's menus, types values, WHERE texts and keys, and
// the widget tree, the clipboard, the query history and the server are
// read back. Screenshots of the views, dark and light, are kept as
// artefacts.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QRegularExpression>

#include "screen_pixels.h"
#include "src/kit/theme.h"
#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

using quarn_test::ScratchDatabase;

const char* const kHelpers = R"SH(
wait_text() {
  for i in $(seq 1 150); do [ "$(text_of "$1")" = "$2" ] && return 0; sleep 0.1; done
  echo "waited for $1 = $2, saw: $(text_of "$1")" >&2
  return 1
}
# An entry of the open menu, by its label.
toast_seen() {
  for i in $(seq 1 100); do
    widgets && grep -q "^kit-toast	.*	$1$" "$P/widgets" && return 0
    sleep 0.1
  done
  echo "no toast $1" >&2
  return 1
}
focus_is() { widgets && grep -q "^@focus	$1$" "$P/widgets"; }
HIST="$XDG_CONFIG_HOME/Quarn-rs/history.jsonl"
page_reads() { grep -c 'SELECT \* FROM' "$HIST" 2>/dev/null || echo 0; }
)SH";

class TableTabXvfb : public quarn_test::XvfbApp,
                     public testing::WithParamInterface<std::tuple<const char*, const char*>> {
 protected:
  int go(const ScratchDatabase& db, const QString& body, QStringList extra) {
    const char* theme = std::get<1>(GetParam());
    extra << "QUARN_DEV_URL=" + QString::fromStdString(db.url_text())
          << "QUARN_DEV_THEME=" + QString(theme) << "THEME=" + QString(theme);
    return run(QString::fromUtf8(kHelpers) + "set -x\nexec 2>>\"$T/trace\"\n" + body, extra);
  }
  std::string trace() const { return (read("trace") + err()).toStdString(); }
};

// A "contains" filter escapes the percent sign; a short page and Count give
// the exact total; a WHERE text the server rejects keeps the text and the rows.
TEST_P(TableTabXvfb, FiltersCountAndARejectedWhere) {
  ScratchDatabase db(std::get<0>(GetParam()));
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE t (id INT PRIMARY KEY, c VARCHAR(10))");
  db.run("INSERT INTO t VALUES (1, '50%'), (2, '500'), (3, 'x_y'), (4, 'xzy')");
  const QString script = R"SH(
start
win "Quarn"
wait_text pg-range 'Rows 1–4' || exit 10
# One page holds every row: the total is known without a count.
wait_text pg-total 'of 4' || exit 10
shot "table_data_$THEME"
# Ctrl+F from the grid: the filter bar with one "=" row, the focus in its value.
click_widget data-grid
xdotool key ctrl+f
wait_widget f-value-0 || exit 11
focus_is f-value-0 || exit 12
wait_text f-op-0 '=' || exit 13
click_widget f-col-0
entry_click c || exit 14
click_widget f-op-0
entry_click contains || exit 15
click_widget f-value-0
xdotool type --delay 30 '50%'
xdotool key Return
wait_text pg-range 'Rows 1–1' || exit 16
wait_text pg-total 'of 1' || exit 17
wait_text filters 'Filters •' || exit 18
shot "table_filter_$THEME"
click_widget count
wait_text pg-total 'of 1' || exit 19
# A WHERE text the server rejects: the message, the text and the row stay.
click_widget f-where
xdotool type --delay 30 'nope('
xdotool key Return
wait_text m-title "Couldn't load rows" || exit 20
shot "table_where_error_$THEME"
click_widget m-cancel
sleep 0.3
wait_text f-where 'nope(' || exit 21
wait_text pg-range 'Rows 1–1' || exit 22
# Ctrl+F on the Structure view: back to Data, the bar hidden, the row kept,
# and no page read.
click_widget s-struct
sleep 0.5
before=$(page_reads)
xdotool key ctrl+f
sleep 0.5
widgets
[ -z "$(widget filter-bar)" ] || exit 23
wait_widget data-grid || exit 24
xdotool key ctrl+f
wait_widget f-value-0 || exit 25
wait_text f-value-0 '50%' || exit 26
[ "$(page_reads)" = "$before" ] || exit 27
# With filter rows, Ctrl+F hides and shows the bar and the focus stays in the grid.
click_widget data-grid
focus_is data-grid || exit 28
xdotool key ctrl+f
sleep 0.5
widgets
[ -z "$(widget filter-bar)" ] || exit 29
focus_is data-grid || exit 30
xdotool key ctrl+f
wait_widget f-value-0 || exit 31
sleep 0.3
focus_is data-grid || exit 32
quit
)SH";
  const int status = go(db, script, {"QUARN_DEV_TABLE=t"});
  ASSERT_EQ(status, 0) << trace() << why();
  const QString history = read(data_dir() + "/history.jsonl");
  const bool pg = std::string(std::get<0>(GetParam())) == "QUARN_TEST_PG_URL";
  // The statement as sent to the server.
  const QString like = pg ? R"(\"c\"::text LIKE '%50\\%%' ESCAPE '\\')" : R"(`c` LIKE '%50\\\\%%')";
  EXPECT_TRUE(history.contains(like)) << like.toStdString() << "\n" << history.toStdString();
}

// The toolbar's status where the row is short of room: whole parts only,
// the engine and the row estimate kept, and what it shows is
// drawn inside its box, in the theme's text colour.
TEST_P(TableTabXvfb, StatusKeepsEngineAndRowEstimate) {
  ScratchDatabase db(std::get<0>(GetParam()));
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE t (id INT PRIMARY KEY, c VARCHAR(10))");
  db.run("INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  const QString script = R"SH(
start
win "Quarn"
wait_text pg-range 'Rows 1–2' || exit 10
for i in $(seq 1 100); do case "$(text_of table-status)" in *rows*) break;; esac; sleep 0.1; done
sleep 0.5
"$QUARN_X11_SHOT" "$T/status.png"
shot "table_status_$THEME"
widgets; cp "$P/widgets" "$T/status.txt"
quit
)SH";
  ASSERT_EQ(go(db, script, {"QUARN_DEV_TABLE=t"}), 0) << trace() << why();
  const auto boxes = dump("status.txt");
  ASSERT_TRUE(boxes.contains("table-status"));
  const auto status = boxes.value("table-status");
  const bool pg = std::string(std::get<0>(GetParam())) == "QUARN_TEST_PG_URL";
  const QRegularExpression shown(
      QString("^(%1 · )?%2~[0-9.,K]+ rows( · [0-9.]+ [KMG]?B)?$")
          .arg(QRegularExpression::escape(QString::fromStdString(db.name())),
               pg ? "heap · " : "InnoDB · "));
  EXPECT_TRUE(shown.match(status.text).hasMatch()) << status.text.toStdString();
  const double need = QFontMetricsF(quarn::kit::ui_font(11.5)).horizontalAdvance(status.text);
  EXPECT_LE(need, status.w + 1) << status.text.toStdString();
  const QImage shot(dir_.filePath("status.png"));
  ASSERT_FALSE(shot.isNull());
  const QRect box(status.x, status.y + 8, status.w, status.h - 16);
  EXPECT_GE(quarn_test::text_contrast(shot, box), 3.0);
  const auto [first, last] = quarn_test::ink_extent(quarn_test::ink_columns(shot, box));
  EXPECT_GE(first, 0);
}

INSTANTIATE_TEST_SUITE_P(ServersAndThemes, TableTabXvfb,
                         testing::Combine(testing::Values("QUARN_TEST_PG_URL",
                                                          "QUARN_TEST_MYSQL_URL"),
                                          testing::Values("dark", "light")));

}  // namespace
