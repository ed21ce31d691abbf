// The run of one claimed schedule to its end, what it leaves behind (the
// history entry of a run that never started a job, retention, the lines of
// "scheduler.log"), and the notice of its outcome.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/backup/schedule.h"
#include "core/expected.h"
#include "core/records/backup.h"
#include "core/records/connection.h"

namespace quarn::core {

class ConnectionStore;

struct ScheduleRunOutcome {
  std::optional<uint64_t> bytes;  // size of the dump, when the job knew it
  std::string schedule_id;
  std::string schedule_name;
  std::optional<std::string> message;  // why it failed, or the job's message
  std::optional<std::string> path;     // the dump folder; none when no job ran
  uint64_t removed = 0;                // old dumps removed by retention afterwards
  RunStatus status = RunStatus::Failed;

  bool operator==(const ScheduleRunOutcome&) const = default;
};

// The one-line notice of a finished scheduled backup: "Scheduled backup
// “Nightly” finished, 1.5 GB; removed 2 old dumps.", "... was stopped.",
// "... failed: <message or unknown error>".
std::string scheduled_backup_notice(const ScheduleRunOutcome& r);

// A failed history entry for a run that ended before any job; its id.
std::string record_schedule_run(const Schedule& schedule, RunSource source,
                                const std::string& message);

// Removes the schedule's successful dumps beyond its newest keep_last, newest
// first by the instant each started; only folders directly in the
// schedule's folder that hold "@.json" and are not ".partial". The count.
uint64_t apply_retention(const Schedule& schedule);

// "<local %Y-%m-%d %H:%M:%S> <message>" appended to
// "backup-logs/scheduler.log", which restarts empty past 1 MiB. Silent.
void append_scheduler_log(const std::string& message);

// The schedule's saved connection with its password, or why it can't be
// used unattended.
Expected<std::pair<ConnectionConfig, std::string>> resolve_schedule_connection(
    ConnectionStore& store, const Schedule& schedule);

// Runs the claimed schedule to its very end (connection, preflight, job,
// history, retention, `last`) and releases its lock. Blocks; never fails.
ScheduleRunOutcome run_claimed_schedule(ClaimedSchedule claimed,
                                        const std::shared_ptr<ConnectionStore>& store);

// How often the run looks at its job (500 ms in the program; tests less).
void set_schedule_job_poll(std::chrono::milliseconds interval);

}  // namespace quarn::core
