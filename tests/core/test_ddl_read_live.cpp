// Tables read back from the test MariaDB and PostgreSQL catalogs: every
// property survives the read, the statements written from a read
// definition change nothing or make an equal table, and statement lists
// stop at their first failure.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/ddl/dialect.h"
#include "core/ddl/edit.h"
#include "core/ddl/mysql.h"
#include "core/ddl/postgres_ddl.h"
#include "core/driver/driver.h"
#include "core/driver/mysql_pool.h"
#include "core/history.h"
#include "core/session/ddl_read.h"
#include "core/session/session.h"
#include "core/sql/quote.h"
#include "core/url.h"
#include "session_test_support.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::session;
using ddl::ColumnDefault;
using Strings = std::vector<std::string>;

namespace {

using quarn::test::unique_name;

// The definition with what a read in another place changes taken out: ids,
// the schema and the loaded names.
ddl::TableDef comparable(ddl::TableDef t) {
  // The definition comes in by value, so the caller's own stays whole. The table's name is kept: a
  // test that reads its copy under another name has to set it back before comparing.
  t.schema.clear();
  t.loaded_name.reset();
  for (auto& c : t.columns) c.id = 0, c.loaded_name.reset();
  for (auto& i : t.indexes) i.id = 0, i.loaded_name.reset();
  for (auto& f : t.foreign_keys) f.id = 0, f.loaded_name.reset();
  return t;
}

// Gives a pointer into t, or null when no column has exactly this name. It holds only as long as t
// lives and its columns aren't replaced, so don't pass a temporary definition.
const ddl::ColumnDef* column(const ddl::TableDef& t, std::string_view name) {
  for (const auto& c : t.columns) {
    if (c.name == name) return &c;
  }
  return nullptr;
}
// Works like column() for indexes, with the same limits on how long the pointer holds.
const ddl::IndexDef* index(const ddl::TableDef& t, std::string_view name) {
  for (const auto& i : t.indexes) {
    if (i.name == name) return &i;
  }
  return nullptr;
}

// A shell command's status and standard output; standard error goes to a
// file of the scratch folder so a failure can show it.
struct Ran {
  // Stays -1 when the command couldn't be started or was ended by a signal, so a test for 0
  // catches both.
  int status = -1;
  std::string out;
  std::string err;
};

Ran sh(const std::string& command, const std::filesystem::path& scratch) {
  // Each call writes the same file again, so the text has to be copied into the result before the
  // next command runs.
  const std::filesystem::path err = scratch / "stderr.txt";
  Ran r;
  // popen hands back standard output only. The redirection is put after the command text, so it
  // covers a single command, and the path isn't quoted for the shell.
  FILE* p = popen((command + " 2>" + err.string()).c_str(), "r");
  if (p == nullptr) return r;
  char buf[65536];
  // With an item size of 1, fread returns the number of bytes read. The last, shorter block is
  // then added by its true length, and zero bytes in the output survive.
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose waits for the command to end. It comes after the output is read to its end, and before
  // the error file is read, which is complete only then.
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = quarn::test::read_file(err);
  return r;
}

// Holds the connection that the tests of both servers share. A fixture calls connect() first in
// its SetUp and end() last in its TearDown, and between the two uses exec() for set-up statements,
// which go past the sessions under test.
class LiveBase : public quarn::test::SessionTest {
 protected:
  // Skips and failed assertions leave only this function, not the SetUp that called it. The caller
  // therefore has to look at core afterwards, which stays null when no connection was made.
  void connect(const char* env) {
    const char* url = std::getenv(env);
    // An empty variable counts as unset, so the tests are skipped instead of failing on an empty
    // URL.
    if (!url || !*url) GTEST_SKIP() << env << " is not set";
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed) << parsed.error();
    config = parsed->config;
    // The tests work with safe mode off. The one that needs it on sets it in its own copy of the
    // config.
    config.safe_mode = false;
    password = parsed->password;
    auto made = connect_and_read_server_info(config, password, std::make_shared<HistoryStore>());
    ASSERT_TRUE(made) << made.error().text;
    core = *made;
    // caller is the session handed to load_table_definition. Each load gives back a session of its
    // own, in which the statements of that table then run.
    auto s = open(core);
    ASSERT_TRUE(s) << s.error().text;
    caller = *s;
  }
  // A failed assertion ends exec() but not the test that called it. The failure is recorded and
  // the test goes on, so a later error may be just a result of this one.
  void exec(const std::string& db, const std::string& sql) {
    auto conn = core->pool().borrow(db);
    ASSERT_TRUE(conn) << conn.error().text;
    auto done = (*conn)->execute(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().text;
  }
  // The order matters: the sessions go first, then caller, and the core they use is closed last.
  // After a skipped connect() there is no core to close.
  void end() {
    end_sessions();
    caller.reset();
    if (core) close_session(*core);
  }

  // The password is kept apart from the config, so whatever makes a connection needs both.
  ConnectionConfig config;
  std::string password;
  SessionCorePtr core;
  SessionPtr caller;
};

// Gives each test two databases of its own, each with a table parent that has a two-column key. A
// table that refers to parent can so be made again in the second database without a change to its
// text.
class MariaRead : public LiveBase {
 protected:
  void SetUp() override {
    connect("QUARN_TEST_MYSQL_URL");
    // connect() comes back the same way after a skip or a failure. Without this line the set-up
    // would go on with a null core.
    if (!core) return;
    // The flavor comes from the live server's version text, so the statements are written for the
    // server that runs them.
    flavor = ddl::parse_server_flavor(core->server_version);
    for (std::string* db : {&db_a, &db_b}) {
      *db = unique_name("ddl");
      // This runs with no database chosen, since the new one isn't there yet. The name is stored
      // before the statement, so TearDown can drop the database even if a later step fails.
      exec("", "CREATE DATABASE " + sql::quote_mysql_ident(*db));
      exec(*db, "CREATE TABLE parent (a INT NOT NULL, b INT NOT NULL, PRIMARY KEY (a, b))");
    }
  }
  // The databases have to go before end(), because exec() needs the core that end() closes.
  void TearDown() override {
    if (core) {
      for (const std::string& db : {db_a, db_b}) {
        // A name is still empty when the set-up stopped before reaching it.
        if (!db.empty()) exec("", "DROP DATABASE IF EXISTS " + sql::quote_mysql_ident(db));
      }
    }
    end();
  }
  // Asks the catalog over a connection that isn't the tested session's, so it shows what the
  // server has kept. A failed query is reported and gives false.
  bool table_exists(const std::string& db, const std::string& table) {
    auto rows = session_conn_for_database(
        *core, db,
        "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
            sql::sql_string_literal(db) + " AND TABLE_NAME = " + sql::sql_string_literal(table));
    EXPECT_TRUE(rows) << rows.error().text;
    return rows && text_rows_cell_u64(*rows, 0, 0) > 0;
  }

  ddl::ServerFlavor flavor;
  std::string db_a, db_b;
};

// Goes the full way round: make a table, read it, compare it with itself, write it out, make it in
// the second database and read that one as well. Values with quotes, such as it''s, go through
// both the reading and the writing of literals.
TEST_F(MariaRead, EveryPropertyReadsBackAndRewritesToNothingOrAnEqualTable) {
  // An IGNORED index, used in the table below, needs MariaDB 10.6, so an older test server fails
  // here with its version shown.
  ASSERT_TRUE(ddl::version_at_least(flavor, 10, 6, 0)) << core->server_version;
  exec(db_a,
       "CREATE TABLE t ("
       " id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,"
       " kind ENUM('a','it''s') NOT NULL DEFAULT 'it''s',"
       " changed TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,"
       " pa INT NOT NULL, pb INT NOT NULL,"
       " name VARCHAR(40) NOT NULL DEFAULT 'x''y',"
       " twice BIGINT AS (id * 2) VIRTUAL,"
       " KEY idx_name (name(10)),"
       " KEY idx_hidden (pb) IGNORED,"
       " CONSTRAINT fk_parent FOREIGN KEY (pa, pb) REFERENCES parent (a, b) ON DELETE CASCADE"
       ") ENGINE=InnoDB COMMENT='kept'");

  auto loaded = load_table_definition(caller, db_a, "t");
  ASSERT_TRUE(loaded) << loaded.error();
  // The load opened this session. Put in the list, it is there for end_sessions() to deal with
  // before the core is closed.
  sessions.push_back(loaded->session);
  ASSERT_TRUE(loaded->structure.table.has_value());
  EXPECT_FALSE(loaded->structure.missing);
  EXPECT_NE(loaded->schema, nullptr);
  const ddl::ServerChoices& choices = loaded->structure.choices;
  EXPECT_FALSE(choices.charsets.empty());
  EXPECT_FALSE(choices.collations.empty());
  EXPECT_FALSE(choices.engines.empty());
  EXPECT_FALSE(choices.default_charset.empty());
  EXPECT_EQ(choices.flavor, flavor);
  // t refers into loaded, so loaded must stay as it is for the rest of the test.
  const ddl::TableDef& t = *loaded->structure.table;
  EXPECT_EQ(t.engine, "InnoDB");
  EXPECT_EQ(t.comment, "kept");

  const ddl::ColumnDef* id = column(t, "id");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->type.name, "BIGINT");
  EXPECT_TRUE(id->type.unsigned_);
  EXPECT_TRUE(id->auto_increment);
  const ddl::ColumnDef* kind = column(t, "kind");
  ASSERT_NE(kind, nullptr);
  // The values are held without SQL quoting: 'it''s' in the statement is it's here, and the
  // default has to match it in the same form.
  EXPECT_EQ(kind->type.values, (Strings{"a", "it's"}));
  EXPECT_EQ(kind->default_, ColumnDefault::literal("it's"));
  const ddl::ColumnDef* changed = column(t, "changed");
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->default_, ColumnDefault::current_timestamp());
  EXPECT_TRUE(changed->on_update_current_timestamp);
  const ddl::ColumnDef* name = column(t, "name");
  ASSERT_NE(name, nullptr);
  // The statement's 'x''y' is the four-character SQL form of x'y, and the definition holds the
  // plain text.
  EXPECT_EQ(name->default_, ColumnDefault::literal("x'y"));
  const ddl::ColumnDef* twice = column(t, "twice");
  ASSERT_NE(twice, nullptr);
  ASSERT_TRUE(twice->generated.has_value());
  EXPECT_FALSE(twice->generated->stored);
  // The server gives the expression back in its own spelling, so the test looks only for the
  // column it uses.
  EXPECT_NE(twice->generated->expression.find("id"), std::string::npos);

  const ddl::IndexDef* pk = index(t, "PRIMARY");
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(pk->kind, ddl::IndexKind::Primary);
  const ddl::IndexDef* prefix = index(t, "idx_name");
  ASSERT_NE(prefix, nullptr);
  ASSERT_EQ(prefix->parts.size(), 1u);
  EXPECT_EQ(prefix->parts[0].length, std::optional<uint32_t>(10));
  const ddl::IndexDef* hidden = index(t, "idx_hidden");
  ASSERT_NE(hidden, nullptr);
  // MariaDB's IGNORED reads as an index that isn't visible.
  EXPECT_FALSE(hidden->visible);

  ASSERT_EQ(t.foreign_keys.size(), 1u);
  const ddl::ForeignKeyDef& fk = t.foreign_keys[0];
  EXPECT_EQ(fk.name, "fk_parent");
  EXPECT_EQ(fk.columns, (Strings{"pa", "pb"}));
  EXPECT_EQ(fk.ref_columns, (Strings{"a", "b"}));
  EXPECT_EQ(fk.ref_table, "parent");
  // The parent is in the same database, so no schema is stored. That is what lets the copy below
  // refer to the parent of its own database.
  EXPECT_EQ(fk.ref_schema, "");
  EXPECT_EQ(fk.on_delete, "CASCADE");

  // Compared with itself the definition must give no statements. Otherwise opening a table and
  // saving it unchanged would alter it.
  EXPECT_EQ(ddl::mysql_alter_sql(t, t, flavor), Strings{});

  // The same table made in the other database from the read definition.
  ddl::TableDef copy = t;
  // To be made anew, the copy needs its new schema and no loaded name, because no table of that
  // database stands behind it yet.
  copy.schema = db_b;
  copy.loaded_name.reset();
  const std::string create = ddl::mysql_create_table_sql(copy, flavor);
  auto in_b = open(core, db_b);
  ASSERT_TRUE(in_b) << in_b.error().text;
  const DdlRunResult ran = run_ddl_statements(*in_b, {create});
  // A count of 1 with no error means that the single CREATE ran.
  ASSERT_EQ(ran, (DdlRunResult{1, std::nullopt})) << create << "\n" << ran.error.value_or("");
  auto again = load_table_definition(caller, db_b, "t");
  ASSERT_TRUE(again) << again.error();
  sessions.push_back(again->session);
  ASSERT_TRUE(again->structure.table.has_value());
  // The two reads have different ids, schemas and loaded names, so both sides go through
  // comparable().
  EXPECT_EQ(comparable(*again->structure.table), comparable(t)) << create;
}

// A table's JSON columns, checks and the rest read into its definition and
// written again: in another database the server shows the same CREATE TABLE,
// and a JSON column or a checked one the designer changes keeps its check.
TEST_F(MariaRead, TheReadTableIsMadeAgainAsTheServerHasIt) {
  // The checks come in four forms: implied by JSON, on a text column, on a number column, and
  // named on the table. They stand beside a stored generated column, fractional seconds and a
  // column charset, which have to come through as well.
  const std::string table_sql =
      "CREATE TABLE t ("
      " id INT NOT NULL AUTO_INCREMENT,"
      " doc JSON,"
      " strict_doc JSON NOT NULL DEFAULT '{}' COMMENT 'kept',"
      " k LONGTEXT CHECK (k <> 'x'),"
      " n INT DEFAULT 1 CHECK (n > 0),"
      " pa INT NOT NULL, pb INT NOT NULL,"
      " code VARCHAR(20) CHARACTER SET ascii,"
      " twice INT AS (n * 2) STORED,"
      " made DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),"
      " PRIMARY KEY (id), UNIQUE KEY code_key (code), KEY pair (pa, pb),"
      " CONSTRAINT two CHECK (n < pa + 100),"
      " CONSTRAINT fk_parent FOREIGN KEY (pa, pb) REFERENCES parent (a, b) ON DELETE CASCADE"
      ") ENGINE=InnoDB COMMENT='round trip'";
  exec(db_a, table_sql);
  // SHOW CREATE TABLE returns the table's name and then its text, hence cell 1. The table is
  // called t in both databases, so the two texts can be compared as they are.
  const auto shown = [&](const std::string& db) {
    auto rows = session_conn_for_database(*core, db, "SHOW CREATE TABLE t");
    EXPECT_TRUE(rows) << rows.error().text;
    return rows && !rows->rows.empty() ? rows->rows[0][1].value_or("") : std::string();
  };
  const std::string want = shown(db_a);
  // Makes sure that the server's text does show the checks. Without this the equality below would
  // also hold for two tables that had both lost them.
  for (const char* kept : {"CHECK (json_valid(`doc`))", "CHECK (json_valid(`strict_doc`))",
                           "CHECK (`k` <> 'x')", "CHECK (`n` > 0)", "CONSTRAINT `two` CHECK"}) {
    EXPECT_NE(want.find(kept), std::string::npos) << kept << "\n" << want;
  }

  auto loaded = load_table_definition(caller, db_a, "t");
  ASSERT_TRUE(loaded) << loaded.error();
  sessions.push_back(loaded->session);
  ASSERT_TRUE(loaded->structure.table.has_value());
  const ddl::TableDef& t = *loaded->structure.table;
  ASSERT_NE(column(t, "doc"), nullptr);
  EXPECT_EQ(column(t, "doc")->type.name, "JSON");
  EXPECT_EQ(column(t, "k")->type.name, "LONGTEXT");
  EXPECT_EQ(column(t, "k")->check, "`k` <> 'x'");
  // The name two and the clause come from the server, which has put backticks around the columns
  // of n < pa + 100.
  EXPECT_EQ(t.checks, (std::vector<ddl::CheckDef>{{"two", "`n` < `pa` + 100"}}));
  EXPECT_EQ(ddl::mysql_alter_sql(t, t, flavor), Strings{});

  ddl::TableDef copy = t;
  copy.schema = db_b;
  copy.loaded_name.reset();
  const std::string create = ddl::mysql_create_table_sql(copy, flavor);
  auto in_b = open(core, db_b);
  ASSERT_TRUE(in_b) << in_b.error().text;
  const DdlRunResult ran = run_ddl_statements(*in_b, {create});
  ASSERT_EQ(ran, (DdlRunResult{1, std::nullopt})) << create << "\n" << ran.error.value_or("");
  // The server's own text is compared, not the reader's definition, so a property that the reader
  // doesn't know at all shows here too.
  EXPECT_EQ(shown(db_b), want) << create;

  // Columns the designer writes again keep their checks.
  ddl::TableDef edited = t;
  for (ddl::ColumnDef& c : edited.columns) {
    // Only the comment changes, yet MariaDB needs the whole column definition again for that. A
    // check left out of it would be lost.
    if (c.name == "doc" || c.name == "k") c.comment = "changed";
  }
  const Strings statements = ddl::mysql_alter_sql(t, edited, flavor);
  ASSERT_FALSE(statements.empty());
  // Only the error is compared, since the number of statements for two changed columns isn't what
  // is tested.
  EXPECT_EQ(run_ddl_statements(loaded->session, statements).error, std::nullopt)
      << testing::PrintToString(statements);
  const std::string after = shown(db_a);
  // For the JSON column the server has to put json_valid back by itself, as the definition holds
  // no check for it.
  EXPECT_NE(after.find("COMMENT 'changed' CHECK (json_valid(`doc`))"), std::string::npos) << after;
  EXPECT_NE(after.find("COMMENT 'changed' CHECK (`k` <> 'x')"), std::string::npos) << after;
}

TEST_F(MariaRead, WithoutATableOnlyTheChoicesAndAMissingTableIsNoTable) {
  // Without a table name the load still opens a session and reads the server's choices, which is
  // what a new table needs.
  auto fresh = load_table_definition(caller, db_a, std::nullopt);
  ASSERT_TRUE(fresh) << fresh.error();
  sessions.push_back(fresh->session);
  EXPECT_FALSE(fresh->structure.table.has_value());
  // Nothing was asked for, so nothing is missing. The flag is set only when a name was given and
  // not found.
  EXPECT_FALSE(fresh->structure.missing);
  EXPECT_FALSE(fresh->structure.choices.collations.empty());
  EXPECT_EQ(fresh->session->database(), db_a);

  // A quote in the name reaches the catalog as a literal, not as SQL.
  auto missing = load_table_definition(caller, db_a, "no' OR '1'='1");
  // A table that isn't there is no error of the load: it succeeds with missing set and no table.
  ASSERT_TRUE(missing) << missing.error();
  sessions.push_back(missing->session);
  EXPECT_FALSE(missing->structure.table.has_value());
  EXPECT_TRUE(missing->structure.missing);

  // In SQL the backtick of the name is doubled, while the load below takes the bare name o'ne`il
  // and does its own quoting.
  exec(db_a, "CREATE TABLE `o'ne``il` (id INT PRIMARY KEY)");
  auto quoted = load_table_definition(caller, db_a, "o'ne`il");
  ASSERT_TRUE(quoted) << quoted.error();
  sessions.push_back(quoted->session);
  ASSERT_TRUE(quoted->structure.table.has_value());
  // Exactly one index shows that the index statement found this table too, with its name quoted as
  // an identifier and not as a literal.
  ASSERT_EQ(quoted->structure.table->indexes.size(), 1u);
  EXPECT_EQ(quoted->structure.table->indexes[0].kind, ddl::IndexKind::Primary);
}

TEST_F(MariaRead, AWrongPortGivesTheDriversSentence) {
  ConnectionConfig bad = config;
  bad.host = "127.0.0.1";
  // Port 1 on the local machine is expected to have no server, so the connection is refused.
  bad.port = 1;
  // Making the pool succeeds even with a wrong port. The failure comes when a connection is
  // opened.
  auto pool = driver::MysqlPool::create(bad, password);
  ASSERT_TRUE(pool) << pool.error().text;
  // This direct attempt gives the driver's own message, so the test doesn't rely on a fixed
  // wording.
  auto expected = (*pool)->open(db_a);
  ASSERT_FALSE(expected);
  // The core is put together by hand, because connect_and_read_server_info would already fail on
  // this port. It borrows the version text of the working core.
  auto bad_core = std::make_shared<SessionCore>(bad, core->server_version, *pool,
                                                std::make_shared<HistoryStore>(), 0);
  auto bad_caller = std::make_shared<Session>(bad_core);
  auto loaded = load_table_definition(bad_caller, db_a, "parent");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), expected.error().text);
  // The session lets go before its core is closed, in the same order as in end().
  bad_caller.reset();
  close_session(*bad_core);
}

TEST_F(MariaRead, StatementListsStopAtTheFirstFailure) {
  auto s = open(core, db_a);
  ASSERT_TRUE(s) << s.error().text;
  // An empty list is a success with a count of 0, not an error.
  EXPECT_EQ(run_ddl_statements(*s, {}), (DdlRunResult{0, std::nullopt}));

  // The second statement repeats the first and so has to fail. The third would succeed if it were
  // run, so s3 shows whether the list went on.
  const DdlRunResult r = run_ddl_statements(
      *s, {"CREATE TABLE s1 (id INT)", "CREATE TABLE s1 (id INT)", "CREATE TABLE s3 (id INT)"});
  // The count is the number of statements that ran before the failure, without the failed one.
  EXPECT_EQ(r.count, 1u);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_NE(r.error->find("already exists"), std::string::npos) << *r.error;
  // The first table stays, since MariaDB commits each such statement by itself.
  EXPECT_TRUE(table_exists(db_a, "s1"));
  EXPECT_FALSE(table_exists(db_a, "s3"));

  // On a production connection with safe mode on, nothing asks to confirm.
  ConnectionConfig guarded = config;
  guarded.safe_mode = true;
  auto made = connect_and_read_server_info(guarded, password, std::make_shared<HistoryStore>());
  ASSERT_TRUE(made) << made.error().text;
  {
    // The block lets go of g before the sessions end and this second core is closed.
    auto g = open(*made, db_a);
    ASSERT_TRUE(g) << g.error().text;
    EXPECT_EQ(run_ddl_statements(*g, {"DROP TABLE s1", "CREATE TABLE s4 (id INT)"}),
              (DdlRunResult{2, std::nullopt}));
  }
  // This core belongs to the test alone, so the fixture's end() wouldn't close it.
  end_sessions();
  close_session(**made);
  EXPECT_FALSE(table_exists(db_a, "s1"));
  EXPECT_TRUE(table_exists(db_a, "s4"));
}

// The sections of a failure text after `heading`, up to the next blank line.
std::string section(const std::string& text, const std::string& heading) {
  // The heading must stand on a line of its own after a blank line, so the same words inside a
  // statement aren't taken for it. If it isn't found the result is empty, and the comparison in
  // the test fails.
  const size_t at = text.find("\n\n" + heading + "\n");
  if (at == std::string::npos) return {};
  // The 3 counts the two line breaks before the heading and the one after it. If "Failed:" with
  // its 7 characters is found at 50, the section starts at 60.
  const size_t from = at + heading.size() + 3;
  const size_t end = text.find("\n\n", from);
  // The last section has no blank line after it and runs to the end of the text.
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// MariaDB can't take back a statement that ran, so the message has to say exactly how far the list
// got. The test compares it section by section and then with the table on the server.
TEST_F(MariaRead, AFailedListNamesTheStatementsThatRanAndThoseThatDidNot) {
  exec(db_a,
       "CREATE TABLE child (id INT PRIMARY KEY, pa INT NOT NULL, pb INT NOT NULL,"
       " CONSTRAINT fk_parent FOREIGN KEY (pa, pb) REFERENCES parent (a, b))");
  auto loaded = load_table_definition(caller, db_a, "child");
  ASSERT_TRUE(loaded) << loaded.error();
  sessions.push_back(loaded->session);
  ASSERT_TRUE(loaded->structure.table.has_value());
  const ddl::TableDef& t = *loaded->structure.table;

  // The edited key is dropped and written again; its new target is not there.
  ddl::TableDef edited = t;
  ASSERT_EQ(edited.foreign_keys.size(), 1u);
  // Only the target changes, and that can't be altered in place. The list drops the key first and
  // adds it second, and the second step fails because no_parent doesn't exist.
  edited.foreign_keys[0].ref_table = "no_parent";
  Strings statements = ddl::mysql_alter_sql(t, edited, flavor);
  ASSERT_EQ(statements.size(), 2u) << testing::PrintToString(statements);
  // A statement that would succeed is put last, so that the section of those not run has something
  // to show.
  statements.push_back("ALTER TABLE child ADD COLUMN later INT");

  const DdlRunResult r = run_ddl_statements(loaded->session, statements);
  EXPECT_EQ(r.count, 1u);
  // No transaction covers the list here. The fixture for PostgreSQL below expects the opposite in
  // its failing list.
  EXPECT_FALSE(r.rolled_back);
  ASSERT_TRUE(r.error.has_value());
  const std::string& text = *r.error;
  // The numbers count through the whole list and don't start again in each section: 1 ran, 2
  // failed and 3 wasn't run.
  EXPECT_EQ(section(text, "Ran and stays applied (each statement commits itself):"),
            "1. " + statements[0])
      << text;
  EXPECT_EQ(section(text, "Failed:"), "2. " + statements[1]) << text;
  EXPECT_EQ(section(text, "Not run:"), "3. " + statements[2]) << text;
  // The server's reason must be there as well, not just the list of statements.
  EXPECT_NE(text.find("no_parent"), std::string::npos) << text;

  // The server is as the text says: the key is gone, the column never came.
  auto after = load_table_definition(caller, db_a, "child");
  ASSERT_TRUE(after) << after.error();
  sessions.push_back(after->session);
  ASSERT_TRUE(after->structure.table.has_value());
  EXPECT_TRUE(after->structure.table->foreign_keys.empty());
  EXPECT_EQ(column(*after->structure.table, "later"), nullptr);

  // A failure of the first statement: nothing ran before it.
  const DdlRunResult first =
      run_ddl_statements(loaded->session, {"ALTER TABLE child DROP COLUMN nope", statements[2]});
  EXPECT_EQ(first.count, 0u);
  ASSERT_TRUE(first.error.has_value());
  EXPECT_NE(first.error->find("\n\nNothing ran before it.\n\n"), std::string::npos) << *first.error;
  EXPECT_EQ(section(*first.error, "Not run:"), "2. " + statements[2]) << *first.error;
}

TEST_F(MariaRead, TheProbeMakesTheTableAgainAndComparesTheCopy) {
  exec(db_a,
       "CREATE TABLE child (id INT AUTO_INCREMENT PRIMARY KEY, pa INT NOT NULL, pb INT NOT NULL,"
       " name VARCHAR(20) DEFAULT 'a', KEY k_name (name),"
       " CONSTRAINT fk_parent FOREIGN KEY (pa, pb) REFERENCES parent (a, b)) COMMENT='kept'");
  // The probe is given the same URL as the fixture but works on its own, so its clean-up can be
  // checked from here afterwards.
  const auto probe =
      quarn::test::run_probe({"structure", std::getenv("QUARN_TEST_MYSQL_URL"), db_a, "child"});
  ASSERT_EQ(probe.status, 0);
  ASSERT_EQ(probe.lines.size(), 1u);
  // self_alter holds the statements that would turn the copy into the original. An empty array
  // means that the copy is equal.
  EXPECT_EQ(probe.lines[0]["self_alter"], nlohmann::json::array()) << probe.lines[0].dump();
  // The scratch database is gone again.
  auto rows = session_conn_for_database(*core, db_a,
                                        "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE "
                                        "SCHEMA_NAME LIKE 'quarn\\_probe\\_%'");
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_EQ(text_rows_cell_u64(*rows, 0, 0), 0u);
}

// All tests share one PostgreSQL database, so each gets a table name and a schema of its own. What
// a test makes beyond these it must enter in drops.
class PgRead : public LiveBase {
 protected:
  void SetUp() override {
    connect("QUARN_TEST_PG_URL");
    if (!core) return;
    flavor = ddl::parse_server_flavor(core->server_version);
    other = unique_name("sch");
    table = unique_name("t");
    // The names go into the statements unquoted, and PostgreSQL turns unquoted names into lower
    // case. The prefixes given to unique_name() are therefore in lower case.
    exec(config.database, "CREATE SCHEMA " + other);
    exec(config.database, "CREATE TABLE " + other + ".parent (id int PRIMARY KEY)");
  }
  // The table goes first, since it may refer to the parent in the other schema. The extra drops
  // come last, so a type is dropped after the tables that use it.
  void TearDown() override {
    if (core) {
      exec(config.database, "DROP TABLE IF EXISTS " + table);
      exec(config.database, "DROP SCHEMA IF EXISTS " + other + " CASCADE");
      for (const std::string& drop : drops) exec(config.database, drop);
    }
    end();
  }
  ddl::ServerFlavor flavor;
  std::string other, table;
  Strings drops;  // what a test made outside its table and schema
};

// Covers an identity key, a generated column, a key into another schema and a quoted default. Each
// of the four extra indexes is there for one thing: an expression, an INCLUDE column, a descending
// part, and another access method.
TEST_F(PgRead, EveryPropertyReadsBack) {
  exec(config.database,
       "CREATE TABLE " + table +
           " (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, email text NOT NULL,"
           " total numeric(10,2), doubled numeric GENERATED ALWAYS AS (total * 2) STORED,"
           " pid int REFERENCES " +
           other +
           ".parent (id) ON DELETE SET NULL,"
           " note varchar(20) DEFAULT 'it''s')");
  exec(config.database, "CREATE INDEX " + table + "_lower ON " + table + " (lower(email))");
  exec(config.database, "CREATE INDEX " + table + "_inc ON " + table + " (total) INCLUDE (email)");
  exec(config.database, "CREATE INDEX " + table + "_desc ON " + table + " (total DESC, id)");
  exec(config.database, "CREATE INDEX " + table + "_hash ON " + table + " USING hash (email)");
  exec(config.database, "COMMENT ON TABLE " + table + " IS 'kept'");

  auto loaded = load_table_definition(caller, config.database, table);
  ASSERT_TRUE(loaded) << loaded.error();
  sessions.push_back(loaded->session);
  EXPECT_FALSE(loaded->structure.choices.default_collation.empty());
  ASSERT_TRUE(loaded->structure.table.has_value());
  const ddl::TableDef& t = *loaded->structure.table;
  // For PostgreSQL schema holds the database that was asked for. A schema inside it is written as
  // part of the table's name, as ref_table shows below.
  EXPECT_EQ(t.schema, config.database);
  EXPECT_EQ(t.comment, "kept");
  ASSERT_EQ(t.columns.size(), 6u);
  EXPECT_TRUE(column(t, "id")->auto_increment);
  EXPECT_FALSE(column(t, "id")->nullable);
  // An identity column has no default of its own. Reading one here would make the designer write a
  // clause that the server refuses beside an identity.
  EXPECT_EQ(column(t, "id")->default_, ColumnDefault::none());
  EXPECT_EQ(column(t, "total")->type.length, std::optional<uint32_t>(10));
  EXPECT_EQ(column(t, "total")->type.scale, std::optional<uint32_t>(2));
  const ddl::ColumnDef* doubled = column(t, "doubled");
  ASSERT_TRUE(doubled->generated.has_value());
  EXPECT_TRUE(doubled->generated->stored);
  EXPECT_NE(doubled->generated->expression.find("total"), std::string::npos);
  // PostgreSQL keeps a generated column's expression where it keeps defaults, so the reader must
  // not report it a second time as a default.
  EXPECT_EQ(doubled->default_, ColumnDefault::none());
  EXPECT_EQ(column(t, "note")->default_, ColumnDefault::literal("it's"));

  // The primary key's own index and the four made above. The primary key comes first.
  ASSERT_EQ(t.indexes.size(), 5u);
  EXPECT_EQ(t.indexes[0].kind, ddl::IndexKind::Primary);
  EXPECT_EQ(t.indexes[0].name, table + "_pkey");
  const ddl::IndexDef* lower = index(t, table + "_lower");
  ASSERT_NE(lower, nullptr);
  ASSERT_EQ(lower->parts.size(), 1u);
  // A part is either a column or an expression. With an expression, the column name stays empty.
  EXPECT_EQ(lower->parts[0].column, "");
  EXPECT_EQ(lower->parts[0].expression, "lower(email)");
  const ddl::IndexDef* inc = index(t, table + "_inc");
  ASSERT_NE(inc, nullptr);
  ASSERT_EQ(inc->parts.size(), 1u);  // INCLUDE columns are no key parts
  EXPECT_EQ(inc->parts[0].column, "total");
  EXPECT_EQ(inc->include, Strings{"email"});
  const ddl::IndexDef* desc = index(t, table + "_desc");
  ASSERT_NE(desc, nullptr);
  ASSERT_EQ(desc->parts.size(), 2u);
  EXPECT_TRUE(desc->parts[0].descending);
  EXPECT_FALSE(desc->parts[1].descending);
  // btree is the server's default method and reads as empty, so the written statement says nothing
  // about it. Another method, such as hash below, is kept by name.
  EXPECT_EQ(desc->using_, "");
  const ddl::IndexDef* hash = index(t, table + "_hash");
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(hash->using_, "hash");

  ASSERT_EQ(t.foreign_keys.size(), 1u);
  // The parent's schema is in the table name and ref_schema stays empty, unlike the MariaDB
  // reader, which fills ref_schema for another database.
  EXPECT_EQ(t.foreign_keys[0].ref_table, other + ".parent");
  EXPECT_EQ(t.foreign_keys[0].ref_schema, "");
  EXPECT_EQ(t.foreign_keys[0].on_delete, "SET NULL");
  // The table was made without ON UPDATE, and the server reports the rule that holds then.
  EXPECT_EQ(t.foreign_keys[0].on_update, "NO ACTION");

  // ddl_dialect() can return null, in which case there is nothing to compare.
  if (const ddl::DdlDialect* d = ddl::ddl_dialect(Driver::Postgres)) {
    EXPECT_EQ(d->alter_sql(t, t, flavor), Strings{});
  }

  // As on MariaDB, an unknown name gives a load that succeeds with missing set.
  auto missing = load_table_definition(caller, config.database, table + "_none");
  ASSERT_TRUE(missing) << missing.error();
  sessions.push_back(missing->session);
  EXPECT_TRUE(missing->structure.missing);
  EXPECT_FALSE(missing->structure.table.has_value());
}

// A failure inside the list undoes the statements before it: PostgreSQL's
// DDL runs in one transaction.
TEST_F(PgRead, AFailedListLeavesTheTableAsItWas) {
  exec(config.database, "CREATE TABLE " + table + " (id int PRIMARY KEY, a text, n text)");
  exec(config.database, "CREATE INDEX " + table + "_a ON " + table + " (a)");
  // The text value is what makes the change to integer fail. The statement itself is valid, so it
  // fails only while the server converts the rows.
  exec(config.database, "INSERT INTO " + table + " VALUES (1, 'x', 'not a number')");
  auto loaded = load_table_definition(caller, config.database, table);
  ASSERT_TRUE(loaded) << loaded.error();
  sessions.push_back(loaded->session);
  ASSERT_TRUE(loaded->structure.table.has_value());
  const ddl::TableDef& t = *loaded->structure.table;

  // The index goes, a is renamed, and the type change fails on the value.
  ddl::TableDef edited = t;
  // Three edits of different kinds go into one list, so the rollback has to undo an index drop and
  // a rename as well.
  std::erase_if(edited.indexes, [&](const ddl::IndexDef& i) { return i.name == table + "_a"; });
  for (ddl::ColumnDef& c : edited.columns) {
    // Only the name is set and the column keeps its id, so it is the same column under a new name.
    if (c.name == "a") c.name = "b";
    if (c.name == "n") c.type = ddl::postgres_parse_type("integer");
  }
  const Strings statements = ddl::postgres_dialect().alter_sql(t, edited, flavor);
  ASSERT_GE(statements.size(), 3u) << testing::PrintToString(statements);
  // The failing statement has to be the last one. The count below, and the second run that leaves
  // it out, both rest on that.
  ASSERT_NE(statements.back().find("TYPE INTEGER"), std::string::npos) << statements.back();

  // The server-side text is taken before the run, to compare the table itself and not only the
  // definition read from it.
  const auto before =
      object_definition(*core, TableRef{config.database, {}, table}, ObjectKind::Table);
  ASSERT_TRUE(before) << before.error().text;
  const DdlRunResult r = run_ddl_statements(loaded->session, statements);
  // The count still tells how many statements ran before the failure, although none of them
  // lasted. Whether they stayed is told by rolled_back.
  EXPECT_EQ(r.count, statements.size() - 1);
  EXPECT_TRUE(r.rolled_back);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_NE(r.error->find("not a number"), std::string::npos) << *r.error;
  EXPECT_TRUE(r.error->ends_with("\n\nRolled back: none of the statements took effect."))
      << *r.error;

  auto after = load_table_definition(caller, config.database, table);
  ASSERT_TRUE(after) << after.error();
  sessions.push_back(after->session);
  ASSERT_TRUE(after->structure.table.has_value());
  EXPECT_EQ(comparable(*after->structure.table), comparable(t));
  const auto now =
      object_definition(*core, TableRef{config.database, {}, table}, ObjectKind::Table);
  ASSERT_TRUE(now) << now.error().text;
  // The definition was equal in the check above. This one also covers what the definition doesn't
  // hold but the text shows.
  EXPECT_EQ(*now, *before);

  // The session is out of the failed transaction: the next list commits.
  EXPECT_EQ(run_ddl_statements(loaded->session, Strings(statements.begin(), statements.end() - 1)),
            (DdlRunResult{statements.size() - 1, std::nullopt}));
  auto done = load_table_definition(caller, config.database, table);
  ASSERT_TRUE(done) << done.error();
  sessions.push_back(done->session);
  EXPECT_NE(column(*done->structure.table, "b"), nullptr);
  EXPECT_EQ(index(*done->structure.table, table + "_a"), nullptr);
}

// A stop from another thread must end the running statement and undo the table that was made
// before it.
TEST_F(PgRead, AStoppedListLeavesNothingBehind) {
  auto s = open(core, config.database);
  ASSERT_TRUE(s) << s.error().text;
  // The unique table name as alias makes this query's text different from every other one on the
  // server, so the search below finds just this run.
  const std::string sleep = "SELECT pg_sleep(60) AS " + table;
  // The thread writes r and the test reads it only after join(), so no lock is needed.
  std::optional<DdlRunResult> r;
  // From here to join() only EXPECT may be used. An ASSERT would leave the test while the thread
  // still runs, and destroying a running std::thread ends the whole program.
  std::thread runner([&] {
    r = run_ddl_statements(
        *s, {"CREATE TABLE " + table + " (id int)", sleep, "ALTER TABLE " + table + " ADD b int"});
  });
  // Stopped once the sleep runs on the server.
  bool sleeping = false;
  // Up to 6000 rounds with a pause of 10 ms each give the list about a minute to reach the sleep.
  for (int i = 0; i < 6000 && !sleeping; ++i) {
    // The whole query text is compared, so this search doesn't count itself. The state is tested
    // as well, since an idle connection still shows its last query.
    auto rows = session_conn_for_database(*core, config.database,
                                          "SELECT count(*) FROM pg_stat_activity WHERE query = " +
                                              sql::sql_literal(Driver::Postgres, sleep) +
                                              " AND state = 'active'");
    sleeping = rows && text_rows_cell_u64(*rows, 0, 0) > 0;
    if (!sleeping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(sleeping);
  // The stop is sent even if the sleep was never seen. Otherwise join() could wait for the full 60
  // seconds of the sleep.
  stop(*s);
  runner.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->rolled_back);
  ASSERT_TRUE(r->error.has_value());
  // The bound is loose because the exact count isn't the point: the list must not have run
  // through.
  EXPECT_LT(r->count, 3u);
  // to_regclass gives NULL for a table that doesn't exist instead of an error, and "t" is
  // PostgreSQL's text for true.
  auto rows = session_conn_for_database(
      *core, config.database,
      "SELECT to_regclass(" + sql::sql_literal(Driver::Postgres, table) + ") IS NULL");
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_EQ(rows->rows.at(0).at(0), "t");
}

// Types written as the server names them: a mixed-case type and "char" keep
// their quotes, a user's lower-case type its spelling, so the CREATE text
// makes the same table elsewhere.
TEST_F(PgRead, QuotedAndUserTypesKeepTheirNames) {
  const std::string mixed = unique_name("Mood");
  const std::string lower = unique_name("mood");
  // Entered before the types are made, so they are dropped even if the next statement fails. IF
  // EXISTS covers those that never came to be.
  drops.push_back("DROP TYPE IF EXISTS \"" + mixed + "\", " + lower + " CASCADE");
  exec(config.database, "CREATE TYPE \"" + mixed + "\" AS ENUM ('sad', 'ok')");
  exec(config.database, "CREATE TYPE " + lower + " AS ENUM ('low', 'high')");
  // Each column is one spelling rule: a quoted type, an array of it, the quoted "char", a plain
  // user type and a built-in type.
  exec(config.database, "CREATE TABLE " + table + " (id int PRIMARY KEY, m \"" + mixed +
                            "\" NOT NULL DEFAULT 'ok', ms \"" + mixed + "\"[], c \"char\", l " +
                            lower + ", t text)");

  auto loaded = load_table_definition(caller, config.database, table);
  ASSERT_TRUE(loaded) << loaded.error();
  sessions.push_back(loaded->session);
  ASSERT_TRUE(loaded->structure.table.has_value());
  const ddl::TableDef& t = *loaded->structure.table;
  EXPECT_EQ(column(t, "m")->type.name, "\"" + mixed + "\"");
  // The brackets of the array stand outside the quotes. Inside them they would be part of the
  // type's name.
  EXPECT_EQ(column(t, "ms")->type.name, "\"" + mixed + "\"[]");
  // With its quotes this is PostgreSQL's internal one-byte type. Without them char means
  // character(1), so losing the quotes would change the column.
  EXPECT_EQ(column(t, "c")->type.name, "\"char\"");
  EXPECT_EQ(column(t, "l")->type.name, lower);
  // A built-in type is written in capitals, while the user's type above keeps its lower case.
  EXPECT_EQ(column(t, "t")->type.name, "TEXT");

  // The table's CREATE text, made again in the other schema.
  auto text = object_definition(*core, TableRef{config.database, {}, table}, ObjectKind::Table);
  ASSERT_TRUE(text) << text.error().text;
  // The test needs the exact start of the text in order to exchange the schema there.
  const std::string from = "CREATE TABLE \"public\".\"" + table + "\"";
  ASSERT_TRUE(text->starts_with(from)) << *text;
  std::string copy = *text;
  // Only the start is replaced, so the types and the rest of the text run just as they were
  // written.
  copy.replace(0, from.size(), "CREATE TABLE \"" + other + "\".\"" + table + "\"");
  const DdlRunResult ran = run_ddl_statements(caller, {copy});
  ASSERT_EQ(ran, (DdlRunResult{1, std::nullopt})) << copy << "\n" << ran.error.value_or("");
  // The name is given as schema.table and is split at the dot, as the object reference test shows.
  auto again = load_table_definition(caller, config.database, other + "." + table);
  ASSERT_TRUE(again) << again.error();
  sessions.push_back(again->session);
  ASSERT_TRUE(again->structure.table.has_value());
  ddl::TableDef copied = comparable(*again->structure.table);
  // The copy was read under its schema-qualified name, and comparable() leaves the name alone.
  copied.name = table;
  EXPECT_EQ(copied, comparable(t)) << copy;
}

// A column that a generated column reads keeps its type on the server: the
// check says so before the statements run, from the expressions the read
// brought, and lets through the same change with the expression dropped.
TEST_F(PgRead, TheCheckRefusesATypeChangeTheServerRefuses) {
  // The expression uses one column that needs quotes and one that doesn't, so the check has to
  // find both spellings.
  exec(config.database,
       "CREATE TABLE " + table +
           " (id int PRIMARY KEY, \"Price\" int, qty int,"
           " total numeric GENERATED ALWAYS AS ((\"Price\" * qty)::numeric) STORED)");
  auto loaded = load_table_definition(caller, config.database, table);
  ASSERT_TRUE(loaded) << loaded.error();
  sessions.push_back(loaded->session);
  ASSERT_TRUE(loaded->structure.table.has_value());
  const ddl::TableDef& t = *loaded->structure.table;
  const ddl::DdlDialect& d = ddl::postgres_dialect();
  // Runs the check and then the statements, whatever the check said. The two answers can then be
  // compared for the same edit.
  const auto run_checked = [&](const ddl::TableDef& edited) {
    Strings errors;
    // The read definition is passed as the state before the edit. A type change can only be seen
    // against it.
    for (const ddl::DdlIssue& i : d.validate(edited, {loaded->structure.choices, nullptr, &t})) {
      // Warnings don't stop the designer, so only real errors are collected.
      if (!i.warning) errors.push_back(i.message);
    }
    return std::make_pair(errors,
                          run_ddl_statements(loaded->session, d.alter_sql(t, edited, flavor)));
  };

  // Both rounds start from the same t. That is right because the failed list of the first round
  // was rolled back and left the table as it was.
  for (const char* name : {"Price", "qty"}) {
    SCOPED_TRACE(name);
    ddl::TableDef wider = t;
    for (ddl::ColumnDef& c : wider.columns) {
      if (c.name == name) c.type = ddl::postgres_parse_type("bigint");
    }
    const auto [errors, ran] = run_checked(wider);
    EXPECT_EQ(errors, Strings{"The generated column \"total\" uses this column, so its type can't "
                              "change on PostgreSQL"});
    ASSERT_TRUE(ran.error.has_value());
    // The server has to refuse the change for the same reason, otherwise the check would forbid
    // something that works.
    EXPECT_NE(ran.error->find("used by a generated column"), std::string::npos) << *ran.error;
  }

  ddl::TableDef plain = t;
  for (ddl::ColumnDef& c : plain.columns) {
    if (c.name == "qty") c.type = ddl::postgres_parse_type("bigint");
    // Once total is an ordinary column, nothing depends on the type of qty any more. The list must
    // drop the expression before it changes the type for the server to accept it.
    if (c.name == "total") c.generated.reset();
  }
  const auto [errors, ran] = run_checked(plain);
  EXPECT_EQ(errors, Strings{});
  EXPECT_EQ(ran.error, std::nullopt) << ran.error.value_or("");
}

// The probe's ALTER starts from a copy its CREATE made, so what the CREATE
// loses shows: a negative numeric scale, which the definition can't hold.
TEST_F(PgRead, TheProbeMakesTheTableAgainAndComparesTheCopy) {
  // The probe runs twice, before and after the new column, each time on the table as it is at that
  // moment.
  const auto structure = [&] {
    return quarn::test::run_probe(
        {"structure", std::getenv("QUARN_TEST_PG_URL"), config.database, table});
  };
  exec(config.database, "CREATE TABLE " + table +
                            " (id int GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, c \"char\","
                            " t text DEFAULT 'x', pid int REFERENCES " +
                            other + ".parent (id))");
  exec(config.database, "CREATE INDEX " + table + "_t ON " + table + " (lower(t))");
  auto probe = structure();
  ASSERT_EQ(probe.status, 0);
  ASSERT_EQ(probe.lines.size(), 1u);
  // With types and keys that the definition can hold, the copy equals the table and nothing is
  // left to alter.
  EXPECT_EQ(probe.lines[0]["self_alter"], nlohmann::json::array()) << probe.lines[0].dump();

  // A scale of -2 rounds to hundreds. It is written here directly in SQL, past the designer's
  // definition.
  exec(config.database, "ALTER TABLE " + table + " ADD COLUMN n numeric(5,-2)");
  probe = structure();
  ASSERT_EQ(probe.status, 0);
  ASSERT_EQ(probe.lines.size(), 1u);
  const auto& back = probe.lines[0]["self_alter"];
  // The copy got NUMERIC(5), which means scale 0, so exactly this column differs. If the probe
  // compared the definition only with itself, the loss would stay unseen.
  ASSERT_EQ(back.size(), 1u) << probe.lines[0].dump();
  EXPECT_NE(back[0].get<std::string>().find("ALTER COLUMN \"n\" TYPE NUMERIC(5)"),
            std::string::npos)
      << back[0];
  // On PostgreSQL the probe's scratch place is a schema, so the namespaces are counted. The
  // backslashes keep the underscores from matching any character.
  auto rows = session_conn_for_database(
      *core, config.database,
      "SELECT count(*) FROM pg_namespace WHERE nspname LIKE 'quarn\\_probe\\_%'");
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_EQ(text_rows_cell_u64(*rows, 0, 0), 0u);
}

// A partial unique index: the table's CREATE text makes it again as it was,
// and the designer's statements keep its condition when another column
// changes and when the index itself is made again, also over a renamed
// column of the condition.
TEST_F(PgRead, APartialIndexKeepsItsCondition) {
  const std::string& db = config.database;
  // An index shares its schema's names with the tables, so its name is built on the unique table
  // name.
  const std::string live = table + "_live";
  exec(db, "CREATE TABLE " + table +
               " (id int PRIMARY KEY, email text, \"Active\" boolean NOT NULL DEFAULT true,"
               " note text)");
  // The condition has a column that needs quotes and a string with a cast to come, two things that
  // a careless rewrite would break.
  exec(db, "CREATE UNIQUE INDEX " + live + " ON " + table +
               " (email) WHERE \"Active\" AND email <> ''");
  exec(db, "COMMENT ON INDEX " + live + " IS 'one live address'");
  // "NULL" stands for an index without a comment and an empty string for a failed query, so the
  // two can be told apart in a failure.
  const auto index_comment = [&] {
    auto rows =
        session_conn_for_database(*core, db,
                                  "SELECT obj_description(to_regclass(" +
                                      sql::sql_literal(Driver::Postgres, live) + "), 'pg_class')");
    EXPECT_TRUE(rows) << rows.error().text;
    return rows && !rows->rows.empty() ? rows->rows[0][0].value_or("NULL") : std::string();
  };
  // This is the server's own text of the index, and the measure for every step below.
  const auto indexdef = [&] {
    auto rows = session_conn_for_database(
        *core, db,
        "SELECT pg_get_indexdef(to_regclass(" + sql::sql_literal(Driver::Postgres, live) + "))");
    EXPECT_TRUE(rows) << rows.error().text;
    return rows && !rows->rows.empty() ? rows->rows[0][0].value_or("NULL") : std::string();
  };
  // An ASSERT can't be used in a function that returns a value. A failed load therefore gives an
  // empty session, and each caller has to test it before using the definition.
  const auto load = [&] {
    auto loaded = load_table_definition(caller, db, table);
    EXPECT_TRUE(loaded) << loaded.error();
    if (!loaded || !loaded->structure.table) return std::pair<SessionPtr, ddl::TableDef>();
    sessions.push_back(loaded->session);
    return std::make_pair(loaded->session, *loaded->structure.table);
  };
  // Writes the statements from one definition to the other, runs them on the given session and
  // returns them, so that the test can look at what was written.
  const auto apply = [&](const ddl::TableDef& from, const ddl::TableDef& to, const SessionPtr& on) {
    const Strings statements = ddl::postgres_dialect().alter_sql(from, to, flavor);
    EXPECT_FALSE(statements.empty());
    const DdlRunResult ran = run_ddl_statements(on, statements);
    EXPECT_EQ(ran.error, std::nullopt) << testing::PrintToString(statements);
    return statements;
  };
  const std::string before = indexdef();
  // The server has added parentheses and the cast to text. The definition has to carry this form,
  // since that is what a later read returns.
  ASSERT_NE(before.find(") WHERE (\"Active\" AND (email <> ''::text))"), std::string::npos)
      << before;

  // The text of the DDL tab replays to the same index, which holds the same
  // rows to be unique.
  auto text = object_definition(*core, TableRef{db, {}, table}, ObjectKind::Table);
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_NE(text->find("CREATE UNIQUE INDEX \"" + live + "\" ON \"public\".\"" + table +
                       "\" (\"email\") WHERE (\"Active\" AND (email <> ''::text))"),
            std::string::npos)
      << *text;
  // Dropping the table takes the index and its comment along, so what is found afterwards was made
  // by the text.
  exec(db, "DROP TABLE " + table);
  // The table, its index and the index comment are all in this one text, which is run as a single
  // entry of the list.
  ASSERT_EQ(run_ddl_statements(caller, {*text}).error, std::nullopt) << *text;
  EXPECT_EQ(indexdef(), before);
  EXPECT_EQ(index_comment(), "one live address");
  // Only row 3 is under the condition: rows 1 and 2 aren't active, and rows 4 and 5 have an empty
  // email. If the condition were lost, the repeated values would be refused here.
  exec(db, "INSERT INTO " + table +
               " VALUES (1, 'a', false, NULL), (2, 'a', false, NULL), (3, 'a', true, NULL),"
               " (4, '', true, NULL), (5, '', true, NULL)");
  // Row 6 is active and has the email of row 3, so the unique index has to refuse it and be named
  // in the error.
  auto twice =
      session_conn_for_database(*core, db, "INSERT INTO " + table + " VALUES (6, 'a', true, NULL)");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().text.find(live), std::string::npos) << twice.error().text;

  // The designer changes another column: the index stays as it is.
  auto [session, t] = load();
  ASSERT_TRUE(session);
  const ddl::IndexDef* read = index(t, live);
  ASSERT_NE(read, nullptr);
  // The definition holds the condition with its outer parentheses and without the word WHERE.
  EXPECT_EQ(read->where, "(\"Active\" AND (email <> ''::text))");
  EXPECT_EQ(read->comment, "one live address");
  ddl::TableDef other_column = t;
  for (ddl::ColumnDef& c : other_column.columns) {
    if (c.name == "note") c.type = ddl::postgres_parse_type("varchar(40)");
  }
  const Strings changed = apply(t, other_column, session);
  // The index isn't named in any statement, so it's left in place and not dropped and built again
  // for a change that doesn't touch it.
  for (const std::string& s : changed) EXPECT_EQ(s.find(live), std::string::npos) << s;
  EXPECT_EQ(indexdef(), before);

  // The index's own part changes: it is made again with its condition.
  std::tie(session, t) = load();
  // Each step starts from a fresh read, since the last one changed the table. The new t replaces
  // the old one, so read, which pointed into it, must not be used any more.
  ASSERT_TRUE(session);
  ddl::TableDef descending = t;
  for (ddl::IndexDef& i : descending.indexes) {
    // The direction of a key part can't be altered in place, so this edit forces the index to be
    // made again.
    if (i.name == live) i.parts[0].descending = true;
  }
  apply(t, descending, session);
  std::string want = before;
  // The 7 is the length of "(email)", which is found first in the key list. The condition writes
  // the column as (email <> and doesn't match.
  want.replace(want.find("(email)"), 7, "(email DESC)");
  EXPECT_EQ(indexdef(), want);
  // The comment goes with the old index when that is dropped, so the list has to write it again.
  EXPECT_EQ(index_comment(), "one live address");

  // And with a column of its condition renamed in the same change.
  std::tie(session, t) = load();
  ASSERT_TRUE(session);
  ddl::TableDef renamed = t;
  // The loop goes over t while the copy is changed. Ids are the same in both, so the id from t
  // finds the right column in the copy.
  for (const ddl::ColumnDef& c : t.columns) {
    // The rename has to reach the condition of the index too, because the new index is written
    // from that text.
    if (c.name == "Active") ddl::rename_column(renamed, c.id, "live");
  }
  for (ddl::IndexDef& i : renamed.indexes) {
    if (i.name == live) i.parts.push_back(ddl::IndexPart{"id", "", std::nullopt, false});
  }
  apply(t, renamed, session);
  // The new name needs no quotes, so the condition now says live instead of "Active". The
  // direction set in the step before is still there.
  EXPECT_EQ(indexdef(), "CREATE UNIQUE INDEX " + live + " ON public." + table +
                            " USING btree (email DESC, id) WHERE (live AND (email <> ''::text))");
  auto again = load();
  ASSERT_TRUE(again.first);
  // After all the changes the table once more compares equal to itself, so the next save would do
  // nothing.
  EXPECT_EQ(ddl::postgres_dialect().alter_sql(again.second, again.second, flavor), Strings{});
}

// Columns an index stores besides its key, and how each key part sorts
// and compares (collation, operator class, NULLs order): read, left alone
// by a definition nobody changed, written into the table's CREATE text, and
// kept when the designer makes the indexes again over an added key column.
TEST_F(PgRead, AnIndexKeepsWhatItStoresAndHowItSorts) {
  const std::string& db = config.database;
  // The server's texts are sorted by index name below, and these endings fix that order: cover,
  // expr, pk, plain, sort. A new index has to be put into the expected lists at its sorted place.
  const std::string cover = table + "_cover", sorted = table + "_sort", expr = table + "_expr",
                    plain = table + "_plain", pk = table + "_pk";
  // Each index has one thing that a simple column list would lose: stored columns, an operator
  // class, a collation, an order of NULLs, or all of these on an expression. The plain one has
  // only what the server does by default.
  const auto make = [&] {
    exec(db, "CREATE TABLE " + table +
                 " (id int NOT NULL, email text, code varchar(20), note text, n int,"
                 " live boolean NOT NULL DEFAULT true,"
                 " CONSTRAINT " +
                 pk + " PRIMARY KEY (id) INCLUDE (code))");
    exec(db,
         "CREATE INDEX " + cover + " ON " + table + " (email text_pattern_ops) INCLUDE (note, n)");
    exec(db, "CREATE UNIQUE INDEX " + sorted + " ON " + table +
                 " (email COLLATE \"C\" NULLS FIRST, n DESC NULLS LAST) WHERE live");
    exec(db, "CREATE INDEX " + expr + " ON " + table +
                 " (lower(email) COLLATE \"POSIX\" text_pattern_ops DESC)");
    exec(db, "CREATE INDEX " + plain + " ON " + table + " (code, n DESC)");
  };
  // The server's own text of each index, by name.
  const auto indexdefs = [&] {
    // Takes all indexes of the table in one go, the one behind the primary key included, so one
    // too many or too few shows as well.
    auto rows = session_conn_for_database(
        *core, db,
        "SELECT pg_get_indexdef(indexrelid) FROM pg_index JOIN pg_class c ON c.oid = indexrelid "
        "WHERE indrelid = " +
            postgres_table_oid(table) + " ORDER BY c.relname");
    EXPECT_TRUE(rows) << rows.error().text;
    Strings out;
    if (rows) {
      for (const auto& r : rows->rows) out.push_back(r[0].value_or("NULL"));
    }
    return out;
  };
  // A failed load gives an empty session, which the test has to look at first.
  const auto load = [&] {
    auto loaded = load_table_definition(caller, db, table);
    EXPECT_TRUE(loaded) << loaded.error();
    if (!loaded || !loaded->structure.table) return std::pair<SessionPtr, ddl::TableDef>();
    sessions.push_back(loaded->session);
    return std::make_pair(loaded->session, *loaded->structure.table);
  };
  make();
  const std::string on = " ON public." + table + " USING btree ";
  const Strings before = indexdefs();
  // Shows that the server keeps all of this as it was written. The later comparisons with before
  // are only worth something if this holds.
  ASSERT_EQ(before,
            (Strings{"CREATE INDEX " + cover + on + "(email text_pattern_ops) INCLUDE (note, n)",
                     "CREATE INDEX " + expr + on +
                         "(lower(email) COLLATE \"POSIX\" text_pattern_ops DESC)",
                     "CREATE UNIQUE INDEX " + pk + on + "(id) INCLUDE (code)",
                     "CREATE INDEX " + plain + on + "(code, n DESC)",
                     "CREATE UNIQUE INDEX " + sorted + on +
                         "(email COLLATE \"C\" NULLS FIRST, n DESC NULLS LAST) WHERE live"}));

  auto [session, t] = load();
  ASSERT_TRUE(session);
  using N = ddl::NullsOrder;
  const ddl::IndexDef* read_pk = index(t, pk);
  ASSERT_NE(read_pk, nullptr);
  // A stored column must not count as a key part. As one it would change what the primary key
  // holds unique.
  EXPECT_EQ(read_pk->parts.size(), 1u);
  EXPECT_EQ(read_pk->include, Strings{"code"});
  const ddl::IndexDef* read_cover = index(t, cover);
  ASSERT_NE(read_cover, nullptr);
  ASSERT_EQ(read_cover->parts.size(), 1u);
  EXPECT_EQ(read_cover->parts[0].opclass, "text_pattern_ops");
  EXPECT_EQ(read_cover->include, (Strings{"note", "n"}));
  const ddl::IndexDef* read_sorted = index(t, sorted);
  ASSERT_NE(read_sorted, nullptr);
  ASSERT_EQ(read_sorted->parts.size(), 2u);
  // The collation is kept as SQL text with its quotes, ready to be written back. Without them C
  // would be read as lower case.
  EXPECT_EQ(read_sorted->parts[0].collation, "\"C\"");
  EXPECT_EQ(read_sorted->parts[0].nulls, N::First);
  EXPECT_TRUE(read_sorted->parts[1].descending);
  // For a descending part NULLS LAST is not the default, so it has to be kept by name.
  EXPECT_EQ(read_sorted->parts[1].nulls, N::Last);
  EXPECT_EQ(read_sorted->where, "live");
  const ddl::IndexDef* read_expr = index(t, expr);
  ASSERT_NE(read_expr, nullptr);
  ASSERT_EQ(read_expr->parts.size(), 1u);
  EXPECT_EQ(read_expr->parts[0].expression, "lower(email)");
  EXPECT_EQ(read_expr->parts[0].collation, "\"POSIX\"");
  EXPECT_EQ(read_expr->parts[0].opclass, "text_pattern_ops");
  EXPECT_TRUE(read_expr->parts[0].descending);
  // A descending part without a NULLS clause follows the server's rule, and the definition says
  // nothing about it.
  EXPECT_EQ(read_expr->parts[0].nulls, N::Default);
  // Defaults read as nothing said: varchar's class is text's, a descending
  // part sorts NULLs first.
  const ddl::IndexDef* read_plain = index(t, plain);
  ASSERT_NE(read_plain, nullptr);
  // Defaults that were filled in here would show up as clauses in the written statements, and the
  // plain index would no longer match its original text.
  for (const ddl::IndexPart& p : read_plain->parts) {
    EXPECT_EQ(p.collation, "") << p.column;
    EXPECT_EQ(p.opclass, "") << p.column;
    EXPECT_EQ(p.nulls, N::Default) << p.column;
  }
  EXPECT_TRUE(read_plain->include.empty());
  // Nothing is written for a definition nobody changed, even with all these properties set.
  EXPECT_EQ(ddl::postgres_dialect().alter_sql(t, t, flavor), Strings{});

  // The table's CREATE text makes the same indexes again.
  auto text = object_definition(*core, TableRef{db, {}, table}, ObjectKind::Table);
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_NE(text->find("PRIMARY KEY (\"id\") INCLUDE (\"code\")"), std::string::npos) << *text;
  EXPECT_NE(text->find("(\"email\" COLLATE \"C\" NULLS FIRST, \"n\" DESC NULLS LAST) WHERE live"),
            std::string::npos)
      << *text;
  exec(db, "DROP TABLE " + table);
  ASSERT_EQ(run_ddl_statements(caller, {*text}).error, std::nullopt) << *text;
  // The primary key's index is compared too, although the text writes it as a constraint of the
  // table.
  EXPECT_EQ(indexdefs(), before);

  // Every index gets a key column, and an included column a new name: the
  // indexes are made again with all they had.
  std::tie(session, t) = load();
  ASSERT_TRUE(session);
  ddl::TableDef edited = t;
  for (ddl::IndexDef& i : edited.indexes) {
    // The primary key already holds id, so it gets n instead. The plain index gets nothing and has
    // to come through as it was.
    const char* added = i.name == pk ? "n" : i.name == plain ? nullptr : "id";
    if (added) i.parts.push_back(ddl::IndexPart{added, "", std::nullopt, false});
  }
  for (const ddl::ColumnDef& c : t.columns) {
    // note is only stored in the cover index and isn't in its key, so the rename has to reach the
    // list of included columns too.
    if (c.name == "note") ddl::rename_column(edited, c.id, "memo");
  }
  const Strings statements = ddl::postgres_dialect().alter_sql(t, edited, flavor);
  const DdlRunResult ran = run_ddl_statements(session, statements);
  // The table has no rows, so n can join the primary key although it was nullable until now.
  ASSERT_EQ(ran.error, std::nullopt) << testing::PrintToString(statements);
  // The new key part stands last in the key and before INCLUDE, and every older part keeps its
  // class, collation and order.
  EXPECT_EQ(
      indexdefs(),
      (Strings{"CREATE INDEX " + cover + on + "(email text_pattern_ops, id) INCLUDE (memo, n)",
               "CREATE INDEX " + expr + on +
                   "(lower(email) COLLATE \"POSIX\" text_pattern_ops DESC, id)",
               "CREATE UNIQUE INDEX " + pk + on + "(id, n) INCLUDE (code)",
               "CREATE INDEX " + plain + on + "(code, n DESC)",
               "CREATE UNIQUE INDEX " + sorted + on +
                   "(email COLLATE \"C\" NULLS FIRST, n DESC NULLS LAST, id) WHERE live"}));
  auto again = load();
  ASSERT_TRUE(again.first);
  EXPECT_EQ(ddl::postgres_dialect().alter_sql(again.second, again.second, flavor), Strings{});
  ASSERT_NE(index(again.second, cover), nullptr);
  EXPECT_EQ(index(again.second, cover)->include, (Strings{"memo", "n"}));
}

TEST_F(PgRead, DefinitionsShowTheTableAsItIsNow) {
  // On a partitioned table the primary key has to contain the partition column, hence made is part
  // of it.
  exec(config.database, "CREATE TABLE " + table +
                            " (id int GENERATED ALWAYS AS IDENTITY, made date NOT NULL,"
                            " PRIMARY KEY (id, made)) PARTITION BY RANGE (made)");
  // A catalog snapshot taken before the ALTER must not hide its column.
  ASSERT_TRUE(load_table_columns_and_keys(*core, config.database, false));
  exec(config.database, "ALTER TABLE " + table + " ADD COLUMN late text DEFAULT 'x'");
  auto text = object_definition(*core, TableRef{config.database, {}, table}, ObjectKind::Table);
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_NE(text->find("\"late\" TEXT DEFAULT 'x'"), std::string::npos) << *text;
  EXPECT_NE(text->find("GENERATED ALWAYS AS IDENTITY"), std::string::npos) << *text;
  // ALWAYS and BY DEFAULT differ in whether an insert may give its own value, so one must not be
  // written as the other.
  EXPECT_EQ(text->find("BY DEFAULT"), std::string::npos) << *text;
  EXPECT_NE(text->find("\n) PARTITION BY RANGE (made)"), std::string::npos) << *text;

  // The text makes the same table again.
  auto s = open(core, config.database);
  ASSERT_TRUE(s) << s.error().text;
  // The table is dropped first, as the text makes it under the same name.
  exec(config.database, "DROP TABLE " + table);
  EXPECT_EQ(run_ddl_statements(*s, {*text}).error, std::nullopt) << *text;
  auto again = object_definition(*core, TableRef{config.database, {}, table}, ObjectKind::Table);
  ASSERT_TRUE(again) << again.error().text;
  // The text of the new table equals the one that made it, so nothing is lost or added by another
  // round.
  EXPECT_EQ(*again, *text);

  // The same definition is asked for through the probe, which has to show the identity and the
  // partitions as well.
  const auto probe = quarn::test::run_probe(
      {"definition", std::getenv("QUARN_TEST_PG_URL"), config.database, table, "table"});
  ASSERT_EQ(probe.status, 0);
  ASSERT_EQ(probe.lines.size(), 1u);
  // A missing field gives an empty string, so the checks below fail with a message instead of an
  // exception.
  const std::string shown = probe.lines[0].value("definition", "");
  EXPECT_NE(shown.find("GENERATED ALWAYS AS IDENTITY"), std::string::npos) << shown;
  EXPECT_NE(shown.find("PARTITION BY RANGE (made)"), std::string::npos) << shown;

  auto missing =
      object_definition(*core, TableRef{config.database, {}, table + "_none"}, ObjectKind::Table);
  ASSERT_FALSE(missing);
  // Unlike load_table_definition, which sets missing, this call reports an unknown table as an
  // error.
  EXPECT_EQ(missing.error().text, table + "_none not found");
}

// The index the designer makes again when a column joins it keeps its
// storage parameters, and the table's CREATE text shows them.
TEST_F(PgRead, ARebuiltIndexKeepsItsStorageParameters) {
  const std::string& db = config.database;
  const std::string ops = table + "_ops";
  exec(db, "CREATE TABLE " + table + " (a int, b text, c text, d int)");
  // Puts every clause of an index into one statement, so the order in which they are written back
  // matters as well.
  exec(db, "CREATE INDEX " + ops + " ON " + table +
               " USING btree (b text_pattern_ops DESC NULLS LAST, c COLLATE \"C\") INCLUDE (d) "
               "WITH (fillfactor = 70) WHERE d > 0");
  const auto indexdef = [&] {
    // The cast to regclass makes a missing index an error of the query, where to_regclass would
    // give NULL.
    auto rows = session_conn_for_database(
        *core, db, "SELECT pg_get_indexdef(" + sql::sql_string_literal(ops) + "::regclass)");
    EXPECT_TRUE(rows) << rows.error().text;
    return rows && !rows->rows.empty() ? rows->rows[0][0].value_or("") : std::string();
  };
  const std::string head = "CREATE INDEX " + ops + " ON public." + table + " USING btree ";
  // The server writes the number as '70' in quotes. Head and tail stay the same for the whole
  // test, and only the key list between them may change.
  const std::string tail = " INCLUDE (d) WITH (fillfactor='70') WHERE (d > 0)";
  ASSERT_EQ(indexdef(), head + "(b text_pattern_ops DESC NULLS LAST, c COLLATE \"C\")" + tail);

  auto loaded = load_table_definition(caller, db, table);
  ASSERT_TRUE(loaded) << loaded.error();
  sessions.push_back(loaded->session);
  ASSERT_TRUE(loaded->structure.table);
  const ddl::TableDef& t = *loaded->structure.table;
  const ddl::IndexDef* read = index(t, ops);
  ASSERT_NE(read, nullptr);
  // The parameters are held without the word WITH and its parentheses, in the server's spelling.
  EXPECT_EQ(read->with, "fillfactor='70'");
  // An index in the default tablespace names none, so none is written.
  EXPECT_EQ(read->tablespace, "");

  ddl::TableDef edited = t;
  // The index is found by its id, which is the same in the copy. read points into t and isn't
  // touched by the edit.
  ddl::add_index_part(edited, read->id, "a");
  const Strings statements = ddl::postgres_dialect().alter_sql(t, edited, flavor);
  ASSERT_FALSE(statements.empty());
  // The statement that makes the index comes last, after the old one is gone. It's checked before
  // it runs, so a lost parameter shows in our own text first.
  EXPECT_NE(statements.back().find("WITH (fillfactor='70') WHERE (d > 0)"), std::string::npos)
      << statements.back();
  const DdlRunResult ran = run_ddl_statements(loaded->session, statements);
  ASSERT_EQ(ran.error, std::nullopt) << testing::PrintToString(statements);
  EXPECT_EQ(indexdef(), head + "(b text_pattern_ops DESC NULLS LAST, c COLLATE \"C\", a)" + tail);

  auto text = object_definition(*core, TableRef{db, {}, table}, ObjectKind::Table);
  ASSERT_TRUE(text) << text.error().text;
  // Here the stored column is quoted, as in the rest of the table's text, while the parameters and
  // the condition are the server's own words.
  EXPECT_NE(text->find(") INCLUDE (\"d\") WITH (fillfactor='70') WHERE (d > 0)"), std::string::npos)
      << *text;
}

// The table's CREATE text, run in another database, makes a table the
// server's own dump tool writes exactly as it writes the first.
TEST_F(PgRead, TheCreateTextMakesTheSameTableInAnotherDatabase) {
  // The scratch folder holds the script and the error output of the tools.
  quarn::test::TempDir dir;
  // psql and pg_dump take the password from the environment, so it needn't stand on a command line
  // and they don't stop to ask for it. It stays set for the rest of this test program.
  setenv("PGPASSWORD", password.c_str(), 1);
  setenv("PGSSLMODE", "prefer", 1);
  const std::string conn =
      "-h " + config.host + " -p " + std::to_string(config.port) + " -U " + config.user + " ";
  const std::string src = unique_name("src"), copy = unique_name("copy");
  for (const std::string& d : {src, copy}) {
    exec(config.database, "CREATE DATABASE " + d);
    // FORCE ends connections that are still open, such as those the core made to read the table.
    // Without it the drop would be refused.
    drops.push_back("DROP DATABASE IF EXISTS " + d + " WITH (FORCE)");
  }
  // -X leaves out the user's own start-up file, and ON_ERROR_STOP gives a status other than 0 at
  // the first failed statement. Otherwise psql would go on and report success.
  const std::string psql = "psql -X -q -v ON_ERROR_STOP=1 " + conn + "-d ";
  const auto run_file = [&](const std::string& d, const std::string& text) {
    const auto file = dir.path() / "script.sql";
    quarn::test::write_file(file, text);
    return sh(psql + d + " -f " + file.string(), dir.path());
  };
  // The table's text refers to this type and this parent but doesn't make them, so both databases
  // need them beforehand.
  const std::string needed =
      "CREATE TYPE mood AS ENUM ('sad', 'ok'); CREATE TABLE parent (id int PRIMARY KEY, code "
      "text UNIQUE);";
  for (const std::string& d : {src, copy}) {
    const Ran r = run_file(d, needed);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The raw string passes the SQL on with its quotes and line breaks as they are. The table joins
  // serial and identity columns, named and unnamed checks, storage parameters, several kinds of
  // index and comments, so the dump has many places to differ.
  const Ran built = run_file(src, R"sql(
CREATE TABLE rt (
  id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  other bigint GENERATED BY DEFAULT AS IDENTITY,
  num serial,
  big bigserial NOT NULL,
  name varchar(40) NOT NULL DEFAULT 'n/a',
  note text COLLATE "C",
  price numeric(10,2) CHECK (price >= 0),
  qty integer DEFAULT 1,
  total numeric GENERATED ALWAYS AS (price * qty) STORED,
  made timestamptz NOT NULL DEFAULT now(),
  day date DEFAULT CURRENT_DATE,
  at time(3),
  flag boolean DEFAULT false,
  tags text[] DEFAULT '{}',
  doc jsonb,
  uid uuid,
  raw bytea,
  m mood DEFAULT 'ok',
  ratio double precision,
  small smallint,
  parent_id int REFERENCES parent (id) ON DELETE CASCADE,
  parent_code text,
  CONSTRAINT rt_name_key UNIQUE (name) WITH (fillfactor = 60),
  CONSTRAINT rt_pair CHECK (qty > 0 AND qty < 1000),
  CONSTRAINT rt_code_fk FOREIGN KEY (parent_code) REFERENCES parent (code)
) WITH (fillfactor = 80);
CREATE INDEX rt_lower ON rt (lower(name));
CREATE INDEX rt_part ON rt (made) WHERE flag;
CREATE INDEX rt_ops ON rt (name text_pattern_ops DESC NULLS LAST, note COLLATE "POSIX")
  INCLUDE (qty) WITH (fillfactor = 70);
CREATE INDEX rt_gin ON rt USING gin (doc) WITH (fastupdate = off);
CREATE UNIQUE INDEX rt_uq ON rt (uid);
COMMENT ON TABLE rt IS 'round trip';
COMMENT ON COLUMN rt.name IS 'who''s';
COMMENT ON INDEX rt_lower IS 'lower names';
)sql");
  ASSERT_EQ(built.status, 0) << built.err;
  // This read goes to the new database src, not to the one the fixture is connected to.
  auto text = object_definition(*core, TableRef{src, {}, "rt"}, ObjectKind::Table);
  ASSERT_TRUE(text) << text.error().text;
  // The text has no closing semicolon, which psql needs to run its last statement.
  const Ran made = run_file(copy, *text + ";\n");
  ASSERT_EQ(made.status, 0) << made.err << "\n" << *text;

  const std::regex restrict_line(R"(^\\(un)?restrict .*$)", std::regex::multiline);
  // Writes out only this table without its rows. The parent and the type are the same by
  // construction and aren't part of the comparison.
  const auto dumped = [&](const std::string& d) {
    const Ran r = sh("pg_dump " + conn + "--schema-only -t rt -d " + d, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return std::regex_replace(r.out, restrict_line, "");
  };
  const std::string want = dumped(src);
  // Makes sure that the dump of the source shows the features in question. Two dumps that both
  // lacked them would be equal as well.
  for (const char* kept :
       {"GENERATED ALWAYS AS IDENTITY", "GENERATED BY DEFAULT AS IDENTITY",
        "CREATE SEQUENCE public.rt_num_seq", "OWNED BY public.rt.big", "CONSTRAINT rt_pair CHECK",
        "CONSTRAINT rt_price_check CHECK",
        "CONSTRAINT rt_name_key UNIQUE (name) WITH (fillfactor='60')", "WHERE flag",
        "WITH (fillfactor='70')", "fastupdate=off", "COMMENT ON INDEX public.rt_lower",
        "fillfactor='80'", "ON DELETE CASCADE"}) {
    EXPECT_NE(want.find(kept), std::string::npos) << kept;
  }
  // The comparison rests on the server's own tool and not on this program's reader, so it also
  // finds what the reader doesn't know about.
  EXPECT_EQ(dumped(copy), want) << *text;
}

}  // namespace
