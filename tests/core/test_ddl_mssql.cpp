// The SQL Server dialect's texts: types, the statement pieces, CREATE TABLE,
// ALTER between two definitions and the checks (with the PostgreSQL ones
// they share); the TDS test server takes the batches as a server would.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/ddl/dialect.h"
#include "core/ddl/mssql_ddl.h"
#include "core/ddl/postgres_ddl.h"
#include "core/ddl/table_def.h"
#include "core/driver/mssql_connection.h"
#include "tds_server.h"

using namespace quarn::core;
using namespace quarn::core::ddl;
using Strings = std::vector<std::string>;

namespace {

// The one server flavor handed to the CREATE TABLE, ALTER and column writers in these tests. The
// expected texts below hold for this flavor, so changing it may mean changing them as well.
const ServerFlavor kMssql{FlavorKind::SqlServer, 16, 0, 1000};

ColumnDef col(std::string name, std::string type_text, bool nullable = true) {
  ColumnDef c;
  c.id = next_object_id();
  c.name = std::move(name);
  c.type = mssql_parse_type(type_text);
  c.nullable = nullable;
  return c;
}

// Works on its own copy and stamps the present names as the loaded ones. A later change of name
// then differs from loaded_name and reads as a rename, while an object whose loaded_name is unset
// reads as new. An unnamed primary key gets an empty loaded_name, which is not the same as an
// unset one.
TableDef as_loaded(TableDef t) {
  t.loaded_name = t.name;
  for (ColumnDef& c : t.columns) c.loaded_name = c.name;
  for (IndexDef& i : t.indexes) i.loaded_name = i.name;
  for (ForeignKeyDef& f : t.foreign_keys) f.loaded_name = f.name;
  return t;
}

TEST(MssqlDdl, TheDriverHasTheDialect) {
  // Compares addresses, so the driver lookup has to return the same object as mssql_dialect(), not
  // an equal copy.
  ASSERT_EQ(ddl_dialect(Driver::SqlServer), &mssql_dialect());
  const DdlDialect& d = mssql_dialect();
  EXPECT_EQ(d.name(), "SQL Server");
  EXPECT_EQ(d.types().size(), 36u);
  // The vectors are compared element by element, so the order of the groups is fixed here as well
  // as their presence.
  const std::vector<TypeGroup> want{
      TypeGroup::Integer,  TypeGroup::FixedPoint, TypeGroup::FloatingPoint, TypeGroup::Bit,
      TypeGroup::String,   TypeGroup::Text,       TypeGroup::Binary,        TypeGroup::Blob,
      TypeGroup::DateTime, TypeGroup::Other,      TypeGroup::Spatial};
  EXPECT_EQ(d.type_groups(), want);
  // Lookup ignores letter case and answers with the upper-case spelling.
  for (const char* name : {"nvarchar", "NVarChar", "NVARCHAR"}) {
    ASSERT_NE(d.type_info(name), nullptr) << name;
    EXPECT_EQ(d.type_info(name)->name, "NVARCHAR");
  }
  // The MAX form is a type entry of its own, not NVARCHAR with a special length.
  ASSERT_NE(d.type_info("nvarchar(max)"), nullptr);
  EXPECT_EQ(d.type_info("nvarchar(max)")->name, "NVARCHAR(MAX)");
  // int4 is a PostgreSQL name. TIMESTAMP is left out of the list too, which is why the checks
  // further down report it twice: once as an unknown type passed through, once as really being
  // ROWVERSION.
  EXPECT_EQ(d.type_info("int4"), nullptr);
  EXPECT_EQ(d.type_info("TIMESTAMP"), nullptr);
  // Inside brackets the closing bracket alone needs doubling; an opening one stays as it is.
  EXPECT_EQ(d.quote_ident("a]b"), "[a]]b]");
  EXPECT_EQ(d.quote_ident("a[b"), "[a[b]");
  EXPECT_EQ(d.fk_actions().size(), 4u);
}

TEST(MssqlDdl, ParseAndWriteTypes) {
  // An empty length or scale means not given, which differs from 0. The field written is the text
  // that the parsed type turns back into, so each row checks parsing and writing together.
  struct Case {
    const char* text;
    const char* name;
    std::optional<uint32_t> length;
    std::optional<uint32_t> scale;
    const char* written;
  };
  // A precision equal to the server's default is dropped: datetime2(7) and float(53) parse like
  // the bare names, while datetime2(0) and float(24) keep theirs. decimal(10) gains scale 0. In
  // decimal(x,5) the part that isn't a number is skipped, so 5 becomes the precision. MAX survives
  // on the variable-length types but not on CHAR, and an unknown text such as "int identity" is
  // kept whole as the name.
  const Case cases[] = {
      {" NVarChar ( Max ) ", "NVARCHAR(MAX)", {}, {}, "NVARCHAR(MAX)"},
      {"varchar(max))", "VARCHAR(MAX)", {}, {}, "VARCHAR(MAX)"},
      {"char(max)", "CHAR", {}, {}, "CHAR"},
      {"nvarchar(50)", "NVARCHAR", 50, {}, "NVARCHAR(50)"},
      {"datetime2(7)", "DATETIME2", {}, {}, "DATETIME2"},
      {"datetime2(0)", "DATETIME2", 0, {}, "DATETIME2(0)"},
      {"time(7)", "TIME", {}, {}, "TIME"},
      {"datetimeoffset(7)", "DATETIMEOFFSET", {}, {}, "DATETIMEOFFSET"},
      {"float(53)", "FLOAT", {}, {}, "FLOAT"},
      {"float(24)", "FLOAT", 24, {}, "FLOAT(24)"},
      {"decimal(10,2)", "DECIMAL", 10, 2, "DECIMAL(10,2)"},
      {"decimal(10)", "DECIMAL", 10, 0, "DECIMAL(10,0)"},
      {"numeric", "NUMERIC", {}, {}, "NUMERIC"},
      {"decimal(x,5)", "DECIMAL", 5, 0, "DECIMAL(5,0)"},
      {"decimal(-1)", "DECIMAL", {}, {}, "DECIMAL"},
      {"timestamp", "TIMESTAMP", {}, {}, "TIMESTAMP"},
      {"int identity", "INT IDENTITY", {}, {}, "INT IDENTITY"},
      {"", "", {}, {}, ""},
  };
  for (const Case& c : cases) {
    const TypeSpec t = mssql_parse_type(c.text);
    EXPECT_EQ(t.name, c.name) << c.text;
    EXPECT_EQ(t.length, c.length) << c.text;
    EXPECT_EQ(t.scale, c.scale) << c.text;
    EXPECT_EQ(mssql_type_sql(t), c.written) << c.text;
  }
  // A scale can't be written without a precision, so the default 18 is filled in: scale 4 alone
  // gives DECIMAL(18,4).
  EXPECT_EQ(mssql_type_sql(TypeSpec{"DECIMAL", {}, std::nullopt, 4, false, false}),
            "DECIMAL(18,4)");
  // The writer keeps the name as it is held; upper-casing happens in the parser. A type it doesn't
  // know still gets its length written.
  EXPECT_EQ(mssql_type_sql(TypeSpec{"nvarchar", {}, 10, std::nullopt, false, false}),
            "nvarchar(10)");
  EXPECT_EQ(mssql_type_sql(TypeSpec{"GEOGRAPHYX", {}, 5, std::nullopt, false, false}),
            "GEOGRAPHYX(5)");
  // A missing length is written as missing. Reporting it is the job of the checks ("NVARCHAR needs
  // a length"), not of the writer.
  EXPECT_EQ(mssql_type_sql(TypeSpec{"NVARCHAR", {}, std::nullopt, std::nullopt, false, false}),
            "NVARCHAR");
}

TEST(MssqlDdl, Pieces) {
  EXPECT_EQ(mssql_n_literal("o'neil"), "N'o''neil'");
  // The label is split at its first dot: "a.b.c" is schema a and table b.c. Without a dot the
  // schema is dbo, and with nothing before the dot, as in ".x", the whole text is taken as the
  // table name.
  EXPECT_EQ(mssql_quote_qualified("sales.orders"), "[sales].[orders]");
  EXPECT_EQ(mssql_quote_qualified("orders"), "[dbo].[orders]");
  EXPECT_EQ(mssql_quote_qualified("a.b.c"), "[a].[b.c]");
  EXPECT_EQ(mssql_quote_qualified(".x"), "[dbo].[.x]");
  // "PRIMARY" and an empty name both count as unnamed and give PK_ plus the table's own name
  // without its schema. A real name is kept as it is.
  EXPECT_EQ(mssql_pk_name("PRIMARY", "sales.orders"), "PK_orders");
  EXPECT_EQ(mssql_pk_name("", "sales.orders"), "PK_orders");
  EXPECT_EQ(mssql_pk_name("pk_x", "sales.orders"), "pk_x");

  // The body and the default are checked apart because ALTER needs them apart: ALTER COLUMN takes
  // the body, and the default goes into a constraint statement of its own.
  struct Case {
    ColumnDef column;
    const char* body;
    std::optional<std::string> default_text;
  };
  ColumnDef id = col("id", "int", false);
  id.auto_increment = true;
  ColumnDef named = col("n", "nvarchar(100)");
  named.collation = "Latin1_General_CI_AS";
  // A collation left behind on a type that has no text is not written; INT with COLLATE would be
  // refused by the server.
  ColumnDef stray = col("n", "int");
  stray.collation = "Latin1_General_CI_AS";
  // A computed column that still carries a default: mssql_default_sql answers "1" all the same, so
  // leaving it out is up to the caller, as mssql_column_sql does below. The expression is trimmed
  // before it is put in parentheses.
  ColumnDef total = col("total", "int");
  total.generated = GeneratedColumn{"  a+b ", true};
  total.default_ = ColumnDefault::literal("1");
  ColumnDef odd = col("a]b", "int");
  // Takes the column by value, so each table row gets its own column with the default added.
  const auto with = [](ColumnDef c, ColumnDefault d) {
    c.default_ = std::move(d);
    return c;
  };
  // A literal is written to suit its column: 5 is bare for INT but N'5' for NVARCHAR. BIT turns
  // true and false in any letter case into 1 and 0, and a value that doesn't fit, such as "yes" or
  // "abc", becomes a quoted string. An expression is trimmed and gets parentheses unless it
  // already has them. The current time is picked by type: DATE needs a cast, DATETIME2 and
  // DATETIMEOFFSET have functions of their own.
  const Case cases[] = {
      {id, "[id] INT IDENTITY(1,1) NOT NULL", std::nullopt},
      {named, "[n] NVARCHAR(100) COLLATE Latin1_General_CI_AS NULL", std::nullopt},
      {stray, "[n] INT NULL", std::nullopt},
      {total, "[total] AS (a+b) PERSISTED", "1"},
      {odd, "[a]]b] INT NULL", std::nullopt},
      {with(col("x", "int"), ColumnDefault::literal("5")), "[x] INT NULL", "5"},
      {with(col("x", "nvarchar(5)"), ColumnDefault::literal("5")), "[x] NVARCHAR(5) NULL", "N'5'"},
      {with(col("x", "bit"), ColumnDefault::literal("TRUE")), "[x] BIT NULL", "1"},
      {with(col("x", "bit"), ColumnDefault::literal("False")), "[x] BIT NULL", "0"},
      {with(col("x", "bit"), ColumnDefault::literal("yes")), "[x] BIT NULL", "N'yes'"},
      {with(col("x", "int"), ColumnDefault::literal("abc")), "[x] INT NULL", "N'abc'"},
      {with(col("x", "datetime"), ColumnDefault::expression("getdate()")), "[x] DATETIME NULL",
       "(getdate())"},
      {with(col("x", "int"), ColumnDefault::expression(" (1) ")), "[x] INT NULL", "(1)"},
      {with(col("x", "date"), ColumnDefault::current_timestamp()), "[x] DATE NULL",
       "CAST(GETDATE() AS date)"},
      {with(col("x", "datetime2"), ColumnDefault::current_timestamp()), "[x] DATETIME2 NULL",
       "SYSDATETIME()"},
      {with(col("x", "smalldatetime"), ColumnDefault::current_timestamp()),
       "[x] SMALLDATETIME NULL", "GETDATE()"},
      {with(col("x", "datetimeoffset"), ColumnDefault::current_timestamp()),
       "[x] DATETIMEOFFSET NULL", "SYSDATETIMEOFFSET()"},
      {with(col("x", "int"), ColumnDefault::null()), "[x] INT NULL", "NULL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mssql_column_body(c.column), c.body);
    EXPECT_EQ(mssql_default_sql(c.column), c.default_text) << c.body;
  }
  // column_sql adds DEFAULT, except for computed columns and NULL.
  EXPECT_EQ(
      mssql_column_sql(with(col("active", "bit", false), ColumnDefault::literal("true")), kMssql),
      "[active] BIT NOT NULL DEFAULT 1");
  EXPECT_EQ(mssql_column_sql(total, kMssql), "[total] AS (a+b) PERSISTED");
  EXPECT_EQ(mssql_column_sql(with(col("x", "int", false), ColumnDefault::null()), kMssql),
            "[x] INT NOT NULL");

  // Adding a property that exists fails, and so does updating one that doesn't, so the batch looks
  // in sys.extended_properties first and picks one of the two. minor_id is the column's id, found
  // by its name.
  EXPECT_EQ(mssql_column_comment_sql("sales.orders", std::string_view("price"), "Net price"),
            "IF EXISTS (SELECT 1 FROM sys.extended_properties WHERE class = 1 AND name = "
            "N'MS_Description' AND major_id = OBJECT_ID(N'[sales].[orders]') AND minor_id = "
            "COLUMNPROPERTY(OBJECT_ID(N'[sales].[orders]'), N'price', 'ColumnId')) EXEC "
            "sys.sp_updateextendedproperty @name = N'MS_Description', @value = N'Net price', "
            "@level0type = N'SCHEMA', @level0name = N'sales', @level1type = N'TABLE', @level1name "
            "= N'orders', @level2type = N'COLUMN', @level2name = N'price'\n"
            "ELSE EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'Net "
            "price', @level0type = N'SCHEMA', @level0name = N'sales', @level1type = N'TABLE', "
            "@level1name = N'orders', @level2type = N'COLUMN', @level2name = N'price'");
  // No column means the comment of the table itself, which is stored under minor_id 0. An empty
  // text removes the comment, with no ELSE branch, since there is nothing to do when none exists.
  EXPECT_EQ(mssql_column_comment_sql("t", std::nullopt, ""),
            "IF EXISTS (SELECT 1 FROM sys.extended_properties WHERE class = 1 AND name = "
            "N'MS_Description' AND major_id = OBJECT_ID(N'[dbo].[t]') AND minor_id = 0) EXEC "
            "sys.sp_dropextendedproperty @name = N'MS_Description', @level0type = N'SCHEMA', "
            "@level0name = N'dbo', @level1type = N'TABLE', @level1name = N't'");
  // A default's constraint may have a name made up by the server, so it is looked up when the
  // batch runs. The ALTER sits inside a string given to EXEC, so a quote in the table reference is
  // doubled once more: [d'b] becomes [d''b]. Nothing runs when the column has no default.
  EXPECT_EQ(mssql_drop_default_sql("t", "c", "[d'b].[dbo].[t]"),
            "DECLARE @df sysname = (SELECT d.name FROM sys.default_constraints d WHERE "
            "d.parent_object_id = OBJECT_ID(N'[dbo].[t]') AND d.parent_column_id = "
            "COLUMNPROPERTY(OBJECT_ID(N'[dbo].[t]'), N'c', 'ColumnId'))\n"
            "IF @df IS NOT NULL EXEC(N'ALTER TABLE [d''b].[dbo].[t] DROP CONSTRAINT ' + "
            "QUOTENAME(@df))");

  // The index method is upper-cased when written, and DESC is added to the part that asks for it;
  // ascending parts get no word.
  IndexDef ux = new_index_def("ux", IndexKind::Unique, {"a", "b"});
  ux.parts[1].descending = true;
  ux.using_ = "nonclustered";
  EXPECT_EQ(mssql_index_sql(ux, "[db].[dbo].[t]", "t"),
            "CREATE UNIQUE NONCLUSTERED INDEX [ux] ON [db].[dbo].[t] ([a], [b] DESC)");
  IndexDef ix = new_index_def("ix", IndexKind::Index, {});
  // A part with an expression and no column name is trimmed and written without brackets. Its
  // prefix length of 4 leaves no trace in the statement.
  ix.parts.push_back(IndexPart{"", " LOWER(name) ", 4, false});
  EXPECT_EQ(mssql_index_sql(ix, "[dbo].[t]", "t"), "CREATE INDEX [ix] ON [dbo].[t] (LOWER(name))");
  // A filtered index is made again with its filter.
  ux.where = " ([b] IS NOT NULL) ";
  EXPECT_EQ(mssql_index_sql(ux, "[dbo].[t]", "t"),
            "CREATE UNIQUE NONCLUSTERED INDEX [ux] ON [dbo].[t] ([a], [b] DESC) WHERE ([b] IS "
            "NOT NULL)");
  // The same IndexDef can stand for a unique constraint or a unique index, and the two are dropped
  // by different statements. The batch therefore asks sys.key_constraints and takes the branch
  // that fits.
  ux.where.clear();
  EXPECT_EQ(mssql_drop_key_sql(ux, "[dbo].[t]", "t"),
            "IF EXISTS (SELECT 1 FROM sys.key_constraints WHERE name = N'ux' AND "
            "parent_object_id = OBJECT_ID(N'[dbo].[t]'))\n  ALTER TABLE [dbo].[t] DROP "
            "CONSTRAINT [ux]\nELSE\n  DROP INDEX [ux] ON [dbo].[t]");
  // A primary key is a constraint in any case, so its drop needs no test. The name comes from the
  // label in the last argument, not from the quoted reference: "sales.orders" gives PK_orders.
  IndexDef pk = new_index_def("", IndexKind::Primary, {"id"});
  EXPECT_EQ(mssql_drop_key_sql(pk, "[dbo].[orders]", "sales.orders"),
            "ALTER TABLE [dbo].[orders] DROP CONSTRAINT [PK_orders]");
  EXPECT_EQ(mssql_index_sql(pk, "[s].[sales].[orders]", "sales.orders"),
            "ALTER TABLE [s].[sales].[orders] ADD CONSTRAINT [PK_orders] PRIMARY KEY ([id])");

  // In a TableDef or ForeignKeyDef the schema field holds the database; the SQL Server schema is
  // part of the table label. A ref_table without one is therefore written under dbo.
  ForeignKeyDef fk = new_foreign_key("fk_orders_customer", {"customer_id"}, "customers", {"id"});
  fk.on_delete = "NO ACTION";
  fk.on_update = "CASCADE";
  EXPECT_EQ(mssql_fk_clause(fk, "shop"),
            "CONSTRAINT [fk_orders_customer] FOREIGN KEY ([customer_id]) REFERENCES "
            "[dbo].[customers] ([id]) ON DELETE NO ACTION ON UPDATE CASCADE");
  // Without a name the CONSTRAINT part is left out. RESTRICT, which SQL Server doesn't have, is
  // written as NO ACTION in any letter case. "SHOP" is matched to the own database "shop" ignoring
  // case, so no database part is added.
  fk.name.clear();
  fk.on_delete = "restrict";
  fk.ref_schema = "SHOP";
  EXPECT_EQ(mssql_fk_clause(fk, "shop"),
            "FOREIGN KEY ([customer_id]) REFERENCES [dbo].[customers] ([id]) ON DELETE NO ACTION "
            "ON UPDATE CASCADE");
  // A different database puts its name in front and makes the reference a three-part one.
  fk.ref_schema = "crm";
  EXPECT_EQ(mssql_fk_clause(fk, "shop"),
            "FOREIGN KEY ([customer_id]) REFERENCES [crm].[dbo].[customers] ([id]) ON DELETE NO "
            "ACTION ON UPDATE CASCADE");
}

// The exact text for the table that mssql_new_table("shop", ...) makes. It also serves as the
// expected beginning of longer texts, so it ends without a semicolon. The default's constraint is
// named DF_, table, column, so the definition fixes the name instead of leaving it to the server.
const char* const kTemplate =
    "CREATE TABLE [shop].[dbo].[new_table] (\n"
    "  [id] BIGINT IDENTITY(1,1) NOT NULL,\n"
    "  [name] NVARCHAR(255) NULL,\n"
    "  [created_at] DATETIME2(3) NOT NULL CONSTRAINT [DF_new_table_created_at] DEFAULT "
    "SYSDATETIME(),\n"
    "  CONSTRAINT [PK_new_table] PRIMARY KEY ([id])\n"
    ")";

TEST(MssqlDdl, TheNewTableTemplate) {
  TableDef t = mssql_new_table("shop", ServerChoices{});
  EXPECT_EQ(mssql_create_table_sql(t, kMssql), kTemplate);
  ASSERT_EQ(t.columns.size(), 3u);
  // Ids are handed out in rising order, so this fixes the order of creation: id, then created_at,
  // then name, then the primary key, although name is shown before created_at.
  EXPECT_LT(t.columns[0].id, t.columns[2].id);
  EXPECT_LT(t.columns[2].id, t.columns[1].id);
  EXPECT_LT(t.columns[1].id, t.indexes[0].id);
  EXPECT_EQ(mssql_new_column("x").type,
            (TypeSpec{"NVARCHAR", {}, 255, std::nullopt, false, false}));

  // A secondary index and the comment can't be part of CREATE TABLE here, so they follow it as
  // further statements joined by a semicolon and a line break. The result is still one string.
  t.indexes.push_back(new_index_def("ux_name", IndexKind::Unique, {"name"}));
  t.comment = "Customers";
  EXPECT_EQ(mssql_create_table_sql(t, kMssql),
            std::string(kTemplate) +
                ";\nCREATE UNIQUE INDEX [ux_name] ON [shop].[dbo].[new_table] ([name]);\n" +
                mssql_column_comment_sql("new_table", std::nullopt, "Customers"));
  // With no database set, the reference has two parts. The closing bracket in the column name has
  // to be doubled in the name of the default's constraint as well as in the column's.
  TableDef sales;
  sales.name = "sales.orders";
  sales.columns = {col("st]atus", "int", false)};
  sales.columns[0].default_ = ColumnDefault::literal("0");
  EXPECT_EQ(mssql_create_table_sql(sales, kMssql),
            "CREATE TABLE [sales].[orders] (\n  [st]]atus] INT NOT NULL CONSTRAINT "
            "[DF_orders_st]]atus] DEFAULT 0\n)");
}

// The loaded dbo.orders of the ALTER example in the database shop.
TableDef orders() {
  TableDef t;
  // The database goes into schema and the SQL Server schema into the name, which gives
  // [shop].[dbo].[orders].
  t.schema = "shop";
  t.name = "dbo.orders";
  t.columns = {col("id", "int", false), col("status", "nvarchar(20)")};
  t.columns[0].auto_increment = true;
  return as_loaded(t);
}

TEST(MssqlDdl, TheAlterExample) {
  const TableDef loaded = orders();
  // The copy keeps ids and loaded names, and these tie each edited column to the one it came from.
  TableDef edited = loaded;
  rename_column(edited, edited.columns[1].id, "state");
  edited.columns[1].type.length = 50;
  edited.columns[1].default_ = ColumnDefault::literal("new");
  // The rename comes first, so the statements after it can use [state]. sp_rename gets the old
  // name as a quoted path but the new one bare: brackets there would become part of the name.
  EXPECT_EQ(mssql_alter_sql(loaded, edited, kMssql),
            (Strings{"EXEC sp_rename N'[dbo].[orders].[status]', N'state', N'COLUMN'",
                     "ALTER TABLE [shop].[dbo].[orders] ALTER COLUMN [state] NVARCHAR(50) NULL",
                     "ALTER TABLE [shop].[dbo].[orders] ADD CONSTRAINT [DF_orders_state] DEFAULT "
                     "N'new' FOR [state]"}));
  // Comparing a definition with itself gives no statements at all.
  EXPECT_TRUE(mssql_alter_sql(loaded, loaded, kMssql).empty());
}

// Labels whose quoted name holds a dot: every statement names the table by
// its parts, and the names made from it take its own name.
TEST(MssqlDdl, DottedNamesAreAlteredAsThemselves) {
  // object is the two-part name that sp_rename gets, ref the one with the database for ALTER
  // TABLE. own and new_own are the table's names without schema or brackets, as they go into DF_
  // names and into the new name of a rename.
  struct Case {
    std::string label, renamed, object, ref, own, new_own;
  };
  // Brackets decide what a dot means: "[my.t]" is one name under dbo, while the plain "my.t" is
  // table t in schema my.
  const std::vector<Case> cases = {
      {"[my.t]", "[my.u]", "[dbo].[my.t]", "[shop].[dbo].[my.t]", "my.t", "my.u"},
      {"sales.[a.b]", "sales.[a.c]", "[sales].[a.b]", "[shop].[sales].[a.b]", "a.b", "a.c"},
      {"my.t", "my.u", "[my].[t]", "[shop].[my].[t]", "t", "u"},
  };
  for (const Case& c : cases) {
    TableDef loaded = orders();
    loaded.name = c.label;
    // orders() has already stamped "dbo.orders" as the loaded name. Without replacing it, the
    // label would look like a rename before any edit was made.
    loaded.loaded_name = c.label;
    TableDef edited = loaded;
    rename_column(edited, edited.columns[1].id, "state");
    edited.columns[1].type.length = 50;
    edited.columns[1].default_ = ColumnDefault::literal("new");
    edited.name = c.renamed;
    // The table's own rename is last, so the statements before it can still address the old name.
    // The default's constraint is named after the old table name too: DF_my.t_state, not
    // DF_my.u_state.
    EXPECT_EQ(mssql_alter_sql(loaded, edited, kMssql),
              (Strings{"EXEC sp_rename N'" + c.object + ".[status]', N'state', N'COLUMN'",
                       "ALTER TABLE " + c.ref + " ALTER COLUMN [state] NVARCHAR(50) NULL",
                       "ALTER TABLE " + c.ref + " ADD CONSTRAINT [DF_" + c.own +
                           "_state] DEFAULT N'new' FOR [state]",
                       "EXEC sp_rename N'" + c.object + "', N'" + c.new_own + "'"}))
        << c.label;
    // Each row changes the table name within one schema, so the rule against moving a table to
    // another schema must stay silent. Splitting "[my.t]" at its dot would break that.
    EXPECT_TRUE(mssql_validate(edited, {ServerChoices{}, nullptr, &loaded}).empty()) << c.label;
  }
}

// A type change under a bound default: the constraint goes first and comes
// back after, or the server refuses the ALTER COLUMN.
TEST(MssqlDdl, ATypeChangeUnderADefaultRebindsIt) {
  TableDef loaded = orders();
  ColumnDef qty = col("qty", "int", false);
  qty.default_ = ColumnDefault::literal("0");
  // orders() has stamped its own columns already, so one added later needs its loaded name set by
  // hand. Otherwise it would count as a new column instead of an existing one.
  qty.loaded_name = "qty";
  loaded.columns.push_back(qty);
  TableDef edited = loaded;
  edited.columns[2].type = mssql_parse_type("bigint");
  // The drop text is built by the same function the ALTER writer is expected to use, since its
  // exact wording is checked in Pieces. What matters here is its place in the list.
  const std::string drop = mssql_drop_default_sql("dbo.orders", "qty", "[shop].[dbo].[orders]");
  EXPECT_EQ(mssql_alter_sql(loaded, edited, kMssql),
            (Strings{drop, "ALTER TABLE [shop].[dbo].[orders] ALTER COLUMN [qty] BIGINT NOT NULL",
                     "ALTER TABLE [shop].[dbo].[orders] ADD CONSTRAINT [DF_orders_qty] DEFAULT 0 "
                     "FOR [qty]"}));
  // With the default changed too, still one drop and one add.
  edited.columns[2].default_ = ColumnDefault::literal("1");
  EXPECT_EQ(mssql_alter_sql(loaded, edited, kMssql),
            (Strings{drop, "ALTER TABLE [shop].[dbo].[orders] ALTER COLUMN [qty] BIGINT NOT NULL",
                     "ALTER TABLE [shop].[dbo].[orders] ADD CONSTRAINT [DF_orders_qty] DEFAULT 1 "
                     "FOR [qty]"}));
  // The default alone.
  TableDef only_default = loaded;
  // Without a type change there is no ALTER COLUMN between the two. The drop is still needed,
  // because a column can hold one default constraint at a time.
  only_default.columns[2].default_ = ColumnDefault::literal("1");
  EXPECT_EQ(mssql_alter_sql(loaded, only_default, kMssql),
            (Strings{drop,
                     "ALTER TABLE [shop].[dbo].[orders] ADD CONSTRAINT [DF_orders_qty] "
                     "DEFAULT 1 FOR [qty]"}));
}

TEST(MssqlDdl, AlterCases) {
  TableDef base;
  base.name = "t";
  base.columns = {col("id", "int", false), col("a", "int"), col("b", "nvarchar(10)")};
  // The unnamed primary key is known to the server as PK_t, the name the rename case below expects
  // as the old one.
  base.indexes.push_back(new_index_def("", IndexKind::Primary, {"id"}));
  base.indexes.push_back(new_index_def("ix_a", IndexKind::Index, {"a"}));
  base.indexes.push_back(new_index_def("ix_e", IndexKind::Index, {}));
  // The expression index has no column name in its part, so nothing ties it to column a except the
  // expression's text.
  base.indexes[2].parts.push_back(IndexPart{"", "a + 1", std::nullopt, false});
  base.foreign_keys.push_back(new_foreign_key("fk_a", {"a"}, "p", {"id"}));
  const TableDef loaded = as_loaded(base);
  const std::string T = "[dbo].[t]";
  // The key as it comes back after a rebuild. The actions that new_foreign_key fills in are
  // written out as NO ACTION on both sides.
  const std::string fk_add = "ALTER TABLE " + T +
                             " ADD CONSTRAINT [fk_a] FOREIGN KEY ([a]) REFERENCES [dbo].[p] ([id]) "
                             "ON DELETE NO ACTION ON UPDATE NO ACTION";
  // edit changes a copy of the loaded table, and want is the complete list of statements in order,
  // so a surplus statement fails as well as a missing one.
  struct Case {
    const char* what;
    std::function<void(TableDef&)> edit;
    Strings want;
  };
  // Where a column's type changes, what depends on it goes first and comes back last: foreign key,
  // index, ALTER COLUMN, index, foreign key. An empty want marks an edit that makes no difference
  // to the server, such as a NULL default on a nullable column. A column whose loaded_name is
  // reset counts as new even under its old name, so the old one is dropped and the new one added.
  const std::vector<Case> cases = {
      {"renamed column keeps its index and key",
       [](TableDef& t) { rename_column(t, t.columns[1].id, "a2"); },
       {"EXEC sp_rename N'[dbo].[t].[a]', N'a2', N'COLUMN'"}},
      {"type change rebuilds the key and the plain index, not the expression one",
       [](TableDef& t) { t.columns[1].type = mssql_parse_type("bigint"); },
       {"ALTER TABLE " + T + " DROP CONSTRAINT [fk_a]",
        mssql_drop_key_sql(loaded.indexes[1], T, "t"),
        "ALTER TABLE " + T + " ALTER COLUMN [a] BIGINT NULL",
        "CREATE INDEX [ix_a] ON " + T + " ([a])", fk_add}},
      {"NOT NULL without default: no default statements",
       [](TableDef& t) { t.columns[2].nullable = false; },
       {"ALTER TABLE " + T + " ALTER COLUMN [b] NVARCHAR(10) NOT NULL"}},
      {"explicit Null on a nullable column",
       [](TableDef& t) { t.columns[2].default_ = ColumnDefault::null(); },
       {}},
      {"index renamed only in letter case",
       [](TableDef& t) { t.indexes[1].name = "IX_A"; },
       {"EXEC sp_rename N'[dbo].[t].[ix_a]', N'IX_A', N'INDEX'"}},
      {"primary key renamed",
       [](TableDef& t) { t.indexes[0].name = "pk_t_id"; },
       {"EXEC sp_rename N'[dbo].[PK_t]', N'pk_t_id', N'OBJECT'"}},
      {"index comment",
       [](TableDef& t) { t.indexes[1].comment = "by a"; },
       {mssql_index_comment_sql("t", "ix_a", "by a")}},
      {"RESTRICT reads as NO ACTION",
       [](TableDef& t) { t.foreign_keys[0].on_delete = "NO ACTION"; },
       {}},
      {"ref_schema alone", [](TableDef& t) { t.foreign_keys[0].ref_schema = "other"; }, {}},
      {"removed column with its index and key",
       [](TableDef& t) {
         // The key goes before its column does. The erase runs after remove_column, so which index
         // sits at position 1 depends on what that call has already taken out; the expected list
         // drops both ix_a and ix_e, and both before the column.
         t.foreign_keys.clear();
         remove_column(t, t.columns[1].id);
         t.indexes.erase(t.indexes.begin() + 1);
       },
       {"ALTER TABLE " + T + " DROP CONSTRAINT [fk_a]",
        mssql_drop_key_sql(loaded.indexes[1], T, "t"),
        mssql_drop_key_sql(loaded.indexes[2], T, "t"), "ALTER TABLE " + T + " DROP COLUMN [a]"}},
      {"a new column of a dropped one's name: its index and key go first and come back",
       [](TableDef& t) { t.columns[1].loaded_name.reset(); },
       {"ALTER TABLE " + T + " DROP CONSTRAINT [fk_a]",
        mssql_drop_key_sql(loaded.indexes[1], T, "t"), "ALTER TABLE " + T + " DROP COLUMN [a]",
        "ALTER TABLE " + T + " ADD [a] INT NULL", "CREATE INDEX [ix_a] ON " + T + " ([a])",
        fk_add}},
      {"table renamed last",
       [](TableDef& t) {
         // The comment statement looks the table up by its old name, so it must run before the
         // rename; the other way round OBJECT_ID would find nothing.
         t.name = "t2";
         t.columns[2].comment = "c";
       },
       {mssql_column_comment_sql("t", std::string_view("b"), "c"),
        "EXEC sp_rename N'[dbo].[t]', N't2'"}},
  };
  for (const Case& c : cases) {
    // Each case starts from the loaded table again, so the edits don't add up.
    TableDef edited = loaded;
    c.edit(edited);
    EXPECT_EQ(mssql_alter_sql(loaded, edited, kMssql), c.want) << c.what;
  }
}

// An index's included columns are written after its key, and hold the
// index to their columns as key columns do: a change of their type or a
// drop makes the index go first and come back.
TEST(MssqlDdl, IncludedColumnsStayWithTheIndex) {
  TableDef base;
  base.name = "t";
  base.columns = {col("id", "int", false), col("a", "int"), col("b", "nvarchar(10)"),
                  col("c", "int")};
  base.indexes.push_back(new_index_def("", IndexKind::Primary, {"id"}));
  // A unique index with key column a, two included columns and a filter. The parts are written in
  // a fixed order: key, INCLUDE, WHERE.
  IndexDef cover = new_index_def("ix_cover", IndexKind::Unique, {"a"});
  cover.using_ = "NONCLUSTERED";
  cover.include = {"b", "c"};
  cover.where = "([a] IS NOT NULL)";
  base.indexes.push_back(cover);
  const TableDef loaded = as_loaded(base);
  const std::string T = "[dbo].[t]";
  const std::string drop = mssql_drop_key_sql(loaded.indexes[1], T, "t");
  // The index as first made, which is also what a rebuild has to restore when the edit leaves the
  // index itself alone.
  const std::string made = "CREATE UNIQUE NONCLUSTERED INDEX [ix_cover] ON " + T +
                           " ([a]) INCLUDE ([b], [c]) WHERE ([a] IS NOT NULL)";
  EXPECT_EQ(mssql_index_sql(loaded.indexes[1], T, "t"), made);
  // CREATE TABLE doesn't hold the index inline; it follows as a statement of its own after the
  // semicolon.
  EXPECT_NE(mssql_create_table_sql(loaded, kMssql).find(";\n" + made), std::string::npos);

  struct Case {
    const char* what;
    std::function<void(TableDef&)> edit;
    Strings want;
  };
  // A rename needs no rebuild, since the server ties an index to the column and not to its name. A
  // type change drops the index, alters the column and makes the same index again. A dropped
  // column is also gone from the INCLUDE list of the rebuilt index, as remove_column takes it out
  // there.
  const std::vector<Case> cases = {
      {"nothing changes", [](TableDef&) {}, {}},
      {"an included column is renamed: the server follows",
       [](TableDef& t) { rename_column(t, t.columns[2].id, "b2"); },
       {"EXEC sp_rename N'[dbo].[t].[b]', N'b2', N'COLUMN'"}},
      {"a key column is added: made again with its included columns",
       [](TableDef& t) {
         // Adding id to the key touches no column, so the result is a drop and a create with
         // nothing between them.
         t.indexes[1].parts.push_back(IndexPart{"id", "", std::nullopt, false});
       },
       {drop, "CREATE UNIQUE NONCLUSTERED INDEX [ix_cover] ON " + T +
                  " ([a], [id]) INCLUDE ([b], [c]) WHERE ([a] IS NOT NULL)"}},
      {"an included column changes its type",
       [](TableDef& t) { t.columns[3].type = mssql_parse_type("bigint"); },
       {drop, "ALTER TABLE " + T + " ALTER COLUMN [c] BIGINT NULL", made}},
      {"an included column is dropped",
       [](TableDef& t) { remove_column(t, t.columns[3].id); },
       {drop, "ALTER TABLE " + T + " DROP COLUMN [c]",
        "CREATE UNIQUE NONCLUSTERED INDEX [ix_cover] ON " + T +
            " ([a]) INCLUDE ([b]) WHERE ([a] IS NOT NULL)"}},
  };
  for (const Case& c : cases) {
    TableDef edited = loaded;
    c.edit(edited);
    EXPECT_EQ(mssql_alter_sql(loaded, edited, kMssql), c.want) << c.what;
  }
}

// Looks for the exact message anywhere in the list and ignores the target, field and severity.
// Tests that care about those compare whole issues instead.
bool has(const std::vector<DdlIssue>& issues, const std::string& message) {
  for (const DdlIssue& i : issues) {
    if (i.message == message) return true;
  }
  return false;
}

TEST(MssqlDdl, EditsTheStatementsCannotCarryAreErrors) {
  TableDef base;
  base.name = "t";
  base.columns = {col("id", "int", false), col("a", "int", false), col("g", "int")};
  base.columns[2].generated = GeneratedColumn{"a * 2", false};
  base.indexes.push_back(new_index_def("ix", IndexKind::Index, {"a"}));
  const TableDef loaded = as_loaded(base);
  const ServerChoices choices;
  // message is both the expected text and the label of a failing case; field is the input the
  // issue has to point at.
  struct Case {
    const char* message;
    std::function<void(TableDef&)> edit;
    IssueField field;
  };
  // The last but one case turns a plain column into a computed one. It gets the same message as a
  // changed expression, because neither can be done in place.
  const Case cases[] = {
      {"SQL Server can't make an existing column an identity; add a new column instead",
       [](TableDef& t) { t.columns[1].auto_increment = true; }, IssueField::AutoIncrement},
      {"SQL Server can't change a computed column in place; drop it and add it again",
       [](TableDef& t) { t.columns[2].generated->expression = "a * 3"; }, IssueField::Expression},
      {"SQL Server can't change a computed column in place; drop it and add it again",
       [](TableDef& t) {
         t.columns[1].generated = GeneratedColumn{"id", false};
       },
       IssueField::Expression},
      {"SQL Server has no invisible indexes", [](TableDef& t) { t.indexes[0].visible = false; },
       IssueField::Visible},
  };
  for (const Case& c : cases) {
    TableDef edited = loaded;
    c.edit(edited);
    // Passing the loaded table is what switches on the comparison with it. Each edit has to raise
    // exactly one issue, and that one an error rather than a warning.
    const auto issues = mssql_validate(edited, {choices, nullptr, &loaded});
    ASSERT_EQ(issues.size(), 1u) << c.message;
    EXPECT_EQ(issues[0].message, c.message);
    EXPECT_EQ(issues[0].field, c.field);
    EXPECT_FALSE(issues[0].warning);
    // A new table has nothing to alter.
    TableDef fresh = edited;
    // Unsetting the table's loaded name makes it a new one. The identity and computed column rules
    // are about changing something that exists, so they fall silent, while the one about invisible
    // indexes holds for a new table too.
    fresh.loaded_name.reset();
    EXPECT_EQ(has(mssql_validate(fresh, {choices}), c.message),
              std::string(c.message) == "SQL Server has no invisible indexes");
  }
}

// The length rule measures the table's own name: a quoted name's dots are
// part of it, the schema of the label is not.
TEST(StructureChecks, TheOwnNameOfALabel) {
  const ServerChoices choices;
  // Chosen so that the parts fit and the whole doesn't. On PostgreSQL 40 + 1 + 30 = 71 is over 63
  // when quoted as one name, but as schema and table each part fits. On SQL Server 100 + 1 + 100 =
  // 201 is over 128 in the same way.
  const std::string x40(40, 'x'), x30(30, 'x'), x100(100, 'x');
  struct Case {
    Driver driver;
    std::string label;
    bool too_long;
  };
  // In the fourth row the table's own name is 40 letters, a dot, one quote (written doubled) and
  // an x, 43 in all, so it passes. The dot inside the quoted schema must not be taken for the
  // separator.
  const std::vector<Case> cases = {
      {Driver::Postgres, "\"" + x40 + "." + x30 + "\"", true},
      {Driver::Postgres, x40 + "." + x30, false},
      {Driver::Postgres, "\"my.t\"", false},
      {Driver::Postgres, "\"Odd.S\".\"" + x40 + ".\"\"x\"", false},
      {Driver::SqlServer, "[" + x100 + "." + x100 + "]", true},
      {Driver::SqlServer, x100 + "." + x100, false},
      {Driver::SqlServer, "sales.[my.t]", false},
  };
  for (const Case& c : cases) {
    TableDef t;
    t.name = c.label;
    t.columns = {col("id", c.driver == Driver::Postgres ? "integer" : "int", false)};
    // col() parses with the SQL Server rules, so the type is parsed again for PostgreSQL.
    if (c.driver == Driver::Postgres) t.columns[0].type = postgres_parse_type("integer");
    const auto issues = c.driver == Driver::Postgres ? postgres_validate(t, {choices})
                                                     : mssql_validate(t, {choices});
    // The rest of the message differs with the dialect and its limit, so the beginning alone is
    // matched.
    const bool flagged = std::any_of(issues.begin(), issues.end(), [](const DdlIssue& i) {
      return i.message.rfind("Table names are limited to ", 0) == 0;
    });
    EXPECT_EQ(flagged, c.too_long) << c.label;
    EXPECT_FALSE(has(issues, "Table name is required")) << c.label;
  }
}

// The messages of both dialects' checks on one table each.
TEST(StructureChecks, Messages) {
  const ServerChoices choices;
  // 70 letters of two bytes each: 140 bytes in UTF-8 but 70 UTF-16 units. This shows that the SQL
  // Server limit doesn't count bytes.
  const std::string cyrillic70 = [] {
    std::string s;
    for (int i = 0; i < 70; ++i) s += "д";
    return s;
  }();
  // 40 letters but 80 bytes, which is over PostgreSQL's 63: that limit counts bytes, although its
  // message speaks of characters.
  const std::string two_byte40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "é";
    return s;
  }();
  // Each of these takes two UTF-16 units, and SQL Server's limit counts units: 64 make 128 and
  // pass, 65 make 130 and don't.
  const auto emoji = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "😀";
    return s;
  };
  // The column is a function, so rows that need several steps to build one fit into the table.
  // count is the total number of issues expected, of which the last is compared in full.
  struct Case {
    const char* what;
    const DdlDialect* dialect;
    std::function<ColumnDef()> column;
    std::optional<DdlIssue> issue;  // about the column, last; none: the column passes
    size_t count = 1;
  };
  const DdlDialect* ms = &mssql_dialect();
  const DdlDialect* pg = &postgres_dialect();
  // The type given to col() is a placeholder that the PostgreSQL parser's result replaces at once.
  const auto pg_col = [](std::string name, std::string type) {
    ColumnDef c = col(std::move(name), "int");
    c.type = postgres_parse_type(type);
    return c;
  };
  const auto now = [](ColumnDef c) {
    c.default_ = ColumnDefault::current_timestamp();
    return c;
  };
  // Limits are tried on both sides: 63 and 64 bytes, 128 and 129 units. An unknown type in one
  // word gets a warning, while one of several words, such as "int identity", passes without any.
  // "Now" is accepted for DATE and for PostgreSQL's INTERVAL but not for TEXT.
  const Case cases[] = {
      {"64-byte name on PostgreSQL", pg, [&] { return pg_col(std::string(64, 'a'), "text"); },
       DdlIssue{"Column names are limited to 63 characters", {}, false, IssueField::Name}},
      {"63-byte name on PostgreSQL", pg, [&] { return pg_col(std::string(63, 'a'), "text"); },
       std::nullopt},
      {"40 two-byte letters on PostgreSQL", pg, [&] { return pg_col(two_byte40, "text"); },
       DdlIssue{"Column names are limited to 63 characters", {}, false, IssueField::Name}},
      {"70 Cyrillic letters on SQL Server", ms, [&] { return col(cyrillic70, "int"); },
       std::nullopt},
      {"128 letters on SQL Server", ms, [&] { return col(std::string(128, 'a'), "int"); },
       std::nullopt},
      {"129 letters on SQL Server", ms, [&] { return col(std::string(129, 'a'), "int"); },
       DdlIssue{"Column names are limited to 128 characters", {}, false, IssueField::Name}},
      {"64 surrogate pairs on SQL Server", ms, [&] { return col(emoji(64), "int"); }, std::nullopt},
      {"65 surrogate pairs on SQL Server", ms, [&] { return col(emoji(65), "int"); },
       DdlIssue{"Column names are limited to 128 characters", {}, false, IssueField::Name}},
      {"TINYTEXT on SQL Server", ms, [&] { return col("c", "tinytext"); },
       DdlIssue{"TINYTEXT isn't a type Quarn knows for SQL Server; it's passed through as written",
                {},
                true,
                IssueField::Type}},
      {"two words on SQL Server", ms, [&] { return col("c", "int identity"); }, std::nullopt},
      {"an empty type", ms, [&] { return col("c", ""); },
       DdlIssue{"Pick a type", {}, false, IssueField::Type}},
      {"TEXT with Now on SQL Server", ms, [&] { return now(col("c", "text")); },
       DdlIssue{"\"Now\" needs a date/time type", {}, false, IssueField::Default}},
      {"TEXT with Now on PostgreSQL", pg, [&] { return now(pg_col("c", "text")); },
       DdlIssue{"\"Now\" needs a date/time type", {}, false, IssueField::Default}},
      {"DATE with Now on SQL Server", ms, [&] { return now(col("c", "date")); }, std::nullopt},
      {"INTERVAL with Now on PostgreSQL", pg, [&] { return now(pg_col("c", "interval")); },
       std::nullopt},
      {"TIMESTAMP on SQL Server", ms, [&] { return col("c", "timestamp"); },
       // After the pass-through warning.
       DdlIssue{"TIMESTAMP is ROWVERSION on SQL Server; use DATETIME2 for dates",
                {},
                false,
                IssueField::Type},
       2},
      {"TIMESTAMPTZ(7) on PostgreSQL", pg, [&] { return pg_col("c", "timestamptz(7)"); },
       DdlIssue{"Precision must be 0–6", {}, false, IssueField::Length}},
      {"DATETIME2(8) on SQL Server", ms, [&] { return col("c", "datetime2(8)"); },
       DdlIssue{"Fractional seconds must be 0–7", {}, false, IssueField::Length}},
      {"NVARCHAR(5000)", ms, [&] { return col("c", "nvarchar(5000)"); },
       DdlIssue{"NVARCHAR length must be 1–4000", {}, false, IssueField::Length}},
      {"NVARCHAR without a length", ms, [&] { return col("c", "nvarchar"); },
       DdlIssue{"NVARCHAR needs a length", {}, false, IssueField::Length}},
      {"NUMERIC(2000) on PostgreSQL", pg, [&] { return pg_col("c", "numeric(2000)"); },
       DdlIssue{"Precision must be 1–1000", {}, false, IssueField::Length}},
      {"DECIMAL scale 20 without precision", ms,
       [&] {
         // No precision is given, so the scale is measured against the default of 18, and 20 is
         // too large.
         ColumnDef c = col("c", "decimal");
         c.type.scale = 20;
         return c;
       },
       DdlIssue{"Scale must be ≤ precision", {}, false, IssueField::Scale}},
      {"NUMERIC(18,2) identity on SQL Server", ms,
       [&] {
         // The same type passes as an identity with scale 0 in the next case; the two decimal
         // places are what makes it no integer.
         ColumnDef c = col("c", "numeric(18,2)", false);
         c.auto_increment = true;
         return c;
       },
       DdlIssue{
           "Identity needs an integer type (not NUMERIC)", {}, false, IssueField::AutoIncrement}},
      {"NUMERIC(18,0) identity on SQL Server", ms,
       [&] {
         ColumnDef c = col("c", "numeric(18,0)", false);
         c.auto_increment = true;
         return c;
       },
       std::nullopt},
      {"identity with a default", pg,
       [&] {
         ColumnDef c = pg_col("c", "integer");
         c.default_ = ColumnDefault::expression("1");
         c.auto_increment = true;
         return c;
       },
       DdlIssue{"An identity column can't also have a default", {}, false, IssueField::Default}},
      {"an empty computed expression", pg,
       [&] {
         ColumnDef c = pg_col("c", "integer");
         // An expression of blanks alone counts as empty.
         c.generated = GeneratedColumn{"  ", true};
         return c;
       },
       DdlIssue{"The computed expression is empty", {}, false, IssueField::Expression}},
  };
  for (const Case& c : cases) {
    TableDef t;
    t.name = "t";
    t.columns = {c.column()};
    // Goes through the dialect's own validate, so the interface is tested along with the rules. No
    // loaded table is given, which leaves the rules about changes out.
    const auto issues = c.dialect->validate(t, ValidateContext{choices});
    if (!c.issue) {
      EXPECT_TRUE(issues.empty()) << c.what << ": " << (issues.empty() ? "" : issues[0].message);
      continue;
    }
    // The target can't be written in the table above, because the column gets its id when its
    // function runs just before.
    DdlIssue want = *c.issue;
    want.target = IssueTarget::column(t.columns[0].id);
    ASSERT_EQ(issues.size(), c.count) << c.what << ": " << issues[0].message;
    EXPECT_EQ(issues.back(), want) << c.what;
  }
}

TEST(StructureChecks, TableLevelMessages) {
  const ServerChoices choices;
  // The issue belongs to the table and not to either column, since neither one is wrong by itself.
  TableDef two;
  two.name = "t";
  two.columns = {col("a", "int", false), col("b", "bigint", false)};
  two.columns[0].auto_increment = true;
  two.columns[1].auto_increment = true;
  EXPECT_EQ(
      mssql_validate(two, {choices}),
      (std::vector<DdlIssue>{DdlIssue{"SQL Server allows one identity column per table",
                                      IssueTarget::table(), false, IssueField::AutoIncrement}}));
  // PostgreSQL lets several columns be identities, so the same table passes once its types are
  // parsed for that dialect.
  TableDef pg_two = two;
  for (ColumnDef& c : pg_two.columns) c.type = postgres_parse_type(c.type.name);
  EXPECT_TRUE(postgres_validate(pg_two, {choices}).empty());

  // Four issues from one table, in this order: the table name, the two duplicates, then the key.
  // Names are compared ignoring letter case, and the blame falls on the later columns "Id" and
  // "ID", not on the first. The name's 129 letters are counted without "sales.".
  TableDef key;
  key.name = "sales." + std::string(129, 'x');
  key.columns = {col("id", "int"), col("Id", "int"), col("ID", "int")};
  key.indexes.push_back(new_index_def("", IndexKind::Primary, {"id"}));
  const auto ms = mssql_validate(key, {choices});
  ASSERT_EQ(ms.size(), 4u);
  EXPECT_EQ(ms[0].message, "Table names are limited to 128 characters on SQL Server");
  EXPECT_EQ(ms[1], (DdlIssue{"Duplicate column name \"Id\"", IssueTarget::column(key.columns[1].id),
                             false, IssueField::Name}));
  EXPECT_EQ(ms[2].message, "Duplicate column name \"ID\"");
  EXPECT_EQ(ms[3], (DdlIssue{"Primary key column \"id\" must be NOT NULL",
                             IssueTarget::column(key.columns[0].id), false, IssueField::Nullable}));
  for (ColumnDef& c : key.columns) c.type = postgres_parse_type("integer");
  const auto pg = postgres_validate(key, {choices});
  ASSERT_EQ(pg.size(), 3u);  // no NOT NULL rule; the 129 letters are over 63 too
  EXPECT_EQ(pg[0].message, "Table names are limited to 63 characters on PostgreSQL");

  // A name without a schema means dbo, so going from "sales.orders" to "orders" is a move. The
  // loaded name alone is enough to see that; no loaded table is passed. Columns and indexes are
  // replaced so that the faults from above don't come along.
  TableDef moved = as_loaded(key);
  moved.loaded_name = "sales.orders";
  moved.name = "orders";
  moved.columns = {col("id", "int", false)};
  moved.indexes.clear();
  EXPECT_TRUE(has(mssql_validate(moved, {choices}),
                  "Moving a table to another schema isn't supported here (use ALTER SCHEMA … "
                  "TRANSFER)"));
  // The schema differs in letter case alone, so this is a plain rename and passes.
  moved.name = "SALES.orders2";
  EXPECT_TRUE(mssql_validate(moved, {choices}).empty());

  TableDef fks;
  fks.name = "t";
  fks.columns = {col("a", "int", false)};
  // The second referencing column is still empty while the referenced side names two. "set_null"
  // is read as SET NULL, which can't work on column a because it is NOT NULL.
  ForeignKeyDef fk = new_foreign_key("f", {"a", ""}, "p", {"x", "y"});
  fk.on_delete = "set_null";
  fks.foreign_keys = {fk};
  SchemaModel model;
  // The catalog lists the table as "P" and the key refers to "p": finding it has to ignore letter
  // case, or the missing table would be reported instead of the missing column y.
  model.columns["P"] = {{"x", "int", "", true}};
  const auto f = mssql_validate(fks, {choices, &model});
  const std::vector<std::string> want{"Pick the referencing columns", "\"p\" has no column \"y\"",
                                      "SET NULL needs nullable columns"};
  ASSERT_EQ(f.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(f[i].message, want[i]);
  // With an unknown table its columns can't be checked, so a message about the table takes the
  // place of the one about y and the count stays at three. It is a warning, so it doesn't rule the
  // key out as an error would.
  fks.foreign_keys[0].ref_table = "q";
  const auto missing = mssql_validate(fks, {choices, &model});
  ASSERT_EQ(missing.size(), 3u);
  EXPECT_EQ(missing[1].message, "Table \"q\" isn't in this database's catalog");
  EXPECT_TRUE(missing[1].warning);
  // A key of one column asks for that one column; one with none yet, too.
  struct Case {
    std::vector<std::string> columns, ref_columns;
    std::string first;
  };
  // The wording follows the longer of the two lists: no referencing column but two referenced ones
  // gives the plural, while two empty lists give the singular.
  for (const Case& c : std::vector<Case>{{{""}, {"x"}, "Pick the referencing column"},
                                         {{}, {}, "Pick the referencing column"},
                                         {{}, {"x", "y"}, "Pick the referencing columns"}}) {
    TableDef one = fks;
    one.foreign_keys = {new_foreign_key("f", c.columns, "p", c.ref_columns)};
    const auto issues = mssql_validate(one, {choices, &model});
    ASSERT_FALSE(issues.empty());
    EXPECT_EQ(issues[0].message, c.first);
  }
}

// The TDS test server takes every batch the writers produce, one batch per
// statement, as they were written.
TEST(MssqlDdl, TheTestServerTakesTheBatches) {
  quarn::test::tds::Server server;
  // Any batch is answered as done without its text being looked at. The test therefore shows that
  // batches arrive whole and in order, not that a real server would accept them.
  server.fallback([](const std::string&) -> std::optional<quarn::test::tds::Response> {
    quarn::test::tds::Response r;
    r.done(0, 0);
    return r;
  });
  ConnectionConfig config;
  config.id = "conn-ddl";
  config.name = "DDL";
  config.driver = Driver::SqlServer;
  config.host = "127.0.0.1";
  // The port comes from the running test server, so it has to be started before the configuration
  // is filled in.
  config.port = server.port();
  config.user = "sa";
  auto client = driver::mssql_connect(driver::mssql_client_config(config, "Secret#1", ""));
  ASSERT_TRUE(client.ok()) << client.error().text;

  TableDef created = mssql_new_table("shop", ServerChoices{});
  created.comment = "Customers";
  // The CREATE TABLE and the comment statement after it are one string, and so one batch.
  Strings sent{mssql_create_table_sql(created, kMssql)};
  TableDef loaded = orders();
  ColumnDef qty = col("qty", "int", false);
  qty.default_ = ColumnDefault::literal("0");
  qty.loaded_name = "qty";
  loaded.columns.push_back(qty);
  TableDef edited = loaded;
  rename_column(edited, edited.columns[1].id, "state");
  edited.columns[1].type.length = 50;
  edited.columns[1].default_ = ColumnDefault::literal("new");
  edited.columns[2].type = mssql_parse_type("bigint");
  edited.columns[2].comment = "how many";
  for (const std::string& s : mssql_alter_sql(loaded, edited, kMssql)) sent.push_back(s);
  // One CREATE text and seven ALTER steps: the rename, the type and the new default of state, then
  // for qty the default's drop, the type, the default's return and the comment. Should the writer
  // split or join statements, this stops the test before anything is sent.
  ASSERT_EQ(sent.size(), 8u);
  // Connecting may already have sent batches of its own, so the comparison below skips those that
  // arrived before this point.
  const size_t before = server.batches().size();
  for (const std::string& s : sent) {
    auto done = driver::mssql_query_rows(*client, s);
    ASSERT_TRUE(done.ok()) << s << ": " << done.error().text;
  }
  const Strings all = server.batches();
  ASSERT_EQ(all.size(), before + sent.size());
  EXPECT_EQ(Strings(all.begin() + static_cast<ptrdiff_t>(before), all.end()), sent);
  // The template is only the beginning of the first batch, since the table's comment follows it.
  EXPECT_EQ(sent[0].substr(0, std::string(kTemplate).size()), kTemplate);
}

}  // namespace
