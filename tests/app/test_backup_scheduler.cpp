// The in-app run of one schedule, as the scheduler's pass and the run-now
// action use it: its claim, its notices as toasts, and what it records.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "core/backup/schedule.h"
#include "core/store.h"
#include "src/backup/scheduler.h"
#include "src/kit/overlay.h"
#include "support/test_support.h"

namespace {

namespace core = quarn::core;
using quarn::test::TempDataDir;

class InAppRun : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QUARN_SCHEDULES");
    unsetenv("QUARN_BACKUP_HISTORY");
    window = std::make_unique<QWidget>();
    window->resize(900, 600);
    window->show();
    store = std::make_shared<core::ConnectionStore>(data.data_dir() / "connections.json");
  }
  QStringList toasts() const {
    QStringList out;
    for (auto* t : window->findChildren<quarn::kit::Toast*>()) out << t->text();
    return out;
  }
  // Runs it and waits for the end.
  void run(const std::string& id, bool force, core::RunSource source) {
    bool done = false;
    quarn::backup::run_schedule_in_app(store, window.get(), id, force, source,
                                       [&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    QTest::qWait(50);  // the notices are posted after the update
  }
  core::Schedule nightly(bool enabled) {
    core::Schedule s = core::new_schedule();
    s.name = "Nightly";
    s.enabled = enabled;
    s.connection_id = "gone";
    s.connection_name = "shop-db";
    EXPECT_TRUE(core::save_schedule(s));
    return s;
  }

  TempDataDir data;
  std::unique_ptr<QWidget> window;
  std::shared_ptr<core::ConnectionStore> store;
};

TEST_F(InAppRun, RunNowOfADisabledScheduleRunsItByHand) {
  const core::Schedule s = nightly(false);
  run(s.id, true, core::RunSource::Manual);
  EXPECT_EQ(toasts(), (QStringList{"Scheduled backup “Nightly” started.",
                                   "Scheduled backup “Nightly” failed: The connection “shop-db” "
                                   "no longer exists."}));
  const auto back = core::find_schedule(s.id);
  ASSERT_TRUE(back && back->last);
  EXPECT_EQ(back->last->by, "manual");
  EXPECT_EQ(back->last->status, core::RunStatus::Failed);
  EXPECT_FALSE(back->enabled);
}

TEST_F(InAppRun, OnlyARunningScheduleIsSaidToBeRunning) {
  const core::Schedule s = nightly(true);
  // Not due: the pass says nothing at all.
  run(s.id, false, core::RunSource::App);
  EXPECT_TRUE(toasts().isEmpty());
  // Held by another runner: run-now says it is running.
  {
    auto lock = core::try_lock_schedule(s.id);
    ASSERT_TRUE(lock);
    run(s.id, true, core::RunSource::Manual);
    EXPECT_EQ(toasts(), QStringList{"That schedule is already running."});
  }
  for (auto* t : window->findChildren<quarn::kit::Toast*>()) delete t;
  // A claim that fails shows its own sentence, not "already running".
  std::filesystem::remove_all(data.data_dir() / "schedule-locks");
  quarn::test::write_file(data.data_dir() / "schedule-locks", "x");
  run(s.id, true, core::RunSource::Manual);
  ASSERT_EQ(toasts().size(), 1);
  EXPECT_TRUE(toasts()[0].startsWith("Couldn't open ")) << toasts()[0].toStdString();
}

}  // namespace
