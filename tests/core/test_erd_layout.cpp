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

// Larger than a screen, any shape keeps within 3:1 either way, and no two
// cards overlap: a long chain wraps its layers into bands below each other,
// many groups or unrelated cards fill rows no wider than that.
TEST(ErdLayout, LargeDiagramsKeepAShapeAScreenShows) {
  struct Case {
    const char* what;
    size_t cards;
    std::vector<LayoutEdge> edges;
  };
  std::vector<Case> cases;
  {
    Case chain{"a chain of 300", 300, {}};
    for (size_t i = 1; i < 300; ++i) chain.edges.emplace_back(i, i - 1);
    cases.push_back(chain);
    Case pairs{"200 pairs", 400, {}};
    for (size_t i = 0; i < 400; i += 2) pairs.edges.emplace_back(i + 1, i);
    cases.push_back(pairs);
    cases.push_back(Case{"40 unrelated cards", 40, {}});
    Case star{"a star of 500", 500, {}};
    for (size_t i = 1; i < 500; ++i) star.edges.emplace_back(i, 0);
    cases.push_back(star);
    Case mixed{"two chains of 60 and 50 singles", 170, {}};
    for (size_t i = 1; i < 60; ++i) mixed.edges.emplace_back(i, i - 1);
    for (size_t i = 61; i < 120; ++i) mixed.edges.emplace_back(i, i - 1);
    cases.push_back(mixed);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ErdSize> sizes;
    for (size_t i = 0; i < c.cards; ++i) {
      sizes.push_back(ErdSize{180.0f + static_cast<float>(i % 3) * 40, 80.0f + (i % 7) * 60.0f});
    }
    const auto pos = auto_layout(sizes, c.edges, kWholeDiagramSpacing);
    ASSERT_EQ(pos.size(), c.cards);
    float l = pos[0].x, t = pos[0].y, r = l, b = t;
    for (size_t i = 0; i < c.cards; ++i) {
      l = std::min(l, pos[i].x);
      t = std::min(t, pos[i].y);
      r = std::max(r, pos[i].x + sizes[i].w);
      b = std::max(b, pos[i].y + sizes[i].h);
    }
    const float w = r - l, h = b - t;
    EXPECT_GT(w, 1200);
    EXPECT_LE(w, 3 * h) << w << " x " << h;
    EXPECT_LE(h, 3 * w) << w << " x " << h;
    for (size_t i = 0; i < c.cards; ++i) {
      for (size_t j = i + 1; j < c.cards; ++j) {
        const bool apart = pos[i].x + sizes[i].w <= pos[j].x || pos[j].x + sizes[j].w <= pos[i].x ||
                           pos[i].y + sizes[i].h <= pos[j].y || pos[j].y + sizes[j].h <= pos[i].y;
        ASSERT_TRUE(apart) << i << " and " << j;
      }
    }
  }
  // Within a band a child stays right of its parent: in the chain, each card
  // is right of the one before it or starts a band below all before it.
  std::vector<ErdSize> sizes(300, ErdSize{200, 120});
  std::vector<LayoutEdge> chain;
  for (size_t i = 1; i < 300; ++i) chain.emplace_back(i, i - 1);
  const auto pos = auto_layout(sizes, chain, kWholeDiagramSpacing);
  size_t bands = 1;
  for (size_t i = 1; i < 300; ++i) {
    if (pos[i].x > pos[i - 1].x) continue;
    ++bands;
    for (size_t k = 0; k < i; ++k) EXPECT_GE(pos[i].y, pos[k].y + 120) << i << " " << k;
  }
  EXPECT_GT(bands, 2u);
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
