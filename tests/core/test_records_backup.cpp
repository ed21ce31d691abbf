/*
 * Exercises backup history, scheduled-run notices and dump manifests through real files in
 * temporary folders. The record tests parse JSON text, then check the values or the refusal. The
 * store tests save runs, list them back and confirm what is left on disk after malformed or
 * unreadable input. The manifest tests seal a small dump folder with write_manifest, alter it and
 * compare the findings of check_manifest word for word. Several tests change process-wide state,
 * namely environment variables and the set of live runs, and must put it back before others rely
 * on it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "core/backup/backup_history.h"
#include "core/backup/schedule_run.h"
#include "core/backup/verify.h"
#include "core/records/backup.h"
#include "core/records/schedule.h"
#include "core/tracked_file.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
namespace json = quarn::core::json;
namespace core = quarn::core;
using core::HistoryFile;
using core::RunRecord;
using core::RunStatus;
using core::scheduled_backup_notice;
using core::ScheduleRunOutcome;
using quarn::test::is_uuid_v4;
using quarn::test::read_file;
using quarn::test::TempDataDir;
using quarn::test::TempDir;
using quarn::test::write_file;

namespace {

// ---------------------------------------------------------------------------
// Run records and the history document

TEST(RunRecords, EmptyRunReadsAsNewRunAndIsWrittenWithAllKeys) {
  // An empty object is a legal run: absent keys take the values of a new run, including a freshly
  // generated id and start time.
  auto r = json::from_text<HistoryFile>(R"({"runs": [{}]})");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->runs.size(), 1u);
  const RunRecord& run = r->runs[0];
  EXPECT_TRUE(is_uuid_v4(run.id)) << run.id;
  EXPECT_EQ(run.kind, core::RunKind::Backup);
  EXPECT_EQ(run.status, RunStatus::Running);
  // Local time, numeric offset (never Z), fraction of 0, 3, 6 or 9 digits.
  static const std::regex stamp(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?[+-]\d\d:\d\d$)");
  EXPECT_TRUE(std::regex_match(run.started_at, stamp)) << run.started_at;

  std::string expected = R"({
  "runs": [
    {
      "id": "@ID@",
      "kind": "backup",
      "status": "running",
      "title": "",
      "connection_id": "",
      "connection_name": "",
      "server": "",
      "path": "",
      "scope": "",
      "target_schemas": [],
      "started_at": "@AT@",
      "finished_at": null,
      "duration_ms": null,
      "bytes": null,
      "rows": null,
      "message": null,
      "log_path": null,
      "backend": "",
      "schedule_id": null
    }
  ]
})";
  // The id and start time are made up while reading, so they are copied from the parsed run into
  // the template. The 4 is the length of each marker, "@ID@" and "@AT@". The comparison is on raw
  // text, so adding, renaming or reordering a key fails here, as does leaving out a null one.
  expected.replace(expected.find("@ID@"), 4, run.id);
  expected.replace(expected.find("@AT@"), 4, run.started_at);
  EXPECT_EQ(json::to_document(*r), expected);
  EXPECT_EQ(json::to_document(HistoryFile{}), "{\n  \"runs\": []\n}");
}

// The document may be an object or an array with its fields by position, so [[]] is a history with
// no runs. "runs" itself is required: {} and [] are refused, and so is an array with a second
// item. Enum names are lower case and must match exactly, and unknown keys are skipped while
// repeated ones are errors.
TEST(RunRecords, ReadRules) {
  struct Good {
    const char* doc;
    // Most of these predicates index runs[0] without a size check, so a new document needs at
    // least one run unless its predicate only tests for emptiness.
    std::function<bool(const HistoryFile&)> check;
  } good[] = {
      {R"({"runs": []})", [](const HistoryFile& h) { return h.runs.empty(); }},
      {R"([[]])", [](const HistoryFile& h) { return h.runs.empty(); }},
      {R"({"runs": [{"id": "a", "status": "failed"}], "extra": {"x": [1]}})",
       [](const HistoryFile& h) {
         return h.runs[0].id == "a" && h.runs[0].status == RunStatus::Failed &&
                h.runs[0].kind == core::RunKind::Backup;
       }},
      {R"({"runs": [{"kind": {"restore": null}}]})",
       [](const HistoryFile& h) { return h.runs[0].kind == core::RunKind::Restore; }},
      {R"({"runs": [{"duration_ms": 0, "bytes": null}]})",
       [](const HistoryFile& h) { return h.runs[0].duration_ms == 0u && !h.runs[0].bytes; }},
      {R"({"runs": [{"duration_ms": 18446744073709551615}]})",
       [](const HistoryFile& h) { return h.runs[0].duration_ms == 18446744073709551615ull; }},
      {R"({"runs": [{"message": null}]})", [](const HistoryFile& h) { return !h.runs[0].message; }},
      {R"({"runs": [["id-1", "restore", "cancelled"]]})",
       [](const HistoryFile& h) {
         return h.runs[0].id == "id-1" && h.runs[0].kind == core::RunKind::Restore &&
                h.runs[0].status == RunStatus::Cancelled && h.runs[0].title.empty();
       }},
  };
  for (const auto& g : good) {
    auto r = json::from_text<HistoryFile>(g.doc);
    // The assertion has to come before the check below, which dereferences the result.
    ASSERT_TRUE(r) << g.doc << ": " << r.error().text();
    EXPECT_TRUE(g.check(*r)) << g.doc;
  }
  // Counts are unsigned 64-bit integers: 18446744073709551615 is accepted above, while one more
  // overflows and is refused here. 1e3 fails although its value is whole, because it is written as
  // a floating-point number. Null is accepted for optional fields such as message but not for
  // title or target_schemas. Bytes that are not UTF-8, text after the document and blank input
  // fail too.
  const char* bad[] = {
      "{}",
      "[]",
      "[[], []]",
      R"({"runs": null})",
      R"({"runs": {}})",
      R"({"runs": [], "runs": []})",
      R"({"runs": [{"status": "Running"}]})",
      R"({"runs": [{"status": "Completed"}]})",
      R"({"runs": [{"status": "Stopped"}]})",
      R"({"runs": [{"kind": "Backup"}]})",
      R"({"runs": [{"kind": "Restore"}]})",
      R"({"runs": [{"duration_ms": -1}]})",
      R"({"runs": [{"duration_ms": 1.5}]})",
      R"({"runs": [{"duration_ms": 1e3}]})",
      R"({"runs": [{"duration_ms": 18446744073709551616}]})",
      R"({"runs": [{"title": null}]})",
      R"({"runs": [{"target_schemas": null}]})",
      R"({"runs": [{"id": "a", "id": "b"}]})",
      R"({"runs": [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20]]})",
      "{\"runs\": [{\"title\": \"\xFF\"}]}",
      R"({"runs": []} x)",
      "   ",
  };
  for (const char* b : bad) EXPECT_FALSE(json::from_text<HistoryFile>(b)) << b;
  // An unknown status must produce a message naming the accepted values. Looking for one of them,
  // in backticks, shows that the list is there without fixing the whole wording.
  auto r = json::from_text<HistoryFile>(R"({"runs": [{"status": "Completed"}]})");
  EXPECT_NE(r.error().message.find("`interrupted`"), std::string::npos) << r.error().message;
}

// Unlike a run in the history, this record has required fields: at, status and by. The time must
// carry an offset, which may be Z, "utc" or a numeric one after a space; a bare local time is
// refused. The array form needs exactly seven items, so the same list fails with six and with
// eight.
TEST(RunRecords, LastRunReadRules) {
  const char* good[] = {
      R"({"at": "2025-03-04T08:00:00Z", "status": "running", "by": "app"})",
      R"({"by": "x", "status": "failed", "at": "2025-03-04 08:00:00 +01:00", "bytes": null})",
      R"({"at": "2025-03-04T08:00:00utc", "status": "running", "by": "app", "other": 1})",
      R"(["2025-03-04T08:00:00Z", "succeeded", null, "r", "/p", 5, "manual"])",
  };
  for (const char* g : good) {
    auto r = json::from_text<core::LastRun>(g);
    EXPECT_TRUE(r) << g << ": " << r.error().text();
  }
  const char* bad[] = {
      R"({"at": "2025-03-04T08:00:00Z", "status": "running"})",
      R"({"at": "2025-03-04T08:00:00", "status": "running", "by": "app"})",
      R"({"status": "running", "by": "app"})",
      R"({"at": "2025-03-04T08:00:00Z", "status": "done", "by": "app"})",
      R"({"at": "2025-03-04T08:00:00Z", "status": "running", "by": "app", "by": "app"})",
      R"(["2025-03-04T08:00:00Z", "succeeded", null, "r", "/p", 5])",
      R"(["2025-03-04T08:00:00Z", "succeeded", null, "r", "/p", 5, "manual", 1])",
  };
  for (const char* b : bad) EXPECT_FALSE(json::from_text<core::LastRun>(b)) << b;
}

// ---------------------------------------------------------------------------
// The history store

class BackupHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QUARN_BACKUP_HISTORY");
    fs::create_directories(data.data_dir());
  }
  fs::path file() const { return data.data_dir() / "backup-history.json"; }
  std::vector<fs::path> kept_aside() const {
    return quarn::test::list_dir(data.data_dir(), "backup-history.json.bad-");
  }
  // Starts from a complete new record and overrides just the fields that ordering and status tests
  // depend on, so the rest hold valid defaults.
  static RunRecord run(const std::string& id, const std::string& started, RunStatus status) {
    RunRecord r = core::new_run_record();
    r.id = id;
    r.started_at = started;
    r.status = status;
    return r;
  }

  TempDataDir data;
};

// Listing sorts by start time, newest first, and shows a running run as interrupted unless this
// process has marked it live. Stored order nine, ten, live, tie has hours 9, 10, 8, 9 and is
// listed as ten, nine, tie, live. Both changes apply to the returned list alone.
TEST_F(BackupHistory, ListedNewestFirstWithStaleRunsInterrupted) {
  HistoryFile h;
  h.runs.push_back(run("nine", "2025-03-04T09:00:00+01:00", RunStatus::Succeeded));
  h.runs.push_back(run("ten", "2025-03-04T10:00:00+01:00", RunStatus::Running));
  h.runs.push_back(run("live", "2025-03-04T08:00:00+01:00", RunStatus::Running));
  h.runs.push_back(run("tie", "2025-03-04T09:00:00+01:00", RunStatus::Failed));
  ASSERT_TRUE(core::save_backup_history(h));
  std::string stored = read_file(file());

  // The live mark is held outside the fixture, so it is taken off right after the listing. The
  // last check of this test also depends on its removal.
  core::set_run_live("live", true);
  auto listed = core::history_runs();
  core::set_run_live("live", false);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0].id, "ten");
  EXPECT_EQ(listed[0].status, RunStatus::Interrupted);
  EXPECT_EQ(listed[1].id, "nine");  // equal started_at keeps stored order
  EXPECT_EQ(listed[2].id, "tie");
  EXPECT_EQ(listed[3].id, "live");
  EXPECT_EQ(listed[3].status, RunStatus::Running);
  // The file is not rewritten: "ten" still says running, in stored order.
  EXPECT_EQ(read_file(file()), stored);
  EXPECT_EQ(core::load_backup_history(), h);
  // Once no longer live here, the run is listed as interrupted too.
  EXPECT_EQ(core::history_runs()[3].status, RunStatus::Interrupted);
}

// An upsert matches on id and touches the first match only. With a, b, a stored, updating a
// rewrites index 0, keeps the count at three and leaves the second a failed.
TEST_F(BackupHistory, UpsertReplacesTheFirstRunInPlaceOrAppends) {
  EXPECT_TRUE(core::history_runs().empty());
  RunRecord a = run("a", "2025-01-01T00:00:00+00:00", RunStatus::Running);
  core::upsert_run_record(a);  // no file yet: created with one run
  ASSERT_EQ(core::load_backup_history().runs.size(), 1u);
  // The duplicate id has to be planted by saving a whole document, because upserting a second a
  // would replace the first.
  HistoryFile h = core::load_backup_history();
  h.runs.push_back(run("b", "2025-01-02T00:00:00+00:00", RunStatus::Failed));
  h.runs.push_back(run("a", "2025-01-03T00:00:00+00:00", RunStatus::Failed));
  ASSERT_TRUE(core::save_backup_history(h));
  a.status = RunStatus::Succeeded;
  a.duration_ms = 1200;
  core::upsert_run_record(a);
  auto back = core::load_backup_history().runs;
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0], a);
  EXPECT_EQ(back[1].id, "b");
  EXPECT_EQ(back[2].status, RunStatus::Failed);
}

// The variable is consulted again on later calls: the default path is asked for first, and the
// upsert after setenv still goes to the other file.
TEST_F(BackupHistory, PathFollowsTheEnvironment) {
  EXPECT_EQ(core::backup_history_path(), file());
  fs::path other = data.base() / "runs.dat";
  setenv("QUARN_BACKUP_HISTORY", other.c_str(), 1);
  core::upsert_run_record(core::new_run_record());
  unsetenv("QUARN_BACKUP_HISTORY");
  EXPECT_TRUE(fs::exists(other));
  EXPECT_FALSE(fs::exists(data.base() / "runs.json.tmp"));
  EXPECT_FALSE(fs::exists(file()));
}

// Reading a malformed history gives an empty list and a notice but moves nothing. The first save
// is what puts the old content aside, byte for byte, before a new file with one run takes its
// place. Without that step, the save would destroy runs that could still be repaired by hand.
TEST_F(BackupHistory, MalformedHistoryIsKeptAsideBeforeTheFirstSave) {
  const std::string broken = R"({"runs": [{"status": "Completed"}]})";
  write_file(file(), broken);
  EXPECT_TRUE(core::history_runs().empty());
  EXPECT_TRUE(core::tracked_document_notice(file()));
  EXPECT_TRUE(kept_aside().empty());
  core::upsert_run_record(core::new_run_record());
  auto aside = kept_aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), broken);
  EXPECT_EQ(core::load_backup_history().runs.size(), 1u);
}

// A directory at the history path stands for a file that exists but can't be read. Here the store
// must refuse to save rather than treat the empty listing as the real content. Only
// save_backup_history returns the failure; the upsert before it gives the caller no result to
// test.
TEST_F(BackupHistory, UnreadableHistoryIsNeverOverwritten) {
  fs::create_directory(file());
  write_file(file() / "precious", "data");
  EXPECT_TRUE(core::history_runs().empty());
  core::upsert_run_record(core::new_run_record());
  EXPECT_FALSE(core::save_backup_history(HistoryFile{}));
  EXPECT_EQ(read_file(file() / "precious"), "data");
}

// The Documents folder is built from HOME when XDG_DOCUMENTS_DIR is not set. With HOME gone as
// well, the root falls back to the current directory, without a Documents part.
TEST(BackupRoot, DocumentsFolderJoinedWithQuarnBackups) {
  TempDir home;
  // Copied into a string because the pointer from getenv may stop being valid once setenv changes
  // the variable.
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.path().c_str(), 1);
  unsetenv("XDG_DOCUMENTS_DIR");
  EXPECT_EQ(core::default_backup_root(), home.path() / "Documents" / "Quarn Backups");
  EXPECT_FALSE(fs::exists(home.path() / "Documents"));  // nothing is created
  unsetenv("HOME");
  EXPECT_EQ(core::default_backup_root(), fs::path(".") / "Quarn Backups");
  setenv("HOME", saved_home.c_str(), 1);
}

// ---------------------------------------------------------------------------
// Notices of scheduled runs

constexpr uint64_t KiB = 1024;

// Only a successful run mentions its size and the number of removed dumps. The size is left out
// when unknown, and the removal part when the count is zero; one dump takes the singular.
TEST(ScheduledBackupNotice, Cases) {
  auto outcome = [](RunStatus status, std::optional<uint64_t> bytes, uint64_t removed,
                    std::optional<std::string> message = std::nullopt) {
    ScheduleRunOutcome r;
    r.schedule_name = "Nightly";
    r.status = status;
    r.bytes = bytes;
    r.removed = removed;
    r.message = std::move(message);
    return r;
  };
  // 3 * 1024^3 / 2 is 1610612736 bytes, shown as 1.5 GB, so the units step by 1024. 1023 is the
  // largest count still shown in plain bytes.
  const uint64_t gib_1_5 = 3 * KiB * KiB * KiB / 2;
  EXPECT_EQ(scheduled_backup_notice(outcome(RunStatus::Succeeded, gib_1_5, 2)),
            "Scheduled backup \u201CNightly\u201D finished, 1.5 GB; removed 2 old dumps.");
  EXPECT_EQ(scheduled_backup_notice(outcome(RunStatus::Succeeded, std::nullopt, 1)),
            "Scheduled backup \u201CNightly\u201D finished; removed 1 old dump.");
  EXPECT_EQ(scheduled_backup_notice(outcome(RunStatus::Succeeded, std::nullopt, 0)),
            "Scheduled backup \u201CNightly\u201D finished.");
  EXPECT_EQ(scheduled_backup_notice(outcome(RunStatus::Succeeded, 1023, 0)),
            "Scheduled backup \u201CNightly\u201D finished, 1023 B.");
  // A stopped run has a fixed sentence: the size, the removal count and the message passed here
  // must all be absent from it.
  EXPECT_EQ(scheduled_backup_notice(outcome(RunStatus::Cancelled, 1023, 3, "x")),
            "Scheduled backup \u201CNightly\u201D was stopped.");
  // Any status other than succeeded or cancelled is worded as a failure, even running, which a
  // finished outcome would not normally carry. Without a message the reason becomes "unknown
  // error".
  for (RunStatus s : {RunStatus::Failed, RunStatus::Interrupted, RunStatus::Running}) {
    EXPECT_EQ(scheduled_backup_notice(outcome(s, 10, 1)),
              "Scheduled backup \u201CNightly\u201D failed: unknown error");
  }
  EXPECT_EQ(scheduled_backup_notice(outcome(RunStatus::Failed, std::nullopt, 0, "disk full")),
            "Scheduled backup \u201CNightly\u201D failed: disk full");
}

// ---------------------------------------------------------------------------
// Manifests

std::string sha256sum(const fs::path& p) {
  std::string cmd = "sha256sum '" + p.string() + "'";
  std::FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return {};
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  pclose(f);
  return std::string(buf, n).substr(0, 64);
}

// Builds a dump folder holding four regular files at its top level, plus a subfolder with a file
// and a symbolic link. The last two are there to be left out of the manifest.
class Manifest : public ::testing::Test {
 protected:
  void SetUp() override {
    dump = tmp.path() / "shop-2025.partial";
    fs::create_directories(dump / "sub");
    write_file(dump / "@.json", R"({"version": "2.0.1"})");
    write_file(dump / "@.done.json", R"({"end": "2025"})");
    write_file(dump / "Zeta.tsv", "");
    std::string chunk;
    // Makes a file of about 4 MB: each row has 8 fixed bytes plus the digits of its number,
    // 4088890 bytes in total. The two-byte accented letter adds content that is not ASCII.
    for (int i = 0; i < 300000; ++i) chunk += "row " + std::to_string(i) + "\t\xC3\xA9\n";
    write_file(dump / "alpha.tsv", chunk);
    write_file(dump / "sub" / "inner.tsv", "x");
    fs::create_symlink(dump / "alpha.tsv", dump / "link.tsv");
  }
  fs::path manifest() const { return dump / "@.quarn-manifest.json"; }

  TempDir tmp;
  fs::path dump;
};

TEST_F(Manifest, WrittenFormListsEveryFileWithItsSha256) {
  write_file(manifest(), "old");  // replaced, never listed
  // The count of 4 leaves out the subfolder, the link and the manifest that was already there.
  // Listing the manifest itself could not work, since writing it changes its own digest.
  auto n = core::write_manifest(dump, 0);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 4u);
  auto entry = [&](const char* name) {
    return std::string("    \"") + name +
           "\": {\n      \"size\": " + std::to_string(fs::file_size(dump / name)) +
           ",\n      \"sha256\": \"" + sha256sum(dump / name) + "\"\n    }";
  };
  // Entries are in byte order, not alphabetical order regardless of case: "@" (0x40) comes before
  // "Z" (0x5A), which comes before "a" (0x61), and "@.done.json" precedes "@.json".
  std::string expected = "{\n  \"algorithm\": \"sha256\",\n  \"files\": {\n" +
                         entry("@.done.json") + ",\n" + entry("@.json") + ",\n" +
                         entry("Zeta.tsv") + ",\n" + entry("alpha.tsv") + "\n  }\n}";
  EXPECT_EQ(read_file(manifest()), expected);
  // This is the well-known digest of zero bytes of input, which ties the helper above to a fixed
  // value.
  EXPECT_EQ(sha256sum(dump / "Zeta.tsv"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(Manifest, WorkerCountsGiveTheSameManifest) {
  // Zero is accepted as a thread count. Its output is the reference that 1, 3 and 64 workers must
  // reproduce, the last being far more workers than the four files.
  ASSERT_TRUE(core::write_manifest(dump, 0));
  std::string one = read_file(manifest());
  for (unsigned threads : {1u, 3u, 64u}) {
    std::atomic<uint64_t> calls{0};
    uint64_t last_total = 0;
    std::mutex m;
    // The callback may run on several workers at once, hence the atomic counter and the lock
    // around last_total. It is called once per file, and its second argument is the total number
    // of files.
    auto n = core::write_manifest(dump, threads, [&](uint64_t, uint64_t total) {
      ++calls;
      std::lock_guard lock(m);
      last_total = total;
    });
    ASSERT_TRUE(n);
    EXPECT_EQ(read_file(manifest()), one) << threads;
    EXPECT_EQ(calls.load(), 4u);
    EXPECT_EQ(last_total, 4u);
  }
}

TEST_F(Manifest, EmptyFolderGivesEmptyFiles) {
  fs::path empty = tmp.path() / "empty";
  fs::create_directory(empty);
  auto n = core::write_manifest(empty, 4);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(read_file(empty / "@.quarn-manifest.json"),
            "{\n  \"algorithm\": \"sha256\",\n  \"files\": {}\n}");
}

TEST_F(Manifest, SoundDumpPassesAndAFlippedByteIsCorrupt) {
  ASSERT_TRUE(core::write_manifest(dump, 2));
  auto ok = core::check_manifest(dump, true, 2);
  // The message indexes problems[0], which is sound because GoogleTest evaluates it only when the
  // list is not empty.
  EXPECT_TRUE(ok.problems.empty()) << ok.problems[0];
  EXPECT_EQ(ok.manifest_files, 4u);

  // Opening for both input and output keeps the content instead of truncating it, so one byte
  // changes and the size stays the same. No row contains "#", so the byte is sure to differ. The
  // stream is closed before the checks so that the change has reached the file.
  std::fstream f(dump / "alpha.tsv", std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(123456);
  f.put('#');
  f.close();
  auto quick = core::check_manifest(dump, false, 2);  // sizes only
  EXPECT_TRUE(quick.problems.empty());
  // The quick check hashes nothing and reports a count of 0. That is still a present value, unlike
  // the empty one returned for a folder that has no manifest.
  EXPECT_EQ(quick.manifest_files, 0u);
  auto full = core::check_manifest(dump, true, 2);
  ASSERT_EQ(full.problems.size(), 1u);
  EXPECT_EQ(full.problems[0], "alpha.tsv is corrupt: SHA-256 differs from the manifest");
}

// A resized file yields two findings, one for the size and one for the digest: {"version":
// "2.0.1"} is 20 bytes and {} is 2. A missing file yields just one. Findings follow the order of
// the manifest.
TEST_F(Manifest, MissingAndResizedFiles) {
  ASSERT_TRUE(core::write_manifest(dump, 1));
  fs::remove(dump / "@.done.json");
  write_file(dump / "@.json", "{}");
  auto r = core::check_manifest(dump, true, 1);
  std::vector<std::string> expected = {
      "@.done.json is missing (listed in the manifest)",
      "@.json is 2 bytes, the manifest says 20",
      "@.json is corrupt: SHA-256 differs from the manifest",
  };
  EXPECT_EQ(r.problems, expected);
}

// Having no manifest is not a problem in itself. The empty manifest_files is the only sign of it,
// so callers must test for presence before using the count.
TEST_F(Manifest, FolderWithoutManifestCountsAsMadeOutside) {
  auto r = core::check_manifest(dump, true, 1);
  EXPECT_FALSE(r.manifest_files);
  EXPECT_TRUE(r.problems.empty());
}

TEST_F(Manifest, DamagedManifestIsAFinding) {
  ASSERT_TRUE(core::write_manifest(dump, 1));
  // Holds the complete valid manifest, so that the trailing-characters case differs from a good
  // one only by the added text.
  std::string good_entry = read_file(manifest());
  struct Case {
    std::string text;
    std::string problem;
  } cases[] = {
      {"{\"algorithm\": \"sha256\", \"files\": {", "@.quarn-manifest.json is damaged: EOF"},
      {"", "@.quarn-manifest.json is damaged: EOF"},
      {good_entry + " x", "@.quarn-manifest.json is damaged: trailing characters"},
      {R"({"algorithm": "sha256"})",
       "@.quarn-manifest.json is damaged: it has no \"files\" object"},
      {R"({"files": []})", "@.quarn-manifest.json is damaged: it has no \"files\" object"},
      {R"([1, 2])", "@.quarn-manifest.json is damaged: it has no \"files\" object"},
      {R"({"files": {"Zeta.tsv": {"size": "0", "sha256": "e3"}}})",
       "@.quarn-manifest.json is damaged: the entry for Zeta.tsv does not read (invalid type"},
  };
  for (const auto& c : cases) {
    write_file(manifest(), c.text);
    auto r = core::check_manifest(dump, true, 1);
    ASSERT_FALSE(r.problems.empty()) << c.text;
    // rfind with position 0 can match only at the start, which makes this a prefix test; the
    // parser's details after the prefix are left open.
    EXPECT_EQ(r.problems[0].rfind(c.problem, 0), 0u) << r.problems[0];
    // A damaged manifest still gives manifest_files a value, so it can't be mistaken for a dump
    // that was made without one.
    EXPECT_TRUE(r.manifest_files) << c.text;
  }
}

// A directory under the manifest's name exists but can't be read as a file. It must be reported
// even by the quick check, and not taken for an absent manifest.
TEST_F(Manifest, ManifestThatCannotBeReadIsAFinding) {
  fs::create_directory(manifest());
  auto r = core::check_manifest(dump, false, 1);
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0], "@.quarn-manifest.json can't be read: Is a directory");
}

// Each member is read separately: a.tsv and c.tsv survive although b.tsv has a negative size and
// d.tsv lacks its digest. An entry may be an object, whose extra keys are skipped, or an array of
// size and digest. Both result lists keep the order of the document.
TEST(ManifestEntries, MembersThatDoNotReadAreDamageAndTheOthersStillCount) {
  auto r = core::read_manifest_entries(R"({"algorithm": "sha256", "files": {
      "a.tsv": {"size": 10, "sha256": "aa", "extra": [1]},
      "b.tsv": {"size": -1, "sha256": "bb"},
      "c.tsv": [5, "cc"],
      "d.tsv": {"size": 4}
  }})");
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].first, "a.tsv");
  EXPECT_EQ(r.entries[0].second, (core::ManifestEntry{10, "aa"}));
  EXPECT_EQ(r.entries[1].first, "c.tsv");
  EXPECT_EQ(r.entries[1].second, (core::ManifestEntry{5, "cc"}));
  ASSERT_EQ(r.damage.size(), 2u);
  EXPECT_EQ(r.damage[0].rfind("the entry for b.tsv does not read", 0), 0u) << r.damage[0];
  EXPECT_NE(r.damage[1].find("missing field `sha256`"), std::string::npos) << r.damage[1];
}

TEST_F(Manifest, NamesOutsideTheFolderAreNeverOpened) {
  // A file beside the dump whose digest the manifest names: reading it would
  // make the entry pass.
  write_file(tmp.path() / "outside.txt", "secret");
  std::string digest = sha256sum(tmp.path() / "outside.txt");
  std::string doc = R"({"algorithm": "sha256", "files": {)";
  // The last name passes through two levels of escaping: four backslashes here are two in the JSON
  // text and one in the name that is read.
  const char* names[] = {"../outside.txt",   "sub/inner.tsv", "..", ".", "", "a:b",
                         "..\\\\outside.txt"};
  bool first = true;
  for (const char* n : names) {
    if (!first) doc += ",";
    first = false;
    // The size of 6 is the length of "secret", so for ../outside.txt both size and digest would
    // match if the path were followed.
    doc += "\"" + std::string(n) + "\": {\"size\": 6, \"sha256\": \"" + digest + "\"}";
  }
  doc += "}}";
  write_file(manifest(), doc);
  auto r = core::check_manifest(dump, true, 4);
  // Exactly one finding per name shows that each is dropped as missing before its size or digest
  // is compared. sub/inner.tsv does exist, but a name with a folder part is not looked up.
  ASSERT_EQ(r.problems.size(), std::size(names));
  EXPECT_EQ(r.problems[0], "../outside.txt is missing (listed in the manifest)");
  EXPECT_EQ(r.problems[1], "sub/inner.tsv is missing (listed in the manifest)");
  EXPECT_EQ(r.problems[6], "..\\outside.txt is missing (listed in the manifest)");
}

// Whatever names the folder holds, a check right after sealing finds
// nothing missing: the sealer lists only names the check can find again.
TEST_F(Manifest, SealedThenCheckedFindsNothingMissing) {
  write_file(dump / "a:b.tsv", "colon");
  write_file(dump / "back\\slash.tsv", "backslash");
  // This name is not valid UTF-8 and so can't be written as a JSON string. The sealer leaves the
  // file out instead of failing, as the last check of this test confirms.
  write_file(dump / "bad-\xFF-name.tsv", "not UTF-8");
  write_file(dump / "caf\xC3\xA9.tsv", "accented");
  auto n = core::write_manifest(dump, 2);
  ASSERT_TRUE(n) << n.error();
  auto r = core::check_manifest(dump, true, 2);
  EXPECT_TRUE(r.problems.empty()) << r.problems.front();
  ASSERT_TRUE(r.manifest_files);
  EXPECT_EQ(*r.manifest_files, *n);
  std::string doc = quarn::test::read_file(manifest());
  EXPECT_NE(doc.find("\"a:b.tsv\""), std::string::npos);
  EXPECT_NE(doc.find("caf\xC3\xA9.tsv"), std::string::npos);
  EXPECT_EQ(doc.find("bad-"), std::string::npos);
}

TEST_F(Manifest, SymbolicLinkInPlaceOfAListedFileIsMissing) {
  ASSERT_TRUE(core::write_manifest(dump, 1));
  fs::remove(dump / "@.json");
  // The replacement has the same bytes as the removed file, so size and digest would both pass if
  // the link were followed. The check refuses links just as the sealer skips them.
  write_file(tmp.path() / "elsewhere.json", R"({"version": "2.0.1"})");
  fs::create_symlink(tmp.path() / "elsewhere.json", dump / "@.json");
  auto r = core::check_manifest(dump, true, 1);
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0], "@.json is missing (listed in the manifest)");
}

// Uses the published digest for "abc" as a fixed reference. A file that can't be opened returns
// the system's error text instead of a digest.
TEST(Sha256, MatchesTheStandardVectors) {
  TempDir tmp;
  write_file(tmp.path() / "abc", "abc");
  auto d = core::file_sha256_hex(tmp.path() / "abc");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto missing = core::file_sha256_hex(tmp.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
