/*
 * Collects the ids of the due schedules, claims each in turn, runs it on the runtime's blocking
 * pool and waits for it before going on to the next. The claim comes right before the run, because
 * a schedule found due at the start may have been taken or run elsewhere by then; that case is
 * reported but does not make the exit status 1.
 */
#include "core/backup/headless.h"

#include <cstdio>
#include <string>

#include "core/backup/schedule.h"
#include "core/backup/schedule_run.h"
#include "core/runtime.h"
#include "core/store.h"

namespace quarn::core {

namespace {

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int run_due_backups() {
  auto store = load_store_file(app_data_dir() / "connections.json");
  const auto ids = due_schedule_ids(schedule_now());
  if (ids.empty()) {
    say("No scheduled backups are due.");
    return 0;
  }
  int status = 0;
  for (const auto& id : ids) {
    ClaimResult claim = claim_due_schedule(id, schedule_now(), RunSource::Background, false);
    if (!claim.claimed) {
      if (claim.refusal == ClaimRefusal::Error) {
        // A claim that could not even look is a failure of this run, not a
        // schedule someone else has.
        const std::string line = id + ": " + claim.error;
        append_scheduler_log(line);
        say(line);
        status = 1;
      } else {
        say(id + ": already running or no longer due");
      }
      continue;
    }
    // Copied now because the claim is moved into the task below, while the messages and the catch
    // branch still need the name.
    const std::string name = claim.claimed->schedule.name;
    append_scheduler_log("start \u201C" + name + "\u201D (" + id + ")");
    say("Running \u201C" + name + "\u201D\u2026");
    auto task = db_runtime().spawn_blocking(
        [claimed = std::make_shared<ClaimedSchedule>(std::move(*claim.claimed)), store]() {
          return run_claimed_schedule(std::move(*claimed), store);
        });
    ScheduleRunOutcome outcome;
    // An exception from the task surfaces in get() and becomes the outcome's message, so the
    // remaining schedules still get their turn.
    try {
      outcome = task.get();
    } catch (const std::exception& e) {
      outcome.schedule_id = id;
      outcome.schedule_name = name;
      outcome.message = e.what();
    }
    const std::string notice = scheduled_backup_notice(outcome);
    append_scheduler_log(notice);
    say(notice);
    if (outcome.status != RunStatus::Succeeded) status = 1;
  }
  return status;
}

}  // namespace quarn::core
