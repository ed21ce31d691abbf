#include "src/shell/frame_widgets.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

#include "core/records/connection.h"
#include "src/kit/controls.h"
#include "src/kit/icons.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"
#include "src/view_api/widgets.h"

namespace quarn::app_render {

using theme::PaletteToken;

namespace {

QColor token(PaletteToken t) { return theme::ui_global().qcolor(t); }
ColorFn tok(PaletteToken t) {
  return [t] { return token(t); };
}

}  // namespace

void toggle_maximized(QWidget* top) {
  const QVariant restore = top->property("quarn-restore");
  if (restore.isValid()) {
    top->setProperty("quarn-restore", QVariant());
    top->setGeometry(restore.toRect());
    return;
  }
  if (top->isMaximized()) {
    top->showNormal();
    return;
  }
  const QRect normal = top->geometry();
  top->showMaximized();
  // Qt records the state at once; whether the window was really made to
  // cover the screen shows in its geometry.
  QPointer<QWidget> weak = top;
  QTimer::singleShot(500, top, [weak, normal] {
    if (!weak || !weak->isMaximized() || weak->screen() == nullptr) return;
    const QRect area = weak->screen()->availableGeometry();
    if (weak->geometry().size() != normal.size()) return;
    weak->setWindowState(weak->windowState() & ~Qt::WindowMaximized);
    weak->setProperty("quarn-restore", normal);
    weak->setGeometry(area);
  });
}

QFont interface_font(double px, int weight) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

// --- Rail -------------------------------------------------------------------

RailButton::RailButton(const QString& id, QString icon, const QString& tooltip, QWidget* parent)
    : SelfDrawn(parent), icon_(std::move(icon)) {
  setObjectName(id);
  setFixedSize(48, 36);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  setCheckable(true);
  kit::read_icon_ahead(icon_, token(PaletteToken::TextDim), 18);
}

void RailButton::set_active(bool active) {
  if (active_ == active) return;
  active_ = active;
  setChecked(active);
  if (active_) kit::read_icon_ahead(icon_, token(PaletteToken::Text), 18);
  update();
}

void RailButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(6, 0, 36, 36);
  if (hovered_ || active_) {
    p.setPen(Qt::NoPen);
    p.setBrush(token(hovered_ ? PaletteToken::BgHover : PaletteToken::BgActive));
    p.drawRoundedRect(box, 8, 8);
  }
  kit::paint_icon(p, icon_, token(active_ ? PaletteToken::Text : PaletteToken::TextDim),
                  QRectF(box.x() + 9, 9, 18, 18));
  if (active_) {
    p.setPen(Qt::NoPen);
    p.setBrush(token(PaletteToken::Accent));
    p.drawRoundedRect(QRectF(box.x() - 6, 9, 3, 18), 2, 2);
  }
}

void RailButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void RailButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// --- Small bits -------------------------------------------------------------

namespace {

class Segment : public kit::SelfDrawn<QWidget> {
 public:
  Segment(ColorFn color, QWidget* parent) : SelfDrawn(parent), color_(std::move(color)) {
    setObjectName("status-segment");
    setFixedSize(1, 12);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), color_());
  }

 private:
  ColorFn color_;
};

}  // namespace

QWidget* status_bar_segment(ColorFn color, QWidget* parent) {
  return new Segment(std::move(color), parent);
}

TextBit::TextBit(const QString& id, double px, ColorFn color, QWidget* parent)
    : SelfDrawn(parent), color_(std::move(color)) {
  if (!id.isEmpty()) setObjectName(id);
  setFont(interface_font(px));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TextBit::set_weight(int weight) {
  QFont f = font();
  if (f.weight() == weight) return;
  f.setWeight(static_cast<QFont::Weight>(weight));
  setFont(f);
  updateGeometry();
}

QSize TextBit::sizeHint() const {
  const QFontMetrics m(font());
  return {m.horizontalAdvance(text()) + 1, m.height()};
}

QSize TextBit::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void TextBit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(color_());
  const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, width());
  p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
}

IconBit::IconBit(QString icon, double px, ColorFn color, QWidget* parent)
    : SelfDrawn(parent), icon_(std::move(icon)), px_(px), color_(std::move(color)) {
  const int s = static_cast<int>(std::ceil(px));
  setFixedSize(s, s);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  kit::read_icon_ahead(icon_, color_(), px_);
}

void IconBit::set_icon(QString icon) {
  if (icon_ == icon) return;
  icon_ = std::move(icon);
  update();
}

void IconBit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  kit::paint_icon(p, icon_, color_(), QRectF(0, 0, px_, px_));
}

DotBit::DotBit(double diameter, ColorFn color, QWidget* parent)
    : SelfDrawn(parent), color_(std::move(color)) {
  const int s = static_cast<int>(std::ceil(diameter));
  setFixedSize(s, s);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DotBit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color_());
  p.drawEllipse(QRectF(rect()));
}

Spinner::Spinner(double px, ColorFn color, QWidget* parent)
    : QWidget(parent), color_(std::move(color)), turn_(new QVariantAnimation(this)) {
  setObjectName("spinner");
  const int s = static_cast<int>(std::ceil(px));
  setFixedSize(s, s);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  turn_->setStartValue(0.0);
  turn_->setEndValue(360.0);
  turn_->setDuration(800);
  turn_->setEasingCurve(QEasingCurve::InOutQuad);
  turn_->setLoopCount(-1);
  connect(turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(turn_->currentValue().toDouble());
  p.translate(-width() / 2.0, -height() / 2.0);
  kit::paint_icon(p, "icons/loader.svg", color_(), QRectF(rect()));
}

void Spinner::showEvent(QShowEvent*) { turn_->start(); }
void Spinner::hideEvent(QHideEvent*) { turn_->stop(); }

CloseBox::CloseBox(const QString& id, ColorFn hover, QWidget* parent)
    : QAbstractButton(parent), hover_(std::move(hover)), cross_(tok(PaletteToken::TextDim)) {
  setObjectName(id);
  setFixedSize(18, 18);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName("×");
}

void CloseBox::set_look(bool dot, ColorFn cross) {
  dot_ = dot;
  cross_ = std::move(cross);
  setAccessibleName(dot ? "•" : "×");
  update();
}

void CloseBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hovered_) {
    p.setPen(Qt::NoPen);
    p.setBrush(hover_());
    p.drawRoundedRect(QRectF(rect()), 4, 4);
  }
  if (dot_) {
    p.setPen(Qt::NoPen);
    p.setBrush(token(PaletteToken::Warning));
    p.drawEllipse(QRectF(5.5, 5.5, 7, 7));
  } else {
    kit::paint_icon(p, "icons/x.svg", cross_(), QRectF(3.5, 3.5, 11, 11));
  }
}

void CloseBox::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void CloseBox::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// --- Query tab strip --------------------------------------------------------

TabChip::TabChip(size_t index, QWidget* parent)
    : QWidget(parent),
      index_(index),
      icon_(new IconBit("icons/file-code.svg", 13, tok(PaletteToken::SqlFunction), this)),
      spinner_(new Spinner(14, tok(PaletteToken::Accent), this)),
      title_(new TextBit(QString(), 12.5, tok(PaletteToken::TextMuted), this)),
      close_(new CloseBox(widgets::element_id("tab-x", index), tok(PaletteToken::BgActive), this)) {
  setObjectName(widgets::element_id("tab", index));
  spinner_->setObjectName(widgets::element_id("tab-busy", index));
  setCursor(Qt::PointingHandCursor);
  setMaximumWidth(220);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Expanding);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 6, 0);
  row->setSpacing(7);
  row->addWidget(icon_);
  row->addWidget(spinner_);
  row->addWidget(title_, 1);
  row->addWidget(close_);
  spinner_->hide();
  connect(close_, &QAbstractButton::clicked, this, [this] { emit close_requested(index_); });
}

void TabChip::set_look(Look look) {
  look_ = std::move(look);
  setAccessibleName(look_.title);
  if (title_->text() != look_.title) {
    title_->setText(look_.title);
    title_->updateGeometry();
  }
  title_->set_color(tok(look_.active ? PaletteToken::Text : PaletteToken::TextMuted));
  icon_->set_icon(look_.icon);
  icon_->set_color(look_.tint);
  icon_->setVisible(!look_.busy);
  spinner_->setVisible(look_.busy);
  close_->set_look(look_.unsaved,
                   tok(look_.active ? PaletteToken::TextMuted : PaletteToken::TextDim));
  setProperty("active", look_.active);
  update();
}

void TabChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (look_.active) {
    p.fillRect(rect(), token(PaletteToken::BgApp));
  } else if (hovered_) {
    p.fillRect(rect(), token(PaletteToken::BgHover));
  }
  p.fillRect(QRect(width() - 1, 0, 1, height()), token(PaletteToken::Border));
  if (look_.active) p.fillRect(QRect(0, 0, width(), 2), token(PaletteToken::Accent));
}

void TabChip::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton) {
    emit close_requested(index_);
  } else if (event->button() == Qt::LeftButton) {
    emit selected(index_);
  }
  event->accept();
}

void TabChip::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    emit selected(index_);
    emit rename_requested(index_);
  } else if (event->button() == Qt::MiddleButton) {
    emit close_requested(index_);
  }
  event->accept();
}

void TabChip::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void TabChip::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// --- Connection bar ---------------------------------------------------------

ConnectionChip::ConnectionChip(size_t index, QWidget* parent)
    : QWidget(parent),
      index_(index),
      dot_(new DotBit(
          8, [] { return QColor(); }, this)),
      name_(new TextBit(QString(), 12.5, tok(PaletteToken::TextMuted), this)),
      lock_(new IconBit("icons/lock.svg", 11, tok(PaletteToken::TextDim), this)),
      close_(new CloseBox(widgets::element_id("conn-x", index), tok(PaletteToken::BgHover), this)) {
  setObjectName(widgets::element_id("conn-tab", index));
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(30);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 4, 0);
  row->setSpacing(7);
  row->addWidget(dot_);
  row->addWidget(name_);
  row->addWidget(lock_);
  row->addWidget(close_);
  connect(close_, &QAbstractButton::clicked, this, [this] { emit close_requested(index_); });
}

void ConnectionChip::set_look(Look look) {
  look_ = std::move(look);
  setAccessibleName(look_.name);
  auto* row = static_cast<QHBoxLayout*>(layout());
  const QColor dot = look_.dot;
  dot_->set_color([dot] { return dot; });
  if (shown_driver_ != look_.driver) {
    delete driver_;
    driver_ = widgets::driver_icon(static_cast<core::Driver>(look_.driver), 13, this);
    driver_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->insertWidget(1, driver_);
    shown_driver_ = look_.driver;
  }
  if (name_->text() != look_.name) {
    name_->setText(look_.name);
    name_->updateGeometry();
  }
  name_->set_weight(look_.active ? 500 : 400);
  // A name keeps its room (up to 180 px) when the bar gets crowded.
  name_->setMinimumWidth(std::min(name_->sizeHint().width(), 180));
  name_->setMaximumWidth(180);
  name_->set_color(tok(look_.active ? PaletteToken::Text : PaletteToken::TextMuted));
  if (shown_pill_ != look_.env_label) {
    delete pill_;
    pill_ = nullptr;
    if (!look_.env_label.isEmpty()) {
      pill_ = widgets::pill(look_.env_label, widgets::Tint(theme::Hsla{}), this);
      // The pill follows the environment's token.
      const ColorFn env = look_.env_color;
      auto* e = static_cast<kit::Element*>(pill_);
      e->style().text_color = env;
      e->style().background = [env] {
        QColor b = env();
        b.setAlphaF(b.alphaF() * 0.16f);
        return b;
      };
      pill_->setAttribute(Qt::WA_TransparentForMouseEvents);
      pill_->setObjectName(widgets::element_id("conn-env", index_));
      row->insertWidget(row->indexOf(name_) + 1, pill_);
    }
    shown_pill_ = look_.env_label;
  }
  lock_->setVisible(look_.read_only);
  update();
}

void ConnectionChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill;
  QColor border(0, 0, 0, 0);
  if (look_.active && look_.production) {
    const QColor prod = token(PaletteToken::EnvProduction);
    fill = prod;
    fill.setAlphaF(prod.alphaF() * 0.14f);
    border = prod;
    border.setAlphaF(prod.alphaF() * 0.6f);
  } else if (look_.active) {
    fill = token(PaletteToken::BgActive);
  } else if (hovered_) {
    fill = token(PaletteToken::BgHover);
  }
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(border.alpha() > 0 ? QPen(border, 1) : Qt::NoPen);
  p.setBrush(fill.isValid() ? QBrush(fill) : Qt::NoBrush);
  p.drawRoundedRect(box, 6, 6);
}

void ConnectionChip::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit selected(index_);
  event->accept();
}

void ConnectionChip::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void ConnectionChip::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

SearchButton::SearchButton(QWidget* parent) : SelfDrawn(parent) {
  setObjectName("search-btn");
  setFixedSize(240, 30);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName("Search…");
  kit::read_icon_ahead("icons/search.svg", token(PaletteToken::TextDim), 13);
}

void SearchButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(token(hovered_ ? PaletteToken::BorderStrong : PaletteToken::Border), 1));
  p.setBrush(token(PaletteToken::BgInput));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  const QColor dim = token(PaletteToken::TextDim);
  kit::paint_icon(p, "icons/search.svg", dim, QRectF(8, (height() - 13) / 2.0, 13, 13));
  p.setFont(interface_font(12));
  p.setPen(dim);
  p.drawText(QRectF(27, 0, width() - 80, height()), Qt::AlignVCenter | Qt::AlignLeft, "Search…");
  // The key hint chip of "cmd-k".
  const QString hint = QString::fromStdString(keys::keystroke_label("cmd-k"));
  const QFont hf = interface_font(10.5);
  const double w = QFontMetricsF(hf).horizontalAdvance(hint) + 10;
  const QRectF chip(width() - 8 - w, (height() - 18) / 2.0, w, 18);
  p.setPen(QPen(token(PaletteToken::Border), 1));
  p.setBrush(token(PaletteToken::BgElevated));
  p.drawRoundedRect(chip.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  p.setFont(hf);
  p.setPen(token(PaletteToken::TextMuted));
  p.drawText(chip, Qt::AlignCenter, hint);
}

void SearchButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void SearchButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

CaptionBar::CaptionBar(QWidget* parent) : SelfDrawn(parent) {
  setObjectName("caption-bar");
  setFixedHeight(38);
}

void CaptionBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), token(PaletteToken::BgPanel));
  p.fillRect(QRect(0, height() - 1, width(), 1), token(PaletteToken::Border));
}

void CaptionBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  QWidget* top = window();
  QWindow* handle = top->windowHandle();
  if (handle != nullptr && handle->startSystemMove()) {
    event->accept();
    return;
  }
  if (!top->isMaximized() && !top->isFullScreen()) {
    manual_move_ = event->globalPosition().toPoint() - top->frameGeometry().topLeft();
  }
  event->accept();
}

void CaptionBar::mouseMoveEvent(QMouseEvent* event) {
  if (manual_move_ && (event->buttons() & Qt::LeftButton)) {
    window()->move(event->globalPosition().toPoint() - *manual_move_);
  }
  event->accept();
}

void CaptionBar::mouseReleaseEvent(QMouseEvent* event) {
  manual_move_.reset();
  event->accept();
}

void CaptionBar::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  manual_move_.reset();
  toggle_maximized(window());
  event->accept();
}

ZoomNotice::ZoomNotice(QWidget* parent) : QLabel(parent) {
  setObjectName("zoom-toast");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  set_percent(100);
}

void ZoomNotice::set_percent(int percent) {
  percent_ = percent;
  setText(QString("Text size %1%").arg(percent));
  resize(sizeHint());
  update();
}

QSize ZoomNotice::sizeHint() const {
  const QFontMetrics words(interface_font(12.5));
  const QFontMetrics figure(interface_font(12.5, 600));
  const int w = 14 + 14 + 8 + words.horizontalAdvance("Text size") + 8 +
                figure.horizontalAdvance(QString("%1%").arg(percent_)) + 14;
  // Room for the shadow around the 34-high pill.
  return {w + 16, 34 + 16};
}

void ZoomNotice::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF pill = QRectF(rect()).adjusted(8, 4, -8, -12);
  // Two soft layers of black under the pill.
  for (int i = 6; i >= 1; --i) {
    QColor s(0, 0, 0, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(s);
    p.drawRoundedRect(pill.adjusted(-i / 2.0, 2 + i / 2.0, i / 2.0, 2 + i), 8 + i, 8 + i);
  }
  p.setPen(QPen(token(PaletteToken::BorderStrong), 1));
  p.setBrush(token(PaletteToken::BgElevated));
  p.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  double x = pill.x() + 14;
  kit::paint_icon(p, "icons/a-large-small.svg", token(PaletteToken::Accent),
                  QRectF(x, pill.center().y() - 7, 14, 14));
  x += 14 + 8;
  const QFont words = interface_font(12.5);
  p.setFont(words);
  p.setPen(token(PaletteToken::TextMuted));
  const double ww = QFontMetricsF(words).horizontalAdvance("Text size");
  p.drawText(QRectF(x, pill.y(), ww + 2, pill.height()), Qt::AlignVCenter | Qt::AlignLeft,
             "Text size");
  x += ww + 8;
  p.setFont(interface_font(12.5, 600));
  p.setPen(token(PaletteToken::Text));
  p.drawText(QRectF(x, pill.y(), pill.right() - x, pill.height()), Qt::AlignVCenter | Qt::AlignLeft,
             QString("%1%").arg(percent_));
}

}  // namespace quarn::app_render
