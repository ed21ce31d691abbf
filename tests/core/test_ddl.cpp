/*
 * Checks the building blocks of a table definition: ids and defaults of new foreign keys, the
 * equality of two columns, and the reading of version numbers from server texts. The column tests
 * start from one plain VARCHAR column, copy it and change the copy, so that a result can be traced
 * to that change. The version tests run from the splitting of single parts up to whole server
 * texts. The tests stand alone, apart from the id counter behind new_foreign_key and
 * next_object_id, which keeps rising across them.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/ddl/table_def.h"
#include "core/text.h"

using namespace quarn::core;
using namespace quarn::core::ddl;
using Strings = std::vector<std::string>;

namespace {

TEST(NewForeignKey, FreshIdsAndRestrict) {
  const ForeignKeyDef a = new_foreign_key("fk_a", {"customer_id"}, "customers", {"id"});
  const ForeignKeyDef b = new_foreign_key("", {"x", "y"}, "t", {"a", "b"});
  // Holds because nothing else draws an id between the two calls.
  EXPECT_EQ(b.id, a.id + 1);
  EXPECT_EQ(a.name, "fk_a");
  EXPECT_EQ(a.columns, Strings{"customer_id"});
  EXPECT_EQ(a.ref_table, "customers");
  EXPECT_EQ(a.ref_columns, Strings{"id"});
  EXPECT_EQ(a.ref_schema, "");
  EXPECT_EQ(a.on_delete, "RESTRICT");
  EXPECT_EQ(a.on_update, "RESTRICT");
  EXPECT_FALSE(a.loaded_name);
  // Foreign keys draw from the same counter as other objects, so an id is not reused across kinds.
  EXPECT_GT(next_object_id(), b.id);
}

// The id is fixed, not drawn, since equality ignores it. Fields not set here keep their defaults,
// among them a nullable column without a DEFAULT.
ColumnDef varchar_column() {
  ColumnDef c;
  c.id = 1;
  c.name = "title";
  c.type.name = "VARCHAR";
  c.type.length = 255;
  return c;
}

TEST(ColumnDefEq, DefaultsAndNames) {
  const ColumnDef base = varchar_column();
  // On a nullable column, having no default and DEFAULT NULL mean the same, so they must not count
  // as a change.
  ColumnDef with_null = base;
  with_null.default_ = ColumnDefault::null();
  EXPECT_TRUE(column_def_eq(base, with_null));

  // The comparison covers the definition, not the identity: name, id and loaded name are left out.
  ColumnDef renamed = base;
  renamed.name = "headline";
  renamed.id = 99;
  renamed.loaded_name = "title";
  EXPECT_TRUE(column_def_eq(base, renamed));

  // The equivalence ends where NULL isn't the implied default: here for NOT NULL, below for
  // AUTO_INCREMENT and generated columns.
  ColumnDef not_null = base;
  not_null.nullable = false;
  ColumnDef not_null_with_null = not_null;
  not_null_with_null.default_ = ColumnDefault::null();
  EXPECT_FALSE(column_def_eq(not_null, not_null_with_null));

  ColumnDef ai = base;
  ai.auto_increment = true;
  ColumnDef ai_null = ai;
  ai_null.default_ = ColumnDefault::null();
  EXPECT_FALSE(column_def_eq(ai, ai_null));

  ColumnDef gen = base;
  gen.generated = GeneratedColumn{"UPPER(x)", false};
  ColumnDef gen_null = gen;
  gen_null.default_ = ColumnDefault::null();
  EXPECT_FALSE(column_def_eq(gen, gen_null));
}

TEST(ColumnDefEq, EachFieldCounts) {
  const ColumnDef base = varchar_column();
  using Change = void (*)(ColumnDef&);
  // Each entry makes one change to a fresh copy. The lambdas capture nothing, so they convert to
  // plain function pointers.
  const Change changes[] = {
      [](ColumnDef& c) { c.type.unsigned_ = true; },
      [](ColumnDef& c) { c.type.zerofill = true; },
      [](ColumnDef& c) { c.type.name = "varchar"; },  // type names exactly
      [](ColumnDef& c) { c.type.length = 256; },
      [](ColumnDef& c) { c.type.length.reset(); },
      [](ColumnDef& c) { c.type.scale = 0; },
      [](ColumnDef& c) { c.type.values = {"a"}; },
      [](ColumnDef& c) { c.nullable = false; },
      [](ColumnDef& c) { c.default_ = ColumnDefault::literal("x"); },
      [](ColumnDef& c) { c.default_ = ColumnDefault::current_timestamp(); },
      [](ColumnDef& c) { c.auto_increment = true; },
      [](ColumnDef& c) { c.on_update_current_timestamp = true; },
      [](ColumnDef& c) { c.charset = "latin1"; },
      [](ColumnDef& c) { c.collation = "latin1_bin"; },
      [](ColumnDef& c) { c.comment = "Note"; },
      [](ColumnDef& c) {
        c.generated = GeneratedColumn{"1", false};
      },
      [](ColumnDef& c) { c.invisible = true; },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    ColumnDef changed = base;
    changes[i](changed);
    // Tested both ways, so a field read from one side only would show up.
    EXPECT_FALSE(column_def_eq(base, changed)) << "change " << i;
    EXPECT_FALSE(column_def_eq(changed, base)) << "change " << i;
  }
}

// Character set and collation compare without regard to case; comments, literals and expressions
// compare exactly.
TEST(ColumnDefEq, CaseRulesOfTexts) {
  ColumnDef a = varchar_column();
  a.charset = "UTF8MB4";
  a.collation = "UTF8MB4_BIN";
  a.comment = "Name";
  a.default_ = ColumnDefault::literal("Abc");
  ColumnDef b = a;
  b.charset = "utf8mb4";
  b.collation = "utf8mb4_bin";
  EXPECT_TRUE(column_def_eq(a, b));
  b.comment = "name";
  EXPECT_FALSE(column_def_eq(a, b));  // comments exactly
  // Going back to a leaves the default as the one difference again.
  b = a;
  b.default_ = ColumnDefault::literal("abc");
  EXPECT_FALSE(column_def_eq(a, b));
  b.default_ = ColumnDefault::expression("Abc");
  EXPECT_FALSE(column_def_eq(a, b));  // a literal is not an expression
  a.generated = GeneratedColumn{"a + 1", true};
  b = a;
  b.generated->stored = false;
  EXPECT_FALSE(column_def_eq(a, b));
  // Expressions are compared as text, so even missing spaces count as a change.
  b.generated = GeneratedColumn{"a+1", true};
  EXPECT_FALSE(column_def_eq(a, b));
  b.generated = GeneratedColumn{"a + 1", true};
  EXPECT_TRUE(column_def_eq(a, b));
}

// Both splitters cut the part they read off the front of text, which is this function's own view,
// so the caller's stays whole. The loop ends on an empty optional, not on the value, so a part 0
// doesn't stop it.
Strings version_parts(std::string_view text, char sep, bool trim) {
  Strings out;
  while (auto v = trim ? split_next_part(text, sep) : split_version_part(text, sep)) {
    out.push_back(std::to_string(*v));
  }
  return out;
}

TEST(SplitNextPart, TrimsEachPart) {
  EXPECT_EQ(version_parts("10, 2", ',', true), (Strings{"10", "2"}));
  // " 7 " is trimmed to 7, x is passed over as no number, "+3 " gives 3, and the empty rest after
  // the last comma adds nothing.
  EXPECT_EQ(version_parts(" 7 ,x, +3 ,", ',', true), (Strings{"7", "3"}));
  // Without trimming, " 2" with its leading space isn't read as a number.
  EXPECT_EQ(version_parts("10, 2", ',', false), (Strings{"10"}));
}

TEST(ParseServerFlavor, Cases) {
  struct Case {
    const char* text;
    ServerFlavor flavor;
  };
  // Missing parts become 0, so "8.0" is 8.0.0. A text without a number falls back to 8.0.0 for
  // MySQL and MariaDB, but to zeros for SQL Server and Postgres. In "5.5.5-10.6.12-MariaDB-log"
  // the leading 5.5.5 is dropped and 10.6.12 counts. For Postgres the numbers after the version,
  // such as those of the compiler, must not leak in.
  const Case cases[] = {
      {"8.0.36", {FlavorKind::MySql, 8, 0, 36}},
      {"8.0", {FlavorKind::MySql, 8, 0, 0}},
      {"", {FlavorKind::MySql, 8, 0, 0}},
      {"5.7.44-log", {FlavorKind::MySql, 5, 7, 44}},
      {"10.11.6-MariaDB-0+deb12u1", {FlavorKind::MariaDb, 10, 11, 6}},
      {"5.5.5-10.6.12-MariaDB-log", {FlavorKind::MariaDb, 10, 6, 12}},
      {"11.4.2-MariaDB", {FlavorKind::MariaDb, 11, 4, 2}},
      {"mariadb", {FlavorKind::MariaDb, 8, 0, 0}},
      {"SQL Server 2019 (15.0.2000.5)", {FlavorKind::SqlServer, 15, 0, 2000}},
      {"sql server", {FlavorKind::SqlServer, 0, 0, 0}},
      {"Azure SQL 12.0.2000.8", {FlavorKind::SqlServer, 12, 0, 2000}},
      {"Azure SQL", {FlavorKind::SqlServer, 0, 0, 0}},
      {"PostgreSQL 16.2", {FlavorKind::Postgres, 16, 2, 0}},
      {"PostgreSQL 16.2 (Debian 16.2-1.pgdg120+2)", {FlavorKind::Postgres, 16, 2, 0}},
      {"PostgreSQL 16.2 on x86_64-pc-linux-gnu, compiled by gcc (GCC) 13.2.1 20231205, 64-bit",
       {FlavorKind::Postgres, 16, 2, 0}},
      {"postgresql\t15.4", {FlavorKind::Postgres, 0, 0, 0}},  // a tab does not separate
  };
  for (const auto& c : cases) EXPECT_EQ(parse_server_flavor(c.text), c.flavor) << c.text;
}

}  // namespace
