// The window's longest answer to the X server (_NET_WM_PING, one ping every
// 10 ms, answered by its event loop) while a connection is opened, as a
// person opens one: the real program under an Xvfb of its own, started on a
// data folder and left to settle, then a saved connection to the
// PostgreSQL test server found with the search field and double-clicked,
// its password typed at the prompt and Enter pressed, until the query tab
// is shown and a second more. The same is done on a data folder that holds
// that connection alone and on one that holds it beside 20,000 others, the
// two sides alternated.
// Goal: the longest answer while opening with 20,000 saved is within 1.5
// times the longest with the connection alone (the medians of the rounds).
// The same for the development connection (QUARN_DEV_URL, never saved),
// opened as the program starts, pinged from the window's first appearance
// until its query tab is shown and a second more, over the 20,000 and over
// an empty data folder (a start over 20,000 alone answers within 20-30 ms,
// well under either figure).
// Needs QUARN_TEST_PG_URL (scripts/test-servers), Xvfb and xdotool;
// QUARN_BENCH_OPEN_ROUNDS sets the rounds (5).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/records/connection.h"
#include "core/store.h"
#include "core/url.h"
#include "verdict.h"
#include "window_script.h"

namespace fs = std::filesystem;
namespace core = quarn::core;
namespace bench = quarn::bench;

namespace {

std::vector<core::ConnectionConfig> made(int n) {
  std::vector<core::ConnectionConfig> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    core::ConnectionConfig c = core::new_connection_config();
    c.name = "Saved " + std::to_string(i);
    c.host = "saved" + std::to_string(i) + ".example.internal";
    c.group = "Group " + std::to_string(i % 50);
    c.save_password = false;
    out.push_back(std::move(c));
  }
  return out;
}

// Each round opens the saved connection on both folders, then the
// development connection on both; "WORST_MS COUNT" into
// $T/ping-<side>-<round>.
const char* const kScript = R"SH(
# What the window shows is kept beside the failure.
fail_shown() { widgets; cp "$P/widgets" "$T/widgets-failed" 2>/dev/null; fail "$1"; }
# The saved connection opened by a double click in the manager.
open_saved() {
  side=$1; round=$2
  rm -rf "$T/run-$side"; cp -r "$T/config-$side" "$T/run-$side"
  XDG_CONFIG_HOME="$T/run-$side" "$QUARN_BIN" 2>>"$T/err" & pid=$!
  find_window "$side"
  wait_widget conn-list || fail "no list ($side)"
  click_widget conn-search || fail "no search field"
  xdotool type --delay 20 "$SHOP"
  # Rows are named by their place in the store.
  line=
  for i in $(seq 1 300); do
    line=$(widgets && grep -E "^conn-[0-9]+	" "$P/widgets" | grep "	$SHOP" | head -1)
    [ -n "$line" ] && break
    sleep 0.1
  done
  [ -n "$line" ] || fail_shown "the search did not find the connection ($side)"
  sleep 1.5
  xdotool windowfocus --sync "$wid"
  ping_start "$side-$round"
  x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
  w=$(echo "$line" | cut -f4); h=$(echo "$line" | cut -f5)
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click --repeat 2 --delay 60 1
  wait_widget pw-input || fail "no password prompt ($side)"
  sleep 0.3
  xdotool type --delay 20 "$PGPASS"
  xdotool key Return
  wait_widget query-editor || fail "no query tab ($side)"
  sleep 1
  ping_stop
  kill $pid; wait $pid 2>/dev/null
}
# The development connection, opened at start.
open_dev() {
  side=$1; round=$2
  rm -rf "$T/run-$side"; cp -r "$T/config-$3" "$T/run-$side"
  QUARN_DEV_URL="$PG" QUARN_DEV_NAME="Dev" XDG_CONFIG_HOME="$T/run-$side" "$QUARN_BIN" \
    2>>"$T/err" & pid=$!
  find_window "$side"
  ping_start "$side-$round"
  wait_widget query-editor || fail "no query tab ($side)"
  sleep 1
  ping_stop
  kill $pid; wait $pid 2>/dev/null
}
for r in $(seq 1 "$ROUNDS"); do
  open_saved one "$r"
  open_saved many "$r"
  open_dev dev-one "$r" empty
  open_dev dev-many "$r" many
done
exit 0
)SH";

double median(std::vector<double> v) {
  if (v.empty()) return 1e9;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main() {
  const char* pg = std::getenv("QUARN_TEST_PG_URL");
  if (pg == nullptr || *pg == '\0') {
    std::fprintf(stderr, "QUARN_TEST_PG_URL is not set: start scripts/test-servers\n");
    return 2;
  }
  int rounds = 5;
  if (const char* n = std::getenv("QUARN_BENCH_OPEN_ROUNDS")) rounds = std::max(1, std::atoi(n));
  constexpr int kConnections = 20000;
  auto parsed = core::parse_connection_url(pg);
  if (!parsed) {
    std::fprintf(stderr, "QUARN_TEST_PG_URL does not parse\n");
    return 2;
  }
  const fs::path root =
      fs::temp_directory_path() / ("quarn-bench-open-" + std::to_string(::getpid()));
  fs::remove_all(root);
  core::ConnectionConfig shop = parsed->config;
  shop.name = "Shop";
  shop.save_password = false;
  fs::create_directories(root / "config-empty");
  for (const char* side : {"one", "many"}) {
    const fs::path dir = root / (std::string("config-") + side) / "Quarn-rs";
    fs::create_directories(dir);
    auto store = core::load_store_file(dir / "connections.json");
    std::vector<core::ConnectionConfig> saved;
    if (std::string(side) == "many") saved = made(kConnections);
    saved.push_back(shop);
    if (!core::update_connections(*store,
                                  [&](std::vector<core::ConnectionConfig>& cs) { cs = saved; })) {
      std::fprintf(stderr, "the saved connections could not be written\n");
      return 2;
    }
  }
  const double saved_mb =
      static_cast<double>(fs::file_size(root / "config-many" / "Quarn-rs" / "connections.json")) /
      1e6;
  std::printf("data: %d saved connections and the opened one (%.1f MB), %d rounds\n", kConnections,
              saved_mb, rounds);
  std::fflush(stdout);

  setenv("PG", pg, 1);
  setenv("PGPASS", parsed->password.c_str(), 1);
  setenv("SHOP", "Shop", 1);
  setenv("ROUNDS", std::to_string(rounds).c_str(), 1);
  const int status = bench::run_program_script(
      root, {QUARN_APP_PATH, QUARN_X11_KEY_PATH, QUARN_PROBE_PLUGINS_PATH}, kScript);

  bool all_there = status == 0;
  auto figures = [&](const char* side) {
    std::vector<double> worst;
    std::printf("%s:", side);
    for (int r = 1; r <= rounds; ++r) {
      const auto a = bench::answers_of(root, std::string(side) + "-" + std::to_string(r));
      if (!a) {
        std::fprintf(stderr, "ping-%s-%d: no pings were answered\n", side, r);
        all_there = false;
        continue;
      }
      std::printf(" %.0f ms (%ld pings)", a->worst_ms, a->count);
      worst.push_back(a->worst_ms);
    }
    std::printf("\n");
    return median(worst);
  };
  const double one = figures("one");
  const double many = figures("many");
  const double dev_one = figures("dev-one");
  const double dev_many = figures("dev-many");
  std::printf("longest answer opening a saved connection: %.0f ms alone, %.0f ms over 20,000\n",
              one, many);
  std::printf(
      "longest answer starting with the development connection: %.0f ms alone, %.0f ms over "
      "20,000\n",
      dev_one, dev_many);
  bench::Verdicts v;
  v.at_most("longest answer opening a saved connection over 20,000 others against alone",
            many / std::max(one, 1.0), 1.5);
  v.at_most(
      "longest answer starting with the development connection over 20,000 saved against an "
      "empty data folder",
      dev_many / std::max(dev_one, 1.0), 1.5);
  if (!all_there) {
    std::fprintf(stderr, "the phases did not all run (status %d):\n%s\n%s\n", status,
                 bench::read_file(root / "err").c_str(),
                 bench::read_file(root / "widgets-failed").c_str());
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return all_there ? v.status() : 1;
}
