// The window's frame as a person uses it: the real program under Xvfb on the
// test servers, driven with xdotool, read back through the widget tree, the
// files it writes and screenshots.
#include <QColor>
#include <QImage>
#include <QMap>
#include <QRegularExpression>

#include "core/store.h"
#include "core/url.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "theme_pixels.h"
#include "xvfb_app.h"

namespace {

using quarn_test::near_colour;
using quarn_test::theme_token;

using quarn_test::env_or_empty;

// Shell helpers of these cases: the text of a widget, waiting for it, and
// saving a dump or a picture into the case's folder.
const char* const kHelpers = R"SH(
text_of() { widget "$1" | cut -f7-; }
wait_text() {
  for i in $(seq 1 150); do [ "$(text_of "$1")" = "$2" ] && return 0; sleep 0.1; done
  return 1
}
wait_gone() {
  for i in $(seq 1 150); do [ -z "$(widget "$1")" ] && return 0; sleep 0.1; done
  return 1
}
keep() { widgets && cp "$P/widgets" "$T/$1"; }
picture() { "$QUARN_X11_SHOT" "$T/$1.png"; }
)SH";

using Widget = quarn_test::DumpedWidget;

class FrameXvfb : public quarn_test::XvfbApp {
 protected:
  int script(const QString& body, const QStringList& extra) {
    return run(QString::fromUtf8(kHelpers) + body, extra);
  }
  QImage picture(const QString& name) const { return QImage(dir_.filePath(name + ".png")); }
};

// On a production connection the 24 px status bar is in the production
// colour with "PRODUCTION" first; selecting the four cells of a two-by-two
// result sums them; two Ctrl+= show the text-size notice and 120% in the bar,
// whose click returns to 100% and stores it.
TEST_F(FrameXvfb, ProductionStatusBarSelectionSummaryAndTextSize) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const QString body = R"SH(
start
win 'Quarn — Billing' || { kill $pid; exit 90; }
wait_widget status-production || { kill $pid; exit 91; }
wait_widget tab-0 || { kill $pid; exit 92; }
sleep 0.5
xdotool type --delay 15 'SELECT 1 AS a, 2 AS b UNION ALL SELECT 3, 4'
xdotool key ctrl+Return
wait_widget data-grid || { kill $pid; exit 93; }
sleep 0.5
click_widget data-grid
xdotool key ctrl+a
wait_text status-selection '2 rows × 2 cols  ·  Σ 10  ·  avg 2.50  ·  min 1  ·  max 4' || { keep w-fail; kill $pid; exit 94; }
keep w-selection
picture production
shot frame-production-selection-$SHOT_THEME
xdotool key ctrl+equal
xdotool key ctrl+equal
wait_text zoom-toast 'Text size 120%' || { keep w-fail; kill $pid; exit 95; }
keep w-zoom
shot frame-text-size-notice-$SHOT_THEME
wait_text status-zoom-text '120%' || { kill $pid; exit 96; }
# The notice leaves by itself.
wait_gone zoom-toast || { kill $pid; exit 97; }
click_widget status-zoom
has "$XDG_CONFIG_HOME/Quarn-rs/ui.json" '"zoom": 1.0' || { kill $pid; exit 98; }
wait_gone status-zoom || { kill $pid; exit 99; }
# A long statement: the tab turns its spinner and the bar says so; stopped, both go.
click_widget query-editor
xdotool key ctrl+a
xdotool type --delay 15 'SELECT pg_sleep(30)'
xdotool key ctrl+Return
wait_widget tab-busy-0 || { keep w-fail; kill $pid; exit 100; }
wait_widget status-activity-text || { kill $pid; exit 101; }
keep w-busy
shot frame-running-$SHOT_THEME
xdotool key ctrl+period
wait_gone tab-busy-0 || { kill $pid; exit 102; }
wait_gone status-activity-text || { kill $pid; exit 103; }
quit
)SH";
  for (const char* theme : {"dark", "light"}) {
    ASSERT_EQ(
        script(body,
               {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Billing",
                "QUARN_DEV_ENV=production", QString("QUARN_DEV_THEME=") + theme,
                QString("QUARN_DEV_TABS_KEY=frame-prod-") + theme, QString("SHOT_THEME=") + theme}),
        0)
        << theme << "\n"
        << why();
    EXPECT_EQ(read("status").trimmed(), "0") << why();

    const auto w = dump("w-selection");
    ASSERT_TRUE(w.contains("status-bar"));
    const Widget bar = w["status-bar"];
    EXPECT_EQ(bar.h, 24);
    // "PRODUCTION" comes first, before the connection's name; no colour dot.
    ASSERT_TRUE(w.contains("status-production-text"));
    EXPECT_EQ(w["status-production-text"].text, "PRODUCTION");
    EXPECT_LT(w["status-production"].x, w["status-connection-name"].x);
    EXPECT_LT(w["status-production"].x, bar.x + 40);
    EXPECT_EQ(w["status-connection-name"].text, "Billing");
    // The bar is painted in the production colour, measured on the picture.
    const QImage img = picture("production");
    ASSERT_FALSE(img.isNull());
    const QColor prod = theme_token(theme, quarn::theme::PaletteToken::EnvProduction);
    const int mid = bar.x + bar.w / 2;
    EXPECT_TRUE(near_colour(img.pixelColor(mid, bar.y + 12), prod))
        << img.pixelColor(mid, bar.y + 12).name().toStdString() << " vs "
        << prod.name().toStdString();
    // The active connection tab carries the pill too.
    EXPECT_EQ(w["conn-env-0"].text, "PRODUCTION");

    const auto z = dump("w-zoom");
    EXPECT_EQ(z["zoom-toast"].text, "Text size 120%");
    EXPECT_NEAR(z["zoom-toast"].x + z["zoom-toast"].w / 2.0, bar.x + bar.w / 2.0, 2);
    const auto busy = dump("w-busy");
    EXPECT_TRUE(busy["status-activity-text"].text == "Running…" ||
                busy["status-activity-text"].text.startsWith("Fetching… "))
        << busy["status-activity-text"].text.toStdString();
    const QString ui = read(data_dir() + "/ui.json");
    EXPECT_TRUE(ui.contains("\"zoom\": 1.0")) << ui.toStdString();
  }
}

// Five Ctrl+T give five tabs, Ctrl+9 the fifth, a middle click closes one;
// a tab whose grid holds staged edits shows the mark and asks before it
// closes: Cancel keeps the tab and its edits, Discard closes it.
TEST_F(FrameXvfb, TabKeysMiddleClickAndTheQuestionBeforeStagedEditsAreLost) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  ASSERT_FALSE(QStandardPaths::findExecutable("psql").isEmpty()) << "psql is missing";
  const QString body = R"SH(
psql "$QUARN_TEST_PG_URL" -qc "DROP TABLE IF EXISTS frame_staged; CREATE TABLE frame_staged (id int PRIMARY KEY, v int); INSERT INTO frame_staged VALUES (1, 10), (2, 20)" || exit 80
start
win 'Quarn — Sandbox' || { kill $pid; exit 90; }
wait_widget tab-0 || { kill $pid; exit 91; }
xdotool key ctrl+w
wait_gone tab-0 || { kill $pid; exit 92; }
keep w-none
for i in 1 2 3 4 5; do xdotool key ctrl+t; sleep 0.2; done
wait_widget tab-4 || { kill $pid; exit 93; }
xdotool key ctrl+1
sleep 0.3
xdotool key ctrl+9
sleep 0.5
keep w-five
picture five
# A double click renames a query tab.
line=$(widget tab-2); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
xdotool mousemove $((x + 30)) $((y + 15)) click --repeat 2 1
wait_text m-title 'Rename query tab' || { keep w-fail; kill $pid; exit 120; }
keep w-rename
xdotool type --delay 15 'Orders'
xdotool key Return
wait_text tab-2 'Orders' || { keep w-fail; kill $pid; exit 121; }
click_widget tab-1 2
wait_gone tab-4 || { kill $pid; exit 94; }
keep w-four
xdotool key ctrl+9
# Staged edits in the active tab.
sleep 0.5
xdotool type --delay 15 'SELECT id, v FROM frame_staged ORDER BY id'
xdotool key ctrl+Return
wait_widget data-grid || { kill $pid; exit 95; }
for i in $(seq 1 100); do text_of pill | grep -q '^editable' && break; sleep 0.1; done
line=$(widget data-grid); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
# The first row's id, then its second column.
xdotool mousemove $((x + 60)) $((y + 42)) click 1
sleep 0.3
xdotool key Right
xdotool type '9'
sleep 0.3
xdotool key Return
wait_text edit-count '1 change' || { keep w-fail; kill $pid; exit 96; }
wait_text tab-x-3 '•' || { keep w-fail; kill $pid; exit 97; }
shot frame-staged-mark-dark
xdotool key ctrl+w
wait_text m-title 'Discard 1 staged change?' || { keep w-fail; kill $pid; exit 98; }
shot frame-discard-question-dark
click_widget m-cancel
wait_gone m-title || { kill $pid; exit 99; }
keep w-cancelled
# Disconnecting and quitting ask the same; Cancel keeps everything.
click_widget conn-x-0
wait_text m-title 'Discard 1 staged change?' || { kill $pid; exit 110; }
click_widget m-cancel
wait_gone m-title || { kill $pid; exit 111; }
xdotool key ctrl+q
wait_text m-title 'Discard 1 staged change?' || { kill $pid; exit 112; }
click_widget m-cancel
wait_gone m-title || { kill $pid; exit 113; }
kill -0 $pid || exit 114
keep w-still
# The middle button asks the same; Discard closes it.
click_widget tab-3 2
wait_text m-title 'Discard 1 staged change?' || { kill $pid; exit 100; }
click_widget m-ok
wait_gone tab-3 || { kill $pid; exit 101; }
keep w-discarded
quit
)SH";
  ASSERT_EQ(script(body, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Sandbox",
                          "QUARN_DEV_THEME=dark", "QUARN_DEV_TABS_KEY=frame-tabs"}),
            0)
      << why();

  EXPECT_FALSE(dump("w-none").contains("tab-0"));
  EXPECT_TRUE(dump("w-none").contains("tab-plus")) << "an empty strip keeps its + button";
  const auto five = dump("w-five");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(five.contains(QString("tab-%1").arg(i))) << i;
  EXPECT_FALSE(five.contains("tab-5"));
  EXPECT_EQ(five["tab-4"].text, "Query 6");
  // Ctrl+9 made the fifth active: its top edge carries the accent bar.
  const QImage img = picture("five");
  ASSERT_FALSE(img.isNull());
  const QColor accent = theme_token("dark", quarn::theme::PaletteToken::Accent);
  for (int i = 0; i < 5; ++i) {
    const Widget t = five[QString("tab-%1").arg(i)];
    EXPECT_EQ(near_colour(img.pixelColor(t.x + t.w / 2, t.y), accent), i == 4) << "tab " << i;
  }
  // The middle click closed the second; the others moved down.
  const auto four = dump("w-four");
  QStringList titles;
  for (int i = 0; i < 4; ++i) titles << four[QString("tab-%1").arg(i)].text;
  EXPECT_EQ(titles, QStringList({"Query 2", "Orders", "Query 5", "Query 6"}));
  EXPECT_EQ(dump("w-rename")["m-rename"].text, "Query 4");
  // Cancel kept the tab and its staged edit.
  const auto kept = dump("w-cancelled");
  EXPECT_EQ(kept["tab-3"].text, "Query 6");
  EXPECT_EQ(kept["edit-count"].text, "1 change");
  EXPECT_EQ(kept["tab-x-3"].text, "•");
  const auto still = dump("w-still");
  EXPECT_EQ(still["conn-tab-0"].text, "Sandbox");
  EXPECT_EQ(still["edit-count"].text, "1 change");
  const auto gone = dump("w-discarded");
  EXPECT_FALSE(gone.contains("tab-3"));
  EXPECT_TRUE(gone.contains("tab-2"));
}

// Dragging the sidebar's handle far right leaves it 480 px wide, far left
// 200 px, measured on pictures of the window.
TEST_F(FrameXvfb, SidebarHandleDragsBetween200And480) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const QString body = R"SH(
start
win 'Quarn — Sandbox' || { kill $pid; exit 90; }
wait_widget sidebar-drag || { kill $pid; exit 91; }
sleep 0.5
keep w-start
drag() {
  line=$(widget sidebar-drag); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
  xdotool mousemove $((x + 2)) $((y + 200)) mousedown 1
  for s in 1 2 3 4 5 6; do xdotool mousemove $((x + 2 + $1 * s / 6)) $((y + 200)); sleep 0.05; done
  xdotool mouseup 1
  sleep 0.5
}
drag 700
picture wide
keep w-wide
drag -700
picture narrow
keep w-narrow
# Hidden, the rail offers to show it again.
xdotool key ctrl+b
wait_gone sidebar || { kill $pid; exit 92; }
wait_widget rail-open-sidebar || { kill $pid; exit 93; }
click_widget rail-open-sidebar
wait_widget sidebar || { kill $pid; exit 94; }
wait_gone rail-open-sidebar || { kill $pid; exit 95; }
keep w-shown
quit
)SH";
  ASSERT_EQ(script(body, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Sandbox",
                          "QUARN_DEV_THEME=dark", "QUARN_DEV_TABS_KEY=frame-drag"}),
            0)
      << why();
  const QColor panel = theme_token("dark", quarn::theme::PaletteToken::BgPanel);
  const QColor border = theme_token("dark", quarn::theme::PaletteToken::Border);
  // The sidebar's top margin, where only its container paints: a run of the
  // panel colour from the rail's edge, closed by the container's border.
  auto measured = [&](const char* name, const char* dump_name) {
    const QImage img = picture(name);
    const Widget side = dump(dump_name)["sidebar"];
    const int y = side.y + 3;
    int x = side.x;
    while (x < img.width() && near_colour(img.pixelColor(x, y), panel)) ++x;
    EXPECT_TRUE(near_colour(img.pixelColor(x, y), border)) << name;
    return x + 1 - side.x;
  };
  EXPECT_EQ(dump("w-start")["sidebar"].w, 264);
  EXPECT_EQ(measured("wide", "w-wide"), 480);
  EXPECT_EQ(measured("narrow", "w-narrow"), 200);
  // Shown again, it keeps the width it had.
  EXPECT_EQ(dump("w-shown")["sidebar"].w, 200);
}

// The window has no system caption: its own caption bar moves it, a double
// click maximises and restores it, an edge resizes it and its close button
// ends the program.
TEST_F(FrameXvfb, CaptionBarMovesMaximisesResizesAndCloses) {
  const QString body = R"SH(
start
win 'Quarn' || { kill $pid; exit 90; }
wait_widget search-btn || { kill $pid; exit 91; }
sleep 0.5
# The main window: the shown one of that title.
w=$(xdotool search --onlyvisible --name '^Quarn$' | head -1)
xdotool getwindowgeometry --shell "$w" > "$T/g-start"
line=$(widget search-btn); sx=$(echo "$line" | cut -f2); sy=$(echo "$line" | cut -f3)
# The free caption left of the search field.
cx=$((sx - 60)); cy=$((sy + 15))
xdotool mousemove $cx $cy mousedown 1
for s in 1 2 3 4 5; do xdotool mousemove $((cx - 20 * s)) $((cy + 10 * s)); sleep 0.05; done
xdotool mouseup 1
sleep 0.5
xdotool getwindowgeometry --shell "$w" > "$T/g-moved"
line=$(widget search-btn); sx=$(echo "$line" | cut -f2); sy=$(echo "$line" | cut -f3)
wait_width() {
  for i in $(seq 1 100); do
    xdotool getwindowgeometry --shell "$w" > "$T/$2"
    grep -q "^WIDTH=$1\$" "$T/$2" && return 0
    sleep 0.1
  done
  return 1
}
xdotool mousemove $((sx - 60)) $((sy + 15)) click --repeat 2 1
wait_width 1600 g-max
line=$(widget search-btn); sx=$(echo "$line" | cut -f2); sy=$(echo "$line" | cut -f3)
xdotool mousemove $((sx - 60)) $((sy + 15)) click --repeat 2 1
wait_width 1440 g-restored
# The right edge, dragged 100 px further.
. "$T/g-restored"
xdotool mousemove $((X + WIDTH - 2)) $((Y + 300)) mousedown 1
for s in 1 2 3 4 5; do xdotool mousemove $((X + WIDTH - 2 + 20 * s)) $((Y + 300)); sleep 0.05; done
xdotool mouseup 1
sleep 0.5
xdotool getwindowgeometry --shell "$w" > "$T/g-wider"
click_widget window-close
wait $pid
echo $? > "$T/status"
)SH";
  ASSERT_EQ(script(body, {"QUARN_DEV_THEME=dark"}), 0) << why();
  auto geometry = [&](const char* name) {
    QMap<QString, int> g;
    for (const QString& line : read(name).split('\n', Qt::SkipEmptyParts)) {
      const auto at = line.indexOf('=');
      g[line.left(at)] = line.mid(at + 1).toInt();
    }
    return g;
  };
  const auto start = geometry("g-start");
  const auto moved = geometry("g-moved");
  EXPECT_EQ(start["WIDTH"], 1440);
  EXPECT_EQ(moved["X"] - start["X"], -100);
  EXPECT_EQ(moved["Y"] - start["Y"], 50);
  EXPECT_EQ(geometry("g-max")["WIDTH"], 1600);
  EXPECT_EQ(geometry("g-max")["HEIGHT"], 1000);
  EXPECT_EQ(geometry("g-restored")["WIDTH"], 1440);
  EXPECT_EQ(geometry("g-wider")["WIDTH"], 1540);
  EXPECT_EQ(read("status").trimmed(), "0");
}

// The caption's theme button on a fresh window: the first real click
// switches the theme, from either one, and the window is drawn in it.
TEST_F(FrameXvfb, TheThemeButtonSwitchesOnItsFirstClick) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const QString body = R"SH(
ui="$XDG_CONFIG_HOME/Quarn-rs/ui.json"
start
win 'Quarn — Look' || { kill $pid; exit 90; }
wait_widget query-editor || { kill $pid; exit 91; }
click_widget theme || { kill $pid; exit 92; }
has "$ui" "\"mode\": \"$WANT\"" || { kill $pid; exit 93; }
xdotool mousemove 1590 990
sleep 0.3
keep after.widgets
picture after
shot "theme-button-first-click-$WANT"
quit
)SH";
  for (const auto& [start, want] : {std::pair{"dark", "light"}, std::pair{"light", "dark"}}) {
    SCOPED_TRACE(start);
    QDir(data_dir()).removeRecursively();
    QDir().mkpath(data_dir());
    ASSERT_EQ(script(body, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Look",
                            QString("QUARN_DEV_THEME=") + start, QString("WANT=") + want}),
              0)
        << why();
    // The caption is painted in the new theme's panel colour.
    const QImage after = picture("after");
    ASSERT_FALSE(after.isNull());
    const Widget caption = dump("after.widgets")["caption-bar"];
    ASSERT_GT(caption.w, 0);
    const QColor seen = after.pixelColor(caption.x + 4, caption.y + 2);
    EXPECT_TRUE(near_colour(seen, theme_token(want, quarn::theme::PaletteToken::BgPanel)))
        << seen.name().toStdString();
  }
}

// Pictures of the whole window with two connections open, one of them
// production, in three themes.
TEST_F(FrameXvfb, TwoConnectionsInThreeThemes) {
  const std::string pg = env_or_empty("QUARN_TEST_PG_URL");
  const std::string my = env_or_empty("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(pg.empty() || my.empty()) << "the test servers are not set";
  auto parsed = quarn::core::parse_connection_url(my);
  ASSERT_TRUE(parsed);
  // The MariaDB connection is saved; its password is typed at the prompt.
  const QString store = data_dir() + "/connections.json";
  parsed->config.name = "Shop (MariaDB)";
  parsed->config.color = "#22C55E";
  parsed->config.environment = quarn::core::Environment::Development;
  parsed->config.save_password = false;
  {
    auto file = quarn::core::load_store_file(store.toStdString());
    ASSERT_TRUE(quarn::core::save_connection(*file, parsed->config));
  }
  const QString body = R"SH(
start
win 'Quarn — Billing' || { kill $pid; exit 90; }
wait_widget tab-0 || { kill $pid; exit 91; }
click_widget conn-plus
wait_widget conn-0 || { kill $pid; exit 92; }
keep w-manager
line=$(widget conn-0); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
xdotool mousemove $((x + 40)) $((y + 10)) click --repeat 2 1
wait_widget pw-input || { keep w-fail; kill $pid; exit 93; }
click_widget pw-input
xdotool type --delay 10 "$PW"
xdotool key Return
wait_widget conn-tab-1 || { keep w-fail; kill $pid; exit 94; }
# The production connection is the active one in the pictures.
click_widget conn-tab-0
sleep 1
keep w-two
shot "frame-two-connections-$SHOT_THEME"
quit
)SH";
  for (const char* theme : {"dark", "light", "Burnt Black"}) {
    QString shot_name = QString(theme).toLower().replace(' ', '-');
    ASSERT_EQ(
        script(body, {"QUARN_DEV_URL=" + QString::fromStdString(pg), "QUARN_DEV_NAME=Billing",
                      "QUARN_DEV_ENV=production", QString("QUARN_DEV_THEME=") + theme,
                      "QUARN_DEV_TABS_KEY=frame-two",
                      "PW=" + QString::fromStdString(parsed->password), "SHOT_THEME=" + shot_name}),
        0)
        << theme << "\n"
        << why();
    const auto w = dump("w-two");
    EXPECT_EQ(w["conn-tab-0"].text, "Billing") << theme;
    EXPECT_EQ(w["conn-tab-1"].text, "Shop (MariaDB)") << theme;
    EXPECT_EQ(w["conn-env-0"].text, "PRODUCTION") << theme;
    EXPECT_EQ(w["conn-env-1"].text, "DEV") << theme;
    EXPECT_EQ(w["status-production-text"].text, "PRODUCTION") << theme;
    // Over the connection manager: no tab strip, no inspector toggle, and the
    // status bar in its usual colours.
    const auto m = dump("w-manager");
    EXPECT_FALSE(m.contains("tabstrip")) << theme;
    EXPECT_FALSE(m.contains("toggle-inspector")) << theme;
    EXPECT_FALSE(m.contains("status-production")) << theme;
    EXPECT_TRUE(m.contains("conn-tab-0")) << theme;
  }
}

}  // namespace
