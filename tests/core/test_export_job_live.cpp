// The file export job against the real servers: every row of a statement
// run again inside a read-only transaction and written while it streams; a
// failure part way, a write the transaction refuses and a stop each end the
// way the user is told, and never leave a half file in place of the old one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/export/job.h"
#include "core/history.h"
#include "core/runtime.h"
#include "core/session/session.h"
#include "core/url.h"
#include "session_test_support.h"
#include "support/test_support.h"

namespace {

using namespace quarn::core;
using export_::ExportCounters;
using export_::ExportRequest;
using quarn::test::read_file;
using quarn::test::TempDir;
using quarn::test::unique_name;
using quarn::test::write_file;

// Counts newline bytes, so a line break inside a quoted cell would count too. The tables exported
// by the tests that use it have none, which makes the result the number of rows plus one for the
// header.
size_t lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Shows that no temporary file was left beside the target. An empty directory also passes, so
// callers check the target's contents separately.
bool only_file_in(const std::filesystem::path& dir, const std::string& name) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename() != name) return false;
  }
  return true;
}

// The parameter is the name of an environment variable, not the URL itself, so each TEST_P body
// runs once per server and branches on pg() where the SQL dialects differ.
class ExportJobLive : public quarn::test::SessionTest,
                      public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    const char* url = std::getenv(GetParam());
    ASSERT_NE(url, nullptr) << GetParam() << " is not set";
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed) << parsed.error();
    ConnectionConfig c = parsed->config;
    // The connection's own restrictions are off so that fixtures can create and drop tables. A
    // write refused in these tests is then refused by the export's read-only transaction, not by
    // this config.
    c.safe_mode = false;
    c.read_only = false;
    c.environment = Environment::Local;
    // The store is shared with the core, so a test can read back which statements were sent and in
    // what order.
    history_ = std::make_shared<HistoryStore>();
    auto core = session::connect_and_read_server_info(c, parsed->password, history_);
    ASSERT_TRUE(core) << core.error().text;
    core_ = *core;
    auto s = open(core_);
    ASSERT_TRUE(s) << s.error().text;
    fixture_ = *s;
  }
  void TearDown() override {
    // gtest runs this even after a fatal failure in the test or in SetUp. The drops need fixture_,
    // so the sessions end last; if SetUp failed early, both lists are empty and the missing
    // session isn't touched.
    for (const auto& t : made_) exec({"DROP TABLE IF EXISTS " + t});
    for (const auto& f : functions_) exec({"DROP FUNCTION IF EXISTS " + f});
    end_sessions();
  }
  bool pg() const { return core_->driver() == Driver::Postgres; }

  // Runs fixture statements; the first failure, if any.
  std::optional<std::string> exec(std::vector<std::string> statements) {
    RunOptions o;
    o.confirmed = true;
    o.stop_on_error = true;
    auto run = session::spawn_session_run(fixture_, std::move(statements), o);
    // The run goes on in the background, so its outcomes may be read only after this wait.
    EXPECT_TRUE(quarn::test::wait_done(*run));
    return first_outcome_error(*run);
  }
  std::string scalar(const std::string& sql) {
    RunOptions o;
    o.confirmed = true;
    auto run = session::spawn_session_run(fixture_, {sql}, o);
    EXPECT_TRUE(quarn::test::wait_done(*run));
    auto out = last_outcome(*run);
    if (!out || outcome_row_count(*out) == 0) return "";
    // An empty string means no outcome or no rows, and "NULL" a NULL cell, so a failed query can't
    // pass for a count of "0".
    return outcome_cell_text(*out, 0, 0).value_or("NULL");
  }
  // A table of `rows` rows (id, name, note) with a primary key.
  std::string numbers(uint64_t rows) {
    const std::string t = unique_name("numbers");
    // The name is noted before the table is created, so TearDown drops it even if filling it
    // fails. IF EXISTS covers the case where it was never made.
    made_.push_back(t);
    if (pg()) {
      // Every seventh note is NULL and the others hold a comma, so a CSV export has to show both
      // an empty field and a quoted one: 1,n1,"a,b" and 7,n7, with nothing after the last comma.
      EXPECT_EQ(exec({"CREATE TABLE " + t + " (id int PRIMARY KEY, name text, note text)",
                      "INSERT INTO " + t +
                          " SELECT g, 'n' || g, CASE WHEN g % 7 = 0 THEN NULL "
                          "ELSE 'a,b' END FROM generate_series(1, " +
                          std::to_string(rows) + ") g"}),
                std::nullopt);
    } else {
      // seq_1_to_N is a virtual table of MariaDB's Sequence engine: seq_1_to_5000 yields the
      // numbers 1 to 5000 in the column seq.
      EXPECT_EQ(exec({"CREATE TABLE " + t + " (id int PRIMARY KEY, name text, note text)",
                      "INSERT INTO " + t +
                          " SELECT seq, CONCAT('n', seq), IF(seq % 7 = 0, NULL, "
                          "'a,b') FROM seq_1_to_" +
                          std::to_string(rows)}),
                std::nullopt);
    }
    return t;
  }
  ExportRequest csv() const {
    ExportRequest r;
    r.format = ExportFormat::Csv;
    r.dialect = core_->driver();
    return r;
  }
  Expected<uint64_t, std::string> all_rows(const std::string& sql, const std::filesystem::path& p,
                                           std::optional<uint64_t> limit = std::nullopt,
                                           ExportCounters* counters = nullptr) {
    ExportCounters own;
    // The export is given the core and a database name, not fixture_. The row count comes back on
    // success, the sentence for the user on failure.
    return export_::export_all_rows(core_, fixture_->database(), sql, limit, p, csv(),
                                    counters ? *counters : own);
  }

  std::shared_ptr<HistoryStore> history_;
  session::SessionCorePtr core_;
  session::SessionPtr fixture_;
  std::vector<std::string> made_;
  std::vector<std::string> functions_;
};

TEST_P(ExportJobLive, EveryRowOfTheStatementRunAgainWithAndWithoutALimit) {
  const std::string t = numbers(5000);
  TempDir dir;
  struct Case {
    std::string sql;
    std::optional<uint64_t> limit;
    uint64_t rows;
  } cases[] = {
      {"SELECT id, name, note FROM " + t + " ORDER BY id", std::nullopt, 5000},
      // The grid's own LIMIT goes; the export's limit takes its place.
      {"SELECT id, name, note FROM " + t + " ORDER BY id LIMIT 50;", std::nullopt, 5000},
      {"SELECT id, name, note FROM " + t + " ORDER BY id LIMIT 50", 1000, 1000},
      {"SELECT id, name, note FROM " + t + " WHERE id < 0", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // All cases write to the same path, so from the second on the export also has to replace an
    // existing file with shorter or equal contents.
    const auto path = dir.path() / "all.csv";
    auto r = all_rows(c.sql, path, c.limit);
    ASSERT_TRUE(r) << c.sql << ": " << r.error();
    EXPECT_EQ(*r, c.rows) << c.sql;
    const std::string text = read_file(path);
    // The header is written even without rows: the case that matches nothing gives 0 + 1 lines.
    EXPECT_EQ(lines(text), c.rows + 1) << c.sql;
    EXPECT_TRUE(text.starts_with("id,name,note\n")) << c.sql;
    if (c.rows > 0) {
      EXPECT_NE(text.find("\n1,n1,\"a,b\"\n"), std::string::npos);
      EXPECT_NE(text.find("\n7,n7,\n"), std::string::npos);
    }
    EXPECT_TRUE(only_file_in(dir.path(), "all.csv"));
  }
  // The statement ran inside the read-only transaction, which ended after it.
  std::vector<std::string> sql;
  for (const auto& e : history_entries(*history_)) sql.push_back(e.sql);
  // The expected text is built with the core's own function, so the comparison holds whatever it
  // trims from the statement.
  const std::string last =
      export_::rerun_statement_text(cases[3].sql, std::nullopt, core_->driver());
  const std::string begin = export_::read_only_begin(core_->driver());
  bool seen = false;
  // Adding 2 to i, rather than subtracting it from the unsigned size, keeps the loop from running
  // when there are fewer than three entries.
  for (size_t i = 0; i + 2 < sql.size(); ++i) {
    if (sql[i] == begin && sql[i + 1] == last && sql[i + 2] == "ROLLBACK") seen = true;
    // The same three neighbours read backwards, so the check holds whether the history lists the
    // oldest or the newest entry first.
    if (sql[i] == "ROLLBACK" && sql[i + 1] == last && sql[i + 2] == begin) seen = true;
  }
  EXPECT_TRUE(seen);
}

TEST_P(ExportJobLive, AFailingStatementKeepsTheOldFileAndSaysWhy) {
  const std::string t = numbers(20);
  TempDir dir;
  const auto path = dir.path() / "f.csv";
  write_file(path, "old contents\n");
  struct Case {
    std::string sql;
    std::string says;  // part of the sentence
  };
  std::vector<Case> cases = {
      {"SELECT * FROM " + unique_name("missing"), pg() ? "does not exist" : "doesn't exist"},
  };
  // In the PostgreSQL case the divisor g - 60000 reaches zero at g = 60000, after 59999 good rows.
  if (pg()) {
    // Fails after rows have streamed out.
    cases.push_back({"SELECT g, 1/(g-60000) FROM generate_series(1,100000) g", "division by zero"});
  } else {
    // The condition 0 < id - 15 is false up to id 15, where the subquery gives one row. From id 16
    // on it gives both 1 and 2, which a scalar subquery may not, so the 20-row table fails part
    // way.
    cases.push_back({"SELECT id, (SELECT 1 UNION SELECT 2 FROM DUAL WHERE " + std::to_string(0) +
                         " < id - 15) FROM " + t,
                     "more than 1 row"});
  }
  for (const auto& c : cases) {
    auto r = all_rows(c.sql, path);
    ASSERT_FALSE(r) << c.sql;
    EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
    // Checked after each failure: the earlier file must be byte for byte what it was, so partial
    // output can't have gone straight into it.
    EXPECT_EQ(read_file(path), "old contents\n");
    EXPECT_TRUE(only_file_in(dir.path(), "f.csv")) << c.sql;
  }
}

TEST_P(ExportJobLive, AWriteTheClassifierMissesIsRefusedByTheServer) {
  const std::string audit = unique_name("audit");
  made_.push_back(audit);
  const std::string fn = unique_name("touch");
  functions_.push_back(fn);
  if (pg()) {
    ASSERT_EQ(exec({"CREATE TABLE " + audit + " (at int)",
                    "CREATE FUNCTION " + fn + "() RETURNS int LANGUAGE sql AS $$ INSERT INTO " +
                        audit + " VALUES (1) RETURNING at $$"}),
              std::nullopt);
  } else {
    ASSERT_EQ(
        exec({"CREATE TABLE " + audit + " (at int)",
              "CREATE FUNCTION " + fn + "() RETURNS int MODIFIES SQL DATA BEGIN INSERT INTO " +
                  audit + " VALUES (1); RETURN 1; END"}),
        std::nullopt);
  }
  const std::string sql = "SELECT " + fn + "() AS n";
  // The text is a plain SELECT and the insert hides inside the function, so it must pass this
  // check; otherwise the test wouldn't show that the server is the one refusing.
  EXPECT_TRUE(export_::can_rerun_statement(sql, core_->driver()));
  TempDir dir;
  auto r = all_rows(sql, dir.path() / "a.csv");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(pg() ? "read-only transaction" : "READ ONLY"), std::string::npos)
      << r.error();
  // The error alone doesn't prove that nothing was stored, so the table is counted from the
  // fixture's session.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + audit), "0");
  // There was no earlier file here, so a failed export must leave neither a target nor a temporary
  // one.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // Statements that write are never offered for a re-run.
  for (const char* s :
       {"INSERT INTO t VALUES (1) RETURNING *", "DELETE FROM t", "  ", "UPDATE t SET a = 1"}) {
    EXPECT_FALSE(export_::can_rerun_statement(s, core_->driver())) << s;
  }
}

TEST_P(ExportJobLive, StopFinishesTheFileAndEndsTheStatement) {
  const std::string t = numbers(2000);
  TempDir dir;
  const auto path = dir.path() / "s.csv";
  // Rows come slowly enough that the stop lands while they stream.
  const std::string sql =
      pg() ? "SELECT x.id, pg_sleep(0.002) FROM " + t + " x CROSS JOIN generate_series(1, 5) g"
           : "SELECT id, SLEEP(0.002) FROM " + t;
  ExportCounters counters;
  std::thread stopper([&] {
    // Waits for the first written row, but no longer than about 3000 × 5 ms = 15 s. The stop is
    // set either way, so the thread ends even if no row ever arrives.
    for (int i = 0; i < 3000 && counters.rows_written.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    counters.stop.store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  auto r = all_rows(sql, path, std::nullopt, &counters);
  // The join comes before the first ASSERT, which returns from the test on failure; destroying a
  // thread that is still joinable would end the whole process.
  stopper.join();
  // A stop counts as success: the result is the number of rows written so far, and the file holds
  // those rows plus the header.
  ASSERT_TRUE(r) << r.error();
  EXPECT_GT(*r, 0u);
  EXPECT_LT(*r, 2000u);
  EXPECT_EQ(lines(read_file(path)), *r + 1);
  EXPECT_TRUE(only_file_in(dir.path(), "s.csv"));
  // On PostgreSQL the full statement sleeps for 2000 × 5 rows × 2 ms = 20 s, so finishing within 8
  // s shows it was cut short. On MariaDB the sleeps add up to only about 4 s, and the row count
  // above is what tells.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  // The statement is gone from the server soon after.
  const std::string probe =
      pg() ? "SELECT COUNT(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
             "'%pg_sleep(0.002)%' AND query NOT LIKE '%pg_stat_activity%'"
           : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
             "'%SLEEP(0.002)%' AND INFO NOT LIKE '%PROCESSLIST%'";
  // Starting from "?" makes the loop probe at least once; it then retries for about 2 s. The
  // probe's own text contains the pattern it looks for, so its NOT LIKE part keeps it from
  // counting itself.
  std::string active = "?";
  for (int i = 0; i < 20 && active != "0"; ++i) {
    active = scalar(probe);
    if (active != "0") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(active, "0");
}

// PostgreSQL's rows of a delimited export come through COPY: the file holds
// the same bytes the writer makes of the same rows read as a result, for
// every kind of value and every delimited option; a statement whose cells
// COPY spells otherwise (booleans) is read as a result instead.
TEST_P(ExportJobLive, RowsReadThroughCopyGiveTheWritersBytes) {
  if (!pg()) GTEST_SKIP() << "COPY is PostgreSQL's";
  // Two rows put awkward values in every column: delimiters, quotes, line breaks, backslashes, the
  // texts \. and \N, and NULL beside the empty text. The last column holds the word NULL in one
  // row and a real NULL in the other, which must stay distinct unless the options spell them
  // alike.
  const std::string kinds =
      "SELECT * FROM (VALUES "
      "(1, NULL::text, ''::text, 'say \"hi\"', E'two\\nlines', E'cr\\r\\nlf', E'tab\\there', "
      "E'back\\\\slash \\\\N', '\\.', '\\N', 'a,b;c', 'ünï€😀', '\\x00ff5c'::bytea, 12.50::numeric, "
      "'-0'::float8, 'NaN'::float8, DATE '2024-02-29', TIMESTAMP '2024-01-02 03:04:05.5', "
      "ARRAY['a', 'b c', NULL, 'd\"e'], '{\"k\": [1, \"x\\ty\"]}'::json, '{\"k\": 1}'::jsonb, "
      "interval '1 day 2 hours', E'\\b\\f\\v'::text, 'NULL'), "
      "(2, 'x', ' ', '\"', E'\\n', E'\\r', E'\\t', '\\', '\\\\.', 'N', ',', '', ''::bytea, "
      "-0.000::numeric, 1e300::float8, '-Infinity'::float8, DATE '1999-12-31', NULL, "
      "'{}'::text[], 'null'::json, NULL, NULL, '', NULL)) AS v(id, nul, empty, quotes, lf, crlf, "
      "tab, backslash, dot, n, punct, utf8, bin, num, negzero, nan, day, at, arr, doc, docb, "
      "span, ctl, nulltext)";
  // The options are filled by position, so reordering the fields of CsvOptions would change what
  // these cases test.
  struct Case {
    std::string sql;
    ExportFormat format;
    CsvOptions options;
    bool header;
  } cases[] = {
      {kinds, ExportFormat::Csv, {}, true},
      {kinds, ExportFormat::Csv, {}, false},
      {kinds, ExportFormat::Tsv, {}, true},
      {kinds, ExportFormat::Csv, {U';', U'\'', LineEnding::Crlf, true, "NULL"}, true},
      {kinds, ExportFormat::Csv, {U'\t', U'"', LineEnding::Lf, false, ""}, true},
      // One column: COPY's CSV would quote a lone "\.", the writer doesn't.
      {"SELECT '\\.' AS dot UNION ALL SELECT '' UNION ALL SELECT NULL",
       ExportFormat::Csv,
       {},
       true},
      // Booleans are spelled out by the driver, "t" and "f" by COPY.
      {"SELECT true AS yes, false AS no, NULL::boolean AS unknown, 'x' AS t",
       ExportFormat::Csv,
       {},
       true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    ExportRequest request = csv();
    request.format = c.format;
    request.csv = c.options;
    request.header = c.header;
    // The rows read as a result and written by the writer.
    RunOptions o;
    o.confirmed = true;
    auto run = session::spawn_session_run(fixture_, {c.sql}, o);
    ASSERT_TRUE(quarn::test::wait_done(*run));
    ASSERT_EQ(first_outcome_error(*run), std::nullopt) << c.sql;
    const auto outcome = last_outcome(*run);
    ASSERT_TRUE(outcome);
    export_::StringSink want;
    // This is the reference: the fetched result goes through the writer in memory, and the
    // exported file must match it byte for byte.
    ASSERT_TRUE(export_::export_write(*outcome, request, want, {}));

    const auto path = dir.path() / "kinds.csv";
    ExportCounters counters;
    auto r = export_::export_all_rows(core_, fixture_->database(), c.sql, std::nullopt, path,
                                      request, counters);
    ASSERT_TRUE(r) << r.error();
    // The count returned must equal the rows of the fetched result, and the counter below has to
    // agree with it.
    EXPECT_EQ(*r, outcome_row_count(*outcome)) << c.sql;
    EXPECT_EQ(read_file(path), want.text()) << c.sql;
    EXPECT_EQ(counters.rows_written.load(), *r);
  }
  // Which road the rows took, as the server saw the statement.
  struct Road {
    std::string sql;
    bool copy;
  } roads[] = {{"SELECT 1 AS n, current_query() AS q", true},
               {"SELECT true AS b, current_query() AS q", false},
               {"SELECT 1 AS n, current_query() AS q", false},
               // A comment after the statement would end inside COPY's
               // parentheses: read as a result.
               {"SELECT 1 AS n, current_query() AS q; -- the end", false}};
  for (size_t i = 0; i < std::size(roads); ++i) {
    ExportRequest request = csv();
    // JSON lines are the writer's alone.
    if (i == 2) request.format = ExportFormat::JsonLines;
    const auto path = dir.path() / "road.txt";
    ExportCounters counters;
    auto r = export_::export_all_rows(core_, fixture_->database(), roads[i].sql, std::nullopt, path,
                                      request, counters);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(path).find("COPY (") != std::string::npos, roads[i].copy)
        << roads[i].sql << ": " << read_file(path);
  }
}

// gtest allows only letters, digits and underscores in these names, and they become part of each
// test's full name, as in Servers/ExportJobLive.StopFinishesTheFileAndEndsTheStatement/Postgres.
INSTANTIATE_TEST_SUITE_P(Servers, ExportJobLive,
                         ::testing::Values("QUARN_TEST_PG_URL", "QUARN_TEST_MYSQL_URL"),
                         [](const auto& info) {
                           return std::string(info.param).find("PG") != std::string::npos
                                      ? "Postgres"
                                      : "MariaDB";
                         });

TEST(ExportJob, RowLimitsAndRerunStatements) {
  // No value stands for no limit, and blank, zero, negative and unreadable input all give it.
  // Commas, underscores and spaces may group digits, but a tab may not. The largest 64-bit number
  // is accepted, and one more gives no value instead of wrapping round to 0.
  struct Limit {
    const char* text;
    std::optional<uint64_t> want;
  } limits[] = {{"", std::nullopt},
                {"0", std::nullopt},
                {"abc", std::nullopt},
                {"-5", std::nullopt},
                {"ten", std::nullopt},
                {"+", std::nullopt},
                {"1,000", 1000},
                {"1_000", 1000},
                {"+1000", 1000},
                {"1 000", 1000},
                {"2,500", 2500},
                {"1\t0", std::nullopt},
                {"18446744073709551615", UINT64_MAX},
                {"18446744073709551616", std::nullopt}};
  for (const auto& l : limits) EXPECT_EQ(export_::parse_row_limit(l.text), l.want) << l.text;

  // The statement's own LIMIT and semicolon are removed and the new limit goes on a line of its
  // own. SQL Server has no LIMIT clause, so its text stays unchanged even with a limit of 1000.
  struct Rerun {
    const char* sql;
    std::optional<uint64_t> limit;
    Driver d;
    const char* want;
  } reruns[] = {
      {"SELECT * FROM t LIMIT 50;", std::nullopt, Driver::MySQL, "SELECT * FROM t"},
      {"SELECT * FROM t LIMIT 50", 1000, Driver::MySQL, "SELECT * FROM t\nLIMIT 1000"},
      {"SELECT * FROM t", 1000, Driver::Postgres, "SELECT * FROM t\nLIMIT 1000"},
      {"SELECT * FROM t", 1000, Driver::SqlServer, "SELECT * FROM t"},
  };
  for (const auto& r : reruns) {
    EXPECT_EQ(export_::rerun_statement_text(r.sql, r.limit, r.d), r.want) << r.sql;
  }
  // The live test looks for this exact text in the history, directly beside the statement it
  // protects.
  EXPECT_EQ(export_::read_only_begin(Driver::MySQL), "START TRANSACTION READ ONLY");
  EXPECT_EQ(export_::read_only_begin(Driver::Postgres), "BEGIN READ ONLY");
}

}  // namespace
