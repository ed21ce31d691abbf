// Backup and restore jobs: what a caller hands over, the framing every job
// body follows (keep-awake, history record, final status), the backup run
// and the restore run through MySQL Shell, and the two spawn operations.
// A caller gets the shared BackupJob back at once and reads everything else
// from it; `request_stop` asks it to stop.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/backup/job.h"
#include "core/backup/shell.h"
#include "core/expected.h"
#include "core/records/backup.h"
#include "core/records/connection.h"
#include "core/records/dump_options.h"
#include "core/records/schedule.h"

namespace quarn::core {

struct BackupRequest {
  ConnectionConfig connection;
  std::string password;  // handed to MySQL Shell on its standard input only
  std::filesystem::path folder;
  DumpOptions options;
  Scope scope;
  bool builtin_engine = false;
};

struct RestoreRequest {
  ConnectionConfig connection;
  std::string password;
  std::filesystem::path dump_path;
  RestoreOptions options;
  // The typed confirmation unlocked a Production target for this restore.
  bool unlocked = false;
  // The explicit "restore anyway" of a dump that failed verification.
  bool allow_incomplete = false;
  bool builtin_engine = false;
};

// Starts the job on the database runtime and returns it at once; it is in
// `running_jobs` from now on.
std::shared_ptr<BackupJob> spawn_backup_job(BackupRequest request);
std::shared_ptr<BackupJob> spawn_restore_job(RestoreRequest request);

// The bodies, run to their end on the calling thread (they block). Each
// ends with the job's final status and its history record closed, also
// when the work throws.
void backup_run(const BackupRequest& request, const std::shared_ptr<BackupJob>& job);
void run_restore_job(const RestoreRequest& request, const std::shared_ptr<BackupJob>& job);

// The last sentence of a restore failure that left progress to resume from.
inline constexpr std::string_view kResumeSentence = "Progress was saved: you can resume.";
// The text without a trailing kResumeSentence, for a place that offers no
// way to resume; the text as it is when it has none.
std::string without_resume_sentence(std::string_view text);
// Whether the text ends with kResumeSentence.
bool says_resume(std::string_view text);

// The restore itself; the framing is run_restore_job's.
Status restore_run(const RestoreRequest& request, const std::shared_ptr<BackupJob>& job,
                   RunRecord& record, const std::filesystem::path& log_path);

// The history record a job opens, and its closing.
RunRecord new_history_record(bool is_restore, const BackupJob& job,
                             const ConnectionConfig& connection, bool builtin_engine);
void finish_history_record(RunRecord& record, const BackupJob& job, JobStatus status,
                           const std::optional<std::string>& message);

// The waits between attempts are multiplied by this (1 in the program);
// the texts keep the nominal seconds. For tests.
void set_backup_retry_scale(double scale);
// Runs first in every job's work (nothing in the program); a test makes it
// throw to see the job end Failed with its record closed. For tests.
void set_backup_work_hook(std::function<void()> hook);

}  // namespace quarn::core
