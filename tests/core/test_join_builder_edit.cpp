// The join builder's edit operations, limits, count cells, pick-list ranking,
// the diagram's geometry and the hand-over to a query editor.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/join.h"
#include "core/result.h"

using namespace quarn::core;
using complete::SchemaColumn;
using complete::SchemaForeignKey;
using complete::SchemaModel;

namespace {

using Strings = std::vector<std::string>;
using Picked = std::vector<std::pair<size_t, std::string>>;

// A table given no columns lands in the table list but gets no entry in the columns map, since the
// entry is created by the first push. Only a column named "id" is marked as primary key.
void add_table(SchemaModel& m, const std::string& name, const Strings& cols) {
  m.tables.push_back(name);
  for (const auto& c : cols)
    m.columns[name].push_back(SchemaColumn{c, "int", c == "id" ? "PRI" : ""});
}

// The column lists pair up by position: cols[i] refers to ref_cols[i]. The referenced schema is
// always "shop", the same text as the database name set in shop(), so the keys point inside the
// model.
void add_fk(SchemaModel& m, const std::string& table, const Strings& cols, const std::string& ref,
            const Strings& ref_cols) {
  m.foreign_keys.push_back(
      SchemaForeignKey{"fk_" + table + "_" + ref, table, cols, "shop", ref, ref_cols, "", ""});
}

// The keys form a chain the tests rely on: addresses and orders point to customers, order_items
// points to orders and products. The table clients has no key and no "id" column, so it is the
// case where nothing can be derived. Column order matters too, as a newly added pair starts from
// the first column of each side.
std::shared_ptr<SchemaModel> shop() {
  auto m = std::make_shared<SchemaModel>();
  m->database = "shop";
  add_table(*m, "orders", {"id", "customer_id"});
  add_table(*m, "customers", {"id", "name"});
  add_table(*m, "addresses", {"id", "customer_id", "city"});
  add_table(*m, "clients", {"code", "name"});
  add_table(*m, "order_items", {"id", "order_id", "product_id"});
  add_table(*m, "products", {"id", "title"});
  add_fk(*m, "orders", {"customer_id"}, "customers", {"id"});
  add_fk(*m, "addresses", {"customer_id"}, "customers", {"id"});
  add_fk(*m, "order_items", {"order_id"}, "orders", {"id"});
  add_fk(*m, "order_items", {"product_id"}, "products", {"id"});
  return m;
}

// Builds the model the way the tests need it: the limit is set on the plan before the catalog
// arrives and still shows up as LIMIT 100 in the SQL. Each call makes its own schema, so no test
// sees another's edits.
JoinBuilderModel loaded(std::optional<std::string> first, std::optional<std::string> second) {
  JoinBuilderModel b;
  b.plan.limit = 100;
  join_builder_loaded(b, JoinCatalog{shop(), std::move(first), std::move(second)});
  return b;
}

// Each added table is joined through a foreign key to a table already in the plan, not simply to
// the last one: order_items goes back to orders (o.id), products hangs on order_items. In the
// printed condition the joined table's column comes first.
TEST(JoinBuilderEdit, TheSqlOfTheFourTableJoin) {
  JoinBuilderModel b = loaded("orders", "customers");
  join_builder_add_table(b, "order_items");
  join_builder_add_table(b, "products");
  // Join indexes do not count the base table, so join 0 is customers. Slots do count it: there
  // orders is 0 and customers is 1.
  set_join_kind(b, 0, JoinKind::Left);
  EXPECT_EQ(join_builder_spec(b).sql,
            "SELECT o.*, c.*, oi.*, p.*\n"
            "FROM orders o\n"
            "LEFT JOIN customers c ON c.id = o.customer_id\n"
            "INNER JOIN order_items oi ON oi.order_id = o.id\n"
            "INNER JOIN products p ON p.id = oi.product_id\n"
            "LIMIT 100;");
}

// Removing join 0 takes slot 1 out of the plan, so everything that stores a slot has to follow:
// references to slot 1 go, higher slots move down by one and slot 0 stays.
TEST(JoinBuilderEdit, RemovingTheFirstOfThreeRenumbers) {
  JoinBuilderModel b = loaded("orders", "customers");
  join_builder_add_table(b, "addresses");    // slot 2, on c
  join_builder_add_table(b, "order_items");  // slot 3, on o
  // A condition reads left column, right column, slot of the left table. With these two,
  // order_items holds one pair on each of slots 0, 1 and 2, which covers the kept, the dropped and
  // the renumbered case.
  b.plan.joins[2].conditions.push_back({"name", "id", 1});
  b.plan.joins[2].conditions.push_back({"city", "id", 2});
  b.picked_columns = {{1, "name"}, {0, "id"}, {3, "id"}, {2, "city"}, {1, "id"}};
  b.selected_join = 2;
  join_builder_remove_table(b, 0);
  ASSERT_EQ(b.plan.joins.size(), 2u);
  EXPECT_TRUE(b.plan.joins[0].conditions.empty());  // addresses lost its pair on customers
  // The pair on slot 0 is unchanged, {"name", "id", 1} went with customers, and {"city", "id", 2}
  // now names slot 1, where addresses has moved.
  EXPECT_EQ(b.plan.joins[1].conditions,
            (std::vector<JoinCondition>{{"id", "order_id", 0}, {"city", "id", 1}}));
  // Both picks of slot 1 are gone, 3 became 2 and 2 became 1. The remaining picks keep the order
  // in which they were chosen.
  EXPECT_EQ(b.picked_columns, (Picked{{0, "id"}, {2, "id"}, {1, "city"}}));
  EXPECT_EQ(b.selected_join, 1u);
  join_builder_remove_table(b, 5);  // gone since drawing
  EXPECT_EQ(b.plan.joins.size(), 2u);
  // Takes out the last two joins. The selection must end at 0 and not step below it, since it is
  // an unsigned index.
  join_builder_remove_table(b, 0);
  join_builder_remove_table(b, 0);
  EXPECT_EQ(b.selected_join, 0u);
}

// No foreign key links orders and clients, so the join starts without pairs and the first one has
// to be added by hand. It takes the first column of each table: id and code.
TEST(JoinBuilderEdit, PairsColumnsAndToggles) {
  JoinBuilderModel b = loaded("orders", "clients");
  ASSERT_EQ(b.plan.joins.size(), 1u);
  EXPECT_TRUE(b.plan.joins[0].conditions.empty());
  join_builder_add_pair(b, 0);
  EXPECT_EQ(b.plan.joins[0].conditions, (std::vector<JoinCondition>{{"id", "code", 0}}));
  // The choice is encoded as "slot:column" and split at the first colon, so "0:a:b" is slot 0 and
  // column "a:b". The name is not checked against the columns of orders, which has no such column.
  join_builder_pick_left_column(b, 0, 0, "0:a:b");
  EXPECT_EQ(b.plan.joins[0].conditions[0], (JoinCondition{"a:b", "code", 0}));
  // A text that does not parse leaves the pair as it was: a slot that is no number, a missing
  // colon, an empty slot, a sign, and twenty nines, which overflow 64 bits.
  for (const char* bad : {"x:col", "col", ":col", "+:c", "-1:c", "99999999999999999999:c"}) {
    join_builder_pick_left_column(b, 0, 0, bad);
    EXPECT_EQ(b.plan.joins[0].conditions[0].left_column, "a:b") << bad;
  }
  join_builder_pick_left_column(b, 0, 3, "0:id");  // no such pair
  join_builder_pick_right_column(b, 0, 0, "name");
  EXPECT_EQ(b.plan.joins[0].conditions[0].right_column, "name");
  // Index 4 does not exist and is ignored, so the one pair is still there for the next call to
  // remove.
  join_builder_remove_pair(b, 0, 4);
  join_builder_remove_pair(b, 0, 0);
  EXPECT_TRUE(b.plan.joins[0].conditions.empty());

  join_builder_toggle_column(b, 0, "id");
  join_builder_toggle_column(b, 1, "id");
  join_builder_toggle_column(b, 0, "name");
  // The second toggle of the same slot and name removes the entry. The key is both parts together,
  // so "id" of slot 1 stays, and the rest keep their order.
  join_builder_toggle_column(b, 0, "id");
  EXPECT_EQ(b.picked_columns, (Picked{{1, "id"}, {0, "name"}}));
}

// Replacing customers by clients: alias c again, the pairs of orders and
// clients (none), the pair of addresses on c.id dropped, slot 1's columns gone.
TEST(JoinBuilderEdit, ReplacingAJoinedTableDerivesItAgain) {
  JoinBuilderModel b = loaded("orders", "customers");
  join_builder_add_table(b, "addresses");
  // Addresses finds its key on customers, not on the base table, so the pair refers to slot 1.
  // That makes it depend on the table replaced below.
  ASSERT_EQ(b.plan.joins[1].conditions, (std::vector<JoinCondition>{{"id", "customer_id", 1}}));
  // A kind other than the usual one, to show that replacing the table keeps the kind while alias
  // and pairs are worked out anew.
  b.plan.joins[0].kind = JoinKind::Right;
  b.picked_columns = {{1, "name"}, {2, "city"}};
  join_builder_pick_join_table(b, 0, "clients");
  // The alias c is free again once customers is out, so clients gets plain c and not a numbered
  // one.
  EXPECT_EQ(b.plan.joins[0], (JoinTable{"clients", "c", {}, JoinKind::Right}));
  EXPECT_TRUE(b.plan.joins[1].conditions.empty());
  EXPECT_EQ(b.picked_columns, (Picked{{2, "city"}}));
  EXPECT_EQ(b.selected_join, 0u);

  // Back to customers: the later pair on c.id would survive (customers has id).
  b.plan.joins[1].conditions.push_back({"id", "customer_id", 1});
  join_builder_pick_join_table(b, 0, "customers");
  // The foreign key from orders to customers supplies this pair again, though the join had none
  // while it held clients.
  EXPECT_EQ(b.plan.joins[0].conditions, (std::vector<JoinCondition>{{"customer_id", "id", 0}}));
  EXPECT_EQ(b.plan.joins[1].conditions.size(), 1u);

  // A new base table re-derives every join and keeps the focus.
  b.selected_join = 1;
  b.picked_columns = {{0, "id"}, {2, "city"}};
  // Addresses is now in the plan twice, as base and as join 1. Aliases must differ, and the joined
  // one already holds a.
  join_builder_pick_base_table(b, "addresses");
  EXPECT_EQ(b.plan.base_alias, "a2");  // a is the joined addresses' alias
  EXPECT_EQ(b.plan.joins[0].conditions, (std::vector<JoinCondition>{{"customer_id", "id", 0}}));
  // Changing the base clears all picks, even {2, "city"}, whose table is still in slot 2.
  // Replacing a joined table dropped only the picks of its own slot.
  EXPECT_EQ(b.picked_columns, Picked{});
  EXPECT_EQ(b.selected_join, 1u);
}

// The parser accepts surrounding spaces, one leading plus and the group marks "," and "_". Zero
// gives no limit, just like text that is not a number, and the largest 64-bit value is accepted
// while one more is refused instead of wrapping round.
TEST(JoinBuilderEdit, Limits) {
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"100", 100},
      {"1,000", 1000},
      {"1_000", 1000},
      {" +25 ", 25},
      {"0", {}},
      {"", {}},
      {"-5", {}},
      {"ten", {}},
      {"+", {}},
      {"1e3", {}},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_join_limit(text), want) << text;
}

// Stricter than the limit parser inside the number, but zero is a real value here: a count of 0
// means no such rows and must stay distinct from an unreadable cell. "-0" is refused because of
// its sign.
TEST(JoinBuilderEdit, CountCells) {
  const std::pair<std::optional<std::string>, std::optional<uint64_t>> cases[] = {
      {"42", 42},
      {" 42 ", 42},
      {"+42", 42},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", {}},
      {"-0", {}},
      {"4 2", {}},
      {"1e3", {}},
      {"", {}},
      {std::nullopt, {}},
  };
  for (const auto& [cell, want] : cases) {
    // A NULL cell has no text to print, so the failure message shows the word NULL for it.
    EXPECT_EQ(count_cell_u64(cell), want) << cell.value_or("NULL");
  }
}

// Builds a one-row result. An empty row pushes no cells, so the outcome has its columns but no
// rows, which is how the "no row" case is made.
OutcomePtr outcome_of(size_t columns, const std::vector<std::optional<std::string>>& row) {
  std::vector<ResultColumn> cols;
  for (size_t i = 0; i < columns; ++i) {
    ResultColumn c;
    c.name = "c" + std::to_string(i);
    cols.push_back(c);
  }
  auto o = new_outcome_with_columns("SELECT", cols);
  CellBatch batch(columns);
  for (const auto& cell : row) {
    if (cell) {
      batch.push(*cell);
    } else {
      // NULL still takes up its place in the row, otherwise later cells would shift into the wrong
      // column.
      batch.push_null();
    }
  }
  append_outcome_rows(*o, batch);
  return o;
}

TEST(JoinBuilderEdit, CountOutcomes) {
  using S = MatchCountState::Status;
  // The cells are read by position: left rows without a match, matched pairs, right rows without a
  // match.
  EXPECT_EQ(match_count_from_outcome(*outcome_of(3, {"1", "3", "1"})),
            (MatchCountState{S::Counted, 1, 3, 1, {}}));
  // Too few columns, a NULL, a text cell and a missing row all end in this one state. Its counts
  // are zero, so no half-read numbers are kept.
  const MatchCountState failed{S::Failed, 0, 0, 0, std::string(kCountNoNumbers)};
  EXPECT_EQ(match_count_from_outcome(*outcome_of(2, {"1", "3"})), failed);
  EXPECT_EQ(match_count_from_outcome(*outcome_of(0, {})), failed);
  EXPECT_EQ(match_count_from_outcome(*outcome_of(3, {"1", std::nullopt, "1"})), failed);
  EXPECT_EQ(match_count_from_outcome(*outcome_of(3, {"1", "x", "1"})), failed);
  EXPECT_EQ(match_count_from_outcome(*outcome_of(3, {})), failed);  // no row
  // Numbers are grouped by thousands, 1348 becoming 1,348, and the table names are used as they
  // are, so a count of 1 still reads "1 customers".
  EXPECT_EQ(
      join_counts_sentence(MatchCountState{S::Counted, 12, 1348, 1, {}}, "orders", "customers"),
      "12 orders without a match \u00b7 1,348 matched pairs \u00b7 1 customers without a "
      "match");
}

// The result holds indexes into the labels, best first. For "order" that is the exact label (4),
// the prefix (3), the match after an underscore (2), the match inside a word (1) and the letters
// merely in sequence (0). "x" does not match and is left out.
TEST(JoinBuilderEdit, PickListRanking) {
  const Strings labels = {"o_r_d_e_r_x", "backorder", "customer_orders", "orders", "order", "x"};
  EXPECT_EQ(pick_list_order(labels, "order"), (std::vector<size_t>{4, 3, 2, 1, 0}));
  EXPECT_EQ(pick_list_order(labels, "ORD"), pick_list_order(labels, "ord"));
  // A query of blanks counts as no query: every label is returned in its given order.
  EXPECT_EQ(pick_list_order(labels, "   "), (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(pick_list_order(labels, "zzz").empty());
  // Equal scores keep their order.
  const Strings same = {"ab1", "ab2", "ab3"};
  EXPECT_EQ(pick_list_order(same, "ab"), (std::vector<size_t>{0, 1, 2}));
}

TEST(JoinBuilderEdit, DiagramGeometry) {
  // The radius is 0.44 of the height, 150 * 0.44 = 66, and the centres lie 1.05 radii apart, 69.3.
  // Half of that to each side of the middle, 140, gives 105.35 and 174.65, and alpha is acos(34.65
  // / 66).
  const auto big = join_diagram_geometry(JoinKind::Inner, 280, 150, true, true);
  EXPECT_FLOAT_EQ(big.r, 66.0f);
  EXPECT_NEAR(big.d, 69.3f, 1e-4);
  EXPECT_NEAR(big.a.x, 105.35f, 1e-4);
  EXPECT_NEAR(big.b.x, 174.65f, 1e-4);
  EXPECT_NEAR(big.alpha, 1.01808f, 1e-4);
  // Must be an ASSERT: the loop below reads five labels and would run past the end of a shorter
  // list.
  ASSERT_EQ(big.labels.size(), 5u);
  struct Want {
    float centre, top, width;
    bool kept;
  };
  // The order is both names, then the left, middle and right counts. Outer labels are centred 0.45
  // radii beyond the circle centres, 105.35 - 29.7 = 75.65. An inner join keeps only the overlap,
  // so only the middle label is kept.
  const Want want[] = {{75.65f, 57.6f, 66, false},
                       {204.35f, 57.6f, 66, false},
                       {75.65f, 75.6f, 66, false},
                       {140, 66, 52.8f, true},
                       {204.35f, 75.6f, 66, false}};
  for (size_t i = 0; i < 5; ++i) {
    const DiagramLabel& l = big.labels[i];
    EXPECT_NEAR(l.left + l.width / 2, want[i].centre, 1e-3) << i;
    EXPECT_NEAR(l.top, want[i].top, 1e-3) << i;
    EXPECT_NEAR(l.width, want[i].width, 1e-3) << i;
    EXPECT_EQ(l.kept, want[i].kept) << i;
  }
  // These sizes pin how finely the arcs are sampled. Changing the number of steps changes them
  // even when the drawn shape looks the same.
  EXPECT_EQ(join_region_polygon(big, DiagramRegion::Both).size(), 66u);
  EXPECT_EQ(join_region_polygon(big, DiagramRegion::LeftOnly).size(), 99u);
  EXPECT_EQ(join_region_polygon(big, DiagramRegion::RightOnly).size(), 99u);
  EXPECT_EQ(diagram_circle(big.a, big.r).size(), 97u);
  // The lens starts where the circles cross.
  const auto lens = join_region_polygon(big, DiagramRegion::Both);
  EXPECT_NEAR(lens.front().x, 140, 1e-3);

  const auto names_only = join_diagram_geometry(JoinKind::Left, 280, 150, true, false);
  ASSERT_EQ(names_only.labels.size(), 2u);
  // With no count beneath it the name sits centred on the middle line at 75, lower than the 57.6
  // it has when counts are shown.
  EXPECT_NEAR(names_only.labels[0].top, 75 - 9, 1e-3);
  EXPECT_TRUE(names_only.labels[0].kept);

  // The small tile uses the same proportions, 38 * 0.44 = 16.72, but its labels have a fixed width
  // of 20, so adding 10 to left gives the centre.
  const auto tile = join_diagram_geometry(JoinKind::Inner, 64, 38, false, false);
  EXPECT_NEAR(tile.r, 16.72f, 1e-4);
  EXPECT_NEAR(tile.t, 8.778f, 1e-3);
  ASSERT_EQ(tile.labels.size(), 2u);
  EXPECT_NEAR(tile.labels[0].width, 20, 1e-4);
  EXPECT_NEAR(tile.labels[0].left + 10, 15.698f, 1e-3);
  EXPECT_NEAR(tile.labels[1].left + 10, 48.302f, 1e-3);
  EXPECT_NEAR(tile.labels[0].top, 11.5f, 1e-3);

  // Counts are asked for here, yet only the two names come back. The first label's top is
  // negative, -1.5, so it starts slightly above the drawing area.
  const auto cross = join_diagram_geometry(JoinKind::Cross, 64, 38, false, true);
  ASSERT_EQ(cross.labels.size(), 2u);  // no counts for CROSS
  EXPECT_NEAR(cross.labels[0].top, 6 - 7.5f, 1e-4);
  EXPECT_NEAR(cross.labels[1].left, 0.78f * 64 - 0.2f * 64, 1e-3);
}

// The keyword matches a whole token in any letter case, and the token after it is the table.
// Quotes and brackets are taken off each part and a trailing comma or semicolon is cut. A
// subquery, or nothing after the keyword, gives no table.
TEST(JoinBuilderEdit, TableAfterKeyword) {
  const std::pair<Strings, std::optional<std::string>> from[] = {
      {{"SELECT", "*", "FROM", "`sales`.`orders`", "o"}, "sales.orders"},
      {{"select", "*", "from", "[dbo].[Orders]", "join"}, "dbo.Orders"},
      {{"select", "*", "from", "\"public\".\"items\""}, "public.items"},
      {{"SELECT", "*", "FROM", "orders;"}, "orders"},
      {{"SELECT", "*", "FROM", "a,", "b"}, "a"},
      {{"SELECT", "*", "FROM", "(SELECT", "1)", "t"}, std::nullopt},
      {{"SELECT", "*", "FROM"}, std::nullopt},
      {{"SELECT", "1"}, std::nullopt},
      {{"SELECT", "from", "FROM", "x"}, "FROM"},  // only the first counts
      {{"SELECT", "*", "FROM", "[dbo].[orders];"}, "dbo.orders"},
      {{"select", "*", "From", "`orders`,"}, "orders"},
      {{"from", "`;`"}, std::nullopt},
  };
  for (const auto& [tokens, want] : from) {
    // The table is usually token 3. The modulo keeps the index inside shorter lists: with two
    // tokens it is 3 % 2 = 1.
    EXPECT_EQ(table_after_keyword(tokens, "from"), want) << tokens[3 % tokens.size()];
  }
  EXPECT_EQ(table_after_keyword(Strings{"a", "join", "b", "JOIN", "c"}, "join"), "b");
  EXPECT_EQ(table_after_keyword(Strings{"a", "joins", "b"}, "join"), std::nullopt);
}

// The two seeds are found independently, so a subquery after FROM leaves the first one empty and
// the joined table is still found. With several joins the first counts.
TEST(JoinBuilderEdit, SeedsAtTheCaret) {
  struct Case {
    const char* text;
    Driver dialect;
    JoinSeedTables want;
  };
  const Case cases[] = {
      {"SELECT * FROM `sales`.`orders` o LEFT JOIN customers c ON c.id = o.customer_id",
       Driver::MySQL,
       {"sales.orders", "customers"}},
      {"select * from [dbo].[Orders] join x on 1=1", Driver::SqlServer, {"dbo.Orders", "x"}},
      {"SELECT * FROM (SELECT 1) t JOIN x ON 1 = 1", Driver::Postgres, {std::nullopt, "x"}},
      {"SELECT * FROM a JOIN b ON 1 = 1 JOIN c ON 1 = 1", Driver::MySQL, {"a", "b"}},
      {"", Driver::MySQL, {}},
  };
  for (const Case& c : cases) {
    // A caret at 10 lies beyond the empty text of the last case, which must give empty seeds.
    EXPECT_EQ(join_seeds_at_caret(c.text, 10, c.dialect), c.want) << c.text;
  }
  // The statement under the caret, not the first.
  const std::string two = "SELECT * FROM a;\nSELECT * FROM b JOIN c ON 1 = 1;";
  EXPECT_EQ(join_seeds_at_caret(two, two.size() - 3, Driver::MySQL), (JoinSeedTables{"b", "c"}));
}

// The block ends an unfinished statement before it, leaves a blank line where it can, and closes
// itself with one semicolon and a line break. A caret inside a line moves to the end of that line,
// so 7 becomes 15 in the two-line text and no statement is split. A caret past the end is brought
// back to it.
TEST(JoinBuilderEdit, InsertionIntoTheEditor) {
  struct Case {
    std::string text;
    size_t caret;
    std::string sql;
    std::string want;
  };
  const std::string lines = "SELECT a FROM t\nSELECT 2";
  const Case cases[] = {
      {"", 0, "X", "X;\n"},
      {"SELECT 1", 8, "X", "SELECT 1;\n\nX;\n"},
      {"SELECT 1;\n", 10, "X", "SELECT 1;\n\nX;\n"},
      {"SELECT 1;\n\n", 11, "X", "SELECT 1;\n\nX;\n"},
      {"SELECT 1\n", 9, "X", "SELECT 1\n;\nX;\n"},
      {"", 0, "SELECT 1 ;; ", "SELECT 1 ;\n"},
      {lines, 7, "X", "SELECT a FROM t;\n\nX;\n\nSELECT 2"},
      {"SELECT 1   ", 8, "X", "SELECT 1;\n\nX;\n   "},
      {"SELECT 1", 99, "X", "SELECT 1;\n\nX;\n"},
  };
  for (const Case& c : cases) {
    const SqlBlockInsertion ins = sql_block_insertion(c.text, c.caret, c.sql);
    std::string got = c.text;
    // Applying the insertion to a copy checks position and block together, as either alone could
    // look right.
    got.insert(ins.at, ins.block);
    EXPECT_EQ(got, c.want) << c.text;
  }
  // Trailing semicolons and the blanks among them are cut, but the space before the first
  // semicolon stays.
  EXPECT_EQ(sql_block_insertion("SELECT 1", 8, "SELECT 2 ;; \n").sql, "SELECT 2 ");
}

}  // namespace
