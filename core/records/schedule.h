// Backup schedule records: what to dump, from where, with which options, into
// which folder and when, with the schedule's own bookkeeping.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/expected.h"
#include "core/json.h"
#include "core/records/backup.h"
#include "core/records/dump_options.h"

namespace quarn::core {

// What a dump covers: tag "kind" = "instance", "schemas" or "tables".
namespace scope {
struct Instance {
  bool operator==(const Instance&) const = default;
};
struct Schemas {
  std::vector<std::string> schemas;
  bool operator==(const Schemas&) const = default;
};
struct Tables {
  std::string schema;
  std::vector<std::string> tables;
  bool operator==(const Tables&) const = default;
};
const json::RecordDesc<Instance>& record_desc(Instance*);
const json::RecordDesc<Schemas>& record_desc(Schemas*);
const json::RecordDesc<Tables>& record_desc(Tables*);
}  // namespace scope
using Scope = std::variant<scope::Instance, scope::Schemas, scope::Tables>;

// When a schedule runs: tag "kind" = "once", "hourly", "daily", "weekly" or
// "monthly". Ranges are not checked here (the scheduler validates).
namespace repeat {
struct Once {
  json::LocalDateTime at;  // wall clock, read as local time
  bool operator==(const Once&) const = default;
};
struct Hourly {
  uint32_t minute = 0;
  bool operator==(const Hourly&) const = default;
};
struct Daily {
  json::TimeOfDay time;
  bool operator==(const Daily&) const = default;
};
struct Weekly {
  std::vector<uint32_t> days;  // 0 Monday ... 6 Sunday, as given
  json::TimeOfDay time;
  bool operator==(const Weekly&) const = default;
};
struct Monthly {
  uint32_t day = 1;
  json::TimeOfDay time;
  bool operator==(const Monthly&) const = default;
};
const json::RecordDesc<Once>& record_desc(Once*);
const json::RecordDesc<Hourly>& record_desc(Hourly*);
const json::RecordDesc<Daily>& record_desc(Daily*);
const json::RecordDesc<Weekly>& record_desc(Weekly*);
const json::RecordDesc<Monthly>& record_desc(Monthly*);
}  // namespace repeat
using Repeat =
    std::variant<repeat::Once, repeat::Hourly, repeat::Daily, repeat::Weekly, repeat::Monthly>;

// One backup schedule. Absent keys take the values of new_schedule().
struct Schedule {
  std::string id;
  std::string name;
  bool enabled = true;
  std::string connection_id;
  std::string connection_name;
  Scope scope = scope::Instance{};
  std::filesystem::path folder;
  DumpOptions options;
  Repeat repeat = repeat::Daily{json::TimeOfDay{std::chrono::hours{2}}};
  std::optional<uint32_t> keep_last;  // none and 0 keep every dump
  uint32_t catch_up_hours = 24;       // 0 counts as 1
  json::OffsetDateTime anchor;
  json::OffsetDateTime created_at;
  std::optional<LastRun> last;

  bool operator==(const Schedule&) const = default;
};

// The user's Documents folder (else the profile folder, else "."), joined
// with "Quarn Backups": where a new schedule dumps. Nothing is created.
std::filesystem::path default_backup_root();

// A new schedule: fresh id, enabled, whole server, the default dump folder,
// default dump options, daily at 02:00:00, no retention, 24 catch-up hours,
// `anchor` and `created_at` from one reading of the clock, no last run.
Schedule new_schedule();

// The schedules document: {"schedules": [...]}; a missing "schedules" reads
// as no schedules.
struct SchedulesFile {
  std::vector<Schedule> schedules;
};

const json::RecordDesc<Schedule>& record_desc(Schedule*);
const json::RecordDesc<SchedulesFile>& record_desc(SchedulesFile*);

// The list of schedules at the reader's position (the value of "schedules");
// throws json::ReadError on the first broken rule.
std::vector<Schedule> deserialize_schedule_list(json::Reader& r);
// Writes the list where the writer stands. Fails, writing nothing, when a
// folder cannot be expressed as Unicode text.
Status serialize_schedule_list(json::Writer& w, const std::vector<Schedule>& list);

// The text of a path for a document, or none when it is not valid Unicode;
// and the path named by such a text.
std::optional<std::string> path_to_utf8(const std::filesystem::path& p);
std::filesystem::path path_from_utf8(std::string_view text);
// The text of a path with every part that is not valid Unicode replaced by
// U+FFFD.
std::string path_to_utf8_lossy(const std::filesystem::path& p);

}  // namespace quarn::core

namespace quarn::core::json {
template <>
struct Codec<quarn::core::Scope> {
  static void write(Writer& w, const quarn::core::Scope& v) { write_tagged(w, v); }
  static void read(Reader& r, quarn::core::Scope& v) {
    read_tagged(r, v, "internally tagged enum Scope");
  }
};
template <>
struct Codec<quarn::core::Repeat> {
  static void write(Writer& w, const quarn::core::Repeat& v) { write_tagged(w, v); }
  static void read(Reader& r, quarn::core::Repeat& v) {
    read_tagged(r, v, "internally tagged enum Repeat");
  }
};
}  // namespace quarn::core::json
