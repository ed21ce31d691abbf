// A run's statements held as one text and ranges into it read back as the
// same texts the splitter gives one by one: comments kept, lines kept,
// multi-byte characters whole, and what the splitter makes of broken text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sql/split.h"
#include "core/sql/statement_list.h"

namespace {

using quarn::core::Driver;
using namespace quarn::core::sql;
using Texts = std::vector<std::string>;

Texts texts_of(const StatementList& list) {
  Texts out;
  for (std::string_view s : list) out.emplace_back(s);
  return out;
}

TEST(StatementList, ReadsTheScriptsStatementsInPlace) {
  struct Case {
    const char* name;
    Driver dialect;
    std::string script;
    Texts want;
  };
  const Case cases[] = {
      {"plain", Driver::Postgres, "SELECT 1;\nSELECT 2;\n", {"SELECT 1", "SELECT 2"}},
      {"comments",
       Driver::Postgres,
       "-- first\nSELECT 1; /* between */\nSELECT 2 -- tail\n;",
       {"-- first\nSELECT 1", "/* between */\nSELECT 2 -- tail"}},
      {"lines",
       Driver::MySQL,
       "  INSERT INTO t\n  VALUES (1),\n  (2);\n\nUPDATE t SET a = 1;",
       {"INSERT INTO t\n  VALUES (1),\n  (2)", "UPDATE t SET a = 1"}},
      {"unicode",
       Driver::Postgres,
       "SELECT 'żółw 🐢';SELECT \"名前\" FROM t;",
       {"SELECT 'żółw 🐢'", "SELECT \"名前\" FROM t"}},
      {"delimiter",
       Driver::MySQL,
       "DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; END//\nDELIMITER ;\nCALL p();",
       {"CREATE PROCEDURE p() BEGIN SELECT 1; END", "CALL p()"}},
      {"unclosed quote",
       Driver::Postgres,
       "SELECT 1; SELECT 'open;\nSELECT 3;",
       {"SELECT 1", "SELECT 'open;\nSELECT 3;"}},
      {"only comments", Driver::SqlServer, "-- nothing\n/* at all */\n", {}},
      {"empty", Driver::MySQL, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StatementList list(c.script, statement_ranges(c.script, c.dialect));
    EXPECT_EQ(texts_of(list), c.want);
    // The same texts as the splitter's copies, and as a list made of them.
    Texts copies;
    for (const ScriptStatement& s : script_statements(c.script, c.dialect)) copies.push_back(s.sql);
    EXPECT_EQ(texts_of(list), copies);
    EXPECT_EQ(list, StatementList(copies));
    EXPECT_EQ(list.strings(), copies);
    ASSERT_EQ(list.size(), c.want.size());
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], c.want[i]) << i;
  }
}

TEST(StatementList, GrowsByTextsOfAnySize) {
  StatementList list{"SELECT 1", ""};
  std::string long_one(100000, 'x');
  list.push_back(long_one);
  list.push_back("ü");
  EXPECT_EQ(texts_of(list), (Texts{"SELECT 1", "", long_one, "ü"}));
  EXPECT_EQ(list.front(), "SELECT 1");
  EXPECT_EQ(list.back(), "ü");
  EXPECT_EQ(list.text_bytes(), 8 + long_one.size() + 2);
  EXPECT_NE(list, (StatementList{"SELECT 1", "", "ü"}));
  EXPECT_TRUE(StatementList().empty());
}

}  // namespace
