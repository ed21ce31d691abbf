// The caption bar and the tab strip at the program's default window size
// with three connections of long names and nine tabs open, as a person
// meets them under Xvfb: read back from the widget tree and the window
// check, clicked with xdotool, pictured in the dark, the light and the
// "Burnt Black" theme.
#include <QColor>
#include <QImage>
#include <QMap>
#include <QRect>
#include <QStringList>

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
using Widget = quarn_test::DumpedWidget;

const char* const kHelpers = R"SH(
keep() { widgets && cp "$P/widgets" "$T/$1"; }
keep_check() { probe_ask check && cp "$P/check" "$T/$1"; }
picture() { "$QUARN_X11_SHOT" "$T/$1.png"; }
fail() { widgets; cp "$P/widgets" "$T/failed"; shot "frame-fit-failed-$1"; kill $pid; exit "$1"; }
wait_text() {
  for i in $(seq 1 150); do [ "$(text_of "$1")" = "$2" ] && return 0; sleep 0.1; done
  return 1
}
# Double-clicks the manager's row of the saved connection NAME and types its
# password at the prompt.
open_saved() {
  widgets
  line=$(grep "^conn-[0-9]*	" "$P/widgets" | grep -F -- "$1" | head -1)
  [ -n "$line" ] || return 1
  x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
  xdotool mousemove $((x + 40)) $((y + 10)) click --repeat 2 1
  wait_widget pw-input || return 1
  click_widget pw-input
  xdotool type --delay 10 "$2"
  xdotool key Return
}
# Presses the row ROW's arrow SIDE until it dims: the row's end shows.
scroll_end() {
  for i in $(seq 1 15); do
    line=$(widget "$1-$2"); [ -n "$line" ] || return 1
    [ "$(echo "$line" | cut -f6)" = 1 ] || return 0
    click_widget "$1-$2"
    sleep 0.2
  done
  return 1
}
# Rests the pointer on the middle of widget NAME until its tooltip shows.
hover_tip() {
  xdotool mousemove 1590 990
  sleep 0.3
  line=$(widget "$1"); [ -n "$line" ] || return 1
  x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
  w=$(echo "$line" | cut -f4); h=$(echo "$line" | cut -f5)
  xdotool mousemove $((x + w / 2)) $((y + h / 2))
  wait_widget qtooltip_label
}
)SH";

const char* const kLongTitle = "Monthly revenue by region and product line";
const char* const kFirstName = "Sample PostgreSQL analytics warehouse 01";
const char* const kMariaName = "Test MariaDB storefront orders replica AB";
const char* const kThirdName = "Reporting PostgreSQL read replica east 2";

class FrameFitXvfb : public quarn_test::XvfbApp {
 protected:
  // The lines of a dump or a check that start with `tag`, split at tabs.
  QList<QStringList> lines(const QString& name, const QString& tag) const {
    QList<QStringList> out;
    for (const QString& line : read(name).split('\n', Qt::SkipEmptyParts)) {
      if (line.startsWith(tag + "\t")) out << line.split('\t');
    }
    return out;
  }
  QStringList menu_titles(const QString& check) const {
    QStringList out;
    for (const QStringList& f : lines(check, "@menubar")) out << f[1];
    return out;
  }
  QList<QRect> menu_boxes(const QString& check) const {
    QList<QRect> out;
    for (const QStringList& f : lines(check, "@menubar")) {
      out << QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt());
    }
    return out;
  }
  // Whether a dumped widget is enabled.
  bool enabled(const QString& name, const QString& widget) const {
    const auto found = lines(name, widget);
    return !found.isEmpty() && found.first().value(5) == "1";
  }
  // The check's "@text" line of the widget named `widget`: its box's width
  // and the width its whole text needs.
  struct TextFit {
    int width = -1;
    int need = -1;
    QString text;
  };
  TextFit text_fit(const QString& check, const QString& widget) const {
    for (const QString& line : read(check).split('\n', Qt::SkipEmptyParts)) {
      const QStringList f = line.split('\t');
      if (f.size() < 10 || f[0] != "@text" || !f[1].endsWith("#" + widget)) continue;
      return {f[4].toInt(), f[6].section('x', 0, 0).toInt(), f.mid(9).join('\t')};
    }
    return {};
  }
  static QRect box(const Widget& w) { return {w.x, w.y, w.w, w.h}; }
  static int right(const Widget& w) { return w.x + w.w; }
  QImage picture(const QString& name) const { return QImage(dir_.filePath(name + ".png")); }
};

// Three connections with 40-character names and nine tabs at 1440 × 900,
// sidebar and inspector shown: the eight menus keep their room, names and
// titles shorten with an ellipsis before their badges and close boxes to a
// readable width and show whole in their tooltips, both rows show by their
// arrows that they scroll, the arrows bring the first items back, and a
// newly active tab or connection is scrolled into view.
TEST_F(FrameFitXvfb, ThreeLongConnectionsAndNineTabsAtTheDefaultSize) {
  const std::string pg = env_or_empty("QUARN_TEST_PG_URL");
  const std::string my = env_or_empty("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(pg.empty() || my.empty()) << "the test servers are not set";
  auto maria = quarn::core::parse_connection_url(my);
  auto replica = quarn::core::parse_connection_url(pg);
  ASSERT_TRUE(maria && replica);
  maria->config.name = kMariaName;
  maria->config.color = "#22C55E";
  maria->config.environment = quarn::core::Environment::Development;
  maria->config.save_password = false;
  replica->config.name = kThirdName;
  replica->config.color = "#F59E0B";
  replica->config.environment = quarn::core::Environment::Staging;
  replica->config.read_only = true;
  replica->config.save_password = false;
  {
    auto file = quarn::core::load_store_file((data_dir() + "/connections.json").toStdString());
    ASSERT_TRUE(quarn::core::save_connection(*file, maria->config));
    ASSERT_TRUE(quarn::core::save_connection(*file, replica->config));
  }
  const QString body = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Sample' || fail 90
wait_widget tab-0 || fail 91
click_widget conn-plus
wait_widget conn-0 || fail 92
open_saved 'Test MariaDB' "$MY_PW" || fail 93
wait_widget conn-tab-1 || fail 94
click_widget conn-plus
wait_widget conn-0 || fail 95
open_saved 'Reporting PostgreSQL' "$PG_PW" || fail 96
wait_widget conn-tab-2 || fail 97
wait_text status-connection-name "$THIRD" || fail 98
sleep 0.5
keep w-three
# The first connection lies left of the view: the arrow brings it back.
scroll_end conn-row left || fail 99
keep w-conn-start
click_widget conn-tab-0
wait_text status-connection-name "$FIRST" || fail 100
for i in 1 2 3 4 5 6 7; do xdotool key ctrl+t; sleep 0.2; done
wait_widget tab-7 || fail 101
# The newest tab takes a long title.
line=$(widget tab-7); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
xdotool mousemove $((x + 30)) $((y + 15)) click --repeat 2 1
wait_text m-title 'Rename query tab' || fail 102
xdotool type --delay 10 "$LONG"
xdotool key Return
wait_text tab-7 "$LONG" || fail 103
click_widget rail-server
wait_text tab-8 'Server' || fail 104
xdotool mousemove 1590 990
sleep 0.5
keep w-crowded
keep_check c-crowded
shot "frame-fit-crowded-$SHOT_THEME"
hover_tip tab-title-7 || fail 105
keep w-tab-tip
hover_tip conn-name-0 || fail 106
keep w-conn-tip
xdotool mousemove 1590 990
# Back to the first tab by the arrow, then a click on it.
scroll_end tabstrip-scroll left || fail 107
keep w-tabs-start
click_widget tab-0
xdotool mousemove 1590 990
sleep 0.5
keep w-first-tab
picture first-tab
shot "frame-fit-first-tab-$SHOT_THEME"
# Ctrl+9 makes the last tab active: it comes into view by itself.
xdotool key ctrl+9
sleep 0.5
keep w-last-tab
# The last connection, by the other arrow.
scroll_end conn-row right || fail 108
click_widget conn-tab-2
wait_text status-connection-name "$THIRD" || fail 109
xdotool mousemove 1590 990
sleep 0.5
keep w-third
shot "frame-fit-third-connection-$SHOT_THEME"
quit
)SH";
  for (const char* theme : {"dark", "light", "Burnt Black"}) {
    SCOPED_TRACE(theme);
    const QString shot_name = QString(theme).toLower().replace(' ', '-');
    ASSERT_EQ(
        run(body, {"QUARN_DEV_URL=" + QString::fromStdString(pg),
                   QString("QUARN_DEV_NAME=") + kFirstName, "QUARN_DEV_ENV=development",
                   QString("QUARN_DEV_THEME=") + theme, "QUARN_DEV_TABS_KEY=frame-fit-" + shot_name,
                   "MY_PW=" + QString::fromStdString(maria->password),
                   "PG_PW=" + QString::fromStdString(replica->password),
                   QString("FIRST=") + kFirstName, QString("THIRD=") + kThirdName,
                   QString("LONG=") + kLongTitle, "SHOT_THEME=" + shot_name}),
        0)
        << read("failed").toStdString() << why();
    EXPECT_EQ(read("status").trimmed(), "0") << why();

    // Opened last, the third connection was scrolled into view.
    const auto three = dump("w-three");
    EXPECT_TRUE(box(three["conn-row-view"]).contains(box(three["conn-tab-2"])));
    EXPECT_TRUE(enabled("w-three", "conn-row-left"));
    const auto conn_start = dump("w-conn-start");
    EXPECT_TRUE(box(conn_start["conn-row-view"]).contains(box(conn_start["conn-tab-0"])));
    EXPECT_FALSE(enabled("w-conn-start", "conn-row-left"));

    // Every menu keeps its title in the caption, left of the connections.
    const auto w = dump("w-crowded");
    EXPECT_EQ(menu_titles("c-crowded"), QStringList({"Quarn", "File", "Edit", "View", "Query",
                                                     "Database", "Window", "Help"}));
    for (const QRect& m : menu_boxes("c-crowded")) {
      EXPECT_LE(m.right(), w["conn-row"].x) << m.x();
    }
    // Names shorten before their badges and close boxes, each keeping
    // about eight characters, and the chips lie side by side.
    for (int i = 0; i < 3; ++i) {
      const QString n = QString::number(i);
      const Widget name = w["conn-name-" + n];
      const Widget pill = w["conn-env-" + n];
      const Widget x = w["conn-x-" + n];
      EXPECT_EQ(w["conn-tab-" + n].text.size(), 40 + (i == 1)) << i;
      EXPECT_LE(right(name), pill.x) << i;
      EXPECT_LE(right(pill), x.x) << i;
      EXPECT_TRUE(box(w["conn-tab-" + n]).contains(box(x))) << i;
      const TextFit fit = text_fit("c-crowded", "conn-name-" + n);
      ASSERT_GT(fit.need, 0) << i;
      EXPECT_LT(fit.width, fit.need) << "a 40-character name is shortened here " << i;
      EXPECT_GE(fit.width * fit.text.size(), 8 * fit.need) << i;
      if (i > 0) {
        EXPECT_LE(right(w["conn-tab-" + QString::number(i - 1)]), w["conn-tab-" + n].x);
      }
    }
    EXPECT_EQ(w["conn-env-2"].text, "STAGING");
    // Nothing in the two rows is cut or drawn too faint, the badges on
    // the active and the other chips included.
    for (const QStringList& f : lines("c-crowded", "@fault")) {
      const QString who = f.value(2);
      EXPECT_FALSE(who.contains("#conn-") || who.contains("#tab") ||
                   who.contains("#kit-app-menu-bar") || who.contains("#search-btn"))
          << f.join(' ').toStdString();
    }
    EXPECT_TRUE(box(w["conn-row-view"]).contains(box(w["conn-tab-0"])));
    EXPECT_LE(right(w["conn-row"]), w["search-btn"].x);

    // Tabs: titles before their close boxes, at most 220 wide; the short
    // ones whole, the long one shortened to a readable width; the active
    // server tab in view with the + button, the strip's arrows shown.
    const QRect tab_view = box(w["tabstrip-scroll-view"]);
    ASSERT_TRUE(tab_view.contains(box(w["tab-7"])));
    for (int i = 0; i < 9; ++i) {
      const QString n = QString::number(i);
      const Widget tab = w["tab-" + n];
      EXPECT_LE(tab.w, 220) << i;
      EXPECT_LE(right(w["tab-title-" + n]), w["tab-x-" + n].x) << i;
      // The check reads the texts in view.
      if (!tab_view.contains(box(tab))) continue;
      const TextFit fit = text_fit("c-crowded", "tab-title-" + n);
      ASSERT_GT(fit.need, 0) << i;
      if (i == 7) {
        EXPECT_LT(fit.width, fit.need);
        EXPECT_GE(fit.width * fit.text.size(), 8 * fit.need);
      } else {
        EXPECT_GE(fit.width + 1, fit.need) << "\"" << fit.text.toStdString() << "\" is whole";
      }
    }
    EXPECT_EQ(w["tab-title-8"].text, "Server");
    EXPECT_TRUE(tab_view.contains(box(w["tab-8"])));
    EXPECT_TRUE(tab_view.contains(box(w["tab-plus"])));
    EXPECT_FALSE(tab_view.contains(box(w["tab-0"])));
    EXPECT_TRUE(enabled("w-crowded", "tabstrip-scroll-left"));

    // The shortened texts show whole in their tooltips.
    EXPECT_EQ(dump("w-tab-tip")["qtooltip_label"].text, kLongTitle);
    EXPECT_EQ(dump("w-conn-tip")["qtooltip_label"].text, kFirstName);

    // The arrow brought the first tab back; a click made it active: its
    // top edge carries the accent bar, the last tab's does not.
    const auto start = dump("w-tabs-start");
    EXPECT_TRUE(box(start["tabstrip-scroll-view"]).contains(box(start["tab-0"])));
    EXPECT_FALSE(enabled("w-tabs-start", "tabstrip-scroll-left"));
    EXPECT_TRUE(enabled("w-tabs-start", "tabstrip-scroll-right"));
    const auto first = dump("w-first-tab");
    const QImage img = picture("first-tab");
    ASSERT_FALSE(img.isNull());
    const QColor accent = theme_token(theme, quarn::theme::PaletteToken::Accent);
    const Widget t0 = first["tab-0"];
    EXPECT_TRUE(near_colour(img.pixelColor(t0.x + t0.w / 2, t0.y), accent))
        << img.pixelColor(t0.x + t0.w / 2, t0.y).name().toStdString();
    const Widget t1 = first["tab-1"];
    EXPECT_FALSE(near_colour(img.pixelColor(t1.x + t1.w / 2, t1.y), accent));
    const auto last = dump("w-last-tab");
    EXPECT_TRUE(box(last["tabstrip-scroll-view"]).contains(box(last["tab-8"])));

    // The third connection, picked after the arrow, is active and in view.
    const auto third = dump("w-third");
    EXPECT_EQ(third["status-connection-name"].text, kThirdName);
    EXPECT_TRUE(box(third["conn-row-view"]).contains(box(third["conn-tab-2"])));
    EXPECT_FALSE(enabled("w-third", "conn-row-right"));
  }
}

}  // namespace
