// The shared progress state of a running backup or restore job.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

// One job, shared between its body, the view and the running-jobs list.
// Everything in `state` is read and written under `state_mutex`; `version`
// is bumped after each change, with the lock released.
struct BackupJob {
  static constexpr std::size_t kMaxLogLines = 3000;
  static constexpr std::size_t kMaxSamples = 512;

  struct State {
    bool has_final_status = false;
    std::optional<std::chrono::steady_clock::time_point> finished_at;

    std::string phase = "Starting…";
    std::optional<double> percent;
    std::optional<uint32_t> threads;
    std::optional<uint64_t> rows_done, rows_total, bytes_done, bytes_total;
    std::optional<double> bytes_per_sec, rows_per_sec;
    std::optional<uint64_t> tables_done, tables_total;
    std::deque<JobLogLine> log;
    std::deque<ProgressSample> samples;
    std::string sample_phase;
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

// Asks the job to stop, once; wakes its waiters.
void request_stop(BackupJob& job);
// Blocks until a stop was requested, or until `deadline`; true when it was.
bool wait_job_stop(BackupJob& job, std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace quarn::core
