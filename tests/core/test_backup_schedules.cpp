// Repeat rules in local time, the locked schedules store, claims, run
// records and retention.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "core/backup/backup_history.h"
#include "core/backup/names.h"
#include "core/backup/repeat.h"
#include "core/backup/schedule.h"
#include "core/backup/schedule_run.h"
#include "core/records/time_text.h"
#include "core/store.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
namespace json = quarn::core::json;
using namespace quarn::core;
using namespace std::chrono;
using quarn::test::read_file;
using quarn::test::TempDataDir;
using quarn::test::write_file;

namespace {

// Checks when schedules run, who may run them and what is kept afterwards, against real time zone
// rules and real files. Zone sets TZ for the whole process and restores it when it goes out of
// scope, so local times come out the same on any machine. at() and text() turn RFC 3339 text into
// instants and back, which lets the expectations show the offset in force. The Store fixture
// replaces the schedule clock with its field now, so a test moves time by assigning to it;
// Retention adds finished dumps and their history records on top.
class Zone {
 public:
  explicit Zone(const char* tz) {
    // The value is copied, since setenv may invalidate the pointer that getenv gave.
    if (const char* v = std::getenv("TZ")) saved_ = v;
    setenv("TZ", tz, 1);
    // Makes the C library read TZ again; changing the variable alone need not affect local times
    // already set up.
    tzset();
  }
  ~Zone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      // A TZ that was not set has to be removed again: an empty one means something else to the C
      // library than none.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

Instant at(const std::string& rfc3339) {
  auto t = json::parse_offset_date_time(rfc3339);
  // Text that doesn't parse marks the test as failed and gives the epoch, so the caller goes on
  // with a defined value and no exception.
  EXPECT_TRUE(t) << rfc3339;
  return t ? t->instant : Instant{};
}

std::string text(const std::optional<Instant>& t) {
  // The offset printed is the local one at that instant in the active zone. The same rule thus
  // shows +01:00 or +02:00 in Berlin, and a missing value reads "none".
  return t ? json::format_offset_date_time(json::OffsetDateTime{*t}) : "none";
}

json::TimeOfDay tod(int h, int m) { return json::TimeOfDay{hours{h} + minutes{m}}; }

WallTime wall(int y, unsigned mo, unsigned d, int h, int mi) {
  // The calendar day and the time are simply added up, with no zone involved. The result may name
  // a time that the zone skips or has twice; resolve_local_time deals with that.
  return WallTime{local_days{year{y} / month{mo} / day{d}}.time_since_epoch() + hours{h} +
                  minutes{mi}};
}

// ---------------------------------------------------------------------------
// Repeat rules

TEST(RepeatRules, DescriptionsAndChecks) {
  // check is empty for a valid rule and otherwise holds the expected complaint. Weekdays count
  // from 0 for Monday to 6 for Sunday, so {6, 5} is the weekend; order and repeated days make no
  // difference.
  struct Case {
    Repeat r;
    std::string text;
    std::optional<std::string> check;
  } cases[] = {
      {repeat::Once{json::LocalDateTime{wall(2024, 3, 5, 14, 30)}},
       "Once, Tue 5 Mar 2024 14:30",
       {}},
      {repeat::Hourly{5}, "Hourly at :05", {}},
      {repeat::Hourly{60}, "Hourly at :60", "Minute must be 0\u201359"},
      {repeat::Daily{tod(2, 0)}, "Daily at 02:00", {}},
      {repeat::Weekly{{6, 5}, tod(9, 0)}, "Weekends at 09:00", {}},
      {repeat::Weekly{{0, 0, 6}, tod(9, 0)}, "Mon, Sun at 09:00", {}},
      {repeat::Weekly{{4, 3, 2, 1, 0}, tod(9, 0)}, "Weekdays at 09:00", {}},
      {repeat::Weekly{{0, 1, 2, 3, 4, 5, 6}, tod(9, 0)}, "Every day at 09:00", {}},
      {repeat::Weekly{{7}, tod(9, 0)}, " at 09:00", "Invalid weekday"},
      {repeat::Weekly{{}, tod(9, 0)}, " at 09:00", "Pick at least one weekday"},
      {repeat::Monthly{31, tod(2, 0)}, "Monthly on day 31 at 02:00", {}},
      {repeat::Monthly{0, tod(2, 0)}, "Monthly on day 0 at 02:00", "Day must be 1\u201331"},
      {repeat::Monthly{32, tod(2, 0)}, "Monthly on day 32 at 02:00", "Day must be 1\u201331"},
  };
  for (const auto& c : cases) {
    // The description has to work for invalid rules as well: minute 60 still reads "Hourly at
    // :60", and an empty day list leaves just the time.
    EXPECT_EQ(describe_repeat(c.r), c.text);
    EXPECT_EQ(validate_repeat(c.r), c.check) << c.text;
  }
  EXPECT_EQ(days_in_month(2024, 2), 29u);
  EXPECT_EQ(days_in_month(2025, 2), 28u);
  EXPECT_EQ(days_in_month(2025, 12), 31u);
  // A month outside 1 to 12 gives 28 and no error, so callers have to check the month themselves.
  EXPECT_EQ(days_in_month(2025, 13), 28u);
}

// The same table in two zones whose clocks change on other days and in the
// other direction of the year.
struct ZoneDays {
  const char* tz;
  const char* spring;         // the day the clock jumps from 02:00 to 03:00
  const char* spring_result;  // daily 02:30 that day
  const char* fall_midnight;  // midnight before the repeated 02:00-03:00
  const char* fall_first;     // the two 02:30 slots
  const char* fall_second;
};

const ZoneDays kZones[] = {
    {"Europe/Berlin", "2025-03-30T00:00:00+01:00", "2025-03-30T03:00:00+02:00",
     "2025-10-26T00:00:00+02:00", "2025-10-26T02:30:00+02:00", "2025-10-26T02:30:00+01:00"},
    {"Australia/Sydney", "2025-10-05T00:00:00+10:00", "2025-10-05T03:00:00+11:00",
     "2025-04-06T00:00:00+11:00", "2025-04-06T02:30:00+11:00", "2025-04-06T02:30:00+10:00"},
};

TEST(RepeatRules, GapsAndFoldsInBothZones) {
  for (const auto& z : kZones) {
    // Made anew for each row and destroyed before the next, so the zones don't mix.
    Zone zone(z.tz);
    SCOPED_TRACE(z.tz);
    // The skipped 02:30 runs at the first minute that exists.
    EXPECT_EQ(text(repeat_next_run_after(repeat::Daily{tod(2, 30)}, at(z.spring))),
              z.spring_result);
    // Hourly :30 has the skipped hour's slot left out ...
    auto h = repeat_next_run_after(repeat::Hourly{30}, at(z.spring));
    auto h2 = repeat_next_run_after(repeat::Hourly{30}, *h);
    // The wall clock goes from 01:30 to 03:30 in the next step, but just one hour passes, which is
    // why both differences are measured between instants and not between texts.
    EXPECT_EQ(*h2 - *h, hours{1});  // 00:30 -> 01:30, then 03:30
    auto h3 = repeat_next_run_after(repeat::Hourly{30}, *h2);
    EXPECT_EQ(*h3 - *h2, hours{1});
    // Characters 11 to 15 of the RFC 3339 text are the hour and minute.
    EXPECT_EQ(text(h3).substr(11, 5), "03:30");
    // ... and the repeated hour's 02:30 twice, an hour apart.
    std::vector<std::string> slots;
    Instant t = at(z.fall_midnight);
    // From midnight the five slots are 00:30, 01:30, 02:30, 02:30 and 03:30, so the repeated pair
    // sits at indexes 2 and 3 with different offsets.
    for (int i = 0; i < 5; ++i) {
      t = *repeat_next_run_after(repeat::Hourly{30}, t);
      slots.push_back(text(t));
    }
    EXPECT_EQ(slots[2], z.fall_first);
    EXPECT_EQ(slots[3], z.fall_second);
    EXPECT_EQ(slots[4].substr(11, 5), "03:30");
    // Daily 02:30 on the repeated night runs once, at the first 02:30.
    EXPECT_EQ(text(repeat_next_run_after(repeat::Daily{tod(2, 30)}, at(z.fall_midnight))),
              z.fall_first);
    // Starts exactly at the first 02:30. The night has an extra hour, so 02:30 on the next day is
    // 25 hours away; a gap of one hour would mean that the repeated slot had run.
    auto after_first = repeat_next_run_after(repeat::Daily{tod(2, 30)}, at(z.fall_first));
    // The second 02:30 of that night is not another run: the next is a day on.
    EXPECT_EQ(*after_first - at(z.fall_first), hours{25});
    // Resolving the skipped wall time gives the same instant.
    auto day = std::string(z.spring).substr(0, 10);
    // The year, month and day are cut from the date at fixed positions: "2025-03-30" gives 2025, 3
    // and 30.
    EXPECT_EQ(
        text(resolve_local_time(wall(std::stoi(day.substr(0, 4)), std::stoul(day.substr(5, 2)),
                                     std::stoul(day.substr(8, 2)), 2, 30))),
        z.spring_result);
    // Monthly 31 falls on the last day of shorter months.
    EXPECT_EQ(
        text(repeat_next_run_after(repeat::Monthly{31, tod(2, 0)}, at("2025-04-02T12:00:00Z")))
            .substr(0, 16),
        "2025-04-30T02:00");
    // 2024 is a leap year, so day 31 becomes 29 February.
    EXPECT_EQ(
        text(repeat_next_run_after(repeat::Monthly{31, tod(2, 0)}, at("2024-02-02T12:00:00Z")))
            .substr(0, 10),
        "2024-02-29");
    // Weekends: Saturday 2025-03-08 09:00 local after a Thursday.
    EXPECT_EQ(
        text(repeat_next_run_after(repeat::Weekly{{6, 5}, tod(9, 0)}, at("2025-03-06T12:00:00Z")))
            .substr(0, 16),
        "2025-03-08T09:00");
    // An invalid rule has no next run. The search has to end with no value instead of looking on
    // for a slot that can't come.
    EXPECT_FALSE(repeat_next_run_after(repeat::Weekly{{7}, tod(9, 0)}, at(z.spring)));
    EXPECT_FALSE(repeat_next_run_after(repeat::Hourly{60}, at(z.spring)));
    EXPECT_FALSE(repeat_next_run_after(repeat::Monthly{0, tod(2, 0)}, at(z.spring)));
  }
}

TEST(RepeatRules, OnceInThePastHasNoNextRun) {
  Zone zone("Europe/Berlin");
  const repeat::Once once{json::LocalDateTime{wall(2025, 3, 9, 14, 30)}};
  EXPECT_EQ(text(repeat_next_run_after(once, at("2025-03-09T00:00:00Z"))),
            "2025-03-09T14:30:00+01:00");
  // The next run is strictly later than the time asked about, so asking at the slot itself finds
  // nothing. This keeps a single run from being offered twice.
  EXPECT_FALSE(repeat_next_run_after(once, at("2025-03-09T14:30:00+01:00")));
}

TEST(RepeatRules, CatchUpWindowAndLookBack) {
  Zone zone("Europe/Berlin");
  const Repeat daily = repeat::Daily{tod(2, 0)};
  const Instant anchor = at("2025-06-01T12:00:00+02:00");
  const Instant slot = at("2025-06-02T02:00:00+02:00");
  // 0 hours and 1 hour behave alike: a slot from 02:00 is still due at 02:59 and at 03:00 sharp,
  // and is gone at 03:01. So zero means the smallest window, not none.
  for (uint32_t hours_ : {0u, 1u}) {
    const auto window = catch_up_window(hours_);
    EXPECT_EQ(latest_due_slot(daily, anchor, slot + minutes{59}, window), slot);
    EXPECT_EQ(latest_due_slot(daily, anchor, slot + minutes{60}, window), slot);
    EXPECT_FALSE(latest_due_slot(daily, anchor, slot + minutes{61}, window));
  }
  // A week without runs: the one due slot is the latest that has passed.
  const Instant week = at("2025-06-09T08:00:00+02:00");
  // By 9 June eight slots have passed, from 2 June on, and 200 hours would cover them all. Just
  // the latest is returned, so a machine that was off makes one backup and not eight.
  EXPECT_EQ(text(latest_due_slot(daily, anchor, week, catch_up_window(200))),
            "2025-06-09T02:00:00+02:00");
  // Slots up to the anchor don't count. With the anchor at the present moment nothing is due,
  // however wide the window.
  EXPECT_FALSE(latest_due_slot(daily, week, week, catch_up_window(200)));
  // Not yet reached, and an anchor 90 days back sees only 40 days.
  EXPECT_FALSE(latest_due_slot(daily, anchor, anchor + hours{1}, catch_up_window(24)));
  const Instant old = at("2025-03-01T12:00:00+01:00");
  const Instant now = at("2025-05-30T12:00:00+02:00");
  EXPECT_EQ(text(latest_due_slot(daily, old, now, hours{24 * 100})), "2025-05-30T02:00:00+02:00");
}

// ---------------------------------------------------------------------------
// The store

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    // These variables are cleared so that the schedules and the history are looked for in the
    // test's own data folder.
    unsetenv("QUARN_SCHEDULES");
    unsetenv("QUARN_BACKUP_HISTORY");
    setenv("XDG_DOCUMENTS_DIR", (data.base() / "Docs").c_str(), 1);
    fs::create_directories(data.data_dir());
    // The lambda reads now at each call, so a later change to the field moves the clock at once.
    set_schedule_clock([this] { return now; });
  }
  void TearDown() override {
    // The clock refers to this fixture and has to be taken out before the fixture is destroyed.
    set_schedule_clock({});
    unsetenv("XDG_DOCUMENTS_DIR");
  }
  fs::path file() const { return data.data_dir() / "schedules.json"; }
  ino_t inode() const {
    struct stat st {};
    // A file written aside and renamed into place gets a new inode, so an unchanged number shows
    // that no such write took place. 0 stands for a file that isn't there.
    return ::stat(file().c_str(), &st) == 0 ? st.st_ino : 0;
  }

  TempDataDir data;
  Zone zone{"Europe/Berlin"};
  Instant now = at("2025-06-10T12:00:00+02:00");
};

TEST_F(Store, SanitizedFileNames) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"Sales DB 2024", "Sales_DB_2024"},
               {"", "dump"},
               {"...", "dump"},
               {"x/y\\z", "x_y_z"},
               {"__a__", "a"},
               {"\u00dcn\u00efcode db", "n_code_db"},
               {"-x-", "-x-"}};
  // Characters outside the allowed set become underscores, and those at the ends are stripped: for
  // "Ünïcode db" the first letter disappears, while ï and the blank each leave one. A name with
  // nothing left becomes "dump"; hyphens stay, even at the ends.
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
  EXPECT_EQ(sanitize_file_name(std::string(80, 'a')), std::string(60, 'a'));
}

TEST_F(Store, SaveKeepsOrMovesTheAnchorAndKeepsTheStoredLast) {
  Schedule s = new_schedule();
  s.anchor = json::OffsetDateTime{at("2025-06-01T00:00:00+02:00")};
  ASSERT_TRUE(save_schedule(s));
  ASSERT_TRUE(update_schedules([](std::vector<Schedule>& l) {
    // Written past save_schedule, since that function keeps the stored last run and would not take
    // one from its caller.
    l[0].last = LastRun{l[0].anchor, RunStatus::Succeeded, {}, {}, {}, {}, "app"};
    return true;
  }));
  Schedule renamed = s;
  renamed.name = "Renamed";
  // renamed was copied from s and has no last run, so the save must keep the one in the store. The
  // anchor stays because the repeat rule is the same.
  ASSERT_TRUE(save_schedule(renamed));
  auto back = load_schedules();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].name, "Renamed");
  EXPECT_EQ(back[0].anchor, s.anchor);
  ASSERT_TRUE(back[0].last);  // a save never changes the last run
  Schedule later = renamed;
  later.repeat = repeat::Daily{tod(3, 0)};
  // A new repeat rule moves the anchor to the present. Otherwise slots of the new rule that lie
  // before the change could be taken as due at once.
  ASSERT_TRUE(save_schedule(later));
  EXPECT_EQ(load_schedules()[0].anchor.instant, now);
  // Enabling again moves it too; disabling does not.
  now += hours{1};
  // Disabled at 13:00, the schedule keeps its anchor of 12:00; enabled at 14:00, it gets 14:00, so
  // slots that passed while it was off are not caught up.
  ASSERT_TRUE(set_schedule_enabled(s.id, false));
  EXPECT_EQ(load_schedules()[0].anchor.instant, now - hours{1});
  now += hours{1};
  ASSERT_TRUE(set_schedule_enabled(s.id, true));
  EXPECT_EQ(load_schedules()[0].anchor.instant, now);
}

TEST_F(Store, AFrameThatChangesNothingWritesNothing) {
  Schedule s = new_schedule();
  ASSERT_TRUE(save_schedule(s));
  const std::string before = read_file(file());
  // Content alone would not show a rewrite with the same bytes, so the inode is compared as well.
  const ino_t ino = inode();
  ASSERT_TRUE(set_schedule_enabled("no-such-id", false));
  ASSERT_TRUE(set_schedule_enabled(s.id, true));  // already on
  ASSERT_TRUE(delete_schedule("no-such-id"));
  ASSERT_TRUE(save_schedule(s));
  // A refused claim must not write either, or each look at a schedule that isn't due would rewrite
  // the file.
  auto claim = claim_due_schedule(s.id, now, RunSource::App, false);  // not due
  EXPECT_FALSE(claim.claimed);
  EXPECT_EQ(claim.refusal, ClaimRefusal::NotDue);
  EXPECT_EQ(inode(), ino);
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(Store, ADocumentThatDoesNotReadIsNeverReplacedByAChange) {
  // A last run without "by": the whole document is refused.
  const std::string broken =
      R"({"schedules":[{"id":"a","last":{"at":"2025-06-01T00:00:00Z","status":"failed"}}]})";
  write_file(file(), broken);
  EXPECT_TRUE(load_schedules().empty());
  auto st = save_schedule(new_schedule());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind("Couldn't read schedules: ", 0), 0u) << st.error();
  // The error names a file with .bad- in its name, so the user is told where to look, while the
  // original stays byte for byte as it was.
  EXPECT_NE(st.error().find("schedules.json.bad-"), std::string::npos) << st.error();
  EXPECT_EQ(read_file(file()), broken);
  // The id is in the text and the claim is forced, but a document that is refused as a whole has
  // no schedule to run.
  auto claim = claim_due_schedule("a", now, RunSource::Background, true);
  EXPECT_EQ(claim.refusal, ClaimRefusal::Error);
  EXPECT_EQ(read_file(file()), broken);

  // One that cannot be read at all fails the same way and stays.
  fs::remove(file());
  // A folder in the file's place makes reading fail for a reason other than its content. Unlike
  // removed permissions, this works for root too.
  fs::create_directory(file());
  st = set_schedule_enabled("a", true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind("Couldn't read schedules: ", 0), 0u) << st.error();
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(Store, ClaimsTakeTheLockOnceAndMoveTheAnchor) {
  Schedule s = new_schedule();
  s.anchor = json::OffsetDateTime{at("2025-06-09T12:00:00+02:00")};
  s.repeat = repeat::Daily{tod(2, 0)};
  ASSERT_TRUE(save_schedule(s));
  // With the anchor at noon on 9 June, the slot at 02:00 on 10 June has passed and is ten hours
  // old at the fixture's noon.
  EXPECT_EQ(due_schedule_ids(now), std::vector<std::string>{s.id});
  auto first = claim_due_schedule(s.id, now, RunSource::Background, false);
  ASSERT_TRUE(first.claimed);
  // Moving the anchor uses the slot up at the time of the claim. If it waited for the end of the
  // run, a crash would leave the same slot due again.
  EXPECT_EQ(first.claimed->schedule.anchor.instant, now);
  ASSERT_TRUE(first.claimed->schedule.last);
  EXPECT_EQ(first.claimed->schedule.last->by, "background");
  EXPECT_EQ(first.claimed->schedule.last->status, RunStatus::Running);
  // Held: a second claim, even forced, is refused at once.
  auto second = claim_due_schedule(s.id, now, RunSource::Manual, true);
  EXPECT_FALSE(second.claimed);
  EXPECT_EQ(second.refusal, ClaimRefusal::LockedElsewhere);
  EXPECT_TRUE(due_schedule_ids(now).empty());
  // Destroying the claim is what releases the lock.
  first.claimed.reset();
  // Released, but no longer due; forced, it runs disabled schedules too.
  EXPECT_EQ(claim_due_schedule(s.id, now, RunSource::App, false).refusal, ClaimRefusal::NotDue);
  ASSERT_TRUE(set_schedule_enabled(s.id, false));
  // Force skips both the due check and the enabled flag, but not the lock, as the second claim
  // above showed. Running does not enable the schedule.
  auto forced = claim_due_schedule(s.id, now, RunSource::Manual, true);
  ASSERT_TRUE(forced.claimed);
  EXPECT_FALSE(forced.claimed->schedule.enabled);
  EXPECT_EQ(forced.claimed->schedule.last->by, "manual");
}

TEST_F(Store, AJobRunningHereIsRefusedWithoutTouchingAFile) {
  Schedule s = new_schedule();
  ASSERT_TRUE(save_schedule(s));
  // Saving may have made the folder, so it is removed here; the last line can then tell whether
  // the refused claim made a lock file.
  fs::remove_all(data.data_dir() / "schedule-locks");
  register_schedule_job(s.id, std::make_shared<BackupJob>());
  EXPECT_TRUE(is_schedule_running(s.id));
  auto r = claim_due_schedule(s.id, now, RunSource::Manual, true);
  EXPECT_EQ(r.refusal, ClaimRefusal::RunningHere);
  // The job list is not part of the fixture, so the entry has to be taken out or the id would go
  // on counting as running.
  unregister_schedule_job(s.id);
  EXPECT_FALSE(is_schedule_running(s.id));
  EXPECT_FALSE(fs::exists(data.data_dir() / "schedule-locks" / (s.id + ".lock")));
}

TEST_F(Store, ALockFolderThatIsAFileIsAnErrorNotABusyLock) {
  Schedule s = new_schedule();
  ASSERT_TRUE(save_schedule(s));
  fs::remove_all(data.data_dir() / "schedule-locks");
  // A plain file where the folder belongs makes opening any lock inside it fail. Reported as busy,
  // this would look like a run in progress and nobody would learn that the schedule can't run.
  write_file(data.data_dir() / "schedule-locks", "x");
  auto r = claim_due_schedule(s.id, now, RunSource::Background, true);
  EXPECT_EQ(r.refusal, ClaimRefusal::Error);
  EXPECT_EQ(r.error.rfind("Couldn't open ", 0), 0u) << r.error;
  // Saving takes a lock in the same folder, so it fails with the same message instead of writing
  // unlocked.
  auto st = save_schedule(new_schedule());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind("Couldn't open ", 0), 0u) << st.error();
}

TEST_F(Store, DeleteRemovesTheScheduleAndItsLockFile) {
  Schedule s = new_schedule();
  ASSERT_TRUE(save_schedule(s));
  // The lock is a temporary and is released at the end of this statement; the call is here to
  // leave a lock file behind for the delete to remove.
  ASSERT_TRUE(try_lock_schedule(s.id));
  ASSERT_TRUE(fs::exists(schedule_lock_dir() / (s.id + ".lock")));
  ASSERT_TRUE(delete_schedule(s.id));
  EXPECT_TRUE(load_schedules().empty());
  EXPECT_FALSE(fs::exists(schedule_lock_dir() / (s.id + ".lock")));
}

// Ids map to lock files one to one: two ids that differ never share a lock,
// nor take the schedules file's own; the program's ids keep their names.
TEST_F(Store, EveryIdHasALockFileOfItsOwn) {
  const std::string uuid = new_schedule().id;
  EXPECT_EQ(schedule_lock_name(uuid), uuid + ".lock");
  EXPECT_EQ(schedule_lock_name("nightly-2"), "nightly-2.lock");
  // 300 characters exceed the 255 bytes that common file systems allow for a name. The list also
  // has this id with a y added, which would collide if long ids were simply cut.
  const std::string long_id(300, 'x');
  const std::vector<std::string> ids = {
      "a/b",       "a_b",       "a.b", "a\\b", "a:b",   "A_b",         "a%2fb",
      "_2f",       "a",         "A",   "",     "_",     "..",          ".",
      "schedules", "SCHEDULES", "é",   "e",    long_id, long_id + "y", std::string("a\0b", 3),
      uuid};
  std::set<std::string> names;
  for (const auto& id : ids) {
    const std::string name = schedule_lock_name(id);
    SCOPED_TRACE(id);
    // insert reports whether the name is new, so two ids with the same lock file fail at the
    // second one.
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_NE(name, "schedules.lock");
    EXPECT_TRUE(name.ends_with(".lock"));
    EXPECT_LE(name.size(), 210u);
    // Capitals are left out, as "a" and "A" would share one file on a file system that ignores
    // case.
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_."), std::string::npos)
        << name;
    // A leading dot would hide the file, and names made from "." and ".." must not come near the
    // folder entries.
    EXPECT_NE(name.front(), '.');
  }
  // Holding one id's lock leaves the look-alike free, and is seen only for it.
  for (const auto& [held, other] :
       std::vector<std::pair<std::string, std::string>>{{"a/b", "a_b"}, {"a_b", "a.b"}}) {
    SCOPED_TRACE(held + " / " + other);
    auto lock = try_lock_schedule(held);
    ASSERT_TRUE(lock);
    std::string error;
    // error has to stay empty too: a lock that is free should not leave a message behind.
    auto second = try_lock_schedule(other, &error);
    EXPECT_TRUE(second) << error;
    EXPECT_TRUE(error.empty()) << error;
  }
  // The schedules file's lock is never a schedule's.
  auto lock = try_lock_schedule("schedules");
  ASSERT_TRUE(lock);
  // The lock for the id "schedules" is still held here. If it were the store's own lock file, this
  // save could not get through.
  EXPECT_TRUE(save_schedule(new_schedule()));
}

TEST_F(Store, NextAndMissedRuns) {
  Schedule s = new_schedule();
  s.repeat = repeat::Daily{tod(2, 0)};
  s.anchor = json::OffsetDateTime{at("2025-06-05T12:00:00+02:00")};
  s.catch_up_hours = 1;
  // At noon today's 02:00 slot is ten hours old, past the one-hour window, so the next run is
  // tomorrow's. The missed slot is the first after the anchor, 6 June, not the latest.
  EXPECT_EQ(text(schedule_next_run_at(s, now)), "2025-06-11T02:00:00+02:00");
  EXPECT_EQ(text(schedule_missed_slot(s, now)), "2025-06-06T02:00:00+02:00");
  s.catch_up_hours = 24;
  // With 24 hours the same slot is still inside the window, so the next run lies in the past, and
  // nothing is shown as missed while a run is due.
  EXPECT_EQ(text(schedule_next_run_at(s, now)), "2025-06-10T02:00:00+02:00");  // due now
  EXPECT_FALSE(schedule_missed_slot(s, now));
  s.enabled = false;
  EXPECT_FALSE(schedule_next_run_at(s, now));
  EXPECT_FALSE(schedule_missed_slot(s, now));
}

// ---------------------------------------------------------------------------
// Run records and retention

class Retention : public Store {
 protected:
  // A finished scheduled dump in `folder`, started at `started`.
  RunRecord dump(const fs::path& folder, const std::string& name, const std::string& started,
                 const std::string& schedule_id, bool with_meta = true) {
    // Makes the folder and the history record together, since retention needs both to recognise a
    // dump. with_meta leaves out @.json, for a folder that doesn't look like a dump.
    fs::create_directories(folder / name);
    if (with_meta) write_file(folder / name / "@.json", "{}");
    RunRecord r = new_run_record();
    r.status = RunStatus::Succeeded;
    r.path = (folder / name).string();
    r.started_at = started;
    r.schedule_id = schedule_id;
    EXPECT_TRUE(upsert_run_record(r));
    return r;
  }
};

TEST_F(Retention, KeepsTheNewestByInstantAndOnlyRemovesItsOwnDumps) {
  const fs::path root = data.base() / "dumps";
  Schedule s = new_schedule();
  s.folder = root;
  s.keep_last = 2;
  // In the hour the clock is set back, "02:10+01:00" is newer than
  // "02:30+02:00" although its text sorts first.
  auto oldest = dump(root, "d1", "2025-10-25T02:00:00+02:00", s.id);
  auto older = dump(root, "d2", "2025-10-26T02:30:00+02:00", s.id);
  // In UTC d2 started at 00:30 and d3 at 01:10, so d3 is the one to keep. Sorting by text would
  // delete it and keep the older d2.
  auto newer = dump(root, "d3", "2025-10-26T02:10:00+01:00", s.id);
  auto newest = dump(root, "d4", "2025-10-26T09:00:00+01:00", s.id);
  // This and the next three each break one condition: an unfinished name, a folder outside the
  // schedule's, no @.json, and another schedule's id. They are older than the dumps that get
  // removed, so age isn't what spares them.
  auto partial = dump(root, "d0.partial", "2025-10-20T09:00:00+02:00", s.id);
  auto elsewhere = dump(data.base() / "other", "d5", "2025-10-19T09:00:00+02:00", s.id);
  auto no_meta = dump(root, "d6", "2025-10-18T09:00:00+02:00", s.id, false);
  auto foreign = dump(root, "d7", "2025-10-17T09:00:00+02:00", "another");

  // Four dumps qualify and two are kept, so two go. The four others don't count towards the limit.
  EXPECT_EQ(apply_retention(s), 2u);
  EXPECT_TRUE(fs::exists(newest.path));
  EXPECT_TRUE(fs::exists(newer.path));
  EXPECT_FALSE(fs::exists(older.path));
  EXPECT_FALSE(fs::exists(oldest.path));
  for (const auto* kept : {&partial, &elsewhere, &no_meta, &foreign}) {
    EXPECT_TRUE(fs::exists(kept->path)) << kept->path;
  }
  for (const auto& r : load_backup_history().runs) {
    if (r.id == older.id || r.id == oldest.id) {
      EXPECT_EQ(r.message, "Removed by retention (keep last 2).");
      // The row stays in the history with its path emptied, so it no longer points to a folder
      // that is gone. The status still says that the backup succeeded.
      EXPECT_EQ(r.path, "");
      EXPECT_EQ(r.status, RunStatus::Succeeded);
    }
  }
  EXPECT_EQ(apply_retention(s), 0u);
  // 0 switches retention off; read as "keep none" it would delete all the dumps.
  s.keep_last = 0;
  EXPECT_EQ(apply_retention(s), 0u);
}

TEST_F(Retention, FailedRunRecordAndSchedulerLog) {
  Schedule s = new_schedule();
  s.name = "Nightly";
  s.connection_name = "shop-db";
  // Records a run that failed before any job. The caller gets the new row's id to link it to the
  // schedule.
  const std::string id = record_schedule_run(s, RunSource::Manual, "It broke.");
  auto runs = load_backup_history().runs;
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].id, id);
  EXPECT_EQ(runs[0].status, RunStatus::Failed);
  EXPECT_EQ(runs[0].title, "Scheduled: Nightly");
  EXPECT_EQ(runs[0].message, "It broke. (manual run)");
  EXPECT_EQ(runs[0].scope, "Full instance");
  EXPECT_EQ(runs[0].backend, "mysqlsh");
  EXPECT_EQ(runs[0].schedule_id, s.id);
  EXPECT_EQ(runs[0].started_at, "2025-06-10T12:00:00+02:00");

  const fs::path log = data.data_dir() / "backup-logs" / "scheduler.log";
  append_scheduler_log("one");
  EXPECT_EQ(read_file(log), "2025-06-10 12:00:00 one\n");
  write_file(log, std::string(1'048'576, 'x'));
  append_scheduler_log("two");
  // The new line is 24 bytes: 19 for the time, a blank, "two" and the line end. A log of exactly
  // 1,048,576 bytes is still added to.
  EXPECT_EQ(fs::file_size(log), 1'048'576u + 24u);
  // One byte over the limit, the log starts afresh and holds just the new line.
  write_file(log, std::string(1'048'577, 'x'));
  append_scheduler_log("three");
  EXPECT_EQ(read_file(log), "2025-06-10 12:00:00 three\n");
}

// The backup folders made after the data folder was read, under a wide
// umask: the owner's alone, as are the logs written into them.
TEST_F(Retention, BackupFoldersAndLogsMadeLaterAreTheOwnersAlone) {
  using P = fs::perms;
  // Under umask 022 a folder made with default rights would be open for others to read, so
  // owner-only rights have to come from the code itself. The old mask is put back before the
  // checks.
  const mode_t umask_before = ::umask(022);
  (void)app_data_dir();
  for (const char* f : {"backup-logs", "restore-progress", "schedule-locks"}) {
    // The folders are removed after the data folder was read, so that the calls below have to make
    // them again.
    fs::remove_all(data.data_dir() / f);
  }
  const fs::path logs = backup_logs_dir();
  append_scheduler_log("one");
  (void)restore_progress_path(data.base(), ConnectionConfig{}, "shop");
  const fs::path locks = schedule_lock_dir();
  ::umask(umask_before);
  for (const fs::path& dir : {logs, data.data_dir() / "restore-progress", locks}) {
    // Masking with all leaves out the set-id and sticky bits, which are not part of this check.
    EXPECT_EQ(fs::status(dir).permissions() & P::all, P::owner_all) << dir;
  }
  EXPECT_EQ(fs::status(logs / "scheduler.log").permissions() & P::all,
            P::owner_read | P::owner_write);
}

}  // namespace
