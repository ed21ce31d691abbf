// The PostgreSQL dialect's texts: types, defaults, the statement pieces,
// CREATE TABLE, ALTER between two definitions, the checks, and the version
// read from the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/ddl/dialect.h"
#include "core/ddl/edit.h"
#include "core/ddl/postgres_ddl.h"
#include "core/ddl/table_def.h"

using namespace quarn::core;
using namespace quarn::core::ddl;
using Strings = std::vector<std::string>;

namespace {

// The two servers stand on either side of PostgreSQL 17, the first release with ALTER COLUMN ...
// SET EXPRESSION. Most tests run against 15.4; the 17.2 flavor is needed where the same edit must
// give a statement on one server and none on the other.
const ServerFlavor kPg15{FlavorKind::Postgres, 15, 4, 0};
const ServerFlavor kPg17{FlavorKind::Postgres, 17, 2, 0};

// Makes a column the way the tests need it: the type text goes through postgres_parse_type, so
// expected texts carry the catalogue's spelling. For example "bigint" comes out as BIGINT and
// "int" as INTEGER. The column has no loaded name yet, so it counts as new until as_loaded runs
// over its table.
ColumnDef col(std::string name, std::string type_text, bool nullable = true) {
  ColumnDef c;
  // Edits such as rename_column and remove_column find their column by this id, not by name, so
  // two columns made with the same name still have to be told apart.
  c.id = next_object_id();
  c.name = std::move(name);
  c.type = postgres_parse_type(type_text);
  c.nullable = nullable;
  return c;
}

// Turns a hand-built definition into one that looks read from the server, by recording the current
// names as the loaded ones. ALTER pairs old and new parts through those names. Call it after the
// last column, index and foreign key is in place: a part pushed later has no loaded name and would
// be taken as an addition.
TableDef as_loaded(TableDef t) {
  t.loaded_name = t.name;
  for (ColumnDef& c : t.columns) c.loaded_name = c.name;
  for (IndexDef& i : t.indexes) i.loaded_name = i.name;
  for (ForeignKeyDef& f : t.foreign_keys) f.loaded_name = f.name;
  return t;
}

TEST(PostgresDdl, TheDriverHasTheDialect) {
  // Compares addresses, not contents: the driver lookup has to hand out the very object
  // postgres_dialect returns. The assertion is fatal because the rest of the test describes that
  // object.
  ASSERT_EQ(ddl_dialect(Driver::Postgres), &postgres_dialect());
  const DdlDialect& d = postgres_dialect();
  EXPECT_EQ(d.name(), "PostgreSQL");
  // A fixed count, so adding a type to the catalogue or removing one means changing this number
  // too.
  EXPECT_EQ(d.types().size(), 30u);
  // Vector equality checks the order as well as the members, so moving a group in the catalogue
  // fails here even when no group is lost.
  const std::vector<TypeGroup> groups = d.type_groups();
  const std::vector<TypeGroup> want{
      TypeGroup::Integer, TypeGroup::FixedPoint, TypeGroup::FloatingPoint, TypeGroup::Bit,
      TypeGroup::String,  TypeGroup::Text,       TypeGroup::Blob,          TypeGroup::DateTime,
      TypeGroup::Other,   TypeGroup::Json,       TypeGroup::Spatial};
  EXPECT_EQ(groups, want);
  // Lookup ignores case and returns the entry with its catalogue spelling. The fatal check has to
  // come first, since the next line dereferences the pointer.
  ASSERT_NE(d.type_info("TimestampTZ"), nullptr);
  EXPECT_EQ(d.type_info("TimestampTZ")->name, "TIMESTAMPTZ");
  EXPECT_NE(d.type_info("double precision"), nullptr);
  // Aliases are not catalogue entries: int4 and serial find nothing here. Turning an alias into a
  // listed name is the parser's work, as with Int8 to BIGINT and serial to INTEGER in the next
  // test.
  EXPECT_EQ(d.type_info("int4"), nullptr);
  EXPECT_EQ(d.type_info("serial"), nullptr);
  // A quote inside a name is doubled, so a"b becomes "a""b". An empty name still gives a pair of
  // quotes and not an empty text.
  EXPECT_EQ(d.quote_ident("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(d.quote_ident(""), "\"\"");
}

TEST(PostgresDdl, ParseAndWriteTypes) {
  // One text with the name, length and scale it must parse to, and the SQL written back from that
  // result. An empty optional means the text gave no usable number, which differs from zero:
  // time(0) keeps a length of 0 and is written TIME(0).
  struct Case {
    const char* text;
    const char* name;
    std::optional<uint32_t> length;
    std::optional<uint32_t> scale;
    const char* written;
  };
  // Numbers in brackets fill length and scale, and words among them are skipped: numeric(10, x, 2)
  // gives 10 and 2, varchar(max) gives none. The bracket may stand inside or after a multi-word
  // name. An unclosed one makes the whole text the name. For arrays the element's modifiers stay
  // in the name, so VARCHAR(20)[] has no length of its own. The 6 of timestamp(6) with time zone
  // is dropped, while interval(6) keeps its 6.
  const Case cases[] = {
      {"character varying(255)", "VARCHAR", 255, {}, "VARCHAR(255)"},
      {"VARCHAR", "VARCHAR", {}, {}, "VARCHAR"},
      {"  Int8  ", "BIGINT", {}, {}, "BIGINT"},
      {"timestamp(3) without time zone", "TIMESTAMP", 3, {}, "TIMESTAMP(3)"},
      {"timestamp without time zone(3)", "TIMESTAMP", 3, {}, "TIMESTAMP(3)"},
      {"timestamp(6) with time zone", "TIMESTAMPTZ", {}, {}, "TIMESTAMPTZ"},
      {"time(0)", "TIME", 0, {}, "TIME(0)"},
      {"numeric(12,4)", "NUMERIC", 12, 4, "NUMERIC(12,4)"},
      {"numeric( 12 , 4 )", "NUMERIC", 12, 4, "NUMERIC(12,4)"},
      {"numeric(10, x, 2)", "NUMERIC", 10, 2, "NUMERIC(10,2)"},
      {"float(24)", "DOUBLE PRECISION", 24, {}, "DOUBLE PRECISION(24)"},
      {"float4(5)", "REAL", 5, {}, "REAL(5)"},
      {"double  precision", "DOUBLE PRECISION", {}, {}, "DOUBLE PRECISION"},
      {"varchar(10", "varchar(10", {}, {}, "varchar(10"},
      {"interval(6)", "INTERVAL", 6, {}, "INTERVAL(6)"},
      {"integer[]", "INTEGER[]", {}, {}, "INTEGER[]"},
      {"character varying(20)[]", "VARCHAR(20)[]", {}, {}, "VARCHAR(20)[]"},
      {"int[][]", "INTEGER[][]", {}, {}, "INTEGER[][]"},
      {"[]", "[]", {}, {}, "[]"},
      {"serial", "INTEGER", {}, {}, "INTEGER"},
      {"jsonb", "JSONB", {}, {}, "JSONB"},
      {"USER-DEFINED", "USER-DEFINED", {}, {}, "USER-DEFINED"},
      // Names the catalogue doesn't list, quoted and qualified ones keep
      // their spelling: "CHAR" or MYMOOD would name other types.
      {"\"MyMood\"", "\"MyMood\"", {}, {}, "\"MyMood\""},
      {"\"char\"", "\"char\"", {}, {}, "\"char\""},
      {"mood", "mood", {}, {}, "mood"},
      {"other.\"MyMood\"", "other.\"MyMood\"", {}, {}, "other.\"MyMood\""},
      {"public.text", "public.text", {}, {}, "public.text"},
      {"\"MyMood\"[]", "\"MyMood\"[]", {}, {}, "\"MyMood\"[]"},
      {"\"a(b\"", "\"a(b\"", {}, {}, "\"a(b\""},
      {"\"Pt\"(2)", "\"Pt\"", 2, {}, "\"Pt\"(2)"},
      {"bit varying(5)", "bit varying", 5, {}, "bit varying(5)"},
      {"Text", "TEXT", {}, {}, "TEXT"},
      {"varchar(max)", "VARCHAR", {}, {}, "VARCHAR"},
      {"", "", {}, {}, ""},
  };
  // Parses and writes back in one pass, so a case also pins the round trip. The input is printed
  // on failure because several cases share the same expected name.
  for (const Case& c : cases) {
    const TypeSpec t = postgres_parse_type(c.text);
    EXPECT_EQ(t.name, c.name) << c.text;
    EXPECT_EQ(t.length, c.length) << c.text;
    EXPECT_EQ(t.scale, c.scale) << c.text;
    EXPECT_EQ(postgres_type_sql(t), c.written) << c.text;
  }
  // Built by hand, since the parser leaves length empty for an array. A length set on one must not
  // be written: INTEGER[](5) is no PostgreSQL type.
  TypeSpec array{"INTEGER[]", {}, 5, std::nullopt, false, false};
  EXPECT_EQ(postgres_type_sql(array), "INTEGER[]");
  // A scale means nothing without a precision before it, so a spec that has only the scale is
  // written as the bare name.
  TypeSpec scale_only{"NUMERIC", {}, std::nullopt, 2, false, false};
  EXPECT_EQ(postgres_type_sql(scale_only), "NUMERIC");
}

TEST(PostgresDdl, DefaultsFromTheCatalog) {
  // The server's default text and the value it must become. The comparison covers the kind as well
  // as the text, so a literal 42 and an expression 42 would differ.
  struct Case {
    const char* text;
    ColumnDefault want;
  };
  // A cast after a plain quoted literal is taken off and doubled quotes are undone: 'it''s'::text
  // gives the literal it's. Text that doesn't fit that simple form stays an expression, as
  // 'a::b'::text does with its inner colons and E'x'::text with its prefix. Lower-case true is a
  // literal, upper-case TRUE an expression. White space around an expression is trimmed, and an
  // empty text gives an empty expression, not a NULL default.
  const Case cases[] = {
      {"NULL::character varying", ColumnDefault::null()},
      {"null", ColumnDefault::null()},
      {"'2024-01-01'::date", ColumnDefault::literal("2024-01-01")},
      {"'it''s'::text", ColumnDefault::literal("it's")},
      {"-1.5", ColumnDefault::literal("-1.5")},
      {"42", ColumnDefault::literal("42")},
      {"true", ColumnDefault::literal("true")},
      {"TRUE", ColumnDefault::expression("TRUE")},
      {"'a::b'::text", ColumnDefault::expression("'a::b'::text")},
      {"E'x'", ColumnDefault::literal("x")},
      {"E'x'::text", ColumnDefault::expression("E'x'::text")},
      {"nextval('t_id_seq'::regclass)", ColumnDefault::expression("nextval('t_id_seq'::regclass)")},
      {" now() ", ColumnDefault::expression("now()")},
      {"", ColumnDefault::expression("")},
  };
  for (const Case& c : cases) EXPECT_EQ(postgres_default_from_catalog(c.text), c.want) << c.text;
}

TEST(PostgresDdl, ColumnTexts) {
  // A column and the full text of its definition, as it would stand inside CREATE TABLE or after
  // ADD COLUMN.
  struct Case {
    ColumnDef column;
    const char* sql;
  };
  // Identity wins over a default: the literal 5 must not appear in the result, because PostgreSQL
  // refuses a column that has both.
  ColumnDef id = col("id", "bigint", false);
  id.auto_increment = true;
  id.default_ = ColumnDefault::literal("5");
  // The collation goes between the type and NOT NULL, quoted as an identifier, while the default
  // text is quoted as a string.
  ColumnDef email = col("email", "varchar(100)", false);
  email.collation = "C";
  email.default_ = ColumnDefault::literal("n/a");
  ColumnDef created = col("created_at", "timestamptz", false);
  created.default_ = ColumnDefault::current_timestamp();
  // A generated column drops both the identity flag and the default, since PostgreSQL allows
  // neither beside the expression. The expression is trimmed before it is put in brackets, and
  // STORED is written even though the flag given here is false.
  ColumnDef total = col("total", "numeric(12,2)");
  total.generated = GeneratedColumn{"  price * qty ", false};
  total.auto_increment = true;
  total.default_ = ColumnDefault::literal("1");
  ColumnDef plain = col("n", "integer");
  // A NULL default says nothing the server doesn't already assume, so no DEFAULT clause is
  // written. The same holds for an expression that reads NULL once trimmed, as in the case below.
  // On this NOT NULL column it also avoids a default the column could not hold.
  ColumnDef null_default = col("n", "integer", false);
  null_default.default_ = ColumnDefault::null();
  ColumnDef null_expr = col("n", "integer");
  null_expr.default_ = ColumnDefault::expression(" NULL ");
  // COLLATE is written only for types known to take it. On integer the server would reject the
  // clause, and for a name outside the catalogue, such as citext2, it is left out as well.
  ColumnDef int_collation = col("n", "integer");
  int_collation.collation = "C";
  ColumnDef unknown_collation = col("n", "citext2");
  unknown_collation.collation = "C";
  // A collation name with hyphens works only because it is quoted; bare, de-x-icu would not read
  // as one name.
  ColumnDef icu = col("t", "text");
  icu.collation = "de-x-icu";
  // Boolean defaults given as 1 or T are normalised to true. The word yes is not, and goes out as
  // the string 'yes', which PostgreSQL accepts as boolean input.
  ColumnDef bool1 = col("b", "boolean");
  bool1.default_ = ColumnDefault::literal("1");
  ColumnDef bool_yes = col("b", "boolean");
  bool_yes.default_ = ColumnDefault::literal("yes");
  ColumnDef bool_t = col("b", "bool");
  bool_t.default_ = ColumnDefault::literal("T");
  // For number types the value decides about quotes: 12.5 reads as a number and is written bare,
  // while abc on an integer is written as a string so the statement stays well formed and the
  // server judges the value.
  ColumnDef num = col("x", "numeric");
  num.default_ = ColumnDefault::literal("12.5");
  ColumnDef int_abc = col("x", "integer");
  int_abc.default_ = ColumnDefault::literal("abc");
  // The one "current timestamp" default takes a form that fits the column type: now() for
  // TIMESTAMPTZ, LOCALTIMESTAMP for TIMESTAMP, CURRENT_DATE for DATE and CURRENT_TIME for TIMETZ.
  ColumnDef ts = col("x", "timestamp");
  ts.default_ = ColumnDefault::current_timestamp();
  ColumnDef date = col("x", "date");
  date.default_ = ColumnDefault::current_timestamp();
  ColumnDef timetz = col("x", "timetz");
  timetz.default_ = ColumnDefault::current_timestamp();
  const Case cases[] = {
      {id, "\"id\" BIGINT GENERATED BY DEFAULT AS IDENTITY NOT NULL"},
      {email, "\"email\" VARCHAR(100) COLLATE \"C\" NOT NULL DEFAULT 'n/a'"},
      {created, "\"created_at\" TIMESTAMPTZ NOT NULL DEFAULT now()"},
      {total, "\"total\" NUMERIC(12,2) GENERATED ALWAYS AS (price * qty) STORED"},
      {plain, "\"n\" INTEGER"},
      {null_default, "\"n\" INTEGER NOT NULL"},
      {null_expr, "\"n\" INTEGER"},
      {int_collation, "\"n\" INTEGER"},
      {unknown_collation, "\"n\" citext2"},
      {icu, "\"t\" TEXT COLLATE \"de-x-icu\""},
      {bool1, "\"b\" BOOLEAN DEFAULT true"},
      {bool_yes, "\"b\" BOOLEAN DEFAULT 'yes'"},
      {bool_t, "\"b\" BOOLEAN DEFAULT true"},
      {num, "\"x\" NUMERIC DEFAULT 12.5"},
      {int_abc, "\"x\" INTEGER DEFAULT 'abc'"},
      {ts, "\"x\" TIMESTAMP DEFAULT LOCALTIMESTAMP"},
      {date, "\"x\" DATE DEFAULT CURRENT_DATE"},
      {timetz, "\"x\" TIMETZ DEFAULT CURRENT_TIME"},
  };
  for (const Case& c : cases) EXPECT_EQ(postgres_column_sql(c.column, kPg15), c.sql);
}

TEST(PostgresDdl, Pieces) {
  // The dotted table name is split at the dot and its two halves are quoted apart, so it reads as
  // schema and table. Quoted as one name, "sales.customers" would be a table with a dot in it.
  ForeignKeyDef fk = new_foreign_key("", {"a", "b\"c"}, "sales.customers", {"x", "y"});
  // Actions may come with an underscore and in lower case: set_null is written SET NULL. An empty
  // action is spelled out as NO ACTION, which is PostgreSQL's own default.
  fk.on_delete = "set_null";
  fk.on_update = "";
  EXPECT_EQ(postgres_fk_clause(fk),
            "FOREIGN KEY (\"a\", \"b\"\"c\") REFERENCES \"sales\".\"customers\" (\"x\", \"y\") "
            "ON DELETE SET NULL ON UPDATE NO ACTION");
  // The access method is written in lower case after USING. BTree further down is left out
  // altogether, since it is what the server uses when no method is given.
  IndexDef gin = new_index_def("ix", IndexKind::Index, {"doc"});
  gin.using_ = "GIN";
  EXPECT_EQ(postgres_create_index_sql(gin, "t"),
            "CREATE INDEX \"ix\" ON \"public\".\"t\" USING gin (\"doc\")");
  IndexDef ux = new_index_def("ux", IndexKind::Unique, {"a"});
  ux.using_ = "BTree";
  // An expression part is trimmed and put in its own brackets, which PostgreSQL requires for
  // anything beyond a plain function call. The 5 is a prefix length; PostgreSQL indexes have none,
  // so it doesn't show in the text.
  ux.parts.push_back(IndexPart{"", " lower(b) ", 5, true});
  EXPECT_EQ(postgres_create_index_sql(ux, "s.t"),
            "CREATE UNIQUE INDEX \"ux\" ON \"s\".\"t\" (\"a\", (lower(b)) DESC)");
  // An ordinary index is dropped with two statements, because DROP INDEX fails on an index that
  // belongs to a constraint. If there is such a constraint, dropping it removes the index too and
  // the second statement finds nothing; if not, the first finds nothing. IF EXISTS lets either one
  // miss. The key constraint's name, passed last, plays no part here.
  EXPECT_EQ(postgres_drop_index_sql(ux, "s.t", "t_pkey"),
            (Strings{"ALTER TABLE \"s\".\"t\" DROP CONSTRAINT IF EXISTS \"ux\"",
                     "DROP INDEX IF EXISTS \"s\".\"ux\""}));
  // A table name without a schema is taken to be in public, and the index is looked for in the
  // same schema as its table.
  EXPECT_EQ(postgres_drop_index_sql(ux, "t", "t_pkey")[1],
            "DROP INDEX IF EXISTS \"public\".\"ux\"");
  // A key without a name is written without CONSTRAINT, which leaves the naming to the server. Any
  // real name, like orders_pk below, is carried into the clause.
  IndexDef pk = new_index_def("", IndexKind::Primary, {"id"});
  EXPECT_EQ(postgres_primary_key_clause(pk), "PRIMARY KEY (\"id\")");
  pk.name = "";
  EXPECT_EQ(postgres_primary_key_clause(pk), "PRIMARY KEY (\"id\")");
  pk.name = "orders_pk";
  EXPECT_EQ(postgres_primary_key_clause(pk), "CONSTRAINT \"orders_pk\" PRIMARY KEY (\"id\")");
  // The key needs one statement only: it is known to be a constraint, its index goes with it, and
  // a missing one should fail, so there is no IF EXISTS.
  EXPECT_EQ(postgres_drop_index_sql(pk, "t", "orders_pk"),
            Strings{"ALTER TABLE \"public\".\"t\" DROP CONSTRAINT \"orders_pk\""});
  // An empty comment is written as NULL, the form by which PostgreSQL removes a comment. That is
  // how clearing one in an edit reaches the server.
  EXPECT_EQ(postgres_column_comment_sql("t", "c", ""),
            "COMMENT ON COLUMN \"public\".\"t\".\"c\" IS NULL");
  EXPECT_EQ(postgres_column_comment_sql("t", "c", "it's"),
            "COMMENT ON COLUMN \"public\".\"t\".\"c\" IS 'it''s'");
  const Strings names{"a", "b", "c\"d"};
  EXPECT_EQ(postgres_quoted_name_list(names), "\"a\", \"b\", \"c\"\"d\"");
}

TEST(PostgresDdl, TheNewTableTemplate) {
  // The template needs no server details: default choices are enough. The database name passed in
  // doesn't show in the CREATE text, where the table sits in public.
  const TableDef t = postgres_new_table("quarn_test", ServerChoices{});
  EXPECT_EQ(postgres_create_table_sql(t, kPg15),
            "CREATE TABLE \"public\".\"new_table\" (\n"
            "  \"id\" BIGINT GENERATED BY DEFAULT AS IDENTITY NOT NULL,\n"
            "  \"name\" TEXT,\n"
            "  \"created_at\" TIMESTAMPTZ NOT NULL DEFAULT now(),\n"
            "  PRIMARY KEY (\"id\")\n"
            ")");
  // Ids in the order id, created_at, name, then the key.
  ASSERT_EQ(t.columns.size(), 3u);
  // Ids tell the order in which parts were made, which differs from their position here:
  // created_at stands third but gets its id before name.
  EXPECT_LT(t.columns[0].id, t.columns[2].id);
  EXPECT_LT(t.columns[2].id, t.columns[1].id);
  EXPECT_LT(t.columns[1].id, t.indexes[0].id);
  EXPECT_EQ(postgres_new_column("x").type.name, "TEXT");
}

// The key goes inside the brackets, the other index and the comments follow as statements of their
// own. An index must exist before its comment is set, so that comment comes right after the index,
// and the table's and columns' comments come last.
TEST(PostgresDdl, CreateTableWithIndexesAndComments) {
  TableDef t;
  t.name = "sales.orders";
  t.columns = {col("order_no", "integer", false), col("note", "text")};
  t.columns[1].comment = "free text";
  t.indexes.push_back(new_index_def("", IndexKind::Primary, {"order_no"}));
  t.indexes[0].name = "orders_pk";
  // This unique index doesn't have its constraint flag set, so it becomes CREATE UNIQUE INDEX and
  // not a UNIQUE constraint inside the table. The storage test further down covers the other form.
  t.indexes.push_back(new_index_def("orders_no_key", IndexKind::Unique, {"order_no"}));
  t.indexes[1].comment = "one per order";
  t.comment = "Customer orders";
  EXPECT_EQ(postgres_create_table_sql(t, kPg15),
            "CREATE TABLE \"sales\".\"orders\" (\n"
            "  \"order_no\" INTEGER NOT NULL,\n"
            "  \"note\" TEXT,\n"
            "  CONSTRAINT \"orders_pk\" PRIMARY KEY (\"order_no\")\n"
            ");\n"
            "CREATE UNIQUE INDEX \"orders_no_key\" ON \"sales\".\"orders\" (\"order_no\");\n"
            "COMMENT ON INDEX \"sales\".\"orders_no_key\" IS 'one per order';\n"
            "COMMENT ON TABLE \"sales\".\"orders\" IS 'Customer orders';\n"
            "COMMENT ON COLUMN \"sales\".\"orders\".\"note\" IS 'free text'");
  // With nothing in front of the dot there is no schema to split off. The whole text, dot
  // included, is then the table's name, in public.
  TableDef dotted;
  dotted.name = ".orders";
  dotted.columns = {col("a", "int")};
  EXPECT_EQ(postgres_create_table_sql(dotted, kPg15),
            "CREATE TABLE \"public\".\".orders\" (\n  \"a\" INTEGER\n)");
}

// The loaded sales.orders of the ALTER examples: qty and an index on it.
TableDef orders() {
  TableDef t;
  t.name = "sales.orders";
  t.columns = {col("id", "integer", false), col("qty", "integer")};
  // The name PRIMARY stands for a key without a name of its own. ALTER resolves it to the server's
  // default, the bare table name plus _pkey, here orders_pkey, and leaves it out when adding the
  // key again.
  t.indexes.push_back(new_index_def("PRIMARY", IndexKind::Primary, {"id"}));
  t.indexes.push_back(new_index_def("orders_qty_idx", IndexKind::Index, {"qty"}));
  return as_loaded(t);
}

TEST(PostgresDdl, TheAlterExample) {
  // The edited copy keeps the ids and loaded names, which lets ALTER see a changed name as a
  // rename and not as a drop and an add.
  const TableDef loaded = orders();
  TableDef edited = loaded;
  // The rename is a statement of its own, since PostgreSQL doesn't combine RENAME with other
  // actions, and it comes first so that the next statement can use the new name. The index on qty
  // follows the rename: the expected list has no statement for it.
  rename_column(edited, edited.columns[1].id, "quantity");
  // A type change carries a USING cast, because the server converts by itself only where an
  // assignment cast exists. The remaining column changes share one ALTER TABLE, in column order.
  edited.columns[1].type = postgres_parse_type("bigint");
  edited.columns[1].nullable = false;
  edited.columns.push_back(col("note", "text"));
  EXPECT_EQ(postgres_alter_sql(loaded, edited, kPg15),
            (Strings{"ALTER TABLE \"sales\".\"orders\" RENAME COLUMN \"qty\" TO \"quantity\"",
                     "ALTER TABLE \"sales\".\"orders\"\n"
                     "  ALTER COLUMN \"quantity\" TYPE BIGINT USING \"quantity\"::BIGINT,\n"
                     "  ALTER COLUMN \"quantity\" SET NOT NULL,\n"
                     "  ADD COLUMN \"note\" TEXT"}));
  // A definition compared with itself must give no statements at all, not an empty ALTER TABLE.
  EXPECT_TRUE(postgres_alter_sql(loaded, loaded, kPg15).empty());
}

TEST(PostgresDdl, AlterCases) {
  const TableDef loaded = orders();
  // The table under its loaded name. Even the cases that rename the table expect this name in the
  // statements before the rename, which therefore has to be the last one.
  const std::string T = "\"sales\".\"orders\"";
  // An edit to make on a copy of the loaded table, and the exact statements expected in order. An
  // empty list means the edit must not touch the server.
  struct Case {
    const char* what;
    std::function<void(TableDef&)> edit;
    Strings want;
  };
  const std::vector<Case> cases = {
      {"table renamed last",
       [](TableDef& t) {
         // RENAME TO takes a bare name, so only orders_v2 is written although the definition holds
         // sales.orders_v2. The comment set in the same edit goes out first, under the old name.
         t.name = "sales.orders_v2";
         t.comment = "c";
       },
       {"COMMENT ON TABLE " + T + " IS 'c'", "ALTER TABLE " + T + " RENAME TO \"orders_v2\""}},
      {"column without loaded name is new; its index goes with the old one and comes back",
       [](TableDef& t) { t.columns[1].loaded_name.reset(); },
       {"ALTER TABLE " + T + " DROP CONSTRAINT IF EXISTS \"orders_qty_idx\"",
        "DROP INDEX IF EXISTS \"sales\".\"orders_qty_idx\"",
        "ALTER TABLE " + T + "\n  DROP COLUMN \"qty\",\n  ADD COLUMN \"qty\" INTEGER",
        "CREATE INDEX \"orders_qty_idx\" ON " + T + " (\"qty\")"}},
      {"collation from empty to C",
       [](TableDef& t) {
         // PostgreSQL changes a column's collation only as part of ALTER COLUMN TYPE, so the type
         // and the collation travel in one clause.
         t.columns[1].type = postgres_parse_type("text");
         t.columns[1].collation = "C";
       },
       {"ALTER TABLE " + T +
        "\n  ALTER COLUMN \"qty\" TYPE TEXT COLLATE \"C\" USING \"qty\"::TEXT"}},
      {"nullable keeps its default",
       [](TableDef& t) { t.columns[0].nullable = true; },
       {"ALTER TABLE " + T + "\n  ALTER COLUMN \"id\" DROP NOT NULL"}},
      {"identity on a nullable column sets NOT NULL first",
       [](TableDef& t) {
         // PostgreSQL adds identity only to a column that is already NOT NULL, so the order of the
         // two clauses matters although the edit left the column nullable. The default of 3 is
         // left out, as identity and a default exclude each other.
         t.columns[1].auto_increment = true;
         t.columns[1].default_ = ColumnDefault::literal("3");
       },
       {"ALTER TABLE " + T +
        "\n  ALTER COLUMN \"qty\" SET NOT NULL,\n  ALTER COLUMN \"qty\" ADD GENERATED BY DEFAULT "
        "AS IDENTITY"}},
      {"setting Null where there was none",
       [](TableDef& t) { t.columns[1].default_ = ColumnDefault::null(); },
       {}},
      {"index renamed only",
       [](TableDef& t) { t.indexes[1].name = "orders_q"; },
       {"ALTER INDEX \"sales\".\"orders_qty_idx\" RENAME TO \"orders_q\""}},
      {"index renamed and widened",
       [](TableDef& t) {
         // A rename alone is a plain ALTER INDEX, but with changed parts the index is made again.
         // The drops then use the loaded name orders_qty_idx, and the new name appears only in the
         // CREATE, so no separate rename is written.
         t.indexes[1].name = "orders_q";
         t.indexes[1].parts.push_back(IndexPart{"id", "", std::nullopt, false});
       },
       {"ALTER TABLE " + T + " DROP CONSTRAINT IF EXISTS \"orders_qty_idx\"",
        "DROP INDEX IF EXISTS \"sales\".\"orders_qty_idx\"",
        "CREATE INDEX \"orders_q\" ON " + T + " (\"qty\", \"id\")"}},
      {"primary key named PRIMARY changes columns",
       [](TableDef& t) {
         // A key can't be widened in place, so it is dropped and added. The drop needs the
         // server's real name, orders_pkey, while the add leaves the name out and the server
         // chooses it again.
         t.indexes[0].parts.push_back(IndexPart{"qty", "", std::nullopt, false});
       },
       {"ALTER TABLE " + T + " DROP CONSTRAINT \"orders_pkey\"",
        "ALTER TABLE " + T + " ADD PRIMARY KEY (\"id\", \"qty\")"}},
      {"index comment",
       [](TableDef& t) { t.indexes[1].comment = "by quantity"; },
       {"COMMENT ON INDEX \"sales\".\"orders_qty_idx\" IS 'by quantity'"}},
      {"primary key comment",
       [](TableDef& t) { t.indexes[0].comment = "key"; },
       {"COMMENT ON INDEX \"sales\".\"orders_pkey\" IS 'key'"}},
      {"comment on a renamed column before the table rename",
       [](TableDef& t) {
         // Three steps that depend on each other: the column comment needs the new column name q,
         // so the column rename precedes it, and it still names the old table, so the table rename
         // follows it.
         rename_column(t, t.columns[1].id, "q");
         t.columns[1].comment = "n";
         t.name = "sales.o2";
       },
       {"ALTER TABLE " + T + " RENAME COLUMN \"qty\" TO \"q\"",
        "COMMENT ON COLUMN " + T + ".\"q\" IS 'n'", "ALTER TABLE " + T + " RENAME TO \"o2\""}},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one edit from showing up in the next, and the loaded side
    // stays untouched for the comparison.
    TableDef edited = loaded;
    c.edit(edited);
    EXPECT_EQ(postgres_alter_sql(loaded, edited, kPg15), c.want) << c.what;
  }
}

// A partial index keeps its condition wherever it is written: in CREATE
// TABLE, when other parts of the table change, and when the index itself is
// made again, then over the columns' new names.
TEST(PostgresDdl, APartialIndexKeepsItsCondition) {
  TableDef loaded;
  loaded.name = "t";
  // Active has a capital letter, so in a condition it must be quoted, while email and note can
  // stand bare. The cases below rename one column of either spelling.
  loaded.columns = {col("id", "integer", false), col("email", "text"), col("Active", "boolean"),
                    col("note", "text")};
  loaded.indexes.push_back(new_index_def("PRIMARY", IndexKind::Primary, {"id"}));
  loaded.indexes[0].name = "t_pkey";
  IndexDef partial = new_index_def("t_live", IndexKind::Unique, {"email"});
  // Written as the server prints a condition, with its brackets and casts. Where no column is
  // renamed this text is expected back character by character.
  partial.where = "(\"Active\" AND (email <> ''::text) AND (note IS NULL))";
  loaded.indexes.push_back(partial);
  loaded = as_loaded(loaded);
  const std::string T = "\"public\".\"t\"";
  const std::string drop = "ALTER TABLE " + T + " DROP CONSTRAINT IF EXISTS \"t_live\"";
  const std::string drop_index = "DROP INDEX IF EXISTS \"public\".\"t_live\"";

  // The table must exist before an index on it, so the CREATE text has to end with the index, and
  // its WHERE has to be the last thing in it.
  const std::string create = postgres_create_table_sql(loaded, kPg15);
  EXPECT_TRUE(create.ends_with(";\nCREATE UNIQUE INDEX \"t_live\" ON " + T +
                               " (\"email\") WHERE (\"Active\" AND (email <> ''::text) AND "
                               "(note IS NULL))"))
      << create;

  struct Case {
    const char* what;
    std::function<void(TableDef&)> edit;
    Strings want;
  };
  const std::vector<Case> cases = {
      {"another column changes",
       [](TableDef& t) { t.columns[3].comment = "n"; },
       {"COMMENT ON COLUMN " + T + ".\"note\" IS 'n'"}},
      {"a column of the condition is renamed: the server follows",
       [](TableDef& t) { rename_column(t, t.columns[2].id, "live"); },
       {"ALTER TABLE " + T + " RENAME COLUMN \"Active\" TO \"live\""}},
      {"the index's parts change",
       [](TableDef& t) { t.indexes[1].parts[0].descending = true; },
       {drop, drop_index,
        "CREATE UNIQUE INDEX \"t_live\" ON " + T +
            " (\"email\" DESC) WHERE (\"Active\" AND (email <> ''::text) AND (note IS NULL))"}},
      {"the index's kind changes",
       [](TableDef& t) { t.indexes[1].kind = IndexKind::Index; },
       {drop, drop_index,
        "CREATE INDEX \"t_live\" ON " + T +
            " (\"email\") WHERE (\"Active\" AND (email <> ''::text) AND (note IS NULL))"}},
      {"its parts change and the columns of its condition are renamed",
       [](TableDef& t) {
         // Here the rewriting shows. The index is dropped before the renames and made after them,
         // so the server can't adjust the condition and the text must name the new columns:
         // "Active" becomes "live" and the bare email becomes "mail", quoted. The untouched note
         // stays as it was.
         rename_column(t, t.columns[1].id, "mail");
         rename_column(t, t.columns[2].id, "live");
         t.indexes[1].parts.push_back(IndexPart{"id", "", std::nullopt, false});
       },
       {drop, drop_index, "ALTER TABLE " + T + " RENAME COLUMN \"email\" TO \"mail\"",
        "ALTER TABLE " + T + " RENAME COLUMN \"Active\" TO \"live\"",
        "CREATE UNIQUE INDEX \"t_live\" ON " + T +
            " (\"mail\", \"id\") WHERE (\"live\" AND (\"mail\" <> ''::text) AND (note IS "
            "NULL))"}},
      {"the index is dropped", [](TableDef& t) { t.indexes.pop_back(); }, {drop, drop_index}},
  };
  for (const Case& c : cases) {
    TableDef edited = loaded;
    c.edit(edited);
    EXPECT_EQ(postgres_alter_sql(loaded, edited, kPg15), c.want) << c.what;
  }

  // A condition that changed makes the index again; one that differs only
  // in white space around it does not.
  TableDef wider = loaded;
  // Only the condition differs, which is enough to make the index again. The new text is written
  // without added brackets.
  wider.indexes[1].where = "\"Active\"";
  EXPECT_EQ(postgres_alter_sql(loaded, wider, kPg15),
            (Strings{drop, drop_index,
                     "CREATE UNIQUE INDEX \"t_live\" ON " + T + " (\"email\") WHERE \"Active\""}));
  // Keywords and literals that read like a renamed column stay as they are.
  TableDef words = loaded;
  // Column names equal to keywords test that rewriting works on whole tokens and respects quotes.
  // "and" becomes "both" and "true" becomes "yes", while the operators AND and the bare true at
  // the end are no columns and must stay.
  words.columns.push_back(col("and", "boolean"));
  words.columns.push_back(col("true", "boolean"));
  words.indexes[1].where = "(\"and\" AND \"true\" AND (email IS NOT NULL) AND true)";
  // The two columns were added after the first as_loaded, so it runs again. Without it they would
  // count as new columns and not as renamed ones.
  words = as_loaded(words);
  TableDef words_edited = words;
  rename_column(words_edited, words.columns[4].id, "both");
  rename_column(words_edited, words.columns[5].id, "yes");
  // Changing the kind forces the index to be made again; with renames alone the server would
  // follow and no condition text would be written to check.
  words_edited.indexes[1].kind = IndexKind::Index;
  EXPECT_EQ(postgres_alter_sql(words, words_edited, kPg15).back(),
            "CREATE INDEX \"t_live\" ON " + T +
                " (\"email\") WHERE (\"both\" AND \"yes\" AND (email IS NOT NULL) AND true)");
  TableDef spaced = loaded;
  spaced.indexes[1].where = "  " + spaced.indexes[1].where + "\n";
  EXPECT_EQ(postgres_alter_sql(loaded, spaced, kPg15), Strings{});
}

// What a key part and an index carry besides their columns: collation,
// operator class, NULLs order and INCLUDE columns are written as the server
// takes them, compared when the index is paired, and kept when it is made
// again for another change.
TEST(PostgresDdl, AnIndexKeepsItsCollationsClassesNullsOrderAndIncludedColumns) {
  using N = NullsOrder;
  // One key part and its text, without the brackets that surround the whole list.
  struct PartCase {
    IndexPart part;
    const char* sql;
  };
  // The fields are column, expression, prefix length, descending, collation, operator class and
  // NULLs order. Collation and class are SQL text already and go out trimmed but not quoted again,
  // so s."de" keeps its schema; a column's own collation, in contrast, is a bare name that the
  // writer quotes. PostgreSQL sorts NULLs last when ascending and first when descending, so only
  // NULLS FIRST on an ascending part or NULLS LAST on a descending one is written.
  const std::vector<PartCase> parts = {
      {{"e", "", std::nullopt, false, "\"C\"", "", N::Default}, "\"e\" COLLATE \"C\""},
      {{"e", "", std::nullopt, false, "", "text_pattern_ops", N::Default},
       "\"e\" text_pattern_ops"},
      {{"", " lower(e) ", std::nullopt, true, "s.\"de\"", " text_pattern_ops ", N::Default},
       "(lower(e)) COLLATE s.\"de\" text_pattern_ops DESC"},
      {{"e", "", std::nullopt, false, "", "", N::First}, "\"e\" NULLS FIRST"},
      {{"e", "", std::nullopt, true, "", "", N::Last}, "\"e\" DESC NULLS LAST"},
      // The direction's own order is not said.
      {{"e", "", std::nullopt, false, "", "", N::Last}, "\"e\""},
      {{"e", "", std::nullopt, true, "", "", N::First}, "\"e\" DESC"},
      {{"d", "", std::nullopt, false, "", "tsvector_ops (siglen=100)", N::Default},
       "\"d\" tsvector_ops (siglen=100)"},
  };
  for (const PartCase& c : parts) {
    EXPECT_EQ(postgres_index_parts(std::span<const IndexPart>(&c.part, 1)), c.sql) << c.sql;
  }

  TableDef loaded;
  loaded.name = "t";
  loaded.columns = {col("id", "integer", false), col("email", "text"), col("note", "text"),
                    col("n", "integer")};
  loaded.indexes.push_back(new_index_def("t_pk", IndexKind::Primary, {"id"}));
  loaded.indexes[0].name = "t_pk";
  loaded.indexes[0].include = {"n"};
  // One index with every option this test is about, so that making it again for any reason shows
  // at once if an option gets lost.
  IndexDef cover = new_index_def("t_cover", IndexKind::Unique, {"email", "n"});
  cover.parts[0].collation = "\"C\"";
  cover.parts[0].opclass = "text_pattern_ops";
  cover.parts[0].nulls = N::First;
  cover.parts[1].descending = true;
  cover.parts[1].nulls = N::Last;
  cover.include = {"note", "id"};
  cover.where = "(n > 0)";
  loaded.indexes.push_back(cover);
  loaded = as_loaded(loaded);
  const std::string T = "\"public\".\"t\"";
  // The part of the statement after the table name, shared by the cases where only the words
  // before it change. INCLUDE has to stand before WHERE in PostgreSQL's grammar.
  const std::string body =
      " (\"email\" COLLATE \"C\" text_pattern_ops NULLS FIRST, \"n\" DESC NULLS LAST) INCLUDE "
      "(\"note\", \"id\") WHERE (n > 0)";

  // The key constraint takes INCLUDE but no part options.
  const std::string create = postgres_create_table_sql(loaded, kPg15);
  EXPECT_NE(create.find("CONSTRAINT \"t_pk\" PRIMARY KEY (\"id\") INCLUDE (\"n\")\n)"),
            std::string::npos)
      << create;
  EXPECT_TRUE(create.ends_with(";\nCREATE UNIQUE INDEX \"t_cover\" ON " + T + body)) << create;
  // PRIMARY KEY takes plain column names, so an operator class or NULLs order on a key part must
  // not reach the clause; the server would reject it.
  IndexDef pk_with_options = loaded.indexes[0];
  pk_with_options.parts[0].opclass = "int4_ops";
  pk_with_options.parts[0].nulls = N::First;
  EXPECT_EQ(postgres_primary_key_clause(pk_with_options),
            "CONSTRAINT \"t_pk\" PRIMARY KEY (\"id\") INCLUDE (\"n\")");

  const std::string drop = "ALTER TABLE " + T + " DROP CONSTRAINT IF EXISTS \"t_cover\"";
  const std::string drop_index = "DROP INDEX IF EXISTS \"public\".\"t_cover\"";
  struct Case {
    const char* what;
    std::function<void(TableDef&)> edit;
    Strings want;
  };
  const std::vector<Case> cases = {
      {"nothing changes", [](TableDef&) {}, {}},
      {"white space around the class and collation",
       [](TableDef& t) {
         // Stray spaces and line ends around these texts are ignored in the comparison. Otherwise
         // a mere difference in spacing would rebuild the index.
         t.indexes[1].parts[0].opclass = " text_pattern_ops ";
         t.indexes[1].parts[0].collation = "\"C\"\n";
       },
       {}},
      {"an included column is renamed: the server follows",
       [](TableDef& t) { rename_column(t, t.columns[2].id, "memo"); },
       {"ALTER TABLE " + T + " RENAME COLUMN \"note\" TO \"memo\""}},
      {"a key column is added: the index is made again with everything it had",
       [](TableDef& t) {
         // The column id is in INCLUDE already. Adding it as a key part leaves the INCLUDE list
         // alone, so it appears in both places.
         t.indexes[1].parts.push_back(IndexPart{"id", "", std::nullopt, false});
       },
       {drop, drop_index,
        "CREATE UNIQUE INDEX \"t_cover\" ON " + T +
            " (\"email\" COLLATE \"C\" text_pattern_ops NULLS FIRST, \"n\" DESC NULLS LAST, "
            "\"id\") INCLUDE (\"note\", \"id\") WHERE (n > 0)"}},
      {"the kind changes",
       [](TableDef& t) { t.indexes[1].kind = IndexKind::Index; },
       {drop, drop_index, "CREATE INDEX \"t_cover\" ON " + T + body}},
      {"the NULLs order changes",
       [](TableDef& t) { t.indexes[1].parts[0].nulls = N::Default; },
       {drop, drop_index,
        "CREATE UNIQUE INDEX \"t_cover\" ON " + T +
            " (\"email\" COLLATE \"C\" text_pattern_ops, \"n\" DESC NULLS LAST) INCLUDE "
            "(\"note\", \"id\") WHERE (n > 0)"}},
      {"the class changes",
       [](TableDef& t) { t.indexes[1].parts[0].opclass.clear(); },
       {drop, drop_index,
        "CREATE UNIQUE INDEX \"t_cover\" ON " + T +
            " (\"email\" COLLATE \"C\" NULLS FIRST, \"n\" DESC NULLS LAST) INCLUDE "
            "(\"note\", \"id\") WHERE (n > 0)"}},
      {"the collation changes",
       [](TableDef& t) { t.indexes[1].parts[0].collation = "\"POSIX\""; },
       {drop, drop_index,
        "CREATE UNIQUE INDEX \"t_cover\" ON " + T +
            " (\"email\" COLLATE \"POSIX\" text_pattern_ops NULLS FIRST, \"n\" DESC NULLS "
            "LAST) INCLUDE (\"note\", \"id\") WHERE (n > 0)"}},
      {"an included column is dropped: the index is made again without it",
       [](TableDef& t) { remove_column(t, t.columns[2].id); },
       {drop, drop_index, "ALTER TABLE " + T + "\n  DROP COLUMN \"note\"",
        "CREATE UNIQUE INDEX \"t_cover\" ON " + T +
            " (\"email\" COLLATE \"C\" text_pattern_ops NULLS FIRST, \"n\" DESC NULLS LAST) "
            "INCLUDE (\"id\") WHERE (n > 0)"}},
      {"the key gets a column: its INCLUDE stays",
       [](TableDef& t) {
         // The INCLUDE of the key has to be written again with it: dropping the constraint drops
         // its index, and n with it.
         t.indexes[0].parts.push_back(IndexPart{"email", "", std::nullopt, false});
       },
       {"ALTER TABLE " + T + " DROP CONSTRAINT \"t_pk\"",
        "ALTER TABLE " + T +
            " ADD CONSTRAINT \"t_pk\" PRIMARY KEY (\"id\", \"email\") INCLUDE (\"n\")"}},
  };
  for (const Case& c : cases) {
    TableDef edited = loaded;
    c.edit(edited);
    EXPECT_EQ(postgres_alter_sql(loaded, edited, kPg15), c.want) << c.what;
  }

  // A NULLs order said as the direction's own is no change.
  TableDef plain = loaded;
  // The baseline is a descending part with no NULLs order given, which PostgreSQL treats as NULLS
  // FIRST. Saying First on the edited side therefore describes the same index.
  plain.indexes[1].parts[1].nulls = N::Default;
  plain.indexes[1].parts[1].descending = true;
  TableDef said = plain;
  said.indexes[1].parts[1].nulls = N::First;
  EXPECT_EQ(postgres_alter_sql(plain, said, kPg15), Strings{});
  said.indexes[1].parts[1].descending = false;  // now ASC NULLS FIRST
  // On an ascending part NULLS FIRST is no longer the default, so the index really differs: two
  // drop statements and one CREATE make the three.
  EXPECT_EQ(postgres_alter_sql(plain, said, kPg15).size(), 3u);
}

// Storage parameters, the tablespace and the UNIQUE constraint that made an
// index go with it into every statement that makes it; a table's checks
// into its CREATE text.
TEST(PostgresDdl, AnIndexKeepsItsStorageAndItsConstraint) {
  TableDef loaded;
  loaded.name = "s.t";
  loaded.columns = {col("id", "integer", false), col("b", "text"), col("c", "text")};
  IndexDef pk = new_index_def("t_pkey", IndexKind::Primary, {"id"});
  pk.name = "t_pkey";
  // The text goes between the brackets of WITH as it stands, with the server's quotes around the
  // value.
  pk.with = "fillfactor='90'";
  // The same field is written in two ways: a constraint says USING INDEX TABLESPACE, a CREATE
  // INDEX just TABLESPACE.
  pk.tablespace = "fast";
  pk.constraint = true;
  IndexDef ops = new_index_def("t2_ops", IndexKind::Index, {"b", "c"});
  ops.parts[0].opclass = "text_pattern_ops";
  ops.parts[0].descending = true;
  ops.parts[0].nulls = NullsOrder::Last;
  ops.parts[1].collation = "\"C\"";
  // In CREATE INDEX the order is fixed by the grammar: INCLUDE, WITH, TABLESPACE, then WHERE. With
  // all four set, this index pins that order.
  ops.with = "fillfactor='70'";
  ops.tablespace = "fast";
  ops.where = "(c <> '')";
  ops.include = {"id"};
  IndexDef key = new_index_def("t_c_key", IndexKind::Unique, {"c"});
  key.with = "fillfactor='60'";
  // This flag turns a unique index into a UNIQUE constraint inside CREATE TABLE. It also decides
  // the form when the index is made again: ADD CONSTRAINT instead of CREATE UNIQUE INDEX.
  key.constraint = true;
  // The constraint comes after the ordinary index here, yet before it in the CREATE text, because
  // constraints belong inside the brackets and other indexes follow the table.
  loaded.indexes = {pk, ops, key};
  // The text of a check holds the word CHECK itself, so only the name is put in front. A check
  // without a name is written bare and the server names it.
  loaded.checks = {{"t_b_check", "CHECK ((b <> ''::text))"}, {"", "CHECK ((id > 0))"}};
  loaded = as_loaded(loaded);
  const std::string T = "\"s\".\"t\"";
  const std::string ops_sql =
      "CREATE INDEX \"t2_ops\" ON " + T +
      " (\"b\" text_pattern_ops DESC NULLS LAST, \"c\" COLLATE \"C\") INCLUDE (\"id\") WITH "
      "(fillfactor='70') TABLESPACE \"fast\" WHERE (c <> '')";
  EXPECT_EQ(postgres_create_table_sql(loaded, kPg15),
            "CREATE TABLE " + T +
                " (\n  \"id\" INTEGER NOT NULL,\n  \"b\" TEXT,\n  \"c\" TEXT,\n"
                "  CONSTRAINT \"t_pkey\" PRIMARY KEY (\"id\") WITH (fillfactor='90') USING INDEX "
                "TABLESPACE \"fast\",\n"
                "  CONSTRAINT \"t_c_key\" UNIQUE (\"c\") WITH (fillfactor='60'),\n"
                "  CONSTRAINT \"t_b_check\" CHECK ((b <> ''::text)),\n"
                "  CHECK ((id > 0))\n);\n" +
                ops_sql);

  struct Case {
    const char* what;
    std::function<void(TableDef&)> edit;
    Strings want;
  };
  const std::string drop_ops = "ALTER TABLE " + T + " DROP CONSTRAINT IF EXISTS \"t2_ops\"";
  const std::string drop_ops_index = "DROP INDEX IF EXISTS \"s\".\"t2_ops\"";
  const std::string drop_key = "ALTER TABLE " + T + " DROP CONSTRAINT IF EXISTS \"t_c_key\"";
  const std::string drop_key_index = "DROP INDEX IF EXISTS \"s\".\"t_c_key\"";
  // A UNIQUE constraint can't carry a sort order. When a part becomes descending, the constraint
  // therefore turns into a unique index of the same name, with its storage kept: ("c" DESC) WITH
  // (fillfactor='60'). Adding a plain column leaves it a constraint. Its drops are the same two
  // statements in either case.
  const std::vector<Case> cases = {
      {"nothing changes", [](TableDef&) {}, {}},
      {"a column is added to the index: made again with its storage",
       [](TableDef& t) { add_index_part(t, t.indexes[1].id, "id"); },
       {drop_ops, drop_ops_index,
        "CREATE INDEX \"t2_ops\" ON " + T +
            " (\"b\" text_pattern_ops DESC NULLS LAST, \"c\" COLLATE \"C\", \"id\") INCLUDE "
            "(\"id\") WITH (fillfactor='70') TABLESPACE \"fast\" WHERE (c <> '')"}},
      {"the constraint gets a column: it stays a constraint",
       [](TableDef& t) { add_index_part(t, t.indexes[2].id, "b"); },
       {drop_key, drop_key_index,
        "ALTER TABLE " + T +
            " ADD CONSTRAINT \"t_c_key\" UNIQUE (\"c\", \"b\") WITH (fillfactor='60')"}},
      {"a sorted part no constraint takes: a unique index",
       [](TableDef& t) { t.indexes[2].parts[0].descending = true; },
       {drop_key, drop_key_index,
        "CREATE UNIQUE INDEX \"t_c_key\" ON " + T + " (\"c\" DESC) WITH (fillfactor='60')"}},
      {"the key gets a column",
       [](TableDef& t) { add_index_part(t, t.indexes[0].id, "c"); },
       {"ALTER TABLE " + T + " DROP CONSTRAINT \"t_pkey\"",
        "ALTER TABLE " + T +
            " ADD CONSTRAINT \"t_pkey\" PRIMARY KEY (\"id\", \"c\") WITH (fillfactor='90') "
            "USING INDEX TABLESPACE \"fast\""}},
  };
  for (const Case& c : cases) {
    TableDef edited = loaded;
    c.edit(edited);
    EXPECT_EQ(postgres_alter_sql(loaded, edited, kPg15), c.want) << c.what;
  }
}

TEST(PostgresDdl, ForeignKeysAndGeneratedColumns) {
  TableDef loaded;
  loaded.name = "t";
  loaded.columns = {col("a", "integer"), col("b", "integer")};
  loaded.columns[1].generated = GeneratedColumn{"a * 2", true};
  // Neither action is set here, and the expected text shows what new_foreign_key fills in:
  // RESTRICT for both.
  loaded.foreign_keys.push_back(new_foreign_key("fk_a", {"a"}, "p", {"id"}));
  loaded = as_loaded(loaded);
  TableDef renamed = loaded;
  // A foreign key with a new name is dropped and added again, not renamed, so the full clause is
  // written although nothing else changed. The drop uses the loaded name.
  renamed.foreign_keys[0].name = "fk_b";
  EXPECT_EQ(
      postgres_alter_sql(loaded, renamed, kPg15),
      (Strings{"ALTER TABLE \"public\".\"t\" DROP CONSTRAINT \"fk_a\"",
               "ALTER TABLE \"public\".\"t\" ADD CONSTRAINT \"fk_b\" FOREIGN KEY (\"a\") "
               "REFERENCES \"public\".\"p\" (\"id\") ON DELETE RESTRICT ON UPDATE RESTRICT"}));
  TableDef plain = loaded;
  // Losing the expression turns the column into a plain one. DROP EXPRESSION keeps the column and
  // its stored values, where dropping and adding the column would lose them.
  plain.columns[1].generated.reset();
  EXPECT_EQ(postgres_alter_sql(loaded, plain, kPg15),
            Strings{"ALTER TABLE \"public\".\"t\"\n  ALTER COLUMN \"b\" DROP EXPRESSION"});
  TableDef changed = loaded;
  // PostgreSQL 15 has no statement for this change, so the list is empty there and the edit would
  // vanish without a word. The validator reports it, as the next test checks. On 17 the same edit
  // gives SET EXPRESSION.
  changed.columns[1].generated->expression = "a * 3";
  EXPECT_TRUE(postgres_alter_sql(loaded, changed, kPg15).empty());
  EXPECT_EQ(
      postgres_alter_sql(loaded, changed, kPg17),
      Strings{"ALTER TABLE \"public\".\"t\"\n  ALTER COLUMN \"b\" SET EXPRESSION AS (a * 3)"});
}

// Looks for the exact message, not a part of it, so a changed wording fails the tests that use it.
// An empty list gives false.
bool has(const std::vector<DdlIssue>& issues, const std::string& message) {
  for (const DdlIssue& i : issues) {
    if (i.message == message) return true;
  }
  return false;
}

TEST(PostgresDdl, EditsTheStatementsCannotCarryAreErrors) {
  TableDef loaded;
  loaded.name = "t";
  loaded.columns = {col("a", "integer"), col("b", "integer")};
  loaded.columns[1].generated = GeneratedColumn{"a * 2", true};
  loaded.indexes.push_back(new_index_def("ix", IndexKind::Index, {"a"}));
  loaded = as_loaded(loaded);
  // The same loaded table is checked against both servers, since some issues depend on the version
  // and others don't.
  ServerChoices pg15;
  pg15.flavor = kPg15;
  ServerChoices pg17;
  pg17.flavor = kPg17;

  TableDef changed = loaded;
  changed.columns[1].generated->expression = "a * 3";
  const std::string expression = "Changing a generated expression needs PostgreSQL 17 or later";
  // The last member points at the loaded definition. The issue is about a difference between the
  // two definitions, so the validator can't find it in the edited one alone.
  EXPECT_TRUE(has(postgres_validate(changed, {pg15, nullptr, &loaded}), expression));
  EXPECT_FALSE(has(postgres_validate(changed, {pg17, nullptr, &loaded}), expression));

  TableDef becomes = loaded;
  // Checked against 17 on purpose: unlike a changed expression, turning an existing column into a
  // generated one is refused there too.
  becomes.columns[0].generated = GeneratedColumn{"1", true};
  EXPECT_TRUE(has(postgres_validate(becomes, {pg17, nullptr, &loaded}),
                  "An existing column can't become generated on PostgreSQL; add a new column "
                  "instead"));

  TableDef hidden = loaded;
  hidden.indexes[0].visible = false;
  const auto issues = postgres_validate(hidden, {pg17, nullptr, &loaded});
  // Fatal, because back() on an empty list is undefined. The lines after it also rely on this
  // issue being the last one reported.
  ASSERT_TRUE(has(issues, "PostgreSQL has no invisible indexes"));
  // Target and field tie the issue to the one index and its visibility setting, so that it can be
  // shown where the user made the edit. The index is named by id, which survives a rename.
  EXPECT_EQ(issues.back().target, IssueTarget::index(hidden.indexes[0].id));
  EXPECT_EQ(issues.back().field, IssueField::Visible);
}

TEST(PostgresDdl, GeneratedExpressionsNameTheColumnsTheyRead) {
  // The column name is given as stored, without quotes, so a"b is the column that an expression
  // writes as "a""b".
  struct Case {
    const char* expression;
    const char* column;
    bool uses;
  };
  // Expressions as pg_get_expr prints them.
  const Case cases[] = {
      {"(a * 2)", "a", true},
      {"(a * 2)", "b", false},
      {"(a1 + 2)", "a", false},
      {"((e)::numeric * (2)::numeric)", "e", true},
      {"((e)::numeric * (2)::numeric)", "numeric", false},
      {"(\"Price\" * qty)", "Price", true},
      {"(\"Price\" * qty)", "price", false},
      {"(\"Price\" * qty)", "qty", true},
      {"(\"a\"\"b\" + 1)", "a\"b", true},
      {"upper(name)", "name", true},
      {"upper(name)", "upper", false},
      {"('x'::text || 'a'::text)", "a", false},
      {"(E'\\'a' || c)", "e", false},
      {"(E'\\'a' || c)", "c", true},
      {"((v).price * 2)", "price", false},
      {"((v).price * 2)", "v", true},
      {"((d)::character varying)::text", "varying", false},
      {"((t)::timestamp with time zone + (i)::interval)", "zone", false},
      {"((t)::timestamp with time zone + (i)::interval)", "i", true},
      {"((m)::\"MyMood\")", "MyMood", false},
      {"(m || 'x'::text)", "m", true},
      {"(Ünï + 1)", "ünï", false},
  };
  // Only tokens that can be columns count. Names after a cast, names followed by a bracket as in
  // upper(name), fields after a dot and text inside strings don't, including the later words of
  // types such as timestamp with time zone. In E'\'a' the escaped quote doesn't end the string, so
  // c after it is still found. Whole names must match: a1 is not a. Quoted names match exactly,
  // and Ünï doesn't match ünï.
  for (const Case& c : cases) {
    EXPECT_EQ(postgres_expression_uses_column(c.expression, c.column), c.uses)
        << c.expression << " / " << c.column;
  }
}

TEST(PostgresDdl, AColumnAGeneratedColumnReadsKeepsItsTypeAndCollation) {
  TableDef loaded;
  loaded.name = "t";
  loaded.columns = {col("a", "integer"), col("twice", "integer"), col("c", "text"),
                    col("loud", "text")};
  // Two pairs: twice reads a, and loud reads c. One serves the type cases and the other the
  // collation case.
  loaded.columns[1].generated = GeneratedColumn{"(a * 2)", true};
  loaded.columns[3].generated = GeneratedColumn{"upper(c)", true};
  loaded = as_loaded(loaded);
  ServerChoices pg15;
  pg15.flavor = kPg15;
  // Keeps only the messages of this rule, so issues from other checks can come or go without
  // disturbing the comparisons. It gives the full texts in order, which also catches a message
  // reported twice.
  const auto found = [&](const TableDef& edited) {
    Strings out;
    for (const DdlIssue& i : postgres_validate(edited, {pg15, nullptr, &loaded})) {
      if (i.message.find("uses this column") != std::string::npos) out.push_back(i.message);
    }
    return out;
  };
  const std::string type_text =
      "The generated column \"twice\" uses this column, so its type can't change on PostgreSQL";

  TableDef wider = loaded;
  // PostgreSQL refuses to alter the type of a column that a generated column uses, so the edit is
  // reported before a statement is tried. The issue belongs on a, the column being changed, and
  // names twice as the reason.
  wider.columns[0].type = postgres_parse_type("bigint");
  EXPECT_EQ(found(wider), Strings{type_text});
  const auto issues = postgres_validate(wider, {pg15, nullptr, &loaded});
  // Searched for by message and not taken from a fixed place, as this check doesn't depend on the
  // order of the issues.
  const auto it = std::find_if(issues.begin(), issues.end(),
                               [&](const DdlIssue& i) { return i.message == type_text; });
  ASSERT_NE(it, issues.end());
  EXPECT_EQ(it->target, IssueTarget::column(wider.columns[0].id));
  EXPECT_EQ(it->field, IssueField::Type);
  // An error and not a warning: the server would reject the statement.
  EXPECT_FALSE(it->warning);

  TableDef collated = loaded;
  // A collation is changed through ALTER COLUMN TYPE, so the same rule applies, with its own
  // wording.
  collated.columns[2].collation = "C";
  EXPECT_EQ(found(collated), Strings{"The generated column \"loud\" uses this column, so its "
                                     "collation can't change on PostgreSQL"});

  // The server allows the change in the same statement that drops the
  // generated column or its expression, and a generated column's own type.
  TableDef dropped = wider;
  // Takes out twice, the only column that reads a, while a keeps its new type. With no reader left
  // there is nothing to report.
  dropped.columns.erase(dropped.columns.begin() + 1);
  EXPECT_EQ(found(dropped), Strings{});
  TableDef plain = wider;
  plain.columns[1].generated.reset();
  EXPECT_EQ(found(plain), Strings{});
  TableDef own = loaded;
  // The rule looks at columns that are read. Nothing reads twice, so its own type may change.
  own.columns[1].type = postgres_parse_type("bigint");
  EXPECT_EQ(found(own), Strings{});
  TableDef renamed = wider;
  // The names are set directly, so the expression still says (a * 2) while the column is now
  // called b. The link has to be found through the loaded name a. The message names the generated
  // column as it is called after the edit, doubled.
  renamed.columns[0].name = "b";
  renamed.columns[1].name = "doubled";
  EXPECT_EQ(found(renamed), Strings{"The generated column \"doubled\" uses this column, so its "
                                    "type can't change on PostgreSQL"});
  // Being read by a generated column is no issue in itself; only a change to the column is.
  EXPECT_EQ(found(loaded), Strings{});
}

TEST(PostgresDdl, ServerVersions) {
  // A version text as the server prints it and the three numbers expected from it.
  struct Case {
    const char* text;
    uint32_t major, minor, patch;
  };
  const Case cases[] = {
      {"PostgreSQL 16.2 on x86_64-pc-linux-gnu, compiled by gcc (GCC) 13.2.1 20231205, 64-bit", 16,
       2, 0},
      {"PostgreSQL 15.18 (Debian 15.18-0+deb12u1) on x86_64-pc-linux-gnu, compiled by gcc (Debian "
       "12.2.0-14) 12.2.0, 64-bit",
       15, 18, 0},
      {"PostgreSQL 9.6.24 on x86_64-pc-linux-gnu, compiled by gcc 4.8.5", 9, 6, 24},
      {"PostgreSQL 17beta1 on aarch64, compiled by clang 15.0.0", 17, 0, 0},
      {"PostgreSQL 15.18", 15, 18, 0},
  };
  for (const Case& c : cases) {
    // Only the number after the product name counts; the compiler versions later in the text must
    // not be picked up. Missing parts become 0, so 16.2 gives 16, 2, 0, and 17beta1 stops at the
    // letters and gives 17, 0, 0.
    const ServerFlavor f = parse_server_flavor(c.text);
    EXPECT_EQ(f, (ServerFlavor{FlavorKind::Postgres, c.major, c.minor, c.patch})) << c.text;
  }
  // From version 10 on the number is major times 10000 plus minor: 150004 divides into 15 and a
  // rest of 4.
  EXPECT_EQ(postgres_flavor_from_version_num("150004"),
            (ServerFlavor{FlavorKind::Postgres, 15, 4, 0}));
  // Older servers pack three parts, two digits for each of the last two: 90624 is 9, 06 and 24.
  // Read the newer way it would give a minor version of 624.
  EXPECT_EQ(postgres_flavor_from_version_num("90624"),
            (ServerFlavor{FlavorKind::Postgres, 9, 6, 24}));
  // The dotted form is not a plain number, so the result is empty and no version is guessed from
  // it.
  EXPECT_EQ(postgres_flavor_from_version_num("15.4"), std::nullopt);
}

}  // namespace
