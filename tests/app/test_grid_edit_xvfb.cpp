// Editing cells as a person does it: a real window under Xvfb, driven with
// xdotool (Enter, typing, Tab, Escape, a double-click, Backspace), the
// editors' state read back from the host program, and the staged edits
// written as the script that a commit would run. Screenshots of the error
// sentence, the enum list and the staged marks, dark and light, are kept
// as artefacts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "tests/app/xvfb_app.h"

namespace {

// Each wait has its own exit code, 10 to 21, so the number run() returns names the step that
// failed. The host reports through files in $OUT, and `geom` is sourced, so $cell_2_3 splits into
// x and y. "pending" climbs from 1 (name) to 4: quantity, date and deletion add one each, and text
// left by Escape adds none.
const char* kScript = R"SH(
OUT="$QUARN_HOST_OUT"
# The window, once it is shown and holds the keyboard focus.
win() {
  for i in $(seq 1 200); do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$w" ] && xdotool windowfocus --sync "$w" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
has() { for i in $(seq 1 150); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; echo "missing: $2" >&2; cat "$1" >&2; return 1; }
shot() { mkdir -p "$SHOTS" && "$QUARN_X11_SHOT" "$SHOTS/$1.png"; }
"$QUARN_GRID_EDIT_HOST" 2>"$OUT/err" & pid=$!
has "$OUT/geom" cell_3_4 || exit 11
win 'Grid Edit Host' || exit 10
. "$OUT/geom"
# Enter opens the in-place editor on the name; its text is replaced, Tab stores it.
xdotool key Return
has "$OUT/state" "inline 0 1 Widget" || exit 12
xdotool key ctrl+a
xdotool type --delay 40 'Widget XL'
xdotool key Tab
has "$OUT/state" "cursor 0 2" || exit 13
# Letters in a number column: Enter shows the sentence and stays.
xdotool type --delay 40 'abc'
xdotool key Return
has "$OUT/state" "error Whole number expected" || exit 14
shot "edit-error-$THEME"
xdotool key Escape
has "$OUT/state" "pending 1" || exit 15
xdotool key Down
xdotool type --delay 40 '42'
xdotool key Return
has "$OUT/state" "cursor 2 2" || exit 16
# A double-click edits the date.
set -- $cell_2_3
xdotool mousemove --window "$w" "$1" "$2" click --repeat 2 --delay 60 1
has "$OUT/state" "inline 2 3 2024-03-17" || exit 17
xdotool key ctrl+a
xdotool type --delay 40 '2024-12-24'
xdotool key Return
has "$OUT/state" "cursor 3 3" || exit 18
# Backspace marks the last row for deletion.
xdotool key BackSpace
has "$OUT/state" "pending 4" || exit 19
# Typing in the enum column lists the members that hold the text.
xdotool key Up Right
xdotool type --delay 40 'l'
has "$OUT/state" "inline 2 4 l" || exit 20
sleep 0.3
shot "edit-enum-$THEME"
xdotool key Escape
has "$OUT/state" "pending 4" || exit 21
sleep 0.3
shot "edit-staged-$THEME"
xdotool key ctrl+q
wait $pid
)SH";

class GridEditXvfb : public testing::Test {
 protected:
  // A fatal failure in here keeps the test body from running, so a machine without the tools fails
  // with a hint instead of timing out in the script.
  void SetUp() override {
    ASSERT_FALSE(QStandardPaths::findExecutable("Xvfb").isEmpty())
        << "Xvfb is missing: run scripts/setup";
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty())
        << "xdotool is missing: run scripts/setup";
    ASSERT_TRUE(dir_.isValid());
  }
  // Lies outside dir_, which is deleted with the fixture, so the images outlive the test.
  QString shots() const {
    QString d = qEnvironmentVariable("QUARN_ARTEFACTS");
    if (d.isEmpty()) d = QDir::tempPath() + "/quarn-artefacts";
    return d + "/grid-edit";
  }
  // Gives the script's exit code, or -1 when the shell doesn't start within 30 s or end within 180
  // s. The script ends on `wait $pid`, so a full pass returns the host's own exit code.
  int run(const QString& theme) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // An inherited Wayland display or Qt platform could put the window on the desktop session,
    // where xdotool on the private X server wouldn't find it.
    e.remove("DISPLAY");
    e.remove("WAYLAND_DISPLAY");
    e.remove("QT_QPA_PLATFORM");
    e.insert("QUARN_HOST_OUT", dir_.path());
    e.insert("QUARN_DEV_THEME", theme);
    e.insert("THEME", theme);
    e.insert("SHOTS", shots());
    QProcess p;
    p.setProcessEnvironment(e);
    p.start("sh", quarn_test::private_xvfb("1280x800x24", kScript));
    if (!p.waitForStarted(30000) || !p.waitForFinished(180000)) {
      p.kill();
      p.waitForFinished();
      return -1;
    }
    // The script sends the host's stderr to the file "err", so it has to be added to the shell's
    // own.
    log_ = QString::fromUtf8(p.readAllStandardError()) + "\n--- host ---\n" + read("err");
    return p.exitCode();
  }
  // A file that can't be opened reads as empty text, so a missing "sql" shows up as a plain
  // mismatch in the comparison.
  QString read(const QString& name) const {
    QFile f(dir_.filePath(name));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  QTemporaryDir dir_;
  QString log_;
};

TEST_F(GridEditXvfb, KeysAndADoubleClickStageEditsThatBecomeTheCommitScript) {
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    // Both themes share dir_. A leftover "state" would satisfy the script's greps before the new
    // host has written anything, and a leftover "sql" could pass for the second run's result.
    QFile::remove(dir_.filePath("sql"));
    QFile::remove(dir_.filePath("state"));
    ASSERT_EQ(run(theme), 0) << log_.toStdString();
    // The 'abc' typed in row 0 and the 'l' in the enum column were both left with Escape, so
    // neither may appear here. Rows 0 to 3 carry the ids 1 to 4.
    EXPECT_EQ(read("sql").toStdString(),
              "START TRANSACTION;\n"
              "UPDATE `shop`.`items` SET `name` = 'Widget XL' WHERE `id` = '1' LIMIT 1;\n"
              "UPDATE `shop`.`items` SET `qty` = '42' WHERE `id` = '2' LIMIT 1;\n"
              "UPDATE `shop`.`items` SET `day` = '2024-12-24' WHERE `id` = '3' LIMIT 1;\n"
              "DELETE FROM `shop`.`items` WHERE `id` = '4' LIMIT 1;\n"
              "COMMIT;");
    // A null image means that the file is missing or can't be decoded.
    for (const char* step : {"edit-error-", "edit-enum-", "edit-staged-"}) {
      const QString file = shots() + "/" + step + theme + ".png";
      QImage img(file);
      EXPECT_FALSE(img.isNull()) << file.toStdString();
    }
  }
}

}  // namespace
