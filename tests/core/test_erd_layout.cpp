// Automatic layout and the placing of new cards.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/erd/layout.h"

using namespace quarn::core::erd;

namespace {

using P = ErdPoint;

TEST(ErdLayout, TableOfCases) {
  struct Case {
    const char* what;
    std::vector<ErdSize> sizes;
    std::vector<LayoutEdge> edges;
    std::vector<P> want;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {}},
      {"one card", {{200, 100}}, {}, {{0, 0}}},
      {"three unrelated cards share a grid row",
       {{200, 100}, {200, 100}, {200, 100}},
       {},
       {{0, 0}, {242, 0}, {484, 0}}},
      {"a child beside its parent, centres aligned",
       {{200, 100}, {200, 150}},
       {{1, 0}},
       {{0, 25}, {350, 0}}},
      {"duplicates, self-references and bad indices are dropped",
       {{200, 100}, {200, 150}},
       {{1, 0}, {1, 0}, {0, 0}, {1, 7}},
       {{0, 25}, {350, 0}}},
      {"a self-reference alone is an unrelated card", {{200, 100}}, {{0, 0}}, {{0, 0}}},
      {"two tables referencing each other: the first goes right",
       {{200, 100}, {200, 100}},
       {{0, 1}, {1, 0}},
       {{350, 0}, {0, 0}}},
      {"a chain: one column per layer",
       {{100, 50}, {100, 50}, {100, 50}},
       {{1, 0}, {2, 1}},
       {{0, 0}, {250, 0}, {500, 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(auto_layout(c.sizes, c.edges, kWholeDiagramSpacing), c.want) << c.what;
  }
}

TEST(ErdLayout, TallLayersSplitAndGroupsPackIntoRows) {
  // Ten children of one parent: their layer is taller than the limit and
  // splits into columns column_gap apart, top to bottom, then left to right.
  std::vector<ErdSize> sizes(11, ErdSize{200, 150});
  std::vector<LayoutEdge> edges;
  for (size_t i = 1; i < 11; ++i) edges.emplace_back(i, 0);
  const auto pos = auto_layout(sizes, edges, kWholeDiagramSpacing);
  EXPECT_EQ(pos[0].x, 0);
  std::vector<float> xs;
  for (size_t i = 1; i < 11; ++i) {
    if (std::find(xs.begin(), xs.end(), pos[i].x) == xs.end()) xs.push_back(pos[i].x);
  }
  ASSERT_GE(xs.size(), 2u);
  EXPECT_EQ(xs[0], 350);
  EXPECT_EQ(xs[1], 350 + 200 + 70);
  for (size_t i = 1; i < 11; ++i) EXPECT_GE(pos[i].y, 0);

  // Two groups: the larger is placed first, at the origin; the other no
  // longer fits the row (843 wide) and opens the next, component_gap below.
  const std::vector<ErdSize> two = {{100, 50}, {100, 50}, {300, 300}, {300, 300}};
  const auto packed = auto_layout(two, {{1, 0}, {3, 2}}, kWholeDiagramSpacing);
  EXPECT_EQ(packed, (std::vector<P>{{0, 440}, {250, 440}, {0, 0}, {450, 0}}));
}

TEST(ErdLayout, NewCardsStackRightOfTheArranged) {
  const LayoutSpacing sp = kWholeDiagramSpacing;
  const std::vector<ErdSize> sizes = {{200, 400}, {180, 400}, {200, 400}};
  EXPECT_EQ(place_new_cards({}, sizes, sp), (std::vector<P>{{0, 0}, {0, 436}, {270, 0}}));
  const std::vector<ErdRect> existing = {{10, 20, 100, 50}, {300, -30, 100, 1000}};
  EXPECT_EQ(place_new_cards(existing, sizes, sp),
            (std::vector<P>{{550, -30}, {550, 406}, {820, -30}}));
}

}  // namespace
