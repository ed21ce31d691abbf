// The probe's ddl commands with a SQL Server or PostgreSQL --server: the
// dialect of that kind reads the types and writes the statements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using quarn::test::run_probe;
using quarn::test::TempDir;
using quarn::test::write_file;
using Texts = std::vector<std::string>;

// The same definition serves both dialects. PostgreSQL reads "sales.orders" as schema and table
// and leaves "shop" out, while SQL Server puts "shop" in front as a third part.
const char* kLoaded = R"J({"schema": "shop", "name": "sales.orders",
  "columns": [{"name": "id", "type": "int4", "nullable": false},
              {"name": "qty", "type": "integer"}],
  "indexes": [{"name": "PRIMARY", "kind": "primary", "parts": ["id"]},
              {"name": "orders_qty_idx", "parts": ["qty"]}]})J";

// loaded_name links each element to its earlier self: "quantity" was "qty", so it's a rename, and
// "note" has none, so it's added. "int4" became "integer", which is the same type and must cause
// no statement.
const char* kEdited = R"J({"schema": "shop", "name": "sales.orders", "loaded_name": "sales.orders",
  "columns": [{"name": "id", "loaded_name": "id", "type": "integer", "nullable": false},
              {"name": "quantity", "loaded_name": "qty", "type": "int8", "nullable": false},
              {"name": "note", "type": "text"}],
  "indexes": [{"name": "PRIMARY", "loaded_name": "PRIMARY", "kind": "primary", "parts": ["id"]},
              {"name": "orders_qty_idx", "loaded_name": "orders_qty_idx",
               "parts": ["quantity"]}]})J";

TEST(ProbeDdlDialects, PostgresAndSqlServer) {
  TempDir dir;
  const auto loaded = dir.path() / "loaded.json";
  const auto edited = dir.path() / "edited.json";
  write_file(loaded, kLoaded);
  write_file(edited, kEdited);
  const std::string pg = "PostgreSQL 15.4 on x86_64-pc-linux-gnu, compiled by gcc 12.2.0";

  auto r = run_probe({"ddl", "alter", loaded.string(), edited.string(), "--server", pg});
  ASSERT_EQ(r.status, 0);
  // The rename comes first because the second statement already uses the name "quantity".
  EXPECT_EQ(r.lines.at(0)["statements"].get<Texts>(),
            (Texts{"ALTER TABLE \"sales\".\"orders\" RENAME COLUMN \"qty\" TO \"quantity\"",
                   "ALTER TABLE \"sales\".\"orders\"\n  ALTER COLUMN \"quantity\" TYPE BIGINT "
                   "USING \"quantity\"::BIGINT,\n  ALTER COLUMN \"quantity\" SET NOT NULL,\n  ADD "
                   "COLUMN \"note\" TEXT"}));
  // PostgreSQL knows int4 as an alias, so reading the file already turns it into INTEGER.
  r = run_probe({"ddl", "read", loaded.string(), "--server", pg});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.lines.at(0)["columns"][0]["type"], "INTEGER");

  r = run_probe({"ddl", "create", loaded.string(), "--server", "SQL Server 2022 (16.0.1000.6)"});
  ASSERT_EQ(r.status, 0);
  // SQL Server doesn't know int4, so it's written through in capitals. The primary key's name is
  // made from the table's name alone, without its schema.
  EXPECT_EQ(r.lines.at(0)["sql"],
            "CREATE TABLE [shop].[sales].[orders] (\n  [id] INT4 NOT NULL,\n  [qty] INTEGER "
            "NULL,\n  CONSTRAINT [PK_orders] PRIMARY KEY ([id])\n);\nCREATE INDEX "
            "[orders_qty_idx] ON [shop].[sales].[orders] ([qty])");
  r = run_probe({"ddl", "check", loaded.string(), "--server", "SQL Server 2022 (16.0.1000.6)"});
  ASSERT_EQ(r.status, 0);
  // Two issue records and then one with the totals. Two issues with no errors means that both are
  // warnings, and the status stays 0.
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0]["message"],
            "INT4 isn't a type Quarn knows for SQL Server; it's passed through as written");
  EXPECT_EQ(r.lines[2]["issues"], 2u);
  EXPECT_EQ(r.lines[2]["errors"], 0u);
}

}  // namespace
