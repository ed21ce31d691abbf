// TLS modes against a throwaway server that takes TCP connections only with
// TLS and shows a self-signed certificate for 127.0.0.1, and cancel requests
// of encrypted connections.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/driver/postgres_connection.h"
#include "core/driver/postgres_pool.h"
#include "core/driver/postgres_run.h"
#include "support/test_support.h"
#include "test_postgres_support.h"

using namespace quarn::core;
using namespace quarn::core::driver;
using namespace quarn::test::pg;
using namespace std::chrono_literals;

namespace {

class PgTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TlsOnlyServer();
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
      if (std::getenv("QUARN_REQUIRE_SERVERS") != nullptr) FAIL() << why_;
      GTEST_SKIP() << why_;
    }
  }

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
  EXPECT_TRUE(conn->cancel_info().encrypted);
}

TEST_F(PgTls, PreferTakesTlsWhenOffered) {
  auto conn = connect(SslMode::Prefer);
  ASSERT_TRUE(conn.ok()) << conn.error();
  EXPECT_TRUE(ssl_in_use(*conn));
}

TEST_F(PgTls, DisableIsRefusedByAHostsslOnlyServer) {
  auto conn = connect(SslMode::Disable);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().kind, DbErrorKind::Connect);
  EXPECT_NE(conn.error().text.find("no encryption"), std::string::npos) << conn.error();
}

TEST_F(PgTls, VerifyFullNeedsTheCertificate) {
  {
    // The system's roots don't know a self-signed certificate.
    ScopedEnv no_file("SSL_CERT_FILE", nullptr);
    ScopedEnv no_dir("SSL_CERT_DIR", nullptr);
    auto conn = connect(SslMode::VerifyFull);
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().kind, DbErrorKind::Connect);
    EXPECT_NE(conn.error().text.find("certificate verify failed"), std::string::npos)
        << conn.error();
  }
  {
    ScopedEnv file("SSL_CERT_FILE", server_->cert_file().c_str());
    auto conn = connect(SslMode::VerifyFull);
    ASSERT_TRUE(conn.ok()) << conn.error();
    EXPECT_TRUE(ssl_in_use(*conn));
  }
  {
    quarn::test::TempDir dir;
    write_file(dir.path() / "junk.pem",
               "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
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
  Side admin(server_->admin_conninfo());
  ASSERT_TRUE(admin.ok()) << admin.error();

  auto run = new_run_state();
  std::chrono::steady_clock::time_point stopped_at;
  std::thread stopper([run, &stopped_at] {
    std::this_thread::sleep_for(300ms);
    stopped_at = std::chrono::steady_clock::now();
    request_run_stop(*run);
  });
  auto r = postgres_run_statement(conn, "SELECT pg_sleep(30)", *run, {});
  const auto ended_at = std::chrono::steady_clock::now();
  stopper.join();
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text, "Stopped");
  EXPECT_LT(quarn::test::report_stop("PostgreSQL with TLS", ended_at - stopped_at),
            quarn::test::kStopBound);
  ASSERT_EQ(outcomes_snapshot(*run).size(), 1u);
  EXPECT_EQ(outcomes_snapshot(*run)[0]->current_state(), OutcomeState::Stopped);
  EXPECT_EQ(admin.state_of(conn.backend_pid), "idle");
  // The cancel went over a pooled connection of the same session, with TLS.
  ASSERT_EQ(postgres_idle_count(*pool, "quarn_test"), 1u);
  auto loan = postgres_open(*pool, "quarn_test");
  ASSERT_TRUE(loan.ok());
  EXPECT_TRUE(loan->conn().encrypted());
  loan->release();

  // A row cap cancels the same way, and the connection goes on.
  auto capped = new_run_state();
  auto r2 =
      postgres_run_statement(conn, "SELECT generate_series(1, 10000000)", *capped, capped_at(10));
  ASSERT_FALSE(r2.error) << *r2.error;
  EXPECT_EQ(outcome_row_count(*outcomes_snapshot(*capped)[0]), 10u);
  EXPECT_EQ(admin.state_of(conn.backend_pid), "idle");
}

TEST_F(PgTls, CancelOfAnEncryptedConnectionNeedsItsSession) {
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
