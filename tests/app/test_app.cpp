// Start-up as the program runs it, on the offscreen platform: the window, the
// menus, theme choices, the zoom keys and quitting; and pictures of the
// window in a dark and a light theme.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "src/kit/menu.h"
#include "src/kit/theme.h"
#include "src/shell/main_window.h"
#include "src/shell/menus.h"
#include "src/shell/workspace.h"
#include "src/theme/apply.h"
#include "src/theme/desktop_scheme.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using quarn::MainWindow;

// Copies the stream to its end without asking for a size, which suits the files under /proc that
// report a size of zero. A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sends what the code under test writes to stderr into a file until restored.
class StderrCapture {
 public:
  // Works on the file descriptor and not on a C++ stream, so output from Qt and the C library is
  // caught too.
  StderrCapture() : path_(dir_.path() / "stderr.txt") {
    // Text already buffered must leave before the switch, or it would end up in the file.
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    FILE* f = std::fopen(path_.c_str(), "w");
    dup2(fileno(f), STDERR_FILENO);
    // Descriptor 2 now refers to the same open file, so closing this handle does not end the
    // capture.
    std::fclose(f);
  }
  // Puts stderr back even when a test leaves early, and does so before dir_ is destroyed.
  ~StderrCapture() { restore(); }
  std::string text() {
    std::fflush(stderr);
    return read_file(path_);
  }
  void restore() {
    // saved_ is -1 once stderr is back, so the destructor does nothing after a test has called
    // restore() itself.
    if (saved_ < 0) return;
    // Flushed while descriptor 2 still points at the file, so the last captured text does not
    // spill onto the real stderr.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

 private:
  // Must stay above path_: members are built in the order they are declared, and path_ is made
  // from this folder.
  quarn::test::TempDir dir_;
  fs::path path_;
  int saved_ = -1;
};

// Linux lists one folder per thread here, with the thread's name and a line break in "comm". The
// kernel keeps 15 characters of a name, so the eight of "quarn-db" can be compared whole.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::string name = read_file(e.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

// SetUp does not open the window; each test calls start() when it is ready, which lets one of them
// capture stderr first.
class App : public testing::Test {
 protected:
  void SetUp() override {
    // The probe reads system_dark when it is called, so a test can change the desktop's answer
    // while the window is open. It holds a pointer to this fixture, which is why TearDown replaces
    // it.
    quarn::theme::set_system_appearance_probe([this] { return system_dark; });
  }
  void TearDown() override {
    window.reset();
    quarn::theme::set_system_appearance_probe({});
  }
  // Returns once the window is exposed, made active and past its first frame, so tests can send
  // keys and grab pixels straight away. The function is void because the ASSERT macros need that.
  void start() {
    window = quarn::app::run_app(std::chrono::steady_clock::now());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->first_frame_logged(); }, 10000));
  }
  fs::path ui_file() const { return data.data_dir() / "ui.json"; }

  QMenu* menu(const QString& title) {
    for (QAction* a : window->app_menu_bar()->actions()) {
      if (a->text() == title) return a->menu();
    }
    return nullptr;
  }
  // An item's text holds its label, a tab and its shortcut, so the part before the tab is
  // compared. A null menu gives null back, which lets calls be nested around menu().
  static QAction* item(QMenu* m, const QString& label) {
    if (m == nullptr) return nullptr;
    for (QAction* a : m->actions()) {
      if (a->text().section('\t', 0, 0) == label) return a;
    }
    return nullptr;
  }
  // Separators become "-", so one list comparison covers the items, their order and their
  // grouping.
  static QStringList labels(QMenu* m) {
    QStringList out;
    for (QAction* a : m->actions()) out << (a->isSeparator() ? "-" : a->text().section('\t', 0, 0));
    return out;
  }
  // A pixel of the window's own background: the connection manager's page
  // area, away from its side panel and above the status bar.
  QColor workspace_pixel() {
    // grab() paints the widget into an image, so the result does not depend on what else covers
    // the screen.
    const QImage img = window->workspace()->grab().toImage();
    return img.pixelColor(img.width() - 8, img.height() - 40);
  }

  // Declared before the window and so destroyed after it; the settings folder is still there while
  // the window closes.
  quarn::test::TempDataDir data;
  bool system_dark = true;
  std::unique_ptr<MainWindow> window;
};

TEST_F(App, OpensTheWindowOnceWithItsTimingLinesAndNoDatabaseThreads) {
  // The capture must begin before start(), since the timing lines are written while the window
  // opens.
  StderrCapture capture;
  start();
  const std::string err = capture.text();
  capture.restore();
  // Qt may add its own warnings; each timing line is there exactly once.
  const std::regex opened("\\[quarn\\] window opened after [0-9]+ ms\n");
  const std::regex frame("\\[quarn\\] first frame after [0-9]+ ms\n");
  // Counts matches by walking the regex iterator to its end, so a line written twice gives 2 and
  // fails.
  auto count = [&err](const std::regex& re) {
    return std::distance(std::sregex_iterator(err.begin(), err.end(), re), std::sregex_iterator());
  };
  EXPECT_EQ(count(opened), 1) << err;
  EXPECT_EQ(count(frame), 1) << err;
  EXPECT_LT(err.find("window opened"), err.find("first frame")) << err;
  EXPECT_EQ(window->windowTitle(), "Quarn");
  EXPECT_EQ(window->size(), QSize(1440, 900));
  EXPECT_EQ(window->minimumSize(), QSize(960, 600));
  for (const std::string& name : thread_names()) EXPECT_NE(name, "quarn-db");
  // The tests that look for changes in "ui.json" build on this: the file comes into being with the
  // first choice made.
  EXPECT_FALSE(fs::exists(ui_file())) << "start-up writes no settings";
  EXPECT_EQ(quarn::keys::bindings().size(), 79u);
}

TEST_F(App, TheEightMenusWithTheirItemsAndStates) {
  start();
  QStringList titles;
  for (QAction* a : window->app_menu_bar()->actions()) titles << a->text();
  EXPECT_EQ(titles,
            QStringList({"Quarn", "File", "Edit", "View", "Query", "Database", "Window", "Help"}));
  EXPECT_EQ(labels(menu("Quarn")), QStringList({"Settings…", "Theme", "-", "Exit"}));
  EXPECT_EQ(labels(menu("File")), QStringList({"New Connection…", "Connection Manager", "-",
                                               "New Query Tab", "Open Table…", "-", "Close Tab"}));
  EXPECT_EQ(labels(menu("Edit")), QStringList({"Undo", "Redo", "-", "Cut", "Copy", "Paste",
                                               "Select All", "-", "Find…", "Command Palette…"}));
  EXPECT_EQ(labels(menu("View")),
            QStringList({"Sidebar", "Inspector", "Performance HUD", "-", "Theme",
                         "Toggle Light / Dark", "-", "Increase Text Size", "Decrease Text Size",
                         "Reset Text Size", "-", "Refresh"}));
  EXPECT_EQ(labels(menu("Query")),
            QStringList({"Run Statement", "Run All", "Stop", "-", "Explain", "Format SQL",
                         "Toggle Comment", "-", "Save Changes", "Insert Row"}));
  EXPECT_EQ(labels(menu("Database")), QStringList({"Switch Database…", "Open Table…", "Refresh"}));
  EXPECT_EQ(labels(menu("Window")), QStringList({"Minimize", "Zoom"}));
  EXPECT_EQ(labels(menu("Help")), QStringList({"Quarn Website", "-", "About Quarn"}));

  // Without a connection.
  for (const char* label : {"New Query Tab", "Open Table…", "Close Tab"}) {
    EXPECT_FALSE(item(menu("File"), label)->isEnabled()) << label;
  }
  // Without a connection every item of these two menus is disabled; separators are passed over
  // because they are no commands.
  for (QMenu* m : {menu("Query"), menu("Database")}) {
    for (QAction* a : m->actions()) {
      if (!a->isSeparator()) {
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
      }
    }
  }
  EXPECT_FALSE(item(menu("View"), "Sidebar")->isEnabled());
  EXPECT_FALSE(item(menu("View"), "Sidebar")->isChecked()) << "unchecked without a connection";
  EXPECT_FALSE(item(menu("View"), "Inspector")->isEnabled());
  EXPECT_FALSE(item(menu("View"), "Refresh")->isEnabled());
  EXPECT_TRUE(item(menu("View"), "Performance HUD")->isEnabled());
  EXPECT_TRUE(item(menu("View"), "Toggle Light / Dark")->isEnabled());
  // The workspace opens the connection manager's form from anywhere.
  EXPECT_TRUE(item(menu("File"), "New Connection…")->isEnabled());
  EXPECT_TRUE(item(menu("File"), "Connection Manager")->isEnabled());
  // Takes what follows the first tab, which is the shortcut shown beside the label.
  EXPECT_EQ(item(menu("View"), "Increase Text Size")->text().section('\t', 1), "Ctrl++");
  EXPECT_EQ(item(menu("Quarn"), "Exit")->text().section('\t', 1), "Ctrl+Q");
  EXPECT_EQ(item(menu("Edit"), "Find…")->objectName(), "quarn::Find");

  // The Theme submenu appears in two menus, and both copies must list the same items and carry the
  // same checks.
  for (QMenu* holder : {menu("Quarn"), menu("View")}) {
    QMenu* theme = item(holder, "Theme")->menu();
    ASSERT_NE(theme, nullptr);
    EXPECT_EQ(labels(theme),
              QStringList({"Dark", "Light", "Match System", "-", "Quarn Dark", "True Dark",
                           "Burnt Black", "Graphite", "Dim", "Midnight", "Forest", "Aubergine",
                           "Ocean", "-", "Quarn Light", "Paper", "Fog"}));
    // Two checks are expected at once, one for the mode and one for the theme in use.
    QStringList checked;
    for (QAction* a : theme->actions()) {
      if (a->isChecked()) checked << a->text();
    }
    EXPECT_EQ(checked, QStringList({"Dark", "Quarn Dark"}));
  }

  // Turning the overlay on checks its item at the next render.
  quarn::keys::dispatch(quarn::Action::TogglePerfHud, window->workspace());
  EXPECT_TRUE(item(menu("View"), "Performance HUD")->isChecked());
}

TEST_F(App, ChoosingPaperWritesTheFileChecksTheMenuAndRepaints) {
  start();
  EXPECT_EQ(workspace_pixel(), QColor(0x0E, 0x10, 0x14));
  item(item(menu("Quarn"), "Theme")->menu(), "Paper")->trigger();
  // Runs the pending events so that the repaint is done before a pixel is read.
  QCoreApplication::processEvents();
  const std::string text = read_file(ui_file());
  EXPECT_NE(text.find("\"light_theme\": \"Paper\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"mode\": \"light\""), std::string::npos) << text;
  // Themes are numbered straight through in menu order, separators aside: the nine dark ones are 0
  // to 8, Quarn Light is 9 and Paper is 10.
  EXPECT_EQ(quarn::theme::ui_global().light_theme, 10u);
  QStringList checked;
  for (QAction* a : item(menu("View"), "Theme")->menu()->actions()) {
    if (a->isChecked()) checked << a->text();
  }
  // Picking a light theme also moves the mode from Dark to Light, so both checks change.
  EXPECT_EQ(checked, QStringList({"Light", "Paper"}));
  EXPECT_EQ(workspace_pixel(), QColor(0xFB, 0xF8, 0xF3));

  // Toggle Light / Dark goes back to the dark theme.
  item(menu("View"), "Toggle Light / Dark")->trigger();
  QCoreApplication::processEvents();
  EXPECT_TRUE(quarn::theme::ui_global().is_dark);
  EXPECT_EQ(workspace_pixel(), QColor(0x0E, 0x10, 0x14));

  // Theme numbers without a built-in theme change nothing.
  const std::string before = read_file(ui_file());
  // The built-in themes end at 11, so this number has none. The action still counts as handled,
  // and the file must stay the same byte for byte.
  EXPECT_TRUE(quarn::keys::dispatch(quarn::Action::Theme12, window->workspace()));
  EXPECT_EQ(read_file(ui_file()), before);

  // Match System follows what the desktop says when it is chosen.
  system_dark = false;
  item(item(menu("Quarn"), "Theme")->menu(), "Match System")->trigger();
  QCoreApplication::processEvents();
  EXPECT_FALSE(quarn::theme::ui_global().is_dark);
  EXPECT_EQ(workspace_pixel(), QColor(0xFB, 0xF8, 0xF3));
  // The file records the choice to follow the system, not the light mode that came of it.
  EXPECT_NE(read_file(ui_file()).find("\"mode\": \"system\""), std::string::npos);
}

TEST_F(App, TheZoomKeysWriteTheSettingsFile) {
  start();
  // Keys go to the widget with the focus, as typed ones would, or to the window when nothing has
  // it.
  QWidget* focus = window->focusWidget() != nullptr ? window->focusWidget() : window.get();
  QTest::keyClick(focus, Qt::Key_Equal, Qt::ControlModifier);
  // Compared as a whole: one zoom step writes the theme choices and the mode too, with sorted
  // keys, two-space indents and no line break at the end.
  EXPECT_EQ(read_file(ui_file()),
            "{\n  \"dark_theme\": \"Quarn Dark\",\n  \"light_theme\": \"Quarn Light\",\n  "
            "\"mode\": \"dark\",\n  \"zoom\": 1.1\n}");
  EXPECT_TRUE(window->workspace()->zoom_toast_at().has_value());
  // The font follows the zoom: 13.2 is 12 times 1.1. The tolerance allows for floating-point
  // rounding.
  EXPECT_NEAR(quarn::kit::active_theme().mono_size, 13.2, 1e-5);
  // Two steps down from 1.1 pass 1.0 and reach 0.9. The text must be exactly "0.9", so a rounding
  // tail such as 0.8999 would fail.
  QTest::keyClick(focus, Qt::Key_Minus, Qt::ControlModifier);
  QTest::keyClick(focus, Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_NE(read_file(ui_file()).find("\"zoom\": 0.9\n}"), std::string::npos);
  QTest::keyClick(focus, Qt::Key_0, Qt::ControlModifier);
  EXPECT_NE(read_file(ui_file()).find("\"zoom\": 1.0\n}"), std::string::npos);
  // The notice goes away by itself.
  EXPECT_TRUE(QTest::qWaitFor([this] { return !window->workspace()->zoom_toast_at(); }, 5000));
}

TEST_F(App, CtrlQEndsTheEventLoopWithStatusZero) {
  start();
  // Fires once the event loop runs. The key has to arrive inside exec(), because a quit sent
  // before the loop starts would not end it.
  QTimer::singleShot(0, window.get(), [this] {
    QWidget* focus = window->focusWidget() != nullptr ? window->focusWidget() : window.get();
    QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
  });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  // If the key does not quit, the loop ends after 15 seconds with status 7, so the test fails
  // instead of hanging.
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  watchdog.start(15000);
  EXPECT_EQ(QApplication::exec(), 0);
}

// Pictures for checking by eye, under the build folder.
TEST_F(App, ScreenshotsInADarkAndALightTheme) {
  start();
  const QString dir = QDir::currentPath();
  // The theme field is the number in menu order, so 5 is Midnight, the sixth dark theme.
  struct Shot {
    const char* file;
    size_t theme;
  } shots[] = {{"quarn-dark.png", 0},
               {"quarn-light.png", 9},
               {"quarn-paper.png", 10},
               {"quarn-midnight.png", 5}};
  for (const Shot& s : shots) {
    quarn::theme::select_theme(s.theme);
    QCoreApplication::processEvents();
    const QImage img = window->grab().toImage();
    ASSERT_TRUE(img.save(dir + "/" + s.file)) << s.file;
    // The expected colour is asked of the theme just selected, so the check holds for each shot
    // without fixed values.
    const auto bg = quarn::theme::ui_global().qcolor(quarn::theme::PaletteToken::BgApp);
    // The page area, above the status bar.
    EXPECT_EQ(img.pixelColor(img.width() - 8, img.height() - 40), bg) << s.file;
  }
  // An open menu with its theme submenu, in dark and light.
  for (size_t t : {0u, 9u}) {
    quarn::theme::select_theme(t);
    QCoreApplication::processEvents();
    QMenu* view = menu("View");
    // popup() returns at once, unlike exec(), so the menu and its submenu can be open together
    // while they are grabbed.
    view->popup(window->mapToGlobal(QPoint(160, 30)));
    QMenu* theme = item(view, "Theme")->menu();
    theme->popup(window->mapToGlobal(QPoint(420, 120)));
    // Gives both menus time to be laid out and painted before the grab.
    QTest::qWait(50);
    const QImage v = view->grab().toImage();
    const QImage th = theme->grab().toImage();
    // Sets the two pictures side by side with a gap of 16 pixels. With widths of 200 and 180 the
    // image is 396 wide and the submenu starts at 216.
    QImage both(v.width() + th.width() + 16, std::max(v.height(), th.height()),
                QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and the gap and the space below the shorter menu are
    // not drawn over.
    both.fill(quarn::theme::ui_global().qcolor(quarn::theme::PaletteToken::BgApp));
    QPainter p(&both);
    p.drawImage(0, 0, v);
    p.drawImage(v.width() + 16, 0, th);
    // Painting must be finished before the image is saved.
    p.end();
    both.save(dir + (t == 0 ? "/quarn-menu-dark.png" : "/quarn-menu-light.png"));
    theme->hide();
    view->hide();
  }
}

}  // namespace
