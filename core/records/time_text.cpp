/*
 * Writes instants as local RFC 3339 text, with the UTC offset looked up for the instant itself,
 * not for the present.
 */
#include "core/records/time_text.h"

#include <cstdio>

#include "core/json.h"

namespace quarn::core {

std::string format_local_rfc3339(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  using namespace std::chrono;
  long off = json::local_utc_offset(floor<seconds>(t));
  json::LocalDateTime local{local_time<nanoseconds>{t.time_since_epoch() + seconds{off}}};
  std::string out = json::format_local_date_time(local);
  // The sign is printed apart, so the divisions need a positive value: -12600 gives 3 and 30,
  // hence "-03:30".
  long a = off < 0 ? -off : off;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
  return out + buf;
}

std::string local_now_rfc3339() {
  return format_local_rfc3339(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::string now_rfc3339() {
  // Flooring leaves a zero fraction, which the formatter omits.
  return format_local_rfc3339(std::chrono::floor<std::chrono::seconds>(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())));
}

}  // namespace quarn::core
