/*
 * Exercises the elapsed-time rounding and the main window's geometry, first-frame log line and
 * repaint behaviour. The window tests call install_theme before they construct a window, then show
 * it and wait for Qt events. The log test also swaps file descriptor 2 for a temporary file, so it
 * can read back what was written to stderr.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "src/kit/theme.h"
#include "src/shell/main_window.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono;
using quarn::elapsed_ms;

// The window draws with the theme that start-up installs.
void install_theme() {
  quarn::kit::init_kit();
  quarn::theme::install_ui(quarn::theme::startup_ui(
      {}, nullptr, [] { return true; }, "Mono"));
  quarn::theme::sync_component_theme();
}

// Sends what the code under test writes to stderr into a file until destroyed.
class StderrCapture {
 public:
  StderrCapture() : path_(dir_.path() / "stderr.txt") {
    // Text still buffered belongs to the old destination, so it has to leave before the descriptor
    // changes.
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    FILE* f = std::fopen(path_.c_str(), "w");
    // Descriptor 2 now refers to the file itself, so closing f on the next line does not end the
    // capture.
    dup2(fileno(f), STDERR_FILENO);
    std::fclose(f);
  }
  ~StderrCapture() { restore(); }
  // Can be read while the capture is still running: the flush pushes out pending text and a
  // separate stream reads the file from its start.
  std::string text() {
    std::fflush(stderr);
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void restore() {
    // -1 marks the capture as already undone, so an explicit call followed by the destructor's
    // call restores once.
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

 private:
  // Must stay declared before path_, whose initialiser uses it.
  quarn::test::TempDir dir_;
  std::filesystem::path path_;
  int saved_ = -1;
};

TEST(ElapsedMs, RoundsToNearestWithTiesToEven) {
  const steady_clock::time_point t0{};
  struct Case {
    nanoseconds after;
    long long ms;
  } cases[] = {
      {nanoseconds(0), 0},           {microseconds(1234400), 1234},
      {microseconds(1234500), 1234},  // tie: even neighbour
      {microseconds(1235500), 1236},  // tie: even neighbour
      {microseconds(1234501), 1235}, {microseconds(500), 0},
      {microseconds(1500), 2},       {seconds(90), 90000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(elapsed_ms(t0, t0 + c.after), c.ms) << c.after.count() << " ns";
  }
  // A clock reading earlier than the start counts as zero.
  EXPECT_EQ(elapsed_ms(t0 + seconds(5), t0), 0);
}

TEST(MainWindow, TitleSizesAndPlacement) {
  install_theme();
  quarn::MainWindow window;
  window.place_on_screen();
  EXPECT_EQ(window.windowTitle(), "Quarn");
  EXPECT_EQ(window.size(), QSize(1440, 900));
  EXPECT_EQ(window.minimumSize(), QSize(960, 600));

  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->geometry();
  // On a 1920 x 1080 screen at the origin this is (240, 90); a screen smaller than the window
  // gives negative offsets.
  EXPECT_EQ(window.pos(),
            QPoint(area.x() + (area.width() - 1440) / 2, area.y() + (area.height() - 900) / 2));

  window.resize(400, 300);
  EXPECT_EQ(window.size(), QSize(960, 600)) << "the minimum size holds";
}

TEST(MainWindow, WritesTheFirstFrameLineOnce) {
  install_theme();
  StderrCapture capture;
  {
    quarn::MainWindow window;
    window.place_on_screen();
    EXPECT_FALSE(window.first_frame_logged());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.first_frame_logged(); }, 10000));
    // Forces further paints after the first frame; a second log line would make the whole-text
    // match below fail.
    window.update();
    window.repaint();
    QTest::qWait(50);
  }
  const std::string text = capture.text();
  capture.restore();
  EXPECT_TRUE(std::regex_match(text, std::regex("\\[quarn\\] first frame after [0-9]+ ms\n")))
      << text;
}

// The window takes the focus each time it is activated; nothing the
// workspace and the connection manager paint shows it, so activating the
// window again repaints none of them.
TEST(MainWindow, ActivatingTheWindowRepaintsNothing) {
  install_theme();
  quarn::MainWindow window;
  window.place_on_screen();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.first_frame_logged(); }, 10000));
  // Lets the first activation and its paints finish before counting starts.
  QApplication::setActiveWindow(&window);
  QTest::qWait(100);
  struct PaintCount : QObject {
    int paints = 0;
    // Installed on the application, so it sees paints of every widget; returning false lets each
    // event go on to its receiver.
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } count;
  qApp->installEventFilter(&count);
  for (int round = 0; round < 2; ++round) {
    QApplication::setActiveWindow(nullptr);
    QApplication::processEvents();
    QApplication::setActiveWindow(&window);
    QTest::qWait(50);
  }
  qApp->removeEventFilter(&count);
  // Shows that activation really gave a widget the focus, so a count of zero means something.
  EXPECT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(count.paints, 0);
}

}  // namespace
