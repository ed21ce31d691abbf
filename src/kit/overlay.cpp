#include "src/kit/overlay.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "src/kit/theme.h"

namespace quarn::kit {

namespace {

// The dialog's surface.
class ModalPanel : public QWidget {
 public:
  explicit ModalPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("kit-modal-panel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemeConfig& t = active_theme().current();
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), t.radius_lg, t.radius_lg);
    p.fillPath(path, t.color("popover.background"));
    p.setPen(QPen(t.color("border"), 1.0));
    p.drawPath(path);
  }
};

void stack_toasts(QWidget* window) {
  int y = 12;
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
  hide();
}

void ModalLayer::open(QWidget* content, int width) {
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = content;
  width_ = width;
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

void ModalLayer::place() {
  if (parentWidget() == nullptr) return;
  setGeometry(parentWidget()->rect());
  const int w = std::min(width_, std::max(120, width() - 32));
  const int h = std::min(panel_->layout()->sizeHint().height(), height() - 32);
  const int x = (width() - w) / 2;
  const int y = std::max(16, (height() - h) / 4);
  panel_->setGeometry(x, y, w, h);
}

bool ModalLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
  return QWidget::eventFilter(watched, event);
}

void ModalLayer::mousePressEvent(QMouseEvent* event) {
  // Clicks on the dimmed area go nowhere.
  event->accept();
}

void ModalLayer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), active_theme().current().color("overlay"));
}

Toast::Toast(QWidget* window, QString text) : QWidget(window), text_(std::move(text)) {
  setObjectName("kit-toast");
  setAttribute(Qt::WA_DeleteOnClose);
  setCursor(Qt::PointingHandCursor);
}

QSize Toast::sizeHint() const {
  const QFontMetricsF fm(ui_font(text_px()));
  // Rounded up, so the text fits its box instead of being cut short.
  const int w = std::min(420, static_cast<int>(std::ceil(fm.horizontalAdvance(text_))) + 32);
  return {w, static_cast<int>(fm.height()) + 22};
}

void Toast::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ThemeConfig& t = active_theme().current();
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), t.radius_lg, t.radius_lg);
  p.fillPath(path, t.color("popover.background"));
  p.setPen(QPen(t.color("border"), 1.0));
  p.drawPath(path);
  p.setPen(t.color("popover.foreground"));
  p.setFont(ui_font(text_px()));
  const QRectF r = QRectF(rect()).adjusted(16, 0, -16, 0);
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(p.font()).elidedText(text_, Qt::ElideRight, r.width()));
}

void Toast::mousePressEvent(QMouseEvent*) { close(); }

Toast* show_toast(QWidget* window, const QString& text, int milliseconds) {
  auto* toast = new Toast(window, text);
  toast->show();
  stack_toasts(window);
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
