// What the benchmarks that start the program as a whole process share: an
// Xvfb of their own, a session bus, and the spawn of a program whose
// standard error is read until it says its first frame is painted.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace quarn::bench {

// Runs this benchmark again under a session bus of its own when none is set,
// as on a desktop: without one the program's D-Bus calls start a search for
// a bus launcher. Returns only when a bus is there.
inline void ensure_session_bus(char** argv) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus != nullptr && *bus != '\0') return;
  char* again[] = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), argv[0],
                   nullptr};
  execvp("dbus-run-session", again);
  std::fprintf(stderr, "no session bus, and dbus-run-session did not start\n");
  std::exit(1);
}

// An Xvfb of the benchmark's own; its display number, or nothing.
inline std::optional<std::string> start_xvfb(pid_t& pid) {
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

// A program spawned with its standard error on a pipe (`err`, the reading
// end, the caller's to close) and its output thrown away.
struct Spawned {
  pid_t pid = 0;
  int err = -1;
  std::chrono::steady_clock::time_point started;
};

// Spawns `program` with `env` added to this process's environment. A name
// in `env` replaces the inherited one: the C library reads the first of two
// entries of one name, which would be the inherited one.
inline std::optional<Spawned> spawn_program(const std::string& program,
                                            const std::vector<std::string>& env) {
  const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view inherited = *e;
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& added) {
      return name_of(added) == name_of(inherited);
    });
    if (!replaced) env_store.emplace_back(inherited);
  }
  for (const auto& e : env) env_store.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = program;
  char* argv[] = {prog.data(), nullptr};
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  Spawned s;
  s.started = std::chrono::steady_clock::now();
  const int rc = posix_spawn(&s.pid, argv[0], &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  s.err = fds[0];
  return s;
}

// Reads the program's standard error until a line holds `marker`: the
// milliseconds from the spawn, or nothing when it ended first or took longer
// than 30 s. What was read is left in `seen`.
inline std::optional<double> read_until(const Spawned& s, const std::string& marker,
                                        std::string& seen) {
  char buf[4096];
  ssize_t n;
  while ((n = read(s.err, buf, sizeof buf)) > 0) {
    seen.append(buf, static_cast<size_t>(n));
    const auto now = std::chrono::steady_clock::now();
    if (seen.find(marker) != std::string::npos) {
      return std::chrono::duration<double, std::milli>(now - s.started).count();
    }
    if (now - s.started > std::chrono::seconds(30)) break;
  }
  return std::nullopt;
}

}  // namespace quarn::bench
