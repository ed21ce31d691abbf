// The window's longest answer to the X server, as the window manager sees
// it: the real program under an Xvfb of its own is pinged (_NET_WM_PING, one
// ping every 10 ms, answered by its event loop) while it
//   1. starts over 20,000 saved connections, until the first row is shown
//      and a second more;
//   1b. has a URL typed key by key into a new connection's form over those
//      20,000;
//   2. imports a file of 20,000 connections into those 20,000, from the
//      click that opens the import until the "Imported" notice;
//   3. pastes a script of 100,000 statements into a query tab on the
//      PostgreSQL test server (Ctrl+V, and two seconds more), then runs all
//      of it (Ctrl+Shift+Enter, and Run in the question it asks), until the
//      last has run.
// Goal: no answer takes 100 ms or more in any of them. The typing's work
// does not grow with the connections: the program's CPU time for the keys
// over 20,000 is at most twice its time for the same keys over none (typed
// on the empty start, with the same pings). Beside each, the program's peak
// resident memory (VmHWM): its growth over the program's without the input
// (an empty start; the start and the typing before the import) at most 4x
// the input's size (the connections document, the import's file). The
// script's paste and its Run All are judged apart: the editor holds three
// bytes for each byte pasted (its text, a style byte per character and the
// paste's undo), at most 3.5x with what it keeps of the lines; the run
// holds its own copy of the script (the editor may change while it runs),
// what the messages keep of each statement and the history's recent
// entries, and the allocator keeps some of what the paste and the run's
// preparation let go: at most 2.5x over the paste. Needs QUARN_TEST_PG_URL
// (scripts/test-servers), Xvfb, xdotool and xclip;
// QUARN_BENCH_ANSWERS_STATEMENTS sets another count of statements.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/records/connection.h"
#include "core/store.h"
#include "peak_memory.h"
#include "verdict.h"
#include "window_script.h"

namespace fs = std::filesystem;
namespace core = quarn::core;
namespace bench = quarn::bench;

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

// The phases, each writing "WORST_MS COUNT" to $T/ping-<phase> and the
// program's status to $T/status-<name> before it is ended.
const char* const kScript = R"SH(
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# The URL typed key by key into a new connection's form, $TYPED_ROUNDS times
# over (all of it selected first), while pinged; the program's CPU time for
# it, until the keys are all handled (a third of a second without a tick
# more), into $T/cpu-PHASE.
type_url() {
  click_widget conn-new || fail "no New Connection button"
  wait_text f-title "New connection" || fail "no form"
  click_widget f-url || fail "no URL field"
  sleep 0.5
  ping_start "$1"
  before=$(cpu_ticks)
  for r in $(seq 1 "$TYPED_ROUNDS"); do
    xdotool key ctrl+a
    xdotool type --delay 12 "$TYPED_URL"
  done
  after=$(cpu_ticks)
  for i in $(seq 1 600); do
    sleep 0.33
    now=$(cpu_ticks)
    [ $((now - after)) -le 1 ] && break
    after=$now
  done
  ping_stop
  echo "$((after - before))" > "$T/cpu-$1"
  wait_text f-host "$TYPED_HOST" || fail "the form did not follow the URL: $(widget f-host)"
}

# 0. An empty start, the floor of the memory figures.
XDG_CONFIG_HOME="$T/empty-config" "$QUARN_BIN" 2>"$T/err-empty" & pid=$!
find_window "an empty start" '^Quarn$'
wait_widget conn-import || fail "no welcome on an empty start"
sleep 1
keep_status empty
xdotool windowfocus --sync "$wid"
type_url typing-empty
kill $pid; wait $pid 2>/dev/null

# 1. The start over 20,000 connections.
XDG_CONFIG_HOME="$T/config" "$QUARN_BIN" 2>"$T/err" & pid=$!
find_window "the start over 20,000" '^Quarn$'
ping_start start
wait_widget conn-0 || fail "no rows"
sleep 1
ping_stop
keep_status start

# 1b. The URL typed over the 20,000.
xdotool windowfocus --sync "$wid"
type_url typing
keep_status typed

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
keep_status import
kill $pid; wait $pid 2>/dev/null

# 3. Run All of the script, on a connection of its own.
psql -q "$PG" -c "DROP TABLE IF EXISTS bench_answers; CREATE TABLE bench_answers (n int)" || fail "psql"
QUARN_DEV_URL="$PG" QUARN_DEV_NAME="Answers" XDG_CONFIG_HOME="$T/run-config" "$QUARN_BIN" 2>"$T/err-run" & pid=$!
find_window "the run"
wait_widget query-editor || fail "no query tab"
keep_status run-base
xclip -selection clipboard -i "$T/script.sql" & clip=$!
sleep 0.5
click_widget query-editor
ping_start paste
xdotool key ctrl+a ctrl+v
sleep 2
ping_stop
kill $clip 2>/dev/null
keep_status run-pasted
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
keep_status run
echo "$n" > "$T/ran"
psql -q "$PG" -c "DROP TABLE IF EXISTS bench_answers"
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
  int statements = 100000;
  if (const char* n = std::getenv("QUARN_BENCH_ANSWERS_STATEMENTS")) statements = std::atoi(n);
  constexpr int kConnections = 20000;
  const fs::path root =
      fs::temp_directory_path() / ("quarn-bench-answers-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "run-config");
  fs::create_directories(root / "empty-config");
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
  const double saved_mb =
      static_cast<double>(fs::file_size(root / "config" / "Quarn-rs" / "connections.json")) / 1e6;
  const double import_mb = static_cast<double>(fs::file_size(root / "import.json")) / 1e6;
  const double script_mb = static_cast<double>(fs::file_size(root / "script.sql")) / 1e6;
  std::printf(
      "data: %d saved connections (%.1f MB), an import of %d (%.1f MB), a script of %d "
      "statements (%.1f MB)\n",
      kConnections, saved_mb, kConnections, import_mb, statements, script_mb);
  std::fflush(stdout);

  setenv("PG", pg, 1);
  setenv("N_IMPORT", std::to_string(kConnections).c_str(), 1);
  setenv("N_STATEMENTS", std::to_string(statements).c_str(), 1);
  const std::string typed_url = "postgres://app@db.one.example:6543/shop";
  constexpr int kTypedRounds = 5;
  setenv("TYPED_URL", typed_url.c_str(), 1);
  setenv("TYPED_HOST", "db.one.example", 1);
  setenv("TYPED_ROUNDS", std::to_string(kTypedRounds).c_str(), 1);
  const int status = bench::run_program_script(
      root, {QUARN_APP_PATH, QUARN_X11_KEY_PATH, QUARN_PROBE_PLUGINS_PATH}, kScript);

  struct Phase {
    const char* name;
    const char* goal;
  } phases[] = {
      {"start", "longest answer while the window starts over 20,000 connections"},
      {"typing", "longest answer while a URL is typed key by key over 20,000 connections"},
      {"import", "longest answer during an import of 20,000 into 20,000 connections"},
      {"paste", "longest answer while the script is pasted and styled"},
      {"run", "longest answer during Run All of the script"},
  };
  bench::Verdicts v;
  bool all_there = status == 0;
  for (const auto& p : phases) {
    const auto answers = bench::answers_of(root, p.name);
    if (!answers) {
      std::fprintf(stderr, "ping-%s: no pings were answered\n", p.name);
      all_there = false;
    }
    std::printf("ping-%s: %ld pings answered\n", p.name, answers ? answers->count : 0L);
    v.under(p.goal, answers ? answers->worst_ms : 1e9, 100.0);
  }
  // The typing's CPU time over 20,000 connections against over none, in
  // clock ticks of the same run.
  {
    const std::string many = bench::read_file(root / "cpu-typing");
    const std::string none = bench::read_file(root / "cpu-typing-empty");
    const long keys = kTypedRounds * static_cast<long>(typed_url.size() + 1);
    const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    const long many_ticks = many.empty() ? -1 : std::atol(many.c_str());
    const long none_ticks = none.empty() ? -1 : std::atol(none.c_str());
    if (many_ticks < 0 || none_ticks < 0) {
      std::fprintf(stderr, "no CPU figures for the typing\n");
      all_there = false;
    }
    std::printf("typing: %ld keys, CPU %.2f ms a key over 20,000 connections, %.2f ms over none\n",
                keys, static_cast<double>(many_ticks) * tick_ms / static_cast<double>(keys),
                static_cast<double>(none_ticks) * tick_ms / static_cast<double>(keys));
    v.at_most("CPU time of the typed keys over 20,000 connections against over none",
              many_ticks < 0 || none_ticks < 0
                  ? 1e9
                  : static_cast<double>(many_ticks) / static_cast<double>(std::max(none_ticks, 1L)),
              2.0);
  }
  const std::string ran = bench::read_file(root / "ran");
  std::printf("statements run: %s", ran.empty() ? "none\n" : ran.c_str());

  // Each peak against the one before its input came in.
  struct Memory {
    const char* name;
    const char* status;
    const char* floor;
    double input_mb;
    const char* goal;
    double limit;
  } memories[] = {
      {"start", "start", "empty", saved_mb,
       "peak memory growth of the start over the connections document", 4.0},
      {"import", "import", "typed", import_mb,
       "peak memory growth of the import over the imported file", 4.0},
      {"paste", "run-pasted", "run-base", script_mb,
       "peak memory growth of the pasted script over the script", 3.5},
      {"run", "run", "run-pasted", script_mb,
       "peak memory growth of Run All over the pasted script, against the script", 2.5},
  };
  for (const auto& m : memories) {
    const long peak = bench::peak_kb(root / (std::string("status-") + m.status));
    const long floor = bench::peak_kb(root / (std::string("status-") + m.floor));
    if (peak == 0 || floor == 0) {
      std::fprintf(stderr, "no memory figures for %s\n", m.name);
      all_there = false;
    }
    const double grew_mb = static_cast<double>(peak - floor) * 1024.0 / 1e6;
    std::printf("%s: peak %.0f MB, %.0f MB before it, grew %.0f MB for an input of %.1f MB\n",
                m.name, static_cast<double>(peak) * 1024.0 / 1e6,
                static_cast<double>(floor) * 1024.0 / 1e6, grew_mb, m.input_mb);
    v.at_most(m.goal, peak > 0 && floor > 0 ? grew_mb / m.input_mb : 1e9, m.limit);
  }
  {
    const long peak = bench::peak_kb(root / "status-run");
    const long floor = bench::peak_kb(root / "status-run-base");
    std::printf("paste and Run All together: grew %.1fx the script\n",
                static_cast<double>(peak - floor) * 1024.0 / 1e6 / script_mb);
  }
  if (!all_there) {
    std::fprintf(stderr, "the phases did not all run (status %d):\n%s\n%s\n", status,
                 bench::read_file(root / "err").c_str(),
                 bench::read_file(root / "err-run").c_str());
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return all_there ? v.status() : 1;
}
