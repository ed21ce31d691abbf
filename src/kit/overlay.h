// The kit's in-window layers: the modal layer that dims the window and holds
// one dialog, and toast notifications.
#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace quarn::kit {

// Covers its host widget, dims it and shows one dialog at a time, centred
// both ways. The dialog paints its own surface; the layer paints the dim
// colour and the dialog's drop shadow.
class ModalLayer : public QWidget {
  Q_OBJECT
 public:
  explicit ModalLayer(QWidget* host);
  // Shows `content`, `width` logical pixels wide but at most `max_width`
  // and `max_height` of the layer (fractions; a height of 0 leaves a 16 px
  // margin); a dialog that was open is dropped.
  void open(QWidget* content, int width, double max_width = 0.92, double max_height = 0);
  void close();
  bool is_open() const { return !content_.isNull(); }
  QWidget* content() const { return content_; }
  QWidget* panel() const { return panel_; }
  // The colour over the window; black at 55% unless set.
  void set_dim(QColor dim);
  QColor dim() const { return dim_; }
  // Lays the dialog out again after its content changed size.
  void place();

 signals:
  void closed();
  // A left-button press on the dimmed area outside the dialog.
  void backdrop_pressed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QWidget* panel_;
  QPointer<QWidget> content_;
  int width_ = 480;
  double max_width_ = 0.92;
  double max_height_ = 0;
  QColor dim_{0, 0, 0, 140};
};

// A toast in the window's top-right corner, under the window's caption bar,
// that goes away by itself (or on a click). Only its rounded box takes
// presses; its corners let them through to what is under it.
class Toast : public QWidget {
  Q_OBJECT
 public:
  Toast(QWidget* window, QString text);
  QString text() const { return text_; }
  QSize sizeHint() const override;
  // False for a toast that stays until a click or its owner closes it.
  bool timed() const { return timed_; }

 signals:
  // A click closed it: sent at once, before the deferred delete, so that a
  // job it stands for is cancelled before a result already on its way lands.
  void dismissed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend Toast* show_toast(QWidget* window, const QString& text, int milliseconds);
  QString text_;
  bool timed_ = true;
};

// With `milliseconds` of 0 or less the toast has no time: it stays for as
// long as what it tells of (a job it can cancel) goes on.
Toast* show_toast(QWidget* window, const QString& text, int milliseconds = 4000);

// Marks `bar` as its window's caption bar: the window's toasts stack below
// it, never over its controls.
void stack_toasts_below(QWidget* bar);

}  // namespace quarn::kit
