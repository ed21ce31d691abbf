// Tables whose names hold a dot, as a person meets them in the real program
// under Xvfb on the PostgreSQL test server: my.t (schema my) beside
// public."my.t". The sidebar shows each by its own name, Count Rows and New
// Query Here name the row's table, and a cell edited in the result of
// SELECT * FROM public."my.t" and committed changes that table alone.
#include <gtest/gtest.h>

#include <QStandardPaths>

#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

using quarn_test::ScratchDatabase;

// Each script below is this text followed by its own steps. The waits poll every 0.1 s, so 150
// tries give at least 15 s. no_menu waits until the entries of the last menu are gone, or a click
// meant for a row could land on one. menu_reads puts "nothing" on the clipboard before copying, so
// text left from an earlier copy can't pass. Its steps return 1 to 8 and those of table_flow 1 to
// 10, which the caller adds to a base to name the step that failed.
const char* const kHelpers = R"SH(
text_of() { widget "$1" | cut -f7-; }
wait_text() {
  for i in $(seq 1 150); do [ "$(text_of "$1")" = "$2" ] && return 0; sleep 0.1; done
  return 1
}
no_menu() {
  for i in $(seq 1 100); do widgets; grep -q "^@entry	" "$P/widgets" || return 0; sleep 0.1; done
  return 1
}
row_click() {
  no_menu || return 1
  for i in $(seq 1 100); do yy=$(row_y "$1") && break; sleep 0.1; done
  [ -n "$yy" ] || return 1
  x=$(widget tree | cut -f2)
  xdotool mousemove $((x + 70)) "$yy" click "${2:-3}"
}
entry_click() {
  for i in $(seq 1 100); do
    widgets; line=$(grep "^@entry	$1	" "$P/widgets" | head -1); [ -n "$line" ] && break; sleep 0.1
  done
  [ -n "$line" ] || return 1
  x=$(echo "$line" | cut -f3); y=$(echo "$line" | cut -f4)
  w=$(echo "$line" | cut -f5); h=$(echo "$line" | cut -f6)
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}
toast() {
  for i in $(seq 1 150); do
    widgets; grep "^kit-toast	" "$P/widgets" | cut -f7 | grep -q -x -F -- "$1" && return 0; sleep 0.1
  done
  return 1
}
editor_text() {
  click_widget query-editor || return 1
  echo nothing | xclip -selection clipboard
  xdotool key ctrl+a ctrl+c; sleep 0.3
  xclip -o -selection clipboard
}
tab_count() { widgets; grep -c "^tab-[0-9]*	" "$P/widgets" || true; }
write_sql() { click_widget query-editor; xdotool key ctrl+a; xdotool type --delay 15 "$1"; }
row_open() {
  no_menu || return 1
  for i in $(seq 1 100); do yy=$(row_y "$1") && break; sleep 0.1; done
  [ -n "$yy" ] || return 1
  x=$(widget tree | cut -f2)
  xdotool mousemove $((x + 70)) "$yy" click --repeat 2 --delay 80 1
}
clip() { xclip -o -selection clipboard; }
# The first row's second cell of the grid shown, edited to $1 and staged.
edit_first_cell() {
  line=$(widget data-grid); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
  xdotool mousemove $((x + 60)) $((y + 42)) click 1
  sleep 0.3
  xdotool key Right
  xdotool type "$1"
  sleep 0.3
  xdotool key Return
}
# Count Rows, Copy CREATE and New Query Here of the row $1, into $T/$2-*.
menu_reads() {
  row_click "$1" || return 1
  entry_click "Count Rows (exact)" || return 2
  toast "$3" || return 3
  echo nothing | xclip -selection clipboard
  row_click "$1" || return 4
  entry_click "Copy CREATE" || return 5
  toast "CREATE statement copied" || return 6
  clip > "$T/$2-create"
  before=$(tab_count)
  row_click "$1" || return 7
  entry_click "New Query Here" || return 8
  for i in $(seq 1 100); do [ "$(tab_count)" -gt "$before" ] && break; sleep 0.1; done
  sleep 0.3
  editor_text > "$T/$2-new-query"
}
# The row $1 opened by a double click: its rows, its Structure tab, then a
# cell of its first row edited to $3 and committed; the question asked kept.
table_flow() {
  before=$(tab_count)
  row_open "$1" || return 1
  for i in $(seq 1 100); do [ "$(tab_count)" -gt "$before" ] && break; sleep 0.1; done
  wait_widget data-grid || return 2
  for i in $(seq 1 150); do [ -n "$(text_of pg-range)" ] && break; sleep 0.1; done
  text_of pg-range > "$T/$2-range"
  widgets; cp "$P/widgets" "$T/$2-data"
  click_widget s-struct || return 3
  wait_widget d-apply || return 4
  for i in $(seq 1 100); do [ "$(text_of d-apply)" = Apply ] && break; sleep 0.1; done
  text_of d-apply > "$T/$2-apply"
  shot "table-names-$2-structure"
  click_widget s-data || return 5
  wait_widget data-grid || return 6
  edit_first_cell "$3"
  wait_text edit-count '1 change' || return 7
  xdotool key ctrl+s
  wait_text m-title 'This will update 1 row.' || return 8
  widgets; cp "$P/widgets" "$T/$2-confirm"
  click_widget m-ok || return 9
  for i in $(seq 1 150); do [ -z "$(widget edit-count)" ] && break; sleep 0.1; done
  [ -z "$(widget edit-count)" ] || return 10
}
fail() { widgets; cp "$P/widgets" "$T/fail"; kill $pid; exit "$1"; }
)SH";

// Adds one need to the shared application fixture: editor_text and clip in the helpers read the
// clipboard through xclip.
class TableNamesXvfb : public quarn_test::XvfbApp {
 protected:
  void SetUp() override {
    XvfbApp::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so a machine without xclip gets
    // this message and not an unexplained mismatch of clipboard text later.
    ASSERT_FALSE(QStandardPaths::findExecutable("xclip").isEmpty()) << "xclip is missing";
  }
};

TEST_F(TableNamesXvfb, ADotInANameNamesThatTableOnly) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  // The statements and the script below need the database, so the test ends here when there is
  // none.
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE SCHEMA my");
  db.run("CREATE TABLE my.t (id int PRIMARY KEY, v text)");
  db.run("CREATE TABLE public.\"my.t\" (id int PRIMARY KEY, v text)");
  db.run("INSERT INTO my.t VALUES (1, 'schema my')");
  // The row counts differ, two here and one in my.t, so the toasts '"my.t": 2 rows' and 'my.t: 1
  // row' tell which table was counted. Both tables hold an id 1, so an UPDATE sent to the wrong
  // one would find a row to change and show in the checks at the end.
  db.run("INSERT INTO public.\"my.t\" VALUES (1, 'in public'), (2, 'second')");
  // fail saves the widget dump as $T/fail, kills the program and exits with the number given, so
  // the exit code names the step. The tab count is taken before New Query Here, as a count above
  // it is the sign that the tab has opened. ORDER BY id puts id 1 in the first row, the one
  // clicked, and Right moves from id to v before typing.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
set -x
exec 2>>"$T/trace"
start
win 'Quarn — Names' || { kill $pid; exit 90; }
for i in $(seq 1 150); do widget tree | grep -q 'obj-my.t:' && break; sleep 0.1; done
widgets; cp "$P/widgets" "$T/tree"
row_click 'obj-"my.t"' || fail 91
entry_click "Count Rows (exact)" || fail 92
toast '"my.t": 2 rows' || fail 93
row_click 'obj-my.t' || fail 94
entry_click "Count Rows (exact)" || fail 95
toast 'my.t: 1 row' || fail 96
before=$(tab_count)
row_click 'obj-"my.t"' || fail 97
entry_click "New Query Here" || fail 98
for i in $(seq 1 100); do [ "$(tab_count)" -gt "$before" ] && break; sleep 0.1; done
sleep 0.3
editor_text > "$T/new_query"
write_sql 'SELECT * FROM public."my.t" ORDER BY id'
xdotool key ctrl+Return
wait_widget data-grid || fail 99
for i in $(seq 1 150); do text_of pill | grep -q '^editable' && break; sleep 0.1; done
text_of pill > "$T/pill"
line=$(widget data-grid); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
xdotool mousemove $((x + 60)) $((y + 42)) click 1
sleep 0.3
xdotool key Right
xdotool type 'edited'
sleep 0.3
xdotool key Return
wait_text edit-count '1 change' || fail 100
shot table-names-staged
xdotool key ctrl+s
wait_text m-title 'This will update 1 row.' || fail 102
widgets; cp "$P/widgets" "$T/confirm"
click_widget m-ok || fail 103
for i in $(seq 1 150); do [ -z "$(widget edit-count)" ] && break; sleep 0.1; done
[ -z "$(widget edit-count)" ] || fail 101
quit
)SH";
  // QUARN_DEV_NAME shows up in the window title that the script waits for, here 'Quarn — Names':
  // change one and the other must follow, or the script ends with 90.
  const int status = run(script, {"QUARN_DEV_URL=" + QString::fromStdString(db.url_text()),
                                  "QUARN_DEV_NAME=Names", "QUARN_DEV_THEME=dark"});
  // Fatal, because the files read below are written by the script as it goes: after an early exit
  // some would be absent and their checks would only add noise.
  ASSERT_EQ(status, 0) << read("trace").toStdString() << read("fail").toStdString() << why();
  // In public's group the dotted name shows quoted; in my's group, bare.
  const QString tree = read("tree");
  // A row is listed as obj-, its full name, a colon, its label and a colon. The closing colon
  // keeps a longer label from matching.
  EXPECT_TRUE(tree.contains("obj-\"my.t\":\"my.t\":")) << tree.toStdString();
  // Here the full name is my.t and the label is t, so the row differs from the one above in both
  // parts.
  EXPECT_TRUE(tree.contains("obj-my.t:t:")) << tree.toStdString();
  // The schema public is left out, so the quotes carry the meaning: FROM my.t without them would
  // read table t of schema my.
  EXPECT_EQ(read("new_query").toStdString(), "SELECT *\nFROM \"my.t\"\nLIMIT 100;");
  // trimmed() drops the newline that cut leaves at the end of the text.
  EXPECT_EQ(read("pill").trimmed().toStdString(), "editable · \"my.t\"");
  // The statement asked about names the table the rows were read from.
  EXPECT_TRUE(read("confirm").contains("UPDATE \"public\".\"my.t\" SET \"v\" = 'edited'"))
      << read("confirm").toStdString();
  // Asked of the server and not of the grid, so it shows that the change was committed.
  EXPECT_EQ(db.cell("SELECT v FROM public.\"my.t\" WHERE id = 1"), "edited");
  // An UPDATE without a condition on the key would have changed this row too.
  EXPECT_EQ(db.cell("SELECT v FROM public.\"my.t\" WHERE id = 2"), "second");
  // The other table, whose "schema.table" reads the same, is untouched.
  EXPECT_EQ(db.cell("SELECT v FROM my.t WHERE id = 1"), "schema my");
  // This reads the file named status, not the exit code held in the variable above.
  EXPECT_EQ(read("status").trimmed(), "0") << why();
}

// Beside public."x.y" there is no schema x. A name with a dot, quotes, a
// space and upper case in another schema whose name holds a dot, and a
// result read from "Public".orders: each row of the sidebar reads, opens,
// edits and queries its own table.
TEST_F(TableNamesXvfb, ANameWithADotAloneAndOddNamesElsewhere) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  // With no schema x, code that split the name at its dot would look for a table y that doesn't
  // exist, so the steps on this row would fail outright and not quietly read another table.
  db.run("CREATE TABLE public.\"x.y\" (id int PRIMARY KEY, v text)");
  db.run("INSERT INTO public.\"x.y\" VALUES (1, 'dotted'), (2, 'kept')");
  db.run("CREATE SCHEMA \"Odd.S\"");
  // Inside a quoted SQL name a doubled quote stands for one, so this table is called Q "t" Up. The
  // backslashes belong to the C++ string alone.
  db.run("CREATE TABLE \"Odd.S\".\"Q \"\"t\"\" Up\" (id int PRIMARY KEY, v text)");
  db.run("INSERT INTO \"Odd.S\".\"Q \"\"t\"\" Up\" VALUES (1, 'odd')");
  // The same table name again in public: if the schema were dropped on the way, the edit would
  // land on this twin, and its value is checked at the end.
  db.run("CREATE TABLE public.\"Q \"\"t\"\" Up\" (id int PRIMARY KEY, v text)");
  db.run("INSERT INTO public.\"Q \"\"t\"\" Up\" VALUES (1, 'public twin')");
  // PostgreSQL folds unquoted names to lower case, so "Public" in quotes is a schema apart from
  // public.
  db.run("CREATE SCHEMA \"Public\"");
  db.run("CREATE TABLE \"Public\".orders (id int PRIMARY KEY, v text)");
  db.run("INSERT INTO \"Public\".orders VALUES (1, 'upper')");
  // The bases lie 20 apart, so the codes of the four helper calls don't overlap. A menu_reads on
  // "x.y" that returns 6 gives 110 + 6 = 116: the toast after Copy CREATE did not come. A
  // table_flow on the odd name that returns 8 gives 178: the question about updating one row did
  // not come. $? still holds the helper's result there, since it is expanded before fail runs.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
set -x
exec 2>>"$T/trace"
start
win 'Quarn — Odd' || { kill $pid; exit 90; }
for i in $(seq 1 150); do widget tree | grep -q 'obj-"Public".orders:' && break; sleep 0.1; done
widgets; cp "$P/widgets" "$T/tree"
menu_reads 'obj-"x.y"' xy '"x.y": 2 rows' || fail $((110 + $?))
table_flow 'obj-"x.y"' xy edited || fail $((130 + $?))
menu_reads 'obj-"Odd.S"."Q ""t"" Up"' odd '"Odd.S"."Q ""t"" Up": 1 row' || fail $((150 + $?))
table_flow 'obj-"Odd.S"."Q ""t"" Up"' odd changed || fail $((170 + $?))
# New Query Here on the upper-case schema's table, run: its result is
# editable like any table's with a key.
before=$(tab_count)
row_click 'obj-"Public".orders' || fail 190
entry_click "New Query Here" || fail 191
for i in $(seq 1 100); do [ "$(tab_count)" -gt "$before" ] && break; sleep 0.1; done
sleep 0.3
editor_text > "$T/upper-new-query"
xdotool key ctrl+Return
wait_widget data-grid || fail 192
for i in $(seq 1 150); do text_of pill | grep -q '^editable' && break; sleep 0.1; done
text_of pill > "$T/upper-pill"
shot table-names-upper-result
quit
)SH";
  const int status = run(script, {"QUARN_DEV_URL=" + QString::fromStdString(db.url_text()),
                                  "QUARN_DEV_NAME=Odd", "QUARN_DEV_THEME=light"});
  ASSERT_EQ(status, 0) << read("trace").toStdString() << read("fail").toStdString() << why();
  const QString tree = read("tree");
  EXPECT_TRUE(tree.contains("obj-\"x.y\":\"x.y\":")) << tree.toStdString();
  EXPECT_TRUE(tree.contains("obj-\"Odd.S\".\"Q \"\"t\"\" Up\":\"Q \"\"t\"\" Up\":"))
      << tree.toStdString();
  // The twin in public has its table name right after obj-, where the row of the other schema has
  // "Odd.S", so this text can't match that row.
  EXPECT_TRUE(tree.contains("obj-\"Q \"\"t\"\" Up\":")) << tree.toStdString();
  EXPECT_TRUE(tree.contains("obj-\"Public\".orders:orders:")) << tree.toStdString();

  // Copy CREATE spells out public, while New Query Here below leaves it off. Only the start is
  // compared, so the layout of the columns stays free.
  EXPECT_TRUE(read("xy-create").startsWith("CREATE TABLE \"public\".\"x.y\" (\n"))
      << read("xy-create").toStdString();
  EXPECT_EQ(read("xy-new-query").toStdString(), "SELECT *\nFROM \"x.y\"\nLIMIT 100;");
  // The table holds two rows, so the range text has to contain a 2.
  EXPECT_TRUE(read("xy-range").contains("2")) << read("xy-range").toStdString();
  // table_flow waits about 10 s for the button to read Apply but carries on if it doesn't, so the
  // text it saved has to be checked here.
  EXPECT_EQ(read("xy-apply").trimmed().toStdString(), "Apply");
  // The key was found: the row is matched by it alone.
  EXPECT_TRUE(
      read("xy-confirm")
          .contains(
              "UPDATE \"public\".\"x.y\" SET \"v\" = 'edited' WHERE (tableoid, ctid) = (SELECT "
              "tableoid, ctid FROM \"public\".\"x.y\" WHERE \"id\" = '1' LIMIT 1);"))
      << read("xy-confirm").toStdString();
  // string_agg joins both rows in id order into one value, so a single comparison shows that row 1
  // changed and row 2 did not.
  EXPECT_EQ(db.cell("SELECT string_agg(v, ',' ORDER BY id) FROM public.\"x.y\""), "edited,kept");

  EXPECT_TRUE(read("odd-create").startsWith("CREATE TABLE \"Odd.S\".\"Q \"\"t\"\" Up\" (\n"))
      << read("odd-create").toStdString();
  // Outside public the schema is written, and each part has quotes of its own: quoting
  // "Odd.S.Q..." as a whole would name a single table.
  EXPECT_EQ(read("odd-new-query").toStdString(),
            "SELECT *\nFROM \"Odd.S\".\"Q \"\"t\"\" Up\"\nLIMIT 100;");
  EXPECT_EQ(read("odd-apply").trimmed().toStdString(), "Apply");
  // No WHERE is needed, as one row was inserted.
  EXPECT_EQ(db.cell("SELECT v FROM \"Odd.S\".\"Q \"\"t\"\" Up\""), "changed");
  EXPECT_EQ(db.cell("SELECT v FROM public.\"Q \"\"t\"\" Up\""), "public twin");

  // The generated statement quotes orders as well, though plain lower case doesn't need it; the
  // pill checked below shows the same name bare and quotes just the part with the capital.
  EXPECT_EQ(read("upper-new-query").toStdString(),
            "SELECT *\nFROM \"Public\".\"orders\"\nLIMIT 100;");
  EXPECT_EQ(read("upper-pill").trimmed().toStdString(), "editable · \"Public\".orders");
  EXPECT_EQ(read("status").trimmed(), "0") << why();
}

// On MariaDB a name is one identifier, dots, quotes, backticks and spaces
// included:
// `my.t` is no table t of a database my.
TEST_F(TableNamesXvfb, AMariaDbNameWithADotIsOneName) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE `my.t` (id int PRIMARY KEY, v text)");
  db.run("INSERT INTO `my.t` VALUES (1, 'dotted'), (2, 'kept')");
  // Within backticks a doubled backtick stands for one and double quotes stand for themselves, so
  // the table is called Up `q`.s "x".
  db.run("CREATE TABLE `Up ``q``.s \"x\"` (id int PRIMARY KEY, v text)");
  db.run("INSERT INTO `Up ``q``.s \"x\"` VALUES (1, 'odd')");
  // The sidebar names are bare here: obj-my.t is the whole table name, where on PostgreSQL the
  // same text meant table t of schema my. The names stay in single quotes, or the shell would run
  // `q` as a command.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
set -x
exec 2>>"$T/trace"
start
win 'Quarn — Maria' || { kill $pid; exit 90; }
for i in $(seq 1 150); do widget tree | grep -q 'obj-Up `q`.s "x":' && break; sleep 0.1; done
widgets; cp "$P/widgets" "$T/tree"
menu_reads 'obj-my.t' dot 'my.t: 2 rows' || fail $((110 + $?))
table_flow 'obj-my.t' dot edited || fail $((130 + $?))
menu_reads 'obj-Up `q`.s "x"' odd 'Up `q`.s "x": 1 row' || fail $((150 + $?))
table_flow 'obj-Up `q`.s "x"' odd changed || fail $((170 + $?))
quit
)SH";
  const int status = run(script, {"QUARN_DEV_URL=" + QString::fromStdString(db.url_text()),
                                  "QUARN_DEV_NAME=Maria", "QUARN_DEV_THEME=dark"});
  ASSERT_EQ(status, 0) << read("trace").toStdString() << read("fail").toStdString() << why();
  const QString tree = read("tree");
  // Full name and label are equal, as no schema stands before the name.
  EXPECT_TRUE(tree.contains("obj-my.t:my.t:")) << tree.toStdString();
  EXPECT_TRUE(tree.contains("obj-Up `q`.s \"x\":Up `q`.s \"x\":")) << tree.toStdString();
  // The UPDATE in the confirmation starts with the database name, while the query from New Query
  // Here has the table name alone.
  const std::string quoted_db = "`" + db.name() + "`";
  // One entry for each table the script went through: the tag given to menu_reads and table_flow,
  // which starts their file names (dot-create, odd-confirm), the name as SQL spells it, and the
  // text typed into the cell.
  struct {
    const char* tag;
    std::string quoted;
    const char* value;
  } const tables[] = {{"dot", "`my.t`", "edited"}, {"odd", "`Up ``q``.s \"x\"`", "changed"}};
  for (const auto& t : tables) {
    // Both tables pass through the same checks, so a failure message needs the tag to tell which
    // one it was.
    SCOPED_TRACE(t.tag);
    const QString tag = QString::fromUtf8(t.tag);
    EXPECT_TRUE(
        read(tag + "-create").startsWith(QString::fromStdString("CREATE TABLE " + t.quoted)))
        << read(tag + "-create").toStdString();
    EXPECT_EQ(read(tag + "-new-query").toStdString(),
              "SELECT *\nFROM " + t.quoted + "\nLIMIT 100;");
    EXPECT_EQ(read(tag + "-apply").trimmed().toStdString(), "Apply");
    // The text compared stops after the equals sign and leaves the spelling of the key value open.
    // The condition names id directly, unlike the tableoid and ctid lookup expected on PostgreSQL.
    EXPECT_TRUE(read(tag + "-confirm")
                    .contains(QString::fromStdString("UPDATE " + quoted_db + "." + t.quoted +
                                                     " SET `v` = '" + t.value + "' WHERE `id` = ")))
        << read(tag + "-confirm").toStdString();
    EXPECT_EQ(db.cell("SELECT v FROM " + t.quoted + " WHERE id = 1"), t.value);
  }
  // Only the dotted table has a second row, so this check stands outside the loop.
  EXPECT_EQ(db.cell("SELECT v FROM `my.t` WHERE id = 2"), "kept");
  EXPECT_EQ(read("status").trimmed(), "0") << why();
}

}  // namespace
