// The backup view in the real program under Xvfb, as a person uses it, on
// a scratch database of the MariaDB test server with the MySQL Shell
// stand-in: back up, restore under the proposed name, open the result; the
// Production lock, an incomplete dump, the History list over its own file,
// the autopilot. Screenshots of the form, the job panel and the Restore tab
// are kept, dark and light.
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "core/url.h"
#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

using quarn_test::ScratchDatabase;

const char* const kHelpers = R"SH(
set -x
exec 2>>"$T/trace"
text_of() { widget "$1" | cut -f7-; }
enabled_of() { widget "$1" | cut -f6; }
wait_text() {
  for i in $(seq 1 300); do [ "$(text_of "$1")" = "$2" ] && return 0; sleep 0.1; done
  echo "waited for $1 = $2, saw: $(text_of "$1")" >&2
  return 1
}
wait_enabled() {
  for i in $(seq 1 300); do [ "$(enabled_of "$1")" = "$2" ] && return 0; sleep 0.1; done
  echo "waited for $1 enabled=$2" >&2
  return 1
}
gone() { for i in $(seq 1 100); do [ -z "$(widget "$1")" ] && return 0; sleep 0.1; done; return 1; }
# The pointer rests on a control before it presses it, as a hand does: a
# press that comes with the pointer's arrival can land before the control
# has taken the hover, on a busy machine.
click_widget() {
  line=$(widget "$1"); [ -n "$line" ] || return 1
  x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
  w=$(echo "$line" | cut -f4); h=$(echo "$line" | cut -f5)
  xdotool mousemove $((x + w / 2)) $((y + h / 2)); sleep 0.3; xdotool click "${2:-1}"
}
# A tab is pressed again until its page shows ($2): the strip is drawn anew
# with the view, and a redraw between press and release drops the click.
click_tab() {
  for try in 1 2 3 4 5; do
    click_widget "$1"
    for i in $(seq 1 20); do [ -n "$(widget "$2")" ] && return 0; sleep 0.1; done
  done
  return 1
}
my() { mariadb --no-defaults -h "$CH" -P "$CP" -u "$CU" -p"$CW" "$@"; }
)SH";

class BackupViewXvfb : public quarn_test::XvfbApp, public testing::WithParamInterface<const char*> {
 protected:
  int go(const ScratchDatabase& db, const QString& body, QStringList extra) {
    const auto u = db.url();
    QDir().mkpath(dir_.filePath("dumps"));
    // The caller's entries come last, so they win.
    QStringList all;
    all << "QUARN_DEV_URL=" + QString::fromStdString(db.url_text())
          << "QUARN_DEV_THEME=" + QString(GetParam()) << "THEME=" + QString(GetParam())
          << "QUARN_MYSQLSH=" + qEnvironmentVariable("QUARN_FIXTURES") + "/mysqlsh/mysqlsh"
          << "QUARN_MYSQLSH_RECORD=" + dir_.filePath("record.jsonl")
          << "QUARN_BACKUP_HISTORY=" + dir_.filePath("h.json")
          << "CH=" + QString::fromStdString(u.config.host) << "CP=" + QString::number(u.config.port)
          << "CU=" + QString::fromStdString(u.config.user)
          << "CW=" + QString::fromStdString(u.password) << "CD=" + QString::fromStdString(db.name())
          << "TODAY=" + QDate::currentDate().toString("yyyyMMdd");
    all << extra;
    return run(QString::fromUtf8(kHelpers) + body, all);
  }
  // The destination, as a folder picked before.
  void remember_folder(const QString& folder) {
    QFile f(data_dir() + "/backup-ui.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("{\n  \"folder\": \"" + folder + "\"\n}").toUtf8());
  }
  std::string trace() const { return (read("trace") + err()).toStdString(); }
};

// The checks that keep no screenshot run in one theme.
class BackupViewXvfbOnce : public BackupViewXvfb {};

void fill(ScratchDatabase& db) {
  db.run("CREATE TABLE orders (id INT PRIMARY KEY, item VARCHAR(20), qty INT)");
  db.run("INSERT INTO orders VALUES (1,'pen',3),(2,'ink',1),(3,'pad',7)");
  db.run("CREATE TABLE customers (id INT PRIMARY KEY, name VARCHAR(20))");
  db.run("INSERT INTO customers VALUES (1,'Ann'),(2,'Bo')");
}

// Back up the database, restore it under the proposed name, open it.
TEST_P(BackupViewXvfb, BacksUpRestoresAndOpensTheResult) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  fill(db);
  remember_folder(dir_.filePath("dumps"));
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_widget b-conn || exit 11
wait_text b-conn Sandbox || exit 12
# The session's database is chosen; no system database is offered.
wait_widget schema-list || exit 13
widgets
grep -q "	information_schema$" "$P/widgets" && exit 14
grep -q "	mysql$" "$P/widgets" && exit 15
wait_text b-folder-path "$T/dumps" || exit 16
wait_widget b-ready || exit 17
wait_enabled b-start 1 || exit 18
text_of b-folder-note > "$T/note"
click_widget b-opts
wait_widget o-ck || exit 19
shot "backup-form-$THEME"
click_widget b-opts
gone o-ck || exit 19
click_widget b-start
wait_widget j-title || exit 20
wait_text j-title "Backup complete and verified" || exit 21
wait_text j-state "Succeeded" || exit 22
wait_widget j-reveal || exit 23
shot "backup-job-$THEME"
click_widget j-restore
wait_widget r-rename || exit 30
wait_text r-rename "${CD}_restored_$TODAY" || exit 31
wait_text r-badge NEW || exit 32
wait_enabled r-start 1 || exit 33
text_of r-start > "$T/start-label"
shot "backup-restore-$THEME"
click_widget r-start
wait_widget j-title || exit 34
wait_text j-title "Restore complete and verified" || exit 35
wait_widget j-open || exit 36
click_widget j-open
wait_widget query-tab || exit 37
my -N -e "CHECKSUM TABLE \`$CD\`.orders" | cut -f2 > "$T/sum-a"
my -N -e "CHECKSUM TABLE \`${CD}_restored_$TODAY\`.orders" | cut -f2 > "$T/sum-b"
my -e "DROP DATABASE \`${CD}_restored_$TODAY\`"
quit
)SH";
  const int rc = go(db, script, {"QUARN_DEV_BACKUP=1"});
  EXPECT_EQ(rc, 0) << trace();
  EXPECT_EQ(read("start-label").trimmed(), "Restore");
  EXPECT_TRUE(read("note").contains(" free on the destination disk. A new folder per run"))
      << read("note").toStdString();
  EXPECT_FALSE(read("sum-a").trimmed().isEmpty());
  EXPECT_EQ(read("sum-a"), read("sum-b"));
  // The password reached the stand-in on its standard input only, and no
  // file of the data folder holds it.
  const QString password = QString::fromStdString(db.url().password);
  EXPECT_FALSE(read(data_dir() + "/backup-ui.json").contains(password));
  EXPECT_FALSE(read("h.json").contains(password));
}

// Keep it over an existing database, then Replace with its typed name.
TEST_P(BackupViewXvfbOnce, RestoringOverAnExistingDatabaseAsksForItsName) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  fill(db);
  remember_folder(dir_.filePath("dumps"));
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_enabled b-start 1 || exit 11
click_widget b-start
wait_text j-title "Backup complete and verified" || exit 12
click_widget j-restore
wait_text r-rename "${CD}_restored_$TODAY" || exit 13
# Into the database itself: it exists, and Keep refuses.
click_widget r-rename
sleep 0.2
xdotool key ctrl+a BackSpace
xdotool type --delay 20 "$CD"
wait_text r-badge EXISTS || exit 14
wait_enabled r-start 0 || exit 15
click_widget m-r
wait_widget r-confirm-hint || exit 16
text_of r-confirm-hint > "$T/confirm-hint"
wait_text r-start "Restore Over Existing" || exit 17
enabled_of r-start > "$T/start-before"
click_widget r-confirm
xdotool type --delay 20 " wrong"
sleep 0.5
enabled_of r-start > "$T/start-wrong"
xdotool key ctrl+a
xdotool type --delay 20 " $CD "
wait_widget r-confirmed || exit 18
wait_enabled r-start 1 || exit 19
quit
)SH";
  const int rc = go(db, script, {"QUARN_DEV_BACKUP=1"});
  EXPECT_EQ(rc, 0) << trace();
  EXPECT_EQ(read("confirm-hint").trimmed(),
            QString::fromUtf8("Type “") + QString::fromStdString(db.name()) +
                QString::fromUtf8("” to confirm"));
  EXPECT_EQ(read("start-before").trimmed(), "0");
  EXPECT_EQ(read("start-wrong").trimmed(), "0");
}

// A Production target locks; a dump without "@.done.json" is incomplete.
TEST_P(BackupViewXvfb, ProductionLockAndIncompleteDump) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  const QString dump = dir_.filePath("half");
  QDir().mkpath(dump);
  QFile meta(dump + "/@.json");
  ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
  meta.write(R"({"dumper": "mysqlsh Ver 8.4.0", "version": "2.0.1", "schemas": ["half_db"],
    "basenames": {"half_db": "half_db"}, "compression": "zstd", "checksum": false})");
  meta.close();
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_widget r-panel || exit 11
widgets
wait_widget r-lock-text || exit 12
text_of r-lock-text > "$T/lock"
wait_text r-badge LOCKED || exit 13
wait_widget r-inc || exit 14
for i in $(seq 1 100); do widgets; grep -q "Dump is incomplete" "$P/widgets" && break; sleep 0.1; done
grep -q "Dump is incomplete" "$P/widgets" || exit 15
shot "backup-locked-$THEME"
quit
)SH";
  const int rc = go(db, script,
                    {"QUARN_DEV_BACKUP=restore", "QUARN_DEV_ENV=production",
                     "QUARN_DEV_BACKUP_DUMP=" + dump});
  EXPECT_EQ(rc, 0) << trace();
  EXPECT_TRUE(read("lock").contains("This target is a Production connection. Type “"))
      << read("lock").toStdString();
}

// A read-only target: its blocker, no unlock field.
TEST_P(BackupViewXvfbOnce, ReadOnlyTargetHasNoUnlock) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  fill(db);
  remember_folder(dir_.filePath("dumps"));
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_enabled b-start 1 || exit 11
click_widget b-start
wait_text j-title "Backup complete and verified" || exit 12
click_widget j-restore
wait_widget r-reason || exit 13
for i in $(seq 1 100); do text_of r-reason | grep -q "read-only" && break; sleep 0.1; done
text_of r-reason > "$T/reason"
widgets
grep -q "^r-unlock	" "$P/widgets" && exit 14
enabled_of r-start > "$T/start"
quit
)SH";
  const int rc = go(db, script, {"QUARN_DEV_BACKUP=1", "QUARN_DEV_READONLY=1"});
  EXPECT_EQ(rc, 0) << trace();
  EXPECT_TRUE(read("reason").contains("read-only connection")) << read("reason").toStdString();
  EXPECT_EQ(read("start").trimmed(), "0");
}

// History over its own file: Restore… only for the succeeded backup whose
// folder is there; a removed folder drops it; forget keeps the folder.
TEST_P(BackupViewXvfb, HistoryOffersAndForgetsRuns) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  const QString folder = dir_.filePath("old-dump");
  QDir().mkpath(folder);
  QFile h(dir_.filePath("h.json"));
  ASSERT_TRUE(h.open(QIODevice::WriteOnly));
  h.write(QString(R"({"runs": [
  {"id": "r1", "kind": "backup", "status": "succeeded", "title": "t", "connection_id": "c",
   "connection_name": "Local", "server": "h:1", "path": "%1", "scope": "shop",
   "target_schemas": [], "started_at": "2024-05-02T10:00:00+00:00", "backend": "mysqlsh"},
  {"id": "r2", "kind": "backup", "status": "failed", "title": "t", "connection_id": "c",
   "connection_name": "Local", "server": "h:1", "path": "%1", "scope": "crm",
   "target_schemas": [], "started_at": "2024-05-01T10:00:00+00:00", "message": "boom",
   "backend": "mysqlsh"}
]})")
              .arg(folder)
              .toUtf8());
  h.close();
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_widget hist0 || exit 11
wait_widget h-restore0 || exit 12
widgets
grep -q "^h-restore1	" "$P/widgets" && exit 13
text_of hist-line1 > "$T/line1"
shot "backup-history-$THEME"
rm -rf "$T/old-dump"
gone h-restore0 || exit 14
mkdir "$T/old-dump"
click_widget h-forget0
wait_text hist-title0 "crm · Local" || exit 15
quit
)SH";
  const int rc = go(db, script, {"QUARN_DEV_BACKUP=history"});
  EXPECT_EQ(rc, 0) << trace();
  EXPECT_EQ(read("line1").trimmed(), "2024-05-01 10:00  ·  boom");
  EXPECT_FALSE(read("h.json").contains("\"r1\""));
  EXPECT_TRUE(read("h.json").contains("\"r2\""));
  EXPECT_TRUE(QDir(folder).exists());
}

// The autopilot backs up and restores without a hand.
TEST_P(BackupViewXvfbOnce, AutopilotRunsBackupAndRestore) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  fill(db);
  remember_folder(dir_.filePath("dumps"));
  const QString script = R"SH(
start
win "Quarn" || exit 10
has "$T/err" "AwaitRestore → Done" || exit 11
my -N -e "SHOW DATABASES LIKE '${CD}_restored_$TODAY'" > "$T/restored"
my -e "DROP DATABASE IF EXISTS \`${CD}_restored_$TODAY\`"
quit
)SH";
  const int rc = go(db, script,
                    {"QUARN_DEV_BACKUP=1",
                     "QUARN_DEV_AUTOPILOT=" + QString::fromStdString(db.name()) + " => Sandbox"});
  EXPECT_EQ(rc, 0) << trace();
  QStringList lines;
  for (const QString& l : err().split('\n')) {
    if (l.startsWith("[autopilot]")) lines << l;
  }
  EXPECT_EQ(lines,
            (QStringList{QString::fromUtf8("[autopilot] SelectSchema → StartBackup"),
                         QString::fromUtf8("[autopilot] StartBackup → AwaitBackup"),
                         QString::fromUtf8("[autopilot] AwaitBackup → OpenDump"),
                         QString::fromUtf8("[autopilot] OpenDump → StartRestore"),
                         QString::fromUtf8("[autopilot] StartRestore → AwaitRestore"),
                         QString::fromUtf8("[autopilot] AwaitRestore → Done")}));
  EXPECT_EQ(read("restored").trimmed().toStdString(), db.name() + "_restored_" +
                                                          QDate::currentDate()
                                                              .toString("yyyyMMdd")
                                                              .toStdString());
}


// Without MySQL Shell: the header says so, and the Back Up and Restore tabs
// carry the danger notice; History does not.
TEST_P(BackupViewXvfbOnce, MissingMysqlShellIsShownOnTheFormsOnly) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_text mysqlsh-text "MySQL Shell not found" || exit 11
wait_widget mysqlsh-notice || exit 12
text_of b-reason > "$T/reason"
click_tab t-r r-panel || exit 13
wait_widget mysqlsh-notice || exit 14
click_tab t-h h-empty || exit 15
gone mysqlsh-notice || exit 16
quit
)SH";
  const int rc =
      go(db, script, {"QUARN_DEV_BACKUP=1", "QUARN_MYSQLSH=" + dir_.filePath("missing")});
  EXPECT_EQ(rc, 0) << trace();
  EXPECT_TRUE(read("reason").startsWith("MySQL Shell (mysqlsh) was not found. "))
      << read("reason").toStdString();
}

// Stop while MySQL Shell stalls: "Stopping…", then "Stopped".
TEST_P(BackupViewXvfb, StopInAStall) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  fill(db);
  remember_folder(dir_.filePath("dumps"));
  QFile sc(dir_.filePath("stall.json"));
  ASSERT_TRUE(sc.open(QIODevice::WriteOnly));
  sc.write(R"({"steps": [{"out": "Dumping data"}, {"stall": true}]})");
  sc.close();
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_enabled b-start 1 || exit 11
click_widget b-start
wait_widget stop || exit 12
text_of j-subtitle > "$T/phase"
shot "backup-running-$THEME"
click_widget stop
wait_text stop "Stopping…" || wait_text j-title "Stopped" || exit 13
wait_text j-title "Stopped" || exit 14
wait_text j-state "Stopped" || exit 15
quit
)SH";
  const int rc = go(db, script,
                    {"QUARN_DEV_BACKUP=1", "QUARN_MYSQLSH_SCENARIO=" + dir_.filePath("stall.json")});
  EXPECT_EQ(rc, 0) << trace();
}

// "Choose…" writes the folder to "backup-ui.json", exactly.
TEST_P(BackupViewXvfbOnce, ChoosingAFolderRemembersIt) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_widget b-pick || exit 11
click_tab b-pick fileNameEdit || exit 12
click_widget fileNameEdit
xdotool key ctrl+a
xdotool type --delay 10 "$T/dumps"
xdotool key Return
wait_text b-folder-path "$T/dumps" || exit 13
quit
)SH";
  const int rc = go(db, script, {"QUARN_DEV_BACKUP=1"});
  EXPECT_EQ(rc, 0) << trace();
  EXPECT_EQ(read(data_dir() + "/backup-ui.json"),
            "{\n  \"folder\": \"" + dir_.filePath("dumps") + "\"\n}");
}

INSTANTIATE_TEST_SUITE_P(Themes, BackupViewXvfb, testing::Values("dark", "light"));
INSTANTIATE_TEST_SUITE_P(Dark, BackupViewXvfbOnce, testing::Values("dark"));

}  // namespace
