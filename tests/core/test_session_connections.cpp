// How many connections an open connection's sessions hold on the test
// PostgreSQL and MariaDB, as the server lists them: one until a second is
// really needed, and every feature that needs the second still works.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/history.h"
#include "core/runtime.h"
#include "core/session/session.h"
#include "core/url.h"
#include "session_test_support.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::session;
using namespace std::chrono_literals;

namespace {

using quarn::test::unique_name;
using quarn::test::wait_done;

using Server = quarn::test::LiveServer;

// The local ports of this process's established TCP connections to
// `server_port`.
std::set<int> own_ports_to(int server_port) {
  std::set<std::string> inodes;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(dir)) {
      char target[PATH_MAX];
      const std::string path = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string link(target, static_cast<size_t>(n));
      if (link.rfind("socket:[", 0) == 0) inodes.insert(link.substr(8, link.size() - 9));
    }
    closedir(dir);
  }
  std::set<int> ports;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state != "01" || !inodes.count(inode)) continue;
      const int remote_port = std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16);
      if (remote_port != server_port) continue;
      ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
    }
  }
  return ports;
}

std::string sleep_sql(Driver d, const std::string& alias) {
  return d == Driver::Postgres ? "SELECT pg_sleep(47) AS " + alias : "SELECT SLEEP(47) AS " + alias;
}

std::string running_sql(Driver d, const std::string& alias) {
  return d == Driver::Postgres
             ? "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
               "'SELECT pg_sleep(47) AS " +
                   alias + "%'"
             : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
               "'SELECT SLEEP(47) AS " +
                   alias + "%'";
}

class SessionConnections : public quarn::test::SessionTest,
                           public testing::WithParamInterface<Server> {
 protected:
  void SetUp() override {
    const Server& server = GetParam();
    QUARN_REQUIRE_SERVER_URL(url, server.url_env);
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed) << parsed.error();
    config = parsed->config;
    config.safe_mode = false;
    password = parsed->password;
    // The observer's one connection asks the server; it is left out of the
    // counts.
    auto watching =
        connect_and_read_server_info(config, password, std::make_shared<HistoryStore>());
    ASSERT_TRUE(watching) << watching.error().text;
    observer = *watching;
    auto made = connect_and_read_server_info(config, password, std::make_shared<HistoryStore>());
    ASSERT_TRUE(made) << made.error().text;
    core = *made;
  }
  void TearDown() override {
    end_sessions();
    if (core) close_session(*core);
    if (observer) close_session(*observer);
  }

  std::string scalar(const std::string& sql) {
    auto rows = observer->pool().query_rows(config.database, sql);
    EXPECT_TRUE(rows) << sql << ": " << (rows ? "" : rows.error().text);
    if (!rows || rows->rows.empty() || rows->rows[0].empty()) return "";
    return rows->rows[0][0].value_or("NULL");
  }

  // The server's sessions that are this process's connections, the
  // observer's own one left out.
  int server_sessions() {
    const std::set<int> ports = own_ports_to(config.port);
    std::string listed;
    for (int p : ports) listed += (listed.empty() ? "" : ",") + std::to_string(p);
    if (listed.empty()) return 0;
    const std::string sql =
        GetParam().driver == Driver::Postgres
            ? "SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND "
              "client_port IN (" +
                  listed + ")"
            : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() "
              "AND SUBSTRING_INDEX(HOST, ':', -1) IN (" +
                  listed + ")";
    return std::stoi(scalar(sql));
  }

  std::optional<std::string> run_one(const SessionPtr& s, const std::string& sql) {
    auto run = spawn_session_run(s, {sql}, RunOptions{});
    EXPECT_TRUE(wait_done(*run));
    return first_outcome_error(*run);
  }

  bool wait_running(const std::string& alias) {
    for (int i = 0; i < 400; ++i) {
      if (scalar(running_sql(GetParam().driver, alias)) == "1") return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Stops the session's run, which sleeps on the server: it ends stopped,
  // and nothing of it runs there any more.
  void stop_and_check(const SessionPtr& s, const RunStatePtr& run, const std::string& alias) {
    stop(s);
    ASSERT_TRUE(wait_done(*run, 30s));
    auto outs = outcomes_snapshot(*run);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0]->current_state(), OutcomeState::Stopped);
    EXPECT_EQ(scalar(running_sql(GetParam().driver, alias)), "0");
  }

  ConnectionConfig config;
  std::string password;
  SessionCorePtr observer;
  SessionCorePtr core;
};

// What the window does on connect: a query tab opens its session and the
// databases and objects are read; then the tab's first statement runs.
TEST_P(SessionConnections, ConnectingReadingTheCatalogAndRunningUseOneConnection) {
  EXPECT_EQ(server_sessions(), 1);
  auto s = open(core);
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ((*s)->database(), config.database);
  auto databases = core->pool().query_rows(config.database, "SELECT 'databases'");
  ASSERT_TRUE(databases) << databases.error().text;
  auto objects = list_schema_objects(*core, config.database);
  ASSERT_TRUE(objects) << objects.error().text;
  auto columns = load_table_columns_and_keys(*core, config.database, false);
  ASSERT_TRUE(columns) << columns.error().text;
  EXPECT_EQ(server_sessions(), 1);
  EXPECT_EQ(run_one(*s, "SELECT 1"), std::nullopt);
  EXPECT_EQ(server_sessions(), 1);
  EXPECT_NE((*s)->server_session_id(), 0u);
  // More runs stay on that console.
  EXPECT_EQ(run_one(*s, "SELECT 2"), std::nullopt);
  EXPECT_EQ(server_sessions(), 1);
}

// A catalog read while a long query holds the console connects a second
// time, does not wait for the query, and the query still stops.
TEST_P(SessionConnections, ACatalogReadDuringALongQueryOpensTheSecondConnection) {
  auto s = open(core);
  ASSERT_TRUE(s) << s.error().text;
  const std::string alias = unique_name("zz");
  auto run = spawn_session_run(*s, {sleep_sql(GetParam().driver, alias)}, RunOptions{});
  ASSERT_TRUE(wait_running(alias));
  EXPECT_EQ(server_sessions(), 1);
  auto read = db_runtime().spawn_blocking(
      [c = core, db = config.database] { return list_schema_objects(*c, db); });
  ASSERT_TRUE(read.wait_for(30s));
  ASSERT_TRUE(read.get()) << read.get().error().text;
  EXPECT_FALSE(run->is_done());
  EXPECT_EQ(server_sessions(), 2);
  stop_and_check(*s, run, alias);
}

// A session whose console its first run opens stops that run's statement on
// the server; its next run works on.
TEST_P(SessionConnections, StopEndsALongQueryOnAConsoleItsRunOpened) {
  auto s = open(core);
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ((*s)->server_session_id(), 0u);
  const std::string alias = unique_name("zz");
  auto run = spawn_session_run(*s, {sleep_sql(GetParam().driver, alias)}, RunOptions{});
  ASSERT_TRUE(wait_running(alias));
  stop_and_check(*s, run, alias);
  EXPECT_EQ(run_one(*s, "SELECT 1"), std::nullopt);
}

// A database that does not exist is said by the first run, not by opening.
TEST_P(SessionConnections, AnUnknownDatabaseIsSaidByTheFirstRun) {
  auto s = open(core, unique_name("missing"));
  ASSERT_TRUE(s) << s.error().text;
  auto error = run_one(*s, "SELECT 1");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("quarn_ss_missing"), std::string::npos) << *error;
  // The session is still usable once its database exists elsewhere: a
  // switch to the saved one works.
  auto switched = switch_session_database(**s, config.database);
  ASSERT_TRUE(switched) << switched.error().text;
  EXPECT_EQ(run_one(*s, "SELECT 1"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Servers, SessionConnections, quarn::test::live_servers(),
                         quarn::test::live_server_name);

}  // namespace
