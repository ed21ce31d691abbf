// The operating system's timer that starts the headless runner: the systemd
// user units through a test double of systemctl first on PATH (there is no
// user service manager here), and the Windows Task Scheduler's argument
// lists as text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/backup/scheduled_task.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace quarn::core;
using quarn::test::read_file;
using quarn::test::TempDir;
using quarn::test::write_file;

namespace {

// Records each call's arguments, one line each; "show" answers from the
// state file, "enable"/"disable" change it; FAKE_SYSTEMCTL_FAIL makes every
// call fail as a missing user bus does, FAKE_SYSTEMCTL_FAIL_ON only the one
// command it names.
const char* kDouble = R"SH(#!/bin/sh
echo "$*" >> "$FAKE_SYSTEMCTL_LOG"
if [ -n "$FAKE_SYSTEMCTL_FAIL" ]; then
  echo "Failed to connect to bus: No medium found" >&2
  exit 1
fi
if [ -n "$FAKE_SYSTEMCTL_FAIL_ON" ] && [ "$2" = "$FAKE_SYSTEMCTL_FAIL_ON" ]; then
  echo "Failed to $2: Unit file is masked." >&2
  exit 1
fi
state="$FAKE_SYSTEMCTL_STATE"
case "$2" in
  show)
    if [ -f "$state" ]; then echo "LoadState=loaded"; echo "UnitFileState=$(cat "$state")";
    else echo "LoadState=not-found"; echo "UnitFileState="; fi ;;
  enable) echo enabled > "$state" ;;
  disable) [ -n "$FAKE_SYSTEMCTL_KEEP" ] || rm -f "$state" ;;
esac
exit 0
)SH";

// Each test gets its own fixture object, so the call log and the double's state file start out
// absent. The code under test is steered through the environment alone: PATH makes it find the
// double, and XDG_CONFIG_HOME sends the unit files below the temporary folder.
class Timer : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp.path() / "bin");
    write_file(tmp.path() / "bin" / "systemctl", kDouble);
    // A PATH search passes over a file without the execute bit, so without this the double would
    // not be found.
    fs::permissions(tmp.path() / "bin" / "systemctl", fs::perms::owner_all);
    set("PATH", (tmp.path() / "bin").string() + ":" + std::getenv("PATH"));
    set("XDG_CONFIG_HOME", (tmp.path() / "config").string());
    set("FAKE_SYSTEMCTL_LOG", log().string());
    set("FAKE_SYSTEMCTL_STATE", (tmp.path() / "state").string());
    // The double tests these switches for being non-empty, so a value inherited from the calling
    // shell would make commands fail or leave the timer enabled.
    unsetenv("FAKE_SYSTEMCTL_FAIL");
    unsetenv("FAKE_SYSTEMCTL_FAIL_ON");
    unsetenv("FAKE_SYSTEMCTL_KEEP");
  }
  void TearDown() override {
    // Entries are replayed in the order they were saved, so a name should go through set() once
    // per test. With two entries the later one, holding the first override, would win.
    for (auto& [name, value] : saved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    // The tests switch these on with setenv directly, so `saved` knows nothing of them. Clearing
    // them here also covers a test that an ASSERT ended early.
    unsetenv("FAKE_SYSTEMCTL_FAIL");
    unsetenv("FAKE_SYSTEMCTL_FAIL_ON");
    unsetenv("FAKE_SYSTEMCTL_KEEP");
  }
  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied into a string before setenv runs, because setenv may invalidate the
    // pointer getenv returned.
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }
  // The double creates this file at its first call, so a missing file means systemctl was not run.
  fs::path log() const { return tmp.path() / "calls"; }
  fs::path units() const { return tmp.path() / "config" / "systemd" / "user"; }

  TempDir tmp;
  // Values from before the test; nullopt means the variable was unset, which TearDown keeps apart
  // from an empty one.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(Timer, RegisterWritesBothUnitsReloadsAndEnables) {
  // This query is the "show" line that opens the expected log below.
  EXPECT_EQ(query_scheduled_task().text, "Not installed");
  auto r = register_scheduled_task();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Background timer \u201CQuarn Backup Scheduler\u201D");
  const std::string service = read_file(units() / "quarn-backup-scheduler.service");
  const std::string timer = read_file(units() / "quarn-backup-scheduler.timer");
  auto program = program_path_for_task();
  ASSERT_TRUE(program);
  EXPECT_EQ(program->path, fs::canonical("/proc/self/exe"));
  EXPECT_NE(service.find("Type=oneshot\n"), std::string::npos) << service;
  // The path is compared as it stands, which holds while the test binary's path has none of the
  // characters systemd_quote_path rewrites, such as "%" or "$".
  EXPECT_NE(service.find("ExecStart=\"" + program->path.string() + "\" --backup-run-due\n"),
            std::string::npos)
      << service;
  EXPECT_NE(timer.find("OnCalendar=*:0/15\n"), std::string::npos) << timer;
  EXPECT_NE(timer.find("WantedBy=timers.target\n"), std::string::npos) << timer;
  // The whole log is compared, so order and count matter: the manager must reload before it can
  // enable a unit file it has not yet read, and --now also starts the timer at once.
  EXPECT_EQ(read_file(log()),
            "--user show --property=LoadState,UnitFileState quarn-backup-scheduler.timer\n"
            "--user daemon-reload\n"
            "--user enable --now quarn-backup-scheduler.timer\n");
  const auto st = query_scheduled_task();
  EXPECT_TRUE(st.installed);
  EXPECT_EQ(st.text, "Background timer \u201CQuarn Backup Scheduler\u201D, every 15 min");

  ASSERT_TRUE(remove_scheduled_task());
  EXPECT_FALSE(fs::exists(units() / "quarn-backup-scheduler.timer"));
  EXPECT_FALSE(fs::exists(units() / "quarn-backup-scheduler.service"));
  EXPECT_FALSE(query_scheduled_task().installed);
  // Nothing there: removing again asks only.
  fs::remove(log());
  ASSERT_TRUE(remove_scheduled_task());
  EXPECT_EQ(read_file(log()),
            "--user show --property=LoadState,UnitFileState quarn-backup-scheduler.timer\n");
}

TEST_F(Timer, AnEnvironmentVariableNeverNamesTheProgram) {
  // The file really exists, so APPIMAGE is ignored for what it is and not because its target is
  // missing.
  write_file(tmp.path() / "other", "x");
  set("APPIMAGE", (tmp.path() / "other").string());
  auto program = program_path_for_task();
  ASSERT_TRUE(program);
  EXPECT_EQ(program->path, fs::canonical("/proc/self/exe"));
  EXPECT_EQ(program->args, std::vector<std::string>{"--backup-run-due"});
}

TEST_F(Timer, AServiceManagerThatCannotBeAskedIsNotNotInstalled) {
  // Installing first leaves unit files and an enabled state behind, so a failing query has
  // something it could wrongly report as absent.
  ASSERT_TRUE(register_scheduled_task());
  setenv("FAKE_SYSTEMCTL_FAIL", "1", 1);
  const auto st = query_scheduled_task();
  // `known` separates "could not ask" from "asked, and it is not there"; `installed` is false in
  // both.
  EXPECT_FALSE(st.known);
  EXPECT_FALSE(st.installed);
  EXPECT_EQ(st.text, "Couldn't ask the service manager: Failed to connect to bus: No medium found");
  auto removed = remove_scheduled_task();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(),
            "Removing the background timer failed: Couldn't ask the service manager: Failed to "
            "connect to bus: No medium found");
  // A removal that could not ask first must leave the unit files alone.
  EXPECT_TRUE(fs::exists(units() / "quarn-backup-scheduler.timer"));
  auto reg = register_scheduled_task();
  ASSERT_FALSE(reg);
  // There is no "Couldn't ask" part here, since installing starts with daemon-reload and not with
  // a query.
  EXPECT_EQ(reg.error(),
            "Installing the background timer failed: Failed to connect to bus: No medium found");
  // A timer that stays enabled is not removed, whatever the commands said.
  unsetenv("FAKE_SYSTEMCTL_FAIL");
  // With this switch "disable" exits with 0 but keeps the state file, so only asking again
  // afterwards shows that the timer is still there.
  setenv("FAKE_SYSTEMCTL_KEEP", "1", 1);
  removed = remove_scheduled_task();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Removing the background timer failed: the timer is still installed");
}

// A failed install takes away the unit files it wrote, so the timer reads as
// not installed and switching it off works; the service manager forgets
// units it had already loaded.
TEST_F(Timer, AFailedInstallLeavesNoUnitFilesBehind) {
  struct Case {
    const char* what;
    const char* fail_on;   // the systemctl command that fails, or none
    bool timer_is_folder;  // the timer's file can't be written
    std::string error;
    std::string calls;
  };
  const std::string folder = (units() / "quarn-backup-scheduler.timer").string();
  // A second daemon-reload appears only where the first one succeeded: after "enable" is refused,
  // the manager already holds units whose files are being taken away. The folder case leaves
  // `error` and `calls` empty because it is checked separately below.
  const Case cases[] = {
      {"no service manager", nullptr, false,
       "Installing the background timer failed: Failed to connect to bus: No medium found",
       "--user daemon-reload\n"},
      {"reload refused", "daemon-reload", false,
       "Installing the background timer failed: Failed to daemon-reload: Unit file is masked.",
       "--user daemon-reload\n"},
      {"enable refused", "enable", false,
       "Installing the background timer failed: Failed to enable: Unit file is masked.",
       "--user daemon-reload\n--user enable --now quarn-backup-scheduler.timer\n"
       "--user daemon-reload\n"},
      {"timer unwritable", nullptr, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the whole units folder makes each case also create that folder anew; removing a log
    // that isn't there is no error.
    fs::remove_all(units());
    fs::remove(log());
    // A folder in the file's place makes the save fail even for root, whom permission bits would
    // not stop.
    if (c.timer_is_folder) fs::create_directories(units() / "quarn-backup-scheduler.timer");
    if (c.fail_on != nullptr) setenv("FAKE_SYSTEMCTL_FAIL_ON", c.fail_on, 1);
    if (c.fail_on == nullptr && !c.timer_is_folder) setenv("FAKE_SYSTEMCTL_FAIL", "1", 1);
    auto r = register_scheduled_task();
    // Cleared before the first assertion, so the query and removal further down reach a working
    // double.
    unsetenv("FAKE_SYSTEMCTL_FAIL");
    unsetenv("FAKE_SYSTEMCTL_FAIL_ON");
    ASSERT_FALSE(r);
    if (c.timer_is_folder) {
      EXPECT_TRUE(r.error().starts_with("Installing the background timer failed: Couldn't save " +
                                        folder + ": "))
          << r.error();
      // No log means the save failed before any systemctl command was run.
      EXPECT_FALSE(fs::exists(log()));
    } else {
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(read_file(log()), c.calls);
    }
    EXPECT_FALSE(fs::exists(units() / "quarn-backup-scheduler.service"));
    // Cleaning up takes away only what the install wrote: a folder that stood there beforehand
    // stays.
    EXPECT_EQ(fs::is_directory(units() / "quarn-backup-scheduler.timer"), c.timer_is_folder);
    EXPECT_FALSE(fs::exists(units() / "quarn-backup-scheduler.timer.tmp"));
    if (c.timer_is_folder) fs::remove(units() / "quarn-backup-scheduler.timer");
    EXPECT_EQ(query_scheduled_task().text, "Not installed");
    auto off = remove_scheduled_task();
    EXPECT_TRUE(off) << off.error();
  }
  // Once the trouble is gone the install goes through.
  ASSERT_TRUE(register_scheduled_task());
  EXPECT_TRUE(query_scheduled_task().installed);
}

TEST(TimerUnits, PathsWithBlanksPercentAndQuotesSurvive) {
  // systemd expands "%" specifiers, so a literal one is doubled, while the blank is kept by the
  // surrounding quotes.
  EXPECT_EQ(systemd_quote_path("/opt/my apps/50%/quarn"), "\"/opt/my apps/50%%/quarn\"");
  EXPECT_EQ(systemd_quote_path("/a\"b\\c$d"), "\"/a\\\"b\\\\c$$d\"");
  // A line break would end the ExecStart line in the unit file, so such a path is refused, and
  // timer_service_unit passes the refusal on.
  EXPECT_FALSE(systemd_quote_path("/a\nb"));
  TaskProgram bad{"/x\ny", {"--backup-run-due"}};
  EXPECT_FALSE(timer_service_unit(bad));
}

// systemd's own check of the written units, for a program in a folder whose
// name holds a blank and "%".
TEST_F(Timer, TheWrittenUnitsVerify) {
  const char* probe = std::getenv("QUARN_PROBE");
  // An unset QUARN_PROBE fails the test and does not skip it.
  ASSERT_NE(probe, nullptr);
  const fs::path folder = tmp.path() / "my apps 50%";
  fs::create_directories(folder);
  // The program takes its path from its own executable, so a copy has to run from the awkward
  // folder for that name to reach the unit. It inherits the fixture's environment and so writes
  // into units() and calls the double.
  fs::copy_file(probe, folder / "quarn-probe");
  fs::permissions(folder / "quarn-probe", fs::perms::owner_all);
  const std::string cmd = "'" + (folder / "quarn-probe").string() +
                          "' schedule timer register > '" + (tmp.path() / "out").string() +
                          "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(tmp.path() / "out");
  const std::string service = read_file(units() / "quarn-backup-scheduler.service");
  EXPECT_NE(service.find("ExecStart=\"" + tmp.path().string() +
                         "/my apps 50%%/quarn-probe\" --backup-run-due\n"),
            std::string::npos)
      << service;
  // A runtime folder of its own: the check needs one, and there is no
  // user session here.
  fs::create_directories(tmp.path() / "runtime");
  // The double's folder holds only systemctl, so systemd-analyze is found further along PATH and
  // is the real one.
  const std::string verify = "XDG_RUNTIME_DIR='" + (tmp.path() / "runtime").string() +
                             "' systemd-analyze verify --user '" +
                             (units() / "quarn-backup-scheduler.service").string() + "' '" +
                             (units() / "quarn-backup-scheduler.timer").string() + "' > '" +
                             (tmp.path() / "verify").string() + "' 2>&1";
  EXPECT_EQ(std::system(verify.c_str()), 0) << read_file(tmp.path() / "verify");
}

TEST(TaskScheduler, ArgumentListsAsText) {
  const TaskProgram p{"\\\\?\\C:\\Program Files\\Quarn\\Quarn.exe", {"--backup-run-due"}};
  EXPECT_EQ(task_command(p), "\"\\\\?\\C:\\Program Files\\Quarn\\Quarn.exe\" --backup-run-due");
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {schtasks_create_args(p),
       "/Create /F /SC MINUTE /MO 15 /TN \"Quarn Backup Scheduler\" /TR "
       "\"\\\"\\\\?\\C:\\Program Files\\Quarn\\Quarn.exe\\\" --backup-run-due\""},
      {schtasks_query_args(), "/Query /TN \"Quarn Backup Scheduler\""},
      {schtasks_delete_args(), "/Delete /F /TN \"Quarn Backup Scheduler\""},
      {{"", "a\\\\", "a b\\", "x\"y"}, "\"\" a\\\\ \"a b\\\\\" \"x\\\"y\""},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_command_line(c.args), c.line);
  // Index 9 is the value after /TR. The list holds the plain command, and the extra layer of
  // escaping is added only when the line is joined.
  EXPECT_EQ(schtasks_create_args(p)[9], task_command(p));
}

}  // namespace
