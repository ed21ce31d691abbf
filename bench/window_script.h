// The real program driven by a shell script under an Xvfb of its own, as a
// person would drive it, and its window's answers to the window manager's
// pings (_NET_WM_PING, answered by its event loop) read from outside.
//
// The script runs with kWindowHelpers before it. It finds the run's folder
// in $T, the widget probe's in $T/probe, the ping tool in $QUARN_X11_KEY, and
// sets $pid (the program) and $wid (its window) itself. Its helpers:
//   widgets / widget NAME / wait_widget NAME [TENTHS] / wait_text NAME TEXT
//   [TENTHS] / click_widget NAME   the program's named widgets (the probe)
//   find_window WHAT [NAME]        $wid, once a window named NAME (a regular
//                                  expression, '^Quarn' if none) shows; fail
//                                  "no window (WHAT)" after 20 s
//   ping_start PHASE / ping_stop   pings into $T/ping-PHASE ("WORST_MS COUNT")
//   keep_status NAME               $pid's /proc status into $T/status-NAME
//   fail TEXT                      ends the script (status 3), the program too
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace quarn::bench {

inline const char* const kWindowHelpers = R"SH(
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
find_window() {
  wid=
  for i in $(seq 1 4000); do
    wid=$(xdotool search --onlyvisible --name "${2:-^Quarn}" 2>/dev/null | head -1)
    [ -n "$wid" ] && return 0
    sleep 0.005
  done
  fail "no window ($1)"
}
ping_start() { rm -f "$T/stop"; "$QUARN_X11_KEY" --ping "$wid" "$T/stop" > "$T/ping-$1" & pinger=$!; }
ping_stop() { touch "$T/stop"; wait $pinger; }
keep_status() { cp "/proc/$pid/status" "$T/status-$1"; }
fail() { echo "$1" >&2; kill $pid 2>/dev/null; exit 3; }
)SH";

// Runs `script` with its first argument under an Xvfb of its own (a free
// display picked by Xvfb). Exit 77 when Xvfb does not start.
inline const char* const kUnderXvfb = R"SH(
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

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The program started from the script loads the widget probe from
// `plugins` and talks to the Xvfb, never to a Wayland compositor.
inline void use_widget_probe(const char* plugins) {
  setenv("QT_PLUGIN_PATH", plugins, 1);
  setenv("QT_QPA_GENERIC_PLUGINS", "quarnwidgetprobe", 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("WAYLAND_DISPLAY");
}

// Writes the helpers and `script` into `root` and runs them under an Xvfb of
// their own with T=`root`; the script's exit status.
inline int run_window_script(const std::filesystem::path& root, const std::string& script) {
  std::filesystem::create_directories(root / "probe");
  std::ofstream(root / "script.sh") << kWindowHelpers << script;
  std::ofstream(root / "outer.sh") << kUnderXvfb;
  setenv("T", root.c_str(), 1);
  setenv("QUARN_PROBE_OUT", (root / "probe").c_str(), 1);
  const int rc = std::system(
      ("sh '" + (root / "outer.sh").string() + "' '" + (root / "script.sh").string() + "'")
          .c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 1;
}

// The program the script starts as $QUARN_BIN, the ping tool, and the
// widget probe's plugins, as the benchmark was built with them.
struct Program {
  const char* app;
  const char* ping_tool;
  const char* probe_plugins;
};

// run_window_script for a script that starts `program`, without the
// scheduler of its own.
inline int run_program_script(const std::filesystem::path& root, const Program& program,
                              const std::string& script) {
  setenv("QUARN_BIN", program.app, 1);
  setenv("QUARN_X11_KEY", program.ping_tool, 1);
  setenv("QUARN_NO_SCHEDULER", "1", 1);
  use_widget_probe(program.probe_plugins);
  return run_window_script(root, script);
}

struct Answers {
  double worst_ms = 0;
  long count = 0;
};

// What ping_start PHASE wrote; nothing when no ping was answered.
inline std::optional<Answers> answers_of(const std::filesystem::path& root,
                                         const std::string& phase) {
  Answers a;
  std::istringstream in(read_file(root / ("ping-" + phase)));
  if (!(in >> a.worst_ms >> a.count) || a.count == 0) return std::nullopt;
  return a;
}

}  // namespace quarn::bench
