// Repeat rules of backup schedules in local wall-clock time: the line that
// describes a rule, its checks, and its run times as instants.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/backup/local_zone.h"
#include "core/records/schedule.h"

namespace quarn::core {

// "Once, Tue 5 Mar 2024 14:30", "Hourly at :05", "Daily at 02:00",
// "Weekends at 09:00", "Monthly on day 31 at 02:00".
std::string describe_repeat(const Repeat& repeat);

// None when the rule may be saved and run, else its one message.
std::optional<std::string> validate_repeat(const Repeat& repeat);

// The first slot strictly after `after`, or none.
std::optional<Instant> repeat_next_run_after(const Repeat& repeat, Instant after);
std::optional<Instant> repeat_next_run_after(const Repeat& repeat, Instant after,
                                             const LocalZone& zone);

// The latest slot after `anchor` and at or before `now`, when it is at most
// `window` old; else none. Looks back at most 40 days and 2000 slots.
std::optional<Instant> latest_due_slot(const Repeat& repeat, Instant anchor, Instant now,
                                       std::chrono::nanoseconds window);
std::optional<Instant> latest_due_slot(const Repeat& repeat, Instant anchor, Instant now,
                                       std::chrono::nanoseconds window, const LocalZone& zone);

// The instant at which the local clock shows `w`: the earlier of a repeated
// time; in a gap the first whole minute after it that exists (at most a
// day later); else none.
std::optional<Instant> resolve_local_time(WallTime w);
std::optional<Instant> resolve_local_time(WallTime w, const LocalZone& zone);

// 28 to 31; 28 when the month cannot be formed.
unsigned days_in_month(int year, unsigned month);

// The catch-up window of a schedule: max(catch_up_hours, 1) hours.
std::chrono::seconds catch_up_window(uint32_t catch_up_hours);

}  // namespace quarn::core
