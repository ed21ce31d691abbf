// The MySQL checks: what each rule finds, in the order found, and the edits
// that the ALTER statements can't express.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ddl/mysql.h"
#include "core/ddl/table_def.h"

using namespace quarn::core::ddl;
using Strings = std::vector<std::string>;

namespace {

// 8.0.17 and 8.0.16 lie on the two sides of the deprecation warnings. The MariaDB flavor serves
// most cases that aren't about a version, as it draws none of those warnings.
const ServerFlavor kMySql8017{FlavorKind::MySql, 8, 0, 17};
const ServerFlavor kMySql8016{FlavorKind::MySql, 8, 0, 16};
const ServerFlavor kMySql57{FlavorKind::MySql, 5, 7, 40};
const ServerFlavor kMaria1011{FlavorKind::MariaDb, 10, 11, 0};

// Reads the type from SQL text, so "int unsigned" or "enum('a','A')" sets the flags and values as
// well. Columns are nullable unless told otherwise, which adds a byte to the row size and matters
// for primary keys.
ColumnDef col(std::string name, std::string type_text, bool nullable = true) {
  ColumnDef c;
  c.id = next_object_id();
  c.name = std::move(name);
  c.type = mysql_parse_type(type_text);
  c.nullable = nullable;
  return c;
}

// The lists of engines, character sets and collations stay empty, so names can't be looked up in
// them. The default utf8mb4 takes 4 bytes a character, which the length and key sums below build
// on.
ServerChoices choices(ServerFlavor f) {
  ServerChoices c;
  c.flavor = f;
  c.default_charset = "utf8mb4";
  return c;
}

// The messages of a table with these columns (warnings marked "w: ").
Strings messages(const TableDef& t, const ServerChoices& c, const SchemaModel* model = nullptr,
                 const TableDef* loaded = nullptr) {
  // Keeps the order of mysql_validate, with errors and warnings mixed as they come, so the tests
  // pin the sequence as well as the texts.
  Strings out;
  for (const DdlIssue& i : mysql_validate(t, ValidateContext{c, model, loaded})) {
    out.push_back((i.warning ? "w: " : "") + i.message);
  }
  return out;
}

// The names "db" and "t" are relied on further down: a foreign key to t is a self-reference, and
// the catalog model uses db. Engine, character set and row format stay unset, and the checks then
// apply the InnoDB limits.
TableDef table_of(std::vector<ColumnDef> columns) {
  TableDef t;
  t.schema = "db";
  t.name = "t";
  t.columns = std::move(columns);
  return t;
}

// One column with the complete list of messages it must give on that server; an empty list means
// that it has to pass.
struct ColumnCase {
  ColumnDef column;
  ServerFlavor flavor;
  Strings found;
};

// Takes the column by value and returns it, so that a default can be added inside the table of
// cases.
ColumnDef def(ColumnDef c, ColumnDefault d) {
  c.default_ = std::move(d);
  return c;
}

TEST(MysqlValidate, ColumnRules) {
  using D = ColumnDefault;
  // Breaks several rules at once: a generated column with a default and AUTO_INCREMENT, and
  // without a key. The two messages about generated columns come before the two about
  // AUTO_INCREMENT.
  ColumnDef gen = def(col("g", "int"), D::literal("1"));
  gen.generated = GeneratedColumn{"a + 1", true};
  gen.auto_increment = true;
  // The flags are set by hand from here on, to get combinations apart from how type text is
  // parsed.
  ColumnDef zf = col("v", "varchar(10)");
  zf.type.zerofill = true;
  ColumnDef dec_u = col("d", "decimal(10,2)");
  dec_u.type.unsigned_ = true;
  ColumnDef int_co = col("i", "int");
  int_co.collation = "utf8mb4_bin";
  ColumnDef hidden = col("h", "int");
  hidden.invisible = true;
  // Each column stands in a table of its own, so rules for the whole table speak up too. The
  // VARCHAR cases sit right at the row limit: 16383 characters of 4 bytes are 65532, plus 2 length
  // bytes and 1 for NULL makes 65535, which fits. One character more gives 65536 + 3 = 65539, and
  // both the column rule and the row rule complain.
  const ColumnCase cases[] = {
      {col(std::string(65, 'x'), "int"), kMaria1011, {"Column names are limited to 64 characters"}},
      {col("id ", "int"), kMaria1011, {"Column names can't end with a space"}},
      {col("   ", "int"), kMaria1011, {"Column name is required"}},
      {col("a", "int4"), kMaria1011, {"Unknown type INT4"}},
      {col("a", "uuid"), kMySql8017, {"UUID isn't available on MySQL 8.0.17"}},
      {col("a", "int(11)"),
       kMySql8017,
       {"w: Integer display width is deprecated in MySQL 8.0.17+ and has no effect on storage"}},
      {col("a", "tinyint(1)"), kMySql8017, {}},
      {col("a", "int(11)"), kMySql8016, {}},
      {col("a", "int(256)"), kMaria1011, {"Display width must be 1–255"}},
      {col("a", "varchar(16383)"), kMaria1011, {}},
      {col("a", "varchar(16384)"),
       kMaria1011,
       {"VARCHAR(16384) is too long for utf8mb4 (4 bytes/char): at most 16383. Use TEXT instead",
        "Row size too large: 65539 bytes, the limit is 65,535 (TEXT/BLOB count as ~12). Shorten "
        "VARCHAR columns or use TEXT"}},
      {col("a", "varchar"), kMaria1011, {"VARCHAR needs a length"}},
      {col("a", "char"), kMaria1011, {}},
      {col("a", "decimal(5,6)"), kMaria1011, {"Scale can't be larger than precision"}},
      {col("a", "decimal(66,2)"), kMaria1011, {"DECIMAL precision must be 1–65"}},
      {col("a", "decimal(40,31)"), kMaria1011, {"DECIMAL scale must be 0–30"}},
      {col("a", "float(7,4)"),
       kMySql8017,
       {"w: FLOAT(M,D) is deprecated in MySQL 8.0.17+; prefer DECIMAL for exact values"}},
      {col("a", "double(54)"), kMaria1011, {"FLOAT(p) precision must be 0–53"}},
      {col("a", "datetime(7)"), kMaria1011, {"Fractional seconds must be 0–6"}},
      {col("a", "enum('a','A')"), kMaria1011, {"Duplicate value 'A'"}},
      {col("a", "set('a,b','c')"), kMaria1011, {"SET values can't contain commas"}},
      {col("a", "enum()"), kMaria1011, {"ENUM needs at least one value"}},
      {col("a", "varchar(10) unsigned"),
       kMaria1011,
       {"UNSIGNED/ZEROFILL only apply to numeric types, not VARCHAR"}},
      {zf,
       kMySql8017,
       {"UNSIGNED/ZEROFILL only apply to numeric types, not VARCHAR",
        "w: ZEROFILL is deprecated in MySQL 8.0.17+"}},
      {dec_u, kMySql8017, {"w: UNSIGNED on FLOAT/DOUBLE/DECIMAL is deprecated in MySQL 8.0.17+"}},
      {int_co, kMaria1011, {"INT has no character set"}},
      {gen,
       kMaria1011,
       {"A generated column can't be AUTO_INCREMENT", "A generated column can't have a DEFAULT",
        "AUTO_INCREMENT column `g` must be the first column of a key: add it to the primary key or "
        "an index",
        "An AUTO_INCREMENT column can't have a DEFAULT"}},
      {def(col("a", "int"), D::literal("")), kMaria1011, {"'' isn't an integer"}},
      {def(col("a", "int unsigned"), D::literal(" -5 ")),
       kMaria1011,
       {"An UNSIGNED column can't default to a negative number"}},
      {def(col("a", "double"), D::literal("1e3")), kMaria1011, {}},
      {def(col("a", "double"), D::literal("NaN")), kMaria1011, {"'NaN' isn't a number"}},
      {def(col("a", "bit(4)"), D::literal("0x1F")), kMaria1011, {}},
      {def(col("a", "bit(4)"), D::literal("abc")),
       kMaria1011,
       {"Use a number or b'0101' for a BIT default"}},
      {def(col("a", "char(5)"), D::literal("abcdef")),
       kMaria1011,
       {"Default is longer than CHAR(5)"}},
      {def(col("a", "date"), D::literal("0000-00-00")),
       kMaria1011,
       {"w: Zero dates are rejected in strict mode (NO_ZERO_DATE / NO_ZERO_IN_DATE)"}},
      {def(col("a", "time"), D::literal("00:00:00")), kMaria1011, {}},
      {def(col("a", "timestamp"), D::literal("1969-12-31 23:59:59")),
       kMaria1011,
       {"TIMESTAMP values must be between 1970-01-01 00:00:01 and 2038-01-19 03:14:07 UTC"}},
      {def(col("a", "timestamp"), D::literal("2038-01-19 03:14:08")), kMaria1011, {}},
      {def(col("a", "datetime"), D::literal("now()")),
       kMaria1011,
       {"w: This looks like CURRENT_TIMESTAMP: pick the CURRENT_TIMESTAMP default instead of a "
        "literal"}},
      {def(col("a", "enum('a','b')"), D::literal("A")),
       kMaria1011,
       {"'A' isn't one of the ENUM values"}},
      {def(col("a", "set('a','b')"), D::literal("a,,b")),
       kMaria1011,
       {"'a,,b' isn't a combination of the SET values"}},
      {def(col("a", "set('a','b')"), D::literal("a,b")), kMaria1011, {}},
      {def(col("a", "text"), D::literal("it's")),
       {FlavorKind::MySql, 8, 0, 30},
       {"TEXT columns can't have a literal DEFAULT on MySQL 8.0.30: use an expression instead, "
        "e.g. ('it''s')"}},
      {def(col("a", "text"), D::literal("x")),
       kMySql57,
       {"TEXT columns can't have a literal DEFAULT on MySQL 5.7.40"}},
      {def(col("a", "text"), D::literal("x")), {FlavorKind::MariaDb, 10, 4, 0}, {}},
      {def(col("a", "char(36)"), D::expression("uuid()")),
       {FlavorKind::MySql, 8, 0, 12},
       {"Expression defaults need MySQL 8.0.13+ (MySQL 8.0.12 here)"}},
      {def(col("a", "date"), D::expression("CURRENT_TIMESTAMP(3)")),
       {FlavorKind::MySql, 8, 0, 12},
       {"CURRENT_TIMESTAMP defaults only work on TIMESTAMP and DATETIME, not DATE"}},
      {def(col("a", "int", false), D::null()),
       kMaria1011,
       {"DEFAULT NULL on a NOT NULL column: allow NULL or pick another default"}},
      {col("a", "timestamp", false),
       kMySql57,
       {"w: Without a default, MySQL 5.7 may add DEFAULT CURRENT_TIMESTAMP ON UPDATE "
        "CURRENT_TIMESTAMP to the first TIMESTAMP NOT NULL column"}},
      {col("a", "timestamp", false), {FlavorKind::MySql, 8, 0, 2}, {}},
      {col("a", "json"),
       kMaria1011,
       {"w: MariaDB stores JSON as LONGTEXT with a JSON_VALID check"}},
      {hidden, kMySql57, {"Invisible columns need MySQL 8.0.23+ (MySQL 5.7.40 here)"}},
      {hidden, kMaria1011, {}},
      {[] {
         // A lambda called on the spot, because the generated part can't be given through col or
         // def.
         ColumnDef g = col("g", "int", false);
         g.generated = GeneratedColumn{"1", true};
         return g;
       }(),
       kMaria1011,
       {"MariaDB generated columns always allow NULL: tick Null"}},
      {[] {
         // The same NOT NULL column on MySQL, where it is allowed: the rule belongs to MariaDB
         // alone.
         ColumnDef g = col("g", "int", false);
         g.generated = GeneratedColumn{"1", true};
         return g;
       }(),
       kMySql57,
       {}},
  };
  for (const ColumnCase& c : cases) {
    // The sole column is wrapped in a table, and on failure its name and type tell which case it
    // was, as the cases have no titles.
    EXPECT_EQ(messages(table_of({c.column}), choices(c.flavor)), c.found)
        << c.column.name << " " << mysql_type_sql(c.column.type);
  }
}

TEST(MysqlValidate, TableRulesAndOrder) {
  // No name, no columns, and an index with neither name nor parts. The messages go from the table
  // to its columns and then to its indexes.
  TableDef empty;
  empty.indexes.push_back(new_index_def("", IndexKind::Index, {}));
  EXPECT_EQ(messages(empty, choices(kMaria1011)),
            (Strings{"Table name is required", "A table needs at least one column",
                     "Index name is required", "Pick at least one column"}));

  // Column names clash regardless of case, and the message shows the later spelling.
  TableDef two = table_of({col("Name", "int"), col("name", "int")});
  EXPECT_EQ(messages(two, choices(kMaria1011)), Strings{"Duplicate column name `name`"});

  // Three NOT NULL VARCHAR(10000) utf8mb4 columns pass one by one, not together.
  TableDef wide = table_of({col("a", "varchar(10000)", false), col("b", "varchar(10000)", false),
                            col("c", "varchar(10000)", false)});
  // Each column takes 10000 * 4 + 2 = 40002 bytes, with no NULL byte as they are NOT NULL, and
  // three of them make 120006.
  EXPECT_EQ(messages(wide, choices(kMaria1011)),
            Strings{"Row size too large: 120006 bytes, the limit is 65,535 (TEXT/BLOB count as "
                    "~12). Shorten VARCHAR columns or use TEXT"});

  // With the lists filled, names can be checked against what the server has. FEDERATED is listed
  // but marked NO, so it is known and yet unusable, which gives a different message from an
  // unknown engine.
  ServerChoices listed = choices(kMaria1011);
  listed.engines = {{"InnoDB", "DEFAULT", ""}, {"FEDERATED", "NO", ""}};
  listed.charsets = {{"utf8mb4", "utf8mb4_general_ci", "", 4},
                     {"latin1", "latin1_swedish_ci", "", 1}};
  listed.collations = {{"utf8mb4_bin", "utf8mb4", false}, {"latin1_bin", "latin1", false}};
  TableDef opts = table_of({col("a", "int")});
  // Found in spite of its case; the message then uses the server's spelling.
  opts.engine = "Federated";
  opts.charset = "latin1";
  opts.collation = "utf8mb4_bin";
  EXPECT_EQ(messages(opts, listed), (Strings{"The FEDERATED engine is disabled on this server",
                                             "utf8mb4_bin belongs to utf8mb4, not latin1"}));
  // Unknown names are repeated as typed. An unknown collation gets one message, without a second
  // one about its character set.
  opts.engine = "Nope";
  opts.charset = "koi8r";
  opts.collation = "nope_ci";
  EXPECT_EQ(messages(opts, listed),
            (Strings{"This server has no Nope engine", "Unknown character set koi8r",
                     "Unknown collation nope_ci"}));
  TableDef fixed = table_of({col("a", "int")});
  // Engine and row format are both matched without regard to case.
  fixed.engine = "innodb";
  fixed.row_format = "fixed";
  EXPECT_EQ(messages(fixed, listed), Strings{"InnoDB doesn't support ROW_FORMAT=FIXED"});

  // latin1 columns count one byte a character.
  TableDef latin = table_of({col("a", "varchar(65533)", false)});
  // 65533 bytes plus 2 for the length make exactly 65535. The table's own character set has to win
  // over the default here, since 4 bytes a character would go far past the limit.
  latin.charset = "latin1";
  EXPECT_EQ(messages(latin, listed), Strings{});
}

TEST(MysqlValidate, RenamedColumnStillUsed) {
  // The column was price when loaded and is now cost, while the expressions still use the old
  // name. The search therefore goes by loaded_name.
  ColumnDef price = col("cost", "int");
  price.loaded_name = "price";
  ColumnDef total = col("total", "int");
  total.generated = GeneratedColumn{"`price` * qty", false};
  // Here price is only the tail of a longer name and must not match.
  ColumnDef other = col("o", "int");
  other.generated = GeneratedColumn{"unit_price * 2", false};
  // An unquoted name in capitals does match. The messages follow the order of the generated
  // columns, first total, then u.
  ColumnDef upper = col("u", "int");
  upper.generated = GeneratedColumn{"PRICE * 2", false};
  TableDef t = table_of({price, total, other, upper});
  EXPECT_EQ(
      messages(t, choices(kMaria1011)),
      (Strings{"`price` is used by generated column `total`: update or drop that column first",
               "`price` is used by generated column `u`: update or drop that column first"}));
}

TEST(MysqlValidate, IndexRules) {
  // Being first in the primary key satisfies the AUTO_INCREMENT rule, and NOT NULL satisfies the
  // primary key, so this column adds no messages of its own.
  ColumnDef id = col("id", "int", false);
  id.auto_increment = true;
  ColumnDef body = col("body", "text");
  ColumnDef name = col("name", "varchar(255)");
  // 1000 characters of 4 bytes are 4000, above the 3072 that InnoDB allows for a key.
  ColumnDef big = col("big", "varchar(1000)", false);
  TableDef t = table_of({id, body, name, big});
  // A primary key may have an empty name; an ordinary index may not.
  IndexDef pk = new_index_def("", IndexKind::Primary, {"id"});
  // Draws two messages: the name is reserved, and it also clashes with the primary key, again
  // without regard to case.
  IndexDef reserved = new_index_def("Primary", IndexKind::Unique, {"name"});
  IndexDef text = new_index_def("ix_body", IndexKind::Index, {"body"});
  IndexDef prefix = new_index_def("ix_name", IndexKind::Index, {"name"});
  prefix.parts[0].length = 300;
  // Both parts mean the same column, as the lookup ignores case.
  IndexDef twice = new_index_def("ix_twice", IndexKind::Index, {"Name", "name"});
  IndexDef key = new_index_def("ix_big", IndexKind::Index, {"big"});
  IndexDef hidden = new_index_def("ix_hidden", IndexKind::Unique, {"id"});
  hidden.visible = false;
  // The order of this list is the order of the expected messages.
  t.indexes = {pk, reserved, text, prefix, twice, key, hidden};
  EXPECT_EQ(messages(t, choices(kMySql57)),
            (Strings{"PRIMARY is reserved for the primary key", "Duplicate index name `Primary`",
                     "TEXT column `body` needs a prefix length in this index",
                     "Prefix 300 is longer than `name` (255)", "`name` appears twice",
                     "Key is 4000 bytes; InnoDB allows at most 3072. Use prefix lengths",
                     "Invisible indexes need MySQL 8.0 / MariaDB 10.6 (MySQL 5.7.40 here)"}));
  // The 3072 limit is tied to InnoDB, so the 4000-byte key gives no message here.
  t.engine = "MyISAM";
  t.indexes = {pk, key};
  EXPECT_EQ(messages(t, choices(kMaria1011)), Strings{});

  TableDef nullable_pk = table_of({col("a", "int")});
  nullable_pk.indexes = {new_index_def("", IndexKind::Primary, {"a"})};
  IndexDef expr = new_index_def("fx", IndexKind::Index, {});
  // A functional part has an empty column name and an expression in its place, so the checks on
  // columns must not run on it.
  expr.parts.push_back(IndexPart{"", "lower(a)", std::nullopt, false});
  nullable_pk.indexes.push_back(expr);
  // MariaDB 10.11 has a higher number than 8.0.13 and is still refused: the rule looks at the kind
  // of server first, then at the version.
  EXPECT_EQ(messages(nullable_pk, choices(kMaria1011)),
            (Strings{"All parts of a PRIMARY KEY must be NOT NULL: untick Null on `a`",
                     "Functional key parts need MySQL 8.0.13+ (MariaDB 10.11.0 here)"}));
}

// The older row formats keep at most 767 bytes of a key part.
TEST(MysqlValidate, KeyPartsOfTheOlderRowFormats) {
  // With 4 bytes a character, 200 give 800 bytes and 191 give 764, so the two columns lie on
  // either side of 767.
  TableDef t = table_of({col("k", "varchar(200)"), col("s", "varchar(191)")});
  t.indexes = {new_index_def("ix_k", IndexKind::Index, {"k"}),
               new_index_def("ix_s", IndexKind::Index, {"s"})};
  // With no row format set, 800 bytes pass, as they stay below 3072.
  EXPECT_EQ(messages(t, choices(kMaria1011)), Strings{});
  // One format in capitals and one in small letters: both are recognized, and the message shows
  // capitals.
  for (const char* format : {"COMPACT", "redundant"}) {
    t.row_format = format;
    const std::string upper = t.row_format == "COMPACT" ? "COMPACT" : "REDUNDANT";
    EXPECT_EQ(messages(t, choices(kMaria1011)),
              Strings{"Key part `k` is 800 bytes; ROW_FORMAT=" + upper +
                      " allows at most 767. Use a prefix length"});
  }
  // The row format is still "redundant" from the loop, so the engine alone lifts the limit.
  t.engine = "MyISAM";
  EXPECT_EQ(messages(t, choices(kMaria1011)), Strings{});
}

TEST(MysqlValidate, ForeignKeyRules) {
  // The parent column is NOT NULL and unsigned, so it can break the SET NULL rule and the type
  // match at the same time.
  TableDef t = table_of(
      {col("id", "int", false), col("parent", "int unsigned", false), col("code", "varchar(20)")});
  t.indexes = {new_index_def("", IndexKind::Primary, {"id"})};
  // Refers to t, the table being checked, so its types come from the definition itself and not
  // from the model.
  ForeignKeyDef self = new_foreign_key("fk_self", {"code"}, "t", {"id"});
  ForeignKeyDef other = new_foreign_key("fk_p", {"parent"}, "parents", {"id"});
  // Rules are read without regard to case; the message spells them in capitals.
  other.on_delete = "set null";
  ForeignKeyDef missing = new_foreign_key("fk_m", {"id"}, "nowhere", {"id"});
  missing.on_update = "CASCADE ALL";
  // The table is missing here as well, but in another database. The model covers db alone, so
  // nothing can be said about it and no message comes.
  ForeignKeyDef elsewhere = new_foreign_key("fk_o", {"id"}, "nowhere", {"id"});
  elsewhere.ref_schema = "otherdb";
  t.foreign_keys = {self, other, missing, elsewhere};
  SchemaModel model;
  model.database = "db";
  // The display width in int(11) makes no difference to the match; what separates it from parent
  // is the sign.
  model.columns["parents"] = {{"id", "int(11)", "PRI", false}};
  // Messages come key by key, and within a key the rule for SET NULL comes before the type match.
  EXPECT_EQ(messages(t, choices(kMaria1011), &model),
            (Strings{"`code` (VARCHAR(20)) and `t`.`id` (INT) are incompatible types",
                     "SET NULL needs `parent` to allow NULL",
                     "`parent` (INT UNSIGNED) and `parents`.`id` (INT(11)) are incompatible types",
                     "Unknown rule CASCADE ALL", "Table `nowhere` doesn't exist"}));
  // Without a model only the self-reference is checked against columns.
  EXPECT_EQ(messages(t, choices(kMaria1011)),
            (Strings{"`code` (VARCHAR(20)) and `t`.`id` (INT) are incompatible types",
                     "SET NULL needs `parent` to allow NULL", "Unknown rule CASCADE ALL"}));
  t.engine = "MyISAM";
  t.foreign_keys = {self};
  // Pointing code at itself makes the types agree, so the engine message is the one left.
  t.foreign_keys[0].ref_columns = {"code"};
  EXPECT_EQ(messages(t, choices(kMaria1011)),
            Strings{"Foreign keys need InnoDB; MyISAM ignores them"});
}

// An edit the statements can't carry out is an error, not a silent no-op.
TEST(MysqlValidate, UnwritableEdits) {
  // Plays the table as read from the server, with each option set, so that clearing an option can
  // be told from never having had one.
  TableDef loaded = table_of({col("a", "int")});
  loaded.loaded_name = "t";
  loaded.engine = "InnoDB";
  loaded.charset = "utf8mb4";
  loaded.collation = "utf8mb4_general_ci";
  loaded.auto_increment = 5;
  // Compared with itself, the table has no edits and must pass.
  EXPECT_EQ(messages(loaded, choices(kMaria1011), nullptr, &loaded), Strings{});
  // An empty engine or character set asks for the server's default again, which ALTER can't
  // express. The cleared character set and the changed collation share one message, so five edits
  // give four.
  TableDef edited = loaded;
  edited.schema = "elsewhere";
  edited.engine = "";
  edited.charset = "";
  edited.collation = "utf8mb4_bin";
  edited.auto_increment.reset();
  EXPECT_EQ(
      messages(edited, choices(kMaria1011), nullptr, &loaded),
      (Strings{"The table can't move to another database here: keep it in `db`",
               "Pick an engine: the table can't go back to the server's default (it is InnoDB)",
               "Pick a character set: the table's character set and collation can't change "
               "without one",
               "Enter an AUTO_INCREMENT value: the table's counter can't be removed"}));
  // Without a loaded table (a new one) there is nothing to compare with.
  EXPECT_EQ(messages(edited, choices(kMaria1011)), Strings{});
}

// Tests the small functions behind the rules directly, starting with choices whose lists are
// empty.
TEST(MysqlValidate, HelperRules) {
  ServerChoices c;
  // With no list from the server, widths known beforehand are used; an empty name counts as 4, the
  // widest.
  EXPECT_EQ(charset_max_len(c, "UTF8"), 3u);
  EXPECT_EQ(charset_max_len(c, "latin1"), 1u);
  EXPECT_EQ(charset_max_len(c, ""), 4u);
  // The width 2 differs from the 1 above on purpose: it shows that the server's list wins over the
  // known width.
  c.charsets = {{"latin1", "", "", 2}};
  EXPECT_EQ(charset_max_len(c, "LATIN1"), 2u);
  // Names match with or without backquotes and in either case, but only as whole words: underscore
  // and dollar sign belong to a name, so unit_price and price$x don't refer to price.
  EXPECT_TRUE(expression_references("`Price` * 2", "price"));
  EXPECT_TRUE(expression_references("PRICE*qty", "price"));
  EXPECT_FALSE(expression_references("unit_price * 2", "price"));
  EXPECT_FALSE(expression_references("price$x", "price"));
  // Letters of more than one byte ahead of the name must not throw the search off.
  EXPECT_TRUE(expression_references("größe + price", "price"));
  // An engine marked as the default is usable, whatever the case of the word; NO is not.
  EXPECT_TRUE(engine_available({"InnoDB", "default", ""}));
  EXPECT_FALSE(engine_available({"InnoDB", "NO", ""}));
}

}  // namespace
