/*
 * Carries a claimed schedule through one backup run on the calling thread: it resolves the
 * connection, runs the preflight checks, starts the job, polls until it finishes, applies
 * retention after a success and stores the result as the schedule's `last`. A run that is stopped
 * before a job exists gets a failed history record of its own. The claim's lock is held until the
 * result has been handed to the schedules document. The only state shared between runs in this
 * code is the polling interval.
 */
#include "core/backup/schedule_run.h"

#include <atomic>
#include <ctime>
#include <fstream>
#include <thread>

#include "core/backup/backup_history.h"
#include "core/backup/job.h"
#include "core/backup/names.h"
#include "core/backup/preflight.h"
#include "core/backup/run.h"
#include "core/platform/platform.h"
#include "core/records/time_text.h"
#include "core/runtime.h"
#include "core/store.h"
#include "core/text.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace quarn::core {

std::string scheduled_backup_notice(const ScheduleRunOutcome& r) {
  const std::string head = "Scheduled backup \u201C" + r.schedule_name + "\u201D";
  switch (r.status) {
    case RunStatus::Succeeded: {
      std::string out = head + " finished";
      if (r.bytes) out += ", " + format_size(*r.bytes);
      if (r.removed > 0) {
        out += "; removed " + std::to_string(r.removed) + " old dump";
        // One dump reads "removed 1 old dump", two read "removed 2 old dumps".
        if (r.removed != 1) out.push_back('s');
      }
      out.push_back('.');
      return out;
    }
    case RunStatus::Cancelled:
      return head + " was stopped.";
    case RunStatus::Running:
    case RunStatus::Failed:
    case RunStatus::Interrupted:
      break;
  }
  return head + " failed: " + r.message.value_or("unknown error");
}

// Stands in for the record of a job that never started, hence equal start and finish times and a
// duration of 0. The returned id lets the schedule's `last` point to this record.
std::string record_schedule_run(const Schedule& schedule, RunSource source,
                                const std::string& message) {
  RunRecord r = new_run_record();
  r.kind = RunKind::Backup;
  r.status = RunStatus::Failed;
  r.title = "Scheduled: " + schedule.name;
  r.connection_id = schedule.connection_id;
  r.connection_name = schedule.connection_name;
  r.scope = scope_label(schedule.scope);
  const std::string at = format_local_rfc3339(schedule_now());
  r.started_at = at;
  r.finished_at = at;
  r.duration_ms = 0;
  r.message = message + " (" + std::string(run_source_text(source)) + " run)";
  r.backend = "mysqlsh";
  r.schedule_id = schedule.id;
  (void)upsert_run_record(r);
  return r.id;
}

// Works from the history, not from a folder listing, so dumps without a record under this schedule
// are left alone. The first `keep` matches are spared, which relies on history_runs listing the
// newest first: with 5 matches and a limit of 3, indexes 3 and 4 are candidates.
uint64_t apply_retention(const Schedule& schedule) {
  const uint32_t keep = schedule.keep_last.value_or(0);
  if (keep == 0) return 0;
  const fs::path root = canonical_folder(schedule.folder);
  std::vector<RunRecord> runs;
  for (auto& r : history_runs()) {
    // Records whose path was cleared by an earlier pass are left out, so dumps already removed
    // don't use up places among the kept ones.
    if (r.schedule_id == schedule.id && r.kind == RunKind::Backup &&
        r.status == RunStatus::Succeeded && !r.path.empty()) {
      runs.push_back(std::move(r));
    }
  }
  uint64_t removed = 0;
  const std::string message = "Removed by retention (keep last " + std::to_string(keep) + ").";
  for (size_t i = keep; i < runs.size(); ++i) {
    const fs::path dump = canonical_folder(path_from_utf8(runs[i].path));
    // Only direct children of the schedule's present folder qualify. After the folder is changed,
    // dumps in the old one stay.
    if (dump.parent_path() != root) continue;
    std::error_code ec;
    // remove_all deletes the whole tree, so the folder must first show the metadata file that
    // MySQL Shell writes into a dump.
    if (!fs::is_regular_file(dump / "@.json", ec)) continue;
    if (dump.filename().string().ends_with(kPartialSuffix)) continue;
    fs::remove_all(dump, ec);
    // A dump that could not be removed completely keeps its path in the history and is not
    // counted.
    if (ec) continue;
    // The record is found again by id because the update works on its own list, where positions
    // may differ from those in `runs`.
    const std::string id = runs[i].id;
    (void)update_backup_history([&](HistoryFile& h) {
      for (auto& r : h.runs) {
        if (r.id != id) continue;
        r.message = message;
        // The empty path is what takes the record out of later retention passes.
        r.path.clear();
        return true;
      }
      return false;
    });
    ++removed;
  }
  return removed;
}

void append_scheduler_log(const std::string& message) {
  const fs::path path = app_data_dir() / "backup-logs" / "scheduler.log";
  std::error_code ec;
  (void)platform::make_private_folder(path.parent_path());
  // `ec` is tested last because file_size reports failure as the largest possible value, which
  // would pass the size test. A log over 1 MiB is deleted and started anew.
  if (fs::exists(path, ec) && fs::file_size(path, ec) > 1'048'576 && !ec) fs::remove(path, ec);
  std::ofstream out(path, std::ios::app | std::ios::binary);
  if (!out) return;
  // Has to follow the opening, which creates the file when it is missing.
  platform::make_private_file(path);
  const std::time_t t =
      system_clock::to_time_t(time_point_cast<system_clock::duration>(schedule_now()));
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  out << stamp << ' ' << message << '\n';
}

// Nobody is asked for a password here. A stored one is used; when saving is turned on but none is
// found, an empty password is tried; otherwise the run fails with advice for the user.
Expected<std::pair<ConnectionConfig, std::string>> resolve_schedule_connection(
    ConnectionStore& store, const Schedule& schedule) {
  auto c = find_connection(store, schedule.connection_id);
  if (!c)
    return fail("The connection \u201C" + schedule.connection_name + "\u201D no longer exists.");
  if (c->driver != Driver::MySQL) {
    return fail("\u201C" + c->name +
                "\u201D isn't a MySQL connection: scheduled backups run through MySQL Shell.");
  }
  if (auto pw = load_connection_password(store, c->id)) return std::make_pair(*c, *pw);
  if (c->save_password) return std::make_pair(*c, std::string());
  return fail(
      "\u201C" + c->name +
      "\u201D has no saved password. Turn on \u201CSave password\u201D so scheduled backups "
      "can sign in.");
}

namespace {

// Milliseconds between looks at a running job. It is read anew before each sleep, so a change also
// reaches runs already waiting.
std::atomic<int64_t> g_poll_ms{500};

RunStatus outcome_status(JobStatus s) {
  switch (s) {
    case JobStatus::Completed:
      return RunStatus::Succeeded;
    case JobStatus::Stopped:
      return RunStatus::Cancelled;
    // Whatever is neither completed nor stopped counts as failed.
    default:
      return RunStatus::Failed;
  }
}

}  // namespace

void set_schedule_job_poll(milliseconds interval) { g_poll_ms.store(interval.count()); }

ScheduleRunOutcome run_claimed_schedule(ClaimedSchedule claimed,
                                        const std::shared_ptr<ConnectionStore>& store) {
  const Schedule& s = claimed.schedule;
  ScheduleRunOutcome out;
  out.schedule_id = s.id;
  out.schedule_name = s.name;
  std::optional<std::string> record_id;

  // Ends a run before its job starts: sets the outcome and writes the history record, whose id
  // goes into `last`.
  auto stop = [&](std::string text) {
    out.status = RunStatus::Failed;
    out.message = text;
    record_id = record_schedule_run(s, claimed.source, text);
  };

  // Called on the spot, so that its early returns still lead to the code below that stores `last`
  // and releases the lock.
  [&] {
    auto resolved = resolve_schedule_connection(*store, s);
    if (!resolved) return stop(resolved.error());
    if (auto again = find_connection(*store, s.connection_id); again && !again->active) {
      return stop("\u201C" + again->name + "\u201D is inactive: its scheduled backups are paused.");
    }
    auto& [connection, password] = *resolved;
    auto items = preflight_source_checks(s.folder, connection, password, s.scope, s.options);
    // Sorted before the search because the first blocking item in that order is the one reported;
    // other items don't stop the run.
    sort_preflight(items);
    for (const auto& item : items) {
      if (item.status == PreflightStatus::blocking) {
        return stop("Preflight: " + item.title + " \u2014 " + item.detail);
      }
    }
    BackupRequest request;
    request.connection = connection;
    request.password = password;
    request.folder = s.folder;
    request.options = s.options;
    request.scope = s.scope;
    auto job = spawn_backup_job(std::move(request));
    register_schedule_job(s.id, job);
    for (;;) {
      {
        // The inner block frees the mutex before the sleep; holding it would keep the job from
        // updating its state.
        std::lock_guard lock(job->state_mutex);
        if (job->state.finished_at) break;
      }
      std::this_thread::sleep_for(milliseconds{g_poll_ms.load()});
    }
    unregister_schedule_job(s.id);
    const JobSnapshot snap = job_status_snapshot(*job);
    out.status = outcome_status(snap.status);
    out.message = snap.error ? snap.error : snap.note;
    if (snap.path) out.path = path_to_utf8_lossy(*snap.path);
    out.bytes = snap.disk_bytes;
    if (!snap.record_id.empty()) record_id = snap.record_id;
    // The request carries nothing about the schedule, so its id and title are put on the job's
    // record afterwards. This must precede retention, which selects by schedule_id and would
    // otherwise not count the new dump.
    const std::string title =
        "Scheduled: " + s.name + " (" + std::string(run_source_text(claimed.source)) + " run)";
    (void)update_backup_history([&](HistoryFile& h) {
      for (auto& r : h.runs) {
        if (r.id != snap.record_id) continue;
        r.schedule_id = s.id;
        r.title = title;
        return true;
      }
      return false;
    });
    if (out.status == RunStatus::Succeeded) {
      try {
        // Waits for the result on a copy of the schedule. An exception here leaves the backup a
        // success with nothing reported as removed.
        out.removed = db_runtime().spawn_blocking([s] { return apply_retention(s); }).get();
      } catch (...) {
        out.removed = 0;
      }
    }
  }();

  // The anchor was set to the claim's instant, so `last` is dated by the start of the run, not its
  // end.
  const LastRun last{s.anchor,
                     out.status,
                     out.message,
                     record_id,
                     out.path,
                     out.bytes,
                     std::string(run_source_text(claimed.source))};
  (void)update_schedules([&](std::vector<Schedule>& list) {
    // Changes only the stored entry's result and enabled flag, so edits saved during the run
    // survive. If the schedule was deleted meanwhile, nothing is written.
    for (auto& stored : list) {
      if (stored.id != s.id) continue;
      stored.last = last;
      // A one-time schedule is switched off only by a success; after a failure it stays enabled.
      if (std::holds_alternative<repeat::Once>(stored.repeat) &&
          out.status == RunStatus::Succeeded) {
        stored.enabled = false;
      }
      return true;
    }
    return false;
  });
  // Released after the update so that the next holder finds the result instead of the running
  // record left by the claim.
  claimed.lock.unlock();
  return out;
}

}  // namespace quarn::core
