// The MySQL dialect's texts: types, column clauses, keys and foreign keys,
// CREATE TABLE and the ALTER statements between two definitions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ddl/dialect.h"
#include "core/ddl/mysql.h"
#include "core/ddl/table_def.h"

using namespace quarn::core;
using namespace quarn::core::ddl;
using Strings = std::vector<std::string>;

namespace {

// Pins the exact SQL text the MySQL dialect returns for given definitions, comparing strings and
// needing no server. Types are parsed from text, placed into columns, keys and tables built in
// memory, and then written back as clauses, CREATE TABLE or ALTER statements. The ALTER tests copy
// a loaded definition, edit the copy and compare the returned list of statements, where both the
// order of statements and the order of clauses inside them count. An element with a loaded name is
// paired with its loaded counterpart, and one without it is new. The server flavor passed in
// decides between spellings that differ by product and version.
const ServerFlavor kMySql80{FlavorKind::MySql, 8, 0, 36};
const ServerFlavor kMySql57{FlavorKind::MySql, 5, 7, 44};
const ServerFlavor kMySql56{FlavorKind::MySql, 5, 6, 51};
const ServerFlavor kMaria1011{FlavorKind::MariaDb, 10, 11, 6};
const ServerFlavor kMaria106{FlavorKind::MariaDb, 10, 6, 12};
// This and the next constant sit on either side of a boundary: at 10.5.2 the writer starts using
// RENAME COLUMN and RENAME INDEX, while 10.5.1 still rebuilds a renamed index.
const ServerFlavor kMaria1052{FlavorKind::MariaDb, 10, 5, 2};
const ServerFlavor kMaria1051{FlavorKind::MariaDb, 10, 5, 1};
const ServerFlavor kMaria104{FlavorKind::MariaDb, 10, 4, 30};
// Old enough that a stored generated column is spelled PERSISTENT; from 10.2 the tests expect
// STORED.
const ServerFlavor kMaria101{FlavorKind::MariaDb, 10, 1, 48};

// Parsing is lenient and writing is normalising, so the two texts of a case often differ. Input
// that cannot be understood loses the bad part and still yields a type.
TEST(MysqlTypes, ParseAndWrite) {
  struct Case {
    const char* text;
    const char* written;  // type_sql of the parse
  };
  // Aliases become one canonical name, and a missing closing parenthesis is tolerated. A length
  // that is negative, not a number, or too large is dropped: 4294967296 is 2^32, one more than 32
  // bits hold. Quotes are respected while looking for the closing parenthesis, so 'a)' does not
  // end the list early. Text after the type that does not belong to it, such as a character set,
  // is left out.
  const Case cases[] = {
      {"int(11) unsigned zerofill", "INT(11) UNSIGNED ZEROFILL"},
      {"Double Precision(10, 2)", "DOUBLE(10,2)"},
      {"numeric(8)", "DECIMAL(8)"},
      {"BOOLEAN", "TINYINT(1)"},
      {"bool(3)", "TINYINT(3)"},
      {"varchar(255", "VARCHAR(255)"},
      {"enum('a)','b''c')", "ENUM('a)','b''c')"},
      {"decimal(x,2)", "DECIMAL"},
      {"char(-1)", "CHAR"},
      {"char(4294967296)", "CHAR"},
      {"bigint unsigned(20)", "BIGINT UNSIGNED(20)"},
      {"  integer  ", "INT"},
      {"double precision", "DOUBLE"},
      {"text(100)", "TEXT"},
      {"set('x','y')", "SET('x','y')"},
      {"datetime(0)", "DATETIME(0)"},
      {"varchar(20) CHARACTER SET utf8mb4", "VARCHAR(20)"},
      {"varchar(10) unsigned", "VARCHAR(10)"},
      {"int4(5) unsigned zerofill", "INT4(5) UNSIGNED ZEROFILL"},
      {"enum('a\\'b')", "ENUM('a''b')"},
  };
  // The input is streamed into the assertion because two inputs can give the same text, so the
  // output alone would not tell which case failed.
  for (const Case& c : cases)
    EXPECT_EQ(mysql_type_sql(mysql_parse_type(c.text)), c.written) << c.text;

  // With the attribute written before the parenthesis, everything up to it becomes the name. The
  // flag therefore stays false, and the writer does not add UNSIGNED a second time.
  const TypeSpec bu = mysql_parse_type("bigint unsigned(20)");
  EXPECT_EQ(bu.name, "BIGINT UNSIGNED");
  EXPECT_FALSE(bu.unsigned_);
  // The spec keeps the scale although the length is missing; it is the written form that drops it,
  // since DECIMAL cannot take a scale without a precision before it.
  const TypeSpec d = mysql_parse_type("decimal(x,2)");
  EXPECT_FALSE(d.length);
  EXPECT_EQ(d.scale, 2u);
  const TypeSpec z = mysql_parse_type("int zerofill");
  EXPECT_TRUE(z.zerofill);
  EXPECT_FALSE(z.unsigned_);  // ZEROFILL does not imply UNSIGNED here
  // Values are held unescaped, so the doubled quote in b''c is one character here and is doubled
  // again on writing.
  EXPECT_EQ(mysql_parse_type("enum('a)','b''c')").values, (Strings{"a)", "b'c"}));
}

// The counts pin the catalogue's size, so adding a type, group, row format or index kind means
// changing the matching number here.
TEST(MysqlTypes, CatalogueAndSupport) {
  const DdlDialect& d = mysql_dialect();
  EXPECT_EQ(d.name(), "MySQL");
  EXPECT_EQ(d.types().size(), 40u);
  // Compares pointers: both spellings must find the same catalogue entry, not two equal ones.
  EXPECT_EQ(d.type_info("varchar"), d.type_info("VARCHAR"));
  EXPECT_EQ(d.type_info("VarChar")->name, "VARCHAR");
  // Lookup ignores case but does not trim, and an unknown name gives null. The parser accepts int4
  // all the same, so a parsed type need not have a catalogue entry.
  EXPECT_EQ(d.type_info(" VARCHAR"), nullptr);
  EXPECT_EQ(d.type_info("int4"), nullptr);
  EXPECT_EQ(d.type_groups().size(), 13u);
  EXPECT_EQ(d.type_groups().back(), TypeGroup::Other);
  EXPECT_EQ(d.quote_ident(""), "``");
  EXPECT_EQ(d.quote_ident("a`b"), "`a``b`");
  // The driver lookup hands out the same dialect object, not another instance.
  EXPECT_EQ(ddl_dialect(Driver::MySQL), &d);
  EXPECT_EQ(type_group_label(TypeGroup::EnumSet), "Enum & set");
  EXPECT_EQ(type_group_label(TypeGroup::DateTime), "Date & time");
  EXPECT_EQ(type_group_label(d.type_info("UUID")->group), "Other");
  EXPECT_EQ(d.fk_actions().front(), "RESTRICT");
  EXPECT_EQ(d.row_formats().size(), 6u);
  // The first choice is the empty one, which stands for no explicit row format.
  EXPECT_EQ(d.row_formats().front(), "");
  EXPECT_EQ(d.index_kinds().size(), 5u);
  const ColumnDef fresh = d.new_column("c");
  EXPECT_EQ(mysql_column_sql(fresh, kMySql80), "`c` VARCHAR(255) NULL");
  EXPECT_FALSE(fresh.loaded_name);

  const TypeInfo& uuid = *d.type_info("UUID");
  const TypeInfo& json = *d.type_info("JSON");
  // UUID needs MariaDB 10.7 or later. 10.6.12 fails on the minor number despite its high patch,
  // 11.0 passes on the major number alone, and no MySQL version qualifies.
  EXPECT_FALSE(d.type_supported(uuid, kMaria106));
  EXPECT_FALSE(d.type_supported(uuid, kMySql80));
  EXPECT_TRUE(d.type_supported(uuid, {FlavorKind::MariaDb, 10, 7, 0}));
  EXPECT_TRUE(d.type_supported(uuid, {FlavorKind::MariaDb, 11, 0, 0}));
  EXPECT_TRUE(d.type_supported(*d.type_info("INET4"), {FlavorKind::MariaDb, 10, 10, 0}));
  // Version parts are compared as numbers: 10.9.9 is below 10.10.0, although as text "9" would
  // sort after "10".
  EXPECT_FALSE(d.type_supported(*d.type_info("INET4"), {FlavorKind::MariaDb, 10, 9, 9}));
  // For MySQL the patch number matters too, since JSON starts at 5.7.8.
  EXPECT_FALSE(d.type_supported(json, {FlavorKind::MySql, 5, 7, 7}));
  EXPECT_TRUE(d.type_supported(json, {FlavorKind::MySql, 5, 7, 8}));
  EXPECT_TRUE(d.type_supported(json, kMySql80));
  EXPECT_TRUE(d.type_supported(json, {FlavorKind::MariaDb, 10, 0, 0}));
}

// Builds a column from a name and type text, with a fresh id. The loaded name stays unset, so the
// ALTER writer takes the column for a new one until a test sets it.
ColumnDef col(std::string name, std::string type_text, bool nullable = true) {
  ColumnDef c;
  c.id = next_object_id();
  c.name = std::move(name);
  c.type = mysql_parse_type(type_text);
  c.nullable = nullable;
  return c;
}

// Works on its own copy of the column and returns it, so calls can be nested inside a case table.
ColumnDef with_default(ColumnDef c, ColumnDefault d) {
  c.default_ = std::move(d);
  return c;
}

// How a default is written depends on both its kind and the column's type. A literal stays bare
// where the type takes it as a number and is quoted otherwise; an expression is put in parentheses
// unless it already has them or is just the current time.
TEST(MysqlColumnSql, Defaults) {
  using D = ColumnDefault;
  struct Case {
    ColumnDef column;
    const char* sql;
  };
  ColumnDef email = with_default(col("email", "varchar(100)"), D::literal("n/a"));
  email.charset = "utf8mb4";
  email.comment = "it's";
  ColumnDef stamp = with_default(col("at", "datetime(3)", false), D::current_timestamp());
  stamp.on_update_current_timestamp = true;
  // A precision of 0 is written on the type but not repeated after CURRENT_TIMESTAMP, unlike the
  // precision 3 above.
  ColumnDef stamp0 = with_default(col("at", "datetime(0)", false), D::current_timestamp());
  stamp0.on_update_current_timestamp = true;
  ColumnDef id = col("id", "bigint unsigned", false);
  id.auto_increment = true;
  // A character set on a numeric column is ignored when writing, because the clause belongs to
  // text types.
  ColumnDef int_cs = col("n", "int");
  int_cs.charset = "utf8mb4";
  ColumnDef hidden = col("h", "int");
  hidden.invisible = true;
  // Some cases guard narrow edges. " 1.50 " is trimmed but keeps its last zero, so it is not
  // reformatted as a number. "inf" and "nan" are quoted, though a number parser may accept them.
  // "(a) + (b)" starts and ends with parentheses that do not match each other, so it gets an outer
  // pair. A null default on a NOT NULL column is written as given.
  const Case cases[] = {
      {email, "`email` VARCHAR(100) CHARACTER SET utf8mb4 NULL DEFAULT 'n/a' COMMENT 'it''s'"},
      {col("a", "int"), "`a` INT NULL"},
      {with_default(col("a", "int", false), D::null()), "`a` INT NOT NULL DEFAULT NULL"},
      {with_default(col("a", "int"), D::literal("42")), "`a` INT NULL DEFAULT 42"},
      {with_default(col("a", "int"), D::literal("abc")), "`a` INT NULL DEFAULT 'abc'"},
      {with_default(col("a", "decimal(5,2)"), D::literal(" 1.50 ")),
       "`a` DECIMAL(5,2) NULL DEFAULT 1.50"},
      {with_default(col("a", "double"), D::literal("inf")), "`a` DOUBLE NULL DEFAULT 'inf'"},
      {with_default(col("a", "double"), D::literal("nan")), "`a` DOUBLE NULL DEFAULT 'nan'"},
      {with_default(col("a", "bit(8)"), D::literal("b'1010'")), "`a` BIT(8) NULL DEFAULT b'1010'"},
      {with_default(col("a", "bit(8)"), D::literal("-5")), "`a` BIT(8) NULL DEFAULT -5"},
      {with_default(col("a", "bit(8)"), D::literal("5a")), "`a` BIT(8) NULL DEFAULT '5a'"},
      {stamp,
       "`at` DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3) ON UPDATE CURRENT_TIMESTAMP(3)"},
      {stamp0, "`at` DATETIME(0) NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP"},
      {with_default(col("a", "datetime"), D::expression("now()")),
       "`a` DATETIME NULL DEFAULT now()"},
      {with_default(col("a", "int"), D::expression("(a + b)")), "`a` INT NULL DEFAULT (a + b)"},
      {with_default(col("a", "int"), D::expression("a + b")), "`a` INT NULL DEFAULT (a + b)"},
      {with_default(col("a", "int"), D::expression("(a) + (b)")),
       "`a` INT NULL DEFAULT ((a) + (b))"},
      {with_default(col("a", "int"), D::expression("")), "`a` INT NULL DEFAULT ()"},
      // The current time with more after it is an expression of its own.
      {with_default(col("a", "datetime"), D::expression("NOW() + INTERVAL 1 DAY")),
       "`a` DATETIME NULL DEFAULT (NOW() + INTERVAL 1 DAY)"},
      {id, "`id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT"},
      {int_cs, "`n` INT NULL"},
      {hidden, "`h` INT NULL INVISIBLE"},
      {with_default(col("s", "varchar(5)"), D::literal("a\nb\\")),
       "`s` VARCHAR(5) NULL DEFAULT 'a\\nb\\\\'"},
  };
  for (const Case& c : cases) EXPECT_EQ(mysql_column_sql(c.column, kMySql80), c.sql);
}

// A generated column is written without its default or AUTO_INCREMENT, even when both are set, and
// its expression is trimmed before it goes into the parentheses.
TEST(MysqlColumnSql, GeneratedStorageByFlavour) {
  ColumnDef g = with_default(col("g", "int"), ColumnDefault::literal("1"));
  g.auto_increment = true;
  g.generated = GeneratedColumn{" a + 1 ", true};
  EXPECT_EQ(mysql_column_sql(g, kMySql57), "`g` INT GENERATED ALWAYS AS (a + 1) STORED NULL");
  // MariaDB takes no nullability after the storage keyword.
  EXPECT_EQ(mysql_column_sql(g, {FlavorKind::MariaDb, 10, 2, 0}),
            "`g` INT GENERATED ALWAYS AS (a + 1) STORED");
  EXPECT_EQ(mysql_column_sql(g, {FlavorKind::MariaDb, 11, 4, 0}),
            "`g` INT GENERATED ALWAYS AS (a + 1) STORED");
  EXPECT_EQ(mysql_column_sql(g, kMaria101), "`g` INT GENERATED ALWAYS AS (a + 1) PERSISTENT");
  // The minor number 5 is above the 2 of the 10.2 boundary, so this case fails if the major number
  // is not compared first.
  EXPECT_EQ(mysql_column_sql(g, {FlavorKind::MariaDb, 5, 5, 0}),
            "`g` INT GENERATED ALWAYS AS (a + 1) PERSISTENT");
  g.generated->stored = false;
  // NOT NULL shows up for MySQL but is left out for MariaDB, just as NULL was above.
  g.nullable = false;
  EXPECT_EQ(mysql_column_sql(g, kMaria101), "`g` INT GENERATED ALWAYS AS (a + 1) VIRTUAL");
  EXPECT_EQ(mysql_column_sql(g, kMySql80), "`g` INT GENERATED ALWAYS AS (a + 1) VIRTUAL NOT NULL");
}

TEST(MysqlClauses, KeysAndForeignKeys) {
  IndexDef ix = new_index_def("ix", IndexKind::Index, {"a"});
  // The parts cover three shapes: a plain column, a column with a prefix length in descending
  // order, and an expression with an empty column name. The expression is trimmed and gets its own
  // parentheses.
  ix.parts.push_back(IndexPart{"b", "", 10u, true});
  ix.parts.push_back(IndexPart{"", " lower(c) ", std::nullopt, false});
  ix.using_ = "btree";
  ix.comment = "c'";
  // The same flag has two spellings: INVISIBLE for MySQL and IGNORED for MariaDB.
  ix.visible = false;
  EXPECT_EQ(mysql_key_clause(ix, kMySql80),
            "KEY `ix` (`a`, `b`(10) DESC, (lower(c))) USING BTREE COMMENT 'c''' INVISIBLE");
  EXPECT_EQ(mysql_key_clause(ix, kMaria1011),
            "KEY `ix` (`a`, `b`(10) DESC, (lower(c))) USING BTREE COMMENT 'c''' IGNORED");
  IndexDef ft = new_index_def("ft", IndexKind::Fulltext, {"t"});
  // An index method set on a fulltext key is dropped from the clause.
  ft.using_ = "BTREE";
  EXPECT_EQ(mysql_key_clause(ft, kMySql80), "FULLTEXT KEY `ft` (`t`)");
  IndexDef pk = new_index_def("", IndexKind::Primary, {"id"});
  // A primary key is written without the visibility option, even when its flag is off.
  pk.visible = false;
  EXPECT_EQ(mysql_key_clause(pk, kMaria1011), "PRIMARY KEY (`id`)");
  EXPECT_EQ(mysql_key_clause(new_index_def("u`q", IndexKind::Unique, {"a"}), kMySql80),
            "UNIQUE KEY `u``q` (`a`)");
  EXPECT_EQ(mysql_key_clause(new_index_def("sp", IndexKind::Spatial, {"g"}), kMySql80),
            "SPATIAL KEY `sp` (`g`)");

  ForeignKeyDef fk = new_foreign_key("fk", {"a", "b"}, "p", {"x", "y"});
  // An empty action is written out as RESTRICT, and a lower-case one is upper-cased.
  fk.on_delete = "";
  fk.on_update = "cascade";
  // The referenced schema is compared with the table's own ignoring case, so SHOP counts as shop
  // and the parent table stays unqualified.
  fk.ref_schema = "SHOP";
  EXPECT_EQ(mysql_fk_clause(fk, "shop"),
            "CONSTRAINT `fk` FOREIGN KEY (`a`, `b`) REFERENCES `p` (`x`, `y`) ON DELETE RESTRICT "
            "ON UPDATE CASCADE");
  fk.ref_schema = "other";
  // Without a name the whole CONSTRAINT part is left out, which leaves naming to the server.
  fk.name = "";
  EXPECT_EQ(mysql_fk_clause(fk, "shop"),
            "FOREIGN KEY (`a`, `b`) REFERENCES `other`.`p` (`x`, `y`) ON DELETE RESTRICT ON UPDATE "
            "CASCADE");
  EXPECT_EQ(drop_key_clause(pk), "DROP PRIMARY KEY");
}

// Checks the template for a new table and how its engine, character set and collation follow from
// what the server offers.
TEST(MysqlCreateTable, TemplateLayout) {
  ServerChoices choices;
  // InnoDB is listed second so that simply taking the first engine would fail the test.
  choices.engines = {{"MyISAM", "YES", ""}, {"InnoDB", "DEFAULT", ""}};
  const TableDef t = mysql_new_table("app", choices);
  EXPECT_FALSE(t.loaded_name);
  EXPECT_EQ(mysql_create_table_sql(t, kMaria1011),
            "CREATE TABLE `app`.`new_table` (\n"
            "  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,\n"
            "  `name` VARCHAR(255) NULL,\n"
            "  `created_at` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
            "  `updated_at` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE "
            "CURRENT_TIMESTAMP,\n"
            "  PRIMARY KEY (`id`)\n"
            ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  // Fresh ids for every element.
  EXPECT_LT(t.columns[0].id, t.columns[3].id);
  // Ids rise in the order of creation, and columns and indexes draw on one sequence, so an id does
  // not repeat between the two lists.
  EXPECT_LT(t.columns[3].id, t.indexes[0].id);

  ServerChoices no_innodb;
  // An engine listed with support "NO" is passed over, and the server's default engine is used
  // instead of InnoDB.
  no_innodb.engines = {{"InnoDB", "NO", ""}, {"Aria", "DEFAULT", ""}};
  no_innodb.default_engine = "Aria";
  no_innodb.default_charset = "latin1";
  no_innodb.default_collation = "latin1_bin";
  const TableDef a = mysql_new_table("x", no_innodb);
  EXPECT_EQ(a.engine, "Aria");
  EXPECT_EQ(a.charset, "latin1");
  EXPECT_EQ(a.collation, "latin1_bin");
}

// The primary key is written ahead of the other keys although it is second in the list; the others
// keep their order. An empty schema leaves the table name unqualified, and options not set add
// nothing after the closing parenthesis.
TEST(MysqlCreateTable, PrimaryFirstOptionsAndNoOptions) {
  TableDef t;
  t.schema = "";
  t.name = "t";
  t.columns = {col("id", "int", false), col("a", "int"), col("b", "int")};
  t.indexes = {new_index_def("idx_a", IndexKind::Index, {"a"}),
               new_index_def("", IndexKind::Primary, {"id"}),
               new_index_def("uq_b", IndexKind::Unique, {"b"})};
  EXPECT_EQ(mysql_create_table_sql(t, kMySql80),
            "CREATE TABLE `t` (\n  `id` INT NOT NULL,\n  `a` INT NULL,\n  `b` INT NULL,\n"
            "  PRIMARY KEY (`id`),\n  KEY `idx_a` (`a`),\n  UNIQUE KEY `uq_b` (`b`)\n)");
  t.row_format = "dynamic";
  // 1 is where numbering starts anyway, so CREATE TABLE leaves it out; the value 2 further down is
  // written.
  t.auto_increment = 1;
  t.comment = "c";
  t.collation = "utf8mb4_bin";
  EXPECT_TRUE(mysql_create_table_sql(t, kMySql80)
                  .ends_with("\n) COLLATE=utf8mb4_bin ROW_FORMAT=DYNAMIC COMMENT='c'"));
  t.auto_increment = 2;
  EXPECT_NE(mysql_create_table_sql(t, kMySql80).find(" AUTO_INCREMENT=2 "), std::string::npos);
}

// A definition as a catalog reader gives it: every loaded name set.
TableDef loaded_items() {
  TableDef t;
  t.schema = "shop";
  t.name = "items";
  t.loaded_name = "items";
  ColumnDef id = col("id", "int", false);
  id.auto_increment = true;
  t.columns = {id, col("name", "varchar(50)"), col("price", "decimal(10,2)")};
  t.indexes = {new_index_def("", IndexKind::Primary, {"id"}),
               new_index_def("idx_name", IndexKind::Index, {"name"})};
  // Must run after the lists are filled. The primary key's name is empty, so its loaded name is
  // set but empty: being set is what marks it as loaded.
  for (ColumnDef& c : t.columns) c.loaded_name = c.name;
  for (IndexDef& i : t.indexes) i.loaded_name = i.name;
  t.engine = "InnoDB";
  t.charset = "utf8mb4";
  t.collation = "utf8mb4_general_ci";
  return t;
}

// Several edits to one table end up in a single statement, with drops first, then changes, then
// additions.
TEST(MysqlAlter, ThePartsExample) {
  const TableDef loaded = loaded_items();
  TableDef edited = loaded;
  // The index idx_name covers this column, yet the expected statement has no index clause:
  // following a column rename is not a change to the index.
  rename_column(edited, edited.columns[1].id, "title");
  // With a type change on top of the rename, even servers that know RENAME COLUMN get one CHANGE
  // COLUMN carrying the full definition.
  edited.columns[1].type.length = 100;
  remove_column(edited, edited.columns[2].id);
  ColumnDef stock = with_default(col("stock", "int", false), ColumnDefault::literal("0"));
  edited.columns.push_back(stock);
  const Strings want = {
      "ALTER TABLE `shop`.`items`\n"
      "  DROP COLUMN `price`,\n"
      "  CHANGE COLUMN `name` `title` VARCHAR(100) NULL,\n"
      "  ADD COLUMN `stock` INT NOT NULL DEFAULT 0"};
  EXPECT_EQ(mysql_alter_sql(loaded, edited, kMySql80), want);
  EXPECT_EQ(mysql_alter_sql(loaded, edited, kMaria1011), want);
  // Equal definitions give an empty list, not an ALTER TABLE without clauses.
  EXPECT_EQ(mysql_alter_sql(loaded, loaded, kMySql80), Strings{});
}

// Five plain INT columns marked as loaded, c1 to c5, with no keys or options, so that each clause
// in a result comes from the edit under test.
TableDef five_columns() {
  TableDef t;
  t.schema = "d";
  t.name = "t";
  t.loaded_name = "t";
  for (int i = 1; i <= 5; ++i) {
    ColumnDef c = col("c" + std::to_string(i), "int");
    c.loaded_name = c.name;
    t.columns.push_back(c);
  }
  return t;
}

// Columns whose relative order survives are left alone, and the fewest possible moves are written.
TEST(MysqlAlter, ColumnOrderWritesOnlyTheMovedColumn) {
  const TableDef loaded = five_columns();
  TableDef edited = loaded;
  // Turns c1 c2 c3 c4 c5 into c5 c1 c2 c3 c4. The first four still follow each other, so moving c5
  // is enough.
  std::rotate(edited.columns.begin(), edited.columns.begin() + 4, edited.columns.end());
  EXPECT_EQ(mysql_alter_sql(loaded, edited, kMaria1011),
            Strings{"ALTER TABLE `d`.`t`\n  MODIFY COLUMN `c5` INT NULL FIRST"});
  // The loaded name is still c5, which keeps the pairing. Since RENAME COLUMN cannot move a
  // column, the rename and the position share one CHANGE COLUMN.
  edited.columns[0].name = "five";
  EXPECT_EQ(mysql_alter_sql(loaded, edited, kMaria1011),
            Strings{"ALTER TABLE `d`.`t`\n  CHANGE COLUMN `c5` `five` INT NULL FIRST"});

  TableDef swapped = loaded;
  swapped.columns.resize(3);
  // The copy has to be taken before the swap, as it serves as the loaded side.
  TableDef three = swapped;
  // For c2 c1 c3 a move of either c1 or c2 would do; the writer keeps c1 and c3 and moves c2.
  std::swap(swapped.columns[0], swapped.columns[1]);
  EXPECT_EQ(mysql_alter_sql(three, swapped, kMaria1011),
            Strings{"ALTER TABLE `d`.`t`\n  MODIFY COLUMN `c2` INT NULL FIRST"});

  TableDef added = three;
  // Inserting the middle column before the first one gives first, c1, mid, c2, c3, last. The final
  // column needs no position, because ADD COLUMN appends.
  added.columns.insert(added.columns.begin() + 1, col("mid", "int"));
  added.columns.insert(added.columns.begin(), col("first", "int"));
  added.columns.push_back(col("last", "int"));
  EXPECT_EQ(mysql_alter_sql(three, added, kMaria1011),
            Strings{"ALTER TABLE `d`.`t`\n  ADD COLUMN `first` INT NULL FIRST,\n"
                    "  ADD COLUMN `mid` INT NULL AFTER `c1`,\n  ADD COLUMN `last` INT NULL"});
}

// Uses the short rename forms where the server has them. Elsewhere a column is renamed by CHANGE
// COLUMN, which must repeat its definition, and an index is dropped and added again.
TEST(MysqlAlter, RenamesByServerVersion) {
  const TableDef loaded = five_columns();
  TableDef edited = loaded;
  edited.columns[1].name = "two";
  struct Case {
    ServerFlavor flavor;
    const char* clause;
  };
  const Case cases[] = {
      {kMySql80, "RENAME COLUMN `c2` TO `two`"},
      {kMaria1052, "RENAME COLUMN `c2` TO `two`"},
      {kMySql57, "CHANGE COLUMN `c2` `two` INT NULL"},
      {kMaria104, "CHANGE COLUMN `c2` `two` INT NULL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mysql_alter_sql(loaded, edited, c.flavor),
              Strings{std::string("ALTER TABLE `d`.`t`\n  ") + c.clause});
  }

  TableDef with_index = loaded;
  with_index.indexes.push_back(new_index_def("ix", IndexKind::Index, {"c1"}));
  with_index.indexes.back().loaded_name = "ix";
  TableDef renamed_ix = with_index;
  renamed_ix.indexes[0].name = "ix2";
  const std::string rebuild = "ALTER TABLE `d`.`t`\n  DROP INDEX `ix`,\n  ADD KEY `ix2` (`c1`)";
  const std::string rename = "ALTER TABLE `d`.`t`\n  RENAME INDEX `ix` TO `ix2`";
  // Index renames have their own boundaries: MySQL rebuilds at 5.6 and renames at 5.7, MariaDB
  // rebuilds at 10.5.1 and renames at 10.5.2.
  EXPECT_EQ(mysql_alter_sql(with_index, renamed_ix, kMySql56), Strings{rebuild});
  EXPECT_EQ(mysql_alter_sql(with_index, renamed_ix, kMySql57), Strings{rename});
  EXPECT_EQ(mysql_alter_sql(with_index, renamed_ix, kMaria1051), Strings{rebuild});
  EXPECT_EQ(mysql_alter_sql(with_index, renamed_ix, kMaria1052), Strings{rename});

  TableDef hidden = with_index;
  // A change of visibility alone is done in place on these newer servers, without rebuilding the
  // index.
  hidden.indexes[0].visible = false;
  EXPECT_EQ(mysql_alter_sql(with_index, hidden, kMySql80),
            Strings{"ALTER TABLE `d`.`t`\n  ALTER INDEX `ix` INVISIBLE"});
  EXPECT_EQ(mysql_alter_sql(with_index, hidden, kMaria106),
            Strings{"ALTER TABLE `d`.`t`\n  ALTER INDEX `ix` IGNORED"});
  // Swapping the two arguments tests the way back, from hidden to visible.
  EXPECT_EQ(mysql_alter_sql(hidden, with_index, kMaria106),
            Strings{"ALTER TABLE `d`.`t`\n  ALTER INDEX `ix` NOT IGNORED"});
  EXPECT_EQ(mysql_alter_sql(with_index, hidden, kMySql57),
            Strings{"ALTER TABLE `d`.`t`\n  DROP INDEX `ix`,\n  ADD KEY `ix` (`c1`) INVISIBLE"});

  // An index whose column is renamed is otherwise unchanged.
  TableDef col_renamed = with_index;
  rename_column(col_renamed, col_renamed.columns[0].id, "one");
  EXPECT_EQ(mysql_alter_sql(with_index, col_renamed, kMaria1011),
            Strings{"ALTER TABLE `d`.`t`\n  RENAME COLUMN `c1` TO `one`"});

  // The primary key is always rebuilt.
  TableDef pk = loaded;
  pk.indexes.push_back(new_index_def("", IndexKind::Primary, {"c1"}));
  // Here the loaded name is PRIMARY while the definition's own name is empty; the rebuild finds
  // the key by its kind and writes neither name.
  pk.indexes.back().loaded_name = "PRIMARY";
  TableDef pk_named = pk;
  pk_named.indexes[0].name = "pk";
  EXPECT_EQ(mysql_alter_sql(pk, pk_named, kMySql80),
            Strings{"ALTER TABLE `d`.`t`\n  DROP PRIMARY KEY,\n  ADD PRIMARY KEY (`c1`)"});
}

// A foreign key that rests on a changed column or a dropped index is removed first and added back
// last, so the change in between is not blocked by the constraint.
TEST(MysqlAlter, ForeignKeysAroundColumnChanges) {
  TableDef loaded = five_columns();
  loaded.indexes.push_back(new_index_def("ix_c1", IndexKind::Index, {"c1"}));
  loaded.indexes.back().loaded_name = "ix_c1";
  ForeignKeyDef fk = new_foreign_key("fk", {"c1"}, "p", {"id"});
  fk.loaded_name = "fk";
  loaded.foreign_keys.push_back(fk);

  TableDef wider = loaded;
  // The key itself is the same on both sides; the new type of c1 alone causes the three
  // statements.
  wider.columns[0].type.name = "BIGINT";
  EXPECT_EQ(mysql_alter_sql(loaded, wider, kMaria1011),
            (Strings{"ALTER TABLE `d`.`t`\n  DROP FOREIGN KEY `fk`",
                     "ALTER TABLE `d`.`t`\n  MODIFY COLUMN `c1` BIGINT NULL",
                     "ALTER TABLE `d`.`t`\n  ADD CONSTRAINT `fk` FOREIGN KEY (`c1`) REFERENCES `p` "
                     "(`id`) ON DELETE RESTRICT ON UPDATE RESTRICT"}));

  TableDef no_index = loaded;
  // Dropping the index on c1 has the same effect as changing the column, hence three statements
  // again.
  no_index.indexes.clear();
  EXPECT_EQ(mysql_alter_sql(loaded, no_index, kMaria1011).size(), 3u);

  TableDef same = loaded;
  // Neither edit changes the meaning: D is the table's own schema ignoring case, and an empty
  // action equals RESTRICT.
  same.foreign_keys[0].ref_schema = "D";
  same.foreign_keys[0].on_delete = "";
  EXPECT_EQ(mysql_alter_sql(loaded, same, kMaria1011), Strings{});

  // A renamed table: the main statement addresses the old name, the
  // foreign-key statement the new one.
  TableDef moved = loaded;
  moved.name = "t2";
  // The existing key fk is untouched by the rename, so only the new one appears in the last
  // statement.
  moved.foreign_keys.push_back(new_foreign_key("fk2", {"c2"}, "p", {"id"}));
  EXPECT_EQ(mysql_alter_sql(loaded, moved, kMaria1011),
            (Strings{"ALTER TABLE `d`.`t`\n  RENAME TO `d`.`t2`",
                     "ALTER TABLE `d`.`t2`\n  ADD CONSTRAINT `fk2` FOREIGN KEY (`c2`) REFERENCES "
                     "`p` (`id`) ON DELETE RESTRICT ON UPDATE RESTRICT"}));
}

TEST(MysqlAlter, TableOptions) {
  TableDef loaded = five_columns();
  // Gives the table a text column with no character set of its own, so it inherits the table's.
  // The loaded name has to be set again because the helper leaves it unset.
  loaded.columns[1] = col("s", "varchar(10)");
  loaded.columns[1].loaded_name = "s";
  loaded.charset = "latin1";
  loaded.collation = "latin1_swedish_ci";
  loaded.auto_increment = 10;
  loaded.comment = "old";
  loaded.row_format = "COMPACT";

  TableDef edited = loaded;
  // A new table default does not convert existing data. The modified column is therefore written
  // with the old latin1 set spelled out; a bare MODIFY would take up the new default.
  edited.charset = "utf8mb4";
  edited.collation = "utf8mb4_bin";
  edited.columns[1].type.length = 20;
  EXPECT_EQ(
      mysql_alter_sql(loaded, edited, kMaria1011),
      Strings{"ALTER TABLE `d`.`t`\n"
              "  MODIFY COLUMN `s` VARCHAR(20) CHARACTER SET latin1 COLLATE latin1_swedish_ci "
              "NULL,\n"
              "  DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_bin"});
  // Now the conversion clause handles the character set, so the column is written without one and
  // the table default changes with it.
  edited.convert_charset = true;
  EXPECT_EQ(mysql_alter_sql(loaded, edited, kMaria1011),
            Strings{"ALTER TABLE `d`.`t`\n  MODIFY COLUMN `s` VARCHAR(20) NULL,\n"
                    "  CONVERT TO CHARACTER SET utf8mb4 COLLATE utf8mb4_bin"});

  TableDef opts = loaded;
  // Clearing an option still needs a clause: an empty row format becomes DEFAULT and an empty
  // comment becomes ''. The counter is equal on both sides and is left out.
  opts.row_format = "";
  opts.comment = "";
  opts.auto_increment = 10;
  opts.engine = "Aria";
  EXPECT_EQ(mysql_alter_sql(loaded, opts, kMaria1011),
            Strings{"ALTER TABLE `d`.`t`\n  ENGINE=Aria,\n  COMMENT='',\n  ROW_FORMAT=DEFAULT"});
  opts = loaded;
  // A missing counter means nothing is asked for, so no clause is written.
  opts.auto_increment.reset();
  EXPECT_EQ(mysql_alter_sql(loaded, opts, kMaria1011), Strings{});
  TableDef no_ai = loaded;
  no_ai.auto_increment.reset();
  TableDef ai1 = no_ai;
  // Unlike in CREATE TABLE, a 1 is written here, because it differs from the loaded side, which
  // has no value.
  ai1.auto_increment = 1;
  EXPECT_EQ(mysql_alter_sql(no_ai, ai1, kMaria1011),
            Strings{"ALTER TABLE `d`.`t`\n  AUTO_INCREMENT=1"});
  TableDef renamed = loaded;
  renamed.name = "u";
  EXPECT_EQ(mysql_alter_sql(loaded, renamed, kMaria1011),
            Strings{"ALTER TABLE `d`.`t`\n  RENAME TO `d`.`u`"});
}

// Editing only a column's comment leaves its default as the server has it.
TEST(MysqlAlter, CommentEditKeepsAnExpressionDefault) {
  TableDef loaded = five_columns();
  // The expression is stored without parentheses, but MODIFY COLUMN restates the whole column, so
  // the default has to come back wrapped to stay valid.
  loaded.columns[0] =
      with_default(col("due", "datetime"), ColumnDefault::expression("NOW() + INTERVAL 1 DAY"));
  loaded.columns[0].loaded_name = "due";
  TableDef edited = loaded;
  edited.columns[0].comment = "when";
  EXPECT_EQ(mysql_alter_sql(loaded, edited, kMaria1011),
            Strings{"ALTER TABLE `d`.`t`\n  MODIFY COLUMN `due` DATETIME NULL DEFAULT (NOW() + "
                    "INTERVAL 1 DAY) COMMENT 'when'"});
}

}  // namespace

namespace {

// CONVERT TO would convert a column that keeps a character set of its own;
// then the inheriting columns are converted one by one instead.
TEST(MysqlAlter, ConversionSparesColumnsWithTheirOwnCharset) {
  TableDef loaded;
  loaded.schema = "d";
  loaded.name = "t";
  loaded.loaded_name = "t";
  loaded.charset = "utf8mb4";
  loaded.collation = "utf8mb4_general_ci";
  loaded.columns = {col("s", "varchar(10)"), col("own", "varchar(10)"), col("n", "int")};
  // The character set equals the table's, but being set explicitly it counts as the column's own.
  // The expected statement thus leaves this column alone, and the INT column has nothing to
  // convert.
  loaded.columns[1].charset = "utf8mb4";
  loaded.columns[1].collation = "utf8mb4_bin";
  for (ColumnDef& c : loaded.columns) c.loaded_name = c.name;
  TableDef edited = loaded;
  edited.charset = "latin1";
  edited.collation = "latin1_bin";
  edited.convert_charset = true;
  EXPECT_EQ(
      mysql_alter_sql(loaded, edited, kMaria1011),
      Strings{"ALTER TABLE `d`.`t`\n"
              "  MODIFY COLUMN `s` VARCHAR(10) CHARACTER SET latin1 COLLATE latin1_bin NULL,\n"
              "  DEFAULT CHARACTER SET latin1 COLLATE latin1_bin"});
  // Without such columns the table is converted whole; a new column of its
  // own character set counts as one.
  ColumnDef fresh = col("x", "text");
  fresh.charset = "utf8mb4";
  TableDef only_new = loaded;
  // Removes the column with its own character set, leaving s and n, so that nothing stands in the
  // way of CONVERT TO.
  only_new.columns.erase(only_new.columns.begin() + 1);
  TableDef only_new_edited = only_new;
  only_new_edited.charset = "latin1";
  // With an empty collation no COLLATE is written, and the server picks the character set's
  // default one.
  only_new_edited.collation = "";
  only_new_edited.convert_charset = true;
  EXPECT_EQ(mysql_alter_sql(only_new, only_new_edited, kMaria1011),
            Strings{"ALTER TABLE `d`.`t`\n  CONVERT TO CHARACTER SET latin1"});
  // Adding this column flips the result: s is converted by its own MODIFY, and the table gets a
  // new default instead of CONVERT TO.
  only_new_edited.columns.push_back(fresh);
  EXPECT_EQ(mysql_alter_sql(only_new, only_new_edited, kMaria1011),
            Strings{"ALTER TABLE `d`.`t`\n"
                    "  MODIFY COLUMN `s` VARCHAR(10) CHARACTER SET latin1 NULL,\n"
                    "  ADD COLUMN `x` TEXT CHARACTER SET utf8mb4 NULL,\n"
                    "  DEFAULT CHARACTER SET latin1"});
}

}  // namespace

namespace {

// A copied index still carries the loaded name of its original: the first
// claims the loaded index, the copy is new and is added, not lost.
TEST(MysqlAlter, ACopiedIndexIsAdded) {
  TableDef loaded;
  loaded.schema = "d";
  loaded.name = "t";
  loaded.loaded_name = "t";
  loaded.columns = {col("a", "int")};
  loaded.columns[0].loaded_name = "a";
  loaded.indexes = {new_index_def("IX", IndexKind::Index, {"a"})};
  loaded.indexes[0].loaded_name = "IX";
  TableDef edited = loaded;
  edited.indexes[0].loaded_name = "ix";  // indexes pair ignoring case
  // Taken after the loaded name is changed, so both entries claim the same loaded index and list
  // order decides which one gets it.
  IndexDef copy = edited.indexes[0];
  copy.id = next_object_id();
  copy.name = "ix_copy";
  edited.indexes.push_back(copy);
  EXPECT_EQ(mysql_alter_sql(loaded, edited, kMaria1011),
            Strings{"ALTER TABLE `d`.`t`\n  ADD KEY `ix_copy` (`a`)"});
  ForeignKeyDef fk = new_foreign_key("fk", {"a"}, "p", {"id"});
  fk.loaded_name = "fk";
  loaded.foreign_keys = {fk};
  TableDef with_copy = loaded;
  // This copy keeps the original's id as well as its loaded name, and is still added as a new key.
  ForeignKeyDef fk_copy = fk;
  fk_copy.name = "fk2";
  with_copy.foreign_keys.push_back(fk_copy);
  EXPECT_EQ(mysql_alter_sql(loaded, with_copy, kMaria1011),
            Strings{"ALTER TABLE `d`.`t`\n  ADD CONSTRAINT `fk2` FOREIGN KEY (`a`) REFERENCES `p` "
                    "(`id`) ON DELETE RESTRICT ON UPDATE RESTRICT"});
}

}  // namespace

namespace {

// A table rename runs on its own, after the other changes and before the
// foreign keys are added under the new name.
TEST(MysqlAlter, TableRenameIsItsOwnStatement) {
  TableDef loaded;
  loaded.schema = "d";
  loaded.name = "t";
  loaded.loaded_name = "t";
  loaded.columns = {col("a", "int")};
  loaded.columns[0].loaded_name = "a";
  TableDef edited = loaded;
  edited.name = "u";
  // The column is an INT, so the conversion needs no column clause and stands alone in the first
  // statement.
  edited.charset = "latin1";
  edited.convert_charset = true;
  edited.foreign_keys.push_back(new_foreign_key("fk", {"a"}, "p", {"id"}));
  // The first two statements address the table by its old name, because the rename has not run
  // yet; the third must use the new one.
  EXPECT_EQ(mysql_alter_sql(loaded, edited, kMaria1011),
            (Strings{"ALTER TABLE `d`.`t`\n  CONVERT TO CHARACTER SET latin1",
                     "ALTER TABLE `d`.`t`\n  RENAME TO `d`.`u`",
                     "ALTER TABLE `d`.`u`\n  ADD CONSTRAINT `fk` FOREIGN KEY (`a`) REFERENCES `p` "
                     "(`id`) ON DELETE RESTRICT ON UPDATE RESTRICT"}));
}

}  // namespace
