// A window made of the faults the window check looks for, each on a widget
// named for it, beside the same widgets done right: the check's own proof.
// Ctrl+Q quits.
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

namespace {

template <typename W>
W* place(QWidget* parent, const char* name, const QString& text, QRect box) {
  auto* w = new W(text, parent);
  w->setObjectName(name);
  w->setGeometry(box);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setObjectName("check-fixture");
  window.setWindowTitle("Check fixture");
  window.setStyleSheet("QWidget#check-fixture { background: #ffffff; } QLabel { color: #111111; }");
  // A text wider than its box, clipped without an ellipsis; and one that fits.
  place<QLabel>(&window, "fx-cut", "A sentence far wider than its box", {10, 10, 60, 20});
  place<QLabel>(&window, "fx-fits", "Fits", {10, 40, 80, 20});
  // Two labels drawn over each other; two side by side.
  place<QLabel>(&window, "fx-over-a", "Over", {200, 10, 80, 20});
  place<QLabel>(&window, "fx-over-b", "Under", {240, 15, 80, 20});
  place<QLabel>(&window, "fx-side-a", "Left", {200, 40, 60, 20});
  place<QLabel>(&window, "fx-side-b", "Right", {262, 40, 60, 20});
  // Shortened by hand: without its whole anywhere, and with it in a tooltip.
  place<QLabel>(&window, "fx-elided", "customer_ord\u2026", {10, 70, 150, 20});
  auto* tipped = place<QLabel>(&window, "fx-tipped", "customer_ord\u2026", {10, 100, 150, 20});
  tipped->setToolTip("customer_orders_2026");
  // Disabled drawn as enabled; disabled as the style draws it.
  auto* same = place<QPushButton>(&window, "fx-same", "Same", {200, 70, 100, 30});
  same->setStyleSheet(
      "QPushButton, QPushButton:disabled { color: #111111; background: #dddddd; border: none; }");
  same->setEnabled(false);
  auto* dim = place<QPushButton>(&window, "fx-dim", "Dim", {200, 110, 100, 30});
  dim->setStyleSheet(
      "QPushButton { color: #111111; background: #dddddd; border: none; }"
      " QPushButton:disabled { color: #999999; }");
  dim->setEnabled(false);
  // Words of MySQL's.
  place<QLabel>(&window, "fx-engine", "ENGINE=InnoDB", {10, 130, 150, 20});
  place<QLabel>(&window, "fx-quoted", "`orders`", {10, 160, 150, 20});
  window.resize(360, 200);
  window.move(0, 0);
  window.show();
  auto* quit = new QShortcut(QKeySequence("Ctrl+Q"), &window);
  QObject::connect(quit, &QShortcut::activated, &app, &QApplication::quit);
  return app.exec();
}
