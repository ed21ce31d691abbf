// The diagram designer against the test MariaDB and PostgreSQL servers: the
// metadata load opens the designer's session, the demonstration schema's
// plan applies and the server's catalog agrees, its changes load the two
// tables on that session and apply, a missing table reads as not found, and
// failures stop at the failing statement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/erd/design.h"
#include "core/erd/design_io.h"
#include "core/history.h"
#include "core/session/session.h"
#include "core/sql/quote.h"
#include "core/url.h"
#include "session_test_support.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::session;

namespace {

// Runs each test against a real server in a database of its own. SetUp connects, fills `core` and
// `driver` and creates `db`; the helpers query through `core`, and TearDown drops the database
// again. The test parameter is the name of an environment variable holding a connection URL, not
// the URL itself.
class DesignLive : public quarn::test::SessionTest,
                   public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    const char* url = std::getenv(GetParam());
    // An unset or empty variable fails the test here instead of skipping it. `core` is still null
    // at this point, which TearDown has to allow for.
    ASSERT_TRUE(url && *url) << GetParam() << " is not set";
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed) << parsed.error();
    auto made = connect_and_read_server_info(parsed->config, parsed->password,
                                             std::make_shared<HistoryStore>());
    ASSERT_TRUE(made) << made.error().text;
    core = *made;
    driver = parsed->config.driver;
    db = quarn::test::unique_name("erdqa");
    // The empty database name is needed because `db` does not exist until this statement has run.
    run("", "CREATE DATABASE " + sql::quote_ident_dialect(driver, db));
  }
  void TearDown() override {
    end_sessions();
    // GoogleTest calls TearDown even when SetUp failed fatally, so there may be no connection and
    // nothing to drop.
    if (!core) return;
    // Designer sessions are ended first, as an open connection can block the drop. PostgreSQL
    // refuses to drop a database that is in use, and WITH (FORCE) ends the connections that
    // remain. The session behind `core` closes last because it carries this statement.
    run("", "DROP DATABASE IF EXISTS " + sql::quote_ident_dialect(driver, db) +
                (driver == Driver::Postgres ? " WITH (FORCE)" : ""));
    close_session(*core);
  }
  // The ASSERT leaves only this helper: a failed statement marks the test as failed, but the
  // caller carries on with its next line.
  void run(const std::string& in, const std::string& sql) {
    auto rows = session_conn_for_database(*core, in, sql);
    ASSERT_TRUE(rows) << sql << ": " << rows.error().text;
  }
  // Returns the first cell of the first row as text. No row gives an empty string, which tests can
  // use to show that something is absent; a failed query gives the same string but also records a
  // failure.
  std::string cell(const std::string& sql) {
    auto rows = session_conn_for_database(*core, db, sql);
    EXPECT_TRUE(rows) << sql << ": " << (rows ? "" : rows.error().text);
    if (!rows || rows->rows.empty()) return {};
    return text_rows_cell_string(*rows, 0, 0);
  }
  // Stages both demonstration tables with no second value beside them, and the plan built from
  // this consists of CREATE TABLE statements plus the foreign key. Nothing reaches the server
  // until the plan is applied.
  erd::ErdDesign demo_design() {
    erd::ErdDesign d = erd::new_erd_design(driver, core->server_version);
    auto [a, p] = erd::demo_tables(d, db);
    d.staged["+demo1"] = erd::StagedTable{a, std::nullopt};
    d.staged["+demo2"] = erd::StagedTable{p, std::nullopt};
    return d;
  }
  // The information_schema rows of the test's database.
  std::string here() const {
    // MySQL and MariaDB report the database as table_schema. In PostgreSQL that column holds a
    // schema inside the database, so the database name has to be matched against table_catalog.
    return (driver == Driver::MySQL ? "table_schema = '" : "table_catalog = '") + db + "'";
  }
  // The rules of a foreign key as "delete/update".
  std::string rules(const std::string& name) {
    if (driver == Driver::MySQL) {
      return cell(
          "SELECT CONCAT(DELETE_RULE, '/', UPDATE_RULE) FROM "
          "information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = '" +
          db + "' AND CONSTRAINT_NAME = '" + name + "'");
    }
    return cell(
        "SELECT confdeltype::text || '/' || confupdtype::text FROM pg_constraint WHERE conname = "
        "'" +
        name + "'");
  }

  SessionCorePtr core;
  Driver driver = Driver::MySQL;
  std::string db;
};

TEST_P(DesignLive, DemoSchemaAppliesThenItsChangesLoadAndApply) {
  auto meta = erd::erd_load_table_def_task(core, db);
  ASSERT_TRUE(meta) << meta.error();
  // The load opened this session, so it is added to the fixture's list, to be ended before the
  // database is dropped.
  sessions.push_back(meta->session);
  erd::ErdDesign first = demo_design();
  const auto plan = erd::plan_statements(erd::build_staged_plan(first));
  // Two tables and then the foreign key between them; coming last, the key finds both tables in
  // place.
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].rfind("CREATE TABLE", 0), 0u);
  EXPECT_EQ(plan[1].rfind("CREATE TABLE", 0), 0u);
  EXPECT_NE(plan[2].find("fk_erd_demo_posts_author_id"), std::string::npos);
  const DdlRunResult applied = erd::erd_apply_task(core, db, plan, nullptr);
  ASSERT_FALSE(applied.error) << *applied.error;
  EXPECT_EQ(applied.count, 3u);
  EXPECT_EQ(rules("fk_erd_demo_posts_author_id"),
            driver == Driver::MySQL ? "SET NULL/CASCADE" : "n/c");

  // The changes: both tables load on the designer's session, one load each.
  erd::ErdDesign d = erd::new_erd_design(driver, core->server_version);
  d.session = meta->session;
  // The design holds neither table yet, so staging an edit only asks for a load. The edit takes
  // effect once finish_staged_table_load receives the loaded definition.
  EXPECT_EQ(erd::stage_table_edit(&d, "erd_demo_posts", erd::TableEdit(erd::demo_posts_edit)),
            erd::StageResult::StartLoad);
  EXPECT_EQ(erd::stage_table_edit(&d, "erd_demo_authors", erd::TableEdit(erd::demo_authors_edit)),
            erd::StageResult::StartLoad);
  for (const char* t : {"erd_demo_posts", "erd_demo_authors"}) {
    erd::TableLoadOutcome out = erd::erd_designer_load_task(core, db, t, d.flavour, d.session);
    ASSERT_EQ(out.kind, erd::TableLoadOutcome::Kind::Loaded) << out.error;
    EXPECT_FALSE(out.session);  // it ran on the designer's session
    // `out` is moved from here, so its kind, error and session have to be checked before this
    // call. A false result means the load was taken in without an error.
    EXPECT_FALSE(erd::finish_staged_table_load(d, t, std::move(out)));
  }
  ASSERT_EQ(d.staged.size(), 2u);
  const auto second = erd::plan_statements(erd::build_staged_plan(d));
  ASSERT_FALSE(second.empty());
  const DdlRunResult done = erd::erd_apply_task(core, db, second, d.session);
  ASSERT_FALSE(done.error) << *done.error;
  EXPECT_EQ(done.count, second.size());
  EXPECT_EQ(cell("SELECT COUNT(*) FROM information_schema.columns WHERE " + here() +
                 " AND table_name = 'erd_demo_posts' AND column_name = 'published_at'"),
            "1");
  EXPECT_EQ(rules("fk_erd_demo_posts_author"),
            driver == Driver::MySQL ? "CASCADE/RESTRICT" : "c/r");
  // The empty string means no such constraint is left: the changes replaced this key with the one
  // checked above.
  EXPECT_EQ(rules("fk_erd_demo_posts_author_id"), "");
  // The statistics view has a row per indexed column, so a count of 1 also shows that the MySQL
  // index covers a single column. pg_indexes has a row per index and shows uniqueness only in its
  // definition text.
  EXPECT_EQ(cell(driver == Driver::MySQL
                     ? "SELECT COUNT(*) FROM information_schema.statistics WHERE " + here() +
                           " AND index_name = 'uq_erd_demo_authors_email' AND non_unique = 0"
                     : std::string("SELECT COUNT(*) FROM pg_indexes WHERE indexname = "
                                   "'uq_erd_demo_authors_email' AND indexdef LIKE '%UNIQUE%'")),
            "1");
  // A table that is not there.
  EXPECT_EQ(erd::erd_designer_load_task(core, db, "nope", d.flavour, d.session).kind,
            erd::TableLoadOutcome::Kind::NotFound);
}

TEST_P(DesignLive, FailuresStopAtTheFailingStatement) {
  // This table takes the name that the plan's first CREATE TABLE needs, so the run fails before
  // any statement succeeds and the count is 0.
  run(db, "CREATE TABLE erd_demo_authors (id INT PRIMARY KEY)");
  erd::ErdDesign d = demo_design();
  const auto plan = erd::plan_statements(erd::build_staged_plan(d));
  const DdlRunResult first = erd::erd_apply_task(core, db, plan, nullptr);
  ASSERT_TRUE(first.error);
  EXPECT_EQ(first.count, 0u);
  EXPECT_EQ(cell("SELECT COUNT(*) FROM information_schema.tables WHERE " + here() +
                 " AND table_name = 'erd_demo_posts'"),
            "0");
  run(db, "DROP TABLE erd_demo_authors");
  // Now the first name is free and the second is taken, so the same plan gets through statement 1
  // and fails at statement 2.
  run(db, "CREATE TABLE erd_demo_posts (id INT PRIMARY KEY)");
  const DdlRunResult later = erd::erd_apply_task(core, db, plan, nullptr);
  ASSERT_TRUE(later.error);
  // The count is of statements that succeeded before the failure, even when a rollback then undid
  // them. PostgreSQL reports 1 here as well, and `rolled_back` tells the two outcomes apart.
  EXPECT_EQ(later.count, 1u);
  // PostgreSQL ran the list in one transaction: nothing stayed.
  EXPECT_EQ(later.rolled_back, driver == Driver::Postgres);
  const std::string message =
      erd::apply_failure_message(later.count, plan.size(), *later.error, later.rolled_back);
  if (driver == Driver::MySQL) {
    // With a count of 1 the applied range runs from 1 to 1 and the failing statement is count + 1,
    // which is 2. The rollback wording leaves the range out, since nothing was kept.
    EXPECT_EQ(message.rfind("Statements 1\u20131 of 3 were applied; statement 2 failed: ", 0), 0u)
        << message;
  } else {
    EXPECT_EQ(message.rfind("Statement 2 failed, nothing was changed: ", 0), 0u) << message;
  }
  // A database that does not exist: nothing runs, statement 1 failed.
  const DdlRunResult none = erd::erd_apply_task(core, db + "_missing", plan, nullptr);
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.count, 0u);
}

INSTANTIATE_TEST_SUITE_P(Servers, DesignLive,
                         ::testing::Values("QUARN_TEST_MYSQL_URL", "QUARN_TEST_PG_URL"),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // suffixes. The choice rests on "PG" appearing in the variable's name,
                           // so another PostgreSQL entry needs it too.
                           return std::string(info.param).find("PG") != std::string::npos
                                      ? "Postgres"
                                      : "MariaDb";
                         });

}  // namespace
