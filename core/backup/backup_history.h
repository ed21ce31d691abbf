// The backup engine's shared services: the backup history
// ("backup-history.json") with its process-wide lock and the set of runs live
// in this process.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/records/backup.h"

namespace quarn::core {

// QUARN_BACKUP_HISTORY when set (used as it is), else "backup-history.json"
// in the data folder.
std::filesystem::path backup_history_path();

// The history; empty when the file is missing, unreadable or malformed. A
// malformed file is kept aside before the next save replaces it, and an
// unreadable one is not replaced in this run. Takes no lock.
HistoryFile load_backup_history();
// Writes the whole history through the "json.tmp" sibling. Takes no lock.
// Callers of the engine ignore the result; it is there for the ones that
// want to know.
Status save_backup_history(const HistoryFile& history);

// The history lock: held around every read-modify-write of the history file
// in this process. Not re-entrant; the functions below take it themselves.
std::mutex& backup_history_mutex();

// Under the history lock and the file's inter-process lock: replaces the
// first run with the record's id, or appends it, and saves. A refused or
// failed save is returned; the record is then not stored.
Status upsert_run_record(const RunRecord& record);

// Under the same two locks: loads the history, lets `change` edit it, and
// saves it when `change` returns true. For retention and for tagging runs.
Status update_backup_history(const std::function<bool(HistoryFile&)>& change);

// Under the same two locks: removes every run with this id and saves.
Status forget_run(std::string_view id);

// Marks a run as running in this process (or no longer).
void set_run_live(std::string_view id, bool live);

// Under the history lock: the runs newest first by the instant of
// `started_at` (texts in other offsets compare by the time they name; a text
// that does not read sorts by its bytes after those that do; stable for
// equal instants), every stored "running" run that is not live
// here listed as interrupted. The file is not rewritten.
std::vector<RunRecord> history_runs();

// Whether the history holds a finished backup into this folder: such a
// folder was sealed before it got its name. Takes the history lock.
bool history_records_sealed(const std::filesystem::path& folder);
// Whether the history holds a backup of any outcome into this folder or its
// ".partial" twin: the program wrote it. Takes the history lock.
bool history_records_backup_into(const std::filesystem::path& folder);

}  // namespace quarn::core
