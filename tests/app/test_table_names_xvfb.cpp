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
fail() { widgets; cp "$P/widgets" "$T/fail"; kill $pid; exit "$1"; }
)SH";

class TableNamesXvfb : public quarn_test::XvfbApp {
 protected:
  void SetUp() override {
    XvfbApp::SetUp();
    ASSERT_FALSE(QStandardPaths::findExecutable("xclip").isEmpty()) << "xclip is missing";
  }
};

TEST_F(TableNamesXvfb, ADotInANameNamesThatTableOnly) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE SCHEMA my");
  db.run("CREATE TABLE my.t (id int PRIMARY KEY, v text)");
  db.run("CREATE TABLE public.\"my.t\" (id int PRIMARY KEY, v text)");
  db.run("INSERT INTO my.t VALUES (1, 'schema my')");
  db.run("INSERT INTO public.\"my.t\" VALUES (1, 'in public'), (2, 'second')");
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
  const int status = run(script, {"QUARN_DEV_URL=" + QString::fromStdString(db.url_text()),
                                  "QUARN_DEV_NAME=Names", "QUARN_DEV_THEME=dark"});
  ASSERT_EQ(status, 0) << read("trace").toStdString() << read("fail").toStdString() << why();
  // In public's group the dotted name shows quoted; in my's group, bare.
  const QString tree = read("tree");
  EXPECT_TRUE(tree.contains("obj-\"my.t\":\"my.t\":")) << tree.toStdString();
  EXPECT_TRUE(tree.contains("obj-my.t:t:")) << tree.toStdString();
  EXPECT_EQ(read("new_query").toStdString(), "SELECT *\nFROM \"my.t\"\nLIMIT 100;");
  EXPECT_EQ(read("pill").trimmed().toStdString(), "editable · \"my.t\"");
  // The statement asked about names the table the rows were read from.
  EXPECT_TRUE(read("confirm").contains("UPDATE \"public\".\"my.t\" SET \"v\" = 'edited'"))
      << read("confirm").toStdString();
  EXPECT_EQ(db.cell("SELECT v FROM public.\"my.t\" WHERE id = 1"), "edited");
  EXPECT_EQ(db.cell("SELECT v FROM public.\"my.t\" WHERE id = 2"), "second");
  // The other table, whose "schema.table" reads the same, is untouched.
  EXPECT_EQ(db.cell("SELECT v FROM my.t WHERE id = 1"), "schema my");
  EXPECT_EQ(read("status").trimmed(), "0") << why();
}

}  // namespace
