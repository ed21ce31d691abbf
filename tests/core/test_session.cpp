// The parts of sessions that need no server: text helpers, version labels,
// the catalog readers' SQL choices and the reading of their rows, the console
// queue.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/session/catalog_sql.h"
#include "core/session/internal.h"
#include "core/session/session.h"

using namespace quarn::core;
using namespace quarn::core::session;

namespace {

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

// Wraps literal cells as a query result, so the catalog readers run without a server. A nullopt
// cell is SQL NULL.
TextRows rows(std::vector<Row> r) {
  TextRows t;
  t.rows = std::move(r);
  return t;
}

// ---- Text helpers ----------------------------------------------------------

TEST(SessionText, MysqlSystemSchemas) {
  // The whole name is compared without regard to case, so "SYS" matches but "sys2", which merely
  // starts with a system name, does not.
  for (const char* n : {"mysql", "SYS", "Information_Schema", "PERFORMANCE_SCHEMA"}) {
    EXPECT_TRUE(is_mysql_system_schema(n)) << n;
  }
  for (const char* n : {"sys2", "mysql_old", "shop", ""})
    EXPECT_FALSE(is_mysql_system_schema(n)) << n;
}

// ---- Catalog texts and rows --------------------------------------------------------

TEST(SessionCatalog, MysqlIndexQueryFollowsTheServer) {
  // MySQL 8 has the catalog columns EXPRESSION and IS_VISIBLE. MySQL 5.7 and MariaDB lack them,
  // and a query naming them would fail there. The number alone can't decide: 10.11 is above 8.0,
  // so the MariaDB mark in the version has to count too.
  const std::string my8 = catalog::mysql_indexes_sql("8.0.36");
  EXPECT_NE(my8.find("COALESCE(EXPRESSION,''), IS_VISIBLE"), std::string::npos);
  for (const char* v : {"10.11.6-MariaDB-log", "5.7.44-log", "10.4.32-MariaDB"}) {
    const std::string sql = catalog::mysql_indexes_sql(v);
    EXPECT_EQ(sql.find("EXPRESSION"), std::string::npos) << v;
    EXPECT_EQ(sql.find("IS_VISIBLE"), std::string::npos) << v;
  }
  // MariaDB has its own column for this, IGNORED, which 10.4 does not have yet. The query asks for
  // it on 10.11 and leaves it out on 10.4.
  EXPECT_NE(catalog::mysql_indexes_sql("10.11.6-MariaDB").find("IGNORED"), std::string::npos);
  EXPECT_EQ(catalog::mysql_indexes_sql("10.4.32-MariaDB").find("IGNORED"), std::string::npos);
}

TEST(SessionCatalog, MysqlIndexRows) {
  // One row per key part, and rows with the same index name merge in row order, so four rows give
  // three indexes. The second cell is 0 for a unique index. The fifth is the prefix length: 10 on
  // title reads as "title(10)", while 0 adds nothing.
  auto idx = catalog::mysql_indexes(rows({
      {"PRIMARY", "0", "a", "BTREE", "0", "10", "", "YES", ""},
      {"PRIMARY", "0", "b", "BTREE", "0", "10", "", "YES", ""},
      {"by_title", "1", "title", "BTREE", "10", "3", "", "NO", "short"},
      {"fx", "1", std::nullopt, "BTREE", "0", "0", "lower(`t`)", std::nullopt, ""},
  }));
  ASSERT_EQ(idx.size(), 3u);
  EXPECT_EQ(idx[0].columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(idx[0].primary && idx[0].unique);
  EXPECT_EQ(idx[1].columns, (std::vector<std::string>{"title(10)"}));
  EXPECT_FALSE(idx[1].unique);
  EXPECT_FALSE(idx[1].visible);
  EXPECT_EQ(idx[1].comment, "short");
  // An expression part has NULL for its column name, so its text comes from the expression cell
  // and is put in parentheses.
  EXPECT_EQ(idx[2].columns, (std::vector<std::string>{"(lower(`t`))"}));
  EXPECT_TRUE(idx[2].visible);  // NULL counts as visible
}

TEST(SessionCatalog, RowKeyChoice) {
  std::vector<ColumnInfo> cols(3);
  cols[0].name = "a";
  cols[0].nullable = true;
  cols[1].name = "b";
  cols[1].nullable = false;
  cols[2].name = "c";
  cols[2].nullable = false;
  // The three flags at the end are unique, primary and visible. Column a is nullable, and a unique
  // index may hold many NULLs, so loose can't identify a row.
  IndexInfo loose{"u1", {"a"}, "BTREE", "", 0, true, false, true};
  IndexInfo tight{"u2", {"b", "c"}, "BTREE", "", 0, true, false, true};
  IndexInfo plain{"i", {"b"}, "BTREE", "", 0, false, false, true};
  // plain is passed over as not unique and loose for its nullable column, which leaves tight,
  // although it is last in the list.
  EXPECT_EQ(catalog::row_key_columns({plain, loose, tight}, &cols),
            (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(catalog::row_key_columns({plain, loose}, &cols).empty());
  // Without the column list nobody can tell whether b and c are nullable, so the unique index is
  // not accepted.
  EXPECT_TRUE(catalog::row_key_columns({tight}, nullptr).empty());
  IndexInfo pk{"PRIMARY", {"title(10)"}, "BTREE", "", 0, true, true, true};
  // The primary key wins over a usable unique index listed before it, and its column text is
  // returned as it stands, prefix length included.
  EXPECT_EQ(catalog::row_key_columns({tight, pk}, &cols), (std::vector<std::string>{"title(10)"}));
}

TEST(SessionCatalog, SqlServerColumnsAndKeys) {
  // s, t, c, type, max_length, precision, scale, nullable, identity, computed,
  // default, collation, key, comment, has default
  auto cols = rows({
      {"dbo", "orders", "id", "int", "4", "10", "0", "0", "1", "0", "", "", "PRI", "", "0"},
      {"DBO", "orders", "name", "nvarchar", "100", "0", "0", "1", "0", "0", "(N'x')", "Latin1", "",
       "the name", "1"},
      {"sales", "items", "order_id", "int", "4", "10", "0", "0", "0", "0", "", "", "MUL", "", "0"},
      {"sales", "items", "total", "decimal", "9", "18", "2", "1", "0", "1", "", "", "", "", "0"},
  });
  // One row per key column, with the update action before the delete action. Rows join into one
  // key when both the key name and its table agree, so these four rows give three keys.
  auto fks = rows({
      {"fk_items", "sales", "items", "order_id", "dbo", "orders", "id", "NO_ACTION", "CASCADE"},
      {"fk_two", "sales", "items", "a", "dbo", "orders", "x", "SET_NULL", "SET_DEFAULT"},
      {"fk_two", "sales", "items", "b", "dbo", "orders", "y", "SET_NULL", "SET_DEFAULT"},
      {"fk_two", "dbo", "orders", "c", "dbo", "orders", "z", "NO_ACTION", "NO_ACTION"},
  });
  SchemaInfo s = catalog::mssql_schema_info("shop", cols, fks);
  // Tables in dbo go by their bare name and others carry their schema. "DBO" counts as dbo, so
  // both order rows land in one table.
  EXPECT_EQ(s.tables, (std::vector<std::string>{"orders", "sales.items"}));
  const auto& o = *s.table_columns("orders");
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].extra, "IDENTITY");
  // The last cell says whether there is a default at all, here "0", so the empty default text
  // reads as none and not as an empty string.
  EXPECT_FALSE(o[0].default_.has_value());
  // The catalog gives nvarchar lengths in bytes at two per character, so 100 becomes 50. Decimal
  // takes precision and scale instead.
  EXPECT_EQ(o[1].column_type, "nvarchar(50)");
  // The parentheses SQL Server stores around a default are taken off: (N'x') reads as N'x'.
  EXPECT_EQ(o[1].default_, "N'x'");
  EXPECT_EQ(o[1].comment, "the name");
  const auto& i = *s.table_columns("sales.items");
  EXPECT_EQ(i[1].extra, "COMPUTED");
  EXPECT_EQ(i[1].column_type, "decimal(18,2)");
  ASSERT_EQ(s.foreign_keys.size(), 3u);
  // The catalog writes actions with an underscore, and the reader turns NO_ACTION into the SQL
  // words.
  EXPECT_EQ(s.foreign_keys[0].on_update, "NO ACTION");
  EXPECT_EQ(s.foreign_keys[0].ref_table, "orders");
  // ref_schema holds the database name given to the reader, not the SQL Server schema dbo.
  EXPECT_EQ(s.foreign_keys[0].ref_schema, "shop");
  EXPECT_EQ(s.foreign_keys[1].columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.foreign_keys[1].ref_columns, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(s.foreign_keys[1].on_update, "SET NULL");
  EXPECT_EQ(s.foreign_keys[1].on_delete, "SET DEFAULT");
  // Same name, another table: a key of its own.
  EXPECT_EQ(s.foreign_keys[2].table, "orders");
}

TEST(SessionCatalog, PostgresColumnsExtraAndActions) {
  // Three cells can decide extra: a nextval default gives SERIAL, a filled identity cell ("a")
  // gives IDENTITY and a filled generated cell ("s") gives GENERATED. Nullability comes as "t" or
  // "f".
  auto cols = rows({
      {"public", "t", "id", "integer", "integer", "f", "nextval('t_id_seq'::regclass)", "", "", "",
       "", "PRI"},
      {"public", "t", "i", "bigint", "bigint", "f", std::nullopt, "a", "", "", "", ""},
      {"public", "t", "g", "integer", "integer", "t", "(id * 2)", "", "s", "", "", ""},
      {"app", "u", "name", "text", "text", "t", std::nullopt, "", "", "a comment", "C", "UNI"},
  });
  auto fks = rows({{"fk", "app", "u", "name", "public", "t", "id", "a", "c"}});
  SchemaInfo s = catalog::postgres_schema_info("postgres", cols, fks);
  // public plays the part dbo has for SQL Server: its tables go by the bare name, the others with
  // their schema.
  EXPECT_EQ(s.tables, (std::vector<std::string>{"t", "app.u"}));
  const auto& t = *s.table_columns("t");
  EXPECT_EQ(t[0].extra, "SERIAL");
  EXPECT_EQ(t[0].default_, "nextval('t_id_seq'::regclass)");
  EXPECT_EQ(t[1].extra, "IDENTITY");
  EXPECT_EQ(t[2].extra, "GENERATED");
  EXPECT_TRUE(t[2].nullable);
  EXPECT_EQ(s.foreign_keys[0].on_update, "NO ACTION");
  EXPECT_EQ(s.foreign_keys[0].on_delete, "CASCADE");
  EXPECT_EQ(s.foreign_keys[0].ref_schema, "postgres");
  // Only the exact one-letter codes have a meaning. NULL, empty text and a longer code such as
  // "cc" fall back to NO ACTION.
  for (auto [code, text] : std::vector<std::pair<Cell, std::string>>{{"c", "CASCADE"},
                                                                     {"n", "SET NULL"},
                                                                     {"r", "RESTRICT"},
                                                                     {"d", "SET DEFAULT"},
                                                                     {"a", "NO ACTION"},
                                                                     {std::nullopt, "NO ACTION"},
                                                                     {"", "NO ACTION"},
                                                                     {"cc", "NO ACTION"}}) {
    EXPECT_EQ(catalog::postgres_action_text(code), text);
  }
}

TEST(SessionCatalog, MariadbDefaultsReadAsMysqlWrites) {
  // MariaDB's catalog gives defaults as SQL text. The bare word NULL therefore means no default,
  // just like a real NULL, while a quoted string loses its quotes.
  EXPECT_EQ(catalog::mariadb_column_default(std::nullopt), std::nullopt);
  EXPECT_EQ(catalog::mariadb_column_default("NULL"), std::nullopt);
  EXPECT_EQ(catalog::mariadb_column_default("'abc'"), "abc");
  EXPECT_EQ(catalog::mariadb_column_default("'it''s'"), "it's");
  // With the C++ escapes undone, the input holds two backslashes and the result one.
  EXPECT_EQ(catalog::mariadb_column_default("'a\\\\b'"), "a\\b");
  // An empty string is a default of its own and must stay distinct from nullopt.
  EXPECT_EQ(catalog::mariadb_column_default("''"), "");
  // Text without quotes, such as a number or a function call, passes through unchanged.
  EXPECT_EQ(catalog::mariadb_column_default("0"), "0");
  EXPECT_EQ(catalog::mariadb_column_default("current_timestamp()"), "current_timestamp()");
}

TEST(SessionCatalog, SqlServerObjectRows) {
  // The sets are read by position: tables and views, routines, triggers, then schemas. The type
  // codes are two characters wide and padded with a blank, as in "U ", so the padding must not
  // spoil the match.
  std::vector<TextRows> sets{
      rows({{"dbo", "orders", "U ", "5", "8192", "0", "7", "2024-01-02 03:04:05",
             "2024-01-02 03:04:06", "", "Latin1"},
            {"Sales", "v", "V ", "0", "0", "0", "0", "", "", "c", "Latin1"}}),
      rows({{"dbo", "p", "P "}, {"dbo", "clr", "PC"}, {"x", "f", "IF"}, {"dbo", "s", "FN"}}),
      rows({{"dbo", "trg", "dbo", "orders", "AFTER", "INSERT,DELETE"}}),
  };
  SchemaObjects o = catalog::mssql_schema_objects("", sets);
  ASSERT_EQ(o.tables.size(), 2u);
  EXPECT_EQ(o.tables[0].kind, ObjectKind::Table);
  EXPECT_EQ(o.tables[0].auto_increment, 7u);
  EXPECT_EQ(o.tables[1].name, "Sales.v");
  EXPECT_EQ(o.tables[1].kind, ObjectKind::View);
  EXPECT_EQ(o.routines[0].kind, ObjectKind::Procedure);
  EXPECT_EQ(o.routines[0].returns, "");
  // PC, a procedure written in CLR code, counts as a procedure like P. Of the functions, IF
  // returns a table and FN a scalar.
  EXPECT_EQ(o.routines[1].kind, ObjectKind::Procedure);
  EXPECT_EQ(o.routines[2].kind, ObjectKind::Function);
  EXPECT_EQ(o.routines[2].returns, "table");
  EXPECT_EQ(o.routines[2].name, "x.f");
  EXPECT_EQ(o.routines[3].returns, "scalar");
  EXPECT_EQ(o.triggers[0].event, "INSERT, DELETE");
  EXPECT_EQ(o.schemas, (std::vector<std::string>{"dbo"}));  // the fourth set is missing
}

TEST(SessionCatalog, PostgresTriggerBits) {
  // Both functions get the whole bit mask and pick out their own bits. 0x02 is BEFORE and 0x40
  // INSTEAD OF; 0x04, 0x08, 0x10 and 0x20 are INSERT, DELETE, UPDATE and TRUNCATE. So 0x16 reads
  // as BEFORE with INSERT and UPDATE.
  EXPECT_EQ(catalog::postgres_trigger_timing(0x02 | 0x04 | 0x10), "BEFORE");
  EXPECT_EQ(catalog::postgres_trigger_events(0x02 | 0x04 | 0x10), "INSERT, UPDATE");
  EXPECT_EQ(catalog::postgres_trigger_timing(0x40 | 0x08), "INSTEAD OF");
  EXPECT_EQ(catalog::postgres_trigger_events(0x40 | 0x08), "DELETE");
  // AFTER has no bit of its own: it is the answer when neither timing bit is set.
  EXPECT_EQ(catalog::postgres_trigger_timing(0x20), "AFTER");
  EXPECT_EQ(catalog::postgres_trigger_events(0x20), "TRUNCATE");
}

TEST(SessionCatalog, DefinitionAndKillTexts) {
  // A backtick inside a name is doubled, and an empty schema leaves out the qualifier instead of
  // writing an empty one.
  EXPECT_EQ(catalog::mysql_definition_sql("", "v`1", ObjectKind::View), "SHOW CREATE VIEW `v``1`");
  EXPECT_EQ(catalog::mysql_definition_sql("shop", "p", ObjectKind::Procedure),
            "SHOW CREATE PROCEDURE `shop`.`p`");
  EXPECT_EQ(catalog::mssql_definition_sql({"", "s", "o"}),
            "SELECT OBJECT_DEFINITION(OBJECT_ID(N'[s].[o]'))");
  // An empty schema becomes dbo and a closing bracket is doubled. The database name does not
  // appear in the text.
  EXPECT_EQ(catalog::mssql_definition_sql({"db", "", "o]x"}),
            "SELECT OBJECT_DEFINITION(OBJECT_ID(N'[dbo].[o]]x]'))");
  // A dot at either end would leave one part empty, so the name is not split there and the whole
  // text is the object's name in dbo.
  EXPECT_EQ(catalog::mssql_two_part_name(".x"), "[dbo].[.x]");
  EXPECT_EQ(catalog::mssql_two_part_name("x."), "[dbo].[x.]");
  const std::string fn = catalog::postgres_definition_sql({"", "", "f"}, ObjectKind::Function);
  EXPECT_NE(fn.find("E';\\n\\n'"), std::string::npos);
  EXPECT_NE(fn.find("n.nspname = 'public' AND p.proname = 'f'"), std::string::npos);
  // Two layers of quoting: the identifiers go in double quotes, then the whole is a string
  // literal, in which the single quote of b'c is doubled.
  EXPECT_NE(catalog::postgres_definition_sql({"", "a", "b'c"}, ObjectKind::View)
                .find("to_regclass('\"a\".\"b''c\"')"),
            std::string::npos);
  // A dot or a quote inside a part stays in that part.
  const std::string dotted =
      catalog::postgres_definition_sql({"", "my.s", "t\"x"}, ObjectKind::Trigger);
  // Here the names are compared as plain strings, not as identifiers, so the double quote in t"x
  // is not doubled.
  EXPECT_NE(dotted.find("n.nspname = 'my.s' AND t.tgname = 't\"x'"), std::string::npos) << dotted;
  EXPECT_EQ(catalog::mssql_definition_sql({"", "a.b", "c"}),
            "SELECT OBJECT_DEFINITION(OBJECT_ID(N'[a.b].[c]'))");
  // The flag chooses between cancelling the running statement (false) and ending the session
  // (true).
  EXPECT_EQ(catalog::kill_statement(Driver::MySQL, 42, false), "KILL QUERY 42");
  EXPECT_EQ(catalog::kill_statement(Driver::MySQL, 42, true), "KILL 42");
  EXPECT_EQ(catalog::kill_statement(Driver::Postgres, 4711, false),
            "SELECT pg_cancel_backend(4711)");
  EXPECT_EQ(catalog::kill_statement(Driver::Postgres, 4711, true),
            "SELECT pg_terminate_backend(4711)");
  EXPECT_EQ(catalog::kill_statement(Driver::SqlServer, 57, true), "KILL 57");
  // SQL Server's KILL ends the whole session, so a request to cancel just the statement gives no
  // text at all.
  EXPECT_EQ(catalog::kill_statement(Driver::SqlServer, 57, false), std::nullopt);
}

TEST(SessionCatalog, CreateTableTextFromTheCatalog) {
  std::vector<ColumnInfo> cols(2);
  cols[0].name = "id";
  cols[0].column_type = "integer";
  cols[0].nullable = false;
  cols[0].extra = "IDENTITY";
  cols[1].name = "Name";
  cols[1].column_type = "text";
  cols[1].default_ = "'x'::text";
  std::vector<IndexInfo> idx{
      {"t_pkey", {"id"}, "BTREE", "", 0, true, true, true},
      {"t_lower", {"lower(\"Name\")"}, "BTREE", "lower names", 0, false, false, true, "(id > 0)"}};
  std::vector<ForeignKeyInfo> fks{
      {"fk", "app.t", {"id"}, "db", "other", {"oid"}, "NO ACTION", "CASCADE"}};
  // The primary key is written as a constraint inside the table, other indexes as statements after
  // it. NO ACTION is left out because it is the SQL default. The referenced table has no schema in
  // its name, so it gets public; the "db" in the key is not written.
  EXPECT_EQ(
      session::detail::create_table_text(Driver::Postgres, "app.t", cols, idx, fks),
      "CREATE TABLE \"app\".\"t\" (\n"
      "    \"id\" integer GENERATED BY DEFAULT AS IDENTITY NOT NULL,\n"
      "    \"Name\" text DEFAULT 'x'::text,\n"
      "    CONSTRAINT \"t_pkey\" PRIMARY KEY (\"id\"),\n"
      "    CONSTRAINT \"fk\" FOREIGN KEY (\"id\") REFERENCES \"public\".\"other\" (\"oid\") ON "
      "DELETE CASCADE\n"
      ");\n"
      "CREATE INDEX \"t_lower\" ON \"app\".\"t\" USING btree (lower(\"Name\")) WHERE (id > 0);\n");
}

// ---- The console queue --------------------------------------------------------------

TEST(SessionConsole, WaitersAreServedInQueueOrderAndGivenUpTicketsSkipped) {
  ConsoleMutex m;
  // The first ticket is at the head of the queue and so holds the console until release(first)
  // below. The others have to wait behind it.
  const uint64_t first = m.take_ticket();
  std::vector<int> order;
  std::mutex order_m;
  std::vector<std::thread> threads;
  std::vector<uint64_t> tickets;
  // The tickets are drawn here, before the threads exist, so the order of service is fixed
  // whatever order the threads start in.
  for (int i = 0; i < 4; ++i) tickets.push_back(m.take_ticket());
  // This ticket stands between the four waiters and the last one. Unless giving it up lets the
  // queue move past it, the last thread would wait forever and its join would hang.
  const uint64_t skipped = m.take_ticket();
  const uint64_t last = m.take_ticket();
  // Started in reverse, served in ticket order.
  for (int i = 3; i >= 0; --i) {
    // i is captured by value, because the loop changes it while the thread may still be starting.
    threads.emplace_back([&, i] {
      ConsoleGuard g(m, tickets[static_cast<size_t>(i)]);
      std::lock_guard lock(order_m);
      order.push_back(i);
    });
  }
  std::atomic<bool> last_ran{false};
  threads.emplace_back([&] {
    ConsoleGuard g(m, last);
    last_ran = true;
  });
  { ConsoleGuard unused(m, skipped, false); }  // given up before its turn
  // Gives the threads time to reach their guards, so that the empty order shows they are being
  // held back and not just late.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(order.empty());
  m.release(first);
  // Once the threads are joined none of them can still write, so order can be read without its
  // lock.
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(last_ran);
}

}  // namespace
