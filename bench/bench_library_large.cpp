// The library panel over 200,000 saved queries (a library file of about
// 120 MB), measured from outside: the program starts connected with the
// panel open on Saved, and from the spawn of the process until it says its
// first frame is painted, then how long the window takes to answer the
// window manager's pings (_NET_WM_PING, answered by the event loop as keys
// are) for the next seconds, while the library is read, indexed and listed.
// Five runs, whole processes, under an Xvfb and a session bus of their own.
// Goals: the first frame under a second, the longest answer after it under
// 100 ms (medians of the runs), and the program's peak resident memory
// (VmHWM) grown over that of a start on an empty library at most 4x the
// library file. Needs QUARN_TEST_PG_URL (scripts/test-servers
// start): the panel belongs to a query tab, which a connection opens.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/records/saved_query.h"
#include "core/saved.h"
#include "core/store.h"
#include "fetch_common.h"
#include "peak_memory.h"
#include "verdict.h"

using namespace quarn;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr int kRuns = 5;
constexpr int kQueries = 200000;

std::optional<std::string> start_xvfb(pid_t& pid) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const std::string fd = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xvfb", "-displayfd",   fd,          "-screen",
                                   "0",    "1920x1080x24", "-nolisten", "tcp"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return std::nullopt;
  return ":" + number;
}

// The output of a shell command, trimmed.
std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

struct Run {
  double first_frame_ms = 0;
  double worst_answer_ms = 0;
  long answers = 0;
  long peak_kb = 0;
};

// One start of the program: the time to its first frame, then the pings of
// its window for `watch`.
std::optional<Run> one_run(const std::string& display, const fs::path& data, const std::string& url,
                           std::chrono::seconds watch) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) env_store.emplace_back(*e);
  for (const std::string& e :
       {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + data.string(),
        std::string("QUARN_NO_SCHEDULER=1"), std::string("QT_QPA_PLATFORM=xcb"),
        "QUARN_DEV_URL=" + url, std::string("QUARN_DEV_NAME=Bench"),
        std::string("QUARN_DEV_LIBRARY=saved"), std::string("QUARN_DEV_TABS_KEY=bench")}) {
    env_store.push_back(e);
  }
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = QUARN_APP_PATH;
  char* argv[] = {prog.data(), nullptr};
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::optional<Run> run;
  std::string seen;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) {
    seen.append(buf, static_cast<size_t>(n));
    if (seen.find("[quarn] first frame after") != std::string::npos) {
      run = Run{};
      run->first_frame_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      break;
    }
    if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(30)) break;
  }
  // The rest of its standard error is drained, so that it never blocks on it.
  std::thread drain([fd = fds[0]] {
    char sink[4096];
    while (read(fd, sink, sizeof sink) > 0) {
    }
  });
  if (run) {
    const std::string window = shell(
        "DISPLAY=" + display + " xdotool search --sync --onlyvisible --name 'Quarn' | head -1");
    const fs::path stop = data / "stop-ping";
    fs::remove(stop);
    std::thread stopper([stop, watch] {
      std::this_thread::sleep_for(watch);
      std::FILE* f = std::fopen(stop.c_str(), "w");
      if (f != nullptr) std::fclose(f);
    });
    const std::string answer = window.empty()
                                   ? std::string()
                                   : shell("DISPLAY=" + display + " '" + QUARN_X11_KEY_PATH +
                                           "' --ping " + window + " '" + stop.string() + "'");
    stopper.join();
    if (std::sscanf(answer.c_str(), "%lf %ld", &run->worst_answer_ms, &run->answers) != 2 ||
        run->answers == 0) {
      std::fprintf(stderr, "no answers from the window (%s)\n", answer.c_str());
      run.reset();
    } else {
      run->peak_kb = bench::peak_kb(bench::status_of(pid));
    }
  } else {
    std::fprintf(stderr, "the program said:\n%s\n", seen.c_str());
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(fds[0]);
  drain.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  return run;
}

}  // namespace

int main(int, char** argv) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') {
    char* again[] = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), argv[0],
                     nullptr};
    execvp("dbus-run-session", again);
    std::fprintf(stderr, "no session bus, and dbus-run-session did not start\n");
    return 1;
  }
  const char* url = std::getenv("QUARN_TEST_PG_URL");
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "QUARN_TEST_PG_URL is not set (scripts/test-servers start)\n");
    return 1;
  }
  pid_t xvfb = 0;
  const auto display = start_xvfb(xvfb);
  if (!display) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  const fs::path root =
      fs::temp_directory_path() / ("quarn-bench-library-" + std::to_string(getpid()));
  const fs::path dir = root / "Quarn-rs";
  fs::create_directories(dir);
  {
    core::SavedFile queries;
    queries.version = 1;
    for (int i = 0; i < kQueries; ++i) {
      queries.queries.push_back(
          core::new_saved_query_record("Query " + std::to_string(i),
                                       "SELECT * FROM orders WHERE id = " + std::to_string(i) +
                                           " ORDER BY created_at DESC LIMIT 100",
                                       "Folder " + std::to_string(i % 100)));
    }
    if (auto s = core::write_file_atomic(dir / "saved_queries.json",
                                         core::saved_library_to_json(queries));
        !s) {
      std::fprintf(stderr, "saving the queries failed: %s\n", s.error().c_str());
      return 1;
    }
    std::printf("saved queries: %.1f MB\n",
                static_cast<double>(fs::file_size(dir / "saved_queries.json")) / 1e6);
  }
  const double library_mb = static_cast<double>(fs::file_size(dir / "saved_queries.json")) / 1e6;
  // Each run starts from the same panel state and no stored tabs.
  const auto prepare = [](const fs::path& folder) {
    fs::remove_all(folder / "tabs");
    auto s = core::write_file_atomic(
        folder / "library.json",
        R"({"open": true, "seg": "saved", "width": 320.0, "scope": "conn", "saved_all": true})");
    if (!s) std::fprintf(stderr, "%s\n", s.error().c_str());
    return static_cast<bool>(s);
  };
  // The floor of the memory figures: the same start on an empty library.
  const fs::path empty_root = root / "empty";
  fs::create_directories(empty_root / "Quarn-rs");
  std::optional<Run> floor;
  if (prepare(empty_root / "Quarn-rs")) {
    floor = one_run(*display, empty_root, url, std::chrono::seconds(3));
  }
  if (floor) {
    std::printf("empty library: first frame %.1f ms, peak %.0f MB\n", floor->first_frame_ms,
                static_cast<double>(floor->peak_kb) * 1024.0 / 1e6);
  }
  std::vector<double> first, worst, peak;
  bool ok = floor.has_value();
  for (int i = 0; i < kRuns && ok; ++i) {
    if (!prepare(dir)) return 1;
    auto run = one_run(*display, root, url, std::chrono::seconds(8));
    if (!run) {
      ok = false;
      break;
    }
    first.push_back(run->first_frame_ms);
    worst.push_back(run->worst_answer_ms);
    peak.push_back(static_cast<double>(run->peak_kb) * 1024.0 / 1e6);
    std::printf(
        "run %d: first frame %.1f ms, longest answer %.0f ms over %ld pings, peak %.0f MB\n", i + 1,
        run->first_frame_ms, run->worst_answer_ms, run->answers, peak.back());
    std::fflush(stdout);
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
  if (!ok) {
    std::fprintf(stderr, "a run did not reach its first frame or its window did not answer\n");
    return 1;
  }
  bench::Verdicts goals;
  goals.under("first frame, library panel over 200,000 saved queries", bench::median(first),
              1000.0);
  goals.under("longest answer after the first frame, library panel over 200,000 saved queries",
              bench::median(worst), 100.0);
  const double grew_mb = bench::median(peak) - static_cast<double>(floor->peak_kb) * 1024.0 / 1e6;
  std::printf("peak memory grew %.0f MB over the empty library's for a library of %.1f MB\n",
              grew_mb, library_mb);
  goals.at_most(
      "peak memory growth over the library file, library panel over 200,000 saved queries",
      grew_mb / library_mb, 4.0);
  return goals.status();
}
