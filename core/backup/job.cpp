#include "core/backup/job.h"

#include <algorithm>

#include "core/records/connection.h"

namespace quarn::core {

std::shared_ptr<BackupJob> new_backup_job_state(bool is_restore, std::string title) {
  auto job = std::make_shared<BackupJob>();
  job->id = new_uuid_v4();
  job->title = std::move(title);
  job->is_restore = is_restore;
  return job;
}

void push_job_log(BackupJob& job, std::string_view text, uint8_t level) {
  auto now = std::chrono::steady_clock::now();
  auto at = now > job.started ? now - job.started : std::chrono::steady_clock::duration::zero();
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
  if (s.samples.empty() || s.samples.back().percent != value) s.samples.push_back({now, value});
  while (s.samples.size() > 2 && now - s.samples.front().at > std::chrono::seconds(30)) {
    s.samples.pop_front();
  }
  // A shell that prints thousands of lines a second must not grow the job.
  while (s.samples.size() > BackupJob::kMaxSamples) s.samples.pop_front();
}

void request_stop(BackupJob& job) {
  if (job.stop_requested.exchange(true)) return;
  { std::lock_guard lock(job.stop_mutex); }
  job.stop_notify.notify_all();
}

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
