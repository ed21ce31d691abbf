// TLS modes against a throwaway server that takes TCP connections only with
// TLS and shows a self-signed certificate for 127.0.0.1, and cancel requests
// of encrypted connections.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/driver/postgres_connection.h"
#include "core/driver/postgres_pool.h"
#include "core/driver/postgres_run.h"
#include "core/history.h"
#include "core/session/session.h"
#include "session_test_support.h"
#include "support/test_support.h"
#include "test_postgres_support.h"

using namespace quarn::core;
using namespace quarn::core::driver;
using namespace quarn::test::pg;
using namespace std::chrono_literals;

namespace {

// One server serves the whole suite, so a test that changes server settings has to put them back.
// The static members carry it, and the reason for a failed start, from one test to the next.
class PgTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TlsOnlyServer();
    // Deleting the object also removes its temporary folder. The null pointer left behind tells
    // SetUp that there is no server, and why_ says why.
    if (!server_->start(&why_)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr) {
      // FAIL returns at once, so the skip below applies only when the variable isn't set. Either
      // way the test body doesn't run, so the tests can use server_ without a null check.
      if (std::getenv("QUARN_REQUIRE_SERVERS") != nullptr) FAIL() << why_;
      GTEST_SKIP() << why_;
    }
  }

  // Each call makes its own pool and keeps it in pools_, so the pool is still there after the
  // connection is handed out. An encrypted connection needs it: its cancel requests go through the
  // pool.
  static Expected<PgConn, DbError> connect(SslMode mode, const std::string& host = "127.0.0.1") {
    auto pool = postgres_pool_new(server_->config(mode, host), server_->password());
    if (!pool) return Failure{pool.error()};
    pools_.push_back(*pool);
    return postgres_connect(**pool, "quarn_test");
  }

  static TlsOnlyServer* server_;
  static std::string why_;
  static std::vector<PgPoolPtr> pools_;
};

TlsOnlyServer* PgTls::server_ = nullptr;
std::string PgTls::why_;
std::vector<PgPoolPtr> PgTls::pools_;

// Asks the server about its own end of this connection, so the answer doesn't rest on the driver's
// flag. A failed query counts as not encrypted.
bool ssl_in_use(PgConn& conn) {
  auto r = postgres_simple_query(conn, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
  return r.ok() && postgres_scalar_text(*r) == "t";
}

TEST_F(PgTls, RequireConnectsEncrypted) {
  ScopedEnv no_file("SSL_CERT_FILE", nullptr);
  auto conn = connect(SslMode::Require);
  ASSERT_TRUE(conn.ok()) << conn.error();
  EXPECT_TRUE(ssl_in_use(*conn));
  EXPECT_TRUE(conn->encrypted());
  // The cancel data has to carry the flag as well, since an encrypted connection is cancelled over
  // a pooled connection.
  EXPECT_TRUE(conn->cancel_info().encrypted);
}

// The server would turn away a plain TCP login, so connecting at all already needs TLS; the query
// confirms it from the server's side.
TEST_F(PgTls, PreferTakesTlsWhenOffered) {
  auto conn = connect(SslMode::Prefer);
  ASSERT_TRUE(conn.ok()) << conn.error();
  EXPECT_TRUE(ssl_in_use(*conn));
}

TEST_F(PgTls, DisableIsRefusedByAHostsslOnlyServer) {
  auto conn = connect(SslMode::Disable);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().kind, DbErrorKind::Connect);
  // The words come from the server's own refusal when no access rule matches a login without TLS.
  EXPECT_NE(conn.error().text.find("no encryption"), std::string::npos) << conn.error();
}

// Three sources of trust in turn: neither variable set, a certificate file, and a folder of
// certificates. Each block has its own scope, so its variables are restored before the next one
// starts.
TEST_F(PgTls, VerifyFullNeedsTheCertificate) {
  {
    // The system's roots don't know a self-signed certificate.
    ScopedEnv no_file("SSL_CERT_FILE", nullptr);
    // Both variables are removed, or a value from the test's surroundings could supply a root and
    // change the result.
    ScopedEnv no_dir("SSL_CERT_DIR", nullptr);
    auto conn = connect(SslMode::VerifyFull);
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().kind, DbErrorKind::Connect);
    EXPECT_NE(conn.error().text.find("certificate verify failed"), std::string::npos)
        << conn.error();
  }
  {
    // The server's certificate is its own issuer, so naming it as the trust file completes the
    // chain.
    ScopedEnv file("SSL_CERT_FILE", server_->cert_file().c_str());
    auto conn = connect(SslMode::VerifyFull);
    ASSERT_TRUE(conn.ok()) << conn.error();
    EXPECT_TRUE(ssl_in_use(*conn));
  }
  {
    quarn::test::TempDir dir;
    // Has the PEM markers but no valid content. The connection below has to succeed in spite of
    // it, so one unreadable file mustn't spoil the rest of the folder.
    write_file(dir.path() / "junk.pem",
               "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
    // OpenSSL's own folder lookup expects file names made from a hash of the subject. This name
    // isn't one, so a driver that left the search to that lookup wouldn't find the certificate.
    write_file(dir.path() / "server.pem", server_->cert_pem());
    ScopedEnv no_file("SSL_CERT_FILE", nullptr);
    ScopedEnv d("SSL_CERT_DIR", dir.path().c_str());
    auto conn = connect(SslMode::VerifyFull);
    ASSERT_TRUE(conn.ok()) << conn.error();
  }
}

TEST_F(PgTls, VerifyFullChecksTheHostName) {
  // The certificate names 127.0.0.1 and localhost, not 127.0.0.2.
  ScopedEnv file("SSL_CERT_FILE", server_->cert_file().c_str());
  // The server listens on this address too and the trust file holds its certificate, so the name
  // is the one thing left to fail. The error has to show the host that was asked for.
  auto other = connect(SslMode::VerifyFull, "127.0.0.2");
  ASSERT_FALSE(other.ok());
  EXPECT_NE(other.error().text.find("127.0.0.2"), std::string::npos) << other.error();
  // "require" doesn't look at names or chains.
  auto require = connect(SslMode::Require, "127.0.0.2");
  EXPECT_TRUE(require.ok()) << require.error();
}

TEST_F(PgTls, StopOfAnEncryptedConnectionCancelsThroughThePool) {
  auto made = postgres_pool_new(server_->config(SslMode::Require), server_->password());
  ASSERT_TRUE(made.ok());
  PgPoolPtr pool = *made;
  auto c = postgres_connect(*pool, "quarn_test");
  ASSERT_TRUE(c.ok()) << c.error();
  PgConn conn = std::move(*c);
  ASSERT_TRUE(conn.encrypted());
  // Comes in over the unix socket, outside the pool, so it doesn't disturb the idle count checked
  // below.
  Side admin(server_->admin_conninfo());
  ASSERT_TRUE(admin.ok()) << admin.error();

  auto run = new_run_state();
  std::chrono::steady_clock::time_point stopped_at;
  // The 300 ms let the statement get going before the stop. stopped_at is written in this thread
  // and read only after join(), so it needs no lock.
  std::thread stopper([run, &stopped_at] {
    std::this_thread::sleep_for(300ms);
    stopped_at = std::chrono::steady_clock::now();
    request_run_stop(*run);
  });
  // Blocks until the statement ends. Left alone it would take 30 seconds, so an early end shows
  // that the stop got through.
  auto r = postgres_run_statement(conn, "SELECT pg_sleep(30)", *run, {});
  const auto ended_at = std::chrono::steady_clock::now();
  stopper.join();
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text, "Stopped");
  EXPECT_LT(quarn::test::report_stop("PostgreSQL with TLS", ended_at - stopped_at),
            quarn::test::kStopBound);
  ASSERT_EQ(outcomes_snapshot(*run).size(), 1u);
  EXPECT_EQ(outcomes_snapshot(*run)[0]->current_state(), OutcomeState::Stopped);
  // "idle" means that the server process outlived the stop: the statement was cancelled, the
  // connection wasn't closed.
  EXPECT_EQ(admin.state_of(conn.backend_pid), "idle");
  // The cancel went over a pooled connection of the same session, with TLS.
  ASSERT_EQ(postgres_idle_count(*pool, "quarn_test"), 1u);
  // Borrows the connection that the cancel left in the pool, to see that it is encrypted as well.
  auto loan = postgres_open(*pool, "quarn_test");
  ASSERT_TRUE(loan.ok());
  EXPECT_TRUE(loan->conn().encrypted());
  loan->release();

  // A row cap cancels the same way, and the connection goes on.
  auto capped = new_run_state();
  auto r2 =
      postgres_run_statement(conn, "SELECT generate_series(1, 10000000)", *capped, capped_at(10));
  // Unlike a stop, reaching the cap isn't an error: the run ends normally with 10 of the ten
  // million rows.
  ASSERT_FALSE(r2.error) << *r2.error;
  EXPECT_EQ(outcome_row_count(*outcomes_snapshot(*capped)[0]), 10u);
  EXPECT_EQ(admin.state_of(conn.backend_pid), "idle");
}

// The lines of the server's log that ran `statement`.
size_t logged_runs(const std::filesystem::path& log, const std::string& statement) {
  std::ifstream in(log);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    // The statement has to fill the line to its end, so a longer one that merely contains the text
    // isn't counted. What stands before "statement: " may be anything.
    if (line.ends_with("statement: " + statement)) ++n;
  }
  return n;
}

bool wait_state(Side& admin, uint32_t pid, const std::string& state) {
  // Up to 2000 rounds with 5 ms of sleep, so at least 10 seconds before it gives up. The state is
  // asked once more for the result, so a state that passes quickly can still be missed.
  for (int i = 0; i < 2000 && admin.state_of(pid) != state; ++i) std::this_thread::sleep_for(5ms);
  return admin.state_of(pid) == state;
}

// A stop in a session sends one cancel request (a login and a
// pg_cancel_backend over TLS), and the statement started right after the
// stopped one runs to its end.
TEST_F(PgTls, AStopSendsOneCancelAndTheNextStatementRuns) {
  Side admin(server_->admin_conninfo());
  ASSERT_TRUE(admin.ok()) << admin.error();
  std::string error;
  // A role's setting takes effect at login, so this has to come before the session connects. It
  // also covers the connection that sends the cancel, which is how those requests get into the
  // log.
  admin.rows("ALTER ROLE quarn SET log_statement = 'all'", &error);
  ASSERT_EQ(error, "");
  auto history = std::make_shared<HistoryStore>();
  auto core = session::connect_and_read_server_info(server_->config(SslMode::Require),
                                                    server_->password(), history);
  ASSERT_TRUE(core) << core.error().text;
  auto s = session::open_session(*core, std::nullopt);
  ASSERT_TRUE(s) << s.error().text;
  constexpr int kRounds = 3;
  uint32_t pid = 0;
  // The stops are kept and waited for only after the last round. Waiting inside the loop would
  // hide a cancel that arrives late and hits the next statement.
  std::vector<Task<void>> stops;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    auto run = session::spawn_session_run(*s, {"SELECT pg_sleep(30)"}, RunOptions{});
    // The id is 0 until the session has a server connection. From the second round on the old
    // value is normally there at once.
    for (int i = 0; i < 2000 && (pid = (*s)->server_session_id()) == 0; ++i) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_NE(pid, 0u);
    // Without this the stop could come before the server has started the statement, and there
    // would be nothing to cancel.
    ASSERT_TRUE(wait_state(admin, pid, "active"));
    stops.push_back(session::stop_session_run(*s));
    ASSERT_TRUE(quarn::test::wait_done(*run, 20s));
    EXPECT_EQ(outcomes_snapshot(*run)[0]->current_state(), OutcomeState::Stopped);
    // Half a second of sleep keeps the statement open long enough for a stray cancel to hit it.
    // The text after it, in column 1, shows that it ran to its end.
    auto next = session::spawn_session_run(*s, {"SELECT pg_sleep(0.5), 'next'"}, RunOptions{});
    ASSERT_TRUE(quarn::test::wait_done(*next, 20s));
    auto outs = outcomes_snapshot(*next);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0]->current_state(), OutcomeState::Done) << outcome_message_text(*outs[0]);
    EXPECT_EQ(outcome_cell_text(*outs[0], 0, 1), std::optional<std::string>("next"));
  }
  // The log is read next, so each stop has to have finished sending by then.
  for (auto& t : stops) {
    if (t.valid()) t.wait();
  }
  // Looks for the process id of the last round, so the count of three holds only if all three
  // rounds used the same server process and each stop sent exactly one cancel.
  EXPECT_EQ(
      logged_runs(server_->log_file(), "SELECT pg_cancel_backend(" + std::to_string(pid) + ")"),
      size_t{kRounds});
  {
    auto guard = (*s)->lock_console();
    (*s)->drop_console(guard);
  }
  session::close_session(**core);
  // The server is shared with the other tests, so the role gets its default logging back.
  admin.rows("ALTER ROLE quarn RESET log_statement");
}

// A cancel taken for one statement and sent once it has ended leaves the
// statement after it alone; one taken for that statement ends it.
TEST_F(PgTls, ACancelEndsOnlyTheStatementItWasTakenFor) {
  auto made = postgres_pool_new(server_->config(SslMode::Require), server_->password());
  ASSERT_TRUE(made.ok());
  PgPoolPtr pool = *made;
  auto c = postgres_connect(*pool, "quarn_test");
  ASSERT_TRUE(c.ok()) << c.error();
  PgConn conn = std::move(*c);
  Side admin(server_->admin_conninfo());
  ASSERT_TRUE(admin.ok()) << admin.error();
  const PgCanceller canceller(conn.cancel_info());
  ASSERT_TRUE(postgres_simple_query(conn, "SELECT 1").ok());
  // Taken after SELECT 1 has ended and before the next statement starts, so it stands for a
  // statement that is already over.
  const CancellerPtr late = canceller.for_current_statement();
  ASSERT_TRUE(late);

  auto run = new_run_state();
  StatementRun ran;
  std::thread runner([&] { ran = postgres_run_statement(conn, "SELECT pg_sleep(2)", *run, {}); });
  ASSERT_TRUE(wait_state(admin, conn.backend_pid, "active"));
  // Sent while the two-second sleep is running. That statement has to finish without an error,
  // because the cancel isn't its own.
  late->cancel();
  runner.join();
  EXPECT_FALSE(ran.error) << *ran.error;

  auto stopped = new_run_state();
  std::thread second(
      [&] { ran = postgres_run_statement(conn, "SELECT pg_sleep(30)", *stopped, {}); });
  ASSERT_TRUE(wait_state(admin, conn.backend_pid, "active"));
  // Taken while the second sleep is active, so this one does belong to the running statement and
  // ends it.
  canceller.for_current_statement()->cancel();
  second.join();
  ASSERT_TRUE(ran.error);
  // 57014 is the SQLSTATE for a cancelled query, which tells this end apart from a lost
  // connection.
  EXPECT_NE(ran.error->text.find("57014"), std::string::npos) << *ran.error;
}

TEST_F(PgTls, CancelOfAnEncryptedConnectionNeedsItsSession) {
  // Declared outside the block so that it outlives the pool and the connection, which are both
  // destroyed at the closing brace.
  PgCancelInfo info;
  {
    auto made = postgres_pool_new(server_->config(SslMode::Require), server_->password());
    ASSERT_TRUE(made.ok());
    auto c = postgres_connect(**made, "quarn_test");
    ASSERT_TRUE(c.ok());
    info = c->cancel_info();
  }
  // The session is gone: nothing is sent in clear instead.
  auto r = postgres_send_cancel_request(info);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text.find("session has closed"), std::string::npos);
}

}  // namespace
