// The backup engine without a server: dump verification over hand-made
// folders, the seal, the dump metadata reader, names and paths, the job's
// state, progress following and the history's locked frame and order.
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/backup/backup_history.h"
#include "core/backup/dump_info.h"
#include "core/backup/job.h"
#include "core/backup/names.h"
#include "core/backup/progress.h"
#include "core/backup/run.h"
#include "core/backup/verify.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace quarn::core;
using quarn::test::read_file;
using quarn::test::TempDataDir;
using quarn::test::TempDir;
using quarn::test::write_file;
using json = nlohmann::ordered_json;

// ZSTD_compressBound gives the largest size the frame can take, so one call fits; the buffer is
// then cut to the bytes written. Empty input still gives a frame of a few bytes, unlike the empty
// file that one case below writes.
std::string zstd_of(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

std::string gzip_of(const std::string& data) {
  z_stream z{};
  // 16 added to the window bits asks zlib for a gzip header and trailer instead of its own, and
  // the trailer's CRC-32 is what a test below spoils.
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Asks the system's sha256sum, so the manifest's hashes are compared with those of another
// program. The first 64 characters of its output are the hash, before the file name. The path
// stands in single quotes and must contain none.
std::string sha256sum(const fs::path& p) {
  std::string cmd = "sha256sum '" + p.string() + "'";
  std::FILE* f = popen(cmd.c_str(), "r");
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  pclose(f);
  return std::string(buf, n).substr(0, 64);
}

// A dump of one database `shop` with one table `t` of three rows in one
// zstd chunk, as MySQL Shell lays it out.
struct OneTableDump {
  fs::path dir;
  // Six bytes in three lines. The tests rest on both numbers: 6 as the decoded size and 3 as the
  // row count.
  std::string rows = "1\n2\n3\n";
  // Chunk file name to decoded size, as @.done.json will list it. A test that changes it must call
  // write_done again, or the file keeps the old list.
  json chunks = json::object();

  // Leaves a complete dump of seven files in the folder: the dump's own two, two of the schema,
  // two of the table and one chunk. There is no manifest; write_manifest adds it.
  explicit OneTableDump(const fs::path& d) : dir(d) {
    fs::create_directories(dir);
    write_file(
        dir / "@.json",
        json{{"schemas", {"shop"}}, {"basenames", {{"shop", "shop"}}}, {"options", json::object()}}
            .dump());
    write_file(dir / "shop.json", json{{"tables", {"t"}}, {"basenames", {{"t", "shop@t"}}}}.dump());
    write_file(dir / "shop.sql", "CREATE DATABASE shop;\n");
    write_file(dir / "shop@t.json", json{{"triggers", json::array()}}.dump());
    write_file(dir / "shop@t.sql", "CREATE TABLE t (id INT);\n");
    write_file(dir / "shop@t@@0.tsv.zst", zstd_of(rows));
    chunks["shop@t@@0.tsv.zst"] = rows.size();
    write_done();
  }
  // Writes the file again from chunks and rows. The row count of the table stays 3 whatever the
  // chunks say.
  void write_done() {
    write_file(dir / "@.done.json", json{{"chunkFileBytes", chunks},
                                         {"tableRows", {{"shop", {{"t", 3}}}}},
                                         {"dataBytes", rows.size()}}
                                        .dump());
  }
};

TEST(VerifyDump, HandMadeFolders) {
  struct Case {
    const char* what;
    std::function<void(OneTableDump&)> spoil;
    std::vector<std::string> problems;  // exact; a trailing '*' matches a prefix
  };
  const std::vector<Case> cases = {
      {"sound", [](OneTableDump&) {}, {}},
      {"chunk cut to 5 bytes",
       [](OneTableDump& d) {
         std::string z = read_file(d.dir / "shop@t@@0.tsv.zst");
         write_file(d.dir / "shop@t@@0.tsv.zst", z.substr(0, 5));
       },
       {"chunk shop@t@@0.tsv.zst is corrupt: *"}},
      {"no @.done.json",
       [](OneTableDump& d) { fs::remove(d.dir / "@.done.json"); },
       {"@.done.json is missing: the dump did not finish"}},
      {"no @.json",
       [](OneTableDump& d) { fs::remove(d.dir / "@.json"); },
       {"@.json is missing or unreadable"}},
      {"a chunk name that leaves the folder",
       [](OneTableDump& d) {
         // A file of that name beside the folder is never opened.
         write_file(d.dir.parent_path() / "x", "abc");
         // The file x holds three bytes, the size listed here, so a check that followed the name
         // out of the folder would find nothing wrong. Both kinds of slash are tried, and both
         // must be reported as missing.
         d.chunks["..\\x"] = 3;
         d.chunks["../x"] = 3;
         d.write_done();
       },
       {"chunk ..\\x is missing", "chunk ../x is missing"}},
      {"decodes to another size",
       [](OneTableDump& d) {
         d.chunks["shop@t@@0.tsv.zst"] = 7;
         d.write_done();
       },
       {"chunk shop@t@@0.tsv.zst decodes to 6 bytes, metadata says 7"}},
      {"index disagrees, then unreadable",
       [](OneTableDump& d) {
         // The index is eight bytes with the highest byte first, so a 9 in the last byte reads as
         // 9. The other order would give 9 times 2 to the 56th.
         std::string idx(8, '\0');
         idx[7] = 9;
         write_file(d.dir / "shop@t@@0.tsv.zst.idx", idx);
       },
       {"chunk shop@t@@0.tsv.zst: index says 9 bytes, metadata says 6"}},
      {"short index",
       [](OneTableDump& d) { write_file(d.dir / "shop@t@@0.tsv.zst.idx", "12345"); },
       {"chunk shop@t@@0.tsv.zst: unreadable index"}},
      {"table files missing",
       [](OneTableDump& d) {
         fs::remove(d.dir / "shop@t.sql");
         fs::remove(d.dir / "shop@t.json");
       },
       {"shop@t.json is missing", "shop@t.sql is missing"}},
      {"a table without chunks",
       [](OneTableDump& d) {
         // The file and its entry both go, so nothing is left to be missing or corrupt: the
         // problem comes from the table, which is still named in shop.json.
         fs::remove(d.dir / "shop@t@@0.tsv.zst");
         d.chunks = json::object();
         d.write_done();
       },
       {"no data chunks for `shop`.`t`"}},
      {"an empty chunk",
       [](OneTableDump& d) { write_file(d.dir / "shop@t@@0.tsv.zst", ""); },
       {"chunk shop@t@@0.tsv.zst is empty",
        "chunk shop@t@@0.tsv.zst decodes to 0 bytes, metadata says 6"}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    OneTableDump d(tmp.path() / "dump");
    c.spoil(d);
    // A dump with a single chunk has it decoded by the quick check too, so both depths must report
    // the same problems in the same order.
    for (bool full : {true, false}) {
      auto r = verify_dump(d.dir, full, 4);
      ASSERT_EQ(r.problems.size(), c.problems.size())
          << c.what << ": " << testing::PrintToString(r.problems);
      for (size_t i = 0; i < c.problems.size(); ++i) {
        const std::string& want = c.problems[i];
        if (want.ends_with("*")) {
          EXPECT_TRUE(r.problems[i].starts_with(want.substr(0, want.size() - 1)))
              << c.what << ": " << r.problems[i];
          // A prefix match alone would accept a message that ends at the colon; something has to
          // follow it.
          EXPECT_GT(r.problems[i].size(), want.size() - 1) << c.what << ": no reason given";
        } else {
          EXPECT_EQ(r.problems[i], want) << c.what;
        }
      }
      EXPECT_EQ(r.passed, c.problems.empty()) << c.what;
    }
  }
  // The sound dump's counters.
  TempDir tmp;
  OneTableDump d(tmp.path() / "dump");
  auto r = verify_dump(d.dir, true, 2);
  EXPECT_EQ(r.chunks, 1u);
  EXPECT_EQ(r.decoded, 1u);
  // decoded_bytes counts the text of the rows, not the compressed file. expected_rows below is the
  // number from tableRows, and manifest_files has no value, as the dump has no manifest.
  EXPECT_EQ(r.decoded_bytes, 6u);
  EXPECT_EQ(r.rows, 3u);
  ASSERT_EQ(r.tables.size(), 1u);
  EXPECT_EQ(r.tables[0].expected_rows, 3u);
  EXPECT_FALSE(r.manifest_files);
}

TEST(VerifyDump, GzipMembersAndChecksums) {
  TempDir tmp;
  OneTableDump d(tmp.path() / "dump");
  fs::remove(d.dir / "shop@t@@0.tsv.zst");
  // Two members one after the other decode as one stream.
  write_file(d.dir / "shop@t@@0.tsv.gz", gzip_of("1\n2\n") + gzip_of("3\n"));
  d.chunks = json{{"shop@t@@0.tsv.gz", 6}};
  d.write_done();
  auto r = verify_dump(d.dir, true, 1);
  EXPECT_TRUE(r.passed) << testing::PrintToString(r.problems);
  EXPECT_EQ(r.decoded_bytes, 6u);

  std::string z = gzip_of("1\n2\n3\n");
  // The flipped bit is outside the compressed data, which still decodes to the right six bytes, so
  // a check of the size alone would pass.
  z[z.size() - 8] ^= 0x01;  // the CRC-32 of the trailer
  write_file(d.dir / "shop@t@@0.tsv.gz", z);
  r = verify_dump(d.dir, true, 1);
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0],
            "chunk shop@t@@0.tsv.gz is corrupt: corrupt gzip stream does not have a matching "
            "checksum");
  // The gzip header takes ten bytes here, so five bytes of deflate data remain and the stream
  // stops before its end mark.
  write_file(d.dir / "shop@t@@0.tsv.gz", gzip_of("1\n2\n3\n").substr(0, 15));
  r = verify_dump(d.dir, true, 1);
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0], "chunk shop@t@@0.tsv.gz is corrupt: incomplete deflate stream");
}

// A quick check decodes both ends of the sorted chunk list, the largest and
// eight evenly spaced ones: every other chunk may be corrupt unseen.
TEST(VerifyDump, QuickCheckOfAHundredChunks) {
  TempDir tmp;
  OneTableDump d(tmp.path() / "dump");
  fs::remove(d.dir / "shop@t@@0.tsv.zst");
  d.chunks = json::object();
  // Ten positions 99 / 9 = 11 apart from 0 to 99, and 50, where the largest chunk is: 11 in total.
  const std::set<size_t> sampled = {0, 11, 22, 33, 44, 55, 66, 77, 88, 99, 50};
  for (size_t i = 0; i < 100; ++i) {
    char name[64];
    // Three digits with leading zeros make the order of the names that of the numbers, so position
    // i in the sorted list is chunk i.
    std::snprintf(name, sizeof name, "shop@t@%03zu.tsv.zst", i);
    const std::string rows(i == 50 ? 500 : 10, 'x');
    // Chunks outside the sample are no zstd at all. Had the quick check opened one of them, it
    // would have reported it.
    write_file(d.dir / name, sampled.count(i) ? zstd_of(rows) : std::string("garbage"));
    d.chunks[name] = rows.size();
  }
  d.write_done();
  auto quick = verify_dump(d.dir, false, 8);
  EXPECT_TRUE(quick.passed) << testing::PrintToString(quick.problems);
  EXPECT_EQ(quick.decoded, 11u);
  EXPECT_EQ(quick.chunks, 100u);
  auto full = verify_dump(d.dir, true, 8);
  // 100 chunks less the 11 sound ones. decoded is still 100, so it counts the corrupt ones that
  // were tried too.
  EXPECT_EQ(full.problems.size(), 89u);
  EXPECT_EQ(full.decoded, 100u);

  // Two equally large chunks: the later one in sorted order counts.
  EXPECT_EQ(quick_decode_positions({5, 9, 9, 1}), (std::vector<size_t>{0, 1, 2, 3}));
  EXPECT_EQ(quick_decode_positions({}), std::vector<size_t>{});
}

TEST(SealAndVerify, ManifestMatchesSha256sumAndCatchesAChangedByte) {
  TempDir tmp;
  OneTableDump d(tmp.path() / "dump");
  auto n = write_manifest(d.dir, 4);
  ASSERT_TRUE(n) << n.error();
  const std::string text = read_file(d.dir / "@.quarn-manifest.json");
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_LT(text.find("\"@.done.json\""), text.find("\"@.json\""));
  auto m = json::parse(text);
  EXPECT_EQ(m["files"].size(), *n);
  for (auto it = m["files"].begin(); it != m["files"].end(); ++it) {
    EXPECT_EQ(it.value()["sha256"], sha256sum(d.dir / it.key())) << it.key();
  }
  auto r = verify_dump(d.dir, true, 4);
  EXPECT_TRUE(r.passed);
  EXPECT_EQ(r.manifest_files, *n);
  // A quick check hashes every file but the one data chunk.
  EXPECT_EQ(verify_dump(d.dir, false, 4).manifest_files, *n - 1);

  std::string sql = read_file(d.dir / "shop.sql");
  sql[0] = 'c';
  write_file(d.dir / "shop.sql", sql);
  r = verify_dump(d.dir, true, 4);
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0], "shop.sql is corrupt: SHA-256 differs from the manifest");
  // The size is unchanged: only the hash tells, and the quick check reads it.
  EXPECT_EQ(verify_dump(d.dir, false, 4).problems, r.problems);
}

// A changed definition of the same size is caught without a full check; a
// changed data chunk that still decodes to its size is left to the full one.
TEST(SealAndVerify, TheQuickCheckHashesEverythingButTheDataChunks) {
  struct Case {
    const char* file;
    // Both have the same length, so the size check passes and the hash has to find the change.
    std::string from, to;
    bool quick_catches;
  };
  const Case cases[] = {
      {"shop@t.sql", "(id INT)", "(id BIT)", true}, {"shop@t.json", "triggers", "triggerz", true},
      {"shop.sql", "shop;", "shoq;", true},         {"@.done.json", "\"t\":3", "\"t\":4", true},
      {"shop@t@@0.tsv", "3", "4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir tmp;
    OneTableDump d(tmp.path() / "dump");
    // An uncompressed chunk: a changed byte still decodes to its size.
    fs::remove(d.dir / "shop@t@@0.tsv.zst");
    d.chunks = json::object();
    write_file(d.dir / "shop@t@@0.tsv", d.rows);
    d.chunks["shop@t@@0.tsv"] = d.rows.size();
    d.write_done();
    auto n = write_manifest(d.dir, 2);
    ASSERT_TRUE(n) << n.error();
    auto quick = verify_dump(d.dir, false, 2);
    ASSERT_TRUE(quick.passed) << testing::PrintToString(quick.problems);
    EXPECT_EQ(quick.manifest_files, *n - 1);

    std::string text = read_file(d.dir / c.file);
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    write_file(d.dir / c.file, text);
    const std::vector<std::string> corrupt = {std::string(c.file) +
                                              " is corrupt: SHA-256 differs from the manifest"};
    quick = verify_dump(d.dir, false, 2);
    // For the data chunk the quick check stays quiet: with 4 in place of 3 it still has six bytes.
    // The full check names the file in all five cases.
    EXPECT_EQ(quick.problems, c.quick_catches ? corrupt : std::vector<std::string>{});
    EXPECT_EQ(verify_dump(d.dir, true, 2).problems, corrupt);
  }
}

TEST(DumpInfo, ReadsTheMetadataAndNeverLeavesTheFolder) {
  TempDir tmp;
  OneTableDump d(tmp.path() / "dump");
  auto info = read_dump_info(d.dir);
  ASSERT_TRUE(info) << info.error();
  ASSERT_EQ(info->databases.size(), 1u);
  ASSERT_EQ(info->databases[0].table_list.size(), 1u);
  EXPECT_EQ(info->databases[0].table_list[0].rows, 3u);
  EXPECT_TRUE(info->complete);
  EXPECT_EQ(info->data_bytes, 6u);
  EXPECT_EQ(info->size_bytes, dir_size(d.dir));

  // Hostile basenames: a schema file outside the folder is never read.
  write_file(tmp.path() / "outside.json", json{{"tables", {"stolen"}}}.dump());
  // Both basenames point at outside.json, one with a slash and one with a backslash, and that file
  // exists and lists a table. The databases are still named from schemas, but their table lists
  // must stay empty.
  write_file(d.dir / "@.json", json{{"schemas", {"shop", "x"}},
                                    {"basenames", {{"shop", "../outside"}, {"x", "..\\outside"}}}}
                                   .dump());
  info = read_dump_info(d.dir);
  ASSERT_TRUE(info);
  ASSERT_EQ(info->databases.size(), 2u);
  EXPECT_TRUE(info->databases[0].table_list.empty());
  EXPECT_TRUE(info->databases[1].table_list.empty());

  // Tables largest first, then by name; ports from the source's sysvars.
  write_file(d.dir / "@.json",
             json{{"schemas", {"shop"}},
                  {"source", {{"sysvars", {{"port", "+3306"}, {"hostname", "db1"}}}}},
                  {"serverPort", 7}}
                 .dump());
  write_file(d.dir / "shop.json", json{{"tables", {"b", "c", "a"}}}.dump());
  write_file(d.dir / "@.done.json",
             json{{"tableDataBytes", {{"shop", {{"a", 10}, {"b", 10}}}}}}.dump());
  // a and b have ten bytes each and are put in order by name; c has no size and comes last. The
  // port is the text "+3306" and still reads as 3306, ahead of the serverPort 7.
  info = read_dump_info(d.dir);
  ASSERT_TRUE(info);
  std::vector<std::string> names;
  for (const auto& t : info->databases[0].table_list) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(info->port, 3306);
  EXPECT_EQ(info->hostname, "db1");

  write_file(d.dir / "@.json", "{} x");
  EXPECT_EQ(read_dump_info(d.dir).error(),
            d.dir.string() + " is not a MySQL Shell dump (no readable @.json)");
  fs::remove(d.dir / "@.json");
  EXPECT_EQ(read_dump_info(d.dir).error(),
            d.dir.string() + " is not a MySQL Shell dump (no @.json)");
  // A finished dump under its ".partial" name is not complete.
  OneTableDump p(tmp.path() / "x.partial");
  EXPECT_FALSE(read_dump_info(p.dir)->complete);
}

TEST(BackupNames, LabelsSlugsAndFolders) {
  struct Case {
    Scope scope;
    const char* label;
    const char* slug;
  };
  // One schema or table gives its own name; several give a count in the label and a fixed word in
  // the slug. In the last row a character outside ASCII and a space each become one underscore,
  // counted by character and not by byte, and the leading underscore is dropped.
  const std::vector<Case> cases = {
      {scope::Instance{}, "Full instance", "instance"},
      {scope::Schemas{{"shop"}}, "shop", "shop"},
      {scope::Schemas{{"a", "b", "c"}}, "3 databases", "schemas"},
      {scope::Schemas{{}}, "0 databases", "schemas"},
      {scope::Tables{"shop", {"orders"}}, "shop.orders", "shop.orders"},
      {scope::Tables{"shop", {"a", "b", "c"}}, "shop (3 tables)", "shop-tables"},
      {scope::Schemas{{"ünï cøde"}}, "ünï cøde", "n__c_de"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scope_label(c.scope), c.label);
    EXPECT_EQ(scope_file_slug(c.scope), c.slug) << c.label;
  }
  EXPECT_EQ(sanitize_file_name("Shop DB"), "Shop_DB");
  // Dots alone leave nothing, so the name falls back to dump; hyphens at the ends stay. A long
  // name is cut to 60 characters.
  EXPECT_EQ(sanitize_file_name("..."), "dump");
  EXPECT_EQ(sanitize_file_name("-a-"), "-a-");
  EXPECT_EQ(sanitize_file_name(std::string(80, 'x')).size(), 60u);

  TempDir tmp;
  EXPECT_EQ(dump_folder_for(tmp.path(), "n"), tmp.path() / "n");
  // A .partial folder takes the name as well, though n itself does not exist. Numbering then
  // starts at 2 and goes past the folders that are there.
  fs::create_directories(tmp.path() / "n.partial");
  EXPECT_EQ(dump_folder_for(tmp.path(), "n"), tmp.path() / "n-2");
  fs::create_directories(tmp.path() / "n-2");
  EXPECT_EQ(dump_folder_for(tmp.path(), "n"), tmp.path() / "n-3");
  EXPECT_EQ(first_chars("äbc", 2), "äb");
}

TEST(BackupNames, RestoreProgressFilesAreKeyedAndStable) {
  TempDataDir data;
  TempDir tmp;
  OneTableDump d(tmp.path() / "dump");
  ConnectionConfig a;
  a.host = "h";
  a.port = 1;
  ConnectionConfig b = a;
  b.port = 2;
  // The file depends on the dump folder, the server and the third argument. The folder is taken in
  // its normal form, so dump/../dump gives the same file, while another port or another last
  // argument gives a different one. A restore could otherwise take up the progress of a different
  // target.
  const fs::path pa = restore_progress_path(d.dir, a, "");
  EXPECT_EQ(pa, restore_progress_path(tmp.path() / "dump/../dump", a, ""));
  EXPECT_NE(pa, restore_progress_path(d.dir, b, ""));
  EXPECT_NE(pa, restore_progress_path(d.dir, a, "other"));
  EXPECT_EQ(pa.parent_path(), data.data_dir() / "restore-progress");
  EXPECT_EQ(pa.filename().string().size(), 24u + 5u);

  auto info = read_dump_info(d.dir);
  RestoreOptions o;
  EXPECT_FALSE(has_restore_progress(*info, a, o));
  write_file(pa, "");
  EXPECT_FALSE(has_restore_progress(*info, a, o));  // empty is no progress
  write_file(pa, "{}\n");
  EXPECT_TRUE(has_restore_progress(*info, a, o));
  EXPECT_FALSE(has_restore_progress(*info, b, o));
}

TEST(JobState, LogStopStatusAndEstimate) {
  auto job = new_backup_job_state(false, "t");
  for (int i = 1; i <= 3001; ++i) append_job_log(*job, std::to_string(i), 0);
  auto s = job_status_snapshot(*job);
  ASSERT_EQ(s.log.size(), 3000u);
  EXPECT_EQ(s.log.front().text, "2");

  enter_job_phase(*job, "Dumping");
  enter_job_phase(*job, "Dumping");
  s = job_status_snapshot(*job);
  EXPECT_EQ(s.phase, "Dumping");
  EXPECT_EQ(s.log.back().text, "Dumping");
  EXPECT_EQ(s.log[s.log.size() - 2].text, "Dumping");

  // The second request changes nothing: the version goes up by one for both, and the log has one
  // line.
  const uint64_t v = job->version.load();
  request_stop(*job);
  request_stop(*job);
  EXPECT_EQ(job->version.load(), v + 1);
  s = job_status_snapshot(*job);
  EXPECT_EQ(s.phase, "Stopping…");
  EXPECT_EQ(std::count_if(s.log.begin(), s.log.end(),
                          [](const JobLogLine& l) { return l.text == "Stop requested"; }),
            1);
  // A wait that starts after the request returns at once.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(sleep_or_stop(std::chrono::seconds(30), *job));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));

  set_job_status(*job, JobStatus::Completed, std::nullopt);
  s = job_status_snapshot(*job);
  EXPECT_EQ(s.phase, "Completed");
  EXPECT_EQ(s.percent, 100.0);
  EXPECT_FALSE(s.error);
  EXPECT_FALSE(job_eta(s));

  auto failed = new_backup_job_state(true, "r");
  set_job_status(*failed, JobStatus::Failed, "boom");
  s = job_status_snapshot(*failed);
  EXPECT_EQ(s.error, "boom");
  EXPECT_EQ(s.log.back().text, "boom");
  EXPECT_EQ(s.log.back().level, 2);

  // The estimate: 10 % in 2 s from 50 % leaves 10 s.
  JobSnapshot e;
  const auto now = std::chrono::steady_clock::now();
  e.samples = {{now - std::chrono::seconds(2), 40.0}, {now, 50.0}};
  auto eta = job_eta(e, now);
  ASSERT_TRUE(eta);
  EXPECT_NEAR(std::chrono::duration<double>(*eta).count(), 10.0, 0.01);
  e.samples = {{now - std::chrono::seconds(1), 40.0}, {now, 50.0}};
  EXPECT_FALSE(job_eta(e, now));  // under 2 s of samples
  // 0.0001 points in 100000 hours leave about 10^11 hours for the rest, more than a 64-bit count
  // of nanoseconds can hold. The limit therefore has to be applied before the value becomes a
  // duration of that kind.
  e.samples = {{now - std::chrono::hours(100000), 1.0}, {now, 1.0001}};
  EXPECT_FALSE(job_eta(e, now));  // 30 days or more
}

TEST(DumpProgress, ScanFindsTheChunksBeingWritten) {
  TempDir tmp;
  auto job = new_backup_job_state(false, "t");
  DumpProgressState st;
  st.folder = tmp.path() / "d.partial";
  scan_dump_progress(st, *job);
  auto s = job_status_snapshot(*job);
  EXPECT_EQ(s.disk_bytes, 0u);
  EXPECT_TRUE(s.working.empty());

  fs::create_directories(st.folder);
  write_file(st.folder / "shop@orders@@7.tsv.zst.dumping", "12345");
  write_file(st.folder / "shop@orders@12.csv.dumping", "1");
  write_file(st.folder / "shop@orders.tsv.dumping", "1");
  // Counts towards the bytes on disk but names no table, so it is not listed as in work. Nor is
  // the finished chunk below: 5 + 1 + 1 + 1 + 3 = 11 bytes, but three entries in work.
  write_file(st.folder / "nothing.dumping", "1");
  write_file(st.folder / "shop@orders@3.tsv.zst", "123");
  scan_dump_progress(st, *job);
  s = job_status_snapshot(*job);
  EXPECT_EQ(s.disk_bytes, 11u);
  ASSERT_EQ(s.working.size(), 3u);
  // A directory scan has no fixed order, so the chunk numbers are counted in a map. Both @@7 and
  // @12 give their number, and a name without one gives no chunk.
  std::map<std::optional<int64_t>, int> chunks;
  for (const auto& w : s.working) {
    EXPECT_EQ(w.schema, "shop");
    EXPECT_EQ(w.table, "orders");
    chunks[w.chunk]++;
  }
  EXPECT_EQ(chunks, (std::map<std::optional<int64_t>, int>{{std::nullopt, 1}, {7, 1}, {12, 1}}));
  // The three files were first seen in the same scan and share one time, so any entry's will do.
  // The state st carries it to the next scan; the sleep makes a newly taken time differ.
  const auto since = s.working[0].since;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  fs::remove(st.folder / "shop@orders.tsv.dumping");
  fs::remove(st.folder / "shop@orders@12.csv.dumping");
  scan_dump_progress(st, *job);
  s = job_status_snapshot(*job);
  ASSERT_EQ(s.working.size(), 1u);
  EXPECT_EQ(s.working[0].since, since);  // kept from the first sighting
}

TEST(LoadProgress, TailReadsWholeLinesOnce) {
  TempDir tmp;
  auto job = new_backup_job_state(true, "t");
  const fs::path file = tmp.path() / "p.json";
  auto tail = new_load_progress_tail(file);
  tail_load_progress(tail, *job);  // no file yet: quiet
  auto append = [&](const std::string& s) {
    std::ofstream(file, std::ios::app | std::ios::binary) << s;
  };
  append("{\"op\":\"TABLE-DDL\",\"schema\":\"s\",\"table\":\"a\",\"done\":false}\r\n");
  append("{\"op\":\"TABLE-DATA\",\"schema\":\"s\",\"table\":\"a\",\"chunk\":0,\"done\":false}\n");
  append("{\"op\":\"TABLE-DATA\",\"schema\":\"s\",\"table\":\"a\",\"done\":false}\n");
  // An entry without done counts as open. A negative chunk is taken as no chunk, yet it stays an
  // entry of its own beside the line above that has none.
  append("{\"op\":\"TABLE-DATA\",\"schema\":\"s\",\"table\":\"a\",\"chunk\":-5}\n");
  append("{\"op\":\"OTHER\",\"schema\":\"s\",\"table\":\"x\"}\nnot json\n");
  append("{\"op\":\"TABLE-INDEX\",\"schema\":\"s\",\"ta");  // half a line
  tail_load_progress(tail, *job);
  auto s = job_status_snapshot(*job);
  // The table definition and three data entries. The unknown operation and the line that is not
  // JSON are passed over, and the half line waits for its rest.
  ASSERT_EQ(s.working.size(), 4u);
  append("ble\":\"a\"}\n{\"op\":\"TABLE-DDL\",\"schema\":\"s\",\"table\":\"a\",\"done\":true}\n");
  // Ends something that was never opened, which must change nothing. The count stays at four
  // because the index came in as the definition went out.
  append("{\"op\":\"TABLE-DATA\",\"schema\":\"s\",\"table\":\"zz\",\"done\":true}\n");
  tail_load_progress(tail, *job);
  s = job_status_snapshot(*job);
  ASSERT_EQ(s.working.size(), 4u);
  std::map<uint8_t, int> kinds;
  int without_chunk = 0;
  for (const auto& w : s.working) {
    kinds[w.kind]++;
    if (!w.chunk) ++without_chunk;
  }
  EXPECT_EQ(kinds, (std::map<uint8_t, int>{{1, 3}, {2, 1}}));
  EXPECT_EQ(without_chunk, 3);  // no chunk, chunk -5, and the index
  // Emptied and written again: read from the start with nothing open.
  write_file(file, "{\"op\":\"TABLE-DDL\",\"schema\":\"s\",\"table\":\"b\"}\n");
  tail_load_progress(tail, *job);
  s = job_status_snapshot(*job);
  // The file is now shorter than what had been read, so the tail starts over and drops the four
  // open entries; going on from the old offset would miss table b.
  ASSERT_EQ(s.working.size(), 1u);
  EXPECT_EQ(s.working[0].table, "b");
}

// The probe's history is the test's: the data folder of one run is not the
// probe's, so the path is handed over.
class ScopedHistory {
 public:
  // The variable is inherited by programs started while the object lives, and the destructor
  // removes it whatever it held before.
  explicit ScopedHistory(const fs::path& p) { ::setenv("QUARN_BACKUP_HISTORY", p.c_str(), 1); }
  ~ScopedHistory() { ::unsetenv("QUARN_BACKUP_HISTORY"); }
};

class History : public ::testing::Test {
 protected:
  TempDataDir data;
};

TEST_F(History, ForgetAndTheOrderOfInstants) {
  RunRecord a = new_run_record();
  a.started_at = "2025-03-30T01:30:00+00:00";  // 02:30 in +01:00
  RunRecord b = new_run_record();
  b.started_at = "2025-03-30T03:10:00+02:00";  // 01:10 UTC: earlier, larger text
  RunRecord c = new_run_record();
  c.started_at = "2025-03-30T01:20:00+00:00";
  for (const auto* r : {&a, &b, &c}) ASSERT_TRUE(upsert_run_record(*r));
  // Newest first by instant: 01:30, 01:20 and 01:10 UTC. Compared as text, b with its 03:10 would
  // have come first.
  auto runs = history_runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].id, a.id);
  EXPECT_EQ(runs[1].id, c.id);
  EXPECT_EQ(runs[2].id, b.id);
  EXPECT_EQ(runs[0].status, RunStatus::Interrupted);  // not live here

  ASSERT_TRUE(forget_run(c.id));
  runs = history_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(load_backup_history().runs.size(), 2u);
  // history_runs turns a stored Running that is not live into Interrupted for its answer; the file
  // keeps Running.
  EXPECT_EQ(load_backup_history().runs[0].status, RunStatus::Running);  // file unchanged
}

TEST_F(History, AnUnknownStatusListsEmptyAndIsKeptAside) {
  const fs::path file = backup_history_path();
  write_file(file, R"({"runs": [{"id": "x", "status": "paused"}]})");
  // A status it does not know makes the whole file unreadable, so the list is empty. The next
  // write starts a new history, and the old text has to survive in another file of the folder.
  EXPECT_TRUE(history_runs().empty());
  ASSERT_TRUE(upsert_run_record(new_run_record()));
  EXPECT_EQ(load_backup_history().runs.size(), 1u);
  bool kept = false;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    if (e.path() != file && read_file(e.path()).find("paused") != std::string::npos) kept = true;
  }
  EXPECT_TRUE(kept);
}

// A folder without the program's manifest: MySQL Shell's own when nothing
// says the program wrote it, which restores with a notice; failing
// verification when the history records a backup into it (sealed when it
// finished), in the restore and in the probe's verification alike, so that
// the restore stops before it loads anything unless the user overrides. The
// backup run's own check, before it seals, passes.
TEST_F(History, ADumpWithoutItsSealIsReportedAndItsRestoreNeedsTheOverride) {
  // The folder name has no time stamp, so it is no sign of a backup by itself, and the cases
  // depend on the history alone.
  OneTableDump d(data.base() / "shop-dump");
  ASSERT_TRUE(write_manifest(d.dir, 2));
  const std::string lost(kSealLost);
  const std::string missing(kSealMissing);
  const std::string unsealed(kUnsealedDump);
  EXPECT_EQ(seal_problem(d.dir), std::nullopt);
  EXPECT_EQ(read_dump_info(d.dir)->unsealed, std::nullopt);

  // Returns the id so that a case can forget its run; a run left behind would change the answer
  // for the next case on the same folder.
  auto record = [&](RunKind kind, RunStatus status, const std::string& path) {
    RunRecord r = new_run_record();
    r.kind = kind;
    r.status = status;
    r.path = path;
    EXPECT_TRUE(upsert_run_record(r));
    return r.id;
  };
  auto restore = [&](bool allow) {
    RestoreRequest req;
    req.connection.name = "shop-db";
    req.connection.host = "127.0.0.1";
    req.connection.port = 1;  // nothing is ever asked of a server here
    req.dump_path = d.dir;
    req.allow_incomplete = allow;
    auto job = new_backup_job_state(true, "Restore");
    run_restore_job(req, job);
    return job_status_snapshot(*job);
  };
  auto logged = [](const JobSnapshot& s, const std::string& text) {
    return std::any_of(s.log.begin(), s.log.end(),
                       [&](const auto& line) { return line.text == text; });
  };
  const std::string refusal = "Restoring it needs the explicit “restore anyway” override.";

  fs::remove(d.dir / kManifestName);
  struct Case {
    const char* what;
    RunKind kind;
    RunStatus status;
    std::string path;  // of the recorded run; empty: no run is recorded
    bool recorded;     // as sealed
    std::string expected;
  };
  const std::string folder = d.dir.string();
  // A restore, or a backup into another folder, says nothing about this one. A backup recorded as
  // failed or running gives kSealMissing, one that succeeded gives kSealLost. The last two rows
  // spell the folder differently and must still match.
  const Case cases[] = {
      {"no run names it", RunKind::Backup, RunStatus::Succeeded, "", false, unsealed},
      {"a restore from it", RunKind::Restore, RunStatus::Succeeded, folder, false, unsealed},
      {"another folder", RunKind::Backup, RunStatus::Succeeded, folder + "-2", false, unsealed},
      {"a failed backup", RunKind::Backup, RunStatus::Failed, folder, false, missing},
      {"a backup into its .partial twin", RunKind::Backup, RunStatus::Running, folder + ".partial",
       false, missing},
      {"a finished backup", RunKind::Backup, RunStatus::Succeeded, folder, true, lost},
      {"the same folder spelt with a slash", RunKind::Backup, RunStatus::Succeeded, folder + "/",
       true, lost},
      {"the same folder through its parent", RunKind::Backup, RunStatus::Succeeded,
       (d.dir / ".." / d.dir.filename()).string(), true, lost},
  };
  // The names the backup run gives its folders are a sign on their own.
  for (const auto& [name, ours] :
       std::vector<std::pair<std::string, bool>>{{"Shop-shop-2026-12-31T18-44-18", true},
                                                 {"Shop-shop-2026-12-31T18-44-18-2", true},
                                                 {"Shop-shop-2026-12-31T18-44-18.partial", true},
                                                 {"x-2026-12-31T18-44-18-12.partial", true},
                                                 {"2026-12-31T18-44-18", false},
                                                 {"Shop-shop-2026-12-31", false},
                                                 {"Shop-shop-2026-12-31T18-44-1x", false},
                                                 {"Shop-shop-2026-12-31T18-44-18-", false},
                                                 {"shop-dump", false}}) {
    // The stamp needs something and a hyphen before it, and may be followed by a hyphen and a
    // number and then by .partial. A stamp on its own, one without a time, a letter in the seconds
    // or a hyphen with no number behind it does not count.
    EXPECT_EQ(is_dump_folder_name(name), ours) << name;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id;
    if (!c.path.empty()) id = record(c.kind, c.status, c.path);
    const bool needs_override = c.expected != unsealed;
    EXPECT_EQ(history_records_sealed(d.dir), c.recorded);
    EXPECT_EQ(seal_problem(d.dir), c.expected);
    EXPECT_EQ(unsealed_needs_override(seal_problem(d.dir)), needs_override);
    auto info = read_dump_info(d.dir);
    ASSERT_TRUE(info) << info.error();
    EXPECT_TRUE(info->complete);
    EXPECT_EQ(info->unsealed, c.expected);

    // Before sealing the backup run asks nothing of the history.
    auto pre = verify_dump(d.dir, true, 2);
    // Called without the fifth argument, so the missing seal is no problem here. Otherwise a
    // backup, which is verified before it is sealed, would fail its own check.
    EXPECT_TRUE(pre.passed) << testing::PrintToString(pre.problems);
    EXPECT_FALSE(pre.manifest_files);
    const std::vector<std::string> problems =
        needs_override ? std::vector<std::string>{c.expected} : std::vector<std::string>{};
    for (const bool full : {false, true}) {
      // The missing seal is handed in as one more problem, so both depths report it alike.
      auto r = verify_dump(d.dir, full, 2, {}, missing_seal_problem(d.dir));
      EXPECT_EQ(r.passed, !needs_override);
      EXPECT_EQ(r.problems, problems);
    }
    if (quarn::test::probe_program()) {
      for (const char* depth : {"--quick", "--full"}) {
        const auto v = quarn::test::run_probe({"backup", "verify", folder, depth});
        ASSERT_EQ(v.lines.size(), 1u) << depth;
        EXPECT_EQ(v.status, needs_override ? 1 : 0) << depth;
        EXPECT_EQ(v.lines[0]["passed"], !needs_override) << depth;
        EXPECT_EQ(v.lines[0]["problems"], nlohmann::json(problems)) << depth;
        EXPECT_TRUE(v.lines[0]["manifest_files"].is_null()) << depth;
      }
    }

    const JobSnapshot s = restore(false);
    EXPECT_EQ(s.status, JobStatus::Failed);
    if (needs_override) {
      EXPECT_EQ(s.error, "The dump failed verification (" + c.expected + "). " + refusal);
    } else {
      // Past verification with a notice: here it then fails to reach MySQL
      // Shell's server, which is not the point.
      ASSERT_TRUE(s.error);
      EXPECT_EQ(s.error->find("failed verification"), std::string::npos) << *s.error;
      EXPECT_TRUE(logged(s, std::string(kUnsealedNotice))) << *s.error;
      EXPECT_TRUE(logged(s,
                         "Dump verified: 1 chunks decoded (no Quarn manifest: made outside Quarn; "
                         "it holds no checksums either)"))
          << *s.error;
    }
    if (!id.empty()) {
      ASSERT_TRUE(forget_run(id));
    }
  }

  // With the override a dump that lost its seal goes past verification, saying why.
  const std::string id = record(RunKind::Backup, RunStatus::Succeeded, folder);
  const JobSnapshot s = restore(true);
  EXPECT_TRUE(logged(s, "Restoring an unverified dump on request: " + lost))
      << testing::PrintToString(s.error);

  // Sealed again, it restores without asking.
  ASSERT_TRUE(write_manifest(d.dir, 2));
  // The finished backup is still recorded here, so a manifest in the folder settles the matter
  // whatever the history says.
  EXPECT_EQ(read_dump_info(d.dir)->unsealed, std::nullopt);
  const JobSnapshot sealed = restore(false);
  ASSERT_TRUE(sealed.error);
  EXPECT_EQ(sealed.error->find("failed verification"), std::string::npos) << *sealed.error;
  ASSERT_TRUE(forget_run(id));
}

// A body that throws ends Failed with the exception's text, its record
// closed and no longer live; a backup leaves no ".partial" behind.
TEST_F(History, AJobWhoseWorkThrowsEndsFailedWithItsRecordClosed) {
  // The hook runs inside the work of the job, so its exception takes the path of a failure there.
  // What it throws has to come back word for word as the job's error and as the record's message.
  set_backup_work_hook([] { throw std::runtime_error("The disk caught fire"); });
  struct Unhook {
    // Clears the hook also when an ASSERT leaves the test early; otherwise the jobs of later tests
    // would throw too.
    ~Unhook() { set_backup_work_hook({}); }
  } unhook;
  const fs::path folder = data.base() / "bk";
  for (const bool restore : {false, true}) {
    SCOPED_TRACE(restore);
    auto job = new_backup_job_state(restore, restore ? "Restore" : "Backup");
    if (restore) {
      RestoreRequest req;
      req.connection.name = "shop-db";
      // This folder does not exist. As the expected error is the hook's text, the hook has to run
      // before the missing dump is reported.
      req.dump_path = folder / "none";
      run_restore_job(req, job);
    } else {
      BackupRequest req;
      req.connection.name = "shop-db";
      req.folder = folder;
      req.scope = scope::Schemas{{"shop"}};
      backup_run(req, job);
    }
    const JobSnapshot s = job_status_snapshot(*job);
    EXPECT_EQ(s.status, JobStatus::Failed);
    EXPECT_EQ(s.error, std::optional<std::string>("The disk caught fire"));
    ASSERT_FALSE(s.record_id.empty());
    const auto runs = history_runs();
    const auto it = std::find_if(runs.begin(), runs.end(),
                                 [&](const RunRecord& r) { return r.id == s.record_id; });
    ASSERT_NE(it, runs.end());
    EXPECT_EQ(it->status, RunStatus::Failed);
    EXPECT_TRUE(it->finished_at.has_value());
    EXPECT_EQ(it->message, std::optional<std::string>("The disk caught fire"));
  }
  // With an error code, a folder that was never made gives an empty walk instead of an exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    EXPECT_EQ(e.path().string().find(".partial"), std::string::npos) << e.path();
  }
}

// The probe's commands over a hand-made dump: seal, verify, dump-info.
TEST(BackupProbe, SealVerifyAndDumpInfo) {
  if (!quarn::test::probe_program()) return;
  TempDir tmp;
  OneTableDump d(tmp.path() / "dump");
  auto sealed = quarn::test::run_probe({"backup", "seal", d.dir.string()});
  ASSERT_EQ(sealed.status, 0);
  ASSERT_EQ(sealed.lines.size(), 1u);
  // The seven files of OneTableDump; the manifest does not list itself.
  EXPECT_EQ(sealed.lines[0]["files"], 7);
  auto verified = quarn::test::run_probe({"backup", "verify", d.dir.string(), "--full"});
  ASSERT_EQ(verified.status, 0);
  EXPECT_EQ(verified.lines[0]["passed"], true);
  EXPECT_EQ(verified.lines[0]["manifest_files"], 7);
  EXPECT_EQ(verified.lines[0]["rows"], 3);
  write_file(d.dir / "shop.sql", "changed");
  verified = quarn::test::run_probe({"backup", "verify", d.dir.string()});
  EXPECT_EQ(verified.status, 1);
  // "changed" has 7 bytes against the 22 of the original statement, so the size settles it and no
  // hash is mentioned.
  EXPECT_EQ(verified.lines[0]["problems"][0], "shop.sql is 7 bytes, the manifest says 22");
  auto info = quarn::test::run_probe({"backup", "dump-info", d.dir.string()});
  ASSERT_EQ(info.status, 0);
  EXPECT_EQ(info.lines[0]["databases"][0]["tables"][0]["rows"], 3);
  // complete speaks of a finished dump, not of a sound one: it stays true although shop.sql has
  // been changed.
  EXPECT_EQ(info.lines[0]["complete"], true);
}

// Two processes recording runs keep every one of them; a process killed
// while its run is live leaves it listed as interrupted.
TEST_F(History, TwoProcessesAndAKilledRun) {
  if (!quarn::test::probe_program()) return;
  ScopedHistory env(backup_history_path());
  // std::launch::async puts each call on its own thread, so the two probes can run at the same
  // time. The 200 runs counted afterwards show that neither process wrote over the other's
  // records.
  auto one = std::async(std::launch::async, [] {
    return quarn::test::run_probe({"backup", "history", "record", "100"});
  });
  auto two = std::async(std::launch::async, [] {
    return quarn::test::run_probe({"backup", "history", "record", "100"});
  });
  EXPECT_EQ(one.get().status, 0);
  EXPECT_EQ(two.get().status, 0);
  EXPECT_EQ(load_backup_history().runs.size(), 200u);

  const std::string probe = *quarn::test::probe_program();
  const fs::path out = data.base() / "running.out";
  // The shell starts the probe in the background, prints its process id through $! and ends, so
  // the id can be read at once while the probe goes on. The probe's own output goes to a file, so
  // the pipe carries nothing but the id.
  const std::string cmd =
      "'" + probe + "' backup history running > '" + out.string() + "' 2>/dev/null & echo $!";
  std::FILE* f = popen(cmd.c_str(), "r");
  char buf[32] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
  pclose(f);
  const int pid = std::atoi(buf);
  std::string id;
  for (int i = 0; i < 500 && id.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string text = read_file(out);
    // Parsed once the newline is there; before that the line may be half written.
    if (text.find('\n') != std::string::npos) id = nlohmann::json::parse(text)["id"];
  }
  ASSERT_FALSE(id.empty());
  ::kill(pid, SIGKILL);
  // SIGKILL can't be caught, so the probe had no chance to close its record. The status has to
  // come from noticing that the run is no longer live.
  auto runs = history_runs();
  auto it = std::find_if(runs.begin(), runs.end(), [&](const RunRecord& r) { return r.id == id; });
  ASSERT_NE(it, runs.end());
  EXPECT_EQ(it->status, RunStatus::Interrupted);
}

}  // namespace
