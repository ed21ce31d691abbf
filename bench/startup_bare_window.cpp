// The baseline of the start-up benchmark: a bare Qt window of the program's
// size, which says "first frame" on standard error once its first paint is
// done, as the program does, and then waits to be ended.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>

namespace {

class Window : public QMainWindow {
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

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window w;
  w.setWindowFlag(Qt::FramelessWindowHint);
  w.resize(1440, 900);
  w.show();
  return app.exec();
}
