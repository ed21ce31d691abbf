// The texts an assistant request sends: the schema text within its budget,
// the tables a question mentions, the system prompt, the notice line, and
// the readers of a reply (its SQL block, the single-SELECT test).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ai/context.h"
#include "core/ai/prompt.h"

namespace core = quarn::core;
namespace ai = quarn::core::ai;
using core::session::ColumnInfo;
using core::session::SchemaInfo;

namespace {

// By default a column has no key and may be null, so a fixture line spells out only what differs.
ColumnInfo col(std::string name, std::string type, std::string key = "", bool nullable = true) {
  ColumnInfo c;
  c.name = std::move(name);
  c.column_type = std::move(type);
  c.key = std::move(key);
  c.nullable = nullable;
  return c;
}

// Holds the odd cases on purpose: "empty" is listed as a table but has no columns, "bus" has
// columns but is missing from the table list, and orders.id is a primary key marked nullable.
SchemaInfo shop() {
  SchemaInfo s;
  s.database = "shop";
  s.tables = {"items", "orders", "customers", "empty"};
  s.columns["items"] = {col("id", "int", "PRI", false), col("sku", "varchar(9)", "UNI")};
  s.columns["orders"] = {col("id", "int", "PRI", true), col("customer_id", "int", "MUL", false)};
  s.columns["customers"] = {col("id", "int", "PRI", false), col("name", "text")};
  s.columns["bus"] = {col("n", "int")};  // known only by its columns
  core::session::ForeignKeyInfo fk;
  fk.table = "orders";
  fk.columns = {"customer_id"};
  fk.ref_table = "customers";
  fk.ref_columns = {"id"};
  s.foreign_keys = {fk};
  return s;
}

TEST(AiSchemaContext, MentionedTablesFirstThenByName) {
  const SchemaInfo s = shop();
  const ai::RowEstimates rows{{"orders", 1200}, {"items", 0}};
  // The question names orders, and customers by its singular, so these two come first, by name;
  // bus, empty and items follow, also by name. The estimate for orders is printed, while the 0 for
  // items adds nothing to its line.
  auto ctx = ai::build_schema_context(s, rows, "orders per customer", 24000);
  EXPECT_EQ(ctx.text,
            "TABLE customers(id int PK NOT NULL, name text)\n"
            "TABLE orders(id int PK, customer_id int NOT NULL) FK(customer_id)->customers(id) "
            "~1200 rows\n"
            "TABLE bus(n int)\n"
            "TABLE empty()\n"
            "TABLE items(id int PK NOT NULL, sku varchar(9) UNIQUE)\n");
  EXPECT_EQ(ctx.tables_full, 5u);
  // customers, orders and items have two columns each, bus has one and empty has none, which makes
  // 7.
  EXPECT_EQ(ctx.columns_full, 7u);
  EXPECT_EQ(ctx.tables_by_name_only, 0u);
  EXPECT_EQ(ctx.length, ctx.text.size());
  EXPECT_EQ(ctx.database, "shop");

  // A four-byte prefix ranks a table, a two-byte one does not.
  EXPECT_TRUE(ai::build_schema_context(s, {}, "cust", 24000).text.starts_with("TABLE customers"));
  EXPECT_TRUE(ai::build_schema_context(s, {}, "cu", 24000).text.starts_with("TABLE bus"));
}

TEST(AiSchemaContext, BudgetNamesWhatDoesNotFit) {
  const SchemaInfo s = shop();
  // Not one table line fits into 5 bytes, so all five are only named. The line of names is written
  // regardless of the budget, which it exceeds by itself.
  auto none = ai::build_schema_context(s, {}, "", 5);
  EXPECT_EQ(none.text, "Other tables (columns omitted): bus, customers, empty, items, orders\n");
  EXPECT_EQ(none.tables_full, 0u);
  EXPECT_EQ(none.columns_full, 0u);
  EXPECT_EQ(none.tables_by_name_only, 5u);
  // Called without a driver, the summary puts the database name in backticks.
  EXPECT_EQ(ai::ai_context_summary(ai::AiRequest::ask("q"), none, false, "api.example.com"),
            "Sends to api.example.com: your question + schema of `shop` (0 tables, 0 columns: "
            "names, types, keys; 5 more by name only). No row data.");
  // Each server's notice names the database in that server's own quotes.
  const std::vector<std::pair<core::Driver, std::string>> quoted = {
      {core::Driver::MySQL, "`shop`"},
      {core::Driver::Postgres, "\"shop\""},
      {core::Driver::SqlServer, "[shop]"}};
  for (const auto& [driver, name] : quoted) {
    EXPECT_EQ(ai::ai_context_summary(ai::AiRequest::ask("q"), none, false, "h", driver),
              "Sends to h: your question + schema of " + name +
                  " (0 tables, 0 columns: names, types, keys; 5 more by name only). No row data.");
  }
  // A later, shorter line still fits after a longer one did not.
  auto some = ai::build_schema_context(s, {}, "", 30);
  EXPECT_EQ(some.text,
            "TABLE bus(n int)\nTABLE empty()\nOther tables (columns omitted): customers, items, "
            "orders\n");
}

// Views are counted as views: only the tables that are tables make "tables",
// and the notice leaves the views out when there are none.
TEST(AiSchemaContext, ViewsCountAsViews) {
  const SchemaInfo s = shop();
  const struct {
    ai::ViewNames views;
    uint64_t tables;
    uint64_t views_full;
    std::string counts;
  } cases[] = {
      {{}, 5, 0, "(5 tables, 7 columns: "},
      {{"orders"}, 4, 1, "(4 tables, 1 view, 7 columns: "},
      {{"orders", "customers", "missing"}, 3, 2, "(3 tables, 2 views, 7 columns: "},
  };
  for (const auto& c : cases) {
    // The five tables are split between the two counts: with orders and customers as views, 3
    // tables and 2 views remain. "missing" is in the view list but not in the schema, so it is not
    // counted.
    const auto ctx = ai::build_schema_context(s, {}, "", 24000, c.views);
    EXPECT_EQ(ctx.tables_full, c.tables) << c.counts;
    EXPECT_EQ(ctx.views_full, c.views_full) << c.counts;
    EXPECT_NE(ai::ai_context_summary(ai::AiRequest::ask("q"), ctx, false, "h").find(c.counts),
              std::string::npos)
        << ai::ai_context_summary(ai::AiRequest::ask("q"), ctx, false, "h");
  }
}

TEST(AiMentionedTables, WholeWordsAndSingulars) {
  const SchemaInfo s = shop();
  // Case is ignored and the singular CUSTOMER finds customers. The result is in name order, not in
  // the order of the question.
  EXPECT_EQ(ai::mentioned_tables(s, "Orders of each CUSTOMER"),
            (std::vector<std::string>{"customers", "orders"}));
  // The four-byte prefix that is enough to rank a table in the schema text does not count as a
  // mention here.
  EXPECT_TRUE(ai::mentioned_tables(s, "cust").empty());
  EXPECT_EQ(ai::mentioned_tables(s, "the bus"), (std::vector<std::string>{"bus"}));
  // The singular rule does not reach very short names: "bu" is not taken for the singular of bus.
  EXPECT_TRUE(ai::mentioned_tables(s, "bu").empty());
  // Tables known without columns are not looked at.
  EXPECT_TRUE(ai::mentioned_tables(s, "empty").empty());
  // Underscores and digits belong to a word, lower-casing also covers letters beyond ASCII, and
  // the lone "a" is left out.
  EXPECT_EQ(ai::mention_words("Größe_x, a; ÄÖ9"), (std::vector<std::string>{"größe_x", "äö9"}));
}

TEST(AiPrompts, UserMessagesAndMentionTexts) {
  using R = ai::AiRequest;
  EXPECT_EQ(ai::quick_action_prompt(R::ask("top users")), "Write a query for: top users");
  EXPECT_EQ(ai::quick_action_prompt(R::fix("select x", "no x")),
            "This query failed. Fix it and briefly say what was wrong.\nError: no x\n```sql\n"
            "select x\n```");
  EXPECT_EQ(ai::ai_user_message(R::fix("select x", "no x")), "select x no x");
  // The two parts are joined by a space even when there is no plan, hence the blank at the end.
  EXPECT_EQ(ai::ai_user_message(R::optimize("select 1")), "select 1 ");
  // A plan, when given, follows the query in a fenced block of its own.
  EXPECT_TRUE(ai::quick_action_prompt(R::optimize("q", "Seq Scan"))
                  .ends_with("```sql\nq\n```\nPlan:\n```\nSeq Scan\n```"));
}

TEST(AiPrompts, SystemPrompt) {
  const std::string p = ai::build_system_prompt("SQL Server", "", "", "TABLE t()\n", "  ");
  EXPECT_TRUE(
      p.starts_with("You are a senior SQL Server engineer inside Quarn, a database "
                    "client. Target server: SQL Server (unknown version). Current "
                    "database: (none).\n\n"))
      << p;
  // The row limit is worded for the server: TOP (n) for SQL Server, LIMIT for PostgreSQL below.
  EXPECT_NE(p.find("add a TOP (n) to exploratory SELECTs"), std::string::npos);
  EXPECT_TRUE(p.ends_with("\n\nSchema:\nTABLE t()\n"));
  const std::string q =
      ai::build_system_prompt("PostgreSQL", "15.5", "shop", "S\n", std::string("t: 1\n"));
  EXPECT_NE(q.find("Target server: PostgreSQL 15.5. Current database: shop."), std::string::npos);
  EXPECT_NE(q.find("add a LIMIT to"), std::string::npos);
  EXPECT_TRUE(
      q.ends_with("S\n\nSample rows (a few per table, shared by the user for this request "
                  "only):\nt: 1\n"));
}

// Takes the first block whose tag is SQL or missing. The tag is trimmed and its case ignored, so
// the json block is passed over and "``` SQL " is chosen. An untagged block counts even if its
// closing fence never comes, as with select 2, while a blank block or a bare opening fence gives
// nullopt.
TEST(AiReplies, FencedBlockChoice) {
  struct Row {
    const char* text;
    std::optional<std::string> sql;
  } rows[] = {
      {"```json\n{}\n```\nthen\n``` SQL \n select 1 \n```", "select 1"},
      {"```sql\n  \n```", std::nullopt},
      {"here ```sql", std::nullopt},
      {"```\nselect 2\n", "select 2"},
      {"```python\nx\n```\n```mysql\nselect 3;\n```", "select 3;"},
      {"```python\nx", std::nullopt},
      {"no block", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(ai::extract_fenced_sql(r.text), r.sql) << r.text;
}

// A leading WITH counts as a SELECT. INTO OUTFILE is turned down although the text starts with
// select, because it writes a file on the server, and SHOW is turned down although it only reads.
TEST(AiReplies, SingleSelect) {
  struct Row {
    const char* text;
    bool single;
  } rows[] = {
      {"select 1", true},
      {"  with x as (select 1) select * from x", true},
      {"select 1; select 2", false},
      {"insert into t values (1)", false},
      {"select * from t into outfile '/tmp/x'", false},
      {"show tables", false},
      {"", false},
  };
  for (const Row& r : rows) EXPECT_EQ(ai::is_single_select(r.text), r.single) << r.text;
}

}  // namespace
