// One line of text laid out once and drawn where QPainter::drawText(QRectF,
// flags, text) draws it. A list that paints the same few words in every row,
// or a row's own text on every repaint, shapes it once instead of on each
// draw: shaping is most of what drawing a short text costs.
#pragma once

#include <QFont>
#include <QRectF>
#include <QString>
#include <map>
#include <memory>

class QPainter;
class QTextLayout;

namespace quarn::kit {

struct LaidLine {
  LaidLine();
  LaidLine(LaidLine&&) noexcept;
  LaidLine& operator=(LaidLine&&) noexcept;
  ~LaidLine();

  std::unique_ptr<QTextLayout> layout;
  qreal advance = 0;  // the line's width, trailing spaces included
  qreal height = 0;   // its ascent and descent, as drawText centres it
};

// Whether `text` draws as one line: drawText breaks lines at these.
bool one_line(const QString& text);

// `text` in the painter's font and direction, laid out as drawText lays out
// a line it does not wrap. For text that one_line accepts.
LaidLine lay_line(const QPainter& p, const QString& text);

// Draws `laid` in `box` as drawText(box, align, text) does: left or
// centred, top or centred in height, clipped to the box where it overflows.
void draw_line(QPainter& p, const QRectF& box, int align, const LaidLine& laid);

// Short texts laid out once per font; for one thread.
class LineCache {
 public:
  LineCache();
  ~LineCache();
  const LaidLine& line(const QPainter& p, const QString& text);

 private:
  std::map<QString, LaidLine> lines_;
};

// A short text that many rows repeat (a badge, a mark), laid out once per
// font for the UI thread.
const LaidLine& shared_line(const QPainter& p, const QString& text);

// A row's own text as last laid out, with what it was laid out for.
struct FittedLine {
  QString key;
  LaidLine line;
};

// drawText(box, AlignLeft | AlignVCenter, text elided on the right to the
// box's width as `measure` measures it), laid out again only when the text,
// the font or the width change.
void draw_fitted(QPainter& p, const QRectF& box, const QString& text, const QFont& measure,
                 FittedLine& cache);

}  // namespace quarn::kit
