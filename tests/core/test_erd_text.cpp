// The DBML and Mermaid texts of a diagram graph, and the type check of the
// diagram designer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/erd/text.h"
#include "core/erd/type_check.h"

using namespace quarn::core;
using namespace quarn::core::erd;

namespace {

ErdColumn column(std::string name, std::string type, bool nullable = true) {
  ErdColumn c;
  c.name = std::move(name);
  c.type_text = std::move(type);
  c.nullable = nullable;
  return c;
}

// Builds by hand a parent "order items" at index 0, its child "order-items" at index 1 and a table
// without columns. The two names differ only in space and hyphen, so an export that cleaned both
// the same way would merge them.
ErdGraph shop() {
  ErdGraph g;
  g.database = "shop";
  ErdTable users{"order items", {column("id", "int", false), column("code", "varchar(64)")}};
  users.columns[0].primary_key = true;
  users.columns[0].unique = true;
  users.columns[0].auto_increment = true;
  users.columns[1].unique = true;
  ErdTable lines{"order-items",
                 {column("order id", "decimal(10,2)", false), column("kind", "enum('a','b')"),
                  column("n", "int unsigned", false), column("u", "int")}};
  lines.columns[0].foreign_key = true;
  lines.columns[3].foreign_key = true;
  lines.columns[3].unique = true;
  ErdTable empty{"empty", {}};
  g.tables = {users, lines, empty};
  // The index maps each name to its position in g.tables, so it is filled after the tables are in
  // place.
  for (size_t i = 0; i < g.tables.size(); ++i) g.index[g.tables[i].name] = i;
  // Both keys run from table 1 to table 0. The first must become many to one with a cascading
  // delete. The second has no name, two columns and both flags set, which makes it one to one with
  // an optional parent; its RESTRICT is left out of the DBML text.
  ErdRelation a{"fk_a", {"order id"}, {"id"}, "NO ACTION", "CASCADE", 1, 0, false, false};
  ErdRelation b{"", {"u", "n"}, {"id", "code"}, "restrict", "RESTRICT", 1, 0, true, true};
  g.relations = {a, b};
  return g;
}

TEST(ErdText, Mermaid) {
  // Relations come before tables. A comma in a type becomes a hyphen, and quotes and spaces become
  // underscores, so enum('a','b') turns into enum(_a_-_b_). Nullability is not marked on the
  // columns.
  EXPECT_EQ(to_mermaid(shop(), std::nullopt),
            "erDiagram\n"
            "    \"order items\" ||--o{ order-items : \"order id\"\n"
            "    \"order items\" |o--o| order-items : \"u, n\"\n"
            "    \"order items\" {\n"
            "        int id PK, UK\n"
            "        varchar(64) code UK\n"
            "    }\n"
            "    order-items {\n"
            "        decimal(10-2) order_id FK\n"
            "        enum(_a_-_b_) kind\n"
            "        int_unsigned n\n"
            "        int u FK, UK\n"
            "    }\n"
            "    empty {\n"
            "    }\n");
}

TEST(ErdText, Dbml) {
  // Tables come first here, then the keys. The id column is also unique and not null, but only pk
  // and increment are written. Types holding a comma, quote or space are quoted, while varchar(64)
  // stays bare. The sign ">" stands for many to one and "-" for one to one.
  EXPECT_EQ(to_dbml(shop(), std::nullopt),
            "Table \"order items\" {\n"
            "  id int [pk, increment]\n"
            "  code varchar(64) [unique]\n"
            "}\n\n"
            "Table \"order-items\" {\n"
            "  \"order id\" \"decimal(10,2)\" [not null]\n"
            "  kind \"enum('a','b')\"\n"
            "  n \"int unsigned\" [not null]\n"
            "  u int [unique]\n"
            "}\n\n"
            "Table empty {\n"
            "}\n\n"
            "Ref fk_a: \"order-items\".\"order id\" > \"order items\".id [delete: cascade]\n"
            "Ref \"\": \"order-items\".(u, n) - \"order items\".(id, code)\n");
}

// A key of two columns is one composite key, not two keys of one column.
TEST(ErdText, DbmlWritesACompositeKeyAsOneKeyIndex) {
  ErdGraph g;
  ErdTable t{
      "line items",
      {column("order id", "int", false), column("line", "int", false), column("note", "text")}};
  t.columns[0].primary_key = true;
  t.columns[1].primary_key = true;
  // The unique mark on a column of the composite key must not reach the text: line is expected
  // with [not null] alone.
  t.columns[1].unique = true;
  g.tables = {t};
  g.index[t.name] = 0;
  EXPECT_EQ(to_dbml(g, std::nullopt),
            "Table \"line items\" {\n"
            "  \"order id\" int [not null]\n"
            "  line int [not null]\n"
            "  note text\n"
            "\n"
            "  indexes {\n"
            "    (\"order id\", line) [pk]\n"
            "  }\n"
            "}\n\n");
}

TEST(ErdText, ScopeLeavesOutTablesAndTheirKeys) {
  // An empty set is not the same as std::nullopt: it selects no tables, whereas nullopt selects
  // the whole graph.
  const ErdScope none = std::unordered_set<size_t>{};
  EXPECT_EQ(to_mermaid(shop(), none), "erDiagram\n");
  EXPECT_EQ(to_dbml(shop(), none), "");
  // Only the child is in scope. Both keys of the shop end at table 0, so neither may be drawn.
  const ErdScope lines = std::unordered_set<size_t>{1};
  EXPECT_EQ(to_dbml(shop(), lines).find("Ref"), std::string::npos);
  EXPECT_EQ(to_mermaid(shop(), lines).find("--"), std::string::npos);
}

TEST(ErdTypeCheck, MessagesByDialect) {
  struct Case {
    Driver driver;
    const char* text;
    std::optional<std::string> message;
  };
  // std::nullopt means there is nothing to complain about, and blank text counts as such. CHAR may
  // stand without a length but VARCHAR may not. Surrounding spaces and lower case are accepted,
  // and a length above the type's limit is reported with that limit.
  for (const Case& c : std::vector<Case>{
           {Driver::MySQL, "", std::nullopt},
           {Driver::MySQL, "   ", std::nullopt},
           {Driver::MySQL, "VARCHR", "Unknown type VARCHR"},
           {Driver::MySQL, "VARCHAR", "VARCHAR needs a length, e.g. varchar(255)"},
           {Driver::MySQL, "CHAR", std::nullopt},
           {Driver::MySQL, " varchar(64) ", std::nullopt},
           {Driver::MySQL, "VARCHAR(70000)", "VARCHAR length is at most 65535"},
           {Driver::MySQL, "CHAR(300)", "CHAR length is at most 255"},
           {Driver::MySQL, "ENUM", "ENUM needs values, e.g. enum('a','b')"},
           {Driver::MySQL, "enum('a')", std::nullopt},
           {Driver::Postgres, "integer", std::nullopt},
       }) {
    EXPECT_EQ(check_type_text(c.driver, c.text), c.message) << c.text;
  }
}

}  // namespace
