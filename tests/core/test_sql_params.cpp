/*
 * Checks how :name placeholders are found in SQL text and replaced by values, without needing a
 * server. Tables of cases drive query_parameters and substitute_parameters, which take the dialect
 * because it decides what counts as a string, quoted name or comment. Separate tests cover the
 * plain scan in parameter_names, which sees whatever text it is given, and the saved-query path,
 * which takes no dialect. The cases share no state, so they may run in any order.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sql/params.h"
#include "core/sql/scan.h"

namespace {

using quarn::core::Driver;
using namespace quarn::core::sql;
using Names = std::vector<std::string>;
using Values = std::vector<std::pair<std::string, std::string>>;

// The wanted names are in order of first use, each once, and compared with regard to case. The
// name field becomes part of the test name, so it must be unique in its table and use only
// letters, digits and underscores.
struct NamesCase {
  const char* name;
  std::string sql;
  Driver dialect;
  Names want;
};

// Test names and failure messages show the case by its name.
void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

class QueryParameters : public ::testing::TestWithParam<NamesCase> {};

TEST_P(QueryParameters, FindsThePlaceholders) {
  const NamesCase& c = GetParam();
  EXPECT_EQ(query_parameters(c.sql, c.dialect), c.want) << c.sql;
}

// Names are ASCII: they start with a letter or underscore and may go on with digits. So :naïve
// gives "na", and :1 gives nothing. The dialect matters for the quoting cases: in E'x\' :a' the
// backslash keeps the string open past :a, and only :b is found. A double colon is a cast, and the
// third colon of x:::y does not start a name either.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryParameters,
    ::testing::Values(
        NamesCase{"repeated_once_each",
                  "select * from t where id = :id or p = :id and n = :name",
                  Driver::MySQL,
                  {"id", "name"}},
        NamesCase{"case_matters", "select :Id, :id", Driver::Postgres, {"Id", "id"}},
        NamesCase{"in_string", "select ':a', \":b\"", Driver::Postgres, {}},
        NamesCase{"in_comments", "select 1 -- :a\n/* :b */ # :c", Driver::MySQL, {}},
        NamesCase{"in_dollar_body", "select $$ :a $$, $t$:b$t$", Driver::Postgres, {}},
        NamesCase{"in_backticks", "select `:a` from t", Driver::MySQL, {}},
        NamesCase{"in_brackets", "select [:a] from t", Driver::SqlServer, {}},
        NamesCase{"in_escaped_string", R"(select 'x\' :a')", Driver::MySQL, {}},
        NamesCase{"pg_escape_string", R"(select E'x\' :a', :b)", Driver::Postgres, {"b"}},
        NamesCase{"cast", "select x::text, y::int", Driver::Postgres, {}},
        NamesCase{"digit_or_space", "select :1, : a, a[1:2]", Driver::Postgres, {}},
        NamesCase{"digits_inside", "select :p1, :_x2", Driver::MySQL, {"p1", "_x2"}},
        NamesCase{"name_ends", "select :abc-1, :naïve", Driver::MySQL, {"abc", "na"}},
        NamesCase{"adjacent", "select :a:b", Driver::MySQL, {"a", "b"}},
        NamesCase{"after_cast_no_name", "select x:::y", Driver::Postgres, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParameterNames, TakesTheTextAsItIs) {
  // No masking: a ':' inside a string counts when the caller passes the text.
  EXPECT_EQ(parameter_names("select ':a'"), Names{"a"});
  // No placeholder gives an empty list.
  EXPECT_EQ(parameter_names("select 1"), Names{});
}

TEST(ParameterNames, SavedQueriesMaskWithTheMySqlRules) {
  // A PostgreSQL query listed with the MySQL mask: its dollar body is not a
  // quoted token there.
  const std::string sql = "select $$ :a $$";
  EXPECT_EQ(parameter_names(mask_mysql(sql)), Names{"a"});
  // The same text gives two answers: the PostgreSQL rules treat $$ ... $$ as a string and hide :a,
  // so the choice of rules belongs to the caller.
  EXPECT_EQ(query_parameters(sql, Driver::Postgres), Names{});
}

// The values are a list of pairs rather than a map, so a name may occur twice and the order
// matters. A value is inserted as raw SQL, with any quotes it needs already in it.
struct SubCase {
  const char* name;
  std::string sql;
  Values values;
  Driver dialect;
  std::string want;
};

// Test names and failure messages show the case by its name.
void PrintTo(const SubCase& c, std::ostream* os) { *os << c.name; }

class SubstituteParameters : public ::testing::TestWithParam<SubCase> {};

TEST_P(SubstituteParameters, ReplacesThePlaceholders) {
  const SubCase& c = GetParam();
  EXPECT_EQ(substitute_parameters(c.sql, c.values, c.dialect), c.want);
}

// Replacement is a single pass over the original text. With a = ":b" and b = "2", "select :a, :b"
// becomes "select :b, 2"; the inserted :b is not looked at again. A name without a value stays as
// written, and nothing is put between neighbours, so :a:b turns into 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubstituteParameters,
    ::testing::Values(
        SubCase{"every_use", "select :a + :a, :b", {{"a", "1"}}, Driver::MySQL, "select 1 + 1, :b"},
        SubCase{"string_kept",
                "select ':a', :a -- :a\n",
                {{"a", "'x'"}},
                Driver::Postgres,
                "select ':a', 'x' -- :a\n"},
        SubCase{"values_not_rescanned",
                "select :a, :b",
                {{"a", ":b"}, {"b", "2"}},
                Driver::MySQL,
                "select :b, 2"},
        SubCase{"first_pair_wins",
                "select :a",
                {{"a", "1"}, {"a", "2"}},
                Driver::SqlServer,
                "select 1"},
        SubCase{"empty_list", "select :a", {}, Driver::MySQL, "select :a"},
        SubCase{"cast_untouched",
                "select x::int, :int",
                {{"int", "5"}},
                Driver::Postgres,
                "select x::int, 5"},
        SubCase{"adjacent", "select :a:b", {{"a", "1"}, {"b", "2"}}, Driver::MySQL, "select 12"},
        SubCase{"multibyte_around",
                "select 'é', :a, 'ü'",
                {{"a", "'naïve €'"}},
                Driver::MySQL,
                "select 'é', 'naïve €', 'ü'"},
        SubCase{"raw_sql_value",
                "select * from t where :cond",
                {{"cond", "a = 1 and b = 2"}},
                Driver::Postgres,
                "select * from t where a = 1 and b = 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Saved queries: nothing inside comments or quotes counts.

using quarn::core::sql::remove_comments;
using quarn::core::sql::saved_query_parameters;
using Strings = std::vector<std::string>;

// Masking keeps the quotes, the first byte of a comment's opening and a block comment's closing
// mark, and turns the ASCII text between into spaces. Line breaks and non-ASCII characters stay.
// The byte length is therefore unchanged, and an offset found in the masked text is valid in the
// original. An unclosed quote or comment is blanked to the end.
TEST(RemoveComments, BlanksCommentsAndQuotedTextKeepingPositions) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a -- :x\nb", "a -    \nb"},
      {"a /* :x */ b", "a /     */ b"},
      {"'a:b' \"c\" `d`", "'   ' \" \" ` `"},
      {"'it\\'s :x' :y", "'        ' :y"},
      {"`a\\` :y", "`  ` :y"},  // no backslash escapes in backticks
      {"'caf\u00e9 :x'", "'   \u00e9   '"},
      {"/* open", "/      "},
      {"'open", "'    "},
  };
  for (const auto& c : cases) {
    const std::string out = remove_comments(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    // Also guards the table itself, since an expected text with one space too few would break the
    // rule.
    EXPECT_EQ(out.size(), std::string_view(c.in).size());
  }
  // Not valid UTF-8: unchanged.
  const std::string bad = "'\xff :x'";
  // The byte 0xff never occurs in UTF-8. The text comes back whole, with the quoted :x still in
  // it.
  EXPECT_EQ(remove_comments(bad), bad);
}

// The line comment ends at its newline, so in the fourth case :y counts while :x does not.
TEST(SavedQueryParameters, Cases) {
  struct Case {
    const char* sql;
    Strings names;
  };
  const Case cases[] = {
      {"SELECT * FROM t WHERE a = :a AND b = :b AND c = :a", {"a", "b"}},
      {"SELECT ':x'", {}},
      {"SELECT \":x\"", {}},
      {"SELECT 1 -- :x\n, :y", {"y"}},
      {"SELECT /* :x */ :_y1", {"_y1"}},
      {"SELECT x::int", {}},
      {"SELECT :1", {}},
      {"SELECT :Id, :id", {"Id", "id"}},
      {"WHERE a=:a:b", {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(saved_query_parameters(c.sql), c.names) << c.sql;
}

}  // namespace
