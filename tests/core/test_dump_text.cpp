// The dump writer's pure pieces: the contents line, statement terminators,
// page statements, key literals and the order of dependent objects.
#include <gtest/gtest.h>

#include "core/dump/dump.h"

namespace {

using namespace quarn::core;
using dump::cell_literal;
using dump::dependency_order;
using dump::page_statement;
using dump::terminated_definition;

// The second argument is the view count. One table without views is named, but with views it is
// counted like the rest. Zero views are left out, while zero tables are still stated.
TEST(DumpText, ContentsLine) {
  EXPECT_EQ(dump::dump_contents_text({"items"}, 0), "table items");
  EXPECT_EQ(dump::dump_contents_text({"a", "b"}, 0), "2 tables");
  EXPECT_EQ(dump::dump_contents_text({"a", "b", "c"}, 1), "3 tables, 1 view");
  EXPECT_EQ(dump::dump_contents_text({"a"}, 2), "1 table, 2 views");
  EXPECT_EQ(dump::dump_contents_text({}, 0), "0 tables");
}

// Blank space at the end is cut and at the start kept. A semicolon is added unless the text
// already ends in one or its last line is a GO that starts at the first column; the indented GO is
// plain text here and gets its semicolon.
TEST(DumpText, DefinitionTerminator) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"CREATE TABLE t (a int);  \n\n", "CREATE TABLE t (a int);\n"},
      {"CREATE VIEW v AS SELECT 1", "CREATE VIEW v AS SELECT 1;\n"},
      {"CREATE VIEW v AS SELECT 1\nGO\n", "CREATE VIEW v AS SELECT 1\nGO\n"},
      {"CREATE VIEW v AS SELECT 1\n   GO", "CREATE VIEW v AS SELECT 1\n   GO;\n"},
      {"  CREATE TABLE x (y int)\t", "  CREATE TABLE x (y int);\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminated_definition(c.in), c.out) << c.in;
}

// Paging goes by key, not by offset: the WHERE clause restarts after the last key read, whose
// values arrive as finished SQL literals. The first page has no last key and so no WHERE.
TEST(DumpText, PageStatements) {
  EXPECT_EQ(page_statement(Driver::MySQL, "`t`", {"id"}, std::nullopt, 1000),
            "SELECT *\nFROM `t`\nORDER BY `id`\nLIMIT 1000;");
  EXPECT_EQ(page_statement(Driver::MySQL, "`t`", {"id"}, std::vector<std::string>{"1000"}, 1000),
            "SELECT *\nFROM `t`\nWHERE `id` > 1000\nORDER BY `id`\nLIMIT 1000;");
  EXPECT_EQ(page_statement(Driver::Postgres, "\"s\".\"t\"", {"a", "b"},
                           std::vector<std::string>{"3", "'x'"}, 50),
            "SELECT *\nFROM \"s\".\"t\"\nWHERE (\"a\", \"b\") > (3, 'x')\nORDER BY \"a\", \"b\"\n"
            "LIMIT 50;");
  // MySQL gets an extra bound on the leading column. It follows from the row comparison, so it
  // removes no row; it only gives the first key column a plain range.
  EXPECT_EQ(
      page_statement(Driver::MySQL, "`t`", {"a", "b"}, std::vector<std::string>{"3", "'x'"}, 50),
      "SELECT *\nFROM `t`\nWHERE `a` >= 3 AND (`a`, `b`) > (3, 'x')\nORDER BY `a`, `b`\n"
      "LIMIT 50;");
  // SQL Server has no row comparison, so it is spelled out. After (1, 2, 3), the row (1, 2, 4)
  // passes by the third branch and (1, 3, 0) by the second.
  EXPECT_EQ(page_statement(Driver::SqlServer, "[t]", {"a", "b", "c"},
                           std::vector<std::string>{"1", "2", "3"}, 10),
            "SELECT TOP (10) *\nFROM [t]\nWHERE ([a] > 1) OR ([a] = 1 AND [b] > 2) OR ([a] = 1 AND "
            "[b] = 2 AND [c] > 3)\nORDER BY [a], [b], [c];");
}

TEST(DumpText, KeyLiteralsKeepTheirKind) {
  ResultColumn bin;
  bin.kind = ColumnKind::Binary;
  // The length is given because the first byte is zero; without it the string would end there and
  // be empty.
  const std::string bytes("\x00\xff\x80\xc3\x28", 5);
  EXPECT_EQ(cell_literal(Driver::MySQL, bin, bytes), "X'00FF80C328'");
  EXPECT_EQ(cell_literal(Driver::SqlServer, bin, bytes), "0x00FF80C328");
  // PostgreSQL hands bytea over in its text form.
  bin.type_name = "bytea";
  EXPECT_EQ(cell_literal(Driver::Postgres, bin, std::string_view("\\x00ff80c328")),
            "'\\x00FF80C328'::bytea");
  ResultColumn num;
  num.kind = ColumnKind::Decimal;
  // More digits than a double can hold must come through unchanged, so the text itself is the
  // literal.
  EXPECT_EQ(cell_literal(Driver::MySQL, num, std::string_view("-12345678901234567890.5")),
            "-12345678901234567890.5");
  // NaN is no number token in SQL, so it needs quotes even in a numeric column.
  EXPECT_EQ(cell_literal(Driver::Postgres, num, std::string_view("NaN")), "'NaN'");
  ResultColumn text;
  EXPECT_EQ(cell_literal(Driver::MySQL, text, std::string_view("O'B\\")), "'O''B\\\\'");
  EXPECT_EQ(cell_literal(Driver::SqlServer, text, std::string_view("é")), "N'é'");
  EXPECT_EQ(cell_literal(Driver::Postgres, text, std::nullopt), "NULL");
}

TEST(DumpText, DependenciesComeFirst) {
  // a reads b, b reads c; d stands alone; x and y need each other.
  const std::vector<std::pair<std::string, std::string>> edges = {
      {"a", "b"}, {"b", "c"}, {"x", "y"}, {"y", "x"}, {"a", "elsewhere"}};
  // The edge to "elsewhere" names an object outside the list, so it adds nothing to the order.
  EXPECT_EQ(dependency_order({"a", "b", "c", "d"}, edges),
            (std::vector<std::string>{"c", "b", "a", "d"}));
  // A cycle has no correct order, but each member still comes out once.
  EXPECT_EQ(dependency_order({"x", "y", "d"}, edges), (std::vector<std::string>{"y", "x", "d"}));
  EXPECT_EQ(dependency_order({"d", "c"}, edges), (std::vector<std::string>{"d", "c"}));
}

}  // namespace
