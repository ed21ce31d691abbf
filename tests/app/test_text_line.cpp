// Text laid out once must land on the very pixels drawText gives it: the
// connection rows draw with it, and a line a fraction of a pixel off, or cut
// short where drawText is not, shows at once.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <functional>

#include "src/kit/text_line.h"
#include "src/kit/theme.h"

namespace quarn::kit {
namespace {

QImage paint(const QFont& font, const std::function<void(QPainter&)>& draw) {
  QImage img(420, 60, QImage::Format_ARGB32_Premultiplied);
  img.fill(QColor(24, 27, 33));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(230, 232, 236));
  p.setFont(font);
  draw(p);
  return img;
}

QFont sized(QFont f, int px, QFont::Weight weight) {
  f.setPixelSize(px);
  f.setWeight(weight);
  return f;
}

std::vector<QFont> fonts() {
  return {sized(QFont(), 13, QFont::Normal), sized(QFont(), 10, QFont::DemiBold),
          sized(QFont(), 11, QFont::Normal), sized(QFont(), 20, QFont::DemiBold),
          ui_font(13, QFont::Medium),        ui_font(12.5)};
}

TEST(LaidLine, DrawsWhereDrawTextDraws) {
  const QString texts[] = {"Pg",
                           "LOCAL",
                           "Connection 107",
                           "db0.example.internal:5432/shop  ·  app",
                           "trailing spaces   ",
                           "  leading",
                           "★",
                           "mixed עברית text",
                           ""};
  // Whole and fractional places, a box lower than the text and one narrower
  // than it (both clip).
  const QRectF boxes[] = {QRectF(62, 5, 300, 18), QRectF(30.5, 12.25, 22, 22),
                          QRectF(7.3, 20.6, 120, 16), QRectF(0, 0, 200, 8), QRectF(10, 3, 20, 16)};
  const int aligns[] = {Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignCenter,
                        Qt::AlignLeft | Qt::AlignTop};
  for (const QFont& font : fonts()) {
    for (const QString& text : texts) {
      for (const QRectF& box : boxes) {
        for (const int align : aligns) {
          const QImage want = paint(font, [&](QPainter& p) { p.drawText(box, align, text); });
          const QImage got =
              paint(font, [&](QPainter& p) { draw_line(p, box, align, lay_line(p, text)); });
          EXPECT_TRUE(want == got)
              << text.toStdString() << " in " << font.toString().toStdString() << " at " << box.x()
              << "," << box.y() << " " << box.width() << "x" << box.height() << " align " << align;
        }
      }
    }
  }
}

TEST(LaidLine, SharedLinesAreKeptPerFont) {
  const QFont a = sized(QFont(), 10, QFont::DemiBold);
  const QFont b = sized(QFont(), 13, QFont::Normal);
  QImage img(10, 10, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&img);
  p.setFont(a);
  const LaidLine* small = &shared_line(p, "LOCAL");
  EXPECT_EQ(small, &shared_line(p, "LOCAL"));
  p.setFont(b);
  const LaidLine& large = shared_line(p, "LOCAL");
  EXPECT_NE(small, &large);
  EXPECT_DOUBLE_EQ(large.advance, QFontMetricsF(b).horizontalAdvance("LOCAL"));
  EXPECT_DOUBLE_EQ(small->advance, QFontMetricsF(a).horizontalAdvance("LOCAL"));
}

// What the rows drew before: the text elided to the box's width, then drawn.
void draw_elided(QPainter& p, const QRectF& box, const QString& text, const QFont& measure) {
  p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(measure).elidedText(text, Qt::ElideRight, box.width()));
}

TEST(FittedLine, ElidesAndDrawsAsDrawTextOfTheElidedText) {
  for (const QFont& font : fonts()) {
    const QString name = "Connection 107 (reporting replica)";
    const qreal whole = QFontMetricsF(font).horizontalAdvance(name);
    // Just wide enough, a 128th too narrow, far too narrow, nothing.
    const qreal rooms[] = {whole, whole - 1.0 / 128, whole + 40, whole / 2, 12, 0};
    for (const qreal room : rooms) {
      const QRectF box(62.5, 5, room, 18);
      FittedLine cache;
      const QImage want = paint(font, [&](QPainter& p) { draw_elided(p, box, name, font); });
      const QImage got = paint(font, [&](QPainter& p) { draw_fitted(p, box, name, font, cache); });
      EXPECT_TRUE(want == got) << font.toString().toStdString() << " room " << room;
    }
  }
}

TEST(FittedLine, FollowsTheTextAndTheRoomItIsGiven) {
  const QFont font = sized(QFont(), 13, QFont::Normal);
  FittedLine cache;
  struct Step {
    QString text;
    qreal room;
  };
  // One cache through the changes a row sees: a rename, a narrower row,
  // the same again, a name of two lines.
  const Step steps[] = {{"Orders", 300},
                        {"Orders archive 2024", 300},
                        {"Orders archive 2024", 60},
                        {"Orders archive 2024", 60},
                        {"Orders", 60},
                        {"two\nlines", 300}};
  for (const Step& s : steps) {
    const QRectF box(20, 8, s.room, 18);
    const QImage want = paint(font, [&](QPainter& p) { draw_elided(p, box, s.text, font); });
    const QImage got = paint(font, [&](QPainter& p) { draw_fitted(p, box, s.text, font, cache); });
    EXPECT_TRUE(want == got) << s.text.toStdString() << " room " << s.room;
  }
}

}  // namespace
}  // namespace quarn::kit
