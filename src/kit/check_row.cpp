/*
 * Paints a check box and its label by hand on top of QAbstractButton. Since nextCheckState is
 * empty, a click emits its signals but leaves isChecked() as it was, and the drawing follows only
 * when the owner calls setChecked.
 */
#include "src/kit/check_row.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "src/kit/icons.h"

namespace quarn::kit {

namespace {

constexpr double kBox = 13;
constexpr double kGap = 8;

}  // namespace

CheckRow::CheckRow(const QString& id, const QString& text, bool checked, CheckColors colors,
                   QFont font, int height, QWidget* parent)
    : QAbstractButton(parent), colors_(std::move(colors)), font_(std::move(font)) {
  setObjectName(id);
  setCheckable(true);
  setChecked(checked);
  setText(text);
  setFixedHeight(height);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
}

QSize CheckRow::sizeHint() const {
  const double text_w = QFontMetricsF(font_).horizontalAdvance(text());
  return {static_cast<int>(std::ceil(kBox + kGap + text_w)) + 2, height()};
}

QSize CheckRow::minimumSizeHint() const { return sizeHint(); }

void CheckRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel offset puts the 1 px pen on whole pixels. With a height of 28, (28 - 13) / 2 =
  // 7.5 rounds to 8, so the outline starts at 8.5 and covers 13 px, pen included.
  const QRectF box(0.5, std::round((height() - kBox) / 2) + 0.5, kBox - 1, kBox - 1);
  if (isChecked()) {
    p.setPen(QPen(colors_.accent(), 1));
    p.setBrush(colors_.accent());
    p.drawRoundedRect(box, 3, 3);
    paint_icon(p, "icons/check.svg", colors_.mark(),
               QRectF(box.center() - QPointF(4.5, 4.5), QSizeF(9, 9)));
  } else {
    p.setPen(QPen(colors_.border(), 1));
    p.setBrush(colors_.box());
    p.drawRoundedRect(box, 3, 3);
  }
  p.setFont(font_);
  p.setPen(colors_.text());
  const double x = kBox + kGap;
  // A row narrower than 21 px would give a negative width, hence the floor of 0.
  const QString shown =
      QFontMetricsF(font_).elidedText(text(), Qt::ElideRight, std::max(0.0, width() - x));
  p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace quarn::kit
