/*
 * Keeps the list of backup schedules in a JSON document and decides which are due, which were
 * missed and who may run one. Edits go through `update_schedules`, which holds a mutex and a file
 * lock while it reads, changes and writes the list, so threads and processes don't overwrite each
 * other's edits. Plain reads take neither lock and give a snapshot. A run starts with
 * `claim_due_schedule`, which takes the schedule's own lock file before marking it as running in
 * the document. The job map knows only the jobs of this process.
 */
#include "core/backup/schedule.h"

#include <fcntl.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "core/backup/job.h"
#include "core/backup/names.h"
#include "core/backup/repeat.h"
#include "core/platform/platform.h"
#include "core/store.h"
#include "core/tracked_file.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace std::chrono;

namespace quarn::core {

// ---- The clock -------------------------------------------------------------

namespace {

std::mutex& clock_mutex() {
  static std::mutex m;
  return m;
}

// Read or replaced only with `clock_mutex` held. An empty function means the system clock.
std::function<Instant()>& clock_override() {
  static std::function<Instant()> f;
  return f;
}

}  // namespace

Instant schedule_now() {
  {
    std::lock_guard lock(clock_mutex());
    // The override runs with the mutex held, so it must not call `schedule_now` or
    // `set_schedule_clock` itself: the mutex isn't recursive.
    if (clock_override()) return clock_override()();
  }
  return time_point_cast<nanoseconds>(system_clock::now());
}

void set_schedule_clock(std::function<Instant()> clock) {
  std::lock_guard lock(clock_mutex());
  clock_override() = std::move(clock);
}

// ---- The document ----------------------------------------------------------

fs::path schedules_path() {
  if (const char* p = std::getenv("QUARN_SCHEDULES")) return fs::path(p);
  return app_data_dir() / "schedules.json";
}

namespace {

// Returns the error text, or nothing on success. `list` is replaced only after the whole text has
// parsed, so a failed parse leaves it as it was.
std::optional<std::string> parse_into(std::string_view bytes, std::vector<Schedule>& list) {
  // The object form, or an array whose one element is the list.
  auto parsed = json::from_text<SchedulesFile>(bytes, true);
  if (!parsed) return parsed.error().text();
  list = std::move(parsed->schedules);
  return std::nullopt;
}

}  // namespace

// Gives no sign of a failed load: the caller gets an empty list if nothing could be parsed. Code
// that writes the list back goes through `update_schedules`, which stops on such a failure.
std::vector<Schedule> load_schedules() {
  std::vector<Schedule> list;
  load_tracked_document(schedules_path(),
                        [&](std::string_view bytes) { return parse_into(bytes, list); });
  return list;
}

Status save_schedules(const std::vector<Schedule>& list) {
  json::Writer w(true);
  w.begin_object();
  w.key("schedules");
  if (auto st = serialize_schedule_list(w, list); !st) return st;
  w.end_object();
  std::string text = w.take();

  fs::path path = schedules_path();
  if (path.has_parent_path()) {
    std::error_code ec;
    // An error here is dropped because a folder that is really missing makes the write below fail,
    // and that failure is reported.
    fs::create_directories(path.parent_path(), ec);
  }
  if (auto st = before_tracked_save(path); !st) return st;
  if (auto st = write_file_replacing(path, text); !st) {
    return fail("Couldn't save schedules: " + st.error());
  }
  return {};
}

// The locks lie beside the document, so processes that use the same document also meet at the same
// locks. With QUARN_SCHEDULES set to /data/list.json the folder is /data/schedule-locks; a bare
// file name falls back to the app data folder.
fs::path schedule_lock_dir() {
  const fs::path doc = schedules_path();
  const fs::path dir =
      (doc.has_parent_path() ? doc.parent_path() : app_data_dir()) / "schedule-locks";
  (void)platform::make_private_folder(dir);
  return dir;
}

std::optional<Schedule> find_schedule(std::string_view id) {
  for (auto& s : load_schedules()) {
    if (s.id == id) return std::move(s);
  }
  return std::nullopt;
}

namespace {

std::mutex& schedules_mutex() {
  static std::mutex m;
  return m;
}

// Opens the file for writing, creating it, to tell a file that can't be
// opened from a lock that can't be had.
std::error_code open_for_lock(const fs::path& path) {
#ifdef _WIN32
  std::FILE* f = _wfopen(path.c_str(), L"ab");
  if (f == nullptr) return std::error_code(errno, std::generic_category());
  std::fclose(f);
  return {};
#else
  // There is no O_TRUNC, so an existing lock file keeps its content.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::error_code(errno, std::system_category());
  ::close(fd);
  return {};
#endif
}

}  // namespace

// `change` edits the list in place and returns whether to save it; false ends in success with
// nothing written. It runs with both locks held, so it must not call `update_schedules` or a
// function built on it, which would wait on the same mutex.
Status update_schedules(const std::function<bool(std::vector<Schedule>&)>& change) {
  std::lock_guard in_process(schedules_mutex());
  const fs::path lock_path = schedule_lock_dir() / "schedules.lock";
  if (auto ec = open_for_lock(lock_path)) {
    return fail("Couldn't open " + lock_path.string() + ": " + ec.message());
  }
  std::error_code ec;
  platform::FileLock lock = platform::FileLock::lock_exclusive(lock_path, ec);
  if (!lock) return fail("Couldn't lock the schedules: " + ec.message());

  std::vector<Schedule> list;
  // The strict load ends the update on an error. Going on with an empty list would overwrite the
  // stored schedules.
  auto loaded = load_tracked_document_strict(
      schedules_path(), [&](std::string_view bytes) { return parse_into(bytes, list); });
  if (!loaded) return fail("Couldn't read schedules: " + loaded.error());
  if (!change(list)) return {};
  return save_schedules(list);
}

// Replaces the schedule with the same id, or appends it when there is none; an appended one keeps
// the anchor and last run it came with.
Status save_schedule(Schedule s) {
  return update_schedules([&](std::vector<Schedule>& list) {
    for (auto& stored : list) {
      if (stored.id != s.id) continue;
      // A new repeat rule or a switch from off to on starts counting from now, so slots that
      // passed under the old rule or while it was off don't become due at once.
      if (!(stored.repeat == s.repeat) || (s.enabled && !stored.enabled)) {
        s.anchor = json::OffsetDateTime{schedule_now()};
      }
      // The last run is written by claims, so the stored one wins over the caller's copy, which
      // may be older.
      s.last = stored.last;
      if (stored == s) return false;
      stored = std::move(s);
      return true;
    }
    list.push_back(std::move(s));
    return true;
  });
}

// An unknown id, or a schedule already in the wanted state, succeeds without a write.
Status set_schedule_enabled(std::string_view id, bool enabled) {
  return update_schedules([&](std::vector<Schedule>& list) {
    for (auto& s : list) {
      if (s.id != id) continue;
      if (s.enabled == enabled) return false;
      if (enabled) s.anchor = json::OffsetDateTime{schedule_now()};
      s.enabled = enabled;
      return true;
    }
    return false;
  });
}

Status delete_schedule(std::string_view id) {
  auto st = update_schedules([&](std::vector<Schedule>& list) {
    return std::erase_if(list, [&](const Schedule& s) { return s.id == id; }) > 0;
  });
  if (st) {
    std::error_code ec;
    fs::remove(schedule_lock_dir() / schedule_lock_name(id), ec);
  }
  return st;
}

// Turns an id into a file name that is distinct per id. Capitals and "_" are escaped too: "a_B"
// becomes "a_5f_42.lock", so ids that differ only in case stay apart on file systems that ignore
// case.
std::string schedule_lock_name(std::string_view id) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto plain = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  };
  // The id "schedules" would give "schedules.lock", the file that guards the document itself, so
  // each of its letters is escaped, beginning with "_73" for "s".
  const bool every = id == "schedules";
  std::string out;
  for (const char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    if (!every && plain(c)) {
      out.push_back(ch);
    } else {
      out.push_back('_');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  // Every escape is "_" and two hexadecimal digits: neither a lone "_" (the
  // empty id) nor "_h" (a hashed one) can come out of escaping.
  if (out.empty()) out = "_";
  // Keeps the name within file system limits. An id of 67 escaped bytes reaches 201 characters and
  // is hashed; 66 give 198 and stay readable.
  if (out.size() > 200) out = "_h" + hex_digest(id);
  return out + ".lock";
}

// ---- Runs ------------------------------------------------------------------

std::string_view run_source_text(RunSource source) {
  switch (source) {
    case RunSource::App:
      return "app";
    case RunSource::Background:
      return "background";
    case RunSource::Manual:
      return "manual";
  }
  return "app";
}

// A busy lock returns nothing and leaves `error` untouched; any other failure fills it.
// `claim_due_schedule` tells the two apart by whether the text is empty.
std::optional<platform::FileLock> try_lock_schedule(std::string_view id, std::string* error) {
  const fs::path path = schedule_lock_dir() / schedule_lock_name(id);
  std::error_code ec;
  platform::FileLock lock = platform::FileLock::try_lock_exclusive(path, ec);
  if (lock) return lock;
  if (error != nullptr && !platform::FileLock::is_busy(ec)) {
    *error = "Couldn't open " + path.string() + ": " + ec.message();
  }
  return std::nullopt;
}

bool schedule_lock_held(std::string_view id) {
  const fs::path path = schedule_lock_dir() / schedule_lock_name(id);
  std::error_code ec;
  return platform::FileLock::held_elsewhere(path, ec);
}

namespace {

std::mutex& jobs_mutex() {
  static std::mutex m;
  return m;
}

// Use only with `jobs_mutex` held. `std::less<>` allows a lookup by string_view without building a
// string.
std::map<std::string, std::shared_ptr<BackupJob>, std::less<>>& jobs() {
  static std::map<std::string, std::shared_ptr<BackupJob>, std::less<>> m;
  return m;
}

// `validate_repeat` returns a value when the rule is invalid, so a broken rule is never due.
bool due_at(const Schedule& s, Instant now, const LocalZone& zone) {
  return s.enabled && !validate_repeat(s.repeat) &&
         latest_due_slot(s.repeat, s.anchor.instant, now, catch_up_window(s.catch_up_hours), zone);
}

}  // namespace

ClaimResult claim_due_schedule(std::string_view id, Instant now, RunSource source, bool force) {
  ClaimResult result;
  if (is_schedule_running(id)) {
    result.refusal = ClaimRefusal::RunningHere;
    return result;
  }
  std::string open_error;
  auto lock = try_lock_schedule(id, &open_error);
  if (!lock) {
    result.refusal = open_error.empty() ? ClaimRefusal::LockedElsewhere : ClaimRefusal::Error;
    result.error = std::move(open_error);
    return result;
  }
  std::optional<Schedule> saved;
  const LocalZone zone = LocalZone::current();
  auto st = update_schedules([&](std::vector<Schedule>& list) {
    for (auto& s : list) {
      if (s.id != id) continue;
      // Checked again on the freshly loaded list, since another process may have run the schedule
      // after the caller saw it as due. `force` skips the check, so it also claims a disabled
      // schedule.
      if (!force && !due_at(s, now, zone)) return false;
      // Moving the anchor to the claim time uses up the slot: later checks count from here.
      s.anchor = json::OffsetDateTime{now};
      s.last = LastRun{json::OffsetDateTime{now},
                       RunStatus::Running,
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       std::string(run_source_text(source))};
      saved = s;
      return true;
    }
    return false;
  });
  // Tested before `saved`, which is already set when the change was made but the write failed.
  if (!st) {
    result.refusal = ClaimRefusal::Error;
    result.error = st.error();
    return result;  // the lock file is closed with `lock`
  }
  // The update succeeded without a change: the schedule wasn't due, or no schedule has this id.
  if (!saved) {
    result.refusal = ClaimRefusal::NotDue;
    return result;
  }
  // The lock moves into the claim, so the schedule stays locked for as long as the claim keeps it.
  result.claimed = ClaimedSchedule{std::move(*saved), std::move(*lock), source};
  return result;
}

void register_schedule_job(const std::string& id, std::shared_ptr<BackupJob> job) {
  std::lock_guard lock(jobs_mutex());
  jobs()[id] = std::move(job);
}

void unregister_schedule_job(const std::string& id) {
  std::lock_guard lock(jobs_mutex());
  jobs().erase(id);
}

std::shared_ptr<BackupJob> running_job_for_schedule(std::string_view id) {
  std::lock_guard lock(jobs_mutex());
  auto it = jobs().find(id);
  return it == jobs().end() ? nullptr : it->second;
}

bool is_schedule_running(std::string_view id) { return running_job_for_schedule(id) != nullptr; }

// ---- Questions of time -----------------------------------------------------

std::vector<std::string> due_schedule_ids(Instant now) {
  std::vector<std::string> ids;
  const LocalZone zone = LocalZone::current();
  for (const auto& s : load_schedules()) {
    if (due_at(s, now, zone)) ids.push_back(s.id);
  }
  return ids;
}

// A slot that is due now is returned as it is, so the result can lie before `now`. Otherwise the
// search starts at the later of the anchor and `now`.
std::optional<Instant> schedule_next_run_at(const Schedule& s, Instant now) {
  if (!s.enabled || validate_repeat(s.repeat)) return std::nullopt;
  const LocalZone zone = LocalZone::current();
  if (auto slot = latest_due_slot(s.repeat, s.anchor.instant, now,
                                  catch_up_window(s.catch_up_hours), zone)) {
    return slot;
  }
  return repeat_next_run_after(s.repeat, std::max(s.anchor.instant, now), zone);
}

// Returns the earliest slot after the anchor that has passed and can no longer be caught up, or
// nothing while a slot is still due.
std::optional<Instant> schedule_missed_slot(const Schedule& s, Instant now) {
  const LocalZone zone = LocalZone::current();
  auto first = repeat_next_run_after(s.repeat, s.anchor.instant, zone);
  if (!first || *first > now) return std::nullopt;
  if (!s.enabled) return std::nullopt;
  // An invalid rule can't become due, so its passed slot counts as missed without looking at the
  // catch-up window.
  if (validate_repeat(s.repeat)) return first;
  if (latest_due_slot(s.repeat, s.anchor.instant, now, catch_up_window(s.catch_up_hours), zone)) {
    return std::nullopt;
  }
  return first;
}

}  // namespace quarn::core
