// The dump dialog as a person uses it: the real program in an Xvfb window,
// opened on a database of its own on the PostgreSQL test server through
// QUARN_DEV_DUMP, driven with xdotool and read back through the widget tree
// and the files it writes; screenshots in both themes go to the artefacts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <string>

#include "core/url.h"
#include "xvfb_app.h"

namespace {

using quarn_test::env_or_empty;

// A throwaway database: items, orders and customers with two views, and a
// large keyless table for the runs that are stopped or outlive the dialog.
class DumpDatabase {
 public:
  // Any step that fails returns early and leaves ok_ false, which SetUp turns into a test failure.
  // The process id in the name keeps test processes that run side by side on one machine apart;
  // the first DROP clears what an earlier process with the same id may have left.
  DumpDatabase() {
    url_ = env_or_empty("QUARN_TEST_PG_URL");
    auto parsed = quarn::core::parse_connection_url(url_);
    if (url_.empty() || !parsed) return;
    name_ = QString("dumpx_%1").arg(QCoreApplication::applicationPid());
    base_ = QString::fromStdString(url_);
    // Keeps everything up to and including the last slash, so that appending a name addresses
    // another database on the same server.
    base_ = base_.left(base_.lastIndexOf('/') + 1);
    // DROP and CREATE DATABASE run from the database in the test URL, since PostgreSQL can't drop
    // the one a session is connected to. They are separate psql calls because several statements
    // in one -c string share a transaction, in which neither command is allowed. FORCE ends
    // sessions that are still connected.
    if (!psql(base_ + QString::fromStdString(parsed->config.database),
              "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)") ||
        !psql(base_ + QString::fromStdString(parsed->config.database),
              "CREATE DATABASE " + name_) ||
        !psql(base_ + name_,
              "CREATE TABLE items (id serial PRIMARY KEY, name text NOT NULL);"
              " INSERT INTO items (name) SELECT 'item ' || g FROM generate_series(1, 1500) g;"
              " CREATE TABLE customers (id int PRIMARY KEY, name text);"
              " INSERT INTO customers VALUES (1, 'O''Brien'), (2, NULL);"
              " CREATE TABLE orders (id int PRIMARY KEY, customer_id int REFERENCES customers(id));"
              " INSERT INTO orders VALUES (10, 1), (11, 2);"
              " CREATE VIEW order_names AS SELECT o.id, c.name FROM orders o JOIN customers c"
              "   ON c.id = o.customer_id;"
              " CREATE VIEW item_names AS SELECT name FROM items;")) {
      return;
    }
    ok_ = true;
  }
  // Goes by the name and not by ok_, so a database whose tables could not be made is dropped too.
  // If the constructor gave up before choosing a name, nothing is done.
  ~DumpDatabase() {
    auto parsed = quarn::core::parse_connection_url(url_);
    if (!name_.isEmpty() && parsed) {
      psql(base_ + QString::fromStdString(parsed->config.database),
           "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    }
  }
  bool ok() const { return ok_; }
  QString url() const { return base_ + name_; }
  const QString& name() const { return name_; }
  // Returns true only if psql ended within two minutes with exit code 0. ON_ERROR_STOP makes a
  // failed statement show in that code, and -X keeps the user's own psql settings out.
  bool psql(const QString& url, const QString& sql) const {
    QProcess p;
    p.start("psql", {"-X", "-q", "-v", "ON_ERROR_STOP=1", url, "-c", sql});
    return p.waitForFinished(120000) && p.exitCode() == 0;
  }

 private:
  std::string url_;
  QString base_, name_;
  bool ok_ = false;
};

class DumpDialogXvfb : public quarn_test::XvfbApp {
 protected:
  // The database member is built with the fixture, before this runs, so its failure can only be
  // reported here. The base class goes first, and the folders and stub programs are then made in
  // the test's directory.
  void SetUp() override {
    XvfbApp::SetUp();
    ASSERT_TRUE(db.ok()) << "the PostgreSQL test server is not reachable";
    QDir().mkpath(dir_.filePath("home"));
    QDir().mkpath(dir_.filePath("bin"));
    // A file manager that records what it was asked to show, and a session
    // bus that has none.
    write_script("bin/xdg-open", "#!/bin/sh\necho \"$@\" >> \"$T/xdg-open.log\"\n");
    write_script("bin/dbus-send", "#!/bin/sh\nexit 1\n");
  }
  // The file is closed before it is made executable, so the script is complete on disk by the time
  // something runs it. An assertion that fails here ends only this function, not the caller.
  void write_script(const QString& name, const QString& text) {
    QFile f(dir_.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
  }
  // The target is a database name, or "database.table" for a single table. The stub folder comes
  // first in PATH so that its xdg-open and dbus-send are found before the system's. HOME points
  // into the test's directory, so files saved under the suggested name land there.
  QStringList env(const QString& theme, const QString& target) const {
    return {"QUARN_DEV_URL=" + db.url(),
            "QUARN_DEV_NAME=Dump",
            "QUARN_DEV_THEME=" + theme,
            "SHOT_THEME=" + theme,
            "QUARN_DEV_DUMP=" + target,
            "HOME=" + dir_.filePath("home"),
            "PATH=" + dir_.filePath("bin") + ":" + qEnvironmentVariable("PATH"),
            "DB=" + db.name()};
  }
  // Built anew for each test and dropped by its destructor after TearDown, so tables that one test
  // adds don't reach the next.
  DumpDatabase db;
};

// Field 6 of a widget's line is its enabled flag and field 7 its text; no output means that there
// is no such widget. gone tries 100 times, 0.1 s apart, so at least 10 s, and until_text 600
// times, at least 60 s. The pattern in until_text is left unquoted on purpose: 'Saved *' has to
// work as a wildcard.
const char* kHelpers = R"SH(
text_of() { widget "$1" | cut -f7; }
enabled_of() { widget "$1" | cut -f6; }
gone() { for i in $(seq 1 100); do [ -z "$(widget "$1")" ] && return 0; sleep 0.1; done; return 1; }
until_text() { for i in $(seq 1 600); do case "$(text_of "$1")" in $2) return 0;; esac; sleep 0.1; done; return 1; }
)SH";

// One table: the options and their rules, the suggested file in $HOME, the
// summary and "Show in folder".
TEST_F(DumpDialogXvfb, OneTableOptionsSaveAndShowInFolder) {
  for (const QString theme : {"dark", "light"}) {
    SCOPED_TRACE(theme.toStdString());
    // The stub appends to its log, so the light run would otherwise find the dark run's line and
    // pass without the folder being shown. The saved files are cleared for the same reason.
    QFile::remove(dir_.filePath("xdg-open.log"));
    for (const QString& f : QDir(dir_.filePath("home")).entryList(QDir::Files)) {
      QFile::remove(dir_.filePath("home/" + f));
    }
    // With both options off, Return must not open the file dialog; the script waits a second
    // before looking, to give a wrong one time to appear. Both options are then switched on again,
    // and the same key has to open it. The suggested name and the summary are stored for the
    // checks below.
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Dump' || { kill $pid; exit 90; }
wait_widget dump-dialog || { kill $pid; exit 91; }
[ "$(text_of dump-title)" = "Dump to SQL File" ] || { kill $pid; exit 92; }
[ "$(text_of dump-subtitle)" = "$DB.items" ] || { kill $pid; exit 92; }
for r in dump-structure dump-data dump-drop; do
  [ "$(text_of $r)" = "on" ] && [ "$(enabled_of $r)" = "1" ] || { kill $pid; exit 93; }
done
[ -z "$(widget dump-status)" ] && [ -z "$(widget dump-stop)" ] || { kill $pid; exit 93; }
shot "dump-dialog-xvfb-$SHOT_THEME"
click_widget dump-structure
sleep 0.3
[ "$(text_of dump-drop)" = "off" ] && [ "$(enabled_of dump-drop)" = "0" ] || { kill $pid; exit 94; }
[ "$(enabled_of dump-save)" = "1" ] || { kill $pid; exit 94; }
click_widget dump-data
sleep 0.3
[ "$(enabled_of dump-save)" = "0" ] || { kill $pid; exit 95; }
xdotool key Return
sleep 1
[ -z "$(widget dump-file-dialog)" ] || { kill $pid; exit 95; }
click_widget dump-structure
click_widget dump-data
sleep 0.3
[ "$(text_of dump-drop)" = "on" ] && [ "$(enabled_of dump-drop)" = "1" ] || { kill $pid; exit 96; }
xdotool key Return
wait_widget fileNameEdit || { kill $pid; exit 97; }
text_of fileNameEdit > "$T/suggested"
xdotool key Return
until_text dump-status 'Saved *' || { kill $pid; exit 98; }
text_of dump-status > "$T/summary"
shot "dump-done-xvfb-$SHOT_THEME"
click_widget dump-reveal
has "$T/xdg-open.log" "$T/home" || { kill $pid; exit 99; }
quit
)SH";
    ASSERT_EQ(run(script, env(theme, db.name() + ".items")), 0) << why();
    const QString suggested = read("suggested").trimmed();
    EXPECT_TRUE(QRegularExpression("^" + db.name() + "\\.items-\\d{8}-\\d{4}\\.sql$")
                    .match(suggested)
                    .hasMatch())
        << suggested.toStdString();
    const QString file = dir_.filePath("home/" + suggested);
    const QString dumped = read(file);
    EXPECT_TRUE(dumped.startsWith("-- Quarn SQL dump\n-- Database: " + db.name() +
                                  "\n-- Contents: table items\n"))
        << dumped.left(200).toStdString();
    EXPECT_TRUE(dumped.endsWith("-- Dump completed\n"));
    // Each dumped row brings one opening bracket after two spaces, so the count equals the 1,500
    // rows of items.
    EXPECT_EQ(dumped.count("  ("), 1500);
    // The row count is exact, while size and time may vary in number and unit.
    EXPECT_TRUE(QRegularExpression("^Saved 1 table · 1,500 rows · [0-9.]+ [KM]?B in [0-9.]+ m?s$")
                    .match(read("summary").trimmed())
                    .hasMatch())
        << read("summary").toStdString();
    // Comparing the whole log also shows that the folder was asked for just once.
    EXPECT_EQ(read("xdg-open.log").trimmed(), dir_.filePath("home"));
  }
}

// The whole database: the summary names tables and views; a stopped run
// writes nothing; a run whose dialog was closed still writes its file. The
// rows of the first table are read only through a gate that the test holds
// shut until it has seen each run waiting there, at any speed: a policy on
// the table waits for an advisory lock that a session of the test's keeps.
TEST_F(DumpDialogXvfb, WholeDatabaseStopAndClose) {
  // FORCE applies the policy to the table's owner as well, who would otherwise skip it. Superusers
  // and roles with BYPASSRLS are still exempt, so the gate needs a test role that is neither. The
  // function asks for lock 4242 in shared mode, which waits while another session holds it
  // exclusively. Calling it in a sub-select lets it run once for the query instead of once for
  // each row.
  ASSERT_TRUE(db.psql(db.url(),
                      "CREATE TABLE big (n int, t text);"
                      " INSERT INTO big SELECT g, repeat('x', 40) FROM"
                      " generate_series(1, 400000) g;"
                      " CREATE FUNCTION big_gate() RETURNS boolean LANGUAGE sql VOLATILE"
                      "   AS 'SELECT pg_advisory_xact_lock_shared(4242); SELECT true';"
                      " ALTER TABLE big ENABLE ROW LEVEL SECURITY;"
                      " ALTER TABLE big FORCE ROW LEVEL SECURITY;"
                      " CREATE POLICY gate ON big USING ((SELECT big_gate()));"));
  const QString theme = "dark";
  // The gate is shut before the program starts, so no run can slip past it. Opening the pipe for
  // writing on descriptor 3 lets psql start reading, and the lock lasts as long as that session.
  // "table 1 of 6" counts four tables and two views. waiting_at_gate wants exactly one waiting
  // session, so the second call also needs the stopped run to have left the queue. The gate opens
  // only after the dialog has gone, which proves that the second run was unfinished when its
  // dialog closed.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
q() { psql -X -At "$QUARN_DEV_URL" -c "$1"; }
# The gate stays shut until open_gate; its session ends with the script at the latest.
shut_gate() {
  mkfifo "$T/gate.in" || return 1
  psql -X -q -v ON_ERROR_STOP=1 "$QUARN_DEV_URL" <"$T/gate.in" >"$T/gate.log" 2>&1 &
  gate=$!
  exec 3>"$T/gate.in"
  echo "SELECT pg_advisory_lock(4242);" >&3
  for i in $(seq 1 300); do
    [ "$(q "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = 4242
      AND database = (SELECT oid FROM pg_database WHERE datname = current_database())
      AND mode = 'ExclusiveLock' AND granted")" = 1 ] && return 0
    sleep 0.1
  done
  return 1
}
# The program holds the pipe open too (it was started after it), so the
# session is told to end rather than left to see its end.
open_gate() { printf 'SELECT pg_advisory_unlock(4242);\n\\q\n' >&3; wait $gate; exec 3>&-; }
# One run of the dump reads the table and waits at the gate.
waiting_at_gate() {
  for i in $(seq 1 300); do
    [ "$(q "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()
      AND wait_event_type = 'Lock' AND wait_event = 'advisory' AND query LIKE '%big%'")" = 1 ] &&
      return 0
    sleep 0.1
  done
  return 1
}
save_as() {
  click_widget dump-save
  wait_widget fileNameEdit || return 1
  click_widget fileNameEdit
  xdotool key ctrl+a
  xdotool type --delay 20 "$1"
  sleep 0.3
  xdotool key Return
  sleep 0.3
  [ -n "$(widget dump-file-dialog)" ] && xdotool key Return
  return 0
}
shut_gate || exit 89
start
win 'Quarn — Dump' || { kill $pid; exit 90; }
wait_widget dump-dialog || { kill $pid; exit 91; }
[ "$(text_of dump-subtitle)" = "$DB · all tables and views" ] || { kill $pid; exit 92; }
save_as "$T/stopped.sql" || { kill $pid; exit 93; }
wait_widget dump-stop || { kill $pid; exit 94; }
until_text dump-status 'big · table 1 of 6 · *' || { kill $pid; exit 94; }
waiting_at_gate || { kill $pid; exit 94; }
shot "dump-running-xvfb-dark"
click_widget dump-stop
until_text dump-status 'Stopped. No file was written.' || { kill $pid; exit 95; }
[ -n "$(widget dump-save)" ] && [ "$(enabled_of dump-structure)" = "1" ] || { kill $pid; exit 95; }
shot "dump-stopped-xvfb-dark"
save_as "$T/closed.sql" || { kill $pid; exit 96; }
wait_widget dump-stop || { kill $pid; exit 97; }
waiting_at_gate || { kill $pid; exit 97; }
click_widget dump-close
gone dump-dialog || { kill $pid; exit 98; }
# The run outlives its dialog and writes its file once the gate opens.
open_gate
has "$T/closed.sql" "Dump completed" || { kill $pid; exit 99; }
quit
)SH";
  // A target without a table name asks for the whole database.
  ASSERT_EQ(run(script, env(theme, db.name())), 0) << why();
  // Neither the final name nor the one with .partial may exist, so a stopped run leaves no
  // half-written file behind either.
  EXPECT_FALSE(QFile::exists(dir_.filePath("stopped.sql")));
  EXPECT_FALSE(QFile::exists(dir_.filePath("stopped.sql.partial")));
  const QString closed = read("closed.sql");
  // big joins items, customers and orders here, which makes four tables.
  EXPECT_TRUE(closed.contains("-- Contents: 4 tables, 2 views\n"));
  EXPECT_TRUE(closed.endsWith("-- Dump completed\n"));
  EXPECT_FALSE(QFile::exists(dir_.filePath("closed.sql.partial")));
}

// A finished whole-database run reads "Saved 3 tables, 2 views · …".
TEST_F(DumpDialogXvfb, WholeDatabaseSummary) {
  // The name in the file dialog is accepted as it stands, so the dump goes to the test's own home
  // folder.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Dump' || { kill $pid; exit 90; }
wait_widget dump-dialog || { kill $pid; exit 91; }
click_widget dump-save
wait_widget fileNameEdit || { kill $pid; exit 92; }
xdotool key Return
until_text dump-status 'Saved *' || { kill $pid; exit 93; }
text_of dump-status > "$T/summary"
quit
)SH";
  ASSERT_EQ(run(script, env("light", db.name())), 0) << why();
  // items has 1,500 rows, customers 2 and orders 2, which makes 1,504. Views count as objects but
  // add no rows; item_names alone would bring 1,500 more.
  EXPECT_TRUE(QRegularExpression("^Saved 3 tables, 2 views · 1,504 rows · .+ in .+$")
                  .match(read("summary").trimmed())
                  .hasMatch())
      << read("summary").toStdString();
}

}  // namespace
