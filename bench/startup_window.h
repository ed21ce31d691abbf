// The window of the start-up benchmark's reference programs: it says "first
// frame" on standard error once its first paint is done, as the program does.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <cstdio>

namespace quarn::bench {

class FirstFrameWindow : public QMainWindow {
 protected:
  void paintEvent(QPaintEvent* e) override {
    QMainWindow::paintEvent(e);
    if (said_) return;
    said_ = true;
    QTimer::singleShot(0, this, [] {
      std::fputs("first frame\n", stderr);
      std::fflush(stderr);
    });
  }

 private:
  bool said_ = false;
};

}  // namespace quarn::bench
