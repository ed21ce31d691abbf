// Dumps written by the servers' own dump programs, restored through a session
// (the editor's Run All: split, then run statement by statement) and by the
// servers' own clients into fresh databases; the two restores must dump the
// same schema and the same rows.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/history.h"
#include "core/records/connection.h"
#include "core/result.h"
#include "core/session/session.h"
#include "core/sql/split.h"
#include "core/url.h"
#include "session_test_support.h"
#include "support/test_support.h"

namespace {

using namespace quarn::core;
using namespace quarn::core::session;
using quarn::test::read_file;
using quarn::test::TempDir;
using quarn::test::wait_done;

// Runs a shell command; its status and its standard output. Standard error
// is kept in a file so a failure can show it.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// popen hands the line to the shell, so a command may hold its own quotes and redirections. The
// error redirection is appended at the end and writes the same stderr.txt in `scratch` on every
// call, so the text has to be read into `err` before the next call replaces it.
Ran sh(const std::string& command, const std::filesystem::path& scratch) {
  const std::filesystem::path err = scratch / "stderr.txt";
  Ran r;
  FILE* p = popen((command + " 2>" + err.string()).c_str(), "r");
  // Without a pipe the status stays -1, so a caller that expects 0 fails here as it does for a
  // command that ran badly.
  if (p == nullptr) return r;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The output has been read to its end by now, so the child can't be stuck on a full pipe while
  // pclose waits for it. A command ended by a signal has no exit status and gives -1.
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = read_file(err);
  return r;
}

// Only digits and an underscore, such as 4711_90210, so the database names built from it need no
// quoting in SQL or in the shell. The process id and the random part keep runs on the same server
// apart.
std::string suffix() {
  std::random_device rd;
  return std::to_string(getpid()) + "_" + std::to_string(rd() % 100000);
}

class DumpRoundTrip : public quarn::test::SessionTest {
 protected:
  // Restores a dump through a session on `database`: every statement of the
  // script, in order, as the editor's Run All sends them. Gives the failures.
  std::vector<std::string> restore_through_session(ConnectionConfig config,
                                                   const std::string& password,
                                                   const std::string& database,
                                                   const std::string& script);
};

// An empty result means that every check passed. A failed connect or open returns at once with
// that one entry; later problems are collected, so one call can report many. `config` is a copy,
// and the changes below don't reach the caller, who still uses its own for the dump programs.
std::vector<std::string> DumpRoundTrip::restore_through_session(ConnectionConfig config,
                                                                const std::string& password,
                                                                const std::string& database,
                                                                const std::string& script) {
  config.database = database;
  // The dump creates objects and writes rows, so both guards are switched off whatever the
  // connection URL said.
  config.safe_mode = false;
  config.read_only = false;
  config.environment = Environment::Local;
  auto history = std::make_shared<HistoryStore>();
  auto core = connect_and_read_server_info(config, password, history);
  if (!core) return {"connect: " + core.error().text};
  std::vector<std::string> failures;
  {
    // The block ends the session, and the local variables for it and its run, before close_session
    // closes the core they were opened from.
    auto session = open_session(*core);
    if (!session) return {"open: " + session.error().text};
    sessions.push_back(*session);
    std::vector<std::string> statements;
    // The split follows the driver's own rules: a semicolon inside a string, a comment or a
    // routine body must not end a statement.
    for (const sql::ScriptStatement& s : sql::script_statements(script, config.driver)) {
      statements.push_back(s.sql);
    }
    // A splitter that swallowed most of the dump into a few long statements would show up here.
    // The run still goes ahead, so its errors are reported as well.
    if (statements.size() < 10) failures.push_back("only " + std::to_string(statements.size()));
    RunStatePtr run = spawn_session_run(*session, statements, RunOptions{});
    // After a timeout the checks go on with the outcomes that exist at that moment.
    if (!wait_done(*run, std::chrono::seconds(120))) failures.push_back("the run did not end");
    if (auto note = run_note(*run)) failures.push_back("note: " + *note);
    const auto outcomes = outcomes_snapshot(*run);
    // A run that stops early has no outcome for the statements it didn't reach, and the loop over
    // outcomes below can't show those. The count does.
    if (outcomes.size() != statements.size()) {
      failures.push_back(std::to_string(outcomes.size()) + " outcomes for " +
                         std::to_string(statements.size()) + " statements");
    }
    for (const auto& o : outcomes) {
      if (auto e = outcome_error(*o)) failures.push_back(o->sql + "\n  -> " + *e);
    }
    end_sessions();
  }
  close_session(**core);
  return failures;
}

// ---- PostgreSQL --------------------------------------------------------------

TEST_F(DumpRoundTrip, PostgresInsertsDumpRestoresLikePsql) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  auto parsed = parse_connection_url(url);
  ASSERT_TRUE(parsed) << parsed.error();
  const ConnectionConfig& c = parsed->config;
  TempDir dir;
  // The client programs started by sh() inherit the environment, which keeps the password out of
  // the command line and stops them from prompting for it.
  setenv("PGPASSWORD", parsed->password.c_str(), 1);
  setenv("PGSSLMODE", "prefer", 1);
  const std::string conn = "-h " + c.host + " -p " + std::to_string(c.port) + " -U " + c.user + " ";
  // With ON_ERROR_STOP psql ends with a nonzero status at the first failed statement of a file;
  // without it a broken restore would still give 0 and pass the status checks. -X leaves out the
  // user's psqlrc, which could change the output or settings.
  const std::string psql = "psql -X -q -v ON_ERROR_STOP=1 " + conn;
  const std::string s = suffix();
  // `src` is built from the schema below and dumped, `ours` gets that dump through the session,
  // and `theirs` gets it through psql.
  const std::string src = "quarn_rt_src_" + s, ours = "quarn_rt_ours_" + s,
                    theirs = "quarn_rt_psql_" + s;
  for (const std::string& db : {src, ours, theirs}) {
    // psql has to be connected to some database to create another, so this goes through the one
    // named in the URL.
    Ran made = sh(psql + "-d " + c.database + " -c 'CREATE DATABASE " + db + "'", dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
  }
  // A failed ASSERT returns from the test, and the destructor then still drops the databases.
  // `drop` is declared after the TempDir and so is destroyed before it, while sh() can still write
  // its stderr.txt there. The DROP runs from `maint` because a database can't be dropped by a
  // session connected to it.
  struct Drop {
    std::string psql, maint;
    std::vector<std::string> dbs;
    std::filesystem::path dir;
    ~Drop() {
      for (const auto& d : dbs)
        sh(psql + "-d " + maint + " -c 'DROP DATABASE IF EXISTS " + d + "'", dir);
    }
  } drop{psql, c.database, {src, ours, theirs}, dir.path()};

  // Semicolons, comment marks, dollar signs and a WITH clause appear here as plain data or inside
  // function bodies, where a splitter could take them for syntax. The rows go in before tr_touch
  // exists, so 'x; y' is stored without the extra semicolon the trigger would add.
  const std::string schema = R"sql(
CREATE TABLE t6 (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, note text NOT NULL DEFAULT 'a;b',
                 amount numeric(10,2) CHECK (amount >= 0)) WITH (fillfactor = 70, autovacuum_enabled = false);
COMMENT ON TABLE t6 IS 'it''s; a table';
CREATE TABLE t7 (a int, b text) WITH (fillfactor = 50);
INSERT INTO t6 (note, amount) OVERRIDING SYSTEM VALUE VALUES ('x; y', 1.5), (E'line\none', 2), ('$$ -- not a comment', 3);
INSERT INTO t7 VALUES (1, 'WITH (fillfactor = 70)'), (2, E'\\restrict not a command');
CREATE VIEW v_union AS
  SELECT id, note FROM t6
  UNION
  SELECT a, b FROM t7;
CREATE VIEW v_barrier WITH (security_barrier) AS SELECT a FROM t7 WHERE a > 0;
CREATE FUNCTION f_total(p int) RETURNS numeric LANGUAGE plpgsql AS $body$
BEGIN
  -- a comment; with a semicolon
  RETURN (SELECT coalesce(sum(amount), 0) FROM t6 WHERE id <= p);
END;
$body$;
CREATE FUNCTION f_touch() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  NEW.note := NEW.note || ';';
  RETURN NEW;
END;
$$;
CREATE TRIGGER tr_touch BEFORE INSERT ON t6 FOR EACH ROW EXECUTE FUNCTION f_touch();
GRANT SELECT ON t6 TO pg_monitor WITH GRANT OPTION;
GRANT SELECT (a), UPDATE (b) ON t7 TO pg_read_all_data;
)sql";
  const auto schema_file = dir.path() / "schema.sql";
  quarn::test::write_file(schema_file, schema);
  Ran built = sh(psql + "-d " + src + " -f " + schema_file.string(), dir.path());
  ASSERT_EQ(built.status, 0) << built.err;

  const auto dump_file = dir.path() / "dump.sql";
  // By default pg_dump writes rows as COPY blocks whose data lines are no SQL statements;
  // --inserts gives statements that the session can run one by one.
  Ran dumped =
      sh("pg_dump " + conn + "--inserts -d " + src + " -f " + dump_file.string(), dir.path());
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  const std::string dump = read_file(dump_file);
  ASSERT_NE(dump.find("fillfactor"), std::string::npos);

  const std::vector<std::string> failures =
      restore_through_session(c, parsed->password, ours, dump);
  // ADD_FAILURE doesn't end the test, so every failed statement is listed and the comparison with
  // psql's restore still takes place.
  for (const auto& f : failures) ADD_FAILURE() << f;
  Ran theirs_restored = sh(psql + "-d " + theirs + " -f " + dump_file.string(), dir.path());
  ASSERT_EQ(theirs_restored.status, 0) << theirs_restored.err;

  // The shell client's \restrict lines carry a fresh key in every dump.
  const std::regex restrict_line(R"(^\\(un)?restrict .*$)", std::regex::multiline);
  // Schema and rows are compared in separate passes, so a failure tells which of them differs.
  // Without -f the dump goes to standard output, where sh() collects it.
  for (const char* what : {"--schema-only", "--data-only --inserts"}) {
    Ran a = sh("pg_dump " + conn + what + " -d " + ours, dir.path());
    Ran b = sh("pg_dump " + conn + what + " -d " + theirs, dir.path());
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string got = std::regex_replace(a.out, restrict_line, "");
    const std::string want = std::regex_replace(b.out, restrict_line, "");
    EXPECT_EQ(got, want) << what;
    if (std::string(what) == "--schema-only") {
      // Equal dumps alone would also pass if both restores had lost the same clause, so two of
      // them are looked for by their text. pg_dump quotes the option's value, hence '70' where the
      // schema has 70.
      EXPECT_NE(got.find("fillfactor='70'"), std::string::npos) << got;
      EXPECT_NE(got.find("WITH GRANT OPTION"), std::string::npos) << got;
    }
  }
}

// ---- MariaDB -------------------------------------------------------------------

TEST_F(DumpRoundTrip, MariaDbRoutinesTriggersEventsDumpRestoresLikeTheClient) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
  auto parsed = parse_connection_url(url);
  ASSERT_TRUE(parsed) << parsed.error();
  const ConnectionConfig& c = parsed->config;
  TempDir dir;
  setenv("MYSQL_PWD", parsed->password.c_str(), 1);
  // --no-defaults counts only as the first option, so `conn` begins with it and has to follow the
  // program name directly.
  const std::string conn = " --no-defaults -h " + c.host + " -P " + std::to_string(c.port) +
                           " -u " + c.user + " --ssl --ssl-verify-server-cert=0 ";
  const std::string client = "mariadb" + conn;
  const std::string s = suffix();
  const std::string src = "quarn_rt_src_" + s, ours = "quarn_rt_ours_" + s,
                    theirs = "quarn_rt_cli_" + s;
  for (const std::string& db : {src, ours, theirs}) {
    Ran made = sh(client + "-e 'CREATE DATABASE " + db + "'", dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
  }
  // The same guard as in the PostgreSQL test, except that this client can drop a database without
  // being connected to another one.
  struct Drop {
    std::string client;
    std::vector<std::string> dbs;
    std::filesystem::path dir;
    ~Drop() {
      for (const auto& d : dbs) sh(client + "-e 'DROP DATABASE IF EXISTS " + d + "'", dir);
    }
  } drop{client, {src, ours, theirs}, dir.path()};

  // Rows hold text that looks like a DELIMITER line, a comment or a versioned comment, and the
  // routine bodies hold semicolons of their own. DELIMITER is a command of the client, not of the
  // server. The event is created DISABLED, so it can't delete rows between the two dumps. As
  // above, the rows go in before the trigger that would change `note`.
  const std::string schema = R"sql(
CREATE TABLE t6 (id int AUTO_INCREMENT PRIMARY KEY, note varchar(200) NOT NULL DEFAULT 'a;b',
                 amount decimal(10,2), bits BIT(8)) ENGINE=InnoDB ROW_FORMAT=DYNAMIC COMMENT='it''s; a table';
CREATE TABLE t7 (a int, b text) ENGINE=MyISAM;
INSERT INTO t6 (note, amount, bits) VALUES ('x; y', 1.5, b'101'), ('line\none', 2, NULL), ('-- not a comment', 3, b'11111111'), ('back\\slash ''q''', 4, 0);
INSERT INTO t7 VALUES (1, 'DELIMITER ;;'), (2, '/*!50000 not code */');
CREATE VIEW v_union AS SELECT id, note FROM t6 UNION SELECT a, b FROM t7;
DELIMITER ;;
CREATE PROCEDURE p_add(IN n INT)
BEGIN
  -- a comment; with a semicolon
  INSERT INTO t7 VALUES (n, 'added;');
  SELECT COUNT(*) FROM t7;
END;;
CREATE FUNCTION f_twice(n INT) RETURNS INT DETERMINISTIC
BEGIN
  DECLARE r INT DEFAULT 0;
  SET r = n * 2;
  RETURN r;
END;;
CREATE TRIGGER tr_note BEFORE INSERT ON t6 FOR EACH ROW
BEGIN
  SET NEW.note = CONCAT(NEW.note, ';');
END;;
CREATE EVENT ev_tidy ON SCHEDULE EVERY 1 DAY STARTS '2030-01-01 00:00:00' DISABLE DO
BEGIN
  DELETE FROM t7 WHERE a < 0;
END;;
DELIMITER ;
)sql";
  const auto schema_file = dir.path() / "schema.sql";
  quarn::test::write_file(schema_file, schema);
  // Fed from standard input the client works in batch mode and stops at the first error with a
  // nonzero status, which the next check relies on.
  Ran built = sh(client + src + " < " + schema_file.string(), dir.path());
  ASSERT_EQ(built.status, 0) << built.err;

  const auto dump_file = dir.path() / "dump.sql";
  // Routines and events are left out of a dump unless they are asked for.
  Ran dumped = sh(
      "mariadb-dump" + conn + "--routines --triggers --events " + src + " > " + dump_file.string(),
      dir.path());
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  const std::string dump = read_file(dump_file);
  // Without these lines the dump wouldn't put the splitter's handling of DELIMITER to the test.
  ASSERT_NE(dump.find("DELIMITER ;;"), std::string::npos);

  const std::vector<std::string> failures =
      restore_through_session(c, parsed->password, ours, dump);
  for (const auto& f : failures) ADD_FAILURE() << f;
  Ran theirs_restored = sh(client + theirs + " < " + dump_file.string(), dir.path());
  ASSERT_EQ(theirs_restored.status, 0) << theirs_restored.err;

  for (const char* what : {"--no-data --routines --triggers --events", "--no-create-info"}) {
    // The comments at the head and end of a dump name the database and the time, which differ
    // between `ours` and `theirs`; they are left out so that the outputs can be compared as they
    // are.
    Ran a = sh("mariadb-dump" + conn + "--skip-comments --skip-dump-date " + what + " " + ours,
               dir.path());
    Ran b = sh("mariadb-dump" + conn + "--skip-comments --skip-dump-date " + what + " " + theirs,
               dir.path());
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out) << what;
    if (std::string(what).starts_with("--no-data")) {
      for (const char* part : {"ROW_FORMAT=DYNAMIC", "PROCEDURE `p_add`", "FUNCTION `f_twice`",
                               "TRIGGER tr_note", "EVENT `ev_tidy`", "VIEW `v_union`"}) {
        // Looking in one dump is enough, as the line above has compared it with the other. The
        // trigger is sought without backticks, the way the schema wrote its name.
        EXPECT_NE(a.out.find(part), std::string::npos) << part << "\n" << a.out;
      }
    }
  }
}

}  // namespace
