/*
 * Keeps the backup run records in one JSON file and answers questions about past runs from it.
 * Changes go through update_backup_history, which reads the whole file, lets a callback edit it
 * and writes it back, holding a mutex against other threads and a file lock against other
 * processes. The ids of live runs are kept apart, in memory only. Loading and saving take no lock
 * themselves, and the history mutex is not recursive, so a callback must not call a function here
 * that takes it.
 */
#include "core/backup/backup_history.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "core/backup/names.h"
#include "core/records/schedule.h"
#include "core/store.h"
#include "core/tracked_file.h"

namespace fs = std::filesystem;

namespace quarn::core {

namespace {

std::mutex& live_mutex() {
  static std::mutex m;
  return m;
}

// Guarded by live_mutex.
std::set<std::string>& live_runs() {
  static std::set<std::string> s;
  return s;
}

}  // namespace

fs::path backup_history_path() {
  if (const char* p = std::getenv("QUARN_BACKUP_HISTORY")) return fs::path(p);
  return app_data_dir() / "backup-history.json";
}

HistoryFile load_backup_history() {
  HistoryFile history;
  load_tracked_document(backup_history_path(),
                        [&](std::string_view bytes) -> std::optional<std::string> {
                          auto parsed = json::from_text<HistoryFile>(bytes, true);
                          if (!parsed) return parsed.error().text();
                          // Assigned only after a full parse; a file that cannot be read as a
                          // history leaves the result empty.
                          history = std::move(*parsed);
                          return std::nullopt;
                        });
  return history;
}

Status save_backup_history(const HistoryFile& history) {
  fs::path path = backup_history_path();
  std::string text = json::to_document(history);
  // Must succeed before the file is touched; if it fails, nothing is written.
  if (auto st = before_tracked_save(path); !st) return st;
  if (auto st = write_file_replacing(path, text); !st) {
    return fail("Couldn't save " + path.string() + ": " + st.error());
  }
  return {};
}

std::mutex& backup_history_mutex() {
  static std::mutex m;
  return m;
}

Status update_backup_history(const std::function<bool(HistoryFile&)>& change) {
  std::lock_guard lock(backup_history_mutex());
  // Another process (a scheduled run) may write the history meanwhile.
  DocumentLock file_lock(backup_history_path());
  HistoryFile history = load_backup_history();
  // A callback that returns false leaves the file unwritten, and that counts as success.
  if (!change(history)) return {};
  return save_backup_history(history);
}

// The id decides: saving a run as Running and later as Succeeded leaves one record, in its old
// place.
Status upsert_run_record(const RunRecord& record) {
  return update_backup_history([&](HistoryFile& history) {
    auto it = std::find_if(history.runs.begin(), history.runs.end(),
                           [&](const RunRecord& r) { return r.id == record.id; });
    if (it != history.runs.end()) {
      *it = record;
    } else {
      history.runs.push_back(record);
    }
    return true;
  });
}

Status forget_run(std::string_view id) {
  return update_backup_history([&](HistoryFile& history) {
    std::erase_if(history.runs, [&](const RunRecord& r) { return r.id == id; });
    return true;
  });
}

// Mark a run live before its Running record can be read, or history_runs gives it out as
// Interrupted.
void set_run_live(std::string_view id, bool live) {
  std::lock_guard lock(live_mutex());
  if (live) {
    live_runs().insert(std::string(id));
  } else {
    live_runs().erase(std::string(id));
  }
}

bool history_records_sealed(const fs::path& folder) {
  // "/b/x", "/b/x/" and "/b/./x" all become "/b/x/". Only the text is compared; links are not
  // followed.
  auto key = [](const fs::path& p) { return (p / "").lexically_normal().generic_string(); };
  const std::string wanted = key(folder);
  std::lock_guard lock(backup_history_mutex());
  for (const auto& r : load_backup_history().runs) {
    if (r.kind == RunKind::Backup && r.status == RunStatus::Succeeded && !r.path.empty() &&
        key(path_from_utf8(r.path)) == wanted) {
      return true;
    }
  }
  return false;
}

// Unlike history_records_sealed, this accepts a run of any status and also one recorded under the
// folder's partial path.
bool history_records_backup_into(const fs::path& folder) {
  auto key = [](const fs::path& p) { return (p / "").lexically_normal().generic_string(); };
  const std::string wanted = key(folder);
  fs::path bare = folder.lexically_normal();
  // "/b/x/" has an empty last part; its parent "/b/x" gives partial_path a name to work on.
  if (bare.filename().empty()) bare = bare.parent_path();
  const std::string partial = key(partial_path(bare));
  std::lock_guard lock(backup_history_mutex());
  for (const auto& r : load_backup_history().runs) {
    if (r.kind != RunKind::Backup || r.path.empty()) continue;
    const std::string k = key(path_from_utf8(r.path));
    if (k == wanted || k == partial) return true;
  }
  return false;
}

std::vector<RunRecord> history_runs() {
  std::lock_guard lock(backup_history_mutex());
  std::set<std::string> live;
  {
    // The history mutex is taken first and this one inside it; keep that order wherever both are
    // needed.
    std::lock_guard set_lock(live_mutex());
    live = live_runs();
  }
  std::vector<RunRecord> runs = load_backup_history().runs;
  for (auto& r : runs) {
    // Changes only the returned copy; the file still says Running.
    if (r.status == RunStatus::Running && !live.count(r.id)) r.status = RunStatus::Interrupted;
  }
  // Offsets differ across a change of summer time: the instant decides.
  std::vector<std::pair<std::optional<json::OffsetDateTime>, size_t>> keys;
  for (size_t i = 0; i < runs.size(); ++i) {
    keys.emplace_back(json::parse_offset_date_time(runs[i].started_at), i);
  }
  // Newest first, then the records whose time cannot be parsed, by their text. 02:10+01:00 comes
  // before 02:30+02:00, being 01:10 against 00:30 in UTC.
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first && b.first) return a.first->instant > b.first->instant;
    if (a.first || b.first) return a.first.has_value();
    return runs[a.second].started_at > runs[b.second].started_at;
  });
  std::vector<RunRecord> sorted;
  sorted.reserve(runs.size());
  // Records are moved only now, because the comparison above still reads them.
  for (const auto& k : keys) sorted.push_back(std::move(runs[k.second]));
  runs = std::move(sorted);
  return runs;
}

}  // namespace quarn::core
