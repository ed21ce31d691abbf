// The backup view in the real program under Xvfb, as a person uses it, on
// a scratch database of the MariaDB test server with the MySQL Shell
// stand-in: back up, restore under the proposed name, open the result; the
// Production lock, an incomplete dump, the History list over its own file,
// the autopilot. Screenshots of the form, the job panel and the Restore tab
// are kept, dark and light.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "core/store.h"
#include "core/url.h"
#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

using quarn_test::ScratchDatabase;

// Shell functions put in front of each script. A widget's line is split by tabs: fields 2 to 5 are
// x, y, width and height, field 6 is the enabled flag, the text follows from field 7. The waits
// poll 300 times at 0.1 s, so they give up after 30 s or more. The commands run are traced to
// "$T/trace", which trace() reads back.
const char* const kHelpers = R"SH(
set -x
exec 2>>"$T/trace"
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
picture() { "$QUARN_X11_SHOT" "$T/$1.png"; }
# Opens a collapsed section of the job panel: its header toggles the box $2.
open_box() {
  for try in 1 2 3; do
    [ -n "$(widget "$2")" ] && return 0
    click_widget "$1"
    for i in $(seq 1 30); do [ -n "$(widget "$2")" ] && return 0; sleep 0.1; done
  done
  return 1
}
my() { mariadb --no-defaults -h "$CH" -P "$CP" -u "$CU" -p"$CW" "$@"; }
)SH";

// Runs each case in the theme given as its parameter. A case prepares files and a scratch
// database, runs one shell script through go(), then checks what the script left behind. Each
// failing step of a script exits with a number, so the exit code points to the step that failed.
class BackupViewXvfb : public quarn_test::XvfbApp, public testing::WithParamInterface<const char*> {
 protected:
  // Builds the environment and runs the helpers followed by the body. The result is the script's
  // exit code; 0 means that it went through to its end.
  int go(const ScratchDatabase& db, const QString& body, QStringList extra) {
    const auto u = db.url();
    // The folder is made here because the cases point the destination at it, either through
    // remember_folder or by typing it into the chooser.
    QDir().mkpath(dir_.filePath("dumps"));
    // The caller's entries come last, so they win.
    QStringList all;
    // CH, CP, CU and CW carry the server's host, port, user and password for my(), and CD the
    // scratch database's name. TODAY has the form of the date in proposed restore names, such as
    // shop_restored_20240501.
    all << "QUARN_DEV_URL=" + QString::fromStdString(db.url_text())
        << "QUARN_DEV_THEME=" + QString(GetParam()) << "THEME=" + QString(GetParam())
        << "QUARN_MYSQLSH=" + qEnvironmentVariable("QUARN_FIXTURES") + "/mysqlsh/mysqlsh"
        << "QUARN_MYSQLSH_RECORD=" + dir_.filePath("record.jsonl")
        << "QUARN_BACKUP_HISTORY=" + dir_.filePath("h.json")
        << "CH=" + QString::fromStdString(u.config.host) << "CP=" + QString::number(u.config.port)
        << "CU=" + QString::fromStdString(u.config.user)
        << "CW=" + QString::fromStdString(u.password) << "CD=" + QString::fromStdString(db.name())
        << "TODAY=" + QDate::currentDate().toString("yyyyMMdd");
    // The case without MySQL Shell depends on this order: its QUARN_MYSQLSH, a path that doesn't
    // exist, replaces the one set above.
    all << extra;
    return run(QString::fromUtf8(kHelpers) + body, all);
  }
  // The destination, as a folder picked before.
  void remember_folder(const QString& folder) {
    // Has to be written before go() starts the program, which shows the folder in its form. The
    // text has the same layout that the program itself writes, as the folder chooser cases check.
    QFile f(data_dir() + "/backup-ui.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("{\n  \"folder\": \"" + folder + "\"\n}").toUtf8());
  }
  // The shell's trace and the program's standard error together, as the message of a failed exit
  // code.
  std::string trace() const { return (read("trace") + err()).toStdString(); }
};

// The counts are relied on elsewhere: two tables give the row heights and the tbl0 and tbl1
// entries, 3 + 2 rows give "5 rows recorded", and the resumed restore expects the 3 rows of
// orders. A change here has to be followed there.
void fill(ScratchDatabase& db) {
  db.run("CREATE TABLE orders (id INT PRIMARY KEY, item VARCHAR(20), qty INT)");
  db.run("INSERT INTO orders VALUES (1,'pen',3),(2,'ink',1),(3,'pad',7)");
  db.run("CREATE TABLE customers (id INT PRIMARY KEY, name VARCHAR(20))");
  db.run("INSERT INTO customers VALUES (1,'Ann'),(2,'Bo')");
}

// WCAG's relative luminance and contrast ratio.
double luminance(QColor c) {
  // Undoes the sRGB curve of one channel, given from 0 to 1, before the channels are weighted:
  // near black it is a straight line, above that a power.
  auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}
// The order of the two colours doesn't matter, since the lighter one is always divided by the
// darker one. Equal colours give 1, black on white gives (1 + 0.05) / (0 + 0.05) = 21.
double contrast(QColor a, QColor b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The box's background (its commonest colour inside the border) and the
// highest contrast any pixel of `band` has against it.
std::pair<QColor, double> best_contrast(const QImage& img, QRect box, QRect band) {
  // Text covers fewer pixels than the ground it stands on, so counting colours finds the
  // background in either theme without naming it.
  std::map<QRgb, int> count;
  // The loops stay three pixels away from the edges, so that the border and its rounded corners
  // don't enter the count.
  for (int y = box.top() + 3; y < box.bottom() - 2; ++y) {
    for (int x = box.left() + 3; x < box.right() - 2; ++x) ++count[img.pixel(x, y)];
  }
  QRgb bg = 0;
  int most = -1;
  // The comparison is strict and the map is ordered, so of two equally common colours the one with
  // the smaller value is taken, the same in each run.
  for (const auto& [c, n] : count) {
    if (n > most) most = n, bg = c;
  }
  // 1 is the contrast of a colour with itself, so a band without any text returns 1 and fails the
  // 4.5 that the callers ask for.
  double best = 1;
  // Both ends are included, so the band has to lie wholly inside the picture. One pixel is enough
  // to set the result, which is why thin, smoothed letters still reach their full contrast.
  for (int y = band.top(); y <= band.bottom(); ++y) {
    for (int x = band.left(); x <= band.right(); ++x) {
      best = std::max(best, contrast(QColor(img.pixel(x, y)), QColor(bg)));
    }
  }
  return {QColor(bg), best};
}

// The Contents/Verification box holds its header and one 28 px row per table
// (two here) within its 264 px cap; the Log box holds every line within
// 260 px, 8 px padding each side.
void expect_open_boxes(const QMap<QString, quarn_test::DumpedWidget>& d, const QImage& img) {
  ASSERT_TRUE(d.contains("checks"));
  ASSERT_TRUE(d.contains("log"));
  // QMap::value gives a default widget for a missing name, so the presence of both boxes is
  // asserted first; otherwise the sizes below would fail without saying why.
  const auto checks = d.value("checks"), log = d.value("log");
  // 26 for the header, 2 * 28 for the rows and 2 for the border make 84. The content without the
  // border is 82, so nothing is cut off or scrolled.
  EXPECT_EQ(checks.h, 26 + 2 * 28 + 2);
  EXPECT_EQ(d.value("checks-rows").h, 26 + 2 * 28);
  // The summary starts with the number of lines, so "12 lines" gives 12. A text without a leading
  // number gives 0 and fails the next check.
  const int lines = d.value("log-h-summary").text.section(' ', 0, 0).toInt();
  EXPECT_GE(lines, 2) << d.value("log-h-summary").text.toStdString();
  // Ten lines need 10 * 14 + 18 = 158 pixels, so the box must be at least that high. Twenty would
  // need 298, and there the cap of 260 applies.
  EXPECT_GE(log.h, std::min(260, lines * 14 + 18));
  EXPECT_LE(log.h, 260);
  // The content keeps its full height even when the box is capped: twenty lines are at least 296
  // pixels high inside a box of 260.
  EXPECT_GE(d.value("log-lines").h, lines * 14 + 16);
  ASSERT_FALSE(img.isNull());
  const QRect cbox(checks.x, checks.y, checks.w, checks.h), lbox(log.x, log.y, log.w, log.h);
  // The first table's row (its name, left of the row counts), and the
  // log's first line.
  const auto [cbg, crow] =
      best_contrast(img, cbox, QRect(checks.x + 34, checks.y + 26 + 4, checks.w - 264, 20));
  // 4.5 is the contrast that WCAG asks of normal text at level AA. The band starts below the
  // header and leaves out the right part of the row, so that the table's name is measured and not
  // the counts.
  EXPECT_GE(crow, 4.5) << "table row on " << cbg.name().toStdString();
  // The band starts 68 pixels in, past the time column, so the message text is measured.
  const auto [lbg, lrow] = best_contrast(img, lbox, QRect(log.x + 68, log.y + 9, 200, 12));
  EXPECT_GE(lrow, 4.5) << "log line on " << lbg.name().toStdString();
}

// Runs of pixel rows with text in the columns [left, right] of the picture,
// between top and bottom: one run per row of text.
int text_rows(const QImage& img, QColor bg, int left, int right, int top, int bottom) {
  // Counts the changes from an empty pixel row to one with text. Rows of the kind empty, text,
  // text, empty, text give 2.
  int rows = 0;
  bool in_row = false;
  for (int y = top; y <= bottom; ++y) {
    bool ink = false;
    // The loop ends at the first pixel that stands out. The limit of 2.0 is lower than the 4.5 for
    // legible text, because here a pixel only has to differ from the background.
    for (int x = left; x <= right && !ink; ++x) ink = contrast(QColor(img.pixel(x, y)), bg) >= 2.0;
    if (ink && !in_row) ++rows;
    in_row = ink;
  }
  return rows;
}

// The log box holds `long_line` whole, and every line is painted in full:
// a line wider than the box goes on in further rows, so the message column
// of the picture has more rows of text than the time column has times.
void expect_wrapped_log(const QMap<QString, quarn_test::DumpedWidget>& d, const QImage& img,
                        const QString& long_line) {
  ASSERT_TRUE(d.contains("log"));
  ASSERT_TRUE(d.contains("log-lines"));
  const auto log = d.value("log");
  // The widget's text is compared first: it shows that the whole line is held. The picture below
  // shows that it is also painted over several rows.
  EXPECT_TRUE(d.value("log-lines").text.contains(long_line))
      << d.value("log-lines").text.toStdString();
  ASSERT_FALSE(img.isNull());
  // Only the background is wanted, so the band is a single pixel and its contrast goes unused.
  const auto [bg, unused] =
      best_contrast(img, QRect(log.x, log.y, log.w, log.h), QRect(log.x + 2, log.y + 2, 1, 1));
  // The box starts at its top; its lowest rows may be cut by its edge.
  const int top = log.y + 8, bottom = log.y + log.h - 30;
  // The same height is scanned twice, once over the time column and once over the message column.
  // A wrapped line adds rows to the second count only.
  const int times = text_rows(img, bg, log.x + 8, log.x + 60, top, bottom);
  const int rows = text_rows(img, bg, log.x + 68, log.x + log.w - 20, top, bottom);
  EXPECT_GE(times, 2);
  // Three entries of which one wraps once give 3 times and 4 rows of text. Equal counts would mean
  // that nothing wrapped.
  EXPECT_GT(rows, times) << "rows of text: " << rows << ", times: " << times;
}

// Back up the database, restore it under the proposed name, open it.
TEST_P(BackupViewXvfb, BacksUpRestoresAndOpensTheResult) {
  // The name is empty when the scratch database couldn't be made, so the assertion below stops the
  // case before any SQL or script uses it.
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  fill(db);
  // With a remembered folder, the connection and the session's database chosen, the form is ready
  // without any further input, so the script can go straight to the start button.
  remember_folder(dir_.filePath("dumps"));
  // The widget list is rewritten by each "widgets" call, so the script copies it aside right
  // before it takes the picture; positions and pixels then belong to the same moment. The restored
  // database is dropped only after its checksum has been taken. The greps match a tab, the name
  // and the end of the line, so a longer database name that contains "mysql" doesn't count.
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
open_box checks-h checks || exit 24
open_box log-h log || exit 25
sleep 0.5
widgets
cp "$P/widgets" "$T/backup-open"
picture backup-open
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
open_box checks-h checks || exit 38
open_box log-h log || exit 39
sleep 0.5
widgets
cp "$P/widgets" "$T/restore-open"
picture restore-open
wait_widget j-open || exit 36
click_widget j-open
wait_widget query-tab || exit 37
my -N -e "CHECKSUM TABLE \`$CD\`.orders" | cut -f2 > "$T/sum-a"
my -N -e "CHECKSUM TABLE \`${CD}_restored_$TODAY\`.orders" | cut -f2 > "$T/sum-b"
my -e "DROP DATABASE \`${CD}_restored_$TODAY\`"
quit
)SH";
  const int rc = go(db, script, {"QUARN_DEV_BACKUP=1"});
  // The trace is printed only on failure. The expectations after it read files that the script
  // writes on its way, so after an early exit they fail as well.
  EXPECT_EQ(rc, 0) << trace();
  EXPECT_EQ(read("start-label").trimmed(), "Restore");
  EXPECT_TRUE(read("note").contains(" free on the destination disk. A new folder per run"))
      << read("note").toStdString();
  // Two missing results would compare as equal, so one of them is first checked to hold something.
  EXPECT_FALSE(read("sum-a").trimmed().isEmpty());
  EXPECT_EQ(read("sum-a"), read("sum-b"));
  // The finished job's per-table results and log show in full boxes, their
  // text legible against the box.
  for (const char* name : {"backup-open", "restore-open"}) {
    // Adds the name of the dump to each failure inside the helper, which runs for both the
    // backup's and the restore's panel.
    SCOPED_TRACE(name);
    expect_open_boxes(dump(name), QImage(dir_.filePath(QString(name) + ".png")));
  }
  // The password reached the stand-in on its standard input only, and no
  // file of the data folder holds it.
  const QString password = QString::fromStdString(db.url().password);
  // Neither the remembered folder nor the run history may carry the password, although both are
  // written while it is in use.
  EXPECT_FALSE(read(data_dir() + "/backup-ui.json").contains(password));
  EXPECT_FALSE(read("h.json").contains(password));
}

// Keep it over an existing database, then Replace with its typed name.
TEST_P(BackupViewXvfb, RestoringOverAnExistingDatabaseAsksForItsName) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  fill(db);
  remember_folder(dir_.filePath("dumps"));
  // The target is the scratch database itself, which exists. The script first reads the button in
  // the mode that keeps existing data, then picks m-r and types two answers: " wrong", which must
  // leave the button disabled, and the name with a blank on each side, which must enable it.
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_enabled b-start 1 || exit 11
click_widget b-start
wait_text j-title "Backup complete and verified" || exit 12
click_widget j-restore
wait_text r-rename "${CD}_restored_$TODAY" || exit 13
# Into the database itself: it exists, and Keep refuses.
# Under a heavily loaded machine a press can land while the tab redraws, so
# the name is typed again until the input holds it.
for attempt in 1 2 3; do
  click_widget r-rename
  sleep 0.2
  xdotool key ctrl+a BackSpace
  xdotool type --delay 20 "$CD"
  sleep 0.3
  [ "$(text_of r-rename)" = "$CD" ] && break
  echo "r-rename holds: $(text_of r-rename)" >&2
done
wait_text r-badge EXISTS || exit 14
wait_enabled r-start 0 || exit 15
text_of r-start > "$T/start-keep"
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
  // The hint spells out the name to type, in typographic quotes, so the text is built from UTF-8.
  EXPECT_EQ(read("confirm-hint").trimmed(), QString::fromUtf8("Type “") +
                                                QString::fromStdString(db.name()) +
                                                QString::fromUtf8("” to confirm"));
  // The label already warns of the existing database while the keeping mode blocks the start, so
  // the label alone doesn't tell whether the button can be pressed.
  EXPECT_EQ(read("start-keep").trimmed(), "Restore Over Existing");
  // "0" is the enabled field of the widget line. It is read once before anything is typed and once
  // after the wrong name.
  EXPECT_EQ(read("start-before").trimmed(), "0");
  EXPECT_EQ(read("start-wrong").trimmed(), "0");
}

// A Production target locks; a dump without "@.done.json" is incomplete.
TEST_P(BackupViewXvfb, ProductionLockAndIncompleteDump) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  // The folder gets an "@.json" and nothing else, which is what makes the dump incomplete. No
  // backup runs in this case and the scratch database stays empty.
  const QString dump = dir_.filePath("half");
  QDir().mkpath(dump);
  QFile meta(dump + "/@.json");
  ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
  meta.write(R"({"dumper": "mysqlsh Ver 8.4.0", "version": "2.0.1", "schemas": ["half_db"],
    "basenames": {"half_db": "half_db"}, "compression": "zstd", "checksum": false})");
  // Closed explicitly, so that the content is on disk before the program starts and reads it.
  meta.close();
  // The lock and the incomplete dump are reported side by side, so neither hides the other. The
  // notice is polled for, because the dump's check may end after the panel is drawn.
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
  // The variables open the program on the Restore tab, with the connection marked as production
  // and the dump already chosen, so the script presses nothing.
  const int rc =
      go(db, script,
         {"QUARN_DEV_BACKUP=restore", "QUARN_DEV_ENV=production", "QUARN_DEV_BACKUP_DUMP=" + dump});
  EXPECT_EQ(rc, 0) << trace();
  EXPECT_TRUE(read("lock").contains("This target is a Production connection. Type “"))
      << read("lock").toStdString();
}

// A finished backup whose seal was deleted before its restore: its card in
// the recent list, the checks and the reason say so, and only the explicit override lets it
// start.
TEST_P(BackupViewXvfb, ADumpThatLostItsSealNeedsTheOverride) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  fill(db);
  remember_folder(dir_.filePath("dumps"));
  // The manifest is removed between the backup and the restore, so the history still records a
  // seal that the folder no longer has. The pill is read twice: in the recent list before the dump
  // is chosen, and again after "Restore this…". The override is then switched on and the restore
  // has to succeed.
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_enabled b-start 1 || exit 11
click_widget b-start
wait_text j-title "Backup complete and verified" || exit 12
d=$(ls -d "$T"/dumps/*/ | head -1)
[ -f "$d/@.quarn-manifest.json" ] || exit 13
rm "$d/@.quarn-manifest.json"
# Listed among the recent backups, it says so before it is chosen.
click_tab t-r dump-card1 || exit 20
wait_text dump-card1-pill UNSEALED || exit 21
click_tab t-b j-restore || exit 22
click_widget j-restore
wait_widget r-inc || exit 14
wait_text dump-card1-pill UNSEALED || exit 15
for i in $(seq 1 100); do text_of r-reason | grep -q "seal" && break; sleep 0.1; done
text_of r-reason > "$T/reason"
for i in $(seq 1 100); do widgets; grep -q "	Dump is not sealed$" "$P/widgets" && break; sleep 0.1; done
grep -q "	Dump is not sealed$" "$P/widgets" || exit 16
text_of r-inc > "$T/inc-before"
enabled_of r-start > "$T/start-before"
shot "backup-unsealed-$THEME"
click_widget r-inc
wait_enabled r-start 1 || exit 17
text_of r-inc > "$T/inc-after"
widgets
grep -A1 "^r-warning0	" "$P/widgets" | tail -1 | cut -f7- > "$T/warning"
click_widget r-start
wait_widget j-title || exit 18
wait_text j-state "Succeeded" || exit 19
open_box log-h log || exit 23
sleep 0.5
widgets
cp "$P/widgets" "$T/log-open"
picture log-open
shot "backup-log-wrapped-$THEME"
my -e "DROP DATABASE IF EXISTS \`${CD}_restored_$TODAY\`"
quit
)SH";
  const int rc = go(db, script, {"QUARN_DEV_BACKUP=1"});
  EXPECT_EQ(rc, 0) << trace();
  // The message is long enough to need more than one row in the log box, which makes this run the
  // one that tests wrapping.
  expect_wrapped_log(dump("log-open"), QImage(dir_.filePath("log-open.png")),
                     "Restoring an unverified dump on request: @.quarn-manifest.json is missing: "
                     "the backup history records this dump as sealed");
  // The reason names the missing file and how the program knows of it, and ends with what the user
  // has to do.
  EXPECT_EQ(read("reason").trimmed(),
            "The dump failed verification (@.quarn-manifest.json is missing: the backup history "
            "records this dump as sealed). Restoring it needs the explicit override.");
  // The four values show one step: with the override off the button is disabled; after the click
  // it is on, and the script itself waited for the button to become enabled.
  EXPECT_EQ(read("inc-before").trimmed(), "off");
  EXPECT_EQ(read("start-before").trimmed(), "0");
  EXPECT_EQ(read("inc-after").trimmed(), "on");
  // The notice is read from the widget line that follows r-warning0 in the list. It has to stay
  // after the override is switched on, since it is read after that click.
  EXPECT_EQ(read("warning").trimmed(),
            "Restoring an unsealed dump: its files can't be checked against the backup's SHA-256 "
            "record.");
}

// A restore that fails with its progress saved says so next to a Resume
// that picks up from there; the history, which offers no way to resume,
// keeps the failure without that sentence.
TEST_P(BackupViewXvfb, AFailedRestoreWithSavedProgressOffersResume) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  fill(db);
  remember_folder(dir_.filePath("dumps"));
  // The mysqlsh fixture fails the first chunk of orders as long as this file says so. The script
  // overwrites the file with an empty object before it presses Resume, so the second run meets no
  // error.
  QFile sc(dir_.filePath("fail.json"));
  ASSERT_TRUE(sc.open(QIODevice::WriteOnly));
  sc.write(R"({"fail_chunk": {"table": "orders", "chunk": 0,
    "error": "MySQL Error 1114 (HY000): The table 'orders' is full"}})");
  sc.close();
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_enabled b-start 1 || exit 11
click_widget b-start
wait_text j-title "Backup complete and verified" || exit 12
click_widget j-restore
wait_widget r-reason || exit 13
wait_enabled r-start 1 || exit 14
click_widget r-start
wait_text j-state "Failed" || exit 15
wait_widget j-resume || exit 16
widgets
cp "$P/widgets" "$T/failed"
shot "backup-resume-$THEME"
echo '{}' > "$T/fail.json"
click_widget j-resume
wait_text j-state "Succeeded" || exit 17
my -N -e "SELECT COUNT(*) FROM \`${CD}_restored_$TODAY\`.orders" > "$T/rows"
my -e "DROP DATABASE IF EXISTS \`${CD}_restored_$TODAY\`"
click_widget j-done
click_tab t-h hist-line1 || exit 18
text_of hist-line1 > "$T/history"
quit
)SH";
  const int rc = go(db, script,
                    {"QUARN_DEV_BACKUP=1", "QUARN_MYSQLSH_SCENARIO=" + dir_.filePath("fail.json")});
  EXPECT_EQ(rc, 0) << trace();
  const QString failed = read("failed");
  // The server's message comes first and the sentence about the saved progress follows it in the
  // panel.
  EXPECT_TRUE(failed.contains("The table 'orders' is full. Progress was saved: you can resume."))
      << failed.toStdString();
  EXPECT_EQ(dump("failed").value("j-resume").text, "Resume");
  // Exactly the rows of the source table: the resumed run neither left the failed table empty nor
  // loaded it twice.
  EXPECT_EQ(read("rows").trimmed(), "3");
  // The newest run first: the resumed one; the failed one below it.
  EXPECT_TRUE(read("history").contains("The table 'orders' is full"))
      << read("history").toStdString();
  // The history entry keeps the error but not the offer, so the sentence has to be added for the
  // panel alone and not stored in the record.
  EXPECT_FALSE(read("history").contains("you can resume")) << read("history").toStdString();
}

// A dump that MySQL Shell wrote by itself, with a view that another account
// defined: no override is asked for its missing seal, a notice says what
// that means, and the preflight names the view whose DEFINER the target
// account can't set, with what to do, before anything starts.
TEST_P(BackupViewXvfb, AShellDumpWithAForeignDefinerIsNamedBeforeTheStart) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  const QString folder = dir_.filePath("shell-dump");
  QDir().mkpath(folder);
  // Writes one file of the dump folder. The file is closed when the lambda returns, so its content
  // is complete before the next step.
  auto put = [&](const QString& name, const QByteArray& text) {
    QFile f(folder + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  put("@.json", R"({"dumper": "mysqlsh Ver 8.4.0", "version": "2.0.1", "schemas": ["w67_shop"],
    "basenames": {"w67_shop": "w67_shop"}, "compression": "zstd", "checksum": true})");
  // This file marks the dump as complete. Without it the case would meet the notice for an
  // incomplete dump, as in the production lock case, instead of the one checked here.
  put("@.done.json", R"({"chunkFileBytes": {}, "tableRows": {}, "dataBytes": 0})");
  put("w67_shop.json", R"({"tables": [], "views": ["totals"],
    "basenames": {"totals": "w67_shop@totals"}})");
  put("w67_shop.sql", "CREATE DATABASE IF NOT EXISTS `w67_shop`;\n");
  // The definer is root at localhost, which is meant to differ from the account that the test
  // connects with. The preflight has to read this statement from the file, since nothing has been
  // loaded yet.
  put("w67_shop@totals.sql",
      "CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW "
      "`totals` AS select 1 AS `n`;\n");
  // The grep looks for a problem title with DEFINER in it, whatever its number, because other
  // checks may be listed before it. The polling lasts at least 15 s, as this check needs answers
  // from the server.
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_widget r-panel || exit 11
for i in $(seq 1 150); do widgets; grep -q "^problem-title[0-9]*	.*DEFINER" "$P/widgets" && break; sleep 0.1; done
grep -q "^problem-title[0-9]*	.*DEFINER" "$P/widgets" || exit 12
cp "$P/widgets" "$T/checks"
grep -A1 "^r-warning0	" "$P/widgets" | tail -1 | cut -f7- > "$T/notice"
shot "backup-definer-$THEME"
quit
)SH";
  const int rc = go(db, script, {"QUARN_DEV_BACKUP=restore", "QUARN_DEV_BACKUP_DUMP=" + folder});
  EXPECT_EQ(rc, 0) << trace();
  // Title and detail are separate widgets joined by their number. The prefix "problem-title" has
  // 13 characters, so mid(13) of "problem-title2" gives "2" and leads to "problem-detail2".
  const auto checks = dump("checks");
  QString title, detail;
  for (auto it = checks.begin(); it != checks.end(); ++it) {
    if (it.key().startsWith("problem-title") && it->text.contains("DEFINER")) {
      title = it->text;
      detail = checks.value("problem-detail" + it.key().mid(13)).text;
    }
  }
  // Only the start is compared, since the rest of the title names the account of the test server.
  EXPECT_TRUE(title.startsWith("1 object's DEFINER can't be set by ")) << title.toStdString();
  EXPECT_TRUE(detail.startsWith("`w67_shop`.`totals` is defined by another account"))
      << detail.toStdString();
  EXPECT_TRUE(detail.contains("SET USER")) << detail.toStdString();
  EXPECT_TRUE(detail.endsWith("afterwards with DEFINER = CURRENT_USER.")) << detail.toStdString();
  // MySQL Shell's own dump asks no override for the seal it never had.
  EXPECT_FALSE(checks.contains("r-inc"));
  // A dump that was never sealed must not be reported like one that lost its seal, which is what
  // the case with the deleted manifest expects.
  EXPECT_FALSE(read("checks").contains("Dump is not sealed"));
  EXPECT_EQ(read("notice").trimmed(),
            "Written outside Quarn: this dump's files can't be checked against a seal. MySQL "
            "Shell checks its checksums while loading.");
}

// A read-only target: its blocker, no unlock field.
TEST_P(BackupViewXvfb, ReadOnlyTargetHasNoUnlock) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  fill(db);
  remember_folder(dir_.filePath("dumps"));
  // The backup itself runs first, so reading from a read-only connection is still allowed; only
  // the restore into it is refused. The script fails if an unlock field exists, because typing a
  // name must not be offered as a way around this blocker.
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
  // The button has to stay disabled, not just carry a reason beside it.
  EXPECT_EQ(read("start").trimmed(), "0");
}

// A complete dump into a Production target: the lock is the reason, and
// typing the connection's name (blanks around it allowed) lifts it.
TEST_P(BackupViewXvfb, ProductionTargetUnlocksWithItsName) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  fill(db);
  remember_folder(dir_.filePath("dumps"));
  // The backup from the production connection starts without a lock; the lock belongs to the
  // restore's target. The name typed is "Sandbox", with a blank on each side, and the script waits
  // for both the open lock and the enabled button.
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_enabled b-start 1 || exit 11
click_widget b-start
wait_text j-title "Backup complete and verified" || exit 12
click_widget j-restore
wait_text r-badge LOCKED || exit 13
for i in $(seq 1 100); do text_of r-reason | grep -q "Production" && break; sleep 0.1; done
text_of r-reason > "$T/reason"
enabled_of r-start > "$T/start-locked"
click_widget r-unlock || exit 14
xdotool type --delay 20 " Sandbox "
wait_widget r-lock-open || exit 15
wait_enabled r-start 1 || exit 16
text_of r-lock-text > "$T/unlocked"
quit
)SH";
  const int rc = go(db, script, {"QUARN_DEV_BACKUP=1", "QUARN_DEV_ENV=production"});
  EXPECT_EQ(rc, 0) << trace();
  // The dump is complete here, so the lock is the one reason left and the whole text can be
  // compared.
  EXPECT_EQ(read("reason").trimmed(),
            "The target is a Production connection. Type its name to unlock restoring into it.");
  EXPECT_EQ(read("start-locked").trimmed(), "0");
  // The text speaks of this restore alone: the unlock isn't shown as a lasting change to the
  // connection.
  EXPECT_EQ(read("unlocked").trimmed(), "Unlocked for this restore");
}

// A password typed for the source is used for the source only: the target
// asks for its own, MySQL Shell got it on its standard input for the backup
// alone, and no file of the data folder holds it.
TEST_P(BackupViewXvfb, ATypedPasswordStaysWithItsConnection) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  fill(db);
  remember_folder(dir_.filePath("dumps"));
  {
    // The two connections are added to the file before the program starts, so they are in its list
    // from the beginning. The block also ends the use of the file before the script runs.
    auto file = quarn::core::load_store_file((data_dir() + "/connections.json").toStdString());
    ASSERT_TRUE(file);
    auto c = db.url().config;
    c.id = "source";
    c.name = "Source";
    // Without this the program would have a place to look for the password and the case would not
    // show the input. The second save reuses the same object under another id, so both connections
    // lead to the same server.
    c.save_password = false;
    ASSERT_TRUE(quarn::core::save_connection(*file, c));
    c.id = "target";
    c.name = "Target";
    ASSERT_TRUE(quarn::core::save_connection(*file, c));
  }
  // "Source" is picked twice: the first time shows the password input, the second reads the
  // databases with what was typed. The filter then narrows the list to one entry before sch0 is
  // pressed, because the position of the scratch database depends on what else the server holds.
  const QString script = R"SH(
# Picks the menu entry that starts with $1 from the open menu.
click_entry() {
  for i in $(seq 1 50); do
    widgets
    line=$(grep "^@entry	$1" "$P/widgets" | head -1)
    [ -n "$line" ] && break
    sleep 0.1
  done
  [ -n "$line" ] || return 1
  x=$(echo "$line" | cut -f3); y=$(echo "$line" | cut -f4)
  w=$(echo "$line" | cut -f5); h=$(echo "$line" | cut -f6)
  xdotool mousemove $((x + w / 2)) $((y + h / 2)); sleep 0.3; xdotool click 1
}
# Opens the chooser $1 and picks $2; a chooser that moved while the tab was
# still filling in is pressed again.
pick_from() {
  for attempt in 1 2 3; do
    click_widget "$1" || return 1
    click_entry "$2" && return 0
    xdotool key Escape; sleep 0.5
  done
  return 1
}
start
win "Quarn" || exit 10
wait_text b-conn Sandbox || exit 11
pick_from b-conn "Source  ·" || exit 12
wait_text b-conn Source || exit 13
wait_widget b-password || exit 14
click_widget b-password
xdotool type --delay 20 "$CW"
sleep 0.5
text_of b-password > "$T/source-password"
text_of b-filter > "$T/filter"
# Chosen again, the connection is read with the typed password.
pick_from b-conn "Source  ·" || exit 15
wait_widget schema-list || exit 15
click_widget b-filter || exit 16
xdotool type --delay 20 "$CD"
for i in $(seq 1 100); do [ -n "$(widget sch0)" ] && [ -z "$(widget sch1)" ] && break; sleep 0.1; done
click_widget sch0 || exit 17
wait_enabled b-start 1 || exit 18
click_widget b-start
wait_text j-title "Backup complete and verified" || exit 19
click_widget j-restore
wait_widget r-conn || exit 20
pick_from r-conn "Target  ·" || exit 21
wait_text r-conn Target || exit 22
wait_widget r-password || exit 23
sleep 1
text_of r-password > "$T/target-password"
enabled_of r-start > "$T/target-start"
quit
)SH";
  const int rc = go(db, script, {"QUARN_DEV_BACKUP=1"});
  EXPECT_EQ(rc, 0) << trace();
  const QString password = QString::fromStdString(db.url().password);
  // Every key went to the password input, none to the filter below it.
  EXPECT_EQ(read("source-password").trimmed(), "hidden:" + QString::number(password.size()));
  EXPECT_EQ(read("filter").trimmed(), "");
  EXPECT_EQ(read("target-password").trimmed(), "hidden:0");
  EXPECT_EQ(read("target-start").trimmed(), "0");
  // The record has one JSON object per line. One line is expected: the target had no password, so
  // choosing it started no further run.
  const QStringList runs = read("record.jsonl").split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(runs.size(), 1) << read("record.jsonl").toStdString();
  const QJsonObject run = QJsonDocument::fromJson(runs[0].toUtf8()).object();
  // The password is followed by one line break and nothing else, so the input carried no second
  // secret. The arguments are checked as well, because other processes on the machine can read
  // them.
  EXPECT_EQ(run.value("stdin").toString(), password + "\n");
  for (const auto& a : run.value("argv").toArray()) EXPECT_FALSE(a.toString().contains(password));
  EXPECT_FALSE(run.value("script").toString().contains(password));
  // Walks through all files below the config folder, not just the known ones, so that a password
  // written to an unexpected place is found too.
  QDirIterator it(dir_.filePath("config"), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString f = it.next();
    EXPECT_FALSE(read(f).contains(password)) << f.toStdString();
  }
}

// A connection that another process of the program saved while the view
// is open is offered by its chooser at once, without a restart.
TEST_P(BackupViewXvfb, AConnectionSavedElsewhereIsOfferedAtOnce) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  fill(db);
  remember_folder(dir_.filePath("dumps"));
  // What the other process writes, made aside and moved in place by the script.
  QDir().mkpath(dir_.filePath("elsewhere"));
  {
    // A separate store file with one more connection. It isn't in the place that the program
    // reads, so "Later" can't be offered before the script moves it there.
    auto file =
        quarn::core::load_store_file(dir_.filePath("elsewhere/connections.json").toStdString());
    ASSERT_TRUE(file);
    auto c = db.url().config;
    c.id = "later";
    c.name = "Later";
    c.save_password = false;
    ASSERT_TRUE(quarn::core::save_connection(*file, c));
  }
  // The menu is opened once before the change, and a file is written if "Later" is already listed.
  // The new store is then copied under a temporary name into the program's folder and renamed over
  // the old file; a rename within one folder replaces the file in one step, so the program never
  // meets a half-written one.
  const QString script = R"SH(
# Whether the menu open now has an entry that starts with $1.
has_entry() { widgets; grep -q "^@entry	$1" "$P/widgets"; }
click_entry() {
  for i in $(seq 1 50); do
    widgets
    line=$(grep "^@entry	$1" "$P/widgets" | head -1)
    [ -n "$line" ] && break
    sleep 0.1
  done
  [ -n "$line" ] || return 1
  x=$(echo "$line" | cut -f3); y=$(echo "$line" | cut -f4)
  w=$(echo "$line" | cut -f5); h=$(echo "$line" | cut -f6)
  xdotool mousemove $((x + w / 2)) $((y + h / 2)); sleep 0.3; xdotool click 1
}
pick_from() {
  for attempt in 1 2 3; do
    click_widget "$1" || return 1
    click_entry "$2" && return 0
    xdotool key Escape; sleep 0.5
  done
  return 1
}
start
win "Quarn" || exit 10
wait_text b-conn Sandbox || exit 11
click_widget b-conn
for i in $(seq 1 50); do has_entry "Sandbox  ·" && break; sleep 0.1; done
has_entry "Later  ·" && echo listed > "$T/listed-before"
xdotool key Escape
sleep 0.3
lib="$XDG_CONFIG_HOME/Quarn-rs"
cp "$T/elsewhere/connections.json" "$lib/.connections.json.other"
mv "$lib/.connections.json.other" "$lib/connections.json"
pick_from b-conn "Later  ·" || exit 12
wait_text b-conn Later || exit 13
shot "backup-saved-elsewhere-$THEME"
quit
)SH";
  const int rc = go(db, script, {"QUARN_DEV_BACKUP=1"});
  EXPECT_EQ(rc, 0) << trace();
  // The file is made only when the entry was there too early, so an empty result means that it
  // wasn't.
  EXPECT_TRUE(read("listed-before").isEmpty());
}

// History over its own file: Restore… only for the succeeded backup whose
// folder is there; a removed folder drops it; forget keeps the folder.
TEST_P(BackupViewXvfb, HistoryOffersAndForgetsRuns) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  const QString folder = dir_.filePath("old-dump");
  // Both runs below name this one folder. It exists at the start, so the missing button on the
  // second run comes from its failed status and not from its path.
  QDir().mkpath(folder);
  const QString log = dir_.filePath("r1.log");
  QFile lf(log);
  ASSERT_TRUE(lf.open(QIODevice::WriteOnly));
  lf.write("Dumping data\n");
  lf.close();
  QFile h(dir_.filePath("h.json"));
  ASSERT_TRUE(h.open(QIODevice::WriteOnly));
  // The placeholders are filled in after the text: %1, the folder, occurs in both runs, %2, the
  // log, in the first. The start times put r1 on top, so it gets the index 0 and the failed run
  // the index 1.
  h.write(QString(R"({"runs": [
  {"id": "r1", "kind": "backup", "status": "succeeded", "title": "t", "connection_id": "c",
   "connection_name": "Local", "server": "h:1", "path": "%1", "scope": "shop",
   "target_schemas": [], "started_at": "2024-05-02T10:00:00+00:00", "backend": "mysqlsh",
   "log_path": "%2"},
  {"id": "r2", "kind": "backup", "status": "failed", "title": "t", "connection_id": "c",
   "connection_name": "Local", "server": "h:1", "path": "%1", "scope": "crm",
   "target_schemas": [], "started_at": "2024-05-01T10:00:00+00:00", "message": "boom",
   "backend": "mysqlsh"}
]})")
              .arg(folder, log)
              .toUtf8());
  h.close();
  // The folder is removed to see the button go, then made again so that forgetting the run has a
  // folder it could delete. Once r1 is gone, the failed run moves up, which the title at index 0
  // shows.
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
  // A failed run without a duration or row count: the line goes from the time straight to the
  // message.
  EXPECT_EQ(read("line1").trimmed(), "2024-05-01 10:00  ·  boom");
  // The file itself is checked and not just the list on screen: one run was taken out and the
  // other one kept.
  EXPECT_FALSE(read("h.json").contains("\"r1\""));
  EXPECT_TRUE(read("h.json").contains("\"r2\""));
  EXPECT_TRUE(QDir(folder).exists());
  // The log of the forgotten run stays as it was, like the dump's folder.
  EXPECT_EQ(read(log), "Dumping data\n");
}

// A damaged history: the History tab says why it is empty and names the copy
// it kept aside, which holds the damaged bytes.
TEST_P(BackupViewXvfb, ADamagedHistoryIsNamedWithItsCopy) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  // The brackets balance, but the key "runs" occurs twice. The file counts as damaged for that
  // reason, which the message below names.
  const QByteArray broken = R"({"runs": [], "runs": []})";
  QFile h(dir_.filePath("h.json"));
  ASSERT_TRUE(h.open(QIODevice::WriteOnly));
  h.write(broken);
  h.close();
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_widget h-damaged-text || exit 11
wait_widget h-empty || exit 12
sleep 0.3
widgets; cp "$P/widgets" "$T/damaged"
shot "backup-history-damaged-$THEME"
quit
)SH";
  const int rc = go(db, script, {"QUARN_DEV_BACKUP=history"});
  ASSERT_EQ(rc, 0) << trace();
  // The name of the copy has a part that isn't known beforehand, so it is found by its pattern.
  // Exactly one copy must exist, as reading the file a second time must not put another one beside
  // it.
  const QStringList copies = QDir(dir_.path()).entryList({"h.json.bad-*"}, QDir::Files);
  ASSERT_EQ(copies.size(), 1) << copies.join(", ").toStdString();
  // The copy has to hold the same bytes, so that the user can still recover something by hand.
  EXPECT_EQ(read(copies[0]).toUtf8(), broken);
  auto widgets = dump("damaged");
  EXPECT_EQ((widgets["h-damaged-text"].text).toStdString(),
            ("The backup history couldn't be read (duplicate field `runs` at line 1 column 21), "
             "so the list starts empty. The file was kept aside as " +
             dir_.filePath(copies[0]) + ".")
                .toStdString());
  // The empty list keeps its usual text; the explanation stands in a notice of its own.
  EXPECT_EQ(widgets["h-empty-text"].text, "No backups or restores yet.");
}

// The autopilot backs up and restores without a hand.
TEST_P(BackupViewXvfb, AutopilotRunsBackupAndRestore) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  fill(db);
  remember_folder(dir_.filePath("dumps"));
  // The program writes its steps to standard error, and the script waits for the last one there
  // instead of watching widgets. It then asks the server itself for the restored database before
  // dropping it.
  const QString script = R"SH(
start
win "Quarn" || exit 10
has "$T/err" "AwaitRestore → Done" || exit 11
my -N -e "SHOW DATABASES LIKE '${CD}_restored_$TODAY'" > "$T/restored"
my -e "DROP DATABASE IF EXISTS \`${CD}_restored_$TODAY\`"
quit
)SH";
  // The value names the database to back up and, after the arrow, the connection to restore into.
  const int rc = go(db, script,
                    {"QUARN_DEV_BACKUP=1",
                     "QUARN_DEV_AUTOPILOT=" + QString::fromStdString(db.name()) + " => Sandbox"});
  EXPECT_EQ(rc, 0) << trace();
  QStringList lines;
  // Other messages may share standard error, so only the lines with the autopilot's prefix are
  // kept.
  for (const QString& l : err().split('\n')) {
    if (l.startsWith("[autopilot]")) lines << l;
  }
  // The lists must be equal, so a step that is repeated, skipped or out of order fails. Each line
  // starts with the state in which the one before it ended.
  EXPECT_EQ(lines, (QStringList{QString::fromUtf8("[autopilot] SelectSchema → StartBackup"),
                                QString::fromUtf8("[autopilot] StartBackup → AwaitBackup"),
                                QString::fromUtf8("[autopilot] AwaitBackup → OpenDump"),
                                QString::fromUtf8("[autopilot] OpenDump → StartRestore"),
                                QString::fromUtf8("[autopilot] StartRestore → AwaitRestore"),
                                QString::fromUtf8("[autopilot] AwaitRestore → Done")}));
  // The server's answer is the full name of the new database, so it shows that the proposed name
  // was used unchanged.
  EXPECT_EQ(read("restored").trimmed().toStdString(),
            db.name() + "_restored_" + QDate::currentDate().toString("yyyyMMdd").toStdString());
}

// Without MySQL Shell: the header says so, and the Back Up and Restore tabs
// carry the danger notice; History does not.
TEST_P(BackupViewXvfb, MissingMysqlShellIsShownOnTheFormsOnly) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  // The notice is checked on three tabs in turn: present on the first two, gone on the third. Each
  // click waits for something that belongs to the new page, so that the notice of the page before
  // isn't taken for the new one.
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
  // Only the beginning is compared, since the rest of the message may depend on where the program
  // looked.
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
  // The mysqlsh fixture prints one line and then hangs, so the job can end only through Stop and
  // the button is there for as long as the script needs it.
  sc.write(R"({"steps": [{"out": "Dumping data"}, {"stall": true}]})");
  sc.close();
  // The loop accepts either text, because the button may show "Stopping…" too briefly to be seen.
  // The two waits after it require the final state, in the title and in the state label alike.
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_enabled b-start 1 || exit 11
click_widget b-start
wait_widget stop || exit 12
text_of j-subtitle > "$T/phase"
shot "backup-running-$THEME"
click_widget stop
# "Stopping…" shows until the job ends, which can come first.
for i in $(seq 1 300); do
  [ "$(text_of stop)" = "Stopping…" ] || [ "$(text_of j-title)" = "Stopped" ] && break
  sleep 0.1
done
[ "$(text_of stop)" = "Stopping…" ] || [ "$(text_of j-title)" = "Stopped" ] || exit 13
wait_text j-title "Stopped" || exit 14
wait_text j-state "Stopped" || exit 15
quit
)SH";
  const int rc = go(
      db, script, {"QUARN_DEV_BACKUP=1", "QUARN_MYSQLSH_SCENARIO=" + dir_.filePath("stall.json")});
  EXPECT_EQ(rc, 0) << trace();
}

// A destination on a 300 MB disk: the free space is a blocking problem, and
// the start waits for the override. The disk is a tmpfs mounted in a mount
// namespace of the program's own, so nothing outside the case sees it.
TEST_P(BackupViewXvfb, ASmallDestinationDiskBlocksUntilOverridden) {
  // Mounting needs rights that an ordinary account doesn't have, so the case is skipped there and
  // doesn't count as failed.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a 300 MB tmpfs needs root";
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  fill(db);
  // The mount point has to exist before the script mounts over it, and the remembered folder is
  // the same path, so the program sees the small disk there.
  QDir().mkpath(dir_.filePath("small"));
  remember_folder(dir_.filePath("small"));
  // The program is started here by hand, inside the new mount namespace. Both shells are replaced
  // through exec, so "$!" is the process id of the program itself, which the helpers need as
  // "pid". The marker "no-mount" lies outside the small disk, so the test can see it.
  const QString script = R"SH(
unshare -m sh -c 'mount -t tmpfs -o size=300m quarn-small "$T/small" || { touch "$T/no-mount"; exit 1; }
exec "$QUARN_BIN"' 2>"$T/err" & pid=$!
win "Quarn" || exit 10
wait_widget b-ovr || exit 11
# Many databases on a shared server push the override below the fold: the
# form is scrolled to its end, as a person would.
line=$(widget b-reason); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
xdotool mousemove $((x + 20)) $((y + 4)) click --repeat 20 --delay 30 5
sleep 0.5
widgets
grep "^problem-title[0-9]*	" "$P/widgets" | cut -f7- > "$T/problems"
text_of b-folder-note > "$T/note"
text_of b-reason > "$T/reason"
enabled_of b-start > "$T/start-before"
shot "backup-blocked-$THEME"
click_widget b-ovr
wait_enabled b-start 1 || exit 12
text_of b-reason > "$T/reason-after"
widgets
grep -q "^problem-title[0-9]*	.* free on the destination disk$" "$P/widgets" || exit 13
quit
)SH";
  const int rc = go(db, script, {"QUARN_DEV_BACKUP=1"});
  // Checked before the exit code, so that a refused mount is reported as such and not as a failed
  // step of the script.
  ASSERT_FALSE(QFile::exists(dir_.filePath("no-mount")))
      << "mounting a tmpfs was refused: the case needs root with the right to mount";
  EXPECT_EQ(rc, 0) << trace();
  // Exactly one line: the free space is the only problem, and the other expectations about the
  // count depend on that.
  EXPECT_EQ(read("problems").trimmed(), "300 MB free on the destination disk");
  EXPECT_EQ(read("note").trimmed(),
            QString::fromUtf8("300 MB free on the destination disk. A new folder per run; it's "
                              "named “.partial” until the dump is verified."));
  // One item gives the singular "problem". After the override the same label shows the promise for
  // the chosen options instead, while the script checks that the problem itself is still listed.
  EXPECT_EQ(read("reason").trimmed(), "Preflight found 1 blocking problem");
  EXPECT_EQ(read("start-before").trimmed(), "0");
  EXPECT_EQ(read("reason-after").trimmed(),
            "Checksums, verification and a SHA-256 seal are included.");
}

// The running panel follows MySQL Shell's progress lines: the phase with its
// threads, the percent and the bar move, Stop is there. At the end: the
// outcome, the dump's contents without a verdict pill (a backup records its
// row counts, it compares nothing), and "Restore this…", which proposes a
// name that steers clear of one differing only in letter case.
TEST_P(BackupViewXvfb, ProgressThenContentsThenRestoreThisAvoidsATakenName) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  fill(db);
  remember_folder(dir_.filePath("dumps"));
  // The name that the restore would propose, in capital letters. It has to be worked out in the
  // same way as the proposal, from the database's name and today's date.
  const std::string taken =
      QString::fromStdString(db.name() + "_restored_" +
                             QDate::currentDate().toString("yyyyMMdd").toStdString())
          .toUpper()
          .toStdString();
  db.run_in("", "CREATE DATABASE " + db.quote(taken));
  QFile sc(dir_.filePath("progress.json"));
  ASSERT_TRUE(sc.open(QIODevice::WriteOnly));
  // The pauses of 3 s hold each percentage long enough for the script to read the text and the bar
  // before the next line arrives. The values 12 and 57 are those expected below.
  sc.write(R"({"steps": [
    {"out": "Acquiring global read lock"},
    {"out": "4 thds dumping - 12% (120 rows / ~1000 rows), 40.00 rows/s, 4.00 KB/s"},
    {"sleep": 3},
    {"out": "4 thds dumping - 57% (570 rows / ~1000 rows), 40.00 rows/s, 4.00 KB/s"},
    {"sleep": 3},
    {"script": true}]})");
  sc.close();
  // "Dumping data · 4 threads" comes from the "4 thds dumping" of the progress line. At the end
  // the proposed name must carry "_2", as the name without it is taken in another letter case, and
  // the badge must still say that the target is new.
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_enabled b-start 1 || exit 11
click_widget b-start
wait_widget stop || exit 12
wait_text j-subtitle "Dumping data · 4 threads" || exit 13
wait_text j-percent "12%" || exit 14
widget j-fill > "$T/fill-a"
widget j-bar > "$T/bar"
text_of stop > "$T/stop"
wait_text j-percent "57%" || exit 15
widget j-fill > "$T/fill-b"
shot "backup-progress-$THEME"
wait_text j-title "Backup complete and verified" || exit 16
wait_text j-state "Succeeded" || exit 17
widgets
cp "$P/widgets" "$T/finished"
click_widget j-restore || exit 18
wait_widget r-rename || exit 19
wait_text r-rename "${CD}_restored_${TODAY}_2" || exit 20
wait_text r-badge NEW || exit 21
quit
)SH";
  const int rc =
      go(db, script,
         {"QUARN_DEV_BACKUP=1", "QUARN_MYSQLSH_SCENARIO=" + dir_.filePath("progress.json")});
  // Dropped before the expectations, whatever the script returned, so that a failed run leaves no
  // database behind on the server.
  db.run_in("", "DROP DATABASE IF EXISTS " + db.quote(taken));
  EXPECT_EQ(rc, 0) << trace();
  EXPECT_EQ(read("stop").trimmed(), "Stop");
  // The fill is the shown share of the track, and it grew.
  const auto a = read("fill-a").split('\t'), b = read("fill-b").split('\t'),
             bar = read("bar").split('\t');
  // The fields are used by index below, so a missing widget has to stop the case here: its line
  // would be empty and have too few parts.
  ASSERT_GE(a.size(), 7);
  ASSERT_GE(b.size(), 7);
  ASSERT_GE(bar.size(), 7);
  // Index 6 is the text of the fill, its share with three decimals; index 3 is its width.
  EXPECT_EQ(a[6].trimmed(), "0.120");
  EXPECT_EQ(b[6].trimmed(), "0.570");
  // The painted width is compared with the track: on a track of 500 pixels, 12% is 60 pixels, and
  // anything from 50 to 70 passes. The margin allows for whole pixels.
  EXPECT_NEAR(a[3].toDouble() / bar[3].toDouble(), 0.12, 0.02);
  EXPECT_NEAR(b[3].toDouble() / bar[3].toDouble(), 0.57, 0.02);
  const auto done = dump("finished");
  // The box is called "Contents" after a backup and sums up the two tables and five rows of
  // fill().
  EXPECT_EQ(done.value("checks-h-title").text, "Contents");
  EXPECT_EQ(done.value("checks-h-summary").text, QString::fromUtf8("2 tables · 5 rows recorded"));
  EXPECT_FALSE(done.contains("checks-pill"));
  EXPECT_EQ(done.value("j-reveal").text, "Reveal folder");
  EXPECT_EQ(done.value("j-restore").text, QString::fromUtf8("Restore this…"));
  EXPECT_EQ(done.value("j-done").text, "New Backup");
  // Stop and the bar belong to a running job, so both have to be gone once it has ended.
  EXPECT_FALSE(done.contains("stop"));
  EXPECT_FALSE(done.contains("j-bar"));
}

// The source menu offers the MySQL connections only, the view's own
// (unsaved) first; the filter and "Select all" choose what the filter shows.
TEST_P(BackupViewXvfb, SourceMenuAndFilteredSelectAll) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  // Two of the names contain "_sal" in different letter case and one doesn't, so the filter has to
  // ignore case to find exactly two.
  const std::vector<std::string> extra = {db.name() + "_sales", db.name() + "_Salaries",
                                          db.name() + "_orders"};
  for (const auto& n : extra) db.run_in("", "CREATE DATABASE " + db.quote(n));
  {
    // The same object is saved three times under new ids, so a field keeps its value until it is
    // set again: host and user stay, and read_only is switched back off for the second one. The
    // first connection leaves the driver at its default, and the menu is expected to list it as
    // MySQL.
    auto file = quarn::core::load_store_file((data_dir() + "/connections.json").toStdString());
    ASSERT_TRUE(file);
    quarn::core::ConnectionConfig c;
    c.id = "warehouse";
    c.name = "Warehouse";
    c.host = "db.example.test";
    c.port = 3307;
    c.user = "ops";
    c.read_only = true;
    ASSERT_TRUE(quarn::core::save_connection(*file, c));
    c.id = "reports";
    c.name = "Reports";
    c.driver = quarn::core::Driver::Postgres;
    c.port = 5432;
    c.read_only = false;
    ASSERT_TRUE(quarn::core::save_connection(*file, c));
    c.id = "ledger";
    c.name = "Ledger";
    c.driver = quarn::core::Driver::SqlServer;
    c.port = 1433;
    ASSERT_TRUE(quarn::core::save_connection(*file, c));
  }
  // The menu's entries are saved before Escape closes it. The filter starts with the scratch
  // database's own name, so databases that others keep on the server can't match, and sch1 without
  // sch2 means exactly two entries.
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_text b-conn Sandbox || exit 11
wait_widget schema-list || exit 12
# A press that lands while the view redraws on a loaded machine opens
# nothing: pressed again until the menu shows.
for try in 1 2 3; do
  click_widget b-conn
  for i in $(seq 1 50); do widgets; grep -q "^@entry" "$P/widgets" && break 2; sleep 0.1; done
done
grep "^@entry" "$P/widgets" | cut -f2 > "$T/entries"
xdotool key Escape
sleep 0.5
click_widget b-filter || exit 13
xdotool type --delay 20 "${CD}_sal"
for i in $(seq 1 100); do [ -n "$(widget sch1)" ] && [ -z "$(widget sch2)" ] && break; sleep 0.1; done
[ -n "$(widget sch1)" ] && [ -z "$(widget sch2)" ] || exit 14
text_of s-all > "$T/button-before"
click_widget s-all
wait_text s-all Clear || exit 15
text_of sch0 > "$T/rows"
text_of sch1 >> "$T/rows"
text_of b-estimate > "$T/estimate"
quit
)SH";
  const int rc = go(db, script, {"QUARN_DEV_BACKUP=1"});
  // Dropped as soon as the script has ended and before any expectation, so the server is cleaned
  // up after a failure as well.
  for (const auto& n : extra) db.run_in("", "DROP DATABASE IF EXISTS " + db.quote(n));
  EXPECT_EQ(rc, 0) << trace();
  const auto u = db.url().config;
  // The whole list is compared: the PostgreSQL and SQL Server connections must be missing,
  // "Sandbox" comes first although it isn't in the file, and the read-only connection carries its
  // mark.
  EXPECT_EQ(
      read("entries").split('\n', Qt::SkipEmptyParts),
      (QStringList{QString::fromStdString("Sandbox  ·  " + u.user + "@" + u.host + ":" +
                                          std::to_string(u.port)),
                   QString::fromUtf8("Warehouse  ·  ops@db.example.test:3307  · read-only")}));
  EXPECT_EQ(read("button-before").trimmed(), "Select all");
  // One line for each of the two filtered rows, both switched on by a single press of the button.
  EXPECT_EQ(read("rows"), "on\non\n");
  // The session's database stays chosen beside the two the filter showed.
  EXPECT_TRUE(read("estimate").startsWith(QString::fromUtf8("3 databases · ")))
      << read("estimate").toStdString();
}

// The Tables scope opens on the session's database with its tables listed,
// legible in the list box; choosing one makes the back-up ready to start.
TEST_P(BackupViewXvfb, TheTablesScopeListsTheSessionsDatabase) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  fill(db);
  remember_folder(dir_.filePath("dumps"));
  // No database is picked by the script: the one of the session has to be chosen already. The list
  // is copied and the picture taken before the first table is pressed, so they show both rows off;
  // reason and estimate are read afterwards.
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_text b-conn Sandbox || exit 11
wait_widget schema-list || exit 12
# Pressed again when a press that landed during a redraw chose nothing.
for try in 1 2 3; do
  click_widget sc-t || exit 13
  wait_widget tbl1 && break
done
[ -n "$(widget tbl1)" ] || exit 14
sleep 0.5
widgets
cp "$P/widgets" "$T/listed"
picture tables
shot "backup-tables-$THEME"
click_widget tbl0 || exit 15
wait_text tbl0 on || exit 16
for i in $(seq 1 100); do
  [ "$(text_of b-reason)" != "Pick a database and at least one table" ] && break; sleep 0.1
done
text_of b-reason > "$T/reason"
text_of b-estimate > "$T/estimate"
quit
)SH";
  const int rc = go(db, script, {"QUARN_DEV_BACKUP=1"});
  EXPECT_EQ(rc, 0) << trace();
  const auto d = dump("listed");
  EXPECT_EQ(d.value("t-schema").text, QString::fromStdString(db.name()));
  EXPECT_EQ(d.value("tbl0").text, "off");
  EXPECT_EQ(d.value("tbl1").text, "off");
  // The database has two tables, tbl0 and tbl1, so a third entry would come from somewhere else.
  EXPECT_FALSE(d.contains("tbl2"));
  EXPECT_EQ(d.value("b-reason").text, "Pick a database and at least one table");
  ASSERT_TRUE(d.contains("table-list"));
  const auto list = d.value("table-list");
  // Two rows of 30 pixels and a border of 2 make 62, so the box is as high as its content.
  EXPECT_EQ(list.h, 2 * 30 + 2);
  const QImage img(dir_.filePath("tables.png"));
  ASSERT_FALSE(img.isNull());
  const auto row = d.value("tbl0");
  // The background is taken from the whole list box, the text from a strip inside the first row
  // that starts 34 pixels in, to the right of its tick box.
  const auto [bg, best] = best_contrast(img, QRect(list.x, list.y, list.w, list.h),
                                        QRect(row.x + 34, row.y + 8, 150, 14));
  EXPECT_GE(best, 4.5) << "table name on " << bg.name().toStdString();
  // Only the scope's own blocker has to be gone. Another text may follow it, such as the one about
  // checks that are still running.
  EXPECT_NE(read("reason").trimmed(), "Pick a database and at least one table");
  EXPECT_TRUE(read("estimate").contains("1 table")) << read("estimate").toStdString();
}

// "Choose…" writes the folder to "backup-ui.json", exactly.
TEST_P(BackupViewXvfb, ChoosingAFolderRemembersIt) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  // No folder is remembered beforehand, so the file read below can only come from the choice made
  // here. The typed path exists already, because go() makes the "dumps" folder.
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
  // The whole file is compared, with its line breaks and indentation, because remember_folder
  // writes the same layout for the other cases.
  EXPECT_EQ(read(data_dir() + "/backup-ui.json"),
            "{\n  \"folder\": \"" + dir_.filePath("dumps") + "\"\n}");
}

// "Choose…" opens in the folder in use, not where the program was started,
// and then in the folder chosen last: a folder name typed there is taken
// from it.
TEST_P(BackupViewXvfb, FolderChooserOpensAtTheFolderInUse) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  // Lies under the documents folder that is passed to the program below. Nothing is remembered in
  // this case, so this is the folder that the form has to use by itself.
  const QString dest = dir_.filePath("documents/Quarn Backups");
  ASSERT_TRUE(QDir().mkpath(dest + "/first/inner"));
  // The names are typed without a path, so they lead to the expected folder only if the dialog
  // opened in the right place: "first" inside the default folder, then "inner" inside "first". A
  // failed step keeps a screenshot, since the open dialog shows where it really was.
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_widget b-pick || exit 11
click_tab b-pick fileNameEdit || exit 12
click_widget fileNameEdit
xdotool key ctrl+a
xdotool type --delay 10 "first"
xdotool key Return
wait_text b-folder-path "$DEST/first" || { shot "backup-chooser-fail-13"; exit 13; }
click_tab b-pick fileNameEdit || exit 14
click_widget fileNameEdit
xdotool key ctrl+a
xdotool type --delay 10 "inner"
xdotool key Return
wait_text b-folder-path "$DEST/first/inner" || { shot "backup-chooser-fail-15"; exit 15; }
quit
)SH";
  // The home and documents folders are moved into the test's own directory, so the default
  // destination is known and the real one stays untouched.
  const int rc = go(db, script,
                    {"QUARN_DEV_BACKUP=1", "HOME=" + dir_.filePath("home"),
                     "XDG_DOCUMENTS_DIR=" + dir_.filePath("documents"), "DEST=" + dest});
  EXPECT_EQ(rc, 0) << trace();
  // The folder chosen last is the one that is remembered, with its full path and not the short
  // name that was typed.
  EXPECT_EQ(read(data_dir() + "/backup-ui.json").toStdString(),
            ("{\n  \"folder\": \"" + dest + "/first/inner\"\n}").toStdString());
}

// Runs each case twice, once per theme. The value reaches the program and the script through
// GetParam() in go(), and the screenshot names end in it, so the two runs don't overwrite each
// other's pictures.
INSTANTIATE_TEST_SUITE_P(Themes, BackupViewXvfb, testing::Values("dark", "light"));

}  // namespace
