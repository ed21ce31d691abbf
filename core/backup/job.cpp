/*
 * Changes, copies and evaluates the state shared by a job's worker and its watchers. push_job_log,
 * set_job_phase and set_job_percent expect the caller to hold state_mutex; append_job_log,
 * enter_job_phase, request_stop and set_job_status take it themselves, so calling them with it
 * held would deadlock, and they bump the version after releasing it. Stopping is a separate path:
 * request_stop sets an atomic flag and wakes waiters through stop_mutex and stop_notify.
 */
#include "core/backup/job.h"

#include <algorithm>
#include <cmath>

#include "core/records/connection.h"

namespace quarn::core {

std::shared_ptr<BackupJob> new_backup_job_state(bool is_restore, std::string title) {
  auto job = std::make_shared<BackupJob>();
  job->id = new_uuid_v4();
  job->title = std::move(title);
  job->is_restore = is_restore;
  // The two start times were read from the clock separately; copying one makes the log offsets and
  // the job agree on a single start.
  job->state.started = job->started;
  return job;
}

void push_job_log(BackupJob& job, std::string_view text, uint8_t level) {
  auto now = std::chrono::steady_clock::now();
  auto at = now > job.state.started ? now - job.state.started
                                    : std::chrono::steady_clock::duration::zero();
  job.state.log.push_back(JobLogLine{std::string(text), at, level});
  while (job.state.log.size() > BackupJob::kMaxLogLines) job.state.log.pop_front();
}

void append_job_log(BackupJob& job, std::string_view text, uint8_t level) {
  {
    std::lock_guard lock(job.state_mutex);
    push_job_log(job, text, level);
  }
  job.bump();
}

void set_job_phase(BackupJob& job, std::string_view phase) {
  if (job.state.phase != phase) job.state.phase = std::string(phase);
}

void set_job_percent(BackupJob& job, double value) {
  set_job_percent(job, value, std::chrono::steady_clock::now());
}

void set_job_percent(BackupJob& job, double value, std::chrono::steady_clock::time_point now) {
  if (!(value >= 0)) value = 0;  // NaN too
  value = std::min(value, 100.0);
  auto& s = job.state;
  s.percent = value;
  if (s.sample_phase != s.phase) {
    s.samples.clear();
    s.sample_phase = s.phase;
  }
  // An unchanged percent adds no sample, so the last sample marks when progress last moved, which
  // job_eta relies on.
  if (s.samples.empty() || s.samples.back().percent != value) s.samples.push_back({now, value});
  // Two samples are kept however old they are, so that a slow job still has a rate.
  while (s.samples.size() > 2 && now - s.samples.front().at > std::chrono::seconds(30)) {
    s.samples.pop_front();
  }
  // A shell that prints thousands of lines a second must not grow the job.
  while (s.samples.size() > BackupJob::kMaxSamples) s.samples.pop_front();
}

std::string_view job_status_word(JobStatus status) {
  switch (status) {
    case JobStatus::Running:
      return "Running";
    case JobStatus::Completed:
      return "Completed";
    case JobStatus::Failed:
      return "Failed";
    case JobStatus::Stopped:
      return "Stopped";
    case JobStatus::Interrupted:
      return "Interrupted";
  }
  return "Running";
}

JobSnapshot job_status_snapshot(const BackupJob& job) {
  std::lock_guard lock(job.state_mutex);
  return job.state;
}

void enter_job_phase(BackupJob& job, std::string_view phase) {
  {
    std::lock_guard lock(job.state_mutex);
    push_job_log(job, phase, 0);
    set_job_phase(job, phase);
  }
  job.bump();
}

// With 20 % at 0 s and 30 % at 10 s the rate is 1 % per second; 70 % remain, so 4 s after the last
// sample the answer is 66 s. A single sample or a percent that did not rise gives nothing, and so
// does an estimate of 30 days or more.
std::optional<std::chrono::steady_clock::duration> job_eta(
    const JobSnapshot& s, std::chrono::steady_clock::time_point now) {
  if (s.status != JobStatus::Running || s.samples.empty()) return std::nullopt;
  const auto& first = s.samples.front();
  const auto& last = s.samples.back();
  const double gained = last.percent - first.percent;
  if (!(gained > 0)) return std::nullopt;
  const double span = std::chrono::duration<double>(last.at - first.at).count();
  if (span < 2.0) return std::nullopt;
  const double rate = gained / span;
  double since = std::chrono::duration<double>(now - last.at).count();
  if (since < 0) since = 0;
  double left = std::max(100.0 - last.percent, 0.0) / rate - since;
  if (left < 0) left = 0;
  if (!std::isfinite(left) || left >= 2592000.0) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(left));
}

void request_stop(BackupJob& job) {
  if (!job.stop_requested.exchange(true)) {
    {
      std::lock_guard lock(job.state_mutex);
      job.state.phase = "Stopping…";
      push_job_log(job, "Stop requested", 1);
    }
    job.bump();
  }
  { std::lock_guard lock(job.stop_mutex); }
  // The flag is set outside stop_mutex, so the empty lock above waits for a waiter that has tested
  // the flag but is not yet asleep; without it this wake-up could be missed.
  job.stop_notify.notify_all();
}

bool sleep_or_stop(std::chrono::steady_clock::duration d, BackupJob& job) {
  return !wait_job_stop(job, std::chrono::steady_clock::now() + d);
}

void set_job_status(BackupJob& job, JobStatus status, std::optional<std::string> message) {
  {
    std::lock_guard lock(job.state_mutex);
    auto& s = job.state;
    s.status = status;
    s.finished_at = std::chrono::steady_clock::now();
    s.working.clear();
    if (status == JobStatus::Completed) s.percent = 100.0;
    set_job_phase(job, job_status_word(status));
    if (message) push_job_log(job, *message, 2);
    // Moved last, after the log has used the text.
    s.error = std::move(message);
  }
  job.bump();
}

// The flag is tested before sleeping, so a stop requested earlier returns at once; at the deadline
// the result is the flag's value at that moment.
bool wait_job_stop(BackupJob& job, std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(job.stop_mutex);
  auto pred = [&] { return job.stop_requested.load(); };
  if (!deadline) {
    job.stop_notify.wait(lock, pred);
    return true;
  }
  return job.stop_notify.wait_until(lock, *deadline, pred);
}

}  // namespace quarn::core
