// The in-app scheduler in the real window: a due schedule starts about 10 s
// after the window opens and reports its result as toasts; with
// QUARN_NO_SCHEDULER set nothing runs.
#include <QDir>
#include <QFile>
#include <chrono>
#include <ctime>

#include "tests/app/xvfb_app.h"

namespace {

using quarn_test::XvfbApp;

// Plants an overdue schedule in the data folder, lets a shell script drive the real window, and
// judges the outcome by the script's exit code and the files left behind. The schedule has to be
// written before the script starts the program. In the scripts, 90 means that no window came, 91
// and 92 that a toast was missing or unwanted. The timed case unsets QUARN_NO_SCHEDULER for its
// own process only.
std::string two_days_back() {
  const std::time_t t = std::time(nullptr) - 48 * 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

class SchedulerXvfb : public XvfbApp, public ::testing::WithParamInterface<const char*> {
 protected:
  // No connection is saved under "gone", so the run ends in a failure toast and needs no database
  // server.
  void write_nightly() {
    const std::string at = two_days_back();
    QFile f(data_dir() + "/schedules.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("{\"schedules\": [{\"id\": \"6f1e2d3c-4b5a-4c7d-8e9f-0a1b2c3d4e5f\", \"name\": "
             "\"Nightly\", \"connection_id\": \"gone\", \"connection_name\": \"shop-db\", "
             "\"catch_up_hours\": 200, \"anchor\": \"" +
             at + "\", \"created_at\": \"" + at + "\"}]}")
                .c_str());
  }
  QString schedules() const { return read(data_dir() + "/schedules.json"); }
};

// Polls the widget tree until a toast holds the text; 1 when it never came.
const char* kToastHelpers = R"SH(
toast() {
  for i in $(seq 1 "${2:-300}"); do
    widgets && grep -q "^kit-toast	.*$1" "$P/widgets" && return 0
    sleep 0.1
  done
  return 1
}
now() { date +%s%N | cut -c1-13; }
)SH";

TEST_P(SchedulerXvfb, ADueScheduleStartsTenSecondsAfterTheWindowOpens) {
  write_nightly();
  const QString theme = GetParam();
  const QString script = QString(kToastHelpers) + R"SH(
env -u QUARN_NO_SCHEDULER "$QUARN_BIN" 2>"$T/err" & pid=$!
win Quarn || { kill $pid; exit 90; }
opened=$(now)
toast 'Scheduled backup “Nightly” started\.' 250 || { kill $pid; exit 91; }
started=$(now)
toast 'Scheduled backup “Nightly” failed: The connection “shop-db” no longer exists\.' 100 || { kill $pid; exit 92; }
shot "backup-scheduler-toast-$THEME"
echo "$opened $started" > "$T/times"
kill $pid
)SH";
  ASSERT_EQ(run(script, {"QUARN_DEV_THEME=" + theme, "THEME=" + theme}), 0) << why();
  const QStringList t = read("times").trimmed().split(' ');
  ASSERT_EQ(t.size(), 2);
  // The script notes milliseconds: 5000 and 15200 would give 10.2 s. Its 250 polls, 0.1 s apart,
  // last longer than the upper bound of 20 s, so a late start fails here with its figure and not
  // as exit code 91.
  const double after = (t[1].toLongLong() - t[0].toLongLong()) / 1000.0;
  EXPECT_GT(after, 8.5);
  EXPECT_LT(after, 20.0);
  // The planted file has no "by", so finding it shows that the program recorded the run.
  EXPECT_TRUE(schedules().contains("\"by\": \"app\"")) << schedules().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Themes, SchedulerXvfb, ::testing::Values("dark", "light"));

// A suite of its own, so its tests use the helpers without running once per theme. They have no
// parameter and must not call GetParam.
class NoSchedulerXvfb : public SchedulerXvfb {};

TEST_F(NoSchedulerXvfb, NothingRunsWhileTheSwitchIsSet) {
  write_nightly();
  const QString before = schedules();
  // Watches for 60 s, well past the 10 s or so after which a due schedule would start.
  const QString script = QString(kToastHelpers) + R"SH(
start
win Quarn || { kill $pid; exit 90; }
end=$(( $(date +%s) + 60 ))
while [ "$(date +%s)" -lt "$end" ]; do
  widgets && grep -q "^kit-toast	.*Scheduled backup" "$P/widgets" && { kill $pid; exit 91; }
  sleep 0.5
done
kill $pid
)SH";
  ASSERT_EQ(run(script), 0) << why();
  EXPECT_EQ(schedules(), before);
  EXPECT_FALSE(QFile::exists(data_dir() + "/backup-history.json"));
}

}  // namespace

namespace {

// Only the exact switch is the headless runner: "run-due" opens the window.
TEST_F(NoSchedulerXvfb, RunDueWithoutTheSwitchOpensTheWindow) {
  const QString script = R"SH(
"$QUARN_BIN" run-due > "$T/out" 2>"$T/err" & pid=$!
win Quarn || { kill $pid; exit 90; }
kill $pid
)SH";
  ASSERT_EQ(run(script), 0) << why();
  // The headless runner prints a line even when nothing is due, so empty output shows it never
  // ran.
  EXPECT_EQ(read("out"), "");
}

}  // namespace
