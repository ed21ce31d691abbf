// Backup and restore jobs end to end against the MariaDB test server, with
// the stand-in of tests/fixtures/mysqlsh in MySQL Shell's place.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/backup/backup_history.h"
#include "core/backup/db.h"
#include "core/backup/dump_info.h"
#include "core/backup/names.h"
#include "core/backup/preflight.h"
#include "core/backup/run.h"
#include "core/backup/verify.h"
#include "core/process.h"
#include "core/url.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace quarn::core;
using namespace std::chrono_literals;
using quarn::test::read_file;
using quarn::test::TempDataDir;
using quarn::test::TempDir;
using quarn::test::write_file;
using json = nlohmann::json;

// Sets or clears one environment variable for the life of the object and puts the earlier state
// back on destruction. A variable that was unset before is unset again, not left as an empty
// string.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may become invalid once the environment changes.
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Held as a bare pointer and read again in the destructor, so the name must outlive the object.
  // String literals do.
  const char* name_;
  std::optional<std::string> old_;
};

// Matches the whole text of a log line. has_line_starting is for lines whose tail varies, such as
// counts or generated names.
bool has_line(const JobSnapshot& s, const std::string& text) {
  return std::any_of(s.log.begin(), s.log.end(),
                     [&](const JobLogLine& l) { return l.text == text; });
}

bool has_line_starting(const JobSnapshot& s, const std::string& text) {
  return std::any_of(s.log.begin(), s.log.end(),
                     [&](const JobLogLine& l) { return l.text.starts_with(text); });
}

// Counts this process's threads that carry the keep-awake name by reading each thread's comm file
// under /proc, so it works on Linux alone. A thread that ends between the listing and the open
// leaves the name empty and is not counted. The name has 16 characters, so the comparison uses
// "quarn-keep-awak".
size_t keep_awake_threads() {
  size_t n = 0;
  for (const auto& t : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // Linux keeps the first 15 bytes of a thread's name.
    if (name == std::string("quarn-keep-awake").substr(0, 15)) ++n;
  }
  return n;
}

class EngineLive : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* u = std::getenv("QUARN_TEST_MYSQL_URL");
    if (u == nullptr || *u == '\0') {
      // With QUARN_REQUIRE_SERVERS set, a missing URL is a failure instead of a skip, so a run
      // that is meant to have a server can't pass by skipping these tests. Both macros return from
      // SetUp, and gtest then leaves out the test body.
      if (std::getenv("QUARN_REQUIRE_SERVERS")) FAIL() << "QUARN_TEST_MYSQL_URL is not set";
      GTEST_SKIP() << "QUARN_TEST_MYSQL_URL is not set";
    }
    url_ = u;
    auto p = parse_connection_url(url_);
    ASSERT_TRUE(p);
    config_ = p->config;
    // There is no default database on this connection, so queries sent through row() name their
    // schema in full.
    config_.database.clear();
    config_.tls = false;
    config_.ssl_mode = SslMode::Prefer;
    // This name shows up in results the tests compare: the job title "Back up conn · w53_bk" and
    // dump folders that begin with "conn-w53_bk-".
    config_.name = "conn";
    config_.id = "conn-id";
    password_ = p->password;
    // The guards are built in place. Assigning a temporary would run the temporary's destructor at
    // once and undo the setting.
    shell_.emplace("QUARN_MYSQLSH",
                   std::string(std::getenv("QUARN_FIXTURES")) + "/mysqlsh/mysqlsh");
    // The record sits in the test's own folder, so the count in shell_runs starts from nothing in
    // each test.
    record_.emplace("QUARN_MYSQLSH_RECORD", (tmp_.path() / "record.jsonl").string());
    scenario_.emplace("QUARN_MYSQLSH_SCENARIO", std::nullopt);
    history_.emplace("QUARN_BACKUP_HISTORY", std::nullopt);
    set_backup_retry_scale(1.0);
  }
  // The retry scale belongs to no single job, so a test that shortened the waits would pass its
  // scale on to whatever runs next.
  void TearDown() override { set_backup_retry_scale(1.0); }

  void scenario(const json& s) {
    const fs::path p = tmp_.path() / ("scenario-" + std::to_string(++scenarios_) + ".json");
    write_file(p, s.dump());
    // The previous guard goes first and restores the variable, so the new guard saves the value
    // from before the test and not the path of the previous scenario.
    scenario_.reset();
    scenario_.emplace("QUARN_MYSQLSH_SCENARIO", p.string());
  }
  void no_scenario() {
    scenario_.reset();
    scenario_.emplace("QUARN_MYSQLSH_SCENARIO", std::nullopt);
  }

  // Runs the statements through the test URL, apart from the engine's own connection code. The
  // tests take an empty result as success and compare with "" so that a failure prints the text
  // returned.
  std::string sql(std::vector<std::string> statements) {
    return quarn::test::run_sql(url_, std::move(statements));
  }

  // Opens a new connection for each query, so no session setting or old snapshot carries over
  // between checks. Failures are reported with EXPECT because gtest's ASSERT macros can't be used
  // in a function that returns a value. Columns are optional strings; for CHECKSUM TABLE, column 0
  // is the table's name and column 1 the checksum.
  std::vector<std::optional<std::string>> row(const std::string& q) {
    auto c = open_backup_connection(config_, password_);
    EXPECT_TRUE(c) << c.error();
    if (!c) return {};
    auto r = query_first_row(*c, q);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : BackupRow{};
  }

  // A database `name` with table t of `rows` rows.
  void seed(const std::string& name, int rows) {
    // For two rows this builds "(1, 'r1'),(2, 'r2')". At least one row is needed, since VALUES
    // with nothing after it is a syntax error.
    std::string values;
    for (int i = 1; i <= rows; ++i) {
      values += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) + ", 'r" +
                std::to_string(i) + "')";
    }
    // The leading DROP removes what an earlier run that ended midway may have left on the server.
    ASSERT_EQ(sql({"DROP DATABASE IF EXISTS " + name, "CREATE DATABASE " + name,
                   "CREATE TABLE " + name + ".t (id INT PRIMARY KEY, s VARCHAR(20))",
                   "INSERT INTO " + name + ".t VALUES " + values}),
              "");
  }
  // Results are ignored: this is cleanup, and with IF EXISTS a name that was not created does no
  // harm.
  void drop(const std::vector<std::string>& names) {
    for (const auto& n : names) sql({"DROP DATABASE IF EXISTS `" + n + "`"});
  }

  BackupRequest backup_of(const std::string& database) {
    BackupRequest r;
    r.connection = config_;
    r.password = password_;
    r.folder = tmp_.path() / "bk";
    r.scope = scope::Schemas{{database}};
    // BackupRetries relies on this number: its first retry message says 8 threads, and the later
    // ones say 2.
    r.options.threads = 8;
    return r;
  }
  // Carries no rename and no mode. Tests set those on the result; a test that leaves rename_to
  // unset is aiming at the dump's own schema name.
  RestoreRequest restore_of(const fs::path& dump) {
    RestoreRequest r;
    r.connection = config_;
    r.password = password_;
    r.dump_path = dump;
    return r;
  }

  // Waits for the end, calling `each` with every new snapshot.
  JobSnapshot finish(const std::shared_ptr<BackupJob>& job,
                     const std::function<void(const JobSnapshot&)>& each = {}) {
    // An upper limit for a job that hangs. It uses the steady clock, so a change of the system
    // time can't shorten or lengthen it.
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    uint64_t seen = 0;
    for (;;) {
      // The version is read before the snapshot. If the job changes in between, the next pass sees
      // a newer version and reports again. Read the other way round, that change could be marked
      // as seen while the callback had been given the older state.
      const uint64_t v = job->version.load();
      auto s = job_status_snapshot(*job);
      // This runs before the status check below, so the callback can also receive the closing
      // snapshot. Callbacks that care about the running phase test for it themselves.
      if (v != seen && each) each(s);
      seen = v;
      if (s.status != JobStatus::Running) return s;
      if (std::chrono::steady_clock::now() > deadline) {
        // Reported without ending the test, because finish has to return a value. The caller gets
        // a snapshot that is still Running, and its own status check then fails too.
        ADD_FAILURE() << "the job did not end; phase " << s.phase;
        return s;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  // Looks the job up in the history by record id, and gives nullopt when no run has that id.
  std::optional<RunRecord> record_of(const JobSnapshot& s) {
    for (const auto& r : history_runs()) {
      if (r.id == s.record_id) return r;
    }
    return std::nullopt;
  }

  size_t shell_runs() {
    std::istringstream in(read_file(tmp_.path() / "record.jsonl"));
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) n += !line.empty();
    return n;
  }

  // A sealed dump of `database` made by a backup job.
  fs::path dumped(const std::string& database) {
    // A failed backup is reported here, and the caller then gets an empty path if the job set
    // none.
    auto s = finish(spawn_backup_job(backup_of(database)));
    EXPECT_EQ(s.status, JobStatus::Completed) << s.error.value_or("");
    return s.path.value_or(fs::path());
  }

  // The order of these members matters. They are destroyed in reverse, so the environment
  // variables are restored before the folders they point into are removed.
  TempDataDir data_;
  TempDir tmp_;
  std::string url_;
  ConnectionConfig config_;
  std::string password_;
  std::optional<ScopedEnv> shell_, record_, scenario_, history_;
  int scenarios_ = 0;
};

TEST_F(EngineLive, BackupIsVerifiedSealedAndRecorded) {
  seed("w53_bk", 3);
  // One row per chunk makes three chunks of the three rows. The pause keeps the dump running long
  // enough for finish, which polls every 20 ms, to see more than one size on disk.
  scenario({{"rows_per_chunk", 1}, {"chunk_sleep", 0.8}});
  std::vector<uint64_t> sizes;
  auto job = spawn_backup_job(backup_of("w53_bk"));
  EXPECT_EQ(job->title, "Back up conn · w53_bk");
  auto s = finish(job, [&](const JobSnapshot& x) {
    // The closing snapshot is left out, so the growth checked below has to be visible while the
    // job still runs.
    if (x.disk_bytes && x.status == JobStatus::Running) sizes.push_back(*x.disk_bytes);
  });
  ASSERT_EQ(s.status, JobStatus::Completed) << s.error.value_or("");
  ASSERT_TRUE(s.note);
  EXPECT_TRUE(s.note->starts_with("Verified: 3 chunks present, 3 decoded (")) << *s.note;
  // Counts what the seal should cover. The manifest is left out because a file can't contain its
  // own hash, and the number in the note must agree with this count.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(*s.path))
    files += e.path().filename() != "@.quarn-manifest.json";
  EXPECT_TRUE(s.note->ends_with("3 rows in 1 table; " + std::to_string(files) +
                                " files sealed with SHA-256."))
      << *s.note;
  ASSERT_TRUE(s.path);
  EXPECT_EQ(s.path->parent_path(), tmp_.path() / "bk");
  EXPECT_TRUE(s.path->filename().string().starts_with("conn-w53_bk-")) << *s.path;
  EXPECT_TRUE(fs::exists(*s.path / "@.quarn-manifest.json"));
  // Dumps are written under the partial name and take their final name after verification, so a
  // finished job must not leave the partial folder beside the result.
  EXPECT_FALSE(fs::exists(partial_path(*s.path)));
  ASSERT_FALSE(sizes.empty());
  EXPECT_GT(*std::max_element(sizes.begin(), sizes.end()), sizes.front());  // it grew

  // The history entry must tell the same story as the snapshot: same path, same note, and a log
  // file named after the record's id in the data folder.
  auto rec = record_of(s);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->status, RunStatus::Succeeded);
  EXPECT_EQ(rec->backend, "mysqlsh");
  EXPECT_EQ(rec->scope, "w53_bk");
  EXPECT_EQ(rec->path, s.path->string());
  EXPECT_EQ(rec->rows, 3u);
  EXPECT_EQ(rec->message, s.note);
  EXPECT_EQ(rec->log_path, (data_.data_dir() / "backup-logs" / (rec->id + ".log")).string());
  // The saved log has to hold the shell's own output and must not contain the connection's
  // password.
  EXPECT_NE(read_file(*rec->log_path).find("Writing DDL - done"), std::string::npos);
  EXPECT_EQ(read_file(*rec->log_path).find(password_), std::string::npos);
  drop({"w53_bk"});
}

TEST_F(EngineLive, BackupRetries) {
  seed("w53_rt", 2);
  // Shrinks the real waits to a hundredth, so 10, 20 and 30 s take 0.6 s in all. The log messages
  // still give the unscaled seconds.
  set_backup_retry_scale(0.01);
  // A connection lost on every attempt: four runs, waits of 10, 20, 30 s.
  scenario({{"steps",
             {{{"out",
                "QUARN_ERROR MySQL Error 2013 (HY000): Lost connection to MySQL server "
                "during query"}},
              {{"exit", 1}}}}});
  auto s = finish(spawn_backup_job(backup_of("w53_rt")));
  EXPECT_EQ(s.status, JobStatus::Failed);
  // The first attempt and three retries.
  EXPECT_EQ(shell_runs(), 4u);
  EXPECT_TRUE(has_line(s, "Connection dropped — retrying in 10 s with 8 threads (attempt 1 of 3)"));
  // The first retry keeps the requested 8 threads; from the second on the job goes down to 2.
  EXPECT_TRUE(has_line(s, "Connection dropped — retrying in 20 s with 2 threads (attempt 2 of 3)"));
  EXPECT_TRUE(has_line(s, "Connection dropped — retrying in 30 s with 2 threads (attempt 3 of 3)"));
  // The error is the shell's message without the QUARN_ERROR marker that the scenario prints
  // before it.
  EXPECT_EQ(s.error, "MySQL Error 2013 (HY000): Lost connection to MySQL server during query");
  EXPECT_EQ(record_of(s)->status, RunStatus::Failed);

  // A lock failure once: one retry without the consistency check.
  scenario({{"once",
             {{"file", (tmp_.path() / "once").string()},
              {"steps",
               {{{"out", "QUARN_ERROR MySQL Error 1105: Unable to lock tables for backup"}},
                {{"exit", 1}}}}}}});
  s = finish(spawn_backup_job(backup_of("w53_rt")));
  ASSERT_EQ(s.status, JobStatus::Completed) << s.error.value_or("");
  // Two more than the 4 from the first job: the run that failed to lock and its one retry.
  EXPECT_EQ(shell_runs(), 6u);
  EXPECT_TRUE(
      s.note->starts_with("The server was busy while locking, so the extra consistency "
                          "check was skipped. InnoDB tables are from one consistent "
                          "snapshot. Grant RELOAD (or BACKUP_ADMIN) to avoid this. "
                          "Verified: "))
      << *s.note;
  EXPECT_TRUE(has_line(s, "Retrying without the lock consistency check"));

  // A stop during the wait: Stopped, nothing left behind.
  set_backup_retry_scale(1.0);
  // With the full scale in place the first wait lasts 10 s, ample time for the 20 ms polling to
  // see the phase and ask for a stop while the job is waiting.
  scenario(
      {{"steps",
        {{{"out", "QUARN_ERROR MySQL Error 2006: MySQL server has gone away"}}, {{"exit", 1}}}}});
  auto job = spawn_backup_job(backup_of("w53_rt"));
  bool stopped = false;
  s = finish(job, [&](const JobSnapshot& x) {
    if (!stopped && x.phase.starts_with("Connection dropped")) {
      request_stop(*job);
      stopped = true;
    }
  });
  // A stop is not an error: the job ends as Stopped with no error text, and the history stores it
  // as Cancelled. The snapshot still names a path, but nothing may exist there.
  EXPECT_EQ(s.status, JobStatus::Stopped);
  EXPECT_FALSE(s.error);
  EXPECT_FALSE(fs::exists(*s.path));
  EXPECT_EQ(record_of(s)->status, RunStatus::Cancelled);

  // Failed verification keeps the ".partial" folder for inspection.
  scenario({{"truncate_chunks", true}});
  s = finish(spawn_backup_job(backup_of("w53_rt")));
  EXPECT_EQ(s.status, JobStatus::Failed);
  ASSERT_TRUE(s.path);
  // The dump never reached its final name, so the folder can't be mistaken for a finished backup.
  // Both rows are in a single chunk here, and the two problems in the error below are both about
  // that chunk.
  EXPECT_TRUE(s.path->string().ends_with(".partial"));
  EXPECT_TRUE(fs::exists(*s.path));
  EXPECT_EQ(s.note, "Kept the unverified dump at " + s.path->string() + " for inspection.");
  // Each emptied chunk is empty and decodes to 0 bytes.
  EXPECT_EQ(s.error, "Verification failed: 2 problems, first: chunk w53_rt@t@@0.tsv.zst is empty");
  drop({"w53_rt"});
}

TEST_F(EngineLive, RestoreRenamedReplacedAndRefusedWithTriggers) {
  seed("w53_src", 3);
  const fs::path dump = dumped("w53_src");
  drop({"w53_src_r"});
  auto r = restore_of(dump);
  r.options.rename_to = "w53_src_r";
  auto job = spawn_restore_job(r);
  EXPECT_EQ(job->title, "Restore " + dump.filename().string() + " → conn");
  auto s = finish(job);
  ASSERT_EQ(s.status, JobStatus::Completed) << s.error.value_or("");
  EXPECT_TRUE(has_line(s, "Row counts match the dump for all 1 table"));
  EXPECT_TRUE(has_line_starting(s, "Dump verified: "));
  // Equal checksums show that the rows themselves match, which a row count alone would not.
  EXPECT_EQ(row("CHECKSUM TABLE w53_src.t")[1], row("CHECKSUM TABLE w53_src_r.t")[1]);
  auto rec = record_of(s);
  EXPECT_EQ(rec->kind, RunKind::Restore);
  EXPECT_EQ(rec->target_schemas, std::vector<std::string>{"w53_src_r"});
  EXPECT_EQ(rec->rows, 3u);

  // Replace: the dump's tables swapped in, the current ones kept aside.
  ASSERT_EQ(sql({"INSERT INTO w53_src.t VALUES (4, 'later')"}), "");
  r = restore_of(dump);
  r.options.mode = RestoreMode::replace;
  s = finish(spawn_restore_job(r));
  ASSERT_EQ(s.status, JobStatus::Completed) << s.error.value_or("");
  ASSERT_TRUE(s.note);
  const std::string head =
      "Replaced `w53_src` atomically. The previous tables are kept in `w53_src__old_";
  EXPECT_TRUE(s.note->starts_with(head)) << *s.note;
  EXPECT_TRUE(s.note->ends_with("`: drop it once you're satisfied.")) << *s.note;
  // Cuts the kept schema's name out of the note. "w53_src__old_" is the last 13 characters of
  // head, and 14 more characters of suffix follow it before the closing backquote. The name is
  // needed for the count below and for cleanup.
  const std::string old = s.note->substr(head.size() - 13, 13 + 14);
  EXPECT_EQ(row("SELECT COUNT(*) FROM w53_src.t")[0], "3");
  EXPECT_EQ(row("SELECT COUNT(*) FROM `" + old + "`.t")[0], "4");
  // The backslashes make the underscores literal, since a bare underscore in LIKE matches any
  // character. Zero means the temporary schema used for loading was removed after the swap.
  EXPECT_EQ(row("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE "
                "'w53\\_src\\_\\_tmp\\_%'")[0],
            "0");
  EXPECT_EQ(record_of(s)->message, s.note);

  // A trigger on the target: nothing is moved.
  ASSERT_EQ(sql({"CREATE TRIGGER w53_src.tr BEFORE INSERT ON w53_src.t FOR EACH ROW SET NEW.s = "
                 "NEW.s"}),
            "");
  // Brings the target back to 4 rows. A swap would leave the dump's 3, so the count of 4 after the
  // failed job proves that the target was left alone.
  ASSERT_EQ(sql({"INSERT INTO w53_src.t VALUES (9, 'nine')"}), "");
  // The request still has mode replace from the step above. The job loads and verifies the copy
  // first, which is why the error can name the temporary schema that holds it.
  s = finish(spawn_restore_job(r));
  EXPECT_EQ(s.status, JobStatus::Failed);
  EXPECT_TRUE(
      s.error->starts_with("Tables with triggers can't be moved between databases. The "
                           "verified copy is in `w53_src__tmp_"))
      << *s.error;
  EXPECT_TRUE(s.error->ends_with("`; `w53_src` was not touched.")) << *s.error;
  EXPECT_EQ(row("SELECT COUNT(*) FROM w53_src.t")[0], "4");
  // The refused replace leaves its temporary schema on the server. The same function gives its
  // name from the dump and the schema, so the test can drop it.
  const std::string tmp = temp_schema_name(dump, "w53_src");
  drop({"w53_src", "w53_src_r", old, tmp});
}

// A table larger than the chunk size is dumped in ranges of its key, on
// several threads at once: no row may be lost or doubled at a range's edge,
// and a table keyed otherwise stays one chunk.
TEST_F(EngineLive, ChunkedDumpRestoresEveryRow) {
  drop({"w53_ck", "w53_ck_r"});
  // The seq_1_to_N tables come from MariaDB's Sequence engine. Its column is unsigned, so it is
  // cast before 1500 is subtracted; the keys run from -1499 to 1500. Each eleventh string ends in
  // a comma, tab, newline, backslash and x, characters that a text format has to escape, and each
  // fifth n is NULL.
  ASSERT_EQ(
      sql({"CREATE DATABASE w53_ck",
           "CREATE TABLE w53_ck.t (id BIGINT PRIMARY KEY, s VARCHAR(200), n INT)",
           // Every key from below zero, so each range edge is a row; NULLs and bytes
           // the format must carry.
           "INSERT INTO w53_ck.t SELECT CAST(seq AS SIGNED) - 1500, CONCAT(REPEAT('r', seq % 150), "
           "IF(seq % 11 = 0, ',\\t\\n\\\\x', '')), IF(seq % 5 = 0, NULL, seq) "
           "FROM seq_1_to_3000",
           "CREATE TABLE w53_ck.k (name VARCHAR(20) PRIMARY KEY, v INT)",
           "INSERT INTO w53_ck.k SELECT CONCAT('k', seq), seq FROM seq_1_to_50",
           "ANALYZE TABLE w53_ck.t, w53_ck.k"}),
      "");
  auto b = backup_of("w53_ck");
  // The strings alone average about 75 bytes over 3000 rows, some 220 KB, so this size has to
  // split table t into clearly more than the 4 chunks tested below.
  b.options.bytes_per_chunk = "16k";
  b.options.full_verify = true;
  auto s = finish(spawn_backup_job(b));
  ASSERT_EQ(s.status, JobStatus::Completed) << s.error.value_or("");
  const fs::path dump = *s.path;
  auto done = json::parse(read_file(dump / "@.done.json"));
  size_t t_chunks = 0, k_chunks = 0;
  // Chunk files are named after schema and table, so the prefix tells which table each belongs to.
  // The comparison adds 1 when it is true and 0 otherwise.
  for (const auto& [name, bytes] : done["chunkFileBytes"].items()) {
    t_chunks += name.starts_with("w53_ck@t@");
    k_chunks += name.starts_with("w53_ck@k@");
  }
  EXPECT_GT(t_chunks, 4u);
  EXPECT_EQ(k_chunks, 1u);
  // The doubled @ is MySQL Shell's mark for a table's last chunk. With number 0 it is the first as
  // well, so the whole table is in this file.
  EXPECT_TRUE(done["chunkFileBytes"].contains("w53_ck@k@@0.tsv.zst"));
  EXPECT_EQ(done["tableRows"]["w53_ck"]["t"], 3000);
  EXPECT_EQ(done["tableRows"]["w53_ck"]["k"], 50);

  auto r = restore_of(dump);
  r.options.rename_to = "w53_ck_r";
  auto rs = finish(spawn_restore_job(r));
  ASSERT_EQ(rs.status, JobStatus::Completed) << rs.error.value_or("");
  EXPECT_TRUE(has_line(rs, "Row counts match the dump for all 2 tables"));
  // A lost row and a doubled one would cancel out in the row counts above; the checksums would
  // still differ.
  EXPECT_EQ(row("CHECKSUM TABLE w53_ck.t")[1], row("CHECKSUM TABLE w53_ck_r.t")[1]);
  EXPECT_EQ(row("CHECKSUM TABLE w53_ck.k")[1], row("CHECKSUM TABLE w53_ck_r.k")[1]);
  drop({"w53_ck", "w53_ck_r"});
}

TEST_F(EngineLive, AnInterruptedRestoreResumes) {
  seed("w53_rs", 6);
  // Six rows make six chunks, so the number of rows in the target shows how many chunks were
  // loaded.
  scenario({{"rows_per_chunk", 1}});
  const fs::path dump = dumped("w53_rs");
  drop({"w53_rs_r", "w53_rs_s"});
  auto r = restore_of(dump);
  r.options.rename_to = "w53_rs_r";
  // Set after the dump is made, so it acts on the restore alone. The load dies with three of the
  // six chunks in, hence the 3 rows below.
  scenario({{"die_after_chunks", 3}});
  auto s = finish(spawn_restore_job(r));
  EXPECT_EQ(s.status, JobStatus::Failed);
  EXPECT_TRUE(s.error->ends_with(" Progress was saved: you can resume.")) << *s.error;
  auto info = read_dump_info(dump);
  // Saved progress is looked up by dump, target connection and restore options. A resume therefore
  // needs the same request, and the second job below reuses r unchanged.
  EXPECT_TRUE(has_restore_progress(*info, config_, r.options));
  EXPECT_EQ(row("SELECT COUNT(*) FROM w53_rs_r.t")[0], "3");

  // Otherwise the resumed run would again be told to die after three chunks.
  no_scenario();
  s = finish(spawn_restore_job(r));
  ASSERT_EQ(s.status, JobStatus::Completed) << s.error.value_or("");
  EXPECT_TRUE(has_line(s, "Resuming: chunks finished earlier are skipped"));
  EXPECT_TRUE(has_line(s, "Row counts match the dump for all 1 table"));
  // Three rows from the interrupted run and three from the resumed one.
  EXPECT_EQ(row("SELECT COUNT(*) FROM w53_rs_r.t")[0], "6");
  EXPECT_FALSE(has_restore_progress(*info, config_, r.options));  // removed after success

  // A stop while loading: progress kept for Resume.
  r.options.rename_to = "w53_rs_s";
  // Slows the load so that polling can see it at work. The restore goes to a new name, so no
  // earlier progress applies to it.
  scenario({{"load_sleep", 0.7}});
  auto job = spawn_restore_job(r);
  s = finish(job, [&](const JobSnapshot& x) {
    // A non-empty working list means that loading has begun, so the stop falls in the middle of
    // the load. The flag on the job keeps the request from being repeated on later snapshots.
    if (!job->stop_requested && !x.working.empty()) request_stop(*job);
  });
  EXPECT_EQ(s.status, JobStatus::Stopped);
  EXPECT_FALSE(s.error);
  EXPECT_EQ(s.note, "Stopped. Progress was saved: Resume continues from the last finished chunk.");
  auto rec = record_of(s);
  EXPECT_EQ(rec->status, RunStatus::Cancelled);
  EXPECT_EQ(rec->message, s.note);
  drop({"w53_rs", "w53_rs_r", "w53_rs_s"});
}

// A dropped connection is resumed while the load moves on; the same
// statement dropping the same way a second time ends the run with the
// shell's text, the server's reason when the shell printed one, and the
// resume hint as a sentence of its own.
TEST_F(EngineLive, DroppedConnectionsAreResumedOnlyWhileTheLoadMoves) {
  seed("w67_rt", 3);
  // Chunks 0, 1 and 2 hold one row each, so the row count in each case equals the number of chunks
  // loaded.
  scenario({{"rows_per_chunk", 1}});
  const fs::path dump = dumped("w67_rt");
  // Waits of 5 and 15 s become 5 and 15 ms, while the log lines keep the unscaled numbers.
  set_backup_retry_scale(0.001);
  // One scenario with what it must lead to. An error of nullopt means that none may be set, runs
  // counts the shell's starts for this restore alone, and waits lists every retry message in
  // order.
  struct Case {
    const char* name;
    json scenario;
    JobStatus status;
    std::optional<std::string> error;
    size_t runs;
    const char* rows;
    std::vector<std::string> waits;
    std::optional<std::string> reason_line;
  };
  const std::string gone = "MySQL Error 2006 (HY000): Server has gone away";
  const std::string packet =
      "MySQL Error 1153 (08S01): Got a packet bigger than "
      "'max_allowed_packet' bytes";
  // In the first case chunk 0 loads and chunk 1 fails, the resumed run fails on chunk 1 again, and
  // the job gives up: 2 runs, 1 row, 1 wait. With drop_after_chunks at 1, each run gets one chunk
  // further, so the third completes all 3 rows after waits of 5 and 15 s. A shell ended by a
  // signal does not count as a dropped connection, so it is not resumed and has no wait.
  const Case cases[] = {
      {"same chunk, same error",
       {{"fail_chunk", {{"table", "t"}, {"chunk", 1}, {"error", gone}}}},
       JobStatus::Failed,
       gone + ". Progress was saved: you can resume.",
       2,
       "1",
       {"Connection dropped — resuming in 5 s (attempt 1 of 5)"},
       std::nullopt},
      {"the server's reason shown",
       {{"fail_chunk", {{"table", "t"}, {"chunk", 2}, {"error", gone}, {"cause", packet}}}},
       JobStatus::Failed,
       gone + ". The server's reason: " + packet + ". Progress was saved: you can resume.",
       2,
       "2",
       {"Connection dropped — resuming in 5 s (attempt 1 of 5)"},
       "The server's reason: " + packet},
      {"each drop one chunk further",
       {{"drop_after_chunks", 1}},
       JobStatus::Completed,
       std::nullopt,
       3,
       "3",
       {"Connection dropped — resuming in 5 s (attempt 1 of 5)",
        "Connection dropped — resuming in 15 s (attempt 2 of 5)"},
       std::nullopt},
      {"a killed shell",
       {{"die_after_chunks", 1}},
       JobStatus::Failed,
       "mysqlsh exited with signal 9. Progress was saved: you can resume.",
       1,
       "1",
       {},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drop({"w67_rt_r"});
    // Emptied for each case, so the runs of the dump and of earlier cases don't enter the count.
    write_file(tmp_.path() / "record.jsonl", "");
    scenario(c.scenario);
    auto r = restore_of(dump);
    r.options.rename_to = "w67_rt_r";
    // All cases restore the same dump under the same name. Progress saved by the previous case
    // would otherwise apply here and its chunks would be skipped, although the database has just
    // been dropped.
    r.options.reset_progress = true;
    auto s = finish(spawn_restore_job(r));
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(shell_runs(), c.runs);
    EXPECT_EQ(row("SELECT COUNT(*) FROM w67_rt_r.t")[0], c.rows);
    std::vector<std::string> waits;
    for (const auto& l : s.log) {
      if (l.text.starts_with("Connection dropped")) waits.push_back(l.text);
    }
    // Compares the full list, so an extra, missing or misplaced retry message fails the case.
    EXPECT_EQ(waits, c.waits);
    if (c.reason_line) {
      EXPECT_TRUE(std::any_of(s.log.begin(), s.log.end(), [&](const JobLogLine& l) {
        return l.text == *c.reason_line && l.level == 1;
      }));
    }
  }
  drop({"w67_rt", "w67_rt_r"});
}

// The stand-in loads as MySQL Shell does: foreign-key checks off, so a child
// table that sorts before its parent is created and filled first; views
// written with the dump and created last, pointing at the loaded tables
// under the new name, a view on a view among them.
TEST_F(EngineLive, ChildTablesBeforeParentsAndViewsAreLoaded) {
  drop({"w67_fk", "w67_fk_r"});
  // The names set the order: a_child sorts before the b_parent it references, and the view a_two
  // before the v_pairs it reads. Loading in plain name order would meet each dependent object
  // first.
  ASSERT_EQ(sql({"CREATE DATABASE w67_fk",
                 "CREATE TABLE w67_fk.b_parent (id INT PRIMARY KEY, name VARCHAR(20)) "
                 "ENGINE=InnoDB",
                 "CREATE TABLE w67_fk.a_child (id INT PRIMARY KEY, parent_id INT NOT NULL, "
                 "CONSTRAINT fk_parent FOREIGN KEY (parent_id) REFERENCES w67_fk.b_parent (id)) "
                 "ENGINE=InnoDB",
                 "INSERT INTO w67_fk.b_parent VALUES (1, 'one'), (2, 'two')",
                 "INSERT INTO w67_fk.a_child VALUES (10, 1), (11, 2), (12, 2)",
                 "CREATE VIEW w67_fk.v_pairs AS SELECT c.id, p.name FROM w67_fk.a_child c JOIN "
                 "w67_fk.b_parent p ON p.id = c.parent_id",
                 "CREATE VIEW w67_fk.a_two AS SELECT id FROM w67_fk.v_pairs WHERE name = 'two'"}),
            "");
  const fs::path dump = dumped("w67_fk");
  auto r = restore_of(dump);
  r.options.rename_to = "w67_fk_r";
  auto s = finish(spawn_restore_job(r));
  ASSERT_EQ(s.status, JobStatus::Completed) << s.error.value_or("");
  // Views are not counted here: the database has two tables and two views.
  EXPECT_TRUE(has_line(s, "Row counts match the dump for all 2 tables"));
  EXPECT_EQ(row("CHECKSUM TABLE w67_fk.a_child")[1], row("CHECKSUM TABLE w67_fk_r.a_child")[1]);
  EXPECT_EQ(row("CHECKSUM TABLE w67_fk.b_parent")[1], row("CHECKSUM TABLE w67_fk_r.b_parent")[1]);
  // The checksums cover rows only, so the foreign key itself is looked up under the new schema
  // name.
  EXPECT_EQ(row("SELECT COUNT(*) FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE "
                "CONSTRAINT_SCHEMA = 'w67_fk_r' AND REFERENCED_TABLE_NAME = 'b_parent'")[0],
            "1");
  EXPECT_EQ(row("SELECT GROUP_CONCAT(TABLE_NAME ORDER BY TABLE_NAME) FROM "
                "information_schema.VIEWS WHERE TABLE_SCHEMA = 'w67_fk_r'")[0],
            "a_two,v_pairs");
  // The copies read the loaded tables: a row added to the source is not seen.
  ASSERT_EQ(sql({"INSERT INTO w67_fk.a_child VALUES (13, 2)"}), "");
  // The new child row 13 has parent 2, so a view still reading the source schema would give
  // "11,12,13".
  EXPECT_EQ(row("SELECT GROUP_CONCAT(id ORDER BY id) FROM w67_fk_r.a_two")[0], "11,12");
  EXPECT_EQ(row("SELECT GROUP_CONCAT(CONCAT(id, name) ORDER BY id) FROM w67_fk_r.v_pairs")[0],
            "10one,11two,12two");
  drop({"w67_fk", "w67_fk_r"});
}

// A view whose DEFINER is another account: the preflight names it, with
// what to do, before the start; a restore by an account that may not set
// that DEFINER loads every table and the views it may create, then ends
// saying which loaded and which did not.
TEST_F(EngineLive, AViewDefinedByAnotherAccountIsNamedBeforeAndAfterTheLoad) {
  drop({"w67_def", "w67_def_r"});
  // Each view reads a table of its own, so v_mine can be created and queried whether or not
  // v_owned exists.
  ASSERT_EQ(sql({"CREATE DATABASE w67_def", "CREATE TABLE w67_def.t (id INT PRIMARY KEY)",
                 "INSERT INTO w67_def.t VALUES (1), (2)",
                 "CREATE TABLE w67_def.u (id INT PRIMARY KEY)", "INSERT INTO w67_def.u VALUES (3)",
                 "CREATE VIEW w67_def.v_owned AS SELECT id FROM w67_def.t",
                 "CREATE VIEW w67_def.v_mine AS SELECT id FROM w67_def.u"}),
            "");
  const fs::path dump = dumped("w67_def");
  auto r = restore_of(dump);
  r.options.rename_to = "w67_def_r";
  // Runs the preflight against the target and keeps the items whose title mentions DEFINER, so
  // other findings don't affect the counts. It reads the connection and options from r as they are
  // at the time of the call.
  auto definer_items = [&](const DumpInfo& info) {
    std::vector<PreflightItem> items;
    auto target = preflight_target_checks(r.connection, r.password, info, r.options, items, true);
    EXPECT_TRUE(target) << target.error();
    std::erase_if(
        items, [](const PreflightItem& i) { return i.title.find("DEFINER") == std::string::npos; });
    return items;
  };
  auto info = read_dump_info(dump);
  ASSERT_TRUE(info) << info.error();
  ASSERT_EQ(info->databases.size(), 1u);
  EXPECT_EQ(info->databases[0].view_list.size(), 2u);
  // Views defined by the restoring account itself: nothing to say.
  EXPECT_TRUE(definer_items(*info).empty());

  // As a dump from a server where another account defined one of them
  // (the test account may not set another DEFINER: it has no SET USER).
  fs::path view_file;
  // The view's definition is in a file of its own, found by its ending because the schema name
  // comes before it.
  for (const auto& e : fs::directory_iterator(dump)) {
    if (e.path().filename().string().ends_with("@v_owned.sql")) view_file = e.path();
  }
  ASSERT_FALSE(view_file.empty());
  std::string ddl = read_file(view_file);
  // The definer as the dump writes it. This needs a test account defined for host %; with another
  // host the text is not found and the assertion below prints the file's contents.
  const std::string mine = "DEFINER=`" + config_.user + "`@`%`";
  const auto at = ddl.find(mine);
  ASSERT_NE(at, std::string::npos) << ddl;
  ddl.replace(at, mine.size(), "DEFINER=`quarn_w67_owner`@`localhost`");
  write_file(view_file, ddl);
  // The edited file no longer matches the hash in the seal, so the manifest is written again;
  // otherwise the restore would fail verification before it reached the views.
  ASSERT_TRUE(write_manifest(dump, 2));
  // The earlier info was read before the edit and still describes the old definer.
  info = read_dump_info(dump);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(foreign_definer_objects(*info, config_.user, "%"),
            std::vector<std::string>{"`w67_def`.`v_owned`"});

  // Before the start: the object, why, and what to do.
  const auto items = definer_items(*info);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "1 object's DEFINER can't be set by " + config_.user + "@%");
  // A warning does not prevent the restore, so the job below starts and loads whatever this
  // account may create.
  EXPECT_EQ(items[0].status, PreflightStatus::warning);
  // rfind with position 0 tests the beginning only, so 0 means that the detail starts with this
  // text.
  EXPECT_EQ(items[0].detail.rfind("`w67_def`.`v_owned` is defined by another account", 0), 0u)
      << items[0].detail;
  EXPECT_NE(items[0].detail.find("SET USER"), std::string::npos) << items[0].detail;
  EXPECT_NE(items[0].detail.find("DEFINER = CURRENT_USER"), std::string::npos) << items[0].detail;

  // After the load: every table and the view it may create, and which did not come back.
  auto s = finish(spawn_restore_job(r));
  // A view that could not be created makes the whole job Failed even though all the tables are in.
  // The error therefore lists what was loaded before it gives the server's error.
  ASSERT_EQ(s.status, JobStatus::Failed);
  ASSERT_TRUE(s.error);
  EXPECT_EQ(s.error->rfind("All 2 tables loaded into `w67_def_r`. Views created: "
                           "`w67_def_r`.`v_mine`. Views not created: `w67_def_r`.`v_owned`. "
                           "MySQL Error 1227",
                           0),
            0u)
      << *s.error;
  EXPECT_TRUE(s.error->ends_with("Progress was saved: you can resume.")) << *s.error;
  EXPECT_EQ(row("SELECT COUNT(*) FROM w67_def_r.t")[0], "2");
  EXPECT_EQ(row("SELECT COUNT(*) FROM w67_def_r.v_mine")[0], "1");

  // A load that stops before its tables are in says MySQL Shell's text alone.
  drop({"w67_def_r"});
  // Without this the progress saved by the previous run would skip the chunks of the database that
  // was just dropped.
  r.options.reset_progress = true;
  // The first chunk of t fails, so not all tables are in, and the summary of tables and views must
  // be absent from the error.
  scenario({{"fail_chunk", {{"table", "t"}, {"chunk", 0}, {"error", "MySQL Error 1114: full"}}}});
  s = finish(spawn_restore_job(r));
  ASSERT_EQ(s.status, JobStatus::Failed);
  EXPECT_EQ(s.error, "MySQL Error 1114: full. Progress was saved: you can resume.");
  no_scenario();
  drop({"w67_def", "w67_def_r"});
}

// A chunk larger than the server's max_allowed_packet is loaded in
// statements that fit it.
TEST_F(EngineLive, ChunksLargerThanTheServersPacketLoad) {
  drop({"w67_pk", "w67_pk_r"});
  // The limit is read from the server, so the table is sized to fit whatever value the server is
  // set to.
  const auto packet = row("SELECT @@GLOBAL.max_allowed_packet")[0];
  ASSERT_TRUE(packet);
  const uint64_t max_packet = std::stoull(*packet);
  // Rows of 4 KiB, half again as many bytes as one packet holds.
  const uint64_t rows = max_packet * 3 / 2 / 4096 + 1;
  ASSERT_EQ(sql({"CREATE DATABASE w67_pk",
                 "CREATE TABLE w67_pk.t (id INT PRIMARY KEY, s VARCHAR(4096)) ENGINE=InnoDB",
                 "INSERT INTO w67_pk.t SELECT seq, REPEAT(CHAR(65 + seq % 26), 4096) FROM "
                 "seq_1_to_" +
                     std::to_string(rows)}),
            "");
  auto b = backup_of("w67_pk");
  b.options.bytes_per_chunk = "";  // one chunk for the table
  auto bs = finish(spawn_backup_job(b));
  ASSERT_EQ(bs.status, JobStatus::Completed) << bs.error.value_or("");
  auto done = json::parse(read_file(*bs.path / "@.done.json"));
  // These two checks guard the test's own premise. With several chunks, or one that fits in a
  // packet, the restore would pass without having to split anything.
  ASSERT_EQ(done["chunkFileBytes"].size(), 1u);
  // The figure counts the data before compression: rows of a single repeated letter would compress
  // to far less than one packet.
  EXPECT_GT(done["chunkFileBytes"].begin().value().get<uint64_t>(), max_packet);

  auto r = restore_of(*bs.path);
  r.options.rename_to = "w67_pk_r";
  auto s = finish(spawn_restore_job(r));
  ASSERT_EQ(s.status, JobStatus::Completed) << s.error.value_or("");
  EXPECT_EQ(row("SELECT COUNT(*) FROM w67_pk_r.t")[0], std::to_string(rows));
  EXPECT_EQ(row("CHECKSUM TABLE w67_pk.t")[1], row("CHECKSUM TABLE w67_pk_r.t")[1]);
  // A load that hit the limit and was resumed would add a run, so the count also shows that it
  // succeeded at the first attempt.
  EXPECT_EQ(shell_runs(), 2u);  // the dump and one load
  drop({"w67_pk", "w67_pk_r"});
}

// A real backup whose seal is deleted: the history knows it was sealed, so
// it fails verification; once nothing records it, it is a dump made
// outside, unsealed. Neither is loaded without the override, and with it
// the restore goes through and says what it trusted.
TEST_F(EngineLive, ADumpThatLostItsSealIsNotRestoredWithoutTheOverride) {
  seed("w53_us", 3);
  const fs::path dump = dumped("w53_us");
  ASSERT_TRUE(fs::exists(dump / "@.quarn-manifest.json"));
  ASSERT_TRUE(fs::remove(dump / "@.quarn-manifest.json"));
  drop({"w53_us_r"});
  auto r = restore_of(dump);
  r.options.rename_to = "w53_us_r";
  // Includes the run that made the dump. The two refused restores below must leave the count
  // unchanged.
  const size_t runs_before = shell_runs();
  const std::string refusal = "Restoring it needs the explicit “restore anyway” override.";

  // First refusal: the seal is gone, but the history still has the backup that was sealed at this
  // path.
  auto s = finish(spawn_restore_job(r));
  EXPECT_EQ(s.status, JobStatus::Failed);
  EXPECT_EQ(s.error,
            "The dump failed verification (@.quarn-manifest.json is missing: the backup "
            "history records this dump as sealed). " +
                refusal);
  // Removes the backup's entry alone, picked by kind and path. The failed restore has its own
  // entry, which stays.
  for (const auto& run : history_runs()) {
    if (run.kind == RunKind::Backup && run.path == dump.string()) {
      ASSERT_TRUE(forget_run(run.id));
    }
  }
  // Forgotten by the history, its name still says the program wrote it.
  s = finish(spawn_restore_job(r));
  EXPECT_EQ(s.status, JobStatus::Failed);
  EXPECT_EQ(s.error,
            "The dump failed verification (@.quarn-manifest.json is missing: Quarn wrote this "
            "dump and seals every dump it finishes). " +
                refusal);
  EXPECT_EQ(shell_runs(), runs_before);  // MySQL Shell never started
  // The refusal comes before anything is sent to the target, so not even an empty schema may
  // exist.
  EXPECT_EQ(row("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = "
                "'w53_us_r'")[0],
            "0");

  // The override lets the dump load but does not make it count as verified: the log gives the
  // reason it was doubted, and no "Dump verified" line may appear.
  r.allow_incomplete = true;
  s = finish(spawn_restore_job(r));
  ASSERT_EQ(s.status, JobStatus::Completed) << s.error.value_or("");
  EXPECT_TRUE(has_line(s,
                       "Restoring an unverified dump on request: @.quarn-manifest.json is "
                       "missing: Quarn wrote this dump and seals every dump it finishes"));
  EXPECT_FALSE(has_line_starting(s, "Dump verified: "));
  EXPECT_EQ(row("CHECKSUM TABLE w53_us.t")[1], row("CHECKSUM TABLE w53_us_r.t")[1]);
  drop({"w53_us_r"});

  // With no sign of the program at all it is MySQL Shell's own: it restores
  // without the override, saying that nothing vouches for its files.
  const fs::path shell_dump = dump.parent_path() / "from-mysql-shell";
  // The folder's name was the last sign that the program wrote this dump. The new name has the
  // same parent, so the rename stays on one file system.
  fs::rename(dump, shell_dump);
  // A new request, since the dump's path has changed. It also leaves the override from the step
  // above behind.
  auto plain = restore_of(shell_dump);
  plain.options.rename_to = "w53_us_r";
  s = finish(spawn_restore_job(plain));
  ASSERT_EQ(s.status, JobStatus::Completed) << s.error.value_or("");
  EXPECT_TRUE(has_line(s,
                       "Written outside Quarn: this dump's files can't be checked against a "
                       "seal."));
  // The files are still decoded, which shows they can be read. All three rows are in one chunk,
  // hence the count of 1.
  EXPECT_TRUE(has_line_starting(s, "Dump verified: 1 chunks decoded (no Quarn manifest"));
  EXPECT_FALSE(has_line_starting(s, "Restoring an unverified dump"));
  EXPECT_EQ(row("CHECKSUM TABLE w53_us.t")[1], row("CHECKSUM TABLE w53_us_r.t")[1]);
  drop({"w53_us", "w53_us_r"});
}

TEST_F(EngineLive, LockedTargets) {
  seed("w53_lk", 1);
  const fs::path dump = dumped("w53_lk");
  auto r = restore_of(dump);
  // The connection's name is quoted in the refusal messages, so the tests can see that they speak
  // of the restore's target.
  r.connection.name = "Prod";
  r.connection.environment = Environment::Production;
  auto s = finish(spawn_restore_job(r));
  EXPECT_EQ(s.error,
            "“Prod” is a Production connection: unlock it with the typed confirmation first.");
  // A dry run writes nothing, so it passes on a Production connection that has not been unlocked.
  r.options.dry_run = true;
  r.options.rename_to = "w53_lk_dry";
  s = finish(spawn_restore_job(r));
  ASSERT_EQ(s.status, JobStatus::Completed) << s.error.value_or("");
  EXPECT_EQ(
      s.note,
      "Dry run passed: MySQL Shell checked the dump against the target; nothing was written.");
  EXPECT_EQ(row("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = "
                "'w53_lk_dry'")[0],
            "0");
  r.options.dry_run = false;
  // With the Production lock out of the way, the read-only setting is what refuses the job.
  // Unlocking does not override it; it has to be cleared in the connection's settings.
  r.unlocked = true;
  r.connection.read_only = true;
  s = finish(spawn_restore_job(r));
  EXPECT_EQ(s.error, "“Prod” is read-only: clear “Read-only” in its settings to restore into it.");
  drop({"w53_lk"});
}

TEST_F(EngineLive, EveryRunningJobKeepsTheMachineAwake) {
  seed("w53_ka", 4);
  // Four chunks with a pause on each keep both jobs running long enough to overlap while the
  // threads are counted.
  scenario({{"rows_per_chunk", 1}, {"chunk_sleep", 0.5}});
  auto a = spawn_backup_job(backup_of("w53_ka"));
  auto second = backup_of("w53_ka");
  // Both jobs dump the same database, so their folder names begin alike. Separate parents keep
  // their files apart.
  second.folder = tmp_.path() / "bk2";
  auto b = spawn_backup_job(second);
  auto listed = running_jobs();
  // The list holds the job objects themselves, so the comparison is by identity, and both must be
  // listed as soon as spawning returns.
  EXPECT_NE(std::find(listed.begin(), listed.end(), a), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), b), listed.end());
  size_t most = 0;
  // Samples for at most 100 rounds of 20 ms, about 2 s, and keeps the highest count, since the
  // second job's thread may start a little later than the first.
  for (int i = 0; i < 100 && job_status_snapshot(*a).status == JobStatus::Running; ++i) {
    most = std::max(most, keep_awake_threads());
    std::this_thread::sleep_for(20ms);
  }
  // Exactly two: each running job has a keep-awake thread of its own, so the end of one job can't
  // let the machine sleep under the other.
  EXPECT_EQ(most, 2u);
  EXPECT_EQ(finish(a).status, JobStatus::Completed);
  EXPECT_EQ(finish(b).status, JobStatus::Completed);
  // A job's thread may last slightly longer than its Running status, so it gets up to about 2 s to
  // go before the count must be zero.
  for (int i = 0; i < 100 && keep_awake_threads() != 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(keep_awake_threads(), 0u);
  drop({"w53_ka"});
}

}  // namespace
