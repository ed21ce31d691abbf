#include "src/kit/overlay.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "src/kit/theme.h"

namespace quarn::kit {

namespace {

// The dialog's holder: the dialog paints its own surface.
class ModalPanel : public QWidget {
 public:
  explicit ModalPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("kit-modal-panel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }

 protected:
  // A press inside the dialog never reaches the dimmed area.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

constexpr const char* kToastCeiling = "kit_toast_ceiling";

// The first line a toast may take: 12 px below the window's top, or below
// the caption bar when it has one.
int toast_top(QWidget* window) {
  int y = 12;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->property(kToastCeiling).toBool() || !w->isVisibleTo(window)) continue;
    y = std::max(y, w->mapTo(window, QPoint(0, w->height())).y() + 8);
  }
  return y;
}

QPainterPath toast_box(const QRect& r) {
  const double radius = active_theme().current().radius_lg;
  QPainterPath path;
  path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  return path;
}

void stack_toasts(QWidget* window) {
  int y = toast_top(window);
  // A copy: raise() reorders the window's children while they are walked.
  const QObjectList children = window->children();
  for (QObject* child : children) {
    auto* toast = qobject_cast<Toast*>(child);
    if (toast == nullptr || !toast->isVisible()) continue;
    const QSize s = toast->sizeHint();
    toast->setGeometry(window->width() - s.width() - 12, y, s.width(), s.height());
    toast->raise();
    y += s.height() + 8;
  }
}

}  // namespace

ModalLayer::ModalLayer(QWidget* host) : QWidget(host) {
  setObjectName("kit-modal-layer");
  panel_ = new ModalPanel(this);
  host->installEventFilter(this);
  // Content that grows or shrinks (a status line shown) gets its height.
  panel_->installEventFilter(this);
  hide();
}

void ModalLayer::open(QWidget* content, int width, double max_width, double max_height) {
  if (content_ && content_ != content) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = content;
  width_ = width;
  max_width_ = max_width;
  max_height_ = max_height;
  content->setParent(panel_);
  panel_->layout()->addWidget(content);
  content->show();
  place();
  show();
  raise();
}

void ModalLayer::close() {
  if (content_) {
    content_->hide();
    content_->deleteLater();
    content_ = nullptr;
  }
  hide();
  emit closed();
}

void ModalLayer::set_dim(QColor dim) {
  dim_ = dim;
  update();
}

void ModalLayer::place() {
  if (parentWidget() == nullptr) return;
  setGeometry(parentWidget()->rect());
  const int w = std::max(120, std::min(width_, static_cast<int>(width() * max_width_)));
  const int room = max_height_ > 0 ? static_cast<int>(height() * max_height_) : height() - 32;
  QLayout* l = panel_->layout();
  const int wanted = l->hasHeightForWidth() ? l->heightForWidth(w) : l->sizeHint().height();
  const int h = std::max(40, std::min(wanted, room));
  panel_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
  update();
}

bool ModalLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
  if (watched == panel_ && event->type() == QEvent::LayoutRequest && isVisible()) place();
  return QWidget::eventFilter(watched, event);
}

void ModalLayer::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton && !panel_->geometry().contains(event->pos())) {
    emit backdrop_pressed();
  }
}

void ModalLayer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), dim_);
  if (!content_) return;
  // A large soft shadow: 25 px down, 50 px of blur, drawn 12 px inside the
  // dialog's edges, as rings of fading black.
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRectF base = QRectF(panel_->geometry()).adjusted(12, 12 + 25, -12, -12 + 25);
  constexpr int kSteps = 12;
  for (int i = kSteps; i >= 1; --i) {
    const double grow = 25.0 * i / kSteps;
    QPainterPath path;
    path.addRoundedRect(base.adjusted(-grow, -grow, grow, grow), 10 + grow, 10 + grow);
    p.fillPath(path, QColor(0, 0, 0, static_cast<int>(0.25 * 255 / kSteps)));
  }
}

Toast::Toast(QWidget* window, QString text) : QWidget(window), text_(std::move(text)) {
  setObjectName("kit-toast");
  // Painted text only: the accessible name lets readers (and checks) hear it.
  setAccessibleName(text_);
  setAttribute(Qt::WA_DeleteOnClose);
  setCursor(Qt::PointingHandCursor);
}

namespace {

constexpr int kToastWidth = 420;  // at most; a longer text wraps
constexpr int kToastPadX = 16;

}  // namespace

QSize Toast::sizeHint() const {
  const QFontMetricsF fm(ui_font(text_px()));
  // Rounded up, so the text fits its box instead of being cut short.
  const int w = std::min(kToastWidth,
                         static_cast<int>(std::ceil(fm.horizontalAdvance(text_))) + 2 * kToastPadX);
  const QRectF text = fm.boundingRect(QRectF(0, 0, w - 2 * kToastPadX, 10000),
                                      Qt::TextWordWrap | Qt::AlignLeft, text_);
  return {w, static_cast<int>(std::ceil(std::max(text.height(), fm.height()))) + 22};
}

void Toast::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ThemeConfig& t = active_theme().current();
  const QPainterPath path = toast_box(rect());
  p.fillPath(path, t.color("popover.background"));
  // The inputs' border: the plain one all but vanishes on a light window.
  p.setPen(QPen(t.color("input.border"), 1.0));
  p.drawPath(path);
  p.setPen(t.color("popover.foreground"));
  p.setFont(ui_font(text_px()));
  const QRectF r = QRectF(rect()).adjusted(kToastPadX, 0, -kToastPadX, 0);
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text_);
}

void Toast::mousePressEvent(QMouseEvent*) {
  emit dismissed();
  close();
}

void Toast::resizeEvent(QResizeEvent*) {
  // Presses on the corners outside the rounded box go to what is under it.
  const double radius = active_theme().current().radius_lg;
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), radius, radius);
  setMask(QRegion(box.toFillPolygon().toPolygon()));
}

void stack_toasts_below(QWidget* bar) { bar->setProperty(kToastCeiling, true); }

Toast* show_toast(QWidget* window, const QString& text, int milliseconds) {
  auto* toast = new Toast(window, text);
  toast->show();
  stack_toasts(window);
  if (milliseconds <= 0) {
    toast->timed_ = false;
    QPointer<QWidget> win = window;
    // The others move up once it is gone.
    QObject::connect(toast, &QObject::destroyed, window, [win] {
      QTimer::singleShot(0, win, [win] {
        if (win) stack_toasts(win);
      });
    });
    return toast;
  }
  QPointer<Toast> guard = toast;
  QPointer<QWidget> win = window;
  QTimer::singleShot(milliseconds, toast, [guard, win] {
    if (guard) guard->close();
    if (win)
      QTimer::singleShot(0, win, [win] {
        if (win) stack_toasts(win);
      });
  });
  return toast;
}

}  // namespace quarn::kit
