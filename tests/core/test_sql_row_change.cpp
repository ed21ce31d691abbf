/*
 * Pins the exact SQL text that a RowChange turns into on MySQL, SQL Server and PostgreSQL. Most
 * cases pass one change to row_change_sql and compare the result with a complete statement, so
 * quoting, NULL handling, the one-row limit and the place of the database name are checked
 * together. Assignment lists, key conditions and the transaction script around several changes
 * have tests of their own. No server is contacted, so any change in the wording of the generated
 * SQL has to be matched in the expected strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sql/row_change.h"

namespace {

using namespace quarn::core;
using namespace quarn::core::sql;

constexpr Driver kMy = Driver::MySQL;
constexpr Driver kMs = Driver::SqlServer;
constexpr Driver kPg = Driver::Postgres;

// One call of row_change_sql and the text it must give. An empty database drops the database part
// on MySQL and SQL Server; the PostgreSQL texts leave it out even when it is given.
struct Case {
  Driver dialect;
  std::string database;
  std::string table;
  RowChange change;
  std::string sql;
};

TEST(RowChangeSql, StatementPerKindAndDialect) {
  // The first list picks the row and the second gives the new values. A {} value stands for NULL,
  // which is written = NULL in an assignment but IS NULL in a key, because a comparison with =
  // NULL matches no row.
  const RowChange update = RowChange::update({{"id", "42"}}, {{"name", "it's"}, {"note", {}}});
  const RowChange remove = RowChange::remove({{"id", "7"}, {"gone", {}}});
  const RowChange insert = RowChange::insert({{"id", "1"}, {"name", {}}});
  const RowChange empty_insert = RowChange::insert({});
  const std::vector<Case> cases = {
      {kMy, "shop", "orders", update,
       "UPDATE `shop`.`orders` SET `name` = 'it''s', `note` = NULL WHERE `id` = '42' LIMIT 1"},
      {kMs, "shop", "orders", update,
       "UPDATE TOP (1) [shop].[dbo].[orders] SET [name] = N'it''s', [note] = NULL WHERE [id] = "
       "N'42'"},
      {kPg, "shop", "orders", update,
       "UPDATE \"public\".\"orders\" SET \"name\" = 'it''s', \"note\" = NULL WHERE (tableoid, "
       "ctid) = (SELECT tableoid, ctid FROM \"public\".\"orders\" WHERE \"id\" = '42' LIMIT 1)"},
      {kMy, "", "orders", remove,
       "DELETE FROM `orders` WHERE `id` = '7' AND `gone` IS NULL LIMIT 1"},
      {kMs, "", "orders", remove,
       "DELETE TOP (1) FROM [dbo].[orders] WHERE [id] = N'7' AND [gone] IS NULL"},
      {kPg, "", "sales.orders", remove,
       "DELETE FROM \"sales\".\"orders\" WHERE (tableoid, ctid) = (SELECT tableoid, ctid FROM "
       "\"sales\".\"orders\" WHERE \"id\" = '7' AND \"gone\" IS NULL LIMIT 1)"},
      {kMy, "shop", "orders", insert,
       "INSERT INTO `shop`.`orders` (`id`, `name`) VALUES ('1', NULL)"},
      {kMs, "shop", "sales.orders", insert,
       "INSERT INTO [shop].[sales].[orders] ([id], [name]) VALUES (N'1', NULL)"},
      {kPg, "shop", "orders", insert,
       "INSERT INTO \"public\".\"orders\" (\"id\", \"name\") VALUES ('1', NULL)"},
      {kMy, "shop", "orders", empty_insert, "INSERT INTO `shop`.`orders` () VALUES ()"},
      {kMs, "", "orders", empty_insert, "INSERT INTO [dbo].[orders] DEFAULT VALUES"},
      {kPg, "", "orders", empty_insert, "INSERT INTO \"public\".\"orders\" DEFAULT VALUES"},
      // The whole MySQL table text is one name.
      {kMy, "shop", "sales.orders", empty_insert, "INSERT INTO `shop`.`sales.orders` () VALUES ()"},
      // Closing quotes of names are doubled, values escaped per dialect.
      {kMs, "", "t", RowChange::remove({{"a]b", "x'y"}}),
       "DELETE TOP (1) FROM [dbo].[t] WHERE [a]]b] = N'x''y'"},
      {kMy, "", "t", RowChange::remove({{"a`b", "back\\slash"}}),
       "DELETE FROM `t` WHERE `a``b` = 'back\\\\slash' LIMIT 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_change_sql(c.dialect, c.database, c.table, c.change), c.sql);
  }
}

TEST(RowChangeSql, Pieces) {
  EXPECT_EQ(assignment_list_sql(kPg, {{"a", "1"}, {"b", {}}}), "\"a\" = '1', \"b\" = NULL");
  // The same pairs as in the assignment list, now joined with AND instead of a comma and with NULL
  // tested by IS.
  EXPECT_EQ(key_condition_sql(kPg, {{"a", "1"}, {"b", {}}}), "\"a\" = '1' AND \"b\" IS NULL");
  EXPECT_EQ(key_condition_sql(kMy, {{"a", {}}}), "`a` IS NULL");
}

TEST(RowChangesSql, Script) {
  const std::vector<RowChange> two = {RowChange::update({{"id", "1"}}, {{"n", "x"}}),
                                      RowChange::remove({{"id", "2"}})};
  EXPECT_EQ(row_changes_sql(kMy, "", "t", two),
            "START TRANSACTION;\n"
            "UPDATE `t` SET `n` = 'x' WHERE `id` = '1' LIMIT 1;\n"
            "DELETE FROM `t` WHERE `id` = '2' LIMIT 1;\n"
            "COMMIT;");
  // No changes still give a complete transaction, not an empty text.
  EXPECT_EQ(row_changes_sql(kMy, "", "t", {}), "START TRANSACTION;\nCOMMIT;");
  EXPECT_EQ(row_changes_sql(kMs, "", "t", {}), "BEGIN TRANSACTION;\nCOMMIT;");
  EXPECT_EQ(row_changes_sql(kPg, "", "t", {RowChange::insert({})}),
            "BEGIN;\nINSERT INTO \"public\".\"t\" DEFAULT VALUES;\nCOMMIT;");
}

}  // namespace
