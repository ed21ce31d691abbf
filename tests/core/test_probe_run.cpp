// quarn-probe's run output for results larger than its write buffer: every
// row arrives, in one line, and --count gives the rows and the cell bytes
// without printing them. Rows are written while the statement still runs,
// and a result many times the probe's stream window goes through it without
// being kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace {

using Json = nlohmann::json;

constexpr uint64_t kRows = 20000;

// Rows of "i" and "a\"b\\i" (NULL every tenth row): enough text that the
// output is written in several pieces, with characters that need escaping.
uint64_t expected_cell_bytes() {
  uint64_t bytes = 0;
  for (uint64_t i = 1; i <= kRows; ++i) {
    uint64_t digits = std::to_string(i).size();
    bytes += digits;
    if (i % 10 != 0) bytes += 4 + digits;
  }
  return bytes;
}

const Json* outcome_line(const std::vector<Json>& lines) {
  for (const auto& l : lines) {
    if (l.contains("outcome")) return &l;
  }
  return nullptr;
}

// Starts argv[0] with its standard output on a pipe (standard error
// dropped); its pid and the pipe's reading end, or -1.
pid_t spawn_reading_stdout(std::vector<char*>& argv, char** envp, int& out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  out = fds[0];
  return pid;
}

// The probe started with `words`, its output read while it runs; ended
// when the check is done with it.
class RunningProbe {
 public:
  explicit RunningProbe(std::vector<std::string> words) : words_(std::move(words)) {
    std::vector<char*> argv;
    for (auto& w : words_) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = spawn_reading_stdout(argv, environ, out_);
  }
  RunningProbe(const RunningProbe&) = delete;
  RunningProbe& operator=(const RunningProbe&) = delete;
  ~RunningProbe() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(out_);
  }
  bool started() const { return pid_ > 0; }
  bool still_runs() { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  // The output until `enough` holds of it or the output ends.
  template <class Enough>
  const std::string& read_until(Enough enough) {
    char buf[4096];
    ssize_t n;
    while (!enough(seen_) && (n = read(out_, buf, sizeof buf)) > 0) {
      seen_.append(buf, static_cast<size_t>(n));
    }
    return seen_;
  }

 private:
  std::vector<std::string> words_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string seen_;
};

void check_large_result(const std::string& url, const std::string& sql) {
  auto printed = quarn::test::run_probe({"run", url, sql});
  ASSERT_EQ(printed.status, 0);
  const Json* out = outcome_line(printed.lines);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ((*out)["row_count"], kRows);
  ASSERT_EQ((*out)["rows"].size(), kRows);
  EXPECT_EQ((*out)["rows"][0], Json::array({"1", "a\"b\\1"}));
  EXPECT_EQ((*out)["rows"][9], Json::array({"10", nullptr}));
  EXPECT_EQ((*out)["rows"][kRows - 1], Json::array({std::to_string(kRows), nullptr}));
  EXPECT_EQ((*out)["rows"][kRows - 2],
            Json::array({std::to_string(kRows - 1), "a\"b\\" + std::to_string(kRows - 1)}));
  EXPECT_EQ((*out)["state"], "done");
  EXPECT_FALSE(out->contains("cell_bytes"));

  auto counted = quarn::test::run_probe({"run", url, "--count", sql});
  ASSERT_EQ(counted.status, 0);
  const Json* count = outcome_line(counted.lines);
  ASSERT_NE(count, nullptr);
  EXPECT_FALSE(count->contains("rows"));
  EXPECT_EQ((*count)["row_count"], kRows);
  EXPECT_EQ((*count)["cell_bytes"], expected_cell_bytes());
  EXPECT_EQ((*count)["columns"].size(), 2u);
  EXPECT_EQ((*count)["state"], "done");
  EXPECT_TRUE(counted.lines.back().contains("run"));
}

TEST(ProbeRun, PostgresLargeResultPrintedWholeAndCounted) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  check_large_result(url,
                     "SELECT i::text, CASE WHEN i % 10 = 0 THEN NULL ELSE 'a\"b\\' || i END "
                     "FROM generate_series(1, " +
                         std::to_string(kRows) + ") AS s(i)");
}

TEST(ProbeRun, MysqlLargeResultPrintedWholeAndCounted) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
  check_large_result(url,
                     "SELECT CAST(seq AS CHAR), IF(seq % 10 = 0, NULL, CONCAT('a\"b\\\\', seq)) "
                     "FROM seq_1_to_" +
                         std::to_string(kRows));
}

// The first rows are on the probe's output while the server still sleeps
// before the last: printing streams, as a client's quick mode does. (The
// server sends its rows in pieces of some kilobytes, hence many rows.)
TEST(ProbeRun, PostgresRowsAreWrittenWhileTheStatementRuns) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  const auto probe = quarn::test::probe_program();
  ASSERT_TRUE(probe);
  RunningProbe running({*probe, "run", url,
                        "SELECT i, pg_sleep(CASE WHEN i = 20000 THEN 30 ELSE 0 END)::text "
                        "FROM generate_series(1, 20000) AS s(i)"});
  ASSERT_TRUE(running.started());
  const std::string& seen = running.read_until(
      [](const std::string& s) { return s.find("\"rows\":[[\"1\"") != std::string::npos; });
  // The statement is still asleep: the process runs and the line is open.
  EXPECT_NE(seen.find("\"rows\":[[\"1\""), std::string::npos) << seen;
  EXPECT_TRUE(running.still_runs()) << seen;
  EXPECT_EQ(seen.find('\n'), std::string::npos) << seen;
  EXPECT_EQ(seen.find("\"state\""), std::string::npos) << seen;
}

// A later statement's rows are written while it runs too, not only the
// first statement's: the run wakes the probe for the first rows it has,
// later result sets are found by its own looks.
TEST(ProbeRun, PostgresLaterStatementsRowsAreWrittenWhileItRuns) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  const auto probe = quarn::test::probe_program();
  ASSERT_TRUE(probe);
  RunningProbe running({*probe, "run", url, "SELECT 'first'",
                        "SELECT i, pg_sleep(CASE WHEN i = 2000 THEN 30 ELSE 0 END)::text "
                        "FROM generate_series(1, 2000) AS s(i)"});
  ASSERT_TRUE(running.started());
  const std::string second = "{\"outcome\":1,";
  const std::string& seen = running.read_until([&](const std::string& s) {
    const size_t at = s.find(second);
    return at != std::string::npos && s.find("\"rows\":[[\"1\"", at) != std::string::npos;
  });
  const size_t at = seen.find(second);
  ASSERT_NE(at, std::string::npos) << seen;
  EXPECT_NE(seen.find("\"rows\":[[\"first\"]]", 0), std::string::npos) << seen;
  // The second statement is still asleep: its line is open.
  EXPECT_NE(seen.find("\"rows\":[[\"1\"", at), std::string::npos) << seen;
  EXPECT_TRUE(running.still_runs()) << seen;
  EXPECT_EQ(seen.find("\"state\"", at), std::string::npos) << seen;
}

// A script of many short result sets: every outcome's line, in order, each
// with its own row, then the history and the run's line.
TEST(ProbeRun, ScriptsOfManyResultSetsGiveEveryOutcomeInOrder) {
  for (const char* var : {"QUARN_TEST_PG_URL", "QUARN_TEST_MYSQL_URL"}) {
    SCOPED_TRACE(var);
    QUARN_REQUIRE_SERVER_URL(url, var);
    constexpr int kStatements = 3000;
    quarn::test::TempDir dir;
    const std::string file = (dir.path() / "script.sql").string();
    {
      std::ofstream script(file, std::ios::binary);
      for (int i = 0; i < kStatements; ++i) script << "SELECT " << i << ";\n";
    }
    for (const char* mode : {"", "--count"}) {
      SCOPED_TRACE(mode);
      std::vector<std::string> args = {"run", url, "--file", file};
      if (*mode != '\0') args.insert(args.begin() + 2, mode);
      auto ran = quarn::test::run_probe(args);
      ASSERT_EQ(ran.status, 0);
      int next = 0;
      size_t history = 0;
      for (const Json& l : ran.lines) {
        if (l.contains("outcome")) {
          ASSERT_EQ(l["outcome"], next) << l.dump();
          EXPECT_EQ(l["sql"], "SELECT " + std::to_string(next));
          EXPECT_EQ(l["state"], "done");
          EXPECT_EQ(l["row_count"], 1);
          if (*mode == '\0') {
            EXPECT_EQ(l["rows"], Json::array({Json::array({std::to_string(next)})}));
          } else {
            EXPECT_EQ(l["cell_bytes"], std::to_string(next).size());
          }
          ++next;
        } else if (l.contains("history")) {
          EXPECT_EQ(next, kStatements) << "history before the last outcome";
          ++history;
        }
      }
      EXPECT_EQ(next, kStatements);
      EXPECT_GT(history, 0u);
      ASSERT_FALSE(ran.lines.empty());
      EXPECT_TRUE(ran.lines.back().contains("run"));
    }
  }
}

// What a probe process wrote and its largest resident set.
struct Spawned {
  int status = -1;
  std::string out;
  uint64_t peak_kb = 0;
};

// The high-water mark of a running process's resident set (VmHWM), 0 once it
// is gone. (The rusage of wait4 would not do: a spawned child's figure starts
// from the parent's own, which it shares until exec.)
uint64_t resident_peak_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

// Runs the probe with `args`, its standard output kept, and looks at its
// resident set while it runs; the mark only grows, so the last look holds the
// peak of all that came before it. Under the address sanitizer freed memory
// is held in quarantine; the quarantine is turned off so that memory given
// back is used again, as it is in a release build.
// With `stall`, nothing is read for that long at first: the probe's output
// backs up, as behind a slow reader.
Spawned spawn_probe(const std::vector<std::string>& args,
                    std::chrono::milliseconds stall = std::chrono::milliseconds(0)) {
  Spawned r;
  const auto probe = quarn::test::probe_program();
  if (!probe) return r;
  std::vector<std::string> words = {*probe};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=quarantine_size_mb=0";
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) {
      asan = std::string(*e) + ":quarantine_size_mb=0";
    } else {
      env.emplace_back(*e);
    }
  }
  env.push_back(asan);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out = -1;
  const pid_t pid = spawn_reading_stdout(argv, envp.data(), out);
  if (pid > 0) {
    const auto until = std::chrono::steady_clock::now() + stall;
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      r.peak_kb = std::max(r.peak_kb, resident_peak_kb(pid));
    }
    char buf[65536];
    for (;;) {
      pollfd p{out, POLLIN, 0};
      const int ready = ::poll(&p, 1, 10);
      r.peak_kb = std::max(r.peak_kb, resident_peak_kb(pid));
      if (ready <= 0) continue;
      const ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<size_t>(n));
    }
    close(out);
  }
  if (pid <= 0) return r;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// 200,000 rows of a number and a text of 300 to 490 bytes, NULL every
// seventh row: some 68 MB of cells, seventeen times the probe's stream
// window.
constexpr uint64_t kWideRows = 200000;

std::string wide_text(uint64_t i) {
  std::string t;
  for (uint64_t k = 0; k < 30 + i % 20; ++k) t += "abcdefghij";
  return std::to_string(i) + ":" + t;
}

struct WideResult {
  std::string rows;  // the "rows" array as the probe prints it
  uint64_t cell_bytes = 0;
};

WideResult expected_wide_result() {
  WideResult w;
  w.rows.reserve(kWideRows * 420);
  w.rows += '[';
  for (uint64_t i = 1; i <= kWideRows; ++i) {
    if (i > 1) w.rows += ',';
    const std::string id = std::to_string(i);
    w.cell_bytes += id.size();
    w.rows += "[\"" + id + "\",";
    if (i % 7 == 0) {
      w.rows += "null]";
    } else {
      const std::string t = wide_text(i);
      w.cell_bytes += t.size();
      w.rows += "\"" + t + "\"]";
    }
  }
  w.rows += ']';
  return w;
}

// The line's "rows" array, found by its key and its closing bracket before
// the state that follows it.
std::string printed_rows(const std::string& out) {
  const std::string open = "\"rows\":";
  const size_t at = out.find(open);
  const size_t end = out.find("],\"state\":", at);
  if (at == std::string::npos || end == std::string::npos) return {};
  return out.substr(at + open.size(), end + 1 - at - open.size());
}

// Printed and counted, every row comes out as it was sent, and the probe's
// memory grows by a fraction of the result: what it has written or counted
// is let go of, and the statement waits at the window while the output is
// not taken.
// `idle` keeps a probe busy for a while without rows: its mark, the probe's
// own size once it is all set up, is what the result's growth counts from.
void check_streamed_through(const std::string& url, const std::string& sql,
                            const std::string& idle) {
  const WideResult want = expected_wide_result();
  const Spawned small = spawn_probe({"run", url, "--count", idle});
  ASSERT_EQ(small.status, 0) << small.out;
  // The growth a result may cause: a quarter of its cells.
  const uint64_t bound_kb = want.cell_bytes / 4 / 1024;

  const Spawned counted = spawn_probe({"run", url, "--count", sql});
  ASSERT_EQ(counted.status, 0) << counted.out.substr(0, 2000);
  auto line = Json::parse(counted.out.substr(0, counted.out.find('\n')));
  EXPECT_EQ(line["row_count"], kWideRows);
  EXPECT_EQ(line["cell_bytes"], want.cell_bytes);
  EXPECT_EQ(line["state"], "done");
  std::cout << "[ memory  ] no rows " << small.peak_kb << " KB, " << want.cell_bytes / 1024
            << " KB of cells counted " << counted.peak_kb << " KB at the peak" << std::endl;
  EXPECT_LT(counted.peak_kb, small.peak_kb + bound_kb)
      << "counting: " << counted.peak_kb << " KB at the peak against " << small.peak_kb
      << " KB without rows; the cells hold " << want.cell_bytes / 1024 << " KB";

  // Printing to output that is not read for a while: the statement waits
  // at the window meanwhile.
  const Spawned printed = spawn_probe({"run", url, sql}, std::chrono::milliseconds(1500));
  ASSERT_EQ(printed.status, 0) << printed.out.substr(0, 2000);
  const std::string rows = printed_rows(printed.out);
  ASSERT_EQ(rows.size(), want.rows.size());
  // Compared whole, then where they part, so that a failure shows the row.
  if (rows != want.rows) {
    size_t i = 0;
    while (i < rows.size() && rows[i] == want.rows[i]) ++i;
    const size_t from = i < 200 ? 0 : i - 200;
    ADD_FAILURE() << "the rows differ at byte " << i << ": printed ..." << rows.substr(from, 400)
                  << "... where ..." << want.rows.substr(from, 400) << "... was sent";
  }
  EXPECT_NE(printed.out.find("\"row_count\":" + std::to_string(kWideRows) + ","),
            std::string::npos);
  std::cout << "[ memory  ] printed " << printed.peak_kb << " KB at the peak" << std::endl;
  EXPECT_LT(printed.peak_kb, small.peak_kb + bound_kb)
      << "printing: " << printed.peak_kb << " KB at the peak against " << small.peak_kb
      << " KB without rows; the cells hold " << want.cell_bytes / 1024 << " KB";
}

TEST(ProbeRun, PostgresResultStreamsThroughWithoutBeingKept) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  check_streamed_through(url,
                         "SELECT i::text, CASE WHEN i % 7 = 0 THEN NULL ELSE i || ':' || "
                         "repeat('abcdefghij', 30 + i % 20) END FROM generate_series(1, " +
                             std::to_string(kWideRows) + ") AS s(i)",
                         "SELECT pg_sleep(0.3)");
}

TEST(ProbeRun, MysqlResultStreamsThroughWithoutBeingKept) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
  check_streamed_through(url,
                         "SELECT CAST(seq AS CHAR), IF(seq % 7 = 0, NULL, CONCAT(seq, ':', "
                         "REPEAT('abcdefghij', 30 + seq % 20))) FROM seq_1_to_" +
                             std::to_string(kWideRows),
                         "SELECT SLEEP(0.3)");
}

}  // namespace
