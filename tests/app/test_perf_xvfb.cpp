// Frame timing and the performance overlay in the real program under Xvfb
// on the PostgreSQL test server: the first-frame line, the frame-interval
// histograms of QUARN_DEV_PROFILE while a statement runs, and the PERF panel
// with the process's memory and the rows its results hold.
#include <QRegularExpression>

#include "tests/app/xvfb_app.h"

namespace {

using quarn_test::env_or_empty;

class PerfXvfb : public quarn_test::XvfbApp {};

QString text_of(const QString& line) { return line.section('\t', 6).trimmed(); }

int count_of(const QString& text, const QRegularExpression& re) {
  int n = 0;
  for (auto it = re.globalMatch(text); it.hasNext(); it.next()) ++n;
  return n;
}

const QRegularExpression kFirstFrame("^\\[quarn\\] first frame after [0-9]+ ms$",
                                     QRegularExpression::MultilineOption);
const QRegularExpression kIntervals(
    "^\\[quarn\\] intervals <6:([0-9]+) <10:([0-9]+) <14:([0-9]+) <18:([0-9]+) <26:([0-9]+) "
    "<30:([0-9]+) <40:([0-9]+) >=40:([0-9]+)$",
    QRegularExpression::MultilineOption);

// While pg_sleep runs, the busy mark keeps the window drawing: with the
// switch exactly "1" the histogram lines come, each adding up to 500; with
// "true" none comes under the same load.
TEST_F(PerfXvfb, IntervalHistogramsOnlyWithTheSwitchOn) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const QString script = R"SH(
start
win 'Quarn — Orders' || { kill $pid; exit 90; }
if [ "$PROFILE" = 1 ]; then
  for i in $(seq 1 600); do grep -q 'intervals' "$T/err" && break; sleep 0.1; done
  grep -q 'intervals' "$T/err" || { kill $pid; exit 91; }
else
  for i in $(seq 1 600); do grep -q 'pg_sleep' "$XDG_CONFIG_HOME/Quarn-rs/history.jsonl" 2>/dev/null && break; sleep 0.1; done
  grep -q 'pg_sleep' "$XDG_CONFIG_HOME/Quarn-rs/history.jsonl" || { kill $pid; exit 92; }
fi
kill $pid; wait $pid
exit 0
)SH";
  for (const char* profile : {"1", "true"}) {
    ASSERT_EQ(run(script,
                  {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Orders",
                   "QUARN_DEV_SQL=SELECT pg_sleep(20)", QString("QUARN_DEV_PROFILE=") + profile,
                   QString("PROFILE=") + profile},
                  false),
              0)
        << profile << "\n"
        << why();
    const QString e = err();
    EXPECT_EQ(count_of(e, kFirstFrame), 1) << e.toStdString();
    if (std::string(profile) == "1") {
      int lines = 0;
      for (auto it = kIntervals.globalMatch(e); it.hasNext();) {
        const auto m = it.next();
        int sum = 0;
        for (int i = 1; i <= 8; ++i) sum += m.captured(i).toInt();
        EXPECT_EQ(sum, 500) << m.captured(0).toStdString();
        ++lines;
      }
      EXPECT_GE(lines, 1) << e.toStdString();
    } else {
      EXPECT_FALSE(e.contains("intervals")) << e.toStdString();
    }
  }
}

// Ctrl+Alt+P shows the panel: its RSS is the process's (within 5 %), its rows
// the 1,000 that the capped query holds.
TEST_F(PerfXvfb, ThePanelShowsTheProcessMemoryAndTheRowsHeld) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const QString script = R"SH(
start
win 'Quarn — Orders' || { kill $pid; exit 90; }
has "$XDG_CONFIG_HOME/Quarn-rs/history.jsonl" 'generate_series' || { kill $pid; exit 91; }
xdotool key ctrl+alt+p
wait_widget perf-hud || { kill $pid; exit 92; }
for i in $(seq 1 100); do [ "$(widget perf-rows | cut -f7)" = "1,000" ] && break; sleep 0.1; done
widget perf-rows > "$T/rows"
widget perf-RSS > "$T/rss"
grep VmRSS /proc/$pid/status > "$T/proc"
widget perf-title > "$T/title"
widget perf-FPS > "$T/fps"
widget perf-hud > "$T/hud"
shot "perf-overlay-$SHOT_THEME"
xdotool key ctrl+alt+p
for i in $(seq 1 50); do [ -z "$(widget perf-hud)" ] && break; sleep 0.1; done
widget perf-hud > "$T/hidden"
quit
)SH";
  for (const char* theme : {"dark", "light"}) {
    QFile::remove(data_dir() + "/history.jsonl");
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Orders",
                           "QUARN_DEV_SQL=SELECT generate_series(1, 5000) AS n",
                           QString("QUARN_DEV_THEME=") + theme, QString("SHOT_THEME=") + theme}),
              0)
        << why();
    EXPECT_EQ(text_of(read("title")), "PERF");
    EXPECT_EQ(text_of(read("rows")), "1,000");
    EXPECT_FALSE(text_of(read("fps")).isEmpty());
    // "123 MB" against "VmRSS:  125952 kB".
    const QString shown = text_of(read("rss"));
    const auto m = QRegularExpression("^([0-9.]+) (MB|GB)$").match(shown);
    ASSERT_TRUE(m.hasMatch()) << shown.toStdString();
    const double shown_mb = m.captured(1).toDouble() * (m.captured(2) == "GB" ? 1024 : 1);
    const auto k = QRegularExpression("VmRSS:\\s*([0-9]+) kB").match(read("proc"));
    ASSERT_TRUE(k.hasMatch()) << read("proc").toStdString();
    const double proc_mb = k.captured(1).toDouble() / 1024;
    EXPECT_NEAR(shown_mb, proc_mb, proc_mb * 0.05) << shown.toStdString();
    // In the bottom-right corner of the 1440 x 900 window.
    const QStringList hud = read("hud").split('\t');
    ASSERT_GE(hud.size(), 5);
    EXPECT_GT(hud[1].toInt(), 1000);
    EXPECT_GT(hud[2].toInt(), 600);
    EXPECT_TRUE(read("hidden").trimmed().isEmpty());
    EXPECT_EQ(count_of(err(), kFirstFrame), 1);
  }
}

}  // namespace
