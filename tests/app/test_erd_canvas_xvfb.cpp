// The diagram canvas in a real window under Xvfb, painting the shop diagram
// from a snapshot, read back from screenshots by sampled pixels: row bars
// and header names without shadows at low zoom, a new table dashed in
// "success" with its badge, a dropped key dashed in "danger".
#include <QImage>
#include <QMap>
#include <QStringList>
#include <cmath>

#include "src/theme/colour.h"
#include "src/theme/tokens.h"
#include "xvfb_app.h"

using namespace quarn;

namespace {

struct Painted {
  QImage shot;
  QMap<QString, QRect> cards;
  QMap<QString, QList<QPoint>> routes;
  theme::Palette palette;
};

int distance(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

class ErdCanvasXvfb : public quarn_test::XvfbApp {
 protected:
  // Paints the shop at `zoom` in the theme and keeps the screenshot as
  // artefact `name`.
  Painted paint(bool dark, const char* zoom, const char* scene, const QString& name) {
    Painted out;
    const std::string host = quarn_test::env_or_empty("QUARN_ERD_CANVAS_HOST");
    EXPECT_FALSE(host.empty()) << "QUARN_ERD_CANVAS_HOST is not set";
    if (host.empty()) return out;
    QFile::remove(dir_.filePath("events"));
    const QString script = QString(R"SH(
"$QUARN_ERD_CANVAS_HOST" %1 %2 %3 2>"$T/err" & pid=$!
win "Quarn Canvas" || exit 3
has "$T/events" ready || exit 4
sleep 0.3
"$QUARN_X11_SHOT" "$T/screen.png" || exit 5
shot %4
xdotool key ctrl+q; wait $pid
)SH")
                               .arg(dark ? "dark" : "light", zoom, scene, name);
    const int rc = run(script, {"QUARN_HOST_OUT=" + dir_.path()}, false);
    EXPECT_EQ(rc, 0) << why();
    out.shot = QImage(dir_.filePath("screen.png"));
    for (const QString& line : read("events").split('\n', Qt::SkipEmptyParts)) {
      const QStringList f = line.split(' ');
      if (f[0] == "card" && f.size() == 6) {
        out.cards[f[1]] = QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt());
      } else if (f[0] == "route" && f.size() == 10) {
        for (int i = 0; i < 4; ++i)
          out.routes[f[1]].append(QPoint(f[2 + 2 * i].toInt(), f[3 + 2 * i].toInt()));
      }
    }
    out.palette = theme::build_palette(
        theme::BUILTIN_THEMES[dark ? theme::kDefaultDarkTheme : theme::kDefaultLightTheme]);
    return out;
  }
  static QColor token(const Painted& p, theme::PaletteToken t) {
    return theme::to_qcolor(p.palette[t]);
  }
  // Along a line of pixels: those nearer `color` than the background, and
  // the others.
  static std::pair<int, int> near_and_far(const Painted& p, QPoint a, QPoint b, QColor color) {
    const QColor bg = token(p, theme::PaletteToken::BgApp);
    int near = 0, far = 0;
    const int steps = std::max(std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
    for (int i = 0; i <= steps; ++i) {
      const int x = a.x() + (b.x() - a.x()) * i / std::max(steps, 1);
      const int y = a.y() + (b.y() - a.y()) * i / std::max(steps, 1);
      // The nearest pixel of the stroke within one pixel across it.
      bool hit = false;
      for (int d = -1; d <= 1; ++d) {
        const QColor px = p.shot.pixelColor(a.x() == b.x() ? QPoint(x + d, y) : QPoint(x, y + d));
        hit = hit || distance(px, color) < distance(px, bg);
      }
      (hit ? near : far)++;
    }
    return {near, far};
  }
};

TEST_F(ErdCanvasXvfb, LowZoomDrawsBarsAndNamesWithoutShadows) {
  for (bool dark : {true, false}) {
    const Painted p =
        paint(dark, "0.3", "shop", dark ? "erd-canvas-dark-zoom-0.3" : "erd-canvas-light-zoom-0.3");
    ASSERT_FALSE(p.shot.isNull()) << why();
    ASSERT_TRUE(p.cards.contains("orders")) << read("events").toStdString();
    const QRect r = p.cards["orders"];
    const QColor bg = token(p, theme::PaletteToken::BgApp);
    const QColor body = token(p, theme::PaletteToken::BgElevated);
    // Each of the four rows holds a bar at its left; its right end is bare.
    for (int row = 0; row < 4; ++row) {
      const int y = r.y() + static_cast<int>(std::lround((34 + 22 * row + 11) * 0.3));
      const QColor bar = p.shot.pixelColor(r.x() + 4, y);
      const QColor bare = p.shot.pixelColor(r.right() - 6, y);
      EXPECT_LT(distance(bare, body), 12) << "row " << row << " dark " << dark;
      EXPECT_GT(distance(bar, body), 12) << "row " << row << " dark " << dark;
    }
    // The header shows the name: text pixels in the header band.
    int text = 0;
    const QColor band = p.shot.pixelColor(r.right() - 3, r.y() + 6);
    for (int x = r.x() + 10; x < r.right() - 4; ++x) {
      for (int y = r.y() + 2; y < r.y() + 10; ++y)
        text += distance(p.shot.pixelColor(x, y), band) > 60;
    }
    EXPECT_GT(text, 10) << "dark " << dark;
    // No shadow: right under a card outside any group lies the bare
    // background.
    ASSERT_TRUE(p.cards.contains("profiles"));
    const QRect lone = p.cards["profiles"];
    int shaded = 0;
    for (int x = lone.x() + 8; x < lone.right() - 8; ++x) {
      shaded += distance(p.shot.pixelColor(x, lone.bottom() + 3), bg) > 6;
    }
    EXPECT_LE(shaded, 3) << "dark " << dark;
  }
}

TEST_F(ErdCanvasXvfb, StagedMarksAtFullZoom) {
  for (bool dark : {true, false}) {
    const Painted p = paint(dark, "1", "designer", dark ? "erd-canvas-dark" : "erd-canvas-light");
    ASSERT_FALSE(p.shot.isNull()) << why();
    ASSERT_TRUE(p.cards.contains("coupons")) << read("events").toStdString();
    const QRect r = p.cards["coupons"];
    const QColor success = token(p, theme::PaletteToken::Success);
    // A new table: a dashed "success" border along the top...
    const auto [on, off] =
        near_and_far(p, QPoint(r.x() + 14, r.y()), QPoint(r.right() - 14, r.y()), success);
    EXPECT_GT(on, 20) << "dark " << dark;
    EXPECT_GT(off, 20) << "dark " << dark;
    // ...and the "NEW" badge at the header's right end.
    int badge = 0;
    for (int x = r.right() - 40; x < r.right() - 10; ++x) {
      for (int y = r.y() + 12; y < r.y() + 24; ++y)
        badge += distance(p.shot.pixelColor(x, y), success) < 90;
    }
    EXPECT_GT(badge, 8) << "dark " << dark;
    // A card at full zoom casts a shadow.
    const QRect c = p.cards["profiles"];
    int shaded = 0;
    for (int x = c.x() + 8; x < c.right() - 8; ++x) {
      shaded +=
          distance(p.shot.pixelColor(x, c.bottom() + 3), token(p, theme::PaletteToken::BgApp)) > 2;
    }
    EXPECT_GT(shaded, 20) << "dark " << dark;

    // The dropped key: dashed in "danger" along its longest segment.
    ASSERT_TRUE(p.routes.contains("order_items_order_fkey"));
    const auto pts = p.routes["order_items_order_fkey"];
    int best = 0;
    for (int i = 1; i < 3; ++i) {
      if ((pts[i] - pts[i + 1]).manhattanLength() > (pts[best] - pts[best + 1]).manhattanLength())
        best = i;
    }
    const QPoint a = pts[best], b = pts[best + 1];
    const QPoint from = a + (b - a) * 0.2, to = a + (b - a) * 0.8;
    const auto [red, gap] = near_and_far(p, from, to, token(p, theme::PaletteToken::Danger));
    EXPECT_GT(red, 5) << "dark " << dark;
    EXPECT_GT(gap, 3) << "dark " << dark;
  }
}

}  // namespace
