// Time texts that records hold as plain text (run times, saved-query times).
#pragma once

#include <chrono>
#include <string>

namespace quarn::core {

// The local wall-clock reading of an instant in RFC 3339 form with a numeric
// offset (+00:00 at UTC, never Z) and a fraction of 3, 6 or 9 digits only when
// it is not zero: 2025-03-04T21:07:09.123456700+01:00.
std::string format_local_rfc3339(std::chrono::sys_time<std::chrono::nanoseconds> t);

// The current local time in that form, at the clock's precision.
std::string local_now_rfc3339();

// The current local time in that form cut to whole seconds:
// 2025-03-01T09:15:42+01:00.
std::string now_rfc3339();

}  // namespace quarn::core
