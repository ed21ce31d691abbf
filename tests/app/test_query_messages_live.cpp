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

}  // namespace
