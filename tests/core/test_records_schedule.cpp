/*
 * Checks backup schedules and dump options as JSON records, and the schedules document on disk.
 * The record tests feed text to from_text, largely from tables of documents that must read and
 * ones that must fail. The Schedules tests go through save_schedules and load_schedules, where a
 * load returns a plain list and a save returns a status. Results depend on the process
 * environment: Zone and the fixture pin the time zone, the document's path and the default backup
 * folder before a test reads or formats a time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/backup/backup_history.h"
#include "core/backup/schedule.h"
#include "core/records/schedule.h"
#include "core/tracked_file.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
namespace json = quarn::core::json;
namespace core = quarn::core;
using core::Schedule;
using core::SchedulesFile;
using quarn::test::is_uuid_v4;
using quarn::test::read_file;
using quarn::test::TempDataDir;
using quarn::test::write_file;

namespace {

// The search resumes behind the text just inserted, so a `to` that contains `from` is not replaced
// again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, since an empty string
// matches at every position and the loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Pins the local time zone for one test.
class Zone {
 public:
  // The old value is copied into a string because the pointer from getenv may not outlive the
  // setenv below. tzset then makes the C library take up the new zone.
  explicit Zone(const char* tz) {
    if (const char* v = std::getenv("TZ")) saved_ = v;
    setenv("TZ", tz, 1);
    tzset();
  }
  // An unset TZ and an empty one are different states, so the absence of a value is restored as
  // such. TZ belongs to the whole process; nested objects must end in reverse order, as scopes and
  // members do.
  ~Zone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// A data folder with the schedules document at its default place and the
// default dump folder pinned.
class Schedules : public ::testing::Test {
 protected:
  // An inherited QUARN_SCHEDULES would send the tests to another document, so it is cleared first.
  // The documents folder is set because a schedule without a folder takes "Quarn Backups" below
  // it.
  void SetUp() override {
    unsetenv("QUARN_SCHEDULES");
    setenv("XDG_DOCUMENTS_DIR", (data.base() / "Docs").c_str(), 1);
    fs::create_directories(data.data_dir());
  }
  void TearDown() override { unsetenv("XDG_DOCUMENTS_DIR"); }
  fs::path file() const { return data.data_dir() / "schedules.json"; }
  // The documents, without the folders of lock files.
  std::vector<fs::path> files() const {
    auto all = quarn::test::list_dir(data.data_dir());
    std::erase_if(all, [](const fs::path& p) { return p.filename() == ".locks"; });
    return all;
  }

  TempDataDir data;
  Zone zone{"UTC0"};
};

// The @ marks are placeholders for values known only after loading; replace_all puts in the id,
// the folder and the time. One time serves both @AT@ marks, as anchor and created_at were made
// together.
const char* kDefaultSchedule = R"({
  "schedules": [
    {
      "id": "@ID@",
      "name": "",
      "enabled": true,
      "connection_id": "",
      "connection_name": "",
      "scope": {
        "kind": "instance"
      },
      "folder": "@FOLDER@",
      "options": {
        "threads": 0,
        "bytes_per_chunk": "64M",
        "compression": "zstd",
        "level": null,
        "consistent": true,
        "skip_consistency_checks": false,
        "checksum": true,
        "users": true,
        "routines": true,
        "events": true,
        "triggers": true,
        "content": "all",
        "include_tables": [],
        "exclude_tables": [],
        "exclude_schemas": [],
        "max_rate": "",
        "full_verify": false
      },
      "repeat": {
        "kind": "daily",
        "time": "02:00:00"
      },
      "keep_last": null,
      "catch_up_hours": 24,
      "anchor": "@AT@",
      "created_at": "@AT@",
      "last": null
    }
  ]
})";

// What a stored schedule has is kept; only what it lacks is made, and an
// absent `created_at` shares the instant of a made `anchor` alone.
TEST_F(Schedules, OnlyAbsentIdFolderAndTimesAreMade) {
  json::OffsetDateTime old;
  // Midnight UTC on 2 January 2020, far enough back that a time made during the test can't equal
  // it.
  old.instant = std::chrono::sys_days{std::chrono::year{2020} / 1 / 2};
  const std::string at = json::format_offset_date_time(old);
  struct Case {
    std::string doc;
    bool id_kept, folder_kept, anchor_kept, created_kept;
  } cases[] = {
      {R"({"id": "s-1", "folder": "/kept", "anchor": ")" + at + R"(", "created_at": ")" + at +
           R"("})",
       true, true, true, true},
      {R"({"anchor": ")" + at + R"("})", false, false, true, false},
      {R"({"id": "s-1", "folder": "/kept", "created_at": ")" + at + R"("})", true, true, false,
       true},
  };
  for (const auto& c : cases) {
    write_file(file(), R"({"schedules":[)" + c.doc + "]}");
    auto list = core::load_schedules();
    ASSERT_EQ(list.size(), 1u) << c.doc;
    const Schedule& s = list[0];
    EXPECT_EQ(s.id == "s-1", c.id_kept) << c.doc;
    if (!c.id_kept) {
      EXPECT_TRUE(is_uuid_v4(s.id)) << s.id;
    }
    EXPECT_EQ(s.folder == fs::path("/kept"), c.folder_kept) << c.doc;
    if (!c.folder_kept) {
      EXPECT_EQ(s.folder, data.base() / "Docs" / "Quarn Backups");
    }
    // The second case keeps its anchor yet gets a new created_at, and the third does the reverse.
    // Neither stored time is copied to the other field.
    EXPECT_EQ(s.anchor == old, c.anchor_kept) << c.doc;
    EXPECT_EQ(s.created_at == old, c.created_kept) << c.doc;
  }
}

TEST_F(Schedules, EmptyScheduleIsResavedWithEveryDefault) {
  write_file(file(), R"({"schedules":[{}]})");
  auto list = core::load_schedules();
  ASSERT_EQ(list.size(), 1u);
  const Schedule& s = list[0];
  EXPECT_TRUE(is_uuid_v4(s.id)) << s.id;
  EXPECT_EQ(s.anchor, s.created_at);
  EXPECT_EQ(s.folder, data.base() / "Docs" / "Quarn Backups");
  // The id and times made by the load become lasting here, so the second load has to return an
  // equal list.
  ASSERT_TRUE(core::save_schedules(list));

  std::string expected = kDefaultSchedule;
  expected = replace_all(expected, "@ID@", s.id);
  expected = replace_all(expected, "@FOLDER@", s.folder.string());
  expected = replace_all(expected, "@AT@", json::format_offset_date_time(s.anchor));
  EXPECT_EQ(read_file(file()), expected);
  // Written back, the schedule keeps its id and anchor to the nanosecond.
  EXPECT_EQ(core::load_schedules(), list);
}

TEST_F(Schedules, MissingKeysTakeAFreshRecordAtEveryRead) {
  write_file(file(), R"({"schedules":[{"name":"n"}], "other": [1, {"x": null}]})");
  auto a = core::load_schedules();
  auto b = core::load_schedules();
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].name, "n");
  // Nothing was saved in between, so each load made its own id. Code that has to refer to a
  // schedule by id must save the list first.
  EXPECT_NE(a[0].id, b[0].id);
}

TEST_F(Schedules, EmptyListAndDocumentForms) {
  // In "[[{}, {}]]" the outer array is the document in array form and the inner one its first
  // field, the list; hence two schedules, each with defaults.
  struct Case {
    const char* doc;
    size_t count;
  } cases[] = {
      {R"({"schedules": []})", 0},         {R"({})", 0}, {R"([])", 0}, {R"([[{}, {}]])", 2},
      {"{\"schedules\": []}\n \t\r\n", 0},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<SchedulesFile>(c.doc);
    ASSERT_TRUE(r) << c.doc << ": " << r.error().text();
    EXPECT_EQ(r->schedules.size(), c.count) << c.doc;
  }
  ASSERT_TRUE(core::save_schedules({}));
  EXPECT_EQ(read_file(file()), "{\n  \"schedules\": []\n}");
}

// Documents that read, with a check of what they hold, and documents that
// fail as a whole.
TEST(ScheduleRecords, ReadRules) {
  Zone zone("UTC0");
  // The text is pasted between the brackets as it stands, so it may also hold several records, as
  // the three-record check further down does.
  auto one = [](const std::string& schedule) {
    return json::from_text<SchedulesFile>("{\"schedules\":[" + schedule + "]}");
  };
  // Optional values keep absent and zero apart: keep_last null is unset, 0 is a stored 0. Scope
  // and repeat are tagged by "kind", which may come after the other keys, and a key the chosen
  // kind has no use for is skipped. In array form the kind comes first.
  struct Good {
    const char* schedule;
    std::function<bool(const Schedule&)> check;
  } good[] = {
      {R"(["id-1", "name-1", false])",
       [](const Schedule& s) {
         return s.id == "id-1" && s.name == "name-1" && !s.enabled && s.catch_up_hours == 24;
       }},
      {R"({"keep_last": null})", [](const Schedule& s) { return !s.keep_last; }},
      {R"({"keep_last": 0})", [](const Schedule& s) { return s.keep_last == 0u; }},
      {R"({"Name": "skipped", "unknown": [[[]]]})",
       [](const Schedule& s) { return s.name.empty(); }},
      {R"({"scope": {"schemas": ["a"], "kind": "schemas"}})",
       [](const Schedule& s) { return s.scope == core::Scope{core::scope::Schemas{{"a"}}}; }},
      {R"({"scope": {"kind": "instance", "schemas": ["a"]}})",
       [](const Schedule& s) { return std::holds_alternative<core::scope::Instance>(s.scope); }},
      {R"({"scope": ["tables", "shop", ["orders", "items"]]})",
       [](const Schedule& s) {
         return s.scope == core::Scope{core::scope::Tables{"shop", {"orders", "items"}}};
       }},
      {R"({"scope": ["instance"]})",
       [](const Schedule& s) { return std::holds_alternative<core::scope::Instance>(s.scope); }},
      {R"({"repeat": {"kind": "hourly", "minute": 75}})",
       [](const Schedule& s) { return s.repeat == core::Repeat{core::repeat::Hourly{75}}; }},
      {R"({"repeat": {"kind": "weekly", "days": [6, 0, 6], "time": "08:00"}})",
       [](const Schedule& s) {
         // The reader stores days as given: unsorted and with 6 repeated. The minute 75 above is
         // likewise accepted, so code that uses these values can't count on their range or order.
         // A time without seconds, "08:00", reads as exactly eight hours.
         auto* w = std::get_if<core::repeat::Weekly>(&s.repeat);
         return w && w->days == std::vector<uint32_t>{6, 0, 6} &&
                w->time.since_midnight == std::chrono::hours{8};
       }},
      {R"({"repeat": {"kind": "weekly", "days": [], "time": "08:00:00"}})",
       [](const Schedule& s) { return std::get<core::repeat::Weekly>(s.repeat).days.empty(); }},
      {R"({"repeat": {"time": "03:30:00", "kind": "monthly", "day": 31}})",
       [](const Schedule& s) { return std::get<core::repeat::Monthly>(s.repeat).day == 31; }},
      {R"({"repeat": ["once", "2025-03-09T14:30:00.5"]})",
       [](const Schedule& s) {
         return json::format_local_date_time(std::get<core::repeat::Once>(s.repeat).at) ==
                "2025-03-09T14:30:00.500";
       }},
      {R"({"created_at": "2024-03-01 10:00:00+01:00"})",
       [](const Schedule& s) {
         // A space may replace the 'T' on reading. 10:00 at +01:00 is 09:00 UTC, printed with "Z"
         // in the pinned zone.
         return json::format_offset_date_time(s.created_at) == "2024-03-01T09:00:00Z";
       }},
      {R"({"last": {"at": "2025-03-04T08:00:00Z", "status": "running", "by": "app"}})",
       [](const Schedule& s) {
         // A last run needs at, status and by; the other four fields may be absent.
         return s.last && s.last->by == "app" && !s.last->message && !s.last->record_id &&
                !s.last->path && !s.last->bytes;
       }},
  };
  for (const auto& g : good) {
    auto r = one(g.schedule);
    ASSERT_TRUE(r) << g.schedule << ": " << r.error().text();
    ASSERT_EQ(r->schedules.size(), 1u);
    EXPECT_TRUE(g.check(r->schedules[0])) << g.schedule;
  }

  // The two kinds of time aren't interchangeable: a one-off run takes a local time without offset
  // and with seconds, while created_at requires an offset. Dates are checked against the calendar,
  // so 30 February fails, and clock times end before 24:00. 4294967296 is 2^32, one past the range
  // of keep_last. A tagged value must have its kind, once, and the fields of that kind.
  const char* bad[] = {
      R"([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15])",
      R"({"name": "a", "name": "b"})",
      R"({"name": null})",
      R"({"keep_last": -1})",
      R"({"keep_last": 4294967296})",
      R"({"keep_last": 2.5})",
      R"({"catch_up_hours": null})",
      R"({"scope": {"kind": "schemas"}})",
      R"({"scope": {"kind": "Instance"}})",
      R"({"scope": {"schemas": []}})",
      R"({"scope": {"kind": "instance", "kind": "instance"}})",
      R"({"scope": ["tables", "shop"]})",
      R"({"scope": ["instance", "x"]})",
      R"({"scope": []})",
      R"({"scope": "instance"})",
      R"({"repeat": {"kind": "hourly", "minute": -1}})",
      R"({"repeat": {"kind": "hourly", "minute": 7.5}})",
      R"({"repeat": {"kind": "daily", "time": "24:00"}})",
      R"({"repeat": {"kind": "daily", "time": "12:60"}})",
      R"({"repeat": {"kind": "daily"}})",
      R"({"repeat": {"kind": "once", "at": "2025-03-09T14:30:00+01:00"}})",
      R"({"repeat": {"kind": "once", "at": "2025-03-09T14:30"}})",
      R"({"repeat": {"kind": "once", "at": "2025-02-30T14:30:00"}})",
      R"({"created_at": "2024-03-01T10:00:00"})",
      R"({"last": {"at": "2025-03-04T08:00:00Z", "status": "running"}})",
      R"({"last": {"at": "2025-03-04T08:00:00", "status": "running", "by": "app"}})",
      R"({"last": {"at": "2025-03-04T08:00:00Z", "status": "Running", "by": "app"}})",
      R"({"last": ["2025-03-04T08:00:00Z", "running", null, null, null, null]})",
      R"({"options": {"threads": 1, "threads": 2}})",
      "\"a schedule\"",
  };
  for (const char* b : bad) {
    auto r = one(b);
    EXPECT_FALSE(r) << b;
  }
  // One bad record anywhere makes the whole list unreadable.
  EXPECT_FALSE(one(R"({}, {}, {"name": null})"));
  auto unknown = one(R"({"scope": {"kind": "everything"}})");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message.find("`instance`"), std::string::npos)
      << unknown.error().message;
}

TEST(ScheduleRecords, TimesAreReadIntoTheLocalZone) {
  const char* doc =
      R"({"schedules":[{"created_at":"2024-03-01T10:00:00Z",)"
      R"("last":{"at":"2025-03-04T08:00:00Z","status":"failed","by":"background"}}]})";
  {
    // POSIX counts the offset westwards, hence the minus for a zone east of UTC. 10:00Z then
    // prints as 11:00+01:00 and 08:00Z as 09:00+01:00, the same instants in local terms.
    Zone zone("CET-1");  // one hour east of UTC, no daylight saving
    auto r = json::from_text<SchedulesFile>(doc);
    ASSERT_TRUE(r) << r.error().text();
    std::string out = json::to_document(*r);
    EXPECT_NE(out.find("\"created_at\": \"2024-03-01T11:00:00+01:00\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"at\": \"2025-03-04T09:00:00+01:00\""), std::string::npos) << out;
  }
  {
    // An offset of zero prints as "Z", not as "+00:00". The inner scopes let one Zone restore TZ
    // before the next starts.
    Zone zone("UTC0");
    auto r = json::from_text<SchedulesFile>(doc);
    ASSERT_TRUE(r) << r.error().text();
    std::string out = json::to_document(*r);
    EXPECT_NE(out.find("\"at\": \"2025-03-04T08:00:00Z\""), std::string::npos) << out;
  }
}

TEST(ScheduleRecords, LastRunWrittenForm) {
  Zone zone("UTC0");
  Schedule s;
  s.id = "x";
  // A quarter of a second prints as .250. The unset message is written as null, and bytes holds
  // 2^64 - 1, which would not survive a conversion to double.
  s.last = core::LastRun{*json::parse_offset_date_time("2025-03-04T08:00:00.25Z"),
                         core::RunStatus::Succeeded,
                         std::nullopt,
                         "rec",
                         "/d/x",
                         18446744073709551615ull,
                         "manual"};
  std::string out = json::to_document(s);
  EXPECT_NE(out.find("  \"last\": {\n"
                     "    \"at\": \"2025-03-04T08:00:00.250Z\",\n"
                     "    \"status\": \"succeeded\",\n"
                     "    \"message\": null,\n"
                     "    \"record_id\": \"rec\",\n"
                     "    \"path\": \"/d/x\",\n"
                     "    \"bytes\": 18446744073709551615,\n"
                     "    \"by\": \"manual\"\n"
                     "  }\n"
                     "}"),
            std::string::npos)
      << out;
}

TEST(DumpOptionsRecord, ReadRules) {
  using core::DumpCompression;
  using core::DumpContent;
  using core::DumpOptions;
  // Level is a signed optional, so -1 is a value and null is none. The thread count reaches
  // 4294967295, the 32-bit maximum. bytes_per_chunk is kept as typed, spaces and all; its meaning
  // isn't checked at this point.
  struct Good {
    const char* text;
    std::function<bool(const DumpOptions&)> check;
  } good[] = {
      {"{}", [](const DumpOptions& o) { return o == DumpOptions{}; }},
      {"[]", [](const DumpOptions& o) { return o == DumpOptions{}; }},
      {R"({"compression": "gzip", "level": 9})",
       [](const DumpOptions& o) {
         DumpOptions e;
         e.compression = DumpCompression::Gzip;
         e.level = 9;
         return o == e;
       }},
      {R"({"level": null})", [](const DumpOptions& o) { return !o.level; }},
      {R"({"level": -1})", [](const DumpOptions& o) { return o.level == -1; }},
      {R"({"threads": 4294967295})", [](const DumpOptions& o) { return o.threads == 4294967295u; }},
      {R"({"content": {"dataonly": null}})",
       [](const DumpOptions& o) { return o.content == DumpContent::DataOnly; }},
      {R"({"bytes_per_chunk": ""})",
       [](const DumpOptions& o) { return o.bytes_per_chunk.empty(); }},
      {R"({"bytes_per_chunk": " 128M "})",
       [](const DumpOptions& o) { return o.bytes_per_chunk == " 128M "; }},
      {R"({"Threads": 8})", [](const DumpOptions& o) { return o.threads == 0; }},
      {R"([8, "32M", "gzip", 3])",
       [](const DumpOptions& o) {
         // Array form by position: threads, chunk size, compression, level; the thirteen fields
         // after them keep their defaults.
         DumpOptions e;
         e.threads = 8;
         e.bytes_per_chunk = "32M";
         e.compression = DumpCompression::Gzip;
         e.level = 3;
         return o == e;
       }},
      {R"({"include_tables": ["shop.orders", "shop.items"]})",
       [](const DumpOptions& o) {
         return o.include_tables == std::vector<std::string>{"shop.orders", "shop.items"};
       }},
      {R"({"consistent": false, "skip_consistency_checks": true})",
       [](const DumpOptions& o) { return !o.consistent && o.skip_consistency_checks; }},
  };
  for (const auto& g : good) {
    auto r = json::from_text<DumpOptions>(g.text);
    ASSERT_TRUE(r) << g.text << ": " << r.error().text();
    EXPECT_TRUE(g.check(*r)) << g.text;
  }
  // Integers are judged by spelling, so 8.0 fails for threads, and enum names must match in full
  // and in lower case. The long array has eighteen elements for seventeen fields.
  const char* bad[] = {
      R"({"level": 1.5})",
      R"({"threads": 4294967296})",
      R"({"threads": -1})",
      R"({"threads": 8.0})",
      R"({"threads": null})",
      R"({"compression": "ZSTD"})",
      R"({"compression": "zst"})",
      R"({"compression": "lz4"})",
      R"({"content": "DDLONLY"})",
      R"({"content": "ddl"})",
      R"({"content": {"dataonly": 1}})",
      R"({"include_tables": "shop.orders"})",
      R"({"include_tables": ["a", 1]})",
      R"({"max_rate": null})",
      R"({"full_verify": 0})",
      R"({"events": true, "events": false})",
      "[0, \"64M\", \"zstd\", null, true, false, true, true, true, true, true, \"all\", [], [], "
      "[], \"\", false, 1]",
      "null",
  };
  for (const char* b : bad) EXPECT_FALSE(json::from_text<DumpOptions>(b)) << b;
  auto r = json::from_text<DumpOptions>(R"({"compression": "lz4"})");
  EXPECT_NE(r.error().message.find("`zstd`"), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("`none`"), std::string::npos) << r.error().message;
}

// ---------------------------------------------------------------------------
// The schedules document

TEST_F(Schedules, PathFollowsTheEnvironment) {
  EXPECT_EQ(core::schedules_path(), file());
  fs::path other = data.base() / "x" / "plan.json";
  // The variable is read when the path is asked for: the answer changes at once within the same
  // process.
  setenv("QUARN_SCHEDULES", other.c_str(), 1);
  EXPECT_EQ(core::schedules_path(), other);
  Schedule s = core::new_schedule();
  ASSERT_TRUE(core::save_schedules({s}));  // creates the folder
  EXPECT_TRUE(fs::exists(other));
  EXPECT_FALSE(fs::exists(data.base() / "x" / "plan.json.tmp"));
  auto back = core::load_schedules();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], s);
  unsetenv("QUARN_SCHEDULES");
}

TEST_F(Schedules, SavedFieldsComeBackEqual) {
  Schedule s = core::new_schedule();
  s.name = "Nightly \"shop\"";
  s.scope = core::scope::Tables{"shop", {"orders", "items"}};
  // The values differ from the defaults so that a dropped field would show: 0 catch-up hours
  // against 24, a negative level, and 23:00:00.5 for a time with a fraction.
  s.repeat = core::repeat::Weekly{
      {0, 4}, json::TimeOfDay{std::chrono::hours{23} + std::chrono::milliseconds{500}}};
  s.keep_last = 7;
  s.catch_up_hours = 0;
  s.options.level = -3;
  s.options.exclude_schemas = {"mysql"};
  s.last = core::LastRun{
      s.anchor, core::RunStatus::Interrupted, "gone", std::nullopt, std::nullopt, 12, "background"};
  Schedule once = core::new_schedule();
  // Whatever fraction now() carries has to survive the text, or the comparison below fails.
  once.repeat = core::repeat::Once{json::LocalDateTime::now()};
  ASSERT_TRUE(core::save_schedules({s, once}));
  EXPECT_EQ(core::load_schedules(), (std::vector<Schedule>{s, once}));
}

TEST_F(Schedules, FolderThatIsNotUnicodeFailsTheSaveAndTouchesNothing) {
  Schedule s = core::new_schedule();
  ASSERT_TRUE(core::save_schedules({s}));
  std::string before = read_file(file());
  Schedule bad = s;
  // The bytes 0xFF and 0xFE never occur in UTF-8. A Linux path may hold them, but JSON text can't,
  // so this schedule has no written form.
  bad.folder = fs::path("/backups/\xFF\xFE");
  auto st = core::save_schedules({s, bad});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "path contains invalid UTF-8 characters");
  // The valid schedule next to it isn't written either: the list is saved whole or not at all, and
  // no temporary file stays behind.
  EXPECT_EQ(read_file(file()), before);
  EXPECT_FALSE(fs::exists(data.data_dir() / "schedules.json.tmp"));
}

TEST_F(Schedules, WriteErrorNamesTheSchedules) {
  fs::create_directories(data.data_dir() / "schedules.json.tmp");  // the sibling can't be written
  auto st = core::save_schedules({core::new_schedule()});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind("Couldn't save schedules: ", 0), 0u) << st.error();
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Schedules, MalformedDocumentIsKeptAsideBeforeItIsReplaced) {
  const std::string broken = R"({"schedules": [{"name": null}]})";
  write_file(file(), broken);
  EXPECT_TRUE(core::load_schedules().empty());
  // The failed load leaves a notice for this path, since the empty list it returned looks like a
  // document without schedules.
  auto notice = core::tracked_document_notice(file());
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("schedules.json"), std::string::npos) << *notice;
  EXPECT_EQ(files().size(), 1u);  // nothing copied until a save

  Schedule s = core::new_schedule();
  ASSERT_TRUE(core::save_schedules({s}));
  std::vector<fs::path> aside;
  for (const auto& p : files()) {
    // The end of an aside name isn't known here, so the copy is found by prefix; rfind from
    // position 0 tests just the start.
    if (p.filename().string().rfind("schedules.json.bad-", 0) == 0) aside.push_back(p);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), broken);
  EXPECT_EQ(core::load_schedules().size(), 1u);
  // Further saves copy nothing more.
  ASSERT_TRUE(core::save_schedules({s, core::new_schedule()}));
  EXPECT_EQ(files().size(), 2u);

  // A later breakage is a new one and is kept aside too.
  const std::string broken_again = "{\"schedules\": [}";
  write_file(file(), broken_again);
  EXPECT_TRUE(core::load_schedules().empty());
  ASSERT_TRUE(core::save_schedules({s}));
  // There may now be two aside copies in no fixed order, so the loop looks for one with the new
  // text.
  bool kept = false;
  for (const auto& p : files()) {
    if (p.filename().string().rfind("schedules.json.bad-", 0) == 0) {
      kept = kept || read_file(p) == broken_again;
    }
  }
  EXPECT_TRUE(kept);
}

TEST_F(Schedules, UnreadableDocumentIsNeverOverwritten) {
  fs::create_directory(file());  // exists, but can't be read as a file
  write_file(file() / "precious", "data");
  EXPECT_TRUE(core::load_schedules().empty());
  auto st = core::save_schedules({core::new_schedule()});
  // Content that was never read can't be set aside, so the save refuses, and the notice is still
  // there afterwards.
  ASSERT_FALSE(st);
  EXPECT_EQ(read_file(file() / "precious"), "data");
  EXPECT_TRUE(core::tracked_document_notice(file()));
}

}  // namespace
