// The command palette and the performance overlay as a person uses them: the
// real program in an Xvfb window on the PostgreSQL test server, keys and
// clicks through xdotool, read back through the widget tree and "ui.json",
// with a screenshot of each in a dark and a light theme.
#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "tests/app/xvfb_app.h"

namespace {

using quarn_test::env_or_empty;

class PaletteXvfb : public quarn_test::XvfbApp {};

// The text column of a widget line of the dump.
QString text_of(const QString& line) { return line.section('\t', 6).trimmed(); }

TEST_F(PaletteXvfb, SearchNoMatchesEscapeAndAClickOnARow) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const QString script = R"SH(
start
win 'Quarn — Orders' || { kill $pid; exit 90; }
has "$XDG_CONFIG_HOME/Quarn-rs/history.jsonl" 'SELECT 1' || { kill $pid; exit 91; }
xdotool key ctrl+k
wait_widget palette-list || { kill $pid; exit 92; }
widget palette-count > "$T/count-all"
sleep 0.5
shot "palette-$SHOT_THEME"
xdotool type --delay 20 'zzzz'
wait_widget palette-empty || { kill $pid; exit 93; }
widget palette-empty > "$T/empty"
widget palette-count > "$T/count-none"
shot "palette-none-$SHOT_THEME"
xdotool key Escape
for i in $(seq 1 50); do [ -z "$(widget palette-layer)" ] && break; sleep 0.1; done
widget palette-layer > "$T/after-escape"
xdotool key ctrl+k
wait_widget palette-list || { kill $pid; exit 94; }
xdotool type --delay 20 'text size'
sleep 0.3
widget pi0 > "$T/pi0"
widget pi1 > "$T/pi1"
click_widget pi1 || { kill $pid; exit 95; }
has "$XDG_CONFIG_HOME/Quarn-rs/ui.json" '"zoom"' || { kill $pid; exit 96; }
for i in $(seq 1 50); do [ -z "$(widget palette-layer)" ] && break; sleep 0.1; done
widget palette-layer > "$T/after-click"
quit
)SH";
  for (const char* theme : {"dark", "light"}) {
    QFile::remove(data_dir() + "/ui.json");
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Orders",
                           "QUARN_DEV_SQL=SELECT 1", QString("QUARN_DEV_THEME=") + theme,
                           QString("SHOT_THEME=") + theme}),
              0)
        << why();
    EXPECT_TRUE(QRegularExpression("^Everything · [0-9]+ results$")
                    .match(text_of(read("count-all")))
                    .hasMatch())
        << read("count-all").toStdString();
    EXPECT_NE(text_of(read("count-all")), "Everything · 0 results");
    EXPECT_EQ(text_of(read("empty")), "No matches");
    EXPECT_EQ(text_of(read("count-none")), "Everything · 0 results");
    EXPECT_TRUE(read("after-escape").trimmed().isEmpty()) << read("after-escape").toStdString();
    EXPECT_TRUE(read("after-click").trimmed().isEmpty());
    // The clicked row ran, not the selected first one.
    const QString first = text_of(read("pi0"));
    const QString clicked = text_of(read("pi1"));
    ASSERT_FALSE(clicked.isEmpty()) << read("pi1").toStdString();
    ASSERT_NE(first, clicked);
    const double zoom = clicked.startsWith("Increase")   ? 1.1
                        : clicked.startsWith("Decrease") ? 0.9
                                                         : 1.0;
    EXPECT_FALSE(first.startsWith(clicked.left(8)));
    const auto ui = nlohmann::json::parse(read(data_dir() + "/ui.json").toStdString());
    EXPECT_DOUBLE_EQ(ui["zoom"].get<double>(), zoom) << clicked.toStdString();
  }
}

}  // namespace
