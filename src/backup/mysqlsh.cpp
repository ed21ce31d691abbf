/*
 * Looks for the mysqlsh program and runs it with --version to learn which version it is. The probe
 * starts what find_mysqlsh returns as a child process, with its input and error streams set to
 * null. Outside Windows it reads the output through poll, so that a deadline can end the wait. The
 * collected text then goes through version_from_output. No result is kept between calls, so each
 * probe searches anew.
 */
#include "src/backup/mysqlsh.h"

#ifndef _WIN32
#include <poll.h>
#endif

#include <cstdlib>
#include <sstream>
#include <system_error>

#include "core/platform/platform.h"

namespace quarn::backup {

namespace fs = std::filesystem;

namespace {

bool runnable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::optional<fs::path> find_mysqlsh() {
  if (const char* env = std::getenv("QUARN_MYSQLSH"); env != nullptr && *env != '\0') {
    if (runnable(env)) return fs::path(env);
  }
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      // Skips empty entries, which a shell would read as the current folder.
      if (!dir.empty() && runnable(fs::path(dir) / "mysqlsh")) return fs::path(dir) / "mysqlsh";
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* p : {"/usr/local/bin/mysqlsh", "/usr/bin/mysqlsh",
                        "/opt/mysql-shell/bin/mysqlsh", "/usr/local/mysql-shell/bin/mysqlsh"}) {
    if (runnable(p)) return fs::path(p);
  }
  return std::nullopt;
}

std::string version_from_output(std::string_view output) {
  std::istringstream words{std::string(output)};
  std::string word;
  bool next = false;
  while (words >> word) {
    // The flag was set by the word before: "tool Ver 1.2.3 for" gives "1.2.3".
    if (next) return word;
    next = word == "Ver";
  }
  return {};
}

std::optional<MysqlshVersion> probe_mysqlsh_version(std::chrono::milliseconds deadline) {
  const auto path = find_mysqlsh();
  if (!path) return std::nullopt;
  core::platform::ChildOptions options;
  options.program = path->string();
  options.args = {"--version"};
  options.stdin_mode = core::platform::Stdio::null;
  options.stderr_mode = core::platform::Stdio::null;
  std::error_code ec;
  auto child = core::platform::ChildProcess::spawn(options, ec);
  if (!child.valid()) return std::nullopt;
#ifdef _WIN32
  (void)deadline;
  auto done = child.communicate();
  if (!done.status.success()) return std::nullopt;
  return MysqlshVersion{*path, version_from_output(done.out)};
#else
  const auto end = std::chrono::steady_clock::now() + deadline;
  const int fd = child.fd(core::platform::ChildStream::out);
  bool open = fd >= 0;
  while (open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      child.kill();
      // Reaps the killed child, so that it does not stay behind as a zombie.
      child.wait();
      return std::nullopt;
    }
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of at most 200 ms; a timeout or an interrupted call just leads back to the
    // deadline check.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 200)));
    if (n > 0) open = child.fill(core::platform::ChildStream::out);
  }
  const std::string out = child.read_all(core::platform::ChildStream::out);
  const auto status = child.wait();
  if (!status.success()) return std::nullopt;
  return MysqlshVersion{*path, version_from_output(out)};
#endif
}

}  // namespace quarn::backup
