/*
 * Runs whole SQL exports over results held in memory and compares the script as text, so a change
 * of quoting, spacing or line breaks in the writer shows up here; no statement is run on a server.
 * A test builds its result with items or outcome_of, takes a request from sql_request, adjusts it
 * and hands both to written, which exports into a string. Tests of a refusal or an early stop call
 * export_write themselves, because they need the error, the row count or the sink. The expected
 * texts differ by dialect in quoting, in how an existing row is matched and in how a change is
 * held to one row.
 */
#include <gtest/gtest.h>

#include "core/export/writer.h"
#include "export_test_support.h"

using namespace quarn::core;
using namespace quarn::core::export_;
using quarn::testing::Cells;
using quarn::testing::column;
using quarn::testing::outcome_of;

namespace {

// The primary key flag is what the writer goes by when a request chooses no key columns of its
// own.
ResultColumn key(std::string name, ColumnKind kind = ColumnKind::Integer) {
  ResultColumn c = column(std::move(name), kind);
  c.primary_key = true;
  return c;
}

// The table name has no schema, so the expected texts show the one the writer adds: public on
// PostgreSQL, dbo on SQL Server and none on MySQL.
ExportRequest sql_request(ExportFormat format, Driver dialect,
                          InsertMode mode = InsertMode::Insert) {
  ExportRequest r;
  r.format = format;
  r.dialect = dialect;
  r.sql.mode = mode;
  r.table_name = "items";
  return r;
}

// The callback returns true so that the export runs to its end; false would stop it early. The
// check is an EXPECT because an ASSERT can't be used in a function that returns a value, so after
// a failure the caller still compares whatever text was written.
std::string written(const Outcome& o, const ExportRequest& r) {
  StringSink sink;
  auto result = export_write(o, r, sink, [](uint64_t) { return true; });
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
  return sink.take();
}

// Cells are listed row by row, so each turn of the loop adds an id and then a name: items(2) holds
// 1, a and 2, b. The names are single letters counted up from 'a', which suits only small row
// counts.
OutcomePtr items(int rows) {
  Cells cells;
  for (int i = 1; i <= rows; ++i) {
    cells.push_back(std::to_string(i));
    cells.push_back(std::string(1, static_cast<char>('a' + i - 1)));
  }
  return outcome_of({key("id"), column("name")}, cells);
}

}  // namespace

TEST(ExportSql, InsertFormsPerDialectAndMode) {
  struct Case {
    Driver dialect;
    InsertMode mode;
    std::string want;
  };
  // The key column decides the match and is left out of the SET list. SQL Server gets a MERGE for
  // both upsert and ignore, and ignore is the same statement without its WHEN MATCHED branch.
  // PostgreSQL has no REPLACE, so that mode gives the same text as an upsert.
  const Case cases[] = {
      {Driver::SqlServer, InsertMode::Insert,
       "INSERT INTO [dbo].[items] ([id], [name]) VALUES\n  (1, N'a'),\n  (2, N'b');\n"},
      {Driver::SqlServer, InsertMode::Upsert,
       "MERGE INTO [dbo].[items] AS t\nUSING (VALUES\n  (1, N'a'),\n  (2, N'b')\n) AS s ([id], "
       "[name])\n"
       "ON t.[id] = s.[id]\nWHEN MATCHED THEN UPDATE SET t.[name] = s.[name]\n"
       "WHEN NOT MATCHED THEN INSERT ([id], [name]) VALUES (s.[id], s.[name]);\n"},
      {Driver::SqlServer, InsertMode::InsertIgnore,
       "MERGE INTO [dbo].[items] AS t\nUSING (VALUES\n  (1, N'a'),\n  (2, N'b')\n) AS s ([id], "
       "[name])\n"
       "ON t.[id] = s.[id]\n"
       "WHEN NOT MATCHED THEN INSERT ([id], [name]) VALUES (s.[id], s.[name]);\n"},
      {Driver::MySQL, InsertMode::Upsert,
       "INSERT INTO `items` (`id`, `name`) VALUES\n  (1, 'a'),\n  (2, 'b')\n"
       "ON DUPLICATE KEY UPDATE `name` = VALUES(`name`);\n"},
      {Driver::MySQL, InsertMode::InsertIgnore,
       "INSERT IGNORE INTO `items` (`id`, `name`) VALUES\n  (1, 'a'),\n  (2, 'b');\n"},
      {Driver::MySQL, InsertMode::Replace,
       "REPLACE INTO `items` (`id`, `name`) VALUES\n  (1, 'a'),\n  (2, 'b');\n"},
      {Driver::Postgres, InsertMode::Upsert,
       "INSERT INTO \"public\".\"items\" (\"id\", \"name\") VALUES\n  (1, 'a'),\n  (2, 'b')\n"
       "ON CONFLICT (\"id\") DO UPDATE SET \"name\" = EXCLUDED.\"name\";\n"},
      {Driver::Postgres, InsertMode::Replace,
       "INSERT INTO \"public\".\"items\" (\"id\", \"name\") VALUES\n  (1, 'a'),\n  (2, 'b')\n"
       "ON CONFLICT (\"id\") DO UPDATE SET \"name\" = EXCLUDED.\"name\";\n"},
      {Driver::Postgres, InsertMode::InsertIgnore,
       "INSERT INTO \"public\".\"items\" (\"id\", \"name\") VALUES\n  (1, 'a'),\n  (2, 'b')\n"
       "ON CONFLICT DO NOTHING;\n"},
  };
  auto o = items(2);
  for (const Case& c : cases) {
    EXPECT_EQ(written(*o, sql_request(ExportFormat::Insert, c.dialect, c.mode)), c.want)
        << static_cast<int>(c.dialect) << "/" << static_cast<int>(c.mode);
  }
}

TEST(ExportSql, BatchesOf500AndSingleLines) {
  auto o = items(3);
  ExportRequest r = sql_request(ExportFormat::Insert, Driver::Postgres, InsertMode::Upsert);
  // A batch of 1 puts each statement on a single line, and each one carries its own conflict
  // clause, so any line of the script can be run alone.
  r.sql.batch = 1;
  EXPECT_EQ(
      written(*o, r),
      "INSERT INTO \"public\".\"items\" (\"id\", \"name\") VALUES (1, 'a') ON CONFLICT (\"id\") DO "
      "UPDATE SET \"name\" = EXCLUDED.\"name\";\n"
      "INSERT INTO \"public\".\"items\" (\"id\", \"name\") VALUES (2, 'b') ON CONFLICT (\"id\") DO "
      "UPDATE SET \"name\" = EXCLUDED.\"name\";\n"
      "INSERT INTO \"public\".\"items\" (\"id\", \"name\") VALUES (3, 'c') ON CONFLICT (\"id\") DO "
      "UPDATE SET \"name\" = EXCLUDED.\"name\";\n");
  // Three rows in batches of 2 give statements of two rows and one row. The last keeps the broken
  // layout although it holds a single row: the layout follows the batch setting, not the number of
  // rows that were left.
  r.sql.batch = 2;
  r.sql.mode = InsertMode::Insert;
  EXPECT_EQ(written(*o, r),
            "INSERT INTO \"public\".\"items\" (\"id\", \"name\") VALUES\n  (1, 'a'),\n  (2, 'b');\n"
            "INSERT INTO \"public\".\"items\" (\"id\", \"name\") VALUES\n  (3, 'c');\n");

  Cells cells;
  for (int i = 0; i < 1201; ++i) cells.push_back(std::to_string(i));
  auto big = outcome_of({column("n", ColumnKind::Integer)}, cells);
  ExportRequest b = sql_request(ExportFormat::Insert, Driver::MySQL);
  // A batch of 0 stands for the default of 500, neither an endless statement nor an empty one, so
  // 1201 rows split into 500, 500 and 201.
  b.sql.batch = 0;
  std::string out = written(*big, b);
  std::vector<size_t> sizes;
  size_t rows = 0;
  // Counts rows by walking the lines: one that starts with INSERT opens a statement and each other
  // line is one row. This holds because a plain insert has no clause after its rows.
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    std::string_view line(out.data() + at, end - at);
    if (line.starts_with("INSERT")) {
      // At the first INSERT no rows have been counted yet, so nothing is recorded; each later one
      // closes the count of the statement before it.
      if (rows) sizes.push_back(rows);
      rows = 0;
    } else {
      ++rows;
    }
    at = end + 1;
  }
  // No INSERT line follows the last statement, so its count is added here.
  sizes.push_back(rows);
  EXPECT_EQ(sizes, (std::vector<size_t>{500, 500, 201}));
}

TEST(ExportSql, StopClosesTheOpenStatement) {
  Cells cells;
  for (int i = 0; i < 3000; ++i) cells.push_back(std::to_string(i));
  auto o = outcome_of({key("n")}, cells);
  ExportRequest r = sql_request(ExportFormat::Insert, Driver::MySQL, InsertMode::Upsert);
  // The batch is larger than the 3000 rows, so the stop is bound to fall inside an open statement.
  r.sql.batch = 5000;
  StringSink sink;
  // The callback refuses the first time it is asked, and 2048 rows are out by then. The values
  // start at 0, which makes 2047 the last one written. A stop asked for by the caller counts as
  // success and returns the rows written so far.
  auto result = export_write(*o, r, sink, [](uint64_t) { return false; });
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, 2048u);
  // The last row must end without a comma and the upsert clause must still follow, or the
  // shortened script would not parse. The one column is a key, so the clause sets it to itself.
  EXPECT_TRUE(sink.text().ends_with("  (2047)\nON DUPLICATE KEY UPDATE `n` = `n`;\n"))
      << sink.text().substr(sink.text().size() - 60);
}

TEST(ExportSql, UpdateAndDeleteFindOneRowByItsKeys) {
  // The cells run row by row: the first row is 1, a, NULL and the second is NULL, b'c, x. That
  // puts a NULL once among the values to set and once in the key.
  auto o = outcome_of({key("id"), column("name"), column("note")},
                      {"1", "a", std::nullopt, std::nullopt, "b'c", "x"});
  struct Case {
    ExportFormat format;
    Driver dialect;
    std::string want;
  };
  // A NULL is assigned with = NULL but searched for with IS NULL, since a comparison with = NULL
  // matches no row in SQL. The limit of one row is LIMIT 1 at the end on MySQL and TOP (1) after
  // the verb on SQL Server. The quote in b'c is doubled in every dialect.
  const Case cases[] = {
      {ExportFormat::Update, Driver::MySQL,
       "UPDATE `items` SET `name` = 'a', `note` = NULL WHERE `id` = 1 LIMIT 1;\n"
       "UPDATE `items` SET `name` = 'b''c', `note` = 'x' WHERE `id` IS NULL LIMIT 1;\n"},
      {ExportFormat::Update, Driver::SqlServer,
       "UPDATE TOP (1) [dbo].[items] SET [name] = N'a', [note] = NULL WHERE [id] = 1;\n"
       "UPDATE TOP (1) [dbo].[items] SET [name] = N'b''c', [note] = N'x' WHERE [id] IS NULL;\n"},
      // The primary key finds the row by itself.
      {ExportFormat::Update, Driver::Postgres,
       "UPDATE \"public\".\"items\" SET \"name\" = 'a', \"note\" = NULL WHERE \"id\" = 1;\n"
       "UPDATE \"public\".\"items\" SET \"name\" = 'b''c', \"note\" = 'x' WHERE \"id\" IS NULL;\n"},
      {ExportFormat::Delete, Driver::Postgres,
       "DELETE FROM \"public\".\"items\" WHERE \"id\" = 1;\nDELETE FROM \"public\".\"items\" WHERE "
       "\"id\" IS NULL;\n"},
      {ExportFormat::Delete, Driver::MySQL,
       "DELETE FROM `items` WHERE `id` = 1 LIMIT 1;\nDELETE FROM `items` WHERE `id` IS NULL "
       "LIMIT 1;\n"},
      {ExportFormat::Delete, Driver::SqlServer,
       "DELETE TOP (1) FROM [dbo].[items] WHERE [id] = 1;\nDELETE TOP (1) FROM [dbo].[items] WHERE "
       "[id] IS "
       "NULL;\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written(*o, sql_request(c.format, c.dialect)), c.want);
  }
}

TEST(ExportSql, WithoutKeysUpdateAndDeleteAreRefusedUnlessConfirmed) {
  auto o = outcome_of({column("a", ColumnKind::Integer), column("b")}, {"1", "x"});
  // The refusal has to come before any output: the error reports 0 rows and the sink stays empty,
  // so no half-written script is left behind.
  for (ExportFormat f : {ExportFormat::Update, ExportFormat::Delete}) {
    StringSink sink;
    auto r = export_write(*o, sql_request(f, Driver::MySQL), sink, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rows, 0u);
    EXPECT_NE(r.error().message.find("without key columns"), std::string::npos);
    EXPECT_EQ(sink.text(), "");
  }
  ExportRequest confirmed = sql_request(ExportFormat::Delete, Driver::MySQL);
  confirmed.match_all_columns = true;
  // Only b is exported, yet the WHERE clause below names a as well. Matching on the exported
  // columns alone could fit rows that differ in the columns left out.
  confirmed.columns = std::vector<size_t>{1};
  EXPECT_EQ(written(*o, confirmed),
            "-- No key columns: every statement finds its row by the values of all 2 columns "
            "and changes at most one such row.\n"
            "DELETE FROM `items` WHERE `a` = 1 AND `b` = 'x' LIMIT 1;\n");
  // The same request as an update sets only the exported column b but still searches by both, with
  // the old value of b in the WHERE clause.
  confirmed.format = ExportFormat::Update;
  EXPECT_EQ(written(*o, confirmed),
            "-- No key columns: every statement finds its row by the values of all 2 columns "
            "and changes at most one such row.\n"
            "UPDATE `items` SET `b` = 'x' WHERE `a` = 1 AND `b` = 'x' LIMIT 1;\n");
  // Chosen key columns are real keys.
  ExportRequest keyed = sql_request(ExportFormat::Update, Driver::MySQL);
  // The index counts the result's columns, so 0 is a. As a chosen key it needs no confirmation and
  // no warning line, and it drops out of the SET list.
  keyed.key_columns = std::vector<size_t>{0};
  EXPECT_EQ(written(*o, keyed), "UPDATE `items` SET `b` = 'x' WHERE `a` = 1 LIMIT 1;\n");
  // With every exported column a key there is nothing to set.
  keyed.columns = std::vector<size_t>{0};
  // An update without a SET list would be invalid SQL, so the rows give no statements at all. The
  // export still succeeds, which written checks.
  EXPECT_EQ(written(*o, keyed), "");
}

TEST(ExportSql, ValuesNamesAndOpening) {
  ResultColumn serial = column("id", ColumnKind::Integer);
  serial.auto_increment = true;
  ResultColumn bytea = column("p", ColumnKind::Binary);
  bytea.type_name = "bytea";
  // The two binary columns hold the same bytes in different forms: b has the raw bytes 00 and FF,
  // while p, typed bytea, has them spelled out as the text \x00ff. Both must come out as the same
  // literal. The raw string needs its length of 2, or it would end at the zero byte.
  auto o = outcome_of(
      {serial, column("f", ColumnKind::Float), column("b", ColumnKind::Binary), bytea, column("t")},
      {"1", "NaN", std::string("\x00\xFF", 2), "\\x00ff", "a\\b\n"});
  struct Case {
    Driver dialect;
    std::string want;
  };
  // NaN is not a number literal, so it is quoted even in a float column. Backslash and line feed
  // are escaped for MySQL alone, where a backslash starts an escape inside a string. The name s.t
  // stays one quoted name on MySQL and is split into schema and table on the other two, and
  // PostgreSQL leaves out the database although it was asked for.
  const Case cases[] = {
      {Driver::MySQL,
       "CREATE TABLE t (id int);\n\nINSERT INTO `db`.`s.t` (`f`, `b`, `p`, `t`) VALUES\n"
       "  ('NaN', X'00FF', X'00FF', 'a\\\\b\\n');\n"},
      {Driver::SqlServer,
       "CREATE TABLE t (id int);\n\nINSERT INTO [db].[s].[t] ([f], [b], [p], [t]) VALUES\n"
       "  (N'NaN', 0x00FF, 0x00FF, N'a\\b\n');\n"},
      {Driver::Postgres,
       "CREATE TABLE t (id int);\n\nINSERT INTO \"s\".\"t\" (\"f\", \"b\", \"p\", \"t\") VALUES\n"
       "  ('NaN', '\\x00FF'::bytea, '\\x00FF'::bytea, 'a\\b\n');\n"},
  };
  for (const Case& c : cases) {
    ExportRequest r = sql_request(ExportFormat::Insert, c.dialect);
    r.table_name = "s.t";
    r.database = "db";
    r.sql.include_database = true;
    // The auto-increment column id vanishes from the column list and from the values alike; the
    // two must stay in step.
    r.sql.include_auto_increment = false;
    r.sql.structure = true;
    // The outer blanks and both semicolons are trimmed, then one semicolon and an empty line are
    // put after the statement.
    r.create_sql = "  CREATE TABLE t (id int);; \n";
    EXPECT_EQ(written(*o, r), c.want) << static_cast<int>(c.dialect);
  }
  ExportRequest plain = sql_request(ExportFormat::Insert, Driver::Postgres);
  plain.table_name = "";
  plain.columns = std::vector<size_t>{0};
  EXPECT_EQ(written(*o, plain), "INSERT INTO \"table_name\" (\"id\") VALUES\n  (1);\n");
  // The only exported column is now left out, so there is nothing to insert, and a CREATE text of
  // blanks counts as none: the whole script is empty.
  plain.sql.include_auto_increment = false;
  plain.sql.structure = true;
  plain.create_sql = "   ";
  EXPECT_EQ(written(*o, plain), "");
}

// PostgreSQL has no LIMIT on UPDATE and DELETE: only the whole primary key
// finds one row by itself; chosen keys, part of a key and every column pick
// one row by its address.
TEST(ExportSql, PostgresStatementsUseThePrimaryKeyDirectly) {
  // A ctid is unique only within one physical table. Where the name covers partitions or child
  // tables, the same ctid can occur in several of them, so tableoid has to be compared with it.
  const std::string by_address =
      "DELETE FROM \"public\".\"items\" WHERE (tableoid, ctid) = (SELECT tableoid, ctid FROM "
      "\"public\".\"items\" "
      "WHERE ";
  auto plain = outcome_of({column("a", ColumnKind::Integer), column("b")}, {"1", "x"});
  auto pair = outcome_of({key("a"), key("b", ColumnKind::Text), column("c")}, {"1", "x", "y"});
  struct Case {
    const Outcome* outcome;
    std::optional<std::vector<size_t>> keys;
    bool match_all;
    std::string want;
  };
  // Both key columns in reverse order are still the whole key, so the direct form stays and the
  // conditions follow the chosen order. Half the key, a column outside it or a chosen column in a
  // table without a primary key may match several rows, and these go through the address, with
  // LIMIT 1 inside the SELECT.
  const Case cases[] = {
      {pair.get(), std::nullopt, false,
       "DELETE FROM \"public\".\"items\" WHERE \"a\" = 1 AND \"b\" = 'x';\n"},
      {pair.get(), std::vector<size_t>{1, 0}, false,
       "DELETE FROM \"public\".\"items\" WHERE \"b\" = 'x' AND \"a\" = 1;\n"},
      {pair.get(), std::vector<size_t>{0}, false, by_address + "\"a\" = 1 LIMIT 1);\n"},
      {pair.get(), std::vector<size_t>{2}, false, by_address + "\"c\" = 'y' LIMIT 1);\n"},
      {plain.get(), std::vector<size_t>{0}, false, by_address + "\"a\" = 1 LIMIT 1);\n"},
      {plain.get(), std::nullopt, true,
       "-- No key columns: every statement finds its row by the values of all 2 columns and "
       "changes at most one such row.\n" +
           by_address + "\"a\" = 1 AND \"b\" = 'x' LIMIT 1);\n"},
  };
  for (const Case& c : cases) {
    ExportRequest r = sql_request(ExportFormat::Delete, Driver::Postgres);
    r.key_columns = c.keys;
    r.match_all_columns = c.match_all;
    // The cases have no names, so a failure reports the case's position in the table.
    EXPECT_EQ(written(*c.outcome, r), c.want) << (&c - cases);
  }
}

// An upsert names the key that finds an existing row: without key columns
// it is refused where the statement must name them, never written with
// every column as its conflict target.
TEST(ExportSql, UpsertsWithoutKeyColumnsAreRefused) {
  auto o = outcome_of({column("a", ColumnKind::Integer), column("b")}, {"1", "x"});
  struct Case {
    Driver dialect;
    InsertMode mode;
    const char* word;
  };
  // REPLACE is refused under its own name, so that the message speaks of the mode the user picked.
  const Case cases[] = {
      {Driver::Postgres, InsertMode::Upsert, "UPSERT"},
      {Driver::Postgres, InsertMode::Replace, "REPLACE"},
      {Driver::SqlServer, InsertMode::Upsert, "UPSERT"},
      {Driver::SqlServer, InsertMode::Replace, "REPLACE"},
  };
  for (const Case& c : cases) {
    StringSink sink;
    auto r = export_write(*o, sql_request(ExportFormat::Insert, c.dialect, c.mode), sink, {});
    ASSERT_FALSE(r.ok()) << c.word;
    EXPECT_EQ(r.error().message,
              std::string("Can't write ") + c.word +
                  " statements without key columns: the result has no primary key and none were "
                  "chosen, so no statement could tell which existing row to change. Choose the "
                  "key columns.");
    // As with updates and deletes, the refusal comes before the first byte is written.
    EXPECT_EQ(sink.text(), "");
  }
  // MySQL's upsert leaves the key to the server; PostgreSQL's ignore needs
  // no conflict target; chosen keys are named.
  EXPECT_EQ(written(*o, sql_request(ExportFormat::Insert, Driver::MySQL, InsertMode::Upsert)),
            "INSERT INTO `items` (`a`, `b`) VALUES\n  (1, 'x')\nON DUPLICATE KEY UPDATE `a` = "
            "VALUES(`a`), `b` = VALUES(`b`);\n");
  EXPECT_EQ(
      written(*o, sql_request(ExportFormat::Insert, Driver::Postgres, InsertMode::InsertIgnore)),
      "INSERT INTO \"public\".\"items\" (\"a\", \"b\") VALUES\n  (1, 'x')\nON CONFLICT DO "
      "NOTHING;\n");
  ExportRequest chosen = sql_request(ExportFormat::Insert, Driver::Postgres, InsertMode::Upsert);
  // The chosen column becomes the conflict target and leaves the SET list, just as a primary key
  // would.
  chosen.key_columns = std::vector<size_t>{0};
  EXPECT_EQ(
      written(*o, chosen),
      "INSERT INTO \"public\".\"items\" (\"a\", \"b\") VALUES\n  (1, 'x')\nON CONFLICT (\"a\") DO "
      "UPDATE SET \"b\" = EXCLUDED.\"b\";\n");
}

// A BIT cell is its number: the server takes it back as the same bits.
TEST(ExportSql, BitCellsAreWrittenAsTheirNumbers) {
  // 2730 is 101010101010 in binary. It must stay unquoted: MySQL takes a quoted string for a BIT
  // column as the bytes of its characters, not as the number they spell.
  auto o = outcome_of({key("id"), column("bits", ColumnKind::Bit)}, {"1", "2730", "2", "0"});
  EXPECT_EQ(written(*o, sql_request(ExportFormat::Insert, Driver::MySQL)),
            "INSERT INTO `items` (`id`, `bits`) VALUES\n  (1, 2730),\n  (2, 0);\n");
  ExportRequest by_bits = sql_request(ExportFormat::Delete, Driver::MySQL);
  // The number is written the same way in a WHERE clause, and a cell of 0 is an ordinary value,
  // compared with = and not taken for NULL.
  by_bits.key_columns = std::vector<size_t>{1};
  EXPECT_EQ(written(*o, by_bits),
            "DELETE FROM `items` WHERE `bits` = 2730 LIMIT 1;\n"
            "DELETE FROM `items` WHERE `bits` = 0 LIMIT 1;\n");
}

TEST(ExportSql, KeyFallbacks) {
  // MySQL's upsert of only key columns sets the first one.
  auto keys = outcome_of({key("a"), key("b", ColumnKind::Text)}, {"1", "x"});
  // The clause needs at least one assignment, and with only key columns there is no other to set.
  // Setting a to its own value leaves an existing row as it is.
  EXPECT_EQ(written(*keys, sql_request(ExportFormat::Insert, Driver::MySQL, InsertMode::Upsert)),
            "INSERT INTO `items` (`a`, `b`) VALUES\n  (1, 'x')\nON DUPLICATE KEY UPDATE `a` = "
            "`a`;\n");
}

// On PostgreSQL and SQL Server every statement names the table's schema, so
// that a script run under another search path (or default schema) cannot
// reach a same-named table elsewhere; "Include database name" adds the
// database where the server can name one. MySQL names stay as they were.
TEST(ExportSql, StatementsNameTheTablesOwnSchema) {
  auto o = items(1);
  struct Case {
    Driver dialect;
    const char* table;
    bool include_database;
    const char* ref;
  };
  // A name is split at its first dot only, so the odd case gives the schema Sales" and the table
  // x.it"ems, each with its inner quote doubled. PostgreSQL ignores the database option, as its
  // statements can't reach into another database. MySQL doesn't split at all: sales.items is one
  // table name there.
  const Case cases[] = {
      {Driver::Postgres, "sales.items", false, "\"sales\".\"items\""},
      {Driver::Postgres, "sales.items", true, "\"sales\".\"items\""},
      {Driver::Postgres, "items", false, "\"public\".\"items\""},
      {Driver::Postgres, "items", true, "\"public\".\"items\""},
      {Driver::Postgres, "Sales\".x.it\"ems", false, "\"Sales\"\"\".\"x.it\"\"ems\""},
      {Driver::SqlServer, "sales.items", false, "[sales].[items]"},
      {Driver::SqlServer, "sales.items", true, "[shop].[sales].[items]"},
      {Driver::SqlServer, "items", false, "[dbo].[items]"},
      {Driver::SqlServer, "items", true, "[shop].[dbo].[items]"},
      {Driver::MySQL, "items", false, "`items`"},
      {Driver::MySQL, "items", true, "`shop`.`items`"},
      {Driver::MySQL, "sales.items", false, "`sales.items`"},
  };
  for (const Case& c : cases) {
    // The checks below are shared by all the cases, so the trace tells which dialect and table a
    // failure belongs to.
    SCOPED_TRACE(std::to_string(static_cast<int>(c.dialect)) + " " + c.table +
                 (c.include_database ? " with database" : ""));
    const std::string ref = c.ref;
    const std::string q = c.dialect == Driver::MySQL       ? "`"
                          : c.dialect == Driver::SqlServer ? "["
                                                           : "\"";
    // Only SQL Server closes a name with a different character than it opens it with.
    const std::string close = c.dialect == Driver::SqlServer ? "]" : q;
    auto id = [&](const char* n) { return q + n + close; };
    auto request = [&](ExportFormat f, InsertMode mode = InsertMode::Insert) {
      ExportRequest r = sql_request(f, c.dialect, mode);
      r.table_name = c.table;
      r.database = "shop";
      r.sql.include_database = c.include_database;
      // One row per statement keeps each insert on a single line, so the expected text can be put
      // together from ref, the column names and the literal.
      r.sql.batch = 1;
      return r;
    };
    const std::string lit = c.dialect == Driver::SqlServer ? "N'a'" : "'a'";
    const std::string update = written(*o, request(ExportFormat::Update));
    const std::string del = written(*o, request(ExportFormat::Delete));
    const std::string insert = written(*o, request(ExportFormat::Insert));
    // Written for every dialect but compared only for SQL Server and PostgreSQL; the MySQL branch
    // checks REPLACE instead.
    const std::string upsert = written(*o, request(ExportFormat::Insert, InsertMode::Upsert));
    switch (c.dialect) {
      case Driver::MySQL:
        EXPECT_EQ(update, "UPDATE " + ref + " SET `name` = 'a' WHERE `id` = 1 LIMIT 1;\n");
        EXPECT_EQ(del, "DELETE FROM " + ref + " WHERE `id` = 1 LIMIT 1;\n");
        EXPECT_EQ(written(*o, request(ExportFormat::Insert, InsertMode::Replace)),
                  "REPLACE INTO " + ref + " (`id`, `name`) VALUES (1, 'a');\n");
        break;
      case Driver::SqlServer:
        EXPECT_EQ(update, "UPDATE TOP (1) " + ref + " SET [name] = N'a' WHERE [id] = 1;\n");
        EXPECT_EQ(del, "DELETE TOP (1) FROM " + ref + " WHERE [id] = 1;\n");
        // A search backwards from position 0 can match only at the very start, which makes this a
        // prefix test. The rest of the MERGE is compared in full in the first test.
        EXPECT_EQ(upsert.rfind("MERGE INTO " + ref + " AS t", 0), 0u) << upsert;
        break;
      case Driver::Postgres:
        EXPECT_EQ(update, "UPDATE " + ref + " SET \"name\" = 'a' WHERE \"id\" = 1;\n");
        EXPECT_EQ(del, "DELETE FROM " + ref + " WHERE \"id\" = 1;\n");
        EXPECT_EQ(upsert, "INSERT INTO " + ref +
                              " (\"id\", \"name\") VALUES (1, 'a') ON CONFLICT (\"id\") DO UPDATE "
                              "SET \"name\" = EXCLUDED.\"name\";\n");
        break;
    }
    EXPECT_EQ(insert, "INSERT INTO " + ref + " (" + id("id") + ", " + id("name") + ") VALUES (1, " +
                          lit + ");\n");
  }
  // Rows found by their address name the same table in the inner SELECT.
  ExportRequest keyed = sql_request(ExportFormat::Delete, Driver::Postgres);
  keyed.table_name = "sales.items";
  // Column 1 is name, which is not the primary key, so the delete has to go through the row's
  // address. Both places must name the schema: an inner SELECT on another items table would yield
  // a tableoid that no row of sales.items has, and nothing would be deleted.
  keyed.key_columns = std::vector<size_t>{1};
  EXPECT_EQ(written(*o, keyed),
            "DELETE FROM \"sales\".\"items\" WHERE (tableoid, ctid) = (SELECT tableoid, ctid FROM "
            "\"sales\".\"items\" WHERE \"name\" = 'a' LIMIT 1);\n");
}
