// The run's log shows a statement the same before and after its outcome is
// let go: icon, number, statement, count, duration, message and error,
// whether its text is the batch's own or one sent in its place.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/sql/split.h"
#include "src/query/messages.h"
#include "src/query/query_logic.h"

namespace {

namespace core = quarn::core;
using quarn::query::MessageRow;
using quarn::query::RunLog;
using quarn::query::SentTexts;

core::OutcomePtr done(const std::string& sql, uint64_t affected, std::string message = {}) {
  auto o = core::new_outcome_with_columns(sql, {});
  o->affected.store(affected);
  if (!message.empty()) core::set_outcome_message(*o, std::move(message));
  core::outcome_end(*o, core::OutcomeState::Done);
  return o;
}

core::OutcomePtr with_columns(const std::string& sql) {
  core::ResultColumn c;
  c.name = "n";
  auto o = core::new_outcome_with_columns(sql, {c});
  core::outcome_end(*o, core::OutcomeState::Done);
  return o;
}

core::OutcomePtr stopped(const std::string& sql) {
  auto o = core::new_outcome_with_columns(sql, {});
  core::outcome_stop(*o);
  return o;
}

void expect_same(const MessageRow& a, const MessageRow& b, size_t i) {
  EXPECT_EQ(a.icon, b.icon) << i;
  EXPECT_EQ(a.number, b.number) << i;
  EXPECT_EQ(a.statement, b.statement) << i;
  EXPECT_EQ(a.count, b.count) << i;
  EXPECT_EQ(a.duration, b.duration) << i;
  EXPECT_EQ(a.message, b.message) << i;
  EXPECT_EQ(a.error, b.error) << i;
}

TEST(RunLog, ARowShowsTheSameOnceItsOutcomeIsLetGo) {
  const auto batch = std::make_shared<const core::sql::StatementList>(
      core::sql::StatementList{"UPDATE t SET a = 1", "SELECT n FROM t", "CALL two_results()",
                               "SELECT n FROM big", "SELECT broken", "DO pg_sleep(9)"});
  // The run sent the fourth with a row cap: the rows show it as written.
  auto sent = std::make_shared<SentTexts>();
  sent->row_cap = 100;
  sent->dialect = core::Driver::Postgres;
  sent->written.emplace("SELECT n FROM big LIMIT 100", "SELECT n FROM big");
  const std::vector<core::OutcomePtr> outcomes = {
      done("UPDATE t SET a = 1", 1234),
      with_columns("SELECT n FROM t"),
      with_columns("CALL two_results()"),  // two result sets of one statement
      done("CALL two_results()", 0, "NOTICE: second"),
      with_columns("SELECT n FROM big LIMIT 100"),
      core::new_finished_outcome("SELECT broken", std::string("column \"broken\" does not exist")),
      stopped("DO pg_sleep(9)"),
      done("a text the batch does not hold", 7),
  };
  RunLog log;
  log.start(batch, sent);
  for (const auto& o : outcomes) log.add(o);
  std::vector<MessageRow> live;
  std::vector<std::string> statements, errors;
  for (size_t i = 0; i < log.size(); ++i) {
    live.push_back(log.row(i));
    statements.push_back(log.statement(i));
    errors.push_back(log.error(i).value_or(""));
  }
  while (log.settled_count() < log.size()) log.settle_first();
  ASSERT_EQ(log.size(), outcomes.size());
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_FALSE(log.live(i)) << i;
    expect_same(live[i], log.row(i), i);
    EXPECT_EQ(log.statement(i), statements[i]) << i;
    EXPECT_EQ(log.error(i).value_or(""), errors[i]) << i;
    EXPECT_TRUE(log.finished(i)) << i;
  }
  // What the rows say, in a few words.
  EXPECT_EQ(log.row(0).count, "1,234 affected");
  EXPECT_EQ(log.row(1).count, "0 rows");
  EXPECT_EQ(log.row(3).message, "NOTICE: second");
  EXPECT_TRUE(log.has_text(3));
  EXPECT_EQ(log.row(4).statement, "SELECT n FROM big");
  EXPECT_EQ(log.row(5).icon, "icons/circle-x.svg");
  EXPECT_TRUE(log.has_error(5));
  EXPECT_TRUE(log.row(5).count.empty());
  EXPECT_EQ(log.row(6).icon, "icons/circle-alert.svg");
  EXPECT_TRUE(log.row(6).count.empty());
  EXPECT_EQ(log.row(7).statement, "a text the batch does not hold");
  EXPECT_EQ(log.row(7).number, "#8");
  // The batch is the run's, shared: the log does not copy it.
  EXPECT_GE(batch.use_count(), 2);
  log.clear();
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(batch.use_count(), 1);
}

// A script's batch is its text with ranges into it: every row, settled or
// not, reads its statement back from there, comments, lines and multi-byte
// characters as written, and an error row keeps its error.
TEST(RunLog, RowsOfASplitScriptReadTheirStatementsFromTheBatch) {
  const std::string script =
      "-- the first\nINSERT INTO t VALUES (1);\n"
      "SELECT 'żółw 🐢',\n       2\nFROM t; /* broken */ SELECT nope FROM t;\n"
      "UPDATE t\n   SET a = 'Ωmega';\n";
  const auto batch = std::make_shared<const core::sql::StatementList>(
      script, core::sql::statement_ranges(script, core::Driver::Postgres));
  ASSERT_EQ(batch->size(), 4u);
  RunLog log;
  log.start(batch, std::make_shared<SentTexts>());
  log.add(done(std::string((*batch)[0]), 1));
  log.add(with_columns(std::string((*batch)[1])));
  log.add(core::new_finished_outcome(std::string((*batch)[2]),
                                     std::string("column \"nope\" does not exist")));
  // More rows than 32 bits count.
  log.add(done(std::string((*batch)[3]), 5'000'000'000));
  std::vector<MessageRow> live;
  for (size_t i = 0; i < log.size(); ++i) live.push_back(log.row(i));
  while (log.settled_count() < log.size()) log.settle_first();
  const char* const one_line[] = {
      "-- the first INSERT INTO t VALUES (1)",
      "SELECT 'żółw 🐢', 2 FROM t",
      "/* broken */ SELECT nope FROM t",
      "UPDATE t SET a = 'Ωmega'",
  };
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log.statement(i), (*batch)[i]);
    EXPECT_EQ(log.row(i).statement, one_line[i]);
    EXPECT_EQ(log.row(i).statement, quarn::query::one_line_statement((*batch)[i]));
    expect_same(live[i], log.row(i), i);
  }
  EXPECT_EQ(log.statement(1), "SELECT 'żółw 🐢',\n       2\nFROM t");
  EXPECT_EQ(log.error(2), "column \"nope\" does not exist");
  EXPECT_EQ(log.row(2).icon, "icons/circle-x.svg");
  EXPECT_EQ(log.row(3).count, "5,000,000,000 affected");
}

}  // namespace

namespace {

core::OutcomePtr failed(const std::string& sql) {
  return core::new_finished_outcome(sql, std::string("it failed"));
}

}  // namespace

// A run that ended at a failed or stopped statement tells how many of its
// statements it never came to: repeated statements, several result sets of
// one statement, texts sent in place of the written ones and a failure of
// the whole batch are counted as what they are.
TEST(RunLog, TheStatementsARunNeverCameToAreCounted) {
  struct Case {
    const char* name;
    std::vector<std::string> batch;
    std::vector<core::OutcomePtr> outcomes;
    bool done;
    size_t not_run;
  };
  const std::vector<std::string> four = {"SELECT 1", "SELECT 1", "SELECT broken", "SELECT 3"};
  const Case cases[] = {
      {"failed in the middle",
       {"SELECT 1", "SELECT broken", "SELECT 2", "SELECT 3"},
       {with_columns("SELECT 1"), failed("SELECT broken")},
       true,
       2},
      {"one left",
       {"SELECT 1", "SELECT broken", "SELECT 2"},
       {with_columns("SELECT 1"), failed("SELECT broken")},
       true,
       1},
      {"failed last",
       {"SELECT 1", "SELECT broken"},
       {with_columns("SELECT 1"), failed("SELECT broken")},
       true,
       0},
      {"failed first",
       {"SELECT broken", "SELECT 2", "SELECT 3"},
       {failed("SELECT broken")},
       true,
       2},
      {"still running",
       {"SELECT 1", "SELECT broken", "SELECT 2"},
       {with_columns("SELECT 1"), failed("SELECT broken")},
       false,
       0},
      {"all ran",
       {"SELECT 1", "SELECT 2", "SELECT 3"},
       {with_columns("SELECT 1"), with_columns("SELECT 2"), with_columns("SELECT 3")},
       true,
       0},
      {"the same statement twice",
       four,
       {with_columns("SELECT 1"), with_columns("SELECT 1"), failed("SELECT broken")},
       true,
       1},
      {"two result sets of one",
       {"CALL two()", "SELECT broken", "SELECT 2"},
       {with_columns("CALL two()"), with_columns("CALL two()"), failed("SELECT broken")},
       true,
       1},
      {"sent in another form",
       {"SELECT n FROM t", "SELECT broken", "SELECT 2", "SELECT 3"},
       {with_columns("SELECT n FROM t LIMIT 100"), failed("SELECT broken")},
       true,
       2},
      {"stopped",
       {"SELECT 1", "DO pg_sleep(9)", "SELECT 2"},
       {with_columns("SELECT 1"), stopped("DO pg_sleep(9)")},
       true,
       1},
      // The console could not be had: one failure that names every statement.
      {"nothing could run",
       {"SELECT 1", "SELECT 2", "SELECT 3"},
       {failed("SELECT 1;\nSELECT 2;\nSELECT 3")},
       true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::sql::StatementList list;
    for (const auto& s : c.batch) list.push_back(s);
    RunLog log;
    log.start(std::make_shared<const core::sql::StatementList>(std::move(list)), nullptr);
    for (const auto& o : c.outcomes) log.add(o);
    for (size_t i = 0; i < c.outcomes.size(); ++i) log.settle_first();
    if (c.done) log.set_done();
    EXPECT_EQ(log.not_run(), c.not_run);
  }
}

TEST(RunLog, TheNotRunSentenceCountsItsStatements) {
  EXPECT_EQ(quarn::query::not_run_text(1), "1 statement was not run");
  EXPECT_EQ(quarn::query::not_run_text(2), "2 statements were not run");
  EXPECT_EQ(quarn::query::not_run_text(1200), "1,200 statements were not run");
}
