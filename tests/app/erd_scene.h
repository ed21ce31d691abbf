// A small diagram for the canvas and export checks: a shop schema with keys,
// a one-to-one, a self-reference, a staged new table and a dropped key, laid
// out by the automatic layout.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/erd/graph.h"
#include "core/erd/layout.h"
#include "src/erd/frame.h"
#include "src/erd/geometry.h"
#include "src/theme/tokens.h"

namespace quarn_test {

using namespace quarn;

// Builds a fixed diagram that can be drawn without a database. erd_shop_scene writes the tables
// and relations by hand, adds staged marks and a group, and then calls erd_fill_cards, which
// derives a card and a rectangle for each table. Tables, cards and rectangles share one index, so
// a change to the tables requires filling the cards again.
struct ErdScene {
  std::shared_ptr<erd::ErdGraph> graph = std::make_shared<erd::ErdGraph>();
  std::shared_ptr<std::vector<erd::ErdCard>> cards = std::make_shared<std::vector<erd::ErdCard>>();
  std::vector<erd::ErdRect> rects;
  std::shared_ptr<erd::StagedStatus> marks = std::make_shared<erd::StagedStatus>();
  std::vector<core::ErdGroup> groups;
  std::vector<core::ErdNote> notes;
};

inline core::erd::ErdColumn erd_col(std::string name, std::string type, bool pk = false,
                                    bool fk = false, bool nullable = false) {
  core::erd::ErdColumn c;
  c.name = std::move(name);
  c.type_text = std::move(type);
  c.primary_key = pk;
  c.foreign_key = fk;
  c.nullable = nullable;
  return c;
}

// Cards of 240 x (34 + 22 per column) listing every column.
inline void erd_fill_cards(ErdScene& s, const theme::Palette& palette) {
  // Clearing first lets the function run again on a changed graph without leaving old cards
  // behind.
  s.cards->clear();
  s.rects.clear();
  std::vector<core::erd::ErdSize> sizes;
  const theme::PaletteToken colors[] = {theme::PaletteToken::Accent, theme::PaletteToken::Success,
                                        theme::PaletteToken::Warning,
                                        theme::PaletteToken::SqlKeyword};
  for (size_t i = 0; i < s.graph->tables.size(); ++i) {
    erd::ErdCard c;
    for (size_t k = 0; k < s.graph->tables[i].columns.size(); ++k) c.columns.push_back(k);
    // The four colours repeat, so the fifth table has the first one again.
    c.header_color = palette[colors[i % 4]];
    c.type_x = 130;
    s.cards->push_back(c);
    // The height follows the column count: orders has four columns, so its card is 34 + 88 = 122
    // high.
    sizes.push_back({240, 34 + 22 * static_cast<float>(c.columns.size())});
  }
  std::vector<core::erd::LayoutEdge> edges;
  for (const auto& r : s.graph->relations) edges.emplace_back(r.from, r.to);
  const auto pos = core::erd::auto_layout(sizes, edges, core::erd::kWholeDiagramSpacing);
  // The rectangle at i joins the position and the size at i, so the layout's results must come in
  // the order of the sizes.
  for (size_t i = 0; i < pos.size(); ++i) {
    s.rects.push_back({pos[i].x, pos[i].y, sizes[i].w, sizes[i].h});
  }
}

inline ErdScene erd_shop_scene(const theme::Palette& palette) {
  ErdScene s;
  auto& g = *s.graph;
  g.database = "shop";
  using core::erd::ErdTable;
  g.tables = {
      ErdTable{"customers", {erd_col("id", "int", true), erd_col("email", "varchar(200)")}},
      ErdTable{"orders",
               {erd_col("id", "int", true), erd_col("customer_id", "int", false, true),
                erd_col("parent_id", "int", false, true, true), erd_col("total", "numeric(10,2)")}},
      ErdTable{"order_items",
               {erd_col("order_id", "int", true, true), erd_col("line", "int", true),
                erd_col("order id", "numeric(10,2)", false, false, true)}},
      ErdTable{"profiles", {erd_col("customer_id", "int", true, true), erd_col("bio", "text")}},
      ErdTable{"coupons", {erd_col("code", "varchar(20)", true), erd_col("order_id", "int")}},
  };
  // erd_col has no argument for uniqueness, so it is set afterwards on the email column.
  g.tables[0].columns[1].unique = true;
  // Maps each table name to its position in the list.
  for (size_t i = 0; i < g.tables.size(); ++i) g.index[g.tables[i].name] = i;
  using core::erd::ErdRelation;
  // The two numbers in each relation are positions in the table list: 1, 0 ties orders to
  // customers, and 1, 1 ties orders to itself. Reordering the tables means renumbering them.
  g.relations = {
      ErdRelation{
          "orders_customer_id_fkey", {"customer_id"}, {"id"}, "", "CASCADE", 1, 0, false, false},
      ErdRelation{"orders_parent_fkey", {"parent_id"}, {"id"}, "", "", 1, 1, true, false},
      ErdRelation{"order_items_order_fkey", {"order_id"}, {"id"}, "", "", 2, 1, false, false},
      ErdRelation{"profiles_customer_fkey", {"customer_id"}, {"id"}, "", "", 3, 0, false, true},
      ErdRelation{"coupons_order_fkey", {"order_id"}, {"id"}, "", "", 4, 1, true, false},
  };
  s.marks->tables["coupons"] = erd::StagedMark::New;
  // A relation is marked by its table and key name together, so both must match the entry above.
  s.marks->relations[{"order_items", "order_items_order_fkey"}] = erd::StagedMark::Dropped;
  s.groups = {core::ErdGroup{"Sales", "#22c55e", {"orders", "order_items"}}};
  // Comes after the tables and relations are set, because the card sizes and the layout are
  // computed from them.
  erd_fill_cards(s, palette);
  return s;
}

}  // namespace quarn_test
