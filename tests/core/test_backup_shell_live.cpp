// MySQL Shell runs and the preflight checks against the MariaDB test server,
// with the stand-in of tests/fixtures/mysqlsh in MySQL Shell's place.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/backup/db.h"
#include "core/backup/preflight.h"
#include "core/backup/shell.h"
#include "core/backup/shell_output.h"
#include "core/runtime.h"
#include "core/url.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace quarn::core;
using quarn::test::read_file;
using quarn::test::TempDataDir;
using quarn::test::TempDir;
using quarn::test::write_file;
using json = nlohmann::json;

// Sets an environment variable, or unsets it when given nullopt, and puts the former state back on
// destruction. The tests steer the code under test through such variables, so an override has to
// end with its scope or it would reach the next test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied into a string because the pointer from getenv need not survive the
    // setenv below. A variable that was not set leaves old_ empty, and the destructor then unsets
    // the name instead of giving it an empty value.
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
  // Only the pointer is kept, so the name has to outlive the object; the callers here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

std::string standin() { return std::string(std::getenv("QUARN_FIXTURES")) + "/mysqlsh/mysqlsh"; }

// The url stays beside the parsed config because sql() connects by url, while the code under test
// takes the config and the password.
struct Server {
  ConnectionConfig config;
  std::string password;
  std::string url;
};

// The test server's connection, without a default database.
std::optional<Server> server_of(const std::string& url) {
  auto p = parse_connection_url(url);
  if (!p) return std::nullopt;
  // The default database is dropped and TLS is off with mode Prefer, which is what the command
  // line test expects to see as --ssl-mode=PREFERRED. The url in the result is left as it came in,
  // so sql() still uses its original settings.
  p->config.database.clear();
  p->config.tls = false;
  p->config.ssl_mode = SslMode::Prefer;
  return Server{p->config, p->password, url};
}

std::vector<json> records(const fs::path& file) {
  std::vector<json> out;
  std::istringstream in(read_file(file));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(json::parse(line));
  }
  return out;
}

// Copies the texts out under state_mutex, since a run on another thread may be adding lines. The
// caller can then search the copy without holding the lock.
std::vector<std::string> log_texts(BackupJob& job) {
  std::lock_guard l(job.state_mutex);
  std::vector<std::string> out;
  for (const auto& line : job.state.log) out.push_back(line.text);
  return out;
}

bool has_line(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class ShellLive : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* u = std::getenv("QUARN_TEST_MYSQL_URL");
    // An empty url counts as unset. Without a server the tests are skipped, unless
    // QUARN_REQUIRE_SERVERS is set, which turns the skip into a failure so that a run meant to
    // cover them can't pass without them. Both macros return from SetUp, and the test body doesn't
    // run.
    if (u == nullptr || *u == '\0') {
      if (std::getenv("QUARN_REQUIRE_SERVERS")) FAIL() << "QUARN_TEST_MYSQL_URL is not set";
      GTEST_SKIP() << "QUARN_TEST_MYSQL_URL is not set";
    }
    server_ = *server_of(u);
    shell_.emplace("QUARN_MYSQLSH", standin());
    record_.emplace("QUARN_MYSQLSH_RECORD", (tmp_.path() / "record.jsonl").string());
    // No scenario by default, even if the caller's environment has one. The tests that dump and
    // load real rows rely on this.
    scenario_.emplace("QUARN_MYSQLSH_SCENARIO", std::nullopt);
  }

  void scenario(const json& s) {
    const fs::path p = tmp_.path() / ("scenario-" + std::to_string(++scenarios_) + ".json");
    write_file(p, s.dump());
    // The old override has to be undone before the next one is built. Otherwise the new one would
    // save the previous scenario's path as the value to restore, and leave it set after the test.
    scenario_.reset();
    scenario_.emplace("QUARN_MYSQLSH_SCENARIO", p.string());
  }

  // A run against the test server with a fresh job state and the given script. The log path is the
  // same for each run of a test, so the output of several runs meets in one run.log.
  MysqlshRun run_of(const std::string& script) {
    MysqlshRun r;
    r.job = new_backup_job_state(false, "test");
    r.server = server_.config;
    r.password = server_.password;
    r.script = script;
    r.log_path = data_.data_dir() / "backup-logs" / "run.log";
    return r;
  }

  std::string sql(std::vector<std::string> statements) {
    return quarn::test::run_sql(server_.url, std::move(statements));
  }

  // Reduces the folder listing to empty or one marker, as the tests only ask whether a script file
  // stayed behind.
  std::vector<std::string> scripts_left() {
    return quarn::test::list_dir(data_.data_dir() / "backup-scripts").empty()
               ? std::vector<std::string>{}
               : std::vector<std::string>{"left"};
  }

  TempDataDir data_;
  TempDir tmp_;
  Server server_;
  std::optional<ScopedEnv> shell_, record_, scenario_;
  int scenarios_ = 0;
};

// ---- Running ---------------------------------------------------------------

TEST_F(ShellLive, TheCommandLineThePasswordAndTheScript) {
  // The scripted run prints just the success marker, so nothing is dumped and the test can look at
  // how the shell was started.
  scenario({{"steps", {{{"out", "QUARN_RESULT_OK"}}}}});
  const fs::path dest = tmp_.path() / "qd" / "x";
  auto run = run_of(mysqlsh_dump_options(scope::Schemas{{"shop"}}, dest, DumpOptions{}));
  // A known password makes the recorded standard input predictable: "p" and a line end, checked
  // below.
  run.password = "p";
  auto outcome = run_mysqlsh_script(run);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->ok);
  auto rec = records(tmp_.path() / "record.jsonl");
  ASSERT_EQ(rec.size(), 1u);
  const auto argv = rec[0]["argv"].get<std::vector<std::string>>();
  // Thirteen fixed arguments, indexes 0 to 12, and then the script's path at index 13. The order
  // matters to the later tests too, which read the TLS and password flags by index.
  ASSERT_EQ(argv.size(), 14u);
  const std::vector<std::string> head = {"--js",
                                         "--quiet-start=2",
                                         "--save-passwords=never",
                                         "--log-level=4",
                                         "--host",
                                         server_.config.host,
                                         "--port",
                                         std::to_string(server_.config.port),
                                         "--user",
                                         server_.config.user,
                                         "--ssl-mode=PREFERRED",
                                         "--passwords-from-stdin",
                                         "--file"};
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 13), head);
  const fs::path script = argv[13];
  EXPECT_EQ(script.parent_path(), data_.data_dir() / "backup-scripts");
  EXPECT_TRUE(quarn::test::is_uuid_v4(script.stem().string())) << script;
  EXPECT_EQ(script.extension(), ".js");
  EXPECT_EQ(rec[0]["stdin"], "p\n");
  EXPECT_EQ(rec[0]["color"], "nocolor");
  // The script's text comes from the record, since the file itself is expected to be gone once the
  // run returns.
  const std::string text = rec[0]["script"];
  EXPECT_NE(text.find("\n  util.dumpSchemas([\"shop\"], \"" + dest.string() + "\", opts);\n"),
            std::string::npos)
      << text;
  EXPECT_FALSE(fs::exists(script));
  for (const auto& a : argv) EXPECT_EQ(a.find(server_.password), std::string::npos);

  // No password: no password flag's partner on standard input.
  run.password.clear();
  outcome = run_mysqlsh_script(run);
  ASSERT_TRUE(outcome);
  rec = records(tmp_.path() / "record.jsonl");
  ASSERT_EQ(rec.size(), 2u);
  // Index 11 is where --passwords-from-stdin stood in the first run. The two flags take each
  // other's place, and with --no-password nothing may be written to standard input.
  EXPECT_EQ(rec[1]["argv"][11], "--no-password");
  EXPECT_EQ(rec[1]["stdin"], "");
  EXPECT_TRUE(scripts_left().empty());
}

// Feeds the runner scripted output and exit states and checks the verdict and the message drawn
// from them. Success takes both the marker on standard output and exit code 0; either alone is a
// failure.
TEST_F(ShellLive, WhatThePipesSay) {
  struct Case {
    const char* what;
    json steps;
    bool ok;
    // The message expected in the outcome; nullopt means a successful run must carry none.
    std::optional<std::string> message;
  };
  // In the first case the worker's error wins over the later generic QUARN_ERROR line, and its
  // "ERROR: [Worker002]: " prefix is cut off. In the split case "QUARN_RES" and "ULT_OK" arrive on
  // standard output with a standard error line between them, so the marker is only found if each
  // pipe has its own line buffer. The last case makes a line of more than twice kMysqlshReadBytes,
  // which has to be put together from several reads without losing a byte.
  const std::vector<Case> cases = {
      {"worker error and generic marker",
       {{{"err",
          "ERROR: [Worker002]: Error while dumping chunk 3: MySQL Error 2013 (HY000): Lost "
          "connection to MySQL server during query"}},
        {{"out", "QUARN_ERROR Fatal error during dump"}},
        {{"exit", 1}}},
       false,
       "Error while dumping chunk 3: MySQL Error 2013 (HY000): Lost connection to MySQL server "
       "during query"},
      {"exit 0 without the marker",
       {{{"out", "done, I think"}}},
       false,
       "mysqlsh exited with exit code: 0"},
      {"marker split around a stderr line",
       {{{"raw", "QUARN_RES"}}, {{"err", "WARNING: noise"}}, {{"out", "ULT_OK"}}},
       true,
       std::nullopt},
      {"marker then exit 2",
       {{{"out", "QUARN_RESULT_OK"}}, {{"exit", 2}}},
       false,
       "mysqlsh exited with exit code: 2"},
      {"killed by a signal",
       {{{"out", "1 thds dumping - 5% (1 rows / 20 rows)"}}, {{"kill", 9}}},
       false,
       "mysqlsh exited with signal 9"},
      {"last line without a line end", {{{"raw", "QUARN_RESULT_OK"}}}, true, std::nullopt},
      {"an error longer than any read",
       {{{"err", "ERROR: MySQL Error 1 " + std::string(2 * kMysqlshReadBytes + 7, 'x')}},
        {{"exit", 1}}},
       false,
       "MySQL Error 1 " + std::string(2 * kMysqlshReadBytes + 7, 'x')},
  };
  for (const auto& c : cases) {
    scenario({{"steps", c.steps}});
    auto run = run_of("// not run\n");
    auto outcome = run_mysqlsh_script(run);
    // A shell run that fails is still a value here, with ok false and a message, so this holds for
    // the failing cases as well.
    ASSERT_TRUE(outcome) << c.what;
    EXPECT_EQ(outcome->ok, c.ok) << c.what;
    EXPECT_EQ(outcome->message, c.message) << c.what;
    EXPECT_FALSE(outcome->stopped);
  }
  // The raw copy of both pipes is in the run's log file.
  const std::string raw = read_file(data_.data_dir() / "backup-logs" / "run.log");
  EXPECT_NE(raw.find("WARNING: noise"), std::string::npos);
  EXPECT_NE(raw.find("QUARN_ERROR Fatal error during dump"), std::string::npos);
}

// Signal 0 delivers nothing and only asks whether the process exists. A child that has exited but
// was not waited for still exists, so false also shows that the runner reaped it.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST_F(ShellLive, StopInAStall) {
  for (bool ignore : {false, true}) {
    scenario({{"ignore_sigint", ignore},
              {"steps", {{{"out", "Running data dump using 4 threads."}}, {{"stall", true}}}}});
    auto run = run_of("// not run\n");
    run.hard_stop = std::chrono::seconds(ignore ? 2 : 60);
    // The lambda below takes a copy of run, so the test keeps its own handle on the shared job
    // state to watch it and to ask for the stop.
    auto job = run.job;
    // The run blocks until the shell ends, so it goes to another thread while this one waits for
    // the right moment to stop it.
    auto task = db_runtime().spawn_blocking([run] { return run_mysqlsh_script(run); });
    // The phase turns to "Dumping data" once the runner has read the scripted "Running data dump"
    // line. Waiting for it makes sure the stop meets a started shell in its stall. The inner block
    // frees the lock before the sleep, or the runner could hardly get in to update the state.
    while (true) {
      {
        std::lock_guard l(job->state_mutex);
        if (job->state.phase == "Dumping data") break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    request_stop(*job);
    task.wait();
    const auto& outcome = task.get();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->stopped);
    EXPECT_FALSE(outcome->ok);
    const auto lines = log_texts(*job);
    const std::string stop_line =
        "Stopping: letting the chunks in flight finish so progress is saved (hard stop after " +
        std::string(ignore ? "2" : "60") + " s)";
    EXPECT_TRUE(has_line(lines, stop_line));
    auto rec = records(tmp_.path() / "record.jsonl");
    // The record holds a line for each round by now, so the last one belongs to the process just
    // stopped.
    const pid_t pid = rec.back()["pid"].get<int>();
    EXPECT_FALSE(alive(pid)) << (ignore ? "ignoring SIGINT" : "taking SIGINT");
    if (!ignore) {
      EXPECT_TRUE(has_line(lines, "ERROR: Interrupted by user"));
    }
  }
}

// Takes a database through dump, renamed load and a second load, with a name that would break out
// of a JavaScript string, an SQL string or a backtick identifier if any layer quoted it wrongly.
TEST_F(ShellLive, DumpAndLoadAnAwkwardName) {
  const std::string db = "a\"b`c'); w52";
  // The same name as an SQL identifier: wrapped in backticks, with the inner backtick doubled, so
  // b`c becomes b``c. The double and single quotes need no change there.
  const std::string q = "`a\"b``c'); w52`";
  ASSERT_EQ(sql({"DROP DATABASE IF EXISTS " + q, "CREATE DATABASE " + q,
                 "CREATE TABLE " + q + ".t (id INT PRIMARY KEY, s VARCHAR(20))",
                 "INSERT INTO " + q + ".t VALUES (1, 'one'), (2, NULL)"}),
            "");
  const fs::path dest = tmp_.path() / "dump";
  auto run = run_of(mysqlsh_dump_options(scope::Schemas{{db}}, dest, DumpOptions{}));
  auto dumped = run_mysqlsh_script(run);
  ASSERT_TRUE(dumped) << dumped.error().message;
  EXPECT_TRUE(dumped->ok) << dumped->message.value_or("");
  // MySQL Shell writes @.done.json as the last step of a dump, so its presence marks a complete
  // one.
  EXPECT_TRUE(fs::exists(dest / "@.done.json"));

  RestoreOptions o;
  o.rename_to = "w52 restored";
  // The target must not exist yet, as the load at the end of this test shows: the same load into
  // an existing copy is refused.
  ASSERT_EQ(sql({"DROP DATABASE IF EXISTS `w52 restored`"}), "");
  auto loaded = run_mysqlsh_script(run_of(mysqlsh_load_options(dest, tmp_.path() / "p.json", o)));
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->ok) << loaded->message.value_or("");
  auto c = open_backup_connection(server_.config, server_.password);
  ASSERT_TRUE(c) << c.error();
  auto rows = backup_query_strings(*c, "SELECT id, s FROM `w52 restored`.t ORDER BY id");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0][1], "one");
  // SQL NULL has to come back as nullopt, apart from an empty string or the text "NULL", after
  // passing through the dump files.
  EXPECT_EQ((*rows)[1][1], std::nullopt);
  // Loading again into the same name clashes, as the shell's own check does.
  auto again = run_mysqlsh_script(run_of(mysqlsh_load_options(dest, tmp_.path() / "p.json", o)));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->ok);
  EXPECT_EQ(again->message, "Duplicate objects found in destination database");
  sql({"DROP DATABASE IF EXISTS " + q, "DROP DATABASE IF EXISTS `w52 restored`"});
}

// TLS on: the chain and the host are checked on both paths; the test
// server's own certificate passes once it is a trust anchor.
TEST_F(ShellLive, TlsIsCheckedOnBothPaths) {
  const char* cert = std::getenv("QUARN_TEST_TLS_CERT");
  if (cert == nullptr) GTEST_SKIP() << "QUARN_TEST_TLS_CERT is not set";
  ConnectionConfig tls = server_.config;
  tls.tls = true;
  tls.trust_cert = true;  // relaxes nothing here
  scenario({{"steps", {{{"script", true}}}}});
  {
    // A trust store that can't be read must make the connection fail, not go ahead unchecked.
    ScopedEnv anchors("SSL_CERT_FILE", std::string("/nonexistent/anchors.pem"));
    EXPECT_FALSE(open_backup_connection(tls, server_.password));
  }
  {
    // With the variable unset the default anchors apply, and the test server's own certificate
    // isn't among them. Both the direct connection and the shell run have to refuse it, although
    // trust_cert is set.
    ScopedEnv anchors("SSL_CERT_FILE", std::nullopt);
    auto c = open_backup_connection(tls, server_.password);
    EXPECT_FALSE(c);
    auto run = run_of(
        mysqlsh_dump_options(scope::Schemas{{"nothing_w52"}}, tmp_.path() / "t1", DumpOptions{}));
    run.server = tls;
    auto outcome = run_mysqlsh_script(run);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(outcome->ok);
    ASSERT_TRUE(outcome->message);
    EXPECT_NE(outcome->message->find("certificate"), std::string::npos) << *outcome->message;
  }
  {
    ScopedEnv anchors("SSL_CERT_FILE", std::string(cert));
    auto c = open_backup_connection(tls, server_.password);
    ASSERT_TRUE(c) << c.error();
    auto cipher = backup_query_strings(*c, "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    ASSERT_TRUE(cipher);
    // Each status row is a name and a value. Ssl_cipher is empty on an unencrypted session, so a
    // value here proves that TLS is really in use.
    EXPECT_FALSE(cipher->at(0).at(1).value_or("").empty());
    ASSERT_EQ(sql({"CREATE DATABASE IF NOT EXISTS w52_tls_src"}), "");
    auto run = run_of(
        mysqlsh_dump_options(scope::Schemas{{"w52_tls_src"}}, tmp_.path() / "t2", DumpOptions{}));
    run.server = tls;
    auto outcome = run_mysqlsh_script(run);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->ok) << outcome->message.value_or("");
    auto rec = records(tmp_.path() / "record.jsonl");
    const auto argv = rec.back()["argv"].get<std::vector<std::string>>();
    // Index 10 held --ssl-mode=PREFERRED without TLS. The --ssl-ca argument follows it, so the
    // password flag moves on by one place.
    EXPECT_EQ(argv[10], "--ssl-mode=VERIFY_IDENTITY");
    ASSERT_TRUE(argv[11].starts_with("--ssl-ca="));
    EXPECT_EQ(rec.back()["ca"], read_file(cert));
    // The private copy of the anchors goes with the script.
    EXPECT_FALSE(fs::exists(argv[11].substr(9)));
    sql({"DROP DATABASE IF EXISTS w52_tls_src"});
  }
}

// ---- Preflight -------------------------------------------------------------

std::vector<std::string> titles(const std::vector<PreflightItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.title);
  return out;
}

// Finds the first item whose title starts with the prefix, or nullptr. The pointer goes into the
// given vector, so it must not be used after that vector is assigned or cleared, which several
// tests do between checks.
const PreflightItem* find_item(const std::vector<PreflightItem>& items, std::string_view prefix) {
  for (const auto& i : items) {
    if (i.title.starts_with(prefix)) return &i;
  }
  return nullptr;
}

// For titles that open with a varying figure, such as the amount of free disk space, where a
// prefix can't match.
bool any_title_has(const std::vector<PreflightItem>& items, std::string_view part) {
  for (const auto& i : items) {
    if (i.title.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST_F(ShellLive, SourcePreflight) {
  // Dropping first clears what an earlier run may have left, because a failed ASSERT leaves the
  // test before its final DROP. One InnoDB and one MyISAM table give two tables in all and exactly
  // one non-transactional one. ANALYZE TABLE refreshes the statistics of the table that holds
  // rows.
  ASSERT_EQ(sql({"DROP DATABASE IF EXISTS w52_shop", "CREATE DATABASE w52_shop",
                 "CREATE TABLE w52_shop.t (id INT PRIMARY KEY) ENGINE=InnoDB",
                 "CREATE TABLE w52_shop.legacy (id INT) ENGINE=MyISAM",
                 "INSERT INTO w52_shop.legacy VALUES (1), (2)", "ANALYZE TABLE w52_shop.legacy"}),
            "");
  // None of these folders exist yet; the check is expected to create the whole chain.
  const fs::path dest = tmp_.path() / "qd" / "new" / "deeper";
  auto items = preflight_source_checks(dest, server_.config, server_.password,
                                       scope::Schemas{{"w52_shop"}}, DumpOptions{});
  EXPECT_TRUE(fs::is_directory(dest));
  const auto* engines = find_item(items, "1 non-transactional table");
  ASSERT_NE(engines, nullptr) << ::testing::PrintToString(titles(items));
  EXPECT_EQ(engines->title, "1 non-transactional table");
  EXPECT_TRUE(engines->detail.starts_with("w52_shop.legacy (MyISAM). They are only consistent"));
  EXPECT_EQ(engines->status, PreflightStatus::warning);
  const auto* tool = find_item(items, "MySQL Shell found");
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->detail, standin());
  const auto* size = find_item(items, "2 tables, ~");
  ASSERT_NE(size, nullptr) << ::testing::PrintToString(titles(items));
  EXPECT_TRUE(size->title.ends_with(" of data")) << size->title;
  EXPECT_TRUE(size->detail.starts_with("Estimated dump size ")) << size->detail;
  EXPECT_TRUE(size->detail.ends_with(" (zstd)")) << size->detail;
  // The test account has RELOAD on *.*.
  EXPECT_EQ(find_item(items, "No RELOAD or BACKUP_ADMIN"), nullptr);
  EXPECT_NE(find_item(items, "Avoid schema changes during the dump"), nullptr);
  EXPECT_TRUE(any_title_has(items, " free on the destination disk"));
  // Items come sorted by status, highest enum value first, so each must be at least as high as the
  // one after it.
  for (size_t i = 1; i < items.size(); ++i) {
    EXPECT_GE(static_cast<int>(items[i - 1].status), static_cast<int>(items[i].status));
  }

  DumpOptions loose;
  // Without a consistent snapshot the advice about schema changes gives way to a warning about the
  // snapshot itself; the two don't appear together.
  loose.consistent = false;
  items = preflight_source_checks(dest, server_.config, server_.password,
                                  scope::Schemas{{"w52_shop"}}, loose);
  EXPECT_NE(find_item(items, "Not a consistent snapshot"), nullptr);
  EXPECT_EQ(find_item(items, "Avoid schema changes during the dump"), nullptr);

  // An empty scope: the server rejects the statement.
  items = preflight_source_checks(dest, server_.config, server_.password, scope::Schemas{{}},
                                  DumpOptions{});
  const std::string where = server_.config.host + ":" + std::to_string(server_.config.port);
  // A statement the server rejects is reported under the same title as a failed connection, and it
  // comes first in the list.
  ASSERT_NE(find_item(items, "Can't connect to " + where), nullptr);
  EXPECT_EQ(items.front().title, "Can't connect to " + where);
  sql({"DROP DATABASE IF EXISTS w52_shop"});
}

TEST_F(ShellLive, SourcePreflightFailures) {
  const std::string where = server_.config.host + ":" + std::to_string(server_.config.port);
  ScopedEnv missing("QUARN_MYSQLSH", std::string("/nonexistent/mysqlsh"));
  ScopedEnv path("PATH", std::string("/nonexistent"));
  auto items = preflight_source_checks(tmp_.path() / "d", server_.config, "wrong password",
                                       scope::Instance{}, DumpOptions{});
  ASSERT_GE(items.size(), 3u) << ::testing::PrintToString(titles(items));
  EXPECT_EQ(items[0].title, "MySQL Shell missing");
  EXPECT_EQ(items[1].title, "Can't connect to " + where);
  EXPECT_EQ(items[1].status, PreflightStatus::blocking);
  EXPECT_NE(items[1].detail.find("denied"), std::string::npos) << items[1].detail;
  // The item's text may be shown to the user, so the password must not appear in it.
  EXPECT_EQ(items[1].detail.find("wrong password"), std::string::npos);
  // The destination is still checked when the shell is missing and the login fails; one failure
  // doesn't hide the others.
  EXPECT_TRUE(items[2].title.ends_with(" free on the destination disk"));

  // A folder that exists but takes no file, and one that can't be made.
  write_file(tmp_.path() / "file", "x");
  // Neither path depends on file permissions, so the check fails for root too: /proc takes no new
  // files, and the other path has a regular file as its parent.
  for (const fs::path& bad : {fs::path("/proc"), tmp_.path() / "file" / "under"}) {
    auto checks = tool_and_destination_checks(bad);
    ASSERT_EQ(checks.size(), 2u) << bad;
    EXPECT_EQ(checks[1].title, "Destination isn't writable") << bad;
    EXPECT_EQ(checks[1].detail, bad.string());
  }
}

// A refused login or connect reads as MySQL Shell reports it in a backup or
// restore run, the server's code and text first, with the advice after it,
// on both sides' checks.
TEST_F(ShellLive, ConnectFailuresShowTheServersTextThenTheAdvice) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  // The port stays 0, so bind picks a free one and getsockname reads it back. The socket is closed
  // without ever listening, which leaves a port number that refuses connections.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t closed = ntohs(a.sin_port);
  ::close(fd);  // nothing listens there now

  const std::string user = server_.config.user;
  struct Case {
    const char* what;
    std::string password;
    uint16_t port;
    std::string head;    // the server's or library's own text
    std::string advice;  // what follows it
  };
  const Case cases[] = {
      {"wrong password", "wrong password", server_.config.port,
       "MySQL Error 1045 (28000): Access denied for user '" + user + "'@'",
       ": wrong user name or password."},
      {"no password", "", server_.config.port,
       "MySQL Error 1045 (28000): Access denied for user '" + user + "'@'",
       ": no password was sent. Enter the password and try again."},
      {"nothing listening", server_.password, closed,
       "MySQL Error 2002 (HY000): Can't connect to server on '127.0.0.1' (111)",
       ". Connection refused: nothing is listening on that host and port. Is the server running, "
       "and is the port right?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionConfig config = server_.config;
    config.port = c.port;
    const std::string where = config.host + ":" + std::to_string(config.port);
    auto source = preflight_source_checks(tmp_.path() / "d", config, c.password, scope::Instance{},
                                          DumpOptions{});
    const auto* item = find_item(source, "Can't connect to " + where);
    ASSERT_NE(item, nullptr) << ::testing::PrintToString(titles(source));
    EXPECT_EQ(item->status, PreflightStatus::blocking);
    std::vector<PreflightItem> target_items;
    // The dump summary and options are empty, since the checks are expected to end at the failed
    // connection and return its text as the error.
    auto target = preflight_target_checks(config, c.password, DumpSummary{}, RestoreOptions{},
                                          target_items, true);
    ASSERT_FALSE(target);
    for (const std::string& text : {item->detail, target.error()}) {
      EXPECT_TRUE(text.starts_with(c.head)) << text;
      EXPECT_TRUE(text.ends_with(c.advice)) << text;
      // Searching for an empty string always succeeds at position 0, so the case without a
      // password has to be left out.
      if (!c.password.empty()) {
        EXPECT_EQ(text.find(c.password), std::string::npos);
      }
    }
    EXPECT_EQ(item->detail, target.error());
    // Only the login cases use the real port, and only they have this middle part. It joins the
    // server's text to the advice: for a wrong password it reads "' (using password: YES). Access
    // denied for " and then the user and "@".
    if (c.port == server_.config.port) {
      // "… (using password: YES). Access denied for quarn@host: wrong …"
      const std::string used = c.password.empty() ? "NO" : "YES";
      const size_t at =
          item->detail.find("' (using password: " + used + "). Access denied for " + user + "@");
      EXPECT_NE(at, std::string::npos) << item->detail;
    }
  }
}

// A server that takes the connection and never answers.
TEST_F(ShellLive, SilentServerTimesOut) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The kernel completes the handshake for a listening socket even if nobody calls accept. The
  // connection therefore succeeds, and the client is left waiting for a greeting that never comes.
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ConnectionConfig silent = server_.config;
  silent.port = ntohs(a.sin_port);
  // The listener has to stay open during the attempt; closed earlier, the port would refuse the
  // connection and the timeout would not be tested.
  auto c = open_backup_connection(silent, "x");
  ::close(fd);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "Timed out connecting to 127.0.0.1:" + std::to_string(silent.port));
}

TEST_F(ShellLive, SchemaSizes) {
  // A schema with nothing but a view must still be listed, with 0 tables and 0 bytes, since a view
  // is not a table and stores no data.
  ASSERT_EQ(sql({"DROP DATABASE IF EXISTS w52_sizes", "CREATE DATABASE w52_sizes",
                 "CREATE VIEW w52_sizes.v AS SELECT 1 AS x"}),
            "");
  auto sizes = list_schema_sizes(server_.config, server_.password);
  ASSERT_TRUE(sizes) << sizes.error();
  bool found = false, mysql = false;
  for (const auto& s : *sizes) {
    if (s.name == "w52_sizes") {
      found = true;
      EXPECT_EQ(s.tables, 0u);
      EXPECT_EQ(s.bytes, 0u);
      EXPECT_FALSE(s.system);
    }
    if (s.name == "information_schema") mysql = s.system;
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(mysql);
  auto c = open_backup_connection(server_.config, server_.password);
  ASSERT_TRUE(c);
  // A query without rows is a success with an empty row, so callers can tell it from an error.
  auto none = query_first_row(*c, "SELECT 1 FROM DUAL WHERE 1 = 0");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  sql({"DROP DATABASE IF EXISTS w52_sizes"});
}

// Checks the target side of a restore in replace mode against a database that exists, then with a
// trigger in it, then with a second database in the dump. Each step changes which advice about the
// swap is given.
TEST_F(ShellLive, TargetChecksOfAReplace) {
  ASSERT_EQ(sql({"DROP DATABASE IF EXISTS w52_tshop", "CREATE DATABASE w52_tshop",
                 "CREATE TABLE w52_tshop.t (id INT PRIMARY KEY)"}),
            "");
  auto c = open_backup_connection(server_.config, server_.password);
  ASSERT_TRUE(c);
  // The dump summary below takes its host name and port from the server itself, which makes the
  // target count as the server the backup came from.
  auto who = query_first_row(*c, "SELECT @@hostname, @@port");
  ASSERT_TRUE(who);
  DumpSummary dump;
  dump.path = tmp_.path() / "dump";
  dump.data_bytes = 1000;
  dump.complete = true;
  dump.server_version = "10.11.6-MariaDB";
  dump.hostname = who->at(0);
  dump.port = static_cast<uint16_t>(backup_row_u64(*who, 1));
  dump.databases = {{"w52_tshop", 1, 0, 0, 0, 0}};
  RestoreOptions o;
  o.mode = RestoreMode::replace;
  std::vector<PreflightItem> items;
  auto info = preflight_target_checks(server_.config, server_.password, dump, o, items, true);
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->server_uuid.empty());  // MariaDB has none
  EXPECT_NE(find_item(items, "local_infile is ON"), nullptr)
      << ::testing::PrintToString(titles(items));
  const auto* exists = find_item(items, "`w52_tshop` already exists");
  ASSERT_NE(exists, nullptr);
  EXPECT_EQ(exists->status, PreflightStatus::warning);
  const auto* swap = find_item(items, "Replace is a safe swap");
  ASSERT_NE(swap, nullptr) << ::testing::PrintToString(titles(items));
  const std::string temp = temp_schema_name(dump.path, "w52_tshop");
  EXPECT_TRUE(temp.starts_with("w52_tshop__tmp_"));
  // The temporary name is the database name, "__tmp_" and six more characters. It is derived from
  // the dump's path and the database name, so the test can compute it and look for it in the
  // item's text.
  EXPECT_EQ(temp.size(), std::string("w52_tshop__tmp_").size() + 6);
  EXPECT_NE(swap->detail.find("`" + temp + "`"), std::string::npos) << swap->detail;
  EXPECT_NE(find_item(items, "Same server as the backup"), nullptr);
  EXPECT_NE(find_item(items, "Connected to MySQL "), nullptr);
  EXPECT_EQ(find_item(items, "Server is read-only"), nullptr);
  // The test server is local: its data folder's disk is weighed.
  EXPECT_TRUE(any_title_has(items, " free on the server's disk"))
      << ::testing::PrintToString(titles(items));

  // The trigger assigns a column to itself, so it changes nothing; it only has to exist. MySQL and
  // MariaDB refuse to rename a table with triggers into another database, which is the step a swap
  // depends on.
  ASSERT_EQ(sql({"CREATE TRIGGER w52_tshop.tr BEFORE INSERT ON w52_tshop.t FOR EACH ROW SET "
                 "NEW.id = NEW.id"}),
            "");
  // An item left from the first call would spoil the check below that no safe swap is offered.
  // Clearing also ends the life of what exists and swap point to.
  items.clear();
  info = preflight_target_checks(server_.config, server_.password, dump, o, items, true);
  ASSERT_TRUE(info);
  EXPECT_NE(find_item(items, "Replace can't swap tables with triggers"), nullptr);
  EXPECT_EQ(find_item(items, "Replace is a safe swap"), nullptr);

  // Two targets: no swap at all.
  dump.databases.push_back({"w52_other", 0, 0, 0, 0, 0});
  items.clear();
  info = preflight_target_checks(server_.config, server_.password, dump, o, items, true);
  ASSERT_TRUE(info);
  EXPECT_NE(find_item(items, "Replace needs a single database"), nullptr);
  // The first database still has its trigger, but with two databases the swap is ruled out before
  // triggers matter, so only the single database item may appear.
  EXPECT_EQ(find_item(items, "Replace can't swap"), nullptr);
  sql({"DROP DATABASE IF EXISTS w52_tshop"});
}

}  // namespace
