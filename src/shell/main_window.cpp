/*
 * Builds the frameless top-level window and keeps the start time that elapsed-time lines can be
 * measured from. The constructor creates the workspace, hangs the menu bar in it, defers filling
 * the menus until after the first frame, then lays eight resize grips over the window's edges and
 * corners. Every later resize or window-state change runs through place_grips, which moves and
 * shows or hides those grips. Closing is left to the workspace, whose answer to request_quit
 * accepts or ignores the event.
 */
#include "src/shell/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <cmath>
#include <cstdio>

#include "src/kit/menu.h"
#include "src/kit/self_drawn.h"
#include "src/shell/workspace.h"

namespace quarn {

long long elapsed_ms(std::chrono::steady_clock::time_point since,
                     std::chrono::steady_clock::time_point now) {
  // A start later than now gives 0, not a negative time.
  if (now <= since) return 0;
  const double ms = std::chrono::duration<double, std::milli>(now - since).count();
  // nearbyint in the default rounding mode rounds a tie to the even neighbour.
  return static_cast<long long>(std::nearbyint(ms));
}

std::string timing_line(const char* prefix, std::chrono::steady_clock::time_point since) {
  return std::string(prefix) + std::to_string(elapsed_ms(since, std::chrono::steady_clock::now())) +
         " ms\n";
}

namespace {
std::optional<std::chrono::steady_clock::time_point> g_program_started_at;
}

void set_program_started_at(std::chrono::steady_clock::time_point at) { g_program_started_at = at; }

std::optional<std::chrono::steady_clock::time_point> program_started_at() {
  return g_program_started_at;
}

namespace {

// One edge or corner of the frameless window. The window manager resizes
// when it can; without one the grip resizes the window itself.
class ResizeGrip : public kit::SelfDrawn<QWidget> {
 public:
  ResizeGrip(Qt::Edges edges, QWidget* parent) : SelfDrawn(parent), edges_(edges) {
    setObjectName("resize-grip");
    const bool h = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool v = edges & (Qt::TopEdge | Qt::BottomEdge);
    const bool diag =
        (edges == (Qt::TopEdge | Qt::LeftEdge)) || (edges == (Qt::BottomEdge | Qt::RightEdge));
    setCursor(h && v ? (diag ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor)
              : h    ? Qt::SizeHorCursor
                     : Qt::SizeVerCursor);
  }
  Qt::Edges edges() const { return edges_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    QWindow* handle = window()->windowHandle();
    // When the window manager takes over the drag, start_ stays unset and the move handler below
    // does nothing, so the two ways of resizing don't fight.
    if (handle != nullptr && handle->startSystemResize(edges_)) return;
    start_ = event->globalPosition().toPoint();
    geometry_ = window()->geometry();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!start_ || !(event->buttons() & Qt::LeftButton)) return;
    // The offset is measured from the press and applied to the geometry saved then, so rounding or
    // clamping in one move doesn't build up in the next.
    const QPoint d = event->globalPosition().toPoint() - *start_;
    QRect g = *geometry_;
    const QSize min = window()->minimumSize();
    // QRect's right() is left + width - 1, hence the + 1. With right at 1439 and a minimum width
    // of 960, left stops at 480, which leaves exactly 960 pixels. Clamping the moving edge keeps
    // the opposite edge still.
    if (edges_ & Qt::LeftEdge) g.setLeft(std::min(g.left() + d.x(), g.right() - min.width() + 1));
    if (edges_ & Qt::RightEdge) g.setRight(std::max(g.right() + d.x(), g.left() + min.width() - 1));
    if (edges_ & Qt::TopEdge) g.setTop(std::min(g.top() + d.y(), g.bottom() - min.height() + 1));
    if (edges_ & Qt::BottomEdge) {
      g.setBottom(std::max(g.bottom() + d.y(), g.top() + min.height() - 1));
    }
    window()->setGeometry(g);
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    start_.reset();
    geometry_.reset();
  }

 private:
  Qt::Edges edges_;
  std::optional<QPoint> start_;
  std::optional<QRect> geometry_;
};

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName("quarn-main-window");
  setWindowTitle("Quarn");
  setWindowFlag(Qt::FramelessWindowHint);
  setMinimumSize(kWindowMinWidth, kWindowMinHeight);
  resize(kWindowWidth, kWindowHeight);
  // The workspace first: the bar then fills its menus once, from what the
  // workspace has set up, instead of filling them twice.
  workspace_ = app::workspace_new(this);
  setCentralWidget(workspace_);
  QWidget* holder = workspace_->app_menu_holder();
  menu_bar_ = new kit::AppMenuBar(holder != nullptr ? holder : this);
  menu_bar_->setNativeMenuBar(false);
  // The menu bar sits at the left of the caption bar.
  workspace_->set_app_menu_bar(menu_bar_);
  // The QPointer turns null if the bar is destroyed before the callback runs.
  workspace_->after_first_frame([bar = QPointer<kit::AppMenuBar>(menu_bar_)] {
    if (bar) bar->fill_menus();
  });
  for (Qt::Edges e :
       {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge),
        Qt::Edges(Qt::BottomEdge), Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
        Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge}) {
    grips_.push_back(new ResizeGrip(e, this));
  }
  // The resize above ran before the grips existed, so they need their first placing here.
  place_grips();
  workspace_->setFocus();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (workspace_->request_quit()) {
    event->accept();
  } else {
    event->ignore();
  }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  place_grips();
}

// Maximizing and going full screen hide the grips; going back shows them again.
void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) place_grips();
}

void MainWindow::place_grips() {
  constexpr int b = 4;  // the band that resizes
  const int w = width();
  const int h = height();
  const bool can = !isMaximized() && !isFullScreen();
  for (QWidget* g : grips_) {
    const Qt::Edges e = static_cast<ResizeGrip*>(g)->edges();
    // In a 1440 by 900 window the right grip sits at x 1436, y 4 and is 4 by 892; the bottom-right
    // one is 4 by 4 at 1436, 896. Sides stop short of the corners, so the grips don't overlap.
    const int x = (e & Qt::LeftEdge) ? 0 : (e & Qt::RightEdge) ? w - b : b;
    const int y = (e & Qt::TopEdge) ? 0 : (e & Qt::BottomEdge) ? h - b : b;
    const int gw = (e & (Qt::LeftEdge | Qt::RightEdge)) ? b : w - 2 * b;
    const int gh = (e & (Qt::TopEdge | Qt::BottomEdge)) ? b : h - 2 * b;
    g->setGeometry(x, y, gw, gh);
    g->setVisible(can);
    // Grips are siblings of the central widget, which would cover them if they weren't on top.
    g->raise();
  }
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
  // The area's own origin is added because a primary screen need not start at 0, 0. On a 1920 by
  // 1080 screen at the origin the window lands at 240, 90.
  move(area.x() + (area.width() - kWindowWidth) / 2,
       area.y() + (area.height() - kWindowHeight) / 2);
}

}  // namespace quarn
