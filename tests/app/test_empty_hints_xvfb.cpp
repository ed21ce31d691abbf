// The hints of an empty query tab as a person sees them: the real program
// under Xvfb on the PostgreSQL test server with the saved-queries library
// open, dragged as wide as it goes, and read back through the widget tree
// and the screen in both themes.
#include <QImage>
#include <QString>
#include <string>

#include "screen_pixels.h"
#include "xvfb_app.h"

namespace {

using quarn_test::env_or_empty;

class EmptyHintsXvfb : public quarn_test::XvfbApp {};

const char* const kScript = R"SH(
fail() { widgets; cp "$P/widgets" "$T/fail.txt"; kill $pid; exit $1; }
start
win 'Quarn — Hints' || fail 90
wait_widget lib-resize || fail 91
wait_widget editor-hint || fail 92
sleep 1
line=$(widget lib-resize); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3); h=$(echo "$line" | cut -f5)
xdotool mousemove $((x + 2)) $((y + h / 2)); sleep 0.2; xdotool mousedown 1; sleep 0.2
for d in $(seq 40 40 800); do xdotool mousemove $((x + 2 - d)) $((y + h / 2)); sleep 0.03; done
xdotool mouseup 1
xdotool mousemove 1590 990
sleep 1
"$QUARN_X11_SHOT" "$T/wide.png"
shot "empty-hints-wide-library-$SHOT_THEME"
widgets; cp "$P/widgets" "$T/wide.txt"
win=$(xdotool search --onlyvisible --name 'Quarn — Hints' | head -1)
size=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p' | tr x ' ')
xdotool windowsize "$win" 1100 900
sleep 1.5
"$QUARN_X11_SHOT" "$T/narrower.png"
shot "empty-hints-narrower-window-$SHOT_THEME"
widgets; cp "$P/widgets" "$T/narrower.txt"
xdotool windowsize "$win" $size
sleep 1.5
click_widget lib-close || fail 93
xdotool mousemove 1590 990
sleep 1
"$QUARN_X11_SHOT" "$T/closed.png"
widgets; cp "$P/widgets" "$T/closed.txt"
kill $pid
)SH";

const QString kEditorHint = "SELECT …   (Ctrl+ENTER runs the statement at the cursor)";

// With the library wide, in the window's own size and in a narrower
// window, the editor's hint ends inside the editor, cut at its end, and the
// messages' hint keeps clear of both sides of its pane, on two lines where
// one is too wide; with the library closed both are whole again.
TEST_F(EmptyHintsXvfb, HintsFitANarrowQueryArea) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  for (const QString theme : {"dark", "light"}) {
    SCOPED_TRACE(theme.toStdString());
    ASSERT_EQ(run(kScript,
                  {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Hints",
                   "QUARN_DEV_LIBRARY=saved", "QUARN_DEV_THEME=" + theme, "SHOT_THEME=" + theme}),
              0)
        << why() << read("fail.txt").toStdString();
    for (const QString state : {"wide", "narrower", "closed"}) {
      SCOPED_TRACE(state.toStdString());
      const auto w = dump(state + ".txt");
      ASSERT_TRUE(w.contains("query-editor") && w.contains("editor-hint") &&
                  w.contains("messages"));
      const auto editor = w.value("query-editor");
      const auto hint = w.value("editor-hint");
      EXPECT_LE(hint.x + hint.w, editor.x + editor.w) << "the editor's hint runs past the editor";
      if (state != "closed") {
        ASSERT_LT(editor.w, 520) << "the library did not widen";
        EXPECT_TRUE(hint.text.endsWith("…")) << hint.text.toStdString();
        EXPECT_TRUE(kEditorHint.startsWith(hint.text.chopped(1))) << hint.text.toStdString();
      } else {
        EXPECT_EQ(hint.text, kEditorHint);
      }
      // The messages' hint under its icon: its ink keeps off the pane's
      // edges, on one line or, narrow, on two.
      const QImage shot(dir_.filePath(state + ".png"));
      ASSERT_FALSE(shot.isNull());
      const auto pane = w.value("messages");
      const int top = pane.y + pane.h / 2 + 8;
      int inked_lines = 0;
      for (int line = 0; line < 2; ++line) {
        const QRect band(pane.x, top + line * 20, pane.w, 20);
        const auto [first, last] = quarn_test::ink_extent(quarn_test::ink_columns(shot, band));
        if (first < 0) continue;
        ++inked_lines;
        EXPECT_GE(first, 8) << "line " << line << " is cut on the left";
        EXPECT_LE(last, pane.w - 9) << "line " << line << " is cut on the right";
        EXPECT_GE(quarn_test::text_contrast(shot, band), 3.0);
      }
      if (state == "closed") {
        EXPECT_EQ(inked_lines, 1);
      } else {
        EXPECT_GE(inked_lines, 1);
      }
    }
  }
}

}  // namespace
