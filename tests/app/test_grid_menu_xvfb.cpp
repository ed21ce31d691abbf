// The grid's context menus in a real window under Xvfb: right clicks with
// xdotool, entries chosen with the keyboard as a person would, the clipboard
// read back with xclip. Pictures of the cell and header menus in a dark and
// a light theme are kept under $QUARN_ARTEFACTS/grid_menu.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <functional>
#include <map>

namespace {

// A file that cannot be opened reads as empty text, so a caller that polls it sees "nothing yet"
// and tries again.
QString read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A guard against a hang, not a measure.
bool eventually(const std::function<bool()>& ok, int seconds = 60) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    QThread::msleep(100);
  }
  // One more look after the deadline, so a condition that came true during the last sleep still
  // counts.
  return ok();
}

// One Xvfb server for the whole test process: the first get() starts it, later tests share it, and
// it is ended when the statics are destroyed.
class Display {
 public:
  static Display& get() {
    static Display d;
    return d;
  }
  QString name;
  bool ok = false;

 private:
  Display() {
    // The process id spreads the first number tried, so runs side by side seldom start at the same
    // one: id 1234 gives 300 + 34 = 334, then 335 and on up to 419.
    for (int n = 300 + static_cast<int>(QCoreApplication::applicationPid() % 50); n < 420; ++n) {
      if (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)) ||
          QFile::exists(QString("/tmp/.X%1-lock").arg(n)))
        continue;
      server_.start("Xvfb",
                    {QString(":%1").arg(n), "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
      // Here the program itself did not start, which another display number would not change, so
      // `ok` stays false and the tests skip.
      if (!server_.waitForStarted(10000)) return;
      // The socket alone could belong to another server that took the number in between. Ours must
      // also still be running half a second later, since Xvfb exits when its display is taken.
      if (eventually([n] { return QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)); }, 15) &&
          !server_.waitForFinished(500) && server_.state() == QProcess::Running) {
        name = QString(":%1").arg(n);
        ok = true;
        return;
      }
      // The same QProcess is started again for the next number, which needs the old process gone
      // first.
      server_.kill();
      server_.waitForFinished();
    }
  }
  ~Display() {
    server_.terminate();
    server_.waitForFinished(5000);
  }
  QProcess server_;
};

// Runs the host program in a temporary directory and drives it from outside. The host reports
// through a file named "events" there, which gives both the screen positions to click and the
// results the tests wait for.
class Host {
 public:
  explicit Host(const QString& theme) {
    out_ = dir_.path();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The same environment goes to the host, xdotool, xclip and the screenshot program, so that
    // all of them work on the one display.
    env.insert("DISPLAY", Display::get().name);
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", out_ + "/config");
    env.insert("QUARN_HOST_OUT", out_);
    env.insert("QUARN_DEV_THEME", theme);
    env_ = env;
    p_.setProcessEnvironment(env);
    p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p_.start(qEnvironmentVariable("QUARN_GRID_MENU_HOST"), {});
    // The positions are parsed once, just below, so the host has to write its cell and header
    // lines before "ready".
    started_ =
        p_.waitForStarted(30000) && eventually([this] { return events().contains("ready"); });
    for (const QString& line : events().split('\n', Qt::SkipEmptyParts)) {
      const QStringList f = line.split('\t');
      // Fields are separated by tabs: cell, row, column, x, y. A line with 1, 0, 80, 60 after
      // "cell" puts row 1, column 0 at the point (80, 60).
      if (f[0] == "cell" && f.size() == 5)
        cells_[{f[1].toInt(), f[2].toInt()}] = {f[3].toInt(), f[4].toInt()};
      if (f[0] == "header" && f.size() == 4) headers_[f[1].toInt()] = {f[2].toInt(), f[3].toInt()};
    }
  }
  ~Host() {
    // Escape comes first because a menu left open by a test would take the quit shortcut.
    xdo({"key", "Escape"});
    xdo({"key", "ctrl+q"});
    if (!p_.waitForFinished(10000)) {
      p_.kill();
      p_.waitForFinished();
    }
  }
  // Nine cells are three rows of three columns; with fewer, the at() in cell() could throw in the
  // middle of a test.
  bool started() const { return started_ && cells_.size() == 9; }
  QString events() const { return read_file(out_ + "/events"); }
  int xdo(QStringList args) {
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start("xdotool", args);
    if (!p.waitForFinished(30000)) return -1;
    return p.exitCode();
  }
  void click_at(QPoint p, int button, const QString& modifier = {}) {
    xdo({"mousemove", QString::number(p.x()), QString::number(p.y())});
    // The modifier stays down on the X server between these separate xdotool runs, so the keyup
    // must follow or later clicks would carry it too.
    if (!modifier.isEmpty()) xdo({"keydown", modifier});
    xdo({"click", QString::number(button)});
    if (!modifier.isEmpty()) xdo({"keyup", modifier});
    QThread::msleep(300);
  }
  void cell(int r, int c, int button = 1, const QString& modifier = {}) {
    click_at(cells_.at({r, c}), button, modifier);
  }
  void header(int c, int button) { click_at(headers_.at(c), button); }
  void keys(const QStringList& ks) {
    for (const auto& k : ks) {
      xdo({"key", k});
      // Each key acts on what the one before it opened or highlighted, so the menu gets time to
      // follow.
      QThread::msleep(120);
    }
    QThread::msleep(300);
  }
  QString clipboard() {
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start("xclip", {"-o", "-selection", "clipboard"});
    if (!p.waitForFinished(10000)) return "<xclip hung>";
    return QString::fromUtf8(p.readAllStandardOutput());
  }
  // The whole screen (menus are windows of their own) as a kept picture.
  bool shot(const QString& name) {
    QString dir = qEnvironmentVariable("QUARN_ARTEFACTS");
    if (dir.isEmpty()) dir = QDir::current().filePath("artefacts");
    dir += "/grid_menu";
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start(qEnvironmentVariable("QUARN_X11_SHOT"), {path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return false;
    return !QImage(path).isNull();
  }

 private:
  // Declared before p_, so it is destroyed after it: the directory outlives the process that
  // writes there.
  QTemporaryDir dir_;
  QString out_;
  QProcessEnvironment env_;
  QProcess p_;
  bool started_ = false;
  std::map<std::pair<int, int>, QPoint> cells_;
  std::map<int, QPoint> headers_;
};

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// itself.
#define REQUIRE_DISPLAY()                                                   \
  do {                                                                      \
    if (!Display::get().ok) GTEST_SKIP() << "Xvfb could not be started";    \
    if (qEnvironmentVariable("QUARN_GRID_MENU_HOST").isEmpty())             \
      GTEST_SKIP() << "QUARN_GRID_MENU_HOST is not set: run through ctest"; \
  } while (0)

TEST(GridMenuXvfb, CellMenuCopiesTheSelectionInTheDarkTheme) {
  REQUIRE_DISPLAY();
  Host h("dark");
  ASSERT_TRUE(h.started()) << h.events().toStdString();
  // (row 0, columns 0–1) plus (row 2, column 1), then the menu on the last.
  h.cell(0, 0);
  h.cell(0, 1, 1, "shift");
  h.cell(2, 1, 1, "ctrl");
  h.cell(2, 1, 3);
  EXPECT_TRUE(h.shot("cell-menu-dark"));
  h.keys({"Down", "Return"});  // the first entry: "Copy"
  // Row 1 has no selected cell and gives no line; row 2 keeps an empty first field, so v21 stays
  // under v01.
  EXPECT_TRUE(eventually([&] { return h.clipboard() == "v00\tv01\n\tv21"; }, 20))
      << h.clipboard().toStdString();

  // The header menu, and "Count by" from it.
  h.header(1, 3);
  EXPECT_TRUE(h.shot("header-menu-dark"));
  // With nothing highlighted yet, Up goes to the last entry.
  h.keys({"Up", "Return"});  // the last entry: "Count by status"
  EXPECT_TRUE(eventually(
      [&] {
        // The events file holds a backslash and an "n" for each line break of the query, hence the
        // doubled backslashes.
        return h.events().contains(
            "SELECT `status`, COUNT(*) AS `count`\\nFROM `shop`.`orders`\\nGROUP BY `status`");
      },
      20))
      << h.events().toStdString();
}

TEST(GridMenuXvfb, CopyAsCsvAndAQuickFilterInTheLightTheme) {
  REQUIRE_DISPLAY();
  Host h("light");
  ASSERT_TRUE(h.started()) << h.events().toStdString();
  h.cell(1, 0);
  h.cell(1, 1, 1, "shift");
  h.cell(1, 1, 3);
  // Down to "Copy As" (the fifth entry), open it, take "CSV".
  h.keys({"Down", "Down", "Down", "Down", "Down", "Right"});
  EXPECT_TRUE(h.shot("cell-menu-copy-as-light"));
  h.keys({"Return"});
  EXPECT_TRUE(eventually([&] { return h.clipboard() == "id,status\nv10,v11\n"; }, 20))
      << h.clipboard().toStdString();
  // 10 bytes for "id,status" and its line break plus 8 for "v10,v11" and its own make the 18.
  EXPECT_TRUE(eventually([&] { return h.events().contains("Copied 1 row as CSV · 18 B"); }, 20))
      << h.events().toStdString();

  // The first quick entry: "Filter Rows Where status = v11".
  h.cell(1, 1, 3);
  // Five steps reach "Copy As", so the sixth lands on the entry after it.
  h.keys({"Down", "Down", "Down", "Down", "Down", "Down", "Return"});
  EXPECT_TRUE(eventually([&] { return h.events().contains("\tstatus\t=\tv11\t"); }, 20))
      << h.events().toStdString();
  // Only a picture is taken of this menu; the Escape in the destructor of Host closes it.
  h.header(2, 3);
  EXPECT_TRUE(h.shot("header-menu-light"));
}

}  // namespace
