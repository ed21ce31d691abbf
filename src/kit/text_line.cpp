/*
 * Shapes one line of text into a QTextLayout and paints it later without shaping it again.
 * lay_line builds the layout from the painter's font and direction, and draw_line places and clips
 * it. Two caches sit on top: LineCache, keyed by font and text, and the caller's FittedLine, which
 * keeps a single elided line with its key.
 */
#include "src/kit/text_line.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>
#include <map>

namespace quarn::kit {

// Defaulted here, where QTextLayout is a complete type: the header only declares it, and the
// unique_ptr needs the full type to delete it.
LaidLine::LaidLine() = default;
LaidLine::LaidLine(LaidLine&&) noexcept = default;
LaidLine& LaidLine::operator=(LaidLine&&) noexcept = default;
LaidLine::~LaidLine() = default;

bool one_line(const QString& text) {
  for (const QChar ch : text) {
    const char16_t u = ch.unicode();
    if (u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029) return false;
  }
  return true;
}

LaidLine lay_line(const QPainter& p, const QString& text) {
  LaidLine out;
  out.layout = std::make_unique<QTextLayout>(text, p.font());
  QTextOption option;
  option.setTextDirection(p.layoutDirection());
  option.setFlags(option.flags() | QTextOption::IncludeTrailingSpaces);
  out.layout->setTextOption(option);
  out.layout->setCacheEnabled(true);
  out.layout->beginLayout();
  QTextLine line = out.layout->createLine();
  if (line.isValid()) {
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    out.advance = line.horizontalAdvance();
    // Not height(), which is rounded up: drawText centres the line's own.
    out.height = line.ascent() + line.descent();
  }
  out.layout->endLayout();
  return out;
}

void draw_line(QPainter& p, const QRectF& box, int align, const LaidLine& laid) {
  if (laid.layout == nullptr || laid.layout->lineCount() == 0) return;
  // A line taller than its box gets a negative offset: 14 px in a box of 10 starts 2 px above it,
  // and the clip below trims both sides.
  const qreal yoff = (align & Qt::AlignVCenter) ? (box.height() - laid.height) / 2 : 0;
  const qreal xoff = (align & Qt::AlignHCenter) ? (box.width() - laid.advance) / 2 : 0;
  const QRectF bounds(box.x() + xoff, box.y() + yoff, laid.advance, laid.height);
  const bool clip = !box.contains(bounds);
  if (clip) {
    p.save();
    p.setClipRect(box, Qt::IntersectClip);
  }
  laid.layout->lineAt(0).draw(&p, QPointF(box.x() + xoff, box.y() + yoff));
  if (clip) p.restore();
}

LineCache::LineCache() = default;
LineCache::~LineCache() = default;

// The returned reference holds until a later call finds more than 256 lines and clears the map, so
// draw it before asking for another.
const LaidLine& LineCache::line(const QPainter& p, const QString& text) {
  // Fonts change with the theme: what older fonts laid out is dropped.
  if (lines_.size() > 256) lines_.clear();
  const QString key = p.font().key() + QChar(u'\x1f') + text;
  auto it = lines_.find(key);
  if (it == lines_.end()) it = lines_.emplace(key, lay_line(p, text)).first;
  return it->second;
}

const LaidLine& shared_line(const QPainter& p, const QString& text) {
  // Never destroyed: its layouts hold font engines, which go with the
  // application, before static objects do.
  static auto* lines = new LineCache;
  return lines->line(p, text);
}

void draw_fitted(QPainter& p, const QRectF& box, const QString& text, const QFont& measure,
                 FittedLine& cache) {
  const qreal room = box.width();
  if (!one_line(text)) {
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(measure).elidedText(text, Qt::ElideRight, room));
    return;
  }
  const QString key =
      p.font().key() + QChar(u'\x1f') + QString::number(room, 'g', 17) + QChar(u'\x1f') + text;
  if (cache.key != key || cache.line.layout == nullptr) {
    cache.key = key;
    LaidLine whole = lay_line(p, text);
    // Compared as the elision compares it: in 64ths of a pixel, the room
    // rounded down.
    const bool fits = room > 0 && std::llround(whole.advance * 64) <=
                                      static_cast<long long>(std::floor(room * 64));
    // With a room of 50.01 px the limit is floor(3200.64) = 3200, so an advance of 50 px fits and
    // one of 50.01 px, rounded to 3201, is elided.
    cache.line = fits ? std::move(whole)
                      : lay_line(p, QFontMetricsF(measure).elidedText(text, Qt::ElideRight, room));
  }
  draw_line(p, box, Qt::AlignLeft | Qt::AlignVCenter, cache.line);
}

}  // namespace quarn::kit
