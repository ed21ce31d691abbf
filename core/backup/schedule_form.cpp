/*
 * Moves a schedule between its record and the editor's texts, and words the times, states and
 * results shown for it. schedule_form_for fills the form; read_schedule_form parses it back and
 * stops at the first problem, whose sentence is the error. Nothing is stored here: the current
 * time and, where needed, the zone come in as arguments. Instants are converted to wall-clock time
 * before they are worded, because "today" and "tomorrow" depend on the local calendar.
 */
#include "core/backup/schedule_form.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "core/backup/names.h"
#include "core/backup/repeat.h"
#include "core/backup/schedule.h"
#include "core/text.h"

namespace quarn::core {

namespace {

using namespace std::chrono;

// Fixed English names: the labels never follow the locale.
constexpr const char* kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The remainder keeps the result at exactly two characters: 7 gives "07", 23 gives "23".
std::string two(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02u", v % 100);
  return b;
}

// A wall time taken apart. `day` is the same date as `date`, kept as a day count so that two of
// them can be subtracted across month and year ends.
struct Parts {
  year_month_day date;
  hh_mm_ss<nanoseconds> time{nanoseconds{0}};
  local_days day;
};
Parts parts(WallTime t) {
  // floor rounds toward the earlier day even before 1970, so the time of day left over is never
  // negative.
  const local_days day = floor<days>(t);
  return {year_month_day(day), hh_mm_ss<nanoseconds>(t - day), day};
}

std::string hm(WallTime t) {
  const Parts p = parts(t);
  return two(static_cast<unsigned>(p.time.hours().count())) + ":" +
         two(static_cast<unsigned>(p.time.minutes().count()));
}
std::string ymd(WallTime t) {
  const Parts p = parts(t);
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", static_cast<int>(p.date.year()),
                static_cast<unsigned>(p.date.month()), static_cast<unsigned>(p.date.day()));
  return b;
}
std::string ymd_hm(WallTime t) { return ymd(t) + " " + hm(t); }

WallTime wall(Instant t, const LocalZone& zone) { return zone.to_local(t); }

std::string trimmed(std::string_view s) { return std::string(trim_unicode(s)); }

}  // namespace

// The cast is right only while the alternatives of Repeat stand in the order of the RepeatKind
// values; moving one without the other would pick the wrong kind without a compile error.
RepeatKind repeat_kind_of(const Repeat& repeat) { return static_cast<RepeatKind>(repeat.index()); }

// Every rule's fields get a default first, then the stored rule overwrites its own. Switching the
// kind in the editor therefore finds usable values in the fields the stored rule does not have.
ScheduleForm schedule_form_for(const Schedule& s, bool editing, WallTime now) {
  ScheduleForm f;
  f.draft = s;
  f.editing = editing;
  f.kind = repeat_kind_of(s.repeat);
  f.name = s.name;
  f.date = ymd(now + hours(24));
  // Works together with tomorrow's date above: at 14:20 the time becomes "15:00", and at 23:10 it
  // wraps to "00:00", which on tomorrow's date is still ahead.
  const WallTime next_hour = now + hours(1);
  f.time = two(static_cast<unsigned>(parts(next_hour).time.hours().count())) + ":00";
  f.minute = "0";
  f.day = "1";
  // Without a limit the text stays empty, which read_schedule_form reads back as no limit.
  if (s.keep_last) f.keep = std::to_string(*s.keep_last);
  auto time_text = [](const json::TimeOfDay& t) {
    return hm(WallTime(duration_cast<nanoseconds>(t.since_midnight)));
  };
  if (const auto* o = std::get_if<repeat::Once>(&s.repeat)) {
    f.date = ymd(o->at.time);
    f.time = hm(o->at.time);
  } else if (const auto* h = std::get_if<repeat::Hourly>(&s.repeat)) {
    f.minute = std::to_string(h->minute);
  } else if (const auto* d = std::get_if<repeat::Daily>(&s.repeat)) {
    f.time = time_text(d->time);
  } else if (const auto* w = std::get_if<repeat::Weekly>(&s.repeat)) {
    f.time = time_text(w->time);
    f.weekdays.insert(w->days.begin(), w->days.end());
  } else if (const auto* m = std::get_if<repeat::Monthly>(&s.repeat)) {
    f.time = time_text(m->time);
    f.day = std::to_string(m->day);
  }
  // Reached by the other kinds and by a weekly rule without days: Monday to Friday are ticked.
  if (f.weekdays.empty()) f.weekdays = {0, 1, 2, 3, 4};
  return f;
}

std::optional<uint32_t> parse_form_number(std::string_view text) {
  // Only one sign is dropped, so "+5" is 5 while "+" and "++5" are refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit value can't overflow however long the text is;
    // "4294967296" stops here.
    if (v > 4294967295ull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

namespace {
// One or two digits.
std::optional<unsigned> small_number(std::string_view s) {
  if (s.empty() || s.size() > 2) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}
// Splits at the first separator. A second one ends up in the minute part and fails there, so
// "12:30:00" is refused, while "9:5" reads as 09:05.
std::optional<json::TimeOfDay> hour_minute(std::string_view s, char sep) {
  const size_t at = s.find(sep);
  if (at == std::string_view::npos) return std::nullopt;
  const auto h = small_number(s.substr(0, at));
  const auto m = small_number(s.substr(at + 1));
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  return json::TimeOfDay{hours(*h) + minutes(*m)};
}
}  // namespace

// The separators are tried before the bare hour: "9.30" is half past nine, not a decimal number,
// and "7" is 07:00. A bare "24" fails like any other text.
Expected<json::TimeOfDay> parse_schedule_time(std::string_view text) {
  const std::string t = trimmed(text);
  if (auto v = hour_minute(t, ':')) return *v;
  if (auto v = hour_minute(t, '.')) return *v;
  if (auto h = parse_form_number(t); h && *h < 24) return json::TimeOfDay{hours(*h)};
  return fail(std::string(kTimeFormatError));
}

namespace {
std::optional<local_days> parse_date(std::string_view s) {
  const size_t a = s.find('-');
  // A first dash at index 4 forces a year of four characters; a text without a dash fails here
  // too. Month and day may have one digit, so "2025-3-4" is accepted.
  if (a != 4) return std::nullopt;
  const size_t b = s.find('-', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  int y = 0;
  for (char c : s.substr(0, 4)) {
    if (c < '0' || c > '9') return std::nullopt;
    y = y * 10 + (c - '0');
  }
  const auto m = small_number(s.substr(a + 1, b - a - 1));
  const auto d = small_number(s.substr(b + 1));
  if (!m || !d) return std::nullopt;
  const year_month_day date{year(y), month(*m), day(*d)};
  // Must come before the conversion, which would carry surplus days into the next month:
  // 2025-02-30 would become 2 March.
  if (!date.ok()) return std::nullopt;
  return local_days(date);
}
}  // namespace

// Checks run in a fixed order (rule, limit, name, then whether a one-time run is ahead), and only
// the first problem is reported. Fields of the kinds not chosen are not read, so leftovers in them
// do no harm.
Expected<Schedule> read_schedule_form(const std::optional<ScheduleForm>& form, Instant now,
                                      const LocalZone& zone) {
  if (!form) return fail("No editor");
  const ScheduleForm& f = *form;
  Repeat rule;
  switch (f.kind) {
    case RepeatKind::Once: {
      const auto date = parse_date(trimmed(f.date));
      if (!date) return fail("Date must be YYYY-MM-DD");
      auto t = parse_schedule_time(f.time);
      if (!t) return fail(t.error());
      rule = repeat::Once{json::LocalDateTime{WallTime(*date) + t->since_midnight}};
      break;
    }
    case RepeatKind::Hourly: {
      // Only the number's form is tested here; a value such as 75 goes on to validate_repeat
      // below. The day of a monthly rule is handled the same way.
      const auto m = parse_form_number(trimmed(f.minute));
      if (!m) return fail("Minute must be 0–59");
      rule = repeat::Hourly{*m};
      break;
    }
    case RepeatKind::Daily: {
      auto t = parse_schedule_time(f.time);
      if (!t) return fail(t.error());
      rule = repeat::Daily{*t};
      break;
    }
    case RepeatKind::Weekly: {
      // The set hands the days over in ascending order and without duplicates.
      std::vector<uint32_t> days(f.weekdays.begin(), f.weekdays.end());
      auto t = parse_schedule_time(f.time);
      if (!t) return fail(t.error());
      rule = repeat::Weekly{std::move(days), *t};
      break;
    }
    case RepeatKind::Monthly: {
      const auto d = parse_form_number(trimmed(f.day));
      if (!d) return fail("Day must be 1–31");
      auto t = parse_schedule_time(f.time);
      if (!t) return fail(t.error());
      rule = repeat::Monthly{*d, *t};
      break;
    }
  }
  if (auto problem = validate_repeat(rule)) return fail(*problem);
  std::optional<uint32_t> keep;
  const std::string keep_text = trimmed(f.keep);
  // Empty and "0" both leave the limit unset. A text such as "00" is stored as 0, which
  // apply_retention treats alike.
  if (!keep_text.empty() && keep_text != "0") {
    keep = parse_form_number(keep_text);
    if (!keep) return fail("Keep must be a number (empty keeps all)");
  }
  const std::string name = trimmed(f.name);
  if (name.empty()) return fail("Give the schedule a name");
  // Starting from the draft carries over everything the form does not edit, the id included.
  Schedule s = f.draft;
  s.name = name;
  s.repeat = rule;
  s.keep_last = keep;
  // An edited schedule keeps the draft's anchor here; save_schedule decides whether it moves.
  if (!f.editing) s.anchor = json::OffsetDateTime{now};
  // Applies when editing too: a one-time schedule whose moment has passed needs a new time before
  // it is accepted.
  if (const auto* o = std::get_if<repeat::Once>(&s.repeat)) {
    if (!repeat_next_run_after(s.repeat, now, zone)) {
      return fail(ymd_hm(o->at.time) + " is in the past");
    }
  }
  return s;
}

std::string relative_run_time(WallTime run, WallTime now) {
  const Parts r = parts(run);
  const Parts n = parts(now);
  // Counts calendar days, not spans of 24 hours: at 23:50 a run at 00:10 is "tomorrow 00:10",
  // though only 20 minutes away.
  const auto d = (r.day - n.day).count();
  const std::string t = hm(run);
  if (d == 0) return "today " + t;
  if (d == 1) return "tomorrow " + t;
  if (d == -1) return "yesterday " + t;
  // Stops at 6 because a day 7 days ahead has today's weekday name and would be ambiguous. Days
  // further back than yesterday take the dated form below.
  if (d >= 2 && d <= 6) {
    const unsigned wd = weekday(r.day).iso_encoding();  // 1 Monday ... 7 Sunday
    return std::string(kWeekdays[wd - 1]) + " " + t;
  }
  std::string label = std::to_string(static_cast<unsigned>(r.date.day())) + " " +
                      kMonths[static_cast<unsigned>(r.date.month()) - 1];
  if (r.date.year() != n.date.year()) {
    label += " " + std::to_string(static_cast<int>(r.date.year()));
  }
  return label + " " + t;
}

std::string relative_run_time(Instant run, Instant now, const LocalZone& zone) {
  return relative_run_time(wall(run, zone), wall(now, zone));
}

std::string schedule_preview(const Repeat& repeat, Instant now, const LocalZone& zone) {
  const auto first = repeat_next_run_after(repeat, now, zone);
  if (!first) return "Never runs";
  // Searches from the first run instead of from now, so a one-time rule finds no second run and
  // gets the shorter text.
  const auto second = repeat_next_run_after(repeat, *first, zone);
  if (!second) return "Runs " + relative_run_time(*first, now, zone);
  return "Next " + relative_run_time(*first, now, zone) + ", then " +
         relative_run_time(*second, now, zone);
}

// ---- Cards -------------------------------------------------------------------

namespace {
StatusTone tone_by_last(const std::optional<LastRun>& last) {
  if (!last) return StatusTone::Accent;
  switch (last->status) {
    case RunStatus::Running:
      return StatusTone::Accent;
    case RunStatus::Succeeded:
      return StatusTone::Success;
    case RunStatus::Failed:
      return StatusTone::Danger;
    case RunStatus::Cancelled:
    case RunStatus::Interrupted:
      return StatusTone::Warning;
  }
  return StatusTone::Accent;
}
}  // namespace

// The order of the tests matters. Running comes first because a paused schedule can still be run
// by a forced claim. Later texts keep the tone of the last run, so a failure stays visible while
// the next run is awaited.
ScheduleStatus schedule_status(const Schedule& s, Instant now, bool running,
                               const LocalZone& zone) {
  if (running) return {"running now", StatusTone::Accent};
  if (!s.enabled) return {"paused", StatusTone::Dim};
  const StatusTone tone = tone_by_last(s.last);
  if (const auto next = schedule_next_run_at(s, now)) {
    // schedule_next_run_at may return a slot already reached but not yet run.
    if (*next <= now) return {"due now", tone};
    return {"next " + relative_run_time(*next, now, zone), tone};
  }
  if (const auto missed = schedule_missed_slot(s, now)) {
    return {"missed " + relative_run_time(*missed, now, zone), tone};
  }
  return {"done", tone};
}

// Divisions round down, so 119 seconds is "1 min ago". A negative age falls under "just now".
std::string run_age_text(int64_t seconds) {
  if (seconds < 60) return "just now";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min ago";
  if (seconds < 86400) return std::to_string(seconds / 3600) + " h ago";
  return std::to_string(seconds / 86400) + " d ago";
}

std::string size_text(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // The index test stops at TB, so larger sizes just grow in number. 1572864 bytes go from 1536.0
  // KB to 1.5 MB in one step.
  while (v >= 1024.0 && unit + 1 < std::size(kUnits)) {
    v /= 1024.0;
    ++unit;
  }
  char b[32];
  // The decimal is dropped from 100 up: 102400 bytes give "100 KB".
  std::snprintf(b, sizeof b, v < 100.0 ? "%.1f %s" : "%.0f %s", v, kUnits[unit]);
  return b;
}

std::string last_run_text(const std::optional<LastRun>& last, Instant now) {
  if (!last || last->status == RunStatus::Running) return {};
  const char* word = "";
  switch (last->status) {
    case RunStatus::Succeeded:
      word = "succeeded";
      break;
    case RunStatus::Failed:
      word = "failed";
      break;
    case RunStatus::Cancelled:
      word = "stopped";
      break;
    case RunStatus::Interrupted:
      word = "interrupted";
      break;
    case RunStatus::Running:
      break;
  }
  // Clamped to zero for a clock set back since the run.
  const int64_t age = std::max<int64_t>(0, floor<seconds>(now - last->at.instant).count());
  std::string text = std::string("last ") + word + " " + run_age_text(age);
  if (last->status == RunStatus::Succeeded && last->bytes) text += ", " + size_text(*last->bytes);
  return text;
}

// Gives the absolute local time, which, unlike the age in last_run_text, does not change as time
// passes.
std::string last_run_hover(const std::optional<LastRun>& last, const LocalZone& zone) {
  if (!last || !last->message) return {};
  return ymd_hm(wall(last->at.instant, zone)) + " (" + last->by + " run): " + *last->message;
}

std::string schedule_summary(const Schedule& s, const std::string& status,
                             const std::string& last) {
  std::string line = s.connection_name + " · " + scope_label(s.scope) + " · " +
                     describe_repeat(s.repeat) + " · " + status;
  if (!last.empty()) line += " · " + last;
  return line;
}

}  // namespace quarn::core
