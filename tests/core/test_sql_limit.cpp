#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/sql/limit.h"

namespace {

using namespace quarn::core;
using namespace quarn::core::sql;

constexpr Driver kMy = Driver::MySQL;
constexpr Driver kMs = Driver::SqlServer;
constexpr Driver kPg = Driver::Postgres;

struct Case {
  Driver dialect;
  std::string sql;
  std::optional<std::string> capped;
};

TEST(RowLimit, TableOfCases) {
  const std::vector<Case> cases = {
      {kMy, "SELECT * FROM t;", "SELECT * FROM t\nLIMIT 100"},
      {kMy, "SELECT * FROM big;  ", "SELECT * FROM big\nLIMIT 100"},
      {kPg, "SELECT * FROM big;  ", "SELECT * FROM big\nLIMIT 100"},
      {kMy, "SELECT * FROM t ;;\n", "SELECT * FROM t\nLIMIT 100"},
      // Only the final run of semicolons goes.
      {kMy, "SELECT * FROM t ; ;", "SELECT * FROM t ;\nLIMIT 100"},
      {kMy, "SELECT 1\xC2\xA0;", "SELECT 1\nLIMIT 100"},
      {kMy, "SELECT * FROM t LIMIT 5", {}},
      {kMy, "SELECT * FROM t FOR UPDATE", {}},
      {kMy, "SELECT a INTO @v FROM t", {}},
      {kMy, "SELECT * FROM t LOCK IN SHARE MODE", {}},
      {kMy, "SELECT * FROM t PROCEDURE ANALYSE()", {}},
      {kMy, "SELECT * FROM (SELECT * FROM t LIMIT 5) x",
       "SELECT * FROM (SELECT * FROM t LIMIT 5) x\nLIMIT 100"},
      {kMy, "SELECT 'limit' AS x", "SELECT 'limit' AS x\nLIMIT 100"},
      {kMy, "SELECT 1 -- limit 1", "SELECT 1 -- limit 1\nLIMIT 100"},
      {kPg, "SELECT 1 -- note", "SELECT 1 -- note\nLIMIT 100"},
      {kMy, "/* lead */ SELECT 1", "/* lead */ SELECT 1\nLIMIT 100"},
      {kPg, "SELECT * FROM t FETCH FIRST 5 ROWS ONLY", {}},
      {kPg, "SELECT * FROM t OFFSET 10", "SELECT * FROM t OFFSET 10\nLIMIT 100"},
      {kPg, "SELECT * FROM t FOR UPDATE", {}},
      {kPg, "SELECT $$limit$$ AS x", "SELECT $$limit$$ AS x\nLIMIT 100"},
      {kPg, "SELECT * FROM (SELECT 1 LIMIT 1) s", "SELECT * FROM (SELECT 1 LIMIT 1) s\nLIMIT 100"},
      {kMs, "SELECT * FROM t", "SELECT TOP (100) * FROM t"},
      {kMs, "SELECT * FROM t;", "SELECT TOP (100) * FROM t"},
      {kMs, "SELECT DISTINCT a FROM t", "SELECT DISTINCT TOP (100) a FROM t"},
      {kMs, "select all a from t", "select all TOP (100) a from t"},
      {kMs, "SELECT distinctive FROM t", "SELECT TOP (100) distinctive FROM t"},
      {kMs, "SELECT\n\tDISTINCT a FROM t", "SELECT\n\tDISTINCT TOP (100) a FROM t"},
      {kMs, "/* select */ SELECT a FROM t", "/* select */ SELECT TOP (100) a FROM t"},
      {kMs, "-- select x\nSELECT a FROM t", "-- select x\nSELECT TOP (100) a FROM t"},
      {kMs, "SELECT 'top' AS x", "SELECT TOP (100) 'top' AS x"},
      {kMs, "SELECT", "SELECT TOP (100)"},
      {kMs, "SELECT TOP 5 * FROM t", {}},
      {kMs, "SELECT a FROM t UNION SELECT b FROM u", {}},
      {kMs, "SELECT a FROM t ORDER BY a OFFSET 5 ROWS", {}},
      {kMs, "SELECT a INTO #x FROM t", {}},
      {kMs, "SELECT * FROM (SELECT TOP 5 * FROM t) x",
       "SELECT TOP (100) * FROM (SELECT TOP 5 * FROM t) x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply_row_limit(c.sql, 100, c.dialect), c.capped) << c.sql;
  }
}

TEST(RowLimit, OnlySelectIsCapped) {
  const std::vector<std::string> statements = {"INSERT INTO t VALUES (1)",
                                               "WITH x AS (SELECT 1) SELECT * FROM x",
                                               "SHOW TABLES",
                                               "(SELECT 1)",
                                               "",
                                               "  ;  ",
                                               "-- SELECT 1"};
  for (Driver d : {kMy, kMs, kPg}) {
    for (const std::string& s : statements) {
      EXPECT_EQ(apply_row_limit(s, 100, d), std::nullopt) << s;
    }
  }
  EXPECT_EQ(mysql_row_limit("SELECT 1", 7), "SELECT 1\nLIMIT 7");
}

TEST(RowLimit, TrimTrailingSemicolons) {
  EXPECT_EQ(trim_trailing_semicolons("a;;;"), "a");
  EXPECT_EQ(trim_trailing_semicolons(";;"), "");
  EXPECT_EQ(trim_trailing_semicolons("a; "), "a; ");
  EXPECT_EQ(trim_trailing_semicolons("naïve;"), "naïve");
}

}  // namespace
