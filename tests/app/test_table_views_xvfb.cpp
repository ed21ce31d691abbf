// The table tab's other views in the real program under Xvfb: the estimate,
// Count and Last; foreign keys across schemas with Back; indexes, the
// definition, the structure designer, the inspector on a row, the notice of
// a table without key and the pill of a view. Screenshots, dark and light,
// are kept as artefacts.
#include <gtest/gtest.h>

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

class TableViewsXvfb : public quarn_test::XvfbApp, public testing::WithParamInterface<const char*> {
 protected:
  int go(const ScratchDatabase& db, const QString& body, QStringList extra) {
    extra << "QUARN_DEV_URL=" + QString::fromStdString(db.url_text())
          << "QUARN_DEV_THEME=" + QString(GetParam()) << "THEME=" + QString(GetParam());
    return run(QString::fromUtf8(kHelpers) + "set -x\nexec 2>>\"$T/trace\"\n" + body, extra);
  }
  std::string trace() const { return (read("trace") + err()).toStdString(); }
};

// An estimate from the catalog until Count; Last goes to the last page.
TEST_P(TableViewsXvfb, CountAndLastPage) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE n AS SELECT g AS id FROM generate_series(1, 12345) AS g");
  db.run("ANALYZE n");
  const QString script = R"SH(
start
win "Quarn"
wait_text pg-range 'Rows 1–300' || exit 10
wait_text pg-total 'of ~12.3K' || exit 11
click_widget count
wait_text pg-total 'of 12,345' || exit 12
click_widget pg-last
wait_text pg-range 'Rows 12,301–12,345' || exit 13
shot "table_last_page_$THEME"
quit
)SH";
  ASSERT_EQ(go(db, script, {"QUARN_DEV_TABLE=n"}), 0) << trace() << why();
  EXPECT_EQ(db.cell("SELECT count(*) FROM n"), "12345");
}

// Foreign keys across schemas: a Foreign keys row opens the table of its
// key; a referencing cell opens the referenced row filtered, with Back.
TEST_P(TableViewsXvfb, ForeignKeysLeadToTheirTables) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE SCHEMA sales");
  db.run("CREATE TABLE customers (id INT PRIMARY KEY, name TEXT)");
  db.run("CREATE TABLE sales.orders (id INT PRIMARY KEY, customer_id INT REFERENCES customers)");
  db.run("CREATE TABLE items (id INT PRIMARY KEY, order_id INT REFERENCES sales.orders)");
  db.run("INSERT INTO customers VALUES (1, 'ann'), (2, 'bob')");
  db.run("INSERT INTO sales.orders VALUES (10, 2)");
  db.run("INSERT INTO items VALUES (100, 10)");
  const QString script = R"SH(
start
win "Quarn"
wait_text pg-range 'Rows 1–1' || exit 10
click_widget s-fk
wait_widget fk-grid || exit 11
sleep 0.5
shot "table_fks_$THEME"
line=$(widget fk-grid); gx=$(echo "$line" | cut -f2); gy=$(echo "$line" | cut -f3)
xdotool mousemove $((gx + 60)) $((gy + 40)) click --repeat 2 --delay 80 1
wait_text table-tab 'sales.orders' || exit 12
wait_text pg-range 'Rows 1–1' || exit 13
widgets; [ -z "$(widget back)" ] || exit 14
# The customer cell's menu opens the customer it refers to.
line=$(widget data-grid); gx=$(echo "$line" | cut -f2); gy=$(echo "$line" | cut -f3)
xdotool mousemove $((gx + 110)) $((gy + 40)) click 1
sleep 0.3
xdotool click 3
entry_click 'Open Referenced Row in customers' || exit 15
wait_text table-tab 'customers' || exit 16
wait_text pg-range 'Rows 1–1' || exit 17
wait_text f-value-0 '2' || exit 18
wait_widget back || exit 19
shot "table_follow_$THEME"
click_widget back
wait_text table-tab 'sales.orders' || exit 20
quit
)SH";
  ASSERT_EQ(go(db, script, {"QUARN_DEV_TABLE=items"}), 0) << trace() << why();
}

// The views of a MariaDB table: indexes, the definition copied as the
// server writes it, the structure designer, the inspector on a row, the
// notice of a table without key and the pill of a view.
TEST_P(TableViewsXvfb, StructureViewsAndNotices) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE parent (id INT PRIMARY KEY) ENGINE=InnoDB");
  db.run(
      "CREATE TABLE child (id INT PRIMARY KEY, parent_id INT, label VARCHAR(20), KEY by_label "
      "(label), FOREIGN KEY (parent_id) REFERENCES parent (id)) ENGINE=InnoDB");
  db.run("INSERT INTO parent VALUES (1)");
  db.run("INSERT INTO child VALUES (1, 1, 'first')");
  db.run("CREATE TABLE loose (a INT, b VARCHAR(10))");
  db.run("INSERT INTO loose VALUES (1, 'x')");
  db.run("CREATE VIEW seen AS SELECT id, label FROM child");
  const QString views = R"SH(
start
win "Quarn"
wait_text pg-range 'Rows 1–1' || exit 10
# The inspector follows the grid's row.
line=$(widget data-grid); gx=$(echo "$line" | cut -f2); gy=$(echo "$line" | cut -f3)
xdotool mousemove $((gx + 60)) $((gy + 40)) click 1
wait_text insp0-name 'id' || exit 11
wait_text insp2-value 'first' || exit 12
shot "table_inspector_$THEME"
click_widget s-idx
wait_widget indexes-grid || exit 13
sleep 0.4
shot "table_indexes_$THEME"
click_widget s-ddl
wait_widget copy-ddl || exit 14
sleep 0.4
shot "table_ddl_$THEME"
click_widget copy-ddl
toast_seen 'DDL copied' || exit 15
xclip -o -selection clipboard > "$T/ddl"
click_widget s-struct
wait_text d-cols 'Columns 3' || exit 16
sleep 0.3
shot "table_structure_$THEME"
quit
)SH";
  ASSERT_EQ(go(db, views, {"QUARN_DEV_TABLE=child"}), 0) << trace() << why();
  EXPECT_EQ(read("ddl").toStdString(), db.cell("SHOW CREATE TABLE child", 1));
  const QString keyless = R"SH(
start
win "Quarn"
wait_widget keyless-notice || exit 20
wait_text keyless-text 'No primary or unique key — edits would match rows on every column.' || exit 21
widgets; [ -z "$(widget add-row)" ] || exit 22
sleep 0.3
shot "table_keyless_$THEME"
click_widget allow-edit
wait_widget add-row || exit 23
widgets; [ -z "$(widget keyless-notice)" ] || exit 24
quit
)SH";
  ASSERT_EQ(go(db, keyless, {"QUARN_DEV_TABLE=loose"}), 0) << trace() << why();
  const QString view = R"SH(
start
win "Quarn"
wait_text pg-range 'Rows 1–1' || exit 30
wait_text readonly-pill 'View · read-only' || exit 31
widgets; [ -z "$(widget s-idx)" ] && [ -z "$(widget s-fk)" ] || exit 32
sleep 0.3
shot "table_view_$THEME"
quit
)SH";
  ASSERT_EQ(go(db, view, {"QUARN_DEV_TABLE=seen"}), 0) << trace() << why();
}

INSTANTIATE_TEST_SUITE_P(Themes, TableViewsXvfb, testing::Values("dark", "light"));

}  // namespace
