// The schedules document of the backup scheduler: its place, its reading and
// its writing.
#pragma once

#include <filesystem>
#include <vector>

#include "core/expected.h"
#include "core/records/schedule.h"

namespace quarn::core {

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

}  // namespace quarn::core
