// The diagram tab's rules without its widgets: hit testing, zoom, find,
// card measurement, loads that end out of order, the stored diagram's
// writes, keys, gestures, the menu's group and note actions.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "src/erd/canvas.h"
#include "src/erd/export_file.h"
#include "src/erd/geometry.h"
#include "src/erd/svg.h"
#include "src/erd/tab_logic.h"
#include "src/theme/tokens.h"

using namespace quarn;
using namespace quarn::erd;

namespace {

struct Recorder : ErdSink {
  std::vector<std::string> toasts;
  std::vector<std::pair<std::string, bool>> opened;
  std::vector<std::string> clipboard;
  int editors = 0, closed = 0, canvas_focus = 0, find_focus = 0, inspector = 0;
  void notify(const std::string& t) override { toasts.push_back(t); }
  void open_table(const std::string& t, bool s) override { opened.emplace_back(t, s); }
  void inspector_refresh() override { ++inspector; }
  void copy_text(const std::string& t) override { clipboard.push_back(t); }
  void open_editor(const InlineTarget&, const std::string&, const std::string&) override {
    ++editors;
  }
  void close_editor() override { ++closed; }
  void focus_canvas() override { ++canvas_focus; }
  void focus_find() override { ++find_focus; }
};

core::session::ColumnInfo column(std::string name, std::string type, std::string key = "",
                                 bool nullable = false) {
  core::session::ColumnInfo c;
  c.name = std::move(name);
  c.column_type = std::move(type);
  c.key = std::move(key);
  c.nullable = nullable;
  return c;
}

// The qa shop: customers, orders -> customers, order_items -> orders and
// products, reviews -> products.
core::session::SchemaInfoPtr shop(size_t extra_columns = 0) {
  auto s = std::make_shared<core::session::SchemaInfo>();
  s->database = "qa";
  s->tables = {"customers", "orders", "order_items", "products", "reviews"};
  s->columns["customers"] = {column("id", "int", "PRI"), column("email", "varchar(200)", "UNI")};
  s->columns["orders"] = {column("id", "int", "PRI"), column("customer_id", "int", "MUL")};
  s->columns["order_items"] = {column("id", "int", "PRI"), column("order_id", "int", "MUL"),
                               column("product_id", "int", "MUL")};
  s->columns["products"] = {column("id", "int", "PRI"), column("name", "varchar(80)")};
  s->columns["reviews"] = {column("id", "int", "PRI"), column("product_id", "int", "MUL")};
  for (size_t i = 0; i < extra_columns; ++i) {
    s->columns["products"].push_back(column("c" + std::to_string(i), "int", "", true));
  }
  auto fk = [](std::string name, std::string table, std::string col, std::string ref) {
    core::session::ForeignKeyInfo k;
    k.name = std::move(name);
    k.table = std::move(table);
    k.columns = {std::move(col)};
    k.ref_table = std::move(ref);
    k.ref_columns = {"id"};
    return k;
  };
  s->foreign_keys = {fk("fk_o_c", "orders", "customer_id", "customers"),
                     fk("fk_i_o", "order_items", "order_id", "orders"),
                     fk("fk_i_p", "order_items", "product_id", "products"),
                     fk("fk_r_p", "reviews", "product_id", "products")};
  return s;
}

// Every character 7 wide, names 8: widths that do not depend on fonts.
float fixed_width(const std::string& text, TextStyle style) {
  return static_cast<float>(text.size()) * (style == TextStyle::TableName ? 8.f : 7.f);
}

struct Fixture {
  Recorder sink;
  ErdTabState s;
  std::vector<core::ErdSaved> writes;
  std::optional<std::string> fail;

  explicit Fixture(core::session::SchemaInfoPtr schema = shop()) {
    s.sink = &sink;
    s.database = "qa";
    s.save = [this](const core::ErdSaved& saved) -> std::optional<std::string> {
      if (fail) return fail;
      writes.push_back(saved);
      return std::nullopt;
    };
    const uint64_t n = s.begin_load();
    s.load_finished(n, std::move(schema), {}, 1);
    s.canvas = QRectF(0, 0, 1200, 800);
    s.measure_and_place(fixed_width);
  }
  size_t idx(const std::string& name) { return *core::erd::table_index_by_name(*s.graph, name); }
  // The window point of a world point.
  QPointF screen(float x, float y) {
    return QPointF((x - s.pan.x) * s.zoom + s.canvas.x(), (y - s.pan.y) * s.zoom + s.canvas.y());
  }
};

TEST(ErdTabLogic, HitTestOrder) {
  Fixture f;
  auto& s = f.s;
  s.zoom = 1;
  s.pan = {0, 0};
  // Two cards on top of each other: the later card wins.
  for (size_t i = 0; i < s.card_rects.size(); ++i)
    s.card_rects[i] = {5000.f + 400 * i, 5000, 200, 80};
  s.card_rects[f.idx("customers")] = {100, 100, 200, 80};
  s.card_rects[f.idx("orders")] = {150, 120, 200, 80};
  s.routes_dirty = true;
  EXPECT_EQ(s.hit_test(160, 125).kind, HitKind::Card);
  EXPECT_EQ(s.hit_test(160, 125).a, f.idx("orders"));
  EXPECT_EQ(s.hit_test(110, 105).a, f.idx("customers"));
  // The minimap box comes first, even over a card.
  s.card_rects[f.idx("reviews")] = {1200 - 200, 800 - 170, 150, 100};
  EXPECT_EQ(s.hit_test(1200 - 150, 800 - 165).kind, HitKind::Minimap);
  // Without room for it there is no minimap and the card is hit.
  s.canvas = QRectF(0, 0, 499, 800);
  s.card_rects[f.idx("reviews")] = {499 - 200, 800 - 170, 150, 100};
  EXPECT_EQ(s.hit_test(499 - 150, 800 - 165).kind, HitKind::Card);
  // A row of a card: header 34, rows of 22.
  s.canvas = QRectF(0, 0, 1200, 800);
  const ErdRect r = s.card_rects[f.idx("order_items")] = {600, 0, 200, 34 + 3 * 22 + 6};
  const HitTarget row = s.hit_test(r.x + 10, r.y + 34 + 22 + 5);
  EXPECT_EQ(row.kind, HitKind::ColumnRow);
  EXPECT_EQ(row.b, 1u);
  // A note narrower than 120 is hit up to 120 right of its x.
  s.saved.notes.push_back(core::ErdNote{"", 900, 300, 60, "#EAB308"});
  EXPECT_EQ(s.hit_test(900 + 119, 310).kind, HitKind::Note);
  EXPECT_EQ(s.hit_test(900 + 121, 310).kind, HitKind::Nothing);
}

// The tooltip of a column row names the column and its whole type, which
// a narrow card may show cut short; elsewhere there is none.
TEST(ErdTabLogic, ColumnRowsTellTheirWholeType) {
  auto schema = std::make_shared<core::session::SchemaInfo>(*shop());
  schema->columns["orders"].push_back(
      column("placed_at_in_the_customers_own_zone", "timestamp with time zone", "", true));
  Fixture f(schema);
  auto& s = f.s;
  s.zoom = 1;
  s.pan = {0, 0};
  for (size_t i = 0; i < s.card_rects.size(); ++i) {
    s.card_rects[i] = {5000.f + 400 * i, 5000, 200, 80};
  }
  const ErdRect r = s.card_rects[f.idx("orders")] = {100, 100, 200, 34 + 3 * 22 + 6};
  s.routes_dirty = true;
  struct Case {
    float x, y;
    std::string tip;
  };
  for (const Case& c : std::vector<Case>{
           {r.x + 10, r.y + 34 + 5, "id: int"},
           {r.x + 150, r.y + 34 + 22 + 5, "customer_id: int"},
           {r.x + 190, r.y + 34 + 44 + 5,
            "placed_at_in_the_customers_own_zone: timestamp with time zone, nullable"},
           {r.x + 10, r.y + 10, ""},           // the header
           {r.x + 10, r.y + 34 + 66 + 3, ""},  // below the rows
           {50, 50, ""},                       // the empty canvas
       }) {
    EXPECT_EQ(s.column_tip(c.x, c.y), c.tip) << c.x << "," << c.y;
  }
}

TEST(ErdTabLogic, HitTestLineTolerance) {
  for (float zoom : {0.5f, 1.0f, 2.0f}) {
    Fixture f;
    auto& s = f.s;
    s.zoom = zoom;
    s.pan = {-50, -50};
    s.saved.notes.clear();
    const auto& routes = s.current_routes();
    size_t line = 0;
    while (line < routes.size() && !routes[line]) ++line;
    ASSERT_LT(line, routes.size());
    // Midway along the route's middle segment, pushed off it sideways.
    const auto& p = routes[line]->points;
    const ErdPoint a = p[1], b = p[2];
    const float mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
    const bool vertical = std::abs(a.x - b.x) < std::abs(a.y - b.y);
    auto at = [&](float off) { return vertical ? f.screen(mx + off, my) : f.screen(mx, my + off); };
    const HitTarget near = s.hit_test(at(4.9f / zoom).x(), at(4.9f / zoom).y());
    EXPECT_EQ(near.kind, HitKind::Relation) << zoom;
    EXPECT_EQ(near.a, line) << zoom;
    const QPointF far = at(5.05f / zoom);
    EXPECT_NE(s.hit_test(far.x(), far.y()).kind, HitKind::Relation) << zoom;
  }
}

// A chain of tables, each referring to the one before: one layer a table.
core::session::SchemaInfoPtr chain(size_t n) {
  auto s = std::make_shared<core::session::SchemaInfo>();
  s->database = "qa";
  for (size_t i = 0; i < n; ++i) {
    const std::string name = "t" + std::to_string(i);
    s->tables.push_back(name);
    s->columns[name] = {column("id", "int", "PRI"), column("prev_id", "int", "MUL")};
    if (i == 0) continue;
    core::session::ForeignKeyInfo k;
    k.name = "fk_" + name;
    k.table = name;
    k.columns = {"prev_id"};
    k.ref_table = "t" + std::to_string(i - 1);
    k.ref_columns = {"id"};
    s->foreign_keys.push_back(k);
  }
  return s;
}

// A long chain is laid out in bands a screen can show, its lines keep clear
// of every card but their own two, and Fit shows it whole, below the usual
// least zoom when the canvas needs that, where zooming out stops too.
TEST(ErdTabLogic, ALongChainShowsWholeAndItsLinesKeepClearOfCards) {
  Fixture f(chain(400));
  auto& s = f.s;
  const auto box = s.visible_cards_rect();
  ASSERT_TRUE(box);
  EXPECT_LE(box->w, 3 * box->h);
  EXPECT_LE(box->h, 3 * box->w);
  const auto& routes = s.current_routes();
  ASSERT_EQ(routes.size(), 399u);
  for (size_t i = 0; i < routes.size(); ++i) {
    ASSERT_TRUE(routes[i]);
    const auto& rel = s.graph->relations[i];
    for (size_t c = 0; c < s.card_rects.size(); ++c) {
      if (c == rel.from || c == rel.to) continue;
      ASSERT_FALSE(route_crosses(*routes[i], s.card_rects[c], 0)) << i << " over " << c;
    }
  }
  struct Case {
    QRectF canvas;
    bool below_least;
  };
  for (const Case& c : {Case{QRectF(0, 0, 1200, 800), false}, Case{QRectF(0, 0, 300, 200), true}}) {
    s.canvas = c.canvas;
    s.zoom = 2.5f;
    s.fit_to_view();
    s.frame_step(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    const float W = static_cast<float>(c.canvas.width()), H = static_cast<float>(c.canvas.height());
    EXPECT_EQ(s.zoom < kMinZoom, c.below_least) << s.zoom;
    EXPECT_LE(box->w * s.zoom, W - 95);
    EXPECT_LE(box->h * s.zoom, H - 95);
    EXPECT_GE(box->x, s.pan.x);
    EXPECT_GE(box->y, s.pan.y);
    EXPECT_LE(box->right(), s.pan.x + W / s.zoom);
    EXPECT_LE(box->bottom(), s.pan.y + H / s.zoom);
    const float fitted = s.zoom;
    for (int i = 0; i < 50; ++i) s.zoom_by(0.8f);
    EXPECT_FLOAT_EQ(s.zoom, std::min(kMinZoom, fitted));
  }
}

TEST(ErdTabLogic, ZoomByStaysInRangeAboutTheAnchor) {
  Fixture f;
  auto& s = f.s;
  s.zoom = 1;
  s.pan = {10, 20};
  const QPointF anchor(300, 200);
  const ErdPoint before = s.to_world(anchor);
  for (int i = 0; i < 100; ++i) s.zoom_by(1.25f, anchor);
  EXPECT_FLOAT_EQ(s.zoom, 2.5f);
  const ErdPoint after = s.to_world(anchor);
  EXPECT_NEAR(after.x, before.x, 1e-2);
  EXPECT_NEAR(after.y, before.y, 1e-2);
  for (int i = 0; i < 100; ++i) s.zoom_by(0.8f);
  EXPECT_FLOAT_EQ(s.zoom, 0.04f);
  s.zoom_by(1 / s.zoom);
  EXPECT_FLOAT_EQ(s.zoom, 1.0f);
  // The wheel: 120 px with Ctrl doubles (clamped factor); three lines are 72 px.
  s.zoom_by(1 / s.zoom);
  s.wheel(0, 120, true, anchor, true);
  EXPECT_FLOAT_EQ(s.zoom, 2.0f);
  s.zoom = 1;
  s.wheel(0, 3, false, anchor, true);
  EXPECT_NEAR(s.zoom, std::exp(0.006f * 72), 1e-4);
  s.zoom = 0.5f;
  s.pan = {0, 0};
  s.wheel(0, 10, true, anchor, false);
  EXPECT_FLOAT_EQ(s.pan.y, -20);
}

// A diagram stored when labels were written bare keeps its cards: an entry
// under the bare form moves to the quoted label; one whose bare form is
// itself a table's label stays that table's.
TEST(ErdTabLogic, AStoredDiagramOfBareLabelsKeepsItsCards) {
  core::ErdSaved saved;
  saved.positions = {
      {"Orders", {10, 20}}, {"my.t", {30, 40}}, {"x.y", {50, 60}}, {"plain", {70, 80}}};
  saved.colors = {{"Orders", "#ff0000"}, {"x.y", "#00ff00"}};
  saved.groups.push_back(core::ErdGroup{
      "g",
      "#000000",
      {"Orders", "x.y", "plain"},
  });
  // public."Orders", public."x.y", my.t beside public."my.t", plain.
  adopt_stored_labels(saved, core::Driver::Postgres,
                      {"\"Orders\"", "\"x.y\"", "my.t", "\"my.t\"", "plain"});
  using Pos = std::map<std::string, std::array<float, 2>>;
  EXPECT_EQ(saved.positions, (Pos{{"\"Orders\"", {10, 20}},
                                  {"\"x.y\"", {50, 60}},
                                  {"my.t", {30, 40}},
                                  {"plain", {70, 80}}}));
  EXPECT_EQ(saved.colors, (std::map<std::string, std::string>{{"\"Orders\"", "#ff0000"},
                                                              {"\"x.y\"", "#00ff00"}}));
  EXPECT_EQ(saved.groups[0].tables, (std::vector<std::string>{"\"Orders\"", "\"x.y\"", "plain"}));
  // MySQL labels were never quoted.
  core::ErdSaved my;
  my.positions = {{"a.b", {1, 2}}};
  adopt_stored_labels(my, core::Driver::MySQL, {"a.b"});
  EXPECT_EQ(my.positions.count("a.b"), 1u);
}

TEST(ErdTabLogic, FindOrder) {
  core::erd::ErdGraph g;
  for (const char* n :
       {"order_line", "orders_old", "reorder", "order", "xorderx", "ordx", "customers"}) {
    g.tables.push_back(core::erd::ErdTable{n, {}});
  }
  const auto hits = find_hits(g, "order");
  ASSERT_GE(hits.size(), 5u);
  // Exact, then prefixes (shorter first), then substrings.
  EXPECT_EQ(hits[0], 3u);
  EXPECT_EQ(hits[1], 0u);  // order_line and orders_old: both 10 + 100, diagram order
  EXPECT_EQ(hits[2], 1u);
  EXPECT_EQ(hits[3], 2u);  // reorder 7 + 200
  EXPECT_EQ(hits[4], 4u);  // xorderx 7 + 200
  EXPECT_TRUE(std::find(hits.begin(), hits.end(), 6u) == hits.end());
  core::erd::ErdGraph many;
  for (int i = 0; i < 20; ++i) many.tables.push_back({"t" + std::to_string(i), {}});
  EXPECT_EQ(find_hits(many, "t").size(), 8u);
  EXPECT_TRUE(find_hits(many, "").empty());
}

TEST(ErdTabLogic, CardMeasurement) {
  struct Case {
    size_t extra;  // columns added to products (2 of its own)
    uint8_t detail;
    size_t shown, hidden;
    bool cut;
    float height;
  };
  for (const Case& c : std::vector<Case>{
           {15, 0, 12, 5, true, 34 + 13 * 22 + 6},  // 17 columns
           {14, 0, 16, 0, false, 34 + 16 * 22 + 6},
           {8, 1, 1, 9, false, 34 + 2 * 22 + 6},  // keys: 1 of 10
           {0, 2, 0, 0, false, 34},
       }) {
    Fixture f(shop(c.extra));
    f.s.detail = c.detail;
    f.s.measure_and_place(fixed_width);
    const size_t p = f.idx("products");
    const ErdCard& card = (*f.s.cards)[p];
    EXPECT_EQ(card.columns.size(), c.shown) << c.extra << " " << int(c.detail);
    EXPECT_EQ(card.hidden, c.hidden) << c.extra;
    EXPECT_EQ(card.cut, c.cut) << c.extra;
    EXPECT_FLOAT_EQ(f.s.card_rects[p].h, c.height) << c.extra;
    EXPECT_GE(f.s.card_rects[p].w, 170);
    EXPECT_LE(f.s.card_rects[p].w, 380);
    EXPECT_EQ(f.s.card_rects[p].w, std::ceil(f.s.card_rects[p].w));
  }
  // The more row expands a cut card on the next pass.
  Fixture f(shop(15));
  const size_t p = f.idx("products");
  const ErdRect r = f.s.card_rects[p];
  f.s.mouse_down(f.screen(r.x + 10, r.y + 34 + 12 * 22 + 5), false, 1, false);
  EXPECT_TRUE(f.s.layout_pending);
  f.s.measure_and_place(fixed_width);
  EXPECT_EQ((*f.s.cards)[p].columns.size(), 17u);
  // Default colours follow the prefix; a stored colour wins.
  EXPECT_EQ(default_card_color("order_items"), default_card_color("order-lines"));
  EXPECT_EQ(default_card_color("_tmp"), theme::parse_hex_color("#8B5CF6"));
}

TEST(ErdTabLogic, LoadsEndingOutOfOrderShowTheLaterOne) {
  Recorder sink;
  ErdTabState s;
  s.sink = &sink;
  const uint64_t first = s.begin_load();
  const uint64_t second = s.begin_load();
  auto later = shop();
  auto earlier = std::make_shared<core::session::SchemaInfo>(*shop());
  earlier->columns.erase("reviews");
  earlier->tables.pop_back();
  EXPECT_TRUE(s.load_finished(second, later, {}, 1));
  EXPECT_FALSE(s.load_finished(first, earlier, {}, 1));
  EXPECT_EQ(s.graph->tables.size(), 5u);
  EXPECT_FALSE(s.loading);
  // A failure after a success keeps the cards and shows the message.
  const uint64_t third = s.begin_load();
  s.load_finished(third, nullptr, "Lost connection", 1);
  EXPECT_EQ(s.load_error, "Lost connection");
  EXPECT_EQ(s.graph->tables.size(), 5u);
}

TEST(ErdTabLogic, FailedSavesAreToldOnceUntilOneSucceeds) {
  Fixture f;
  f.fail = "Couldn't save /d/x.json: Not a directory";
  f.s.save_on_change();
  f.s.save_on_change();
  ASSERT_EQ(f.sink.toasts.size(), 1u);
  EXPECT_EQ(f.sink.toasts[0], "Couldn't save /d/x.json: Not a directory");
  f.fail.reset();
  f.s.save_on_change();
  f.fail = "Couldn't save /d/x.json: Disk full";
  f.s.save_on_change();
  EXPECT_EQ(f.sink.toasts.size(), 2u);
}

TEST(ErdTabLogic, EscapeUnwindsOneLayerAtATime) {
  Fixture f;
  auto& s = f.s;
  s.focus_table(std::string("orders"));
  s.open_context_menu(
      f.screen(s.card_rects[f.idx("orders")].x + 5, s.card_rects[f.idx("orders")].y + 5));
  ASSERT_TRUE(s.context_menu);
  s.new_inline_input(InlineTarget{InlineKind::NoteText, {}, {}, 0});
  s.key_down({"escape"}, false);
  EXPECT_FALSE(s.context_menu);
  EXPECT_TRUE(s.inline_input);
  s.key_down({"escape"}, false);
  EXPECT_FALSE(s.inline_input);
  EXPECT_TRUE(s.focus);
  s.key_down({"escape"}, false);
  EXPECT_FALSE(s.focus);
  EXPECT_FALSE(s.selection.empty());
  s.key_down({"escape"}, false);
  EXPECT_TRUE(s.selection.empty());
}

TEST(ErdTabLogic, CanvasKeys) {
  Fixture f;
  auto& s = f.s;
  s.zoom = 1;
  s.key_down({"+"}, true);
  EXPECT_FLOAT_EQ(s.zoom, 1.25f);
  s.key_down({"="}, true);
  EXPECT_FLOAT_EQ(s.zoom, 1.5625f);
  s.key_down({"0"}, true);
  EXPECT_FLOAT_EQ(s.zoom, 1.0f);
  s.key_down({"-"}, true);
  EXPECT_FLOAT_EQ(s.zoom, 0.8f);
  s.key_down({"+"}, false);  // the canvas does not hold the focus
  EXPECT_FLOAT_EQ(s.zoom, 0.8f);
  s.key_down({"2"}, true);
  EXPECT_EQ(s.hop_depth, 2);
  EXPECT_FALSE(s.focus);
  s.key_down({"l"}, true);
  EXPECT_TRUE(s.layout_pending && s.relayout_requested && s.pending_fit);
  s.key_down({"f", true}, true);
  EXPECT_EQ(f.sink.find_focus, 1);
  s.key_down({"f", false, true}, true);  // Alt+F: nothing
  EXPECT_EQ(f.sink.find_focus, 1);
  s.key_down({"space"}, true);
  EXPECT_TRUE(s.space_pan);
  s.key_up("a");
  EXPECT_TRUE(s.space_pan);
  s.key_up("space");
  EXPECT_FALSE(s.space_pan);
}

TEST(ErdTabLogic, CardDragMovesByWholeUnitsAndMarksManual) {
  Fixture f;
  auto& s = f.s;
  s.zoom = 2;
  const size_t o = f.idx("orders");
  const ErdRect r = s.card_rects[o];
  const QPointF start = f.screen(r.x + 20, r.y + 10);
  s.mouse_down(start, false, 1, false);
  s.drag_move(start + QPointF(1, 1));  // 2 px: nothing moves
  EXPECT_EQ(s.card_rects[o].x, r.x);
  s.drag_move(start + QPointF(41, -9));
  EXPECT_EQ(s.card_rects[o].x, std::round(r.x + 20.5f));
  EXPECT_EQ(s.card_rects[o].y, std::round(r.y - 4.5f));
  const size_t before = f.writes.size();
  s.release();
  ASSERT_EQ(f.writes.size(), before + 1);
  EXPECT_TRUE(f.writes.back().manual);
  EXPECT_EQ(f.writes.back().positions.at("orders")[0], s.card_rects[o].x);
  // While a table is focused only the focus positions move.
  s.focus_table(std::string("orders"));
  s.view_animation.reset();
  const size_t writes = f.writes.size();
  const ErdRect fr = s.card_rects[o];
  const QPointF p = f.screen(fr.x + 20, fr.y + 10);
  s.mouse_down(p, false, 1, false);
  s.drag_move(p + QPointF(30, 0));
  s.release();
  EXPECT_EQ(f.writes.size(), writes);
  EXPECT_EQ(s.focus_positions.at("orders").x, s.card_rects[o].x);
}

// A card drag routes again only the moved card's lines; what it leaves
// matches a full routing, and a list a frame still holds is not changed.
TEST(ErdTabLogic, CardDragReroutesItsOwnLines) {
  Fixture f;
  auto& s = f.s;
  s.zoom = 1;
  s.pan = {-40, -40};
  const size_t o = f.idx("orders");
  const auto before = s.shared_routes();
  const RouteList old = *before;
  const ErdRect r = s.card_rects[o];
  const QPointF start = f.screen(r.x + 20, r.y + 10);
  s.mouse_down(start, false, 1, false);
  for (const QPointF step : {QPointF(40, 0), QPointF(260, 180), QPointF(-500, 30)}) {
    s.drag_move(start + step);
    const RouteList fresh = route_relationship_lines(*s.graph, *s.cards, s.card_rects, *s.visible);
    const auto& now = s.current_routes();
    ASSERT_EQ(now.size(), fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) {
      const auto& rel = s.graph->relations[i];
      ASSERT_EQ(now[i].has_value(), fresh[i].has_value()) << rel.name;
      if (!fresh[i]) continue;
      EXPECT_EQ(now[i]->points, fresh[i]->points) << rel.name << " after " << step.x();
      EXPECT_EQ(now[i]->start_on_right, fresh[i]->start_on_right) << rel.name;
    }
  }
  s.release();
  // The list taken before the drag still holds the old routes.
  ASSERT_EQ(before->size(), old.size());
  for (size_t i = 0; i < old.size(); ++i) {
    ASSERT_EQ((*before)[i].has_value(), old[i].has_value());
    if (old[i]) {
      EXPECT_EQ((*before)[i]->points, old[i]->points);
    }
  }
  // The lines of orders moved, the one between order_items and products not.
  auto line = [&](const char* name) {
    for (size_t i = 0; i < s.graph->relations.size(); ++i) {
      if (s.graph->relations[i].name == name) return i;
    }
    return s.graph->relations.size();
  };
  EXPECT_NE(s.current_routes()[line("fk_o_c")]->points, old[line("fk_o_c")]->points);
  EXPECT_EQ(s.current_routes()[line("fk_i_p")]->points, old[line("fk_i_p")]->points);
}

// Tables of a few columns with keys to earlier tables, many of them.
core::session::SchemaInfoPtr crowd(size_t n) {
  auto s = std::make_shared<core::session::SchemaInfo>();
  s->database = "qa";
  for (size_t i = 0; i < n; ++i) {
    const std::string name = "t" + std::to_string(i);
    s->tables.push_back(name);
    s->columns[name] = {column("id", "int", "PRI"), column("a_id", "int", "MUL"),
                        column("b_id", "int", "MUL")};
    for (const char* col : {"a_id", "b_id"}) {
      if (i < 2) break;
      core::session::ForeignKeyInfo k;
      k.name = "fk_" + name + col;
      k.table = name;
      k.columns = {col};
      k.ref_table = "t" + std::to_string((i * (col[0] == 'a' ? 7 : 3) + 5) % i);
      k.ref_columns = {"id"};
      s->foreign_keys.push_back(k);
    }
  }
  return s;
}

// Over a crowded diagram a dragged card's own lines, and every line it
// comes to stand on, are routed on each step; the others may wait, and
// when the card is let go every line is as a full routing gives it: a line
// that went round the card's old place takes the shorter way then.
TEST(ErdTabLogic, CardDragOverACrowdEndsWithEveryLineRoutedAfresh) {
  Fixture f(crowd(60));
  auto& s = f.s;
  const RouteList first = s.current_routes();
  auto same = [](const std::optional<RelationRoute>& a, const std::optional<RelationRoute>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->points == b->points && a->start_on_right == b->start_on_right &&
                   a->end_on_right == b->end_on_right));
  };
  // A card some line not its own goes round: taken far to the right, that
  // line changes.
  constexpr float kAway = 40000;
  std::optional<size_t> moved;
  for (size_t c = 0; c < s.card_rects.size() && !moved; ++c) {
    std::vector<ErdRect> rects = s.card_rects;
    rects[c].x += kAway;
    const RouteList there = route_relationship_lines(*s.graph, *s.cards, rects, *s.visible);
    for (size_t k = 0; k < there.size() && !moved; ++k) {
      const auto& rel = s.graph->relations[k];
      if (rel.from != c && rel.to != c && !same(there[k], first[k])) moved = c;
    }
  }
  ASSERT_TRUE(moved.has_value());
  s.zoom = 0.5f;
  const ErdRect r = s.card_rects[*moved];
  s.pan = {r.x - 300, r.y - 200};
  const QPointF start = f.screen(r.x + 20, r.y + 10);
  s.mouse_down(start, false, 1, false);
  for (int i = 1; i <= 10; ++i) {
    s.drag_move(start + QPointF(kAway * s.zoom * static_cast<float>(i) / 10, 0));
    const RouteList fresh = route_relationship_lines(*s.graph, *s.cards, s.card_rects, *s.visible);
    const auto& now = s.current_routes();
    ASSERT_EQ(now.size(), fresh.size());
    for (size_t k = 0; k < fresh.size(); ++k) {
      const auto& rel = s.graph->relations[k];
      if (rel.from == *moved || rel.to == *moved) {
        EXPECT_TRUE(same(now[k], fresh[k])) << rel.name << " at step " << i;
      } else if (now[k] && !same(now[k], fresh[k])) {
        EXPECT_FALSE(route_crosses(*now[k], s.card_rects[*moved])) << rel.name << " at step " << i;
      }
    }
  }
  s.release();
  EXPECT_NEAR(s.card_rects[*moved].x, r.x + kAway, 1);
  const RouteList fresh = route_relationship_lines(*s.graph, *s.cards, s.card_rects, *s.visible);
  const auto& now = s.current_routes();
  ASSERT_EQ(now.size(), fresh.size());
  for (size_t k = 0; k < fresh.size(); ++k) {
    EXPECT_TRUE(same(now[k], fresh[k])) << s.graph->relations[k].name;
  }
}

// A large diagram is routed elsewhere: until its routes come back the lines
// are drawn on their plain routes, and routes worked out for cards that have
// moved since are not taken, another routing being asked for instead.
TEST(ErdTabLogic, ALargeDiagramIsRoutedElsewhere) {
  Fixture f(crowd(60));
  auto& s = f.s;
  std::vector<ErdTabState::RouteRequest> asked;
  s.route_elsewhere = [&](const ErdTabState::RouteRequest& r) { asked.push_back(r); };
  s.route_elsewhere_from = 20;
  auto points = [](const RouteList& list) {
    std::vector<std::vector<ErdPoint>> out;
    for (const auto& r : list) out.push_back(r ? r->points : std::vector<ErdPoint>{});
    return out;
  };
  const auto plain = points(plain_relationship_lines(*s.graph, *s.cards, s.card_rects, *s.visible));
  const auto routed = route_relationship_lines(*s.graph, *s.cards, s.card_rects, *s.visible);
  ASSERT_NE(plain, points(routed));
  EXPECT_EQ(points(*s.shared_routes()), plain);
  s.hit_test(10, 10);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].rects, s.card_rects);

  // A card moves before the answer comes: it is not taken.
  const ErdRect r = s.card_rects[5];
  s.zoom = 1;
  s.pan = {r.x - 100, r.y - 100};
  const QPointF start = f.screen(r.x + 20, r.y + 10);
  s.mouse_down(start, false, 1, false);
  s.drag_move(start + QPointF(300, 0));
  s.release();
  EXPECT_FALSE(s.routes_arrived(asked[0], routed));
  const auto now_plain =
      points(plain_relationship_lines(*s.graph, *s.cards, s.card_rects, *s.visible));
  EXPECT_EQ(points(*s.shared_routes()), now_plain);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].rects, s.card_rects);

  // The answer for the diagram as it stands is.
  const auto fresh =
      route_relationship_lines(*asked[1].graph, *asked[1].cards, asked[1].rects, *asked[1].visible);
  EXPECT_TRUE(s.routes_arrived(asked[1], fresh));
  EXPECT_EQ(points(*s.shared_routes()), points(fresh));
  EXPECT_EQ(asked.size(), 2u);
  // A resize keeps the routes while the next answer is out.
  s.routes_dirty = true;
  EXPECT_EQ(points(*s.shared_routes()), points(fresh));
  EXPECT_EQ(asked.size(), 3u);
}

// The largest difference of one colour channel between two images, and how
// many pixels differ by more than `tolerance`.
std::pair<int, size_t> image_difference(const QImage& a, const QImage& b, int tolerance) {
  int worst = 0;
  size_t over = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const int d =
          std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                    std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
      worst = std::max(worst, d);
      over += d > tolerance;
    }
  }
  return {worst, over};
}

// While cards are dragged the frame reuses the images of what stays put: it
// looks like a full paint, is painted anew only when something it shows
// changes (theme, hover, the other cards), and not on every move.
TEST(ErdTabLogic, DragFramesReuseWhatStaysPut) {
  Fixture f;
  auto& s = f.s;
  s.zoom = 1;
  s.pan = {-40, -40};
  theme::Palette palette = theme::build_palette(theme::BUILTIN_THEMES[theme::kDefaultDarkTheme]);
  auto layers = std::make_shared<CanvasLayers>();
  auto frame = [&](bool layered) {
    auto snap = make_canvas_snapshot(s);
    snap->palette = palette;
    snap->mono_font = "DejaVu Sans Mono";
    if (layered) snap->layers = layers;
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter p(&image);
    paint_erd_canvas(p, QRectF(0, 0, 1200, 800), *snap);
    return image;
  };
  auto same_as_full = [&](const char* when) {
    const QImage la = frame(true), fu = frame(false);
    const auto [worst, over] = image_difference(la, fu, 3);
    EXPECT_EQ(over, 0u) << when << ": worst channel difference " << worst;
  };
  const size_t o = f.idx("orders");
  const ErdRect r = s.card_rects[o];
  const QPointF start = f.screen(r.x + 20, r.y + 10);
  s.mouse_down(start, false, 1, false);
  // To the right, clear of the other cards and within the diagram's box.
  s.drag_move(start + QPointF(12, 0));
  same_as_full("first move");
  const size_t builds = layers->builds;
  EXPECT_GE(builds, 1u);
  for (int i = 1; i <= 5; ++i) {
    s.drag_move(start + QPointF(12 + 6 * i, 0));
    frame(true);
  }
  EXPECT_EQ(layers->builds, builds) << "moves alone paint nothing anew";
  same_as_full("after five moves");
  // Down onto reviews, which lies later in the list: it stays above.
  s.drag_move(start + QPointF(40, 40));
  same_as_full("over a later card");
  palette = theme::build_palette(theme::BUILTIN_THEMES[theme::kDefaultLightTheme]);
  same_as_full("light theme");
  EXPECT_GT(layers->builds, builds);
  const size_t light = layers->builds;
  s.hover = HitTarget{HitKind::Card, f.idx("products"), 0};
  same_as_full("another card hovered");
  EXPECT_GT(layers->builds, light);
  // Another card placed elsewhere is seen at once.
  s.card_rects[f.idx("reviews")].x += 90;
  s.routes_dirty = true;
  same_as_full("another card moved");
  s.release();
}

// A paint of a damaged part draws there all that a full paint draws: a
// frame painted whole and then blotted out in one part comes back the same.
TEST(ErdTabLogic, DamagedPartsPaintAsTheWholeFrame) {
  Fixture f;
  auto& s = f.s;
  s.zoom = 0.9f;
  s.pan = {-60, -50};
  s.hover = HitTarget{HitKind::Card, f.idx("orders"), 0};
  auto snap = make_canvas_snapshot(s);
  snap->palette = theme::build_palette(theme::BUILTIN_THEMES[theme::kDefaultDarkTheme]);
  snap->mono_font = "DejaVu Sans Mono";
  const QRectF bounds(0, 0, 1200, 800);
  QImage whole(1200, 800, QImage::Format_RGB32);
  {
    QPainter p(&whole);
    paint_erd_canvas(p, bounds, *snap);
  }
  const ErdRect o = s.card_rects[f.idx("orders")];
  const QRectF card((o.x - s.pan.x) * s.zoom, (o.y - s.pan.y) * s.zoom, o.w * s.zoom, o.h * s.zoom);
  // Whole pixels, as paint events give them.
  for (const QRectF rough :
       {QRectF(card.center(), QSizeF(60, 40)), card.adjusted(-30, -8, 30, 8), QRectF(0, 0, 1200, 3),
        QRectF(1200 - 230, 800 - 200, 230, 200), QRectF(7, 760, 500, 40)}) {
    const QRectF damage(rough.toAlignedRect());
    QImage part = whole.copy();
    {
      QPainter p(&part);
      p.fillRect(damage, Qt::magenta);
      paint_erd_canvas(p, bounds, *snap, damage);
    }
    const auto [worst, over] = image_difference(part, whole, 0);
    EXPECT_EQ(over, 0u) << damage.x() << "," << damage.y() << " " << damage.width() << "x"
                        << damage.height() << ": worst " << worst;
  }
}

TEST(ErdTabLogic, MarqueeEitherDirection) {
  Fixture f;
  auto& s = f.s;
  s.zoom = 1;
  s.saved.notes.clear();
  const ErdRect a = s.card_rects[f.idx("customers")];
  s.pan = {a.x - 200, a.y - 200};
  s.mouse_down(f.screen(a.x - 5, a.y - 5), false, 1, true);
  ASSERT_EQ(s.drag.kind, DragKind::Marquee);
  s.drag_move(f.screen(a.x + 5, a.y + 5));
  s.release();
  EXPECT_EQ(s.selection, std::vector<std::string>{"customers"});
  // From the lower right to the upper left over every card.
  ErdPoint lo{1e9, 1e9}, hi{-1e9, -1e9};
  for (const auto& r : s.card_rects) {
    lo = {std::min(lo.x, r.x), std::min(lo.y, r.y)};
    hi = {std::max(hi.x, r.right()), std::max(hi.y, r.bottom())};
  }
  s.pan = {lo.x - 300, lo.y - 300};
  s.zoom = 0.1f;
  s.mouse_down(f.screen(hi.x + 50, hi.y + 50), false, 1, true);
  ASSERT_EQ(s.drag.kind, DragKind::Marquee);
  s.drag_move(f.screen(lo.x - 50, lo.y - 50));
  s.release();
  EXPECT_EQ(s.selection.size(), 5u);
  // Hidden tables are never selected by it.
  s.set_filter("ord*");
  s.mouse_down(f.screen(hi.x + 50, hi.y + 50), false, 1, true);
  s.drag_move(f.screen(lo.x - 50, lo.y - 50));
  s.release();
  EXPECT_EQ(s.selection.size(), 2u);
}

TEST(ErdTabLogic, GroupsAndNotes) {
  Fixture f;
  auto& s = f.s;
  CanvasAction g;
  g.kind = ActionKind::GroupTables;
  g.names = {"orders", "order_items"};
  s.apply_action(g, std::nullopt);
  ASSERT_EQ(s.saved.groups.size(), 1u);
  EXPECT_EQ(s.saved.groups[0].name, "Group 1");
  EXPECT_EQ(s.saved.groups[0].color, "#3B82F6");
  EXPECT_EQ(s.inline_input->kind, InlineKind::GroupName);
  s.commit_inline_edit("  ");
  EXPECT_EQ(s.saved.groups[0].name, "Group 1");  // an empty name keeps the old one
  // Grouping every table of a group deletes it first.
  s.apply_action(g, std::nullopt);
  ASSERT_EQ(s.saved.groups.size(), 1u);
  EXPECT_EQ(s.saved.groups[0].name, "Group 1");
  s.discard_inline_edit();
  for (int i = 0; i < 7; ++i) {
    s.saved.groups.push_back(core::ErdGroup{"g", "#000000", {"t" + std::to_string(i)}});
  }
  g.names = {"reviews"};
  s.apply_action(g, std::nullopt);
  EXPECT_EQ(s.saved.groups.back().name, "Group 9");
  EXPECT_EQ(s.saved.groups.back().color, "#3B82F6");
  s.discard_inline_edit();

  // A note: typing alone stores nothing; committing twice applies once.
  CanvasAction n;
  n.kind = ActionKind::AddNote;
  n.point = {300, 20};
  const size_t writes = f.writes.size();
  s.apply_action(n, std::nullopt);
  EXPECT_EQ(f.writes.size(), writes);
  s.commit_inline_edit(" hi ");
  s.commit_inline_edit("again");
  ASSERT_EQ(f.writes.size(), writes + 1);
  EXPECT_EQ(f.writes.back().notes.back().text, "hi");
  // An empty new note committed empty is removed; an existing one emptied stays.
  s.apply_action(n, std::nullopt);
  const size_t notes = s.saved.notes.size();
  s.commit_inline_edit("");
  EXPECT_EQ(s.saved.notes.size(), notes - 1);
  s.new_inline_input(InlineTarget{InlineKind::NoteText, {}, {}, 0});
  s.commit_inline_edit("");
  EXPECT_EQ(s.saved.notes.size(), notes - 1);
  EXPECT_EQ(s.saved.notes[0].text, "");
}

TEST(ErdTabLogic, TableMenuAndActions) {
  Fixture f;
  auto& s = f.s;
  const ErdRect r = s.card_rects[f.idx("orders")];
  s.open_context_menu(f.screen(r.x + 10, r.y + 10));
  ASSERT_TRUE(s.context_menu);
  std::vector<std::string> labels;
  for (const auto& e : s.context_menu->entries) labels.push_back(e.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Focus Neighbours", "Open Data", "Open Structure", "",
                                              "Colour", "New Group", "Copy Name"}));
  EXPECT_EQ(s.selection, std::vector<std::string>{"orders"});
  const auto entries = s.context_menu->entries;
  s.apply_action(*entries[2].action, std::nullopt);
  s.apply_action(*entries[1].action, std::nullopt);
  ASSERT_EQ(f.sink.opened.size(), 2u);
  EXPECT_EQ(f.sink.opened[0], std::make_pair(std::string("orders"), true));
  EXPECT_EQ(f.sink.opened[1], std::make_pair(std::string("orders"), false));
  CanvasAction copy;
  copy.kind = ActionKind::CopyText;
  copy.text = "orders";
  s.apply_action(copy, std::nullopt);
  EXPECT_EQ(f.sink.clipboard.back(), "orders");
  EXPECT_EQ(f.sink.toasts.back(), "Copied orders");
  // Colour on three tables, then the reset swatch.
  CanvasAction colour;
  colour.kind = ActionKind::SetColour;
  colour.names = {"orders", "reviews", "customers"};
  s.apply_action(colour, std::string("#EC4899"));
  EXPECT_EQ(s.saved.colors.size(), 3u);
  s.apply_action(colour, std::nullopt);
  EXPECT_TRUE(s.saved.colors.empty());
}

TEST(ErdTabLogic, FocusAndExportScope) {
  Fixture f;
  auto& s = f.s;
  EXPECT_FALSE(s.export_scope());
  s.focus_table(std::string("orders"));
  const auto one = s.export_scope();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 3u);  // orders, customers, order_items
  s.hop_depth = 2;
  s.focus_table(std::string("orders"));
  const auto two = s.export_scope();
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 4u);
  EXPECT_FALSE(two->count(f.idx("reviews")));
  EXPECT_TRUE(s.status_text(0).starts_with(
      "4 of 5 tables \u00B7 4 relationships \u00B7 1 selected \u00B7 layout "))
      << s.status_text(0);
  s.focus_table(std::nullopt);
  s.set_filter("ord*");
  const auto filtered = s.export_scope();
  ASSERT_TRUE(filtered);
  EXPECT_EQ(*filtered, (std::unordered_set<size_t>{f.idx("orders"), f.idx("order_items")}));
}

// The picture of the tab's diagram with a note far to the right: the PNG
// stops at 16,000 px on its long side; without it, twice the SVG's size.
TEST(ErdTabLogic, PngOfTheDiagram) {
  QTemporaryDir dir;
  const theme::Palette palette =
      theme::build_palette(theme::BUILTIN_THEMES[theme::kDefaultDarkTheme]);
  for (bool far : {false, true}) {
    Fixture f;
    auto& s = f.s;
    if (far) s.saved.notes.push_back(core::ErdNote{"far", 300000, 20, 200, "#EAB308"});
    const ErdScope scope = s.export_scope();
    const std::string svg =
        to_svg(SvgInput{*s.graph, s.card_rects, s.saved.groups, s.saved.notes, *s.cards,
                        *s.staged_status, *s.visible, scope, palette, "DejaVu Sans Mono"});
    const std::string path = dir.filePath(far ? "far.png" : "near.png").toStdString();
    ASSERT_TRUE(write_diagram_file(svg, path, true));
    const QImage image(QString::fromStdString(path));
    const auto attr = [&](const char* name) {
      const size_t at = svg.find(std::string(" ") + name + "=\"");
      return std::stod(svg.substr(at + strlen(name) + 3));
    };
    if (far) {
      EXPECT_EQ(image.width(), 16000);
    } else {
      EXPECT_EQ(image.width(), static_cast<int>(std::ceil(attr("width") * 2)));
      EXPECT_EQ(image.height(), static_cast<int>(std::ceil(attr("height") * 2)));
    }
  }
}

TEST(ErdTabLogic, SafeFileNames) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : std::vector<Case>{{"qa", "qa"},
                                         {"a/../b", "a_.._b"},
                                         {"x\\y:z*?", "x_y_z__"},
                                         {"", "diagram"},
                                         {"..", "diagram"},
                                         {"<a|b>\"\t", "_a_b___"}}) {
    EXPECT_EQ(safe_file_stem(c.in), c.out) << c.in;
  }
}

}  // namespace
