// Runs the built program as a user would, without a display.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <optional>

#include "tests/app/xvfb_app.h"

namespace {

// Starts the program that QUARN_BIN names as a child process and judges it by its exit status, its
// two output streams and the files that the shell scripts leave behind. Cases expected to end by
// themselves go through run_quarn, which blocks and hands back a QuarnRun. The window cases drive
// a QProcess directly, because stderr has to be read while the program runs or a script has to
// send it keys. Each environment starts from no_display_env, and a case that wants a window then
// adds a platform or a private Xvfb.
struct QuarnRun {
  int exit_code = -1;
  bool crashed = false;
  QString out;
  QString err;
};

// Drops the variables through which the caller's desktop could supply a display or choose a Qt
// platform, so results are the same on a workstation and on a headless machine.
QProcessEnvironment no_display_env() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  return env;
}

// When the program does not start within 30 s or finish within 120 s, exit_code keeps its -1. No
// caller expects that value, so the status check fails and prints the text in err.
QuarnRun run_quarn(const QStringList& args, const QProcessEnvironment& env) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(qEnvironmentVariable("QUARN_BIN"), args);
  QuarnRun r;
  if (!p.waitForStarted(30000) || !p.waitForFinished(120000)) {
    p.kill();
    // Lets the killed child end before p is destroyed at the return.
    p.waitForFinished();
    r.err = "did not run or did not finish";
    return r;
  }
  r.exit_code = p.exitCode();
  // Kept apart from the exit code, which QProcess defines only for a normal exit.
  r.crashed = p.exitStatus() != QProcess::NormalExit;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

class QuarnCli : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no case tries to start an empty
  // program name.
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QUARN_BIN")) GTEST_FAIL() << "QUARN_BIN is not set";
  }
};

TEST_F(QuarnCli, BackupRunDueNeedsNoDisplay) {
  const QuarnRun r = run_quarn({"--backup-run-due"}, no_display_env());
  EXPECT_FALSE(r.crashed);
  EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, "No scheduled backups are due.\n");
  // Exit status 0 alone would not show that the window path was left out; the missing timing line
  // does.
  EXPECT_FALSE(r.err.contains("[quarn] window opened")) << r.err.toStdString();
}

// Only the exact switch as the first argument is headless; anything else is
// window mode, which without a display says so and fails.
TEST_F(QuarnCli, OtherArgumentsStartTheWindowAndNeedADisplay) {
  // In order: no argument, other letter case, a value attached, a trailing space, no dashes, and
  // the right switch in second place.
  const QList<QStringList> cases = {
      {},          {"--BACKUP-RUN-DUE"},      {"--backup-run-due=1"}, {"--backup-run-due "},
      {"run-due"}, {"x", "--backup-run-due"},
  };
  for (const QStringList& args : cases) {
    const QuarnRun r = run_quarn(args, no_display_env());
    const std::string label = args.join(" | ").toStdString();
    EXPECT_FALSE(r.crashed) << label;
    EXPECT_EQ(r.exit_code, 1) << label;
    EXPECT_EQ(r.out, "") << label;
    // The whole of stderr is compared, so a timing line or a toolkit warning next to the message
    // fails the case too.
    EXPECT_EQ(r.err, "Quarn needs a graphical display (set DISPLAY or WAYLAND_DISPLAY).\n")
        << label;
  }
}

TEST_F(QuarnCli, WindowModeWritesBothTimingLines) {
  QProcessEnvironment env = no_display_env();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess p;
  p.setProcessEnvironment(env);
  // waitForReadyRead watches the current read channel only, and the timing lines come on stderr.
  p.setReadChannel(QProcess::StandardError);
  p.start(qEnvironmentVariable("QUARN_BIN"), {});
  ASSERT_TRUE(p.waitForStarted(30000));
  QString err;
  const QRegularExpression opened("^\\[quarn\\] window opened after [0-9]+ ms$",
                                  QRegularExpression::MultilineOption);
  const QRegularExpression frame("^\\[quarn\\] first frame after [0-9]+ ms$",
                                 QRegularExpression::MultilineOption);
  // At most 600 waits of 100 ms, about a minute. The patterns are tried on all the text so far, so
  // a line that arrives in two pieces is still found.
  for (int i = 0; i < 600 && !(err.contains(opened) && err.contains(frame)); ++i) {
    if (p.state() != QProcess::Running) break;
    p.waitForReadyRead(100);
    err += QString::fromUtf8(p.readAllStandardError());
  }
  // Must be read before the kill, after which the process has ended in either case.
  const bool still_running = p.state() == QProcess::Running;
  p.kill();
  p.waitForFinished(30000);
  EXPECT_TRUE(still_running) << "the window ended by itself: " << err.toStdString();
  EXPECT_TRUE(err.contains(opened)) << err.toStdString();
  EXPECT_TRUE(err.contains(frame)) << err.toStdString();
}

// The timing lines count from the program's own start: a script that waits
// and then `exec`s the program is the same process, and its wait is not the
// program's; the libraries' loading is. Each line's figure lies between the
// slow library's load and the time from the exec to when the line was read.
TEST_F(QuarnCli, TimingLinesCountFromTheExecAndIncludeTheLibrariesLoading) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("QUARN_SLOW_LOAD"));
  // The two lengths tell wrong starting points apart. If the window opens 400 ms after loading,
  // the right figure is about 1900; counting from the shell's start gives about 4900, above the
  // upper bound, and leaving out the loading gives 400, below 1500.
  constexpr int kScriptWaitMs = 3000;
  constexpr int kLoadMs = 1500;
  QTemporaryDir dir;
  QProcessEnvironment env = no_display_env();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  env.insert("QUARN_NO_SCHEDULER", "1");
  env.insert("OUT", dir.path());
  env.insert("QUARN_SLOW_LOAD_MS", QString::number(kLoadMs));
  // The sanitized program is preloaded after its runtime: let it be.
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
  // The time is written before LD_PRELOAD is exported, so neither sleep nor date loads the slow
  // library and the stamp comes just before the exec. QString::arg replaces only %1, here with 3,
  // and leaves date's %s%N alone; that prints nanoseconds since the epoch.
  const QString script = QString(
                             "sleep %1\n"
                             "date +%s%N > \"$OUT/exec\"\n"
                             "export LD_PRELOAD=\"$QUARN_SLOW_LOAD\"\n"
                             "exec \"$QUARN_BIN\"\n")
                             .arg(kScriptWaitMs / 1000.0);
  QProcess p;
  p.setProcessEnvironment(env);
  p.setReadChannel(QProcess::StandardError);
  p.start("sh", {"-c", script});
  ASSERT_TRUE(p.waitForStarted(30000));
  const QRegularExpression opened("^\\[quarn\\] window opened after ([0-9]+) ms$",
                                  QRegularExpression::MultilineOption);
  const QRegularExpression frame("^\\[quarn\\] first frame after ([0-9]+) ms$",
                                 QRegularExpression::MultilineOption);
  QString err;
  std::optional<std::chrono::system_clock::time_point> opened_seen, frame_seen;
  for (int i = 0; i < 1200 && !(opened_seen && frame_seen); ++i) {
    if (p.state() != QProcess::Running) break;
    p.waitForReadyRead(100);
    err += QString::fromUtf8(p.readAllStandardError());
    // Taken after the read, so it cannot be earlier than the moment the line was written. The
    // system clock is needed because the other end of the interval is date's wall-clock stamp from
    // another process.
    const auto now = std::chrono::system_clock::now();
    if (!opened_seen && err.contains(opened)) opened_seen = now;
    if (!frame_seen && err.contains(frame)) frame_seen = now;
  }
  p.kill();
  p.waitForFinished(30000);
  ASSERT_TRUE(opened_seen && frame_seen) << err.toStdString();
  QFile exec_file(dir.filePath("exec"));
  ASSERT_TRUE(exec_file.open(QIODevice::ReadOnly));
  const std::chrono::system_clock::time_point exec_at{
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(exec_file.readAll().trimmed().toLongLong()))};
  const auto ms_since_exec = [&](std::chrono::system_clock::time_point seen) {
    return std::chrono::duration<double, std::milli>(seen - exec_at).count();
  };
  const long long opened_ms = opened.match(err).captured(1).toLongLong();
  const long long frame_ms = frame.match(err).captured(1).toLongLong();
  // The figures are rounded to whole milliseconds.
  EXPECT_LE(opened_ms, ms_since_exec(*opened_seen) + 0.5) << err.toStdString();
  EXPECT_LE(frame_ms, ms_since_exec(*frame_seen) + 0.5) << err.toStdString();
  EXPECT_GE(opened_ms, kLoadMs) << err.toStdString();
  EXPECT_GE(frame_ms, opened_ms) << err.toStdString();
}

// The real window under Xvfb: its size and title, the timing lines once, no
// database thread after start-up, and Ctrl+Q ending it with status 0.
TEST_F(QuarnCli, UnderXvfbTheWindowOpensAndCtrlQQuits) {
  ASSERT_FALSE(QStandardPaths::findExecutable("Xvfb").isEmpty())
      << "Xvfb is missing: run scripts/setup";
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("QUARN_X11_KEY"));
  QTemporaryDir dir;
  QProcessEnvironment env = no_display_env();
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  env.insert("OUT", dir.path());
  // Exit codes 90 and 91 tell which call of the key helper failed. Otherwise the script ends with
  // the status of its last echo, so the program's own status, which wait returns, goes into a file
  // and is checked separately.
  const QString script =
      "\"$QUARN_BIN\" 2>\"$OUT/err\" & pid=$!\n"
      "\"$QUARN_X11_KEY\" Quarn - > \"$OUT/size\" || { kill $pid; exit 90; }\n"
      "sleep 1\n"
      "cat /proc/$pid/task/*/comm > \"$OUT/threads\"\n"
      "\"$QUARN_X11_KEY\" Quarn q ctrl > /dev/null || { kill $pid; exit 91; }\n"
      "wait $pid\n"
      "echo $? > \"$OUT/status\"\n";
  QProcess p;
  p.setProcessEnvironment(env);
  p.start("sh", quarn_test::private_xvfb("1920x1080x24", script));
  ASSERT_TRUE(p.waitForStarted(30000));
  ASSERT_TRUE(p.waitForFinished(120000)) << "did not finish";
  EXPECT_EQ(p.exitCode(), 0) << QString::fromUtf8(p.readAllStandardError()).toStdString();
  // A file that cannot be opened reads as empty text, which fails the comparisons with expected
  // contents below.
  auto read = [&dir](const char* name) {
    QFile f(dir.filePath(name));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  };
  EXPECT_EQ(read("size"), "1440x900\n");
  EXPECT_EQ(read("status"), "0\n");
  const QString err = read("err");
  EXPECT_EQ(err.count(QRegularExpression("^\\[quarn\\] window opened after [0-9]+ ms$",
                                         QRegularExpression::MultilineOption)),
            1)
      << err.toStdString();
  EXPECT_EQ(err.count(QRegularExpression("^\\[quarn\\] first frame after [0-9]+ ms$",
                                         QRegularExpression::MultilineOption)),
            1)
      << err.toStdString();
  const QString threads = read("threads");
  // Without this, an empty list would pass the next check without having shown anything.
  EXPECT_FALSE(threads.isEmpty());
  EXPECT_FALSE(threads.contains("quarn-db")) << threads.toStdString();
}

}  // namespace
