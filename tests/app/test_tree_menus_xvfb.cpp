// The schema object menus of the real program's sidebar under Xvfb, as a
// person uses them: a right click on a row of the tree, a click on an entry
// of the menu that opens, then the toast, the clipboard (xclip) and the new
// query tab's editor read back; a double click on a trigger opens its
// definition. PostgreSQL and MariaDB test servers, a database per case.
#include <gtest/gtest.h>

#include <QStandardPaths>

#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

using quarn_test::ScratchDatabase;

// Shell helpers over the shared prelude:
//   row_click ID [B] clicks that row with button B (3 by default)
//   entry_click L    waits for an open menu's entry L and clicks it
//   entries          the number of entries of the open menu
//   no_menu          waits until no menu is open
//   toast TEXT       waits for a toast reading exactly TEXT
//   editor_text      the shown query editor's text, through the clipboard
const char* const kHelpers = R"SH(
row_click() {
  no_menu || return 1
  for i in $(seq 1 100); do yy=$(row_y "$1") && break; sleep 0.1; done
  [ -n "$yy" ] || return 1
  x=$(widget tree | cut -f2)
  if [ "${2:-3}" = double ]; then
    xdotool mousemove $((x + 70)) "$yy" click --repeat 2 --delay 60 1
  else
    xdotool mousemove $((x + 70)) "$yy" click "${2:-3}"
  fi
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
entries() {
  for i in $(seq 1 100); do widgets; grep -q "^@entry	" "$P/widgets" && break; sleep 0.1; done
  grep -c "^@entry	" "$P/widgets"
}
no_menu() {
  for i in $(seq 1 100); do widgets; grep -q "^@entry	" "$P/widgets" || return 0; sleep 0.1; done
  return 1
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
# A step that fails ends the run with its code and keeps the widget tree.
fail() { widgets; cp "$P/widgets" "$T/fail"; kill $pid; exit "$1"; }
)SH";

class TreeMenusXvfb : public quarn_test::XvfbApp {
 protected:
  void SetUp() override {
    XvfbApp::SetUp();
    ASSERT_FALSE(QStandardPaths::findExecutable("xclip").isEmpty()) << "xclip is missing";
  }
};

TEST_F(TreeMenusXvfb, PostgresCountCopyDefinitionAndNewQueryFromTheSidebar) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  make_menu_objects(db);
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
set -x
exec 2>>"$T/trace"
start
win 'Quarn — Tree' || { kill $pid; exit 90; }
for i in $(seq 1 150); do widget tree | grep -q 'obj-sales.stamp:' && break; sleep 0.1; done
widgets; cp "$P/widgets" "$T/tree"
# The table's menu: its entries, then the exact count.
row_click obj-orders || fail 93
entries > "$T/table_entries"
grep "^@entry	" "$P/widgets" | cut -f2 > "$T/table_labels"
shot "tree-menu-table"
entry_click "Count Rows (exact)" || fail 96
toast "orders: 1,234,567 rows" || fail 91
# The view's CREATE on the clipboard.
echo nothing | xclip -selection clipboard
row_click obj-recent || fail 94
entry_click "Copy CREATE" || fail 95
toast "CREATE statement copied" || fail 92
xclip -o -selection clipboard > "$T/clip"
# A double click on the trigger: its definition in a new query tab.
before=$(tab_count)
row_click obj-sales.stamp double || fail 97
for i in $(seq 1 100); do [ "$(tab_count)" -gt "$before" ] && break; sleep 0.1; done
sleep 0.3
editor_text > "$T/definition"
# New Query Here on the table of sales.
before=$(tab_count)
row_click obj-sales.orders || fail 98
entry_click "New Query Here" || fail 99
for i in $(seq 1 100); do [ "$(tab_count)" -gt "$before" ] && break; sleep 0.1; done
sleep 0.3
editor_text > "$T/new_query"
quit
)SH";
  const int status = run(script, {"QUARN_DEV_URL=" + QString::fromStdString(db.url_text()),
                                  "QUARN_DEV_NAME=Tree", "QUARN_DEV_THEME=dark"});
  ASSERT_EQ(status, 0) << read("trace").toStdString() << read("fail").toStdString() << why();
  EXPECT_EQ(read("table_entries").trimmed(), "11");
  EXPECT_EQ(read("table_labels").trimmed().split('\n'),
            (QStringList{"Open Data", "Open Structure", "Show in Diagram", "Join with…",
                         "New Query Here", "Export Data…", "Dump to SQL File…", "Copy Name",
                         "Copy CREATE", "Count Rows (exact)", "Refresh"}));
  EXPECT_TRUE(read("clip").startsWith("CREATE")) << read("clip").toStdString();
  EXPECT_TRUE(read("clip").contains("recent")) << read("clip").toStdString();
  EXPECT_TRUE(read("definition").startsWith("CREATE TRIGGER stamp"))
      << read("definition").toStdString();
  EXPECT_EQ(read("new_query").toStdString(), "SELECT *\nFROM \"sales\".\"orders\"\nLIMIT 100;");
  EXPECT_EQ(read("status").trimmed(), "0") << why();
}

TEST_F(TreeMenusXvfb, MariadbTableMenuHasTwelveEntries) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE orders (id INT PRIMARY KEY)");
  db.run("INSERT INTO orders SELECT seq FROM seq_1_to_1234");
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
set -x
exec 2>>"$T/trace"
start
win 'Quarn — Shop' || { kill $pid; exit 90; }
for i in $(seq 1 150); do widget tree | grep -q 'obj-orders:' && break; sleep 0.1; done
row_click obj-orders || fail 93
entries > "$T/table_entries"
grep "^@entry	" "$P/widgets" | cut -f2 > "$T/table_labels"
entry_click "Count Rows (exact)" || fail 96
toast "orders: 1,234 rows" || fail 91
quit
)SH";
  const int status = run(script, {"QUARN_DEV_URL=" + QString::fromStdString(db.url_text()),
                                  "QUARN_DEV_NAME=Shop", "QUARN_DEV_THEME=light"});
  ASSERT_EQ(status, 0) << read("trace").toStdString() << read("fail").toStdString() << why();
  EXPECT_EQ(read("table_entries").trimmed(), "12");
  EXPECT_EQ(read("table_labels").trimmed().split('\n'),
            (QStringList{"Open Data", "Open Structure", "Show in Diagram", "Join with…",
                         "New Query Here", "Export Data…", "Dump to SQL File…", "Back Up Table…",
                         "Copy Name", "Copy CREATE", "Count Rows (exact)", "Refresh"}));
  EXPECT_EQ(read("status").trimmed(), "0") << why();
}

}  // namespace
