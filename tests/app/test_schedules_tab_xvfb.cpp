// The Schedules tab in the real program under Xvfb, as a person uses it, on
// a scratch database of the MariaDB test server with the MySQL Shell
// stand-in and a systemctl test double first on PATH: schedule the Back Up
// selection, watch the preview refuse a bad minute, save; read the cards;
// delete in two steps; run a paused schedule now; switch background runs on.
// Screenshots of the tab and the editor are kept, dark and light.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cstdio>
#include <ctime>

#include "core/records/connection.h"
#include "core/store.h"
#include "core/url.h"
#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

using quarn_test::ScratchDatabase;

// go() puts these helpers in front of each test body. They read the widget dump by tab-separated
// column: 2 and 3 are the position, 4 and 5 the size, 6 the enabled state, 7 onward the text. The
// waiting helpers poll with 0.1 s pauses up to a limit (300 tries in wait_text, so about 30 s) and
// then return 1, which leaves the exit code to the caller. Everything on stderr, including the
// `set -x` log, goes to the trace file. hover takes an optional offset from the left edge and
// otherwise aims at the middle.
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
gone() { for i in $(seq 1 100); do [ -z "$(widget "$1")" ] && return 0; sleep 0.1; done; return 1; }
click_widget() {
  line=$(widget "$1"); [ -n "$line" ] || return 1
  x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
  w=$(echo "$line" | cut -f4); h=$(echo "$line" | cut -f5)
  xdotool mousemove $((x + w / 2)) $((y + h / 2)); sleep 0.3; xdotool click "${2:-1}"
}
hover() {
  line=$(widget "$1"); [ -n "$line" ] || return 1
  x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
  w=$(echo "$line" | cut -f4); h=$(echo "$line" | cut -f5)
  xdotool mousemove $((x + ${2:-w / 2})) $((y + h / 2))
}
toast() {
  for i in $(seq 1 "${2:-150}"); do
    widgets && grep -q "^kit-toast	.*$1" "$P/widgets" && return 0
    sleep 0.1
  done
  echo "no toast $1; toasts:" >&2
  grep "toast" "$P/widgets" >&2
  return 1
}
# A card rebuilt under a resting pointer (the list reloaded after a save)
# shows no tooltip until the pointer moves, so it is nudged now and then.
# Tips show only in the active window. Xvfb has no window manager to give
# activation back after a window of ours closed, so each retry does what it
# would, then leaves the spot and comes back. (A count of its own: the
# helpers' loops set i.)
tip() {
  for tries in $(seq 1 90); do
    widgets && grep -q "^qtooltip_label	.*$1" "$P/widgets" && return 0
    if [ $((tries % 20)) = 0 ]; then
      main=$(xdotool search --onlyvisible --name Quarn 2>/dev/null | head -1)
      [ -n "$main" ] && xdotool windowfocus --sync "$main"
      xdotool mousemove_relative -- 0 40; sleep 0.1; xdotool mousemove_relative -- 1 -40
    fi
    sleep 0.1
  done
  grep "^qtooltip_label" "$P/widgets" >&2
  return 1
}
# A tab is pressed again until its page shows ($2).
click_tab() {
  for try in 1 2 3 4 5; do
    click_widget "$1"
    for i in $(seq 1 20); do [ -n "$(widget "$2")" ] && return 0; sleep 0.1; done
  done
  return 1
}
# Types a field's text anew until it shows.
retype() {
  for try in 1 2 3; do
    click_widget "$1"; sleep 0.2; xdotool key ctrl+a BackSpace; xdotool type --delay 30 "$2"
    sleep 0.3
    [ "$(text_of "$1")" = "$2" ] && return 0
  done
  return 1
}
)SH";

// "show" answers from the state file after a pause (so "Checking…" shows);
// "enable" writes it; FAKE_SYSTEMCTL_FAIL fails every call.
const char* const kSystemctl = R"SH(#!/bin/sh
echo "$*" >> "$FAKE_SYSTEMCTL_LOG"
if [ -n "$FAKE_SYSTEMCTL_FAIL" ]; then
  echo "Failed to connect to bus: No medium found" >&2
  exit 1
fi
state="$FAKE_SYSTEMCTL_STATE"
case "$2" in
  show)
    sleep 1
    if [ -f "$state" ]; then echo "LoadState=loaded"; echo "UnitFileState=$(cat "$state")";
    else echo "LoadState=not-found"; echo "UnitFileState="; fi ;;
  enable) sleep 1; echo enabled > "$state" ;;
  disable) rm -f "$state" ;;
esac
exit 0
)SH";

// Formats a time as UTC text for the seeded JSON, so 0 becomes 1970-01-01T00:00:00Z. That is 20
// characters plus the terminator, which fits the 32-byte buffer. It has to be UTC because the
// program itself runs with TZ set to Berlin.
std::string utc(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The parameter is the theme name. A test first writes its files into the data directory, then
// calls go(), which starts the program and drives it, and reads the results only after the script
// has ended.
class SchedulesTabXvfb : public quarn_test::XvfbApp,
                         public testing::WithParamInterface<const char*> {
 protected:
  // With a keyring on the session bus, "Paused weekly" belongs to a saved
  // connection to the scratch database whose password is in the keyring, so
  // a run now really starts (and the stand-in waits before it dumps).
  void seed(const ScratchDatabase* runs_on = nullptr) {
    // Read once, so that the anchor and the time of the failed run are measured from the same
    // moment.
    const std::time_t now = std::time(nullptr);
    // No connection with this id is written here. Without runs_on a manual run of "Paused weekly"
    // therefore ends in the "failed" toast that the delete-and-run test waits for.
    std::string paused = "\"connection_id\": \"gone\", \"connection_name\": \"shop-db\"";
    std::string paused_scope = "shop";
    if (runs_on) {
      auto parsed = quarn::core::parse_connection_url(runs_on->url_text());
      ASSERT_TRUE(parsed);
      quarn::core::ConnectionConfig c = parsed->config;
      // A schedule refers to its connection by id, so the id chosen here must be the same one that
      // goes into the schedule's JSON below.
      c.id = quarn::core::new_connection_config().id;
      c.name = "shop-db";
      c.save_password = true;
      auto store = quarn::core::load_store_file((data_dir() + "/connections.json").toStdString());
      ASSERT_TRUE(quarn::core::save_connection(*store, c, parsed->password));
      // Reading the password back shows that the keyring really holds it. Otherwise a keyring
      // problem would surface only much later, as a backup that didn't finish.
      ASSERT_EQ(quarn::core::load_connection_password(*store, c.id), parsed->password);
      paused = "\"connection_id\": \"" + c.id + "\", \"connection_name\": \"shop-db\"";
      paused_scope = runs_on->name();
      QFile sc(dir_.filePath("slow.json"));
      ASSERT_TRUE(sc.open(QIODevice::WriteOnly));
      // The four seconds of waiting give the script time to see "running now" on the card and
      // press its watch button before the run ends. The file has an effect only when a test names
      // it in QUARN_MYSQLSH_SCENARIO.
      sc.write(R"({"steps": [{"sleep": 4}, {"script": true}]})");
    }
    // One minute in the past. The seeded entries give no frequency or time of day of their own,
    // and the first test expects such a card to read "Daily at 02:00".
    const std::string anchor = utc(now - 60);
    // Builds one schedule by plain concatenation. Nothing is escaped, so names and paths must not
    // hold quotes or backslashes, and extra must be empty or begin with a comma because it lands
    // just before the closing brace. Only b2 takes the connection and scope that runs_on may have
    // changed.
    auto one = [&](const char* id, const char* name, const char* extra) {
      const bool b2 = std::string(id) == "b2";
      return std::string("{\"id\": \"") + id + "\", \"name\": \"" + name + "\", " +
             (b2 ? paused : "\"connection_id\": \"gone\", \"connection_name\": \"shop-db\"") +
             ", \"scope\": {\"kind\": \"schemas\", \"schemas\": [\"" +
             (b2 ? paused_scope : "shop") + "\"]}, \"folder\": \"" +
             dir_.filePath("dumps").toStdString() + "\", \"anchor\": \"" + anchor +
             "\", \"created_at\": \"" + anchor + "\"" + extra + "}";
    };
    // Two days and ten minutes ago (172800 + 600 seconds). The ten minutes keep the age clear of
    // the two-day boundary, so the card reads "2 d ago" however long the test takes to get there.
    const std::string failed = ", \"last\": {\"at\": \"" + utc(now - 2 * 86400 - 600) +
                               "\", \"status\": \"failed\", \"message\": \"Access denied\", "
                               "\"by\": \"background\"}";
    // The order matters, since the scripts address cards by position: a1 is card 0, b2 card 1 and
    // c3 card 2. A schedule added later shows up as sched3.
    const std::string doc = "{\"schedules\": [" + one("a1", "Shop nightly", failed.c_str()) + ", " +
                            one("b2", "Paused weekly", ", \"enabled\": false") + ", " +
                            one("c3", "Keeps none", ", \"keep_last\": 0") + "]}";
    // This file, the systemctl double and the lock are flushed and closed by their destructors
    // when seed returns, which is before go() starts the program.
    QFile f(data_dir() + "/schedules.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(doc.c_str());
    QDir().mkpath(dir_.filePath("bin"));
    QFile s(dir_.filePath("bin/systemctl"));
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    s.write(kSystemctl);
    // Without the execute bit a search of PATH would pass over the double.
    s.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Stands for an earlier dump in the schedules' folder. The delete test checks that it is still
    // there afterwards.
    QDir().mkpath(dir_.filePath("dumps/old-dump"));
    QDir().mkpath(data_dir() + "/schedule-locks");
    // A leftover lock for c3, the schedule that gets deleted, so the test can see that its lock
    // goes with it.
    QFile lock(data_dir() + "/schedule-locks/c3.lock");
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
  }
  // Runs the helpers plus body and returns the script's exit code, where 0 means every step
  // passed. Each step exits with a number of its own, so the code tells which one stopped.
  int go(const ScratchDatabase& db, const QString& body, QStringList extra = {}) {
    QStringList all;
    // The theme is passed twice: QUARN_DEV_THEME is for the program, THEME for the script, which
    // puts it into the screenshot names. The scratch bin directory comes first on PATH so that its
    // systemctl is found before the system's.
    all << "QUARN_DEV_URL=" + QString::fromStdString(db.url_text())
        << "QUARN_DEV_THEME=" + QString(GetParam()) << "THEME=" + QString(GetParam())
        << "QUARN_DEV_BACKUP=1"
        << "TZ=Europe/Berlin"
        << "LANG=de_DE.UTF-8"
        << "QUARN_MYSQLSH=" + qEnvironmentVariable("QUARN_FIXTURES") + "/mysqlsh/mysqlsh"
        << "QUARN_BACKUP_HISTORY=" + dir_.filePath("h.json")
        << "PATH=" + dir_.filePath("bin") + ":" + qEnvironmentVariable("PATH")
        << "FAKE_SYSTEMCTL_LOG=" + dir_.filePath("calls")
        << "FAKE_SYSTEMCTL_STATE=" + dir_.filePath("state")
        << "CD=" + QString::fromStdString(db.name());
    all << extra;
    return run(QString::fromUtf8(kHelpers) + body, all);
  }
  QString schedules() const { return read(data_dir() + "/schedules.json"); }
  // The shell's command log followed by the captured error output, printed when a script ends with
  // anything but 0.
  std::string trace() const { return (read("trace") + err()).toStdString(); }
};

TEST_P(SchedulesTabXvfb, SchedulesTheSelectionAndReadsTheCards) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  seed();
  // While the minute reads 75, Save is pressed and a second later no toast may be showing (exit
  // 16). Switching back to the daily kind brings the time field back, and the preview and the
  // saved schedule come from that. The new card is sched3 because three were seeded. The failed
  // run's message is looked for 40 pixels into the first card's text.
  const QString script = R"SH(
start
win "Quarn" || { shot fail10; exit 10; }
wait_widget b-sched || { shot fail11; exit 11; }
wait_widget schema-list || { shot fail12; exit 12; }
click_tab b-sched e-title
wait_text e-title "New schedule" || { shot fail13; exit 13; }
text_of e-name > "$T/name"
text_of e-time > "$T/time"
text_of e-what > "$T/what"
# A minute out of range: the preview says so and Save does nothing.
click_widget k-hour
wait_widget e-minute || { shot fail14; exit 14; }
retype e-minute 75 || { shot fail14; grep "^e-" "$P/widgets" >&2; exit 14; }
wait_text e-preview-text "Minute must be 0–59" || { shot fail15; exit 15; }
click_widget e-save
sleep 1
widgets; grep -q "^kit-toast" "$P/widgets" && exit 16
click_widget k-day
wait_widget e-time || { shot fail17; exit 17; }
retype e-name Nightly || { shot fail17; exit 17; }
sleep 0.5
text_of e-preview-text > "$T/preview"
shot "schedules-editor-$THEME"
click_widget e-save
toast 'Saved “Nightly”. It runs while Quarn is open.' || { shot fail18; exit 18; }
gone s-editor || { shot fail19; exit 19; }
wait_widget sched3 || { shot fail20; exit 20; }
text_of s-line0 > "$T/line0"
text_of s-line1 > "$T/line1"
widget s-keep2 | cut -f7- > "$T/keep2"
# The failed run's message on hover.
hover sched-text0 40
tip 'Access denied' || { shot fail21; exit 21; }
grep "^qtooltip_label" "$P/widgets" | cut -f7- > "$T/tip0"
xdotool mousemove 5 5
sleep 1.5
shot "schedules-$THEME"
quit
)SH";
  // Fatal on failure, because the checks below read files that the script writes on its way.
  ASSERT_EQ(go(db, script), 0) << trace();
  EXPECT_EQ(read("name").trimmed(),
            QString::fromUtf8("Sandbox · ") + QString::fromStdString(db.name()));
  EXPECT_EQ(read("what").trimmed(), read("name").trimmed());
  EXPECT_EQ(read("time").trimmed(), "02:00");
  // The dates depend on the day of the run, so only the fixed parts of the preview are compared.
  EXPECT_TRUE(read("preview").startsWith("Next ")) << read("preview").toStdString();
  EXPECT_TRUE(read("preview").contains(" 02:00, then ")) << read("preview").toStdString();
  EXPECT_TRUE(
      read("line0").startsWith(QString::fromUtf8("shop-db · shop · Daily at 02:00 · next ")))
      << read("line0").toStdString();
  EXPECT_TRUE(read("line0").trimmed().endsWith(QString::fromUtf8(" · last failed 2 d ago")))
      << read("line0").toStdString();
  EXPECT_TRUE(read("line1").trimmed().endsWith(QString::fromUtf8(" · paused")));
  // A keep_last of 0 has to show as the number 0 and not be taken for a missing value.
  EXPECT_EQ(read("keep2").trimmed(), "KEEPS 0");
  EXPECT_TRUE(read("tip0").contains(" (background run): Access denied"))
      << read("tip0").toStdString();
  // Saved once, with the selection's connection, scope and folder.
  const QString doc = schedules();
  // The editor's name was changed before the successful Save, so exactly one entry may carry it.
  EXPECT_EQ(doc.count("\"name\": \"Nightly\""), 1) << doc.toStdString();
  // Accepts the list of schemas either broken over lines or on a single line.
  EXPECT_TRUE(doc.contains("\"schemas\": [\n") || doc.contains("\"schemas\": [\""))
      << doc.toStdString();
  EXPECT_TRUE(doc.contains(QString::fromStdString(db.name()))) << doc.toStdString();
  EXPECT_TRUE(doc.contains("\"connection_name\": \"Sandbox\"")) << doc.toStdString();
}

TEST_P(SchedulesTabXvfb, DeletesInTwoStepsRunsAPausedOneAndSwitchesBackgroundRuns) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  // A keyring on the session bus (the test command starts one) lets the
  // paused schedule run for real; without one it fails at once.
  const bool real_run = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
  // The bus decides which of two endings is tested: a run that starts, can be watched and
  // finishes, or one that fails at once. The deleting and the background switch are tested either
  // way.
  if (real_run) {
    seed(&db);
  } else {
    std::fprintf(stderr, "No session bus: the paused schedule fails at once.\n");
    seed();
  }
  // Pressing delete on card 0 arms it, and pressing it on card 2 moves the arming there, so
  // s-del-ok0 must vanish. Only the second press on card 2 deletes. As c3 was last, the other
  // cards keep their numbers and s-run1 is still the paused schedule. The switch is pressed again
  // after 0.2 s, while the double's `enable` is still in its one-second sleep.
  const QString script = R"SH(
start
win "Quarn" || { shot fail10; exit 10; }
wait_widget t-s || { shot fail11; exit 11; }
click_tab t-s s-frame
wait_widget sched2 || { grep "^s-\|^sched" "$P/widgets" >&2; cat "$XDG_CONFIG_HOME/Quarn-rs/schedules.json" >&2; exit 12; }
# The switch's tooltip once the double has answered.
sleep 3
hover s-bg-label
tip 'Not installed' || { shot fail14; exit 14; }
grep "^qtooltip_label" "$P/widgets" | cut -f7- > "$T/tip-bg"
xdotool mousemove 5 5
# Two presses, the arming moved between cards.
click_widget s-del0
wait_widget s-del-ok0 || { shot fail20; exit 20; }
click_widget s-del2
wait_widget s-del-ok2 || { shot fail21; exit 21; }
gone s-del-ok0 || { shot fail22; exit 22; }
click_widget s-del2
toast 'Schedule deleted. Its dumps were kept.' || { shot fail23; exit 23; }
gone sched2 || { shot fail24; exit 24; }
# Run the paused one now: it runs although paused, and says how it ended.
click_widget s-run1
toast 'Scheduled backup “Paused weekly” started.' || { shot fail30; exit 30; }
if [ "$REAL_RUN" = 1 ]; then
  # The card turns within a tick, while the stand-in still waits.
  for i in $(seq 1 30); do text_of s-line1 | grep -q "running now" && break; sleep 0.1; done
  text_of s-line1 > "$T/line-running"
  wait_widget s-watch1 || { shot fail32; exit 32; }
  click_widget s-watch1
  wait_widget job-panel || { shot fail33; exit 33; }
  toast 'Scheduled backup “Paused weekly” finished' 200 || { shot fail34; exit 34; }
  click_tab t-s s-frame
  wait_widget s-run1 || { shot fail35; exit 35; }
else
  toast 'Scheduled backup “Paused weekly” failed' || { shot fail31; exit 31; }
fi
# The background switch, pressed twice while busy.
click_widget s-bg-switch
sleep 0.2
click_widget s-bg-switch
toast 'Schedules now also run when Quarn is closed (Background timer “Quarn Backup Scheduler”).' 100 || { shot fail40; exit 40; }
wait_text s-bg-switch on || { shot fail41; exit 41; }
quit
)SH";
  QStringList extra;
  if (real_run) {
    extra << "REAL_RUN=1"
          << "QUARN_MYSQLSH_SCENARIO=" + dir_.filePath("slow.json");
  }
  ASSERT_EQ(go(db, script, extra), 0) << trace();
  // Only the real-run branch writes this file.
  if (real_run) {
    EXPECT_TRUE(read("line-running").contains(QString::fromUtf8("· running now")))
        << read("line-running").toStdString();
  }
  EXPECT_TRUE(read("tip-bg").contains(QString::fromUtf8(
      "Installs one timer of the operating system that checks every 15 minutes and runs due "
      "schedules. Passwords stay in the system credential store.")))
      << read("tip-bg").toStdString();
  const QString doc = schedules();
  EXPECT_FALSE(doc.contains("\"id\": \"c3\"")) << doc.toStdString();
  EXPECT_TRUE(doc.contains("\"id\": \"a1\""));
  // The seeded data has only a "background" result, so "manual" can come only from the run started
  // by the button, whether that finished or failed.
  EXPECT_TRUE(doc.contains("\"by\": \"manual\"")) << doc.toStdString();
  EXPECT_FALSE(QFile::exists(data_dir() + "/schedule-locks/c3.lock"));
  EXPECT_TRUE(QDir(dir_.filePath("dumps/old-dump")).exists());
  // The double logs each call before it sleeps, so a second `enable` from the press during the
  // busy time would be counted here. The word "disable" doesn't contain "enable" and can't distort
  // the count.
  EXPECT_EQ(read("calls").count("enable"), 1) << read("calls").toStdString();
}

// A damaged schedules file: the tab says why it is empty and names the copy
// it kept aside, which holds the damaged bytes.
TEST_P(SchedulesTabXvfb, ADamagedFileIsNamedWithItsCopy) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  // The same key appears twice in one object. The message expected below quotes a line and column
  // for this text, so a change here means a change there.
  const QByteArray broken = R"({"schedules": [{"id": "a1", "id": "a2"}]})";
  QFile f(data_dir() + "/schedules.json");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(broken);
  // Closed by hand because f lives until the end of the test, while the bytes must be on disk
  // before the program starts.
  f.close();
  const QString script = R"SH(
start
win "Quarn" || exit 10
wait_widget t-s || exit 11
click_tab t-s s-frame || exit 12
wait_widget s-damaged-text || exit 13
sleep 0.3
widgets; cp "$P/widgets" "$T/damaged"
shot "schedules-damaged-$THEME"
quit
)SH";
  ASSERT_EQ(go(db, script), 0) << trace();
  // The end of the copy's name isn't known beforehand, so it is found by pattern. Exactly one
  // match also shows that the damaged file was not copied again and again during the session.
  const QStringList copies = QDir(data_dir()).entryList({"schedules.json.bad-*"}, QDir::Files);
  ASSERT_EQ(copies.size(), 1) << copies.join(", ").toStdString();
  EXPECT_EQ(read(data_dir() + "/" + copies[0]).toUtf8(), broken);
  // The original stays in place unchanged too: starting with an empty list must not write that
  // list over the damaged file.
  EXPECT_EQ(schedules().toUtf8(), broken);
  auto widgets = dump("damaged");
  // The full text is compared, with the name of the copy found above, so the tab must point to the
  // file that really exists.
  EXPECT_EQ((widgets["s-damaged-text"].text).toStdString(),
            ("The schedules couldn't be read (duplicate field `id` at line 1 column 34), so the "
             "list starts empty. The file was kept aside as " +
             data_dir() + "/" + copies[0] + ".")
                .toStdString());
  EXPECT_TRUE(widgets["s-empty-text"].text.startsWith("No schedules yet."))
      << widgets["s-empty-text"].text.toStdString();
}

// Runs each of the three tests once per theme, six runs in all. The theme in the screenshot names
// keeps the two sets apart.
INSTANTIATE_TEST_SUITE_P(Themes, SchedulesTabXvfb, ::testing::Values("dark", "light"));

}  // namespace
