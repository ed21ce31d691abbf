/*
 * Pins the exact text produced when names and values are quoted for MySQL, SQL Server and
 * PostgreSQL. The tests are pure string comparisons driven by tables of cases, so they need no
 * server and share no state. They go from single identifiers through schema splitting and full
 * table references to labels, which must convert back into the parts they came from, and end with
 * value literals.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/sql/quote.h"

namespace {

using namespace quarn::core;
using namespace quarn::core::sql;

constexpr Driver kMy = Driver::MySQL;
constexpr Driver kMs = Driver::SqlServer;
constexpr Driver kPg = Driver::Postgres;

struct IdentCase {
  Driver dialect;
  std::string name;
  std::string quoted;
};

// Only the character that could end the name is doubled: on SQL Server a]b becomes [a]]b], while
// a[b stays [a[b]. An empty name still gives a pair of quotes.
TEST(QuoteIdent, DoublesOnlyTheClosingQuote) {
  const std::vector<IdentCase> cases = {
      {kMy, "orders", "`orders`"},
      {kMy, "a`b", "`a``b`"},
      {kMy, "a\"b]c", "`a\"b]c`"},
      {kMy, "", "``"},
      {kMs, "a]b", "[a]]b]"},
      {kMs, "a[b", "[a[b]"},
      {kMs, "", "[]"},
      {kPg, "a\"b", "\"a\"\"b\""},
      {kPg, "a`b", "\"a`b\""},
      {kPg, "", "\"\""},
      {kPg, "naïve €", "\"naïve €\""},
  };
  for (const IdentCase& c : cases) {
    EXPECT_EQ(quote_ident_dialect(c.dialect, c.name), c.quoted) << c.name;
  }
  EXPECT_EQ(quote_mysql_ident("x`y"), "`x``y`");
}

TEST(QuoteIdent, MysqlQualified) {
  EXPECT_EQ(quote_mysql_qualified("shop", "orders"), "`shop`.`orders`");
  EXPECT_EQ(quote_mysql_qualified("", "orders"), "`orders`");
  // A dot inside either argument is part of that name and does not split it.
  EXPECT_EQ(quote_mysql_qualified("s`p", "a.b"), "`s``p`.`a.b`");
}

// When schema is nullopt, no split took place and rest is the whole name.
struct SplitCase {
  Driver dialect;
  std::string name;
  std::optional<std::string> schema;
  std::string rest;
};

// The split is at the first dot, and only if there is text on both sides: a.b.c gives a and b.c,
// while ".orders" stays whole. The MySQL name is not split at all.
TEST(QuoteIdent, SplitSchemaName) {
  const std::vector<SplitCase> cases = {
      {kPg, "a.b.c", "a", "b.c"},
      {kPg, "orders", std::nullopt, "orders"},
      {kPg, ".orders", std::nullopt, ".orders"},
      {kPg, "orders.", std::nullopt, "orders."},
      {kPg, ".", std::nullopt, "."},
      {kMs, "sales.orders", "sales", "orders"},
      {kMy, "sales.orders", std::nullopt, "sales.orders"},
  };
  for (const SplitCase& c : cases) {
    // The extra parentheses keep the macro from reading the comma inside the braces as an argument
    // separator.
    EXPECT_EQ(split_schema_name(c.dialect, c.name), (SchemaName{c.schema, c.rest})) << c.name;
  }
}

// Unlike quote_table_ref, this adds no default schema, so "orders." is simply quoted as one name.
TEST(QuoteIdent, ObjectName) {
  EXPECT_EQ(quote_object_name(kMs, "a.b.c"), "[a].[b.c]");
  EXPECT_EQ(quote_object_name(kMy, "a.b.c"), "`a.b.c`");
  EXPECT_EQ(quote_object_name(kPg, "sales.orders"), "\"sales\".\"orders\"");
  EXPECT_EQ(quote_object_name(kPg, "orders."), "\"orders.\"");
}

struct RefCase {
  Driver dialect;
  std::string database;
  std::string table;
  std::string ref;
};

// A name without a schema gets dbo on SQL Server and public on PostgreSQL. The database is written
// for MySQL and SQL Server, and left out when empty; PostgreSQL output does not include it.
TEST(QuoteIdent, TableRef) {
  const std::vector<RefCase> cases = {
      {kMy, "shop", "orders", "`shop`.`orders`"},
      {kMy, "", "orders", "`orders`"},
      {kMy, "shop", "sales.orders", "`shop`.`sales.orders`"},
      {kMs, "", "orders", "[dbo].[orders]"},
      {kMs, "shop", "orders", "[shop].[dbo].[orders]"},
      {kMs, "shop", "sales.orders", "[shop].[sales].[orders]"},
      {kMs, "sh]op", "a]b", "[sh]]op].[dbo].[a]]b]"},
      {kPg, "shop", "orders", "\"public\".\"orders\""},
      {kPg, "shop", "sales.orders", "\"sales\".\"orders\""},
      {kPg, "", "a.b.c", "\"a\".\"b.c\""},
      {kPg, "", "x\"y", "\"public\".\"x\"\"y\""},
  };
  for (const RefCase& c : cases) {
    EXPECT_EQ(quote_table_ref(c.dialect, c.database, c.table), c.ref) << c.table;
  }
}

// A label names one table: made from the parts, it gives the same parts
// back, whatever the names hold, and the statement names that table.
TEST(TableLabel, GivesBackThePartsItWasMadeOf) {
  struct Case {
    Driver dialect;
    TableRef table;
    std::string label;
    std::string quoted;
  };
  // Table parts are database, schema and name. The label leaves out the default schema and quotes
  // a part only where it would be misread: public with "my.t" gives a quoted label, while schema
  // my with table t gives plain my.t. PostgreSQL also quotes upper case, because it folds bare
  // names to lower case. MySQL has no schema part, so its dotted name needs no quotes.
  const std::vector<Case> cases = {
      {kPg, {"db", "public", "orders"}, "orders", "\"public\".\"orders\""},
      {kPg, {"db", "my", "t"}, "my.t", "\"my\".\"t\""},
      {kPg, {"db", "public", "my.t"}, "\"my.t\"", "\"public\".\"my.t\""},
      {kPg, {"db", "public", "x.y"}, "\"x.y\"", "\"public\".\"x.y\""},
      {kPg, {"db", "Public", "orders"}, "\"Public\".orders", "\"Public\".\"orders\""},
      {kPg, {"db", "public", "Orders"}, "\"Orders\"", "\"public\".\"Orders\""},
      {kPg, {"db", "my.s", "a.b"}, "\"my.s\".\"a.b\"", "\"my.s\".\"a.b\""},
      {kPg, {"db", "public", "a\"b"}, "\"a\"\"b\"", "\"public\".\"a\"\"b\""},
      {kPg, {"db", "public", "two words"}, "\"two words\"", "\"public\".\"two words\""},
      {kPg, {"db", "public", "\"q\".x"}, "\"\"\"q\"\".x\"", "\"public\".\"\"\"q\"\".x\""},
      {kPg, {"db", "s", ""}, "s.\"\"", "\"s\".\"\""},
      {kPg, {"db", "public", "naïve"}, "naïve", "\"public\".\"naïve\""},
      {kMs, {"shop", "dbo", "my.t"}, "[my.t]", "[shop].[dbo].[my.t]"},
      {kMs, {"shop", "my", "t"}, "my.t", "[shop].[my].[t]"},
      {kMs, {"shop", "Sales", "Orders"}, "Sales.Orders", "[shop].[Sales].[Orders]"},
      {kMs, {"shop", "dbo", "Orders"}, "Orders", "[shop].[dbo].[Orders]"},
      {kMs, {"shop", "a]b", "c d"}, "[a]]b].[c d]", "[shop].[a]]b].[c d]"},
      {kMy, {"shop", "", "my.t"}, "my.t", "`shop`.`my.t`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(table_ref_label(c.dialect, c.table), c.label);
    // The label does not carry the database, so it is handed in separately to rebuild the parts.
    EXPECT_EQ(table_ref_of_label(c.dialect, c.table.database, c.label), c.table);
    EXPECT_EQ(quote_table(c.dialect, c.table), c.quoted);
    // Quoting from the label must name the same table as quoting from the parts.
    EXPECT_EQ(quote_table_ref(c.dialect, c.table.database, c.label), c.quoted);
  }
  // The name as the group of its schema shows it.
  EXPECT_EQ(label_name_part(kPg, "\"my.t\""), "\"my.t\"");
  // A bare dot separates schema from name, whereas a dot inside quotes belongs to the name.
  EXPECT_EQ(label_name_part(kPg, "my.t"), "t");
  EXPECT_EQ(label_name_part(kPg, "\"my.s\".\"a.b\""), "\"a.b\"");
  EXPECT_EQ(label_name_part(kMs, "[a.b].c"), "c");
  EXPECT_EQ(label_name_part(kMy, "a.b"), "a.b");
}

struct LiteralCase {
  Driver dialect;
  std::optional<std::string> value;
  std::string literal;
};

TEST(SqlLiteral, PerDialect) {
  using namespace std::string_literals;
  // The s suffix keeps a NUL byte inside the text; a plain literal would be cut there. MySQL gets
  // backslash escapes, SQL Server the N prefix with backslashes left alone, and PostgreSQL loses
  // NUL bytes, so x, NUL, y, NUL becomes 'xy'. Numbers are quoted like any other text, and a
  // missing value is the bare word NULL.
  const std::vector<LiteralCase> cases = {
      {kMy, "it's", "'it''s'"},
      {kMy, "a\\b", "'a\\\\b'"},
      {kMy, "a\nb\rc", "'a\\nb\\rc'"},
      {kMy, "x\0y"s, "'x\\0y'"},
      {kMy, "\x1a", "'\\Z'"},
      {kMy, "tab\there \"q\"", "'tab\there \"q\"'"},
      {kMy, "naïve €", "'naïve €'"},
      {kMy, "", "''"},
      {kMy, std::nullopt, "NULL"},
      {kMy, "42", "'42'"},
      {kMs, "it's", "N'it''s'"},
      {kMs, "a\\b\n", "N'a\\b\n'"},
      {kMs, std::nullopt, "NULL"},
      {kMs, "", "N''"},
      {kPg, "it's", "'it''s'"},
      {kPg, "a\\b", "'a\\b'"},
      {kPg, "x\0y\0"s, "'xy'"},
      {kPg, std::nullopt, "NULL"},
      {kPg, "5", "'5'"},
  };
  for (const LiteralCase& c : cases) {
    EXPECT_EQ(sql_literal(c.dialect, c.value), c.literal) << c.value.value_or("<null>");
  }
  // This variant takes no dialect and gives a plain quoted string without the N prefix.
  EXPECT_EQ(sql_string_literal("it's"), "'it''s'");
  EXPECT_EQ(sql_string_literal(std::nullopt), "NULL");
}

}  // namespace
