/*
 * Tests how a script is cut into statements and how the statement at the caret is found, for
 * MySQL, SQL Server and PostgreSQL. Tables of cases fix the rules one by one: delimiters, GO
 * lines, client commands, blank lines, and lines that open a new statement. Two slower reference
 * splitters then reread the rules from the text and must agree with the real ones on thousands of
 * random scripts. Large scripts and very large offsets exercise the compact StatementRanges form.
 * One last test sends the pieces of a script to a MariaDB server to show that they run.
 */
#include <gtest/gtest.h>
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/sql/caret.h"
#include "core/sql/split.h"
#include "core/text.h"
#include "core/url.h"
#include "support/test_support.h"

namespace {

using quarn::core::Driver;
using namespace quarn::core::sql;
using Texts = std::vector<std::string>;

Texts texts(const std::vector<ScriptStatement>& st) {
  Texts out;
  for (const ScriptStatement& s : st) out.push_back(s.sql);
  return out;
}

// Used in test names and messages. The switch has no default, so a compiler that warns about
// unhandled enumerators can point here when a Driver is added.
const char* dialect_name(Driver d) {
  switch (d) {
    case Driver::MySQL:
      return "mysql";
    case Driver::SqlServer:
      return "mssql";
    case Driver::Postgres:
      return "pg";
  }
  return "?";
}

// A script and the texts of the statements it must give, in order. Delimiters, GO lines and
// surrounding white space are not part of the expected texts.
struct SplitCase {
  const char* name;
  Driver dialect;
  std::string script;
  Texts want;
};

// Test names and failure messages show the case by its name.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class ScriptStatements : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ScriptStatements, SplitsIntoTheStatements) {
  const SplitCase& c = GetParam();
  const std::vector<ScriptStatement> got = script_statements(c.script, c.dialect);
  EXPECT_EQ(texts(got), c.want) << c.script;
  for (const ScriptStatement& s : got) {
    // Checked first because substr would quietly clip an end that lies past the script, and the
    // comparison below could then hold with a wrong offset.
    ASSERT_LE(s.end, c.script.size());
    // The start and end are byte offsets into the script, with the end exclusive, and must cut out
    // exactly the statement's text.
    EXPECT_EQ(c.script.substr(s.start, s.end - s.start), s.sql);
  }
}

// The semicolons inside the body must not end the procedure, since $$ is the delimiter there, and
// the last line needs the plain semicolon back. Used by the MySQL cases and by the range test on
// delimiter lines.
const std::string kDelimiterScript =
    "DELIMITER $$\n"
    "CREATE PROCEDURE p()\n"
    "BEGIN\n"
    "  SELECT 1;\n"
    "  SELECT 2;\n"
    "END$$\n"
    "DELIMITER ;\n"
    "SELECT 3;\n";

// Two rules here are easy to miss. A semicolon inside parentheses ends the statement on MySQL, so
// select (1;2) gives two pieces. A custom delimiter is matched at any byte outside quotes and
// comments: with DELIMITER end, the word friend is cut to fri. While a custom delimiter is set,
// line breaks and blank lines end nothing. A routine body keeps its blank lines, yet a semicolon
// still cuts it when no DELIMITER line came before.
INSTANTIATE_TEST_SUITE_P(
    MySql, ScriptStatements,
    ::testing::Values(
        SplitCase{"two", Driver::MySQL, "select 1;\nselect 2;", {"select 1", "select 2"}},
        SplitCase{"no_space_after_delimiter",
                  Driver::MySQL,
                  "select 1;select 2",
                  {"select 1", "select 2"}},
        SplitCase{"trailing_comment_only",
                  Driver::MySQL,
                  "select 1;\n  -- done\n/* x */ \n",
                  {"select 1"}},
        SplitCase{
            "leading_comment_kept", Driver::MySQL, "-- lead\nselect 1", {"-- lead\nselect 1"}},
        SplitCase{"only_comments", Driver::MySQL, "-- a\n# b\n/* c */", {}},
        SplitCase{"empty", Driver::MySQL, "", {}},
        SplitCase{"semicolons_in_quotes_and_comments",
                  Driver::MySQL,
                  "select ';' as a; select `;`; select 1 /* ; */; select \"a\\\";\"",
                  {"select ';' as a", "select `;`", "select 1 /* ; */", "select \"a\\\";\""}},
        SplitCase{
            "semicolon_in_parentheses_splits", Driver::MySQL, "select (1;2)", {"select (1", "2)"}},
        SplitCase{"delimiter_procedure",
                  Driver::MySQL,
                  kDelimiterScript,
                  {"CREATE PROCEDURE p()\nBEGIN\n  SELECT 1;\n  SELECT 2;\nEND", "SELECT 3"}},
        SplitCase{"delimiter_without_argument_keeps",
                  Driver::MySQL,
                  "DELIMITER \nselect 1;select 2",
                  {"select 1", "select 2"}},
        SplitCase{"delimiter_with_tab_is_text",
                  Driver::MySQL,
                  "DELIMITER\t$$\nselect 1;",
                  {"DELIMITER\t$$\nselect 1"}},
        SplitCase{"delimiter_crlf",
                  Driver::MySQL,
                  "DELIMITER //\r\nselect 1; select 2//\r\n",
                  {"select 1; select 2"}},
        SplitCase{"blank_line_then_select",
                  Driver::MySQL,
                  "select 1\n\nselect 2",
                  {"select 1", "select 2"}},
        SplitCase{
            "next_line_unindented", Driver::MySQL, "select 1\nselect 2", {"select 1", "select 2"}},
        SplitCase{
            "next_line_indented", Driver::MySQL, "select 1\n  select 2", {"select 1\n  select 2"}},
        SplitCase{
            "comma_keeps_open", Driver::MySQL, "select a,\nselect b", {"select a,\nselect b"}},
        SplitCase{"insert_select",
                  Driver::MySQL,
                  "insert into t (a)\nselect 1",
                  {"insert into t (a)\nselect 1"}},
        SplitCase{"union_continues",
                  Driver::MySQL,
                  "select a from t union\nselect b",
                  {"select a from t union\nselect b"}},
        SplitCase{
            "from_continues", Driver::MySQL, "select * from\nselect", {"select * from\nselect"}},
        SplitCase{"routine_blank_line",
                  Driver::MySQL,
                  "create procedure p() begin\n\nselect 1; end",
                  {"create procedure p() begin\n\nselect 1", "end"}},
        SplitCase{"custom_delimiter_disables_line_rules",
                  Driver::MySQL,
                  "DELIMITER //\nselect 1\n\nselect 2\nselect 3//",
                  {"select 1\n\nselect 2\nselect 3"}},
        SplitCase{"unterminated_string_swallows_rest",
                  Driver::MySQL,
                  "select 1; select 'abc;\nselect 2;",
                  {"select 1", "select 'abc;\nselect 2;"}},
        SplitCase{"dash_without_space_is_no_comment",
                  Driver::MySQL,
                  "select 1 --x;\nselect 2",
                  {"select 1 --x", "select 2"}},
        SplitCase{"comment_line_then_statement",
                  Driver::MySQL,
                  "select 1\n-- next\nselect 2",
                  {"select 1\n-- next", "select 2"}},
        SplitCase{"line_rules_after_an_ended_statement",
                  Driver::MySQL,
                  "select 1;\n \t\nselect 2\n\nselect 3\nselect 4;\n\n",
                  {"select 1", "select 2", "select 3", "select 4"}},
        SplitCase{"delimiter_starting_with_a_letter_ends_inside_a_word",
                  Driver::MySQL,
                  "DELIMITER end\nselect 1 friend select 2end\nselect x$end",
                  {"select 1 fri", "select 2", "select x$"}},
        SplitCase{"comment_after_an_ended_statement",
                  Driver::MySQL,
                  "select 1;\n/* c */\nselect 2",
                  {"select 1", "/* c */\nselect 2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A GO line ends the batch at any depth, and its count is dropped: go 5 does not repeat the
// statement in the result. GO followed by a word or by two numbers is ordinary text. After a
// routine header such as CREATE PROCEDURE, semicolons and blank lines end nothing, so the text
// runs to the next GO line and keeps its last semicolon. BEGIN opens a block but BEGIN TRANSACTION
// does not, which is why the transaction case gives three statements.
INSTANTIATE_TEST_SUITE_P(
    SqlServer, ScriptStatements,
    ::testing::Values(
        SplitCase{"go", Driver::SqlServer, "select 1\nGO\nselect 2", {"select 1", "select 2"}},
        SplitCase{
            "go_count", Driver::SqlServer, "SELECT 1\ngo 5\nSELECT 2\n", {"SELECT 1", "SELECT 2"}},
        SplitCase{"go_indented_crlf",
                  Driver::SqlServer,
                  "select 1\r\n  Go  \r\nselect 2",
                  {"select 1", "select 2"}},
        SplitCase{"go_comment",
                  Driver::SqlServer,
                  "select 1\ngo 12 -- again\nselect 2",
                  {"select 1", "select 2"}},
        SplitCase{"go_word_is_text",
                  Driver::SqlServer,
                  "select 1\nGO x\nselect 2",
                  {"select 1\nGO x", "select 2"}},
        SplitCase{"go_two_numbers_is_text",
                  Driver::SqlServer,
                  "select 1\nGO 5 6\nselect 2",
                  {"select 1\nGO 5 6", "select 2"}},
        SplitCase{"go_ends_at_any_depth",
                  Driver::SqlServer,
                  "select (1\nGO\nselect 2",
                  {"select (1", "select 2"}},
        SplitCase{"procedure_without_begin",
                  Driver::SqlServer,
                  "CREATE PROCEDURE p AS\nSELECT 1;\n\nSELECT 2;\nGO\nSELECT 3",
                  {"CREATE PROCEDURE p AS\nSELECT 1;\n\nSELECT 2;", "SELECT 3"}},
        SplitCase{"create_or_alter_view",
                  Driver::SqlServer,
                  "CREATE OR ALTER VIEW v AS\nSELECT 1 AS a;\nSELECT 2;",
                  {"CREATE OR ALTER VIEW v AS\nSELECT 1 AS a;\nSELECT 2;"}},
        SplitCase{"transaction",
                  Driver::SqlServer,
                  "BEGIN TRANSACTION;\nUPDATE t SET a = 1;\nCOMMIT;",
                  {"BEGIN TRANSACTION", "UPDATE t SET a = 1", "COMMIT"}},
        SplitCase{"begin_end_block",
                  Driver::SqlServer,
                  "BEGIN\n  UPDATE t SET a = 1;\n  DELETE FROM t;\nEND;\nSELECT 1;",
                  {"BEGIN\n  UPDATE t SET a = 1;\n  DELETE FROM t;\nEND", "SELECT 1"}},
        SplitCase{
            "try_catch",
            Driver::SqlServer,
            "BEGIN TRY\n  SELECT 1;\nEND TRY\nBEGIN CATCH\n  SELECT 2;\nEND CATCH;\nSELECT 3",
            {"BEGIN TRY\n  SELECT 1;\nEND TRY\nBEGIN CATCH\n  SELECT 2;\nEND CATCH", "SELECT 3"}},
        SplitCase{"case_end",
                  Driver::SqlServer,
                  "SELECT CASE WHEN a = 1 THEN 1 END;\nSELECT 2;",
                  {"SELECT CASE WHEN a = 1 THEN 1 END", "SELECT 2"}},
        SplitCase{"variable_named_begin",
                  Driver::SqlServer,
                  "DECLARE @begin int;\nSELECT 1;",
                  {"DECLARE @begin int", "SELECT 1"}},
        SplitCase{"temp_table_named_case",
                  Driver::SqlServer,
                  "SELECT * FROM #case;\nSELECT 1;",
                  {"SELECT * FROM #case", "SELECT 1"}},
        SplitCase{"semicolon_in_parentheses",
                  Driver::SqlServer,
                  "SELECT (1;2);\nSELECT 3",
                  {"SELECT (1;2)", "SELECT 3"}},
        SplitCase{"bracket_name",
                  Driver::SqlServer,
                  "SELECT [a;b]; SELECT 1",
                  {"SELECT [a;b]", "SELECT 1"}},
        SplitCase{
            "blank_line_exec", Driver::SqlServer, "SELECT 1\n\nEXEC p", {"SELECT 1", "EXEC p"}},
        SplitCase{"blank_line_in_procedure",
                  Driver::SqlServer,
                  "CREATE PROC p AS\nSELECT 1\n\nSELECT 2",
                  {"CREATE PROC p AS\nSELECT 1\n\nSELECT 2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain BEGIN starts a transaction and ends at its own semicolon; only BEGIN ATOMIC opens a
// block. In the begin_atomic case the block count goes to 1 there, t.end is passed over because of
// the dot before it, and the END line brings the count back to 0, so the next semicolon splits.
// Function bodies in dollar quotes need no counting, as the whole body is one quoted span.
INSTANTIATE_TEST_SUITE_P(
    Postgres, ScriptStatements,
    ::testing::Values(
        SplitCase{"begin_alone",
                  Driver::Postgres,
                  "BEGIN;\nSELECT 1;\nCOMMIT;",
                  {"BEGIN", "SELECT 1", "COMMIT"}},
        SplitCase{"dollar_body",
                  Driver::Postgres,
                  "CREATE FUNCTION f() RETURNS int AS $$\nBEGIN\n  RETURN 1;\nEND;\n$$ LANGUAGE "
                  "plpgsql;\nSELECT f();",
                  {"CREATE FUNCTION f() RETURNS int AS $$\nBEGIN\n  RETURN 1;\nEND;\n$$ LANGUAGE "
                   "plpgsql",
                   "SELECT f()"}},
        SplitCase{"begin_atomic",
                  Driver::Postgres,
                  "CREATE FUNCTION f() RETURNS int LANGUAGE sql\nBEGIN ATOMIC\n  SELECT t.end::int "
                  "FROM t;\n  SELECT 2;\nEND;\nSELECT 3;",
                  {"CREATE FUNCTION f() RETURNS int LANGUAGE sql\nBEGIN ATOMIC\n  SELECT "
                   "t.end::int FROM t;\n  SELECT 2;\nEND",
                   "SELECT 3"}},
        SplitCase{"case_end",
                  Driver::Postgres,
                  "SELECT CASE WHEN x::int = 1 THEN 1 END; SELECT 2",
                  {"SELECT CASE WHEN x::int = 1 THEN 1 END", "SELECT 2"}},
        SplitCase{"semicolon_in_parentheses",
                  Driver::Postgres,
                  "SELECT (1;2);\nSELECT 3",
                  {"SELECT (1;2)", "SELECT 3"}},
        SplitCase{"e_string",
                  Driver::Postgres,
                  "SELECT E'a\\';b'; SELECT 2",
                  {"SELECT E'a\\';b'", "SELECT 2"}},
        SplitCase{"blank_line_vacuum",
                  Driver::Postgres,
                  "SELECT 1\n\nVACUUM t",
                  {"SELECT 1", "VACUUM t"}},
        SplitCase{"nested_comment",
                  Driver::Postgres,
                  "SELECT 1 /* a /* ; */ ; */; SELECT 2",
                  {"SELECT 1 /* a /* ; */ ; */", "SELECT 2"}},
        SplitCase{"only_comments", Driver::Postgres, "-- a\n/* b */", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Statements whose text so far cannot end where a line break or a blank line
// stands, on every dialect: they come out whole, as the servers' own clients
// send them.
std::vector<SplitCase> unfinished_statement_cases() {
  // A case without a dialect, because the loop below makes one SplitCase from it for each of the
  // three.
  struct Case {
    const char* name;
    std::string script;
    Texts want;
  };
  const std::vector<Case> cases = {
      {"with_storage_options",
       "CREATE TABLE t6 (a int)\nWITH (fillfactor = 70);\nSELECT 1;",
       {"CREATE TABLE t6 (a int)\nWITH (fillfactor = 70)", "SELECT 1"}},
      {"with_grant_option",
       "GRANT SELECT ON t6 TO u\nWITH GRANT OPTION;",
       {"GRANT SELECT ON t6 TO u\nWITH GRANT OPTION"}},
      {"with_rollup",
       "SELECT a, count(*) FROM t GROUP BY a\nWITH ROLLUP",
       {"SELECT a, count(*) FROM t GROUP BY a\nWITH ROLLUP"}},
      {"with_ordinality_as",
       "SELECT * FROM unnest(a)\nWITH ORDINALITY AS x(v, n)",
       {"SELECT * FROM unnest(a)\nWITH ORDINALITY AS x(v, n)"}},
      {"with_query_still_starts",
       "SELECT 1\nWITH x (a) AS (SELECT 1) SELECT a FROM x",
       {"SELECT 1", "WITH x (a) AS (SELECT 1) SELECT a FROM x"}},
      {"with_query_after_blank_line",
       "SELECT 1\n\nWITH RECURSIVE x AS (SELECT 1) SELECT 2",
       {"SELECT 1", "WITH RECURSIVE x AS (SELECT 1) SELECT 2"}},
      {"blank_after_union",
       "SELECT 1 AS a\nUNION\n\nSELECT 2;",
       {"SELECT 1 AS a\nUNION\n\nSELECT 2"}},
      {"blank_after_union_all",
       "SELECT 1\nUNION ALL\n\nSELECT 2;",
       {"SELECT 1\nUNION ALL\n\nSELECT 2"}},
      {"blank_after_intersect_all",
       "SELECT 1\nINTERSECT all\n\nSELECT 1;",
       {"SELECT 1\nINTERSECT all\n\nSELECT 1"}},
      {"blank_after_except_all_with_a_comment_between",
       "SELECT 1\nEXCEPT\n  -- the rest\n  ALL\n\nSELECT 2;",
       {"SELECT 1\nEXCEPT\n  -- the rest\n  ALL\n\nSELECT 2"}},
      {"blank_after_union_all_in_a_subquery",
       "SELECT * FROM (SELECT 1 UNION ALL\n\nSELECT 2) x;",
       {"SELECT * FROM (SELECT 1 UNION ALL\n\nSELECT 2) x"}},
      {"blank_after_create_view_as",
       "CREATE VIEW v1 AS\n\nSELECT 1 AS a;",
       {"CREATE VIEW v1 AS\n\nSELECT 1 AS a"}},
      {"blank_inside_with",
       "WITH x AS (SELECT 1 AS a)\n\nSELECT a FROM x;",
       {"WITH x AS (SELECT 1 AS a)\n\nSELECT a FROM x"}},
      {"blank_before_values", "INSERT INTO t1\n\nVALUES (1);", {"INSERT INTO t1\n\nVALUES (1)"}},
      {"blank_before_set", "UPDATE t1\n\nSET a = 2;", {"UPDATE t1\n\nSET a = 2"}},
      {"blank_after_comma", "SELECT a,\n\nSELECT b", {"SELECT a,\n\nSELECT b"}},
      {"unindented_with_after_insert",
       "INSERT INTO t1\nWITH x AS (SELECT 1) SELECT * FROM x",
       {"INSERT INTO t1\nWITH x AS (SELECT 1) SELECT * FROM x"}},
      // The rule still ends statements that are whole.
      {"blank_after_whole_statements",
       "SELECT 1 AS a\n\nUPDATE t1 SET a = 2\n\nINSERT INTO t1 VALUES (1)\n\nSELECT 3",
       {"SELECT 1 AS a", "UPDATE t1 SET a = 2", "INSERT INTO t1 VALUES (1)", "SELECT 3"}},
      {"blank_after_show_all", "SHOW ALL\n\nSELECT 1", {"SHOW ALL", "SELECT 1"}},
      {"blank_after_discard_all", "DISCARD ALL\n\nSELECT 1", {"DISCARD ALL", "SELECT 1"}},
      {"blank_after_with_query",
       "WITH x AS (SELECT 1 AS a) SELECT a FROM x\n\nSELECT 2",
       {"WITH x AS (SELECT 1 AS a) SELECT a FROM x", "SELECT 2"}},
  };
  std::vector<SplitCase> out;
  for (const Case& c : cases) {
    for (Driver d : {Driver::MySQL, Driver::SqlServer, Driver::Postgres}) {
      // A SQL Server view keeps its ';' up to the next GO line.
      const bool mssql_view = d == Driver::SqlServer && c.script.starts_with("CREATE VIEW");
      // The view's expected result is the script itself with its semicolon; the other combinations
      // share the expected texts of the table.
      out.push_back(SplitCase{c.name, d, c.script, mssql_view ? Texts{c.script} : c.want});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Unfinished, ScriptStatements,
                         ::testing::ValuesIn(unfinished_statement_cases()), [](const auto& info) {
                           // Each case name occurs once per dialect, and the names in a test suite
                           // have to be unique, so the dialect is added as a suffix, for example
                           // with_rollup_pg.
                           return std::string(info.param.name) + "_" +
                                  dialect_name(info.param.dialect);
                         });

// A psql command takes its line for itself and needs no semicolon, and the statement before it
// ends there: SELECT 1 is complete when \connect db follows. A backslash at a line start inside a
// string is content. On MySQL, dashes that open a line start a comment even without a space after
// them, so the semicolon in --x; not sql splits nothing and the comment stays in front of the next
// statement.
INSTANTIATE_TEST_SUITE_P(
    ClientLines, ScriptStatements,
    ::testing::Values(
        SplitCase{"psql_commands_are_their_own_lines",
                  Driver::Postgres,
                  "\\restrict Kx9\nSET a = 1;\nSELECT 1\n\\connect db\nSELECT 2;\n  \\.\n"
                  "SELECT '\n\\not a command';\n\\unrestrict Kx9",
                  {"\\restrict Kx9", "SET a = 1", "SELECT 1", "\\connect db", "SELECT 2", "\\.",
                   "SELECT '\n\\not a command'", "\\unrestrict Kx9"}},
        SplitCase{"mysql_dashes_open_a_line_comment",
                  Driver::MySQL,
                  "--x; not sql\nSELECT 1;\n---- banner; ----\n  --indented;\nSELECT 2;\n--",
                  {"--x; not sql\nSELECT 1", "---- banner; ----\n  --indented;\nSELECT 2"}},
        SplitCase{"mysql_dashes_inside_a_line_are_minus",
                  Driver::MySQL,
                  "SELECT 5 --1;\nSELECT 2",
                  {"SELECT 5 --1", "SELECT 2"}},
        SplitCase{"mysql_dash_comment_only", Driver::MySQL, "--x\n--y", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitScriptRanges, RangesLeaveOutDelimiterAndWhiteSpace) {
  const std::string script = "  select 1 ;\n\tselect 2;  ";
  const std::vector<ScriptStatement> got = split_script_ranges(script);
  ASSERT_EQ(got.size(), 2u);
  // The script starts with two spaces, so select 1 covers 2 to 10; the space at 10 and the
  // semicolon at 11 lie outside. After the line feed and the tab the second statement covers 14 to
  // 22.
  EXPECT_EQ(got[0], (ScriptStatement{"select 1", 2, 10}));
  EXPECT_EQ(got[1], (ScriptStatement{"select 2", 14, 22}));
}

TEST(SplitScriptRanges, DelimiterLinesBelongToNoStatement) {
  for (const ScriptStatement& s : split_script_ranges(kDelimiterScript)) {
    EXPECT_EQ(s.sql.find("DELIMITER"), std::string::npos) << s.sql;
  }
}

TEST(PushStatement, SkipsWhiteSpaceAndCommentOnlyRanges) {
  std::vector<ScriptStatement> out;
  push_statement("  \n ", out, 0, 4, kMySqlScanFlags);
  // The range is white space and comments from end to end, so nothing is added.
  push_statement(" -- c\n /* d */ ", out, 0, 15, kMySqlScanFlags);
  EXPECT_TRUE(out.empty());
  push_statement(" /* d */ x ", out, 0, 11, kPostgresScanFlags);
  ASSERT_EQ(out.size(), 1u);
  // A range with real text keeps its leading comment. Only the outer spaces go, which moves the
  // range from 0 and 11 to 1 and 10.
  EXPECT_EQ(out[0], (ScriptStatement{"/* d */ x", 1, 10}));
}

// The arguments of one line_starts_statement call: the text of the current statement up to the
// line break, the new line without its indentation, and the width of that indentation.
struct LineCase {
  const char* name;
  std::string previous;
  std::string line;
  std::size_t indent;
  bool want;
};

// Test names and failure messages show the case by its name.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineStartsStatement : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineStartsStatement, Decides) {
  const LineCase& c = GetParam();
  EXPECT_EQ(line_starts_statement(c.previous, c.line, c.indent, kMySqlScanFlags), c.want);
}

// The answer is yes only when the text before is complete and the new line opens with a statement
// word at indent 0. Continuation words count as whole words: after union the select belongs to the
// same statement, but after the name t_union it starts a new one. After a closing parenthesis the
// opening word decides, since a select may belong to insert into t (a) while an update cannot. A
// non-breaking space at the end is trimmed before the last character is judged.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineStartsStatement,
    ::testing::Values(
        LineCase{"complete", "select 1\n", "select 2", 0, true},
        LineCase{"indented", "select 1\n", "select 2", 2, false},
        LineCase{"not_a_statement_word", "select 1\n", "values (1)", 0, false},
        LineCase{"only_comment_before", "-- c\n", "select 1", 0, false},
        LineCase{"previous_starts_with_if", "if x\n", "select 1", 0, false},
        LineCase{"previous_is_delimiter", "delimiter x\n", "select 1", 0, false},
        LineCase{"insert_select", "insert into t\n", "select 1", 0, false},
        LineCase{"create_as_select", "create table t as\n", "select 1", 0, false},
        LineCase{"create_trigger", "create trigger x\n", "update t", 0, false},
        LineCase{"create_view", "create view v as select a from t\n", "insert into x", 0, false},
        LineCase{"create_table", "create table v (a int)\n", "insert into t", 0, true},
        LineCase{"comma", "select a,\n", "select b", 0, false},
        LineCase{"operator", "select 1 +\n", "select 2", 0, false},
        LineCase{"quote_end", "select 'a'\n", "select 1", 0, true},
        LineCase{"backtick_end", "select `a`\n", "drop table t", 0, true},
        LineCase{"non_ascii_end", "select é\n", "select 1", 0, false},
        LineCase{"trailing_unicode_space_trimmed", "select 1\xC2\xA0\n", "select 2", 0, true},
        LineCase{"parenthesis_then_select", "select (1)\n", "select 2", 0, false},
        LineCase{"parenthesis_then_update", "select (1)\n", "update t set a = 1", 0, true},
        LineCase{"continuation_word", "select a from t union\n", "select b", 0, false},
        LineCase{"continuation_word_case", "SELECT a FROM t WHERE\n", "select b", 0, false},
        LineCase{"word_ending_in_continuation", "select a from t_union\n", "select b", 0, true},
        LineCase{"comment_after_statement", "select 1 /* c */\n", "select 2", 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LooksLikeRoutineBody, Cases) {
  EXPECT_TRUE(looks_like_routine_body("CREATE PROCEDURE p() BEGIN"));
  EXPECT_TRUE(looks_like_routine_body("create event e on schedule every 1 day do begin"));
  // The words are also found inside longer names: created_at, function_id and begin_at together
  // count as a routine. This is a loose test on the text and no parse of the statement.
  EXPECT_TRUE(looks_like_routine_body("select created_at, function_id, begin_at"));
  // Without begin the text is not taken for a body, and the next check shows that alter does not
  // stand in for create.
  EXPECT_FALSE(looks_like_routine_body("create procedure p() select 1"));
  EXPECT_FALSE(looks_like_routine_body("alter procedure p begin"));
}

TEST(MssqlRoutineHeader, Cases) {
  EXPECT_TRUE(mssql_routine_header("CREATE PROCEDURE p AS"));
  EXPECT_TRUE(mssql_routine_header("create proc p"));
  EXPECT_TRUE(mssql_routine_header("CREATE OR ALTER PROCEDURE p"));
  EXPECT_TRUE(mssql_routine_header("ALTER VIEW v AS"));
  // Comments between the words are passed over, so CREATE and TRIGGER are still read as
  // neighbours.
  EXPECT_TRUE(mssql_routine_header("/* c */ CREATE -- x\n TRIGGER t"));
  EXPECT_FALSE(mssql_routine_header("CREATE OR ALTER TABLE t"));
  EXPECT_FALSE(mssql_routine_header("create or alter"));
  EXPECT_FALSE(mssql_routine_header("CREATE TABLE t"));
  // A name in brackets is not a keyword, even when it spells one.
  EXPECT_FALSE(mssql_routine_header("create [procedure] x"));
  EXPECT_FALSE(mssql_routine_header("SELECT 1"));
  EXPECT_FALSE(mssql_routine_header("create"));
}

// ---- The statement at the caret ----------------------------------------------

TEST(StatementAtCursor, MySqlChoices) {
  const std::string script = "\n\nselect 1;\nselect 2;\nselect 3;\n\n\n";
  struct Case {
    std::size_t offset;
    const char* want;
  };
  // Offset 0 is on the blank lines before the first statement and gives that statement; the last
  // byte is on the blank lines after the last one and gives the last. Offset 16 is inside select
  // 2, which covers 12 to 20. Offset 11 is just behind the first semicolon and still belongs to
  // select 1.
  for (const Case& c :
       {Case{0, "select 1"}, Case{script.find("2") - 3, "select 2"},
        Case{script.size() - 1, "select 3"}, Case{script.find("1;") + 2, "select 1"}}) {
    const std::optional<ScriptStatement> got = statement_at_cursor(script, c.offset, Driver::MySQL);
    ASSERT_TRUE(got.has_value()) << c.offset;
    EXPECT_EQ(got->sql, c.want) << c.offset;
    // The form without a dialect has to agree with the MySQL one.
    EXPECT_EQ(statement_at_offset(script, c.offset), got);
  }
}

TEST(StatementAtCursor, RightAfterTheDelimiter) {
  // A space and more text follow on the same line: the caret still belongs to
  // the statement that the ';' closed.
  EXPECT_EQ(statement_at_offset("select 1; select 2", 9)->sql, "select 1");
  // With no space between, the earlier statement wins at the start of the next.
  EXPECT_EQ(statement_at_offset("select 1;select 2", 9)->sql, "select 1");
  // The second statement starts at 9, so the caret has to be at least one byte into it before it
  // is chosen.
  EXPECT_EQ(statement_at_offset("select 1;select 2", 10)->sql, "select 2");
}

TEST(StatementAtCursor, NothingInAnEmptyOrCommentOnlyScript) {
  for (Driver d : {Driver::MySQL, Driver::SqlServer, Driver::Postgres}) {
    EXPECT_FALSE(statement_at_cursor("", 0, d).has_value()) << dialect_name(d);
    EXPECT_FALSE(statement_at_cursor("-- c\n/* d */", 3, d).has_value()) << dialect_name(d);
    EXPECT_TRUE(script_statements("  -- c\n", d).empty()) << dialect_name(d);
  }
}

TEST(StatementAtCursor, OtherDialectsUseTheirSplitter) {
  const std::string script = "SELECT (1;\n2);\nSELECT 3";
  // Offset 12 is the closing parenthesis. PostgreSQL keeps the semicolon at 9 inside the
  // parentheses, so the caret is in the whole SELECT; MySQL cuts at that semicolon and leaves 2)
  // as a statement of its own.
  EXPECT_EQ(statement_at_cursor(script, 12, Driver::Postgres)->sql, "SELECT (1;\n2)");
  EXPECT_EQ(statement_at_cursor(script, 12, Driver::MySQL)->sql, "2)");
  EXPECT_EQ(statement_at_cursor(script, script.size(), Driver::SqlServer)->sql, "SELECT 3");
}

// ---- The splitters against a plain reading of their rules --------------------
//
// The splitters keep facts of the current statement up to date instead of
// rereading it at each line. This reference rereads it every time, as the
// rules are written, and both must agree on every script.

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Gives the ASCII letters at the start of the text in lower case, and an empty word when the first
// byte is no letter. Digits and underscores end it, so t_union gives t. Setting bit 0x20 lowers a
// letter and is applied only after is_letter has accepted the byte.
std::string word_at(std::string_view t) {
  std::string w;
  for (char c : t) {
    if (!is_letter(c)) break;
    w.push_back(static_cast<char>(c | 0x20));
  }
  return w;
}

// Tells whether the line before position i holds nothing but spaces, tabs and carriage returns.
// Position i must be the start of a line. The loop walks back until it meets the line feed that
// closes the line before the blank one: in a, two line feeds, b with i at 3 it finds that line
// feed at 1. An empty first line has no earlier line feed and does not count.
bool blank_before(std::string_view t, std::size_t i) {
  if (i < 2 || t[i - 1] != '\n') return false;
  for (std::size_t j = i - 1; j > 0; --j) {
    const char c = t[j - 1];
    if (c == '\n') return true;
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return false;
}

template <std::size_t N>
bool listed(const std::string& w, const std::array<std::string_view, N>& a) {
  return std::find(a.begin(), a.end(), w) != a.end();
}

// A statement start word; WITH only before a common table expression.
bool starts_line(std::string_view line) {
  // WITH also opens clauses such as WITH ROLLUP or WITH GRANT OPTION, so the word alone is not
  // enough and the rest of the line is looked at.
  const std::string w = word_at(line);
  return listed(w, statement_start_words) && (w != "with" || with_opens_query(line));
}

// Reads a MySQL script in one pass. The current statement starts at s and i is the reading
// position, so the text from s to i is what the line rules judge. At a line start a DELIMITER
// line, the blank-line rule and the line-break rule are tried in that order. After that the
// delimiter is tested, and then quotes, parentheses and comments move i forward.
std::vector<ScriptStatement> reference_mysql(std::string_view t) {
  std::vector<ScriptStatement> out;
  std::string delim = ";";
  std::size_t s = 0, i = 0;
  long depth = 0;
  bool ls = true;
  const ScanFlags f = kMySqlScanFlags;
  while (i < t.size()) {
    if (ls) {
      std::size_t ind = 0;
      while (i + ind < t.size() && (t[i + ind] == ' ' || t[i + ind] == '\t')) ++ind;
      const std::size_t content = i + ind;
      // The word has nine letters and must be followed by one space, which makes ten bytes. A tab
      // after it does not count, so such a line is ordinary text.
      if (t.size() - content >= 10 && word_at(t.substr(content, 9)) == "delimiter" &&
          t[content + 9] == ' ') {
        // The text before the line becomes a statement even though no delimiter closed it.
        push_statement(t, out, s, i, f);
        std::size_t eol = t.find('\n', content);
        if (eol == std::string_view::npos) eol = t.size();
        const auto arg = quarn::core::trim_unicode(t.substr(content + 10, eol - content - 10));
        // A DELIMITER line without an argument leaves the current delimiter in force. Trimming
        // also removes the carriage return of a CRLF line, which would otherwise become part of
        // the delimiter.
        if (!arg.empty()) delim = std::string(arg);
        // Reading goes on at the line feed and not behind it, with the next statement starting
        // there, so the DELIMITER line belongs to no statement.
        s = i = eol;
        continue;
      }
      bool blank = false;
      if (s < i && depth == 0 && blank_before(t, i) && starts_line(t.substr(content)) &&
          delim == ";") {
        // Set before the checks below, so that a line the blank-line rule has looked at and
        // refused is not offered to the line-break rule as well.
        blank = true;
        const std::string_view so_far = t.substr(s, i - s);
        // Three things stop the split: a statement that is only comments so far, a text that looks
        // like a routine body, and one that cannot end yet, such as SELECT 1 UNION.
        if (!quarn::core::trim_unicode(strip_sql_comments(so_far, f)).empty() &&
            !looks_like_routine_body(so_far) && statement_can_end(so_far, f)) {
          push_statement(t, out, s, i, f);
          s = i;
        }
      }
      if (!blank && s < i && depth == 0 && delim == ";" &&
          line_starts_statement(t.substr(s, i - s), t.substr(content), ind, f)) {
        push_statement(t, out, s, i, f);
        s = i;
      }
    }
    // Tested before quotes and comments, so a delimiter that itself starts with a quote or comment
    // character still works. The line rules have run already at this point, so they can cut in
    // front of a delimiter.
    if (t.substr(i).starts_with(delim)) {
      push_statement(t, out, s, i, f);
      // The depth starts over with each statement, so an unclosed parenthesis in one does not
      // switch off the line rules for the next.
      depth = 0;
      // Text behind a delimiter on the same line is not at a line start.
      ls = false;
      s = i = i + delim.size();
      continue;
    }
    const char c = t[i];
    ls = false;
    if (c == '\'' || c == '"' || c == '`') {
      std::size_t j = i + 1;
      bool closed = false;
      while (j < t.size()) {
        // A backslash escapes the next byte in single and double quotes, but is an ordinary
        // character in a backtick name. As the last byte of the script it moves j past the end,
        // which ends the loop with the quote still open.
        if (t[j] == '\\' && c != '`') {
          j += 2;
        } else if (t[j] == c && j + 1 < t.size() && t[j + 1] == c) {
          j += 2;
        } else if (t[j] == c) {
          closed = true;
          break;
        } else {
          ++j;
        }
      }
      // An open quote takes in the rest of the script. Leaving the loop lets the push at the end
      // add it as one statement.
      if (!closed) break;
      i = j + 1;
    } else if (c == '(' || c == ')') {
      depth += c == '(' ? 1 : -1;
      ++i;
    } else if (c == '#' || (c == '-' && i + 1 < t.size() && t[i + 1] == '-' &&
                            (i + 2 >= t.size() || is_sql_space(t[i + 2]) ||
                             mysql_line_start(t.substr(s), i - s)))) {
      // Double dashes get here with white space or the end of the script behind them, or when they
      // open a line. The position is given relative to the current statement, as mysql_line_start
      // sees only its text. The comment's line feed is consumed too, so the next byte is at a line
      // start.
      const std::size_t nl = t.find('\n', i);
      if (nl == std::string_view::npos) break;
      i = nl + 1;
      ls = true;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      const std::size_t close = t.find("*/", i + 2);
      if (close == std::string_view::npos) break;
      i = close + 2;
    } else {
      ls = c == '\n';
      ++i;
    }
  }
  // What is left after the last delimiter is a statement too; push_statement adds nothing if it is
  // blank or only comments.
  push_statement(t, out, s, t.size(), f);
  return out;
}

// Reads SQL Server and PostgreSQL scripts with the same pass. Besides parentheses it counts open
// BEGIN and CASE blocks, and a semicolon splits only when neither count is above zero. Quotes and
// comments are left to scan_special_at, so they follow the dialect's flags.
std::vector<ScriptStatement> reference_dialect(std::string_view t, Driver d) {
  // Words that open a statement only after a blank line on SQL Server, in addition to
  // statement_start_words. On a line that merely follows a line break they are not looked up here.
  static constexpr std::array<std::string_view, 17> ms_words = {
      "if",    "go",    "exec",   "dbcc",    "bulk",    "deny",    "save",    "merge",    "print",
      "while", "throw", "backup", "execute", "declare", "restore", "waitfor", "raiserror"};
  // The same kind of additions for PostgreSQL.
  static constexpr std::array<std::string_view, 18> pg_words = {
      "copy",    "move",    "reset",   "merge",   "abort",    "fetch",
      "close",   "vacuum",  "listen",  "notify",  "import",   "reindex",
      "cluster", "comment", "discard", "refresh", "security", "reassign"};
  const ScanFlags f = scan_flags(d);
  const bool ms = d == Driver::SqlServer;
  std::vector<ScriptStatement> out;
  std::size_t s = 0, i = 0;
  long paren = 0, block = 0;
  bool ls = true;
  // Tells whether the current statement, read from s up to the given position, is a SQL Server
  // routine or view definition. While it is, only a GO line or the end of the script closes it.
  // PostgreSQL gets false each time.
  auto header = [&](std::size_t to) { return ms && mssql_routine_header(t.substr(s, to - s)); };
  while (i < t.size()) {
    if (ls) {
      std::size_t ind = 0;
      while (i + ind < t.size() && (t[i + ind] == ' ' || t[i + ind] == '\t')) ++ind;
      const std::size_t content = i + ind;
      if (ms) {
        std::size_t eol = t.find('\n', content);
        if (eol == std::string_view::npos) eol = t.size();
        std::string line(t.substr(content, eol - content));
        while (!line.empty() && line.back() == '\r') line.pop_back();
        // A comment behind GO is cut off before the words are read, so go 12 -- again is judged as
        // go 12.
        if (auto dash = line.find("--"); dash != std::string::npos) line.resize(dash);
        const std::string_view tl = quarn::core::trim_unicode(line);
        const std::size_t sp = tl.find_first_of(" \t");
        const std::string_view first = tl.substr(0, sp);
        const std::string_view rest = sp == std::string_view::npos
                                          ? std::string_view()
                                          : quarn::core::trim_unicode(tl.substr(sp));
        // The first word must be go in either case and the rest only digits. An empty rest passes
        // as well, since all_of is true for an empty range. For GO 5 6 the rest holds a space,
        // which is no digit, so the line stays text.
        const bool go =
            first.size() == 2 && (first[0] | 0x20) == 'g' && (first[1] | 0x20) == 'o' &&
            std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (go) {
          push_statement(t, out, s, i, f);
          s = i = eol;
          // GO closes the batch even inside parentheses or a block. Resetting both counts keeps
          // select (1 before a GO line from swallowing the statements after it.
          paren = block = 0;
          ls = false;
          continue;
        }
      }
      // Only a backslash at a line start, after optional indentation, is a client command. One
      // inside a string or dollar body does not get here, because the scan has passed over the
      // whole span.
      if (d == Driver::Postgres && content < t.size() && t[content] == '\\') {
        std::size_t eol = t.find('\n', content);
        if (eol == std::string_view::npos) eol = t.size();
        // Two pushes: first the statement that was open before the line, then the command line
        // itself without its line feed.
        push_statement(t, out, s, i, f);
        push_statement(t, out, content, eol, f);
        s = i = eol;
        paren = block = 0;
        ls = false;
        continue;
      }
      bool found = false;
      if (s < i && paren == 0 && block == 0 && blank_before(t, i)) {
        const std::string w = word_at(t.substr(content));
        // True as soon as the line opens with a listed word, even if the statement cannot end yet.
        // The line-break rule below is then skipped for this line, as in the MySQL reference.
        found = starts_line(t.substr(content)) || (ms ? listed(w, ms_words) : listed(w, pg_words));
        if (found &&
            !quarn::core::trim_unicode(strip_sql_comments(t.substr(s, i - s), f)).empty() &&
            !header(i) && statement_can_end(t.substr(s, i - s), f)) {
          push_statement(t, out, s, i, f);
          s = i;
        }
      }
      if (!found && s < i && paren == 0 && block == 0 && !header(i) &&
          line_starts_statement(t.substr(s, i - s), t.substr(content), ind, f)) {
        push_statement(t, out, s, i, f);
        s = i;
      }
      // Goes straight to the first byte behind the indentation and clears the line-start mark, so
      // the line rules run once per line and not again for the same content.
      if (ind != 0) {
        i = content;
        ls = false;
        continue;
      }
    }
    // Takes a string, quoted name, dollar body or comment in one step, so semicolons, parentheses
    // and words inside it are not counted.
    const SpecialSpan span = scan_special_at(t, i, f);
    if (span.kind != SpecialSpan::Kind::Plain) {
      // A span that ends in a line feed leaves the reading at a line start. Line comments end
      // before their line feed, which is then read as a plain byte and sets the mark.
      ls = t[span.end - 1] == '\n';
      i = span.end;
      continue;
    }
    const char c = t[i];
    ls = c == '\n';
    if (c == '(' || c == ')') {
      paren += c == '(' ? 1 : -1;
    } else if (c == ';' && paren < 1 && block < 1 && !header(i)) {
      // Counts below zero also allow the split, so a stray closing parenthesis does not keep the
      // semicolon from ending the statement. The line rules ask for exactly zero and stay off
      // until the reset below.
      push_statement(t, out, s, i, f);
      s = i + 1;
      paren = block = 0;
    } else if ((is_letter(c) || c == '_') &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(t[i - 1])) || t[i - 1] == '_' ||
                            t[i - 1] == '#' || t[i - 1] == '.' || t[i - 1] == '@'))) {
      // A word starts here only if the byte before is no letter, digit or one of _ # . @. This
      // keeps @begin, #case and t.end from being taken for the keywords.
      std::size_t j = i;
      while (j < t.size() &&
             (std::isalnum(static_cast<unsigned char>(t[j])) || t[j] == '_' || t[j] == '$'))
        ++j;
      const std::string w = quarn::core::ascii_lower(t.substr(i, j - i));
      // An END with no open block is ignored, so the count does not drop below zero. CASE counts
      // as a block because it too is closed by END.
      if (w == "end" && block >= 1) --block;
      if (w == "case") ++block;
      if (w == "begin") {
        // Whether BEGIN opens a block depends on the word behind it. On SQL Server each BEGIN
        // does, except those for transactions, dialogs and conversations, which have no END. On
        // PostgreSQL only BEGIN ATOMIC does. BEGIN TRY counts as a block, and the first word of
        // END TRY closes it.
        std::size_t k = j;
        while (k < t.size() && is_sql_space(t[k])) ++k;
        std::size_t e = k;
        while (e < t.size() && (std::isalnum(static_cast<unsigned char>(t[e])) || t[e] == '_')) ++e;
        const std::string next = quarn::core::ascii_lower(t.substr(k, e - k));
        if (ms ? !(next == "tran" || next == "transaction" || next == "distributed" ||
                   next == "dialog" || next == "conversation")
               : next == "atomic") {
          ++block;
        }
      }
      // Jumps behind the whole word, so its inner letters are not tested as words of their own.
      i = j;
      continue;
    }
    ++i;
  }
  push_statement(t, out, s, t.size(), f);
  return out;
}

// Builds random scripts from fragments that touch the rules and compares the splitters with the
// references. The fragments are joined without separators, so words can run together and quotes
// can stay open. The semicolon and the line feed are listed twice to come up more often.
TEST(Splitters, AgreeWithAPlainReadingOfTheRules) {
  const std::vector<std::string> pieces = {"select 1",
                                           "select a",
                                           "insert into t",
                                           "create procedure p() begin",
                                           "create view v as",
                                           "CREATE OR ALTER PROC p AS",
                                           "create trigger",
                                           "end",
                                           "END",
                                           "begin",
                                           "BEGIN TRAN",
                                           "begin atomic",
                                           "case",
                                           "union",
                                           "union all",
                                           " all",
                                           "show all",
                                           "from t",
                                           " where",
                                           ",",
                                           "+",
                                           "(",
                                           ")",
                                           ";",
                                           ";",
                                           "\n",
                                           "\n",
                                           "\n\n",
                                           "\n  ",
                                           "\r\n",
                                           "\t",
                                           "  ",
                                           "-- c\n",
                                           "--x",
                                           "# h\n",
                                           "/* b */",
                                           "/*! 5 */",
                                           "'a;\nb'",
                                           "\"q\"",
                                           "`x;`",
                                           "[a;]",
                                           "$$ ; $$",
                                           "E'\\';'",
                                           "é",
                                           "\xC2\xA0",
                                           "GO\n",
                                           "go 5\n",
                                           "DELIMITER $$\n",
                                           "DELIMITER ;\n",
                                           "$$",
                                           "if x",
                                           "update t set a=1",
                                           "x::int",
                                           "t.end",
                                           "@begin",
                                           "VACUUM",
                                           "exec p",
                                           "values (1)",
                                           "drop table t",
                                           "function",
                                           "with x as (select 1)",
                                           "WITH (fillfactor = 70)",
                                           "with grant option",
                                           "insert into t1",
                                           "UPDATE t1",
                                           "set a = 2",
                                           " as",
                                           "select 1;",
                                           "\tselect 2;\n",
                                           "a - b",
                                           "a / b * c",
                                           "\\connect db\n",
                                           "\\.",
                                           "--y\n",
                                           "  --z"};
  // The seed is fixed and the numbers are reduced with the remainder operator, not with a standard
  // distribution, whose results may differ between libraries. A failing script therefore comes up
  // again on each run.
  std::mt19937 rng(20240611);
  for (Driver d : {Driver::MySQL, Driver::SqlServer, Driver::Postgres}) {
    for (int n = 0; n < 3000; ++n) {
      std::string script;
      // Between 1 and 30 fragments, so no script is built from nothing.
      const int count = 1 + static_cast<int>(rng() % 30);
      for (int k = 0; k < count; ++k) script += pieces[rng() % pieces.size()];
      const auto want = d == Driver::MySQL ? reference_mysql(script) : reference_dialect(script, d);
      // A fatal check, so the first script that differs ends the test and is printed with its
      // dialect.
      ASSERT_EQ(script_statements(script, d), want) << dialect_name(d) << ": " << script;
      // The compact form has to report the same offsets as the full statements, in the same order.
      const StatementRanges ranges = statement_ranges(script, d);
      ASSERT_EQ(ranges.size(), want.size());
      for (std::size_t k = 0; k < want.size(); ++k) {
        ASSERT_EQ(ranges[k].start, want[k].start);
        ASSERT_EQ(ranges[k].end, want[k].end);
      }
    }
  }
}

// Forty thousand short statements are read back by index. The indexes checked are the two ends and
// the neighbours 16383 and 16384, on either side of a power of two.
TEST(Splitters, RangesOfManyStatementsSpanBlocks) {
  std::string script;
  for (int i = 0; i < 40000; ++i) script += "SELECT " + std::to_string(i) + ";\n";
  for (Driver d : {Driver::MySQL, Driver::SqlServer, Driver::Postgres}) {
    const StatementRanges ranges = statement_ranges(script, d);
    ASSERT_EQ(ranges.size(), 40000u) << dialect_name(d);
    for (std::size_t k :
         {std::size_t{0}, std::size_t{16383}, std::size_t{16384}, std::size_t{39999}}) {
      const auto r = ranges[k];
      // The number in each statement equals its index, so a range that is off by one entry shows
      // up at once. The semicolon is outside the range.
      EXPECT_EQ(script.substr(r.start, r.end - r.start), "SELECT " + std::to_string(k));
    }
  }
}

// Ranges far into a script, or longer than 32 bits can count, read back
// as they were put, beside the near ones and across blocks.
TEST(Splitters, RangesPastThirtyTwoBitsReadBack) {
  // Two to the power of 32, the first value that does not fit in 32 bits. It needs a std::size_t
  // wider than that.
  constexpr std::size_t kG = std::size_t{1} << 32;
  StatementRanges ranges;
  std::vector<StatementRanges::Range> want;
  // The end of the last range. Each gap is at least 1, so the ranges come in ascending order and
  // do not touch.
  std::size_t at = 0;
  for (std::size_t k = 0; k < 40000; ++k) {
    // Now and then (a block's start, middle and end among them) a jump of
    // more than 32 bits ahead, or a range that long.
    const std::size_t gap = k % 5461 == 3 ? 3 * kG : 1;
    // Most lengths run from 0 to 49, so empty ranges are covered too: k = 50 gives 0. At k = 5 the
    // length is 2 to the power of 32 plus 5, and index 16383 is made long on purpose, next to a
    // short one at 16384.
    const std::size_t length = k % 7001 == 5 || k == 16383 ? kG + k : k % 50;
    const StatementRanges::Range r{at + gap, at + gap + length};
    ranges.push_back(r);
    want.push_back(r);
    at = r.end;
  }
  ASSERT_EQ(ranges.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    ASSERT_EQ(ranges[k].start, want[k].start) << k;
    ASSERT_EQ(ranges[k].end, want[k].end) << k;
  }
}

TEST(Splitters, LongScriptsWithoutDelimiters) {
  // Thousands of lines that each reach the line-break rules: a UNION chain,
  // a routine body without delimiters, comment-only lines and a GO batch.
  std::string union_chain = "insert into t\n";
  std::string routine = "CREATE PROCEDURE p AS\n";
  for (int i = 0; i < 4000; ++i) {
    // Each line ends in UNION ALL, so the select that follows a line break, with a comment
    // between, still belongs to the same INSERT.
    union_chain += "select " + std::to_string(i) + " union all\n-- note\n";
    // Each round has a semicolon, a blank line and an unindented UPDATE, and each of these would
    // split ordinary SQL Server text.
    routine += "SELECT " + std::to_string(i) + ";\n\nUPDATE t SET a = 1\n";
  }
  union_chain += "select 0";
  EXPECT_EQ(script_statements(union_chain, Driver::MySQL).size(), 1u);
  EXPECT_EQ(script_statements(union_chain, Driver::Postgres).size(), 1u);
  // The procedure header holds everything up to the GO line together, which leaves the procedure
  // and the final SELECT 1.
  EXPECT_EQ(script_statements(routine + "GO\nSELECT 1", Driver::SqlServer).size(), 2u);
}

// ---- On the MariaDB test server ----------------------------------------------

class Maria {
 public:
  // Connects with the parts of the URL. The object stays usable only for asking ok() and error()
  // when the URL does not parse or the connection fails. CLIENT_MULTI_RESULTS lets a CALL return
  // result sets; several statements in one query are not enabled, so each piece has to be a single
  // statement.
  explicit Maria(const std::string& url) : conn_(mysql_init(nullptr)) {
    auto parsed = quarn::core::parse_connection_url(url);
    if (!parsed) return;
    const auto& c = parsed->config;
    ok_ = mysql_real_connect(conn_, c.host.c_str(), c.user.c_str(), parsed->password.c_str(),
                             c.database.c_str(), c.port, nullptr, CLIENT_MULTI_RESULTS) != nullptr;
  }
  // Also frees a handle that never got a connection.
  ~Maria() { mysql_close(conn_); }
  // The destructor closes the handle, so a copy would close it a second time.
  Maria(const Maria&) = delete;
  Maria& operator=(const Maria&) = delete;

  bool ok() const { return ok_; }
  std::string error() { return mysql_error(conn_); }

  // Runs one statement and reads every result it gives; the first cell of
  // each result set, in order.
  std::optional<std::vector<std::string>> run(const std::string& sql) {
    // All results have to be read before the connection accepts the next query, so the loop goes
    // on until none is left. A CALL gives the procedure's result sets and then a final status
    // without rows.
    if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) return std::nullopt;
    std::vector<std::string> cells;
    for (;;) {
      if (MYSQL_RES* res = mysql_store_result(conn_)) {
        // An empty result set or a NULL in the first cell adds nothing to the list.
        if (MYSQL_ROW row = mysql_fetch_row(res); row != nullptr && row[0] != nullptr) {
          cells.emplace_back(row[0]);
        }
        // The cell was copied into a string above, because the row's memory goes away with the
        // result.
        mysql_free_result(res);
      } else if (mysql_field_count(conn_) != 0) {
        // No result although the statement has columns means that reading it failed. With no
        // columns the missing result is normal, as after CREATE PROCEDURE.
        return std::nullopt;
      }
      // Zero means another result follows, a negative value that there is none, and a positive
      // value an error.
      const int next = mysql_next_result(conn_);
      if (next > 0) return std::nullopt;
      if (next < 0) break;
    }
    return cells;
  }

 private:
  MYSQL* conn_;
  bool ok_ = false;
};

TEST(SplitOnMariaDb, DelimiterScriptRunsStatementByStatement) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
  Maria db(url);
  ASSERT_TRUE(db.ok()) << db.error();
  // The process id keeps test processes that run at the same time on one machine from using the
  // same procedure name.
  const std::string proc = "quarn_split_" + std::to_string(getpid());
  // The first statement removes a procedure left by an earlier run. The body has a semicolon in a
  // comment as well as those behind its statements, so a wrong cut would send the server an
  // incomplete CREATE PROCEDURE. DELIMITER is a command of the client, which the server does not
  // know, so those lines must not be in any piece.
  const std::string script = "DROP PROCEDURE IF EXISTS " + proc +
                             ";\n"
                             "DELIMITER $$\n"
                             "CREATE PROCEDURE " +
                             proc +
                             "()\n"
                             "BEGIN\n"
                             "  DECLARE n INT DEFAULT 40; -- a comment; with a semicolon\n"
                             "  SET n = n + 2;\n"
                             "  SELECT n AS answer;\n"
                             "END$$\n"
                             "DELIMITER ;\n"
                             "CALL " +
                             proc + "();\n";
  const std::vector<ScriptStatement> st = script_statements(script, Driver::MySQL);
  // Three pieces remain: the drop, the whole procedure and the call. The checks below index them,
  // so a different count ends the test here.
  ASSERT_EQ(st.size(), 3u);
  EXPECT_EQ(st[0].sql, "DROP PROCEDURE IF EXISTS " + proc);
  EXPECT_TRUE(st[1].sql.starts_with("CREATE PROCEDURE " + proc)) << st[1].sql;
  EXPECT_TRUE(st[1].sql.ends_with("END")) << st[1].sql;
  EXPECT_EQ(st[2].sql, "CALL " + proc + "()");
  ASSERT_TRUE(db.run(st[0].sql)) << db.error();
  ASSERT_TRUE(db.run(st[1].sql)) << db.error();
  const auto called = db.run(st[2].sql);
  ASSERT_TRUE(called) << db.error();
  // The procedure starts at 40 and adds 2, so 42 shows that the server got the whole body and ran
  // it.
  EXPECT_EQ(*called, std::vector<std::string>{"42"});
  EXPECT_TRUE(db.run("DROP PROCEDURE " + proc)) << db.error();
}

}  // namespace
