// What the fetch benchmarks share: the same query is read into an Outcome and
// by a database's own command-line client into /dev/null, in the same run,
// and the run ends with the ratio of their mean times.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/url.h"

extern char** environ;

namespace quarn::bench {

inline constexpr uint64_t kRows = 1000000;

inline std::optional<core::ParsedUrl> g_url;  // the test server
inline double g_outcome_s = 0;                // mean time of one fetch into an Outcome
inline double g_client_s = 0;                 // mean time of one client run

inline double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// One fetch into a run: the seconds the statement took, and the error that
// stopped it, if any.
struct Fetch {
  double seconds = 0;
  std::optional<std::string> error;
};

// Times `fetch(RunState&) -> Fetch` for every iteration, checks that it gave
// one outcome of kRows rows, and keeps the mean in g_outcome_s.
template <class F>
void time_fetch(benchmark::State& state, F&& fetch) {
  double total = 0;
  for (auto _ : state) {
    auto run = core::new_run_state();
    Fetch f = fetch(*run);
    total += f.seconds;
    state.SetIterationTime(f.seconds);
    auto outs = core::outcomes_snapshot(*run);
    if (f.error || outs.size() != 1 || core::outcome_row_count(*outs[0]) != kRows) {
      state.SkipWithError(f.error ? f.error->c_str() : "wrong row count");
      return;
    }
    state.counters["held_MB"] = static_cast<double>(core::outcome_held_bytes(*outs[0])) / 1e6;
  }
  g_outcome_s = total / static_cast<double>(state.iterations());
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// Runs args[0] (looked up on PATH) with `args`, its stdout on /dev/null and
// the password only in the environment variable `password_var`, never on the
// command line. Its exit status, or -1 when it could not run or did not exit.
inline int run_client(std::vector<std::string> args, const std::string& password_var,
                      const std::string& password) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string assign = password_var + "=";
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind(assign, 0) != 0) env_store.emplace_back(*e);
  }
  env_store.push_back(assign + password);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Times `run() -> exit status` for every iteration and keeps the mean in
// g_client_s; a non-zero status ends the benchmark with `failure`.
template <class F>
void time_client(benchmark::State& state, F&& run, const char* failure) {
  double total = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    int rc = run();
    double s = seconds_since(t);
    total += s;
    state.SetIterationTime(s);
    if (rc != 0) {
      state.SkipWithError(failure);
      return;
    }
  }
  g_client_s = total / static_cast<double>(state.iterations());
}

// The benchmark program: takes the server from the environment variable
// `url_var` (the run is skipped without it), runs the registered benchmarks
// and prints the Outcome's mean time beside the one of `client`.
inline int fetch_main(int argc, char** argv, const char* url_var, const char* client) {
  const char* url = std::getenv(url_var);
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "%s is not set (scripts/test-servers start)\n", url_var);
    return 0;
  }
  auto parsed = core::parse_connection_url(url);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().c_str());
    return 1;
  }
  g_url = *parsed;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_outcome_s > 0 && g_client_s > 0) {
    std::printf("fetch %llu rows x 10 columns: Outcome %.3f s, %s %.3f s, ratio %.2f\n",
                static_cast<unsigned long long>(kRows), g_outcome_s, client, g_client_s,
                g_outcome_s / g_client_s);
  }
  return 0;
}

}  // namespace quarn::bench
