// The catalog readers' pure parts: the MySQL rows of a table turned into its
// definition, EXTRA flags, default cells, MariaDB literals, and the object
// references and defaults of the PostgreSQL and SQL Server readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ddl/mysql.h"
#include "core/session/ddl_read.h"

using namespace quarn::core;
using namespace quarn::core::session;
using ddl::ColumnDefault;
using Kind = ddl::ColumnDefault::Kind;

namespace {

// These flavors lie on both sides of a change in how a default cell is read. The same cell
// curdate() is an expression for 10.6.0 and a plain literal for 10.2.6.
const ddl::ServerFlavor kMaria106{ddl::FlavorKind::MariaDb, 10, 6, 0};
const ddl::ServerFlavor kMaria1026{ddl::FlavorKind::MariaDb, 10, 2, 6};
const ddl::ServerFlavor kMysql8{ddl::FlavorKind::MySql, 8, 0, 36};

// A braced list becomes one catalog row. std::nullopt stands for SQL NULL and "" for an empty
// cell, and the readers treat the two differently, so keep them apart in new cases.
CatalogRow row(std::initializer_list<std::optional<std::string>> cells) { return cells; }

// A column row: name, COLUMN_TYPE, DATA_TYPE, IS_NULLABLE, COLUMN_DEFAULT,
// EXTRA, comment, charset, collation, generation expression.
CatalogRow column(std::string name, std::string type, std::string data_type, std::string nullable,
                  std::optional<std::string> def, std::string extra,
                  std::string collation = "utf8mb4_general_ci", std::string gen = "") {
  // The cells are read by position, so their order is the contract with the reader. The comment
  // cell is always empty and the charset always utf8mb4. The JSON test further down builds rows
  // with an eleventh cell for the check, and these ten-cell rows must read well without it.
  return row({name, type, data_type, nullable, def, extra, "", "utf8mb4", collation, gen});
}

// Each case gives one raw default cell with the facts that decide its meaning: server flavor,
// nullability, data type and EXTRA. The same text can mean different things, as uuid() does on
// MySQL: an expression with DEFAULT_GENERATED in EXTRA, a literal string without it.
TEST(DdlReadMysql, ColumnDefaultsByFlavour) {
  struct Case {
    ddl::ServerFlavor flavor;
    std::optional<std::string> cell;
    bool nullable;
    std::string data_type;
    std::string extra;
    ColumnDefault want;
  };
  // MySQL cells come bare, so abc is a literal as it stands. On MariaDB 10.6 a string comes
  // quoted, the word NULL is the null default, and unquoted text such as curdate() is an
  // expression. A missing cell gives null() on a nullable column and none() otherwise.
  // Auto-increment and generated columns give none() whatever the cell holds.
  const std::vector<Case> cases = {
      {kMysql8, "CURRENT_TIMESTAMP", false, "datetime",
       "DEFAULT_GENERATED on update CURRENT_TIMESTAMP", ColumnDefault::current_timestamp()},
      {kMysql8, "uuid()", false, "char", "DEFAULT_GENERATED", ColumnDefault::expression("uuid()")},
      {kMysql8, "uuid()", false, "char", "", ColumnDefault::literal("uuid()")},
      {kMysql8, "abc", true, "varchar", "", ColumnDefault::literal("abc")},
      {kMaria106, "'abc'", true, "varchar", "", ColumnDefault::literal("abc")},
      {kMaria106, "'it''s'", true, "varchar", "", ColumnDefault::literal("it's")},
      {kMaria106, "NULL", true, "varchar", "", ColumnDefault::null()},
      {kMaria106, "0", false, "int", "", ColumnDefault::literal("0")},
      {kMaria106, "b'101'", false, "bit", "", ColumnDefault::literal("b'101'")},
      {kMaria106, "current_timestamp()", false, "timestamp", "on update current_timestamp()",
       ColumnDefault::current_timestamp()},
      {kMaria106, "curdate()", false, "date", "", ColumnDefault::expression("curdate()")},
      {kMaria1026, "curdate()", false, "date", "", ColumnDefault::literal("curdate()")},
      // current_timestamp() on a DATE column is no timestamp default.
      {kMaria106, "current_timestamp()", false, "date", "",
       ColumnDefault::expression("current_timestamp()")},
      {kMaria106, std::nullopt, false, "int", "", ColumnDefault::none()},
      {kMaria106, std::nullopt, true, "int", "", ColumnDefault::null()},
      {kMaria106, "7", false, "bigint", "auto_increment", ColumnDefault::none()},
      {kMaria106, "NULL", true, "int", "VIRTUAL GENERATED", ColumnDefault::none()},
  };
  // EXTRA goes through parse_mysql_extra first, as text from the server would, so a case also
  // fails when a flag is parsed wrongly.
  for (const auto& c : cases) {
    // A missing cell is shown as (NULL) in the trace, since an empty optional has no text to
    // print.
    SCOPED_TRACE(c.cell.value_or("(NULL)") + " " + c.data_type + " " + c.extra);
    EXPECT_EQ(
        mysql_column_default(c.cell, c.nullable, c.data_type, parse_mysql_extra(c.extra), c.flavor),
        c.want);
  }
}

// generated_stored has three states: empty for a column that isn't generated, true for STORED or
// PERSISTENT, and false for VIRTUAL. Test has_value() before using the flag, or a virtual column
// looks like an ordinary one.
TEST(DdlReadMysql, ExtraFlags) {
  const MysqlExtra a = parse_mysql_extra("auto_increment INVISIBLE");
  EXPECT_TRUE(a.auto_increment);
  EXPECT_TRUE(a.invisible);
  EXPECT_FALSE(a.generated_stored.has_value());
  // Flags are matched as whole words. A plain search for "invisible" would pass the checks above
  // and wrongly hide this column.
  EXPECT_FALSE(parse_mysql_extra("notinvisible").invisible);
  EXPECT_EQ(parse_mysql_extra("STORED GENERATED").generated_stored, std::optional<bool>(true));
  EXPECT_EQ(parse_mysql_extra("PERSISTENT GENERATED").generated_stored, std::optional<bool>(true));
  EXPECT_EQ(parse_mysql_extra("VIRTUAL GENERATED").generated_stored, std::optional<bool>(false));
  // The flag is found although other words stand before it, so the text may hold several flags at
  // once.
  EXPECT_TRUE(parse_mysql_extra("DEFAULT_GENERATED on update CURRENT_TIMESTAMP").on_update);
}

TEST(DdlReadMysql, MariadbLiterals) {
  // Inside the quotes a doubled quote stands for one quote, so 'it''s' becomes it's.
  EXPECT_EQ(unquote_mariadb_literal("'it''s'"), "it's");
  // With the C++ escapes taken off, the input is 'a\nb\tc\\d\'e' with real backslashes. The pairs
  // become a newline, a tab, one backslash and one quote.
  EXPECT_EQ(unquote_mariadb_literal("'a\\nb\\tc\\\\d\\'e'"), "a\nb\tc\\d'e");
  // The length 3 is needed: built from the bare C string, the expected value would stop at the
  // zero byte and be just "x".
  EXPECT_EQ(unquote_mariadb_literal("'x\\0y'"), std::string("x\0y", 3));
  // The input ends in a backslash and a quote with nothing after them. Neither is in the result,
  // and the reader must not run past the end looking for more.
  EXPECT_EQ(unquote_mariadb_literal("'end\\'"), "end");
}

// One set of rows goes through the whole reader, and each row is there for one rule checked below.
// When a row is added, the counts and positions asserted after the read move with it.
TEST(DdlReadMysql, RowsBecomeTheDefinition) {
  MysqlCatalogRows rows;
  // The two format cells disagree on purpose. The sixth says Dynamic, the create options say
  // row_format=COMPRESSED, and the definition must hold what the options say, in spite of their
  // lower-case key.
  rows.options = row({"InnoDB", "utf8mb4", "utf8mb4_general_ci", "the table", "42", "Dynamic",
                      "row_format=COMPRESSED KEY_BLOCK_SIZE=8"});
  // flag and bit1 spell the same type as bool and tinyint(1), and both must read with length 1.
  // name has the table's collation in capitals, latin has another one, and twice is generated.
  rows.columns = {
      column("id", "bigint(20) unsigned", "bigint", "NO", std::nullopt, "auto_increment"),
      column("flag", "bool", "tinyint", "YES", "NULL", ""),
      column("bit1", "tinyint(1)", "tinyint", "YES", "NULL", ""),
      column("name", "varchar(20)", "varchar", "NO", "'x'", "", "UTF8MB4_GENERAL_CI"),
      column("latin", "varchar(5)", "varchar", "YES", "NULL", "", "latin1_swedish_ci"),
      column("twice", "int(11)", "int", "YES", std::nullopt, "VIRTUAL GENERATED", "", "`id` * 2"),
  };
  // The index rows come with their own header, and a cell is found through it. The test of odd
  // rows passes a header of just two names.
  rows.indexes.columns = {"Table",     "Non_unique", "Key_name",   "Seq_in_index",  "Column_name",
                          "Collation", "Sub_part",   "Index_type", "Index_comment", "Ignored"};
  // Every row gets "1" as Seq_in_index, so the order of the parts checked below is the order of
  // the rows, not of that number.
  auto ix = [](std::string non_unique, std::string key, std::string col, std::string coll,
               std::optional<std::string> sub, std::string type, std::string ignored) {
    return row({"t", non_unique, key, "1", col, coll, sub, type, "", ignored});
  };
  // The two idx_ab rows must join into one index. They differ in Ignored, NO and then YES, to show
  // which row counts. The lower-case "primary" is an ordinary unique index that happens to have
  // that name.
  rows.indexes.rows = {ix("0", "PRIMARY", "id", "A", std::nullopt, "BTREE", "NO"),
                       ix("1", "idx_ab", "name", "A", "4", "BTREE", "NO"),
                       ix("1", "idx_ab", "flag", "D", std::nullopt, "BTREE", "YES"),
                       ix("0", "primary", "latin", "A", std::nullopt, "HASH", "NO"),
                       ix("1", "ft", "name", "", std::nullopt, "FULLTEXT", "NO")};
  // Rows with the same key name are the column pairs of one foreign key. "DB" differs from the
  // table's "db" only in case and must still count as the same schema, while "other" must be kept.
  rows.foreign_keys = {row({"fk_p", "id", "DB", "parent", "a", "NO ACTION", "CASCADE"}),
                       row({"fk_p", "flag", "DB", "parent", "b", "NO ACTION", "CASCADE"}),
                       row({"fk_o", "id", "other", "far", "id", "RESTRICT", "SET NULL"})};

  const ddl::TableDef t = mysql_read_table(kMaria106, "db", "t", rows);
  EXPECT_EQ(t.schema, "db");
  EXPECT_EQ(t.loaded_name, std::optional<std::string>("t"));
  EXPECT_EQ(t.engine, "InnoDB");
  EXPECT_EQ(t.comment, "the table");
  EXPECT_EQ(t.auto_increment, std::optional<uint64_t>(42));
  EXPECT_EQ(t.row_format, "COMPRESSED");
  ASSERT_EQ(t.columns.size(), 6u);
  EXPECT_TRUE(t.columns[0].type.unsigned_);
  EXPECT_TRUE(t.columns[0].auto_increment);
  // The missing cell on a NOT NULL column means that it has no default, which is different from
  // DEFAULT NULL.
  EXPECT_EQ(t.columns[0].default_, ColumnDefault::none());
  EXPECT_EQ(t.columns[1].type.length, std::optional<uint32_t>(1));
  EXPECT_EQ(t.columns[2].type.length, std::optional<uint32_t>(1));
  EXPECT_EQ(t.columns[3].default_, ColumnDefault::literal("x"));
  EXPECT_EQ(t.columns[3].collation, "");  // the table's, in another case
  EXPECT_EQ(t.columns[4].collation, "latin1_swedish_ci");
  // The charset comes from its own cell and isn't worked out from the collation, so it stays
  // utf8mb4 beside a latin1 collation.
  EXPECT_EQ(t.columns[4].charset, "utf8mb4");
  ASSERT_TRUE(t.columns[5].generated.has_value());
  EXPECT_EQ(t.columns[5].generated->expression, "`id` * 2");
  EXPECT_FALSE(t.columns[5].generated->stored);
  // Ids: columns, then indexes, then foreign keys, each fresh and rising.
  for (size_t i = 1; i < t.columns.size(); ++i) EXPECT_GT(t.columns[i].id, t.columns[i - 1].id);

  ASSERT_EQ(t.indexes.size(), 4u);
  EXPECT_EQ(t.indexes[0].kind, ddl::IndexKind::Primary);
  EXPECT_GT(t.indexes[0].id, t.columns.back().id);
  ASSERT_EQ(t.indexes[1].parts.size(), 2u);
  EXPECT_EQ(t.indexes[1].kind, ddl::IndexKind::Index);
  EXPECT_EQ(t.indexes[1].parts[0].length, std::optional<uint32_t>(4));
  // The direction comes from the Collation cell, where "D" means descending and "A" ascending.
  EXPECT_TRUE(t.indexes[1].parts[1].descending);
  EXPECT_TRUE(t.indexes[1].visible);                     // the first row decides
  EXPECT_EQ(t.indexes[2].kind, ddl::IndexKind::Unique);  // "primary" is not the key
  EXPECT_EQ(t.indexes[2].using_, "HASH");
  EXPECT_EQ(t.indexes[3].kind, ddl::IndexKind::Fulltext);

  ASSERT_EQ(t.foreign_keys.size(), 2u);
  // The columns and the referenced columns are paired by position, id with a and flag with b, so
  // both lists must keep the order of the rows.
  EXPECT_EQ(t.foreign_keys[0].columns, (std::vector<std::string>{"id", "flag"}));
  EXPECT_EQ(t.foreign_keys[0].ref_columns, (std::vector<std::string>{"a", "b"}));
  // An empty ref_schema means the table's own schema. A copy made in another schema then refers to
  // the parent there.
  EXPECT_EQ(t.foreign_keys[0].ref_schema, "");
  EXPECT_EQ(t.foreign_keys[0].on_delete, "CASCADE");
  EXPECT_EQ(t.foreign_keys[1].ref_schema, "other");
  EXPECT_GT(t.foreign_keys[0].id, t.indexes.back().id);
}

// Rows shorter than expected, NULL cells and a bad number must give empty or default values. The
// reader may not index past the end of a row or fail the whole load.
TEST(DdlReadMysql, OddRowsReadAsEmpty) {
  MysqlCatalogRows rows;
  // "+7x" isn't a plain number, so there is no auto-increment value, rather than 7. With empty
  // create options the row format stays empty too: the Dynamic cell alone doesn't set it.
  rows.options = row({"InnoDB", std::nullopt, std::nullopt, std::nullopt, "+7x", "Dynamic", ""});
  rows.columns = {row({"a"})};
  rows.indexes.columns = {"Key_name", "Column_name"};
  rows.indexes.rows = {row({"k", "a"})};
  rows.foreign_keys = {row({"f"})};
  const ddl::TableDef t = mysql_read_table(kMysql8, "db", "t", rows);
  EXPECT_EQ(t.auto_increment, std::nullopt);
  EXPECT_EQ(t.row_format, "");
  ASSERT_EQ(t.columns.size(), 1u);
  // Without an IS_NULLABLE cell the column reads as NOT NULL.
  EXPECT_FALSE(t.columns[0].nullable);
  ASSERT_EQ(t.indexes.size(), 1u);
  EXPECT_EQ(t.indexes[0].kind, ddl::IndexKind::Index);  // no Non_unique
  ASSERT_EQ(t.foreign_keys.size(), 1u);
  // A foreign key row with nothing but its name still gives one column pair, whose name is empty.
  EXPECT_EQ(t.foreign_keys[0].columns, (std::vector<std::string>{""}));
}

// MariaDB's JSON is LONGTEXT with json_valid of the column as its check:
// read as JSON, any other column check and the table's checks kept as
// written.
TEST(DdlReadMysql, MariaDbJsonColumnsAndChecks) {
  const ddl::ServerFlavor maria{ddl::FlavorKind::MariaDb, 10, 11, 6};
  MysqlCatalogRows rows;
  rows.options = row({"InnoDB", "utf8mb4", "utf8mb4_general_ci", "", "", "Dynamic", ""});
  // This local helper hides the ten-cell one above. Its eleventh cell is the column's check, and
  // an empty string there means that it has none.
  const auto column = [](const char* name, const char* collation, const char* check) {
    return row(
        {name, "longtext", "longtext", "YES", "NULL", "", "", "utf8mb4", collation, "", check});
  };
  // The column name has to match after quoting: the backtick of o`dd is doubled inside the check.
  // The column other carries the check of doc, so it stays a LONGTEXT.
  rows.columns = {column("doc", "utf8mb4_bin", "json_valid(`doc`)"),
                  column("o`dd", "utf8mb4_bin", "json_valid(`o``dd`)"),
                  column("other", "utf8mb4_bin", "json_valid(`doc`)"),
                  column("k", "utf8mb4_general_ci", "`k` <> 'x'"),
                  column("plain", "utf8mb4_general_ci", "")};
  rows.checks = {row({"two", "`n` < 3"})};
  const ddl::TableDef t = mysql_read_table(maria, "db", "t", rows);
  ASSERT_EQ(t.columns.size(), 5u);
  // The check and the collation are taken out because MariaDB adds both by itself when the column
  // is written as JSON. Left in, they would be written twice.
  for (size_t i : {0u, 1u}) {
    EXPECT_EQ(t.columns[i].type.name, "JSON") << t.columns[i].name;
    EXPECT_EQ(t.columns[i].check, "");
    EXPECT_EQ(t.columns[i].collation, "");
  }
  EXPECT_EQ(t.columns[2].type.name, "LONGTEXT");  // another column's check
  EXPECT_EQ(t.columns[2].check, "json_valid(`doc`)");
  EXPECT_EQ(t.columns[3].check, "`k` <> 'x'");
  EXPECT_EQ(t.columns[4].check, "");
  EXPECT_EQ(t.checks, (std::vector<ddl::CheckDef>{{"two", "`n` < 3"}}));
  const std::string create = ddl::mysql_create_table_sql(t, maria);
  // The comma right after DEFAULT NULL shows that no CHECK was written for the JSON column.
  EXPECT_NE(create.find("`doc` JSON NULL DEFAULT NULL,"), std::string::npos) << create;
  EXPECT_NE(create.find("`k` LONGTEXT NULL DEFAULT NULL CHECK (`k` <> 'x'),"), std::string::npos)
      << create;
  EXPECT_NE(create.find(",\n  CONSTRAINT `two` CHECK (`n` < 3)\n)"), std::string::npos) << create;

  // Only MariaDB from 10.5.10 reads the checks (the catalog's LEVEL).
  EXPECT_TRUE(mysql_structure_statements(maria, "db", "t").checks.has_value());
  // 10.5.9 is the last patch release below the limit, so a comparison that is off by one shows
  // here.
  for (const ddl::ServerFlavor& f :
       {kMysql8, ddl::ServerFlavor{ddl::FlavorKind::MariaDb, 10, 5, 9}}) {
    const MysqlStructureStatements q = mysql_structure_statements(f, "db", "t");
    EXPECT_FALSE(q.checks.has_value()) << ddl::server_label(f);
    // The column statement must not name the table either, or the whole read would depend on it.
    EXPECT_EQ(q.columns.find("CHECK_CONSTRAINTS"), std::string::npos) << q.columns;
  }
}

TEST(DdlReadMysql, StatementsOfALoadByFlavour) {
  struct Case {
    ddl::ServerFlavor flavor;
    bool expiry;
    const char* generation;
  };
  // 5.7.6 and 5.7.5 stand on both sides of the limit for GENERATION_EXPRESSION. Below it an empty
  // literal takes the column's place, so the row keeps its cell count and later cells their
  // positions.
  const std::vector<Case> cases = {
      {kMysql8, true, "COALESCE(GENERATION_EXPRESSION,'')"},
      {{ddl::FlavorKind::MySql, 5, 7, 44}, false, "COALESCE(GENERATION_EXPRESSION,'')"},
      {{ddl::FlavorKind::MySql, 5, 7, 6}, false, "COALESCE(GENERATION_EXPRESSION,'')"},
      {{ddl::FlavorKind::MySql, 5, 7, 5}, false, "COALESCE('','')"},
      {{ddl::FlavorKind::MariaDb, 10, 2, 0}, false, "COALESCE(GENERATION_EXPRESSION,'')"},
      {{ddl::FlavorKind::MariaDb, 11, 4, 0}, false, "COALESCE(GENERATION_EXPRESSION,'')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ddl::server_label(c.flavor));
    const MysqlStructureStatements q = mysql_structure_statements(c.flavor, "shop", "t");
    EXPECT_EQ(q.expiry.has_value(), c.expiry);
    EXPECT_NE(q.columns.find(c.generation), std::string::npos) << q.columns;
  }

  // Names reach the catalog as literals and SHOW INDEX as quoted identifiers.
  const MysqlStructureStatements q = mysql_structure_statements(kMysql8, "s'b", "o'ne`il");
  // In a string literal the single quote is doubled and the backtick left alone. In the SHOW INDEX
  // identifier it's the other way round, so o'ne`il is written in two ways within one load.
  EXPECT_TRUE(q.defaults.ends_with("WHERE SCHEMA_NAME = 's''b'")) << q.defaults;
  EXPECT_NE(q.options.find("T.TABLE_SCHEMA = 's''b' AND T.TABLE_NAME = 'o''ne`il'"),
            std::string::npos)
      << q.options;
  EXPECT_EQ(q.indexes, "SHOW INDEX FROM `s'b`.`o'ne``il`");

  // Without a table there is nothing to read from it, so these statements are empty, and expiry is
  // absent although the same flavor has it with a table.
  const MysqlStructureStatements none = mysql_structure_statements(kMysql8, "shop", std::nullopt);
  EXPECT_FALSE(none.expiry.has_value());
  EXPECT_TRUE(none.options.empty() && none.columns.empty() && none.indexes.empty());
}

TEST(DdlReadOthers, ObjectReferences) {
  struct Case {
    std::string table, mssql, postgres;
  };
  // The name splits at its first dot, and only if there is text on both sides: a.b.c is b.c in
  // schema a, while .x and x. are whole names in the default schema. Quoting runs in two layers,
  // first as an identifier (a]b to [a]]b]), then as a string literal (o'neil to o''neil).
  const std::vector<Case> cases = {
      {"orders", "N'[dbo].[orders]'", "to_regclass('\"public\".\"orders\"')"},
      {"sales.orders", "N'[sales].[orders]'", "to_regclass('\"sales\".\"orders\"')"},
      {"o'neil", "N'[dbo].[o''neil]'", "to_regclass('\"public\".\"o''neil\"')"},
      {"a]b", "N'[dbo].[a]]b]'", "to_regclass('\"public\".\"a]b\"')"},
      {"a\"b", "N'[dbo].[a\"b]'", "to_regclass('\"public\".\"a\"\"b\"')"},
      {".x", "N'[dbo].[.x]'", "to_regclass('\"public\".\".x\"')"},
      {"x.", "N'[dbo].[x.]'", "to_regclass('\"public\".\"x.\"')"},
      {"a.b.c", "N'[a].[b.c]'", "to_regclass('\"a\".\"b.c\"')"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mssql_table_object_literal(c.table), c.mssql) << c.table;
    EXPECT_EQ(postgres_table_oid(c.table), c.postgres) << c.table;
  }
}

TEST(DdlReadOthers, SqlServerDefaults) {
  // The outer parentheses are peeled off only while they enclose the whole text: ((0)) gives 0,
  // but ([a]+(1)) keeps its inner pair. A parenthesis inside quotes doesn't count, so ('(x') gives
  // (x. What is left is a number, a string, NULL in either case, or an expression.
  const std::vector<std::pair<std::string, ColumnDefault>> cases = {
      {"((0))", ColumnDefault::literal("0")},
      {"('abc')", ColumnDefault::literal("abc")},
      {"(N'it''s')", ColumnDefault::literal("it's")},
      {"((-1.5))", ColumnDefault::literal("-1.5")},
      {"(getdate())", ColumnDefault::expression("getdate()")},
      {"(NULL)", ColumnDefault::null()},
      {"(null)", ColumnDefault::null()},
      {"([a]+(1))", ColumnDefault::expression("[a]+(1)")},
      {"('(x')", ColumnDefault::literal("(x")},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(mssql_parse_column_default(text), want) << text;
  EXPECT_EQ(table_not_found_in("sales.orders", "shop"), "Table sales.orders not found in shop");
}

}  // namespace
