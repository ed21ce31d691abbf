// The server tab's reads against the test servers: the process list shows
// another session's running statement, and the counters are the server's.
#include <gtest/gtest.h>

#include <thread>

#include "core/runtime.h"
#include "core/session/server_read.h"
#include "core/session/session.h"
#include "core/url.h"
#include "session_test_support.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::session;
using namespace std::chrono_literals;

namespace {

// Tests call connect first, which fills config and core. The process and counter reads then go
// through core, while running opens a further session on it, so the tests have a statement to look
// for with a server id of its own.
class ServerRead : public quarn::test::SessionTest {
 protected:
  // An ASSERT here returns from connect, not from the calling test. That is why the tests check
  // HasFatalFailure() straight after the call, before they dereference core.
  void connect(const char* env) {
    QUARN_REQUIRE_SERVER_URL(url, env);
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed) << parsed.error();
    config = parsed->config;
    auto made = connect_and_read_server_info(config, parsed->password);
    ASSERT_TRUE(made) << made.error().text;
    core = *made;
  }
  // Sessions opened on the core end before the core is closed. The core may be unset when connect
  // failed part way, hence the check.
  void TearDown() override {
    end_sessions();
    if (core) close_session(*core);
  }
  // Another session of the server running `sql`, and its server id.
  std::pair<RunStatePtr, uint32_t> running(const std::string& sql) {
    // EXPECT instead of ASSERT, since ASSERT needs a function that returns void. A failed open
    // gives id 0, which the callers stop on.
    auto s = open(core);
    EXPECT_TRUE(s);
    if (!s) return {nullptr, 0};
    auto run = spawn_session_run(*s, {sql}, RunOptions{});
    // The run goes on in the background. Half a second lets the statement reach the server before
    // the process list is read, and the 20 second sleeps last well beyond that.
    std::this_thread::sleep_for(500ms);
    return {run, (*s)->server_session_id()};
  }
  // The result points into rows, so the vector must outlive it. Null means that the id is not
  // listed.
  const ProcessRow* find(const std::vector<ProcessRow>& rows, uint64_t id) {
    for (const auto& r : rows) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }
  ConnectionConfig config;
  SessionCorePtr core;
};

TEST_F(ServerRead, MariadbListsARunningStatementAsShowProcesslistDoes) {
  connect("QUARN_TEST_MYSQL_URL");
  if (HasFatalFailure()) return;
  auto [run, id] = running("SELECT SLEEP(20)");
  ASSERT_NE(id, 0u);
  auto rows = server_processes(*core);
  ASSERT_TRUE(rows) << rows.error().text;
  const ProcessRow* r = find(*rows, id);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->command, "Query");
  EXPECT_EQ(r->info, "SELECT SLEEP(20)");
  EXPECT_EQ(r->user, config.user);
  EXPECT_FALSE(r->host.empty());
  // Longest-running first.
  for (size_t i = 1; i < rows->size(); ++i) EXPECT_GE((*rows)[i - 1].time, (*rows)[i].time);
  // Ends the sleeping statement, so that the run is finished before teardown ends the sessions.
  ASSERT_TRUE(kill_server_session(*core, id, false));
  ASSERT_TRUE(quarn::test::wait_done(*run, 20s));
}

TEST_F(ServerRead, MariadbCountersAreTheServersStatus) {
  connect("QUARN_TEST_MYSQL_URL");
  if (HasFatalFailure()) return;
  auto before = server_counters(*core);
  ASSERT_TRUE(before) << before.error().text;
  // Reads one counter directly as a reference for server_counters. A row holds the variable's name
  // and then its value, so the number is in cell 1.
  auto status = session_conn_for_database(*core, "", "SHOW GLOBAL STATUS LIKE 'Threads_connected'");
  ASSERT_TRUE(status) << status.error().text;
  ASSERT_EQ(status->rows.size(), 1u);
  const uint64_t connected = std::stoull(*status->rows[0][1]);
  // The values are unsigned, so the smaller is taken from the larger: 3 - 4 would wrap to a huge
  // number. A difference of one is allowed, as a connection may come or go between the two reads.
  EXPECT_LE(before->connections > connected ? before->connections - connected
                                            : connected - before->connections,
            1u);
  EXPECT_GT(before->queries, 0u);
  EXPECT_GT(before->uptime, 0u);
  EXPECT_GT(before->read_requests, 0u);
  EXPECT_GT(before->bytes_out, 0u);
  EXPECT_GE(before->max_used, before->connections);
  // Keeps the readings at least 1000 ms apart, with 100 ms to spare for the at_ms check below.
  std::this_thread::sleep_for(1100ms);
  auto after = server_counters(*core);
  ASSERT_TRUE(after) << after.error().text;
  // Strictly greater even on an idle server, because the status reads are themselves statements it
  // counts.
  EXPECT_GT(after->queries, before->queries);
  EXPECT_GE(after->at_ms, before->at_ms + 1000);
  // Rates need two readings. The first is the baseline, so the result is asserted for the second,
  // whose sample is then examined.
  DashboardHistory h;
  add_reading(h, *before);
  ASSERT_TRUE(add_reading(h, *after));
  EXPECT_GT(h.samples.back().qps, 0.0);
  EXPECT_GT(h.samples.back().bytes_out_rate, 0.0);
  EXPECT_NE(h.samples.back().hit_pct, 0.0);
}

TEST_F(ServerRead, PostgresListsARunningStatement) {
  connect("QUARN_TEST_PG_URL");
  if (HasFatalFailure()) return;
  auto [run, id] = running("SELECT pg_sleep(20)");
  ASSERT_NE(id, 0u);
  auto rows = server_processes(*core);
  ASSERT_TRUE(rows) << rows.error().text;
  const ProcessRow* r = find(*rows, id);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->info, "SELECT pg_sleep(20)");
  EXPECT_EQ(r->state, "active");
  EXPECT_EQ(r->user, config.user);
  EXPECT_EQ(r->db, config.database);
  // True ends the whole session here, where the MariaDB test passes false. The row must therefore
  // disappear from the list.
  ASSERT_TRUE(kill_server_session(*core, id, true));
  ASSERT_TRUE(quarn::test::wait_done(*run, 20s));
  // The terminated backend leaves the list.
  bool gone = false;
  // The backend exits some time after the signal, so the list is polled: 50 tries with 100 ms
  // pauses, about five seconds plus the reads.
  for (int i = 0; i < 50 && !gone; ++i) {
    auto again = server_processes(*core);
    ASSERT_TRUE(again) << again.error().text;
    gone = find(*again, id) == nullptr;
    if (!gone) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(gone);
}

TEST_F(ServerRead, PostgresCountersReadTheStatistics) {
  connect("QUARN_TEST_PG_URL");
  if (HasFatalFailure()) return;
  auto c = server_counters(*core);
  ASSERT_TRUE(c) << c.error().text;
  EXPECT_GT(c->queries, 0u);
  EXPECT_GT(c->connections, 0u);
  EXPECT_GT(c->read_requests, 0u);
  // For Postgres max_used repeats the current connections, and the three counters below stay 0.
  EXPECT_EQ(c->max_used, c->connections);
  EXPECT_EQ(c->bytes_in, 0u);
  EXPECT_EQ(c->slow_queries, 0u);
  EXPECT_EQ(c->com_select, 0u);
}

// Only the rows are set. A nullopt cell stands for SQL NULL.
TextRows rows_of(std::vector<std::vector<std::optional<std::string>>> rows) {
  TextRows t;
  t.rows = std::move(rows);
  return t;
}

TEST(ServerReadRows, CountersPerDialect) {
  // MariaDB's SHOW GLOBAL STATUS, names in another case, bad values as 0.
  auto m = counters_from_rows(Driver::MySQL, true,
                              rows_of({{"QUESTIONS", "+500"},
                                       {"threads_connected", "7"},
                                       {"Bytes_sent", "12 "},
                                       {"Uptime", "-3"},
                                       {"Max_used_connections", "9"},
                                       {"Other", "1"}}),
                              42);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->at_ms, 42u);
  EXPECT_EQ(m->queries, 500u);
  EXPECT_EQ(m->connections, 7u);
  EXPECT_EQ(m->bytes_out, 0u);
  EXPECT_EQ(m->uptime, 0u);
  EXPECT_EQ(m->max_used, 9u);
  // No status variable at all is a failure, never zeros.
  for (bool mariadb : {true, false}) {
    auto none = counters_from_rows(Driver::MySQL, mariadb, rows_of({{"Other", "1"}}), 1);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text.rfind("Server counters are unavailable: ", 0), 0u)
        << none.error().text;
  }
  auto ms = counters_from_rows(Driver::SqlServer, false,
                               rows_of({{"Batch Requests/sec", "10"},
                                        {"User Connections", "3"},
                                        {"Page lookups/sec", "100"},
                                        {"Page reads/sec", "4"},
                                        {"uptime", "60"},
                                        {"running", "1"},
                                        {"User Connections", "5"}}),
                               1);
  ASSERT_TRUE(ms);
  EXPECT_EQ(ms->queries, 10u);
  EXPECT_EQ(ms->connections, 5u);  // a later row of the same name wins
  // The peak follows the connection count that won, 5 and not the earlier 3.
  EXPECT_EQ(ms->max_used, 5u);
  EXPECT_EQ(ms->running, 1u);
  EXPECT_EQ(ms->read_requests, 100u);
  EXPECT_EQ(ms->reads, 4u);
  EXPECT_EQ(ms->uptime, 60u);
  // Unlike MySQL, Postgres accepts a result without rows: the sample has its time and zeros
  // elsewhere.
  auto pg = counters_from_rows(Driver::Postgres, false, TextRows{}, 1);
  ASSERT_TRUE(pg);
  EXPECT_EQ(*pg, RawSample{.at_ms = 1});
}

TEST(ServerReadRows, ProcessRowsReadNullsAsEmptyAndNegativeTimesAsZero) {
  // Cells are read by position: id, user, host, database, command, time, state, statement.
  auto rows = process_rows(
      rows_of({{"12", std::nullopt, "h", std::nullopt, "Sleep", "-4", std::nullopt, std::nullopt},
               {"13", "u", "h", "d", "Query", "7", "s", "SELECT 1"}}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (ProcessRow{12, "", "h", "", "Sleep", 0, "", ""}));
  EXPECT_EQ(rows[1], (ProcessRow{13, "u", "h", "d", "Query", 7, "s", "SELECT 1"}));
}

}  // namespace
