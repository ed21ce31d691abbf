// The settings page in the real program under Xvfb, driven with xdotool:
// the text-size buttons and a theme card write "ui.json", the Keyboard page
// lists its rows, "Reveal" asks the desktop to open the data folder, and a
// picture of every page is kept in a dark and a light theme.
#include <gtest/gtest.h>

#include "xvfb_app.h"

namespace {

using quarn_test::XvfbApp;

// Opens the settings with Ctrl+, and shows page $1.
const char* const kSettingsHelpers = R"SH(
U="$XDG_CONFIG_HOME/Quarn-rs/ui.json"
is_on() {
  for i in $(seq 1 100); do widget "$1" | grep -q '	on$' && return 0; sleep 0.1; done
  return 1
}
open_settings() {
  xdotool key ctrl+comma
  wait_widget settings-view || return 1
}
show_page() {
  click_widget "set-nav-$1" || return 1
  is_on "set-nav-$1"
}
)SH";

class SettingsXvfb : public XvfbApp {
 protected:
  int run_settings(const QString& script) { return run(QString(kSettingsHelpers) + script); }
};

TEST_F(SettingsXvfb, TextSizeButtonsWriteTheSettingsFile) {
  const int status = run_settings(R"SH(
zoom_case() {
  printf '{"zoom": %s}' "$1" > "$U"
  start; win Quarn || exit 10
  open_settings || exit 11
  show_page 1 || exit 12
  rm -f "$U"
  click_widget "$2" || exit 13
  has "$U" "\"zoom\": $3$" || { cp "$U" "$T/last-ui.json" 2>/dev/null; exit 14; }
  widget zoom-size | cut -f7 > "$T/size-$4"
  quit
}
zoom_case 1.05 z+ 1.2 a
zoom_case 1.05 z- 0.9 b
zoom_case 2.5 z+ 2.5 c
exit 0
)SH");
  ASSERT_EQ(status, 0) << why() << read("last-ui.json").toStdString();
  EXPECT_EQ(read("size-a").trimmed(), "120%");
  EXPECT_EQ(read("size-b").trimmed(), "90%");
  EXPECT_EQ(read("size-c").trimmed(), "250%");
}

TEST_F(SettingsXvfb, ThemesKeyboardRevealAndPicturesOfEveryPage) {
  const int status = run_settings(R"SH(
mkdir -p "$T/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/revealed"\n' "$T" > "$T/bin/xdg-open"
chmod +x "$T/bin/xdg-open"
export PATH="$T/bin:$PATH"
start; win Quarn || exit 10

# From the command palette's entry.
xdotool key ctrl+k
wait_widget palette-input || exit 11
xdotool type --delay 40 "Settings"
sleep 0.3
xdotool key Return
wait_widget settings-view || exit 12

for p in 0 1 2 3; do
  show_page $p || exit 13
  shot "settings-$p-dark"
done

show_page 0 || exit 14
click_widget theme-3 || exit 15
has "$U" '"dark_theme": "Graphite"' || exit 16
has "$U" '"mode": "dark"' || exit 17
is_on theme-3 || exit 18

show_page 2 || exit 19
widgets && cp "$P/widgets" "$T/keyboard"

show_page 3 || exit 20
click_widget reveal-data || exit 21
has "$T/revealed" "Quarn-rs" || exit 22

show_page 0 || exit 23
click_widget th-light || exit 24
has "$U" '"mode": "light"' || exit 25
is_on th-light || exit 26
for p in 0 1 2 3; do
  show_page $p || exit 27
  shot "settings-$p-light"
done

# Closed with Escape, opened again with Ctrl+, on the page chosen last.
xdotool key Escape
for i in $(seq 1 50); do [ -z "$(widget settings-view)" ] && break; sleep 0.1; done
[ -z "$(widget settings-view)" ] || exit 28
open_settings || exit 29
is_on set-nav-3 || exit 30
quit
exit 0
)SH");
  ASSERT_EQ(status, 0) << why();
  EXPECT_EQ(read("status").trimmed(), "0");

  // The Keyboard page's rows, read from the window.
  const QStringList lines = read("keyboard").split('\n');
  QStringList labels;
  QStringList chips;
  for (const QString& line : lines) {
    const QStringList f = line.split('\t');
    if (f.size() < 7) continue;
    if (f[0].startsWith("shortcut-label-")) labels << f[6];
    if (f[0].startsWith("shortcut-key-")) chips << f[6];
  }
  ASSERT_EQ(labels.size(), 21) << labels.join(" | ").toStdString();
  EXPECT_EQ(labels.first(), "Run statement");
  EXPECT_EQ(labels.last(), "Settings");
  EXPECT_TRUE(chips.contains("Ctrl+Alt+C"));
  EXPECT_TRUE(chips.contains("Ctrl+0")) << "the text-size reset is listed";
  for (const QString& chip : chips) {
    EXPECT_FALSE(chip.contains(QChar(0x2318)) || chip.contains(QChar(0x2325)))
        << chip.toStdString();
  }

  // The desktop was asked to open the data folder itself.
  EXPECT_EQ(read("revealed").trimmed(), "file://" + data_dir()) << read("revealed").toStdString();
}

}  // namespace
