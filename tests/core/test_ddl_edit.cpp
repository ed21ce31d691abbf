// The editing side of table definitions: field texts and how typed text is
// written back, the edits of the designer's controls, and the pairing of an
// edit with a table reloaded after part of its statements ran.
#include <gtest/gtest.h>

#include "core/ddl/dialect.h"
#include "core/ddl/edit.h"

using namespace quarn::core;
using namespace quarn::core::ddl;
using Strings = std::vector<std::string>;
using FK = FieldKey::Kind;

namespace {

const DdlDialect& mysql() { return *ddl_dialect(Driver::MySQL); }
const DdlDialect& mssql() { return *ddl_dialect(Driver::SqlServer); }

ColumnDef col(std::string name, std::string type, std::optional<uint32_t> len = std::nullopt) {
  ColumnDef c = mysql().new_column(name);
  c.type = TypeSpec{std::move(type), {}, len, std::nullopt, false, false};
  return c;
}

TableDef table(std::string name, std::vector<ColumnDef> cols) {
  TableDef t;
  t.schema = "qa";
  t.name = name;
  t.loaded_name = name;
  for (auto& c : cols) c.loaded_name = c.name;
  t.columns = std::move(cols);
  return t;
}

Strings names(const TableDef& t) {
  Strings out;
  for (const auto& c : t.columns) out.push_back(c.name);
  return out;
}

TEST(DdlEditNumbers, TheNumberRuleClearsWhatIsNotANumber) {
  const struct {
    const char* text;
    std::optional<uint32_t> u32;
    std::optional<uint64_t> u64;
  } cases[] = {
      {"12", 12u, 12u},
      {"12a", {}, {}},
      {"-3", {}, {}},
      {"+", {}, {}},
      {"", {}, {}},
      {"+7", 7u, 7u},
      {"  42 ", 42u, 42u},
      {"4294967296", {}, 4294967296ull},
      {"18446744073709551616", {}, {}},
      {"1 2", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_field_u32(c.text), c.u32) << c.text;
    EXPECT_EQ(parse_field_u64(c.text), c.u64) << c.text;
  }
}

TEST(DdlEditValues, ValuesTextReadsBackToTheSameValues) {
  const struct {
    Strings values;
    const char* text;
  } cases[] = {
      {{"a", "b", "c"}, "a, b, c"},
      {{"a", "b,c"}, "'a', 'b,c'"},
      {{"x,y", "it's"}, "'x,y', 'it''s'"},
      // Empty values, backslashes, control characters and outer spaces would
      // not survive the plain form; only quotes are doubled.
      {{"", "a", "it's", "C:\\dir"}, "'', 'a', 'it''s', 'C:\\dir'"},
      {{" lead", "b"}, "' lead', 'b'"},
      {{"tab\there"}, "'tab\there'"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(values_text(c.values), c.text);
    EXPECT_EQ(parse_values_text(c.text), c.values) << c.text;
  }
}

TEST(DdlEditValues, TypedValueTexts) {
  const struct {
    const char* typed;
    Strings values;
  } cases[] = {
      {"a, b, c", {"a", "b", "c"}},
      {"'a','b','c'", {"a", "b", "c"}},
      {"'x,y','it''s'", {"x,y", "it's"}},
      {"a, , b,", {"a", "b"}},
      {"'a','b", {"a"}},
      {"  'a\\b'", {"a\\b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_values_text(c.typed), c.values) << c.typed;
}

TEST(DdlEditFields, TypedTextGoesIntoItsFieldAndReadsBack) {
  TableDef t = table("users", {col("id", "INT"), col("email", "VARCHAR", 100u)});
  t.indexes.push_back(new_index_def("ix_email", IndexKind::Index, {"email"}));
  t.foreign_keys.push_back(new_foreign_key("fk", {"email"}, "other", {"e"}));
  const uint32_t email = t.columns[1].id;
  const uint32_t ix = t.indexes[0].id;
  // A rename carries into index parts and foreign-key columns.
  EXPECT_TRUE(apply_field_text(t, FieldKey::of(FK::ColumnName, email), "  mail "));
  EXPECT_EQ(t.columns[1].name, "mail");
  EXPECT_EQ(t.indexes[0].parts[0].column, "mail");
  EXPECT_EQ(t.foreign_keys[0].columns, Strings{"mail"});
  // Numbers that don't parse clear the field; 64 bits for AUTO_INCREMENT.
  apply_field_text(t, FieldKey::of(FK::ColumnLength, email), "4294967296");
  EXPECT_EQ(t.columns[1].type.length, std::nullopt);
  apply_field_text(t, FieldKey::table(FK::AutoIncrement), "4294967296");
  EXPECT_EQ(t.auto_increment, 4294967296ull);
  // Typing a default into a column without one makes it a literal.
  apply_field_text(t, FieldKey::of(FK::ColumnDefault, email), "x");
  EXPECT_EQ(t.columns[1].default_, ColumnDefault::literal("x"));
  // Comments keep their spaces; names don't.
  apply_field_text(t, FieldKey::table(FK::TableComment), " c ");
  apply_field_text(t, FieldKey::table(FK::TableName), " people ");
  EXPECT_EQ(t.comment, " c ");
  EXPECT_EQ(t.name, "people");
  apply_field_text(t, FieldKey::part(FK::PartLength, ix, 0), "+10");
  EXPECT_EQ(t.indexes[0].parts[0].length, 10u);
  EXPECT_EQ(field_text(t, FieldKey::part(FK::PartLength, ix, 0)), "10");
  EXPECT_EQ(field_text(t, FieldKey::part(FK::PartLength, ix, 5)), "");
  // A key whose element is gone writes nothing.
  EXPECT_FALSE(apply_field_text(t, FieldKey::of(FK::ColumnName, 999999), "z"));
  EXPECT_EQ(field_text(t, FieldKey::of(FK::ColumnName, 999999)), "");
}

TEST(DdlEditAdd, NewColumnsIndexesAndKeysAreNamedAndPlaced) {
  TableDef t = table("users", {col("id", "INT"), col("column_1", "INT"), col("COLUMN_2", "INT"),
                               col("email", "VARCHAR", 10u)});
  uint32_t next = 1;
  Strings added;
  for (int i = 0; i < 3; ++i) {
    add_new_column(mysql(), t, next, std::nullopt);
    added.push_back(t.columns.back().name);
  }
  EXPECT_EQ(added, (Strings{"column_3", "column_4", "column_5"}));
  // After the open column.
  add_new_column(mysql(), t, next, t.columns[1].id);
  EXPECT_EQ(t.columns[2].name, "column_6");
  // Index names: no column gives "col", then _2; a column gives its name.
  const uint32_t a = add_new_index(mysql(), t, IndexKind::Index, std::nullopt);
  const uint32_t b = add_new_index(mysql(), t, IndexKind::Index, std::nullopt);
  const uint32_t c = add_new_index(mysql(), t, IndexKind::Unique, t.columns[4].id);
  EXPECT_EQ(find_index(t, a)->name, "ix_users_col");
  EXPECT_TRUE(find_index(t, a)->parts.empty());
  EXPECT_EQ(find_index(t, b)->name, "ix_users_col_2");
  EXPECT_EQ(find_index(t, c)->name, "uq_users_" + t.columns[4].name);
  // Foreign keys start with one pair; SQL Server has no RESTRICT.
  const uint32_t f = add_new_foreign_key(mysql(), t, std::nullopt);
  EXPECT_EQ(find_foreign_key(t, f)->name, "fk_users_id");
  EXPECT_EQ(find_foreign_key(t, f)->ref_columns, Strings{""});
  EXPECT_EQ(find_foreign_key(t, f)->on_delete, "RESTRICT");
  TableDef empty = table("users", {});
  const uint32_t g = add_new_foreign_key(mssql(), empty, std::nullopt);
  EXPECT_EQ(find_foreign_key(empty, g)->name, "fk_users_");
  EXPECT_EQ(find_foreign_key(empty, g)->on_delete, "NO ACTION");
  EXPECT_EQ(find_foreign_key(empty, g)->on_update, "NO ACTION");
}

// The names start from the table's own name: a label's schema goes, the
// dots and spaces of a quoted name stay (a MySQL name is whole).
TEST(DdlEditAdd, NewNamesTakeTheTablesOwnName) {
  struct Case {
    Driver driver;
    std::string label, own;
  };
  const std::vector<Case> cases = {
      {Driver::Postgres, "\"my.t\"", "my.t"},
      {Driver::Postgres, "my.t", "t"},
      {Driver::Postgres, "\"Odd.S\".\"T x\"", "T x"},
      {Driver::SqlServer, "[my.t]", "my.t"},
      {Driver::SqlServer, "sales.[a.b]", "a.b"},
      {Driver::MySQL, "my.t", "my.t"},
      {Driver::MySQL, "orders", "orders"},
  };
  for (const Case& c : cases) {
    const DdlDialect& d = *ddl_dialect(c.driver);
    TableDef t = table(c.label, {col("id", "INT")});
    const uint32_t ix = add_new_index(d, t, IndexKind::Index, t.columns[0].id);
    const uint32_t fk = add_new_foreign_key(d, t, t.columns[0].id);
    EXPECT_EQ(find_index(t, ix)->name, "ix_" + c.own + "_id") << c.label;
    EXPECT_EQ(find_foreign_key(t, fk)->name, "fk_" + c.own + "_id") << c.label;
  }
}

TEST(DdlEditType, ChangingTheTypeKeepsWhatStillFits) {
  struct Case {
    TypeSpec from;
    const char* to;
    TypeSpec want;
  };
  const Case cases[] = {
      {{"VARCHAR", {}, 100u, {}, false, false}, "CHAR", {"CHAR", {}, 100u, {}, false, false}},
      {{"INT", {}, {}, {}, true, false}, "BIGINT", {"BIGINT", {}, {}, {}, true, false}},
      {{"TIMESTAMP", {}, 3u, {}, false, false}, "DATETIME", {"DATETIME", {}, 3u, {}, false, false}},
      {{"ENUM", {"x", "y"}, {}, {}, false, false},
       "SET",
       {"SET", {"x", "y"}, {}, {}, false, false}},
      {{"INT", {}, {}, {}, false, false}, "ENUM", {"ENUM", {"a", "b"}, {}, {}, false, false}},
      {{"INT", {}, {}, {}, true, false}, "TEXT", {"TEXT", {}, {}, {}, false, false}},
  };
  for (const Case& c : cases) {
    TableDef t = table("t", {col("a", "INT")});
    t.columns[0].type = c.from;
    ASSERT_TRUE(set_column_type(mysql(), t, t.columns[0].id, c.to)) << c.to;
    EXPECT_EQ(t.columns[0].type, c.want) << c.from.name << " -> " << c.to;
  }
  // DECIMAL to VARCHAR takes VARCHAR's default length.
  TableDef d = table("t", {col("a", "DECIMAL", 10u)});
  set_column_type(mysql(), d, d.columns[0].id, "VARCHAR");
  EXPECT_EQ(d.columns[0].type.length, mysql().type_info("VARCHAR")->args.default_length);
  // TIMESTAMP to DATE drops the fraction, the default and ON UPDATE; INT to
  // TEXT drops AUTO_INCREMENT.
  TableDef ts = table("t", {col("a", "TIMESTAMP", 3u)});
  ts.columns[0].default_ = ColumnDefault::current_timestamp();
  ts.columns[0].on_update_current_timestamp = true;
  set_column_type(mysql(), ts, ts.columns[0].id, "DATE");
  EXPECT_EQ(ts.columns[0].type.length, std::nullopt);
  EXPECT_EQ(ts.columns[0].default_, ColumnDefault::none());
  EXPECT_FALSE(ts.columns[0].on_update_current_timestamp);
  TableDef ai = table("t", {col("a", "INT")});
  ai.columns[0].auto_increment = true;
  set_column_type(mysql(), ai, ai.columns[0].id, "TEXT");
  EXPECT_FALSE(ai.columns[0].auto_increment);
  EXPECT_FALSE(set_column_type(mysql(), ai, ai.columns[0].id, "NOSUCHTYPE"));
}

TEST(DdlEditFlags, DefaultNullAndAutoIncrementFollowEachOther) {
  TableDef t = table("t", {col("a", "INT")});
  const uint32_t id = t.columns[0].id;
  t.columns[0].nullable = false;
  set_default_mode(t, id, "NULL", "");
  EXPECT_TRUE(t.columns[0].nullable);
  toggle_nullable(t, id);
  EXPECT_EQ(t.columns[0].default_, ColumnDefault::none());
  toggle_nullable(t, id);
  set_default_mode(t, id, "Value", "5");
  toggle_auto_increment(t, id);
  EXPECT_FALSE(t.columns[0].nullable);
  EXPECT_EQ(t.columns[0].default_, ColumnDefault::none());
  toggle_generated(t, id);
  EXPECT_FALSE(t.columns[0].auto_increment);
  ASSERT_TRUE(t.columns[0].generated);
  toggle_generated(t, id);
  EXPECT_FALSE(t.columns[0].generated);
}

TEST(DdlEditKeys, PrimaryKeyAndIndexKinds) {
  TableDef t = table("t", {col("code", "VARCHAR", 10u), col("b", "INT")});
  t.columns[0].default_ = ColumnDefault::null();
  add_to_primary_key(t, t.columns[0].id);
  ASSERT_EQ(t.indexes.size(), 1u);
  EXPECT_EQ(t.indexes[0].name, "PRIMARY");
  EXPECT_FALSE(t.columns[0].nullable);
  // A NULL default can't stay on a key column.
  EXPECT_EQ(t.columns[0].default_, ColumnDefault::none());
  add_to_primary_key(t, t.columns[0].id);
  EXPECT_EQ(t.indexes[0].parts.size(), 1u);
  add_to_primary_key(t, t.columns[1].id);
  EXPECT_EQ(t.indexes[0].parts.size(), 2u);
  const uint32_t pk = t.indexes[0].id;
  set_index_kind(t, pk, "UNIQUE");
  EXPECT_EQ(t.indexes[0].name, "ix_code");
  set_index_kind(t, pk, "PRIMARY");
  EXPECT_EQ(t.indexes[0].name, "PRIMARY");
  t.indexes[0].parts[0].length = 4;
  t.indexes[0].parts[0].descending = true;
  t.indexes[0].using_ = "BTREE";
  set_index_kind(t, pk, "FULLTEXT");
  EXPECT_EQ(t.indexes[0].kind, IndexKind::Fulltext);
  EXPECT_EQ(t.indexes[0].parts[0].length, std::nullopt);
  EXPECT_FALSE(t.indexes[0].parts[0].descending);
  EXPECT_EQ(t.indexes[0].using_, "");
}

// Another column for a key part takes the part's collation and operator
// class with the old column (they are its type's); the NULLs order and the
// direction stay.
TEST(DdlEditKeys, AnotherColumnForAPartLeavesItsClassAndCollation) {
  TableDef t = table("t", {col("a", "TEXT"), col("b", "INT")});
  IndexDef ix = new_index_def("ix", IndexKind::Index, {"a"});
  ix.parts[0] =
      IndexPart{"a", "", std::nullopt, true, "\"C\"", "text_pattern_ops", NullsOrder::Last};
  const uint32_t id = ix.id;
  t.indexes.push_back(ix);
  set_index_part_column(t, id, 0, "a");  // the same column: nothing changes
  EXPECT_EQ(t.indexes[0].parts[0], ix.parts[0]);
  set_index_part_column(t, id, 0, "b");
  EXPECT_EQ(t.indexes[0].parts[0],
            (IndexPart{"b", "", std::nullopt, true, "", "", NullsOrder::Last}));
  set_index_part_column(t, id, 1, "a");        // no such part
  set_index_part_column(t, id + 999, 0, "a");  // no such index
  EXPECT_EQ(t.indexes[0].parts.size(), 1u);
  EXPECT_EQ(t.indexes[0].parts[0].column, "b");
}

TEST(DdlEditColumns, MovingDroppingAndRestoring) {
  const TableDef loaded =
      table("t", {col("a", "INT"), col("b", "INT"), col("c", "INT"), col("d", "INT")});
  struct Case {
    Strings drop;
    const char* restore;
    Strings want;
  };
  const Case cases[] = {
      {{"b"}, "b", {"a", "b", "c", "d"}},
      {{"a", "b"}, "b", {"c", "b", "d"}},
      {{"a", "b", "c", "d"}, "c", {"c"}},
  };
  for (const Case& c : cases) {
    TableDef e = loaded;
    for (const auto& n : c.drop) {
      for (const auto& x : e.columns) {
        if (x.name == n) {
          remove_column(e, x.id);
          break;
        }
      }
    }
    EXPECT_EQ(dropped_columns(&loaded, e).size(), c.drop.size());
    EXPECT_TRUE(restore_dropped_column(&loaded, e, c.restore));
    EXPECT_EQ(names(e), c.want);
  }
  // A new column of a dropped column's name doesn't take its place.
  TableDef e = loaded;
  remove_column(e, e.columns[0].id);
  uint32_t n = 1;
  add_new_column(mysql(), e, n, std::nullopt);
  e.columns.back().name = "a";
  ASSERT_EQ(dropped_columns(&loaded, e).size(), 1u);
  EXPECT_FALSE(restore_dropped_column(nullptr, e, "a"));
  TableDef m = loaded;
  move_column(m, m.columns[0].id, 99);
  EXPECT_EQ(names(m), (Strings{"b", "c", "d", "a"}));
  EXPECT_FALSE(move_column(m, 999999, 0));
}

TEST(DdlEditPairs, ForeignKeyPairsPadAndShorten) {
  TableDef t = table("t", {col("a", "INT")});
  t.foreign_keys.push_back(new_foreign_key("fk", {"a", "b", "c"}, "p", {"x"}));
  const uint32_t id = t.foreign_keys[0].id;
  set_pair_ref_column(t, id, 2, "z");
  EXPECT_EQ(t.foreign_keys[0].ref_columns, (Strings{"x", "", "z"}));
  remove_pair(t, id, 1);
  EXPECT_EQ(t.foreign_keys[0].columns, (Strings{"a", "c"}));
  EXPECT_EQ(t.foreign_keys[0].ref_columns, (Strings{"x", "z"}));
  add_pair(t, id);
  EXPECT_EQ(t.foreign_keys[0].columns.size(), 3u);
  SchemaModel catalog;
  catalog.columns["p"] = {SchemaColumn{"name", "text", "", true},
                          SchemaColumn{"id", "int", "PRI", false}};
  choose_ref_table(t, id, "p", &catalog);
  EXPECT_EQ(t.foreign_keys[0].ref_columns, (Strings{"id", "", ""}));
  choose_ref_table(t, id, "Orders", &catalog);
  EXPECT_EQ(t.foreign_keys[0].ref_columns, (Strings{"", "", ""}));
}

TEST(DdlEditChangeSet, PreviewTextAndCreateOrAlter) {
  EXPECT_EQ(preview_sql_text({}), "");
  EXPECT_EQ(preview_sql_text({"A", "B"}), "A;\n\nB;");
  ServerChoices choices;
  choices.flavor = parse_server_flavor("10.11.6-MariaDB");
  TableDef fresh = mysql().new_table("qa", choices);
  fresh.name = "n";
  ChangeSet c = compute_change_set(mysql(), nullptr, fresh, choices, nullptr);
  ASSERT_EQ(c.statements.size(), 1u);
  EXPECT_EQ(c.statements[0].rfind("CREATE TABLE", 0), 0u) << c.statements[0];
  const TableDef t = table("t", {col("a", "INT")});
  EXPECT_TRUE(compute_change_set(mysql(), &t, t, choices, nullptr).statements.empty());
  fresh.name.clear();
  EXPECT_GT(error_count(compute_change_set(mysql(), nullptr, fresh, choices, nullptr).issues), 0u);
}

// After a run that stopped part way, what ran pairs with the server's
// present table, so the rest never drops and re-adds a renamed column.
TEST(DdlEditAdopt, WhatRanTakesItsServerName) {
  const TableDef before =
      table("t", {col("id", "INT"), col("name", "VARCHAR", 50u), col("old", "INT")});
  TableDef edited = before;
  rename_column(edited, edited.columns[1].id, "title");
  uint32_t n = 1;
  add_new_column(mysql(), edited, n, std::nullopt);
  edited.columns.back().name = "maker_id";
  // The first statement (rename and add) ran; the server now has them.
  TableDef server = table("t", {col("id", "INT"), col("title", "VARCHAR", 100u), col("old", "INT"),
                                col("maker_id", "INT")});
  const auto issues = adopt_applied_names(edited, before, server);
  EXPECT_TRUE(issues.empty());
  EXPECT_EQ(edited.columns[1].loaded_name, "title");
  EXPECT_EQ(edited.columns.back().loaded_name, "maker_id");
  for (const auto& s : mysql().alter_sql(server, edited, parse_server_flavor("10.11.6-MariaDB"))) {
    EXPECT_EQ(s.find("DROP COLUMN"), std::string::npos) << s;
  }
  // Nothing ran: the names stay as they were.
  TableDef untouched = before;
  rename_column(untouched, untouched.columns[1].id, "title");
  EXPECT_TRUE(adopt_applied_names(untouched, before, before).empty());
  EXPECT_EQ(untouched.columns[1].loaded_name, "name");
  // A dropped column re-added under its own name can't be told from the old
  // one when the server still has it.
  TableDef readd = before;
  remove_column(readd, readd.columns[2].id);
  add_new_column(mysql(), readd, n, std::nullopt);
  readd.columns.back().name = "old";
  const auto ambiguous = adopt_applied_names(readd, before, before);
  ASSERT_EQ(ambiguous.size(), 1u);
  EXPECT_FALSE(ambiguous[0].warning);
  EXPECT_EQ(ambiguous[0].target, IssueTarget::column(readd.columns.back().id));
  // A column that vanished from the server can't be paired either.
  TableDef gone = before;
  rename_column(gone, gone.columns[1].id, "title");
  const TableDef without = table("t", {col("id", "INT"), col("old", "INT")});
  EXPECT_EQ(adopt_applied_names(gone, before, without).size(), 1u);
}

}  // namespace
