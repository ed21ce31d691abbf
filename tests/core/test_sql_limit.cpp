/*
 * Follows a row cap through its whole life: apply_row_limit adds it to a statement,
 * remove_row_limit gets the statement back, and error_without_row_limit rewrites a server's error
 * so that it speaks of the statement and not of the cap. The last two are given the capped text
 * with the limit and dialect it was made with; under another limit the text does not count as
 * capped. A statement that must not be capped yields nullopt, and an error that has nothing to do
 * with the cap comes back unchanged.
 */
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

// An empty capped means that apply_row_limit must leave the statement alone. The removal test
// reuses the field for the statement it expects to get back.
struct Case {
  Driver dialect;
  std::string sql;
  std::optional<std::string> capped;
};

// LIMIT goes on a line of its own, since after "SELECT 1 -- limit 1" it would otherwise become
// part of the comment. Words such as LIMIT or INTO block the cap just at the top level: in a
// string, a comment or a subquery they are passed over.
TEST(RowLimit, TableOfCases) {
  // For SQL Server, TOP has to follow DISTINCT or ALL, matched as whole words, so "distinctive" is
  // taken as a column. UNION is refused because TOP would cap the first branch alone, and OFFSET
  // because the server does not allow it beside TOP in one query.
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

// The first word after any comments must be SELECT. A WITH query, a query in parentheses and a
// text of blanks, semicolons or comments are therefore not capped, in any of the three dialects.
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

// The statement a capped text came from, for every text the cap makes, and
// none for a text that no statement's cap makes.
TEST(RowLimit, RemovedAgainFromWhatItMade) {
  // The third field is the text after removal. It is the trimmed statement and not the original:
  // the semicolon and blanks of "SELECT * FROM t;  " do not come back. In the last row just the
  // inserted TOP may go, not the same words inside the string.
  const std::vector<Case> made = {
      {kMy, "SELECT * FROM t", "SELECT * FROM t"},
      {kMy, "SELECT * FROM t;  ", "SELECT * FROM t"},
      {kMy, "SELECT 1 -- limit 1", "SELECT 1 -- limit 1"},
      {kPg, "SELECT * FROM t\nWHERE a = 1", "SELECT * FROM t\nWHERE a = 1"},
      {kPg, "SELECT * FROM t OFFSET 10", "SELECT * FROM t OFFSET 10"},
      {kMs, "SELECT DISTINCT a FROM t", "SELECT DISTINCT a FROM t"},
      {kMs, "SELECT ' TOP (100)' AS x", "SELECT ' TOP (100)' AS x"},
  };
  for (const Case& c : made) {
    const auto capped = apply_row_limit(c.sql, 100, c.dialect);
    // Has to be fatal, since the lines below dereference capped.
    ASSERT_TRUE(capped) << c.sql;
    EXPECT_EQ(remove_row_limit(*capped, 100, c.dialect), c.capped) << *capped;
    // Another cap did not make it.
    EXPECT_EQ(remove_row_limit(*capped, 1000, c.dialect), std::nullopt) << *capped;
  }
  // Texts the cap never makes, though they end as its texts do.
  const std::vector<std::pair<Driver, std::string>> written = {
      {kMy, "SELECT 1 LIMIT 100"},
      {kMy, "SELECT 1\nLIMIT 100;"},
      {kMy, "SELECT 1 \nLIMIT 100"},
      {kMs, "SELECT TOP (100) a FROM t UNION SELECT b FROM u"},
      {kMs, "SELECT TOP (100) TOP (100) * FROM t"},
      {kPg, "DELETE FROM t\nLIMIT 100"},
      {kPg, "SELECT * FROM t FOR UPDATE\nLIMIT 100"},
      {kMy, ""},
  };
  // Each text differs from what the cap would make of its statement. A final semicolon or a blank
  // before the line break would have been trimmed, and DELETE, UNION, FOR UPDATE or a TOP already
  // there would have kept the cap away.
  for (const auto& [dialect, sql] : written) {
    EXPECT_EQ(remove_row_limit(sql, 100, dialect), std::nullopt) << sql;
  }
}

// The servers' errors about a capped text, as MariaDB 10.11 and PostgreSQL
// 15 word them, told of the statement the user wrote.
TEST(RowLimit, ErrorsAboutTheCapReferToTheStatement) {
  const std::string syntax =
      "1064 (42000): You have an error in your SQL syntax; check the manual that corresponds to "
      "your MariaDB server version for the right syntax to use near '";
  // 79 characters from the second "3" on.
  const std::string long_where =
      "SELECT * FROM t WHERE id = 3 3 AND id = 4 AND id = 5 AND id = 6 AND id = 7 AND id = 8 AND "
      "id = 9 AND id = 10";
  // The field mended is what the user should read; it equals error where nothing may change.
  struct ErrorCase {
    Driver dialect;
    std::string statement, error, mended;
  };
  const std::vector<ErrorCase> cases = {
      // The quote runs into the cap: it keeps the statement's part.
      {kMy, "SELECT * FROM t WHERE id = 3 3", syntax + "3\nLIMIT 1000' at line 1",
       syntax + "3' at line 1"},
      {kMy, "SELECT * FROM t WHERE id =\n 3 3 and x", syntax + "3 and x\nLIMIT 1000' at line 2",
       syntax + "3 and x' at line 2"},
      {kMy, "SELECT 'abc", syntax + "'abc\nLIMIT 1000' at line 1", syntax + "'abc' at line 1"},
      // It starts in the cap: the statement ended early, on its last line.
      {kMy, "SELECT * FROM t WHERE id = 3 AND", syntax + "LIMIT 1000' at line 2",
       syntax + "' at line 1"},
      {kMy, "SELECT *\nFROM t\nWHERE -- note", syntax + "LIMIT 1000' at line 4",
       syntax + "' at line 3"},
      // A quote cut for the cap that the statement's rest would fill whole
      // is that rest.
      {kMy, long_where, syntax + long_where.substr(29, 77) + "...' at line 1",
       syntax + long_where.substr(29) + "' at line 1"},
      // One that stays within the statement, and other errors, are left.
      {kMy, "SELECT * FROM t WHERE id = 3 3" + std::string(100, ' ') + "AND x = 1",
       syntax + "3" + std::string(76, ' ') + "...' at line 1",
       syntax + "3" + std::string(76, ' ') + "...' at line 1"},
      {kMy, "SELECT nope FROM t", "1054 (42S22): Unknown column 'nope' in 'field list'",
       "1054 (42S22): Unknown column 'nope' in 'field list'"},
      {kMy, "SELECT * FROM t WHERE a = 'x\nLIMIT 1000'", syntax + "' at line 2",
       syntax + "' at line 2"},
      // PostgreSQL names the token: the cap's own word is the end of input.
      {kPg, "SELECT * FROM t WHERE", "ERROR (42601): syntax error at or near \"LIMIT\"",
       "ERROR (42601): syntax error at end of input"},
      {kPg, "SELECT 1 AS", "ERROR (42601): syntax error at or near \"1000\"",
       "ERROR (42601): syntax error at end of input"},
      {kPg, "SELECT 'abc",
       "ERROR (42601): unterminated quoted string at or near \"'abc\nLIMIT 1000\"",
       "ERROR (42601): unterminated quoted string at or near \"'abc\""},
      {kPg, "SELECT 1 /* open",
       "ERROR (42601): unterminated /* comment at or near \"/* open\nLIMIT 1000\"\nHINT: x",
       "ERROR (42601): unterminated /* comment at or near \"/* open\"\nHINT: x"},
      // A word the statement holds itself may be the one the server means.
      {kPg, "SELECT (SELECT 1 LIMIT LIMIT 1)", "ERROR (42601): syntax error at or near \"LIMIT\"",
       "ERROR (42601): syntax error at or near \"LIMIT\""},
      {kPg, "SELECT * FROM t WHERE id = 3 3", "ERROR (42601): syntax error at or near \"3\"",
       "ERROR (42601): syntax error at or near \"3\""},
      {kPg, "SELECT nope FROM t", "ERROR (42703): column \"nope\" does not exist",
       "ERROR (42703): column \"nope\" does not exist"},
  };
  for (const ErrorCase& c : cases) {
    // The cap is 1000 here, which is why the errors above quote LIMIT 1000.
    const auto capped = apply_row_limit(c.statement, 1000, c.dialect);
    ASSERT_TRUE(capped) << c.statement;
    EXPECT_EQ(error_without_row_limit(c.error, *capped, 1000, c.dialect), c.mended) << c.error;
    // The same error about a text nobody capped is the server's own.
    EXPECT_EQ(error_without_row_limit(c.error, c.statement, 1000, c.dialect), c.error);
  }
}

// Takes semicolons off the very end and nothing else: a blank after the last one keeps it in
// place, so "a; " is unchanged. Blanks must be trimmed before the call if such a semicolon is to
// go.
TEST(RowLimit, TrimTrailingSemicolons) {
  EXPECT_EQ(trim_trailing_semicolons("a;;;"), "a");
  EXPECT_EQ(trim_trailing_semicolons(";;"), "");
  EXPECT_EQ(trim_trailing_semicolons("a; "), "a; ");
  EXPECT_EQ(trim_trailing_semicolons("naïve;"), "naïve");
}

}  // namespace
