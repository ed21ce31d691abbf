#include <gtest/gtest.h>

#include "core/order.h"

using namespace quarn::core;

namespace {

OutcomePtr one_column(ColumnKind kind, const std::vector<std::optional<std::string>>& cells) {
  ResultColumn c;
  c.name = "v";
  c.kind = kind;
  auto o = new_outcome_with_columns("s", {c});
  CellBatch b(1);
  for (const auto& cell : cells) {
    if (cell) {
      b.push(*cell);
    } else {
      b.push_null();
    }
  }
  append_outcome_rows(*o, b);
  return o;
}

std::vector<std::string> sorted_texts(const Outcome& o, bool ascending) {
  std::vector<std::string> out;
  for (uint32_t r : sort_result_rows(o, 0, ascending)) {
    out.push_back(outcome_cell_text(o, r, 0).value_or("NULL"));
  }
  return out;
}

using Texts = std::vector<std::string>;

}  // namespace

TEST(SortResultRows, Table) {
  struct Case {
    const char* what;
    ColumnKind kind;
    std::vector<std::optional<std::string>> cells;
    bool ascending;
    Texts expected;
  };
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
      {"unsigned 64-bit and negatives",
       ColumnKind::Integer,
       {"18446744073709551615", "-9223372036854775808", "0", "18446744073709551614", "-1"},
       true,
       {"-9223372036854775808", "-1", "0", "18446744073709551614", "18446744073709551615"}},
      {"decimals as decimal strings",
       ColumnKind::Decimal,
       {"0.30000000000000001", "0.3", "-0.01", "1e2", "99.99", "0.30000000000000000", "-1.5E1"},
       true,
       {"-1.5E1", "-0.01", "0.3", "0.30000000000000000", "0.30000000000000001", "99.99", "1e2"}},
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
      {"floats as doubles; NaN after every number",
       ColumnKind::Float,
       {"NaN", "1.5", "-inf", "inf", "nan", "1e308", "-0.0", "0"},
       true,
       {"-inf", "-0.0", "0", "1.5", "1e308", "inf", "NaN", "nan"}},
      {"decimal NaN and infinities",
       ColumnKind::Decimal,
       {"NaN", "Infinity", "-Infinity", "12"},
       true,
       {"-Infinity", "12", "Infinity", "NaN"}},
  };
  for (const Case& c : cases) {
    auto o = one_column(c.kind, c.cells);
    EXPECT_EQ(sorted_texts(*o, c.ascending), c.expected) << c.what;
  }
}

TEST(SortResultRows, DescendingKeepsEqualRowsInInputOrder) {
  auto o = one_column(ColumnKind::Integer, {"1", "01", "2", "1.0"});
  EXPECT_EQ(sort_result_rows(*o, 0, false), (std::vector<uint32_t>{2, 0, 1, 3}));
  EXPECT_EQ(sort_result_rows(*o, 0, true), (std::vector<uint32_t>{0, 1, 3, 2}));
}

TEST(SortResultRows, MissingColumnKeepsOrder) {
  auto o = one_column(ColumnKind::Text, {"b", "a"});
  EXPECT_EQ(sort_result_rows(*o, 5, true), (std::vector<uint32_t>{0, 1}));
}

// Many NaNs among numbers: the comparison must stay a strict weak ordering
// (a broken one makes std::sort read out of bounds, which ASan reports).
TEST(SortResultRows, ManyNaNsSortCleanly) {
  std::vector<std::optional<std::string>> cells;
  for (int i = 0; i < 5000; ++i) {
    cells.push_back(i % 3 == 0 ? std::optional<std::string>("NaN")
                               : std::optional<std::string>(std::to_string((i * 7919) % 1000)));
  }
  for (ColumnKind kind : {ColumnKind::Float, ColumnKind::Decimal}) {
    auto o = one_column(kind, cells);
    auto perm = sort_result_rows(*o, 0, true);
    ASSERT_EQ(perm.size(), cells.size());
    std::vector<bool> seen(perm.size());
    for (uint32_t r : perm) seen.at(r) = true;
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
    for (size_t i = 1; i < perm.size(); ++i) {
      EXPECT_LE(compare_numeric_cells(kind, OutcomeReadLock(*o).stores()[0].cell(perm[i - 1]),
                                      OutcomeReadLock(*o).stores()[0].cell(perm[i])),
                0);
    }
  }
}

TEST(SortResultRows, InvalidUtf8NumberHasNoKey) {
  auto o = one_column(ColumnKind::Integer, {"2", std::string("1\xFF"), "1"});
  EXPECT_EQ(sort_result_rows(*o, 0, true), (std::vector<uint32_t>{1, 2, 0}));
}

TEST(RecordOrders, Table) {
  std::vector<std::string> strings{"b", "B", "a", "ab"};
  sort_strings(strings);
  EXPECT_EQ(strings, (Texts{"B", "a", "ab", "b"}));

  std::vector<std::string> folders{"beta", "Alpha", "alpha", "\xC3\x89t\xC3\xA9", "ab"};
  sort_folder_paths(folders);
  EXPECT_EQ(folders, (Texts{"ab", "Alpha", "alpha", "beta", "\xC3\x89t\xC3\xA9"}));

  std::vector<ManifestOrderEntry> manifest{{"b", 3}, {"a", std::nullopt}, {"c", 3}, {"d", 0}};
  sort_manifest_entries(manifest);
  EXPECT_EQ(manifest,
            (std::vector<ManifestOrderEntry>{{"b", 3}, {"c", 3}, {"a", std::nullopt}, {"d", 0}}));

  std::vector<std::pair<uint32_t, float>> layout{
      {3, 1.0f}, {1, std::nanf("")}, {2, 1.0f}, {0, -2.0f}, {4, std::nanf("")}};
  sort_layout_entries(layout);
  std::vector<uint32_t> tables;
  for (auto& e : layout) tables.push_back(e.first);
  EXPECT_EQ(tables, (std::vector<uint32_t>{0, 2, 3, 1, 4}));

  struct Group {
    double w, h;
    int first;
  };
  std::vector<Group> groups{{2, 2, 5}, {1, 1, 1}, {4, 1, 2}, {std::nan(""), 1, 0}, {3, 3, 9}};
  sort_tables_by_area(
      groups, [](const Group& g) { return g.w * g.h; }, [](const Group& g) { return g.first; });
  std::vector<int> firsts;
  for (auto& g : groups) firsts.push_back(g.first);
  EXPECT_EQ(firsts, (std::vector<int>{9, 2, 5, 1, 0}));

  struct Item {
    int rank;
    std::string text;
  };
  std::vector<Item> items{{1, "bb"}, {2, "zzz"}, {1, "a"}, {1, "ab"}, {2, "y"}};
  sort_completion_items(
      items, [](const Item& i) { return i.rank; },
      [](const Item& i) -> std::string_view { return i.text; });
  Texts texts;
  for (auto& i : items) texts.push_back(i.text);
  EXPECT_EQ(texts, (Texts{"y", "zzz", "a", "ab", "bb"}));

  struct Run {
    std::string started_at;
    int n;
  };
  std::vector<Run> runs{{"2024-01-02", 1}, {"2024-03-01", 2}, {"2024-01-02", 3}};
  sort_run_records(runs, [](const Run& r) -> const std::string& { return r.started_at; });
  EXPECT_EQ(runs[0].n, 2);
  EXPECT_EQ(runs[1].n, 1);  // stable among equal texts
  EXPECT_EQ(runs[2].n, 3);

  std::vector<std::pair<int, bool>> flagged{{0, true}, {1, false}, {2, true}, {3, false}};
  sort_by_flag(flagged, [](const auto& p) { return p.second; });
  EXPECT_EQ(flagged,
            (std::vector<std::pair<int, bool>>{{1, false}, {3, false}, {0, true}, {2, true}}));

  std::vector<std::filesystem::path> paths{"/usr/local/bin/x", "/usr/bin/x", "/opt/x", "rel/x"};
  sort_candidate_paths(paths);
  // Component by component; a relative path before an absolute one.
  EXPECT_EQ(paths, (std::vector<std::filesystem::path>{"rel/x", "/opt/x", "/usr/bin/x",
                                                       "/usr/local/bin/x"}));

  std::vector<double> frames{3, 1, 2};
  sort_frame_times(frames);
  EXPECT_EQ(frames, (std::vector<double>{1, 2, 3}));

  std::vector<std::pair<std::string, uint64_t>> verify{{"b", 1}, {"a", 2}, {"a", 1}};
  sort_verify_entries(verify);
  EXPECT_EQ(verify, (std::vector<std::pair<std::string, uint64_t>>{{"a", 1}, {"a", 2}, {"b", 1}}));
}
