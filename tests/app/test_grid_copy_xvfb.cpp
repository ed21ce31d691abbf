// A plain copy from the grid as a person makes it, in the real program under
// Xvfb on the test PostgreSQL server: Ctrl+C on one cell puts its exact text
// on the clipboard (read back with xclip), tabs and line feeds kept; on two
// cells it is a tab-separated line whose cells hold no tab or line feed.
#include <QString>

#include "xvfb_app.h"

namespace {

const char* const kScript = R"SH(
fail() { shot "grid-copy-failed-$1"; kill $pid; exit $1; }
cell() {
  line=$(widget data-grid); [ -n "$line" ] || return 1
  x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
  xdotool mousemove $((x + 64)) $((y + 43 + 26 * $1)) click 1
}
clip() { xclip -o -selection clipboard > "$T/$1" 2>/dev/null; }
start
win 'Quarn — Copy' || fail 90
wait_widget data-grid || fail 91
sleep 0.5
cell 0 || fail 92
sleep 0.3
xdotool key ctrl+c
sleep 0.3
clip one
xdotool key shift+Right
sleep 0.2
xdotool key ctrl+c
sleep 0.3
clip two
shot grid-copy
quit
)SH";

class GridCopyXvfb : public quarn_test::XvfbApp {};

TEST_F(GridCopyXvfb, CtrlCOnOneCellCopiesItsExactText) {
  const QString url = QString::fromStdString(quarn_test::env_or_empty("QUARN_TEST_PG_URL"));
  ASSERT_FALSE(url.isEmpty()) << "QUARN_TEST_PG_URL is not set";
  ASSERT_EQ(run(kScript, {"QUARN_DEV_URL=" + url, "QUARN_DEV_NAME=Copy",
                          R"(QUARN_DEV_SQL=SELECT E'a\tb\nc ' AS v, 'x' AS w)"}),
            0)
      << why();
  EXPECT_EQ(read("one"), "a\tb\nc ");
  EXPECT_EQ(read("two"), "a b c \tx");
  EXPECT_EQ(read("status").trimmed(), "0") << why();
}

}  // namespace
