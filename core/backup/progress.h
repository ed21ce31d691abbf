// Following a running dump or load: the dump folder scan (its size and the
// chunk files still being written) and the tail of MySQL Shell's load
// progress file (the definitions, chunks and indexes being loaded). Both
// publish the job's `working` list; both are called by the shell runner
// about once a second and never fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "core/backup/job.h"

namespace quarn::core {

// One per MySQL Shell attempt of a backup.
struct DumpProgressState {
  std::filesystem::path folder;
  std::map<std::string, std::chrono::steady_clock::time_point> first_seen;
};

// Lists the folder: `disk_bytes` is the total of its entries, `working`
// the ".dumping" chunk files, oldest first.
void scan_dump_progress(DumpProgressState& state, BackupJob& job);

// One per MySQL Shell attempt of a restore.
struct LoadProgressTail {
  using Key = std::tuple<std::string, std::string, int64_t, uint8_t>;  // schema, table, chunk, kind
  std::filesystem::path file;
  uint64_t offset = 0;
  std::string partial;
  std::map<Key, std::chrono::steady_clock::time_point> open;
};

LoadProgressTail new_load_progress_tail(const std::filesystem::path& file);
// Reads what was appended since the last call into `open`; false when
// there was nothing new to read.
bool read_load_progress(LoadProgressTail& state);
// Reads what was appended since the last call and publishes the items
// started and not yet done.
void tail_load_progress(LoadProgressTail& state, BackupJob& job);

// The runner's callbacks, each owning its state.
std::function<void(BackupJob&)> dump_progress_callback(const std::filesystem::path& folder);
std::function<void(BackupJob&)> load_progress_callback(const std::filesystem::path& file);

}  // namespace quarn::core
