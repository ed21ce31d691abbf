// The join SQL run for real: the same specs on the test PostgreSQL and
// MariaDB servers give the same rows, MariaDB's FULL joins written as a
// UNION of a LEFT and a RIGHT join included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/driver/driver.h"
#include "core/history.h"
#include "core/join.h"
#include "core/session/session.h"
#include "core/url.h"
#include "support/test_support.h"

using namespace quarn::core;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

namespace {

// A database of the test's own on one server, dropped at the end.
class OwnDatabase {
 public:
  // Returns false with the reason in error at the first step that fails. What was set up until
  // then stays in the members, and the destructor copes with every such half-open state.
  bool open(const std::string& url, const std::string& stem) {
    auto parsed = parse_connection_url(url);
    if (!parsed) {
      error = parsed.error();
      return false;
    }
    dialect = parsed->config.driver;
    auto made = session::connect_and_read_server_info(parsed->config, parsed->password,
                                                      std::make_shared<HistoryStore>());
    if (!made) {
      error = made.error().text;
      return false;
    }
    core = *made;
    // Process id and random number keep runs that share a server apart. The name has only
    // lower-case letters, digits and underscores for the stem used here, so it needs no quotes in
    // either dialect.
    std::random_device rd;
    name = "quarn_" + stem + "_" + std::to_string(getpid()) + "_" + std::to_string(rd() % 100000);
    // A database cannot be created from inside itself, so a connection without a chosen database
    // does it. The working connection can be opened only afterwards.
    auto admin = core->pool().open("");
    if (!admin) {
      error = admin.error().text;
      return false;
    }
    auto created = (*admin)->execute("CREATE DATABASE " + name);
    if (!created) {
      error = created.error().text;
      return false;
    }
    // Set only once CREATE has succeeded, so the destructor never drops a database this object did
    // not make.
    made_db = true;
    auto c = core->pool().open(name);
    if (!c) {
      error = c.error().text;
      return false;
    }
    conn = std::move(*c);
    return true;
  }
  // The order matters: the test's own connection goes first, as PostgreSQL will not drop a
  // database in use, then the drop runs over the pool, and the session that owns the pool closes
  // last. Without a core nothing was opened.
  ~OwnDatabase() {
    conn.reset();
    if (!core) return;
    if (made_db) {
      if (auto admin = core->pool().open("")) {
        (*admin)->execute(dialect == Driver::Postgres ? "DROP DATABASE " + name + " WITH (FORCE)"
                                                      : "DROP DATABASE " + name);
      }
    }
    session::close_session(*core);
  }
  // ASSERT needs a void function and returns only from this helper: after a failed statement the
  // calling test is marked failed but carries on.
  void exec(const std::string& sql) {
    auto r = conn->execute(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().text;
  }
  // Returns a value, so it uses EXPECT and hands back no rows on failure. Callers must check the
  // size before they index into the result.
  Rows rows(const std::string& sql) {
    auto r = conn->query_rows(sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().text);
    if (!r) return {};
    return r->rows;
  }

  Driver dialect = Driver::MySQL;
  session::SessionCorePtr core;
  driver::ConnectionPtr conn;
  std::string name;
  std::string error;
  bool made_db = false;
};

// Orders 13 and 14 have no customer; customer 3 has no order.
void fill(OwnDatabase& db) {
  db.exec("CREATE TABLE customers (id INT PRIMARY KEY, name VARCHAR(20))");
  db.exec("CREATE TABLE orders (id INT PRIMARY KEY, customer_id INT)");
  db.exec("INSERT INTO customers VALUES (1, 'ann'), (2, 'bob'), (3, 'cy')");
  // Customer 1 has two orders and customer 2 has one, which makes three matched pairs. Order 14
  // can point to the absent customer 99 because the table declares no foreign key.
  db.exec("INSERT INTO orders VALUES (10, 1), (11, 1), (12, 2), (13, NULL), (14, 99)");
}

// The pair means c.id = o.customer_id, with slot 0 being the base table. No columns are set, so
// the query selects everything from both tables unless a test fills them in.
JoinSpec spec_of(JoinKind kind, std::optional<uint64_t> limit = std::nullopt) {
  JoinSpec s;
  s.limit = limit;
  s.base_table = "orders";
  s.base_alias = "o";
  s.joins.push_back(JoinTable{"customers", "c", {{"customer_id", "id", 0}}, kind});
  return s;
}

// Both ids of each row, NULL as "-", sorted.
std::vector<std::string> pairs_of(const Rows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    std::string line;
    for (const auto& cell : r) line += (line.empty() ? "" : ",") + cell.value_or("-");
    out.push_back(line);
  }
  // The queries have no ORDER BY, so each server may return rows in its own order. Only sorted
  // lists can be compared.
  std::sort(out.begin(), out.end());
  return out;
}

// GoogleTest builds a new fixture for each test, so every test gets two new databases and the
// tables one test adds are not seen by another.
class JoinLive : public ::testing::Test {
 protected:
  void SetUp() override {
    QUARN_REQUIRE_SERVER_URL(pg_url, "QUARN_TEST_PG_URL");
    QUARN_REQUIRE_SERVER_URL(my_url, "QUARN_TEST_MYSQL_URL");
    // A fatal failure in SetUp keeps the test body from running, so no test uses a connection that
    // was never opened.
    ASSERT_TRUE(pg.open(pg_url, "join")) << pg.error;
    ASSERT_TRUE(my.open(my_url, "join")) << my.error;
    fill(pg);
    fill(my);
  }
  OwnDatabase pg, my;
};

TEST_F(JoinLive, TheExampleRunsWithEqualRowCounts) {
  const JoinSpec s = spec_of(JoinKind::Left, 100);
  const std::string sql = build_join_query(s, Driver::MySQL).sql;
  EXPECT_EQ(sql,
            "SELECT o.*, c.*\nFROM orders o\nLEFT JOIN customers c ON c.id = o.customer_id\nLIMIT "
            "100;");
  // None of these names needs quoting, so both dialects must give exactly the same text, and one
  // string can be run on both servers.
  EXPECT_EQ(build_join_query(s, Driver::Postgres).sql, sql);
  const Rows a = pg.rows(sql);
  const Rows b = my.rows(sql);
  // Three matched pairs plus orders 13 and 14, which a left join keeps with NULL for the customer.
  EXPECT_EQ(a.size(), 5u);
  EXPECT_EQ(b.size(), a.size());
  EXPECT_EQ(pairs_of(a), pairs_of(b));
  // The limit holds on both.
  const std::string two = build_join_query(spec_of(JoinKind::Left, 2), Driver::MySQL).sql;
  // Only the number of rows is checked, since without ORDER BY each server is free to choose which
  // two it returns.
  EXPECT_EQ(pg.rows(two).size(), 2u);
  EXPECT_EQ(my.rows(two).size(), 2u);
}

TEST_F(JoinLive, EveryKindAgreesBetweenTheServers) {
  struct Case {
    JoinKind kind;
    std::vector<std::string> rows;  // o.id,c.id
  };
  // The expected rows are in sorted order. "-" sorts before the digits, so the customer without an
  // order, "-,3", comes first.
  const std::vector<Case> cases = {
      {JoinKind::Inner, {"10,1", "11,1", "12,2"}},
      {JoinKind::Left, {"10,1", "11,1", "12,2", "13,-", "14,-"}},
      {JoinKind::Right, {"-,3", "10,1", "11,1", "12,2"}},
      {JoinKind::FullOuter, {"-,3", "10,1", "11,1", "12,2", "13,-", "14,-"}},
      {JoinKind::LeftAnti, {"13,-", "14,-"}},
      {JoinKind::RightAnti, {"-,3"}},
      {JoinKind::FullAnti, {"-,3", "13,-", "14,-"}},
  };
  for (const Case& c : cases) {
    JoinSpec s = spec_of(c.kind);
    s.columns = {{0, "id"}, {1, "id"}};
    const JoinQuery on_pg = build_join_query(s, Driver::Postgres);
    const JoinQuery on_my = build_join_query(s, Driver::MySQL);
    const auto a = pairs_of(pg.rows(on_pg.sql));
    const auto b = pairs_of(my.rows(on_my.sql));
    EXPECT_EQ(a, c.rows) << on_pg.sql;
    EXPECT_EQ(b, c.rows) << on_my.sql;
    // MariaDB has no FULL JOIN, so just these two kinds are written as a UNION ALL and carry one
    // note. For the others both the union and the note must be absent.
    const bool emulated = c.kind == JoinKind::FullOuter || c.kind == JoinKind::FullAnti;
    EXPECT_EQ(on_my.sql.find("UNION ALL") != std::string::npos, emulated) << on_my.sql;
    EXPECT_EQ(on_my.notes.size(), emulated ? 1u : 0u);
  }
  JoinSpec cross = spec_of(JoinKind::Cross);
  // Five orders times three customers. The spec still carries its pair of columns, so 15 also
  // shows that a cross join ignores it.
  EXPECT_EQ(pg.rows(build_join_query(cross, Driver::Postgres).sql).size(), 15u);
  EXPECT_EQ(my.rows(build_join_query(cross, Driver::MySQL).sql).size(), 15u);
}

// The default select lists of the emulated FULL joins hold both tables.
TEST_F(JoinLive, EmulatedFullOuterMatchesTheRealOne) {
  const JoinSpec s = spec_of(JoinKind::FullOuter);
  const JoinQuery on_my = build_join_query(s, Driver::MySQL);
  EXPECT_EQ(
      on_my.notes,
      (std::vector<std::string>{
          "MySQL has no FULL OUTER JOIN: written as LEFT JOIN (all left rows) UNION ALL RIGHT "
          "JOIN \u2026 WHERE <left key> IS NULL (the right rows with no match)."}));
  const auto a = pairs_of(pg.rows(build_join_query(s, Driver::Postgres).sql));
  const auto b = pairs_of(my.rows(on_my.sql));
  // Three pairs, two orders and one customer. UNION ALL removes no duplicates: without the IS NULL
  // condition the right half would repeat the three pairs, giving 5 + 4 = 9 rows.
  EXPECT_EQ(a.size(), 6u);
  EXPECT_EQ(a, b);
}

TEST_F(JoinLive, MatchCountsAsCountedByHand) {
  const std::vector<ColumnPair> pairs = {{"customer_id", "id"}};
  for (OwnDatabase* db : {&pg, &my}) {
    const Rows r = db->rows(join_match_counts_sql(db->dialect, "orders", "customers", pairs));
    ASSERT_EQ(r.size(), 1u);
    // Two orders without a customer (the NULL and the 99), three pairs, one customer without an
    // order. Swapping the tables below must swap the outer numbers and leave the middle one.
    EXPECT_EQ(r[0], (std::vector<std::optional<std::string>>{"2", "3", "1"}));
    const Rows back = db->rows(join_match_counts_sql(
        db->dialect, "customers", "orders", std::vector<ColumnPair>{{"id", "customer_id"}}));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], (std::vector<std::optional<std::string>>{"1", "3", "2"}));
  }
}

// Reserved and mixed-case names are quoted as each server needs.
TEST_F(JoinLive, QuotedNamesRun) {
  for (OwnDatabase* db : {&pg, &my}) {
    const bool pgsql = db->dialect == Driver::Postgres;
    // PostgreSQL folds unquoted names to lower case, so the capitals in "Order" and "User" survive
    // only with quotes, and "desc" is a reserved word on both servers.
    db->exec(pgsql ? "CREATE TABLE \"Order\" (\"desc\" INT, \"User\" INT)"
                   : "CREATE TABLE `Order` (`desc` INT, `User` INT)");
    db->exec(pgsql ? "INSERT INTO \"Order\" VALUES (1, 1), (2, 5)"
                   : "INSERT INTO `Order` VALUES (1, 1), (2, 5)");
    JoinSpec s;
    s.base_table = "Order";
    s.base_alias = "o";
    s.joins.push_back({"customers", "c", {{"User", "id", 0}}, JoinKind::Inner});
    s.columns = {{0, "desc"}, {1, "name"}};
    const std::string sql = build_join_query(s, db->dialect).sql;
    // The row (2, 5) has no customer 5, so the inner join leaves only the first.
    EXPECT_EQ(pairs_of(db->rows(sql)), (std::vector<std::string>{"1,ann"})) << sql;
  }
}

// A schema and a name with a space, each part quoted by itself on
// PostgreSQL; MariaDB takes the whole text as one name.
TEST_F(JoinLive, SchemaQualifiedTables) {
  pg.exec("CREATE SCHEMA sales");
  pg.exec("CREATE TABLE sales.\"Order Items\" (id INT, order_id INT)");
  pg.exec("INSERT INTO sales.\"Order Items\" VALUES (1, 10), (2, 10), (3, 12)");
  // Inside the backticks the dot is part of the table's name, so here this is one table in the
  // test's database and not a table in a schema.
  my.exec("CREATE TABLE `sales.Order Items` (id INT, order_id INT)");
  my.exec("INSERT INTO `sales.Order Items` VALUES (1, 10), (2, 10), (3, 12)");
  JoinSpec s;
  s.base_table = "orders";
  s.base_alias = "o";
  s.joins.push_back({"sales.Order Items", "oi", {{"id", "order_id", 0}}, JoinKind::Inner});
  s.columns = {{0, "id"}, {1, "id"}};
  const std::string on_pg = build_join_query(s, Driver::Postgres).sql;
  // Only the part that needs it is quoted: sales stays plain, the name with a space and capitals
  // does not. Quoting the whole text as one name would look for a table that does not exist.
  EXPECT_NE(on_pg.find("INNER JOIN sales.\"Order Items\" oi"), std::string::npos) << on_pg;
  // Order 10 has items 1 and 2 and order 12 has item 3. Orders without items drop out of the inner
  // join.
  const std::vector<std::string> want = {"10,1", "10,2", "12,3"};
  EXPECT_EQ(pairs_of(pg.rows(on_pg)), want);
  EXPECT_EQ(pairs_of(my.rows(build_join_query(s, Driver::MySQL).sql)), want);
}

}  // namespace
