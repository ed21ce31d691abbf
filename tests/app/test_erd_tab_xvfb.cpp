// The diagram tab as a person uses it, in the real program under Xvfb on
// MariaDB: the development export, the stored diagram (jq), a note, a group,
// a card dragged, keys and the wheel, a marquee, the filter with the copied
// Mermaid and DBML (read back with their own parsers), focus with two hops,
// the PNG size and its cap, the save prompt, a store that can't be written,
// "Open Structure", and the toolbar at narrow widths with the designer's
// review panel open. Screenshots in both themes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <filesystem>
#include <string>

#include "screen_pixels.h"
#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

namespace fs = std::filesystem;
using quarn_test::DumpedWidget;
using quarn_test::ScratchDatabase;

// Shell functions put in front of each test's script; they lean on `widget`, `widgets` and
// `$P/widgets`, a tab-separated dump with one line per widget and its text from field 7 on. The
// waits poll every 0.1 s and return 1 when their tries run out, so a script can stop with its own
// exit code. `at` needs `canvas` to have run and a stored view that matches the screen: with view
// [100, 50, 0.5] and CX 300, world x 140 becomes (140 - 100) * 0.5 + 300 = 320. `store` picks the
// newest file of this database.
const char* const kHelpers = R"SH(
text_of() { widget "$1" | cut -f7-; }
wait_text() {
  for i in $(seq 1 150); do text_of "$1" | grep -q -- "$2" && return 0; sleep 0.1; done
  return 1
}
entry_click() {
  for i in $(seq 1 50); do widgets; line=$(grep "^@entry	$1	" "$P/widgets" | head -1); [ -n "$line" ] && break; sleep 0.1; done
  [ -n "$line" ] || return 1
  x=$(echo "$line" | cut -f3); y=$(echo "$line" | cut -f4); w=$(echo "$line" | cut -f5); h=$(echo "$line" | cut -f6)
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}
store() { ls -t "$XDG_CONFIG_HOME"/Quarn-rs/diagrams/*__"$DB_NAME".json 2>/dev/null | head -1; }
# Waits until the stored diagram holds N notes: the store is written after
# the key or the click, at the speed of the build and the machine.
wait_notes() { for i in $(seq 1 150); do [ "$(jq -c '.notes|length' "$(store)" 2>/dev/null)" = "$1" ] && return 0; sleep 0.1; done; return 1; }
canvas() { line=$(widget erd-canvas); CX=$(echo "$line" | cut -f2); CY=$(echo "$line" | cut -f3); CW=$(echo "$line" | cut -f4); CH=$(echo "$line" | cut -f5); }
# The screen point of a world point, from the stored view.
at() {
  jq -r --argjson x "$1" --argjson y "$2" --argjson cx "$CX" --argjson cy "$CY" \
    '.view as $v | "\((($x - $v[0]) * $v[2] + $cx) | floor) \((($y - $v[1]) * $v[2] + $cy) | floor)"' "$(store)"
}
toasts() { widgets; grep -c -F -- "$1" "$P/widgets"; }
parse() { node "$QUARN_FIXTURES/erd/parse_back.mjs" "$QUARN_FIXTURES/../../node_modules" "$1" "$2"; }
)SH";

// Makes a chain, customers - orders - order_items - products - reviews, of five tables and four
// foreign keys. The tests count on this shape: "ord*" matches two names, one hop from orders
// reaches three tables, two hops reach four, and reviews lies three hops away. A new table or key
// changes the counts expected below.
void make_qa(ScratchDatabase& db) {
  // Created first because orders refers to it; a foreign key needs its target to exist, so the
  // statements run from the referenced table to the referring one.
  db.run("CREATE TABLE customers (id INT PRIMARY KEY, email VARCHAR(200) UNIQUE)");
  db.run(
      "CREATE TABLE orders (id INT PRIMARY KEY, customer_id INT, total DECIMAL(10,2), FOREIGN KEY "
      "(customer_id) REFERENCES customers (id))");
  db.run("CREATE TABLE products (id INT PRIMARY KEY, title VARCHAR(40))");
  // The one table with two foreign keys: it joins the orders side of the chain to the products
  // side, which brings the edges to four.
  db.run(
      "CREATE TABLE order_items (id INT PRIMARY KEY, order_id INT, product_id INT, FOREIGN KEY "
      "(order_id) REFERENCES orders (id), FOREIGN KEY (product_id) REFERENCES products (id))");
  db.run(
      "CREATE TABLE reviews (id INT PRIMARY KEY, product_id INT, stars INT, FOREIGN KEY "
      "(product_id) REFERENCES products (id))");
}

// Fixture of the diagram tests. The base class starts the program and runs the script; this class
// adds the environment that the helpers and the program's development switches read.
class ErdTabXvfb : public quarn_test::XvfbApp {
 protected:
  // Returns a fresh list by value, so a caller can append its own settings with `<<` without
  // touching another run's. The theme goes in twice: QUARN_DEV_THEME is read by the program, THEME
  // by the scripts when they name a screenshot. DB_NAME is what `store` uses to find the layout
  // file, so it has to be the name of the database opened.
  QStringList env(const ScratchDatabase& db, const QString& theme) const {
    return {"QUARN_DEV_URL=" + QString::fromStdString(db.url_text()),
            "DB_NAME=" + QString::fromStdString(db.name()),
            "QUARN_DEV_NAME=QA",
            "QUARN_DEV_ERD=1",
            "QUARN_DEV_THEME=" + theme,
            "THEME=" + theme};
  }
};

// The export at start, the stored diagram, a note, a group, a drag, keys,
// the wheel, the marquee and Escape; the filter and the copied texts.
TEST_F(ErdTabXvfb, ViewArrangeAndCopy) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  // Stops here on an empty name: `store` would then look for files ending in "__.json", and the
  // waits would run out one after another with a misleading exit code.
  ASSERT_FALSE(db.name().empty());
  make_qa(db);
  // The step order matters. A click gives the canvas the keys, and "f" then stores a view that
  // `at` can turn into screen points; a point taken after an unstored zoom would miss its card.
  // Zoom and position are saved just before the drag, because "l" moves the cards afterwards. The
  // drag goes in six steps of (15, 10), which add up to (90, 60). Exit codes 90 to 101 differ per
  // step, so a failed run tells where it stopped.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
has "$T/err" '\[erd\] export ' || { kill $pid; exit 91; }
sleep 0.5
toasts "Saved $T/$DB_NAME-diagram.svg" > "$T/saved_toast"
jq -c '[(.positions|length), .detail, .manual, (.view|length)]' "$(store)" > "$T/stored"
canvas
# A fit that ends stores the view the card points are read from.
xdotool mousemove $((CX + 20)) $((CY + 20)) click 1
xdotool key f
sleep 0.6
text_of erd-zoom-pct > "$T/pct0"
xdotool key plus; sleep 0.2; text_of erd-zoom-pct > "$T/pct_plus"
xdotool key minus; sleep 0.2; text_of erd-zoom-pct > "$T/pct_minus"
xdotool key 0; sleep 0.2; text_of erd-zoom-pct > "$T/pct_zero"
xdotool key f; sleep 0.6; text_of erd-zoom-pct > "$T/pct_fit"
# Ctrl+wheel over the canvas zooms in about the pointer.
xdotool mousemove $((CX + CW / 2)) $((CY + CH / 2)) keydown ctrl click 4 keyup ctrl
sleep 0.2; text_of erd-zoom-pct > "$T/pct_wheel"
xdotool key f; sleep 0.6
# A note on the empty canvas.
xdotool mousemove $((CX + 24)) $((CY + 24)) click 3
wait_widget erd-menu || { kill $pid; exit 92; }
text_of erd-mi-0 > "$T/menu0"
click_widget erd-mi-0
wait_widget erd-inline-input || { kill $pid; exit 93; }
xdotool type --delay 20 hi
sleep 0.3
jq -c '.notes' "$(store)" > "$T/notes_typed"
xdotool key Return; wait_notes 1
xdotool key Return; sleep 0.3
jq -c '[(.notes|length), .notes[0].text]' "$(store)" > "$T/notes"
# A second note: typed, then applied by a click away.
xdotool mousemove $((CX + 24)) $((CY + CH - 110)) click 3
wait_widget erd-menu || { kill $pid; exit 100; }
click_widget erd-mi-0
wait_widget erd-inline-input || { kill $pid; exit 101; }
xdotool type --delay 20 yo
sleep 0.3
jq -c '.notes|length' "$(store)" > "$T/notes_before_away"
xdotool mousemove $((CX + CW / 2)) $((CY + 6)) click 1
wait_notes 2
jq -c '[(.notes|length), .notes[1].text]' "$(store)" > "$T/notes_away"
# A group of orders.
set -- $(jq -r '.positions.orders|"\(.[0]) \(.[1])"' "$(store)")
OX=$1; OY=$2
set -- $(at $((${OX%.*} + 30)) $((${OY%.*} + 12)))
xdotool mousemove $1 $2 click 3
wait_widget erd-menu || { kill $pid; exit 94; }
text_of erd-mi-5 > "$T/menu5"
click_widget erd-mi-5
sleep 0.4
xdotool key Escape; sleep 0.2
jq -c '.groups[0]|[.name, .color, .tables]' "$(store)" > "$T/group"
# Escape closes an open menu first.
set -- $(at $((${OX%.*} + 30)) $((${OY%.*} + 12)))
xdotool mousemove $1 $2 click 3
wait_widget erd-menu || { kill $pid; exit 95; }
xdotool key Escape; sleep 0.3
widget erd-menu > "$T/menu_after_escape"
# Drag the card by (90, 60) on the screen.
set -- $(at $((${OX%.*} + 30)) $((${OY%.*} + 12)))
jq -r '.view[2]' "$(store)" > "$T/zoom"
xdotool mousemove $1 $2 mousedown 1
for s in 1 2 3 4 5 6; do xdotool mousemove $(($1 + 15 * s)) $(($2 + 10 * s)); sleep 0.05; done
xdotool mouseup 1; sleep 0.4
jq -c '[.manual, .positions.orders[0], .positions.orders[1]]' "$(store)" > "$T/dragged"
echo "$OX $OY" > "$T/before"
# "l" lays every table out anew: the diagram is no longer arranged by hand.
xdotool key l; sleep 0.8
jq -c '.manual' "$(store)" > "$T/after_l"
# A shift-drag over the whole canvas selects every card.
xdotool mousemove $((CX + 6)) $((CY + 6)) keydown shift mousedown 1
xdotool mousemove $((CX + 400)) $((CY + 300)); sleep 0.05
xdotool mousemove $((CX + CW - 5)) $((CY + CH - 5)); sleep 0.05
xdotool mouseup 1 keyup shift; sleep 0.3
text_of erd-status-text > "$T/status_marquee"
shot "erd-tab-$THEME"
# The filter, then the copies.
click_widget erd-filter
xdotool type --delay 20 'ord*'
sleep 0.4
text_of erd-status-text > "$T/status_filter"
click_widget erd-export
entry_click 'Copy as Mermaid' || { kill $pid; exit 96; }
sleep 0.5
xclip -o -selection clipboard > "$T/mermaid"
toasts "Copied as Mermaid" > "$T/mermaid_toast"
click_widget erd-export
entry_click 'Copy as DBML' || { kill $pid; exit 97; }
sleep 0.5
xclip -o -selection clipboard > "$T/dbml"
toasts "Copied as DBML" > "$T/dbml_toast"
parse mermaid "$T/mermaid" 2> "$T/mermaid_parse"; echo $? >> "$T/mermaid_parse"
parse dbml "$T/dbml" 2> "$T/dbml_parse"; echo $? >> "$T/dbml_parse"
# Open Structure on a card's menu.
xdotool mousemove $((CX + 20)) $((CY + 20)) click 1
set -- $(jq -r '.positions.order_items|"\(.[0]) \(.[1])"' "$(store)")
set -- $(at $((${1%.*} + 30)) $((${2%.*} + 12)))
xdotool mousemove $1 $2 click 3
wait_widget erd-menu || { kill $pid; exit 98; }
text_of erd-mi-2 > "$T/menu2"
click_widget erd-mi-2
wait_widget structure-view || { kill $pid; exit 99; }
quit
)SH";
  // Both themes run the same script and the same checks; the trace names the theme in a failure.
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    // The second theme has to start without the first one's layout, or its notes and group would
    // still be there: "notes_typed" would hold two notes instead of none, and the waits for one
    // and two notes would be met or missed for the wrong reason.
    QDir(data_dir() + "/diagrams").removeRecursively();
    // The file name has to be the database's name plus "-diagram.svg" in the scratch folder, since
    // the script looks for the toast "Saved $T/$DB_NAME-diagram.svg" letter by letter.
    const QString export_to = dir_.filePath(QString::fromStdString(db.name()) + "-diagram.svg");
    ASSERT_EQ(run(script, env(db, theme) << "QUARN_DEV_ERD_EXPORT=" + export_to), 0) << why();
    // `this->` is needed: inside its own initializer the name `err` already means the new
    // variable, which hides the member function.
    const QString err = this->err();
    // Five tables and four foreign keys are those of make_qa. The texts stop before the timings,
    // which differ from run to run.
    EXPECT_TRUE(err.contains("[erd] catalog 5 tables, 4 fks in ")) << err.toStdString();
    EXPECT_TRUE(err.contains("[erd] 5 tables, 4 edges: measure ")) << err.toStdString();
    const QString svg = dir_.filePath(QString::fromStdString(db.name()) + "-diagram.svg");
    EXPECT_TRUE(err.contains("[erd] export " + svg + " \u2192 ")) << err.toStdString();
    // xmllint exits with 0 for well-formed XML. QProcess::execute returns a negative number when
    // the tool can't be started, so a machine without xmllint fails here too.
    EXPECT_EQ(QProcess::execute("xmllint", {"--noout", svg}), 0);
    // `toasts` counts the dump's lines that hold the text, so 1 also rules out a toast shown
    // twice.
    EXPECT_EQ(read("saved_toast").trimmed(), "1");
    // In the order the jq filter builds it: five placed tables, detail "all", not arranged by
    // hand, and a view of three numbers (x, y and zoom, as `at` uses them).
    EXPECT_EQ(read("stored").trimmed(), "[5,\"all\",false,3]");
    // Zoom keys act about the centre; the wheel with Ctrl zooms in.
    const double pct0 = read("pct0").trimmed().chopped(1).toDouble();
    // chopped(1) takes off the percent sign. One press of plus multiplies by 1.25, so 80% becomes
    // 100%; the tolerance of about one point leaves room for a percentage shown rounded.
    EXPECT_NEAR(read("pct_plus").trimmed().chopped(1).toDouble(), pct0 * 1.25, 1.01);
    // Minus has to undo plus: it starts from the enlarged zoom, so the expected value is the first
    // fit again.
    EXPECT_NEAR(read("pct_minus").trimmed().chopped(1).toDouble(), pct0, 1.01);
    EXPECT_EQ(read("pct_zero").trimmed(), "100%");
    // Compared as text, without a tolerance: a second fit of the same cards in the same window has
    // to give the same zoom, even though the zoom was set to 100% in between.
    EXPECT_EQ(read("pct_fit").trimmed(), read("pct0").trimmed());
    // The wheel step follows a fit, so it too starts from pct0. exp(0.432) is about 1.54: one
    // notch takes 60% to about 92%.
    EXPECT_NEAR(read("pct_wheel").trimmed().chopped(1).toDouble(), pct0 * std::exp(0.432), 1.01);
    // The note: typing stores nothing, Enter stores it once.
    EXPECT_EQ(read("menu0").trimmed(), "Add Note Here");
    // jq prints "null" when the file has no "notes" field and "[]" when the list is empty. Both
    // mean that typing has stored nothing yet, so both pass.
    EXPECT_TRUE(read("notes_typed").trimmed() == "[]" || read("notes_typed").trimmed() == "null")
        << read("notes_typed").toStdString();
    // The script presses Enter a second time before reading this, so a count of 1 also shows that
    // the extra key adds no second note.
    EXPECT_EQ(read("notes").trimmed(), "[1,\"hi\"]");
    // Still 1 while "yo" stands in the open editor: the second note isn't stored until the click
    // elsewhere on the canvas, after which the next check finds two.
    EXPECT_EQ(read("notes_before_away").trimmed(), "1");
    EXPECT_EQ(read("notes_away").trimmed(), "[2,\"yo\"]");
    // Tells more than it seems to: the drag just before had set the flag to true (checked below as
    // the first item of "dragged"), so "l" must have cleared it.
    EXPECT_EQ(read("after_l").trimmed(), "false");
    EXPECT_EQ(read("menu5").trimmed(), "New Group");
    // The menu was opened on the orders card, so that table alone is in the group. The name and
    // the colour are what a first group gets without typing anything; the script's Escape
    // afterwards leaves them as they are.
    EXPECT_EQ(read("group").trimmed(), "[\"Group 1\",\"#3B82F6\",[\"orders\"]]");
    // `widget` prints a line for a widget that is shown, so an empty file means the menu is gone.
    EXPECT_EQ(read("menu_after_escape").trimmed(), "");
    // The drag moved the card by the drag over the zoom.
    const QStringList before = read("before").trimmed().split(' ');
    const QString dragged = read("dragged").trimmed();
    // jq wrote an array such as [true,130.5,80]. Cutting off the two brackets and splitting at the
    // commas is enough here, since neither a flag nor a number holds a comma.
    const QStringList d = dragged.mid(1, dragged.size() - 2).split(',');
    // Has to stop the test rather than just note a failure, because the items are read by index
    // below.
    ASSERT_EQ(d.size(), 3) << dragged.toStdString();
    EXPECT_EQ(d[0], "true");
    const double zoom = read("zoom").trimmed().toDouble();
    // The pointer moves in screen pixels and the stored position is in world units. At zoom 0.75 a
    // drag of 90 px moves the card 120 units, and the allowance is 1.5 + 1 / 0.75, about 2.8; it
    // grows as the zoom shrinks, because one pixel then covers more units.
    EXPECT_NEAR(d[1].toDouble() - before[0].toDouble(), 90 / zoom, 1.5 + 1 / zoom);
    EXPECT_NEAR(d[2].toDouble() - before[1].toDouble(), 60 / zoom, 1.5 + 1 / zoom);
    EXPECT_TRUE(read("status_marquee").contains("5 selected"))
        << read("status_marquee").toStdString();
    // The filter hides tables, yet the relationship count stays at four, the whole diagram's
    // number.
    EXPECT_TRUE(
        read("status_filter").startsWith(QString::fromUtf8("2 of 5 tables \u00B7 4 relationships")))
        << read("status_filter").toStdString();
    // Only the tables the filter shows go out, in texts their parsers read.
    for (const char* kind : {"mermaid", "dbml"}) {
      const QString text = read(kind);
      EXPECT_TRUE(text.contains("orders")) << text.toStdString();
      EXPECT_TRUE(text.contains("order_items")) << text.toStdString();
      // The column customer_id stays in the text of orders and doesn't trip this check, because it
      // lacks the final "s". What would trip it is the hidden table itself or a relationship line
      // that still names it.
      EXPECT_FALSE(text.contains("customers")) << text.toStdString();
      EXPECT_FALSE(text.contains("reviews")) << text.toStdString();
      // The file holds what the parser wrote to stderr, followed by its exit code. A bare "0"
      // therefore means that the parser accepted the text and had nothing to say about it; on a
      // failure its message is printed.
      EXPECT_EQ(read(QString(kind) + "_parse").trimmed(), "0")
          << read(QString(kind) + "_parse").toStdString();
      EXPECT_EQ(read(QString(kind) + "_toast").trimmed(), "1");
    }
    EXPECT_EQ(read("menu2").trimmed(), "Open Structure");
  }
}

// Focus on orders with two hops: the chip, the hop option and the pill; the
// export leaves reviews out.
// A damaged layout file: the diagram opened on it toasts why its tables are
// laid out anew and names the copy kept aside, which holds the damaged bytes.
TEST_F(ErdTabXvfb, ADamagedLayoutIsNamedWithItsCopy) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  make_qa(db);
  // The tab is closed, and the canvas seen to be gone, before the file is damaged: an open diagram
  // could still write its own layout over the bytes. The tab is found by its title among the first
  // four, since its place in the row isn't fixed. The file's name is saved first, because the
  // copy's name is built from it.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
for i in $(seq 1 100); do [ -n "$(store)" ] && break; sleep 0.1; done
f=$(store); [ -n "$f" ] || { kill $pid; exit 91; }
basename "$f" > "$T/name"
# Closed, damaged, opened again: the diagram reads the damaged file.
for i in $(seq 0 3); do
  case "$(text_of tab-$i)" in Diagram*) click_widget tab-x-$i; break;; esac
done
for i in $(seq 1 50); do widgets; grep -q "^erd-canvas	" "$P/widgets" || break; sleep 0.1; done
grep -q "^erd-canvas	" "$P/widgets" && { kill $pid; exit 93; }
sleep 0.5
printf '%s' '{"positions": {}, "positions": {}}' > "$f"
click_widget rail-diagram
wait_widget erd-canvas || { kill $pid; exit 92; }
for i in $(seq 1 100); do widgets; grep -q "^kit-toast	.*kept aside" "$P/widgets" && break; sleep 0.1; done
grep "^kit-toast	" "$P/widgets" | cut -f7- > "$T/toast"
shot "erd-damaged-$THEME"
quit
)SH";
  ASSERT_EQ(run(script, env(db, "dark")), 0) << why();
  const QString name = read("name").trimmed();
  // The copy's ending isn't known beforehand, so it is found by pattern: the layout's own name
  // followed by ".bad-" and anything.
  const QStringList copies =
      QDir(data_dir() + "/diagrams").entryList({name + ".bad-*"}, QDir::Files);
  // Exactly one copy: none would mean the damaged layout was lost, several that it was set aside
  // more than once. The test stops here because copies[0] is used next.
  ASSERT_EQ(copies.size(), 1) << copies.join(", ").toStdString() << read("toast").toStdString()
                              << read("name").toStdString();
  // The script writes with printf '%s', which adds no newline, so the copy has to match to the
  // last byte.
  EXPECT_EQ(read(data_dir() + "/diagrams/" + copies[0]), "{\"positions\": {}, \"positions\": {}}");
  // Zero-width spaces are taken out of the toast before the comparison; they can't be seen, but
  // they would make equal-looking texts differ. Column 31 can be counted in the damaged text: the
  // second "positions" key takes columns 19 to 29, its colon is column 30, and 31 is the blank
  // after it.
  EXPECT_EQ(read("toast").trimmed().remove(QChar(0x200b)).toStdString(),
            ("The diagram's layout couldn't be read (duplicate field `positions` at line 1 "
             "column 31), so the tables are laid out anew. The file was kept aside as " +
             data_dir() + "/diagrams/" + copies[0] + ".")
                .toStdString());
}

// The focus and its depth come from the environment at start, then change by keys. What is left
// out is reviews: it hangs off products, one step beyond two hops from orders.
TEST_F(ErdTabXvfb, FocusWithTwoHops) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  make_qa(db);
  // Several results are written as "widget line|text". When the widget is gone the part before the
  // bar is empty, so one short comparison proves both that this Escape closed its layer and that
  // the next layer is untouched. The waits between the presses let each layer close before the
  // next key arrives.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
has "$T/err" '\[erd\] export ' || { kill $pid; exit 91; }
sleep 0.8
text_of erd-focus-name > "$T/chip"
text_of erd-depth-2 > "$T/hops"
text_of erd-status-text > "$T/pill"
cp "$P/widgets" "$T/all_widgets"
shot "erd-tab-focus-$THEME"
# Escape closes the menu, then the editor, then leaves the focus, then
# clears the selection; the press that opened the menu gave the canvas the
# keys, and "1" and "2" choose the hops.
canvas
xdotool mousemove $((CX + 16)) $((CY + 16)) click 3
wait_widget erd-menu || { kill $pid; exit 92; }
xdotool key Escape; sleep 0.4
{ widget erd-menu; echo "|$(text_of erd-focus-name)"; } > "$T/esc_menu"
xdotool key 1; sleep 0.5
text_of erd-status-text > "$T/pill_1"
xdotool key 2; sleep 0.5
text_of erd-status-text > "$T/pill_2"
xdotool mousemove $((CX + 16)) $((CY + 16)) click 3
wait_widget erd-menu || { kill $pid; exit 93; }
click_widget erd-mi-0
wait_widget erd-inline-input || { kill $pid; exit 94; }
xdotool key Escape; sleep 0.4
{ widget erd-inline-input; echo "|$(text_of erd-focus-name)"; } > "$T/esc_editor"
xdotool key Escape; sleep 0.5
{ widget erd-focus-name; echo "|$(text_of erd-status-text)"; } > "$T/esc_focus"
xdotool key Escape; sleep 0.5
text_of erd-status-text > "$T/esc_selection"
quit
)SH";
  // The stored layout isn't removed between the two runs. The script leaves no note behind, since
  // its editor is closed with Escape, and the focus is set afresh from the environment.
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    const QString out = dir_.filePath("focus.svg");
    ASSERT_EQ(run(script, env(db, theme) << "QUARN_DEV_ERD_FOCUS=orders"
                                         << "QUARN_DEV_ERD_DEPTH=2"
                                         << "QUARN_DEV_ERD_EXPORT=" + out),
              0)
        << why();
    EXPECT_EQ(read("chip").trimmed(), "orders");
    EXPECT_EQ(read("hops").trimmed(), "2 hops");
    const QString status = read("pill").trimmed();
    // The prefix ends at "layout " because a measured time follows. "1 selected" is there without
    // a click: focusing a table also selects it, which the Escape steps below rely on.
    EXPECT_TRUE(status.startsWith(
        QString::fromUtf8("4 of 5 tables \u00B7 4 relationships \u00B7 1 selected \u00B7 layout ")))
        << status.toStdString() << read("all_widgets").toStdString();
    EXPECT_TRUE(status.contains(" ms \u00B7 paint ")) << status.toStdString();
    // One hop around orders: customers and order_items; two add products.
    EXPECT_TRUE(read("pill_1").startsWith(QString::fromUtf8("3 of 5 tables \u00B7 ")))
        << read("pill_1").toStdString();
    EXPECT_TRUE(read("pill_2").startsWith(QString::fromUtf8("4 of 5 tables \u00B7 ")))
        << read("pill_2").toStdString();
    // Nothing before the bar, so the menu is closed; "orders" after it, so the same key press
    // didn't leave the focus as well.
    EXPECT_EQ(read("esc_menu").trimmed(), "|orders");
    EXPECT_EQ(read("esc_editor").trimmed(), "|orders");
    // Without a focus the pill says "5 tables", no longer "4 of 5 tables", and the empty part
    // before the bar shows that the focus chip is gone.
    EXPECT_TRUE(read("esc_focus").startsWith(QString::fromUtf8("|5 tables \u00B7 ")))
        << read("esc_focus").toStdString();
    // Leaving the focus keeps the selection; it takes one more Escape to clear it, as the last two
    // checks show.
    EXPECT_TRUE(read("esc_focus").contains("1 selected")) << read("esc_focus").toStdString();
    EXPECT_TRUE(read("esc_selection").startsWith(QString::fromUtf8("5 tables \u00B7 ")))
        << read("esc_selection").toStdString();
    EXPECT_FALSE(read("esc_selection").contains("selected")) << read("esc_selection").toStdString();
    const QString svg = read(out);
    // The angle brackets tie the match to an element's whole text, so another name that merely
    // contains the word can't satisfy it or trip the check for reviews.
    EXPECT_TRUE(svg.contains(">orders<")) << svg.left(400).toStdString();
    EXPECT_TRUE(svg.contains(">customers<"));
    EXPECT_FALSE(svg.contains(">reviews<"));
  }
}

// An exported picture is the user's file: the permissions the umask gives
// and nothing beside it. The program's own lock files stay out of sight of
// the stored diagrams too.
TEST_F(ErdTabXvfb, ExportsAndTheStoreLeaveNothingBeside) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  make_qa(db);
  // The umask is set before the program starts, because a process inherits it from its parent.
  // Without this line the permissions expected below would depend on the shell that runs the
  // tests.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
umask 022
start
win 'Quarn — QA' || { kill $pid; exit 90; }
has "$T/err" '\[erd\] export ' || { kill $pid; exit 91; }
for i in $(seq 1 100); do [ -n "$(store)" ] && break; sleep 0.1; done
[ -n "$(store)" ] || { kill $pid; exit 92; }
# A fit that ends stores the diagram again.
canvas
xdotool mousemove $((CX + 20)) $((CY + 20)) click 1
xdotool key f
sleep 1
quit
)SH";
  // A folder that holds nothing but the exports, so that a temporary or lock file left beside them
  // stands out in the listing.
  const QString out = dir_.filePath("out");
  QDir().mkpath(out);
  for (const char* name : {"shop.png", "shop.svg"}) {
    const QString file = out + "/" + name;
    ASSERT_EQ(run(script, env(db, "dark") << "QUARN_DEV_ERD_EXPORT=" + file), 0) << why();
    ASSERT_TRUE(err().contains("[erd] export " + file + " \u2192 ")) << err().toStdString();
    // Hidden and system entries are asked for explicitly, since entryList leaves hidden ones out
    // otherwise and a leftover with a leading dot would go unnoticed.
    const QStringList beside =
        QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_TRUE(beside.contains(name)) << beside.join(" ").toStdString();
    // Both names are allowed on both rounds because the folder isn't emptied: on the second one
    // shop.png from the first still lies beside shop.svg.
    for (const QString& f : beside) {
      EXPECT_TRUE(f == "shop.png" || f == "shop.svg") << name << ": " << f.toStdString();
    }
    // Masked with perms::all (0777), so that just the read, write and execute bits are compared. A
    // new file of 0666 under umask 022 ends up as 0644, the value expected here; a file made with
    // a temporary file's narrower 0600 would fail.
    const auto mode = fs::status(file.toStdString()).permissions() & fs::perms::all;
    EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read)
        << name;
  }
  // The data folder: documents and the hidden lock folders, no lock file
  // beside a document.
  size_t diagrams = 0;
  // The walk covers the whole data folder, directories included, so the rule for lock files holds
  // for other stores as well as for the diagrams.
  for (const auto& e : fs::recursive_directory_iterator(data_dir().toStdString())) {
    const fs::path p = e.path();
    if (p.extension() == ".lock") {
      EXPECT_EQ(p.parent_path().filename(), ".locks") << p;
    }
    if (p.parent_path().filename() == "diagrams") {
      ++diagrams;
      // The lock folder is compared by its file name because std::filesystem gives a name such as
      // ".locks" an empty extension: a leading dot doesn't start one.
      EXPECT_TRUE(p.extension() == ".json" || p.filename() == ".locks") << p;
    }
  }
  // Without this an empty folder would pass, as the loop would have had nothing to check.
  EXPECT_GE(diagrams, 1u);
}

// The PNG at twice the SVG's size; the save prompt's suggestion and its Cancel; a store that can't
// be written.
TEST_F(ErdTabXvfb, PngPromptAndUnwritableStore) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  make_qa(db);
  // HOME points to a scratch folder, so Downloads there starts empty and a file written despite
  // the Cancel would show up in the listing. Escape in the prompt must leave neither a file nor an
  // "Export failed" toast: cancelling is not an error.
  const QString first = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
has "$T/err" '\[erd\] export .*qa.PNG' || { kill $pid; exit 91; }
sleep 0.5
mkdir -p "$HOME/Downloads"
click_widget erd-export
entry_click 'PNG Image…' || { kill $pid; exit 92; }
wait_widget fileNameEdit || { kill $pid; exit 93; }
text_of fileNameEdit > "$T/suggested"
xdotool key Escape; sleep 0.5
toasts "Export failed" > "$T/cancel_toasts"
ls "$HOME/Downloads" > "$T/downloads"
quit
)SH";
  const QString home = dir_.filePath("home");
  QDir().mkpath(home);
  // The capital letters are deliberate input: the picture's kind has to be chosen from the
  // extension whatever its case. The file is loaded as an image below to prove it.
  const QString png = dir_.filePath("qa.PNG");
  ASSERT_EQ(run(first, env(db, "dark") << "QUARN_DEV_ERD_EXPORT=" + png << "HOME=" + home), 0)
      << why();
  EXPECT_TRUE(err().contains("[erd] export " + png + " \u2192 ")) << err().toStdString();
  EXPECT_EQ(read("suggested").trimmed(), QString::fromStdString(db.name()) + "-diagram.png");
  EXPECT_EQ(read("cancel_toasts").trimmed(), "0");
  EXPECT_EQ(read("downloads").trimmed(), "");
  QImage image(png);
  ASSERT_FALSE(image.isNull()) << "the export is not a PNG";

  // The SVG's own size gives the PNG's: twice, rounded up.
  const QString svg_script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
has "$T/err" '\[erd\] export ' || { kill $pid; exit 91; }
sleep 0.3
quit
)SH";
  // Same database and same stored layout as the PNG run, so the two pictures show the same diagram
  // and their sizes can be compared.
  const QString svg = dir_.filePath("same.svg");
  ASSERT_EQ(run(svg_script, env(db, "dark") << "QUARN_DEV_ERD_EXPORT=" + svg), 0) << why();
  const QString text = read(svg);
  // Reads the first attribute of that name in the text. In ` width="640"` the match starts at the
  // blank; skipping the five letters plus three characters (blank, equals sign, quote) lands on
  // the 6, and the text up to the next quote is 640.
  const auto attr = [&](const char* name) {
    const int at = text.indexOf(QString(" %1=\"").arg(name));
    return text.mid(at + static_cast<int>(strlen(name)) + 3).section('"', 0, 0).toDouble();
  };
  // Rounded up after doubling: a width of 640.3 gives 1280.6 and so 1281 pixels. Rounding before
  // doubling would give 1282.
  EXPECT_EQ(image.width(), static_cast<int>(std::ceil(attr("width") * 2)));
  EXPECT_EQ(image.height(), static_cast<int>(std::ceil(attr("height") * 2)));

  // "diagrams" is a plain file: a drag tells once, the next drag nothing.
  const QString drags = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
wait_widget erd-canvas || { kill $pid; exit 91; }
sleep 1.5
canvas
drag() {
  xdotool mousemove $((CX + CW / 2 + $1)) $((CY + CH / 2)) mousedown 1
  for s in 1 2 3 4; do xdotool mousemove $((CX + CW / 2 + $1 + 10 * s)) $((CY + CH / 2 + 5 * s)); sleep 0.05; done
  xdotool mouseup 1; sleep 0.5
}
drag 0
toasts "Couldn't save " > "$T/first"
sleep 4.5
drag 30
toasts "Couldn't save " > "$T/second"
quit
)SH";
  // The folder has to go before a file can take its name. With a plain file in that place no
  // layout can be written below it, whatever the user's rights, so this works even for root, where
  // taking away permissions would not.
  QDir(data_dir() + "/diagrams").removeRecursively();
  QFile plain(data_dir() + "/diagrams");
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  ASSERT_EQ(run(drags, env(db, "dark")), 0) << why();
  // Looked at half a second after the drag ends, while the toast is still up.
  EXPECT_EQ(read("first").trimmed(), "1");
  // The script waits 4.5 s between the drags so that the first toast has left the screen;
  // otherwise it would be counted again here and look like a second message.
  EXPECT_EQ(read("second").trimmed(), "0");
}

// The toolbar with the designer's review panel open, at a normal and at
// narrow window widths: the fields keep at least 80, nothing at the row's
// right end is cut off (what has no room waits in the "More" menu, which
// works), and the status pill stays inside the canvas. Screenshots in both
// themes.
TEST_F(ErdTabXvfb, ToolbarFitsWithTheReviewPanelOpen) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  make_qa(db);
  // `leave` stands in for `quit` because the demo's staged changes can bring up a question on
  // Ctrl+Q, which is answered through m-ok when it appears. It polls for the end, kills what is
  // left and exits with 0, so the result of the run depends on the steps before it. The window is
  // moved to the corner first, and each new width gets 1.2 s to settle before the dump.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
leave() {
  xdotool key ctrl+q
  for i in $(seq 1 30); do kill -0 $pid 2>/dev/null || break; [ -n "$(widget m-ok)" ] && { click_widget m-ok; break; }; sleep 0.1; done
  for i in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -9 $pid 2>/dev/null; wait $pid; exit 0
}
start
win 'Quarn — QA' || { kill $pid; exit 90; }
wid=$(xdotool search --onlyvisible --name 'Quarn — QA' | head -1)
wait_text erd-review-count 'statements' || { kill $pid; exit 91; }
xdotool windowmove "$wid" 0 0
for W in $WIDTHS; do
  xdotool windowsize "$wid" "$W" 1000
  sleep 1.2
  widgets; cp "$P/widgets" "$T/w$W"
  shot "erd-toolbar-$W-$THEME"
done
# At the narrowest width the view controls wait in the More menu.
click_widget erd-more || { kill $pid; exit 92; }
sleep 0.4
widgets; grep '^@entry' "$P/widgets" > "$T/more"
entry_click 'Zoom in' || { kill $pid; exit 93; }
sleep 0.4
click_widget erd-more || { kill $pid; exit 94; }
sleep 0.4
widgets; grep '^@entry' "$P/widgets" > "$T/more_after"
xdotool key Escape
sleep 0.2
leave
)SH";
  // From wide to narrow, and the order counts: the window keeps the last width while the More menu
  // is tried, and the checks below take first() as the normal width and last() as the narrowest.
  const QStringList widths = {"1600", "1280", "1180"};
  for (const QString theme : {"dark", "light"}) {
    SCOPED_TRACE(theme.toStdString());
    // The second theme must not open on the first one's layout or tabs. "tabs" is removed both as
    // a folder and as a file, so either form is gone.
    QDir(data_dir() + "/diagrams").removeRecursively();
    QDir(data_dir() + "/tabs").removeRecursively();
    QFile::remove(data_dir() + "/tabs");
    ASSERT_EQ(run(script, env(db, theme) << "QUARN_DEV_ERD_DESIGN=1"
                                         << "QUARN_DEV_ERD_DEMO=1"
                                         << "WIDTHS=" + widths.join(' ')),
              0)
        << why();
    for (const QString& width : widths) {
      SCOPED_TRACE(width.toStdString());
      const auto d = dump("w" + width);
      ASSERT_TRUE(d.contains("erd-toolbar") && d.contains("erd-canvas"))
          << read("w" + width).toStdString();
      ASSERT_TRUE(d.contains("erd-review-count")) << "the review panel is open";
      const DumpedWidget bar = d["erd-toolbar"];
      // Controls that may give way are in this list too; one that isn't on the row is skipped, and
      // one that is has to lie wholly inside the toolbar.
      for (const char* name :
           {"erd-find", "erd-filter", "erd-d-all", "erd-zoom-pct", "erd-fit", "erd-more",
            "erd-export", "erd-add-table", "erd-review", "erd-designer"}) {
        if (!d.contains(name)) continue;
        const DumpedWidget w = d[name];
        EXPECT_GE(w.x, bar.x) << name;
        EXPECT_LE(w.x + w.w, bar.x + bar.w) << name << " is cut off at the right";
      }
      // These six don't move to the menu at any of the three widths, so unlike in the loop above
      // their absence is a failure.
      for (const char* name : {"erd-find", "erd-filter", "erd-export", "erd-add-table",
                               "erd-review", "erd-designer"}) {
        EXPECT_TRUE(d.contains(name)) << name;
      }
      EXPECT_GE(d["erd-find"].w, 80);
      EXPECT_GE(d["erd-filter"].w, 80);
      // Every control has room or waits in the menu, never both or neither.
      EXPECT_NE(d.contains("erd-zoom-pct"), d.contains("erd-more"));
      const DumpedWidget canvas = d["erd-canvas"], pill = d["erd-status"];
      ASSERT_TRUE(d.contains("erd-status"));
      EXPECT_LE(pill.x + pill.w, canvas.x + canvas.w) << "the status pill is cut off";
    }
    // At the normal width everything is on the row at full width.
    const auto normal = dump("w" + widths.first());
    EXPECT_FALSE(normal.contains("erd-more"));
    // The full widths of the two fields; at narrower windows they may shrink, but not below the 80
    // checked above.
    EXPECT_EQ(normal["erd-find"].w, 170);
    EXPECT_EQ(normal["erd-filter"].w, 150);
    // At the narrowest the menu zooms in by 1.25.
    EXPECT_TRUE(dump("w" + widths.last()).contains("erd-more"));
    const QString more = read("more"), after = read("more_after");
    // The tabs on both sides make the match cover the entry's whole label instead of a part of it.
    for (const char* entry : {"Auto layout", "Zoom in", "Zoom out", "Zoom to fit"}) {
      EXPECT_TRUE(more.contains(QString("@entry\t") + entry + "\t")) << entry << more.toStdString();
    }
    // Takes the percentage out of an entry that holds "(now 80%": five characters are skipped
    // after the match and the text up to "%" is read, giving 80. Without a match the result is -1,
    // which fails the check for more than 0 instead of passing as a zoom.
    const auto pct = [](const QString& entries) {
      const int at = entries.indexOf("(now ");
      return at < 0 ? -1.0 : entries.mid(at + 5).section('%', 0, 0).toDouble();
    };
    ASSERT_GT(pct(more), 0) << more.toStdString();
    EXPECT_NEAR(pct(after), pct(more) * 1.25, 1.01) << after.toStdString();
  }
}

// What the canvas draws, in both themes: a card holds its whole name (the
// name's ink as wide as the text), and the context menu opened over the
// status pill lies above it after the paints that follow.
TEST_F(ErdTabXvfb, WholeCardNamesAndTheMenuAboveThePill) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  // A short and a long name without a foreign key between them, so the check covers a name that
  // fits easily and one that needs a wide card.
  db.run("CREATE TABLE erd_demo_author (id INT PRIMARY KEY)");
  db.run("CREATE TABLE erd_demo_publisher_contacts (id INT PRIMARY KEY)");
  // The stored layout is copied right after the fit and the first picture taken at once, so that
  // positions, view and pixels belong together. The menu is opened 20 px above the canvas's lower
  // edge, where the pill lies. The two pointer moves then make the canvas paint again; a pill
  // drawn over the menu would show after those paints and not before.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
wait_widget erd-status || { kill $pid; exit 91; }
canvas
xdotool mousemove $((CX + 20)) $((CY + 20)) click 1
xdotool key f
sleep 0.8
cp "$(store)" "$T/store.json"
"$QUARN_X11_SHOT" "$T/cards.png"
shot "erd-card-names-$THEME"
# The menu opened over the pill, then a few paints.
xdotool mousemove $((CX + 40)) $((CY + CH - 20)) click 3
wait_widget erd-menu || { kill $pid; exit 92; }
xdotool mousemove $((CX + CW / 2)) $((CY + CH / 3)); sleep 0.3
xdotool mousemove $((CX + CW / 2 + 30)) $((CY + CH / 3)); sleep 0.6
"$QUARN_X11_SHOT" "$T/menu.png"
shot "erd-menu-over-pill-$THEME"
widgets; cp "$P/widgets" "$T/menu.txt"
xdotool key Escape
quit
)SH";
  for (const QString theme : {"dark", "light"}) {
    SCOPED_TRACE(theme.toStdString());
    // The diagram of a database the sidebar does not show: no row
    // estimates, so no badge gives the name room.
    QStringList e = env(db, theme);
    // env() has already put QUARN_DEV_URL and QUARN_DEV_ERD in the list; they are appended again
    // with the server's own URL and the database's name, which opens the diagram of a database
    // other than the connection's.
    e << "QUARN_DEV_URL=" + QString::fromStdString(quarn_test::env_or_empty("QUARN_TEST_PG_URL"))
      << "QUARN_DEV_ERD=" + QString::fromStdString(db.name())
      // No session bus: one left behind by an earlier start can hold this
      // start's accessibility bridge.
      << "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_.filePath("no-bus");
    ASSERT_EQ(run(script, e), 0) << why();
    const QImage cards(dir_.filePath("cards.png"));
    ASSERT_FALSE(cards.isNull());
    const QJsonObject store = QJsonDocument::fromJson(read("store.json").toUtf8()).object();
    const QJsonArray view = store["view"].toArray();
    // Three numbers are needed before view[0] to view[2] are used as origin and zoom.
    ASSERT_EQ(view.size(), 3) << read("store.json").toStdString();
    const double z = view[2].toDouble();
    // The boxes come from the later dump, taken with the menu open. The canvas has the same place
    // in both pictures, so its corner serves for the first one too.
    const auto boxes = dump("menu.txt");
    const auto canvas = boxes.value("erd-canvas");
    for (const QString name : {"erd_demo_author", "erd_demo_publisher_contacts"}) {
      const QJsonArray at = store["positions"].toObject()[name].toArray();
      ASSERT_EQ(at.size(), 2) << name.toStdString();
      // The same conversion as in `at`: world distance from the view's origin times the zoom, plus
      // the canvas's corner. At zoom 0.8 the band for the name then starts 22 px right of the
      // card's edge and 8 px down, and is 304 px wide and 12 px high.
      const int x = canvas.x + static_cast<int>((at[0].toDouble() - view[0].toDouble()) * z);
      const int y = canvas.y + static_cast<int>((at[1].toDouble() - view[1].toDouble()) * z);
      // The name's line of the header, from where the name starts.
      const QRect band(x + static_cast<int>(28 * z), y + static_cast<int>(10 * z),
                       static_cast<int>(380 * z), static_cast<int>(15 * z));
      // Ink against the header's own colour, read just above the name: the
      // band runs past the card, and where the canvas takes most of it, its
      // colour would make the whole header read as ink.
      const QRgb header = quarn_test::common_colour(
          cards, QRect(band.left(), y + static_cast<int>(6 * z), static_cast<int>(120 * z),
                       std::max(1, static_cast<int>(3 * z))));
      // One flag per pixel column of the band, cut to the picture's width so that a card near the
      // right edge isn't read beyond the image.
      std::vector<bool> cols(std::max(0, (band & cards.rect()).width()), false);
      for (int cx = 0; cx < static_cast<int>(cols.size()); ++cx) {
        int inked = 0;
        for (int cy = band.top(); cy <= band.bottom(); ++cy) {
          // The mask drops the alpha byte before comparing. A distance above 90 counts as ink; the
          // faint, blended pixels at a letter's edge stay below it.
          if (quarn_test::colour_distance(cards.pixel(band.left() + cx, cy) & 0xffffff, header) >
              90)
            ++inked;
        }
        // A column counts as part of a letter when some of its pixels differ from the header, but
        // not the whole column. One that differs from top to bottom is the canvas beyond the card
        // or an edge, and would otherwise lengthen the name.
        cols[cx] = inked > 0 && inked < band.height();
      }
      // The widest run of ink is the name: letters are a few pixels apart,
      // while a font with longer strokes may bring the edge of the icon
      // before it into the band.
      int first = -1, last = -1;
      // Runs one step past the last column so that a run reaching the end is closed as well. Gaps
      // of up to 5 * z empty columns belong to the name: at zoom 0.8 the fifth empty column in a
      // row ends the run. If no run is found, first and last stay -1 and the width below comes out
      // as 1, which fails.
      for (int i = 0, start = -1, end = -1, empty = 0; i <= static_cast<int>(cols.size()); ++i) {
        if (i < static_cast<int>(cols.size()) && cols[i]) {
          if (start < 0) start = i;
          end = i;
          empty = 0;
        } else if (start >= 0 && (i == static_cast<int>(cols.size()) || ++empty > 5 * z)) {
          if (end - start > last - first) first = start, last = end;
          start = -1;
          empty = 0;
        }
      }
      // The canvas's font: the window's sans serif family, 13 px, semibold.
      QFont font("Sans Serif");
      // The font is scaled with the zoom before measuring, because the name on the screen is: at
      // 0.8 the 13 px become 10.4, rounded to 10.
      font.setPixelSize(static_cast<int>(std::lround(13 * z)));
      font.setWeight(QFont::DemiBold);
      const double want = QFontMetricsF(font).horizontalAdvance(name);
      // Ink is a little narrower than the advance width, which includes the blank at both ends of
      // the text; 3 * z allows for that. A name cut short or ended with an ellipsis loses more
      // than that.
      EXPECT_GE(last - first + 1, want - 3 * z)
          << name.toStdString() << " looks cut: " << last - first + 1 << " of " << want;
    }
    // Where the menu and the pill meet, the menu shows.
    const QImage menu(dir_.filePath("menu.png"));
    ASSERT_TRUE(boxes.contains("erd-menu") && boxes.contains("erd-status"));
    const auto m = boxes.value("erd-menu");
    const auto pill = boxes.value("erd-status");
    const QRect menu_box(m.x, m.y, m.w, m.h), pill_box(pill.x, pill.y, pill.w, pill.h);
    // Pulled in by 2 px on each side to keep the borders out of the colour count. An overlap of 4
    // px or less in one direction becomes empty and stops the test below.
    const QRect both = menu_box.intersected(pill_box).adjusted(2, 2, -2, -2);
    ASSERT_FALSE(both.isEmpty()) << "the menu did not open over the pill";
    // A piece of the menu that the pill can't reach: it starts 4 px inside the menu and ends 4 px
    // above the overlap, with a height of at least 4.
    const QRect menu_only(m.x + 4, m.y + 4, m.w - 8, std::max(4, both.top() - m.y - 8));
    // Compares the most common colour of the overlap with that of the menu alone, so the letters
    // in either don't matter. If the pill were on top, its background would win in the overlap.
    EXPECT_LT(quarn_test::colour_distance(quarn_test::common_colour(menu, both),
                                          quarn_test::common_colour(menu, menu_only)),
              12)
        << "the pill is drawn over the menu";
  }
}

// A type longer than its card's room ends in "…", and the pointer resting
// on the column's row shows its whole type.
TEST_F(ErdTabXvfb, LongTypesEndInAnEllipsisAndTheRowTellsThemWhole) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  // The long column is the second one, and the script's pointer goes to the second row: 34 + 22 +
  // 11 = 67 units below the card's top. Another column put before it would move the row away from
  // the pointer.
  db.run(
      "CREATE TABLE erd_events (id INT PRIMARY KEY, placed_at_in_the_customers_own_zone "
      "TIMESTAMP WITH TIME ZONE, note TEXT)");
  db.run("CREATE TABLE erd_sites (id INT PRIMARY KEY, opened_on DATE NOT NULL)");
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
wait_widget erd-status || { kill $pid; exit 91; }
canvas
xdotool mousemove $((CX + 20)) $((CY + 20)) click 1
xdotool key f
sleep 0.8
set -- $(jq -r '.positions.erd_events|"\(.[0] | floor) \(.[1] | floor)"' "$(store)")
EX=$1; EY=$2
set -- $(at $((EX + 60)) $((EY + 34 + 22 + 11)))
xdotool mousemove $1 $2
tip=""
for i in $(seq 1 60); do tip=$(text_of qtooltip_label); [ -n "$tip" ] && break; sleep 0.1; done
echo "$tip" > "$T/tip"
shot "erd-long-type-$THEME"
# Off the rows, over the header, no column tip shows.
set -- $(at $((EX + 60)) $((EY + 12)))
xdotool mousemove $1 $2
sleep 1.5
text_of qtooltip_label > "$T/header_tip"
quit
)SH";
  for (const QString theme : {"dark", "light"}) {
    SCOPED_TRACE(theme.toStdString());
    QStringList e = env(db, theme);
    e << "QUARN_DEV_URL=" + QString::fromStdString(quarn_test::env_or_empty("QUARN_TEST_PG_URL"))
      << "QUARN_DEV_ERD=" + QString::fromStdString(db.name())
      << "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_.filePath("no-bus");
    ASSERT_EQ(run(script, e), 0) << why();
    // The whole type is expected although the card shows it shortened; "nullable" follows because
    // the column has no NOT NULL.
    EXPECT_EQ(read("tip").trimmed(),
              "placed_at_in_the_customers_own_zone: timestamp with time zone, nullable");
    EXPECT_FALSE(read("header_tip").contains("placed_at")) << read("header_tip").toStdString();
  }
}

// The sample database's schema on both servers: no relationship line runs
// under a card, in the exported vector picture the PNG is made from, and in
// the canvas shown.
TEST_F(ErdTabXvfb, SampleSchemaLinesGoRoundTheOtherCards) {
  struct Server {
    const char* env;
    const char* file;
  };
  // Both variants must give the same picture, seven cards and four lines, so the checks below are
  // shared by the two servers.
  for (const Server& server : {Server{"QUARN_TEST_PG_URL", "shop-postgres.sql"},
                               Server{"QUARN_TEST_MYSQL_URL", "shop-mariadb.sql"}}) {
    SCOPED_TRACE(server.file);
    ScratchDatabase db(server.env);
    ASSERT_FALSE(db.name().empty());
    // The sample's tables, indexes and view, without its rows.
    const QString sql =
        read(qEnvironmentVariable("QUARN_FIXTURES") + "/../../scripts/sample/" + server.file);
    ASSERT_FALSE(sql.isEmpty());
    // Comment lines go before the text is split, or a statement with a comment above it would not
    // begin with "CREATE " and would be skipped.
    QStringList kept;
    for (const QString& line : sql.split('\n')) {
      if (!line.trimmed().startsWith("--")) kept << line;
    }
    int made = 0;
    // Split at a semicolon that ends a line, so one inside a line doesn't cut a statement in two.
    // What doesn't start with "CREATE ", such as the rows, is passed over.
    for (const QString& statement : kept.join('\n').split(";\n")) {
      const QString st = statement.trimmed();
      if (!st.startsWith("CREATE ")) continue;
      db.run(st.toStdString());
      ++made;
    }
    // Seven tables are expected on the canvas, so fewer statements than that mean the sample
    // wasn't read as intended.
    ASSERT_GE(made, 7);
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
has "$T/err" '\[erd\] export ' || { kill $pid; exit 91; }
wait_widget erd-canvas || { kill $pid; exit 92; }
sleep 0.8
shot "erd-sample-lines-$SERVER-$THEME"
quit
)SH";
    for (const char* theme : {"dark", "light"}) {
      SCOPED_TRACE(theme);
      // Without a stored layout the tables are laid out anew on each run, which is the routing to
      // be checked.
      QDir(data_dir() + "/diagrams").removeRecursively();
      const QString svg = dir_.filePath("sample.svg");
      // An export that failed to write could otherwise go unnoticed, with the first theme's
      // picture read in its place.
      QFile::remove(svg);
      ASSERT_EQ(run(script, env(db, theme)
                                << "QUARN_DEV_ERD_EXPORT=" + svg
                                << QString("SERVER=") + QString(server.file).section('.', 0, 0)),
                0)
          << why();
      const QString text = read(svg);
      ASSERT_FALSE(text.isEmpty());
      const auto f = [](const QRegularExpressionMatch& m, int i) {
        return m.captured(i).toDouble();
      };
      std::vector<QRectF> cards;
      QRegularExpression card(
          R"re(<g><rect x="([-\d.]+)" y="([-\d.]+)" width="([\d.]+)" height="([\d.]+)" rx="8")re");
      for (auto it = card.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        cards.emplace_back(f(m, 1), f(m, 2), f(m, 3), f(m, 4));
      }
      // Also guards the regular expression: if it matched no card, the crossing check below would
      // have nothing to compare and would pass.
      EXPECT_EQ(cards.size(), 7u);
      QRegularExpression line(
          R"re(<path d="([^"]+)" fill="none" stroke="[^"]+" stroke-width="1.3")re");
      QRegularExpression number(R"(-?[\d.]+)");
      int lines = 0;
      for (auto it = line.globalMatch(text); it.hasNext();) {
        const QString d = it.next().captured(1);
        std::vector<double> v;
        for (auto n = number.globalMatch(d); n.hasNext();)
          v.push_back(n.next().captured(0).toDouble());
        // The numbers are taken in pairs as x and y, whatever letters stand between them. An odd
        // count would mean a path command with a single coordinate, and the pairs after it would
        // be shifted.
        ASSERT_EQ(v.size() % 2, 0u) << d.toStdString();
        // Three points: a crow's foot at a line's end.
        if (v.size() == 6) continue;
        ++lines;
        // Its corners' points, in order: no piece between two of them enters a card.
        for (size_t k = 0; k + 3 < v.size(); k += 2) {
          const QPointF a(v[k], v[k + 1]), b(v[k + 2], v[k + 3]);
          // A level or upright piece has no height or no width, and QRectF::intersects answers
          // false for such a rectangle. Widening it by 0.01 gives it an area; without that, the
          // check could not fail for these pieces.
          const QRectF piece = QRectF(a, b).normalized().adjusted(-0.01, -0.01, 0.01, 0.01);
          for (const QRectF& c : cards) {
            // The card is shrunk by 2 on each side because a line may touch the edges of the cards
            // it joins; going further in counts as a crossing.
            EXPECT_FALSE(piece.intersects(c.adjusted(2, 2, -2, -2)))
                << d.toStdString() << " crosses the card at " << c.x() << "," << c.y();
          }
        }
      }
      // Keeps the loop honest as well: with no path matched there would be nothing to test.
      EXPECT_EQ(lines, 4);
    }
  }
}

// Statements that change the schema, run in a query tab after a diagram
// was open: the sidebar lists what they made, and a diagram opened again
// (and its Mermaid) shows the new column and table, and not the dropped one.
TEST_F(ErdTabXvfb, DiagramOpenedAfterASchemaChangeIsCurrent) {
  // The database kinds differ in how they report a change of schema, so the same steps run on
  // both.
  for (const char* server : {"QUARN_TEST_PG_URL", "QUARN_TEST_MYSQL_URL"}) {
    SCOPED_TRACE(server);
    ScratchDatabase db(server);
    ASSERT_FALSE(db.name().empty());
    // One table to be altered and one to be dropped; the third is created by the script, so the
    // reopened diagram has to show a change of each kind.
    db.run("CREATE TABLE items (id INT PRIMARY KEY, title VARCHAR(40))");
    db.run("CREATE TABLE old_notes (id INT PRIMARY KEY)");
    // The old canvas has to be gone before the diagram is opened again, or the wait for erd-canvas
    // would be met by the tab still open and the copied text would say nothing about a fresh read.
    // The sidebar is polled for the new table for up to 150 tries and saved either way, so a list
    // that didn't refresh shows up in the checks below.
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
wait_widget erd-canvas || { kill $pid; exit 91; }
sleep 0.8
xdotool key ctrl+1
wait_widget query-editor || { kill $pid; exit 92; }
click_widget query-editor
xdotool type --delay 5 "ALTER TABLE items ADD COLUMN fresh_col INT; CREATE TABLE fresh_table (id INT PRIMARY KEY); DROP TABLE old_notes;"
click_widget run-all
# The question before statements that change the schema.
wait_widget m-ok || { kill $pid; exit 96; }
click_widget m-ok
for i in $(seq 1 150); do widget tree | grep -q 'fresh_table' && break; sleep 0.1; done
shot "erd-schema-change-run-$THEME"
widget tree > "$T/tree"
# The diagram again, from the rail.
xdotool key ctrl+2
sleep 0.3
xdotool key ctrl+w
gone erd-canvas || { kill $pid; exit 93; }
click_widget rail-diagram
wait_widget erd-canvas || { shot erd-fail-94; widgets; cp "$P/widgets" "$T/w94"; kill $pid; exit 94; }
sleep 1
click_widget erd-export
entry_click 'Copy as Mermaid' || { kill $pid; exit 95; }
sleep 0.5
xclip -o -selection clipboard > "$T/mermaid"
shot "erd-after-schema-change-$THEME"
quit
)SH";
    QDir(data_dir() + "/diagrams").removeRecursively();
    // On a failure the message adds the sidebar's rows and, when the diagram didn't open again
    // (exit code 94), the widgets dumped at that moment.
    ASSERT_EQ(run(script, env(db, "dark")), 0)
        << why() << read("tree").toStdString() << read("w94").toStdString();
    const QString tree = read("tree");
    EXPECT_TRUE(tree.contains("fresh_table")) << tree.toStdString();
    // The tree was saved once the new table showed, so this asks that the dropped one left the
    // list in the same refresh.
    EXPECT_FALSE(tree.contains("old_notes")) << tree.toStdString();
    const QString mermaid = read("mermaid");
    // A new column in a table already known tests more than a new table does: a diagram drawn from
    // remembered columns would list items without it.
    EXPECT_TRUE(mermaid.contains("fresh_col")) << mermaid.toStdString();
    EXPECT_TRUE(mermaid.contains("fresh_table")) << mermaid.toStdString();
    EXPECT_FALSE(mermaid.contains("old_notes")) << mermaid.toStdString();
  }
}

}  // namespace
