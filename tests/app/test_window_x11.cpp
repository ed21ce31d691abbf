// The real window under Xvfb, used as a person uses it: the mouse opens a
// menu of the menu bar, Escape closes it, and the workspace's keys work at
// once; the open menu is looked at on the screen as the X server shows it.
// Xvfb runs no compositing manager, which is what the corners are about.
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "tests/app/xvfb_app.h"

namespace {

std::string read(const QTemporaryDir& dir, const char* name) {
  QFile f(dir.filePath(name));
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

TEST(WindowX11, KeysWorkAfterEscapeClosesAMenuAndPopupsHaveNoBlackCorners) {
  ASSERT_FALSE(QStandardPaths::findExecutable("Xvfb").isEmpty())
      << "Xvfb is missing: run scripts/setup";
  ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty())
      << "xdotool is missing: run scripts/setup";
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("QUARN_BIN"));
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("QUARN_X11_KEY"));
  QTemporaryDir dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  // The light theme, so that black corners stand out to the eye as well.
  env.insert("QUARN_DEV_THEME", "light");
  env.insert("OUT", dir.path());
  // Each step waits for what it caused (at most 10 s) and writes what it saw.
  const QString script = R"sh(
ui="$XDG_CONFIG_HOME/Quarn-rs/ui.json"
zoom() { sed -n 's/.*"zoom": *\([0-9.]*\).*/\1/p' "$ui" 2>/dev/null; }
wait_for() { i=0; while [ $i -lt 100 ]; do eval "$1" && return 0; sleep 0.1; i=$((i+1)); done; return 1; }
"$QUARN_BIN" 2>"$OUT/err" & pid=$!
"$QUARN_X11_KEY" Quarn - > "$OUT/size" || { kill $pid; exit 90; }
sleep 1
eval "$(xdotool search --onlyvisible --name '^Quarn$' getwindowgeometry --shell | head -n 6)"
xdotool key ctrl+equal
wait_for '[ "$(zoom)" = 1.1 ]'; zoom > "$OUT/zoom_before"
xdotool mousemove $((X + 30)) $((Y + 12)) click 1
wait_for '[ -n "$("$QUARN_X11_KEY" --popups)" ]'; sleep 0.3
"$QUARN_X11_KEY" --popups > "$OUT/popups"
"$QUARN_X11_KEY" --shot "$OUT/menu.ppm"
xdotool key Escape
wait_for '[ -z "$("$QUARN_X11_KEY" --popups)" ]'
"$QUARN_X11_KEY" --popups > "$OUT/popups_after"
xdotool key ctrl+equal
wait_for '[ "$(zoom)" = 1.2 ]'; zoom > "$OUT/zoom_after"
# A window of that name can vanish between the lookup and the send on a busy
# machine (the X server then refuses the send): look it up again.
sent=0
for i in 1 2 3 4 5; do
  if "$QUARN_X11_KEY" Quarn q ctrl > /dev/null 2>>"$OUT/key_err"; then sent=1; break; fi
  sleep 0.5
done
[ $sent = 1 ] || { kill $pid; exit 91; }
wait $pid
echo $? > "$OUT/status"
)sh";
  QProcess p;
  p.setProcessEnvironment(env);
  p.start("sh", quarn_test::private_xvfb("1920x1080x24", script));
  ASSERT_TRUE(p.waitForStarted(30000));
  ASSERT_TRUE(p.waitForFinished(180000)) << "did not finish";
  EXPECT_EQ(p.exitCode(), 0) << QString::fromUtf8(p.readAllStandardError()).toStdString();
  EXPECT_EQ(read(dir, "status"), "0\n") << read(dir, "err");
  EXPECT_EQ(read(dir, "zoom_before"), "1.1\n");

  // The menu opened as one popup, and Escape closed it.
  const QStringList popups =
      QString::fromStdString(read(dir, "popups")).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(popups.size(), 1) << read(dir, "popups");
  EXPECT_EQ(read(dir, "popups_after"), "");
  // The workspace's binding worked with the first press after the Escape.
  EXPECT_EQ(read(dir, "zoom_after"), "1.2\n");

  // The popup's corners as shown: the colour of its border, not black.
  const QStringList g = popups[0].split(' ');
  ASSERT_EQ(g.size(), 4);
  const int x = g[0].toInt(), y = g[1].toInt(), w = g[2].toInt(), h = g[3].toInt();
  QImage shot(dir.filePath("menu.ppm"));
  ASSERT_FALSE(shot.isNull());
  shot.copy(x - 40, y - 40, w + 80, h + 80).save("window_menu_under_xvfb.png");
  const std::string edge = shot.pixelColor(x + w / 2, y).name().toStdString();
  EXPECT_NE(edge, "#000000");
  for (const auto& [cx, cy] :
       {std::pair{x, y}, {x + w - 1, y}, {x, y + h - 1}, {x + w - 1, y + h - 1}}) {
    EXPECT_EQ(shot.pixelColor(cx, cy).name().toStdString(), edge)
        << "corner at " << cx << "," << cy;
  }
}

}  // namespace
