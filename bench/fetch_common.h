// What the fetch benchmarks share: the same query is fetched by the probe
// (the project's session and driver, counting rows and bytes without
// printing them) and by a database's own command-line client into
// /dev/null, each as a whole process from start to exit, connect included,
// alternated, and the run ends with their medians and ratios: wall time,
// CPU time (user and system) and peak memory of each side.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "verdict.h"

extern char** environ;

namespace quarn::bench {

inline constexpr uint64_t kRows = 1000000;
inline constexpr int kRuns = 5;

// A process to start: its words (args[0] looked up on PATH) and variables
// added to the environment (a password never goes on the command line).
struct Command {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::string input;  // a file read as standard input, when not empty
};

struct Ran {
  int status = -1;  // the exit status; -1 when it could not run or did not exit
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the process
  double peak_mb = 0;      // its largest resident set
  std::string out;         // standard output, when kept
};

// Runs the command to its end; standard output is kept, or goes to
// /dev/null when `keep_output` is false.
inline Ran run_process(const Command& cmd, bool keep_output) {
  std::vector<std::string> args = cmd.args;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const auto& [k, v] : cmd.env) replaced |= std::string(*e).rfind(k + "=", 0) == 0;
    if (!replaced) env_store.emplace_back(*e);
  }
  for (const auto& [k, v] : cmd.env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!cmd.input.empty()) {
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, cmd.input.c_str(), O_RDONLY, 0);
  }
  if (keep_output && pipe(fds) == 0) {
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
  } else {
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  Ran r;
  auto t = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (fds[1] >= 0) close(fds[1]);
  if (rc == 0 && fds[0] >= 0) {
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  }
  if (fds[0] >= 0) close(fds[0]);
  if (rc != 0) return r;
  int status = 0;
  rusage use{};
  if (wait4(pid, &status, 0, &use) < 0) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  r.cpu_seconds = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                  static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  r.peak_mb = static_cast<double>(use.ru_maxrss) / 1024.0;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// What one side of a comparison took, run by run.
struct Side {
  std::vector<double> wall, cpu, peak;
  void add(const Ran& r) {
    wall.push_back(r.seconds);
    cpu.push_back(r.cpu_seconds);
    peak.push_back(r.peak_mb);
  }
};

// Times the probe and the client kRuns times each, alternated and each going
// first in turn. The probe's output must report kRows rows. Prints every run
// and the medians, and judges the probe's median wall time against the
// client's (`wall_limit`) and, when given, its CPU time (`cpu_limit`); the
// exit status of the benchmark.
inline int compare_fetches(const Command& probe, const Command& client, const char* client_name,
                           double wall_limit, std::optional<double> cpu_limit = std::nullopt) {
  Side p, c;
  for (int i = 0; i < kRuns; ++i) {
    for (int side = 0; side < 2; ++side) {
      bool probe_turn = (side == 0) == (i % 2 == 0);
      if (probe_turn) {
        Ran r = run_process(probe, true);
        std::string want = "\"row_count\":" + std::to_string(kRows) + ",";
        if (r.status != 0 || r.out.find(want) == std::string::npos) {
          std::fprintf(stderr, "the probe failed: %s\n", r.out.c_str());
          return 1;
        }
        p.add(r);
      } else {
        Ran r = run_process(client, false);
        if (r.status != 0) {
          std::fprintf(stderr, "%s failed (status %d)\n", client_name, r.status);
          return 1;
        }
        c.add(r);
      }
    }
    std::printf("run %d: probe %.3f s (CPU %.3f s), %s %.3f s (CPU %.3f s)\n", i + 1, p.wall.back(),
                p.cpu.back(), client_name, c.wall.back(), c.cpu.back());
  }
  const double pw = median(p.wall), cw = median(c.wall);
  const double pc = median(p.cpu), cc = median(c.cpu);
  const double pm = median(p.peak), cm = median(c.peak);
  std::printf(
      "fetch %llu rows x 10 columns, whole processes, median of %d each: probe %.3f s wall "
      "(best %.3f), %.3f s CPU, %.1f MB peak; %s %.3f s wall (best %.3f), %.3f s CPU, %.1f MB "
      "peak\n",
      static_cast<unsigned long long>(kRows), kRuns, pw,
      *std::min_element(p.wall.begin(), p.wall.end()), pc, pm, client_name, cw,
      *std::min_element(c.wall.begin(), c.wall.end()), cc, cm);
  Verdicts goals;
  goals.at_most(std::string("wall time, probe / ") + client_name, pw / cw, wall_limit);
  if (cpu_limit)
    goals.at_most(std::string("CPU time, probe / ") + client_name, pc / cc, *cpu_limit);
  return goals.status();
}

}  // namespace quarn::bench
