/*
 * Exercises the platform layer against the real system: environment, files, locks, child processes
 * and process figures, with an in-memory credential store standing in where the real one isn't
 * needed. Most calls report failure through a std::error_code, so EXPECT_FALSE on a result means
 * success. Child tests follow one path: spawn, feed and close standard input, read the pipes
 * through a line buffer, then wait for the exit status; the buffer is also tested alone with reads
 * cut at awkward places. Environment variables, the installed credential store and loaded
 * libraries are shared by the whole process, so scopes and test order matter.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/platform/child_lines.h"
#include "core/platform/platform.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace quarn::core::platform;
using quarn::test::TempDir;

namespace {

// Sets or clears an environment variable for the lifetime of the object.
class EnvVar {
 public:
  // The old value is copied before the change, since setenv may invalidate the pointer from
  // getenv. A null value removes the variable, while "" sets it to empty; the folder tests need
  // both.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Objects for the same variable must end in reverse order of creation, as scopes do, or an outer
  // value would be restored too early.
  ~EnvVar() {
    if (saved_) {
      ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // Empty means the variable was not set, which differs from being set to an empty string.
  std::optional<std::string> saved_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The script travels as one argument, so it needs no quoting beyond its own. args leaves out the
// program name.
ChildOptions sh(const std::string& script) {
  ChildOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  return o;
}

ChildProcess spawn_ok(const ChildOptions& options) {
  std::error_code ec;
  ChildProcess child = ChildProcess::spawn(options, ec);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in void
  // functions.
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(child.valid());
  return child;
}

}  // namespace

// ---- Folders ---------------------------------------------------------------

TEST(PlatformFolders, FollowsXdgThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<fs::path> expected;
  };
  // An empty variable counts as unset in both places: an empty XDG_CONFIG_HOME falls back to HOME,
  // and an empty HOME gives no folder instead of a relative ".config".
  const Case cases[] = {
      {"/x/config", "/home/u", fs::path("/x/config")},
      {"", "/home/u", fs::path("/home/u/.config")},
      {nullptr, "/home/u", fs::path("/home/u/.config")},
      {nullptr, "", std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // Both are restored at the end of each round, so no case sees the values of the one before.
    EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
    EnvVar home("HOME", c.home);
    EXPECT_EQ(roaming_app_data(), c.expected) << "XDG_CONFIG_HOME=" << (c.xdg ? c.xdg : "(unset)")
                                              << " HOME=" << (c.home ? c.home : "(unset)");
  }
}

// ---- Credential store ------------------------------------------------------

TEST(PlatformMemoryCredentials, ReadWriteDeleteByServiceAndAccount) {
  // Creating the store is enough to redirect the free credential functions to it; it is never
  // passed to them.
  MemoryCredentialStore store;
  EXPECT_EQ(credential_read("svc", "a"), std::nullopt);
  EXPECT_TRUE(credential_write("svc", "a", "one"));
  EXPECT_TRUE(credential_write("svc", "b", "two"));
  EXPECT_TRUE(credential_write("other", "a", "three"));
  EXPECT_TRUE(credential_write("svc", "a", "uno"));  // replaces
  EXPECT_EQ(credential_read("svc", "a"), "uno");
  EXPECT_EQ(credential_read("svc", "b"), "two");
  EXPECT_EQ(credential_read("other", "a"), "three");
  EXPECT_EQ(store.size(), 3u);

  EXPECT_TRUE(credential_delete("svc", "a"));
  EXPECT_TRUE(credential_delete("svc", "a"));  // absent is fine
  EXPECT_EQ(credential_read("svc", "a"), std::nullopt);
  EXPECT_FALSE(store.contains("svc", "a"));
  EXPECT_TRUE(store.contains("other", "a"));
  // Every read counts, including the two that found nothing: one at the start, three in the
  // middle, one after the delete. contains() does not count.
  EXPECT_EQ(store.read_count(), 5u);
}

TEST(PlatformMemoryCredentials, FailingStoreReportsFailureAndKeepsEntries) {
  MemoryCredentialStore store;
  ASSERT_TRUE(credential_write("svc", "a", "pw"));
  store.set_failing(true);
  // A failing read looks just like a missing entry; only writes and deletes tell the caller that
  // the store failed.
  EXPECT_EQ(credential_read("svc", "a"), std::nullopt);
  EXPECT_FALSE(credential_write("svc", "a", "new"));
  EXPECT_FALSE(credential_delete("svc", "a"));
  store.set_failing(false);
  // The original value shows that neither the refused write nor the refused delete touched the
  // entry.
  EXPECT_EQ(credential_read("svc", "a"), "pw");
}

TEST(PlatformMemoryCredentials, InstallStartsEmpty) {
  {
    MemoryCredentialStore store;
    ASSERT_TRUE(credential_write("svc", "a", "pw"));
  }
  MemoryCredentialStore again;
  EXPECT_EQ(credential_read("svc", "a"), std::nullopt);
}

namespace {

bool secret_library_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // The leading slash ties the match to the start of a file name, and stopping at ".so" accepts
    // whatever version suffix follows.
    if (line.find("/libsecret-1.so") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// A start that never asks the credential store does not load the Secret
// Service library and what it pulls in; the first question does. Before
// the tests below, which ask it.
TEST(PlatformSecretService, LibraryLoadsAtTheFirstQuestion) {
  // Holds only while nothing in this process has asked the real store. Run after the memory store
  // tests, it also shows that those don't load the library.
  EXPECT_FALSE(secret_library_mapped());
  // Answered either way (no bus is an answer too): what matters is that
  // the library was there to ask.
  (void)credential_store_problem();
  EXPECT_TRUE(secret_library_mapped());
  // Asking again loads nothing more and still answers.
  EXPECT_EQ(credential_read("quarn-test-none", "nobody"), std::nullopt);
}

// Against the real Secret Service (the test script runs one in a throwaway
// D-Bus session).
TEST(PlatformSecretService, RoundTripOverwriteDelete) {
  // The process id keeps parallel runs, and entries left by an aborted run, from meeting each
  // other.
  const std::string service = "quarn-test-" + std::to_string(::getpid());
  const std::string account = "8f14e45f-ceea-4e6b-a1c2-0d3b5c6e7f80";
  // The length is given because of the embedded zero byte: without it the string would end after 7
  // of its 14 bytes. A store that handles secrets as C strings would fail the comparison below.
  const std::string secret = std::string("p\xC3\xA4ss w\0rd:\"'$", 14);
  if (!credential_write(service, account, secret)) {
    // A missing service normally skips the test; with this variable set, it must not go unnoticed.
    if (std::getenv("QUARN_REQUIRE_SERVERS") != nullptr) {
      FAIL() << "the Secret Service is required but cannot be written";
    }
    GTEST_SKIP() << "no Secret Service on this session bus";
  }
  EXPECT_EQ(credential_read(service, account), secret);
  // One wrong attribute at a time, to show that a lookup has to match both service and account.
  EXPECT_EQ(credential_read(service, "another-account"), std::nullopt);
  EXPECT_EQ(credential_read(service + "-x", account), std::nullopt);

  // Other tools find the entry by the same two attributes.
  if (::access("/usr/bin/secret-tool", X_OK) == 0) {
    ChildOptions o;
    o.program = "/usr/bin/secret-tool";
    o.args = {"lookup", "service", service, "account", account};
    ChildProcess tool = spawn_ok(o);
    ChildProcess::Output out = tool.communicate();
    EXPECT_TRUE(out.status.success()) << out.err;
    EXPECT_EQ(out.out, secret);
  }

  EXPECT_TRUE(credential_write(service, account, "second"));
  EXPECT_EQ(credential_read(service, account), "second");
  EXPECT_TRUE(credential_delete(service, account));
  EXPECT_EQ(credential_read(service, account), std::nullopt);
  // Deleting an absent entry succeeds, the same rule the memory store follows.
  EXPECT_TRUE(credential_delete(service, account));
}

// ---- Files -----------------------------------------------------------------

TEST(PlatformFiles, WriteFileCreatesAndTruncates) {
  TempDir dir;
  fs::path p = dir.path() / "doc.json";
  ASSERT_FALSE(write_file(p, "a much longer first content", false));
  // Shorter than the first content, so a write that didn't truncate would leave the old tail
  // behind.
  ASSERT_FALSE(write_file(p, "short", true));
  EXPECT_EQ(read_file(p), "short");
  EXPECT_FALSE(fsync_file(p));
}

TEST(PlatformFiles, ErrorsCarryTheSystemText) {
  TempDir dir;
  std::error_code ec = write_file(dir.path() / "missing" / "doc.json", "x", false);
  // The missing parent folder is not created on the way; the caller gets the error instead.
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_EQ(ec.message(), "No such file or directory");
  EXPECT_EQ(fsync_file(dir.path() / "nothing"), std::errc::no_such_file_or_directory);
  EXPECT_EQ(rename_replace(dir.path() / "nothing", dir.path() / "b"),
            std::errc::no_such_file_or_directory);
}

TEST(PlatformFiles, RenameReplacesExistingTarget) {
  TempDir dir;
  ASSERT_FALSE(write_file(dir.path() / "a", "new", false));
  ASSERT_FALSE(write_file(dir.path() / "b", "old", false));
  ASSERT_FALSE(rename_replace(dir.path() / "a", dir.path() / "b"));
  EXPECT_EQ(read_file(dir.path() / "b"), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
}

TEST(PlatformFiles, FlushedWriteReplacesThroughTemp) {
  TempDir dir;
  fs::path target = dir.path() / "saved_queries.json";
  fs::path temp = dir.path() / "saved_queries.tmp-1";
  ASSERT_FALSE(write_file(target, "old", false));
  // The leftover is longer than the new data, so reusing it without truncation would carry its
  // tail into the target.
  ASSERT_FALSE(write_file(temp, "leftover from a crash, longer than the data", false));
  ASSERT_FALSE(write_file_flushed(target, temp, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(fs::exists(temp));
}

TEST(PlatformFiles, FailedFlushedWriteKeepsTargetAndRemovesTemp) {
  TempDir dir;
  // A non-empty folder as the target: the rename fails.
  fs::path target = dir.path() / "tabs";
  fs::create_directories(target / "inner");
  fs::path temp = dir.path() / "tabs.tmp-1";
  // The data reaches the temp file and only the last step fails, so this covers the cleanup after
  // a completed write.
  std::error_code ec = write_file_flushed(target, temp, "data");
  EXPECT_TRUE(ec);
  EXPECT_FALSE(ec.message().empty());
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(fs::is_directory(target / "inner"));

  // A temp in a missing folder fails before anything is touched.
  fs::path file = dir.path() / "ai.json";
  ASSERT_FALSE(write_file(file, "previous", false));
  ec = write_file_flushed(file, dir.path() / "gone" / "ai.tmp-1", "data");
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  // The target is replaced only by the final rename, so an earlier failure leaves the previous
  // content whole.
  EXPECT_EQ(read_file(file), "previous");
}

// ---- File locks ------------------------------------------------------------

TEST(PlatformFileLock, SecondOpenInSameProcessIsRefused) {
  TempDir dir;
  fs::path p = dir.path() / "schedules.lock";
  std::error_code ec;
  FileLock first = FileLock::try_lock_exclusive(p, ec);
  ASSERT_TRUE(first.held()) << ec.message();
  EXPECT_TRUE(fs::exists(p));

  // The lock has to belong to the open file, not to the process: classic POSIX record locks would
  // grant this second request, since the same process already holds the first.
  FileLock second = FileLock::try_lock_exclusive(p, ec);
  EXPECT_FALSE(second.held());
  // is_busy separates "someone else holds it" from real errors such as a missing folder.
  EXPECT_TRUE(FileLock::is_busy(ec)) << ec.message();

  // Moving keeps the lock; the moved-from object holds nothing.
  FileLock moved = std::move(first);
  EXPECT_FALSE(first.held());
  // The earlier refused attempt must not have released the lock when it closed the file, which is
  // another trap of per-process locks.
  EXPECT_FALSE(FileLock::try_lock_exclusive(p, ec).held());

  moved.unlock();
  FileLock third = FileLock::try_lock_exclusive(p, ec);
  EXPECT_TRUE(third.held()) << ec.message();
}

TEST(PlatformFileLock, ReleasedOnDestruction) {
  TempDir dir;
  fs::path p = dir.path() / "a.lock";
  std::error_code ec;
  { FileLock lock = FileLock::try_lock_exclusive(p, ec); }
  // No unlock call came before, so success here can only come from the destructor.
  EXPECT_TRUE(FileLock::try_lock_exclusive(p, ec).held());
}

TEST(PlatformFileLock, ByteRangesOnlyConflictWhenOverlapping) {
  TempDir dir;
  fs::path p = dir.path() / "r.lock";
  std::error_code ec;
  // The numbers are start and length: bytes 0 to 9 here and 10 to 19 next, which touch but share
  // none. The third request, 5 to 14, overlaps both.
  FileLock a = FileLock::try_lock_exclusive(p, ec, 0, 10);
  FileLock b = FileLock::try_lock_exclusive(p, ec, 10, 10);
  EXPECT_TRUE(a.held());
  EXPECT_TRUE(b.held());
  FileLock c = FileLock::try_lock_exclusive(p, ec, 5, 10);
  EXPECT_FALSE(c.held());
  EXPECT_TRUE(FileLock::is_busy(ec));
  // Without a range the lock covers the whole file, so it conflicts with a lock on any part of it.
  FileLock whole = FileLock::try_lock_exclusive(p, ec);
  EXPECT_FALSE(whole.held());
}

TEST(PlatformFileLock, WaitingLockGetsItAfterRelease) {
  TempDir dir;
  fs::path p = dir.path() / "w.lock";
  std::error_code ec;
  // Held by pointer so that the test can end the lock at a chosen moment with reset().
  auto first = std::make_unique<FileLock>(FileLock::try_lock_exclusive(p, ec));
  ASSERT_TRUE(first->held());
  std::atomic<bool> released{false};
  std::atomic<bool> got_before_release{false};
  std::thread waiter([&] {
    // The waiter has its own error code; sharing ec with the main thread would be a data race.
    std::error_code wec;
    FileLock lock = FileLock::lock_exclusive(p, wec);
    got_before_release = !released.load();
    EXPECT_TRUE(lock.held()) << wec.message();
  });
  // Gives the waiter time to block. On a slow machine it may arrive later, which makes the test
  // weaker but can't make it fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The flag must be set before the lock goes. The other way round, the waiter could get the lock
  // rightly and still read false.
  released = true;
  first.reset();
  waiter.join();
  EXPECT_FALSE(got_before_release.load());
}

TEST(PlatformFileLock, OtherProcessIsRefused) {
  TempDir dir;
  fs::path p = dir.path() / "x.lock";
  std::error_code ec;
  FileLock lock = FileLock::try_lock_exclusive(p, ec);
  ASSERT_TRUE(lock.held());
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child answers through its exit code and leaves with _exit, so its copies of the lock and
  // the test framework are never torn down and can't disturb the parent.
  if (pid == 0) {
    std::error_code cec;
    FileLock other = FileLock::try_lock_exclusive(p, cec);
    ::_exit(!other.held() && FileLock::is_busy(cec) ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  // A child that crashed would fail the first half, so it can't pass for a refusal.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST(PlatformFileLock, ChildProcessesDoNotInheritIt) {
  TempDir dir;
  fs::path p = dir.path() / "c.lock";
  std::error_code ec;
  auto lock = std::make_unique<FileLock>(FileLock::try_lock_exclusive(p, ec));
  ASSERT_TRUE(lock->held());
  // The child outlives the check below by far. Had it inherited the descriptor, the lock would
  // live on after the parent lets go.
  ChildOptions o = sh("sleep 60");
  o.stdin_mode = o.stdout_mode = o.stderr_mode = Stdio::null;
  ChildProcess child = spawn_ok(o);
  lock.reset();
  EXPECT_TRUE(FileLock::try_lock_exclusive(p, ec).held()) << "the child kept the lock";
  child.kill();
  child.wait();
}

// ---- Child output buffering ------------------------------------------------

namespace {

using quarn::core::platform::detail::ChildLines;

// An empty result from take_line means no complete line yet, not necessarily the end, so this can
// be called again after each read.
std::vector<std::string> take_lines(ChildLines& lines) {
  std::vector<std::string> taken;
  while (auto line = lines.take_line()) taken.push_back(*line);
  return taken;
}

}  // namespace

// Reads arrive cut anywhere; each step lists the lines complete after one
// read, the last step those released by the end of the stream.
TEST(PlatformChildLines, LinesCompleteOnlyAtTheirLineFeed) {
  struct Case {
    const char* what;
    // steps holds one entry more than reads, the last for what set_end releases. In the first case
    // "ab" completes nothing, "c\nd" completes "abc", "e\n" completes "de", and the end adds
    // nothing.
    std::vector<std::string> reads;
    std::vector<std::vector<std::string>> steps;
  };
  const std::vector<Case> cases = {
      {"line cut across reads", {"ab", "c\nd", "e\n"}, {{}, {"abc"}, {"de"}, {}}},
      {"carriage return and line feed in different reads",
       {"x\r", "\ny\r\n"},
       {{}, {"x", "y"}, {}}},
      {"empty reads change nothing", {"", "a", "", "\n"}, {{}, {}, {}, {"a"}, {}}},
      {"empty lines", {"\n\r\n\n"}, {{"", "", ""}, {}}},
      {"last line without line feed", {"a\nlast"}, {{"a"}, {"last"}}},
      {"no extra line after a final line feed", {"a\n"}, {{"a"}, {}}},
      {"carriage return inside a line is kept", {"a\rb\n"}, {{"a\rb"}, {}}},
      {"carriage return before the end is dropped", {"x\r"}, {{}, {"x"}}},
      {"taken prefix dropped between reads", {"aaaa\nbb", "b\ncc"}, {{"aaaa"}, {"bbb"}, {"cc"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Guards the indexing below against a case written with too few steps.
    ASSERT_EQ(c.steps.size(), c.reads.size() + 1);
    ChildLines lines;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      lines.append(c.reads[i]);
      EXPECT_EQ(take_lines(lines), c.steps[i]) << "after read " << i;
    }
    lines.set_end();
    EXPECT_EQ(take_lines(lines), c.steps.back()) << "at the end";
    EXPECT_EQ(lines.take_line(), std::nullopt);
  }
}

// A long stream taken line by line while it arrives in reads of any size
// comes out whole, however the reads fall against the dropped prefix.
TEST(PlatformChildLines, LongStreamSurvivesEveryReadSize) {
  std::string stream;
  std::vector<std::string> expected;
  for (int i = 0; i < 5000; ++i) {
    // Lengths vary with i % 13 and line ends with i % 3, so line breaks drift against the read
    // sizes instead of falling at the same offset each time.
    expected.push_back("line " + std::to_string(i) + std::string(i % 13, '.'));
    stream += expected.back() + (i % 3 == 0 ? "\r\n" : "\n");
  }
  stream += "tail";
  expected.push_back("tail");
  // Size 1 cuts every "\r\n" in two, while 1 << 20 exceeds the whole stream and delivers it in a
  // single read.
  for (std::size_t size : {1, 2, 7, 4096, 1 << 20}) {
    SCOPED_TRACE(size);
    ChildLines lines;
    std::vector<std::string> taken;
    for (std::size_t at = 0; at < stream.size(); at += size) {
      lines.append(std::string_view(stream).substr(at, size));
      for (std::string& line : take_lines(lines)) taken.push_back(std::move(line));
    }
    lines.set_end();
    for (std::string& line : take_lines(lines)) taken.push_back(std::move(line));
    // Compared as a bool so that a failure prints two counts instead of thousands of lines.
    EXPECT_TRUE(taken == expected) << taken.size() << " lines of " << expected.size();
  }
}

TEST(PlatformChildLines, TakeAllGivesWhatNoLineTookAsItCame) {
  ChildLines lines;
  lines.append("first\r\nsecond\r");
  EXPECT_EQ(lines.take_line(), "first");
  lines.append("\nthird");
  // Unlike take_line, this keeps the carriage return and needs no final line feed. It also
  // consumes the text, so the second call is empty and no line is left for the end to release.
  EXPECT_EQ(lines.take_all(), "second\r\nthird");
  EXPECT_EQ(lines.take_all(), "");
  lines.set_end();
  EXPECT_EQ(lines.take_line(), std::nullopt);
}

// ---- Child processes -------------------------------------------------------

TEST(PlatformChildProcess, OutputErrorAndExitCode) {
  ChildProcess child = spawn_ok(sh("echo out; echo err >&2; exit 3"));
  ChildProcess::Output out = child.communicate();
  EXPECT_EQ(out.out, "out\n");
  EXPECT_EQ(out.err, "err\n");
  EXPECT_EQ(out.status.code, 3);
  EXPECT_EQ(out.status.signal, 0);
  EXPECT_FALSE(out.status.success());
}

TEST(PlatformChildProcess, StdinReachesTheChild) {
  ChildProcess child = spawn_ok(sh("cat; echo done >&2"));
  EXPECT_FALSE(child.write_stdin("first\n"));
  EXPECT_FALSE(child.write_stdin("second"));
  // cat runs until its input ends, so without this close read_all would wait forever.
  child.close_stdin();
  EXPECT_EQ(child.read_all(ChildStream::out), "first\nsecond");
  EXPECT_EQ(child.read_line(ChildStream::err), "done");
  EXPECT_TRUE(child.wait().success());
}

TEST(PlatformChildProcess, LinesSplitAtLineFeedsAndDropCarriageReturns) {
  ChildProcess child = spawn_ok(sh("printf 'a\\nb\\r\\n\\nlast'"));
  std::vector<std::string> lines;
  while (auto line = child.read_line(ChildStream::out)) lines.push_back(*line);
  // The blank line arrives as an empty string, distinct from nullopt, which means the stream is
  // over. "last" has no line feed and is released by the end of the stream.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "last"}));
  EXPECT_EQ(child.read_line(ChildStream::out), std::nullopt);
  child.wait();
}

TEST(PlatformChildProcess, EnvironmentAdditionsAndWorkingFolder) {
  TempDir dir;
  EnvVar inherited("QUARN_TEST_INHERITED", "kept");
  ChildOptions o = sh("echo \"$QUARN_TEST_ADDED|$QUARN_TEST_INHERITED|$HOME\"; pwd");
  // Entries are laid over the inherited environment: a new name is added, an existing one such as
  // HOME is replaced, and the rest stays.
  o.env = {{"QUARN_TEST_ADDED", "a b"}, {"HOME", "/override"}};
  o.working_dir = dir.path();
  ChildProcess child = spawn_ok(o);
  EXPECT_EQ(child.read_line(ChildStream::out), "a b|kept|/override");
  // canonical resolves symbolic links, so a temp folder reached through one still matches what pwd
  // prints.
  EXPECT_EQ(child.read_line(ChildStream::out), fs::canonical(dir.path()).string());
  EXPECT_TRUE(child.wait().success());
}

TEST(PlatformChildProcess, SpawnFailures) {
  std::error_code ec;
  ChildOptions missing;
  missing.program = "/nonexistent/quarn-no-such-program";
  // A program that can't be started is an error of spawn itself, not a child that exits with some
  // code.
  EXPECT_FALSE(ChildProcess::spawn(missing, ec).valid());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);

  ChildOptions not_on_path;
  not_on_path.program = "quarn-no-such-program";
  EXPECT_FALSE(ChildProcess::spawn(not_on_path, ec).valid());
  EXPECT_TRUE(ec);

  // The shell exists, so the failure comes from entering the folder; spawn must not fall back to
  // the current one.
  ChildOptions bad_dir = sh("true");
  bad_dir.working_dir = "/nonexistent/folder";
  EXPECT_FALSE(ChildProcess::spawn(bad_dir, ec).valid());
  EXPECT_TRUE(ec);
}

TEST(PlatformChildProcess, BareNamesAreFoundOnPath) {
  ChildOptions o;
  o.program = "sh";
  o.args = {"-c", "echo found"};
  ChildProcess child = spawn_ok(o);
  EXPECT_EQ(child.communicate().out, "found\n");
}

TEST(PlatformChildProcess, KillEndsTheWholeGroup) {
  // The background sleep holds standard output open; only a kill of the
  // group lets the read end.
  ChildProcess child = spawn_ok(sh("sleep 100 & echo started; wait"));
  // The shell echoes after starting the sleep, so once this line arrives the background process
  // exists and the kill has a group to prove itself on.
  EXPECT_EQ(child.read_line(ChildStream::out), "started");
  EXPECT_EQ(child.try_wait(), std::nullopt);
  EXPECT_TRUE(child.kill());
  struct pollfd pfd = {child.fd(ChildStream::out), POLLIN, 0};
  // After the kill, readiness means end of stream. The time limit turns a surviving sleep into a
  // failed test, where read_all would hang until it ended.
  ASSERT_EQ(::poll(&pfd, 1, 60000), 1) << "the background sleep still holds the pipe";
  EXPECT_EQ(child.read_all(ChildStream::out), "");
  ExitStatus status = child.wait();
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_EQ(status.code, -1);
  // Once reaped, the process id may be given to another process, so kill must refuse. The second
  // wait returns the remembered status.
  EXPECT_FALSE(child.kill());  // already reaped
  EXPECT_EQ(child.wait().signal, SIGKILL);
}

TEST(PlatformChildProcess, WritingToAClosedInputIsAnErrorNotASignal) {
  ChildOptions o = sh("exec 0<&-; exit 0");
  ChildProcess child = spawn_ok(o);
  // Waiting first makes sure that no reader is left, so the write below meets a broken pipe every
  // time.
  child.wait();
  std::string big(1 << 20, 'x');
  EXPECT_EQ(child.write_stdin(big), std::errc::broken_pipe);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was merely blocked during the write would still be pending here and would
  // strike once unblocked.
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(PlatformChildProcess, CommunicateMovesLargeInputAndOutputWithoutDeadlock) {
  std::string input;
  // About 2.3 MB, far more than a pipe usually holds. Writing it all before reading would
  // deadlock: cat blocks on its full output and stops reading its input.
  for (int i = 0; i < 200000; ++i) input += "line " + std::to_string(i) + "\n";
  ChildProcess child = spawn_ok(sh("cat; cat /dev/null >&2"));
  ChildProcess::Output out = child.communicate(input);
  EXPECT_EQ(out.out.size(), input.size());
  EXPECT_TRUE(out.out == input);
  EXPECT_TRUE(out.status.success());
}

TEST(PlatformChildProcess, PollableDescriptors) {
  ChildProcess child = spawn_ok(sh("read x; echo \"got $x\"; echo bye >&2"));
  ASSERT_GE(child.stdin_fd(), 0);
  ASSERT_GE(child.fd(ChildStream::out), 0);
  // The line feed is enough for the shell's read, so standard input can stay open here.
  EXPECT_FALSE(child.write_stdin("hi\n"));
  std::vector<std::string> out, err;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    // poll ignores negative descriptors, so a finished stream drops out without changing the array
    // positions.
    struct pollfd fds[2] = {{out_open ? child.fd(ChildStream::out) : -1, POLLIN, 0},
                            {err_open ? child.fd(ChildStream::err) : -1, POLLIN, 0}};
    ASSERT_GT(::poll(fds, 2, 60000), 0);
    // Tests for any event, not just POLLIN, because a closed pipe may report only a hang-up and
    // the loop would then spin forever.
    if (fds[0].revents != 0) {
      // fill returns false at the end of the stream. Lines are still taken after that, since the
      // end may release a last one without a line feed.
      out_open = child.fill(ChildStream::out);
      while (auto line = child.take_line(ChildStream::out)) out.push_back(*line);
    }
    if (fds[1].revents != 0) {
      err_open = child.fill(ChildStream::err);
      while (auto line = child.take_line(ChildStream::err)) err.push_back(*line);
    }
  }
  EXPECT_EQ(out, std::vector<std::string>{"got hi"});
  EXPECT_EQ(err, std::vector<std::string>{"bye"});
  EXPECT_TRUE(child.wait().success());
}

TEST(PlatformChildProcess, NullStreams) {
  ChildOptions o = sh("cat; echo ignored >&2; echo ok");
  o.stdin_mode = Stdio::null;
  o.stderr_mode = Stdio::null;
  ChildProcess child = spawn_ok(o);
  // A null stream has no pipe on this side: its descriptor is -1 and reading it gives an empty
  // string instead of an error.
  EXPECT_EQ(child.stdin_fd(), -1);
  EXPECT_EQ(child.fd(ChildStream::err), -1);
  EXPECT_EQ(child.read_all(ChildStream::out), "ok\n");
  EXPECT_EQ(child.read_all(ChildStream::err), "");
  EXPECT_TRUE(child.wait().success());
}

TEST(PlatformChildProcess, DestroyingARunningChildEndsIt) {
  int pid = 0;
  {
    ChildOptions o = sh("sleep 100");
    o.stdin_mode = o.stdout_mode = o.stderr_mode = Stdio::null;
    ChildProcess child = spawn_ok(o);
    pid = child.pid();
    ASSERT_GT(pid, 0);
  }
  // Reaped: the pid no longer names our child.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  // ECHILD shows that the destructor also collected the child: a running one would have given 0, a
  // dead but uncollected one its pid.
  EXPECT_EQ(errno, ECHILD);
}

// ---- Disk, memory, process -------------------------------------------------

TEST(PlatformFigures, FreeDiskSpace) {
  TempDir dir;
  auto free = free_disk_space(dir.path());
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  // An unknown amount is nullopt, so it can't be mistaken for a full disk.
  EXPECT_EQ(free_disk_space(dir.path() / "missing"), std::nullopt);
}

TEST(PlatformFigures, ProcessMemoryGrowsWithTouchedMemory) {
  auto before = process_memory();
  ASSERT_TRUE(before.has_value());
  EXPECT_GT(before->resident_bytes, 0u);
  EXPECT_GE(before->peak_resident_bytes, before->resident_bytes);
  // Filling with a non-zero value writes to every page; memory that is only reserved would not
  // become resident.
  std::vector<char> block(64 << 20, 1);
  auto after = process_memory();
  ASSERT_TRUE(after.has_value());
  // Asks for half of the 64 MiB, because part of the block may land on pages already resident. The
  // peak is used since it doesn't fall when memory is given back.
  EXPECT_GE(after->peak_resident_bytes, before->resident_bytes + (32u << 20));
  // Reading the block gives it a use, so that the allocation isn't optimised away.
  EXPECT_EQ(block[12345], 1);
}

TEST(PlatformFigures, CurrentProcessId) {
  EXPECT_EQ(current_process_id(), static_cast<std::uint32_t>(::getpid()));
}

// ---- Keep-awake ------------------------------------------------------------

TEST(PlatformKeepAwake, HoldsAnInhibitorOrSaysOnceThatItCannot) {
  testing::internal::CaptureStderr();
  bool active;
  {
    KeepAwake first("Backup of test");
    // Two at once, so that where no inhibitor is available a message printed per object would
    // appear twice and fail the exact comparison.
    KeepAwake second("Restore of test");
    active = first.active();
    EXPECT_EQ(second.active(), active);
  }
  // Taken after both objects are gone, so anything printed on release is captured too.
  std::string err = testing::internal::GetCapturedStderr();
  const std::string message = "[quarn] keep-awake is not available on this system\n";
  if (active) {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(err, message);
  }
}

// The start time lies before what this process did, and agrees with what ps
// says of the process's age.
TEST(PlatformProcess, StartedAtMatchesTheSystemsOwnAge) {
  const auto before = std::chrono::steady_clock::now();
  // Sets a lower limit for the age: a start time taken at the call instead of at process start
  // would fail both this and the check against before.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const auto started = quarn::core::platform::process_started_at();
  ASSERT_TRUE(started.has_value());
  const auto now = std::chrono::steady_clock::now();
  ASSERT_LE(*started, before);
  // The "=" after etimes suppresses the heading, so the first thing to read is the number.
  const std::string cmd = "ps -o etimes= -p " + std::to_string(::getpid());
  FILE* ps = ::popen(cmd.c_str(), "r");
  ASSERT_NE(ps, nullptr);
  long etimes = -1;
  ASSERT_EQ(std::fscanf(ps, "%ld", &etimes), 1);
  ::pclose(ps);
  const double age = std::chrono::duration<double>(now - *started).count();
  EXPECT_GE(age, 1.1);
  // ps prints whole seconds, so an age of 3.9 s may read as 3; the rest of the tolerance covers
  // the time ps takes to start.
  EXPECT_NEAR(age, static_cast<double>(etimes), 1.5);
}
