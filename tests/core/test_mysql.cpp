// The MySQL driver against the test MariaDB: connecting, the pool, statement
// runs and their Outcomes, stop, row cap, TLS and the error sentences; plus
// the parts that need no server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "core/driver/mysql_run.h"
#include "core/driver/mysql_types.h"
#include "core/history.h"
#include "core/page.h"
#include "core/runtime.h"
#include "core/sql/quote.h"
#include "core/url.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::sql;
using namespace quarn::core::driver;
using namespace std::chrono_literals;

namespace {

RunOptions capped(uint64_t rows) {
  RunOptions o;
  o.row_cap = rows;
  return o;
}

// Compared as a whole in several tests, so a change to the driver's sentence has to be made here
// too.
constexpr const char* kRefused =
    "Connection refused: nothing is listening on that host and port. Is the server running, and "
    "is the port right?";

// The process id and a random number below 1000000 keep test processes that share one server
// apart. The stem goes in as it is and may hold a backtick, so the name has to be quoted before it
// goes into a statement.
std::string unique_name(const char* stem) {
  std::random_device rd;
  return std::string("quarn_my_") + stem + "_" + std::to_string(getpid()) + "_" +
         std::to_string(rd() % 1000000);
}

// A listening socket on 127.0.0.1 that never answers; its port.
class SilentListener {
 public:
  // Nothing here calls accept. The kernel finishes the TCP handshake for the listen queue, so a
  // client's connect succeeds and the client then waits for a greeting that doesn't come.
  SilentListener() { fd_ = quarn::test::listen_on_loopback(port_, 4); }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Binds to port 0 so that the kernel picks a free port, reads that port back and closes the socket
// without having listened on it. Connecting there is refused as long as no other process takes the
// port in between.
uint16_t refused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The answer if bind or getsockname fails; a port where normally nothing listens.
  uint16_t port = 1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// Passes one client connection on to a server; frozen, it stops handing the
// server's bytes back, like a network that went silent.
class FreezingProxy {
 public:
  explicit FreezingProxy(uint16_t target) : target_(target) {
    // The socket is opened and port_ set before the thread starts, since loop() reads listen_fd_
    // without a lock and the test asks for the port straight away.
    listen_fd_ = quarn::test::listen_on_loopback(port_);
    thread_ = std::thread([this] { loop(); });
  }
  // The loop looks at quit_ at least every 50 ms, so the join is short. The listening socket is
  // closed after the join because the loop may still be polling it.
  ~FreezingProxy() {
    quit_ = true;
    thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }
  uint16_t port() const { return port_; }
  // Only sets the flag; both sockets stay open, so the client sees silence and not a closed
  // connection. There is no way back from frozen.
  void freeze() { frozen_ = true; }

 private:
  // Serves a single client: it waits for one in polls of 50 ms, connects to the target and then
  // copies bytes both ways until one side closes or the proxy is destroyed. A second client is
  // never accepted.
  void loop() {
    int client = -1;
    while (!quit_ && client < 0 && listen_fd_ >= 0) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) client = ::accept(listen_fd_, nullptr, nullptr);
    }
    if (client < 0) return;
    using quarn::test::pass_bytes;
    int server = quarn::test::connect_to_loopback(target_);
    while (server >= 0 && !quit_) {
      // When frozen, the server's entry asks for no events. Its unread bytes would otherwise make
      // every poll return at once and turn the loop into a busy one.
      pollfd fds[2] = {{client, POLLIN, 0}, {server, static_cast<short>(frozen_ ? 0 : POLLIN), 0}};
      if (::poll(fds, 2, 50) <= 0) continue;
      // The client's bytes go through even when frozen, so only the way back is silent.
      if ((fds[0].revents & (POLLIN | POLLHUP)) != 0 && !pass_bytes(client, server)) break;
      // Checked again here because freeze() may have been called while poll was waiting with the
      // older setting; bytes that arrived in that moment must not get through.
      if (frozen_) continue;
      if ((fds[1].revents & (POLLIN | POLLHUP)) != 0 && !pass_bytes(server, client)) break;
    }
    if (server >= 0) ::close(server);
    ::close(client);
  }

  uint16_t target_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  // This flag and the next are written by the test's thread and read by the loop's, hence atomic.
  std::atomic<bool> quit_{false};
  std::atomic<bool> frozen_{false};
  std::thread thread_;
};

// Passes every client connection on to a server, with the character set of
// each login changed to latin1: as a server that keeps its own character set
// whatever the client asks for in the handshake.
class Latin1LoginProxy {
 public:
  explicit Latin1LoginProxy(uint16_t target) : target_(target) {
    listen_fd_ = quarn::test::listen_on_loopback(port_);
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~Latin1LoginProxy() {
    // The accepting thread is joined first: it is the one that adds to links_, so the vector can
    // be walked only once it has ended. Each link looks at quit_ within 50 ms and then ends too.
    quit_ = true;
    thread_.join();
    for (auto& t : links_) t.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }
  uint16_t port() const { return port_; }

 private:
  // Unlike FreezingProxy this one takes any number of clients, each with a thread of its own,
  // because a first contact and the pool's later connections may be open together.
  void accept_loop() {
    while (!quit_ && listen_fd_ >= 0) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept(listen_fd_, nullptr, nullptr);
      if (client >= 0) links_.emplace_back([this, client] { link(client); });
    }
  }
  void link(int client) {
    const int server = quarn::test::connect_to_loopback(target_);
    // The login packet: 3 length bytes and a sequence number, the capability
    // flags (4), the largest packet (4), then the collation's number.
    constexpr size_t kCollationAt = 12;
    // The collation number MySQL and MariaDB give latin1_swedish_ci, the default collation of
    // latin1.
    constexpr char kLatin1SwedishCi = 8;
    // How many bytes the client has sent before the current read, needed because the login may
    // arrive in pieces.
    size_t from_client = 0;
    while (server >= 0 && !quit_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(fds, 2, 50) <= 0) continue;
      if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
        char buf[16384];
        const ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) break;
        // True for the one read that holds byte 12. If the login came as 10 bytes and then 100,
        // the second read has from_client at 10, and buf[2] is changed. Later packets start beyond
        // byte 12 and pass untouched.
        if (from_client <= kCollationAt && kCollationAt < from_client + static_cast<size_t>(n)) {
          buf[kCollationAt - from_client] = kLatin1SwedishCi;
        }
        from_client += static_cast<size_t>(n);
        // MSG_NOSIGNAL turns a write to a closed server into an error, not a SIGPIPE that would
        // end the test program. A short send ends the link as well.
        if (::send(server, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
      }
      if ((fds[1].revents & (POLLIN | POLLHUP)) != 0 && !quarn::test::pass_bytes(server, client)) {
        break;
      }
    }
    if (server >= 0) ::close(server);
    ::close(client);
  }

  uint16_t target_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::atomic<bool> quit_{false};
  std::thread thread_;
  std::vector<std::thread> links_;  // only the accepting thread adds to it
};

constexpr const char* kNamesQuery =
    "SELECT @@character_set_client, @@character_set_connection, @@character_set_results, "
    "@@collation_connection";

// The four character-set variables of a session, one text.
std::string names_of(const TextRows& rows) {
  if (rows.rows.empty()) return "no row";
  std::string out;
  // All four values go into one text, each followed by a blank, so that two sessions are compared
  // with one check and a failure shows them all.
  for (const auto& c : rows.rows[0]) out += c.value_or("NULL") + " ";
  return out;
}

// Creating a pool contacts no server: a wrong port or password shows at the first acquire. A
// refused config fails the test without ending it and gives nullptr, so callers assert on the pool
// before they use it.
std::shared_ptr<MysqlPool> make_pool(const ParsedUrl& p, MysqlPoolOptions options = {}) {
  auto pool = MysqlPool::create(p.config, p.password, options);
  EXPECT_TRUE(pool.ok()) << (pool.ok() ? "" : pool.error().text);
  return pool.ok() ? *pool : nullptr;
}

// Memory-only history: nothing is written to the data folder.
std::shared_ptr<HistoryStore> memory_history() { return std::make_shared<HistoryStore>(); }

// The history entry the session writes for a run's report.
void log_report(HistoryStore& h, const ConnectionConfig& config, const RunReport& r) {
  history_append(h, history_entry_new(config, r.database, r.statement, r.elapsed, r.rows,
                                      r.affected, r.error, "editor"));
}

// NULL cells come out as the text "NULL", so a cell that holds that very word looks the same here;
// tests that care about the difference read outcome_cell_text themselves.
std::vector<std::string> column_texts(const Outcome& o, size_t column) {
  std::vector<std::string> out;
  for (uint64_t r = 0; r < outcome_row_count(o); ++r) {
    out.push_back(outcome_cell_text(o, r, column).value_or("NULL"));
  }
  return out;
}

// The first cell of a query's first row on a connection, or the error text.
std::string scalar(MysqlConn& conn, const std::string& sql) {
  // A failed query or an empty result becomes a text of its own, so that a comparison with the
  // wanted value fails and prints the reason.
  auto rows = mysql_query_rows(conn, sql);
  if (!rows) return "error: " + rows.error().text;
  if (rows->rows.empty() || rows->rows[0].empty()) return "no row";
  return rows->rows[0][0].value_or("NULL");
}

// The fixture opens pool_ from the test URL and starts an empty history_. table(), procedure() and
// database() create things on the server and add their DROP to drop_, which TearDown works
// through. run() and spawn_run() both go through run_on(), which writes each statement's report to
// history_, so tests can check both the outcomes and the history.
class MysqlLive : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* url = std::getenv("QUARN_TEST_MYSQL_URL");
    if (url == nullptr || *url == '\0') {
      // Where the servers are required, a missing URL is a failure; otherwise all these tests
      // would be skipped and the run would still look good.
      if (std::getenv("QUARN_REQUIRE_SERVERS") != nullptr) {
        FAIL() << "QUARN_TEST_MYSQL_URL is not set but the test servers are required";
      }
      GTEST_SKIP() << "QUARN_TEST_MYSQL_URL is not set";
    }
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed.ok());
    url_ = *parsed;
    pool_ = make_pool(url_);
    ASSERT_TRUE(pool_);
    history_ = memory_history();
  }

  void TearDown() override {
    // TearDown also runs after a skip or a failed SetUp, when there is no pool. The test's own
    // connections and pools are gone by now, as they were locals of the test body.
    if (!pool_) return;
    auto conn = pool_->acquire();
    if (conn) {
      for (const auto& t : drop_) mysql_conn_exec(*conn, t);
    }
    pool_->close();
  }

  // The test server's connection, with TLS on (its certificate trusted) or off.
  ConnectionConfig with_tls(bool on = true) const {
    ConnectionConfig c = url_.config;
    c.tls = on;
    c.trust_cert = on;
    return c;
  }

  // A table of the test database dropped at the end.
  std::string table(const char* stem, const std::string& definition) {
    // Returns the bare name, unlike procedure(), so the caller quotes it for SQL and can also pass
    // it where an unquoted table name is wanted. If no connection is to be had, the test is marked
    // failed and still gets a name.
    std::string name = unique_name(stem);
    auto conn = pool_->acquire();
    EXPECT_TRUE(conn.ok());
    if (!conn) return name;
    auto err = mysql_conn_exec(*conn, "CREATE TABLE " + quote_mysql_ident(name) + " " + definition);
    EXPECT_FALSE(err) << err->text;
    // Added even if the CREATE failed; IF EXISTS makes the DROP harmless then.
    drop_.push_back("DROP TABLE IF EXISTS " + quote_mysql_ident(name));
    return name;
  }

  // A procedure of `body` (the text between BEGIN and END), dropped after the
  // test; returns its quoted name.
  std::string procedure(const char* stem, const std::string& body) {
    std::string name = quote_mysql_ident(unique_name(stem));
    auto conn = pool_->acquire();
    EXPECT_TRUE(conn.ok());
    if (!conn) return name;
    // The whole text goes to the server as one statement, so no DELIMITER is needed. Each
    // statement in the body has to end with its own semicolon, the last one before END included.
    auto err = mysql_conn_exec(*conn, "CREATE PROCEDURE " + name + "() BEGIN " + body + " END");
    EXPECT_FALSE(err) << err->text;
    drop_.push_back("DROP PROCEDURE IF EXISTS " + name);
    return name;
  }

  std::string database(const char* stem) {
    std::string name = unique_name(stem);
    auto conn = pool_->acquire();
    EXPECT_TRUE(conn.ok());
    if (!conn) return name;
    auto err = mysql_conn_exec(*conn, "CREATE DATABASE " + quote_mysql_ident(name));
    EXPECT_FALSE(err) << err->text;
    drop_.push_back("DROP DATABASE IF EXISTS " + quote_mysql_ident(name));
    return name;
  }

  // One statement on a fresh console connection; the run is finished.
  struct Ran {
    RunStatePtr run;
    std::optional<DbError> error;
    std::vector<OutcomePtr> outcomes;
  };
  // Runs the statement to its end on the calling thread. finish_run comes before the snapshot, so
  // the outcomes are read from a finished run. The connection goes back to the pool on return, so
  // nothing a statement sets in its session lasts into the next run(). Without a connection the
  // result has no error and no outcomes, which is why tests check the number of outcomes first.
  Ran run(const std::string& sql, RunOptions options = {}) {
    Ran r;
    r.run = new_run_state();
    auto conn = pool_->acquire();
    EXPECT_TRUE(conn.ok());
    if (!conn) return r;
    r.error = run_on(*pool_, *r.run, options, *conn, conn->id(), sql);
    finish_run(*r.run);
    r.outcomes = outcomes_snapshot(*r.run);
    return r;
  }

  // One statement on `conn`; its report goes to the test history as the
  // session writes it.
  std::optional<DbError> run_on(MysqlPool& pool, RunState& run, const RunOptions& options,
                                MysqlConn& conn, uint32_t id, const std::string& sql) {
    StatementRun r = mysql_run_statement(pool, run, options, conn, id, sql);
    // The report is optional; a run that gives none leaves no history entry, so counts of entries
    // match the reports given.
    if (r.report) log_report(*history_, pool.config(), *r.report);
    return r.error;
  }
  // `sql` on `conn` on a thread of the runtime; the run ends after it.
  auto spawn_run(MysqlPool& pool, RunState& run, MysqlConn& conn, uint32_t id, std::string sql) {
    // The pool, the run and the connection are captured by reference and have to outlive the task,
    // so callers wait for it before they leave. The SQL text is moved in and owned by the task.
    return db_runtime().spawn_blocking([this, &pool, &run, &conn, id, sql = std::move(sql)] {
      auto err = run_on(pool, run, {}, conn, id, sql);
      finish_run(run);
      return err;
    });
  }
  // Runs `sql` on a connection of the pool and stops the run once more than
  // `shown` rows are in; the run's outcomes in `outs`, once the stop came
  // within the bound and left no query on the server to kill.
  void stop_once_rows_are_in(const std::string& sql, uint64_t shown, const char* what,
                             std::vector<OutcomePtr>& outs) {
    auto conn = pool_->acquire();
    ASSERT_TRUE(conn.ok());
    uint32_t id = conn->id();
    auto run = new_run_state();
    auto task = spawn_run(*pool_, *run, *conn, id, sql);
    // Waits up to 500 * 20 ms = 10 s for the rows. If they don't come, the stop goes out all the
    // same and the caller's check of the row count fails.
    for (int i = 0; i < 500; ++i) {
      auto seen = outcomes_snapshot(*run);
      if (!seen.empty() && outcome_row_count(*seen[0]) > shown) break;
      std::this_thread::sleep_for(20ms);
    }
    const auto stop_at = Clock::now();
    // The stop is requested before the KILL goes out, so the run is already marked as stopped when
    // the server breaks off the statement.
    ASSERT_TRUE(request_run_stop(*run));
    // With false this is KILL QUERY, which ends the statement and leaves the connection open. The
    // function returns an error or nothing, so false here means that it worked.
    EXPECT_FALSE(mysql_kill_query(*pool_, id, false));
    ASSERT_TRUE(task.wait_for(30s));
    // Measured from just before the stop request, so the KILL's own way to the server is part of
    // the time.
    EXPECT_LT(quarn::test::report_stop(what, Clock::now() - stop_at), quarn::test::kStopBound);
    outs = outcomes_snapshot(*run);
    // A KILL that reached the server late would hit this query, and the connection must be fit for
    // use after the stop.
    EXPECT_EQ(scalar(*conn, "SELECT 1"), "1");
  }

  // The sink holds the history by shared pointer and a copy of the config, so a statement on
  // another thread can report without touching the fixture or the pool.
  ReportSink history_sink(const MysqlPool& pool) {
    return [history = history_, config = pool.config()](const RunReport& r) {
      log_report(*history, config, r);
    };
  }

  ParsedUrl url_;
  std::shared_ptr<MysqlPool> pool_;
  std::shared_ptr<HistoryStore> history_;
  std::vector<std::string> drop_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Without a server.

TEST(MysqlText, StatementsWeWrite) {
  EXPECT_EQ(mysql_use_statement("shop"), "USE `shop`");
  // A backtick in a name is doubled; a single one would end the quoted name early.
  EXPECT_EQ(mysql_use_statement("a`b"), "USE `a``b`");
  EXPECT_EQ(mysql_kill_statement(42, false), "KILL QUERY 42");
  // The largest 32-bit id, which must not come out negative.
  EXPECT_EQ(mysql_kill_statement(4294967295u, true), "KILL 4294967295");
  EXPECT_EQ(mysql_setup_statements(false), std::vector<std::string>{"SET NAMES utf8mb4"});
  // SET NAMES comes first and the read-only setting after it. The tests against the server check
  // that both hold in a session.
  EXPECT_EQ(mysql_setup_statements(true),
            (std::vector<std::string>{"SET NAMES utf8mb4", "SET SESSION TRANSACTION READ ONLY"}));
}

TEST(MysqlText, NamesAsSetNamesLeavesThem) {
  using Cells = std::vector<std::optional<std::string>>;
  // mysql_names_as_set reads five cells from `first`: the character sets of client, connection and
  // results, the connection's collation and the default collation of utf8mb4. All three sets must
  // be utf8mb4 and the two collations equal and not empty. Comparing with the server's own default
  // lets both utf8mb4_general_ci and utf8mb4_0900_ai_ci pass. In the last case `first` is 1, which
  // leaves four cells, one too few.
  const std::string u = "utf8mb4";
  const std::string general = "utf8mb4_general_ci";
  struct Case {
    const char* what;
    Cells cells;
    size_t first;
    bool as_set;
  };
  const std::vector<Case> cases = {
      {"as set", {u, u, u, general, general}, 0, true},
      {"after other columns", {"10.11", std::nullopt, u, u, u, general, general}, 2, true},
      {"another default collation", {u, u, u, "utf8mb4_0900_ai_ci", "utf8mb4_0900_ai_ci"}, 0, true},
      {"the handshake's collation, not the default",
       {u, u, u, general, "utf8mb4_0900_ai_ci"},
       0,
       false},
      {"the server's own character set",
       {"latin1", "latin1", "latin1", "latin1_swedish_ci", general},
       0,
       false},
      {"results in another set", {u, u, "latin1", general, general}, 0, false},
      {"connection in another set", {u, "utf8mb3", u, general, general}, 0, false},
      {"NULL results", {u, u, std::nullopt, general, general}, 0, false},
      {"an empty collation", {u, u, u, "", ""}, 0, false},
      {"too few cells", {u, u, u, general}, 0, false},
      {"cells before the end", {u, u, u, general, general}, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mysql_names_as_set(c.cells, c.first), c.as_set) << c.what;
  }
}

TEST(MysqlText, RowCells) {
  char a[] = "42";
  char b[] = " 17 ";
  // The byte 0xFF can't occur in UTF-8 and is shown as U+FFFD, the bytes EF BF BD. The literal is
  // split because "\xffb" would be read as one long hex escape.
  char bad[] =
      "a\xff"
      "b";
  // Length 3 with a NUL in the middle: cells are cut by their lengths, not at the first zero byte,
  // so the y must survive.
  char zero[] = "x\0y";
  char big[] = "1e30";
  char* values[] = {a, nullptr, b, bad, zero, big};
  // Cell 1 has length 0 like an empty text; what makes it NULL is its null pointer in values.
  unsigned long lengths[] = {2, 0, 4, 3, 3, 4};
  MysqlRow row{values, lengths, 6};
  EXPECT_EQ(mysql_row_cell_text(row, 0), "42");
  EXPECT_EQ(mysql_row_cell_text(row, 1), std::nullopt);
  EXPECT_EQ(mysql_row_cell_text(row, 3),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(mysql_row_cell_text(row, 4), std::string("x\0y", 3));
  EXPECT_EQ(mysql_row_cell_text(row, 6), std::nullopt);
  EXPECT_EQ(mysql_row_cell_text(row, 600), std::nullopt);
  EXPECT_EQ(mysql_row_cell_text(MysqlRow{}, 0), std::nullopt);
  // As a number, NULL, a missing cell and text that isn't a plain number all read as 0, so a
  // caller can't tell them from a real 0.
  EXPECT_EQ(mysql_row_cell_u64(row, 0), 42u);
  EXPECT_EQ(mysql_row_cell_u64(row, 1), 0u);
  EXPECT_EQ(mysql_row_cell_u64(row, 2), 0u);  // not trimmed
  // 1e30 is beyond 64 bits and is held at the largest value; it doesn't wrap around.
  EXPECT_EQ(mysql_row_cell_u64(row, 5), UINT64_MAX);
  EXPECT_EQ(mysql_row_cell_u64(row, 9), 0u);
}

TEST(MysqlSettingsTest, NulCharactersAreRefused) {
  ConnectionConfig c = new_connection_config();
  struct Case {
    std::string host, user, password, database, field;
  };
  // The lengths are given because a std::string made from a literal alone stops at the first NUL
  // and would lose the very character under test. Each row spoils one field, and the message has
  // to name that field.
  const std::vector<Case> cases = {
      {std::string("h\0x", 3), "u", "p", "", "host name"},
      {"h", std::string("root\0evil", 9), "p", "", "user name"},
      {"h", "u", std::string("pw\0", 3), "", "password"},
      {"h", "u", "p", std::string("d\0b", 3), "database name"},
  };
  for (const auto& k : cases) {
    c.host = k.host;
    c.user = k.user;
    c.database = k.database;
    // The refusal comes from create itself, so no connection is tried with a text that a C
    // interface would cut short at the NUL.
    auto pool = MysqlPool::create(c, k.password);
    ASSERT_FALSE(pool.ok()) << k.field;
    EXPECT_EQ(pool.error().text, "The " + k.field +
                                     " contains a NUL character, which can't be sent to the "
                                     "server. Remove it and try again.");
  }
  c.host = "h";
  c.user = "u";
  c.database = "";
  EXPECT_TRUE(MysqlPool::create(c, "fine").ok());
}

TEST(MysqlConnect, RefusedPortAndSilentServer) {
  ConnectionConfig c = new_connection_config();
  c.host = "127.0.0.1";
  c.port = refused_port();
  auto pool = MysqlPool::create(c, "x");
  ASSERT_TRUE(pool.ok());
  auto conn = (*pool)->acquire();
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text, kRefused);
  EXPECT_EQ(conn.error().kind, DbErrorKind::Connect);
  // A failed connect must give its place back; otherwise a few failures would use up the pool's
  // limit.
  EXPECT_EQ((*pool)->open_count(), 0u);

  // A server that accepts and never speaks: the connect gives up in time.
  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  // Opens through the settings and not a pool, so that the connect limit can be cut to one second
  // for this test.
  MysqlSettings s = mysql_settings(c, "x");
  s.port = silent.port();
  s.connect_timeout = 1000ms;
  auto started = Clock::now();
  auto opened = mysql_open_connection(s);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, DbErrorKind::Connect);
  EXPECT_EQ(opened.error().text, "Timed out after 1 s");
  // Far above the one second asked for, so that a slow machine doesn't fail the test, yet low
  // enough to catch a connect that ignores its limit.
  EXPECT_LT(Clock::now() - started, 20s);
}

// ---------------------------------------------------------------------------
// Against the test server.

TEST_F(MysqlLive, ConnectSetsUpTheSession) {
  auto conn = pool_->acquire();
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  EXPECT_NE(conn->id(), 0u);
  EXPECT_NE(mysql_server_version(*conn).find("MariaDB"), std::string::npos);
  EXPECT_EQ(scalar(*conn, "SELECT @@character_set_client"), "utf8mb4");
  EXPECT_EQ(scalar(*conn, "SELECT DATABASE()"), url_.config.database);
  // id() has to be the server's own number for the session, since KILL is sent with it from
  // another connection.
  EXPECT_EQ(scalar(*conn, "SELECT CONNECTION_ID()"), std::to_string(conn->id()));
  EXPECT_EQ(mysql_tls_cipher(*conn), std::nullopt);
}

// A server that keeps its own character set whatever the login asks: the
// first contact and a connection back from a loan are set as SET NAMES
// utf8mb4 sets them, and the first contact's database is read again.
TEST_F(MysqlLive, CharacterSetIsSetWhereTheLoginDidNotSetIt) {
  auto direct = pool_->acquire();
  ASSERT_TRUE(direct.ok()) << direct.error().text;
  ASSERT_FALSE(mysql_conn_exec(*direct, "SET NAMES utf8mb4"));
  // The wanted values are read from the server after a real SET NAMES, not written down here,
  // because the default collation of utf8mb4 differs between servers.
  auto expected = mysql_query_rows(*direct, kNamesQuery);
  ASSERT_TRUE(expected.ok()) << expected.error().text;
  direct->release();

  Latin1LoginProxy proxy(url_.config.port);
  ASSERT_NE(proxy.port(), 0);
  ConnectionConfig via = url_.config;
  via.port = proxy.port();
  // Both modes are run because the read-only one has a second setup statement, which must still
  // take effect when the names have to be put right.
  for (bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "read-write");
    via.read_only = read_only;
    {
      // The fixture works: a login alone is in latin1.
      MysqlSettings s = mysql_settings(via, url_.password);
      // CheckLater opens the connection without setting the names, so the session shows what the
      // login alone gave it.
      auto bare = mysql_open_connection(s, std::nullopt, nullptr, nullptr, MysqlNames::CheckLater);
      ASSERT_TRUE(bare.ok()) << bare.error().text;
      MysqlConn conn(nullptr, *bare);
      auto rows = mysql_query_rows(conn, "SELECT @@character_set_client");
      ASSERT_TRUE(rows.ok());
      EXPECT_EQ(rows->rows.at(0).at(0), "latin1");
    }
    auto first = mysql_first_contact(via, url_.password);
    ASSERT_TRUE(first.ok()) << first.error().text;
    auto console = first->pool->open("");
    ASSERT_TRUE(console.ok()) << console.error().text;
    // The same session id shows that the console got the first contact's own connection. With a
    // new login the checks below would say nothing about the first contact.
    EXPECT_EQ((*console)->server_session_id(), first->server_session_id);
    EXPECT_EQ((*console)->opened_database(), url_.config.database);
    auto names = (*console)->query_rows(kNamesQuery);
    ASSERT_TRUE(names.ok()) << names.error().text;
    EXPECT_EQ(names_of(*names), names_of(*expected));
    auto ro = (*console)->query_rows("SELECT @@SESSION.tx_read_only");
    ASSERT_TRUE(ro.ok()) << ro.error().text;
    EXPECT_EQ(ro->rows.at(0).at(0), read_only ? "1" : "0");
    // Back to the pool: the reset goes back to the login's character set.
    console->reset();
    auto lent = first->pool->borrow("");
    ASSERT_TRUE(lent.ok()) << lent.error().text;
    // Again the id proves that this is the connection the console gave back; a fresh one would not
    // have gone through the reset.
    EXPECT_EQ((*lent)->server_session_id(), first->server_session_id);
    auto again = (*lent)->query_rows(kNamesQuery);
    ASSERT_TRUE(again.ok()) << again.error().text;
    EXPECT_EQ(names_of(*again), names_of(*expected));
    lent->reset();
    first->pool->close();
  }
}

TEST_F(MysqlLive, ReadOnlyConnectionRefusesWrites) {
  // The table is made through the fixture's writable pool, as the read-only one could not create
  // it.
  std::string t = table("ro", "(id INT)");
  ConnectionConfig ro = url_.config;
  ro.read_only = true;
  auto pool = MysqlPool::create(ro, url_.password);
  ASSERT_TRUE(pool.ok());
  auto conn = (*pool)->acquire();
  ASSERT_TRUE(conn.ok());
  auto err = mysql_conn_exec(*conn, "INSERT INTO " + quote_mysql_ident(t) + " VALUES (1)");
  ASSERT_TRUE(err);
  EXPECT_NE(err->text.find("READ ONLY"), std::string::npos) << err->text;
  // Still read-only after the reset on its way back through the pool.
  conn->release();
  auto again = (*pool)->acquire();
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(mysql_conn_exec(*again, "INSERT INTO " + quote_mysql_ident(t) + " VALUES (1)"));
}

TEST_F(MysqlLive, ConnectFailuresGiveSentences) {
  struct Case {
    std::string what;
    ConnectionConfig config;
    std::string password;
    // Only the start and the end of the sentence are fixed; between them stands the host name as
    // the server sees this client, which differs from setup to setup.
    std::string prefix, suffix;
  };
  ConnectionConfig wrong_db = url_.config;
  wrong_db.database = unique_name("nodb");
  ConnectionConfig refused = url_.config;
  refused.port = refused_port();
  const std::vector<Case> cases = {
      {"wrong password", url_.config, url_.password + "x",
       "Access denied for " + url_.config.user + "@", ": wrong user name or password."},
      {"no password", url_.config, "", "Access denied for " + url_.config.user + "@",
       ": no password was sent. Enter the password and try again."},
      {"unknown database", wrong_db, url_.password, "Unknown database '" + wrong_db.database + "'",
       ". Check the default database, or leave it empty."},
      {"refused port", refused, url_.password, kRefused, ""},
  };
  for (const auto& c : cases) {
    auto pool = MysqlPool::create(c.config, c.password);
    ASSERT_TRUE(pool.ok());
    auto conn = (*pool)->acquire();
    ASSERT_FALSE(conn.ok()) << c.what;
    const std::string& text = conn.error().text;
    EXPECT_EQ(conn.error().kind, DbErrorKind::Connect) << c.what;
    EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << c.what << ": " << text;
    // The size is compared first, since for a text shorter than the suffix the subtraction would
    // wrap around and compare would throw.
    EXPECT_TRUE(text.size() >= c.suffix.size() &&
                text.compare(text.size() - c.suffix.size(), c.suffix.size(), c.suffix) == 0)
        << c.what << ": " << text;
    if (c.what != "unknown database") {
      EXPECT_EQ(text.find('\''), std::string::npos) << "quotes stay out of the user name: " << text;
    }
  }
}

TEST_F(MysqlLive, SyntaxErrorFailsTheOutcome) {
  auto r = run("SELEC 1");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, DbErrorKind::Query);
  // The error returned by the run starts with the error number and the SQLSTATE. The outcome and
  // the history entry below hold the same message without them.
  EXPECT_EQ(r.error->text.rfind("1064 (42000): You have an error in your SQL syntax", 0), 0u)
      << r.error->text;
  ASSERT_EQ(r.outcomes.size(), 1u);
  const Outcome& o = *r.outcomes[0];
  EXPECT_EQ(o.current_state(), OutcomeState::Failed);
  EXPECT_TRUE(o.columns.empty());
  // The Outcome carries the library's own text, the history the same.
  auto err = outcome_error(o);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("You have an error in your SQL syntax", 0), 0u) << *err;
  auto h = history_entries(*history_);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].error, err);
  // No result was begun, so the row count is missing; a statement that succeeded without rows
  // reports 0.
  EXPECT_EQ(h[0].rows, std::nullopt);
  EXPECT_EQ(h[0].origin, "editor");
  EXPECT_EQ(h[0].sql, "SELEC 1");
  EXPECT_EQ(h[0].connection_id, url_.config.id);
}

TEST_F(MysqlLive, SelectStreamsColumnsAndRows) {
  // One column for each way a value is shown: 2.5 cast to DECIMAL(4,2) keeps its two decimals as
  // 2.50, the binary X'FF00' becomes 0xFF00, and NULL stays without a text.
  auto r =
      run("SELECT 1 AS n, 'a''b' AS s, NULL AS z, CAST(2.5 AS DECIMAL(4,2)) AS d, "
          "X'FF00' AS b, DATE '2024-03-05' AS dt");
  EXPECT_FALSE(r.error);
  ASSERT_EQ(r.outcomes.size(), 1u);
  const Outcome& o = *r.outcomes[0];
  EXPECT_EQ(o.current_state(), OutcomeState::Done);
  ASSERT_EQ(o.columns.size(), 6u);
  EXPECT_EQ(o.columns[0].name, "n");
  EXPECT_EQ(o.columns[0].kind, ColumnKind::Integer);
  EXPECT_EQ(o.columns[1].type_name, "VARCHAR");
  EXPECT_EQ(o.columns[3].kind, ColumnKind::Decimal);
  EXPECT_EQ(o.columns[4].kind, ColumnKind::Binary);
  EXPECT_EQ(o.columns[5].type_name, "DATE");
  ASSERT_EQ(outcome_row_count(o), 1u);
  EXPECT_EQ(outcome_cell_text(o, 0, 0), "1");
  EXPECT_EQ(outcome_cell_text(o, 0, 1), "a'b");
  EXPECT_EQ(outcome_cell_text(o, 0, 2), std::nullopt);
  EXPECT_EQ(outcome_cell_text(o, 0, 3), "2.50");
  EXPECT_EQ(outcome_cell_text(o, 0, 4), "0xFF00");
  EXPECT_EQ(outcome_cell_text(o, 0, 5), "2024-03-05");
  EXPECT_GT(o.first_row_us.load(), 0u);
  EXPECT_GE(o.total_us.load(), o.first_row_us.load());
  auto h = history_entries(*history_);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].rows, 1u);
  EXPECT_EQ(h[0].affected, 0u);
  EXPECT_EQ(h[0].error, std::nullopt);
}

TEST_F(MysqlLive, UpdateReportsAffectedAndInfo) {
  std::string t = quote_mysql_ident(table("upd", "(id INT PRIMARY KEY, v INT)"));
  // Row 4 lies outside the WHERE below and the other three change their value, so matched and
  // changed both come to 3. This insert is also the first history entry, which makes the update
  // entry 1.
  ASSERT_FALSE(run("INSERT INTO " + t + " VALUES (1, 0), (2, 0), (3, 0), (4, 9)").error);
  auto r = run("UPDATE " + t + " SET v = 5 WHERE id <= 3");
  EXPECT_FALSE(r.error);
  ASSERT_EQ(r.outcomes.size(), 1u);
  const Outcome& o = *r.outcomes[0];
  EXPECT_EQ(o.current_state(), OutcomeState::Done);
  EXPECT_TRUE(o.columns.empty());
  EXPECT_EQ(o.affected.load(), 3u);
  EXPECT_EQ(outcome_message_text(o), "Rows matched: 3  Changed: 3  Warnings: 0");
  auto h = history_entries(*history_);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1].affected, 3u);
  EXPECT_EQ(h[1].rows, 0u);
}

// A server must not be able to read files of this machine.
TEST_F(MysqlLive, LoadDataLocalIsRefused) {
  quarn::test::TempDir dir;
  std::string path = (dir.path() / "local.txt").string();
  // The file exists and can be read, so the statement can't fail merely because the file is
  // missing.
  quarn::test::write_file(path, "1\n2\n");
  std::string t = quote_mysql_ident(table("infile", "(v INT)"));
  auto r = run("LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE " + t);
  ASSERT_EQ(r.outcomes.size(), 1u);
  EXPECT_TRUE(outcome_error(*r.outcomes[0]).has_value());
  auto count = run("SELECT COUNT(*) FROM " + t);
  ASSERT_EQ(count.outcomes.size(), 1u);
  EXPECT_EQ(column_texts(*count.outcomes[0], 0), std::vector<std::string>{"0"});
}

TEST_F(MysqlLive, InsertSetsTheLastInsertId) {
  // Starting the counter at 41 makes the generated id known beforehand and different from both the
  // row count and the inserted value.
  std::string t = quote_mysql_ident(table("ins",
                                          "(id INT AUTO_INCREMENT PRIMARY KEY, v INT) "
                                          "AUTO_INCREMENT = 41"));
  auto r = run("INSERT INTO " + t + " (v) VALUES (7)");
  EXPECT_FALSE(r.error);
  ASSERT_EQ(r.outcomes.size(), 1u);
  EXPECT_EQ(r.outcomes[0]->last_insert_id.load(), 41u);
  EXPECT_EQ(r.outcomes[0]->affected.load(), 1u);
  // A statement that generates no id leaves it at 0.
  auto u = run("UPDATE " + t + " SET v = 8");
  ASSERT_EQ(u.outcomes.size(), 1u);
  EXPECT_EQ(u.outcomes[0]->last_insert_id.load(), 0u);
}

TEST_F(MysqlLive, ProcedureWithTwoSelects) {
  std::string proc = procedure("proc", "SELECT 1 AS a UNION SELECT 2; SELECT 'x' AS b, 'y' AS c;");
  auto r = run("CALL " + proc + "()");
  EXPECT_FALSE(r.error);
  // Each SELECT in the procedure gives an outcome, and the closing status of the CALL gives a
  // third one without columns.
  ASSERT_EQ(r.outcomes.size(), 3u);
  EXPECT_EQ(r.outcomes[0]->columns.size(), 1u);
  EXPECT_EQ(column_texts(*r.outcomes[0], 0), (std::vector<std::string>{"1", "2"}));
  ASSERT_EQ(r.outcomes[1]->columns.size(), 2u);
  EXPECT_EQ(column_texts(*r.outcomes[1], 1), std::vector<std::string>{"y"});
  // The final status of the CALL.
  EXPECT_TRUE(r.outcomes[2]->columns.empty());
  for (const auto& o : r.outcomes) EXPECT_EQ(o->current_state(), OutcomeState::Done);
  auto h = history_entries(*history_);
  ASSERT_EQ(h.size(), 1u);
  // The history has one entry for the whole CALL, with the rows of its results added up: 2 from
  // the first SELECT and 1 from the second.
  EXPECT_EQ(h[0].rows, 3u);
  EXPECT_EQ(h[0].error, std::nullopt);
}

TEST_F(MysqlLive, ProcedureFailingInItsSecondResult) {
  // The server creates the procedure although the table doesn't exist, as it looks the name up
  // only when the statement runs. That puts the failure after a complete first result.
  std::string proc = procedure("pfail", "SELECT 1 AS a; SELECT * FROM no_such_table_here;");
  auto r = run("CALL " + proc + "()");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text.rfind("1146 (42S02): ", 0), 0u) << r.error->text;
  ASSERT_EQ(r.outcomes.size(), 2u);
  EXPECT_EQ(r.outcomes[0]->current_state(), OutcomeState::Done);
  EXPECT_EQ(r.outcomes[1]->current_state(), OutcomeState::Failed);
  auto h = history_entries(*history_);
  ASSERT_EQ(h.size(), 1u);
  // Here the history text has the error number and SQLSTATE in front, unlike in
  // SyntaxErrorFailsTheOutcome, where the first result fails.
  EXPECT_EQ(h[0].error, r.error->text);
  EXPECT_EQ(h[0].rows, 1u);
}

TEST_F(MysqlLive, RowCapStopsAtTheCap) {
  RunOptions cap = capped(100);
  // seq_1_to_10000 is a virtual table of MariaDB's Sequence engine with one column, seq, so these
  // tests need no data of their own.
  auto r = run("SELECT seq, REPEAT('x', 50) AS pad FROM seq_1_to_10000", cap);
  EXPECT_FALSE(r.error) << r.error->text;
  ASSERT_EQ(r.outcomes.size(), 1u);
  const Outcome& o = *r.outcomes[0];
  EXPECT_EQ(outcome_row_count(o), 100u);
  EXPECT_TRUE(o.truncated.load());
  // Reaching the cap is a normal end: the state is Done with no error, and only `truncated` tells
  // that rows were left out.
  EXPECT_EQ(o.current_state(), OutcomeState::Done);
  EXPECT_EQ(outcome_error(o), std::nullopt);
  EXPECT_EQ(outcome_cell_text(o, 99, 0), "100");
  auto h = history_entries(*history_);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].rows, 100u);
  EXPECT_EQ(h[0].error, std::nullopt);
}

TEST(MysqlText, BitValuesAreTheirNumbers) {
  // The bytes of a BIT value, highest first: 01 00 is 1 * 256 + 0 = 256, and eight times FF is
  // 2^64 - 1. The case that starts with 0x80 would turn negative in a signed number. No bytes at
  // all read as 0.
  struct Case {
    std::string bytes;
    const char* text;
  };
  const Case cases[] = {
      {std::string("\x01", 1), "1"},
      {std::string("\x00", 1), "0"},
      {std::string("\x05", 1), "5"},
      {std::string("\x01\x00", 2), "256"},
      {std::string(8, '\xFF'), "18446744073709551615"},
      {std::string("\x80\x00\x00\x00\x00\x00\x00\x00", 8), "9223372036854775808"},
      {std::string(), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(mysql_bit_text(c.bytes), c.text) << c.text;
}

TEST_F(MysqlLive, BitColumnsShowTheirNumbers) {
  std::string t = table("bits", "(a BIT(1), b BIT(64), c BIT(12))");
  {
    auto conn = pool_->acquire();
    ASSERT_TRUE(conn.ok());
    auto err = mysql_conn_exec(*conn, "INSERT INTO " + quote_mysql_ident(t) +
                                          " VALUES (b'1', 1, b'101'), (b'0', "
                                          "18446744073709551615, 4095), (NULL, 256, 0)");
    ASSERT_FALSE(err) << err->text;
  }
  // Sorted by b as an unsigned number, the rows come as 1, 256 and 2^64 - 1, so the row inserted
  // last, with the NULL, is the middle one.
  auto r = run("SELECT a, b, c FROM " + quote_mysql_ident(t) + " ORDER BY b");
  ASSERT_FALSE(r.error) << r.error->text;
  ASSERT_EQ(r.outcomes.size(), 1u);
  const Outcome& o = *r.outcomes[0];
  EXPECT_EQ(o.columns[0].kind, ColumnKind::Bit);
  EXPECT_EQ(column_texts(o, 0), (std::vector<std::string>{"1", "NULL", "0"}));
  EXPECT_EQ(column_texts(o, 1), (std::vector<std::string>{"1", "256", "18446744073709551615"}));
  EXPECT_EQ(column_texts(o, 2), (std::vector<std::string>{"5", "0", "4095"}));
  // Catalog-style reads give the same texts.
  auto conn = pool_->acquire();
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(scalar(*conn, "SELECT c FROM " + quote_mysql_ident(t) + " WHERE b = 1"), "5");
}

TEST_F(MysqlLive, RowCapOfZeroReadsNoRow) {
  auto r = run("SELECT seq FROM seq_1_to_1000", capped(0));
  EXPECT_FALSE(r.error) << r.error->text;
  ASSERT_EQ(r.outcomes.size(), 1u);
  const Outcome& o = *r.outcomes[0];
  EXPECT_EQ(outcome_row_count(o), 0u);
  // With a cap of 0 the result is cut short as soon as there is a row to leave out; the empty
  // result below has none, so its flag stays off.
  EXPECT_TRUE(o.truncated.load());
  EXPECT_EQ(o.current_state(), OutcomeState::Done);
  // An empty result is not cut short.
  auto empty = run("SELECT seq FROM seq_1_to_10 WHERE seq > 100", capped(0));
  ASSERT_EQ(empty.outcomes.size(), 1u);
  EXPECT_EQ(outcome_row_count(*empty.outcomes[0]), 0u);
  EXPECT_FALSE(empty.outcomes[0]->truncated.load());
}

TEST_F(MysqlLive, ConsolesLeaveThePoolToLoans) {
  // Two places and a short wait, so that the pool can be used up quickly and a loan that finds no
  // place gives up after one second.
  MysqlPoolOptions small;
  small.max_connections = 2;
  small.loan_wait = 1000ms;
  auto pool = make_pool(url_, small);
  ASSERT_TRUE(pool);
  // More consoles than places, as with many open query tabs.
  std::vector<ConnectionPtr> consoles;
  for (int i = 0; i < 4; ++i) {
    auto c = pool->open("");
    ASSERT_TRUE(c.ok()) << c.error().text;
    consoles.push_back(std::move(*c));
  }
  // Four consoles are open with a limit of two, so they are not counted against it; if they were,
  // the catalog read below would find no place.
  EXPECT_EQ(pool->open_count(), 0u);
  // Catalog reads still have their places.
  auto rows = pool->query_rows("", "SELECT 1");
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  // Every place lent: the next loan gives up after the pool's wait.
  auto a = mysql_pooled_conn(*pool);
  auto b = mysql_pooled_conn(*pool);
  ASSERT_TRUE(a.ok() && b.ok());
  auto c = mysql_pooled_conn(*pool);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text, "Timed out after 1 s");
  // A page load in that state ends with the sentence instead of hanging.
  RunStatePtr run = new_run_state();
  // Runs on this thread while a and b hold both places. The failed loan is turned into an outcome
  // with the error, and the run is finished, so whoever waits for it is released.
  pool->run_pooled(*run, "SELECT 1", "", {});
  EXPECT_TRUE(run->is_done());
  auto outcomes = outcomes_snapshot(*run);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcome_error(*outcomes[0]), "Timed out after 1 s");
  a->release();
  b->release();
  // Consoles that come back fill free places only.
  consoles.clear();
  EXPECT_LE(pool->open_count(), 2u);
  EXPECT_LE(pool->idle_count(), 2u);
  pool->close();
}

TEST_F(MysqlLive, RowCapCountsTheWholeStatement) {
  std::string proc = procedure("pcap", "SELECT seq FROM seq_1_to_5; SELECT seq FROM seq_1_to_5;");
  // The cap of 3 is used up within the first SELECT's five rows, so nothing is left of it for the
  // second.
  auto r = run("CALL " + proc + "()", capped(3));
  // The KILL may or may not reach the procedure before its second SELECT;
  // either way nothing fails.
  EXPECT_FALSE(r.error) << r.error->text;
  ASSERT_GE(r.outcomes.size(), 1u);
  EXPECT_EQ(outcome_row_count(*r.outcomes[0]), 3u);
  EXPECT_TRUE(r.outcomes[0]->truncated.load());
  for (const auto& o : r.outcomes) {
    EXPECT_NE(o->current_state(), OutcomeState::Failed);
    // If the second SELECT still ran, its outcome may hold no rows, or a single one with the flag
    // set, but not a fresh three.
    if (o != r.outcomes[0] && !o->columns.empty() && outcome_row_count(*o) > 0) {
      EXPECT_EQ(outcome_row_count(*o), 1u);
      EXPECT_TRUE(o->truncated.load());
    }
  }
  auto h = history_entries(*history_);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].error, std::nullopt);
}

// Stop while the server sleeps: with the session's KILL QUERY, and with the
// driver's own after its grace time.
TEST_F(MysqlLive, StopDuringSleepEndsTheRunAndKeepsTheConnection) {
  // In the first round the test sends the KILL as the session would; in the second it sends none,
  // so the run can end only through the driver.
  for (bool session_kills : {true, false}) {
    SCOPED_TRACE(session_kills ? "session sends KILL QUERY" : "driver sends KILL QUERY");
    auto conn = pool_->acquire();
    ASSERT_TRUE(conn.ok());
    uint32_t id = conn->id();
    auto run = new_run_state();
    auto task = spawn_run(*pool_, *run, *conn, id, "SELECT SLEEP(30)");
    std::this_thread::sleep_for(300ms);  // the server is in the statement
    auto stop_at = Clock::now();
    ASSERT_TRUE(request_run_stop(*run));
    if (session_kills) {
      EXPECT_FALSE(mysql_kill_query(*pool_, id, false));
    }
    // Shorter than the 30 s sleep, so a run that ends in time was ended by the stop and not by the
    // statement finishing.
    ASSERT_TRUE(task.wait_for(20s)) << "the run did not end";
    EXPECT_LT(quarn::test::report_stop("MySQL sleep", Clock::now() - stop_at),
              quarn::test::kStopBound);
    auto outs = outcomes_snapshot(*run);
    ASSERT_FALSE(outs.empty());
    EXPECT_EQ(outs.back()->current_state(), OutcomeState::Stopped);
    EXPECT_TRUE(run->is_done());
    // Its time runs from the send, over the stop, and it changed no rows
    // that anyone counted.
    EXPECT_LT(outs.back()->started, stop_at);
    // The start plus the total time has to reach past the stop request. A clock started only at
    // the first answer, or halted at the request, would fail one of these two checks.
    EXPECT_GE(outs.back()->started + std::chrono::microseconds(outs.back()->total_us.load()),
              stop_at);
    // A stopped statement reports no affected count at all, which is not the same as 0.
    EXPECT_EQ(history_entries(*history_).back().affected, std::nullopt);
    // The console connection goes on working.
    EXPECT_FALSE(conn->broken());
    auto next = new_run_state();
    EXPECT_FALSE(run_on(*pool_, *next, {}, *conn, id, "SELECT 7"));
    auto n = outcomes_snapshot(*next);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0]->current_state(), OutcomeState::Done);
    EXPECT_EQ(outcome_cell_text(*n[0], 0, 0), "7");
  }
}

// A statement's time runs from its send to its end: the server's own work is
// in it, not only the reading of its answer; so does a stopped one's.
TEST_F(MysqlLive, StatementTimesIncludeTheServersWork) {
  // One statement that gives a row and one that gives only a status; first_row_us has to cover the
  // server's second of work for both, although DO has no row.
  for (const char* sql : {"SELECT SLEEP(1)", "DO SLEEP(1)"}) {
    auto r = run(sql);
    ASSERT_FALSE(r.error) << sql << ": " << r.error->text;
    ASSERT_EQ(r.outcomes.size(), 1u) << sql;
    EXPECT_GE(r.outcomes[0]->first_row_us.load(), 1'000'000u) << sql;
    EXPECT_GE(r.outcomes[0]->total_us.load(), 1'000'000u) << sql;
  }
  auto conn = pool_->acquire();
  ASSERT_TRUE(conn.ok());
  uint32_t id = conn->id();
  auto run = new_run_state();
  auto task = spawn_run(*pool_, *run, *conn, id, "DO SLEEP(30)");
  std::this_thread::sleep_for(500ms);
  const auto stop_at = Clock::now();
  ASSERT_TRUE(request_run_stop(*run));
  ASSERT_TRUE(task.wait_for(20s)) << "the run did not end";
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 1u);
  // Whether the broken-off DO counts as stopped or failed is left open; it just must not look like
  // a normal end.
  EXPECT_NE(outs[0]->current_state(), OutcomeState::Done);
  EXPECT_LT(outs[0]->started, stop_at);
  EXPECT_GE(outs[0]->started + std::chrono::microseconds(outs[0]->total_us.load()), stop_at);
  EXPECT_EQ(history_entries(*history_).back().affected, std::nullopt);
}

TEST_F(MysqlLive, StopWhileRowsStreamKeepsTheRows) {
  // Stopped once rows have been shown.
  std::vector<OutcomePtr> outs;
  // Every row sleeps 0.01 s, so all 100000 would take about 1000 s and the stop surely falls in
  // the middle of them.
  stop_once_rows_are_in("SELECT seq, REPEAT('x', 2000), SLEEP(0.01) FROM seq_1_to_100000", 0,
                        "MySQL rows", outs);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0]->current_state(), OutcomeState::Stopped);
  EXPECT_EQ(outcome_message_text(*outs[0]), "Stopped");
  EXPECT_GT(outcome_row_count(*outs[0]), 0u);
  EXPECT_LT(outcome_row_count(*outs[0]), 100000u);
}

// Rows from a few bytes to more than the client library reads ahead at once,
// so that some lie whole in its buffer and others need the network, read
// back exactly, with and without TLS.
TEST_F(MysqlLive, RowsOfEverySizeReadBackWhole) {
  // Every cell can be worked out from seq, so the loop below computes the wanted text itself. The
  // padding is seq * 37 % 20000 letters long: 37 for row 1, 19980 for row 540 and back to 17 for
  // row 541. Every fifth hex cell is NULL, which checks that cells don't shift around it.
  const std::string sql =
      "SELECT seq, REPEAT(CHAR(65 + seq % 26), seq * 37 % 20000) AS pad, "
      "IF(seq % 5 = 0, NULL, HEX(seq)) AS hex FROM seq_1_to_3000";
  for (const bool tls : {false, true}) {
    auto pool = make_pool(ParsedUrl{with_tls(tls), url_.password});
    ASSERT_TRUE(pool);
    auto conn = pool->acquire();
    ASSERT_TRUE(conn.ok()) << conn.error().text;
    auto run = new_run_state();
    EXPECT_FALSE(run_on(*pool, *run, {}, *conn, conn->id(), sql));
    finish_run(*run);
    auto outs = outcomes_snapshot(*run);
    ASSERT_EQ(outs.size(), 1u);
    const Outcome& o = *outs[0];
    EXPECT_EQ(o.current_state(), OutcomeState::Done);
    ASSERT_EQ(outcome_row_count(o), 3000u) << "tls " << tls;
    OutcomeReadLock lock(o);
    for (uint64_t r = 0; r < 3000; ++r) {
      const uint64_t seq = r + 1;
      ASSERT_EQ(lock.cell_text(r, 0), std::to_string(seq)) << "tls " << tls << " row " << r;
      const std::string pad(seq * 37 % 20000, static_cast<char>('A' + seq % 26));
      ASSERT_EQ(lock.cell_text(r, 1), pad) << "tls " << tls << " row " << r;
      char hex[32];
      // %llX prints upper case without leading zeros, as HEX() does for a number: 3000 is BB8.
      std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(seq));
      const std::optional<std::string> want =
          seq % 5 == 0 ? std::nullopt : std::optional<std::string>(hex);
      ASSERT_EQ(lock.cell_text(r, 2), want) << "tls " << tls << " row " << r;
    }
    pool->close();
  }
}

// Rows that arrive back to back are mostly read from what the client library
// holds already, without a wait for the network; a stop still ends the
// reading.
TEST_F(MysqlLive, StopWhileRowsPourInEndsTheRun) {
  std::vector<OutcomePtr> outs;
  // A hundred million short rows with no sleep, so the server keeps sending much faster than a
  // stop could wait for the end.
  stop_once_rows_are_in("SELECT seq, REPEAT('x', 40) FROM seq_1_to_100000000", 10000,
                        "MySQL pouring rows", outs);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0]->current_state(), OutcomeState::Stopped);
  EXPECT_GT(outcome_row_count(*outs[0]), 10000u);
  EXPECT_LT(outcome_row_count(*outs[0]), 100000000u);
}

// The network goes silent in the middle of the rows, a row perhaps half
// read: the driver still waits where a stop is seen, and gives the
// connection up.
TEST_F(MysqlLive, StopGivesUpAConnectionSilentInTheMiddleOfRows) {
  FreezingProxy proxy(url_.config.port);
  ASSERT_NE(proxy.port(), 0);
  ConnectionConfig via = url_.config;
  via.port = proxy.port();
  MysqlPoolOptions opts;
  // conn takes the only place, so the driver can't open a second connection for a KILL; the proxy
  // would not accept one either.
  opts.max_connections = 1;
  auto pool = make_pool(ParsedUrl{via, url_.password}, opts);
  ASSERT_TRUE(pool);
  auto conn = pool->acquire();
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  uint32_t id = conn->id();
  auto run = new_run_state();
  auto task = spawn_run(*pool, *run, *conn, id,
                        "SELECT seq, REPEAT('y', seq % 3000) FROM seq_1_to_100000000");
  // Waits for more than 1000 rows, so that the freeze comes in the middle of the result and not
  // before its first row.
  for (int i = 0; i < 500; ++i) {
    auto outs = outcomes_snapshot(*run);
    if (!outs.empty() && outcome_row_count(*outs[0]) > 1000) break;
    std::this_thread::sleep_for(20ms);
  }
  proxy.freeze();
  // Longer than the proxy's poll of 50 ms, and time for the driver to read up what had already
  // arrived and begin to wait.
  std::this_thread::sleep_for(200ms);
  const auto stop_at = Clock::now();
  ASSERT_TRUE(request_run_stop(*run));
  ASSERT_TRUE(task.wait_for(30s));
  EXPECT_LT(quarn::test::report_stop("MySQL silent rows", Clock::now() - stop_at), 30s);
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0]->current_state(), OutcomeState::Stopped);
  // The rows that came before the silence stay in the outcome even though the connection is lost.
  EXPECT_GT(outcome_row_count(*outs[0]), 1000u);
  // A row may be half read, so the bytes that follow could not be understood any more; the
  // connection must not be used again.
  EXPECT_TRUE(conn->broken());
  conn->release();
  // The statement still runs on the server behind the frozen proxy.
  (void)mysql_kill_query(*pool_, id, false);
}

// The server's answer never arrives (the network went silent): after the
// stop the connection is given up, the run ends and the connection is not
// kept.
TEST_F(MysqlLive, LivenessPingOfASilentConnectionGivesUp) {
  FreezingProxy proxy(url_.config.port);
  ASSERT_NE(proxy.port(), 0);
  ConnectionConfig via = url_.config;
  via.port = proxy.port();
  auto pool = make_pool(ParsedUrl{via, url_.password});
  ASSERT_TRUE(pool);
  auto console = pool->open("");
  ASSERT_TRUE(console.ok()) << console.error().text;
  // Shows that a ping gets through the proxy, so the failure further down comes from the freeze.
  EXPECT_TRUE((*console)->alive());
  proxy.freeze();
  // Before, the ping waited on the frozen socket for ever.
  auto ping = db_runtime().spawn_blocking([&] { return (*console)->alive(); });
  // The ping runs on another thread so that the test can fail after 60 s if it hangs.
  ASSERT_TRUE(ping.wait_for(60s));
  EXPECT_FALSE(ping.get());
  EXPECT_FALSE((*console)->alive());  // marked broken: no second wait
  console->reset();
  pool->close();
}

TEST_F(MysqlLive, StopGivesUpASilentConnection) {
  FreezingProxy proxy(url_.config.port);
  ASSERT_NE(proxy.port(), 0);
  ConnectionConfig via = url_.config;
  via.port = proxy.port();
  MysqlPoolOptions opts;
  opts.max_connections = 1;  // our own KILL can't get through the proxy
  auto pool = make_pool(ParsedUrl{via, url_.password}, opts);
  ASSERT_TRUE(pool);
  auto conn = pool->acquire();
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  uint32_t id = conn->id();
  auto run = new_run_state();
  auto task = spawn_run(*pool, *run, *conn, id, "SELECT SLEEP(30)");
  std::this_thread::sleep_for(300ms);
  proxy.freeze();
  auto stop_at = Clock::now();
  ASSERT_TRUE(request_run_stop(*run));
  EXPECT_FALSE(mysql_kill_query(*pool_, id, false));  // reaches the server, not us
  ASSERT_TRUE(task.wait_for(30s));
  // Giving up a silent connection waits out the stop's grace time first.
  EXPECT_LT(quarn::test::report_stop("MySQL silent connection", Clock::now() - stop_at), 30s);
  // The task returns the run's error, so a stop that costs the connection is also reported to the
  // caller.
  EXPECT_TRUE(task.get());
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outcome_error(*outs[0]), "Stopped");
  EXPECT_TRUE(conn->broken());
  conn->release();
  // The broken connection was closed on its return and not put among the idle ones, where the next
  // loan would get it.
  EXPECT_EQ(pool->idle_count(), 0u);
}

// Over TLS a wait for the server is the waiter's as it is without: a stop
// the session sends no KILL for is seen while the server sleeps (the
// driver's own KILL ends it), and the liveness ping of a connection gone
// silent gives up at its limit instead of waiting in the kernel.
TEST_F(MysqlLive, OverTlsStopsAndTimeOutsAreSeenWhileWaiting) {
  const ConnectionConfig tls = with_tls();
  {
    auto pool = make_pool(ParsedUrl{tls, url_.password});
    ASSERT_TRUE(pool);
    auto conn = pool->acquire();
    ASSERT_TRUE(conn.ok()) << conn.error().text;
    // Without a cipher the connection would be plain and the rest of this block would test nothing
    // new.
    ASSERT_TRUE(mysql_tls_cipher(*conn));
    uint32_t id = conn->id();
    auto run = new_run_state();
    auto task = spawn_run(*pool, *run, *conn, id, "SELECT SLEEP(30)");
    std::this_thread::sleep_for(300ms);
    const auto stop_at = Clock::now();
    ASSERT_TRUE(request_run_stop(*run));
    // No KILL is sent from here, so the run can end in time only if the driver sees the stop while
    // it waits inside TLS.
    ASSERT_TRUE(task.wait_for(20s)) << "the stop was not seen";
    EXPECT_LT(quarn::test::report_stop("MySQL TLS sleep", Clock::now() - stop_at),
              quarn::test::kStopBound);
    auto outs = outcomes_snapshot(*run);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0]->current_state(), OutcomeState::Stopped);
    // The connection goes on working, rows and all.
    EXPECT_FALSE(conn->broken());
    auto next = new_run_state();
    EXPECT_FALSE(run_on(*pool, *next, {}, *conn, id,
                        "SELECT seq, REPEAT('z', seq % 5000) FROM seq_1_to_20000"));
    auto n = outcomes_snapshot(*next);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0]->current_state(), OutcomeState::Done);
    EXPECT_EQ(outcome_row_count(*n[0]), 20000u);
    // The last row has seq 20000, and 20000 % 5000 is 0, so its text is empty. Index 4998 below is
    // seq 4999 and has the longest text, 4999 letters.
    EXPECT_EQ(outcome_cell_text(*n[0], 19999, 1), std::string(20000 % 5000, 'z'));
    EXPECT_EQ(outcome_cell_text(*n[0], 4998, 1), std::string(4999, 'z'));
    // The library's blocking calls wait for a slow answer as before.
    auto done = mysql_execute(*conn, "DO SLEEP(0.3)");
    EXPECT_TRUE(done.ok()) << done.error().text;
    auto rows = mysql_prepared_rows(*conn, "SELECT SLEEP(0.3), ?", {"after"});
    ASSERT_TRUE(rows.ok()) << rows.error().text;
    ASSERT_EQ(rows->rows.size(), 1u);
    EXPECT_EQ(rows->rows[0][1], "after");
    conn->release();
    pool->close();
  }
  {
    FreezingProxy proxy(url_.config.port);
    ASSERT_NE(proxy.port(), 0);
    ConnectionConfig via = tls;
    via.port = proxy.port();
    auto pool = make_pool(ParsedUrl{via, url_.password});
    ASSERT_TRUE(pool);
    auto console = pool->open("");
    ASSERT_TRUE(console.ok()) << console.error().text;
    EXPECT_TRUE((*console)->alive());
    proxy.freeze();
    const auto frozen_at = Clock::now();
    auto ping = db_runtime().spawn_blocking([&] { return (*console)->alive(); });
    ASSERT_TRUE(ping.wait_for(60s));
    EXPECT_FALSE(ping.get());
    // The ping's own limit plus some slack; a wait inside the kernel's read would go far beyond
    // it.
    EXPECT_LT(Clock::now() - frozen_at, kMysqlPingLimit + quarn::test::kStopBound);
    console->reset();
    pool->close();
  }
}

TEST_F(MysqlLive, PooledConnectionComesBackClean) {
  // InnoDB is named because the insert has to be rolled back later, which an engine without
  // transactions could not do.
  std::string t = quote_mysql_ident(table("trx", "(id INT) ENGINE=InnoDB"));
  std::string other = database("other");
  uint32_t first_id = 0;
  {
    auto conn = pool_->acquire();
    ASSERT_TRUE(conn.ok());
    first_id = conn->id();
    // From here on the session is left dirty in each way a loan could pass on: an open transaction
    // with a row in it, a user variable, a changed sql_mode, a temporary table and another
    // database. None of the later statements commits the transaction, as the check of
    // @@in_transaction shows.
    ASSERT_FALSE(mysql_conn_exec(*conn, "START TRANSACTION"));
    ASSERT_FALSE(mysql_conn_exec(*conn, "INSERT INTO " + t + " VALUES (1)"));
    ASSERT_FALSE(mysql_conn_exec(*conn, "SET @left_behind = 1"));
    ASSERT_FALSE(mysql_conn_exec(*conn, "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'"));
    ASSERT_FALSE(mysql_conn_exec(*conn, "CREATE TEMPORARY TABLE tmp_left (x INT)"));
    ASSERT_FALSE(mysql_conn_exec(*conn, mysql_use_statement(other)));
    EXPECT_EQ(scalar(*conn, "SELECT @@in_transaction"), "1");
  }  // given back inside the open transaction
  EXPECT_EQ(pool_->idle_count(), 1u);
  auto conn = pool_->acquire();
  ASSERT_TRUE(conn.ok());
  // Has to be the same session, or the clean values below would only show that a new connection is
  // clean.
  EXPECT_EQ(conn->id(), first_id) << "the idle connection is lent again";
  EXPECT_EQ(scalar(*conn, "SELECT @@in_transaction"), "0");
  EXPECT_EQ(scalar(*conn, "SELECT @left_behind"), "NULL");
  EXPECT_EQ(scalar(*conn, "SELECT DATABASE()"), url_.config.database);
  EXPECT_EQ(scalar(*conn, "SELECT LOCATE('NO_BACKSLASH_ESCAPES', @@SESSION.sql_mode)"), "0");
  EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM " + t), "0") << "the insert was rolled back";
  // Expects an error: the temporary table belonged to the session and is gone after the reset.
  EXPECT_TRUE(mysql_conn_exec(*conn, "SELECT * FROM tmp_left"));
}

TEST_F(MysqlLive, ConnectionWithoutDefaultDatabaseIsClosedAfterUse) {
  // USE can change to another database but not back to none, so a session that began without one
  // can't be restored once a database was chosen.
  ConnectionConfig no_db = url_.config;
  no_db.database.clear();
  auto pool = MysqlPool::create(no_db, url_.password);
  ASSERT_TRUE(pool.ok());
  {
    auto conn = (*pool)->acquire();
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(scalar(*conn, "SELECT DATABASE()"), "NULL");
  }
  // As long as no database was chosen, such a connection is kept like others; this tells the two
  // cases apart.
  EXPECT_EQ((*pool)->idle_count(), 1u);
  {
    auto conn = mysql_pooled_conn(**pool, url_.config.database);
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(scalar(*conn, "SELECT DATABASE()"), url_.config.database);
  }
  // No statement can leave a database again: the connection was closed.
  EXPECT_EQ((*pool)->idle_count(), 0u);
  EXPECT_EQ((*pool)->open_count(), 0u);
  auto conn = (*pool)->acquire();
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(scalar(*conn, "SELECT DATABASE()"), "NULL");
}

TEST_F(MysqlLive, PoolLimitAndClose) {
  MysqlPoolOptions small;
  small.max_connections = 2;
  auto pool = make_pool(url_, small);
  ASSERT_TRUE(pool);
  auto a = pool->acquire();
  auto b = pool->acquire();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->id(), b->id());
  // The wait given here overrides the pool's own, and the third loan fails because both places are
  // out.
  auto c = pool->acquire(1000ms);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text, "Timed out after 1 s");
  // A waiter gets the connection that comes back.
  auto waiter = db_runtime().spawn_blocking([&] { return pool->acquire(20s).ok(); });
  // Lets the waiter start and find the pool full, so that the release below is what serves it.
  std::this_thread::sleep_for(100ms);
  uint32_t a_id = a->id();
  a->release();
  // The waiter's loan ends inside its own lambda, so the connection is already back when the pool
  // is closed.
  EXPECT_TRUE(waiter.get());
  (void)a_id;
  pool->close();
  EXPECT_FALSE(pool->acquire().ok());
  b->release();  // on loan while closing: closed on return
  EXPECT_EQ(pool->open_count(), 0u);
}

TEST_F(MysqlLive, IdleConnectionsAreSwept) {
  MysqlPoolOptions quick;
  quick.idle_timeout = 50ms;
  quick.sweep_interval = 0ms;  // swept by hand here
  auto pool = make_pool(url_, quick);
  ASSERT_TRUE(pool);
  { auto c = pool->acquire(); }
  EXPECT_EQ(pool->idle_count(), 1u);
  // Twice the idle time, so the connection is due when sweep() is called.
  std::this_thread::sleep_for(100ms);
  pool->sweep();
  EXPECT_EQ(pool->idle_count(), 0u);
  EXPECT_EQ(pool->open_count(), 0u);
}

// However a connection comes to be idle, it is closed once its idle time is
// up with no hand on the pool, also after the pool had none idle for a while
// (its timer then gone) and after one was taken from idle and given back.
TEST_F(MysqlLive, IdleConnectionsAreSweptOnTheirOwn) {
  MysqlPoolOptions quick;
  quick.idle_timeout = 50ms;
  quick.sweep_interval = 20ms;
  auto pool = make_pool(url_, quick);
  ASSERT_TRUE(pool);
  struct Way {
    const char* name;
    // Each way leaves exactly one connection idle in the pool and returns its id, or 0 if it got
    // none, which the loop below asserts on.
    std::function<uint32_t()> put_idle;  // the id of the connection left idle
  };
  const std::vector<Way> ways = {
      {"a loan given back",
       [&] {
         auto c = pool->acquire();
         return c ? c->id() : 0u;
       }},
      {"a console given back",
       [&] {
         auto c = pool->acquire_console(12s);
         return c ? c->id() : 0u;
       }},
      {"a new connection kept as new",
       [&] {
         auto c = pool->open_new(12s, MysqlNames::Send);
         // The id is read before the connection is given back, as it is no longer c's to ask
         // afterwards.
         const uint32_t id = c ? c->id() : 0u;
         if (c) c->release_as_new();
         return id;
       }},
      {"an idle one taken and given back",
       [&] {
         { auto first = pool->acquire(); }
         auto again = pool->acquire();
         return again ? again->id() : 0u;
       }},
  };
  auto on_server = [&](uint32_t id) {
    // Asks through the fixture's pool: a query on the pool under test would take the idle
    // connection out and restart its idle time.
    auto c = pool_->acquire();
    return scalar(
        *c, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(id));
  };
  // Polls every 5 ms for up to 60 s, so the test goes on as soon as the sweep has happened and a
  // slow machine still passes.
  auto within_patience = [](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const uint32_t id = way.put_idle();
    ASSERT_NE(id, 0u);
    EXPECT_EQ(pool->idle_count(), 1u);
    EXPECT_EQ(on_server(id), "1");
    ASSERT_TRUE(within_patience([&] { return pool->open_count() == 0; }));
    EXPECT_EQ(pool->idle_count(), 0u);
    // The server takes a moment to end the session after the pool has closed it, so its list is
    // polled as well.
    EXPECT_TRUE(within_patience([&] { return on_server(id) == "0"; }));
  }
}

TEST_F(MysqlLive, BrokenIdleConnectionIsReplaced) {
  MysqlPoolOptions ping;
  // With 0 ms an idle connection is pinged at every loan, however short it was idle; otherwise the
  // dead one could be lent unchecked.
  ping.ping_after = 0ms;
  auto pool = make_pool(url_, ping);
  ASSERT_TRUE(pool);
  uint32_t id = 0;
  {
    auto c = pool->acquire();
    ASSERT_TRUE(c.ok());
    id = c->id();
  }
  // Killed on the server while idle: the next loan is a new connection.
  EXPECT_FALSE(mysql_kill_query(*pool_, id, true));
  // Gives the server time to close the killed session before the pool looks at it.
  std::this_thread::sleep_for(100ms);
  auto c = pool->acquire();
  ASSERT_TRUE(c.ok()) << c.error().text;
  EXPECT_NE(c->id(), id);
  EXPECT_EQ(scalar(*c, "SELECT 1"), "1");
}

TEST_F(MysqlLive, CurrentDatabase) {
  // The backtick in the name makes sure that the switch to the database quotes it.
  std::string odd = database("b`t");
  auto plain = mysql_current_database(*pool_, std::nullopt);
  ASSERT_TRUE(plain.ok()) << plain.error().text;
  EXPECT_EQ(plain->database, url_.config.database);
  EXPECT_EQ(plain->connection_id, plain->conn.id());
  plain->conn.release();
  // An empty name means the same as none: the configured database. Each result holds a loan, which
  // is released before the next call.
  auto empty = mysql_current_database(*pool_, std::string_view());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->database, url_.config.database);
  empty->conn.release();
  auto switched = mysql_current_database(*pool_, odd);
  ASSERT_TRUE(switched.ok()) << switched.error().text;
  EXPECT_EQ(switched->database, odd);
  switched->conn.release();
  auto missing = mysql_current_database(*pool_, unique_name("missing"));
  ASSERT_FALSE(missing.ok());
  // An unknown database counts as a failure to connect and gets the same advice as one met at the
  // login.
  EXPECT_EQ(missing.error().kind, DbErrorKind::Connect);
  EXPECT_NE(missing.error().text.find("Check the default database"), std::string::npos);
}

TEST_F(MysqlLive, TablePageRunsOnAPooledConnection) {
  std::string name = table("page", "(id INT PRIMARY KEY, name VARCHAR(20))");
  std::string t = quote_mysql_ident(name);
  ASSERT_FALSE(run("INSERT INTO " + t +
                   " VALUES (1, 'alpha'), (2, 'a''b\\\\c'), (3, 'beta'), (4, 'alps'), (5, NULL)")
                   .error);
  TablePageSpec request;
  // "al" matches alpha (1) and alps (4). The false in the sort means descending, so the order is
  // 4, 1, and limit 1 with offset 1 leaves id 1. An ascending sort would give 4.
  request.filters = {{true, "name", FilterOp::StartsWith, "al"}};
  request.sort = {{"id", false}};
  request.limit = 1;
  request.offset = 1;
  std::string sql = table_page_sql(request, Driver::MySQL, {url_.config.database, "", name});
  auto run = spawn_mysql_pooled_statement(pool_, sql, url_.config.database, history_sink(*pool_));
  // Waits for at most 1000 * 10 ms = 10 s, as the statement runs on a thread of the runtime.
  for (int i = 0; i < 1000 && !run->is_done(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(run->is_done());
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(column_texts(*outs[0], 0), std::vector<std::string>{"1"});

  // A quote and a backslash in a filter value match exactly that value.
  TablePageSpec exact;
  // The C++ literal stands for a'b\c. The insert above doubled both the quote and the backslash
  // for SQL, so row 2 holds exactly this value, and the page has to escape both again to find it.
  exact.filters = {{true, "name", FilterOp::Eq, "a'b\\c"}};
  auto run2 = spawn_mysql_pooled_statement(
      pool_, table_page_sql(exact, Driver::MySQL, {url_.config.database, "", name}), "",
      history_sink(*pool_));
  for (int i = 0; i < 1000 && !run2->is_done(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(run2->is_done());
  outs = outcomes_snapshot(*run2);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(column_texts(*outs[0], 0), std::vector<std::string>{"2"});
  EXPECT_GT(run2->elapsed_us.load(), 0u);
}

TEST_F(MysqlLive, PooledRunWithoutConnectionFails) {
  ConnectionConfig refused = url_.config;
  refused.port = refused_port();
  auto pool = MysqlPool::create(refused, "x");
  ASSERT_TRUE(pool.ok());
  auto run = new_run_state();
  // With no connection there is no statement to report on, but the run still gets an outcome with
  // the connect error and is finished, so nobody waits for it in vain.
  mysql_pooled_statement_run(**pool, *run, "SELECT 1", "", history_sink(**pool));
  EXPECT_TRUE(run->is_done());
  EXPECT_EQ(first_outcome_error(*run), kRefused);
}

TEST_F(MysqlLive, Tls) {
  ConnectionConfig tls = with_tls();
  {
    auto pool = MysqlPool::create(tls, url_.password);
    ASSERT_TRUE(pool.ok());
    auto conn = (*pool)->acquire();
    ASSERT_TRUE(conn.ok()) << conn.error().text;
    auto cipher = mysql_tls_cipher(*conn);
    ASSERT_TRUE(cipher);
    EXPECT_FALSE(cipher->empty());
    auto status = mysql_query_rows(*conn, "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    ASSERT_TRUE(status.ok());
    ASSERT_EQ(status->rows.size(), 1u);
    // The client's answer is compared with the server's own view of the session, so it can't be a
    // guess from the settings.
    EXPECT_EQ(status->rows[0][1], *cipher);
  }
  // The self-signed certificate is not among the trusted roots.
  tls.trust_cert = false;
  {
    auto pool = MysqlPool::create(tls, url_.password);
    ASSERT_TRUE(pool.ok());
    auto conn = (*pool)->acquire();
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().kind, DbErrorKind::Connect);
    EXPECT_EQ(conn.error().text.rfind(
                  "TLS handshake failed. Try turning \"Require TLS\" off or on. (", 0),
              0u)
        << conn.error().text;
  }
  // Trusted, it verifies.
  const char* cert = std::getenv("QUARN_TEST_TLS_CERT");
  if (cert != nullptr && *cert != '\0') {
    const char* old = std::getenv("SSL_CERT_FILE");
    // Copied, since setenv below may make the pointer from getenv invalid.
    std::string saved = old != nullptr ? old : "";
    setenv("SSL_CERT_FILE", cert, 1);
    auto pool = MysqlPool::create(tls, url_.password);
    ASSERT_TRUE(pool.ok());
    auto conn = (*pool)->acquire();
    EXPECT_TRUE(conn.ok()) << conn.error().text;
    if (conn) {
      EXPECT_TRUE(mysql_tls_cipher(*conn));
    }
    // The variable belongs to the whole process; it is put back, or removed if it wasn't set, so
    // that later tests verify against the usual roots.
    if (old != nullptr) {
      setenv("SSL_CERT_FILE", saved.c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }
}

// The probe drives the same code from a shell: one JSON object per line.
TEST_F(MysqlLive, ProbeConnectAndRun) {
  if (!quarn::test::probe_program()) return;
  auto lines = [](const std::vector<std::string>& args) {
    return quarn::test::run_probe(args).lines;
  };
  // SetUp has already skipped the test if the variable is missing, so getenv can't return null
  // here.
  const std::string url = std::getenv("QUARN_TEST_MYSQL_URL");
  auto connected = lines({"connect", url});
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0]["connected"], true);
  EXPECT_EQ(connected[0]["database"], url_.config.database);
  EXPECT_TRUE(connected[0]["tls_cipher"].is_null());

  auto ran = lines({"run", url, "--cap", "5", "SELECT seq AS n FROM seq_1_to_100", "SELEC 1"});
  ASSERT_EQ(ran.size(), 5u);  // two outcomes, two history entries, the run
  EXPECT_EQ(ran[0]["state"], "done");
  EXPECT_EQ(ran[0]["row_count"], 5);
  EXPECT_EQ(ran[0]["truncated"], true);
  EXPECT_EQ(ran[0]["columns"][0]["name"], "n");
  EXPECT_EQ(ran[0]["columns"][0]["type"], "BIGINT");
  // Cells are texts in the probe's output, while the row count above is a number.
  EXPECT_EQ(ran[0]["rows"][4][0], "5");
  EXPECT_EQ(ran[1]["state"], "failed");
  EXPECT_NE(ran[1]["error"].get<std::string>().find("SQL syntax"), std::string::npos);
  EXPECT_EQ(ran[2]["history"]["rows"], 5);
  EXPECT_EQ(ran[4]["run"]["done"], true);

  auto ro = lines({"run", url, "--read-only", "DELETE FROM nowhere"});
  ASSERT_FALSE(ro.empty());
  // The table doesn't exist, yet the error names the blocked DELETE: the statement is refused
  // before the server gets to look at it.
  EXPECT_EQ(ro[0]["error"], "Blocked: DELETE isn't allowed on a read-only connection");
}
