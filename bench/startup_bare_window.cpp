// The baseline of the start-up benchmark: a bare Qt window of the program's
// size, which says "first frame" on standard error once its first paint is
// done, as the program does, and then waits to be ended.
#include <QApplication>

#include "startup_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  quarn::bench::FirstFrameWindow w;
  w.setWindowFlag(Qt::FramelessWindowHint);
  w.resize(1440, 900);
  w.show();
  return app.exec();
}
