/*
 * Pins the sort order of each helper in core/order.h with small inputs arranged so that ties,
 * missing numbers and NaN decide the result. The blocks are independent of each other; each sorts
 * a local vector in place and compares the whole outcome.
 */
#include <gtest/gtest.h>

#include "core/order.h"

using namespace quarn::core;

namespace {
using Texts = std::vector<std::string>;
}  // namespace

TEST(RecordOrders, Table) {
  // Plain byte order: "B" (0x42) comes before "a" (0x61).
  std::vector<std::string> strings{"b", "B", "a", "ab"};
  sort_strings(strings);
  EXPECT_EQ(strings, (Texts{"B", "a", "ab", "b"}));

  // Case is ignored at first, so "ab" precedes "Alpha"; names equal but for case then go upper
  // case first.
  std::vector<std::string> folders{"beta", "Alpha", "alpha", "\xC3\x89t\xC3\xA9", "ab"};
  sort_folder_paths(folders);
  EXPECT_EQ(folders, (Texts{"ab", "Alpha", "alpha", "beta", "\xC3\x89t\xC3\xA9"}));

  // Higher numbers come first, and an entry without a number is not pushed behind one with 0.
  std::vector<NumberedName> manifest{{"b", 3}, {"a", std::nullopt}, {"c", 3}, {"d", 0}};
  sort_manifest_entries(manifest);
  EXPECT_EQ(manifest,
            (std::vector<NumberedName>{{"b", 3}, {"c", 3}, {"a", std::nullopt}, {"d", 0}}));

  // Values ascend, NaN goes last, and equal values are ordered by id: 2 before 3, although 3 was
  // added first.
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
  // The areas are 4, 1, 4, NaN and 9. The largest leads, the two 4s are settled by the smaller
  // first, and NaN ends the list.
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
  // Higher rank wins; within a rank the text decides.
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

  // False comes before true, and each half keeps its input order.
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
