/*
 * Draws a strip of fixed height with an icon, a change count and room for buttons, in theme
 * colours. The constructor adds the stretch last, so widgets appended later end up at the right
 * edge. A theme change restyles the label and repaints, and painting looks its colours up anew
 * each time.
 */
#include "src/grid/toolbar_bar.h"

#include <QPainter>

#include "src/kit/theme.h"
#include "src/theme/ui.h"
#include "src/view_api/widgets.h"

namespace quarn::grid {

namespace {

// Gray stands in until a theme is installed, so the bar can be built before that.
QColor token(theme::PaletteToken t) {
  return theme::ui_installed() ? theme::ui_global().qcolor(t) : QColor(Qt::gray);
}

}  // namespace

ToolbarBar::ToolbarBar(QWidget* parent) : QWidget(parent) {
  setObjectName("edit-bar");
  setFixedHeight(38);
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(10, 0, 10, 0);
  row_->setSpacing(8);
  row_->addWidget(widgets::sized_icon("icons/pencil.svg", 13, theme::PaletteToken::Warning, this));
  count_ = new QLabel(this);
  count_->setObjectName("edit-count");
  QFont f = kit::ui_font(12, 500);
  count_->setFont(f);
  row_->addWidget(count_);
  row_->addStretch(1);
  auto restyle = [this] {
    count_->setStyleSheet(QString("color: %1;").arg(token(theme::PaletteToken::Text).name()));
    update();
  };
  restyle();
  // Passing `this` as context ends the connection with the bar, which the lambda captures.
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this, restyle);
}

void ToolbarBar::set_count(size_t count) {
  count_->setText(QString("%1 change%2").arg(count).arg(count == 1 ? "" : "s"));
}

void ToolbarBar::add_button(QWidget* button) { row_->addWidget(button); }

void ToolbarBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), token(theme::PaletteToken::EditModified));
  QColor line = token(theme::PaletteToken::Warning);
  line.setAlphaF(0.4);
  p.fillRect(QRect(0, 0, width(), 1), line);
}

ToolbarBar* toolbar_bar(size_t count, QWidget* parent) {
  auto* bar = new ToolbarBar(parent);
  bar->set_count(count);
  return bar;
}

}  // namespace quarn::grid
