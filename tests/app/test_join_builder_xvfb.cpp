// The join builder as a person uses it, in the real program under Xvfb on
// MariaDB and PostgreSQL: opened from a query tab's "Join" on the statement
// under the caret, tables added, a kind changed, the SQL copied and run; row
// counts of the join in focus, the kind tiles, and a count stopped at its
// limit. Read back through the widget tree, the clipboard (xclip), the
// servers' own clients and screenshots.
#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <string>

#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

using quarn_test::ScratchDatabase;

// Shell helpers beside the shared ones.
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
client() {
  if [ "$KIND" = pg ]; then psql "$DB_URL" -At -F "$(printf '\t')" -P null=NULL -c "$1"
  else mariadb -h 127.0.0.1 -P "$MY_PORT" -u "$MY_USER" -p"$MY_PW" -B -N "$DB_NAME" -e "$1"; fi
}
)SH";

// The shop of these checks: customers 1-3; orders 10 and 11 of customer 1,
// 12 of customer 2, 13 of nobody; three order items on two products; a view
// that sleeps.
void make_jb(ScratchDatabase& db, bool pg, bool slow = true) {
  // Referenced tables come before the tables that point at them, and the rows below follow the
  // same order; otherwise the foreign keys would make the server refuse a statement.
  db.run("CREATE TABLE customers (id INT PRIMARY KEY, name VARCHAR(20))");
  db.run(
      "CREATE TABLE orders (id INT PRIMARY KEY, customer_id INT, FOREIGN KEY (customer_id) "
      "REFERENCES customers (id))");
  db.run("CREATE TABLE products (id INT PRIMARY KEY, title VARCHAR(20))");
  db.run(
      "CREATE TABLE order_items (id INT PRIMARY KEY, order_id INT, product_id INT, FOREIGN KEY "
      "(order_id) REFERENCES orders (id), FOREIGN KEY (product_id) REFERENCES products (id))");
  db.run("INSERT INTO customers VALUES (1, 'Ann'), (2, 'Bo'), (3, 'Cy')");
  // Order 13 has a NULL customer_id, which the foreign key allows and no ON condition can match,
  // and customer 3 has no order. So each side of that join has one row without a partner.
  db.run("INSERT INTO orders VALUES (10, 1), (11, 1), (12, 2), (13, NULL)");
  db.run("INSERT INTO products VALUES (100, 'pen'), (101, 'ink')");
  db.run("INSERT INTO order_items VALUES (1000, 10, 100), (1001, 11, 101), (1002, 12, 100)");
  if (!slow) return;
  // The view has the columns of orders, so it can be joined the same way, but reading it takes at
  // least 10 s, longer than the 8 s a count may run. PostgreSQL sleeps in a function in FROM;
  // MariaDB sleeps in the WHERE, where SLEEP gives 0 after its full time, so the rows still pass.
  db.run(pg ? "CREATE VIEW slow AS SELECT o.id, o.customer_id FROM orders o, pg_sleep(10)"
            : "CREATE VIEW slow AS SELECT id, customer_id FROM orders WHERE SLEEP(10) = 0");
}

struct Server {
  const char* env;
  // Reaches the scripts as KIND, where client picks psql for pg and mariadb for anything else. It
  // also ends the test names, so it has to stay unique and alphanumeric.
  const char* kind;  // "pg" or "my"
};

class JoinBuilderXvfb : public quarn_test::XvfbApp, public testing::WithParamInterface<Server> {
 protected:
  // psql takes the scratch database's URL whole, while mariadb gets user, password and port as
  // separate options, so they are cut from the server's URL. If u:p@db:3306/x follows the scheme,
  // the login is u:p and the port 3306.
  QStringList server_env(const ScratchDatabase& db) const {
    const QString base = qEnvironmentVariable(GetParam().env);
    const QString rest = base.mid(base.indexOf("://") + 3);
    // The last @ ends the login, so a password may hold an @ itself. MY_PW below likewise takes
    // everything after the first colon, so later colons stay in it.
    const QString login = rest.left(rest.lastIndexOf('@'));
    const QString host = rest.mid(rest.lastIndexOf('@') + 1);
    const QString port = host.mid(host.indexOf(':') + 1).section('/', 0, 0);
    // QUARN_DEV_NAME has to match the window title the scripts wait for, 'Quarn — Shop'; with
    // another name that wait fails and the script exits with 90.
    return {"QUARN_DEV_URL=" + QString::fromStdString(db.url_text()),
            "DB_URL=" + QString::fromStdString(db.url_text()),
            "DB_NAME=" + QString::fromStdString(db.name()),
            QString("KIND=") + GetParam().kind,
            "QUARN_DEV_NAME=Shop",
            "MY_USER=" + login.section(':', 0, 0),
            "MY_PW=" + login.section(':', 1),
            "MY_PORT=" + port};
  }
  bool pg() const { return std::string(GetParam().kind) == "pg"; }
};

// Makes two row listings comparable whatever order the rows came in, since the join has no ORDER
// BY. Empty lines go and the result has no closing newline, so three rows count as 2 newlines.
QString sorted_lines(const QString& text) {
  QStringList lines = text.split('\n', Qt::SkipEmptyParts);
  for (QString& l : lines) l = l.trimmed();
  lines.sort();
  return lines.join('\n');
}

const char* const kFourTables =
    "SELECT o.*, c.*, oi.*, p.*\n"
    "FROM orders o\n"
    "LEFT JOIN customers c ON c.id = o.customer_id\n"
    "INNER JOIN order_items oi ON oi.order_id = o.id\n"
    "INNER JOIN products p ON p.id = oi.product_id\n"
    "LIMIT 100;";

// "Join" on the statement under the caret, two tables added, the first join
// made LEFT; Copy gives the preview's text, Run puts it under the statement
// and runs it.
TEST_P(JoinBuilderXvfb, FromTheEditorToARun) {
  ScratchDatabase db(GetParam().env);
  ASSERT_FALSE(db.name().empty());
  make_jb(db, pg(), false);
  // The three Left keys leave the caret inside the statement when Join is pressed. Each wait that
  // fails kills the program and exits with a number of its own, 90 to 96, which tells the step
  // that was not reached. The builder gets about 10 s to close after Run.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Shop' || { kill $pid; exit 90; }
wait_widget join-builder || { kill $pid; exit 91; }
sleep 1
xdotool type --delay 10 'SELECT * FROM orders o JOIN customers c ON c.id = o.customer_id'
xdotool key Left Left Left
click_widget join-builder
wait_widget jb-add-table || { kill $pid; exit 92; }
text_of jb-base-btn > "$T/base"
text_of jb-t0-btn > "$T/joined"
click_widget jb-add-table
wait_widget jb-step-1 || { kill $pid; exit 93; }
click_widget jb-add-table
wait_widget jb-step-2 || { kill $pid; exit 94; }
click_widget jb-kind-0
entry_click 'Left join' || { kill $pid; exit 95; }
wait_text jb-kind-0 LEFT || { kill $pid; exit 96; }
click_widget jb-copy
sleep 0.5
xclip -o -selection clipboard > "$T/clip"
widgets; grep -c 'Join SQL copied' "$P/widgets" > "$T/toast"
shot "join-builder-four-tables-$KIND"
client "$(cat "$T/clip")" > "$T/client_rows"
click_widget jb-run
for i in $(seq 1 100); do [ -z "$(widget jb-run)" ] && break; sleep 0.1; done
widget jb-run > "$T/still_open"
sleep 2
click_widget data-grid
xdotool key ctrl+a ctrl+c
sleep 0.5
xclip -o -selection clipboard > "$T/rows"
line=$(widget query-editor); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
xdotool mousemove $((x + 60)) $((y + 10)) click 1
xdotool key ctrl+a ctrl+c
sleep 0.5
xclip -o -selection clipboard > "$T/editor"
quit
)SH";
  ASSERT_EQ(run(script, server_env(db)), 0) << why();
  EXPECT_EQ(read("base").trimmed(), "orders");
  EXPECT_EQ(read("joined").trimmed(), "customers");
  EXPECT_EQ(read("clip").toStdString(), kFourTables);
  EXPECT_EQ(read("toast").trimmed(), "1") << why();
  EXPECT_EQ(read("still_open").trimmed(), "");
  EXPECT_EQ(read("editor").toStdString(),
            std::string("SELECT * FROM orders o JOIN customers c ON c.id = "
                        "o.customer_id;\n\n") +
                kFourTables + "\n");
  const QString client_rows = sorted_lines(read("client_rows"));
  // Three rows, so two newlines. The LEFT JOIN keeps order 13 without a customer, but the INNER
  // JOIN on order_items then drops it, and items 1000, 1001 and 1002 give one row each.
  EXPECT_EQ(client_rows.count('\n'), 2) << client_rows.toStdString();
  EXPECT_EQ(sorted_lines(read("rows")).toStdString(), client_rows.toStdString()) << why();
}

// Counts of orders and customers, the LEFT ANTI tile, and a press that finds
// the counts known.
TEST_P(JoinBuilderXvfb, CountsAndKindTiles) {
  ScratchDatabase db(GetParam().env);
  ASSERT_FALSE(db.name().empty());
  make_jb(db, pg());
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Shop' || { kill $pid; exit 90; }
wait_widget jb-count-status || { kill $pid; exit 91; }
text_of jb-count-status > "$T/count_text"
text_of jb-diagram > "$T/diagram"
shot "join-builder-counts-$KIND-$SHOT_THEME"
click_widget jb-tile-4
wait_text jb-kind-pill 'LEFT JOIN' || { kill $pid; exit 92; }
text_of jb-count-status > "$T/count_text_after"
click_widget jb-count
sleep 1
grep '^\[join\] count: ' "$T/err" > "$T/counts"
client "$(head -1 "$T/counts" | sed 's/^\[join\] count: //')" > "$T/client_counts"
quit
)SH";
  // The script runs whole for each theme on the same tables, which it only reads; SHOT_THEME keeps
  // the two screenshots under different names.
  for (const char* theme : {"dark", "light"}) {
    QStringList extra = server_env(db);
    extra << "QUARN_DEV_JOIN=orders,customers"
          << "QUARN_DEV_JOIN_COUNTS=1" << QString("QUARN_DEV_THEME=") + theme
          << QString("SHOT_THEME=") + theme;
    ASSERT_EQ(run(script, extra), 0) << why();
    // Order 13 has no customer; orders 10 and 11 pair with customer 1 and 12 with customer 2;
    // customer 3 has no order. That gives 1, 3 and 1.
    const QString want = QString::fromUtf8(
        "1 orders without a match \u00b7 3 matched pairs \u00b7 1 customers without a match");
    EXPECT_EQ(read("count_text").trimmed(), want) << why();
    EXPECT_EQ(read("count_text_after").trimmed(), want);
    // A count logs its SQL as one line on stderr, so a single newline for the whole run shows that
    // neither the tile nor the press counted again.
    EXPECT_EQ(read("counts").count('\n'), 1) << read("counts").toStdString();
    EXPECT_EQ(read("client_counts").trimmed().replace('\t', ' '), "1 3 1") << why();
  }
}

// A count on the sleeping view stops at the limit, on the server too.
TEST_P(JoinBuilderXvfb, ASlowCountIsStopped) {
  ScratchDatabase db(GetParam().env);
  ASSERT_FALSE(db.name().empty());
  make_jb(db, pg());
  // counting and counter find the count by AS a_only in its text; their own query holds that text
  // too, so they leave their own session out. counter has to take the session's id while the count
  // runs, because alive asks for that id after the end. The waits allow about 5 s for the start
  // and 15 s for the stop.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
# Counts in this test's own database only: other tests count joins too.
counting() {
  if [ "$KIND" = pg ]; then psql "$DB_URL" -Atc "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%AS a_only%' AND pid <> pg_backend_pid() AND backend_type = 'client backend' AND datname = current_database()"
  else mariadb -h 127.0.0.1 -P "$MY_PORT" -u "$MY_USER" -p"$MY_PW" -N -e "SELECT count(*) FROM information_schema.processlist WHERE info LIKE '%AS a_only%' AND id <> CONNECTION_ID() AND db = '$DB_NAME'"; fi
}
counter() {
  if [ "$KIND" = pg ]; then psql "$DB_URL" -Atc "SELECT pid FROM pg_stat_activity WHERE query LIKE '%AS a_only%' AND pid <> pg_backend_pid() AND backend_type = 'client backend' AND datname = current_database()"
  else mariadb -h 127.0.0.1 -P "$MY_PORT" -u "$MY_USER" -p"$MY_PW" -N -e "SELECT id FROM information_schema.processlist WHERE info LIKE '%AS a_only%' AND id <> CONNECTION_ID() AND db = '$DB_NAME'"; fi
}
alive() {
  if [ "$KIND" = pg ]; then psql "$DB_URL" -Atc "SELECT count(*) FROM pg_stat_activity WHERE pid = $1"
  else mariadb -h 127.0.0.1 -P "$MY_PORT" -u "$MY_USER" -p"$MY_PW" -N -e "SELECT count(*) FROM information_schema.processlist WHERE id = $1"; fi
}
start
win 'Quarn — Shop' || { kill $pid; exit 90; }
wait_widget jb-step-0 || { kill $pid; exit 91; }
sleep 1
[ "$(text_of jb-addc-0)" = Condition ] && click_widget jb-addc-0
wait_widget jb-count || { kill $pid; exit 92; }
click_widget jb-count
for i in $(seq 1 50); do [ "$(counting)" -ge 1 ] && break; sleep 0.1; done
counting > "$T/running"
counter | head -1 > "$T/counter"
for i in $(seq 1 150); do text_of jb-count-status | grep -q stopped && break; sleep 0.1; done
text_of jb-count-status > "$T/count_text"
sleep 2
counting > "$T/left"
# The count's own server session has ended.
alive "$(cat "$T/counter")" > "$T/counter_alive"
quit
)SH";
  QStringList extra = server_env(db);
  // No foreign key leads to the view, so the script presses jb-addc-0 for a condition when that
  // button reads Condition.
  extra << "QUARN_DEV_JOIN=orders,slow";
  ASSERT_EQ(run(script, extra), 0) << why();
  // Shows that the count had really started; without this the 0 in left would also hold for a
  // count that never ran.
  EXPECT_EQ(read("running").trimmed(), "1") << why();
  EXPECT_EQ(read("count_text").trimmed(), "Counting took longer than 8 s and was stopped") << why();
  EXPECT_EQ(read("left").trimmed(), "0") << why();
  ASSERT_FALSE(read("counter").trimmed().isEmpty()) << why();
  // Stricter than the check of left: a session that dropped the query but stayed open would give 0
  // there and 1 here.
  EXPECT_EQ(read("counter_alive").trimmed(), "0") << why();
}

// With a table tab in front, Insert opens a query tab that holds the SQL and
// runs nothing; the preview takes no typing and no paste.
TEST_P(JoinBuilderXvfb, InsertBesideATableTabAndAReadOnlyPreview) {
  ScratchDatabase db(GetParam().env);
  ASSERT_FALSE(db.name().empty());
  make_jb(db, pg(), false);
  // The clipboard holds 'pasted', and the typing and the paste come before Copy, so text that got
  // into the preview, or a Copy that did nothing, would show in clip.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Shop' || { kill $pid; exit 90; }
wait_widget jb-step-0 || { kill $pid; exit 91; }
sleep 0.5
printf 'pasted' | xclip -selection clipboard
click_widget jb-sql
xdotool type --delay 10 'zzz'
xdotool key ctrl+v
click_widget jb-copy
sleep 0.5
xclip -o -selection clipboard > "$T/clip"
click_widget jb-insert
for i in $(seq 1 100); do [ -z "$(widget jb-insert)" ] && break; sleep 0.1; done
wait_widget query-editor || { kill $pid; exit 92; }
sleep 1
line=$(widget query-editor); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
xdotool mousemove $((x + 60)) $((y + 10)) click 1
xdotool key ctrl+a ctrl+c
sleep 0.5
xclip -o -selection clipboard > "$T/editor"
widgets; grep -c '^data-grid	' "$P/widgets" > "$T/grids"
quit
)SH";
  QStringList extra = server_env(db);
  extra << "QUARN_DEV_TABLE=orders"
        << "QUARN_DEV_JOIN=orders,customers";
  ASSERT_EQ(run(script, extra), 0) << why();
  const std::string sql =
      "SELECT o.*, c.*\nFROM orders o\nINNER JOIN customers c ON c.id = o.customer_id\nLIMIT 100;";
  EXPECT_EQ(read("clip").toStdString(), sql);
  EXPECT_EQ(read("editor").toStdString(), sql + "\n") << why();
  // The searched words lie within one line of the SQL, so the way a newline is written in the JSON
  // cannot hide them.
  const QString history = read(data_dir() + "/history.jsonl");
  EXPECT_FALSE(history.contains("INNER JOIN customers")) << history.toStdString();
}

// On a database without tables the preview stays empty and Copy does
// nothing.
TEST_P(JoinBuilderXvfb, AnEmptyDatabase) {
  ScratchDatabase db(GetParam().env);
  ASSERT_FALSE(db.name().empty());
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Shop' || { kill $pid; exit 90; }
wait_widget jb-cols-all || { kill $pid; exit 91; }
printf 'before' | xclip -selection clipboard
click_widget jb-copy
click_widget jb-run
sleep 0.5
xclip -o -selection clipboard > "$T/clip"
widgets; grep -c 'Join SQL copied' "$P/widgets" > "$T/toast"
widget jb-run | cut -f1 > "$T/open"
text_of jb-hint > "$T/hint"
text_of jb-base-btn > "$T/base"
quit
)SH";
  QStringList extra = server_env(db);
  extra << "QUARN_DEV_JOIN=1";
  ASSERT_EQ(run(script, extra), 0) << why();
  EXPECT_EQ(read("clip"), "before");
  EXPECT_EQ(read("toast").trimmed(), "0");
  // Run was pressed as well, and the builder is still open; a run that went through closes it, as
  // the first test checks.
  EXPECT_EQ(read("open").trimmed(), "jb-run");
  EXPECT_EQ(read("hint").trimmed(), "Add a second table to see how they can be joined.");
  EXPECT_EQ(read("base").trimmed(), "Choose a table");
}

// Each test above runs once per server, with the kind at the end of its name, as in
// FromTheEditorToARun/pg.
INSTANTIATE_TEST_SUITE_P(Servers, JoinBuilderXvfb,
                         testing::Values(Server{"QUARN_TEST_MYSQL_URL", "my"},
                                         Server{"QUARN_TEST_PG_URL", "pg"}),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
