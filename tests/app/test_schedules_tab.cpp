// The Schedules tab of the backup view offscreen, with the schedules clock
// set to 2026-12-30 in Berlin: the editor opened from the Back Up selection,
// its preview and Save; the cards' texts, colours and controls; the two-step
// delete; a switch pressed while "schedules.lock" is held; the background-run
// switch over a systemctl test double.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "core/backup/job.h"
#include "core/backup/schedule.h"
#include "core/json.h"
#include "core/platform/platform.h"
#include "core/store.h"
#include "src/backup/backup_view.h"
#include "src/kit/controls.h"
#include "src/kit/element.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"

namespace {

using namespace quarn;
using namespace std::chrono;
namespace fs = std::filesystem;
using view_api::TabEvent;

// Keeps the text of Notify events and drops the other kinds. The list grows for the whole test and
// reading it does not empty it, so a test that expects the same text twice must clear it in
// between.
class RecordingHost : public view_api::ViewHost {
 public:
  void post(TabEvent event) override {
    if (event.kind == TabEvent::Kind::Notify) notices.push_back(event.text);
  }
  std::vector<std::string> notices;
};

void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

// Turns a wall-clock time into an instant through the current zone, so it gives Berlin time only
// after SetUp has set TZ and called tzset(). 10:00 on 30 December becomes 09:00 UTC.
core::Instant berlin(int y, unsigned mo, unsigned d, int h, int mi) {
  const core::WallTime w{local_days{year{y} / month{mo} / day{d}}.time_since_epoch() + hours{h} +
                         minutes{mi}};
  // Two slots, because a wall time can occur twice when the clocks go back. The first is the one
  // returned; a time that gives no instant fails the test here.
  core::Instant out[2];
  EXPECT_GT(core::LocalZone::current().instants(w, out), 0);
  return out[0];
}

// Records each call; "show" answers from the state file (after a pause the
// first time, so "Checking…" can be seen); FAKE_SYSTEMCTL_FAIL fails every
// call as a missing user bus does, FAKE_SYSTEMCTL_SLOW pauses "enable".
const char* kSystemctl = R"SH(#!/bin/sh
echo "$*" >> "$FAKE_SYSTEMCTL_LOG"
if [ -n "$FAKE_SYSTEMCTL_FAIL" ]; then
  echo "Failed to connect to bus: No medium found" >&2
  exit 1
fi
state="$FAKE_SYSTEMCTL_STATE"
case "$2" in
  show)
    if [ ! -f "$state.seen" ]; then touch "$state.seen"; sleep 1; fi
    if [ -f "$state" ]; then echo "LoadState=loaded"; echo "UnitFileState=$(cat "$state")";
    else echo "LoadState=not-found"; echo "UnitFileState="; fi ;;
  enable) [ -n "$FAKE_SYSTEMCTL_SLOW" ] && sleep 1.5; echo enabled > "$state" ;;
  disable) rm -f "$state" ;;
esac
exit 0
)SH";

// Gives each test its own temporary directory, environment, clock, connection store and notice
// list. The view is not built in SetUp: a test first writes its schedules or sets the
// FAKE_SYSTEMCTL variables it needs, then calls open().
class SchedulesTab : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    theme::install_ui(theme::startup_ui(
        {}, nullptr, [] { return true; }, "DejaVu Sans Mono"));
    // Has to come before the first berlin() call, which reads the zone.
    set_env("TZ", "Europe/Berlin");
    tzset();
    const std::string base = dir_.path().toStdString();
    set_env("XDG_CONFIG_HOME", base + "/config");
    set_env("QUARN_BACKUP_HISTORY", base + "/h.json");
    set_env("QUARN_SCHEDULES", base + "/schedules.json");
    fs::create_directories(base + "/bin");
    {
      std::ofstream f(base + "/bin/systemctl");
      f << kSystemctl;
    }
    // Gives the script its execute bit; without it a PATH lookup would pass over the file.
    fs::permissions(base + "/bin/systemctl", fs::perms::owner_all);
    // Kept for TearDown, so that PATH does not go on naming a directory that is deleted with the
    // fixture.
    saved_path_ = std::getenv("PATH");
    // The script's directory goes in front, so it is found before an installed systemctl. The rest
    // of PATH stays, since the script itself needs touch, sleep and cat.
    set_env("PATH", base + "/bin:" + saved_path_);
    set_env("FAKE_SYSTEMCTL_LOG", base + "/calls");
    set_env("FAKE_SYSTEMCTL_STATE", base + "/state");
    ::unsetenv("FAKE_SYSTEMCTL_FAIL");
    ::unsetenv("FAKE_SYSTEMCTL_SLOW");
    if (const char* fixtures = std::getenv("QUARN_FIXTURES")) {
      set_env("QUARN_MYSQLSH", std::string(fixtures) + "/mysqlsh/mysqlsh");
    }
    now_ = berlin(2026, 12, 30, 10, 0);
    // The clock reads now_ on each call, so a test can move the time by assigning to it. The
    // lambda holds this, so TearDown has to remove it before the fixture goes.
    core::set_schedule_clock([this] { return now_.load(); });
    store_ = std::make_shared<core::ConnectionStore>(base + "/c.json");
    core::ConnectionConfig c;
    c.id = "c1";
    c.name = "shop-db";
    c.driver = core::Driver::MySQL;
    c.host = "127.0.0.1";
    c.port = 1;  // nothing listens: the database list fails, the form does not care
    c.user = "root";
    c.save_password = true;
    store_->set_connections({c});
  }
  void TearDown() override {
    // The view goes first, while the clock, the environment and the host it points to are still in
    // place.
    view_.reset();
    core::set_schedule_clock({});
    set_env("PATH", saved_path_);
    ::unsetenv("QUARN_SCHEDULES");
    ::unsetenv("FAKE_SYSTEMCTL_FAIL");
    ::unsetenv("FAKE_SYSTEMCTL_SLOW");
  }
  // Builds the view from the environment and files as they are at this moment. The returned
  // reference is valid until the next open() or TearDown, as view_ owns the view.
  backup::BackupView& open() {
    view_api::ViewContext cx;
    cx.store = store_;
    cx.host = &host_;
    view_ = std::make_unique<backup::BackupView>(cx);
    view_->resize(1000, 900);
    view_->show();
    return *view_;
  }
  // The shown widget of that name (old trees linger hidden until deleted).
  template <class W = QWidget>
  W* find(const QString& name) {
    if (!view_) return nullptr;
    for (W* w : view_->findChildren<W*>(name)) {
      // isVisibleTo asks whether the widget would show if the view were shown, so the answer does
      // not depend on the window's own state. Widgets on a hidden page do not count.
      if (w->isVisibleTo(view_.get())) return w;
    }
    return nullptr;
  }
  // Reports only that the widget appeared and hands out no pointer. Callers look it up again,
  // because a rebuilt tree may have replaced it since.
  bool wait_for(const QString& name, int ms = 5000) {
    return QTest::qWaitFor([&] { return find(name) != nullptr; }, ms);
  }
  // Returns a marker instead of failing when the widget is missing, so that wait_text can keep
  // polling through a rebuild and a final mismatch still names the widget.
  QString text_of(const QString& name) {
    if (auto* l = find<QLabel>(name)) return l->text();
    if (auto* e = find<QLineEdit>(name)) return e->text();
    return "<missing " + name + ">";
  }
  // On a timeout the failure is recorded here with the last text seen; the result lets the caller
  // decide whether to go on.
  bool wait_text(const QString& name, const QString& want, int ms = 5000) {
    const bool ok = QTest::qWaitFor([&] { return text_of(name) == want; }, ms);
    if (!ok) ADD_FAILURE() << name.toStdString() << ": " << text_of(name).toStdString();
    return ok;
  }
  // A failed ASSERT leaves only this helper and the test carries on, so tests wait for the widget
  // before they press it. A disabled button ignores click() without any failure here.
  void click(const QString& name) {
    auto* b = find<QAbstractButton>(name);
    ASSERT_NE(b, nullptr) << name.toStdString();
    b->click();
    QApplication::processEvents();
  }
  // Sends real key events, which pass through the field's input handling as a user's typing does;
  // setText would not emit textEdited. Selecting everything first makes the first key replace the
  // old text.
  void type(const QString& name, const QString& text) {
    auto* e = find<QLineEdit>(name);
    ASSERT_NE(e, nullptr) << name.toStdString();
    e->selectAll();
    QTest::keyClicks(e, text);
    QApplication::processEvents();
  }
  // Looks for the exact text anywhere in the list, so order does not matter and a notice that
  // arrived before the call counts. On a timeout it prints all notices seen.
  bool wait_notice(const std::string& text, int ms = 8000) {
    const bool ok = QTest::qWaitFor(
        [&] {
          return std::find(host_.notices.begin(), host_.notices.end(), text) != host_.notices.end();
        },
        ms);
    if (!ok) {
      std::string seen;
      for (const auto& n : host_.notices) seen += "\n  " + n;
      ADD_FAILURE() << "no notice " << text << "; seen:" << seen;
    }
    return ok;
  }
  // A file that does not exist reads as an empty string, which is how a test checks that nothing
  // was saved.
  std::string file(const std::string& name) {
    std::ifstream f(dir_.path().toStdString() + "/" + name);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  void write_schedules(const std::vector<core::Schedule>& list) {
    ASSERT_TRUE(core::save_schedules(list));
  }
  // Leaves the repeat and the other unset fields as new_schedule() made them; the cards show that
  // repeat as "Daily at 02:00".
  core::Schedule daily(const std::string& id, const std::string& name) {
    core::Schedule s = core::new_schedule();
    s.id = id;
    s.name = name;
    s.connection_id = "c1";
    s.connection_name = "shop-db";
    s.scope = core::scope::Schemas{{"shop"}};
    s.folder = dir_.path().toStdString() + "/dumps";
    // 02:30 lies after that day's 02:00 slot and before the clock's 10:00, and the cards give
    // tomorrow 02:00 as the next run.
    s.anchor = core::json::OffsetDateTime{berlin(2026, 12, 30, 2, 30)};
    return s;
  }

  // Members are destroyed in reverse order, so view_, declared last, goes before the host and the
  // directory it uses.
  QTemporaryDir dir_;
  std::string saved_path_;
  // Atomic, so the clock may be read on another thread while a test sets it.
  std::atomic<core::Instant> now_{};
  std::shared_ptr<core::ConnectionStore> store_;
  RecordingHost host_;
  std::unique_ptr<backup::BackupView> view_;
};

// Follows one schedule from the Back Up selection through the editor into the file and back into
// the editor. Each change of kind or time is checked through the preview text, which also carries
// the validation messages.
TEST_F(SchedulesTab, ScheduleFromTheBackUpSelectionPreviewsAndSavesOnce) {
  // At 09:00 the 02:00 slot has passed and 14:00 is still ahead, so the previews cover both
  // "tomorrow" and "today".
  now_ = berlin(2026, 12, 30, 9, 0);
  auto& v = open();
  // Nothing chosen: the notice, and the Back Up tab.
  v.set_backup_tab(3);
  v.new_schedule_from_selection();
  ASSERT_TRUE(wait_notice("Pick a connection and what to back up, then press Schedule…"));
  EXPECT_EQ(v.tab(), 0);
  EXPECT_FALSE(v.state().schedule_editor);

  v.choose_connection("c1", false);
  v.toggle_database("shop");
  // Changed so the saved record can show that the dump options travel with the selection.
  v.edit_dump_options([](core::DumpOptions& o) { o.threads = 3; }, false);
  ASSERT_TRUE(wait_for("b-sched"));
  click("b-sched");
  ASSERT_TRUE(wait_for("s-editor"));
  EXPECT_EQ(v.tab(), 3);
  EXPECT_EQ(text_of("e-title"), "New schedule");
  EXPECT_EQ(text_of("e-name"), QString::fromUtf8("shop-db · shop"));
  EXPECT_EQ(text_of("e-time"), "02:00");
  // The fields stand right of their labels.
  QApplication::processEvents();
  EXPECT_GE(find("e-name")->x(), 80);
  // x() is relative to the parent widget. The text sits inside a wrapper, so the wrapper's
  // position is the one to compare.
  EXPECT_GE(find("e-what")->parentWidget()->x(), 80);
  EXPECT_EQ(text_of("e-what"), QString::fromUtf8("shop-db · shop"));
  ASSERT_TRUE(v.state().schedule_editor);
  EXPECT_EQ(v.state().schedule_editor->kind, core::RepeatKind::Daily);
  // Days count from Monday as 0, so this is Monday to Friday. The set is filled although the kind
  // is Daily, ready for a change to weekly.
  EXPECT_EQ(v.state().schedule_editor->weekdays, (std::set<uint32_t>{0, 1, 2, 3, 4}));
  // Daily 02:00 at 09:00: tomorrow.
  EXPECT_EQ(text_of("e-preview-text"), "Next tomorrow 02:00, then Fri 02:00");

  // Hourly at minute 75: the problem in the preview, Save does nothing.
  click("k-hour");
  ASSERT_TRUE(wait_for("e-minute"));
  type("e-minute", "75");
  ASSERT_TRUE(wait_text("e-preview-text", QString::fromUtf8("Minute must be 0–59")));
  auto* save = find<QAbstractButton>("e-save");
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(save->isEnabled());
  save->click();
  // Leaves time for a save that had wrongly started to show itself. The one notice allowed below
  // is the "Pick a connection" one from the start.
  QTest::qWait(300);
  EXPECT_TRUE(host_.notices.size() == 1) << host_.notices.back();
  EXPECT_EQ(file("schedules.json"), "");

  // Weekly keeps its own fields across kinds; no day is a problem.
  click("k-week");
  ASSERT_TRUE(wait_for("wd0"));
  // The five preset days are on, so one press on each turns it off and leaves the set empty.
  for (const char* d : {"wd0", "wd1", "wd2", "wd3", "wd4"}) click(d);
  ASSERT_TRUE(wait_text("e-preview-text", "Pick at least one weekday"));
  click("wd5");
  // Saturday 2 January is three days away and is shown by its weekday; the following one is ten
  // days away and gets a date, with the year because it is no longer 2026.
  ASSERT_TRUE(wait_text("e-preview-text", "Next Sat 02:00, then 9 Jan 2027 02:00"));

  click("k-day");
  ASSERT_TRUE(wait_for("e-time"));
  type("e-time", "14:00");
  ASSERT_TRUE(wait_text("e-preview-text", "Next today 14:00, then tomorrow 14:00"));
  // The blanks around the name must be gone from both the notice and the saved record.
  type("e-name", "  Nightly ");
  QApplication::processEvents();
  click("e-save");
  // The second sentence appears because no background timer is installed: the systemctl state file
  // does not exist in this test.
  ASSERT_TRUE(wait_notice("Saved “Nightly”. It runs while Quarn is open."));
  ASSERT_TRUE(QTest::qWaitFor([&] { return find("sched0") != nullptr; }, 5000));
  EXPECT_FALSE(v.state().schedule_editor);
  const auto list = core::load_schedules();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Nightly");
  EXPECT_EQ(list[0].connection_id, "c1");
  EXPECT_EQ(list[0].connection_name, "shop-db");
  EXPECT_EQ(list[0].scope, core::Scope(core::scope::Schemas{{"shop"}}));
  EXPECT_EQ(list[0].folder, v.state().destination);
  EXPECT_EQ(list[0].options.threads, 3u);
  EXPECT_EQ(list[0].repeat, core::Repeat(core::repeat::Daily{core::json::TimeOfDay{hours(14)}}));

  // Edited and saved again: still one record, same id.
  click("s-edit0");
  ASSERT_TRUE(wait_text("e-title", "Edit schedule"));
  // "00" must be stored as the number 0, which differs from an empty optional.
  type("e-keep", "00");
  click("e-save");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !v.state().schedule_editor; }, 5000));
  const auto again = core::load_schedules();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].id, list[0].id);
  EXPECT_EQ(again[0].keep_last, std::optional<uint32_t>(0));
}

// Puts four schedules in different states on one page, where the number in a widget's name is the
// card's position: "a" is card 0 and "d" is card 3. Later steps change the state of "d" and "a"
// while the tab is open.
TEST_F(SchedulesTab, CardsTellStatusLastRunAndKeep) {
  core::Schedule a = daily("a", "Shop nightly");
  // 48 hours before 10:00 on the 30th is 10:00 on the 28th: the card says "2 d ago" and the
  // tooltip gives the full time.
  const core::LastRun failed{.at = core::json::OffsetDateTime{now_.load() - hours(48)},
                             .status = core::RunStatus::Failed,
                             .message = "Access denied for user",
                             .record_id = std::nullopt,
                             .path = std::nullopt,
                             .bytes = std::nullopt,
                             .by = "background"};
  a.last = failed;
  core::Schedule b = daily("b", "Paused one");
  b.enabled = false;
  core::Schedule c = daily("c", "Keeps none");
  // Zero is a value of its own and gets the "KEEPS 0" mark; card 0, which leaves the field alone,
  // shows none.
  c.keep_last = 0;
  core::Schedule d = daily("d", "Stale running");
  core::LastRun stale;
  stale.at = core::json::OffsetDateTime{now_.load() - hours(3)};
  stale.by = "background";
  d.last = stale;  // "running", but nothing holds its lock
  write_schedules({a, b, c, d});

  auto& v = open();
  v.set_backup_tab(3);
  ASSERT_TRUE(wait_for("sched3"));
  EXPECT_EQ(text_of("s-line0"),
            QString::fromUtf8(
                "shop-db · shop · Daily at 02:00 · next tomorrow 02:00 · last failed 2 d ago"));
  EXPECT_EQ(find<QLabel>("s-line0")->palette().color(QPalette::WindowText),
            theme::ui_global().qcolor(theme::PaletteToken::Danger));
  EXPECT_EQ(find("sched-text0")->toolTip(),
            "2026-12-28 10:00 (background run): Access denied for user");
  EXPECT_TRUE(text_of("s-line1").endsWith(QString::fromUtf8("· paused")));
  auto* fx = qobject_cast<QGraphicsOpacityEffect*>(find("sched1")->graphicsEffect());
  ASSERT_NE(fx, nullptr);
  EXPECT_DOUBLE_EQ(fx->opacity(), 0.75);
  EXPECT_FALSE(find<QAbstractButton>("s-sw1")->isChecked());
  EXPECT_EQ(find("s-on1")->toolTip(), "Off: paused");
  EXPECT_EQ(find("s-on0")->toolTip(), "On: runs on schedule");
  // An enabled card has no opacity effect at all, rather than one set to 1.
  EXPECT_EQ(find("sched0")->graphicsEffect(), nullptr);
  ASSERT_NE(find<kit::Element>("s-keep2"), nullptr);
  EXPECT_EQ(find<kit::Element>("s-keep2")->label(), "KEEPS 0");
  EXPECT_EQ(find("s-keep0"), nullptr);
  // A stale "running" last run shows the normal status and "Run now".
  EXPECT_TRUE(text_of("s-line3").contains("next tomorrow 02:00"))
      << text_of("s-line3").toStdString();
  EXPECT_NE(find("s-run3"), nullptr);
  EXPECT_EQ(find("s-bgrun3"), nullptr);

  // While a headless runner holds it, "s-bgrun"; the tab's probing never
  // makes that runner's claims fail.
  std::optional<core::platform::FileLock> runner = core::try_lock_schedule("d");
  ASSERT_TRUE(runner);
  ASSERT_TRUE(wait_for("s-bgrun3", 6000));
  EXPECT_TRUE(text_of("s-line3").contains("running now"));
  EXPECT_EQ(find("s-bgrun3")->toolTip(), "Running in the background runner");
  // Released before the loop below, which would otherwise be refused by the test's own lock.
  runner.reset();
  int refused = 0;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 4000) {
    // The claimed lock is a temporary and is dropped at once. Any refusal therefore means that the
    // tab held the lock at that moment, and processEvents keeps the tab's own checks running
    // between the claims.
    if (!core::try_lock_schedule("d")) ++refused;
    QApplication::processEvents();
  }
  EXPECT_EQ(refused, 0);
  ASSERT_TRUE(wait_for("s-run3", 6000));

  // A job of this process: "s-watch" shows it on the Back Up tab.
  auto job = std::make_shared<core::BackupJob>();
  // No lock is held for "a": the registered job alone turns the card's button into "s-watch".
  core::register_schedule_job("a", job);
  ASSERT_TRUE(wait_for("s-watch0", 3000));
  click("s-watch0");
  EXPECT_EQ(v.tab(), 0);
  EXPECT_EQ(v.state().backup_job, job);
  EXPECT_FALSE(v.state().job_log_open);
  // The registration was made outside the fixture, so the test takes it back itself.
  core::unregister_schedule_job("a");
}

// The first press only marks a card and the second deletes it. One id is pending at a time, so a
// press on another card moves the mark and deletes nothing.
TEST_F(SchedulesTab, DeleteTakesTwoPressesOnOneCardAndKeepsTheDumps) {
  write_schedules({daily("a", "First"), daily("b", "Second")});
  fs::create_directories(dir_.path().toStdString() + "/dumps/run-1");
  { auto lock = core::try_lock_schedule("b"); }
  // Taking and dropping the lock above leaves b.lock on disk. Deleting the schedule has to remove
  // this file too, while the dump folder stays.
  const fs::path lock_file = core::schedule_lock_dir() / "b.lock";
  ASSERT_TRUE(fs::exists(lock_file));
  auto& v = open();
  v.set_backup_tab(3);
  ASSERT_TRUE(wait_for("sched1"));
  click("s-del0");
  ASSERT_TRUE(wait_for("s-del-ok0"));
  EXPECT_EQ(find("s-del0")->toolTip(), "Click again to delete (dumps are kept)");
  EXPECT_EQ(find("s-del1")->toolTip(), "Delete schedule");
  click("s-del1");
  ASSERT_TRUE(wait_for("s-del-ok1"));
  EXPECT_EQ(find("s-del-ok0"), nullptr);
  // Two presses so far, but on different cards, so both schedules are still there.
  EXPECT_EQ(core::load_schedules().size(), 2u);
  click("s-del-ok1");
  ASSERT_TRUE(wait_notice("Schedule deleted. Its dumps were kept."));
  ASSERT_TRUE(QTest::qWaitFor([&] { return find("sched1") == nullptr; }, 5000));
  const auto left = core::load_schedules();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "a");
  EXPECT_FALSE(fs::exists(lock_file));
  EXPECT_TRUE(fs::exists(dir_.path().toStdString() + "/dumps/run-1"));
  EXPECT_FALSE(v.state().pending_delete_id);
}

// Presses a switch while another process holds the document lock, then checks three things in
// turn: the window stays responsive, the change is not written during the hold, and it is applied
// once the lock is free.
TEST_F(SchedulesTab, ASwitchPressedWhileTheDocumentIsLockedLeavesTheWindowFree) {
  write_schedules({daily("a", "First")});
  auto& v = open();
  v.set_backup_tab(3);
  ASSERT_TRUE(wait_for("s-sw0"));
  // Another process holds "schedules.lock" for 5 s, as a runner saving its
  // record would.
  QProcess probe;
  probe.start(qEnvironmentVariable("QUARN_PROBE"), {"schedule", "store-lock", "--hold", "5"});
  ASSERT_TRUE(probe.waitForStarted(5000));
  // The probe prints its line once it has the lock. Pressing the switch earlier could let the
  // change through before the hold begins.
  ASSERT_TRUE(QTest::qWaitFor([&] { return probe.canReadLine(); }, 10000));
  ASSERT_EQ(probe.readLine().trimmed().toStdString(), "{\"locked\":true}");
  QElapsedTimer t;
  t.start();
  click("s-sw0");
  // The event loop answers at once: a timer posted now fires well within
  // 100 ms although the change waits for the lock.
  bool fired = false;
  QElapsedTimer answered;
  answered.start();
  QTimer::singleShot(0, [&] { fired = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return fired; }, 1000));
  EXPECT_LT(answered.elapsed(), 100);
  // Measured from before the press, so this also covers the time spent inside click() itself.
  EXPECT_LT(t.elapsed(), 100);
  QTest::qWait(1500);
  // Without a live hold the next check would prove nothing. About 1.5 of the 5 seconds have passed
  // here.
  ASSERT_EQ(probe.state(), QProcess::Running) << "the hold ended early";
  EXPECT_TRUE(core::load_schedules()[0].enabled);
  ASSERT_TRUE(QTest::qWaitFor([&] { return probe.state() == QProcess::NotRunning; }, 10000));
  EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
  // The change was waiting rather than dropped: it reaches the file without a second press.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !core::load_schedules()[0].enabled; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        auto* sw = find<QAbstractButton>("s-sw0");
        return sw && !sw->isChecked();
      },
      5000));
  // Waiting for the lock is not reported to the user. The streamed front() is evaluated only on
  // failure, when the list has an entry.
  EXPECT_TRUE(host_.notices.empty()) << host_.notices.front();
}

// Takes the switch through checking, not installed, busy, on and off again. The script's state
// file decides what each "show" reports, so the page follows what "enable" and "disable" did.
TEST_F(SchedulesTab, BackgroundSwitchInstallsTheTimerOnce) {
  // Makes "enable" take 1.5 s, long enough to see the busy mark and to press the switch a second
  // time during it.
  set_env("FAKE_SYSTEMCTL_SLOW", "1");
  auto& v = open();
  v.set_backup_tab(3);
  ASSERT_TRUE(wait_for("s-bg"));
  // The script's first "show" sleeps for a second, which leaves time to see this text.
  EXPECT_TRUE(find("s-bg")->toolTip().startsWith(QString::fromUtf8("Checking…\n")));
  EXPECT_FALSE(find<QAbstractButton>("s-bg-switch")->isChecked());
  const QString promise = QString::fromUtf8(
      "Installs one timer of the operating system that checks every 15 minutes and runs due "
      "schedules. Passwords stay in the system credential store.");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return find("s-bg") && find("s-bg")->toolTip() == "Not installed\n" + promise; }, 8000))
      << find("s-bg")->toolTip().toStdString();
  click("s-bg-switch");
  ASSERT_TRUE(wait_for("s-bg-busy"));
  click("s-bg-switch");  // busy: ignored
  ASSERT_TRUE(wait_notice(
      "Schedules now also run when Quarn is closed (Background timer “Quarn Backup Scheduler”)."));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        auto* sw = find<QAbstractButton>("s-bg-switch");
        return sw && sw->isChecked() && !find("s-bg-busy");
      },
      5000));
  // Read before the switch is turned off again. The word "disable" does not contain "enable", so
  // the count below would not mix the two up.
  const std::string calls = file("calls");
  size_t enables = 0;
  for (size_t at = calls.find("enable"); at != std::string::npos;
       at = calls.find("enable", at + 1)) {
    ++enables;
  }
  EXPECT_EQ(enables, 1u) << calls;
  EXPECT_TRUE(find("s-bg")->toolTip().endsWith(promise));

  // Once on, a saved schedule's notice ends after its name.
  v.choose_connection("c1", false);
  v.toggle_database("shop");
  v.new_schedule_from_selection();
  ASSERT_TRUE(wait_for("e-name"));
  type("e-name", "Nightly");
  click("e-save");
  // The sentence about running while Quarn is open is left out now that the timer is installed.
  ASSERT_TRUE(wait_notice("Saved “Nightly”."));

  // Off again.
  click("s-bg-switch");
  ASSERT_TRUE(wait_notice("Schedules run only while Quarn is open."));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        auto* sw = find<QAbstractButton>("s-bg-switch");
        return sw && !sw->isChecked();
      },
      5000));
}

// With each systemctl call failing, neither installing nor removing may look like a success: the
// switch stays off and each attempt ends in a notice that names the step that failed.
TEST_F(SchedulesTab, AServiceManagerThatCannotBeAskedIsNamedAndTheSwitchStaysOff) {
  set_env("FAKE_SYSTEMCTL_FAIL", "1");
  auto& v = open();
  v.set_backup_tab(3);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return find("s-bg") &&
               find("s-bg")->toolTip().startsWith("Couldn't ask the service manager: ");
      },
      8000))
      << find("s-bg")->toolTip().toStdString();
  EXPECT_FALSE(find<QAbstractButton>("s-bg-switch")->isChecked());
  click("s-bg-switch");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const auto& n : host_.notices) {
          // rfind from position 0 compared with 0 is a test for a prefix; the rest of the message,
          // with the cause, is left open.
          if (n.rfind("Couldn't change the background timer: Installing the background timer "
                      "failed: ",
                      0) == 0) {
            return true;
          }
        }
        return false;
      },
      8000));
  // The notice alone does not show that the change has ended, so the switch is checked only after
  // the running flag clears and pending events have been handled.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !v.state().background_change_running; }, 5000));
  QApplication::processEvents();
  QTest::qWait(100);
  EXPECT_FALSE(find<QAbstractButton>("s-bg-switch")->isChecked());
  // Switching off runs the removal too, and says how it ended.
  host_.notices.clear();
  // Called directly because the switch is already off, and pressing it would ask for an install
  // again.
  v.change_background_task(false);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const auto& n : host_.notices) {
          if (n.rfind("Couldn't change the background timer: Removing the background timer "
                      "failed: Couldn't ask the service manager: ",
                      0) == 0) {
            return true;
          }
        }
        return false;
      },
      8000));
}

}  // namespace
