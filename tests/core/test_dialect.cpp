#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dialect.h"

namespace {

using namespace quarn::core;

constexpr Driver kAll[] = {Driver::MySQL, Driver::SqlServer, Driver::Postgres};

TEST(Dialect, EachDriverHasItsOwn) {
  for (Driver d : kAll) {
    const Dialect& dialect = quarn::core::dialect(d);
    EXPECT_EQ(dialect.driver, d);
    EXPECT_EQ(dialect.ddl().driver(), d);
    EXPECT_EQ(&dialect, &quarn::core::dialect(d));
  }
}

// The quotes the text readers look for are the ones the writers put down,
// here and in the table designer.
TEST(Dialect, QuotesMatchTheStatementWriters) {
  for (Driver d : kAll) {
    const Dialect& dialect = quarn::core::dialect(d);
    for (const std::string name : {"shop", "two words", "a`b", "a]b", "a\"b", ""}) {
      const std::string quoted = dialect.quote(name);
      ASSERT_GE(quoted.size(), 2u);
      EXPECT_EQ(quoted.front(), dialect.open_quote) << dialect.label << " " << name;
      EXPECT_EQ(quoted.back(), dialect.close_quote) << dialect.label << " " << name;
      EXPECT_EQ(quoted, dialect.ddl().quote_ident(name)) << dialect.label << " " << name;
    }
  }
}

struct Case {
  Driver driver;
  std::string label;
  std::string quoted_shop;
  std::string read_unsaved;  // read_database("")
  std::string read_saved;    // read_database("shop")
  std::vector<std::string> system;
  std::vector<std::string> not_system;
  std::string default_schema;
};

TEST(Dialect, WordsDefaultsAndDatabases) {
  const std::vector<Case> cases = {
      {Driver::MySQL,
       "MySQL",
       "`shop`",
       "",
       "",
       {"mysql", "sys", "information_schema", "performance_schema"},
       {"shop", "master", "Mysql", "postgres"},
       ""},
      {Driver::SqlServer,
       "SQL Server",
       "[shop]",
       "",
       "",
       {"master", "model", "msdb", "tempdb"},
       {"shop", "mysql", "Master"},
       "dbo"},
      {Driver::Postgres,
       "PostgreSQL",
       "\"shop\"",
       "postgres",
       "shop",
       {},
       {"postgres", "template1", "mysql", "master"},
       "public"},
  };
  for (const Case& c : cases) {
    const Dialect& d = dialect(c.driver);
    EXPECT_EQ(d.label, c.label);
    EXPECT_EQ(d.quote("shop"), c.quoted_shop);
    EXPECT_EQ(d.read_database(""), c.read_unsaved) << c.label;
    EXPECT_EQ(d.read_database("shop"), c.read_saved) << c.label;
    for (const std::string& name : c.system) EXPECT_TRUE(d.is_system_database(name)) << name;
    for (const std::string& name : c.not_system) EXPECT_FALSE(d.is_system_database(name)) << name;
    EXPECT_EQ(d.default_schema, c.default_schema);
    EXPECT_EQ(d.has_schemas(), !c.default_schema.empty());
    EXPECT_EQ(d.is_default_schema(c.default_schema), !c.default_schema.empty()) << c.label;
    EXPECT_FALSE(d.is_default_schema("shop"));
  }
}

}  // namespace
