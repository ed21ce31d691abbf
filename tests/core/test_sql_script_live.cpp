// A long script of the server's own run as Run All runs it: split into
// statements and run on a session, compared with what the PostgreSQL shell
// client makes of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/history.h"
#include "core/session/session.h"
#include "core/sql/split.h"
#include "core/url.h"
#include "session_test_support.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::session;
using Strings = std::vector<std::string>;

namespace {

// The script that both sides run, each under its own schema name.
constexpr const char* kScript = "/usr/share/postgresql/15/information_schema.sql";

// Replaces each occurrence from left to right and steps over the text just put in, so a
// replacement that contains the searched name is not replaced again. The searched text must not be
// empty, or the search would match at each step.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Holds one connection to the PostgreSQL server and the schemas the test creates there, and can
// list what a schema contains in a form that two schemas can share.
class PgScript : public quarn::test::SessionTest {
 protected:
  void SetUp() override {
    QUARN_REQUIRE_SERVER_URL(u, "QUARN_TEST_PG_URL");
    url = u;
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed) << parsed.error();
    config = parsed->config;
    auto made =
        connect_and_read_server_info(config, parsed->password, std::make_shared<HistoryStore>());
    ASSERT_TRUE(made) << made.error().text;
    core = *made;
  }
  void TearDown() override {
    // The core is still null when SetUp ended early, and then there is nothing to drop or close.
    // IF EXISTS covers a test that stopped before its schemas were created.
    if (core) {
      for (const std::string& schema : made) {
        (void)session_conn_for_database(*core, config.database,
                                        "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
      }
    }
    end_sessions();
    if (core) close_session(*core);
  }

  // What a schema holds, its own name written as S: relations with their
  // kind, functions with their arguments, domains, and the tables' rows.
  Strings contents(const std::string& schema) {
    // The cast turns the schema name into its id and raises an error when no such schema exists,
    // so a missing schema shows up as a failed query and not as an empty list.
    const std::string ns = "'" + schema + "'::regnamespace";
    const std::string sql =
        "SELECT 'rel ' || relkind::text || ' ' || relname FROM pg_class WHERE relnamespace = " +
        ns +
        " UNION ALL SELECT 'fn ' || proname || '(' || pg_get_function_identity_arguments(oid) || "
        "')' FROM pg_proc WHERE pronamespace = " +
        ns + " UNION ALL SELECT 'type ' || typtype::text || ' ' || typname FROM pg_type WHERE " +
        "typnamespace = " + ns + " ORDER BY 1";
    auto rows = session_conn_for_database(*core, config.database, sql);
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded here and the early return below keeps the missing rows from being read.
    EXPECT_TRUE(rows) << rows.error().text;
    Strings out;
    if (!rows) return out;
    for (const auto& r : rows->rows) out.push_back(replaced(r.at(0).value_or(""), schema, "S"));
    for (const char* table :
         {"sql_features", "sql_implementation_info", "sql_parts", "sql_sizing"}) {
      // Sorting the row hashes makes the result independent of the order in which rows are stored.
      // For an empty table string_agg gives NULL, which makes the whole text NULL and is listed as
      // none.
      auto n = session_conn_for_database(
          *core, config.database,
          "SELECT count(*) || ' ' || string_agg(md5(t::text), '' ORDER BY md5(t::text)) FROM " +
              schema + "." + table + " t");
      EXPECT_TRUE(n) << n.error().text;
      if (n) out.push_back(std::string(table) + " " + n->rows.at(0).at(0).value_or("none"));
    }
    return out;
  }

  std::string url;
  ConnectionConfig config;
  SessionCorePtr core;
  Strings made;
};

TEST_F(PgScript, TheServersInformationSchemaScriptMakesWhatPsqlMakes) {
  std::ifstream in(kScript, std::ios::binary);
  ASSERT_TRUE(in) << kScript << " is missing: the PostgreSQL 15 server package installs it";
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string ours = quarn::test::unique_name("isr");
  const std::string theirs = quarn::test::unique_name("isp");
  // Recorded before either schema exists, so TearDown drops both even when a later step fails.
  made = {ours, theirs};

  quarn::test::TempDir dir;
  const auto file = dir.path() / "script.sql";
  quarn::test::write_file(file, replaced(script, "information_schema", theirs));
  // With -X no personal start-up file changes the result. ON_ERROR_STOP makes psql leave with a
  // nonzero status at the first SQL error; without it a script with failed statements would still
  // exit with 0.
  const std::string command =
      "psql '" + url + "' -q -X -v ON_ERROR_STOP=1 -f '" + file.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  // As Run All runs a script: every statement in turn, stopping at an error.
  Strings statements;
  for (const sql::ScriptStatement& s :
       sql::script_statements(replaced(script, "information_schema", ours), Driver::Postgres)) {
    statements.push_back(s.sql);
  }
  auto s = open(core, config.database);
  ASSERT_TRUE(s) << s.error().text;
  RunOptions options;
  options.row_cap = 1000;
  options.confirmed = true;
  options.stop_on_error = true;
  RunStatePtr run = spawn_session_run(*s, statements, options);
  ASSERT_TRUE(quarn::test::wait_done(*run, std::chrono::seconds(240)));
  EXPECT_EQ(first_outcome_error(*run), std::nullopt);
  // One outcome for each statement shows that the run did not stop before the end.
  EXPECT_EQ(outcomes_snapshot(*run).size(), statements.size());

  const Strings got = contents(ours);
  EXPECT_EQ(got, contents(theirs));
  // Equal lists could still both lack something, so the number of views, whose relkind is v, is
  // checked as well.
  EXPECT_EQ(std::count_if(got.begin(), got.end(),
                          [](const std::string& line) { return line.starts_with("rel v "); }),
            65);
}

}  // namespace
