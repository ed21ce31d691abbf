// The messages pane's rows of statements run on the real servers: a
// statement's time runs from its send, so the server's work is in it, and a
// statement stopped before it answered shows no count of affected rows.
#include <gtest/gtest.h>

#include <QTest>

#include "core/session/session.h"
#include "core/url.h"
#include "src/query/messages.h"
#include "src/query/query_logic.h"

namespace {

namespace core = quarn::core;
namespace session = core::session;
using namespace std::chrono_literals;

struct Server {
  const char* env;
  const char* one_second;  // sleeps a second, then answers
  const char* long_sleep;  // sleeps until stopped, answers without columns
};

constexpr Server kServers[] = {
    {"QUARN_TEST_PG_URL", "SELECT pg_sleep(1)", "SELECT pg_sleep(30)"},
    {"QUARN_TEST_MYSQL_URL", "SELECT SLEEP(1)", "DO SLEEP(30)"},
};

// One run of `sql` on `s`, stopped after `stop_after` when given (`stop_at`
// then says when); its outcomes.
std::vector<core::OutcomePtr> run(const session::SessionPtr& s, const std::string& sql,
                                  std::optional<std::chrono::milliseconds> stop_after = {},
                                  core::Clock::time_point* stop_at = nullptr) {
  core::RunOptions o;
  o.confirmed = true;
  auto r = session::spawn_session_run(s, {sql}, o);
  if (stop_after) {
    QTest::qWait(static_cast<int>(stop_after->count()));
    if (stop_at != nullptr) *stop_at = core::Clock::now();
    session::stop_session_run(s);
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return r->is_done(); }, 60000)) << sql;
  return core::outcomes_snapshot(*r);
}

TEST(QueryMessagesLive, TimesRunFromTheSendAndAStoppedSleepCountsNothing) {
  for (const Server& server : kServers) {
    SCOPED_TRACE(server.env);
    const char* url = std::getenv(server.env);
    if (url == nullptr) {
      if (std::getenv("QUARN_REQUIRE_SERVERS") != nullptr) FAIL() << server.env << " is not set";
      continue;
    }
    auto parsed = core::parse_connection_url(url);
    ASSERT_TRUE(parsed);
    auto connected = session::connect_and_read_server_info(parsed->config, parsed->password);
    ASSERT_TRUE(connected) << connected.error().text;
    auto s = session::open_session(*connected);
    ASSERT_TRUE(s) << s.error().text;

    auto outs = run(*s, server.one_second);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_GE(outs[0]->total_us.load(), 1'000'000u);
    auto row = quarn::query::message_row(*outs[0], 0);
    EXPECT_EQ(row.count, "1 row");
    EXPECT_TRUE(row.duration.ends_with(" s")) << row.duration;

    core::Clock::time_point stop_at;
    outs = run(*s, server.long_sleep, 1200ms, &stop_at);
    ASSERT_EQ(outs.size(), 1u);
    const core::Outcome& stopped = *outs[0];
    EXPECT_TRUE(stopped.columns.empty());
    // Its time runs from the send over the stop, not from the answer to it.
    EXPECT_LT(stopped.started, stop_at);
    EXPECT_GE(stopped.started + std::chrono::microseconds(stopped.total_us.load()), stop_at);
    row = quarn::query::message_row(stopped, 0);
    EXPECT_EQ(row.count, "");
    EXPECT_EQ(row.duration, quarn::query::duration_text(stopped.total_us));
    EXPECT_NE(row.icon, "icons/circle-check.svg");

    auto guard = (*s)->lock_console();
    (*s)->drop_console(guard);
    session::close_session(**connected);
  }
}

// A statement that gives a password, and the server's error that repeats
// it, read in the rows without it, running and settled; the log still holds
// the statement as it ran, for a run again.
TEST(QueryMessagesLive, PasswordsInStatementsAndTheirErrorsAreNotShown) {
  const char* url = std::getenv("QUARN_TEST_PG_URL");
  if (url == nullptr) {
    if (std::getenv("QUARN_REQUIRE_SERVERS") != nullptr) FAIL() << "QUARN_TEST_PG_URL is not set";
    return;
  }
  auto parsed = core::parse_connection_url(url);
  ASSERT_TRUE(parsed);
  auto connected = session::connect_and_read_server_info(parsed->config, parsed->password);
  ASSERT_TRUE(connected) << connected.error().text;
  auto s = session::open_session(*connected);
  ASSERT_TRUE(s) << s.error().text;
  struct Case {
    std::string sql, shown;
    bool error_echoes;  // the server's error quotes the literal
  };
  const std::vector<Case> cases = {
      {"SELECT 'host=h user=u password=sekrit'::int", "SELECT 'host=h user=u password=***'::int",
       true},
      {"SELECT 'postgresql://h/db?user=u&password=sekrit'::int",
       "SELECT 'postgresql://h/db?user=u&password=***'::int", true},
      {"SELECT dblink_connect('dbname=x password=sekrit')",
       "SELECT dblink_connect('dbname=x password=***')", false},
      {"ALTER ROLE quarn_nobody PASSWORD 'sekrit'", "ALTER ROLE quarn_nobody PASSWORD '***'",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto outs = run(*s, c.sql);
    ASSERT_EQ(outs.size(), 1u);
    const auto raw = core::outcome_error(*outs[0]);
    ASSERT_TRUE(raw);
    if (c.error_echoes) {
      EXPECT_NE(raw->find("sekrit"), std::string::npos) << *raw;
    }
    quarn::query::RunLog log;
    log.start(std::make_shared<const core::sql::StatementList>(std::vector<std::string>{c.sql}),
              nullptr);
    log.add(outs[0]);
    for (int settled = 0; settled < 2; ++settled) {
      if (settled == 1) log.settle_first();
      const auto row = log.row(0);
      EXPECT_EQ(row.statement, c.shown) << settled;
      EXPECT_EQ(row.error.find("sekrit"), std::string::npos) << row.error;
      EXPECT_FALSE(row.error.empty());
      if (c.error_echoes) {
        EXPECT_NE(row.error.find("password=***"), std::string::npos) << row.error;
      }
      ASSERT_TRUE(log.error(0));
      EXPECT_EQ(log.error(0)->find("sekrit"), std::string::npos) << *log.error(0);
      EXPECT_EQ(log.statement(0), c.sql);
    }
  }
  auto guard = (*s)->lock_console();
  (*s)->drop_console(guard);
  session::close_session(**connected);
}

}  // namespace
