// Start-up, measured from outside: from the spawn of the process until it
// says its first frame is painted ("[quarn] first frame after" on standard
// error), the program beside a bare Qt window of the same size under the same
// Xvfb, 21 runs each, alternated, whole processes. Once with a fresh data
// folder for every run and once with a data folder of 200 saved connections.
// Both run under the same session bus (one of their own when none is set).
// Goal: the program's median at most 1.3 times that of the least window in
// the program's look (startup_text_window: what text in the program's theme
// costs by itself), so that the first frame costs little beyond its look;
// with 20,000 saved connections and 200,000 saved queries, under a second.
// The ratio to the bare window is printed beside it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/records/connection.h"
#include "core/records/saved_query.h"
#include "core/saved.h"
#include "core/store.h"
#include "fetch_common.h"
#include "spawned_program.h"

using namespace quarn;
namespace fs = std::filesystem;

namespace {

// Enough runs that the median holds still: every phase of one start moves
// by a quarter from run to run on the shared machine, so that ten a side
// read anywhere from 1.23x to 1.41x with nothing changed.
constexpr int kRuns = 21;

// Spawns `program` with `env` added and reads its standard error until a line
// holds `marker`; the seconds that took, or nothing when it ended first or
// took longer than 30 s. The process is ended afterwards.
std::optional<double> until_first_frame(const std::string& program,
                                        const std::vector<std::string>& env,
                                        const std::string& marker) {
  auto spawned = bench::spawn_program(program, env);
  if (!spawned) return std::nullopt;
  std::string seen;
  std::optional<double> seconds;
  if (auto ms = bench::read_until(*spawned, marker, seen)) seconds = *ms / 1e3;
  if (!seconds) std::fprintf(stderr, "%s said:\n%s\n", program.c_str(), seen.c_str());
  kill(spawned->pid, SIGKILL);
  waitpid(spawned->pid, nullptr, 0);
  close(spawned->err);
  // The X server and the kernel tear the ended process down after it is
  // reaped; a start right behind that teardown waits for it, and the side
  // that follows the program's larger teardown would be charged for it.
  // Each start gets an idle display, as a user's does.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  return seconds;
}

// The program, the bare window, and the text window: the least window in the
// program's look, a reference with no goal of its own.
struct Sides {
  std::vector<double> program, bare, text;
};

// kRuns of each, alternated and each going first in turn; `data` gives the
// data folder of a run.
bool measure(const std::string& display, const std::function<std::string(int)>& data, Sides& out) {
  for (int i = 0; i < kRuns; ++i) {
    for (int turn = 0; turn < 3; ++turn) {
      const int side = (turn + i) % 3;
      const std::vector<std::string> env = {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + data(i),
                                            "QUARN_NO_SCHEDULER=1", "QT_QPA_PLATFORM=xcb"};
      auto s = side == 0   ? until_first_frame(QUARN_APP_PATH, env, "[quarn] first frame after")
               : side == 1 ? until_first_frame(QUARN_BARE_WINDOW_PATH, env, "first frame")
                           : until_first_frame(QUARN_TEXT_WINDOW_PATH, env, "first frame");
      if (!s) return false;
      (side == 0 ? out.program : side == 1 ? out.bare : out.text).push_back(*s * 1e3);
    }
    std::printf("run %d: program %.1f ms, bare window %.1f ms, text window %.1f ms\n", i + 1,
                out.program.back(), out.bare.back(), out.text.back());
    std::fflush(stdout);
  }
  return true;
}

}  // namespace

int main(int, char** argv) {
  // Both sides get a session bus, as on a desktop: without one the program's
  // D-Bus calls start a search for a bus launcher that the bare window never
  // makes.
  bench::ensure_session_bus(argv);
  pid_t xvfb = 0;
  const auto display = bench::start_xvfb(xvfb);
  if (!display) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  const fs::path root =
      fs::temp_directory_path() / ("quarn-bench-startup-" + std::to_string(getpid()));
  fs::create_directories(root);

  // 200 saved connections, written by the store as the program keeps them.
  const fs::path saved = root / "saved";
  setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  {
    auto store = core::load_connection_store();
    for (int i = 0; i < 200; ++i) {
      core::ConnectionConfig c;
      c.id = "bench-" + std::to_string(i);
      c.save_password = false;
      c.name = "Connection " + std::to_string(i + 1);
      c.driver = i % 2 == 0 ? core::Driver::Postgres : core::Driver::MySQL;
      c.host = "db" + std::to_string(i) + ".example.internal";
      c.port = i % 2 == 0 ? 5432 : 3306;
      c.user = "app";
      c.database = "shop";
      if (auto s = core::save_connection(*store, c, std::nullopt); !s) {
        std::fprintf(stderr, "saving connection %d failed: %s\n", i, s.error().c_str());
        return 1;
      }
    }
  }

  // 20,000 saved connections and 200,000 saved queries.
  const fs::path large = root / "large";
  {
    const fs::path dir = large / "Quarn-rs";
    fs::create_directories(dir);
    auto store = core::load_store_file(dir / "connections.json");
    std::vector<core::ConnectionConfig> cs;
    for (int i = 0; i < 20000; ++i) {
      core::ConnectionConfig c;
      c.id = "large-" + std::to_string(i);
      c.save_password = false;
      c.name = "Connection " + std::to_string(i + 1);
      c.host = "db" + std::to_string(i) + ".example.internal";
      c.group = "Group " + std::to_string(i % 50);
      cs.push_back(std::move(c));
    }
    if (auto s = core::update_connections(
            *store, [&](std::vector<core::ConnectionConfig>& all) { all = std::move(cs); });
        !s) {
      std::fprintf(stderr, "saving the connections failed: %s\n", s.error().c_str());
      return 1;
    }
    core::SavedFile queries;
    queries.version = 1;
    for (int i = 0; i < 200000; ++i) {
      queries.queries.push_back(core::new_saved_query_record(
          "Query " + std::to_string(i), "select * from orders where id = " + std::to_string(i),
          "Folder " + std::to_string(i % 100)));
    }
    if (auto s = core::write_file_atomic(dir / "saved_queries.json",
                                         core::saved_library_to_json(queries));
        !s) {
      std::fprintf(stderr, "saving the queries failed: %s\n", s.error().c_str());
      return 1;
    }
    std::printf("large data folder: connections %.1f MB, saved queries %.1f MB\n",
                static_cast<double>(fs::file_size(dir / "connections.json")) / 1e6,
                static_cast<double>(fs::file_size(dir / "saved_queries.json")) / 1e6);
  }

  Sides fresh, many, huge;
  const bool ok =
      measure(
          *display, [&](int i) { return (root / ("fresh-" + std::to_string(i))).string(); },
          fresh) &&
      measure(
          *display, [&](int) { return saved.string(); }, many) &&
      measure(
          *display, [&](int) { return large.string(); }, huge);
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
  if (!ok) {
    std::fprintf(stderr, "a run did not reach its first frame\n");
    return 1;
  }
  using bench::median;
  std::printf(
      "median spawn to first frame: fresh data folder %.1f ms (bare %.1f ms); 200 "
      "connections %.1f ms (bare %.1f ms)\n",
      median(fresh.program), median(fresh.bare), median(many.program), median(many.bare));
  std::printf(
      "reference, the least window in the program's look (its theme, style sheet and fonts, six "
      "labels): fresh %.1f ms (%.2fx the bare window), 200 connections %.1f ms (%.2fx)\n",
      median(fresh.text), median(fresh.text) / median(fresh.bare), median(many.text),
      median(many.text) / median(many.bare));
  std::printf("20,000 connections and 200,000 saved queries: %.1f ms to the first frame\n",
              median(huge.program));
  bench::Verdicts goals;
  goals.under("first frame, 20,000 connections and 200,000 saved queries", median(huge.program),
              1000.0);
  std::printf("program / bare window: fresh data folder %.2fx, 200 connections %.2fx\n",
              median(fresh.program) / median(fresh.bare), median(many.program) / median(many.bare));
  goals.at_most("first frame, fresh data folder, program / reference window",
                median(fresh.program) / median(fresh.text), 1.3);
  goals.at_most("first frame, 200 saved connections, program / reference window",
                median(many.program) / median(many.text), 1.3);
  return goals.status();
}
