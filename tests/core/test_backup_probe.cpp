// The probe's backup commands, with the stand-in in MySQL Shell's place and,
// for exec and preflight, the MariaDB test server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using quarn::test::run_probe;

class BackupProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* f = std::getenv("QUARN_FIXTURES");
    ASSERT_NE(f, nullptr);
    standin_ = std::string(f) + "/mysqlsh/mysqlsh";
    ::setenv("QUARN_MYSQLSH", standin_.c_str(), 1);
    ::unsetenv("QUARN_MYSQLSH_SCENARIO");
    ::unsetenv("QUARN_MYSQLSH_RECORD");
  }
  std::string standin_;
  quarn::test::TempDataDir data_;
  quarn::test::TempDir tmp_;
};

TEST_F(BackupProbe, FindVersionAndScript) {
  auto found = run_probe({"backup", "find"});
  ASSERT_EQ(found.status, 0);
  ASSERT_EQ(found.lines.size(), 1u);
  EXPECT_EQ(found.lines[0]["path"], standin_);
  EXPECT_EQ(found.lines[0]["candidates"][0], standin_);

  auto version = run_probe({"backup", "version"});
  ASSERT_EQ(version.status, 0);
  EXPECT_EQ(version.lines.at(0)["version"], "8.4.0");

  auto script = run_probe({"backup", "script", "dump", "schemas:shop", "/d/x"});
  ASSERT_EQ(script.status, 0);
  const std::string text = script.lines.at(0)["script"];
  EXPECT_NE(text.find("\n  util.dumpSchemas([\"shop\"], \"/d/x\", opts);\n"), std::string::npos);

  ::setenv("QUARN_MYSQLSH", "/nonexistent/mysqlsh", 1);
  // The value is copied because the pointer from getenv may not survive the setenv that follows.
  // PATH is then changed so that an installed mysqlsh can't be found, and put back before the
  // checks.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent", 1);
  auto missing = run_probe({"backup", "version"});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.lines.at(0)["error"].get<std::string>().starts_with(
      "MySQL Shell (mysqlsh) was not found."));
}

TEST_F(BackupProbe, ExecAndPreflight) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
  ASSERT_EQ(quarn::test::run_sql(url, {"CREATE DATABASE IF NOT EXISTS w52_probe",
                                       "CREATE TABLE IF NOT EXISTS w52_probe.t (id INT)"}),
            "");
  auto script =
      run_probe({"backup", "script", "dump", "schemas:w52_probe", (tmp_.path() / "dump").string()});
  ASSERT_EQ(script.status, 0);
  quarn::test::write_file(tmp_.path() / "dump.js", script.lines.at(0)["script"]);
  auto run = run_probe({"backup", "exec", url, (tmp_.path() / "dump.js").string(),
                        (tmp_.path() / "run.log").string()});
  ASSERT_EQ(run.status, 0) << (run.lines.empty() ? "" : run.lines.back().dump());
  EXPECT_EQ(run.lines.back()["ok"], true);
  bool staged = false;
  // Lines without a "log" key give the empty text and are passed over, so the stage may turn up on
  // any line.
  for (const auto& l : run.lines) staged = staged || l.value("log", "") == "Writing DDL - done";
  EXPECT_TRUE(staged);
  // MySQL Shell writes @.done.json when a dump finishes, so its presence shows that the run got to
  // the end.
  EXPECT_TRUE(fs::exists(tmp_.path() / "dump" / "@.done.json"));

  auto pre =
      run_probe({"backup", "preflight", url, (tmp_.path() / "to").string(), "schemas:w52_probe"});
  EXPECT_EQ(pre.status, 0);
  bool tool = false;
  for (const auto& l : pre.lines) tool = tool || l.value("title", "") == "MySQL Shell found";
  EXPECT_TRUE(tool);
  // An assertion that fails earlier skips this drop. The IF NOT EXISTS in the setup lets the next
  // run start all the same.
  quarn::test::run_sql(url, {"DROP DATABASE IF EXISTS w52_probe"});
}

}  // namespace
