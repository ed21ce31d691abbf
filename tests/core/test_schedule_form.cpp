// The schedule editor's form read into a schedule, the relative run-time
// labels and the texts of a schedule card, in Berlin time and, for the
// names, under a German locale as well.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "core/backup/repeat.h"
#include "core/backup/schedule.h"
#include "core/backup/schedule_form.h"
#include "core/backup/schedule_run.h"
#include "core/json.h"
#include "support/test_support.h"

namespace json = quarn::core::json;
using namespace quarn::core;
using namespace std::chrono;

namespace {

// Sets an environment variable for the object's lifetime and puts the earlier state back at the
// end. The C library caches the zone it read from TZ, so tzset follows both the change and the
// restore. The name is kept as a bare pointer, so it must outlive the object; the tests pass
// literals.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    // Copied into a string before setenv, which may invalidate the pointer getenv returned. An
    // unset variable leaves saved_ empty, so the destructor can tell it from one set to an empty
    // string and remove it again.
    if (const char* v = std::getenv(name)) saved_ = v;
    setenv(name, value, 1);
    tzset();
  }
  ~Env() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
    tzset();
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Adds the hour and minute to local midnight without applying any zone, so wall(2026, 12, 30, 23,
// 40) is a reading on the clock and not yet a moment. Nothing checks the ranges.
WallTime wall(int y, unsigned mo, unsigned d, int h, int mi) {
  return WallTime{local_days{year{y} / month{mo} / day{d}}.time_since_epoch() + hours{h} +
                  minutes{mi}};
}

// Turns a clock reading into a moment. There is room for two results because a reading occurs
// twice when clocks go back; the first is taken. EXPECT is used since gtest's ASSERT macros only
// compile in functions returning void.
Instant instant(WallTime w, const LocalZone& zone) {
  Instant out[2];
  EXPECT_GT(zone.instants(w, out), 0);
  return out[0];
}

class Berlin : public ::testing::Test {
 protected:
  // Members initialise in declaration order, and this one relies on it: TZ must be set before
  // zone_ reads the current zone, and zone_ must exist before now_ is worked out with it.
  // Reordering them would tie the tests to the machine's own zone.
  Env tz_{"TZ", "Europe/Berlin"};
  LocalZone zone_ = LocalZone::current();
  // A Wednesday two days before the new year, so that small steps forward cross into 2027. Berlin
  // is on winter time, making this 09:00 UTC.
  Instant now_ = instant(wall(2026, 12, 30, 10, 0), zone_);
};

// ---- Labels ------------------------------------------------------------------

struct LabelCase {
  WallTime run;
  const char* label;
};

// The expected labels depend on now being 30 Dec 2026 10:00. Days are counted by calendar date,
// not in blocks of 24 hours: 31 Dec 00:01 is only 14 hours off yet reads "tomorrow", and 29 Dec
// 23:00 is 11 hours back yet reads "yesterday". From two to six days ahead the weekday is named,
// and the year appears only when it differs from now's.
void check_labels(const LocalZone& zone, Instant now) {
  const LabelCase cases[] = {
      {wall(2027, 1, 2, 9, 5), "Sat 09:05"},         // three days on, over the new year
      {wall(2027, 1, 7, 9, 5), "7 Jan 2027 09:05"},  // a week on, another year
      {wall(2026, 12, 28, 9, 5), "28 Dec 09:05"},    // two days back: the date
      {wall(2026, 12, 30, 23, 59), "today 23:59"},
      {wall(2026, 12, 30, 0, 1), "today 00:01"},  // already past, still today
      {wall(2026, 12, 31, 0, 1), "tomorrow 00:01"},
      {wall(2026, 12, 29, 23, 0), "yesterday 23:00"},
      {wall(2027, 1, 5, 9, 5), "Tue 09:05"},         // six days on
      {wall(2027, 1, 6, 9, 5), "6 Jan 2027 09:05"},  // seven days on
      {wall(2026, 12, 1, 7, 0), "1 Dec 07:00"},      // no leading zero
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relative_run_time(instant(c.run, zone), now, zone), c.label) << c.label;
  }
}

TEST_F(Berlin, LabelsCountCalendarDaysAndNameDaysInEnglish) { check_labels(zone_, now_); }

TEST_F(Berlin, LabelsIgnoreAGermanLocale) {
  Env lang("LANG", "de_DE.UTF-8");
  // LC_ALL outranks LANG and the single LC_ variables, so a value already set on the machine
  // cannot decide the locale here.
  Env all("LC_ALL", "de_DE.UTF-8");
  const char* old = std::setlocale(LC_ALL, "");
  const std::string saved = old ? old : "C";
  check_labels(zone_, now_);
  std::setlocale(LC_ALL, saved.c_str());
}

// ---- The form ----------------------------------------------------------------

ScheduleForm daily_form() {
  // A form that reads without error as it stands. Tests start from it and change only what they
  // look at, so a reported error comes from that change.
  ScheduleForm f;
  f.draft = new_schedule();
  f.draft.connection_name = "shop-db";
  f.name = "Nightly";
  f.kind = RepeatKind::Daily;
  f.time = "02:00";
  f.minute = "0";
  f.day = "1";
  f.weekdays = {0, 1, 2, 3, 4};
  return f;
}

TEST_F(Berlin, FormFieldsReadByTheirRules) {
  struct Case {
    RepeatKind kind;
    const char* field;  // "minute", "time", "keep", "day"
    const char* text;
    const char* error;  // empty: reads
  };
  // Some rows sit just past a limit: 60, 24:00, 12:60, 32. 4294967296 is two to the power 32,
  // which would wrap to 0 in a 32-bit number and pass as a valid minute if the reader cut it down
  // before checking the range.
  const Case cases[] = {
      {RepeatKind::Hourly, "minute", "", "Minute must be 0–59"},
      {RepeatKind::Hourly, "minute", "+", "Minute must be 0–59"},
      {RepeatKind::Hourly, "minute", "-5", "Minute must be 0–59"},
      {RepeatKind::Hourly, "minute", "60", "Minute must be 0–59"},
      {RepeatKind::Hourly, "minute", "4294967296", "Minute must be 0–59"},
      {RepeatKind::Hourly, "minute", "+5", ""},
      {RepeatKind::Daily, "time", "24:00", "Time must be HH:MM (24-hour)"},
      {RepeatKind::Daily, "time", "9:30:00", "Time must be HH:MM (24-hour)"},
      {RepeatKind::Daily, "time", "7pm", "Time must be HH:MM (24-hour)"},
      {RepeatKind::Daily, "time", "12:60", "Time must be HH:MM (24-hour)"},
      {RepeatKind::Daily, "time", "-1", "Time must be HH:MM (24-hour)"},
      {RepeatKind::Daily, "time", "24", "Time must be HH:MM (24-hour)"},
      {RepeatKind::Daily, "time", "", "Time must be HH:MM (24-hour)"},
      {RepeatKind::Monthly, "day", "0", "Day must be 1–31"},
      {RepeatKind::Monthly, "day", "32", "Day must be 1–31"},
      {RepeatKind::Monthly, "day", "x", "Day must be 1–31"},
      {RepeatKind::Daily, "day", "x", ""},  // another kind's field is ignored
      {RepeatKind::Daily, "keep", "-1", "Keep must be a number (empty keeps all)"},
      {RepeatKind::Daily, "keep", "3 dumps", "Keep must be a number (empty keeps all)"},
      {RepeatKind::Daily, "name", "   ", "Give the schedule a name"},
  };
  for (const auto& c : cases) {
    // Built afresh for each row, so a bad text from one row cannot cause the error seen in the
    // next.
    ScheduleForm f = daily_form();
    f.kind = c.kind;
    // Made a string so that the comparisons below look at the characters and not at pointers. The
    // chain then picks the form member to assign to; a field name it doesn't list ends up in the
    // form's name.
    const std::string field = c.field;
    (field == "minute" ? f.minute
     : field == "time" ? f.time
     : field == "day"  ? f.day
     : field == "keep" ? f.keep
                       : f.name) = c.text;
    const auto r = read_schedule_form(f, now_, zone_);
    const std::string label = std::string(c.field) + "=" + c.text;
    if (*c.error == '\0') {
      EXPECT_TRUE(r.ok()) << label << ": " << (r.ok() ? "" : r.error());
    } else {
      // Fatal, so that error() is not asked of a result that read successfully; the rows after it
      // are then not run.
      ASSERT_FALSE(r.ok()) << label;
      EXPECT_EQ(r.error(), c.error) << label;
    }
  }
}

TEST_F(Berlin, FormValuesComeOutAsTyped) {
  // Takes the form by value and hands back a default schedule when reading fails. The std::get
  // calls on its result also check the kind, since they throw if the schedule holds another kind
  // of repeat.
  auto read = [&](ScheduleForm f) {
    auto r = read_schedule_form(f, now_, zone_);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : Schedule{};
  };
  ScheduleForm f = daily_form();
  f.kind = RepeatKind::Hourly;
  f.minute = "+5";
  EXPECT_EQ(std::get<repeat::Hourly>(read(f).repeat).minute, 5u);

  // A bare hour counts as the full hour, a dot works like a colon, and spaces around the time are
  // dropped.
  const std::pair<const char*, minutes> times[] = {{"7", hours(7)},
                                                   {"7.05", hours(7) + minutes(5)},
                                                   {" 7:30 ", hours(7) + minutes(30)},
                                                   {"07.30", hours(7) + minutes(30)},
                                                   {"23", hours(23)}};
  for (const auto& [text, want] : times) {
    f = daily_form();
    f.time = text;
    EXPECT_EQ(std::get<repeat::Daily>(read(f).repeat).time.since_midnight,
              duration_cast<nanoseconds>(want))
        << text;
  }

  // Empty and a single 0 both leave the limit unset, while 00 gives a limit of zero. The two
  // spellings of zero are deliberately held apart here.
  const std::pair<const char*, std::optional<uint32_t>> keeps[] = {
      {"", std::nullopt}, {"0", std::nullopt}, {"00", 0u}, {"3", 3u}};
  for (const auto& [text, want] : keeps) {
    f = daily_form();
    f.keep = text;
    EXPECT_EQ(read(f).keep_last, want) << "keep=" << text;
  }

  f = daily_form();
  f.name = "  Nightly  ";
  EXPECT_EQ(read(f).name, "Nightly");

  // Weekly days come out in order, whatever order they were ticked in.
  f = daily_form();
  f.kind = RepeatKind::Weekly;
  f.weekdays = {4, 0};
  EXPECT_EQ(std::get<repeat::Weekly>(read(f).repeat).days, (std::vector<uint32_t>{0, 4}));
}

TEST_F(Berlin, FormReportsTheFirstProblemInItsOrder) {
  ScheduleForm f = daily_form();
  // Both the keep text and the name are wrong, and the keep error is the one expected, which fixes
  // the order of those two checks.
  f.keep = "-1";
  f.name = "";
  auto r = read_schedule_form(f, now_, zone_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Keep must be a number (empty keeps all)");

  f = daily_form();
  f.kind = RepeatKind::Weekly;
  f.weekdays.clear();
  // The time is wrong as well as the weekdays being empty. The time is reported first, and the
  // weekday error appears only once the time has been corrected.
  f.time = "25:00";
  r = read_schedule_form(f, now_, zone_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Time must be HH:MM (24-hour)");
  f.time = "09:00";
  r = read_schedule_form(f, now_, zone_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Pick at least one weekday");

  r = read_schedule_form(std::nullopt, now_, zone_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No editor");
}

TEST_F(Berlin, OnceInThePastOrOnABadDate) {
  ScheduleForm f = daily_form();
  f.kind = RepeatKind::Once;
  f.date = "2026-12-29";
  f.time = "09:00";
  auto r = read_schedule_form(f, now_, zone_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "2026-12-29 09:00 is in the past");
  // Exactly now is past as well.
  f.date = "2026-12-30";
  f.time = "10:00";
  r = read_schedule_form(f, now_, zone_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "2026-12-30 10:00 is in the past");
  f.time = "10:01";
  EXPECT_TRUE(read_schedule_form(f, now_, zone_).ok());
  // The time is still 10:01 from the step before, so only the date can fail. 2027-02-30 has the
  // right shape but names no real day, so matching the pattern alone is not enough.
  for (const char* bad : {"2027-02-30", "2027/01/02", "27-01-02", "", "2027-13-01"}) {
    f.date = bad;
    r = read_schedule_form(f, now_, zone_);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "Date must be YYYY-MM-DD") << bad;
  }
}

TEST_F(Berlin, ANewScheduleTakesAFreshAnchorAnEditedOneKeepsItsOwn) {
  ScheduleForm f = daily_form();
  // Ten days back, well apart from now_, so the two anchors cannot be confused. The first read
  // replaces it with now_; once editing is set, it comes through unchanged. The id comes from the
  // draft.
  const Instant old = now_ - hours(240);
  f.draft.anchor = json::OffsetDateTime{old};
  auto r = read_schedule_form(f, now_, zone_);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->anchor.instant, now_);
  EXPECT_EQ(r->id, f.draft.id);
  f.editing = true;
  r = read_schedule_form(f, now_, zone_);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->anchor.instant, old);
}

TEST_F(Berlin, EditorOpensWithTheScheduleTexts) {
  Schedule s = new_schedule();
  // Late in the evening on purpose: the suggested time is 00:00, which belongs to the next day, so
  // the suggested date has to move on with it to the 31st.
  const WallTime at_2340 = wall(2026, 12, 30, 23, 40);
  s.repeat = repeat::Hourly{17};
  ScheduleForm f = schedule_form_for(s, false, at_2340);
  EXPECT_EQ(f.kind, RepeatKind::Hourly);
  EXPECT_EQ(f.time, "00:00");
  EXPECT_EQ(f.date, "2026-12-31");
  EXPECT_EQ(f.minute, "17");
  EXPECT_EQ(f.keep, "");
  EXPECT_EQ(f.weekdays, (std::set<uint32_t>{0, 1, 2, 3, 4}));

  // The repeated 4 collapses because the form keeps weekdays in a set.
  s.repeat = repeat::Weekly{{4, 0, 4}, json::TimeOfDay{hours(9)}};
  s.keep_last = 7;
  f = schedule_form_for(s, true, at_2340);
  EXPECT_EQ(f.weekdays, (std::set<uint32_t>{0, 4}));
  EXPECT_EQ(f.time, "09:00");
  EXPECT_EQ(f.keep, "7");
  EXPECT_TRUE(f.editing);

  // A one-off run has its own date and time, and these take the place of the suggestion drawn from
  // the current time.
  s.repeat = repeat::Once{json::LocalDateTime{wall(2027, 3, 1, 8, 15)}};
  f = schedule_form_for(s, true, at_2340);
  EXPECT_EQ(f.date, "2027-03-01");
  EXPECT_EQ(f.time, "08:15");
}

TEST_F(Berlin, PreviewShowsTheNextTwoRuns) {
  const Instant nine = instant(wall(2026, 12, 30, 9, 0), zone_);
  EXPECT_EQ(schedule_preview(repeat::Daily{json::TimeOfDay{hours(14)}}, nine, zone_),
            "Next today 14:00, then tomorrow 14:00");
  // At 10:10 the half hour is still ahead, so the first run falls in the current hour and the
  // second an hour later.
  const Instant ten_ten = instant(wall(2026, 12, 30, 10, 10), zone_);
  EXPECT_EQ(schedule_preview(repeat::Hourly{30}, ten_ten, zone_),
            "Next today 10:30, then today 11:30");
  EXPECT_EQ(
      schedule_preview(repeat::Once{json::LocalDateTime{wall(2027, 1, 2, 9, 5)}}, nine, zone_),
      "Runs Sat 09:05");
  EXPECT_EQ(
      schedule_preview(repeat::Once{json::LocalDateTime{wall(2026, 1, 2, 9, 5)}}, nine, zone_),
      "Never runs");
}

// ---- Cards -------------------------------------------------------------------

TEST(ScheduleCard, AgesAndSizes) {
  // Ages round down: 3599 seconds is 59 whole minutes and 86399 seconds is 23 whole hours. The
  // pairs sit on either side of each change of unit.
  const std::pair<int64_t, const char*> ages[] = {
      {0, "just now"},   {59, "just now"},    {60, "1 min ago"},  {3599, "59 min ago"},
      {3600, "1 h ago"}, {86399, "23 h ago"}, {86400, "1 d ago"}, {172800, "2 d ago"}};
  for (const auto& [s, text] : ages) EXPECT_EQ(run_age_text(s), text) << s;
  // Units step by 1024. 1572864 is 1.5 times 1048576 and keeps one decimal, while 102400 shows
  // none. TB is the largest unit, so five times two to the power 50 becomes 5 times 1024, or 5120
  // TB.
  const std::pair<uint64_t, const char*> sizes[] = {
      {512, "512 B"},      {1023, "1023 B"},         {1024, "1.0 KB"},       {102400, "100 KB"},
      {1572864, "1.5 MB"}, {240ull << 30, "240 GB"}, {5ull << 50, "5120 TB"}};
  for (const auto& [b, text] : sizes) EXPECT_EQ(size_text(b), text) << b;
}

TEST_F(Berlin, CardTextsFollowTheScheduleAndItsLastRun) {
  Schedule s = new_schedule();
  s.connection_name = "shop-db";
  s.scope = scope::Schemas{{"shop"}};
  s.repeat = repeat::Daily{json::TimeOfDay{hours(2)}};
  // Anchored half an hour after today's 02:00, so that run is not owed and the next one is
  // tomorrow's.
  s.anchor = json::OffsetDateTime{instant(wall(2026, 12, 30, 2, 30), zone_)};

  // Never ran: four parts, accent.
  auto st = schedule_status(s, now_, false, zone_);
  EXPECT_EQ(st.text, "next tomorrow 02:00");
  EXPECT_EQ(st.tone, StatusTone::Accent);
  EXPECT_EQ(schedule_summary(s, st.text, last_run_text(s.last, now_)),
            "shop-db · shop · Daily at 02:00 · next tomorrow 02:00");
  EXPECT_EQ(last_run_hover(s.last, zone_), "");

  LastRun failed;
  // No clock change lies between, so 48 hours back is 28 Dec at 10:00, the time the hover text
  // shows below.
  failed.at = json::OffsetDateTime{now_ - hours(48)};
  failed.status = RunStatus::Failed;
  failed.message = "Access denied";
  failed.by = "background";
  s.last = failed;
  st = schedule_status(s, now_, false, zone_);
  EXPECT_EQ(st.tone, StatusTone::Danger);
  EXPECT_EQ(schedule_summary(s, st.text, last_run_text(s.last, now_)),
            "shop-db · shop · Daily at 02:00 · next tomorrow 02:00 · last failed 2 d ago");
  EXPECT_EQ(last_run_hover(s.last, zone_), "2026-12-28 10:00 (background run): Access denied");

  LastRun ok;
  ok.at = json::OffsetDateTime{now_ - minutes(5)};
  ok.status = RunStatus::Succeeded;
  ok.bytes = 1572864;
  s.last = ok;
  EXPECT_EQ(last_run_text(s.last, now_), "last succeeded 5 min ago, 1.5 MB");
  EXPECT_EQ(schedule_status(s, now_, false, zone_).tone, StatusTone::Success);
  // Without a byte count the size and its comma drop out of the text. s.last holds a copy, so a
  // change to ok has no effect until it is assigned again.
  ok.bytes.reset();
  ok.status = RunStatus::Cancelled;
  s.last = ok;
  EXPECT_EQ(last_run_text(s.last, now_), "last stopped 5 min ago");
  EXPECT_EQ(schedule_status(s, now_, false, zone_).tone, StatusTone::Warning);
  // The age comes out as minus 3600 seconds and must still read as "just now".
  ok.at = json::OffsetDateTime{now_ + hours(1)};  // a clock that went back
  ok.status = RunStatus::Interrupted;
  s.last = ok;
  EXPECT_EQ(last_run_text(s.last, now_), "last interrupted just now");

  // Running and paused come first, whatever else holds.
  EXPECT_EQ(schedule_status(s, now_, true, zone_).text, "running now");
  s.enabled = false;
  st = schedule_status(s, now_, false, zone_);
  EXPECT_EQ(st.text, "paused");
  EXPECT_EQ(st.tone, StatusTone::Dim);
  EXPECT_EQ(schedule_status(s, now_, true, zone_).text, "running now");
  s.last.reset();
  s.last = LastRun{};  // a running last run: no last-run part
  EXPECT_EQ(last_run_text(s.last, now_), "");
}

TEST_F(Berlin, OnceCardsEndDoneOrMissed) {
  Schedule s = new_schedule();
  s.connection_name = "shop-db";
  s.repeat = repeat::Once{json::LocalDateTime{wall(2026, 12, 29, 9, 0)}};
  // Anchored at 09:30, after the run's 09:00, so the card says done although no last run is
  // recorded.
  s.anchor = json::OffsetDateTime{instant(wall(2026, 12, 29, 9, 30), zone_)};
  EXPECT_EQ(schedule_status(s, now_, false, zone_).text, "done");
  // Anchored before its time, never run, beyond the catch-up window.
  s.catch_up_hours = 1;
  s.anchor = json::OffsetDateTime{instant(wall(2026, 12, 28, 9, 0), zone_)};
  EXPECT_EQ(schedule_status(s, now_, false, zone_).text, "missed yesterday 09:00");
  // Within the window: due now.
  s.catch_up_hours = 48;
  EXPECT_EQ(schedule_status(s, now_, false, zone_).text, "due now");
}

}  // namespace

namespace {

// The card's running probe asks about a schedule's lock without taking it:
// a runner trying the lock meanwhile is never refused.
TEST(ScheduleLockQuery, SeesAHolderAndNeverRefusesARunner) {
  // Declared first so that the lock files of this test go to a temporary data directory, which
  // outlives the locks taken below.
  quarn::test::TempDataDir data;
  EXPECT_FALSE(schedule_lock_held("s-1"));  // no lock file yet
  {
    // Held only to the end of this block; the check after it relies on the lock being released
    // there.
    auto held = try_lock_schedule("s-1");
    ASSERT_TRUE(held);
    EXPECT_TRUE(schedule_lock_held("s-1"));
    EXPECT_FALSE(schedule_lock_held("s-2"));
  }
  EXPECT_FALSE(schedule_lock_held("s-1"));

  // The prober asks without pause while this thread takes and drops the lock 3000 times. If the
  // query took the lock even briefly, some of those attempts would be likely to collide with it
  // and be refused.
  std::atomic<bool> stop{false};
  std::thread prober([&] {
    while (!stop.load()) (void)schedule_lock_held("s-1");
  });
  int refused = 0;
  for (int i = 0; i < 3000; ++i) {
    auto lock = try_lock_schedule("s-1");
    // Counted instead of asserted: a fatal check would leave the test while the prober is still
    // joinable, and destroying such a thread ends the program.
    if (!lock) ++refused;
  }
  // Must come before the join, since the prober loops until it sees the flag.
  stop = true;
  prober.join();
  EXPECT_EQ(refused, 0);
}

}  // namespace
