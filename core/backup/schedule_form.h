// The schedule editor's form read into a schedule, and the short texts the
// Schedules tab shows: run times relative to now, a card's status, its last
// run, its summary line and the editor's preview. No widgets, no files.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/backup/local_zone.h"
#include "core/expected.h"
#include "core/records/schedule.h"

namespace quarn::core {

// 0 Once, 1 Hourly, 2 Daily, 3 Weekly, 4 Monthly.
enum class RepeatKind : uint8_t { Once = 0, Hourly = 1, Daily = 2, Weekly = 3, Monthly = 4 };
RepeatKind repeat_kind_of(const Repeat& repeat);

// The open editor: the base record and the six texts as typed.
struct ScheduleForm {
  Schedule draft;
  std::string name, date, time, minute, day, keep;
  std::set<uint32_t> weekdays;  // 0 Monday ... 6 Sunday
  RepeatKind kind = RepeatKind::Daily;
  bool editing = false;
};

// The form as the editor opens on `s` at `now` (local wall clock).
ScheduleForm schedule_form_for(const Schedule& s, bool editing, WallTime now);

// A whole unsigned 32-bit number: an optional "+" then digits only.
std::optional<uint32_t> parse_form_number(std::string_view text);
// "H:MM", "H.MM" or a bare hour 0-23; else "Time must be HH:MM (24-hour)".
Expected<json::TimeOfDay> parse_schedule_time(std::string_view text);
inline constexpr std::string_view kTimeFormatError = "Time must be HH:MM (24-hour)";

// The schedule the form describes, or its first problem. The texts are
// trimmed here; `now` stamps a new schedule's anchor and decides whether a
// one-time run is still ahead.
Expected<Schedule> read_schedule_form(const std::optional<ScheduleForm>& form, Instant now,
                                      const LocalZone& zone);

// "today 09:05", "tomorrow 09:05", "yesterday 09:05", "Sat 09:05",
// "3 Mar 09:05", "3 Mar 2027 09:05". English names whatever the locale.
std::string relative_run_time(WallTime run, WallTime now);
std::string relative_run_time(Instant run, Instant now, const LocalZone& zone);

// "Next today 14:00, then tomorrow 14:00", "Runs …" or "Never runs".
std::string schedule_preview(const Repeat& repeat, Instant now, const LocalZone& zone);

// ---- Cards -----------------------------------------------------------------

enum class StatusTone : uint8_t { Accent, Dim, Success, Danger, Warning };
struct ScheduleStatus {
  std::string text;
  StatusTone tone = StatusTone::Accent;
};
ScheduleStatus schedule_status(const Schedule& s, Instant now, bool running, const LocalZone& zone);
// "just now", "5 min ago", "3 h ago", "2 d ago".
std::string run_age_text(int64_t seconds);
// "512 B", "1.0 KB", "1.5 MB", "240 GB".
std::string size_text(uint64_t bytes);
// "last succeeded 5 min ago, 1.5 MB"; empty without a finished last run.
std::string last_run_text(const std::optional<LastRun>& last, Instant now);
// "<time> (<by> run): <message>"; empty without a message.
std::string last_run_hover(const std::optional<LastRun>& last, const LocalZone& zone);
// Connection · scope · repeat · status [· last run].
std::string schedule_summary(const Schedule& s, const std::string& status, const std::string& last);

}  // namespace quarn::core
