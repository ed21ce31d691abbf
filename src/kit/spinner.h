// The kit's busy mark: "icons/loader.svg" turning once every 800 ms while
// it is shown. Each step repaints it, so a busy window keeps drawing frames.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include "src/kit/element.h"

namespace quarn::kit {

class Spinner : public QWidget {
  Q_OBJECT
 public:
  // `px`: the icon's size; `color` is read at every paint.
  Spinner(double px, ColorFn color, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The turn now, in degrees [0, 360).
  double angle() const;
  bool turning() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  double px_;
  ColorFn color_;
  QTimer timer_;
  QElapsedTimer clock_;
};

}  // namespace quarn::kit
