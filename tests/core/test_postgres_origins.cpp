// Where a PostgreSQL result's columns come from: read on the statement's own
// connection once its results are in (no pooled connection is opened for
// them), inside the user's transaction without disturbing it, for every
// result set of a text and for a capped one; the outcome ends with them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/driver/postgres_connection.h"
#include "core/driver/postgres_pool.h"
#include "core/driver/postgres_run.h"
#include "support/test_support.h"
#include "test_postgres_support.h"

using namespace quarn::core;
using namespace quarn::core::driver;
using namespace quarn::test::pg;

namespace {

class PgOrigins : public ::testing::Test {
 protected:
  void SetUp() override {
    QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    config = parsed->config;
    password = parsed->password;
    side = std::make_unique<Side>(conninfo(config, parsed->password, config.database));
    ASSERT_TRUE(side->ok()) << side->error();
    schema = unique_name("orig");
    ASSERT_TRUE(side->exec("CREATE SCHEMA " + schema));
    ASSERT_TRUE(side->exec("CREATE TABLE " + schema +
                           ".items (id int PRIMARY KEY, label text, \"odd.name\" int)"));
    ASSERT_TRUE(side->exec("INSERT INTO " + schema +
                           ".items VALUES (1, 'a', 10), (2, 'b', 20), "
                           "(3, 'c', 30)"));
    ASSERT_TRUE(side->exec("CREATE TABLE " + schema + ".tags (item int, tag text)"));
    ASSERT_TRUE(side->exec("INSERT INTO " + schema + ".tags VALUES (1, 'x')"));
    fresh_session();
  }
  // A pool of its own, whose caches know no table yet, and its connection.
  void fresh_session() {
    auto p = postgres_pool_new(config, password);
    ASSERT_TRUE(p.ok()) << p.error();
    pool = *p;
    auto c = postgres_connect(*pool, config.database);
    ASSERT_TRUE(c.ok()) << c.error().text;
    conn = std::move(*c);
  }
  void TearDown() override {
    if (side && !schema.empty()) side->exec("DROP SCHEMA " + schema + " CASCADE");
  }

  std::vector<OutcomePtr> run(const std::string& sql, const RunOptions& options = {}) {
    RunStatePtr state = new_run_state();
    StatementRun ran = postgres_run_statement(conn, sql, *state, options);
    EXPECT_FALSE(ran.error) << (ran.error ? ran.error->text : "");
    return outcomes_snapshot(*state);
  }

  // One line a column: source table, schema, source column, database, key.
  std::string origins(const Outcome& o) {
    std::string out;
    for (const auto& c : o.columns) {
      out += c.org_schema + "." + c.org_table + "." + c.org_name + " " +
             (c.schema.empty()              ? "-"
              : c.schema == config.database ? "db"
                                            : c.schema) +
             (c.primary_key ? " key" : "") + "\n";
    }
    return out;
  }

  ConnectionConfig config;
  std::string password;
  PgPoolPtr pool;
  std::unique_ptr<Side> side;
  std::string schema;
  PgConn conn;
};

TEST_F(PgOrigins, ReadOnTheStatementsOwnConnection) {
  const std::string s = schema;
  struct Case {
    std::string sql;
    std::optional<uint64_t> cap;
    std::vector<std::string> want;  // per outcome
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM " + s + ".items ORDER BY id",
       {},
       {s + ".items.id db key\n" + s + ".items.label db\n" + s + ".items.odd.name db\n"}},
      {"SELECT label AS l, id + 0 AS n FROM " + s + ".items", {}, {s + ".items.label db\n..n -\n"}},
      // Capped: the rest is cancelled, and the origins still come.
      {"SELECT id FROM " + s + ".items ORDER BY id", 1, {s + ".items.id db key\n"}},
      // Two result sets of one text: the first one waits for the second's end.
      {"SELECT tag FROM " + s + ".tags; SELECT i.id, t.tag FROM " + s + ".items i JOIN " + s +
           ".tags t ON t.item = i.id",
       {},
       {s + ".tags.tag db\n", s + ".items.id db key\n" + s + ".tags.tag db\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    fresh_session();
    auto outcomes = run(c.sql, c.cap ? capped_at(*c.cap) : RunOptions{});
    ASSERT_EQ(outcomes.size(), c.want.size());
    for (size_t i = 0; i < outcomes.size(); ++i) {
      EXPECT_EQ(outcomes[i]->current_state(), OutcomeState::Done);
      EXPECT_FALSE(outcomes[i]->origins_pending.load());
      EXPECT_EQ(origins(*outcomes[i]), c.want[i]);
      EXPECT_GE(outcomes[i]->total_us.load(), outcomes[i]->first_row_us.load());
    }
    // No connection of its own was opened for them (a cancel over TLS
    // takes one: the capped run's).
    if (!c.cap) {
      EXPECT_EQ(postgres_idle_count(*pool, config.database), 0u);
    }
  }
  EXPECT_EQ(run("SELECT 2 AS two")[0]->columns[0].org_name, "two");
}

// A follower that needs them to begin gets them with the outcome, from a
// pooled connection while the statement's own one is busy with it.
TEST_F(PgOrigins, AskedForFirstTheyComeWithTheOutcome) {
  RunOptions first;
  first.origins_first = true;
  auto outcomes = run("SELECT label, id FROM " + schema + ".items", first);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(origins(*outcomes[0]), schema + ".items.label db\n" + schema + ".items.id db key\n");
  EXPECT_EQ(postgres_idle_count(*pool, config.database), 1u);
}

TEST_F(PgOrigins, InsideTheUsersTransactionItStaysAsItWas) {
  const std::string fresh = schema + ".made_here";
  ASSERT_TRUE(run("BEGIN").size() == 1);
  run("CREATE TABLE " + fresh + " (k int PRIMARY KEY, v text)");
  run("INSERT INTO " + fresh + " VALUES (1, 'one')");
  // The table exists only inside this transaction: a pooled connection
  // could not have named it.
  auto got = run("SELECT * FROM " + fresh);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(origins(*got[0]), fresh + ".k db key\n" + fresh + ".v db\n");
  EXPECT_TRUE(conn.in_transaction());
  // Still a working transaction, and the savepoint is gone.
  run("INSERT INTO " + fresh + " VALUES (2, 'two')");
  auto count = run("SELECT count(*)::text FROM " + fresh);
  EXPECT_EQ(outcome_cell_text(*count[0], 0, 0), "2");
  RunStatePtr state = new_run_state();
  StatementRun gone =
      postgres_run_statement(conn, "RELEASE SAVEPOINT quarn_column_origins", *state, {});
  EXPECT_TRUE(gone.error);
  run("ROLLBACK");
  auto after = run("SELECT to_regclass('" + fresh + "') IS NULL AS gone");
  EXPECT_EQ(outcome_cell_text(*after[0], 0, 0), "true");
}

TEST_F(PgOrigins, AFailedStatementAfterItsRowsLeavesTheConnectionUsable) {
  RunStatePtr state = new_run_state();
  StatementRun ran = postgres_run_statement(
      conn, "SELECT id, 10 / (id - 2) AS q FROM " + schema + ".items ORDER BY id", *state, {});
  EXPECT_TRUE(ran.error);
  auto outcomes = outcomes_snapshot(*state);
  ASSERT_FALSE(outcomes.empty());
  EXPECT_EQ(outcomes[0]->current_state(), OutcomeState::Failed);
  auto next = run("SELECT label FROM " + schema + ".items WHERE id = 3");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(origins(*next[0]), schema + ".items.label db\n");
  EXPECT_EQ(outcome_cell_text(*next[0], 0, 0), "c");
}

}  // namespace
