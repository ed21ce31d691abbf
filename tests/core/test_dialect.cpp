/*
 * Checks the per-driver dialect objects that hold what differs between MySQL, SQL Server and
 * PostgreSQL. Each object is fetched by its driver and also leads to the DDL writer of the same
 * driver, and the two must quote names alike. Most tests run a table of cases with the expected
 * answer per driver, so a changed rule shows up as one failing row. No server is needed, since the
 * calls only work on text and fixed values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ddl/table_def.h"
#include "core/dialect.h"

namespace {

using namespace quarn::core;

constexpr Driver kAll[] = {Driver::MySQL, Driver::SqlServer, Driver::Postgres};

TEST(Dialect, EachDriverHasItsOwn) {
  for (Driver d : kAll) {
    const Dialect& dialect = quarn::core::dialect(d);
    EXPECT_EQ(dialect.driver, d);
    EXPECT_EQ(dialect.ddl().driver(), d);
    // The same object comes back on each call, so a reference to it can be kept.
    EXPECT_EQ(&dialect, &quarn::core::dialect(d));
  }
}

// The quotes the text readers look for are the ones the writers put down,
// here and in the table designer.
TEST(Dialect, QuotesMatchTheStatementWriters) {
  for (Driver d : kAll) {
    const Dialect& dialect = quarn::core::dialect(d);
    // The names include each dialect's own closing quote, which needs escaping, and the empty
    // name, which must still give a pair of quotes.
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
    // System names are matched by exact case, so Mysql and Master count as ordinary databases, and
    // PostgreSQL lists none, not even postgres.
    for (const std::string& name : c.system) EXPECT_TRUE(d.is_system_database(name)) << name;
    for (const std::string& name : c.not_system) EXPECT_FALSE(d.is_system_database(name)) << name;
    EXPECT_EQ(d.default_schema, c.default_schema);
    EXPECT_EQ(d.has_schemas(), !c.default_schema.empty());
    // An empty name is not a default schema on a server without schemas, although it equals the
    // empty default_schema there.
    EXPECT_EQ(d.is_default_schema(c.default_schema), !c.default_schema.empty()) << c.label;
    EXPECT_FALSE(d.is_default_schema("shop"));
  }
}

// MySQL and PostgreSQL need both the statement's opening, in this exact spelling, and the name of
// the first result column. A line break after EXPLAIN is therefore enough to miss. For SQL Server
// the column name StmtText alone decides, whatever the statement was.
TEST(Dialect, PlanOutputRecognisedPerServer) {
  struct PlanCase {
    Driver d;
    const char* sql;
    const char* first;
    bool plan;
  } cases[] = {
      {Driver::MySQL, "EXPLAIN FORMAT=TREE SELECT 1", "EXPLAIN", true},
      {Driver::MySQL, "explain format=tree select 1", "EXPLAIN", false},
      {Driver::MySQL, "EXPLAIN SELECT 1", "id", false},
      {Driver::MySQL, "EXPLAIN FORMAT=TRE", "EXPLAIN", false},
      {Driver::Postgres, "EXPLAIN SELECT 1", "QUERY PLAN", true},
      {Driver::Postgres, "EXPLAIN\nSELECT 1", "QUERY PLAN", false},
      {Driver::Postgres, "EXPLAIN SELECT 1", "plan", false},
      {Driver::Postgres, "SELECT 1", "QUERY PLAN", false},
      {Driver::SqlServer, "SELECT 1", "StmtText", true},
      {Driver::SqlServer, "SET SHOWPLAN_TEXT ON", "Other", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dialect(c.d).is_plan_output(c.sql, c.first), c.plan) << c.sql;
  }
}

// Only MySQL's tables have engines; the names are written as literals, so a
// quote in one stays inside it.
TEST(Dialect, TableEngineStatement) {
  EXPECT_EQ(dialect(Driver::MySQL).table_engine_sql("shop", "o'rders"),
            "SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'shop' AND "
            "TABLE_NAME = 'o''rders'");
  EXPECT_EQ(dialect(Driver::Postgres).table_engine_sql("shop", "orders"), "");
  EXPECT_EQ(dialect(Driver::SqlServer).table_engine_sql("shop", "orders"), "");
}

TEST(Dialect, TileMarksAndTransactionalDdl) {
  struct MarkCase {
    Driver d;
    const char* mark;
    bool ddl_in_transaction;
  } cases[] = {
      {Driver::MySQL, "My", false},
      {Driver::SqlServer, "MS", true},
      {Driver::Postgres, "Pg", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dialect(c.d).mark, c.mark);
    // MySQL commits implicitly around DDL, so a list of such statements cannot be rolled back
    // there as a whole.
    EXPECT_EQ(dialect(c.d).ddl_in_transaction, c.ddl_in_transaction) << c.mark;
  }
}

// MySQL's primary key is always PRIMARY; the others name an unnamed one
// after its table and keep a given name.
TEST(Dialect, PrimaryKeyName) {
  // A schema in front of the table is left out of the made-up name: dbo.orders gives PK_orders. On
  // SQL Server the name PRIMARY counts as unnamed, which matters because new_index_def gives that
  // name to any primary key.
  struct KeyCase {
    Driver d;
    const char* name;
    const char* table;
    const char* want;
  } cases[] = {
      {Driver::MySQL, "", "orders", "PRIMARY"},
      {Driver::MySQL, "orders_key", "orders", "PRIMARY"},
      {Driver::Postgres, "", "orders", "orders_pkey"},
      {Driver::Postgres, "", "shop.orders", "orders_pkey"},
      {Driver::Postgres, "orders_key", "orders", "orders_key"},
      {Driver::SqlServer, "", "orders", "PK_orders"},
      {Driver::SqlServer, "PRIMARY", "dbo.orders", "PK_orders"},
      {Driver::SqlServer, "orders_key", "orders", "orders_key"},
  };
  for (const auto& c : cases) {
    ddl::IndexDef ix;
    ix.kind = ddl::IndexKind::Primary;
    ix.name = c.name;
    EXPECT_EQ(dialect(c.d).primary_key_name(ix, c.table), c.want) << c.name << " " << c.table;
  }
}

}  // namespace
