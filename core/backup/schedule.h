// The schedules document of the backup scheduler: its place, its reading and
// writing, the locked updates, the claims that keep two runners from running
// one schedule, the table of schedule jobs running here, and the questions
// of time asked about a schedule.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/local_zone.h"
#include "core/expected.h"
#include "core/platform/platform.h"
#include "core/records/schedule.h"

namespace quarn::core {

struct BackupJob;

// ---- The clock -------------------------------------------------------------

// The current instant as the schedules see it: the system clock unless a
// test put another in its place (an empty function restores it).
Instant schedule_now();
void set_schedule_clock(std::function<Instant()> clock);

// ---- The document ----------------------------------------------------------

// QUARN_SCHEDULES when set (whatever its text), else "schedules.json" in the
// data folder.
std::filesystem::path schedules_path();

// The schedules of the document; empty when it is missing, unreadable or
// does not read. A malformed document is kept aside before the next save
// replaces it, and an unreadable one is not replaced in this run.
std::vector<Schedule> load_schedules();

// Writes the whole list through the "json.tmp" sibling. Failures: the JSON
// writer's message for a folder that is not valid Unicode (no file touched),
// else "Couldn't save schedules: " and the error of the write or rename.
Status save_schedules(const std::vector<Schedule>& list);

// "schedule-locks" beside the document (in the data folder when the path
// has no folder), created when missing.
std::filesystem::path schedule_lock_dir();

// The file name of a schedule's own lock: one per id, never that of another
// id nor "schedules.lock". An id of lower-case letters, digits and "-" (the
// ids the program makes) is used as it stands; any other byte, and every
// byte of the id "schedules", is written "_" and two lower-case hexadecimal
// digits, so that no two ids meet even where case is ignored; an escaped
// name too long for a file name is "_h" and the id's SHA-256 instead.
std::string schedule_lock_name(std::string_view id);

// The first schedule with that id, or none.
std::optional<Schedule> find_schedule(std::string_view id);

// The read-modify-write of the document under the in-process schedules
// mutex and "schedules.lock". Only a missing document starts empty: one
// that cannot be read fails with "Couldn't read schedules: " and why, one
// that does not parse is kept aside, named in that failure, and left as it
// is. `change` returns whether it changed the list; nothing is written when
// it did not.
Status update_schedules(const std::function<bool(std::vector<Schedule>&)>& change);

// Adds a new schedule or replaces the stored one with its id. The anchor
// moves to now when the repeat rule changed or the schedule is enabled
// again; the stored `last` is kept.
Status save_schedule(Schedule schedule);
Status set_schedule_enabled(std::string_view id, bool enabled);
// Removes the schedule and then its lock file.
Status delete_schedule(std::string_view id);

// ---- Runs ------------------------------------------------------------------

// Who started a run: "app", "background" or "manual".
enum class RunSource { App, Background, Manual };
std::string_view run_source_text(RunSource source);

// A schedule claimed for one run; its lock file is held while it lives.
struct ClaimedSchedule {
  Schedule schedule;
  platform::FileLock lock;
  RunSource source = RunSource::App;
};

// The per-schedule lock, taken without waiting. None when another holder
// has it; with `error` set (and none) when the file can't be opened:
// "Couldn't open <path>: <why>".
std::optional<platform::FileLock> try_lock_schedule(std::string_view id,
                                                    std::string* error = nullptr);

// Whether another holder has the per-schedule lock, asked without taking it.
bool schedule_lock_held(std::string_view id);

// Why a claim gave nothing.
enum class ClaimRefusal { None, RunningHere, LockedElsewhere, NotDue, Error };

struct ClaimResult {
  std::optional<ClaimedSchedule> claimed;
  ClaimRefusal refusal = ClaimRefusal::None;
  std::string error;  // the sentence of an Error
};

// Claims the schedule for one run at `now`: its anchor becomes `now` and its
// `last` a running record by `source`. `force` claims it also when it is not
// due, is disabled or its rule is invalid.
ClaimResult claim_due_schedule(std::string_view id, Instant now, RunSource source, bool force);

void register_schedule_job(const std::string& id, std::shared_ptr<BackupJob> job);
void unregister_schedule_job(const std::string& id);
std::shared_ptr<BackupJob> running_job_for_schedule(std::string_view id);
bool is_schedule_running(std::string_view id);

// ---- Questions of time -----------------------------------------------------

// Ids of the enabled, valid schedules with a due slot at `now`, in document
// order. Takes no lock.
std::vector<std::string> due_schedule_ids(Instant now);
// The due slot, else the next run; none when disabled or invalid.
std::optional<Instant> schedule_next_run_at(const Schedule& schedule, Instant now);
// The first slot after the anchor once it has passed out of reach.
std::optional<Instant> schedule_missed_slot(const Schedule& schedule, Instant now);

}  // namespace quarn::core
