// The shared DDL helpers: literal tests, actions, pairing comparisons, the
// row-size estimate and the structural edits of a definition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ddl/table_def.h"
#include "core/ddl/util.h"

using namespace quarn::core::ddl;
using Strings = std::vector<std::string>;

namespace {

TEST(DdlLiterals, NumericLiteralHasOneSignAndADigit) {
  struct Case {
    const char* text;
    bool numeric;
  };
  const Case cases[] = {
      {"42", true},     {"-3.5", true}, {"+.5", true},   {" 7 ", true}, {"5.", true},
      {"--5", false},   {"+-5", false}, {".", false},    {"", false},   {"-", false},
      {"1.2.3", false}, {"1e5", false}, {"0x1F", false}, {"+", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_numeric_literal(c.text), c.numeric) << c.text;
}

// Here an exponent is allowed if digits stand before and after the e. The check is of form and not
// of value: 1e999 passes although it overflows a double, and inf, NaN and hex fail although C's
// number parsing takes them.
TEST(DdlLiterals, FloatAndPlainNumbers) {
  for (const char* yes : {"1e5", " 2.50 ", "-0", ".5", "1e999", "5.", "+1E-3"}) {
    EXPECT_TRUE(is_float_literal(yes)) << yes;
  }
  for (const char* no : {"inf", "-Infinity", "NaN", "-nan", "abc", "0x10", "", ".", "1e", "e5"}) {
    EXPECT_FALSE(is_float_literal(no)) << no;
  }
  for (const char* yes : {"1e3", " 12.5 ", "-4"}) EXPECT_TRUE(is_plain_number(yes)) << yes;
  // Spaces around a number are fine but not inside it, so 1 2 is refused.
  for (const char* no : {"NaN", "inf", "-Infinity", "", "abc", "0x1F", "1 2"}) {
    EXPECT_FALSE(is_plain_number(no)) << no;
  }
}

// The whole text has to match once outer parentheses are taken off, in any case and with spaces
// allowed. So now() plus an interval is an ordinary expression even inside parentheses, nowhere()
// does not pass by its prefix, and a quoted 'now()' is just a string.
TEST(DdlLiterals, CurrentTimeIsExactlyTheWordsWithAnOptionalPrecision) {
  struct Case {
    const char* text;
    bool now;
  };
  const Case cases[] = {
      {"CURRENT_TIMESTAMP", true},
      {"current_timestamp()", true},
      {"CURRENT_TIMESTAMP(6)", true},
      {"(now())", true},
      {"((CURRENT_TIMESTAMP(3)))", true},
      {"localtime", true},
      {"LOCALTIMESTAMP ( 2 )", true},
      {"NOW() + INTERVAL 1 DAY", false},
      {"(now() + interval 1 day)", false},
      {"now(1, 2)", false},
      {"nowhere()", false},
      {"curdate()", false},
      {"'now()'", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_current_time_expression(c.text), c.now) << c.text;
}

// A literal is either a b or x before a closed pair of quotes, possibly empty, or a 0x or 0b
// prefix with digits. The bare 0 and the unclosed b'01 fail.
TEST(DdlLiterals, BitLiteralsAndUnquoting) {
  for (const char* yes : {"b'0101'", "X'0A'", "0x1F", "0b1", " B'' "}) {
    EXPECT_TRUE(is_bit_literal(yes)) << yes;
  }
  for (const char* no : {"b", "0", "b'01", "101", "'b'"}) EXPECT_FALSE(is_bit_literal(no)) << no;
  // An empty string literal gives an empty string, while text that is no string literal gives
  // nullopt. Callers can tell the two apart.
  EXPECT_EQ(unquote_sql_literal("''"), std::optional<std::string>(""));
  EXPECT_EQ(unquote_sql_literal("N'it''s'"), std::optional<std::string>("it's"));
  // The E prefix is taken off, but the backslash is left as it stands and not read as an escape.
  EXPECT_EQ(unquote_sql_literal(" E'a\\b' "), std::optional<std::string>("a\\b"));
  // A quote inside the text must be doubled; a single one makes the whole text no literal.
  EXPECT_FALSE(unquote_sql_literal("'a'b'"));
  EXPECT_FALSE(unquote_sql_literal("x'0A'"));
  EXPECT_FALSE(unquote_sql_literal("abc"));
  // One character cannot be both the opening and the closing quote.
  EXPECT_FALSE(unquote_sql_literal("'"));
}

// The text is trimmed and upper-cased, underscores become spaces, and an empty action reads as NO
// ACTION.
TEST(DdlActions, Texts) {
  EXPECT_EQ(fk_action_text("  cascade "), "CASCADE");
  EXPECT_EQ(fk_action_text("no_action"), "NO ACTION");
  EXPECT_EQ(fk_action_text(""), "NO ACTION");
  EXPECT_EQ(fk_action_text("set_null"), "SET NULL");
  // With the flag set, RESTRICT is folded into NO ACTION, so the two compare as equal; without it
  // they stay different.
  EXPECT_EQ(fk_action_text_mysql(true, "restrict"), "NO ACTION");
  EXPECT_EQ(fk_action_text_mysql(false, "restrict"), "RESTRICT");
}

TEST(DdlActions, Keywords) {
  struct Case {
    const char* action;
    const char* sql_server;
    const char* mysql;
  };
  // An empty action is NO ACTION on SQL Server and RESTRICT on MySQL, never
  // an empty keyword; MySQL takes the text as it stands, upper-cased.
  const Case cases[] = {
      {"", "NO ACTION", "RESTRICT"},
      {"restrict", "NO ACTION", "RESTRICT"},
      {"set_null", "SET NULL", "SET_NULL"},
      {"set null", "SET NULL", "SET NULL"},
      {"NO_ACTION", "NO ACTION", "NO_ACTION"},
      {" cascade ", "CASCADE", " CASCADE "},
      {"cascade", "CASCADE", "CASCADE"},
      {"SET_DEFAULT", "SET DEFAULT", "SET_DEFAULT"},
      {"set_default", "SET DEFAULT", "SET_DEFAULT"},
      {" no action", "NO ACTION", " NO ACTION"},
  };
  for (const Case& c : cases) {
    // SQL Server has no RESTRICT, so that action is written as NO ACTION there.
    EXPECT_EQ(mssql_fk_action_keyword(c.action), c.sql_server) << c.action;
    EXPECT_EQ(mysql_fk_action_keyword(c.action), c.mysql) << c.action;
  }
}

// A VARCHAR costs its characters times bpc plus a length prefix, one byte up to 255 bytes and two
// above: 63 * 4 + 1 = 253, but 255 * 4 + 2 = 1022. DECIMAL packs nine digits into four bytes on
// each side of the point, so (65, 30) takes 16 bytes for 35 digits and 14 for 30, together 30.
TEST(DdlRowSize, Table) {
  struct Case {
    TypeSpec type;
    uint32_t bpc;
    uint32_t bytes;
  };
  // Length and scale stay unset unless given, which lets the table test each type's default, such
  // as DECIMAL counting as ten digits with no scale.
  auto t = [](std::string name, std::optional<uint32_t> len = std::nullopt,
              std::optional<uint32_t> scale = std::nullopt) {
    TypeSpec s;
    s.name = std::move(name);
    s.length = len;
    s.scale = scale;
    return s;
  };
  TypeSpec big_enum = t("ENUM");
  // 255 values still fit a one-byte number, so 256 is the first count that needs two.
  big_enum.values.assign(256, "v");
  TypeSpec set9 = t("SET");
  // A SET keeps one bit per member, so the ninth starts a second byte.
  set9.values.assign(9, "v");
  const Case cases[] = {
      {t("VARCHAR", 255), 4, 1022},
      {t("VARCHAR", 63), 4, 253},
      {t("CHAR"), 3, 3},
      {t("TEXT"), 4, 12},
      {t("DECIMAL", 10, 2), 1, 5},
      {t("DECIMAL", 65, 30), 1, 30},
      {t("DECIMAL"), 1, 5},
      {t("FLOAT", 25), 1, 8},
      {t("FLOAT"), 1, 4},
      {t("BIT", 9), 1, 2},
      {t("BIT"), 1, 1},
      {t("DATETIME", 6), 1, 8},
      {t("TIMESTAMP"), 1, 4},
      {t("TIME", 3), 1, 5},
      {t("VARBINARY", 300), 1, 302},
      {big_enum, 1, 2},
      {set9, 1, 2},
      {t("UUID"), 1, 16},
      {t("VARCHAR", 10000), 4, 40002},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mysql_row_size(c.type, c.bpc), c.bytes)
        << c.type.name << " " << c.type.length.value_or(0);
  }
}

// Arguments that are not numbers are passed over, not counted: in x, 5 the 5 becomes the length. A
// plus sign is accepted, but a negative number gives no length.
TEST(DdlTypeArguments, Numbers) {
  TypeSpec a = parse_type_arguments("10, 2");
  EXPECT_EQ(a.length, 10u);
  EXPECT_EQ(a.scale, 2u);
  EXPECT_FALSE(parse_type_arguments("max").length);
  EXPECT_EQ(parse_type_arguments("x, 5").length, 5u);
  EXPECT_EQ(parse_type_arguments("+7").length, 7u);
  EXPECT_FALSE(parse_type_arguments("-7").length);
}

// The first line is skipped as the statement's head, and each line after it must hold one of the
// texts, in the same case. A blank line in between therefore fails, a final line break does not
// count as a line, and a single line passes because nothing is left to check.
TEST(DdlLines, ContainAny) {
  const std::vector<std::string_view> drop = {"DROP FOREIGN KEY"};
  EXPECT_TRUE(
      lines_contain_any("ALTER TABLE t\n  DROP FOREIGN KEY a,\n  DROP FOREIGN KEY b", drop));
  EXPECT_FALSE(lines_contain_any("ALTER TABLE t\n  DROP FOREIGN KEY a,\n  DROP INDEX b", drop));
  EXPECT_FALSE(lines_contain_any("ALTER TABLE t\n  drop foreign key a", drop));
  EXPECT_FALSE(lines_contain_any("ALTER TABLE t\n\n  DROP FOREIGN KEY a", drop));
  EXPECT_TRUE(lines_contain_any("one line", drop));
  EXPECT_TRUE(lines_contain_any("ALTER TABLE t\r\n  DROP FOREIGN KEY a\r\n", drop));
}

// Builds a column as if read from a server, its loaded name equal to its name. Tests reset
// loaded_name to get a newly added one.
ColumnDef column(std::string name) {
  ColumnDef c;
  c.id = next_object_id();
  c.name = name;
  c.loaded_name = name;
  c.type.name = "INT";
  return c;
}

TEST(DdlPairing, RenameMapIndexAndForeignKeyComparisons) {
  std::vector<ColumnDef> loaded = {column("a"), column("b")};
  std::vector<ColumnDef> edited = loaded;
  edited[0].name = "z";
  ColumnDef fresh = column("n");
  fresh.loaded_name.reset();
  edited.push_back(fresh);
  // The map goes from loaded name to present name. An unrenamed column maps to itself, and the
  // fresh one is left out because it has no loaded name.
  const RenameMap map = column_rename_map(loaded, edited);
  EXPECT_EQ(map, (RenameMap{{"a", "z"}, {"b", "b"}}));

  IndexDef l = new_index_def("ix", IndexKind::Index, {"a", "b"});
  // The name and the comment do not count as changes, and the part now called z matches the loaded
  // a through the map. Each later change is undone before the next, so that every expectation
  // turns on one difference.
  IndexDef e = l;
  e.name = "other";
  e.comment = "c";
  e.parts[0].column = "z";
  e.using_ = "";
  EXPECT_TRUE(index_unchanged(l, e, map));
  e.parts[1].descending = true;
  EXPECT_FALSE(index_unchanged(l, e, map));
  e.parts[1].descending = false;
  l.using_ = "BTREE";
  e.using_ = "btree";
  EXPECT_TRUE(index_unchanged(l, e, map));
  e.using_ = "hash";
  EXPECT_FALSE(index_unchanged(l, e, map));
  e.using_ = "btree";
  // Included columns compare through the renames, in order.
  l.include = {"a", "b"};
  e.include = {"z", "b"};
  EXPECT_TRUE(index_unchanged(l, e, map));
  // The same columns in another order count as a change.
  e.include = {"b", "z"};
  EXPECT_FALSE(index_unchanged(l, e, map));
  e.include = {"z"};
  EXPECT_FALSE(index_unchanged(l, e, map));

  ForeignKeyDef fl = new_foreign_key("fk", {"a"}, "p", {"id"});
  ForeignKeyDef fe = fl;
  fe.columns = {"z"};
  fe.on_delete = "NO ACTION";
  // The last argument decides whether NO ACTION counts as equal to the action that new_foreign_key
  // starts with.
  EXPECT_TRUE(fk_unchanged(fl, fe, map, true));
  EXPECT_FALSE(fk_unchanged(fl, fe, map, false));
  // Unlike an index, a key with another name counts as changed.
  fe.name = "fk2";
  EXPECT_FALSE(fk_unchanged(fl, fe, map, true));
}

TEST(DdlEdits, RemoveAndRenameColumn) {
  TableDef t;
  t.columns = {column("id"), column("a"), column("b")};
  t.indexes.push_back(new_index_def("ix_a", IndexKind::Index, {"a"}));
  t.indexes.push_back(new_index_def("ix_ab", IndexKind::Index, {"a", "b"}));
  IndexDef expr = new_index_def("ix_e", IndexKind::Index, {});
  // This part carries both a column name and an expression, and the expression is what saves it
  // when column a is removed.
  expr.parts.push_back(IndexPart{"a", "a + 1", std::nullopt, false});
  t.indexes.push_back(expr);
  t.indexes.push_back(new_index_def("empty", IndexKind::Index, {}));
  t.indexes.push_back(new_index_def("ix_id", IndexKind::Index, {"id"}));
  t.indexes.back().include = {"b", "a"};
  t.foreign_keys.push_back(new_foreign_key("fk", {"a", "b"}, "t", {"a", "b"}));

  // The rename works on a copy, so the removal below starts from the untouched definition.
  TableDef renamed = t;
  rename_column(renamed, renamed.columns[1].id, "x");
  EXPECT_EQ(renamed.columns[1].name, "x");
  // The loaded name survives a rename; it is what lets column_rename_map lead from the old name to
  // the new one.
  EXPECT_EQ(renamed.columns[1].loaded_name, "a");
  EXPECT_EQ(renamed.indexes[1].parts[0].column, "x");
  EXPECT_EQ(renamed.foreign_keys[0].columns, (Strings{"x", "b"}));
  EXPECT_EQ(renamed.indexes[4].include, (Strings{"b", "x"}));
  EXPECT_EQ(renamed.foreign_keys[0].ref_columns, (Strings{"a", "b"}));  // referenced stay
  rename_column(renamed, 0, "nothing");                                 // unknown id
  EXPECT_EQ(renamed.columns[0].name, "id");

  remove_column(t, t.columns[1].id);
  ASSERT_EQ(t.columns.size(), 2u);
  std::vector<std::string> names;
  for (const IndexDef& i : t.indexes) names.push_back(i.name);
  // The only part of ix_a goes with its index; the expression part stays;
  // an index that had no parts is removed too.
  EXPECT_EQ(names, (Strings{"ix_ab", "ix_e", "ix_id"}));
  // Only b is left of ix_ab, which keeps the index alive.
  EXPECT_EQ(t.indexes[0].parts.size(), 1u);
  EXPECT_EQ(t.indexes[2].include, Strings{"b"});  // its key stays
  // Removing a column leaves foreign keys as they were, so the key still names a.
  EXPECT_EQ(t.foreign_keys[0].columns, (Strings{"a", "b"}));
}

TEST(DdlEdits, NewIndexAndEnumValues) {
  const IndexDef pk = new_index_def("pk_whatever", IndexKind::Primary, {"id"});
  // A primary key gets the fixed name PRIMARY whatever name is passed in.
  EXPECT_EQ(pk.name, "PRIMARY");
  EXPECT_TRUE(pk.visible);
  EXPECT_FALSE(pk.loaded_name);
  const IndexDef ix = new_index_def("ix", IndexKind::Unique, {"a", "b"});
  EXPECT_EQ(ix.name, "ix");
  EXPECT_GT(ix.id, pk.id);
  EXPECT_EQ(index_plain_columns(ix), (Strings{"a", "b"}));
  // The list is read quote by quote: the doubled quote is one character, and the parenthesis
  // inside the last value does not end the list.
  EXPECT_EQ(parse_enum_values("enum('a','it''s','x)')"), (Strings{"a", "it's", "x)"}));
  EXPECT_EQ(parse_enum_values("int"), Strings{});
  // One empty value is not the same as no values, which is what a type without a list gives.
  EXPECT_EQ(parse_enum_values("set('')"), Strings{""});
}

TEST(DdlChoices, FindCharsetAndLabels) {
  ServerChoices c;
  c.charsets = {{"utf8mb4", "utf8mb4_general_ci", "", 4}, {"latin1", "latin1_swedish_ci", "", 1}};
  c.collations = {{"utf8mb4_bin", "utf8mb4", false},
                  {"latin1_bin", "latin1", false},
                  {"utf8mb4_general_ci", "UTF8MB4", true}};
  // The lookup ignores case and returns the charset's default collation, or an empty string for an
  // unknown charset.
  EXPECT_EQ(find_charset(c, "UTF8MB4"), "utf8mb4_general_ci");
  EXPECT_EQ(find_charset(c, "koi8r"), "");
  // The entry spelled UTF8MB4 is counted too, hence two.
  EXPECT_EQ(collations_of_charset(c, "utf8mb4").size(), 2u);
  EXPECT_EQ(server_label(parse_server_flavor("10.1.48-MariaDB")), "MariaDB 10.1.48");
  EXPECT_FALSE(supports_generated_columns(parse_server_flavor("5.7.5")));
  EXPECT_TRUE(supports_generated_columns(parse_server_flavor("5.7.6")));
  // The threshold depends on the product, not just the number: 10.1.9 is above 5.7.6 but still
  // lacks them, as MariaDB's limit lies at 10.2.0.
  EXPECT_FALSE(supports_generated_columns(parse_server_flavor("10.1.9-MariaDB")));
  EXPECT_TRUE(supports_generated_columns(parse_server_flavor("10.2.0-MariaDB")));
  EXPECT_FALSE(supports_generated_columns(parse_server_flavor("PostgreSQL 16.2")));
}

}  // namespace
