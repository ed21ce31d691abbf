// The schema tree and the database picker in the real program under Xvfb,
// against the PostgreSQL and MariaDB test servers: the groups and sections
// of a database made for the case, the filter typed with xdotool, a click
// that selects, a double click that opens the table, the picker's list with
// the template databases after one separator, a switch to a large database
// that shows the spinner while its read waits, and a table's tooltip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QStringList>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/history.h"
#include "core/result.h"
#include "core/session/session.h"
#include "core/url.h"
#include "support/test_support.h"
#include "xvfb_app.h"

namespace {

namespace core = quarn::core;
namespace ss = quarn::core::session;
using quarn_test::env_or_empty;

// Row helpers over the tree's probe text ("n=<rows>|<id>:<label>:..."):
//   click_row ID [N]  clicks row ID in view (N clicks, 1 by default)
//   wait_text NAME RE waits until the widget NAME's line matches RE
const char* const kRows = R"SH(
click_row() {
  yy=$(row_y "$1") || return 1
  x=$(widget tree | cut -f2)
  xdotool mousemove $((x + 70)) "$yy" click --repeat "${2:-1}" --delay 60 1
}
wait_text() {
  for i in $(seq 1 150); do widget "$1" | grep -q -- "$2" && return 0; sleep 0.1; done
  return 1
}
)SH";

using quarn::test::run_sql;

// The URL with another database in place of its own.
std::string with_database(const std::string& url, const std::string& database) {
  // The URL must parse and must name a database. The search runs from the end, so a user or host
  // with the same name earlier in the URL is left alone. For a URL ending in "/shop?x=1" the text
  // after the five characters "/shop" is kept, so the parameters survive.
  const std::string own = core::parse_connection_url(url)->config.database;
  const size_t at = url.rfind("/" + own);
  return url.substr(0, at) + "/" + database + url.substr(at + 1 + own.size());
}

// The probe's text field of a widget line, newlines restored.
std::string text_of(const QString& line) {
  // Fields are counted from 0, so this is the seventh, and it runs to the end of the line even if
  // it contains tabs. An empty line gives an empty text.
  std::string t = line.section('\t', 6).toStdString();
  // The search goes on one character after the match, which is just behind the newline that
  // replaced the two characters.
  for (size_t at = t.find("\\n"); at != std::string::npos; at = t.find("\\n", at + 1)) {
    t.replace(at, 2, "\n");
  }
  return t;
}

// The tab after the name keeps "tree" from matching "tree-caption". An empty result means that the
// widget is not in the dump, which a test can use to show that it is hidden.
QString line_of(const QString& dump, const QString& name) {
  for (const QString& l : dump.split('\n')) {
    if (l.startsWith(name + "\t")) return l;
  }
  return {};
}

// The tree's rows from its probe text, without the count.
QStringList rows_of(const QString& tree_line) {
  // Splitting an empty text gives one empty part, which is then removed like the count, so a
  // missing tree line yields no rows.
  QStringList rows = QString::fromStdString(text_of(tree_line)).split('|');
  if (!rows.isEmpty()) rows.removeFirst();
  return rows;
}

// The two databases are made once for the suite and shared by its tests, so a test must leave
// their contents as it found them.
class SchemaTreeXvfb : public quarn_test::XvfbApp {
 protected:
  // With no server URL this does nothing and the PostgreSQL test reports the missing variable
  // itself. Otherwise it stops at the first failure and leaves the message in setup_error() for
  // that test to check.
  static void SetUpTestSuite() {
    const std::string url = env_or_empty("QUARN_TEST_PG_URL");
    if (url.empty()) return;
    const std::string pid = std::to_string(getpid());
    // The process id keeps runs at the same time on one server from using each other's databases.
    small_db() = "quarn_tree_" + pid;
    big_db() = "quarn_tree_big_" + pid;
    setup_error() = run_sql(
        url, {"DROP DATABASE IF EXISTS " + small_db(), "DROP DATABASE IF EXISTS " + big_db(),
              "CREATE DATABASE " + small_db(), "CREATE DATABASE " + big_db()});
    if (!setup_error().empty()) return;
    // A PostgreSQL connection belongs to one database, so the tables need a new connection to the
    // one just created. orders is analyzed, which gives the estimate shown as 12.3K; customers is
    // not and stays at 0.
    setup_error() = run_sql(
        with_database(url, small_db()),
        {"CREATE TABLE orders (id INT PRIMARY KEY, customer_id INT)",
         "INSERT INTO orders SELECT g, g % 40 FROM generate_series(1, 12345) g", "ANALYZE orders",
         "CREATE TABLE customers (id INT PRIMARY KEY, name TEXT)",
         "CREATE VIEW order_totals AS SELECT customer_id, COUNT(*) AS n FROM orders GROUP BY 1",
         "CREATE FUNCTION orders_touch() RETURNS trigger LANGUAGE plpgsql AS "
         "$$ BEGIN RETURN NEW; END $$",
         "CREATE TRIGGER orders_audit BEFORE INSERT ON orders FOR EACH ROW EXECUTE FUNCTION "
         "orders_touch()",
         "CREATE SCHEMA sales", "CREATE TABLE sales.regions (id INT PRIMARY KEY)",
         "CREATE TABLE sales.targets (id INT PRIMARY KEY, region_id INT)"});
    if (!setup_error().empty()) return;
    // 2,500 tables in public and 300 in audit make a read of 2,800 objects. The padded numbers,
    // such as t_0001, make the alphabetical order equal to the numeric one.
    setup_error() = run_sql(with_database(url, big_db()),
                            {"DO $$ BEGIN FOR i IN 1..2500 LOOP EXECUTE format('CREATE TABLE "
                             "t_%s (id INT, v INT)', lpad(i::text, 4, '0')); END "
                             "LOOP; END $$",
                             "CREATE SCHEMA audit",
                             "DO $$ BEGIN FOR i IN 1..300 LOOP EXECUTE format('CREATE TABLE "
                             "audit.log_%s (id INT)', i); END LOOP; END $$"});
  }
  // FORCE ends sessions that are still connected, for example from a script that stopped halfway;
  // without it the drop would be refused. An empty name means that the setup never got as far as
  // creating anything.
  static void TearDownTestSuite() {
    const std::string url = env_or_empty("QUARN_TEST_PG_URL");
    if (url.empty() || small_db().empty()) return;
    (void)run_sql(url, {"DROP DATABASE IF EXISTS " + small_db() + " WITH (FORCE)",
                        "DROP DATABASE IF EXISTS " + big_db() + " WITH (FORCE)"});
  }
  // A static inside a function is created on first use, and the returned reference lets the suite
  // setup assign to it. The other two accessors work the same way.
  static std::string& small_db() {
    static std::string s;
    return s;
  }
  static std::string& big_db() {
    static std::string s;
    return s;
  }
  static std::string& setup_error() {
    static std::string s;
    return s;
  }
};

TEST_F(SchemaTreeXvfb, PostgresGroupsFilterSelectOpenAndSwitchDatabase) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  ASSERT_EQ(setup_error(), "");
  // Each guarded step kills the program and exits with its own code from 90 to 100, so the status
  // names the step that failed. The dumps copied into $T are checked after the run. The psql job
  // holds a lock on one table for four seconds; one second is spent waiting for it to take hold,
  // which leaves about three in which the spinner must be seen.
  const QString script = QString::fromUtf8(kRows) + R"SH(
start
win 'Quarn — Tree' || { kill $pid; exit 90; }
wait_text tree 'obj-orders:' || { kill $pid; exit 91; }
widgets; cp "$P/widgets" "$T/all"
click_widget schema-filter
xdotool type --delay 40 ORD
wait_text tree 'n=9|' || { kill $pid; exit 92; }
widgets; cp "$P/widgets" "$T/ord"
xdotool key ctrl+a BackSpace
wait_text tree 'obj-customers:' || { kill $pid; exit 93; }
click_row obj-customers || { kill $pid; exit 94; }
wait_text tree 'obj-customers:customers:[^|]*:selected' || { kill $pid; exit 95; }
widgets; cp "$P/widgets" "$T/selected"
shot "tree-sidebar-$SHOT_THEME"
click_row obj-orders 2 || { kill $pid; exit 96; }
for i in $(seq 1 100); do widgets; grep -q "^tab-[0-9]*	.*	orders$" "$P/widgets" && break; sleep 0.1; done
cp "$P/widgets" "$T/opened"
click_widget db-picker
wait_widget db-picker-menu || { kill $pid; exit 97; }
widgets; cp "$P/widgets" "$T/menu"
shot "tree-picker-$SHOT_THEME"
# The big database's read waits on a table lock for a while.
psql "$BIG_URL" -q -c "BEGIN; LOCK TABLE t_0001 IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(4); COMMIT;" >/dev/null 2>&1 &
sleep 1
click_widget "dbi-$BIG" || { kill $pid; exit 98; }
wait_widget tree-spinner || { kill $pid; exit 99; }
widgets; cp "$P/widgets" "$T/loading"
wait_text tree 'n=2804|s0:audit:300' || { kill $pid; exit 100; }
widgets; cp "$P/widgets" "$T/big"
sleep 0.3
shot "tree-large-$SHOT_THEME"
quit
)SH";
  // The whole script runs once per theme against the same databases, and the theme is part of the
  // picture names so the second run does not overwrite the first.
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    ASSERT_EQ(
        run(script, {"QUARN_DEV_URL=" + QString::fromStdString(with_database(url, small_db())),
                     "QUARN_DEV_NAME=Tree", QString("QUARN_DEV_THEME=") + theme,
                     QString("SHOT_THEME=") + theme,
                     "BIG_URL=" + QString::fromStdString(with_database(url, big_db())),
                     "BIG=" + QString::fromStdString(big_db())}),
        0)
        << why();
    // public (default) with its tables, view, function and trigger, then
    // sales with tables only.
    EXPECT_EQ(
        rows_of(line_of(read("all"), "tree")),
        (QStringList{"s0:public:5:default", "g1:Tables:2", "obj-customers:customers:0",
                     "obj-orders:orders:12.3K", "g4:Views:1", "obj-order_totals:order_totals:",
                     "g6:Functions:1", "obj-orders_touch:orders_touch:trigger", "g8:Triggers:1",
                     "obj-orders_audit:orders_audit:BEFORE INSERT", "s10:sales:2", "g11:Tables:2",
                     "obj-sales.regions:regions:0", "obj-sales.targets:targets:0"}))
        << read("all").toStdString();
    // The picker shows the name of the database from the URL, and the normal caption shows that
    // the read had finished when the dump was taken.
    EXPECT_EQ(text_of(line_of(read("all"), "db-picker")), small_db());
    EXPECT_EQ(text_of(line_of(read("all"), "tree-caption")), "OBJECTS");
    // ORD: names with "ord" only; sales has none and goes.
    EXPECT_EQ(rows_of(line_of(read("ord"), "tree")),
              (QStringList{"s0:public:4:default", "g1:Tables:1", "obj-orders:orders:12.3K",
                           "g3:Views:1", "obj-order_totals:order_totals:", "g5:Functions:1",
                           "obj-orders_touch:orders_touch:trigger", "g7:Triggers:1",
                           "obj-orders_audit:orders_audit:BEFORE INSERT"}));
    // One click marks one row; the names in this database are unique, so a second mark would be
    // wrong.
    EXPECT_EQ(QString(text_of(line_of(read("selected"), "tree")).c_str()).count(":selected"), 1);
    // The double click opened the table's tab.
    EXPECT_TRUE(read("opened").contains(QRegularExpression("\ntab-[0-9]+\t[^\n]*\torders\n")))
        << read("opened").toStdString();
    // The templates come last, after one separator, dimmed.
    const std::string menu = text_of(line_of(read("menu"), "db-picker-menu"));
    // template0 may be absent from the list, but if it is there it comes directly before
    // template1, and nothing may follow that.
    const std::regex order("\\|-\\|(template0\\|)?template1$");
    EXPECT_TRUE(std::regex_search(menu, order)) << menu;
    EXPECT_EQ(QString::fromStdString(menu).count("|-|"), 1) << menu;
    EXPECT_NE(menu.find(small_db()), std::string::npos);
    EXPECT_TRUE(text_of(line_of(read("menu"), "dbi-template1")).ends_with(" · system"));
    EXPECT_TRUE(text_of(line_of(read("menu"), "dbi-" + QString::fromStdString(small_db())))
                    .ends_with(" · current"));
    // While the big database loads: no rows, the spinner, "Loading…".
    EXPECT_EQ(line_of(read("loading"), "tree"), "");
    // The tree has no line in this dump because it is hidden while the spinner stands in its
    // place. The picker already carries the new name although the read is still waiting.
    EXPECT_EQ(text_of(line_of(read("loading"), "tree-caption")), "Loading…");
    EXPECT_EQ(text_of(line_of(read("loading"), "db-picker")), big_db());
    const QStringList big = rows_of(line_of(read("big"), "tree"));
    EXPECT_EQ(big.value(0), "s0:audit:300") << big.join('|').toStdString();
    // 2,500 + 300 tables, two schema headers and two Tables headers make 2,804 rows.
    EXPECT_EQ(text_of(line_of(read("big"), "tree")).substr(0, 7), "n=2804|");
    EXPECT_EQ(text_of(line_of(read("big"), "tree-caption")), "OBJECTS");
  }
}

TEST_F(SchemaTreeXvfb, MariadbShowsEverySectionAndTheTableTooltip) {
  const std::string url = env_or_empty("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_MYSQL_URL is not set";
  // The table goes into whatever database the URL names, next to tables already there, so it needs
  // a name of its own.
  const std::string table = "tree_orders_" + std::to_string(getpid());
  // seq_1_to_1234 is a virtual table of MariaDB's sequence engine, so this statement does not run
  // on a MySQL server. The storage engine and collation are given explicitly because the tooltip
  // check expects exactly these.
  ASSERT_EQ(run_sql(url, {"DROP TABLE IF EXISTS " + table,
                          "CREATE TABLE " + table +
                              " (id INT PRIMARY KEY, note VARCHAR(40)) ENGINE=InnoDB DEFAULT "
                              "CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci",
                          "INSERT INTO " + table + " SELECT seq, 'x' FROM seq_1_to_1234",
                          "ANALYZE TABLE " + table}),
            "");
  // The filter leaves just the new table, which makes the row numbers predictable. The pointer
  // then moves twice, the second time by four pixels within the row, so that the tree gets a real
  // movement over the row before the wait for the tooltip.
  const QString script = QString::fromUtf8(kRows) + R"SH(
start
win 'Quarn — Shop' || { kill $pid; exit 90; }
wait_text tree 'g0:Tables:' || { kill $pid; exit 91; }
click_widget schema-filter
xdotool type --delay 30 "$TABLE"
wait_text tree "obj-$TABLE:" || { kill $pid; exit 92; }
widgets; cp "$P/widgets" "$T/filtered"
yy=$(row_y "obj-$TABLE"); x=$(widget tree | cut -f2)
xdotool mousemove $((x + 60)) "$yy"; sleep 0.2; xdotool mousemove $((x + 64)) "$yy"
wait_widget qtooltip_label || { kill $pid; exit 93; }
widgets; cp "$P/widgets" "$T/tip"
shot "tree-tooltip-mariadb"
quit
)SH";
  // The status is stored instead of asserted at once, because a failing ASSERT would leave the
  // test before the table is dropped.
  const int status =
      run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Shop",
                   "QUARN_DEV_THEME=dark", "TABLE=" + QString::fromStdString(table)});
  (void)run_sql(url, {"DROP TABLE IF EXISTS " + table});
  ASSERT_EQ(status, 0) << why();
  // One group, every section shown, the empty ones with 0.
  const QStringList rows = rows_of(line_of(read("filtered"), "tree"));
  // Six section headers and the one matching table. The check also guards the fixed indexes below.
  ASSERT_EQ(rows.size(), 7) << rows.join('|').toStdString();
  EXPECT_EQ(rows[0], "g0:Tables:1");
  // The row count is left out of the comparison, since InnoDB gives an estimate that need not be
  // 1,234.
  EXPECT_TRUE(rows[1].startsWith(QString::fromStdString("obj-" + table + ":" + table + ":")));
  EXPECT_EQ(rows.mid(2), (QStringList{"g2:Views:0", "g3:Procedures:0", "g4:Functions:0",
                                      "g5:Triggers:0", "g6:Events:0"}));
  const std::string tip = text_of(line_of(read("tip"), "qtooltip_label"));
  // The figures are matched by shape only, for the same reason, while the engine and collation
  // must be exact. regex_match needs the whole text to fit, so an additional line, such as one for
  // a comment, would fail.
  const std::regex want(table +
                        "\n~[0-9][0-9,]* rows · [0-9.]+ (B|KB|MB) data · [0-9.]+ (B|KB|MB) "
                        "index\nInnoDB · utf8mb4_general_ci");
  EXPECT_TRUE(std::regex_match(tip, want)) << tip;
}

}  // namespace
