// The MySQL driver against a MariaDB of its own, started for this program:
// one with the general log on (to count what was sent) and with
// NO_BACKSLASH_ESCAPES in its default sql_mode.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/driver/mysql_run.h"
#include "core/history.h"
#include "core/sql/quote.h"

using namespace quarn::core;
using namespace quarn::core::sql;
using namespace quarn::core::driver;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

RunOptions capped(uint64_t rows) {
  RunOptions o;
  o.row_cap = rows;
  return o;
}

// Starts the server as the unprivileged user when run as root, as the test
// servers' script does; prints nothing, fails with the error log.
constexpr const char* kStartScript = R"SH(
set -eu
dir="$1"; port="$2"; pw="$3"
if [ "$(id -u)" = 0 ]; then
  uid="$(id -u nobody)"; gid="$(id -g nobody)"
  prefix=(setpriv --reuid="$uid" --regid="$gid" --clear-groups --)
  chown -R "$uid:$gid" "$dir"
else
  prefix=()
fi
run() { "${prefix[@]}" "$@"; }
me="$(run id -un)"
run mkdir -p "$dir/tmp"
run /usr/bin/mariadb-install-db --no-defaults --datadir="$dir/data" \
  --auth-root-authentication-method=socket --auth-root-socket-user="$me" \
  --skip-test-db --skip-name-resolve --tmpdir="$dir/tmp" >"$dir/install.log" 2>&1 ||
  { cat "$dir/install.log" >&2; exit 1; }
# Straight from here, not through a function, so that $! is the server
# itself (setpriv execs it).
"${prefix[@]}" /usr/sbin/mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/s.sock" \
  --port="$port" --bind-address=127.0.0.1 --pid-file="$dir/mariadbd.pid" \
  --log-error="$dir/error.log" --tmpdir="$dir/tmp" --skip-name-resolve \
  --character-set-server=utf8mb4 --innodb-buffer-pool-size=32M \
  --general-log=1 --general-log-file="$dir/general.log" \
  --sql-mode=NO_BACKSLASH_ESCAPES,STRICT_TRANS_TABLES </dev/null >/dev/null 2>&1 &
echo $! >"$dir/server.pid"
for _ in $(seq 1 600); do
  if run /usr/bin/mariadb-admin --no-defaults --socket="$dir/s.sock" -u "$me" \
    --connect-timeout=2 ping >/dev/null 2>&1; then
    run /usr/bin/mariadb --no-defaults --socket="$dir/s.sock" -u "$me" <<EOF
CREATE DATABASE quarn_private;
CREATE USER 'quarn'@'%' IDENTIFIED BY '$pw';
GRANT ALL PRIVILEGES ON *.* TO 'quarn'@'%';
EOF
    exit 0
  fi
  kill -0 "$(cat "$dir/server.pid")" 2>/dev/null || break
  sleep 0.1
done
cat "$dir/error.log" >&2
exit 1
)SH";

// Binding to port 0 makes the kernel choose a free port, and getsockname reads which one. The
// socket is closed again, so another program can take the port before the server does; start()
// therefore makes several attempts. Returns 0 when a call failed and also for 3306, the usual
// MySQL port, and start() takes 0 as a reason to ask again.
uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port == 3306 ? 0 : port;
}

// A file that is not there gives an empty string and no error. alive() relies on that for a
// process that has ended, and log_through() for a log that is not written yet.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

struct PrivateServer {
  fs::path dir;
  pid_t pid = 0;
  ConnectionConfig config;
  std::string password;
  // SetUp takes any text here to mean that there is no server, and skips or fails the test with
  // it. start() clears it on success, because an earlier attempt may have left its error log.
  std::string failure;

  void start() {
    if (!fs::exists("/usr/sbin/mariadbd")) {
      failure = "MariaDB is not installed";
      return;
    }
    // mkdtemp writes the final name over the six X, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/quarn-my-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      failure = "mkdtemp failed";
      return;
    }
    dir = tmpl;
    { std::ofstream(dir / "start.sh") << kStartScript; }
    std::random_device rd;
    // The password consists of digits only, so it can stand unquoted in the shell command and
    // between quotes in CREATE USER without any escaping.
    password = std::to_string(rd()) + std::to_string(rd());
    for (int attempt = 0; attempt < 3; ++attempt) {
      uint16_t port = free_port();
      if (port == 0) continue;
      std::string cmd = "bash " + (dir / "start.sh").string() + " " + dir.string() + " " +
                        std::to_string(port) + " " + password + " 2>" +
                        (dir / "start.err").string();
      // The result is 0 only after the server has answered a ping and the database and user have
      // been created. The server itself goes on running in the background after the script has
      // ended.
      int rc = std::system(cmd.c_str());
      // The pid is read before rc is looked at, because a script that failed may still have
      // started a server, and stop_server() can end it only by its pid.
      read_pid();
      if (rc == 0) {
        config = new_connection_config();
        config.host = "127.0.0.1";
        config.port = port;
        config.user = "quarn";
        config.database = "quarn_private";
        failure.clear();
        return;
      }
      failure = slurp(dir / "start.err");
      stop_server();
    }
  }

  void read_pid() {
    std::ifstream f(dir / "server.pid");
    long p = 0;
    if (f >> p) pid = static_cast<pid_t>(p);
  }

  // For a process that has ended, the command line in /proc is missing or, until it is reaped,
  // empty. Both count as not alive, and so does an unrelated process that was given the same pid
  // later.
  bool alive() const {
    if (pid <= 0) return false;
    // Ours only: its command line names our folder.
    std::string cmdline = slurp("/proc/" + std::to_string(pid) + "/cmdline");
    return cmdline.find(dir.string()) != std::string::npos;
  }

  // Allows up to 300 waits of 100 ms, about 30 s, for an orderly shutdown after SIGTERM. After
  // that it sends SIGKILL and waits up to 5 s more.
  void stop_server() {
    if (alive()) {
      ::kill(pid, SIGTERM);
      for (int i = 0; i < 300 && alive(); ++i) std::this_thread::sleep_for(100ms);
      if (alive()) ::kill(pid, SIGKILL);
      for (int i = 0; i < 50 && alive(); ++i) std::this_thread::sleep_for(100ms);
    }
    pid = 0;
  }

  // The server has to end first, since it keeps its data and logs in the folder that is removed
  // here. The error code keeps remove_all from throwing during cleanup.
  void stop() {
    stop_server();
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// One server for the whole suite, valid from SetUpTestSuite to TearDownTestSuite. Its general log
// is shared as well and goes on growing from test to test.
PrivateServer* g_server = nullptr;

class MysqlPrivate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_server = new PrivateServer;
    g_server->start();
  }
  static void TearDownTestSuite() {
    g_server->stop();
    delete g_server;
    g_server = nullptr;
  }

  void SetUp() override {
    if (!g_server->failure.empty()) {
      // Only the presence of the variable counts, so even an empty value turns the skip into a
      // failure.
      if (std::getenv("QUARN_REQUIRE_SERVERS") != nullptr) {
        FAIL() << "could not start a MariaDB of our own: " << g_server->failure;
      }
      GTEST_SKIP() << "could not start a MariaDB of our own: " << g_server->failure;
    }
    auto pool = MysqlPool::create(g_server->config, g_server->password);
    ASSERT_TRUE(pool.ok());
    pool_ = *pool;
  }
  void TearDown() override {
    // pool_ is null here when SetUp skipped or failed, since TearDown runs in those cases too.
    if (pool_) pool_->close();
  }

  // Waits until the general log shows `marker`, then returns the log.
  std::string log_through(const std::string& marker) {
    auto conn = pool_->acquire();
    EXPECT_TRUE(conn.ok());
    if (conn) mysql_conn_exec(*conn, "SELECT '" + marker + "'");
    std::string log;
    for (int i = 0; i < 200; ++i) {
      log = slurp(g_server->dir / "general.log");
      if (log.find(marker) != std::string::npos) break;
      std::this_thread::sleep_for(50ms);
    }
    return log;
  }

  std::shared_ptr<MysqlPool> pool_;
};

}  // namespace

TEST_F(MysqlPrivate, RowCapSendsExactlyOneKillQuery) {
  auto history = std::make_shared<HistoryStore>();
  auto conn = pool_->acquire();
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  auto run = new_run_state();
  // 10000 rows with 100 characters of text each come to about 1 MB, of which the cap keeps 100
  // rows. The driver has to stop the server in the middle of the result instead of reading it to
  // the end.
  auto ran = mysql_run_statement(*pool_, *run, capped(100), *conn, conn->id(),
                                 "SELECT seq, REPEAT('x', 100) FROM seq_1_to_10000");
  finish_run(*run);
  EXPECT_FALSE(ran.error);
  ASSERT_TRUE(ran.report);
  const RunReport& r = *ran.report;
  history_append(*history, history_entry_new(pool_->config(), r.database, r.statement, r.elapsed,
                                             r.rows, r.affected, r.error, "editor"));
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outcome_row_count(*outs[0]), 100u);
  EXPECT_TRUE(outs[0]->truncated.load());
  EXPECT_EQ(outs[0]->current_state(), OutcomeState::Done);
  {
    const auto kept = history_entries(*history);
    ASSERT_EQ(kept.size(), 1u);
    // The KILL is the driver's own doing, so the history entry must show 100 rows and no error,
    // just like a statement that ended by itself.
    EXPECT_EQ(kept[0].rows, 100u);
    EXPECT_EQ(kept[0].error, std::nullopt);
  }
  std::string log = log_through("marker-after-cap");
  // Counts over the whole log since the server started, so another test in this suite that sends a
  // KILL QUERY before this one would break the count. The second check ties the single KILL to
  // this connection.
  EXPECT_EQ(count_of(log, "KILL QUERY "), 1u);
  EXPECT_EQ(count_of(log, "KILL QUERY " + std::to_string(conn->id())), 1u);
  // The connection is fine afterwards.
  auto next = new_run_state();
  // A KILL that took effect late would hit this next statement on the same connection, so its
  // success shows that the interruption is over.
  EXPECT_FALSE(mysql_run_statement(*pool_, *next, {}, *conn, conn->id(), "SELECT 1").error);
}

TEST_F(MysqlPrivate, BackslashEscapesWorkDespiteTheServerDefault) {
  auto conn = pool_->acquire();
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  auto global = mysql_query_rows(*conn, "SELECT @@GLOBAL.sql_mode, @@SESSION.sql_mode");
  ASSERT_TRUE(global.ok());
  ASSERT_EQ(global->rows.size(), 1u);
  // The global mode must contain the flag, or the test would prove nothing; the session must have
  // lost that flag and kept STRICT_TRANS_TABLES.
  EXPECT_NE(global->rows[0][0].value_or("").find("NO_BACKSLASH_ESCAPES"), std::string::npos);
  EXPECT_EQ(global->rows[0][1].value_or("").find("NO_BACKSLASH_ESCAPES"), std::string::npos)
      << *global->rows[0][1];
  EXPECT_NE(global->rows[0][1].value_or("").find("STRICT_TRANS_TABLES"), std::string::npos)
      << "the other modes stay";
  EXPECT_FALSE(mysql_no_backslash_escapes(conn->handle()));

  // Our literals round-trip.
  const std::string value = "a\\b'c\\\\'d\\";
  // mysql_conn_exec gives back an error or nothing, so ASSERT_FALSE here means that the statement
  // succeeded.
  ASSERT_FALSE(mysql_conn_exec(*conn, "CREATE TABLE lit (v VARCHAR(50))"));
  ASSERT_FALSE(
      mysql_conn_exec(*conn, "INSERT INTO lit VALUES (" + sql_string_literal(value) + ")"));
  auto back = mysql_query_rows(*conn, "SELECT v FROM lit");
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->rows.size(), 1u);
  EXPECT_EQ(back->rows[0][0], value);
  ASSERT_FALSE(mysql_conn_exec(*conn, "DROP TABLE lit"));

  // A user who turns it on leaves it on only for himself.
  ASSERT_FALSE(mysql_conn_exec(*conn, "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'"));
  EXPECT_TRUE(mysql_no_backslash_escapes(conn->handle()));
  // The connection goes back with the mode still changed. Whichever connection acquire() hands out
  // next must have backslash escapes on again, both by its handle and by the server's own answer.
  conn->release();
  auto again = pool_->acquire();
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(mysql_no_backslash_escapes(again->handle()));
  auto mode = mysql_query_rows(*again, "SELECT @@SESSION.sql_mode");
  ASSERT_TRUE(mode.ok());
  EXPECT_EQ(mode->rows[0][0].value_or("").find("NO_BACKSLASH_ESCAPES"), std::string::npos);
}
