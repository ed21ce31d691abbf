// The look after theme switches, as a person meets it: the real program in an
// Xvfb window, switched dark → light → dark (or the other way) through the
// command palette, then compared with a screenshot of the same view started
// in that theme. The images stay as artefacts.
#include <QImage>
#include <QRect>
#include <QStringList>

#include "tests/app/xvfb_app.h"

namespace {

using quarn_test::env_or_empty;

const char* kHelpers = R"SH(
toggle() {
  xdotool key ctrl+k
  wait_widget palette-list || return 1
  xdotool type --delay 20 'Toggle Theme'
  for i in $(seq 1 50); do widget pi0 | grep -q 'Toggle Theme' && break; sleep 0.1; done
  widget pi0 | grep -q 'Toggle Theme' || return 1
  xdotool key Return
  for i in $(seq 1 50); do [ -z "$(widget palette-layer)" ] && break; sleep 0.1; done
  [ -z "$(widget palette-layer)" ]
}
# The view is ready, the pointer off it, and what moves by itself is noted.
settle() {
  xdotool mousemove 1590 500
  sleep 1
  widgets && cp "$P/widgets" "$T/$1.widgets"
  "$QUARN_X11_SHOT" "$T/$1.png"
  shot "$1"
}
)SH";

class ThemeSwitchXvfb : public quarn_test::XvfbApp {
 protected:
  // The screen rectangles of the widgets named in a kept dump.
  QList<QRect> rects(const QString& dump, const QStringList& names) const {
    QList<QRect> out;
    for (const QString& line : read(dump + ".widgets").split('\n', Qt::SkipEmptyParts)) {
      const QStringList f = line.split('\t');
      if (f.size() < 5 || !names.contains(f[0])) continue;
      out << QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt()).adjusted(-2, -2, 2, 2);
    }
    return out;
  }
  // Pixels that differ visibly between the two screenshots, outside `skip`.
  int differing(const QString& a, const QString& b, const QList<QRect>& skip) const {
    const QImage x(dir_.filePath(a + ".png"));
    const QImage y(dir_.filePath(b + ".png"));
    if (x.isNull() || x.size() != y.size()) return -1;
    int n = 0;
    for (int j = 0; j < x.height(); ++j) {
      for (int i = 0; i < x.width(); ++i) {
        bool skipped = false;
        for (const QRect& r : skip) skipped = skipped || r.contains(i, j);
        if (skipped) continue;
        const QColor p = x.pixelColor(i, j);
        const QColor q = y.pixelColor(i, j);
        if (std::abs(p.red() - q.red()) > 24 || std::abs(p.green() - q.green()) > 24 ||
            std::abs(p.blue() - q.blue()) > 24) {
          ++n;
        }
      }
    }
    return n;
  }
};

// A query tab with a result (its footer pill, the search icon, the grid) and
// a stand-in view (the server tab): after three switches each looks as when
// started in the theme it ends in.
TEST_F(ThemeSwitchXvfb, ThreeSwitchesLookLikeAFreshStart) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const QString fresh = R"SH(
start
win 'Quarn — Looks' || { kill $pid; exit 90; }
wait_widget "$READY" || { kill $pid; exit 91; }
settle "$NAME"
quit
)SH";
  const QString switched = R"SH(
start
win 'Quarn — Looks' || { kill $pid; exit 90; }
wait_widget "$READY" || { kill $pid; exit 91; }
toggle || { kill $pid; exit 92; }
toggle || { kill $pid; exit 93; }
toggle || { kill $pid; exit 94; }
settle "$NAME"
quit
)SH";
  struct View {
    const char* name;
    const char* env;
    const char* ready;
  };
  for (const View& view : {View{"query", "QUARN_DEV_SQL=SELECT 1 AS a", "pill"},
                           View{"server", "QUARN_DEV_SERVER=open", "stand-in-title"}}) {
    for (const char* end : {"dark", "light"}) {
      const char* begin = std::string_view(end) == "dark" ? "light" : "dark";
      const QString a = QString("theme-fresh-%1-%2").arg(view.name, end);
      const QString b = QString("theme-switched-%1-%2").arg(view.name, end);
      const QStringList common{
          "QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Looks", view.env,
          "QUARN_DEV_TABS_KEY=looks-" + QString(view.name), QString("READY=") + view.ready};
      QFile::remove(data_dir() + "/ui.json");
      ASSERT_EQ(run(QString::fromUtf8(kHelpers) + fresh,
                    common + QStringList{QString("QUARN_DEV_THEME=") + end, "NAME=" + a}),
                0)
          << a.toStdString() << why();
      QFile::remove(data_dir() + "/ui.json");
      ASSERT_EQ(run(QString::fromUtf8(kHelpers) + switched,
                    common + QStringList{QString("QUARN_DEV_THEME=") + begin, "NAME=" + b}),
                0)
          << b.toStdString() << why();
      // What moves by itself: timings, memory, the caret, and the schema
      // tree, where tests running beside this one make and drop tables.
      const QStringList moving{"status", "status-memory-text", "query-editor", "sidebar-panel"};
      QList<QRect> skip = rects(a, moving) + rects(b, moving);
      const int n = differing(a, b, skip);
      EXPECT_GE(n, 0) << a.toStdString();
      EXPECT_LT(n, 60) << a.toStdString() << " and " << b.toStdString();
    }
  }
}

}  // namespace

namespace {

// The empty editor's hint starts where typed text starts, right of the line
// numbers; a long line formatted with Ctrl+Shift+F is shown from its start.
TEST_F(ThemeSwitchXvfb, TheHintSitsAtTheTextStartAndFormatScrollsBackToIt) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const QString script = R"SH(
start
win 'Quarn — Looks' || { kill $pid; exit 90; }
wait_widget editor-hint || { kill $pid; exit 91; }
sleep 0.5
widget editor-hint > "$T/hint"
widget query-editor > "$T/editor"
shot "editor-hint-$SHOT_THEME"
click_widget query-editor
xdotool type --delay 5 "SELECT $(seq -s ', ' -f 'column_number_%g' 1 40) FROM wide_table"
sleep 0.5
xdotool key ctrl+shift+f
sleep 1
xdotool mousemove 1590 500
"$QUARN_X11_SHOT" "$T/formatted.png"
shot "editor-formatted-$SHOT_THEME"
quit
)SH";
  for (const char* theme : {"dark", "light"}) {
    ASSERT_EQ(run(QString::fromUtf8(kHelpers) + script,
                  {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Looks",
                   QString("QUARN_DEV_TABS_KEY=hint-") + theme, QString("QUARN_DEV_THEME=") + theme,
                   QString("SHOT_THEME=") + theme}),
              0)
        << why();
    const QStringList hint = read("hint").split('\t');
    const QStringList editor = read("editor").split('\t');
    ASSERT_GE(hint.size(), 5) << read("hint").toStdString();
    ASSERT_GE(editor.size(), 5) << read("editor").toStdString();
    const int hint_x = hint[1].toInt();
    const int editor_x = editor[1].toInt();
    const int editor_y = editor[2].toInt();
    // Right of a five-digit gutter and of the caret, still on the first line.
    EXPECT_GT(hint_x - editor_x, 30) << theme;
    EXPECT_LT(hint_x - editor_x, 90) << theme;
    EXPECT_LT(hint[2].toInt() - editor_y, 20) << theme;
    // After Format the first line ("SELECT") is drawn at the text start.
    const QImage img(dir_.filePath("formatted.png"));
    ASSERT_FALSE(img.isNull());
    const QColor bg = img.pixelColor(editor_x + editor[3].toInt() - 40, editor_y + 200);
    int ink = 0;
    for (int y = editor_y; y < editor_y + 20; ++y) {
      for (int x = hint_x; x < hint_x + 40; ++x) {
        const QColor c = img.pixelColor(x, y);
        if (std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) +
                std::abs(c.blue() - bg.blue()) >
            90) {
          ++ink;
        }
      }
    }
    EXPECT_GT(ink, 20) << theme;
  }
}

}  // namespace
