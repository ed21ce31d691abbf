// The kit's in-window layers: the modal layer that dims the window and holds
// one dialog, and toast notifications.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace quarn::kit {

// Covers its host widget; shows one dialog panel at a time.
class ModalLayer : public QWidget {
  Q_OBJECT
 public:
  explicit ModalLayer(QWidget* host);
  // Shows `content` in the panel, `width` logical pixels wide; a dialog that
  // was open is dropped.
  void open(QWidget* content, int width);
  void close();
  bool is_open() const { return !content_.isNull(); }
  QWidget* content() const { return content_; }
  QWidget* panel() const { return panel_; }

 signals:
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void place();
  QWidget* panel_;
  QPointer<QWidget> content_;
  int width_ = 480;
};

// A toast in the window's top-right corner that goes away by itself (or on a
// click).
class Toast : public QWidget {
  Q_OBJECT
 public:
  Toast(QWidget* window, QString text);
  QString text() const { return text_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString text_;
};

Toast* show_toast(QWidget* window, const QString& text, int milliseconds = 4000);

}  // namespace quarn::kit
