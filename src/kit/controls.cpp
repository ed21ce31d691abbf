/*
 * Draws the kit's button and switch from the active theme, whose colours are read at each paint,
 * so a plain repaint picks up a new theme. A click on the dropdown button makes a new menu, fills
 * it from the builder and pops it up below the button. The free functions at the end change a
 * widget's tooltip, visibility or lifetime.
 */
#include "src/kit/controls.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "src/kit/icons.h"
#include "src/kit/theme.h"

namespace quarn::kit {

DropdownButton::DropdownButton(QString id, QString label, QWidget* parent)
    : QAbstractButton(parent) {
  setObjectName(id);
  setText(label);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (PopupMenu* m = open_menu()) m->popup(mapToGlobal(QPoint(0, height() + 4)));
  });
}

void DropdownButton::set_menu_builder(std::function<std::vector<MenuEntry>()> builder) {
  builder_ = std::move(builder);
}

PopupMenu* DropdownButton::open_menu() {
  // The old menu may still be handling the event that led here, so it is deleted later. menu_
  // moves to the new one at once, and as a QPointer it turns null if that menu is destroyed.
  if (menu_) menu_->deleteLater();
  menu_ = new PopupMenu(this);
  menu_->setObjectName(objectName() + "-menu");
  menu_->set_max_height(max_height_);
  if (builder_) menu_->add_entries(builder_());
  return menu_;
}

void DropdownButton::set_icon(QString asset) {
  icon_ = std::move(asset);
  // The icon changes sizeHint, and with a Fixed size policy the layout must ask for it again.
  updateGeometry();
  update();
}

namespace {
constexpr int kChipIconPx = 14;
constexpr int kChipIconGap = 6;
}  // namespace

QSize DropdownButton::sizeHint() const {
  const QFontMetricsF fm(ui_font(text_px()));
  const int icon = icon_.isEmpty() ? 0 : kChipIconPx + kChipIconGap;
  // The 40 px hold the 10 px left inset, the 26 px kept for the chevron and 4 px to spare. A label
  // 60.2 px wide gives 61 + 40 = 101, or 121 with an icon. Keep this in step with the insets in
  // paintEvent, or labels get elided.
  return {static_cast<int>(std::ceil(fm.horizontalAdvance(text()))) + 40 + icon, 30};
}

void DropdownButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void DropdownButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void DropdownButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ActiveTheme& theme = active_theme();
  const ThemeConfig& t = theme.current();
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(r, t.radius, t.radius);
  // A pressed button is usually hovered too, so the pressed state is tested first.
  if (isDown()) {
    p.fillPath(path, t.color("secondary.active.background"));
  } else if (hovered_) {
    p.fillPath(path, t.color("secondary.background"));
  }
  const bool focus = hasFocus() && theme.outline;
  p.setPen(QPen(focus ? t.color("ring") : t.color("input.border"), 1.0));
  p.drawPath(path);
  double left = 10;
  if (!icon_.isEmpty()) {
    paint_icon(p, icon_, t.color("muted.foreground"),
               QRectF(left, (height() - kChipIconPx) / 2.0, kChipIconPx, kChipIconPx));
    left += kChipIconPx + kChipIconGap;
  }
  p.setFont(ui_font(text_px()));
  p.setPen(t.color("foreground"));
  const QRectF text_rect = QRectF(rect()).adjusted(left, 0, -26, 0);
  const QString shown =
      QFontMetricsF(p.font()).elidedText(text(), Qt::ElideRight, text_rect.width());
  p.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter, shown);
  paint_icon(p, "icons/chevron-down.svg", t.color("muted.foreground"),
             QRectF(width() - 22, (height() - 14) / 2.0, 14, 14));
}

Switch::Switch(QString id, QWidget* parent) : QAbstractButton(parent) {
  setObjectName(id);
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ThemeConfig& t = active_theme().current();
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  QPainterPath path;
  path.addRoundedRect(track, track.height() / 2, track.height() / 2);
  p.fillPath(path, isChecked() ? t.color("primary.background") : t.color("switch.background"));
  // At the hinted 34 x 20 the track is 32 x 18 and the knob 14 across. Its left edge is at 3 when
  // off and at 33 - 2 - 14 = 17 when on.
  const double d = track.height() - 4;
  const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255));
  p.drawEllipse(QRectF(x, track.top() + 2, d, d));
  if (!isEnabled()) {
    p.fillPath(path, QColor(0, 0, 0, 60));
  }
}

TextInput::TextInput(QString id, QString placeholder, QWidget* parent) : QLineEdit(parent) {
  setObjectName(id);
  setPlaceholderText(placeholder);
  setFrame(true);
  setMinimumHeight(30);
}

void set_tooltip(QWidget* widget, const QString& text, const QString& key_hint) {
  widget->setToolTip(key_hint.isEmpty() ? text : text + "  " + key_hint);
}

void set_shown(QWidget* widget, bool shown) {
  const QWidget* parent = widget->parentWidget();
  // Hiding is never skipped: a child not explicitly hidden would appear along with its parent.
  if (shown && parent != nullptr && !parent->isVisible() &&
      !widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
    return;
  }
  widget->setVisible(shown);
}

void drop_widget(QWidget* w) {
  if (w == nullptr) return;
  w->hide();
  w->setObjectName({});
  // Descendants lose their names as well, since a lookup by name could still find them until the
  // deferred deletion runs.
  for (QObject* c : w->findChildren<QObject*>()) c->setObjectName({});
  w->deleteLater();
}

}  // namespace quarn::kit
