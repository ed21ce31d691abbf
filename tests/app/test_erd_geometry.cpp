// The diagram's geometry: group boxes, note heights, line anchors and the
// orthogonal routes; and the bookkeeping of one canvas paint.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>

#include "erd_scene.h"
#include "src/erd/canvas.h"
#include "src/erd/geometry.h"
#include "src/theme/tokens.h"

using namespace quarn;
using namespace quarn::erd;

namespace {

using core::erd::ErdColumn;
using core::erd::ErdRelation;
using core::erd::ErdTable;

ErdColumn named(const char* name) {
  ErdColumn c;
  c.name = name;
  return c;
}

ErdGraph two_cards() {
  ErdGraph g;
  g.tables = {ErdTable{"child", {named("id"), named("Parent_ID"), named("x")}},
              ErdTable{"parent", {named("ID")}}};
  g.index = {{"child", 0}, {"parent", 1}};
  return g;
}

TEST(ErdGeometry, GroupRectangles) {
  const ErdGraph g = two_cards();
  const std::vector<ErdRect> rects = {{0, 0, 200, 100}, {300, -50, 100, 60}};
  EXPECT_EQ(group_rect({"child"}, g, rects), (ErdRect{-22, -18, 244, 140}));
  EXPECT_EQ(group_rect({"gone", "parent", "child"}, g, rects), (ErdRect{-22, -68, 444, 190}));
  EXPECT_EQ(group_rect({"gone"}, g, rects), std::nullopt);
  EXPECT_EQ(group_rect({"parent"}, g, {rects[0]}), std::nullopt);  // beyond the rectangles
  const float nan = std::nanf("");
  EXPECT_EQ(group_rect({"child", "parent"}, g, {{nan, 0, 200, 100}, {300, -50, 100, 60}}),
            (ErdRect{278, -68, 144, 190}));
}

TEST(ErdGeometry, NoteHeights) {
  struct Case {
    std::string text;
    float w, h;
  };
  for (const Case& c : std::vector<Case>{{"", 200, 40},
                                         {"a\n", 90, 56},
                                         {std::string(100, 'x'), 120, 146},
                                         {"ж\nж\nж", 120, 74},
                                         {"one line", 500, 40}}) {
    EXPECT_EQ(wrap_note_text(core::ErdNote{c.text, 0, 0, c.w, "#fff"}), c.h) << c.text;
  }
}

TEST(ErdGeometry, LineAnchors) {
  const ErdGraph g = two_cards();
  const std::vector<ErdRect> rects = {{0, 100, 200, 100}, {300, 0, 100, 60}};
  ErdCard listed;
  listed.columns = {0, 1};
  ErdCard cut;
  cut.columns = {0};
  cut.hidden = 2;
  cut.cut = true;
  std::vector<ErdCard> cards = {listed, ErdCard{{0}, "", 0, {}, 0, false, false, false}};
  EXPECT_EQ(column_anchor_y(g.tables, cards, rects, 0, "parent_id"), 100 + 34 + 22 + 11);
  EXPECT_EQ(column_anchor_y(g.tables, cards, rects, 0, "nope"), 117);
  EXPECT_EQ(column_anchor_y(g.tables, cards, rects, 0, "x"), 117);  // not listed, no cut
  EXPECT_EQ(column_anchor_y(g.tables, cards, rects, 1, "id"), 0 + 34 + 11);
  cards[0] = cut;
  EXPECT_EQ(column_anchor_y(g.tables, cards, rects, 0, "x"), 100 + 34 + 22 + 11);
}

TEST(ErdGeometry, Routes) {
  const ErdRect child{0, 0, 200, 100};
  // A parent 44 to the right takes the lane, clamped to the gap's middle.
  const RelationRoute right =
      orthogonal_route(child, 45, ErdRect{244, 0, 100, 100}, 17, -27, false);
  EXPECT_EQ(right.points[1].x, 222);
  EXPECT_TRUE(right.start_on_right);
  EXPECT_FALSE(right.end_on_right);
  EXPECT_EQ(right.points[0], (ErdPoint{200, 45}));
  EXPECT_EQ(right.points[3], (ErdPoint{244, 17}));
  // 43 to the right goes around a side.
  const RelationRoute around = orthogonal_route(child, 45, ErdRect{243, 0, 100, 100}, 17, 9, false);
  EXPECT_TRUE(around.start_on_right);
  EXPECT_TRUE(around.end_on_right);
  EXPECT_EQ(around.points[1].x, 343 + 22 + 9);
  // Left of the child.
  const RelationRoute left = orthogonal_route(ErdRect{400, 0, 100, 100}, 45, child, 17, 0, false);
  EXPECT_FALSE(left.start_on_right);
  EXPECT_TRUE(left.end_on_right);
  EXPECT_EQ(left.points[1].x, 300);
  // A self-reference loops out of the right side, anchors pushed apart.
  const RelationRoute self = orthogonal_route(child, 45, child, 47, -18, true);
  EXPECT_EQ(self.points[0], (ErdPoint{200, 40}));
  EXPECT_EQ(self.points[1], (ErdPoint{246, 40}));
  EXPECT_EQ(self.points[3], (ErdPoint{200, 52}));
}

// A line keeps off the cards it does not join: a lane moved or a detour
// above or below them; the plain route where nothing is in the way.
TEST(ErdGeometry, RoutesGoRoundOtherCards) {
  const ErdRect child{0, 0, 200, 100};
  const ErdRect parent{600, 0, 200, 100};
  struct Case {
    const char* what;
    std::vector<ErdRect> others;
    bool detoured;
  };
  const std::vector<Case> cases = {
      {"nothing in the way", {}, false},
      {"a card far below", {ErdRect{300, 400, 150, 80}}, false},
      {"a card on the line", {ErdRect{300, 20, 150, 80}}, true},
      {"a card across the lane", {ErdRect{380, -200, 40, 600}}, true},
      {"a card on the line and one above it",
       {ErdRect{300, 20, 150, 80}, ErdRect{300, -150, 150, 120}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RelationRoute r = route_around(child, 45, parent, 17, 0, false, c.others);
    EXPECT_EQ(r.detoured, c.detoured);
    EXPECT_EQ(r.points.front(), (ErdPoint{200, 45}));
    EXPECT_EQ(r.points.back().y, 17);
    for (const ErdRect& o : c.others) EXPECT_FALSE(route_crosses(r, o, 0));
    // Every piece is horizontal or vertical.
    for (size_t k = 0; k + 1 < r.points.size(); ++k) {
      EXPECT_TRUE(r.points[k].x == r.points[k + 1].x || r.points[k].y == r.points[k + 1].y);
    }
  }
  // A wall: the line goes round an end of it.
  const RelationRoute over =
      route_around(child, 45, parent, 17, 0, false, {ErdRect{300, -5000, 100, 10000}});
  EXPECT_TRUE(over.detoured);
  EXPECT_EQ(over.points.size(), 6u);
  EXPECT_GT(std::fabs(over.points[2].y), 5000);
}

TEST(ErdGeometry, RoutesOfAGraph) {
  ErdGraph g = two_cards();
  g.relations = {ErdRelation{"a", {"parent_id"}, {"id"}, "", "", 0, 1, false, false},
                 ErdRelation{"b", {}, {}, "", "", 1, 0, false, false},
                 ErdRelation{"c", {"id"}, {"id"}, "", "", 0, 7, false, false}};
  const std::vector<ErdRect> rects = {{0, 0, 200, 100}, {400, 0, 100, 60}};
  ErdCard all;
  all.columns = {0, 1, 2};
  const std::vector<ErdCard> cards = {all, ErdCard{{0}, "", 0, {}, 0, false, false, false}};
  const auto routes = route_relationship_lines(g, cards, rects, {});
  ASSERT_EQ(routes.size(), 3u);
  ASSERT_TRUE(routes[0]);
  EXPECT_EQ(routes[0]->points[0].y, 34 + 22 + 11);
  EXPECT_EQ(routes[0]->points[3].y, 34 + 11);
  // Into card 1: (0x9E3779B1 >> 16) mod 7 - 3, times 9.
  EXPECT_EQ(routes[0]->points[1].x, 300 + static_cast<float>((0x9E37 % 7) - 3) * 9);
  ASSERT_TRUE(routes[1]);
  EXPECT_EQ(routes[1]->points[0].y, 17);        // no columns: the header's centre
  EXPECT_EQ(routes[1]->points[1].x, 300 - 27);  // into card 0: spread -27
  EXPECT_FALSE(routes[2]);
  // A hidden child has no route, though its parent is drawn.
  EXPECT_FALSE(route_relationship_lines(g, cards, rects, {0, 1})[0]);
}

// A dense field of cards, a far-off one and a hidden one: every line said to
// go round the cards is clear of every other drawn card, asked one by one;
// the hidden card may be crossed; the far card changes no route.
TEST(ErdGeometry, DetoursOfADenseDiagramAreClearOfEveryCard) {
  ErdGraph g;
  std::vector<ErdRect> rects;
  std::vector<ErdCard> cards;
  ErdCard one;
  one.columns = {0};
  for (int i = 0; i < 64; ++i) {
    const std::string name = "t" + std::to_string(i);
    g.tables.push_back(ErdTable{name, {named("id")}});
    g.index[name] = static_cast<size_t>(i);
    rects.push_back({static_cast<float>(i % 8) * 200, static_cast<float>(i / 8) * 110, 150, 60});
    cards.push_back(one);
  }
  for (size_t i = 1; i < 64; ++i) {
    const size_t parent = (i * 37) % i;
    g.relations.push_back(ErdRelation{"r", {"id"}, {"id"}, "", "", i, parent, false, false});
  }
  g.relations.push_back(ErdRelation{"self", {"id"}, {"id"}, "", "", 9, 9, false, false});
  const auto before = route_relationship_lines(g, cards, rects, {});
  // Far away, and one hidden over the middle of the field.
  g.tables.push_back(ErdTable{"far", {named("id")}});
  g.tables.push_back(ErdTable{"hidden", {named("id")}});
  rects.push_back({1e7f, 1e7f, 150, 60});
  rects.push_back({700, 400, 150, 60});
  cards.push_back(one);
  cards.push_back(one);
  ShownFlags shown(66, 1);
  shown[65] = 0;
  const auto routes = route_relationship_lines(g, cards, rects, shown);
  ASSERT_EQ(routes.size(), before.size());
  size_t detoured = 0;
  for (size_t r = 0; r < routes.size(); ++r) {
    ASSERT_TRUE(routes[r] && before[r]);
    EXPECT_EQ(routes[r]->points, before[r]->points) << "line " << r;
    if (!routes[r]->detoured) continue;
    ++detoured;
    for (size_t c = 0; c < 65; ++c) {
      if (c == g.relations[r].from || c == g.relations[r].to) continue;
      EXPECT_FALSE(route_crosses(*routes[r], rects[c])) << "line " << r << " over card " << c;
    }
  }
  EXPECT_GT(detoured, 10u);
  // The same lines asked one at a time, and through the plain obstacle list.
  for (size_t r = 0; r < routes.size(); r += 7) {
    EXPECT_EQ(route_relationship_line(g, cards, rects, shown, r)->points, routes[r]->points);
  }
}

TEST(ErdCanvasPaint, BoundsAndSmoothedPaintTime) {
  const theme::Palette palette = theme::build_palette(theme::BUILTIN_THEMES[0]);
  auto scene = quarn_test::erd_shop_scene(palette);
  CanvasSnapshot s;
  s.graph = scene.graph;
  s.layouts = scene.cards;
  s.rects = scene.rects;
  s.palette = palette;
  s.canvas_bounds = std::make_shared<QRectF>();
  s.paint_ms = std::make_shared<double>(0);
  QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&image);
    paint_erd_canvas(p, QRectF(10, 20, 700, 500), s);
  }
  EXPECT_EQ(*s.canvas_bounds, QRectF(10, 20, 700, 500));
  const double first = *s.paint_ms;
  EXPECT_GT(first, 0);
  {
    QPainter p(&image);
    paint_erd_canvas(p, QRectF(10, 20, 700, 500), s);
  }
  // Later frames move the average by 15 % toward the new measurement.
  const double moved = *s.paint_ms - 0.85 * first;
  EXPECT_GT(moved, 0);
  // Nothing is painted outside the bounds.
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    paint_erd_canvas(p, QRectF(10, 20, 700, 500), s);
  }
  EXPECT_EQ(image.pixelColor(5, 5).alpha(), 0);
  EXPECT_EQ(image.pixelColor(700, 510), theme::to_qcolor(palette[theme::PaletteToken::BgApp]));
}

}  // namespace
