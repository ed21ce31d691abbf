#include <gtest/gtest.h>

#include "core/export/support.h"
#include "core/export/text_table.h"
#include "export_test_support.h"

using namespace quarn::core;
using namespace quarn::core::export_;
using quarn::testing::Cells;
using quarn::testing::column;
using quarn::testing::FailingSink;
using quarn::testing::outcome_of;

namespace {

std::string table_text(const Outcome& o, std::optional<std::span<const uint32_t>> rows = {}) {
  StringSink sink;
  auto r = write_result_text_table(o, rows, sink);
  EXPECT_TRUE(r.ok());
  return sink.take();
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(TextTable, WritesTheConsoleTableWithItsCountLine) {
  auto o = outcome_of({column("id", ColumnKind::Integer), column("name")},
                      {"1", "alice", "2", std::nullopt});
  EXPECT_EQ(table_text(*o),
            "+----+-------+\n"
            "| id | name  |\n"
            "+----+-------+\n"
            "|  1 | alice |\n"
            "|  2 | NULL  |\n"
            "+----+-------+\n"
            "2 rows in set\n");
}

TEST(TextTable, CountLineAndEmptyShapes) {
  auto none = outcome_of({column("a")}, {});
  EXPECT_EQ(table_text(*none), "+---+\n| a |\n+---+\n+---+\n0 rows in set\n");
  auto one = outcome_of({column("a")}, {"x"});
  EXPECT_EQ(table_text(*one), "+---+\n| a |\n+---+\n| x |\n+---+\n1 row in set\n");
  // No columns: a bare "+" rule and one "|" line per row.
  auto bare = outcome_of({}, {});
  EXPECT_EQ(table_text(*bare), "+\n|\n+\n+\n0 rows in set\n");
}

TEST(TextTable, WidthsCutsAndAlignment) {
  std::string long_name(130, 'n');
  std::string long_cell(300, 'c');
  auto o = outcome_of({column(long_name), column("größe"), column("num", ColumnKind::Integer)},
                      {long_cell, "x", std::nullopt});
  TextTableLayout layout = text_table_layout(*o, std::nullopt);
  EXPECT_EQ(layout.widths, (std::vector<uint32_t>{120, 5, 4}));
  EXPECT_EQ(layout.right_align, (std::vector<bool>{false, false, true}));
  std::string rule = text_table_rule(layout);
  EXPECT_EQ(rule, "+" + std::string(122, '-') + "+-------+------+");
  EXPECT_EQ(text_table_header_line(layout),
            "| " + std::string(119, 'n') + "\u2026 | größe | num  |");
  OutcomeReadLock lock(*o);
  // A NULL in a numeric column is right-aligned like its numbers.
  EXPECT_EQ(text_table_row_line(layout, lock, 0),
            "| " + std::string(119, 'c') + "\u2026 | x     | NULL |");
  // Past the stored rows every cell reads NULL.
  EXPECT_EQ(text_table_row_line(layout, *o, lock.stores(), 5),
            "| NULL" + std::string(116, ' ') + " | NULL  | NULL |");
}

TEST(TextTable, CellsShowTheirDisplayText) {
  auto o =
      outcome_of({column("t"), column("b", ColumnKind::Binary), column("bit", ColumnKind::Bit)},
                 {"a\r\nb\tc", std::string("\xff\x00\x80", 3), "2730"});
  TextTableLayout layout = text_table_layout(*o, std::nullopt);
  OutcomeReadLock lock(*o);
  // A BIT cell is its number as the driver stores it.
  EXPECT_EQ(text_table_row_line(layout, lock, 0), "| a\u23CEb c | 0xFF0080 | 2730 |");
}

TEST(TextTable, LayoutLimitAndLaterWiderRows) {
  // The layout measures only its first rows; a wider row written later is
  // cut to the measured width, and a column of width 0 shows "…" alone.
  auto o = outcome_of({column(""), column("v")}, {"", "a", "wide", "abcdef"});
  TextTableLayout layout = text_table_layout(*o, 1);
  EXPECT_EQ(layout.widths, (std::vector<uint32_t>{0, 1}));
  OutcomeReadLock lock(*o);
  EXPECT_EQ(text_table_row_line(layout, lock, 1), "| \u2026 | \u2026 |");
  EXPECT_EQ(text_table_layout(*o, std::nullopt).widths, (std::vector<uint32_t>{4, 6}));
}

TEST(TextTable, RowListOrderAndIndexesPastTheEnd) {
  // Rows past the end read NULL; the measured width leaves room for it here.
  auto o = outcome_of({column("col1", ColumnKind::Integer)}, {"1", "2", "3"});
  std::vector<uint32_t> order{2, 0, 9};
  EXPECT_EQ(
      table_text(*o, order),
      "+------+\n| col1 |\n+------+\n|    3 |\n|    1 |\n| NULL |\n+------+\n3 rows in set\n");
}

TEST(TextTable, SinkFailureStopsWithTheRowsWritten) {
  auto o = outcome_of({column("a")}, {"x", "y", "z"});
  std::string whole = table_text(*o);
  // The rule, header and rule take 18 bytes, each row line 6.
  struct Case {
    size_t fail_after;
    uint64_t rows;
  };
  for (Case c : {Case{0, 0}, Case{18, 0}, Case{24, 1}, Case{36, 3}}) {
    FailingSink sink(c.fail_after);
    auto r = write_result_text_table(*o, std::nullopt, sink);
    ASSERT_FALSE(r.ok()) << c.fail_after;
    EXPECT_EQ(r.error().rows, c.rows) << c.fail_after;
    EXPECT_EQ(r.error().message, "No space left on device");
    EXPECT_EQ(sink.out, whole.substr(0, sink.out.size()));
    EXPECT_LE(sink.out.size(), c.fail_after);
  }
}

TEST(CellDisplayText, Cases) {
  struct Case {
    std::string bytes;
    uint8_t tag;
    uint32_t limit;
    std::string want;
  };
  std::string bin20(20, '\xfe');
  const Case cases[] = {
      {bin20, 8, 120, "0x" + repeat("FE", 16) + "\u2026 (20 B)"},
      {std::string(3, '\xfe'), 11, 120, "0xFEFEFE"},
      {"readable", 8, 120, "readable"},
      // Bit cells are the number the driver stored.
      {"2730", 9, 120, "2730"},
      {"0", 9, 120, "0"},
      {"0123456789", 3, 5, "01234\u2026"},
      {"01234", 3, 5, "01234"},
      {"x", 3, 0, "\u2026"},
      {"", 3, 0, ""},
      {"a\nb", 3, 120, "a\u23CEb"},
      // A CR LF pair is one symbol but two characters against the limit.
      {"a\r\nbcd", 255, 3, "a\u23CE\u2026"},
      {"a\tb", 3, 120, "a b"},
      {"\xff"
       "a",
       3, 120,
       "\uFFFD"
       "a"},
      {"äöüß", 3, 3, "äöü\u2026"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cell_display_text(c.bytes, c.tag, c.limit), c.want) << c.want;
  }
  EXPECT_EQ(hex_literal(""), "0x");
  EXPECT_EQ(hex_literal(std::string("\x00\xff\x80", 3)), "0x00FF80");
}
