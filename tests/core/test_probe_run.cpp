// quarn-probe's run output for results larger than its write buffer: every
// row arrives, in one line, and --count gives the rows and the cell bytes
// without printing them. Rows are written while the statement still runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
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
  std::vector<std::string> words = {
      *probe, "run", url,
      "SELECT i, pg_sleep(CASE WHEN i = 20000 THEN 30 ELSE 0 END)::text "
      "FROM generate_series(1, 20000) AS s(i)"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  std::string seen;
  char buf[4096];
  ssize_t n;
  while (seen.find("\"rows\":[[\"1\"") == std::string::npos &&
         (n = read(fds[0], buf, sizeof buf)) > 0) {
    seen.append(buf, static_cast<size_t>(n));
  }
  // The statement is still asleep: the process runs and the line is open.
  EXPECT_NE(seen.find("\"rows\":[[\"1\""), std::string::npos) << seen;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << seen;
  EXPECT_EQ(seen.find('\n'), std::string::npos) << seen;
  EXPECT_EQ(seen.find("\"state\""), std::string::npos) << seen;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(fds[0]);
}

}  // namespace
