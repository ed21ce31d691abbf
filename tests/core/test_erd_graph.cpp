// The diagram graph of a loaded schema: key marks, relationships and their
// cardinality, neighbours, hops and the search match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/erd/graph.h"

using namespace quarn::core;
using namespace quarn::core::erd;

namespace {

// Builds an int column. `key` takes the MySQL marks PRI, UNI and MUL, and an empty one means the
// column is in no key.
session::ColumnInfo col(std::string name, std::string key = "", bool nullable = false,
                        std::string extra = "") {
  session::ColumnInfo c;
  c.name = std::move(name);
  c.column_type = "int";
  c.key = std::move(key);
  c.nullable = nullable;
  c.extra = std::move(extra);
  return c;
}

// `cols` and `ref_cols` pair up by position. With `ref_schema` left empty the key counts as
// pointing into the same database.
session::ForeignKeyInfo fk(std::string name, std::string table, std::vector<std::string> cols,
                           std::string ref_table, std::vector<std::string> ref_cols,
                           std::string ref_schema = "") {
  session::ForeignKeyInfo k;
  k.name = std::move(name);
  k.table = std::move(table);
  k.columns = std::move(cols);
  k.ref_schema = std::move(ref_schema);
  k.ref_table = std::move(ref_table);
  k.ref_columns = std::move(ref_cols);
  return k;
}

// The tests rely on this order: parent is table 0 and child is table 1. Child has a two-column
// primary key, a and b, and the capital in "Shop" lets a key that refers to "shop" test the
// comparison of database names.
session::SchemaInfo schema() {
  session::SchemaInfo s;
  s.database = "Shop";
  s.tables = {"parent", "child"};
  s.columns["parent"] = {col("id", "PRI"), col("code", "UNI")};
  s.columns["child"] = {
      col("a", "PRI"),       col("b", "PRI"),
      col("u", "UNI", true), col("n", "MUL", true),
      col("x", "pri"),       col("seq", "", false, "DEFAULT_GENERATED Auto_Increment")};
  // Has columns but is missing from `tables`; it still has to become a card, placed after the
  // listed ones.
  s.columns["only_in_columns"] = {col("id")};
  return s;
}

TEST(ErdGraph, CardsAndKeyMarks) {
  const ErdGraph g = erd_graph_tables(schema());
  ASSERT_EQ(g.tables.size(), 3u);
  EXPECT_EQ(g.tables[2].name, "only_in_columns");
  const auto& c = g.tables[1].columns;
  EXPECT_TRUE(c[0].primary_key);
  EXPECT_TRUE(c[2].unique);
  EXPECT_TRUE(c[3].indexed);
  EXPECT_FALSE(c[4].primary_key);  // the key text is compared exactly
  // The mark is found inside a longer text and in any letter case: here `extra` is
  // "DEFAULT_GENERATED Auto_Increment".
  EXPECT_TRUE(c[5].auto_increment);
  EXPECT_FALSE(c[0].auto_increment);
  EXPECT_EQ(table_index_by_name(g, "child"), 1u);
  // Table names are looked up by exact case, and an unknown name gives nullopt rather than an
  // index.
  EXPECT_EQ(table_index_by_name(g, "Child"), std::nullopt);
}

TEST(ErdGraph, RelationshipsAndCardinality) {
  // `nullable` and `one_to_one` are compared only when `kept` is true; for a dropped key their
  // values have no effect.
  struct Case {
    const char* what;
    session::ForeignKeyInfo key;
    bool kept, nullable, one_to_one;
  };
  // A relationship is one to one when the key's columns are unique in the child. Column a alone is
  // half of the primary key (a, b), so its values may repeat and the result is false. {"B", "A"}
  // covers the whole key, whatever the order or case, and gives true. A column the child lacks
  // counts as not nullable.
  const std::vector<Case> cases = {
      {"unique nullable column", fk("k", "child", {"u"}, "parent", {"code"}), true, true, true},
      {"one of two key columns", fk("k", "child", {"a"}, "parent", {"id"}), true, false, false},
      {"the whole key, other case and order", fk("k", "child", {"B", "A"}, "parent", {"x", "y"}),
       true, false, true},
      {"an indexed column", fk("k", "child", {"n"}, "parent", {"id"}), true, true, false},
      {"a missing column still relates", fk("k", "child", {"zz"}, "parent", {"id"}), true, false,
       false},
      {"same database in other case", fk("k", "child", {"n"}, "parent", {"id"}, "shop"), true, true,
       false},
      {"another database", fk("k", "child", {"n"}, "parent", {"id"}, "crm"), false, false, false},
      {"a parent that is no card", fk("k", "child", {"n"}, "gone", {"id"}), false, false, false},
  };
  for (const Case& c : cases) {
    // Each case starts from a new schema with a single foreign key, so the relation count is 1 or
    // 0.
    session::SchemaInfo s = schema();
    s.foreign_keys = {c.key};
    const ErdGraph g = erd_graph_tables(s);
    ASSERT_EQ(g.relations.size(), c.kept ? 1u : 0u) << c.what;
    bool any_fk = false;
    for (const auto& col : g.tables[1].columns) any_fk = any_fk || col.foreign_key;
    if (!c.kept) {
      // A dropped key must not leave a foreign key mark on the child's columns either. Kept keys
      // are not checked for one, since the key on "zz" has no column that could carry it.
      EXPECT_FALSE(any_fk) << c.what;
      continue;
    }
    const ErdRelation& r = g.relations[0];
    // `from` is the table that holds the key and `to` is the one it refers to.
    EXPECT_EQ(r.from, 1u) << c.what;
    EXPECT_EQ(r.to, 0u) << c.what;
    EXPECT_EQ(r.nullable, c.nullable) << c.what;
    EXPECT_EQ(r.one_to_one, c.one_to_one) << c.what;
  }
}

TEST(ErdGraph, NeighboursAndHops) {
  std::vector<ErdTable> t(5);
  for (size_t i = 0; i < t.size(); ++i) t[i].name = "t" + std::to_string(i);
  // The links are t1 to t0 twice, t2 to t0, t3 to t0, t4 to t3, and t4 to itself. Column lists are
  // empty because only the tables matter here.
  const std::vector<session::ForeignKeyInfo> keys = {
      fk("a", "t1", {}, "t0", {}), fk("b", "t1", {}, "t0", {}), fk("c", "t2", {}, "t0", {}),
      fk("d", "t3", {}, "t0", {}), fk("e", "t4", {}, "t3", {}), fk("f", "t4", {}, "t4", {})};
  const ErdGraph g = erd_graph_relations("db", t, keys);
  // Repeated keys and the self reference each stay a relation of their own; only the neighbour
  // lists below reduce them.
  EXPECT_EQ(g.relations.size(), 6u);
  const auto n = table_neighbours(g);
  // Neighbours count in both directions, so t0 lists the tables that refer to it. They come in
  // ascending order, t1 appears once despite its two keys, and t4 does not list itself.
  EXPECT_EQ(n[0], (std::vector<size_t>{1, 2, 3}));
  EXPECT_EQ(n[1], (std::vector<size_t>{0}));
  EXPECT_EQ(n[4], (std::vector<size_t>{3}));
  using Set = std::unordered_set<size_t>;
  EXPECT_EQ(erd_tables_within_hops(g, 0, 0), (Set{0}));
  EXPECT_EQ(erd_tables_within_hops(g, 0, 1), (Set{0, 1, 2, 3}));
  // From t4 the first hop reaches t3 and the second t0. t1 and t2 would take a third hop and stay
  // out; the starting table is always included.
  EXPECT_EQ(erd_tables_within_hops(g, 4, 2), (Set{4, 3, 0}));
}

TEST(ErdGraph, SearchMatches) {
  struct Case {
    const char* search;
    const char* name;
    bool hit;
  };
  // Without a star a term matches anywhere in the name, ignoring case. With one it must fit the
  // whole name, so "ord*" rejects "customer_orders". Spaces and commas separate alternatives, of
  // which one is enough, and a blank search matches everything. A star may stand for no
  // characters, as in "a*b*c" on "abc", but the pieces around it cannot overlap: "ab*ab" needs at
  // least four characters, so "aba" fails.
  for (const Case& c : std::vector<Case>{{"   ", "anything", true},
                                         {"ord", "Orders", true},
                                         {"ord", "customer_orders", true},
                                         {"ord*", "orders", true},
                                         {"ord*", "customer_orders", false},
                                         {"*_log", "audit_log", true},
                                         {"*_log", "log_audit", false},
                                         {"a*b*c", "abc", true},
                                         {"a*b*c", "axbyc", true},
                                         {"a*b*c", "acb", false},
                                         {"user,order", "orders", true},
                                         {"user order", "users", true},
                                         {"user order", "items", false},
                                         {"*", "x", true},
                                         {"ab*ab", "abab", true},
                                         {"ab*ab", "aba", false}}) {
    EXPECT_EQ(matches_search(c.name, c.search), c.hit) << c.search << " / " << c.name;
  }
}

}  // namespace
