// The shared progress state of a running backup or restore job.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::core {

// The error of the engine's operations: shown and logged by its message.
struct BackupError {
  enum class Kind { general, child_process };
  Kind kind = Kind::general;
  std::string message;

  static BackupError general(std::string m) { return {Kind::general, std::move(m)}; }
  static BackupError child(std::string m) { return {Kind::child_process, std::move(m)}; }
};

struct JobLogLine {
  std::string text;
  std::chrono::steady_clock::duration at{};  // since the job started
  uint8_t level = 0;                         // 0 plain, 1 warning, 2 error
};

struct ProgressSample {
  std::chrono::steady_clock::time_point at;
  double percent = 0;
};

// The numbers are those of the history's RunStatus.
enum class JobStatus : uint8_t {
  Running = 0,
  Completed = 1,
  Failed = 2,
  Stopped = 3,
  Interrupted = 4
};
// "Running", "Completed", "Failed", "Stopped", "Interrupted".
std::string_view job_status_word(JobStatus status);

// A chunk being written or loaded right now.
struct WorkingChunk {
  std::string schema;
  std::string table;
  std::optional<int64_t> chunk;
  std::chrono::steady_clock::time_point since;
  uint8_t kind = 1;  // 0 object definitions, 1 data, 2 indexes
  bool operator==(const WorkingChunk&) const = default;
};

// One table of a dump, as verification and a restore's row count see it.
struct TableCheck {
  std::string schema;
  std::string table;
  std::optional<uint64_t> expected_rows;
  std::optional<uint64_t> actual_rows;
  std::string note;
  bool matches = false;
  bool operator==(const TableCheck&) const = default;
};

// One job, shared between its body, the view and the running-jobs list.
// Everything in `state` is read and written under `state_mutex`; `version`
// is bumped after each change, with the lock released.
struct BackupJob {
  static constexpr std::size_t kMaxLogLines = 3000;
  static constexpr std::size_t kMaxSamples = 512;

  struct State {
    JobStatus status = JobStatus::Running;
    std::optional<std::chrono::steady_clock::time_point> finished_at;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    std::string phase = "Starting…";
    std::optional<double> percent;
    std::optional<uint32_t> threads;
    std::optional<uint64_t> rows_done, rows_total, bytes_done, bytes_total;
    std::optional<double> bytes_per_sec, rows_per_sec;
    std::optional<uint64_t> tables_done, tables_total;
    std::deque<JobLogLine> log;
    std::deque<ProgressSample> samples;
    std::string sample_phase;
    std::optional<uint64_t> disk_bytes;
    std::vector<WorkingChunk> working;
    std::string record_id;
    std::vector<TableCheck> checks;
    std::optional<std::string> error;
    std::optional<std::string> note;
    std::optional<std::filesystem::path> path;
    std::optional<std::filesystem::path> log_path;
    std::string backend;  // "mysqlsh" or "native" once the body started
  };

  std::string id;
  std::string title;
  bool is_restore = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  mutable std::mutex state_mutex;
  State state;

  std::atomic<uint64_t> version{1};
  std::atomic<bool> stop_requested{false};
  // Wakes whoever waits for a stop request.
  std::mutex stop_mutex;
  std::condition_variable stop_notify;

  void bump() { version.fetch_add(1, std::memory_order_acq_rel); }
};

using JobSnapshot = BackupJob::State;

// A fresh job with a new id and the phase "Starting…".
std::shared_ptr<BackupJob> new_backup_job_state(bool is_restore, std::string title);

// With the job's lock held: appends a line, keeping the newest 3000.
void push_job_log(BackupJob& job, std::string_view text, uint8_t level);
// Takes the lock, appends the line, releases it and bumps the counter.
void append_job_log(BackupJob& job, std::string_view text, uint8_t level);
// With the lock held.
void set_job_phase(BackupJob& job, std::string_view phase);
// With the lock held: the percentage held within 0-100, and the samples of
// the current phase for the time-left estimate.
void set_job_percent(BackupJob& job, double value);
// The same, sampled at `now` (one reading of the clock for many lines).
void set_job_percent(BackupJob& job, double value, std::chrono::steady_clock::time_point now);

// A complete copy of the state, taken under the lock.
JobSnapshot job_status_snapshot(const BackupJob& job);
// Takes the lock, logs the text as an info line and makes it the phase.
void enter_job_phase(BackupJob& job, std::string_view phase);
// Runs `change` on the state under the lock, then bumps the counter.
template <class F>
void update_job(BackupJob& job, F&& change) {
  {
    std::lock_guard lock(job.state_mutex);
    change(job.state);
  }
  job.bump();
}
// The time left, from the percent samples of the current phase; absent
// unless the job runs and the percent has risen over at least 2 s.
std::optional<std::chrono::steady_clock::duration> job_eta(
    const JobSnapshot& snapshot,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Asks the job to stop: the first request sets the phase "Stopping…" and
// logs "Stop requested"; every request wakes the waiters.
void request_stop(BackupJob& job);
// Blocks until a stop was requested, or until `deadline`; true when it was.
bool wait_job_stop(BackupJob& job, std::optional<std::chrono::steady_clock::time_point> deadline);
// Waits `d` unless a stop comes first: true when the whole time passed.
bool sleep_or_stop(std::chrono::steady_clock::duration d, BackupJob& job);
// The final status: finished now, nothing in progress, 100 % when
// completed, the status word as phase, the message logged as an error and
// kept as `error` (cleared without one).
void set_job_status(BackupJob& job, JobStatus status, std::optional<std::string> message);

}  // namespace quarn::core
