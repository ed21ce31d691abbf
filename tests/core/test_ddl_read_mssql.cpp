// The SQL Server reader against the TDS test server: the object reference of
// its queries, types, defaults, computed columns, collations, indexes and
// foreign keys decoded from catalog rows, a missing table, and a failing
// query that ends the read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ddl/mssql_ddl.h"
#include "core/history.h"
#include "core/session/ddl_read.h"
#include "core/session/session.h"
#include "tds_server.h"

using namespace quarn::core;
using namespace quarn::core::session;
namespace tds = quarn::test::tds;
using ddl::ColumnDefault;
using tds::col;
using tds::Value;
using Strings = std::vector<std::string>;

namespace {

// Registered in SetUp as the reply to the batch that connecting sends. answer() has no branch for
// this text, so the two must agree for the connection to get its version row.
constexpr const char* kVersionQuery =
    "SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(64)), "
    "CAST(SERVERPROPERTY('Edition') AS nvarchar(128)), @@SPID, "
    "CAST(SERVERPROPERTY('EngineEdition') AS int)";
// Serves both as the database's collation and as that of the name column. Because the two are
// equal, the reader is expected to leave that column's collation empty.
constexpr const char* kCollation = "SQL_Latin1_General_CP1_CI_AS";

// Shapes of unnamed result columns. The size given with IntN picks the integer's width: 4 here is
// an int, and answer() passes 2 for a smallint and 1 for a tinyint.
tds::Column text() { return col("", tds::type::NVarChar, 512); }
tds::Column number() { return col("", tds::type::IntN, 4); }
tds::Column bit() { return col("", tds::type::BitN, 1); }

// One row of the columns query, with the fields in the order answer() sends them. The rows below
// are filled by position, so moving a field means changing the initialisers and the reply
// together.
struct ColumnRow {
  std::string name, type;
  // Sizes as sys.columns gives them: max_length counts bytes, not characters, and is -1 for a MAX
  // type.
  int max_length, precision, scale;
  bool nullable, identity;
  std::string def, collation, computed;
  bool persisted;
  std::string comment;
};

class MssqlRead : public ::testing::Test {
 protected:
  // The replies are registered before connecting, because connecting already runs the version
  // query.
  void SetUp() override {
    tds::Response version;
    version.columns({text(), text(), col("", tds::type::IntN, 2), number()});
    version.row({Value::str("16.0.1000.6"), Value::str("Developer Edition"), Value::integer(51),
                 Value::integer(3)});
    version.done(0x10, 1);
    server.on(kVersionQuery, version);
    // The lambda looks at columns and fail_indexes when a query arrives, not when it is
    // registered. A test can therefore change either one between two reads on the same connection.
    server.fallback(
        [this](const std::string& sql) -> std::optional<tds::Response> { return answer(sql); });
    config.driver = Driver::SqlServer;
    config.host = "127.0.0.1";
    config.port = server.port();
    config.user = "sa";
    auto made = connect_and_read_server_info(config, "Secret#1", std::make_shared<HistoryStore>());
    ASSERT_TRUE(made) << made.error().text;
    core = *made;
  }
  void TearDown() override {
    // A failed assertion in SetUp leaves core null, and gtest still runs TearDown, hence the test.
    if (core) close_session(*core);
  }

  // Picks a reply by a fragment of the query, so the rest of a catalog query can change without
  // touching the fixture. The first matching branch wins. Branches that fill in rows fall through
  // to the shared ending, while an unknown query gives nullopt.
  std::optional<tds::Response> answer(const std::string& sql) {
    tds::Response r;
    if (sql == "SELECT DB_NAME(), @@SPID") {
      r.columns({text(), col("", tds::type::IntN, 2)});
      r.row({Value::str("master"), Value::integer(60)});
    } else if (sql.find("FROM sys.columns c LEFT JOIN") != std::string::npos) {
      r.columns({text(), text(), col("", tds::type::IntN, 2), col("", tds::type::IntN, 1),
                 col("", tds::type::IntN, 1), bit(), bit(), text(), text(), text(), bit(), text(),
                 text()});
      // With columns empty this sends a result with no rows, which is how a test plays a missing
      // table.
      for (const auto& c : columns) {
        r.row({Value::str(c.name), Value::str(c.type), Value::integer(c.max_length),
               Value::integer(c.precision), Value::integer(c.scale), Value::integer(c.nullable),
               Value::integer(c.identity), Value::str(c.def), Value::str(c.collation),
               Value::str(c.computed), Value::integer(c.persisted), Value::str(c.comment),
               Value::str(kCollation)});
      }
    } else if (sql.find("FROM sys.indexes i") != std::string::npos) {
      // The failure carries its own ending and returns at once, so that the shared ending below is
      // not added to it as well.
      if (fail_indexes) {
        r.error(208, 16, 1, "Invalid object name 'sys.indexes'.");
        r.done(0x02, 0);
        return r;
      }
      r.columns({text(), bit(), bit(), text(), bit(), bit(), text(), text(), bit()});
      // One row stands for one column of an index. Facts about the whole index, such as disabled
      // and filter, are repeated on each of its rows, and the reader has to gather rows of one
      // name into one index.
      auto ix = [&](const char* name, bool pk, bool unique, const char* column, bool desc,
                    bool disabled, const char* filter = "", bool included = false) {
        r.row({Value::str(name), Value::integer(pk), Value::integer(unique), Value::str(column),
               Value::integer(desc), Value::integer(disabled), Value::str("NONCLUSTERED"),
               Value::str(filter), Value::integer(included)});
      };
      ix("PK_o", true, true, "id", false, false);
      ix("PK_o", true, true, "name", false, false);
      ix("ix_off", false, false, "name", true, true, "([name] IS NOT NULL)");
      // The included columns arrive as total, code, while the table has code before total. Sorting
      // them by name or by table position would therefore show up in the test.
      ix("ix_off", false, false, "total", false, true, "([name] IS NOT NULL)", true);
      ix("ix_off", false, false, "code", false, true, "([name] IS NOT NULL)", true);
    } else if (sql.find("FROM sys.foreign_keys fk") != std::string::npos) {
      r.columns({text(), text(), text(), text(), text(), text(), text()});
      // One row per column pair, so the two fk_c rows must come out as a single key with two
      // columns.
      auto fk = [&](const char* name, const char* column, const char* schema, const char* table,
                    const char* ref, const char* upd, const char* del) {
        r.row({Value::str(name), Value::str(column), Value::str(schema), Value::str(table),
               Value::str(ref), Value::str(upd), Value::str(del)});
      };
      fk("fk_c", "id", "dbo", "customers", "cid", "NO_ACTION", "CASCADE");
      fk("fk_c", "name", "dbo", "customers", "cname", "NO_ACTION", "CASCADE");
      // A reference outside dbo, to see that the schema is kept in the name of the referenced
      // table.
      fk("fk_crm", "id", "crm", "customers", "id", "SET_DEFAULT", "SET_NULL");
    } else if (sql.find("ep.minor_id = 0") != std::string::npos) {
      // In the extended properties, a minor_id of 0 belongs to the table itself and not to one of
      // its columns, so this is the table's comment.
      r.columns({text()});
      r.row({Value::str("the table")});
    } else if (sql.find("DATABASEPROPERTYEX") != std::string::npos) {
      r.columns({text()});
      r.row({Value::str(kCollation)});
    } else {
      return std::nullopt;
    }
    r.done(0x10, 1);
    return r;
  }

  // The batches sent so far that name the table through OBJECT_ID.
  Strings catalog_batches() {
    // The server's record is not cleared between reads, so counts taken from this list add up over
    // a whole test.
    Strings out;
    for (const auto& b : server.batches()) {
      if (b.find("OBJECT_ID(") != std::string::npos) out.push_back(b);
    }
    return out;
  }

  tds::Server server;
  ConnectionConfig config;
  SessionCorePtr core;
  // Each row brings its own case: an identity; a MAX type with a quoted default; a byte length to
  // halve with a foreign collation; a persisted computed column; and a computed one that is not
  // persisted and has a NULL default.
  std::vector<ColumnRow> columns = {
      {"id", "int", 4, 10, 0, false, true, "", "", "", false, ""},
      {"name", "nvarchar", -1, 0, 0, true, false, "(N'it''s')", kCollation, "", false, "who"},
      {"code", "nvarchar", 100, 0, 0, false, false, "((0))", "Latin1_General_CS_AS", "", false, ""},
      {"total", "decimal", 9, 18, 2, true, false, "", "", "([a]+[b])", true, ""},
      {"half", "int", 4, 10, 0, true, false, "(NULL)", "", "([a]/(2))", false, ""},
  };
  bool fail_indexes = false;
};

TEST_F(MssqlRead, DecodesTheCatalogRows) {
  // The quote in the name must be doubled inside the N'...' string but needs nothing within the
  // brackets. A name without a schema is looked up in dbo, while appdb only ends up as the
  // definition's schema.
  auto read = mssql_read_table(*core, "appdb", "o'neil");
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->has_value());
  const ddl::TableDef& t = **read;

  const Strings sent = catalog_batches();
  // The four are the columns, the indexes, the foreign keys and the table's comment.
  ASSERT_EQ(sent.size(), 4u);
  for (const auto& b : sent) {
    EXPECT_NE(b.find("OBJECT_ID(N'[dbo].[o''neil]')"), std::string::npos) << b;
  }

  EXPECT_EQ(t.schema, "appdb");
  EXPECT_EQ(t.name, "o'neil");
  EXPECT_EQ(t.comment, "the table");
  ASSERT_EQ(t.columns.size(), 5u);
  EXPECT_EQ(t.columns[0].type.name, "INT");
  EXPECT_TRUE(t.columns[0].auto_increment);
  EXPECT_FALSE(t.columns[0].nullable);
  EXPECT_EQ(t.columns[0].default_, ColumnDefault::none());
  // A length of -1 has no number to report, so MAX becomes part of the type's name.
  EXPECT_EQ(t.columns[1].type.name, "NVARCHAR(MAX)");
  // The stored text (N'it''s') loses its parentheses, the N and the outer quotes, and its doubled
  // quote becomes one.
  EXPECT_EQ(t.columns[1].default_, ColumnDefault::literal("it's"));
  EXPECT_EQ(t.columns[1].collation, "");  // the database's
  EXPECT_EQ(t.columns[1].comment, "who");
  EXPECT_EQ(t.columns[2].type.name, "NVARCHAR");
  // nvarchar takes two bytes a character, so 100 bytes are a length of 50.
  EXPECT_EQ(t.columns[2].type.length, std::optional<uint32_t>(50));
  EXPECT_EQ(t.columns[2].default_, ColumnDefault::literal("0"));
  EXPECT_EQ(t.columns[2].collation, "Latin1_General_CS_AS");
  // For a decimal the length is the precision, 18, and the 9 bytes of storage are ignored.
  EXPECT_EQ(t.columns[3].type.length, std::optional<uint32_t>(18));
  EXPECT_EQ(t.columns[3].type.scale, std::optional<uint32_t>(2));
  ASSERT_TRUE(t.columns[3].generated.has_value());
  EXPECT_EQ(t.columns[3].generated->expression, "[a]+[b]");
  EXPECT_TRUE(t.columns[3].generated->stored);
  ASSERT_TRUE(t.columns[4].generated.has_value());
  EXPECT_FALSE(t.columns[4].generated->stored);
  // A default of (NULL) is an explicit null and stays distinct from the empty text of the id
  // column, which means no default.
  EXPECT_EQ(t.columns[4].default_, ColumnDefault::null());

  ASSERT_EQ(t.indexes.size(), 2u);
  EXPECT_EQ(t.indexes[0].kind, ddl::IndexKind::Primary);
  ASSERT_EQ(t.indexes[0].parts.size(), 2u);
  EXPECT_EQ(t.indexes[0].parts[1].column, "name");
  EXPECT_EQ(t.indexes[1].kind, ddl::IndexKind::Index);
  EXPECT_TRUE(t.indexes[1].parts[0].descending);
  // The row's disabled flag arrives here inverted, as visible.
  EXPECT_FALSE(t.indexes[1].visible);
  EXPECT_EQ(t.indexes[0].where, "");
  EXPECT_EQ(t.indexes[1].where, "([name] IS NOT NULL)");
  // Included columns, in their order, are no key parts.
  EXPECT_EQ(t.indexes[0].include, Strings{});
  EXPECT_EQ(t.indexes[1].parts.size(), 1u);
  EXPECT_EQ(t.indexes[1].include, (Strings{"total", "code"}));

  ASSERT_EQ(t.foreign_keys.size(), 2u);
  EXPECT_EQ(t.foreign_keys[0].ref_table, "customers");
  EXPECT_EQ(t.foreign_keys[0].columns, (Strings{"id", "name"}));
  EXPECT_EQ(t.foreign_keys[0].ref_columns, (Strings{"cid", "cname"}));
  EXPECT_EQ(t.foreign_keys[0].on_update, "NO ACTION");
  EXPECT_EQ(t.foreign_keys[0].on_delete, "CASCADE");
  // The schema crm is joined to the table name, so ref_schema stays empty. For dbo the prefix is
  // dropped, as the first key shows.
  EXPECT_EQ(t.foreign_keys[1].ref_table, "crm.customers");
  EXPECT_EQ(t.foreign_keys[1].ref_schema, "");
  EXPECT_EQ(t.foreign_keys[1].on_update, "SET DEFAULT");
  EXPECT_EQ(t.foreign_keys[1].on_delete, "SET NULL");

  // Ids: every column, then the indexes, then the keys.
  EXPECT_LT(t.columns.back().id, t.indexes.front().id);
  EXPECT_LT(t.indexes.back().id, t.foreign_keys.front().id);
}

TEST_F(MssqlRead, AMissingTableIsNoTableAndAFailedQueryEndsTheRead) {
  columns.clear();
  // The name is split at the dot, and each half gets brackets of its own.
  auto missing = mssql_read_table(*core, "appdb", "sales.orders");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());
  // No column rows means no table, and the reader stops there without asking for indexes.
  ASSERT_EQ(catalog_batches().size(), 1u);
  EXPECT_NE(catalog_batches()[0].find("OBJECT_ID(N'[sales].[orders]')"), std::string::npos);

  // One column is enough for the table to exist, which lets this read get as far as the failing
  // index query.
  columns.push_back({"id", "int", 4, 10, 0, false, false, "", "", "", false, ""});
  fail_indexes = true;
  auto failed = mssql_read_table(*core, "appdb", "t");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("sys.indexes"), std::string::npos) << failed.error();
  // The columns and index queries only: the keys and the comment are not asked for.
  EXPECT_EQ(catalog_batches().size(), 3u);
}

TEST_F(MssqlRead, TheLoaderReadsTheCollationThenTheTable) {
  auto s = open_session(core, std::nullopt);
  ASSERT_TRUE(s) << s.error().text;
  auto loaded = load_table_definition(*s, "appdb", std::string("o'neil"));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->structure.table.has_value());
  EXPECT_EQ(loaded->structure.choices.default_collation, kCollation);
  EXPECT_EQ(loaded->structure.choices.flavor.kind, ddl::FlavorKind::SqlServer);
  // The loader hands back a session of its own besides the one opened here. Both consoles are
  // dropped, each under its own lock, before the fixture closes the core.
  for (SessionPtr* session : {&*s, &loaded->session}) {
    auto guard = (*session)->lock_console();
    (*session)->drop_console(guard);
  }
}

// SQL Server's DDL is transactional: the list runs in one transaction that
// a failure rolls back, and a list that ran is committed.
TEST_F(MssqlRead, AStatementListRunsInOneTransaction) {
  tds::Response done;
  done.done(0, 0);
  server.on("ALTER TABLE t ADD a int", done);
  server.on("ALTER TABLE t ADD c int", done);
  tds::Response refused;
  refused.error(2705, 16, 1, "Column names in each table must be unique.");
  refused.done(0x02, 0);
  server.on("ALTER TABLE t ADD b int", refused);
  server.on("COMMIT TRANSACTION", done);
  server.on("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION", done);
  auto s = open_session(core, std::string("appdb"));
  ASSERT_TRUE(s) << s.error().text;
  // Keeps only the ALTER and transaction batches, so that other traffic on the connection cannot
  // upset the exact comparisons below.
  const auto sent_from = [&](size_t from) {
    const Strings all = server.batches();
    Strings out;
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].starts_with("ALTER") || all[i].find("TRANSACTION") != std::string::npos) {
        out.push_back(all[i]);
      }
    }
    return out;
  };

  // Marked after the session is open, so batches sent while opening it are not counted.
  size_t mark = server.batches().size();
  const DdlRunResult failed = run_ddl_statements(
      *s, {"ALTER TABLE t ADD a int", "ALTER TABLE t ADD b int", "ALTER TABLE t ADD c int"});
  // The count is of statements that ran before the failing one, even though the rollback then
  // undid them.
  EXPECT_EQ(failed.count, 1u);
  EXPECT_TRUE(failed.rolled_back);
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_EQ(*failed.error,
            "Msg 2705, Level 16, State 1, Line 1: Column names in each table must be unique."
            "\n\nRolled back: none of the statements took effect.");
  // The third ALTER is absent: the list stops at the first refusal and goes straight to the
  // rollback.
  EXPECT_EQ(sent_from(mark),
            (Strings{"SET XACT_ABORT ON; BEGIN TRANSACTION", "ALTER TABLE t ADD a int",
                     "ALTER TABLE t ADD b int", "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"}));

  mark = server.batches().size();
  // The same session is used again, so this also shows that a rolled back list does not keep the
  // next one from running.
  EXPECT_EQ(run_ddl_statements(*s, {"ALTER TABLE t ADD a int", "ALTER TABLE t ADD c int"}),
            (DdlRunResult{2, std::nullopt}));
  EXPECT_EQ(sent_from(mark),
            (Strings{"SET XACT_ABORT ON; BEGIN TRANSACTION", "ALTER TABLE t ADD a int",
                     "ALTER TABLE t ADD c int", "COMMIT TRANSACTION"}));
  auto guard = (*s)->lock_console();
  (*s)->drop_console(guard);
}

}  // namespace
