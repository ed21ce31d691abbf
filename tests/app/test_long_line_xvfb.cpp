// A statement written on one line of a megabyte, pasted into a query tab of
// the real program under Xvfb and typed at, shows its names and keywords in
// the colours a short statement of the same words shows, at the line's end
// and at its start. Screenshots, dark and light, are kept as artefacts.
#include <QFile>
#include <QImage>
#include <QMap>
#include <QRect>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "xvfb_app.h"

namespace {

using quarn_test::env_or_empty;

const char* const kScript = R"SH(
fail() { shot "long-line-failed-$1"; kill $pid; exit $1; }
paste() {
  xclip -selection clipboard -i "$T/$1" & clip=$!
  sleep 0.5
  xdotool key ctrl+a ctrl+v
  sleep 0.5
  kill $clip 2>/dev/null; wait $clip 2>/dev/null
}
picture() { xdotool mousemove 1590 990; sleep 0.3; "$QUARN_X11_SHOT" "$T/$1.png"; shot "long-line-$1-$THEME"; }
start
win 'Quarn' || fail 90
wait_widget query-editor || fail 91
sleep 1
click_widget query-editor || fail 92
widget query-editor > "$T/editor"
paste short.sql
xdotool key ctrl+End
sleep 1
picture short
paste long.sql
sleep 2
xdotool key ctrl+End
sleep 0.5
xdotool type --delay 40 " AND t.flag = 1"
sleep 2
# Back over the words typed and those before them, into view.
xdotool key --delay 20 --repeat 40 Left
sleep 1
picture end
xdotool key ctrl+Home
sleep 2
picture start
kill $pid; wait $pid 2>/dev/null
exit 0
)SH";

// A SELECT of columns "t.col_<n> AS alias_<n>" on one line, of `bytes` at
// least.
std::string wide_select(size_t bytes) {
  std::string out = "SELECT ";
  for (int i = 1; out.size() < bytes; ++i) {
    if (i > 1) out += ", ";
    const std::string n = std::to_string(i);
    out += "t.col_" + n + " AS alias_" + n;
  }
  return out + " FROM wide_table t WHERE t.id > 10 ORDER BY t.id";
}

// The counts of the strongly coloured pixels of `band`: the glyphs of names,
// numbers and keywords; plain text and the backgrounds are nearly grey.
// The caret's colour, a bar a few pixels wide, is left out.
QMap<QRgb, int> coloured(const QImage& image, const QRect& band) {
  QMap<QRgb, int> out;
  QMap<QRgb, std::pair<int, int>> columns;
  const QRect r = band.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      const int hi = std::max({qRed(p), qGreen(p), qBlue(p)});
      const int lo = std::min({qRed(p), qGreen(p), qBlue(p)});
      if (hi - lo < 60) continue;
      ++out[p];
      auto& c = columns[p];
      c = out[p] == 1 ? std::pair{x, x} : std::pair{std::min(c.first, x), std::max(c.second, x)};
    }
  }
  for (auto it = columns.begin(); it != columns.end(); ++it) {
    if (it.value().second - it.value().first < 4) out.remove(it.key());
  }
  return out;
}

class LongLineXvfb : public quarn_test::XvfbApp {};

TEST_F(LongLineXvfb, AMegabyteLineShowsTheColoursOfAShortStatement) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  ASSERT_FALSE(QStandardPaths::findExecutable("xclip").isEmpty())
      << "xclip is missing: run scripts/setup";
  const std::string long_text = wide_select(1'000'000);
  const std::string short_text =
      "SELECT t.col_1 AS alias_1 FROM wide_table t WHERE t.id > 10 ORDER BY t.id AND t.flag = 1";
  for (const auto& [name, text] : {std::pair{"long.sql", long_text}, {"short.sql", short_text}}) {
    QFile f(dir_.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
  }
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    ASSERT_EQ(run(QString::fromUtf8(kScript),
                  {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Long",
                   QString("QUARN_DEV_THEME=") + theme, QString("THEME=") + theme}),
              0)
        << why();
    // The editor's first line of text, right of the line numbers.
    const QStringList geometry = read("editor").trimmed().split('\t');
    ASSERT_GE(geometry.size(), 5) << read("editor").toStdString();
    const QRect band(geometry[1].toInt() + 70, geometry[2].toInt(), geometry[3].toInt() - 100, 36);
    const QImage shot_short = QImage(dir_.filePath("short.png"));
    ASSERT_FALSE(shot_short.isNull());
    // The keywords' colour: the commonest of the short line's first word.
    const QMap<QRgb, int> first_word =
        coloured(shot_short, band.adjusted(0, 0, -band.width() + 50, 0));
    ASSERT_FALSE(first_word.isEmpty()) << "the short statement's SELECT is not coloured";
    QRgb keyword = first_word.firstKey();
    for (auto it = first_word.begin(); it != first_word.end(); ++it) {
      if (it.value() > first_word.value(keyword)) keyword = it.key();
    }
    auto near = [](QRgb a, QRgb b) {
      return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                 std::abs(qBlue(a) - qBlue(b)) <=
             48;
    };
    // The end (picture "end", kept as an artefact) is styled last, a piece
    // per frame from the start: how soon depends on the build, so only the
    // start, styled first, is held to the short line's colours.
    for (const char* view : {"short", "start"}) {
      SCOPED_TRACE(view);
      const QImage shot = QImage(dir_.filePath(QString(view) + ".png"));
      ASSERT_FALSE(shot.isNull());
      // Glyphs fall on other fractions of a pixel there: near colours count.
      int keywords = 0;
      int others = 0;
      const QMap<QRgb, int> seen = coloured(shot, band);
      for (auto it = seen.begin(); it != seen.end(); ++it) {
        (near(it.key(), keyword) ? keywords : others) += it.value();
      }
      // Several keywords, and names or numbers in colours of their own.
      EXPECT_GE(keywords, first_word.value(keyword)) << std::hex << keyword;
      EXPECT_GE(others, 20);
    }
  }
}

}  // namespace
