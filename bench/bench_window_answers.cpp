// The window's longest answer to the X server, as the window manager sees
// it: the real program under an Xvfb of its own is pinged (_NET_WM_PING, one
// ping every 10 ms, answered by its event loop) while it
//   1. starts over 20,000 saved connections, until the first row is shown
//      and a second more;
//   2. imports a file of 20,000 connections into those 20,000, from the
//      click that opens the import until the "Imported" notice;
//   3. runs all of a script of 100,000 statements (Ctrl+Shift+Enter in a
//      query tab on the PostgreSQL test server, and Run in the question it
//      asks), until the last has run.
// Goal: no answer takes 100 ms or more in any of them. Needs
// QUARN_TEST_PG_URL (scripts/test-servers), Xvfb, xdotool and xclip;
// QUARN_BENCH_ANSWERS_STATEMENTS sets another count of statements.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/records/connection.h"
#include "core/store.h"
#include "verdict.h"

namespace fs = std::filesystem;
namespace core = quarn::core;

namespace {

std::vector<core::ConnectionConfig> made(int n, const std::string& tag) {
  std::vector<core::ConnectionConfig> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    core::ConnectionConfig c = core::new_connection_config();
    c.name = tag + " " + std::to_string(i);
    c.host = tag + std::to_string(i) + ".example.internal";
    c.group = "Group " + std::to_string(i % 50);
    c.save_password = false;
    out.push_back(std::move(c));
  }
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The script's helpers: the program with the widget probe, its widgets by
// name, the pings, and the phases, each writing "WORST_MS COUNT" to
// $T/ping-<phase>.
const char* const kScript = R"SH(
P="$T/probe"
widgets() {
  rm -f "$P/widgets"; touch "$P/ask-dump"
  for i in $(seq 1 400); do [ -e "$P/widgets" ] && return 0; sleep 0.05; done
  return 1
}
widget() { widgets && grep "^$1	" "$P/widgets" | head -1; }
wait_widget() {
  for i in $(seq 1 ${2:-600}); do [ -n "$(widget "$1")" ] && return 0; sleep 0.1; done
  return 1
}
wait_text() {
  for i in $(seq 1 ${3:-600}); do widget "$1" | cut -f7- | grep -q -- "$2" && return 0; sleep 0.1; done
  return 1
}
click_widget() {
  line=$(widget "$1"); [ -n "$line" ] || return 1
  x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
  w=$(echo "$line" | cut -f4); h=$(echo "$line" | cut -f5)
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}
ping_start() { rm -f "$T/stop"; "$QUARN_X11_KEY" --ping "$wid" "$T/stop" > "$T/ping-$1" & pinger=$!; }
ping_stop() { touch "$T/stop"; wait $pinger; }
fail() { echo "$1" >&2; kill $pid 2>/dev/null; exit 3; }

# 1. The start over 20,000 connections.
XDG_CONFIG_HOME="$T/config" "$QUARN_BIN" 2>"$T/err" & pid=$!
wid=
for i in $(seq 1 4000); do
  wid=$(xdotool search --onlyvisible --name '^Quarn$' 2>/dev/null | head -1)
  [ -n "$wid" ] && break
  sleep 0.005
done
[ -n "$wid" ] || fail "no window"
ping_start start
wait_widget conn-0 || fail "no rows"
sleep 1
ping_stop

# 2. The import of 20,000 more.
xdotool windowfocus --sync "$wid"
ping_start import
click_widget conn-import || fail "no import button"
wait_widget fileNameEdit || fail "no file dialog"
click_widget fileNameEdit
xdotool key ctrl+a
xdotool type --delay 5 "$T/import.json"
sleep 0.3
xdotool key Return
wait_text im-report "$N_IMPORT added" 1200 || fail "no import report: $(widget im-report)"
click_widget im-confirm || fail "no Import button"
wait_text notice-text "Imported" 1200 || fail "no import notice: $(widget notice-text)"
ping_stop
kill $pid; wait $pid 2>/dev/null

# 3. Run All of the script, on a connection of its own.
psql -q "$PG" -c "DROP TABLE IF EXISTS bench_answers; CREATE TABLE bench_answers (n int)" || fail "psql"
QUARN_DEV_URL="$PG" QUARN_DEV_NAME="Answers" XDG_CONFIG_HOME="$T/run-config" "$QUARN_BIN" 2>"$T/err-run" & pid=$!
wid=
for i in $(seq 1 2000); do
  wid=$(xdotool search --onlyvisible --name '^Quarn' 2>/dev/null | head -1)
  [ -n "$wid" ] && break
  sleep 0.01
done
[ -n "$wid" ] || fail "no window for the run"
wait_widget query-editor || fail "no query tab"
xclip -selection clipboard -i "$T/script.sql" & clip=$!
sleep 0.5
click_widget query-editor
xdotool key ctrl+a ctrl+v
sleep 2
kill $clip 2>/dev/null
ping_start run
xdotool key ctrl+shift+Return
# The question before a script that changes data, answered as it comes.
wait_widget m-ok 300 || fail "no question before the run"
click_widget m-ok
for i in $(seq 1 3000); do
  n=$(psql -qtA "$PG" -c "SELECT count(*) FROM bench_answers" 2>/dev/null)
  [ "$n" = "$N_STATEMENTS" ] && break
  sleep 0.1
done
sleep 0.5
ping_stop
echo "$n" > "$T/ran"
psql -q "$PG" -c "DROP TABLE IF EXISTS bench_answers"
kill $pid; wait $pid 2>/dev/null
exit 0
)SH";

// The script under an Xvfb of its own (a free display picked by Xvfb).
const char* const kOuter = R"SH(
d=$(mktemp -d) || exit 77
Xvfb -displayfd 9 -screen 0 1600x1000x24 -nolisten tcp -noreset 9>"$d/display" 2>"$d/log" &
x=$!
i=0
while [ ! -s "$d/display" ] && [ $i -lt 400 ] && kill -0 $x 2>/dev/null; do sleep 0.05; i=$((i + 1)); done
n=$(head -n 1 "$d/display")
if [ -z "$n" ]; then cat "$d/log" >&2; kill $x 2>/dev/null; rm -rf "$d"; exit 77; fi
DISPLAY=":$n" bash "$1"
rc=$?
kill $x 2>/dev/null
wait $x 2>/dev/null
rm -rf "$d"
exit $rc
)SH";

}  // namespace

int main() {
  const char* pg = std::getenv("QUARN_TEST_PG_URL");
  if (pg == nullptr || *pg == '\0') {
    std::fprintf(stderr, "QUARN_TEST_PG_URL is not set: start scripts/test-servers\n");
    return 2;
  }
  int statements = 100000;
  if (const char* n = std::getenv("QUARN_BENCH_ANSWERS_STATEMENTS")) statements = std::atoi(n);
  constexpr int kConnections = 20000;
  const fs::path root =
      fs::temp_directory_path() / ("quarn-bench-answers-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "probe");
  fs::create_directories(root / "run-config");
  {
    auto store = core::load_store_file(root / "config" / "Quarn-rs" / "connections.json");
    fs::create_directories(root / "config" / "Quarn-rs");
    const auto saved = made(kConnections, "Saved");
    if (!core::update_connections(*store,
                                  [&](std::vector<core::ConnectionConfig>& cs) { cs = saved; })) {
      std::fprintf(stderr, "the saved connections could not be written\n");
      return 2;
    }
    core::StoreFile file;
    file.connections = made(kConnections, "Imported");
    std::ofstream(root / "import.json") << core::json::to_document(file);
    std::ofstream script(root / "script.sql");
    for (int i = 0; i < statements; ++i)
      script << "INSERT INTO bench_answers VALUES (" << i << ");\n";
  }
  std::ofstream(root / "phases.sh") << kScript;
  std::printf(
      "data: %d saved connections (%.1f MB), an import of %d, a script of %d statements\n",
      kConnections,
      static_cast<double>(fs::file_size(root / "config" / "Quarn-rs" / "connections.json")) / 1e6,
      kConnections, statements);
  std::fflush(stdout);

  setenv("T", root.c_str(), 1);
  setenv("PG", pg, 1);
  setenv("QUARN_BIN", QUARN_APP_PATH, 1);
  setenv("QUARN_X11_KEY", QUARN_X11_KEY_PATH, 1);
  setenv("N_IMPORT", std::to_string(kConnections).c_str(), 1);
  setenv("N_STATEMENTS", std::to_string(statements).c_str(), 1);
  setenv("QUARN_NO_SCHEDULER", "1", 1);
  setenv("QUARN_PROBE_OUT", (root / "probe").c_str(), 1);
  setenv("QT_PLUGIN_PATH", QUARN_PROBE_PLUGINS_PATH, 1);
  setenv("QT_QPA_GENERIC_PLUGINS", "quarnwidgetprobe", 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("WAYLAND_DISPLAY");
  const std::string outer = (root / "outer.sh").string();
  std::ofstream(outer) << kOuter;
  const int rc = std::system(("sh " + outer + " " + (root / "phases.sh").string()).c_str());
  const int status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 1;

  struct Phase {
    const char* file;
    const char* goal;
  } phases[] = {
      {"ping-start", "longest answer while the window starts over 20,000 connections"},
      {"ping-import", "longest answer during an import of 20,000 into 20,000 connections"},
      {"ping-run", "longest answer during Run All of the script"},
  };
  quarn::bench::Verdicts v;
  bool all_there = status == 0;
  for (const auto& p : phases) {
    double worst = 0;
    long count = 0;
    std::istringstream in(read_file(root / p.file));
    if (!(in >> worst >> count) || count == 0) {
      std::fprintf(stderr, "%s: no pings were answered\n", p.file);
      all_there = false;
      worst = 1e9;
    }
    std::printf("%s: %ld pings answered\n", p.file, count);
    v.under(p.goal, worst, 100.0);
  }
  const std::string ran = read_file(root / "ran");
  std::printf("statements run: %s", ran.empty() ? "none\n" : ran.c_str());
  if (!all_there) {
    std::fprintf(stderr, "the phases did not all run (status %d):\n%s\n%s\n", status,
                 read_file(root / "err").c_str(), read_file(root / "err-run").c_str());
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return all_there ? v.status() : 1;
}
