// Completion against a catalog read from the test PostgreSQL server by the
// session, as the editor gets it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/complete/engine.h"
#include "core/complete/schema.h"
#include "core/driver/driver.h"
#include "core/history.h"
#include "core/session/session.h"
#include "core/url.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::complete;

namespace {

// Gives each test its own database on the server, filled with a few tables, and a catalog snapshot
// read from it. Tests call complete(), which works on that snapshot and the fixed list of database
// names, not on the server.
class CompleteLive : public ::testing::Test {
 protected:
  void SetUp() override {
    QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed) << parsed.error();
    auto made = session::connect_and_read_server_info(parsed->config, parsed->password,
                                                      std::make_shared<HistoryStore>());
    ASSERT_TRUE(made) << made.error().text;
    core = *made;
    std::random_device rd;
    // The process id and a random number keep parallel runs apart. The name has just lower-case
    // letters, digits and underscores, so PostgreSQL keeps it unchanged without quotes and it can
    // be compared with the catalog's later.
    db = "quarn_cmp_" + std::to_string(getpid()) + "_" + std::to_string(rd() % 100000);
    admin("CREATE DATABASE " + db);
    made_db = true;
    auto c = core->pool().open(db);
    ASSERT_TRUE(c) << c.error().text;
    // The order matters: orders refers to users, and sales.regions needs its schema first.
    for (const char* sql :
         {"CREATE TABLE users (id serial PRIMARY KEY, name text NOT NULL, email varchar(200) "
          "UNIQUE, created_at timestamptz, status text, \"order\" int, \"select\" int)",
          "CREATE TABLE orders (id serial PRIMARY KEY, user_id int NOT NULL REFERENCES users(id), "
          "total numeric(10,2))",
          "CREATE SCHEMA sales", "CREATE TABLE sales.regions (id int PRIMARY KEY, label text)"}) {
      auto r = (*c)->execute(sql);
      ASSERT_TRUE(r) << sql << ": " << r.error().text;
    }
    // Lets go of the connection before the catalog is read instead of at the end of SetUp.
    c->reset();
    auto info = session::load_table_columns_and_keys(*core, db, true);
    ASSERT_TRUE(info) << info.error().text;
    // The snapshot is const and does not follow later changes. A test that adds tables has to load
    // it again.
    catalog = std::make_shared<const SchemaModel>(schema_model_from(**info));
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp stopped early, so there may be no session to close.
    if (!core) return;
    // The drop has to come before close_session, because admin takes its connection from the
    // session's pool. FORCE ends connections still open to the database, which would otherwise
    // make the drop fail.
    if (made_db) admin("DROP DATABASE " + db + " WITH (FORCE)");
    session::close_session(*core);
  }
  void admin(const std::string& sql) {
    // The connection is not asked for db, since PostgreSQL refuses to drop the database a
    // connection is using.
    auto c = core->pool().open("");
    ASSERT_TRUE(c) << c.error().text;
    auto r = (*c)->execute(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().text;
  }
  CompletionResult complete(const std::string& text, size_t caret) {
    // complete_sql is not given the dialect, so the scope has to be in place while it runs.
    CompletionDialectScope scope(Driver::Postgres);
    return complete_sql(text, caret, catalog, databases);
  }
  CompletionResult complete(const std::string& text) { return complete(text, text.size()); }

  session::SessionCorePtr core;
  std::string db;
  bool made_db = false;
  SchemaModelPtr catalog;
  // The second name has a space in it to show that database names are quoted as well.
  std::vector<std::string> databases = {"postgres", "my db"};
};

TEST_F(CompleteLive, TheCatalogAsRead) {
  EXPECT_EQ(catalog->database, db);
  // Tables of the public schema come without a prefix and before those of other schemas.
  EXPECT_EQ(catalog->tables, (std::vector<std::string>{"orders", "users", "sales.regions"}));
  const auto cols = schema_table_columns(*catalog, "users");
  ASSERT_EQ(cols.size(), 7u);
  // Types carry PostgreSQL's own names, not those of the CREATE statement: serial reads back as
  // integer and varchar(200) as character varying(200).
  EXPECT_EQ(cols[0], (SchemaColumn{"id", "integer", "PRI"}));
  EXPECT_EQ(cols[2], (SchemaColumn{"email", "character varying(200)", "UNI"}));
  // The key belongs to orders but is found under users, the table it refers to.
  ASSERT_EQ(foreign_keys_of_table(*catalog, "users").size(), 1u);
  EXPECT_EQ(foreign_keys_of_table(*catalog, "users")[0]->columns,
            std::vector<std::string>{"user_id"});
}

// The foreign key from orders to users is turned into a whole join: u comes from the text, and o
// is a new alias for orders. The snippet's 1600 puts it ahead of the plain table, which is still
// offered at 600 and marked as related.
TEST_F(CompleteLive, AJoinSnippetFirstAfterJoin) {
  const auto r = complete("SELECT * FROM users u JOIN ");
  ASSERT_GE(r.candidates.size(), 2u);
  EXPECT_EQ(r.candidates[0].label, "orders o ON o.user_id = u.id");
  EXPECT_EQ(r.candidates[0].insert_text, "orders o ON o.user_id = u.id");
  EXPECT_EQ(r.candidates[0].kind, static_cast<uint8_t>(CompletionKind::JoinSnippet));
  EXPECT_EQ(r.candidates[0].score, 1600);
  bool related = false;
  for (const auto& c : r.candidates) {
    if (c.kind == static_cast<uint8_t>(CompletionKind::Table) && c.label == "orders") {
      related = c.detail == "related" && c.score == 600;
    }
  }
  EXPECT_TRUE(related);
}

TEST_F(CompleteLive, TablesAndDatabasesAfterFrom) {
  const auto r = complete("SELECT * FROM ");
  std::vector<std::string> shown;
  for (const auto& c : r.candidates) {
    shown.push_back(c.insert_text + "/" + std::to_string(c.kind));
    EXPECT_NE(c.kind, static_cast<uint8_t>(CompletionKind::Keyword));
    EXPECT_NE(c.kind, static_cast<uint8_t>(CompletionKind::Function));
  }
  // The entries are insert text and kind number. With nothing typed, the order fits shorter labels
  // first within a kind: users before orders, though the catalog lists orders first. Databases go
  // in with a dot at the end, so that a name can follow.
  EXPECT_EQ(shown, (std::vector<std::string>{"users/2", "orders/2", "sales.regions/2",
                                             "\"my db\"./4", "postgres./4"}));
}

TEST_F(CompleteLive, NothingInsideAString) {
  const auto r = complete("SELECT * FROM users WHERE name = 'abc");
  EXPECT_TRUE(r.candidates.empty());
  // An empty result also leaves the replace range at 0, not at the caret.
  EXPECT_EQ(r.replace_start, 0u);
  EXPECT_EQ(r.replace_end, 0u);
}

TEST_F(CompleteLive, ColumnsAfterTheAlias) {
  // The caret is right after the dot, and the alias is declared later in the text, so the whole
  // statement has to be read to resolve u.
  const auto r = complete("SELECT u. FROM users u", 9);
  std::vector<int32_t> scores;
  std::vector<std::string> inserts;
  for (const auto& c : r.candidates) {
    scores.push_back(c.score);
    inserts.push_back(c.insert_text);
  }
  // The first four columns of the table score 100 and the other three 99. Among equals the shorter
  // label comes first: select stands before status although its quoted insert text is longer.
  EXPECT_EQ(scores, (std::vector<int32_t>{100, 100, 100, 100, 99, 99, 99}));
  EXPECT_EQ(inserts, (std::vector<std::string>{"id", "name", "email", "created_at", "order",
                                               "\"select\"", "status"}));
  // Nothing is typed yet, so the range is empty and a candidate is inserted without overwriting
  // anything.
  EXPECT_EQ(r.replace_start, 9u);
  EXPECT_EQ(r.replace_end, 9u);
  // Here the qualifier is a schema. It is already written, so the label leaves it out.
  const auto sales = complete("SELECT * FROM sales.");
  ASSERT_EQ(sales.candidates.size(), 1u);
  EXPECT_EQ(sales.candidates[0].label, "regions");
}

// Names with dots, quotes, spaces and capitals beside the tables a cut at
// a dot would find: a qualifier names the table it spells.
TEST_F(CompleteLive, AQualifierNamesTheTableItSpells) {
  {
    auto c = core->pool().open(db);
    ASSERT_TRUE(c) << c.error().text;
    for (const char* sql :
         {"CREATE SCHEMA my", "CREATE TABLE my.t (in_schema int)",
          "CREATE TABLE \"my.t\" (in_public int)", "CREATE SCHEMA \"Odd.S\"",
          "CREATE TABLE \"Odd.S\".\"T x\" (odd int)", "CREATE TABLE \"Mixed Case\" (mixed int)"}) {
      auto r = (*c)->execute(sql);
      ASSERT_TRUE(r) << sql << ": " << r.error().text;
    }
  }
  auto info = session::load_table_columns_and_keys(*core, db, true);
  ASSERT_TRUE(info) << info.error().text;
  // Replaces the snapshot taken in SetUp, which has none of the tables just created.
  catalog = std::make_shared<const SchemaModel>(schema_model_from(**info));
  struct Case {
    std::string text;  // the caret after the last "."
    std::vector<std::string> labels;
  };
  // The tables made above have one column each, under different names, so the label shows which
  // table was resolved: in_public is the table called my.t, in_schema the table t of schema my.
  // Quoting parts separately changes nothing, so "my"."t" and my.t are the same table. The last
  // two cases end at a schema and list its tables.
  const std::vector<Case> cases = {
      {"SELECT public.\"my.t\".", {"in_public"}},
      {"SELECT \"my.t\".", {"in_public"}},
      {"SELECT my.t.", {"in_schema"}},
      {"SELECT \"my\".\"t\".", {"in_schema"}},
      {"SELECT * FROM \"my.t\" x WHERE x.", {"in_public"}},
      {"SELECT * FROM public.\"my.t\" x WHERE x.", {"in_public"}},
      {"SELECT * FROM my.t x WHERE x.", {"in_schema"}},
      {"SELECT * FROM \"my.t\" WHERE \"my.t\".", {"in_public"}},
      {"SELECT \"Odd.S\".\"T x\".", {"odd"}},
      {"SELECT \"Mixed Case\".", {"mixed"}},
      {"SELECT * FROM my.", {"t"}},
      {"SELECT * FROM \"Odd.S\".", {"T x"}},
  };
  for (const Case& c : cases) {
    const auto r = complete(c.text);
    std::vector<std::string> labels;
    for (const auto& cand : r.candidates) labels.push_back(cand.label);
    EXPECT_EQ(labels, c.labels) << c.text;
  }
  // The table's own name goes in quoted as the dialect needs.
  const auto odd = complete("SELECT * FROM \"Odd.S\".");
  ASSERT_EQ(odd.candidates.size(), 1u);
  EXPECT_EQ(odd.candidates[0].insert_text, "\"T x\"");
}

}  // namespace
