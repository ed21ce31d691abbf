// Runs the built program as a user would, without a display.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace {

struct QuarnRun {
  int exit_code = -1;
  bool crashed = false;
  QString out;
  QString err;
};

QProcessEnvironment no_display_env() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  return env;
}

QuarnRun run_quarn(const QStringList& args, const QProcessEnvironment& env) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(qEnvironmentVariable("QUARN_BIN"), args);
  QuarnRun r;
  if (!p.waitForStarted(30000) || !p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    r.err = "did not run or did not finish";
    return r;
  }
  r.exit_code = p.exitCode();
  r.crashed = p.exitStatus() != QProcess::NormalExit;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

class QuarnCli : public testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QUARN_BIN")) GTEST_FAIL() << "QUARN_BIN is not set";
  }
};

TEST_F(QuarnCli, BackupRunDueNeedsNoDisplay) {
  const QuarnRun r = run_quarn({"--backup-run-due"}, no_display_env());
  EXPECT_FALSE(r.crashed);
  EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, "No scheduled backups are due.\n");
  EXPECT_FALSE(r.err.contains("[quarn] window opened")) << r.err.toStdString();
}

// Only the exact switch as the first argument is headless; anything else is
// window mode, which without a display says so and fails.
TEST_F(QuarnCli, OtherArgumentsStartTheWindowAndNeedADisplay) {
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
    EXPECT_EQ(r.err, "Quarn needs a graphical display (set DISPLAY or WAYLAND_DISPLAY).\n")
        << label;
  }
}

TEST_F(QuarnCli, WindowModeWritesBothTimingLines) {
  QProcessEnvironment env = no_display_env();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess p;
  p.setProcessEnvironment(env);
  p.setReadChannel(QProcess::StandardError);
  p.start(qEnvironmentVariable("QUARN_BIN"), {});
  ASSERT_TRUE(p.waitForStarted(30000));
  QString err;
  const QRegularExpression opened("^\\[quarn\\] window opened after [0-9]+ ms$",
                                  QRegularExpression::MultilineOption);
  const QRegularExpression frame("^\\[quarn\\] first frame after [0-9]+ ms$",
                                 QRegularExpression::MultilineOption);
  for (int i = 0; i < 600 && !(err.contains(opened) && err.contains(frame)); ++i) {
    if (p.state() != QProcess::Running) break;
    p.waitForReadyRead(100);
    err += QString::fromUtf8(p.readAllStandardError());
  }
  const bool still_running = p.state() == QProcess::Running;
  p.kill();
  p.waitForFinished(30000);
  EXPECT_TRUE(still_running) << "the window ended by itself: " << err.toStdString();
  EXPECT_TRUE(err.contains(opened)) << err.toStdString();
  EXPECT_TRUE(err.contains(frame)) << err.toStdString();
}

}  // namespace
