/*
 * Checks how one filter row, made of an enabled flag, a column, an operator and a typed value,
 * becomes a SQL condition in each dialect. The main test runs a table of rows through
 * filter_condition_sql; the later ones cover disabled rows, quoting, labels, and the helpers for
 * LIKE patterns and IN lists directly. All of it compares text, with no server involved.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/sql/filter.h"

namespace {

using namespace quarn::core;
using namespace quarn::core::sql;

constexpr Driver kMy = Driver::MySQL;
constexpr Driver kMs = Driver::SqlServer;
constexpr Driver kPg = Driver::Postgres;

// `sql` without a value means that the row adds no condition at all, which is different from an
// empty string.
struct Case {
  Driver dialect;
  FilterOp op;
  std::string value;
  std::optional<std::string> sql;
};

TEST(FilterCondition, OperatorsPerDialect) {
  // Contains first escapes the value and then wraps it: 50% becomes 50\\% and then %50\\%%, so
  // only the outer signs are wildcards. Like takes the pattern as typed and gets no ESCAPE. In
  // splits at commas, trims each part and keeps empty ones, so \"a,\" gives two literals. Between
  // splits at a comma or a lower-case \"and\"; a value that doesn't split serves as both bounds,
  // as 3 does, and so does the whole of \"1 AND 5\".
  const std::vector<Case> cases = {
      {kMy, FilterOp::Eq, "5", "`name` = '5'"},
      {kMs, FilterOp::Eq, "5", "[name] = N'5'"},
      {kPg, FilterOp::NotEq, "a'b", "\"name\" <> 'a''b'"},
      {kMy, FilterOp::Less, "1", "`name` < '1'"},
      {kMy, FilterOp::Greater, "1", "`name` > '1'"},
      {kMy, FilterOp::LessEq, "1", "`name` <= '1'"},
      {kMy, FilterOp::GreaterEq, "1", "`name` >= '1'"},
      // The MySQL literal doubles the pattern's escaping backslash.
      {kMy, FilterOp::Contains, "50%", "`name` LIKE '%50\\\\%%'"},
      {kPg, FilterOp::Contains, "50%", "\"name\"::text LIKE '%50\\%%' ESCAPE '\\'"},
      {kMs, FilterOp::Contains, "50%", "[name] LIKE N'%50\\%%' ESCAPE '\\'"},
      {kMs, FilterOp::Contains, "[x]", "[name] LIKE N'%\\[x]%' ESCAPE '\\'"},
      {kPg, FilterOp::Contains, "[x]", "\"name\"::text LIKE '%[x]%' ESCAPE '\\'"},
      {kPg, FilterOp::NotContains, "a_b", "\"name\"::text NOT LIKE '%a\\_b%' ESCAPE '\\'"},
      {kMy, FilterOp::NotContains, "x", "`name` NOT LIKE '%x%'"},
      {kPg, FilterOp::StartsWith, "a\\b", "\"name\"::text LIKE 'a\\\\b%' ESCAPE '\\'"},
      {kMy, FilterOp::EndsWith, "z", "`name` LIKE '%z'"},
      {kPg, FilterOp::Like, "a%", "\"name\"::text LIKE 'a%'"},
      {kMs, FilterOp::NotLike, "a%", "[name] NOT LIKE N'a%'"},
      {kMy, FilterOp::In, "a, b,,c", "`name` IN ('a', 'b', '', 'c')"},
      {kMy, FilterOp::In, "a,", "`name` IN ('a', '')"},
      {kPg, FilterOp::In, " one ", "\"name\" IN ('one')"},
      {kMs, FilterOp::NotIn, "1,2", "[name] NOT IN (N'1', N'2')"},
      {kMy, FilterOp::Between, "1 and 5", "`name` BETWEEN '1' AND '5'"},
      {kMy, FilterOp::Between, "1 AND 5", "`name` BETWEEN '1 AND 5' AND '1 AND 5'"},
      {kMy, FilterOp::Between, "1, 5", "`name` BETWEEN '1' AND '5'"},
      {kMy, FilterOp::Between, " 3 ", "`name` BETWEEN '3' AND '3'"},
      {kPg, FilterOp::IsNull, "ignored", "\"name\" IS NULL"},
      {kMs, FilterOp::IsNotNull, "", "[name] IS NOT NULL"},
      {kPg, FilterOp::IsEmpty, "", "(\"name\"::text = '' OR \"name\" IS NULL)"},
      {kMy, FilterOp::IsEmpty, "", "(`name` = '' OR `name` IS NULL)"},
      {kMy, FilterOp::Sql, "   ", std::nullopt},
      {kMy, FilterOp::Sql, "", std::nullopt},
      {kPg, FilterOp::Sql, " a > 1 ", "( a > 1 )"},
  };
  for (const Case& c : cases) {
    FilterCondition row{true, "name", c.op, c.value};
    EXPECT_EQ(filter_condition_sql(row, c.dialect), c.sql)
        << filter_op_label(c.op) << " " << c.value;
  }
}

TEST(FilterCondition, DisabledRowGivesNone) {
  // The loop includes operators that ignore the value, such as IsNull, which must also give
  // nothing when the row is off.
  for (FilterOp op : kFilterOps) {
    FilterCondition row{false, "name", op, "x"};
    EXPECT_EQ(filter_condition_sql(row, Driver::MySQL), std::nullopt) << filter_op_label(op);
  }
}

TEST(FilterCondition, ColumnIsQuoted) {
  // A backtick inside the name is doubled, so it can't end the quoted name early.
  FilterCondition row{true, "we`ird", FilterOp::Eq, "1"};
  EXPECT_EQ(filter_condition_sql(row, kMy), "`we``ird` = '1'");
}

TEST(FilterCondition, Labels) {
  const std::vector<std::string> labels = {
      "=",           "≠",         "<",    ">",        "≤",  "≥",      "contains", "not contains",
      "starts with", "ends with", "LIKE", "NOT LIKE", "IN", "NOT IN", "BETWEEN",  "IS NULL",
      "IS NOT NULL", "is empty",  "SQL"};
  // The loop indexes both lists by the same `i`, so unequal lengths must stop the test before it.
  ASSERT_EQ(labels.size(), kFilterOps.size());
  for (std::size_t i = 0; i < kFilterOps.size(); ++i) {
    // An operator's number is its position in kFilterOps. One added in the middle of only the enum
    // or only the list breaks this for those after it.
    EXPECT_EQ(static_cast<std::size_t>(kFilterOps[i]), i);
    EXPECT_EQ(filter_op_label(kFilterOps[i]), labels[i]);
  }
}

TEST(FilterHelpers, EscapeLikePattern) {
  // The input is the five characters a\\%_[ and each special one gets a backslash in front. Only
  // SQL Server escapes the opening bracket as well, because it starts a character set in LIKE
  // there.
  EXPECT_EQ(escape_like_pattern(kMy, "a\\%_["), "a\\\\\\%\\_[");
  EXPECT_EQ(escape_like_pattern(kMs, "a\\%_["), "a\\\\\\%\\_\\[");
  EXPECT_EQ(escape_like_pattern(kPg, "naïve €"), "naïve €");
}

TEST(FilterHelpers, InListAndLike) {
  EXPECT_EQ(in_list_literals("x", kMs), "N'x'");
  // Empty input still gives one empty literal, since an empty IN list is not valid in these
  // dialects; a lone comma gives two.
  EXPECT_EQ(in_list_literals("", kPg), "''");
  EXPECT_EQ(in_list_literals(",", kPg), "'', ''");
  // Unicode white space (no-break space) is trimmed too.
  EXPECT_EQ(in_list_literals("\xC2\xA0"
                             "a\t",
                             kPg),
            "'a'");
  // The context carries the finished column expression and the text to put after the pattern.
  // like_clause quotes the pattern but doesn't escape its wildcards; the flag chooses NOT LIKE.
  ConditionContext ctx{kPg, "\"c\"::text", " ESCAPE '\\'"};
  EXPECT_EQ(like_clause(ctx, false, "%a%"), "\"c\"::text LIKE '%a%' ESCAPE '\\'");
  EXPECT_EQ(like_clause(ctx, true, "a"), "\"c\"::text NOT LIKE 'a' ESCAPE '\\'");
}

}  // namespace
