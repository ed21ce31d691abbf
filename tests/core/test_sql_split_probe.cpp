// The probe's split command: the statements of a script file, on each
// dialect, for the scripts that real dumps and clients write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using quarn::test::run_probe;
using quarn::test::TempDir;
using quarn::test::write_file;
using Texts = std::vector<std::string>;

Texts split(const std::string& dialect, const std::string& script) {
  TempDir dir;
  const auto file = dir.path() / "script.sql";
  write_file(file, script);
  const quarn::test::ProbeRun r = run_probe({"split", dialect, file.string()});
  EXPECT_EQ(r.status, 0);
  if (r.lines.size() != 1 || !r.lines[0].is_array()) {
    ADD_FAILURE() << "split printed no array for " << script;
    return {};
  }
  return r.lines[0].get<Texts>();
}

TEST(ProbeSplit, PrintsTheStatementsOfEachDialect) {
  struct Case {
    std::vector<std::string> dialects;
    std::string script;
    Texts want;
  };
  const std::vector<std::string> all = {"mysql", "mssql", "postgres"};
  const std::vector<Case> cases = {
      {all,
       "CREATE TABLE t6 (a int)\nWITH (fillfactor = 70);\nGRANT SELECT ON t6 TO u\nWITH GRANT "
       "OPTION;",
       {"CREATE TABLE t6 (a int)\nWITH (fillfactor = 70)",
        "GRANT SELECT ON t6 TO u\nWITH GRANT OPTION"}},
      {all,
       "SELECT 1 AS a\nUNION\n\nSELECT 2;\nWITH x AS (SELECT 1 AS a)\n\nSELECT a FROM x;\n"
       "INSERT INTO t1\n\nVALUES (1);\nUPDATE t1\n\nSET a = 2;",
       {"SELECT 1 AS a\nUNION\n\nSELECT 2", "WITH x AS (SELECT 1 AS a)\n\nSELECT a FROM x",
        "INSERT INTO t1\n\nVALUES (1)", "UPDATE t1\n\nSET a = 2"}},
      {{"mysql", "postgres"},
       "CREATE VIEW v1 AS\n\nSELECT 1 AS a;",
       {"CREATE VIEW v1 AS\n\nSELECT 1 AS a"}},
      {{"postgres"},
       "\\restrict KEY\nSELECT 1;\n\\connect db\nSELECT 2;\n\\.\n",
       {"\\restrict KEY", "SELECT 1", "\\connect db", "SELECT 2", "\\."}},
      {{"mysql"},
       "--x; a note\nSELECT 1;\n--\nSELECT 2;",
       {"--x; a note\nSELECT 1", "--\nSELECT 2"}},
  };
  for (const Case& c : cases) {
    for (const std::string& d : c.dialects) {
      EXPECT_EQ(split(d, c.script), c.want) << d << ": " << c.script;
    }
  }
}

TEST(ProbeSplit, RefusesAnUnknownDialectOrFile) {
  const quarn::test::ProbeRun bad = run_probe({"split", "oracle", "/nonexistent"});
  EXPECT_EQ(bad.status, 1);
  ASSERT_EQ(bad.lines.size(), 1u);
  EXPECT_EQ(bad.lines[0].value("error", ""),
            "the dialect is one of mysql, mssql and postgres, not oracle");
  const quarn::test::ProbeRun missing = run_probe({"split", "mysql", "/nonexistent/x.sql"});
  EXPECT_EQ(missing.status, 1);
  ASSERT_EQ(missing.lines.size(), 1u);
  EXPECT_EQ(missing.lines[0].value("error", ""), "cannot read /nonexistent/x.sql");
}

}  // namespace
