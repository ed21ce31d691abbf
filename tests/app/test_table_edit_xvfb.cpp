// Staged edits of the table tab in the real program under Xvfb: the
// development edit and commit, the production confirmation, a commit the
// server refuses half-way (InnoDB rolls back, MyISAM keeps what ran), and
// page loads refused while edits are staged. The server is read back after
// each step.
#include <gtest/gtest.h>

#include <QFile>
#include <chrono>
#include <thread>

#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

using quarn_test::ScratchDatabase;

// Shell functions put before each script. The waits poll every 0.1 s and return 1 on giving up,
// which lets a script turn each failed step into its own exit code. toasts counts the matching
// toasts in one listing, so asking for two needs both present at once, and its text is used as a
// grep pattern. cell takes a row to be 24 pixels high with the first one clicked 40 below the
// grid's top: row 4 is clicked at 40 + 4 * 24 = 136.
const char* const kHelpers = R"SH(
wait_text() {
  for i in $(seq 1 150); do [ "$(text_of "$1")" = "$2" ] && return 0; sleep 0.1; done
  echo "waited for $1 = $2, saw: $(text_of "$1")" >&2
  return 1
}
# At least N toasts reading TEXT.
toasts() {
  for i in $(seq 1 100); do
    widgets
    [ "$(grep -c "^kit-toast	.*	$1$" "$P/widgets")" -ge "$2" ] && return 0
    sleep 0.1
  done
  echo "fewer than $2 toasts $1" >&2; grep -E 'kit-toast|^m-|err-' "$P/widgets" >&2
  return 1
}
# A point of the data grid: its left edge plus X, its top plus Y.
grid_click() {
  line=$(widget data-grid); [ -n "$line" ] || return 1
  gx=$(echo "$line" | cut -f2); gy=$(echo "$line" | cut -f3)
  xdotool mousemove $((gx + $1)) $((gy + $2)) click 1
}
# The cell of row R (from 0) in the first column, then Right C times.
cell() {
  grid_click 60 $((40 + $1 * 24)) || return 1
  sleep 0.2
  for k in $(seq 1 "$2"); do xdotool key Right; done
}
type_cell() {
  xdotool key Return; sleep 0.2
  xdotool key ctrl+a
  xdotool type --delay 30 "$1"
  xdotool key Return; sleep 0.2
}
)SH";

class TableEditXvfb : public quarn_test::XvfbApp {
 protected:
  // The list is taken by value because the database address and, unless the caller named a theme,
  // the dark one are appended to it. Tracing starts after the helpers are defined, and the shell's
  // stderr then goes to the file that trace() reads back for failure messages.
  int go(const ScratchDatabase& db, const QString& body, QStringList extra) {
    extra << "QUARN_DEV_URL=" + QString::fromStdString(db.url_text());
    if (!extra.join(' ').contains("QUARN_DEV_THEME")) extra << "QUARN_DEV_THEME=dark";
    return run(QString::fromUtf8(kHelpers) + "set -x\nexec 2>>\"$T/trace\"\n" + body, extra);
  }
  std::string trace() const { return (read("trace") + err()).toStdString(); }
};

// The rows are inserted without an id, so in the new table they get 1 to 6 and the next one gets
// 7. The code column is unique and has a default, so only one row can be added with that default.
void make_items(ScratchDatabase& db, const char* engine) {
  db.run(std::string("CREATE TABLE items (id INT AUTO_INCREMENT PRIMARY KEY, code VARCHAR(10) "
                     "NOT NULL DEFAULT 'new', note VARCHAR(40) NOT NULL DEFAULT '', qty INT NOT "
                     "NULL DEFAULT 0, UNIQUE KEY (code)) ENGINE=") +
         engine);
  db.run(
      "INSERT INTO items (code, qty, note) VALUES ('a', 1, 'n1'), ('b', 2, 'n2'), ('c', 3, 'n3'), "
      "('d', 4, 'n4'), ('e', 5, 'n5'), ('f', 6, 'n6')");
}

// The development edit: one update, one deletion and one new row, committed
// together; the history records them from the grid.
TEST_F(TableEditXvfb, TheDevelopmentEditIsCommitted) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  make_items(db, "InnoDB");
  // The script stages nothing itself: the edit and the commit are asked for through the QUARN_DEV
  // variables, and it only answers the question that follows.
  const QString script = R"SH(
start
win "Quarn"
# Safe mode, on by default, asks first.
wait_text m-title 'This will update 1 row, insert 1 row, delete 1 row.' || exit 12
wait_text m-ok 'Commit' || exit 13
click_widget m-ok
toasts 'Committed · 3 rows affected' 1 || exit 10
wait_text pg-range 'Rows 1–6' || exit 11
quit
)SH";
  ASSERT_EQ(go(db, script, {"QUARN_DEV_TABLE=items", "QUARN_DEV_EDIT=1", "QUARN_DEV_COMMIT=1"}), 0)
      << trace() << why();
  EXPECT_EQ(db.cell("SELECT note FROM items WHERE id = 2"), "edited value");
  EXPECT_EQ(db.cell("SELECT COUNT(*) FROM items WHERE id = 4"), "0");
  // One row deleted and one added leave 6 again, so the count alone proves little; the missing id
  // 4 and the new id 7 show that both happened.
  EXPECT_EQ(db.cell("SELECT COUNT(*) FROM items"), "6");
  EXPECT_EQ(db.cell("SELECT code FROM items WHERE id = 7"), "new");
  const QString history = read(data_dir() + "/history.jsonl");
  EXPECT_GE(history.count("\"origin\":\"grid\""), 3) << history.toStdString();
}

class TableEditThemes : public TableEditXvfb, public testing::WithParamInterface<const char*> {};

// On production the commit asks first, in the danger colour, and nothing
// changes until it is confirmed.
TEST_P(TableEditThemes, ProductionAsksBeforeCommitting) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  make_items(db, "InnoDB");
  const QString script = R"SH(
start
win "Quarn"
wait_text m-title 'This will update 1 row, insert 1 row, delete 1 row on a Production connection.' || exit 10
wait_text m-ok 'Commit on Production' || exit 11
wait_widget m-danger-icon || exit 12
sleep 0.3
shot "table_commit_production_$THEME"
echo asked > "$T/asked"
for i in $(seq 1 100); do [ -e "$T/checked" ] && break; sleep 0.1; done
click_widget m-ok
toasts 'Committed · 3 rows affected' 1 || exit 13
quit
)SH";
  // The server is read while the question is open.
  std::thread check([&] {
    // The script and this thread take turns through files: the script writes "asked" once the
    // question is open, and waits for "checked" before it confirms. The wait here ends after about
    // 60 s even if "asked" never comes, so the join below can't hang on a script that failed
    // early.
    const QString asked = dir_.filePath("asked");
    for (int i = 0; i < 600 && !QFile::exists(asked); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    QFile f(dir_.filePath("before"));
    if (f.open(QIODevice::WriteOnly)) {
      f.write(QByteArray::fromStdString(db.cell("SELECT COUNT(*) FROM items WHERE id = 4") + " " +
                                        db.cell("SELECT note FROM items WHERE id = 2")));
    }
    f.close();
    // Created last, after both reads are written and closed, because the script clicks as soon as
    // it sees this file. It waits only about 10 s for it and then clicks anyway.
    QFile done(dir_.filePath("checked"));
    (void)done.open(QIODevice::WriteOnly);
  });
  const int status = go(db, script,
                        {"QUARN_DEV_TABLE=items", "QUARN_DEV_EDIT=1", "QUARN_DEV_COMMIT=1",
                         "QUARN_DEV_ENV=production", "QUARN_DEV_THEME=" + QString(GetParam()),
                         "THEME=" + QString(GetParam())});
  // Joined before the assertion, which returns from the test on failure: destroying a thread that
  // is still joinable ends the program, and this one uses db by reference.
  check.join();
  ASSERT_EQ(status, 0) << trace() << why();
  // One row with id 4 and the old note on id 2: neither the deletion nor the update had reached
  // the server.
  EXPECT_EQ(read("before").toStdString(), "1 n2");
  EXPECT_EQ(db.cell("SELECT note FROM items WHERE id = 2"), "edited value");
  EXPECT_EQ(db.cell("SELECT COUNT(*) FROM items WHERE id = 4"), "0");
}

INSTANTIATE_TEST_SUITE_P(Themes, TableEditThemes, testing::Values("dark", "light"));

class TableEditEngines : public TableEditXvfb, public testing::WithParamInterface<const char*> {};

// The second of two updates breaks the unique key: the commit fails with
// the engine's own title and the edits stay staged.
TEST_P(TableEditEngines, AFailedCommitKeepsTheEdits) {
  const std::string engine = GetParam();
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  make_items(db, engine.c_str());
  // CHECKSUM TABLE answers with the table's name and then the checksum, hence column 1.
  const std::string sum_before = db.cell("CHECKSUM TABLE items", 1);
  const QString title = engine == "InnoDB"
                            ? "Commit failed — the transaction was rolled back"
                            : "Commit failed — the statements before it stayed applied";
  // Row 0 gets the free code 'z' and row 1 gets 'c', which id 3 already holds, so the first update
  // can run and the second hits the unique key. The order matters for MyISAM, where the first must
  // have taken effect. The count is read again after the error is closed to show that both edits
  // are still staged. The program is then killed with them pending, and the script gives its own
  // 0.
  const QString script = R"SH(
start
win "Quarn"
wait_text pg-range 'Rows 1–6' || exit 10
sleep 0.5
cell 0 1
type_cell 'z'
cell 1 1
type_cell 'c'
wait_text edit-count '2 changes' || exit 11
xdotool key ctrl+s
wait_text m-title 'This will update 2 rows.' || exit 14
click_widget m-ok
wait_text m-title "$TITLE" || exit 12
click_widget m-cancel
sleep 0.3
wait_text edit-count '2 changes' || exit 13
kill $pid; wait $pid; exit 0
)SH";
  ASSERT_EQ(go(db, script, {"QUARN_DEV_TABLE=items", "TITLE=" + title}), 0) << trace() << why();
  // The rollback is checked on the whole table, so a change in another row or column would show
  // too.
  if (engine == "InnoDB") {
    EXPECT_EQ(db.cell("CHECKSUM TABLE items", 1), sum_before);
  } else {
    // The first update ran and stays.
    EXPECT_EQ(db.cell("SELECT code FROM items WHERE id = 1"), "z");
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, TableEditEngines, testing::Values("InnoDB", "MyISAM"));

// While a deletion is staged no action loads another page; the commit then
// removes exactly the row it was staged on.
TEST_F(TableEditXvfb, StagedEditsHoldThePage) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE big (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
  std::string values;
  // Builds one multi-row INSERT, "(1,1),(2,2),...,(7,0)" and on to 1000, enough for several pages
  // of 300.
  for (int i = 1; i <= 1000; ++i) {
    values += (values.empty() ? "(" : ",(") + std::to_string(i) + "," + std::to_string(i % 7) + ")";
  }
  db.run("INSERT INTO big VALUES " + values);
  // The deletion is staged on the fifth row, id 5. Next page, a click in the grid's header (14
  // pixels down, above the first row), another page size and reload are then tried in turn. Each
  // must add one more toast, so the expected number climbs from 1 to 4, and the range must still
  // read as before.
  const QString script = R"SH(
start
win "Quarn"
wait_text pg-range 'Rows 1–300' || exit 10
sleep 0.5
cell 4 0
xdotool key BackSpace
wait_text edit-count '1 change' || exit 11
M='Commit or discard the staged changes first'
click_widget pg-next
toasts "$M" 1 || exit 12
grid_click 110 14
toasts "$M" 2 || exit 13
click_widget pagesize
entry_click 100 || exit 14
toasts "$M" 3 || exit 15
click_widget reload
toasts "$M" 4 || exit 16
wait_text pg-range 'Rows 1–300' || exit 17
click_widget e-commit
wait_text m-title 'This will delete 1 row.' || exit 19
click_widget m-ok
toasts 'Committed · 1 row affected' 1 || exit 18
quit
)SH";
  ASSERT_EQ(go(db, script, {"QUARN_DEV_TABLE=big"}), 0) << trace() << why();
  // 999 rows left and no id 5 together mean that this row, and no other, was removed.
  EXPECT_EQ(db.cell("SELECT COUNT(*) FROM big"), "999");
  EXPECT_EQ(db.cell("SELECT COUNT(*) FROM big WHERE id = 5"), "0");
}

}  // namespace
