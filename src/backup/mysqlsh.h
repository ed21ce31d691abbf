// Finding MySQL Shell and asking it for its version.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::backup {

// The first existing one of: the path in QUARN_MYSQLSH, "mysqlsh" on PATH,
// the usual installation folders.
std::optional<std::filesystem::path> find_mysqlsh();

// The word after "Ver" in the output of "--version"; empty when there is none.
std::string version_from_output(std::string_view output);

struct MysqlshVersion {
  std::filesystem::path path;
  std::string version;
};

// Runs "mysqlsh --version" with a deadline; none when it is missing, cannot
// start, fails or misses the deadline. Blocks: run it on the runtime.
std::optional<MysqlshVersion> probe_mysqlsh_version(
    std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace quarn::backup
