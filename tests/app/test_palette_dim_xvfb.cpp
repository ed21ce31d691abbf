// The command palette's dimming as the screen shows it under Xvfb: with a
// result grid open, the picture taken right after Ctrl+K has the grid
// darkened by the layer's translucent black, in a dark and a light theme.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <algorithm>

#include "xvfb_app.h"

namespace {

using quarn_test::env_or_empty;

class PaletteDimXvfb : public quarn_test::XvfbApp, public testing::WithParamInterface<const char*> {
 protected:
  // The box of widget `name` in a dump kept as `file`.
  QRect box(const QString& file, const QString& name) const {
    for (const QString& line : read(file).split('\n')) {
      const QStringList f = line.split('\t');
      if (f.size() >= 5 && f[0] == name) {
        return {f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt()};
      }
    }
    return {};
  }
};

TEST_P(PaletteDimXvfb, TheGridIsDimmedRightAfterCtrlK) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const QString script = R"SH(
start
win 'Quarn — Dim' || { kill $pid; exit 90; }
wait_widget data-grid || { kill $pid; exit 91; }
# A cell chosen, as a person would before asking for the palette; the
# pointer then leaves the window so that no hover changes the picture.
line=$(widget data-grid); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
xdotool mousemove $((x + 64)) $((y + 43 + 26 * 2)) click 1
xdotool mousemove 2 2
sleep 0.5
widgets; cp "$P/widgets" "$T/before"
"$QUARN_X11_SHOT" "$T/before.png"
xdotool key ctrl+k
wait_widget palette-list || { kill $pid; exit 92; }
"$QUARN_X11_SHOT" "$T/after.png"
widgets; cp "$P/widgets" "$T/after"
xdotool key Escape
quit
)SH";
  const char* theme = GetParam();
  ASSERT_EQ(
      run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Dim",
                   "QUARN_DEV_SQL=SELECT g, 'row ' || g AS name FROM generate_series(1, 60) g",
                   QString("QUARN_DEV_THEME=") + theme}),
      0)
      << why();
  const QRect grid = box("before", "data-grid");
  const QRect panel = box("after", "palette");
  ASSERT_FALSE(grid.isEmpty()) << read("before").toStdString();
  ASSERT_FALSE(panel.isEmpty()) << read("after").toStdString();
  const QImage before(dir_.filePath("before.png"));
  const QImage after(dir_.filePath("after.png"));
  ASSERT_FALSE(before.isNull());
  ASSERT_EQ(before.size(), after.size());
  // Points over the grid's lower half, away from the palette's own panel.
  int checked = 0;
  for (int gy = grid.center().y(); gy < grid.bottom() - 4; gy += 37) {
    for (int gx = grid.left() + 8; gx < grid.right() - 8; gx += 53) {
      if (panel.adjusted(-30, -30, 30, 60).contains(gx, gy)) continue;
      const QColor b = before.pixelColor(gx, gy);
      const QColor a = after.pixelColor(gx, gy);
      // Black at alpha 64 over the pixel.
      auto dimmed = [](int c) { return c * (255 - 64) / 255; };
      EXPECT_NEAR(a.red(), dimmed(b.red()), 2) << gx << "," << gy;
      EXPECT_NEAR(a.green(), dimmed(b.green()), 2) << gx << "," << gy;
      EXPECT_NEAR(a.blue(), dimmed(b.blue()), 2) << gx << "," << gy;
      ++checked;
    }
  }
  EXPECT_GT(checked, 20);
  EXPECT_EQ(read("status").trimmed(), "0") << why();
}

INSTANTIATE_TEST_SUITE_P(Themes, PaletteDimXvfb, testing::Values("dark", "light"));

}  // namespace
