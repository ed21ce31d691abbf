// MySQL Shell without a server: locating it, the version probe against the
// stand-in, the scripts of a dump and a load, and reading its output.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/backup/shell.h"
#include "core/backup/shell_output.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace quarn::core;
using quarn::test::TempDir;

// Sets environment variables for one test and puts the old values back.
class Env {
 public:
  // The old value is recorded before the write, because after setenv it can no longer be read
  // back. Setting one name several times in a test is fine, since save keeps the first record.
  void set(const char* name, const std::string& value) {
    save(name);
    ::setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    save(name);
    ::unsetenv(name);
  }
  // Runs at the end of the test body, also when a failed ASSERT returns early. A name that did not
  // exist before is unset again rather than left as an empty string, which is why saved_ holds
  // optionals.
  ~Env() {
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  // The first record of a name wins. With PATH set four times in a loop, the second to fourth
  // calls find it in saved_ and return, so the destructor restores the value from before the test
  // and not that of the third pass.
  void save(const char* name) {
    for (auto& s : saved_) {
      if (s.first == name) return;
    }
    // The pointer from getenv may go stale once setenv or unsetenv runs, so the text is copied
    // into a string here. Null means the name was not set and is kept as nullopt.
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The null check comes first because building a std::string from a null pointer is undefined.
// Without QUARN_FIXTURES the result is an empty string.
std::string standin() {
  const char* f = std::getenv("QUARN_FIXTURES");
  return f ? std::string(f) + "/mysqlsh/mysqlsh" : std::string();
}

// The mode is replaced as a whole, giving the owner read, write and execute and everyone else
// nothing. The write goes first, as there is no file to change the mode of before it.
void write_exec(const fs::path& p, const std::string& body) {
  quarn::test::write_file(p, body);
  fs::permissions(p, fs::perms::owner_all);
}

// ---- Locating --------------------------------------------------------------

TEST(BackupShell, TheVariableWinsAndIsMadeAbsolute) {
  // Declared before env and so destroyed after it: the environment no longer points into this
  // folder by the time the TempDir object goes.
  TempDir t;
  Env env;
  fs::create_directories(t.path() / "bin");
  write_exec(t.path() / "bin" / "mysqlsh", "#!/bin/sh\n");
  write_exec(t.path() / "mine", "#!/bin/sh\n");
  // PATH holds a runnable mysqlsh from the start. The first check therefore proves that the
  // variable takes precedence, and the later ones have a known file to fall back to.
  env.set("PATH", (t.path() / "bin").string());
  env.set("QUARN_MYSQLSH", (t.path() / "mine").string());
  EXPECT_EQ(*find_mysqlsh(), t.path() / "mine");
  // A folder or a missing file: the search goes on.
  env.set("QUARN_MYSQLSH", t.path().string());
  // The folder itself exists, so a mere test for existence would have accepted it. Falling through
  // to the PATH entry shows that the variable must name a file.
  EXPECT_EQ(*find_mysqlsh(), t.path() / "bin" / "mysqlsh");
  env.set("QUARN_MYSQLSH", "");
  EXPECT_EQ(*find_mysqlsh(), t.path() / "bin" / "mysqlsh");
  // A relative value names the file it named when it was read.
  const fs::path cwd = fs::current_path();
  fs::current_path(t.path());
  env.set("QUARN_MYSQLSH", "mine");
  auto found = find_mysqlsh();
  // The current folder belongs to the whole process, so it goes back before the ASSERT below,
  // which would otherwise leave the test early with later tests running in the temporary folder.
  fs::current_path(cwd);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->is_absolute());
  EXPECT_EQ(*found, t.path() / "mine");
}

TEST(BackupShell, TheCurrentFolderIsNeverSearched) {
  TempDir t;
  Env env;
  // A runnable bait in the folder that becomes the current one: a search that honours relative or
  // empty PATH entries would find it.
  write_exec(t.path() / "mysqlsh", "#!/bin/sh\n");
  env.unset("QUARN_MYSQLSH");
  const fs::path cwd = fs::current_path();
  fs::current_path(t.path());
  // Results are gathered while the current folder is changed and judged after it is put back.
  std::vector<std::optional<std::string>> found;
  // On POSIX an empty PATH entry stands for the current folder. The first value has one in front,
  // the second has two at the end, and the others name relative folders outright: a dot, bin and a
  // dot with a slash.
  for (const char* path : {":/nonexistent", "/nonexistent::", ".", "bin:./"}) {
    env.set("PATH", path);
    auto f = find_mysqlsh();
    found.push_back(f ? std::optional<std::string>(f->string()) : std::nullopt);
    // Checks the whole list of places to look, not just the one that answered, so a relative
    // candidate fails here even if an installed shell is found before it.
    for (const auto& c : mysqlsh_candidates()) EXPECT_TRUE(c.is_absolute()) << c;
  }
  fs::current_path(cwd);
  for (const auto& f : found) {
    // Only install folders under /opt and /usr/local could answer here.
    if (f) {
      // Finding a shell is no failure by itself, since the machine may have one installed. What
      // must not happen is that it came from the temporary folder, the parent of the bait.
      EXPECT_NE(fs::path(*f).parent_path(), t.path());
    }
  }
}

TEST(BackupShell, NotFoundSaysHowToInstall) {
  Env env;
  env.set("QUARN_MYSQLSH", "/nonexistent/mysqlsh");
  env.set("PATH", "/nonexistent");
  auto f = find_mysqlsh();
  // Emptying PATH and the variable does not hide a shell in the fixed install folders, so on such
  // a machine the error can't be provoked and the test is skipped.
  if (f) GTEST_SKIP() << "a MySQL Shell is installed at " << *f;
  EXPECT_TRUE(f.error().message.starts_with(
      "MySQL Shell (mysqlsh) was not found. Install MySQL Shell from "))
      << f.error().message;
  // The probe has to find the program before it can run it, and it hands on the locator's error
  // word for word instead of wrapping it in one of its own.
  auto probe = probe_mysqlsh_version();
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().message, f.error().message);
}

// ---- Version probe ---------------------------------------------------------

TEST(BackupShell, VersionOfTheStandIn) {
  Env env;
  env.set("QUARN_MYSQLSH", standin());
  env.unset("QUARN_MYSQLSH_SCENARIO");
  auto v = probe_mysqlsh_version();
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->version, "8.4.0");
  // The banner keeps its inner run of three spaces, while the version is just the single word
  // after Ver.
  EXPECT_EQ(v->text, "mysqlsh   Ver 8.4.0 for Linux on x86_64");
  EXPECT_EQ(v->path, fs::path(standin()));
}

TEST(BackupShell, VersionProbeCases) {
  TempDir t;
  Env env;
  // The last field is read by the value of ok: the expected version when true, the full error
  // message when false.
  struct Case {
    std::string script;
    bool ok;
    std::string version_or_message;
  };
  const fs::path sh = t.path() / "mysqlsh";
  // The version is the word that follows a word spelled exactly Ver. Without one, or with Ver as
  // the last word, the probe still succeeds and the version is empty; only the exit status makes
  // it fail. In the printf case the last character is the two UTF-8 bytes C5 85, and a split that
  // took byte 85 for the next-line control would cut it in half.
  const std::vector<Case> cases = {
      {"echo 'mysqlsh Ver 9.1.0' >&2", true, "9.1.0"},  // the banner on stderr only
      {"echo 'no version here'", true, ""},
      {"echo 'mysqlsh 8.0 Ver'", true, ""},
      {"echo 'mysqlsh Version 8 ver 9 VER 10'", true, ""},
      // Words split at any white space, never inside a character.
      {"printf 'mysqlsh\\342\\200\\203Ver 8.4\\305\\205\\n'", true, "8.4\xC5\x85"},
      {"exit 1", false, sh.string() + " failed: "},
      {"echo 'bad option' >&2; exit 3", false, sh.string() + " failed: bad option"},
  };
  env.set("QUARN_MYSQLSH", sh.string());
  for (const auto& c : cases) {
    // Each pass replaces the script at the same path, so the expected messages can contain that
    // path, and an answer remembered from an earlier pass would fail the next one.
    write_exec(sh, "#!/bin/sh\n" + c.script + "\n");
    auto v = probe_mysqlsh_version();
    ASSERT_EQ(bool(v), c.ok) << c.script;
    // The message is compared whole. For a silent exit 1 it ends right after the colon and space,
    // and for exit 3 the text from stderr follows without its newline.
    EXPECT_EQ(c.ok ? v->version : v.error().message, c.version_or_message) << c.script;
  }
  // A file that is no program.
  quarn::test::write_file(sh, "not a program");
  // The loop left the file executable. Taking the execute bit away makes starting it fail, which
  // is reported as "Can't run" and not as a program that ran and failed.
  fs::permissions(sh, fs::perms::owner_read | fs::perms::owner_write);
  auto v = probe_mysqlsh_version();
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().message.starts_with("Can't run " + sh.string() + ": "))
      << v.error().message;
}

// Signal 0 delivers nothing and only tests whether the process can be signalled. A process that
// has ended but has not been reaped by its parent still counts as alive here.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(BackupShell, AHangingVersionIsKilledAtTheDeadline) {
  TempDir t;
  Env env;
  const fs::path sh = t.path() / "mysqlsh";
  const fs::path pid = t.path() / "pid";
  // The child of the shell keeps the pipes open: the group must go.
  write_exec(sh, "#!/bin/sh\nsleep 60 &\necho $! > " + pid.string() + "\nwait\n");
  // The script writes the id of its background sleep to the pid file and then waits. The two
  // seconds given below must cover starting the shell and writing that file, or there is nothing
  // to read afterwards.
  env.set("QUARN_MYSQLSH", sh.string());
  auto v = probe_mysqlsh_version(std::chrono::seconds(2));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "mysqlsh --version timed out");
  const pid_t sleeper = std::stoi(quarn::test::read_file(pid));
  // The sleeper is a grandchild, so once its shell is gone some other process has to reap it, and
  // until then it looks alive. The loop allows 100 times 20 ms, about two seconds, and ends as
  // soon as the id is gone.
  for (int i = 0; i < 100 && alive(sleeper); ++i) ::usleep(20000);
  EXPECT_FALSE(alive(sleeper));
}

// The stand-in asleep for a minute: the default deadline ends it.
TEST(BackupShell, ASleepingStandInIsKilledAfterTwentySeconds) {
  TempDir t;
  Env env;
  const fs::path pid = t.path() / "pid";
  // The scenario makes the version call sleep for 60 seconds and names a file for the process id,
  // which the test reads back after the probe has given up.
  quarn::test::write_file(t.path() / "scenario.json",
                          "{\"version\": {\"sleep\": 60, \"pidfile\": \"" + pid.string() + "\"}}");
  env.set("QUARN_MYSQLSH", standin());
  env.set("QUARN_MYSQLSH_SCENARIO", (t.path() / "scenario.json").string());
  // No deadline is passed, so the default one applies and this test really takes that long.
  auto v = probe_mysqlsh_version();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "mysqlsh --version timed out");
  const pid_t child = std::stoi(quarn::test::read_file(pid));
  // There is no polling here, unlike in the test above: the process must be both killed and reaped
  // when the probe returns, since a zombie would still answer signal 0.
  EXPECT_FALSE(alive(child));
}

// ---- Scripts ---------------------------------------------------------------

TEST(BackupShell, ScriptTemplate) {
  nlohmann::ordered_json o = {{"b", 1}, {"a", "x"}};
  EXPECT_EQ(build_mysqlsh_script(o, "util.loadDump(\"/d\", opts)"),
            "const opts = {\"b\":1,\"a\":\"x\"};\n"
            "try {\n"
            "  util.loadDump(\"/d\", opts);\n"
            "  println(\"QUARN_RESULT_OK\");\n"
            "} catch (e) {\n"
            "  println(\"QUARN_ERROR \" + (e.message || String(e)));\n"
            "  throw e;\n"
            "}\n");
}

// Lines count from 1, and n must not go past the last line: a failed find gives npos, and adding 1
// wraps to 0, the start of the script. For a last line without a newline, the oversized length is
// cut by substr to what is left.
std::string line_of(const std::string& script, int n) {
  size_t start = 0;
  for (int i = 1; i < n; ++i) start = script.find('\n', start) + 1;
  return script.substr(start, script.find('\n', start) - start);
}

nlohmann::ordered_json options_of(const std::string& script) {
  const std::string first = line_of(script, 1);
  // The prefix "const opts = " is 13 characters and the closing semicolon is one more, hence 14.
  // For an object {"b":1} the line has 21 characters, and 21 - 14 leaves the 7 of the object.
  return nlohmann::ordered_json::parse(first.substr(13, first.size() - 14));
}

// Iterates in insertion order, so the comparisons with these lists pin the order of the options as
// well as which ones are present.
std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

TEST(BackupShell, ThreadCounts) {
  // A first argument of 0 means choose from the second: at least 2, 4 if the second is 0 too, and
  // 256 goes through uncapped. An explicit request ignores the second argument but is capped, so
  // 500 becomes 128 and 3 stays 3.
  EXPECT_EQ(mysqlsh_thread_count(0, 8), 8u);
  EXPECT_EQ(mysqlsh_thread_count(0, 2), 2u);
  EXPECT_EQ(mysqlsh_thread_count(0, 1), 2u);
  EXPECT_EQ(mysqlsh_thread_count(0, 0), 4u);
  EXPECT_EQ(mysqlsh_thread_count(0, 256), 256u);
  EXPECT_EQ(mysqlsh_thread_count(500, 8), 128u);
  EXPECT_EQ(mysqlsh_thread_count(3, 8), 3u);
}

TEST(BackupShell, DumpOptions) {
  DumpOptions o;
  o.threads = 4;
  o.compression = DumpCompression::Zstd;
  o.level = 3;
  o.bytes_per_chunk = " 128M ";
  // Three shapes of name. "a.b.c" is split at its first dot and each half quoted, giving schema a
  // and table b.c; a name that already holds a backtick goes through untouched; a plain name is
  // quoted without a schema in front.
  o.exclude_tables = {"a.b.c", "x`y", "orders"};
  auto s = mysqlsh_dump_options(scope::Schemas{{"shop"}}, "/t/qd/x", o);
  auto j = options_of(s);
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{
                            "threads", "consistent", "showProgress", "checksum", "compression",
                            "bytesPerChunk", "triggers", "routines", "events", "excludeTables"}));
  EXPECT_EQ(j["compression"], "zstd;level=3");
  EXPECT_EQ(j["bytesPerChunk"], "128M");
  EXPECT_EQ(j["excludeTables"], nlohmann::ordered_json({"`a`.`b.c`", "x`y", "`orders`"}));
  EXPECT_EQ(line_of(s, 3), "  util.dumpSchemas([\"shop\"], \"/t/qd/x\", opts);");

  // Only spaces count as no chunk size, so chunking is switched off and bytesPerChunk is left out.
  // The options object is not reset, so exclude_tables from above is still set.
  o.bytes_per_chunk = "  ";
  o.compression = DumpCompression::None;
  // A level has no meaning without compression, so the value below is expected to be plain "none"
  // with no level attached.
  o.level = 9;
  o.consistent = false;
  o.skip_consistency_checks = true;
  o.content = DumpContent::DdlOnly;
  o.max_rate = " 5M ";
  o.include_tables = {"shop.t"};
  s = mysqlsh_dump_options(scope::Tables{"shop", {"t", "u"}}, "/d", o);
  j = options_of(s);
  // This list also proves what is absent. The include and exclude tables add no key when the scope
  // already names its tables, there are no routines or events, and skipConsistencyChecks is
  // missing in this dump with consistent off, though the flag was set.
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"threads", "consistent", "showProgress",
                                                  "checksum", "compression", "chunking", "maxRate",
                                                  "ddlOnly", "triggers"}));
  EXPECT_EQ(j["compression"], "none");
  EXPECT_EQ(j["chunking"], false);
  EXPECT_EQ(line_of(s, 3), "  util.dumpTables(\"shop\", [\"t\",\"u\"], \"/d\", opts);");

  // Starts again from the defaults, so the users key checked below comes from dumping the whole
  // instance and not from an option set here.
  o = DumpOptions{};
  o.compression = DumpCompression::Gzip;
  o.level = 9;
  o.skip_consistency_checks = true;
  o.exclude_schemas = {"junk"};
  s = mysqlsh_dump_options(scope::Instance{}, "C:\\Backups\\x", o);
  j = options_of(s);
  EXPECT_EQ(j["compression"], "gzip;level=9");
  EXPECT_EQ(j["skipConsistencyChecks"], true);
  EXPECT_EQ(j["users"], true);
  EXPECT_EQ(j["excludeSchemas"], nlohmann::ordered_json({"junk"}));
  // JSON doubles each backslash of the Windows path, and this C++ literal doubles them once more:
  // the script holds two where the path has one.
  EXPECT_EQ(line_of(s, 3), "  util.dumpInstance(\"C:\\\\Backups\\\\x\", opts);");
}

TEST(BackupShell, LoadOptions) {
  RestoreOptions o;
  o.threads = 2;
  // The surrounding spaces are trimmed and the name becomes the schema option. With a rename set,
  // the two names in schemas produce no includeSchemas key, whereas the second half, with no
  // rename, does get one.
  o.rename_to = " new_db ";
  o.schemas = {"a", "b"};
  o.dry_run = true;
  o.load_data = true;
  o.checksum = true;
  // Merge is what turns ignoreExistingObjects on; the replace mode below leaves it false.
  o.mode = RestoreMode::merge;
  auto s = mysqlsh_load_options("/d", "/p.json", o);
  auto j = options_of(s);
  EXPECT_EQ(keys_of(j),
            (std::vector<std::string>{"threads", "showProgress", "progressFile", "resetProgress",
                                      "deferTableIndexes", "analyzeTables", "skipBinlog",
                                      "ignoreVersion", "ignoreExistingObjects", "loadUsers",
                                      "loadDdl", "loadData", "dryRun", "checksum", "schema"}));
  EXPECT_EQ(j["schema"], "new_db");
  EXPECT_EQ(j["ignoreExistingObjects"], true);
  EXPECT_EQ(j["dryRun"], true);
  EXPECT_EQ(j["analyzeTables"], "off");
  EXPECT_EQ(line_of(s, 3), "  util.loadDump(\"/d\", opts);");

  o = RestoreOptions{};
  o.load_users = true;
  o.schemas = {"a"};
  o.mode = RestoreMode::replace;
  o.defer_table_indexes = DeferTableIndexes::all;
  j = options_of(mysqlsh_load_options("/d", "/p", o));
  // This key appears once users are loaded, and was absent from the list above. It names root and
  // the server's reserved accounts, which exist on the target already.
  EXPECT_EQ(j["excludeUsers"],
            nlohmann::ordered_json({"root", "mysql.sys", "mysql.session", "mysql.infoschema"}));
  EXPECT_EQ(j["handleGrantErrors"], "ignore");
  EXPECT_EQ(j["ignoreExistingObjects"], false);
  EXPECT_EQ(j["deferTableIndexes"], "all");
  EXPECT_EQ(j["includeSchemas"], nlohmann::ordered_json({"a"}));
}

// Names reach the script only inside JSON strings: quotes, backticks and
// the line separators that end a script line cannot break out.
TEST(BackupShell, NamesStayInsideTheirStrings) {
  // Packs everything that could end a string or a line: both kinds of quote, a backtick, a closing
  // bracket with semicolon, U+2028, U+2029 and a newline.
  const std::string name = "a\"b`c'); \xE2\x80\xA8x\xE2\x80\xA9\n";
  auto s = mysqlsh_dump_options(scope::Schemas{{name}}, "/d/" + name, DumpOptions{});
  // JSON lets these two separators stand raw inside a string, but JavaScript before ES2019 treats
  // them as line ends there, so they must be written as escapes.
  EXPECT_EQ(s.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(s.find("\xE2\x80\xA9"), std::string::npos);
  const std::string call = line_of(s, 3);
  EXPECT_EQ(call,
            "  util.dumpSchemas([\"a\\\"b`c'); \\u2028x\\u2029\\n\"], \"/d/a\\\"b`c'); "
            "\\u2028x\\u2029\\n\", opts);");
  // Eight lines whatever the names hold.
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 8);
  // Text that is not UTF-8 is replaced, never dropped into the script raw.
  auto bad = mysqlsh_dump_options(scope::Schemas{{"x\xff"}}, "/d", DumpOptions{});
  // The byte FF can't occur in UTF-8. EF BF BD is U+FFFD, the replacement character, and the x
  // before it is kept.
  EXPECT_NE(line_of(bad, 3).find("x\xEF\xBF\xBD"), std::string::npos);
}

TEST(BackupShell, CommandLineAndTls) {
  ConnectionConfig c;
  c.host = "db";
  c.port = 3307;
  c.user = "u";
  struct Case {
    bool tls;
    SslMode mode;
    std::string_view expected;
  };
  // With tls off the mode maps one to one to the client's names. With tls on the strictest one is
  // used whatever the mode says, even for Disable.
  for (const Case& k :
       {Case{false, SslMode::Prefer, "PREFERRED"}, Case{false, SslMode::Require, "REQUIRED"},
        Case{false, SslMode::Disable, "DISABLED"},
        Case{false, SslMode::VerifyFull, "VERIFY_IDENTITY"},
        Case{true, SslMode::Disable, "VERIFY_IDENTITY"},
        Case{true, SslMode::Require, "VERIFY_IDENTITY"}}) {
    c.tls = k.tls;
    c.ssl_mode = k.mode;
    c.trust_cert = true;  // relaxes nothing
    EXPECT_EQ(mysqlsh_ssl_mode(backup_tls(c)), k.expected);
  }
  c.tls = false;
  c.ssl_mode = SslMode::Prefer;
  // Without a password the shell is told so outright, and without a CA file no --ssl-ca appears.
  EXPECT_EQ(
      mysqlsh_arguments(c, false, "/s.js", std::nullopt),
      (std::vector<std::string>{"--js", "--quiet-start=2", "--save-passwords=never",
                                "--log-level=4", "--host", "db", "--port", "3307", "--user", "u",
                                "--ssl-mode=PREFERRED", "--no-password", "--file", "/s.js"}));
  c.tls = true;
  auto a = mysqlsh_arguments(c, true, "/s.js", fs::path("/ca.pem"));
  // The first ten entries are as in the list above, so the TLS mode is at index 10. The CA file
  // pushes the password switch to 12, and the password itself is no argument, since it goes in
  // through stdin.
  EXPECT_EQ(a[10], "--ssl-mode=VERIFY_IDENTITY");
  EXPECT_EQ(a[11], "--ssl-ca=/ca.pem");
  EXPECT_EQ(a[12], "--passwords-from-stdin");
}

TEST(BackupShell, ExitTexts) {
  EXPECT_EQ(mysqlsh_exit_text(0, 0), "exit code: 0");
  EXPECT_EQ(mysqlsh_exit_text(3, 0), "exit code: 3");
  // A code with its top bit set is negative as an int, so it is shown as unsigned hex instead. In
  // the next case the signal wins over the exit code of -1.
  EXPECT_EQ(mysqlsh_exit_text(static_cast<int>(0xC000013Au), 0), "exit code: 0xc000013a");
  EXPECT_EQ(mysqlsh_exit_text(-1, 9), "signal 9");
}

// ---- Output ----------------------------------------------------------------

std::shared_ptr<BackupJob> job() { return new_backup_job_state(false, "t"); }

TEST(BackupShellOutput, SampleLines) {
  using namespace mysqlsh_line;
  auto j = job();
  MysqlshOutput out;
  // The suffixes are decimal and the tilde of an estimate is ignored: 1.50K rows is 1500, ~3M is
  // 3000000 and 1.20 MB/s is 1200000 bytes.
  parse_mysqlsh_line(out, "12% (1.50K rows / ~3M rows), 250.00 rows/s, 1.20 MB/s", *j);
  {
    // The lock ends with its block, before the next line is parsed, so that the parser is free to
    // take the same mutex.
    std::lock_guard l(j->state_mutex);
    EXPECT_EQ(j->state.percent, 12);
    EXPECT_EQ(j->state.rows_done, 1500u);
    EXPECT_EQ(j->state.rows_total, 3000000u);
    EXPECT_EQ(j->state.rows_per_sec, 250);
    EXPECT_EQ(j->state.bytes_per_sec, 1200000);
    // A line without a "thds" prefix names no threads and no activity, so the count stays unset
    // and the phase keeps its initial text.
    EXPECT_FALSE(j->state.threads);
    EXPECT_EQ(j->state.phase, "Starting…");
  }
  parse_mysqlsh_line(out,
                     "4 thds dumping - 36% (10.00M rows / ~27.00M rows), 1.50M rows/s, 90.00 MB/s "
                     "uncompressed, 30.00 MB/s compressed",
                     *j);
  {
    std::lock_guard l(j->state_mutex);
    EXPECT_EQ(j->state.threads, 4u);
    EXPECT_EQ(j->state.phase, "Dumping data");
    // Of the two byte rates on the line, the uncompressed 90 MB/s is kept and not the compressed
    // 30 MB/s.
    EXPECT_EQ(j->state.bytes_per_sec, 90000000);
  }
  parse_mysqlsh_line(out, "Building indexes - (45%)", *j);
  parse_mysqlsh_line(
      out, "2 thds loading - 40% (400.00 MB / 1.00 GB), 5.00 MB/s, 3 / 10 tables done", *j);
  {
    std::lock_guard l(j->state_mutex);
    EXPECT_EQ(j->state.phase, "Building indexes");  // loading never replaces it
    // The unit decides where a done and total pair goes: MB and GB fill the byte fields, rows fill
    // the row fields, and the trailing "3 / 10 tables done" fills the table fields.
    EXPECT_EQ(j->state.bytes_done, 400000000u);
    EXPECT_EQ(j->state.bytes_total, 1000000000u);
    EXPECT_EQ(j->state.tables_done, 3u);
    EXPECT_EQ(j->state.tables_total, 10u);
  }
  auto p = std::get<Progress>(classify_mysqlsh_line("2 thds loading, 1 thds indexing - 50% (x)"));
  // The classifier returns the raw word after "thds", comma included. Turning "dumping" into
  // "Dumping data" shows up only in the job's state.
  EXPECT_EQ(p.phase, "loading,");

  struct StageCase {
    std::string line;
    std::string label;
    std::optional<double> percent;
    bool done;
  };
  // Several texts share a label, and done is set only by a closing "- done". A percentage counts
  // when it stands in brackets, so 45% after "Initializing /" gives none. Terminal escapes are
  // stripped before matching, and text after the stage name does no harm.
  for (const auto& c : std::vector<StageCase>{
           {"Writing DDL - done", "Writing schema", std::nullopt, true},
           {"Writing table metadata - done", "Writing schema", std::nullopt, true},
           {"Initializing / 45% (9/20)", "Initializing", std::nullopt, false},
           {"Building indexes - (45%)", "Building indexes", 45, false},
           {"\x1b[1mRunning data dump\x1b[0m using 4 threads.", "Dumping data", std::nullopt,
            false}}) {
    auto l = classify_mysqlsh_line(c.line);
    ASSERT_TRUE(std::holds_alternative<Stage>(l)) << c.line;
    const auto& s = std::get<Stage>(l);
    EXPECT_EQ(s.label, c.label) << c.line;
    EXPECT_EQ(s.percent, c.percent) << c.line;
    EXPECT_EQ(s.done, c.done) << c.line;
  }
  // A stage name has to start the line, and free text before a percentage makes no progress line.
  // The result marker, in contrast, is accepted anywhere in a line.
  EXPECT_TRUE(std::holds_alternative<Other>(classify_mysqlsh_line("| Writing DDL")));
  EXPECT_TRUE(std::holds_alternative<Other>(classify_mysqlsh_line("a b c 10% (x)")));
  EXPECT_TRUE(std::holds_alternative<Empty>(classify_mysqlsh_line(" \t ")));
  EXPECT_TRUE(std::holds_alternative<ResultOk>(classify_mysqlsh_line("x QUARN_RESULT_OK y")));
  EXPECT_EQ(std::get<ErrorMarker>(classify_mysqlsh_line("QUARN_ERROR  boom ")).text, "boom");
}

TEST(BackupShellOutput, Quantities) {
  using K = Quantity::Kind;
  struct Case {
    std::string text;
    Quantity q;
  };
  // The binary unit KiB is counted as 1000 like KB, so 2 KiB gives 2000. A rate's "/s" is dropped,
  // a bare number has no kind, and a number that can't be read, such as 1.2.3, gives 0 with no
  // kind even if a unit follows.
  for (const auto& c : std::vector<Case>{{"~1.5K rows", {K::rows, 1500}},
                                         {"3 row", {K::rows, 3}},
                                         {"2 KiB", {K::bytes, 2000}},
                                         {"7 bytes", {K::bytes, 7}},
                                         {"4 GB/s", {K::bytes, 4e9}},
                                         {"12", {K::none, 12}},
                                         {"x", {K::none, 0}},
                                         {"1.2.3 MB", {K::none, 0}}}) {
    EXPECT_EQ(parse_quantity(c.text), c.q) << c.text;
  }
  EXPECT_EQ(parse_done_total("3 / ~10 tables"), (std::pair<uint64_t, uint64_t>{3, 10}));
  // The separator is a slash with a space on each side. Without them, or with a negative count,
  // there is no pair at all rather than a partly filled one.
  EXPECT_EQ(parse_done_total("3/10"), std::nullopt);
  EXPECT_EQ(parse_done_total("-3 / 10"), std::nullopt);
}

TEST(BackupShellOutput, LinesOfTwoPipesNeverJoin) {
  auto j = job();
  MysqlshOutput out;
  // The marker is cut in two with a stderr line between its halves. It is recognised only if each
  // pipe keeps its own unfinished line.
  feed_mysqlsh_output(out, MysqlshOutput::out, "QUARN_RES", *j, nullptr);
  feed_mysqlsh_output(out, MysqlshOutput::err, "WARNING: something odd\n", *j, nullptr);
  feed_mysqlsh_output(out, MysqlshOutput::out, "ULT_OK\r\n12% (1 rows / 2 r", *j, nullptr);
  EXPECT_TRUE(out.result_ok);
  EXPECT_FALSE(j->state.percent);  // half a line waits for its end
  feed_mysqlsh_output(out, MysqlshOutput::out, "ows)", *j, nullptr);
  // The output ended without a line end, so the last progress line is still pending after the
  // feed, and flushing is what applies it.
  flush_mysqlsh_output(out, *j);
  EXPECT_EQ(j->state.percent, 12);
  // Only the warning reached the log; the progress line and the result marker are consumed without
  // an entry.
  ASSERT_EQ(j->state.log.size(), 1u);
  EXPECT_EQ(j->state.log[0].text, "WARNING: something odd");
  EXPECT_EQ(j->state.log[0].level, 1);
}

// Chunks cut into lines leave the job and the output state exactly as the
// same lines applied one by one, however the progress lines run.
TEST(BackupShellOutput, ChunksActAsTheirLinesOneByOne) {
  struct Chunk {
    MysqlshOutput::Pipe pipe;
    std::string bytes;
  };
  const std::string d = "4 thds dumping - ";
  const std::string line = "(1.00K rows / ~9.00M rows), 1.50M rows/s, 90.00 MB/s";
  // The carriage return ends a line just as a newline does, which is how a run of progress lines
  // redraws one terminal line.
  const std::string rates = line + "\r";
  std::vector<std::vector<Chunk>> cases = {
      // A run whose lines repeat, clamp and change width, then a stage.
      {{MysqlshOutput::out, d + "5% " + rates + d + "5% " + rates + d + "9% " + rates + d + "10% " +
                                rates + d + "250% " + rates + "Writing DDL - done\n"}},
      // A run split inside a number, across reads and across pipes.
      {{MysqlshOutput::out, d + "1% " + rates + d + "2% (1.0"},
       {MysqlshOutput::err, "WARNING: slow\nERROR: MySQL Error 2013 lost\n"},
       {MysqlshOutput::out, "0K rows / ~9.00M rows), 7 rows/s\r" + d + "3% " + rates},
       {MysqlshOutput::out, d + "4% " + rates + "QUARN_RESULT_OK\r\n" + d + "6% " + rates}},
      // Later lines that set fewer fields, or other phases, or no longer
      // read as numbers, between lines of one shape.
      {{MysqlshOutput::out, d + "1% " + rates + "2% (5 rows / 6 rows)\n" + d + "3% " + rates +
                                "4294967296 thds dumping - 4% " + rates +
                                "4 thds dumping - 5% (2.00K rows / ~9.00M "
                                "rows), 1 / 2 tables done\n" +
                                "4 thds dumping - 6% (3.00K rows / ~9.00M rows), 7 / "
                                "9 tables done\n" +
                                "Building indexes - (45%)\n2 thds loading - 7% " + rates +
                                "2 thds loading - 8% " + rates + "2 thds indexing - 9% " + rates +
                                "2 thds loading - 10% " + rates +
                                "QUARN_ERROR Fatal error during dump\n"}},
      // The last line has no end; escapes and other text inside a run.
      {{MysqlshOutput::out, d + "1% " + rates + "\x1b[2K" + d + "2% " + rates + "x" + d + "3% " +
                                rates + d + "4% (5 rows / 6"}},
      // Numbers that grow or shrink by digits, with equal leading digits, at
      // the end of the line, past nine digits, points, leading zeros and
      // percentages that read alike; a line like the last but for a letter.
      {{MysqlshOutput::out,
        "2 thds loading - 9% (12 rows / 34 rows), 7 rows/s\n"
        "2 thds loading - 12% (123 rows / 34 rows), 75 rows/s\n"
        "2 thds loading - 123% (1 rows / 345 rows), 7 rows/s\r\n"
        "2 thds loading - 12.5% (1 rows / 345 rows), 7 rows/s\n"
        "2 thds loading - 12.25% (1 rows / 3456789012 rows), 7 rows/s\n"
        "2 thds loading - 012.50% (1 rows / 345 rows), 7 rows/s\n"
        "2 thds loading - 99.123456789% (1 rows / 345 rows), 7 rows/s\n"
        "2 thds loading - 1.% (1 rows / 345 rows), 7 rows/s\n"
        "2 thds loading - 2.% (1 rows / 345 rows), 7 rows/s\n"
        "2 thds loading - 3.% (1 rows / 345 rows), 7 rows/s\n"
        "2 thds loading - 3% (1 rows / 345 rows), 7 rows/s\n"
        "2 thds loading - 4% (1 rows / 345 rows), 7 rows/x\n"
        "2 thds loading - 4% (1 rows / 345 rows), 7 rows/s\n"
        "2 thds loading - 5% (1 rows / 345 rows), 7 rows/s\n"
        "2 thds loading - 5% (1 rows / 345 rows), 7 rows/s7\n"
        "2 thds loading - 6% (1 rows / 345 rows), 7 rows/s\n"
        "2 thds loading - 7% (1 rows / 345 rows), 7 rows/s\n"
        "2 thds loading - 8% (1 rows / 345 rows)"},
       {MysqlshOutput::out, ", 7 rows/s\n2 thds loading - 9% (1 rows / 345 rows), 7 rows/"},
       {MysqlshOutput::out, "s, 1 / 2 tables done\n"}},
      // Lines inside a run that begin as the line before and go on, or
      // differ from it in their last bytes only, or hold a number too long
      // to read.
      {{MysqlshOutput::out, d + "5% (1 rows / 2 rows), QUARN_RESULT_xx\n" + d +
                                "6% (1 rows / 2 rows), QUARN_RESULT_OK\n" + d +
                                "7% (1 rows / 2 rows), QUARN_RESULT_xx\n" + d + "7% " + line +
                                "\n" + d + "8% " + line + "ERROR: lost\r" + d + "9% " + line +
                                "\r" + d + "10% " + line + "ERROR: gone\n" + d + "11% " + line +
                                "\n" + d + "1" + std::string(400, '0') + "% " + line + "\n" + d +
                                "12% " + line + "\n" + d + "13% " + line}}};
  // Runs in one read longer than the samples the job keeps, with repeats,
  // percentages past 100 that are held alike, percentages written alike
  // and samples of earlier reads.
  constexpr size_t kept = BackupJob::kMaxSamples;
  // The run lengths sit just below, at and just above the number of samples kept, where an error
  // of one in dropping the oldest would show, with one run far longer.
  for (const size_t lines : {kept - 1, kept, kept + 1, kept + 2, size_t{3000}}) {
    std::string bytes = d + "50% " + rates;
    for (size_t i = 0; i < lines; ++i) {
      // i = 3 gives 103 and i = 10 gives 100, both at or past the limit; i = 0 and 11 give 5; i =
      // 98 gives 98 % 97 = 1. The sequence thus repeats, jumps back and goes past 100.
      const size_t p = i % 7 == 3 ? 100 + i % 5 : i % 11 == 0 ? 5 : i % 97;
      // For i = 0 this writes "05%", and the next line adds "5%": the same value in two spellings,
      // which must act as a repeat.
      bytes += d + (i % 13 == 0 ? "0" : "") + std::to_string(p) + "% " + rates;
      if (i % 17 == 0) bytes += d + std::to_string(p) + "% " + rates;
    }
    // The short first chunk leaves samples in the job before the long read arrives, so the long
    // run has to push out older samples and not just its own.
    cases.push_back({{MysqlshOutput::out, d + "40% " + rates + d + "41% " + rates},
                     {MysqlshOutput::out, bytes}});
  }
  // Runs that go back and forth to the percentage the job holds before them.
  for (const size_t lines : {kept + 2, kept + 3, kept + 4}) {
    std::string bytes = d + "50% " + rates;
    // i = 0 writes 51% and i = 1 writes 50%, so the run keeps returning to the value set by the
    // line before it while never repeating its direct neighbour.
    for (size_t i = 0; i < lines; ++i) bytes += d + (i % 2 ? "50% " : "51% ") + rates;
    cases.push_back({{MysqlshOutput::out, bytes}});
  }
  // A line longer than any read, split across reads, between progress lines.
  {
    // The text is 109 bytes longer than a read. Cut at 50, the middle chunk is a full read with no
    // line end in it, and 59 bytes are left for the last one.
    const std::string long_text = "WARNING: " + std::string(kMysqlshReadBytes + 100, 'x');
    cases.push_back({{MysqlshOutput::out, d + "1% " + rates + long_text.substr(0, 50)},
                     {MysqlshOutput::out, long_text.substr(50, kMysqlshReadBytes)},
                     {MysqlshOutput::out,
                      long_text.substr(50 + kMysqlshReadBytes) + "\n" + d + "2% " + rates}});
  }
  // The reference splitter, kept byte by byte so that it is plainly right. A "\r\n" yields an
  // extra empty line, which goes to the parser too, and bytes after the last line end stay in
  // pending for the next chunk of that pipe.
  auto cut = [](std::string_view bytes, std::string& pending, std::vector<std::string>& lines) {
    for (char c : bytes) {
      if (c == '\n' || c == '\r') {
        lines.push_back(pending);
        pending.clear();
      } else {
        pending.push_back(c);
      }
    }
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    auto fed = job();
    auto ref = job();
    MysqlshOutput fed_out, ref_out;
    // Indexed by the pipe value, so out and err must be 0 and 1.
    std::string ref_pending[2];
    for (const auto& c : cases[n]) {
      feed_mysqlsh_output(fed_out, c.pipe, c.bytes, *fed, nullptr);
      std::vector<std::string> lines;
      cut(c.bytes, ref_pending[c.pipe], lines);
      // The lines of a chunk are applied before the next chunk is cut, which gives both jobs the
      // same order of lines across the two pipes.
      for (const auto& l : lines) parse_mysqlsh_line(ref_out, l, *ref);
    }
    flush_mysqlsh_output(fed_out, *fed);
    // Mirrors the flush: a last line without an end still counts, while an empty rest is no line.
    for (const auto& rest : ref_pending) {
      if (!rest.empty()) parse_mysqlsh_line(ref_out, rest, *ref);
    }
    SCOPED_TRACE(n);
    EXPECT_EQ(fed_out.result_ok, ref_out.result_ok);
    EXPECT_EQ(fed_out.error_marker, ref_out.error_marker);
    EXPECT_EQ(fed_out.recent_errors, ref_out.recent_errors);
    // The version must advance as often as it does line by line, so work done on a whole run at
    // once still has to account for each change.
    EXPECT_EQ(fed->version.load(), ref->version.load());
    const auto& a = fed->state;
    const auto& b = ref->state;
    EXPECT_EQ(a.phase, b.phase);
    EXPECT_EQ(a.percent, b.percent);
    EXPECT_EQ(a.threads, b.threads);
    EXPECT_EQ(a.rows_done, b.rows_done);
    EXPECT_EQ(a.rows_total, b.rows_total);
    EXPECT_EQ(a.bytes_done, b.bytes_done);
    EXPECT_EQ(a.bytes_total, b.bytes_total);
    EXPECT_EQ(a.bytes_per_sec, b.bytes_per_sec);
    EXPECT_EQ(a.rows_per_sec, b.rows_per_sec);
    EXPECT_EQ(a.tables_done, b.tables_done);
    EXPECT_EQ(a.tables_total, b.tables_total);
    EXPECT_EQ(a.sample_phase, b.sample_phase);
    // The sizes are asserted first because the loop indexes both containers by the size of one.
    // Only the percentages of the samples are compared.
    ASSERT_EQ(a.samples.size(), b.samples.size());
    for (size_t i = 0; i < a.samples.size(); ++i) {
      EXPECT_EQ(a.samples[i].percent, b.samples[i].percent);
    }
    ASSERT_EQ(a.log.size(), b.log.size());
    for (size_t i = 0; i < a.log.size(); ++i) {
      EXPECT_EQ(a.log[i].text, b.log[i].text);
      EXPECT_EQ(a.log[i].level, b.log[i].level);
    }
  }
}

TEST(BackupShellOutput, FailureTexts) {
  const std::deque<std::string> worker = {
      "ERROR: [Worker002]: Error while dumping chunk 3: MySQL Error 2013 (HY000): Lost "
      "connection to MySQL server during query"};
  // The marker's text is generic here, so the worker's line is used, without its ERROR and worker
  // prefixes. A specific marker text, as in the schema case below, is kept even when worker errors
  // exist.
  auto m = mysqlsh_failure_text("Fatal error during dump", worker);
  EXPECT_EQ(m,
            "Error while dumping chunk 3: MySQL Error 2013 (HY000): Lost connection to MySQL "
            "server during query");
  EXPECT_TRUE(is_connection_lost_error(*m));
  EXPECT_EQ(mysqlsh_failure_text("Schema `x` is missing", worker), "Schema `x` is missing");
  // With no marker the latest error line stands in, and a plain one keeps its ERROR prefix.
  EXPECT_EQ(mysqlsh_failure_text(std::nullopt, {"ERROR: plain"}), "ERROR: plain");
  EXPECT_EQ(mysqlsh_failure_text(std::nullopt, {}), std::nullopt);
  // Nine error lines: the first is forgotten.
  auto j = job();
  MysqlshOutput out;
  parse_mysqlsh_line(out, "ERROR: MySQL Error 1 first", *j);
  for (int i = 0; i < 8; ++i) parse_mysqlsh_line(out, "ERROR: other " + std::to_string(i), *j);
  EXPECT_EQ(out.recent_errors.size(), 8u);
  EXPECT_EQ(mysqlsh_failure_text(std::nullopt, out.recent_errors), "ERROR: other 7");
}

TEST(BackupShellOutput, TheServersReasonBehindADrop) {
  const std::string gone = "MySQL Error 2006 (HY000): Server has gone away";
  const std::string packet =
      "MySQL Error 1153 (08S01): Got a packet bigger than 'max_allowed_packet' bytes";
  struct Case {
    std::string failure;
    std::deque<std::string> errors;
    std::optional<std::string> cause;
  };
  // A reason is given only when the failure is a lost connection and some line names a server
  // error that is not itself a drop and is not in the failure text yet. The search runs from the
  // newest line: in the second case it passes over the drop at the end and returns the packet
  // error, not the older lock timeout.
  const Case cases[] = {
      // Another worker's server error, prefixes stripped.
      {gone, {"ERROR: [Worker003]: " + packet, "ERROR: " + gone}, packet},
      // The newest of several.
      {gone,
       {"ERROR: MySQL Error 1205 (HY000): Lock wait timeout exceeded", "ERROR: " + packet,
        "ERROR: " + gone},
       packet},
      // Only drops: no reason.
      {gone,
       {"ERROR: MySQL Error 2013 (HY000): Lost connection to MySQL server during query",
        "ERROR: " + gone},
       std::nullopt},
      // Lines that name no server error say nothing of the server's reason.
      {gone, {"ERROR: Error loading dump", "ERROR: " + gone}, std::nullopt},
      // Not a drop: its own text is the reason already.
      {packet, {"ERROR: [Worker001]: MySQL Error 1062 (23000): Duplicate entry"}, std::nullopt},
      // The failure text itself already carries the other error.
      {gone + " after " + packet, {"ERROR: " + packet}, std::nullopt},
      {gone, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mysqlsh_failure_cause(c.failure, c.errors), c.cause) << c.failure;
  }
}

TEST(BackupShellOutput, SentencesAreEndedBeforeTheNext) {
  const std::pair<std::string, std::string> cases[] = {
      {"MySQL Error 2006 (HY000): Server has gone away",
       "MySQL Error 2006 (HY000): Server has gone away."},
      {"mysqlsh exited with signal 9", "mysqlsh exited with signal 9."},
      {"Restore failed", "Restore failed."},
      {"Already a sentence.", "Already a sentence."},
      {"Is it? ", "Is it?"},
      {"Stop!", "Stop!"},
      {"Cut short…", "Cut short…"},
      {"  padded \n", "padded."},
      {"", ""},
  };
  // The text is trimmed first and gets a full stop unless it already ends in one, or in a question
  // mark, exclamation mark or ellipsis. "  padded " with a newline becomes "padded.", and an empty
  // text stays empty instead of turning into a lone stop.
  for (const auto& [text, ended] : cases) EXPECT_EQ(end_sentence(text), ended) << text;
}

TEST(BackupShellOutput, Classifiers) {
  EXPECT_TRUE(is_connection_lost_error("MySQL server has gone away"));
  EXPECT_FALSE(is_connection_lost_error("Access denied"));
  EXPECT_TRUE(is_snapshot_lock_error("User has no privileges to run FLUSH TABLES WITH READ LOCK"));
  EXPECT_TRUE(is_sql_log_bin_denied("Error 1227: need SESSION_variables_ADMIN"));
  EXPECT_TRUE(is_sql_log_bin_denied("can't set sql_log_bin"));
  // The variable's name is matched by case: the lower-case spelling counts and the upper-case one
  // does not.
  EXPECT_FALSE(is_sql_log_bin_denied("can't set SQL_LOG_BIN"));
}

}  // namespace
