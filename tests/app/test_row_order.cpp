// The grid's row order: the permutation its header click sorts a result by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "src/grid/row_order.h"

using namespace quarn;
using quarn::grid::sort_result_rows;

namespace {

// Builds a result of one column, with one row for each entry of `cells` in the given order, so an
// index into `cells` is also the row number that the sort returns. `kind` decides how the texts
// are compared: "10", "9", "100" ascend to 9, 10, 100 as Integer but to 10, 100, 9 as Text.
core::OutcomePtr one_column(core::ColumnKind kind,
                            const std::vector<std::optional<std::string>>& cells) {
  core::ResultColumn c;
  c.name = "v";
  c.kind = kind;
  auto o = core::new_outcome_with_columns("s", {c});
  // One column wide, so each push below completes a row.
  core::CellBatch b(1);
  for (const auto& cell : cells) {
    if (cell) {
      b.push(*cell);
    } else {
      // NULL is kept apart from empty text: ascending, a NULL row comes before a row holding "".
      b.push_null();
    }
  }
  core::append_outcome_rows(*o, b);
  return o;
}

// Sorts by column 0 and reads the cells back through the permutation, whose entry k is the source
// row shown at position k. A NULL cell comes out as the word "NULL", so a case that mixes NULLs
// with a cell of that text could not tell them apart.
std::vector<std::string> sorted_texts(const core::Outcome& o, bool ascending) {
  std::vector<std::string> out;
  for (uint32_t r : sort_result_rows(o, 0, ascending)) {
    out.push_back(core::outcome_cell_text(o, r, 0).value_or("NULL"));
  }
  return out;
}

using Texts = std::vector<std::string>;
using core::ColumnKind;

}  // namespace

// Runs each case through `one_column` and `sorted_texts`. Cells that don't parse as a number, " 3"
// with its leading space among them, share one group with NULL and NaN: first when ascending, last
// when descending, in load order both ways.
TEST(SortResultRows, Table) {
  struct Case {
    const char* what;
    ColumnKind kind;
    std::vector<std::optional<std::string>> cells;
    bool ascending;
    Texts expected;
  };
  // Input order matters in these rows. 9007199254740993 is 2^53 + 1 and as a double rounds to
  // 9007199254740992; it is listed first, so a comparison through doubles would tie the two and
  // leave them in the wrong order. Equal values such as "1.50", "1.5" and "001.5" are expected in
  // the order given, which pins stability.
  const std::vector<Case> cases = {
      {"integers numerically", ColumnKind::Integer, {"10", "9", "100"}, true, {"9", "10", "100"}},
      {"text by bytes", ColumnKind::Text, {"10", "9", "100"}, true, {"10", "100", "9"}},
      {"upper case before lower",
       ColumnKind::Text,
       {"b", "B", "a", "A"},
       true,
       {"A", "B", "a", "b"}},
      {"integers beyond 2^53 exactly",
       ColumnKind::Integer,
       {"9007199254740993", "9007199254740992", "9007199254740994"},
       true,
       {"9007199254740992", "9007199254740993", "9007199254740994"}},
      {"integers beyond 2^53 descending",
       ColumnKind::Integer,
       {"9007199254740993", "9007199254740992", "9007199254740994"},
       false,
       {"9007199254740994", "9007199254740993", "9007199254740992"}},
      {"unsigned 64-bit near 2^64",
       ColumnKind::Integer,
       {"18446744073709551615", "0", "18446744073709551614", "9223372036854775808",
        "9223372036854775807"},
       true,
       {"0", "9223372036854775807", "9223372036854775808", "18446744073709551614",
        "18446744073709551615"}},
      {"unsigned 64-bit and negatives",
       ColumnKind::Integer,
       {"18446744073709551615", "-9223372036854775808", "0", "18446744073709551614", "-1"},
       true,
       {"-9223372036854775808", "-1", "0", "18446744073709551614", "18446744073709551615"}},
      {"integers wider than 64 bits",
       ColumnKind::Decimal,
       {"100000000000000000000000000002", "-100000000000000000000000000001",
        "100000000000000000000000000001", "-100000000000000000000000000002"},
       true,
       {"-100000000000000000000000000002", "-100000000000000000000000000001",
        "100000000000000000000000000001", "100000000000000000000000000002"}},
      {"decimals past the 16th digit",
       ColumnKind::Decimal,
       {"1.00000000000000000003", "1.00000000000000000001", "1.00000000000000000002",
        "-1.00000000000000000001", "-1.00000000000000000002"},
       true,
       {"-1.00000000000000000002", "-1.00000000000000000001", "1.00000000000000000001",
        "1.00000000000000000002", "1.00000000000000000003"}},
      {"decimals longer than 33 digits, and exponents beyond 8,000",
       ColumnKind::Decimal,
       {"1.0000000000000000000000000000000000000002", "-1e9000", "1e9000",
        "1.0000000000000000000000000000000000000001", "1", "NaN", "1e-9000"},
       true,
       {"NaN", "-1e9000", "1e-9000", "1", "1.0000000000000000000000000000000000000001",
        "1.0000000000000000000000000000000000000002", "1e9000"}},
      {"decimals as decimal strings",
       ColumnKind::Decimal,
       {"0.30000000000000001", "0.3", "-0.01", "1e2", "99.99", "0.30000000000000000", "-1.5E1"},
       true,
       {"-1.5E1", "-0.01", "0.3", "0.30000000000000000", "0.30000000000000001", "99.99", "1e2"}},
      {"decimal exponents beyond a double",
       ColumnKind::Decimal,
       {"1e400", "Infinity", "1e-400", "0", "2e400", "-1e400"},
       true,
       {"-1e400", "0", "1e-400", "1e400", "2e400", "Infinity"}},
      {"decimal trailing zeros are equal and stable",
       ColumnKind::Decimal,
       {"1.50", "1.5", "001.5", "-0", "0.000"},
       true,
       {"-0", "0.000", "1.50", "1.5", "001.5"}},
      {"not a number sorts with NULLs",
       ColumnKind::Integer,
       {"5", "abc", std::nullopt, "-2", " 3"},
       true,
       {"abc", "NULL", " 3", "-2", "5"}},
      {"descending puts NULLs last, stable among them",
       ColumnKind::Integer,
       {std::nullopt, "1", "x", "2"},
       false,
       {"2", "1", "NULL", "x"}},
      {"NULL first ascending",
       ColumnKind::Text,
       {"b", std::nullopt, "", "a"},
       true,
       {"NULL", "", "a", "b"}},
      {"floats as doubles; NaN with the rows without a number",
       ColumnKind::Float,
       {"NaN", "1.5", "-inf", "inf", "nan", "1e308", "-0.0", "0", std::nullopt},
       true,
       {"NaN", "nan", "NULL", "-inf", "-0.0", "0", "1.5", "1e308", "inf"}},
      {"decimal NaN and infinities",
       ColumnKind::Decimal,
       {"NaN", "Infinity", "-Infinity", "12", std::nullopt},
       true,
       {"NaN", "NULL", "-Infinity", "12", "Infinity"}},
      {"decimal NaN descending goes last",
       ColumnKind::Decimal,
       {"NaN", "1.5", std::nullopt, "2"},
       false,
       {"2", "1.5", "NaN", "NULL"}},
      {"integer column with a fraction falls back to decimals",
       ColumnKind::Integer,
       {"9007199254740993", "9007199254740992.5", "9007199254740992"},
       true,
       {"9007199254740992", "9007199254740992.5", "9007199254740993"}},
  };
  for (const Case& c : cases) {
    auto o = one_column(c.kind, c.cells);
    EXPECT_EQ(sorted_texts(*o, c.ascending), c.expected) << c.what;
  }
}

// Rows 0, 1 and 3 all equal 1 and row 2 is larger. Descending must give 2, 0, 1, 3; reversing the
// ascending permutation 0, 1, 3, 2 would give 2, 3, 1, 0 and turn the ties around.
TEST(SortResultRows, DescendingKeepsEqualRowsInInputOrder) {
  for (ColumnKind kind : {ColumnKind::Integer, ColumnKind::Decimal}) {
    auto o = one_column(kind, {"1", "01", "2", "1.0"});
    EXPECT_EQ(sort_result_rows(*o, 0, false), (std::vector<uint32_t>{2, 0, 1, 3}));
    EXPECT_EQ(sort_result_rows(*o, 0, true), (std::vector<uint32_t>{0, 1, 3, 2}));
  }
}

// Column 5 of a one-column result yields the identity permutation, not an error; sorting on the
// column that does exist would give 1, 0.
TEST(SortResultRows, MissingColumnKeepsOrder) {
  auto o = one_column(ColumnKind::Text, {"b", "a"});
  EXPECT_EQ(sort_result_rows(*o, 5, true), (std::vector<uint32_t>{0, 1}));
}

// Many NaNs and near-equal big numbers: the comparison must stay a strict
// weak ordering (a broken one makes std::sort read out of bounds, which ASan
// reports) and every row must come out once, in order.
TEST(SortResultRows, ManyNaNsAndNearEqualNumbersSortCleanly) {
  std::vector<std::optional<std::string>> cells;
  for (int i = 0; i < 5000; ++i) {
    // 7919 shares no factor with 1000, so any 1000 consecutive steps visit each value from 0 to
    // 999 once, scattered but the same on every run: i = 1 gives 919, i = 2 gives 838.
    const int v = (i * 7919) % 1000;
    if (i % 3 == 0) {
      cells.emplace_back("NaN");
    } else if (i % 3 == 1) {
      cells.emplace_back(std::to_string(v));
    } else {
      // Adding 1000 keeps the suffix at four digits, so these texts all have 20 characters: i = 2
      // gives "900719925474091838.5". Doubles of this size are 128 apart, so many of the values
      // tie as Float while staying distinct as Decimal.
      cells.emplace_back("90071992547409" + std::to_string(1000 + v) + ".5");
    }
  }
  for (ColumnKind kind : {ColumnKind::Float, ColumnKind::Decimal}) {
    auto o = one_column(kind, cells);
    auto perm = sort_result_rows(*o, 0, true);
    ASSERT_EQ(perm.size(), cells.size());
    std::vector<bool> seen(perm.size());
    // With the size already checked, every index seen means none is repeated; `at` throws on an
    // index out of range.
    for (uint32_t r : perm) seen.at(r) = true;
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
    size_t i = 0;
    for (; i < perm.size() && *cells[perm[i]] == "NaN"; ++i) {
      if (i > 0) {
        EXPECT_LT(perm[i - 1], perm[i]);  // in load order
      }
    }
    // Multiples of 3 below 5000 number 1667, which is 5002 / 3 rounded down.
    EXPECT_EQ(i, (cells.size() + 2) / 3);
    // Starts at the second row after the NaNs, so both sides of each pair are numbers. Equal
    // neighbours are allowed because the values repeat.
    for (size_t j = i + 1; j < perm.size(); ++j) {
      const std::string &a = *cells[perm[j - 1]], &b = *cells[perm[j]];
      if (kind == ColumnKind::Decimal && a.size() == b.size()) {
        EXPECT_LE(a, b) << j;  // same length, no sign: text order is value order
      } else {
        // Float rows are ordered only as finely as doubles, so comparing their text would reject
        // valid ties; Decimal texts of different length also need comparing by value.
        EXPECT_LE(std::stod(a), std::stod(b)) << j;
      }
    }
  }
}

// Row 1 ends in a byte that is not valid UTF-8, so it sorts as a row without a number, ahead of
// "1" in row 2 and "2" in row 0.
TEST(SortResultRows, InvalidUtf8NumberHasNoKey) {
  auto o = one_column(ColumnKind::Integer, {"2", std::string("1\xFF"), "1"});
  EXPECT_EQ(sort_result_rows(*o, 0, true), (std::vector<uint32_t>{1, 2, 0}));
}
