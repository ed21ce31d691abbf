/*
 * Draws an icon turned by the time elapsed since construction, while a timer that runs only
 * between show and hide asks for repaints. The angle comes from the clock rather than from counted
 * ticks, so late ticks make the motion coarser but not slower.
 */
#include "src/kit/spinner.h"

#include <QPainter>
#include <cmath>

#include "src/kit/icons.h"

namespace quarn::kit {

namespace {
constexpr qint64 kTurnMs = 800;
}

Spinner::Spinner(double px, ColorFn color, QWidget* parent)
    : QWidget(parent), px_(px), color_(std::move(color)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // About one step per screen refresh.
  timer_.setInterval(16);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { update(); });
  clock_.start();
}

QSize Spinner::sizeHint() const {
  const int side = static_cast<int>(std::ceil(px_));
  return {side, side};
}

// After 1000 ms the remainder is 200, and 200 * 360 / 800 gives 90 degrees.
double Spinner::angle() const {
  return static_cast<double>(clock_.elapsed() % kTurnMs) * 360.0 / static_cast<double>(kTurnMs);
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPointF centre(width() / 2.0, height() / 2.0);
  p.translate(centre);
  p.rotate(angle());
  const QColor c = color_ ? color_() : palette().color(QPalette::WindowText);
  // The origin already sits at the widget's centre, so a box centred on zero turns about its own
  // middle.
  paint_icon(p, "icons/loader.svg", c, QRectF(-px_ / 2, -px_ / 2, px_, px_));
}

void Spinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_.start();
}

void Spinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

}  // namespace quarn::kit
