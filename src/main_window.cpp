/*
 * Builds the main window from a menu bar and a central workspace that takes the keyboard focus,
 * and centres it on the primary screen. Placement is a separate call, so construction sets the
 * size but no position. Two free functions turn steady-clock points into the text of a timing
 * line.
 */
#include "src/main_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <cstdio>

#include "src/app.h"
#include "src/kit/menu.h"

namespace quarn {

long long elapsed_ms(std::chrono::steady_clock::time_point since,
                     std::chrono::steady_clock::time_point now) {
  if (now <= since) return 0;
  // A tie of 2.5 ms gives 2, while 3.5 ms gives 4.
  const double ms = std::chrono::duration<double, std::milli>(now - since).count();
  // nearbyint in the default rounding mode rounds a tie to the even neighbour.
  return static_cast<long long>(std::nearbyint(ms));
}

std::string timing_line(const char* prefix, std::chrono::steady_clock::time_point since) {
  return std::string(prefix) + std::to_string(elapsed_ms(since, std::chrono::steady_clock::now())) +
         " ms\n";
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName("quarn-main-window");
  setWindowTitle("Quarn");
  setMinimumSize(kWindowMinWidth, kWindowMinHeight);
  resize(kWindowWidth, kWindowHeight);
  menu_bar_ = new kit::AppMenuBar(this);
  setMenuBar(menu_bar_);
  workspace_ = app::workspace_new(this);
  setCentralWidget(workspace_);
  workspace_->setFocus();
}

bool MainWindow::first_frame_logged() const { return workspace_->first_frame_logged(); }

void MainWindow::place_on_screen() {
  resize(kWindowWidth, kWindowHeight);
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    move(0, 0);
    return;
  }
  const QRect area = screen->geometry();
  // A 1920 by 1080 screen at (0, 0) gives (240, 90); adding the area's origin keeps the window on
  // a primary screen that starts elsewhere.
  move(area.x() + (area.width() - kWindowWidth) / 2,
       area.y() + (area.height() - kWindowHeight) / 2);
}

}  // namespace quarn
