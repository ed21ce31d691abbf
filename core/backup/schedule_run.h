// The outcome of one scheduled backup run, as the in-app scheduler and the
// headless runner hand it to their notices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/records/backup.h"

namespace quarn::core {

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

}  // namespace quarn::core
