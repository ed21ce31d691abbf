/*
 * Turns a repeat rule into its description, its validity message and its run times. The text and
 * the next slot come from visitors with one overload per kind of rule: Describe builds the line,
 * Next finds the first slot after an instant. Next works on local calendar days and converts its
 * candidates through the zone, so a slot keeps its wall-clock time when the clocks change.
 * latest_due_slot repeats that search from an anchor up to now to find a missed run. No state is
 * kept between calls.
 */
#include "core/backup/repeat.h"

#include <algorithm>
#include <cstdio>

namespace quarn::core {

using namespace std::chrono;

namespace {

constexpr const char* kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 0 = Monday ... 6 = Sunday.
unsigned weekday_number(local_days d) {
  // iso_encoding() runs from 1 for Monday to 7 for Sunday, so Sunday becomes 6, the last index of
  // kWeekdays.
  return weekday{sys_days{d.time_since_epoch()}}.iso_encoding() - 1;
}

std::string hh_mm(nanoseconds since_midnight) {
  const auto h = duration_cast<hours>(since_midnight).count();
  const auto m = duration_cast<minutes>(since_midnight).count() % 60;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(h),
                static_cast<long long>(m));
  return buf;
}

std::string day_text(std::vector<uint32_t> days) {
  // Sorting and dropping duplicates makes the list comparable with the fixed sets below: {6, 5, 6}
  // becomes {5, 6} and reads "Weekends".
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  if (days == std::vector<uint32_t>{5, 6}) return "Weekends";
  if (days == std::vector<uint32_t>{0, 1, 2, 3, 4}) return "Weekdays";
  if (days == std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}) return "Every day";
  std::string out;
  for (uint32_t d : days) {
    // A number above 6 has no entry in kWeekdays and is left out instead of read past the array.
    if (d > 6) continue;
    if (!out.empty()) out += ", ";
    out += kWeekdays[d];
  }
  return out;
}

struct Describe {
  std::string operator()(const repeat::Once& r) const {
    const auto day = floor<days>(r.at.time);
    const year_month_day ymd{sys_days{day.time_since_epoch()}};
    char buf[64];
    std::snprintf(buf, sizeof buf, "Once, %s %u %s %d %s", kWeekdays[weekday_number(day)],
                  static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                  static_cast<int>(ymd.year()), hh_mm(r.at.time - day).c_str());
    return buf;
  }
  std::string operator()(const repeat::Hourly& r) const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Hourly at :%02u", r.minute);
    return buf;
  }
  std::string operator()(const repeat::Daily& r) const {
    return "Daily at " + hh_mm(r.time.since_midnight);
  }
  std::string operator()(const repeat::Weekly& r) const {
    return day_text(r.days) + " at " + hh_mm(r.time.since_midnight);
  }
  std::string operator()(const repeat::Monthly& r) const {
    return "Monthly on day " + std::to_string(r.day) + " at " + hh_mm(r.time.since_midnight);
  }
};

// An unresolved time counts as not later, so a search moves on to its next candidate.
bool after_it(const std::optional<Instant>& c, Instant after) { return c && *c > after; }

struct Next {
  Instant after;
  const LocalZone& zone;

  std::optional<Instant> operator()(const repeat::Once& r) const {
    auto c = resolve_local_time(r.at.time, zone);
    if (after_it(c, after)) return c;
    return std::nullopt;
  }
  std::optional<Instant> operator()(const repeat::Hourly& r) const {
    if (r.minute > 59) return std::nullopt;
    const WallTime local = zone.to_local(after);
    // Starting two hours back covers wall times that come round again when the clocks go back. At
    // 14:20 with minute 5 the base is 12:00; 12:05, 13:05 and 14:05 are past, so 15:05 is
    // returned.
    const WallTime base = floor<hours>(local) - hours{2};
    Instant found[2];
    for (int i = 0; i < 30; ++i) {
      const WallTime w = base + hours{i} + minutes{r.minute};
      const int n = zone.instants(w, found);
      // An hour in a gap has no instants and is skipped, while a repeated one gives two slots, so
      // both passes of that hour get a run.
      for (int k = 0; k < n; ++k) {
        if (found[k] > after) return found[k];
      }
    }
    return std::nullopt;
  }
  std::optional<Instant> operator()(const repeat::Daily& r) const {
    const auto day = floor<days>(zone.to_local(after));
    for (int d = 0; d <= 3; ++d) {
      auto c = resolve_local_time(day + days{d} + r.time.since_midnight, zone);
      if (after_it(c, after)) return c;
    }
    return std::nullopt;
  }
  std::optional<Instant> operator()(const repeat::Weekly& r) const {
    const auto day = floor<days>(zone.to_local(after));
    // Nine days take in the same weekday a week on: for Mondays at 09:00, asked on a Monday at
    // 10:00, d = 0 is past and d = 7 gives the answer.
    for (int d = 0; d <= 8; ++d) {
      const auto date = day + days{d};
      const unsigned wd = weekday_number(date);
      if (std::find(r.days.begin(), r.days.end(), wd) == r.days.end()) continue;
      auto c = resolve_local_time(date + r.time.since_midnight, zone);
      if (after_it(c, after)) return c;
    }
    return std::nullopt;
  }
  std::optional<Instant> operator()(const repeat::Monthly& r) const {
    if (r.day < 1 || r.day > 31) return std::nullopt;
    const auto day = floor<days>(zone.to_local(after));
    const year_month_day ymd{sys_days{day.time_since_epoch()}};
    const year_month first = ymd.year() / ymd.month();
    for (int k = 0; k <= 2; ++k) {
      const year_month ym = first + months{k};
      if (!ym.ok()) return std::nullopt;
      const unsigned dim =
          days_in_month(static_cast<int>(ym.year()), static_cast<unsigned>(ym.month()));
      // A day the month lacks falls back to its last day: day 31 gives 29 February 2024 and 30
      // April. The rule's own day is unchanged, so May runs on the 31st again.
      const year_month_day date = ym / std::min(r.day, dim);
      if (!date.ok()) continue;
      auto c = resolve_local_time(
          local_days{sys_days{date}.time_since_epoch()} + r.time.since_midnight, zone);
      if (after_it(c, after)) return c;
    }
    return std::nullopt;
  }
};

}  // namespace

std::string describe_repeat(const Repeat& repeat) { return std::visit(Describe{}, repeat); }

std::optional<std::string> validate_repeat(const Repeat& repeat) {
  if (auto* h = std::get_if<repeat::Hourly>(&repeat); h && h->minute > 59) {
    return "Minute must be 0\u201359";
  }
  if (auto* w = std::get_if<repeat::Weekly>(&repeat)) {
    if (w->days.empty()) return "Pick at least one weekday";
    if (std::any_of(w->days.begin(), w->days.end(), [](uint32_t d) { return d > 6; })) {
      return "Invalid weekday";
    }
  }
  if (auto* m = std::get_if<repeat::Monthly>(&repeat); m && (m->day < 1 || m->day > 31)) {
    return "Day must be 1\u201331";
  }
  return std::nullopt;
}

std::optional<Instant> repeat_next_run_after(const Repeat& repeat, Instant after,
                                             const LocalZone& zone) {
  return std::visit(Next{after, zone}, repeat);
}

std::optional<Instant> repeat_next_run_after(const Repeat& repeat, Instant after) {
  return repeat_next_run_after(repeat, after, LocalZone::current());
}

std::optional<Instant> latest_due_slot(const Repeat& repeat, Instant anchor, Instant now,
                                       nanoseconds window, const LocalZone& zone) {
  // When the first slot after the anchor is still ahead, nothing is due and the walk below is
  // skipped.
  auto first = repeat_next_run_after(repeat, anchor, zone);
  if (!first || *first > now) return std::nullopt;
  // The walk starts at the later of the anchor and 40 days ago (3,456,000 s), so an old anchor
  // doesn't cost a long search.
  const Instant start = std::max(anchor, now - seconds{3'456'000});
  auto v = repeat_next_run_after(repeat, start, zone);
  std::optional<Instant> latest;
  int remembered = 0;
  while (v && *v <= now) {
    latest = v;
    if (++remembered == 2000) break;
    v = repeat_next_run_after(repeat, *v, zone);
  }
  if (!latest) return std::nullopt;
  // The window's edge counts. For a daily 02:00 slot and a 6-hour window, 07:00 still gets it (5
  // hours old), 09:00 gets none.
  if (now - *latest <= window) return latest;
  return std::nullopt;
}

std::optional<Instant> latest_due_slot(const Repeat& repeat, Instant anchor, Instant now,
                                       nanoseconds window) {
  return latest_due_slot(repeat, anchor, now, window, LocalZone::current());
}

std::optional<Instant> resolve_local_time(WallTime w, const LocalZone& zone) {
  Instant found[2];
  if (zone.instants(w, found) > 0) return found[0];
  // With clocks going from 02:00 to 03:00, 02:30 has no instant; k = 30 reaches 03:00, the first
  // minute that exists. 1440 steps make one day.
  for (int k = 1; k <= 1440; ++k) {
    if (zone.instants(w + minutes{k}, found) > 0) return found[0];
  }
  return std::nullopt;
}

std::optional<Instant> resolve_local_time(WallTime w) {
  return resolve_local_time(w, LocalZone::current());
}

unsigned days_in_month(int year, unsigned month) {
  const year_month_day_last last{std::chrono::year{year} / std::chrono::month{month} /
                                 std::chrono::last};
  if (!last.ok()) return 28;
  return static_cast<unsigned>(last.day());
}

seconds catch_up_window(uint32_t catch_up_hours) {
  return hours{std::max<uint32_t>(catch_up_hours, 1)};
}

}  // namespace quarn::core
