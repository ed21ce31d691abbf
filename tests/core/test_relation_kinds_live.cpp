// What a catalog label names, read from the test PostgreSQL and MariaDB
// servers by the session, and the kind completion offers it with: a view
// is offered as a view, not as a table, on both servers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/complete/engine.h"
#include "core/complete/schema.h"
#include "core/history.h"
#include "core/session/session.h"
#include "core/url.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::complete;

namespace {

// One server's share of the test. Names are written with "@" where the stem goes, and replaced()
// fills it in before use.
struct Server {
  const char* url_env;
  // Used for the completion calls alone; the connection takes its settings from the URL.
  Driver dialect;
  // Statements that make the relations, each named with the stem.
  std::vector<std::string> make;
  // Dependents come before the table they read, because PostgreSQL refuses to drop a table that a
  // view still uses.
  std::vector<std::string> drop;
  // The relations made, by name, with the kind each is offered with.
  std::map<std::string, CompletionKind> offered;
};

// Puts the stem in place of each "@". The search resumes after the inserted text, so a stem that
// held an "@" itself would not be replaced again without end. With stem "quarn_rk42", "@_view"
// becomes "quarn_rk42_view".
std::string replaced(std::string text, const std::string& stem) {
  for (size_t at = 0; (at = text.find("@", at)) != std::string::npos; at += stem.size()) {
    text.replace(at, 1, stem);
  }
  return text;
}

TEST(RelationKindsLive, EachRelationIsOfferedWithItsKind) {
  // The process id keeps test processes running at the same time on one machine from using each
  // other's relations.
  const std::string stem = "quarn_rk" + std::to_string(getpid());
  const Server servers[] = {
      {"QUARN_TEST_PG_URL",
       Driver::Postgres,
       {"CREATE TABLE @_plain (id int PRIMARY KEY, v int)",
        "CREATE VIEW @_view AS SELECT id, v FROM @_plain",
        "CREATE MATERIALIZED VIEW @_mat AS SELECT id FROM @_plain"},
       {"DROP MATERIALIZED VIEW IF EXISTS @_mat", "DROP VIEW IF EXISTS @_view",
        "DROP TABLE IF EXISTS @_plain"},
       {{"@_plain", CompletionKind::Table},
        {"@_view", CompletionKind::View},
        {"@_mat", CompletionKind::MaterializedView}}},
      {"QUARN_TEST_MYSQL_URL",
       Driver::MySQL,
       {"CREATE TABLE @_plain (id int PRIMARY KEY, v int)",
        "CREATE VIEW @_view AS SELECT id, v FROM @_plain", "CREATE SEQUENCE @_seq"},
       {"DROP SEQUENCE IF EXISTS @_seq", "DROP VIEW IF EXISTS @_view",
        "DROP TABLE IF EXISTS @_plain"},
       {{"@_plain", CompletionKind::Table},
        {"@_view", CompletionKind::View},
        {"@_seq", CompletionKind::Sequence}}},
  };
  for (const Server& s : servers) {
    SCOPED_TRACE(s.url_env);
    const char* env = std::getenv(s.url_env);
    const std::string url = env != nullptr ? env : "";
    // A missing variable fails the test rather than skipping it, and ends it before any later
    // server is tried.
    ASSERT_FALSE(url.empty()) << s.url_env << " is not set";
    std::vector<std::string> make, drop;
    for (const auto& m : s.make) make.push_back(replaced(m, stem));
    for (const auto& d : s.drop) drop.push_back(replaced(d, stem));
    // Clears relations left under the same stem, as a reused process id could meet them. IF EXISTS
    // lets this succeed when there are none; an empty string from run_sql means no error.
    ASSERT_EQ(quarn::test::run_sql(url, drop), "");
    ASSERT_EQ(quarn::test::run_sql(url, make), "");
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed) << parsed.error();
    auto made = session::connect_and_read_server_info(parsed->config, parsed->password,
                                                      std::make_shared<HistoryStore>());
    ASSERT_TRUE(made) << made.error().text;
    auto info = session::load_table_columns_and_keys(**made, parsed->config.database, true);
    ASSERT_TRUE(info) << info.error().text;
    // The model is built after the relations were made, so it can hold them; both completions
    // below read this one model.
    const SchemaModelPtr model = std::make_shared<const SchemaModel>(schema_model_from(**info));

    std::map<std::string, CompletionKind> offered;
    {
      CompletionDialectScope scope(s.dialect);
      const std::string text = "SELECT * FROM " + stem + "_";
      for (const auto& c : complete_sql(text, text.size(), model, {}).candidates) {
        // Other candidates are passed over, since the database may hold relations of its own.
        // Comparing whole maps then catches a relation that is missing, one that is unexpected and
        // one with the wrong kind.
        if (c.label.rfind(stem, 0) == 0) offered[c.label] = static_cast<CompletionKind>(c.kind);
      }
    }
    std::map<std::string, CompletionKind> wanted;
    for (const auto& [name, kind] : s.offered) wanted[replaced(name, stem)] = kind;
    EXPECT_EQ(offered, wanted);
    // A column after the view's name comes from the view.
    {
      CompletionDialectScope scope(s.dialect);
      // There is no FROM clause here, so the qualifier before the dot is all that names the view.
      // Its column "v" must be offered as a column, not merely as a matching label.
      const std::string text = "SELECT " + stem + "_view.";
      bool v = false;
      for (const auto& c : complete_sql(text, text.size(), model, {}).candidates) {
        v |= c.label == "v" && c.kind == static_cast<uint8_t>(CompletionKind::Column);
      }
      EXPECT_TRUE(v);
    }
    // The session is closed first, so the drops do not run beside a connection this test still
    // holds open.
    session::close_session(**made);
    EXPECT_EQ(quarn::test::run_sql(url, drop), "");
  }
}

}  // namespace
