// The assistant's schema load and EXPLAIN check on the test PostgreSQL and
// MariaDB: a drafted SELECT is planned inside a read-only transaction and
// never run, and a plan that takes too long is cancelled on the server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/ai/context.h"
#include "core/history.h"
#include "core/session/session.h"
#include "core/url.h"
#include "session_test_support.h"
#include "support/test_support.h"

namespace core = quarn::core;
namespace ai = quarn::core::ai;
using namespace core::session;
using core::Driver;

namespace {

// One test parameter: the name that ends up in the test's name, and the environment variable that
// holds the server's connection URL.
struct Server {
  const char* name;
  const char* url_env;
};
// GoogleTest finds this by argument-dependent lookup. Without it, a parameter would be printed as
// the raw bytes of its two pointers.
void PrintTo(const Server& s, std::ostream* os) { *os << s.name; }

class AiExplain : public quarn::test::SessionTest, public testing::WithParamInterface<Server> {
 protected:
  // A failed ASSERT in here skips the test body, but TearDown still runs, so TearDown has to cope
  // with a setup that stopped half way.
  void SetUp() override {
    QUARN_REQUIRE_SERVER_URL(url, GetParam().url_env);
    auto parsed = core::parse_connection_url(url);
    ASSERT_TRUE(parsed) << parsed.error();
    core::ConnectionConfig config = parsed->config;
    // The tests create, fill, lock and drop a table over this connection, so neither switch may
    // stay on, whatever the URL asked for.
    config.safe_mode = false;
    config.read_only = false;
    database = config.database;
    auto made = connect_and_read_server_info(config, parsed->password,
                                             std::make_shared<core::HistoryStore>());
    ASSERT_TRUE(made) << made.error().text;
    core_ = *made;
    auto s = open(core_, database);
    ASSERT_TRUE(s) << s.error().text;
    fixture = *s;
    // A name of its own keeps runs that share one server out of each other's way.
    table = quarn::test::unique_name("orders");
    exec({"CREATE TABLE " + table + " (id INT PRIMARY KEY, note VARCHAR(20))",
          "INSERT INTO " + table + " VALUES (1, 'a'), (2, NULL)"});
  }
  void TearDown() override {
    // No core means SetUp never got connected, so there is nothing to drop or close.
    if (!core_) return;
    exec({"DROP TABLE IF EXISTS " + table});
    end_sessions();
  }
  // Runs the statements in order on the one fixture session and waits for the end, so a
  // transaction opened in one call is still open in the next. Returns the first error's text, or
  // "" on success; callers may ignore it, since the EXPECT has already failed the test.
  std::string exec(std::vector<std::string> statements) {
    auto run = spawn_session_run(fixture, std::move(statements), {});
    EXPECT_TRUE(quarn::test::wait_done(*run));
    auto e = core::first_outcome_error(*run);
    // The streamed *e is evaluated only when the check fails, which is exactly when e holds a
    // value.
    EXPECT_EQ(e, std::nullopt) << *e;
    return e.value_or("");
  }
  // Reads the first cell of the result. A failed query gives 0, which could pass for a real count,
  // so the EXPECT marks the test as failed as well.
  uint64_t count(const std::string& sql) {
    auto rows = session_conn_for_database(*core_, database, sql);
    EXPECT_TRUE(rows) << rows.error().text;
    return rows ? core::text_rows_cell_u64(*rows, 0, 0) : 0;
  }
  // A global status counter of MariaDB.
  uint64_t status(const std::string& name) {
    // SHOW STATUS returns the variable's name and then its value, hence column 1 in the read
    // below.
    auto rows =
        session_conn_for_database(*core_, database, "SHOW GLOBAL STATUS LIKE '" + name + "'");
    EXPECT_TRUE(rows) << rows.error().text;
    return rows ? core::text_rows_cell_u64(*rows, 0, 1) : 0;
  }
  Driver driver() const { return core_->driver(); }

  SessionCorePtr core_;
  SessionPtr fixture;
  std::string database;
  std::string table;
};

TEST_P(AiExplain, PlansASingleSelectAndNothingElse) {
  if (driver() == Driver::Postgres) {
    // Blanks and several closing semicolons around a single SELECT do not make it more than one
    // statement.
    auto plan = ai::explain_check(*fixture, database, "  select * from " + table + " ; ;  ", false);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_TRUE(plan->starts_with("Seq Scan on " + table)) << *plan;
    EXPECT_TRUE(plan->ends_with("\n"));
    // PostgreSQL's plan has a single column, so the separator used between the cells of MariaDB's
    // table must not appear.
    EXPECT_EQ(plan->find(" | "), std::string::npos) << *plan;
  } else {
    // Read before the checks, because the counters cover the whole server since its start and only
    // the difference says something.
    const uint64_t begins = status("Com_begin");
    const uint64_t rollbacks = status("Com_rollback");
    // MariaDB has no tree form: the plain table comes back.
    for (bool tree : {false, true}) {
      auto plan = ai::explain_check(*fixture, database, "select * from " + table + ";", tree);
      ASSERT_TRUE(plan) << plan.error();
      EXPECT_TRUE(plan->starts_with(
          "id | select_type | table | type | possible_keys | key | key_len | ref | rows | "
          "Extra\n1 | SIMPLE | " +
          table + " | ALL | NULL | NULL | NULL | NULL | "))
          << *plan;
    }
    // The loop above ran two checks, and each has to open one transaction and roll it back. Other
    // clients may raise these global counters meanwhile, so the test asks for at least two more,
    // not exactly two.
    EXPECT_GE(status("Com_begin"), begins + 2);
    EXPECT_GE(status("Com_rollback"), rollbacks + 2);
  }
  for (const std::string& s :
       std::vector<std::string>{"insert into " + table + " values (3, 'c')", "select 1; select 2",
                                "select * from " + table + " into outfile '/tmp/x'"}) {
    auto r = ai::explain_check(*fixture, database, s, false);
    ASSERT_FALSE(r) << s;
    EXPECT_EQ(r.error(), "Only a single SELECT can be checked with EXPLAIN.");
  }
  // Still the two rows from SetUp: the refused INSERT of id 3 never reached the table.
  EXPECT_EQ(count("SELECT COUNT(*) FROM " + table), 2u);
}

TEST_P(AiExplain, TheServersRejectionComesBack) {
  auto r = ai::explain_check(*fixture, database, "select nope from " + table, false);
  ASSERT_FALSE(r);
  // Only the column's name is looked for, since each server words its error differently.
  EXPECT_NE(r.error().find("nope"), std::string::npos) << r.error();
}

TEST_P(AiExplain, SchemaWithRowEstimates) {
  auto none = ai::load_ai_schema(*fixture, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Pick a database first: the assistant needs its schema.");
  auto s = ai::load_ai_schema(*fixture, database);
  ASSERT_TRUE(s) << s.error();
  // Null stands for a table the schema does not know, so the pointer is checked before use.
  const auto* cols = s->schema->table_columns(table);
  ASSERT_NE(cols, nullptr);
  EXPECT_EQ(cols->size(), 2u);
  // Checks only that an estimate exists. Its value comes from the server's statistics and need not
  // be 2.
  EXPECT_EQ(s->row_estimates.count(table), 1u);
  // The table's own name serves as the question. That ranks it ahead of whatever else the database
  // holds, so the text has to start with it.
  auto ctx = ai::build_schema_context(*s->schema, s->row_estimates, table, ai::kSchemaBudget);
  EXPECT_TRUE(ctx.text.starts_with("TABLE " + table + "(id ")) << ctx.text;
}

// The check's statements (the read-only transaction around it, the EXPLAIN
// and its end) are the assistant's, not the user's: the history keeps none,
// whether the plan comes back or the server rejects it.
TEST_P(AiExplain, TheCheckLeavesNoHistory) {
  // SetUp's own statements may already be in the history, so the test compares against this state
  // and not against an empty list.
  const auto before = core::history_entries(*core_->history);
  auto plan = ai::explain_check(*fixture, database, "select * from " + table, false);
  ASSERT_TRUE(plan) << plan.error();
  auto rejected = ai::explain_check(*fixture, database, "select nope from " + table, false);
  ASSERT_FALSE(rejected);
  const auto after = core::history_entries(*core_->history);
  for (size_t i = before.size(); i < after.size(); ++i) ADD_FAILURE() << after[i].sql;
  EXPECT_EQ(after.size(), before.size());
}

TEST_P(AiExplain, APlanBehindALockIsCancelledAfterTwentySeconds) {
  if (driver() != Driver::Postgres) GTEST_SKIP() << "the lock is PostgreSQL's";
  // The transaction stays open on the fixture session and holds the lock. Planning a SELECT needs
  // an ACCESS SHARE lock, which conflicts with ACCESS EXCLUSIVE, so the EXPLAIN waits. It has to
  // run on another connection, since a session is never blocked by its own lock.
  exec({"BEGIN", "LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE"});
  auto r = ai::explain_check(*fixture, database, "select * from " + table, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "EXPLAIN took longer than 20 s.");
  // The cancelled statement is not left on the server, neither waiting nor
  // in a transaction of its own.
  const std::string waiting =
      "SELECT count(*) FROM pg_stat_activity WHERE query = 'EXPLAIN select * from " + table + "'";
  uint64_t left = 1;
  // Polls for up to about 10 s (500 turns of 20 ms), as the server may need a moment to drop the
  // statement. The counting query does not find itself, because its own text does not equal the
  // EXPLAIN it looks for.
  for (int i = 0; i < 500 && left != 0; ++i) {
    left = count(waiting);
    if (left != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(left, 0u);
  // Ends the transaction before TearDown drops the table on this same session; inside the open
  // transaction the DROP would be undone if the session closed without a commit.
  exec({"ROLLBACK"});
}

// The last argument turns the parameter into the end of the test's name, as in
// Servers/AiExplain.SchemaWithRowEstimates/mariadb.
INSTANTIATE_TEST_SUITE_P(Servers, AiExplain,
                         testing::Values(Server{"postgres", "QUARN_TEST_PG_URL"},
                                         Server{"mariadb", "QUARN_TEST_MYSQL_URL"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
