/*
 * Checks the byte-level reading of SQL that tells quoted text and comments from plain text, under
 * the rules of each dialect. Tables of cases drive scan_special_at, strip_sql_comments and
 * mask_sql, and single tests cover resuming a strip, the flag sets and the text prepared for a
 * MySQL server. The same input often appears under two sets of flags with different results, since
 * that difference is what the flags are for. Offsets and lengths count bytes, so a two-byte letter
 * such as é moves an end by two.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/sql/scan.h"

namespace {

using quarn::core::Driver;
using namespace quarn::core::sql;
using Kind = SpecialSpan::Kind;

// One scan of text from offset. The end is one past the last byte of the span, so an unclosed
// string 'abc of four bytes ends at 4.
struct SpanCase {
  const char* name;
  std::string text;
  std::size_t offset;
  ScanFlags flags;
  Kind kind;
  std::size_t end;  // ignored for Plain
};

// Test names and failure messages show the case by its name.
void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

class ScanSpecialAt : public ::testing::TestWithParam<SpanCase> {};

TEST_P(ScanSpecialAt, GivesTheSpan) {
  const SpanCase& c = GetParam();
  const SpecialSpan span = scan_special_at(c.text, c.offset, c.flags);
  EXPECT_EQ(span.kind, c.kind) << c.text;
  if (c.kind != Kind::Plain) {
    EXPECT_EQ(span.end, c.end) << c.text;
  }
  // Holds for plain bytes as well: the end lies past the offset and inside the text. A loop that
  // continues at span.end therefore moves forward on each step and stops at the end of the text.
  EXPECT_GT(span.end, c.offset);
  EXPECT_LE(span.end, c.text.size());
}

const ScanFlags my = kMySqlScanFlags;
const ScanFlags ms = kSqlServerScanFlags;
const ScanFlags pg = kPostgresScanFlags;

// In 'a\'b' the MySQL flags let the backslash escape the inner quote, so the span ends at 6, while
// the SQL Server flags close it at that quote and give 4. The nested block comment ends at 17
// where comments nest, but at its first closing mark, 12, on MySQL. Line comments end before their
// line feed: --x followed by a line feed gives 3. A dollar tag closes only with the same tag, so
// the bare $$ inside $fn$ is body text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanSpecialAt,
    ::testing::Values(
        SpanCase{"doubled_quote", "'it''s' x", 0, pg, Kind::Quoted, 7},
        SpanCase{"mysql_backslash_keeps_open", R"('a\'b' x)", 0, my, Kind::Quoted, 6},
        SpanCase{"mssql_backslash_closes", R"('a\'b' x)", 0, ms, Kind::Quoted, 4},
        SpanCase{"unclosed_string", "'abc", 0, pg, Kind::Quoted, 4},
        SpanCase{"quote_last_byte", "x'", 1, pg, Kind::Quoted, 2},
        SpanCase{"double_quoted", "\"a\"\"b\" c", 0, ms, Kind::Quoted, 6},
        SpanCase{"backtick_mysql", "`a``b` c", 0, my, Kind::Quoted, 6},
        SpanCase{"backtick_elsewhere_plain", "`a` c", 0, pg, Kind::Plain, 0},
        SpanCase{"bracket_mssql", "[a]]b] c", 0, ms, Kind::Quoted, 6},
        SpanCase{"bracket_elsewhere_plain", "[a]", 0, my, Kind::Plain, 0},
        SpanCase{"dollar_body", "$$a;b;$$ x", 0, pg, Kind::Quoted, 8},
        SpanCase{"dollar_tag", "$fn$ $$ $fn$;", 0, pg, Kind::Quoted, 12},
        SpanCase{"dollar_digit_plain", "$1 + 2", 0, pg, Kind::Plain, 0},
        SpanCase{"dollar_after_letter_plain", "a$b$ x $b$", 1, pg, Kind::Plain, 0},
        SpanCase{"dollar_tag_runs_out_plain", "$abc", 0, pg, Kind::Plain, 0},
        SpanCase{"dollar_never_closed", "$t$ abc", 0, pg, Kind::Quoted, 7},
        SpanCase{"dollar_off_in_mysql", "$$a$$", 0, my, Kind::Plain, 0},
        SpanCase{"dollar_non_ascii_tag", "$é$x$é$", 0, pg, Kind::Quoted, 9},
        SpanCase{"e_string_escapes", R"(E'a\'b' x)", 1, pg, Kind::Quoted, 7},
        SpanCase{"e_after_space_escapes", R"(x e'a\'b')", 3, pg, Kind::Quoted, 9},
        SpanCase{"name_ending_in_e_no_escapes", R"(type'a\'b')", 4, pg, Kind::Quoted, 8},
        SpanCase{"hash_comment_mysql", "# c\nx", 0, my, Kind::Comment, 3},
        SpanCase{"hash_plain_elsewhere", "#t", 0, ms, Kind::Plain, 0},
        SpanCase{"dash_letter_mysql_plain", "--x", 0, my, Kind::Plain, 0},
        SpanCase{"dash_space_mysql", "-- x\ny", 0, my, Kind::Comment, 4},
        SpanCase{"dash_at_end_mysql", "a--", 1, my, Kind::Comment, 3},
        SpanCase{"dash_vertical_tab_mysql_plain", "--\vx", 0, my, Kind::Plain, 0},
        SpanCase{"dash_letter_mssql", "--x\ny", 0, ms, Kind::Comment, 3},
        SpanCase{"dash_letter_pg", "--x", 0, pg, Kind::Comment, 3},
        SpanCase{"single_dash_plain", "-1", 0, pg, Kind::Plain, 0},
        SpanCase{"block_nested_pg", "/* a /* b */ c */ d", 0, pg, Kind::Comment, 17},
        SpanCase{"block_nested_mssql", "/* a /* b */ c */ d", 0, ms, Kind::Comment, 17},
        SpanCase{"block_flat_mysql", "/* a /* b */ c */ d", 0, my, Kind::Comment, 12},
        SpanCase{"block_unclosed", "/* abc", 0, pg, Kind::Comment, 6},
        SpanCase{"block_opening_star_not_closing", "/*/ x */", 0, my, Kind::Comment, 8},
        SpanCase{"plain_letter", "select", 0, my, Kind::Plain, 0},
        SpanCase{"plain_high_byte", "é", 0, pg, Kind::Plain, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct StripCase {
  const char* name;
  std::string text;
  ScanFlags flags;
  std::string want;
};

// Test names and failure messages show the case by its name.
void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

class StripComments : public ::testing::TestWithParam<StripCase> {};

// The expected text is compared byte for byte, because the spaces left in place of comments
// matter: they keep the words on both sides apart.
TEST_P(StripComments, RemovesComments) {
  const StripCase& c = GetParam();
  EXPECT_EQ(strip_sql_comments(c.text, c.flags), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StripComments,
    ::testing::Values(StripCase{"pg_line_comment_becomes_space", "a -- c\nb", pg, "a  \nb"},
                      StripCase{"mysql_line_comment_disappears", "a -- c\nb", my, "a \nb"},
                      StripCase{"mysql_hash", "a# c\nb", my, "a\nb"},
                      StripCase{"mysql_dash_letter_kept", "a --c\nb", my, "a --c\nb"},
                      StripCase{"mysql_line_comment_at_end", "a -- c", my, "a "},
                      StripCase{"mysql_executable_comment_kept", "/*!40101 SET x=1 */;", my,
                                "/*!40101 SET x=1 */;"},
                      StripCase{"mysql_block_becomes_space", "a/* x */b", my, "a b"},
                      StripCase{"mysql_block_unclosed_drops_rest", "a /* x", my, "a "},
                      StripCase{"mysql_block_at_end", "a /*", my, "a "},
                      StripCase{"pg_block_unclosed_one_space", "a /* x", pg, "a  "},
                      StripCase{"pg_nested", "a/* /* */ */b", pg, "a b"},
                      StripCase{"quoted_kept", "'--x' \"/*\" -- y", pg, "'--x' \"/*\"  "},
                      StripCase{"mysql_quoted_with_escape_kept", R"('a\'-- b' -- c)", my,
                                R"('a\'-- b' )"},
                      StripCase{"mssql_bracket_kept", "[a--b] -- c", ms, "[a--b]  "},
                      StripCase{"pg_dollar_kept", "$$ -- x $$ -- y", pg, "$$ -- x $$  "}),
    [](const auto& info) { return std::string(info.param.name); });

// The resumable form continues where it stopped, as long as it stopped on a
// line feed.
TEST(StripComments, AppendResumesAfterALineFeed) {
  // The # part is a comment for MySQL only, and the -- inside quotes is text for all three, so the
  // resumed call has to apply the flags just as a single pass does.
  const std::string text = "select 1 -- a\n/* b */ from t # c\nwhere x = '--' -- d\n";
  for (const ScanFlags& flags : {my, ms, pg}) {
    std::string out;
    // The first line feed is at 13, so the cut is 14 and the first call sees the text up to and
    // including that line feed. The second call gets the whole text with 14 as its start and
    // appends to the same output.
    const std::size_t cut = text.find('\n') + 1;
    EXPECT_TRUE(strip_sql_comments_append(std::string_view(text).substr(0, cut), 0, flags, out));
    strip_sql_comments_append(text, cut, flags, out);
    EXPECT_EQ(out, strip_sql_comments(text, flags));
  }
  std::string out;
  // The text ends inside a line comment with no line feed after it, so there is no place to resume
  // and the result is false.
  EXPECT_FALSE(strip_sql_comments_append("select 1 -- a", 0, pg, out));
}

struct MaskCase {
  const char* name;
  std::string text;
  Driver dialect;
  std::string want;
};

// Test names and failure messages show the case by its name.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class MaskSql : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskSql, BlanksCommentsAndQuotedInsides) {
  const MaskCase& c = GetParam();
  const std::string m = mask_sql(c.text, c.dialect);
  EXPECT_EQ(m, c.want);
  // Blanking keeps the length, so an offset found in the masked text points at the same byte of
  // the original.
  EXPECT_EQ(m.size(), c.text.size());
}

// PostgreSQL and SQL Server keep the first and last byte of a quoted span and blank a comment
// whole; $f$ a;b $f$ keeps only its two outer dollar signs. The MySQL form keeps both quotes of a
// doubled pair, the first byte of a comment and the closing mark of a block. It also masks from --
// without a space after it, which the scan flags treat as plain text. Bytes of multibyte letters
// stay in both forms.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskSql,
    ::testing::Values(
        MaskCase{"mssql_string_and_comment", "select 'a;b' -- c;d", Driver::SqlServer,
                 "select '   '       "},
        MaskCase{"mssql_bracket", "[a;b];", Driver::SqlServer, "[   ];"},
        MaskCase{"pg_dollar_body", "$f$ a;b $f$;", Driver::Postgres, "$         $;"},
        MaskCase{"pg_unclosed_keeps_last_byte", "x 'ab", Driver::Postgres, "x ' b"},
        MaskCase{"pg_block_comment", "a/*:x*/b", Driver::Postgres, "a      b"},
        MaskCase{"pg_keeps_multibyte", "'é:'", Driver::Postgres, "'é '"},
        MaskCase{"mysql_string", R"(x 'a\';b' y)", Driver::MySQL, "x '     ' y"},
        MaskCase{"mysql_doubled_quote", "'a''b'", Driver::MySQL, "' '' '"},
        MaskCase{"mysql_unclosed", "x 'a;b", Driver::MySQL, "x '   "},
        MaskCase{"mysql_backtick", "`a;b`;", Driver::MySQL, "`   `;"},
        MaskCase{"mysql_hash", "a #:x\nb", Driver::MySQL, "a #  \nb"},
        MaskCase{"mysql_dash_no_space_needed", "a --x\nb", Driver::MySQL, "a -  \nb"},
        MaskCase{"mysql_block", "a /*;*/ b", Driver::MySQL, "a /  */ b"},
        MaskCase{"mysql_block_opening_star_never_closes", "/*/ ; */;", Driver::MySQL, "/     */;"},
        MaskCase{"mysql_block_unclosed", "a /* ;", Driver::MySQL, "a /   "},
        MaskCase{"mysql_line_feed_in_string_blanked", "'a\nb' c", Driver::MySQL, "'   ' c"},
        MaskCase{"mysql_keeps_multibyte", "'naïve'", Driver::MySQL, "'  \xC3\xAF  '"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MaskSql, MysqlFormIsMaskMysql) {
  const std::string text = "select `a` -- x\n'b' # y";
  EXPECT_EQ(mask_sql(text, Driver::MySQL), mask_mysql(text));
}

TEST(ScanFlags, DialectSets) {
  // The seven values are matched by position, so they have to follow the member order of
  // ScanFlags.
  EXPECT_EQ(scan_flags(Driver::MySQL), (ScanFlags{true, true, false, true, false, true, false}));
  EXPECT_EQ(scan_flags(Driver::SqlServer),
            (ScanFlags{false, false, true, false, false, false, true}));
  EXPECT_EQ(scan_flags(Driver::Postgres),
            (ScanFlags{false, false, false, false, true, false, true}));
}

// Dashes that open a line get a space after the first two, so ---- banner becomes -- -- banner.
// Dashes later in a line are arithmetic, as in 5 --1, and those inside a string or block comment
// are content; both stay as they are.
TEST(MysqlTextForServer, DashCommentsAtLineStartGetTheirSpace) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"--x\nSELECT 1", "-- x\nSELECT 1"},
      {"SELECT 1\n  ---- banner\n, 2", "SELECT 1\n  -- -- banner\n, 2"},
      {"SELECT 5 --1", "SELECT 5 --1"},
      {"SELECT '\n--x'", "SELECT '\n--x'"},
      {"-- fine\nSELECT 1", "-- fine\nSELECT 1"},
      {"/* a\n--x */ SELECT 1", "/* a\n--x */ SELECT 1"},
      {"--", "--"},
  };
  for (const auto& c : cases) EXPECT_EQ(mysql_text_for_server(c.in), c.out) << c.in;
  // What the client's rules remove as comments is what the server then skips.
  EXPECT_EQ(strip_sql_comments("--x\nSELECT 1", kMySqlScanFlags), "\nSELECT 1");
  // At a line start the strip takes --x as a comment, but here the dashes follow other text and
  // stay.
  EXPECT_EQ(strip_sql_comments("SELECT 5 --1", kMySqlScanFlags), "SELECT 5 --1");
}

}  // namespace
