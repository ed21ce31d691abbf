// The window's longest answer to the X server (_NET_WM_PING, one ping every
// 10 ms, answered by its event loop) while a statement written on one long
// line is pasted into a query tab and typed into: the real program under an
// Xvfb of its own, on the PostgreSQL test server. For each text (a SELECT of
// 3,000 columns, 44 KB, and one of 1 MB, each on a single line, and for
// reference the 44 KB one with a line per column), the editor's text is
// selected and replaced by a paste (Ctrl+A, Ctrl+V, pinged until two
// seconds after), then keys are typed at its end (Ctrl+End, then a word and
// its erasure, key by key, pinged until a second after).
// Goal: pasting the 1 MB line, and typing at its end, each answer within
// 100 ms. Needs QUARN_TEST_PG_URL (scripts/test-servers), Xvfb, xdotool and
// xclip.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "verdict.h"
#include "window_script.h"

namespace fs = std::filesystem;
namespace bench = quarn::bench;

namespace {

// A SELECT of columns "col_<n> AS alias_<n>", up to `bytes`, on one line or
// a line per column.
std::string select_of(size_t bytes, bool one_line) {
  std::string out = "SELECT ";
  for (int i = 1; out.size() < bytes; ++i) {
    if (i > 1) out += one_line ? ", " : ",\n  ";
    const std::string n = std::to_string(i);
    out += "t.col_" + n + " AS alias_" + n;
  }
  out += " FROM wide_table t WHERE t.id > 10 ORDER BY t.id";
  return out;
}

const char* const kScript = R"SH(
QUARN_DEV_URL="$PG" QUARN_DEV_NAME="Long" XDG_CONFIG_HOME="$T/config" "$QUARN_BIN" 2>"$T/err" & pid=$!
wid=
for i in $(seq 1 2000); do
  wid=$(xdotool search --onlyvisible --name '^Quarn' 2>/dev/null | head -1)
  [ -n "$wid" ] && break
  sleep 0.01
done
[ -n "$wid" ] || fail "no window"
wait_widget query-editor || fail "no query tab"
sleep 1
xdotool windowfocus --sync "$wid"
click_widget query-editor || fail "no editor"
# Each text pasted over what the editor holds, then typed at.
for name in $TEXTS; do
  xclip -selection clipboard -i "$T/$name.sql" & clip=$!
  sleep 0.5
  ping_start "paste-$name"
  xdotool key ctrl+a ctrl+v
  sleep 2
  ping_stop
  kill $clip 2>/dev/null; wait $clip 2>/dev/null
  xdotool key ctrl+End
  sleep 0.5
  ping_start "type-$name"
  xdotool type --delay 40 " AND t.flag = 1"
  xdotool key --delay 40 BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace \
    BackSpace
  sleep 1
  ping_stop
done
kill $pid; wait $pid 2>/dev/null
exit 0
)SH";

}  // namespace

int main() {
  const char* pg = std::getenv("QUARN_TEST_PG_URL");
  if (pg == nullptr || *pg == '\0') {
    std::fprintf(stderr, "QUARN_TEST_PG_URL is not set: start scripts/test-servers\n");
    return 2;
  }
  const fs::path root =
      fs::temp_directory_path() / ("quarn-bench-long-line-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "config");
  struct Text {
    const char* name;
    std::string sql;
  } texts[] = {
      {"lines-44k", select_of(44000, false)},
      {"line-44k", select_of(44000, true)},
      {"line-1m", select_of(1000000, true)},
  };
  std::string names;
  for (const Text& t : texts) {
    std::ofstream(root / (std::string(t.name) + ".sql"), std::ios::binary) << t.sql;
    names += std::string(names.empty() ? "" : " ") + t.name;
    std::printf("text %s: %zu bytes\n", t.name, t.sql.size());
  }
  std::fflush(stdout);
  setenv("PG", pg, 1);
  setenv("TEXTS", names.c_str(), 1);
  setenv("QUARN_BIN", QUARN_APP_PATH, 1);
  setenv("QUARN_X11_KEY", QUARN_X11_KEY_PATH, 1);
  setenv("QUARN_NO_SCHEDULER", "1", 1);
  bench::use_widget_probe(QUARN_PROBE_PLUGINS_PATH);
  const int status = bench::run_window_script(root, kScript);

  bool all_there = status == 0;
  auto worst = [&](const std::string& phase) {
    const auto a = bench::answers_of(root, phase);
    if (!a) {
      std::fprintf(stderr, "ping-%s: no pings were answered\n", phase.c_str());
      all_there = false;
      return 1e9;
    }
    std::printf("%s: longest answer %.0f ms (%ld pings)\n", phase.c_str(), a->worst_ms, a->count);
    return a->worst_ms;
  };
  for (const Text& t : texts) {
    if (std::string(t.name) == "line-1m") continue;
    worst(std::string("paste-") + t.name);
    worst(std::string("type-") + t.name);
  }
  const double paste = worst("paste-line-1m");
  const double type = worst("type-line-1m");
  bench::Verdicts v;
  v.under("longest answer while a 1 MB line is pasted", paste, 100.0);
  v.under("longest answer while keys are typed at the end of a 1 MB line", type, 100.0);
  if (!all_there) {
    std::fprintf(stderr, "the phases did not all run (status %d):\n%s\n", status,
                 bench::read_file(root / "err").c_str());
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return all_there ? v.status() : 1;
}
