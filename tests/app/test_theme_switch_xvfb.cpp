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
    return differing(QImage(dir_.filePath(a + ".png")), QImage(dir_.filePath(b + ".png")), skip);
  }
  // The same for one widget, wherever each screenshot has it: what moves
  // with a text of its own (the footer's pill after the timings).
  int differing_at(const QString& a, const QString& b, const QString& name) const {
    const QList<QRect> ra = rects(a, {name});
    const QList<QRect> rb = rects(b, {name});
    if (ra.size() != 1 || rb.size() != 1 || ra[0].size() != rb[0].size()) return -1;
    return differing(QImage(dir_.filePath(a + ".png")).copy(ra[0]),
                     QImage(dir_.filePath(b + ".png")).copy(rb[0]), {});
  }
  int differing(const QImage& x, const QImage& y, const QList<QRect>& skip) const {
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

// Each view after three switches looks as when started in the theme it ends
// in: a query tab with a result (its footer pill, the search icon, the
// grid), the server tab, the connection manager, the
// connection form, every settings page (switched with its own theme cards
// while open) and the command palette.
TEST_F(ThemeSwitchXvfb, ThreeSwitchesLookLikeAFreshStart) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  // $SWITCH is empty in a fresh start; $SHOW brings the view up and keeps
  // its pictures through `settle`.
  const QString script = R"SH(
start
win "$TITLE" || { kill $pid; exit 90; }
wait_widget "$READY" || { kill $pid; exit 91; }
if [ -n "$SWITCH" ]; then eval "$SWITCH" || { shot "$NAME-failed"; kill $pid; exit 92; }; fi
eval "$SHOW" || { shot "$NAME-failed"; kill $pid; exit 93; }
quit
)SH";
  const QString toggles = "toggle && toggle && toggle";
  const QString one = "settle \"$NAME\"";
  // The settings, switched on their own Appearance page.
  const QString settings_show = R"SH(
for p in 0 1 2 3; do
  click_widget "set-nav-$p" || exit 1
  sleep 0.3
  settle "$NAME-$p"
done
)SH";
  const QString settings_switch = R"SH(
xdotool key ctrl+comma
wait_widget settings-view || exit 1
for m in $MODES; do click_widget "th-$m" || exit 1; sleep 0.6; done
)SH";
  struct View {
    QString name;
    QStringList env;
    QString title;
    QString ready;
    QString show;
    QStringList shots;
    bool settings = false;
    // Covered by a dialog: the editor's caret does not blink under it.
    bool covered = false;
  };
  const QString pg = "QUARN_DEV_URL=" + QString::fromStdString(url);
  const std::vector<View> views = {
      {"query", {pg, "QUARN_DEV_SQL=SELECT 1 AS a"}, "Quarn — Looks", "pill", one, {""}},
      {"server", {pg, "QUARN_DEV_SERVER=open"}, "Quarn — Looks", "kc", one, {""}},
      {"manager", {}, "Quarn", "conn-panel", one, {""}},
      {"form", {"QUARN_DEV_FORM=1"}, "Quarn", "form", one, {""}},
      {"settings",
       {pg},
       "Quarn — Looks",
       "query-editor",
       settings_show,
       {"-0", "-1", "-2", "-3"},
       true,
       true},
      {"palette",
       {pg},
       "Quarn — Looks",
       "query-editor",
       R"SH(
xdotool key ctrl+k
wait_widget palette-list || exit 1
xdotool type --delay 20 'Settings'
sleep 0.6
settle "$NAME"
)SH",
       {""},
       false,
       true},
  };
  for (const View& view : views) {
    for (const char* end : {"dark", "light"}) {
      const char* begin = std::string_view(end) == "dark" ? "light" : "dark";
      const QString a = QString("theme-fresh-%1-%2").arg(view.name, end);
      const QString b = QString("theme-switched-%1-%2").arg(view.name, end);
      QStringList common = view.env;
      common << "QUARN_DEV_NAME=Looks"
             << "QUARN_DEV_TABS_KEY=looks-" + view.name << "TITLE=" + view.title
             << "READY=" + view.ready << "SHOW=" + view.show;
      QStringList fresh{QString("QUARN_DEV_THEME=") + end, "NAME=" + a};
      QStringList switched{QString("QUARN_DEV_THEME=") + begin, "NAME=" + b};
      if (view.settings) {
        // Both open the settings; only the switched start flips the mode.
        fresh << "SWITCH=" + settings_switch << "MODES=" + QString(end);
        switched << "SWITCH=" + settings_switch << QString("MODES=%1 %2 %1").arg(end, begin);
      } else {
        switched << "SWITCH=" + toggles;
      }
      QFile::remove(data_dir() + "/ui.json");
      ASSERT_EQ(run(QString::fromUtf8(kHelpers) + script, common + fresh), 0)
          << a.toStdString() << why();
      QFile::remove(data_dir() + "/ui.json");
      ASSERT_EQ(run(QString::fromUtf8(kHelpers) + script, common + switched), 0)
          << b.toStdString() << why();
      for (const QString& suffix : view.shots) {
        // What moves by itself: timings, memory, the caret, and the schema
        // tree, where tests running beside this one make and drop tables.
        // The footer's pill follows the timings: it is compared where each
        // picture has it.
        QStringList moving{"status", "pill", "status-memory", "sidebar-panel"};
        if (!view.covered) moving << "query-editor";
        // The server's sessions come and go, with their times.
        if (view.name == "server") moving << QStringList{"process-grid", "server-status"};
        const QList<QRect> skip = rects(a + suffix, moving) + rects(b + suffix, moving);
        const int n = differing(a + suffix, b + suffix, skip);
        EXPECT_GE(n, 0) << (a + suffix).toStdString();
        EXPECT_LT(n, 60) << (a + suffix).toStdString() << " and " << (b + suffix).toStdString();
        if (view.name == "query") {
          const int pill = differing_at(a + suffix, b + suffix, "pill");
          EXPECT_GE(pill, 0) << (a + suffix).toStdString();
          EXPECT_LT(pill, 10) << (a + suffix).toStdString();
        }
      }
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
