/*
 * Draws and measures a flat button made of an optional icon followed by an optional label.
 * Painting and the size hint both take their measurements from content_size, which keeps its last
 * result, so layout and drawing agree on the width. Colours come from the style's callbacks, asked
 * again at each paint, so a repaint is enough to show a changed colour. Enter and leave events
 * keep the hover flag, while the pressed state comes from QAbstractButton.
 */
#include "src/kit/element.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "src/kit/icons.h"
#include "src/kit/theme.h"

namespace quarn::kit {

Element::Element(QString id, ElementStyle style, QString icon, QString label, bool has_label,
                 QWidget* parent)
    : SelfDrawn<QAbstractButton>(parent),
      style_(std::move(style)),
      icon_(std::move(icon)),
      has_label_(has_label) {
  setObjectName(id);
  setText(label);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_Hover);
  if (style_.interactive) {
    setCursor(Qt::PointingHandCursor);
  } else {
    // Mouse events go to the widget beneath, so such an element is neither hovered nor pressed by
    // the mouse.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  setFont(ui_font(style_.text_px, style_.weight));
  if (!icon_.isEmpty()) {
    read_icon_ahead(icon_, style_.icon_color ? style_.icon_color() : QColor(Qt::white),
                    style_.icon_px);
  }
}

void Element::set_label(const QString& label) {
  setText(label);
  // Even an empty label counts from here on: beside an icon, it still adds the gap to the width.
  has_label_ = true;
  // The size policy is Fixed, so the layout must ask for the new hint or the old width stays.
  updateGeometry();
  update();
}

QString Element::shown_label() const { return style_.uppercase ? text().toUpper() : text(); }

QSizeF Element::content_size() const {
  Measured now;
  now.has_label = has_label_;
  QFont font;
  if (has_label_) {
    now.label = shown_label();
    now.text_px = style_.text_px;
    now.weight = style_.weight;
    font = ui_font(style_.text_px, style_.weight);
    // The point size is part of the key, so a font that comes back at another size for the same
    // text_px is measured again.
    now.points = font.pointSizeF();
  }
  now.icon = !icon_.isEmpty();
  if (now.icon) now.icon_px = style_.icon_px;
  now.gap = style_.gap;
  if (measured_ && *measured_ == now) return measured_->size;
  double w = 0;
  double h = 0;
  int children = 0;
  if (!icon_.isEmpty()) {
    w += style_.icon_px;
    h = std::max(h, style_.icon_px);
    ++children;
  }
  if (has_label_) {
    const QFontMetricsF fm(font);
    w += std::ceil(fm.horizontalAdvance(now.label));
    h = std::max(h, std::ceil(fm.height()));
    ++children;
  }
  // The gap counts only between two parts: a 16 px icon, a gap of 6 and a label 40.2 wide (rounded
  // up to 41) give 63.
  if (children == 2) w += style_.gap;
  now.size = QSizeF(w, h);
  measured_ = std::move(now);
  return measured_->size;
}

QSize Element::sizeHint() const {
  const QSizeF c = content_size();
  // A set width replaces content and padding, but margins are still added: width 100 with margin_x
  // 4 gives 108.
  const double inner_w = style_.width > 0 ? style_.width : c.width() + 2 * style_.padding_x;
  const double w = inner_w + 2 * style_.margin_x;
  const double h = style_.height > 0 ? style_.height : c.height();
  // The small subtraction keeps floating-point noise from adding a pixel: 24.0000001 stays 24,
  // while 24.2 becomes 25.
  return {static_cast<int>(std::ceil(w - 1e-6)), static_cast<int>(std::ceil(h - 1e-6))};
}

void Element::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void Element::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// The side margins take clicks too, though the background is not drawn there.
bool Element::hitButton(const QPoint& pos) const { return rect().contains(pos); }

QColor Element::current_background() const {
  // Pressed is tested before hovered because both usually hold at once; a state without its own
  // colour falls through to the next.
  if (style_.interactive && isDown() && style_.pressed_background)
    return style_.pressed_background();
  if (style_.interactive && hovered_ && style_.hover_background) return style_.hover_background();
  if (style_.background) return style_.background();
  return QColor(0, 0, 0, 0);
}

double Element::current_opacity() const {
  if (style_.interactive && isDown() && style_.pressed_opacity) return *style_.pressed_opacity;
  if (style_.interactive && hovered_ && style_.hover_opacity) return *style_.hover_opacity;
  return style_.opacity;
}

void Element::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Applies to everything drawn below, icon and label included.
  p.setOpacity(current_opacity());
  const QRectF box = QRectF(rect()).adjusted(style_.margin_x, 0, -style_.margin_x, 0);
  // Capped at half the shorter side, so a large radius gives a pill: 999 on an 80 by 24 box
  // becomes 12.
  const double radius = std::min(style_.radius, std::min(box.width(), box.height()) / 2.0);

  const QColor bg = current_background();
  QColor border = style_.border ? style_.border() : QColor(0, 0, 0, 0);
  if (bg.alpha() > 0 || border.alpha() > 0) {
    QPainterPath path;
    // The 1 px pen is centred on the path, so half a pixel of inset keeps the border inside the
    // box and on whole pixels.
    const QRectF r = border.alpha() > 0 ? box.adjusted(0.5, 0.5, -0.5, -0.5) : box;
    path.addRoundedRect(r, radius, radius);
    if (bg.alpha() > 0) p.fillPath(path, bg);
    if (border.alpha() > 0) {
      p.setPen(QPen(border, 1.0));
      p.drawPath(path);
    }
  }

  const QSizeF c = content_size();
  double x =
      style_.center ? box.left() + (box.width() - c.width()) / 2.0 : box.left() + style_.padding_x;
  const double mid = box.top() + box.height() / 2.0;
  if (!icon_.isEmpty()) {
    const QColor ic = style_.icon_color ? style_.icon_color() : QColor(Qt::white);
    const QRectF r(x, mid - style_.icon_px / 2.0, style_.icon_px, style_.icon_px);
    paint_icon(p, icon_, ic, r);
    x += style_.icon_px + (has_label_ ? style_.gap : 0);
  }
  if (has_label_ && !text().isEmpty()) {
    const QColor tc = style_.text_color ? style_.text_color() : QColor(Qt::white);
    p.setPen(tc);
    p.setFont(ui_font(style_.text_px, style_.weight));
    const QRectF r(x, box.top(), box.right() - x, box.height());
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown_label());
  }
}

}  // namespace quarn::kit
