// The query tab's toolbar in the real window under Xvfb, at 1440 and 1600 px
// with the sidebar and the row inspector open at their default widths: every
// button and both chips lie inside the bar without overlapping, the chips
// are never squeezed (their widths stay the same however full the bar is),
// and the labels that give way go before the chips do.
#include <gtest/gtest.h>

#include <QStringList>
#include <map>

#include "xvfb_app.h"

namespace {

using quarn_test::env_or_empty;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  QString text;
};

// The widgets of a dump by name (the first of each name).
std::map<QString, Box> boxes(const QString& dump) {
  std::map<QString, Box> out;
  for (const QString& line : dump.split('\n', Qt::SkipEmptyParts)) {
    const QStringList f = line.split('\t');
    if (f.size() < 7 || out.contains(f[0])) continue;
    out[f[0]] = Box{f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt(), f[6]};
  }
  return out;
}

const char* const kBar[] = {"run",        "run-all", "stop",   "format", "explain", "join-builder",
                            "save-query", "library", "ask-ai", "limit",  "dbchip"};

class QueryToolbarXvfb : public quarn_test::XvfbApp {};

TEST_F(QueryToolbarXvfb, TheBarFitsAt1440And1600WithBothSidePanels) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("QUARN_PROBE_PLUGINS"));
  const QString script = R"SH(
save() { widgets && cp "$P/widgets" "$T/$1"; }
start
win 'Quarn — Bar' || { kill $pid; exit 90; }
sleep 1
wait_widget dbchip || { kill $pid; exit 91; }
eval $(xdotool getwindowgeometry --shell "$w")
echo "$WIDTH" > "$T/width_first"
save idle_1440
shot "query-toolbar-1440-$SHOT_THEME"
xdotool type --delay 10 'SELECT pg_sleep(4)'
xdotool key ctrl+Return
wait_widget running || { kill $pid; exit 92; }
sleep 1.2
save running_1440
shot "query-toolbar-1440-running-$SHOT_THEME"
xdotool windowsize "$w" 1600 1000
sleep 1
eval $(xdotool getwindowgeometry --shell "$w")
echo "$WIDTH" > "$T/width_second"
save running_1600
for i in $(seq 1 100); do [ -z "$(widget running)" ] && break; sleep 0.1; done
sleep 0.5
save idle_1600
shot "query-toolbar-1600-$SHOT_THEME"
quit
)SH";
  for (const char* theme : {"dark", "light"}) {
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Bar",
                           QString("QUARN_DEV_TABS_KEY=bar-") + theme,
                           QString("QUARN_DEV_THEME=") + theme, QString("SHOT_THEME=") + theme}),
              0)
        << why();
    EXPECT_EQ(read("width_first").trimmed(), "1440");
    EXPECT_EQ(read("width_second").trimmed(), "1600");
    std::map<QString, int> chip_widths;
    for (const char* state : {"idle_1440", "running_1440", "running_1600", "idle_1600"}) {
      SCOPED_TRACE(state);
      const auto b = boxes(read(state));
      ASSERT_TRUE(b.contains("toolbar"));
      // Both side panels are open at their default widths.
      ASSERT_TRUE(b.contains("sidebar"));
      ASSERT_TRUE(b.contains("inspector"));
      EXPECT_EQ(b.at("sidebar").w, 264);
      EXPECT_EQ(b.at("inspector").w, 300);
      const Box bar = b.at("toolbar");
      std::vector<std::pair<QString, Box>> row;
      for (const char* name : kBar) {
        ASSERT_TRUE(b.contains(name)) << name;
        row.emplace_back(name, b.at(name));
      }
      const bool running = QString(state).startsWith("running");
      if (running) {
        ASSERT_TRUE(b.contains("running"));
        row.emplace_back("running", b.at("running"));
      }
      // In the bar, left to right, apart, and inside its 8 px padding.
      for (size_t i = 0; i < row.size(); ++i) {
        const Box& x = row[i].second;
        EXPECT_GE(x.x, bar.x + 8) << row[i].first.toStdString();
        EXPECT_LE(x.x + x.w, bar.x + bar.w - 8) << row[i].first.toStdString();
        if (i > 0) {
          const Box& p = row[i - 1].second;
          EXPECT_LE(p.x + p.w, x.x)
              << row[i - 1].first.toStdString() << " runs into " << row[i].first.toStdString();
        }
      }
      // The chips read in full, at one width whatever else the bar holds.
      EXPECT_EQ(b.at("limit").text, "Limit 1,000");
      for (const char* chip : {"limit", "dbchip"}) {
        if (chip_widths.contains(chip)) {
          EXPECT_EQ(b.at(chip).w, chip_widths[chip]) << chip;
        } else {
          chip_widths[chip] = b.at(chip).w;
        }
      }
      // The run buttons keep their labels here; at 1600 with nothing
      // running every label is shown.
      EXPECT_EQ(b.at("run").text, "Run");
      // Beside the rail, a run at 1440 leaves Format and Explain their icons.
      if (QString(state).endsWith("1600")) {
        EXPECT_EQ(b.at("explain").text, "Explain");
      }
      if (QString(state) == "idle_1600") {
        EXPECT_EQ(b.at("ask-ai").text, "Ask AI");
        EXPECT_EQ(b.at("save-query").text, "Save…");
      }
    }
  }
}

}  // namespace
