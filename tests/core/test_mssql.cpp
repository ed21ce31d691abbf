// The SQL Server driver against the TDS test server, through FreeTDS: real
// protocol bytes on a real socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/driver/mssql_pool.h"
#include "core/driver/mssql_run.h"
#include "core/history.h"
#include "core/page.h"
#include "core/runtime.h"
#include "core/sql/quote.h"
#include "support/test_support.h"
#include "tds_server.h"

using namespace quarn::core;
using namespace quarn::core::sql;
using namespace quarn::core::driver;
namespace tds = quarn::test::tds;
using tds::col;
using tds::Value;

namespace {

using namespace std::chrono_literals;

// Shared by the direct connect and the pooled run, which have to report a refused connection in
// the same words.
constexpr const char* kRefused =
    "Connection refused: nothing is listening on that host and port. Is the server running, and "
    "is the port right?";

// The system picks the port for the bind to port 0. The socket is closed without ever listening,
// so a connection to the returned port is refused.
uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The id, user and database set here are read back by the tests from logins and history entries.
// The password is not part of a connection; settings() passes it separately. An empty database
// leaves the choice to the login's default.
ConnectionConfig connection(uint16_t port, std::string database = "") {
  ConnectionConfig c;
  c.id = "conn-1";
  c.name = "Test SQL Server";
  c.driver = Driver::SqlServer;
  c.host = "127.0.0.1";
  c.port = port;
  c.user = "sa";
  c.database = std::move(database);
  return c;
}

// The connection is made without its own database, so the database argument is the only one that
// can reach the login. The default password is the one the test server accepts.
MssqlClientConfig settings(uint16_t port, std::string password = "Secret#1",
                           std::string database = "") {
  return mssql_client_config(connection(port), std::move(password), std::move(database));
}

// A function that returns a value can't use ASSERT, so a failed connect is recorded and an
// unopened client is returned. The calling test goes on and may report further failures that
// follow from this one.
MssqlClient connect_ok(const tds::Server& s, std::string database = "") {
  auto c = mssql_connect(settings(s.port(), "Secret#1", std::move(database)));
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text);
  return c.ok() ? std::move(*c) : MssqlClient();
}

// The history entry the session writes from a run's report.
void append_report(HistoryStore& history, const ConnectionConfig& conn, const RunReport& r) {
  history_append(history, history_entry_new(conn, r.database, r.statement, r.elapsed, r.rows,
                                            r.affected, r.error, "editor"));
}

// One statement run with a state and a history of its own. Outcomes gather in the state, so each
// run that is checked gets a fresh object. A second thread may read outcomes() or request a stop
// through the state while go() is still busy.
struct StatementRun {
  RunStatePtr state = new_run_state();
  HistoryStore history;
  std::optional<DbError> error;

  // Blocks until the statement has ended, then copies the report into the history and keeps the
  // error. A missing report leaves only this function: the caller goes on with an empty history.
  void go(MssqlClient& client, const ConnectionConfig& conn, const std::string& sql,
          StatementCategory cls = StatementCategory::Read, RunOptions options = {}) {
    // Inside this struct the bare name StatementRun means the struct itself, so the driver's
    // result type needs its namespace.
    driver::StatementRun r = mssql_run_statement(conn.database, client, sql, cls, *state, options);
    // Every statement run leaves its report.
    ASSERT_TRUE(r.report);
    EXPECT_EQ(r.report->statement, sql);
    append_report(history, conn, *r.report);
    error = r.error;
  }
  std::vector<OutcomePtr> outcomes() const { return outcomes_snapshot(*state); }
  // Needs a finished go(): back() on an empty history is undefined. Failed and stopped runs leave
  // an entry too.
  HistoryEntry last_history() const { return history_entries(history).back(); }
};

// ---------------------------------------------------------------------------
// Connect.

TEST(MssqlConnect, LogsInWithTheSettings) {
  // The settings are checked from both ends: what the server read from the login, and what the
  // client then says of itself.
  tds::Server s;
  MssqlClient c = connect_ok(s, "appdb");
  ASSERT_TRUE(c.is_open());
  auto logins = s.logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].user, "sa");
  EXPECT_EQ(logins[0].password, "Secret#1");
  EXPECT_EQ(logins[0].app, "Quarn");
  EXPECT_EQ(logins[0].database, "appdb");
  EXPECT_EQ(c.home_database(), "appdb");
  EXPECT_EQ(c.current_database(), "appdb");

  // Without a database the login's default applies.
  MssqlClient d = connect_ok(s);
  EXPECT_EQ(s.logins().back().database, "");
  EXPECT_EQ(d.home_database(), "master");
}

// Whole messages are compared, because they are what the user reads. Each case fails at a
// different step: the password, the database, the open port and the host name.
TEST(MssqlConnect, LoginFailures) {
  tds::Server s;
  auto bad = mssql_connect(settings(s.port(), "wrong"));
  ASSERT_FALSE(bad.ok());
  // The plain explanation comes first and the server's own sentence follows in brackets, so
  // neither is lost.
  EXPECT_EQ(bad.error(), DbError::connect("Login failed: wrong user name or password. (Login "
                                          "failed for user 'sa'.)"));

  auto empty = mssql_connect(settings(s.port(), ""));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, DbErrorKind::Connect);

  // The password is right here, so it is the database that ends the login. The message names it
  // and adds a hint.
  auto nodb = mssql_connect(settings(s.port(), "Secret#1", "nodb"));
  ASSERT_FALSE(nodb.ok());
  EXPECT_EQ(nodb.error(),
            DbError::connect("Cannot open database \"nodb\" requested by the login. The login "
                             "failed. Check the default database, or leave it empty."));

  auto refused = mssql_connect(settings(free_port()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), DbError::connect(kRefused));

  // Names under .invalid are reserved and never resolve, so the case needs no outside host. The
  // port is never reached.
  MssqlClientConfig nowhere = settings(1433);
  nowhere.host = "nonexistent.invalid";
  auto unknown = mssql_connect(nowhere);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), DbError::connect("Unknown host: the host name couldn't be resolved."));
}

// With encryption required, a server that offers none must end the attempt before the login is
// sent. Without the requirement the same server and the same password connect.
TEST(MssqlConnect, EncryptionRequiredAgainstAServerWithout) {
  tds::Server s;
  MssqlClientConfig cfg = settings(s.port());
  cfg.encrypt = true;
  auto c = mssql_connect(cfg);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), DbError::connect("TLS handshake failed (the server 127.0.0.1:" +
                                        std::to_string(s.port()) +
                                        " doesn't offer encryption). For a self-signed "
                                        "certificate turn on \"Trust server certificate\"."));
  EXPECT_TRUE(s.logins().empty());  // the password never went out

  // Without "Require TLS" the server's answer that it can't encrypt is
  // accepted, also when the certificate would be checked.
  cfg.encrypt = false;
  // Without encryption there is no certificate to look at, so asking for the check must not fail
  // the connection.
  cfg.trust_cert = false;
  auto plain = mssql_connect(cfg);
  ASSERT_TRUE(plain.ok()) << plain.error().text;
}

// Takes the full 12 seconds. The lower bound allows 100 ms for the coarseness of timers; the upper
// one only has to show that the wait ends, also on a slow machine.
TEST(MssqlConnect, SilentServerTimesOutAfter12Seconds) {
  tds::Server::Options o;
  o.login = tds::Server::LoginMode::Silent;
  tds::Server s(o);
  auto t0 = std::chrono::steady_clock::now();
  auto c = mssql_connect(settings(s.port()));
  auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), DbError::connect("Timed out after 12 s"));
  EXPECT_GE(waited, 11900ms);
  EXPECT_LT(waited, 30s);
}

TEST(MssqlConnect, FollowsOneRedirectOnly) {
  // The chain is built from its end: a route needs the port of a server that already runs. So the
  // target comes first, then the router, and later the server that points at the router.
  tds::Server target;
  tds::Server::Options once;
  once.route = {{"127.0.0.1", target.port()}};
  tds::Server router(once);
  auto c = mssql_connect(settings(router.port()));
  ASSERT_TRUE(c.ok()) << c.error().text;
  // The redirecting server sees a full login too, so one successful connect counts once at each of
  // the two servers.
  EXPECT_EQ(router.logins().size(), 1u);
  EXPECT_EQ(target.logins().size(), 1u);
  auto rows = mssql_query_rows(*c, "SELECT 1");
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  // The statement has to arrive at the target, which shows that the client holds the second
  // connection and not the first.
  EXPECT_EQ(target.count_batches("SELECT 1"), 1u);

  // A redirect to a server that redirects again ends with that error.
  tds::Server::Options twice;
  twice.route = {{"127.0.0.1", router.port()}};
  tds::Server first(twice);
  auto d = mssql_connect(settings(first.port()));
  ASSERT_FALSE(d.ok());
  // The error names the router, the server that redirected for the second time.
  EXPECT_EQ(d.error(), DbError::other("Adaptive Server connection failed (127.0.0.1," +
                                      std::to_string(router.port()) + ")"));
  EXPECT_EQ(first.logins().size(), 1u);
  // One login from the first connect and one from this one.
  EXPECT_EQ(router.logins().size(), 2u);
  EXPECT_EQ(target.logins().size(), 1u);  // no third connection
}

// ---------------------------------------------------------------------------
// First contact.

TEST(MssqlFirstContact, SqlServerVersionLabels) {
  // A known major version gets its year, with the full version in brackets: 16 gives 2022 and 15
  // gives 2019. Others, here 10, an empty text and one that is no number, stand as they came. The
  // second argument picks the product: 5 gives the Azure label without a year.
  EXPECT_EQ(mssql_version_label("16.0.1000.6", 3), "SQL Server 2022 (16.0.1000.6)");
  EXPECT_EQ(mssql_version_label("10.50.6000.34", 3), "SQL Server 10.50.6000.34");
  EXPECT_EQ(mssql_version_label("16.0.1000.6", 5), "Azure SQL 16.0.1000.6");
  EXPECT_EQ(mssql_version_label("", 2), "SQL Server ");
  // The plus doesn't hinder reading the major version 15, and the text in the brackets keeps it.
  EXPECT_EQ(mssql_version_label("+15.0.2000.5", 2), "SQL Server 2019 (+15.0.2000.5)");
  EXPECT_EQ(mssql_version_label("x.0", 2), "SQL Server x.0");
}

// ---------------------------------------------------------------------------
// Catalog queries and the pool.

TEST(MssqlQuery, RowsOfEveryResultSetUnderTheFirstNames) {
  // The same batch is read in two ways. mssql_query_rows puts the rows of both sets under the
  // names of the first; mssql_query_on_database keeps two sets, each with its own names.
  tds::Server s;
  tds::Response r;
  r.columns({col("name", tds::type::NVarChar, 100), col("price", tds::type::MoneyN, 8)});
  // Money travels as a whole number of ten-thousandths: 125000 reads as 12.5000, and the -1
  // further down as -0.0001.
  r.row({Value::str("a"), Value::integer(125000)});
  r.done_more(1, true);
  r.columns({col("other", tds::type::IntN, 4), col("cost", tds::type::Money4)});
  r.row({Value::integer(7), Value::integer(-1)});
  r.row({Value::null(), Value::integer(10000)});
  r.done(0x10, 2);
  s.on("TWO SETS", r);
  MssqlClient c = connect_ok(s);
  auto rows = mssql_query_rows(c, "TWO SETS");
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  EXPECT_EQ(rows->columns, (std::vector<std::string>{"name", "price"}));
  using Row = std::vector<std::optional<std::string>>;
  // Values become text whatever their type, so the integer 7 can stand in the column called name.
  // NULL stays distinct as nullopt.
  EXPECT_EQ(rows->rows,
            (std::vector<Row>{{"a", "12.5000"}, {"7", "-0.0001"}, {std::nullopt, "1.0000"}}));

  auto pool = std::make_shared<MssqlPool>(settings(s.port()));
  auto sets = mssql_query_on_database(pool, "", "TWO SETS");
  ASSERT_TRUE(sets.ok()) << sets.error().text;
  ASSERT_EQ(sets->size(), 2u);
  EXPECT_EQ((*sets)[0].columns, (std::vector<std::string>{"name", "price"}));
  EXPECT_EQ((*sets)[0].rows.size(), 1u);
  EXPECT_EQ((*sets)[1].columns, (std::vector<std::string>{"other", "cost"}));
  EXPECT_EQ((*sets)[1].rows, (std::vector<Row>{{"7", "-0.0001"}, {std::nullopt, "1.0000"}}));
}

// The byte 0xFF never occurs in UTF-8 and becomes U+FFFD, which is the three bytes EF BF BD. This
// path reads binary as text: the a stays an a, while a statement run shows binary values in
// hexadecimal.
TEST(MssqlQuery, InvalidUtf8BecomesReplacementCharacters) {
  tds::Server s;
  tds::Response r;
  r.columns({col("b", tds::type::BigVarBinary, 10)});
  r.row({Value::bytes(std::string("a\xff", 2))});
  r.done(0x10, 1);
  s.on("BYTES", r);
  MssqlClient c = connect_ok(s);
  auto rows = mssql_query_rows(c, "BYTES");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->rows[0][0], "a\xef\xbf\xbd");
}

TEST(MssqlQuery, ServerErrorsInTheirLayout) {
  tds::Server s;
  tds::Response r;
  r.error(208, 16, 1, "Invalid object name 'missing'.", 1).done(0x02, 0);
  s.on("SELECT * FROM missing", r);
  MssqlClient c = connect_ok(s);
  auto rows = mssql_query_rows(c, "SELECT * FROM missing");
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error(),
            DbError::query("Msg 208, Level 16, State 1, Line 1: Invalid object name 'missing'."));
  // The client stays usable.
  auto again = mssql_query_rows(c, "SELECT 1");
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_EQ(again->rows[0][0], "1");
}

// A NUL would end the library's C string: the text before it would run as
// if it were the whole statement. It is refused and nothing is sent.
TEST(MssqlQuery, AStatementWithANulIsRefusedUnsent) {
  tds::Server s;
  MssqlClient c = connect_ok(s);
  // Counted after the connect, so a batch sent while connecting can't blur the comparison.
  const size_t before = s.batches().size();
  // The length is given because a string built from the bare literal would end at the NUL, after
  // nine characters, and the test would send a different statement.
  auto rows = mssql_query_rows(c, std::string("SELECT 'x\0y' AS b; SELECT 3", 27));
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error(), DbError::other("The statement contains a NUL character, which can't be "
                                         "sent to SQL Server."));
  EXPECT_EQ(s.batches().size(), before);
  // Looks for the cut-off statement by name as well, which is the harm the refusal prevents.
  EXPECT_EQ(s.count_batches("SELECT 'x"), 0u);
  // The client stays usable.
  auto again = mssql_query_rows(c, "SELECT 1");
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_EQ(again->rows[0][0], "1");
}

// A closing bracket inside a name is doubled, so a]b becomes [a]]b]. Undoubled, it would end the
// name early and the rest would be read as SQL.
TEST(MssqlPool, UseQuotesTheNameAndPrefixesTheBatch) {
  tds::Server s;
  auto pool = std::make_shared<MssqlPool>(settings(s.port()));
  auto rows = mssql_pooled_client(pool, "a]b", "SELECT DB_NAME()");
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  // The switch and the statement travel as one batch, so they need one round trip and nothing can
  // run between them. Only the answer of the statement shows in the rows.
  EXPECT_EQ(s.batches().back(), "USE [a]]b];\nSELECT DB_NAME()");
  EXPECT_EQ(rows->rows[0][0], "a]b");

  MssqlClient c = connect_ok(s);
  // Without a statement to prefix, the switch is a batch of its own, and the client then knows its
  // new database.
  ASSERT_TRUE(mssql_use_database(c, "otherdb").ok());
  EXPECT_EQ(s.batches().back(), "USE [otherdb]");
  EXPECT_EQ(c.current_database(), "otherdb");
  auto missing = mssql_use_database(c, "nodb");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, DbErrorKind::Query);
}

// A batch without a database name runs in the database the session logged
// into, not in the one the client's previous user switched to.
TEST(MssqlPool, BatchWithoutDatabaseReturnsToTheSessionDatabase) {
  tds::Server s;
  auto pool = std::make_shared<MssqlPool>(settings(s.port(), "Secret#1", "appdb"));
  // Leaves the pool's one client standing in otherdb, which is the state the next call has to
  // undo.
  ASSERT_TRUE(mssql_pooled_client(pool, "otherdb", "SELECT 1").ok());
  auto rows = mssql_pooled_client(pool, "", "SELECT DB_NAME()");
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  EXPECT_EQ(rows->rows[0][0], "appdb");
  EXPECT_EQ(s.connections(), 1u);  // the same client, switched back
  EXPECT_EQ(s.batches().back(), "USE [appdb];\nSELECT DB_NAME()");
  // Already there: the batch goes unchanged.
  ASSERT_TRUE(mssql_pooled_client(pool, "", "SELECT 1").ok());
  EXPECT_EQ(s.batches().back(), "SELECT 1");

  // The pooled statement run does the same.
  ASSERT_TRUE(mssql_pooled_client(pool, "otherdb", "SELECT 1").ok());
  // The text of the outcome's first cell tells where the statement ran. The task works in the
  // calling thread: once it returns, the run is done and its outcome can be read.
  HistoryStore history;
  auto run = new_run_state();
  const auto conn = connection(s.port(), "appdb");
  mssql_pooled_statement_task(pool, "", "SELECT DB_NAME()", *run,
                              [&](const RunReport& r) { append_report(history, conn, r); });
  EXPECT_TRUE(run->is_done());
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outcome_cell_text(*outs[0], 0, 0), "appdb");
}

TEST(MssqlPool, LendsTheLastReturnedAndKeepsAtMostEight) {
  tds::Server s;
  auto pool = std::make_shared<MssqlPool>(settings(s.port()));
  {
    // While all nine are lent at once none can be reused, so nine connections are opened. The end
    // of the block destroys the vector, and each loan gives its client back.
    std::vector<PooledClient> lent;
    for (int i = 0; i < 9; ++i) {
      auto c = mssql_open(pool);
      ASSERT_TRUE(c.ok());
      lent.push_back(std::move(*c));
    }
    EXPECT_EQ(s.connections(), 9u);
  }
  EXPECT_EQ(pool->idle.size(), kMssqlIdleMax);  // the ninth was closed

  {
    auto a = mssql_open(pool);
    ASSERT_TRUE(a.ok());
    // A lent client is taken out of the idle list, so two borrowers never hold the same one.
    EXPECT_EQ(pool->idle.size(), kMssqlIdleMax - 1);
  }
  EXPECT_EQ(pool->idle.size(), kMssqlIdleMax);
  // The client given back last is lent first.
  const MssqlClient::Impl* second = nullptr;
  {
    auto x = mssql_open(pool);
    auto y = mssql_open(pool);
    ASSERT_TRUE(x.ok() && y.ok());
    // The address of the implementation identifies the client and stays the same while its
    // wrappers are moved.
    second = y->client().impl();
    // Given back by hand to fix the order: x first, then y. Left to the destructors it would be
    // the other way round, since locals are destroyed in reverse.
    mssql_pool_return(*x);
    mssql_pool_return(*y);
  }
  auto b = mssql_open(pool);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->client().impl(), second);
  EXPECT_EQ(s.connections(), 9u);  // reused, no new login
  // A discarded loan holds no client any more, and using it throws instead of handing out an empty
  // one.
  b->discard();
  EXPECT_THROW(b->client(), std::logic_error);

  // Given back after the session closed: closed.
  auto held = mssql_open(pool);
  ASSERT_TRUE(held.ok());
  mssql_pool_close(*pool);
  EXPECT_TRUE(pool->idle.empty());
  mssql_pool_return(*held);
  EXPECT_TRUE(pool->idle.empty());
}

TEST(MssqlPool, KeepsTheClientAfterQueryErrorsAndDropsItAfterNetworkFailures) {
  tds::Server s;
  // The server drops the connection instead of answering, so the failure is one of the network and
  // not of the statement.
  tds::Response broken;
  broken.close();
  s.on("BREAK", broken);
  auto pool = std::make_shared<MssqlPool>(settings(s.port()));
  auto q = mssql_pooled_client(pool, "", "SELECT * FROM nowhere");
  ASSERT_FALSE(q.ok());
  // An error of kind Query means that the server answered and the connection is intact. So the
  // client is kept, and the next batch runs on the same connection.
  EXPECT_EQ(q.error().kind, DbErrorKind::Query);
  EXPECT_EQ(pool->idle.size(), 1u);
  ASSERT_TRUE(mssql_pooled_client(pool, "", "SELECT 1").ok());
  EXPECT_EQ(s.connections(), 1u);

  auto n = mssql_pooled_client(pool, "", "BREAK");
  ASSERT_FALSE(n.ok());
  // Any other kind puts the connection itself in doubt. The client is dropped, and the next batch
  // logs in anew, which makes the second connection.
  EXPECT_NE(n.error().kind, DbErrorKind::Query);
  EXPECT_TRUE(pool->idle.empty());
  ASSERT_TRUE(mssql_pooled_client(pool, "", "SELECT 1").ok());
  EXPECT_EQ(s.connections(), 2u);
}

TEST(MssqlPing, AnswersAndGivesUpOnASilentClient) {
  tds::Server s;
  tds::Response never;
  never.pause(60000);
  MssqlClient c = connect_ok(s);
  EXPECT_TRUE(mssql_ping(c, 3000ms));
  // Replaces the server's answer after the client has connected and answered once: the next ping
  // meets a pause of 60 s.
  s.on("SELECT 1", never);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(mssql_ping(c, 1000ms));
  // The ping's own limit is 1 s. Ten seconds leave room for a slow machine and are still far below
  // the server's pause.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  // Once given up, the client counts as dead: the answer to the old ping may still be on its way
  // and must not be taken for that of a later statement.
  EXPECT_TRUE(c.dead());
}

// ---------------------------------------------------------------------------
// Statement runs.

// A browse-mode result names each column's table by its parts: a part in
// brackets is whole, dots and all; an expression has no table.
TEST(MssqlRun, ColumnsKnowTheTableTheyCameFrom) {
  // Covers names of one, two and three parts, with dots and a closing bracket inside them.
  // Splitting a joined name at its dots would get my.t and app.db wrong.
  tds::Server s;
  tds::Response r;
  r.columns({tds::from_table(col("id", tds::type::IntN, 4), {"dbo", "my.t"}, "", true),
             tds::from_table(col("v2", tds::type::NVarChar, 100), {"dbo", "my.t"}, "v"),
             tds::from_table(col("w", tds::type::IntN, 4), {"app.db", "s]x", "t.y"}),
             tds::from_table(col("one", tds::type::IntN, 4), {"Plain"}),
             col("e", tds::type::IntN, 4)});
  r.row({Value::integer(1), Value::str("a"), Value::integer(2), Value::integer(3),
         Value::integer(4)});
  r.done(0x10, 1);
  s.on("SELECT 1", r);
  MssqlClient c = connect_ok(s);
  StatementRun run;
  run.go(c, connection(s.port()), "SELECT 1");
  ASSERT_EQ(run.outcomes().size(), 1u);
  const auto& cols = run.outcomes()[0]->columns;
  ASSERT_EQ(cols.size(), 5u);
  struct Want {
    std::string database, schema, table, column;
  };
  // Parts are counted from the right: the last is the table, the one before it the schema, and the
  // first of three the database. A column renamed in the query keeps its own name in the table, so
  // v2 comes from v.
  const std::vector<Want> want = {{"", "dbo", "my.t", "id"},
                                  {"", "dbo", "my.t", "v"},
                                  {"app.db", "s]x", "t.y", "w"},
                                  {"", "", "Plain", "one"},
                                  {"", "", "", "e"}};
  for (size_t i = 0; i < want.size(); ++i) {
    // The field called schema holds the database; the schema proper is in org_schema. Mixing up
    // the two gives wrong table names when the parts are quoted.
    EXPECT_EQ(cols[i].schema, want[i].database) << i;
    EXPECT_EQ(cols[i].org_schema, want[i].schema) << i;
    EXPECT_EQ(cols[i].org_table, want[i].table) << i;
    EXPECT_EQ(cols[i].org_name, want[i].column) << i;
  }
  EXPECT_EQ(cols[1].name, "v2");
  // A missing database is left out and not written as empty brackets. In the second name the
  // bracket inside s]x is doubled.
  EXPECT_EQ(quote_table(Driver::SqlServer, origin_table(cols[0])), "[dbo].[my.t]");
  EXPECT_EQ(quote_table(Driver::SqlServer, origin_table(cols[2])), "[app.db].[s]]x].[t.y]");
}

// One row with a value of each type, checked against the text the grid shows, and a second row
// that holds NULL wherever the type allows it.
TEST(MssqlRun, ValueTextsOfManyTypes) {
  tds::Server s;
  // The newer date types count days from the year 1, DATETIME and SMALLDATETIME from 1900, so the
  // same day needs both helpers. The time 03:04:05 is 11045 seconds.
  const int32_t day = tds::days_since_0001(2024, 1, 2);
  const uint64_t hms = 3 * 3600 + 4 * 60 + 5;
  tds::Response r;
  r.columns({col("dec", tds::type::DecimalN, 0, 4, 3),
             col("d2", tds::type::DateTime2N, 0, 0, 7),
             col("dto", tds::type::DateTimeOffsetN, 0, 0, 7),
             col("g", tds::type::Guid, 16),
             col("m", tds::type::MoneyN, 8),
             col("sm", tds::type::Money4),
             col("big", tds::type::IntN, 8),
             col("tiny", tds::type::IntN, 1),
             col("f", tds::type::FltN, 8),
             col("r", tds::type::FltN, 4),
             col("dt", tds::type::DateTimN, 8),
             col("sdt", tds::type::DateTimN, 4),
             col("date", tds::type::DateN),
             col("t", tds::type::TimeN, 0, 0, 0),
             col("nv", tds::type::NVarChar, 100),
             col("vb", tds::type::BigVarBinary, 10),
             col("x", tds::type::Xml),
             col("bit", tds::type::BitN, 1),
             col("num", tds::type::NumericN, 0, 5, 0),
             col("vc", tds::type::BigVarChar, tds::kMax)});
  // Raw values in the units of each type. With scale 3, -500 is -0.500. DATETIME2 counts 100 ns,
  // DATETIME 1/300 s and SMALLDATETIME minutes, so 61 is 01:01. The offset value is given in UTC:
  // 08:34:05 with -330 minutes shows as 03:04:05 -05:30.
  r.row({Value::integer(-500),
         Value::date_time(day, hms * 10000000 + 1234567),
         Value::date_time(day, (8 * 3600 + 34 * 60 + 5) * 10000000ull, -330),
         Value::bytes(
             std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\xab", 16)),
         Value::integer(INT64_MAX),
         Value::integer(-1),
         Value::integer(INT64_MIN),
         Value::integer(255),
         Value::real_number(0.1),
         Value::real_number(1.0),
         Value::date_time(tds::days_since_1900(2024, 1, 2), hms * 300 + 1),
         Value::date_time(tds::days_since_1900(2024, 1, 2), 61),
         Value::date_time(day, 0),
         Value::date_time(0, 13 * 3600 + 14 * 60 + 15),
         Value::str("h\xc3\xa9llo"),
         Value::bytes(std::string("\x00\xff", 2)),
         Value::str("<a b=\"1\"/>"),
         Value::integer(1),
         Value::integer(42),
         Value::str("long text")});
  // Values that are not given go out as NULL.
  r.row({});
  r.done(0x10, 2);
  s.on("SELECT types", r);
  MssqlClient c = connect_ok(s);
  StatementRun run;
  run.go(c, connection(s.port()), "SELECT types");
  ASSERT_FALSE(run.error) << run.error->text;
  auto outs = run.outcomes();
  ASSERT_EQ(outs.size(), 1u);
  const Outcome& o = *outs[0];
  EXPECT_EQ(o.current_state(), OutcomeState::Done);
  ASSERT_EQ(outcome_row_count(o), 2u);
  // Less obvious texts: a GUID stores its first three groups with the low byte first, so 01 02 03
  // 04 shows as 04030201. A NUMERIC of scale 0 still gets one decimal, 42.0, while a REAL of 1
  // shows as 1. One tick of DATETIME is .003333333 s.
  const std::vector<std::string> expected = {"-0.500",
                                             "2024-01-02 03:04:05.123456700",
                                             "2024-01-02 03:04:05 -05:30",
                                             "04030201-0605-0807-090A-0B0C0D0E0FAB",
                                             "922337203685477.5807",
                                             "-0.0001",
                                             "-9223372036854775808",
                                             "255",
                                             "0.1",
                                             "1",
                                             "2024-01-02 03:04:05.003333333",
                                             "2024-01-02 01:01:00",
                                             "2024-01-02",
                                             "13:14:15",
                                             "h\xc3\xa9llo",
                                             "0x00FF",
                                             "<a b=\"1\"/>",
                                             "1",
                                             "42.0",
                                             "long text"};
  ASSERT_EQ(o.columns.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(outcome_cell_text(o, 0, i), expected[i]) << o.columns[i].name;
    // The second row is NULL everywhere but the fixed SMALLMONEY column.
    if (o.columns[i].name != "sm") {
      EXPECT_EQ(outcome_cell_text(o, 1, i), std::nullopt) << o.columns[i].name;
    }
  }
  // Some wire types serve several SQL types and are told apart by their length: IntN is BIGINT
  // with 8 bytes and TINYINT with 1, FltN is FLOAT or REAL, DateTimN is DATETIME or SMALLDATETIME.
  const std::vector<std::string> types = {
      "DECIMAL", "DATETIME2",  "DATETIMEOFFSET", "UNIQUEIDENTIFIER",
      "MONEY",   "SMALLMONEY", "BIGINT",         "TINYINT",
      "FLOAT",   "REAL",       "DATETIME",       "SMALLDATETIME",
      "DATE",    "TIME",       "NVARCHAR",       "VARBINARY",
      "XML",     "BIT",        "NUMERIC",        "VARCHAR"};
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(o.columns[i].type_name, types[i]);
  EXPECT_EQ(o.columns[15].kind, ColumnKind::Binary);
}

// The client library gives a variant's value bytes but not its base type,
// so the cells hold those bytes: as they are when they read as UTF-8 (INT 5
// too), else in hexadecimal. The character value goes last: the library
// converts every later value of the column as characters too.
TEST(MssqlRun, VariantCellsHoldTheBaseValueBytes) {
  tds::Server s;
  tds::Response r;
  r.columns({col("v", tds::type::SsVariant, 8009)});
  r.row({Value::sql_variant(col("", tds::type::Int4, 4), Value::integer(5))});
  // The value is 45350 days and 1080000 ticks. Its bytes with the low one first are 26 B1 00 00
  // and C0 7A 10 00, which is the hexadecimal text expected below; B1 can't follow 26 in UTF-8.
  r.row({Value::sql_variant(col("", tds::type::DateTime, 8),
                            Value::date_time(tds::days_since_1900(2024, 3, 1), 300 * 3600))});
  r.row({Value::sql_variant(col("", tds::type::Flt8, 8), Value::real_number(1.5))});
  r.row({Value::null()});
  r.row({Value::sql_variant(col("", tds::type::NVarChar, 20), Value::str("x\xc3\xa9"))});
  r.done(0x10, 5);
  s.on("SELECT v", r);
  MssqlClient c = connect_ok(s);
  StatementRun run;
  run.go(c, connection(s.port()), "SELECT v");
  ASSERT_FALSE(run.error) << run.error->text;
  auto outs = run.outcomes();
  ASSERT_EQ(outs.size(), 1u);
  const Outcome& o = *outs[0];
  ASSERT_EQ(o.columns.size(), 1u);
  EXPECT_EQ(o.columns[0].type_name, "SQL_VARIANT");
  EXPECT_EQ(o.columns[0].kind, ColumnKind::Binary);
  // The integer 5 is the bytes 05 00 00 00, which are valid UTF-8, so the cell is a text with
  // three NULs in it. The length has to be given, or the expected string would end after the first
  // byte.
  const std::vector<std::optional<std::string>> expected = {
      std::string("\x05\0\0\0", 4), "0x26B10000C07A1000", "0x000000000000F83F", std::nullopt,
      "x\xc3\xa9"};
  ASSERT_EQ(outcome_row_count(o), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(outcome_cell_text(o, i, 0), expected[i]) << "row " << i;
}

TEST(MssqlRun, HandsOverRowsInBatches) {
  tds::Server s;
  tds::Response r;
  r.columns({col("n", tds::type::IntN, 4)});
  r.rows(5000,
         [](size_t i) { return std::vector<Value>{Value::integer(static_cast<int64_t>(i))}; });
  r.done(0x10, 5000);
  s.on("SELECT 5000", r);
  MssqlClient c = connect_ok(s);
  StatementRun run;
  run.go(c, connection(s.port()), "SELECT 5000");
  ASSERT_FALSE(run.error);
  auto outs = run.outcomes();
  ASSERT_EQ(outs.size(), 1u);
  const Outcome& o = *outs[0];
  EXPECT_EQ(outcome_row_count(o), 5000u);
  // The last row keeps its place although it arrived in a later batch than the first ones.
  EXPECT_EQ(outcome_cell_text(o, 4999, 0), "4999");
  // 2048 + 2048 + 904 and the end, when all of it arrived within 40 ms
  // (a slower machine hands over more often, never less).
  if (o.total_us.load() < 40000) {
    EXPECT_EQ(o.current_version(), 4u);
  } else {
    EXPECT_GE(o.current_version(), 4u);
  }
}

// A statement's time runs from its send to its end: the server's own work
// (here a pause before its first answer) is in it; a later result set starts
// where the reading of the one before ended.
TEST(MssqlRun, StatementTimesIncludeTheServersWork) {
  tds::Server s;
  tds::Response wait;
  // The pause comes before the only answer, so a clock started at the first reply would show
  // almost nothing.
  wait.pause(1000).done(0x10, 3);
  s.on("UPDATE t SET a = 1", wait);
  tds::Response two;
  two.pause(500).columns({col("a", tds::type::IntN, 4)}).row({Value::integer(1)});
  two.done_in_proc(0x11, 1).pause(300);
  two.columns({col("b", tds::type::IntN, 4)}).row({Value::integer(2)}).done_in_proc(0x11, 1);
  two.done(0, 0);
  s.on("EXEC two", two);
  MssqlClient c = connect_ok(s);
  {
    StatementRun run;
    run.go(c, connection(s.port()), "UPDATE t SET a = 1", StatementCategory::Write);
    ASSERT_FALSE(run.error) << run.error->text;
    auto outs = run.outcomes();
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_GE(outs[0]->total_us.load(), 1'000'000u);
  }
  StatementRun run;
  run.go(c, connection(s.port()), "EXEC two");
  ASSERT_FALSE(run.error) << run.error->text;
  auto outs = run.outcomes();
  ASSERT_EQ(outs.size(), 2u);
  // The 500 ms pause lies before the columns and counts into the time to the first row.
  EXPECT_GE(outs[0]->first_row_us.load(), 500'000u);
  // The second set starts only after the first was read, and that reading includes the first
  // pause.
  EXPECT_GE(outs[1]->started - outs[0]->started, 500ms);
  // The library reads on past the first set's end, so the second pause may
  // count in either set; the second set ends after both.
  EXPECT_GE(
      outs[1]->started - outs[0]->started + std::chrono::microseconds(outs[1]->total_us.load()),
      800ms);
  EXPECT_EQ(outcome_cell_text(*outs[1], 0, 0), "2");
}

TEST(MssqlRun, RowsAPauseApartAreHandedOverAsTheyCome) {
  tds::Server s;
  tds::Response r;
  r.columns({col("n", tds::type::IntN, 4)});
  // Each row is followed by 100 ms of silence, so a full batch never forms: rows have to be handed
  // over by time and not by number.
  for (int i = 0; i < 3; ++i) r.row({Value::integer(i)}).pause(100);
  r.done(0x10, 3);
  s.on("SLOW ROWS", r);
  MssqlClient c = connect_ok(s);
  StatementRun run;
  // go() blocks until the statement ends, so it runs beside the test, which watches the outcome
  // grow.
  std::thread t([&] { run.go(c, connection(s.port()), "SLOW ROWS"); });
  // The first row shows while the others are still on their way.
  OutcomePtr o;
  // Polls for at most about a second and stops at the first row. Until the columns arrive there is
  // no outcome at all.
  for (int i = 0; i < 200 && (!o || outcome_row_count(*o) == 0); ++i) {
    auto outs = run.outcomes();
    if (!outs.empty()) o = outs[0];
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(o);
  EXPECT_GE(outcome_row_count(*o), 1u);
  // At least two more pauses lie ahead when the first row shows, so the run can't have ended yet.
  EXPECT_FALSE(o->finished());
  t.join();
  // The pointer taken early still refers to the live outcome: rows are added to it and it isn't
  // replaced at the end.
  EXPECT_EQ(outcome_row_count(*o), 3u);
  EXPECT_EQ(o->current_state(), OutcomeState::Done);
}

TEST(MssqlRun, RowCapCountsOverResultSets) {
  tds::Server s;
  tds::Response r;
  auto make = [](size_t i) { return std::vector<Value>{Value::integer(static_cast<int64_t>(i))}; };
  // Two sets of 60 rows under a cap of 100. The cap is for the whole statement: the first set uses
  // 60, which leaves 40 for the second.
  r.columns({col("a", tds::type::IntN, 4)}).rows(60, make).done_more(60, true);
  r.columns({col("b", tds::type::IntN, 4)}).rows(60, make).done(0x10, 60);
  s.on("TWO SELECTS", r);
  MssqlClient c = connect_ok(s);
  StatementRun run;
  RunOptions cap;
  cap.row_cap = 100;
  run.go(c, connection(s.port()), "TWO SELECTS", StatementCategory::Read, cap);
  ASSERT_FALSE(run.error) << run.error->text;
  auto outs = run.outcomes();
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outcome_row_count(*outs[0]), 60u);
  // Only the set in which the cap was reached is marked. The first came in whole, and the run as a
  // whole counts as a success.
  EXPECT_FALSE(outs[0]->truncated);
  EXPECT_EQ(outs[0]->current_state(), OutcomeState::Done);
  EXPECT_EQ(outcome_row_count(*outs[1]), 40u);
  EXPECT_TRUE(outs[1]->truncated);
  EXPECT_EQ(outs[1]->current_state(), OutcomeState::Done);
  EXPECT_EQ(run.last_history().rows, 100u);
  // The rest was cancelled and the client is usable.
  EXPECT_EQ(s.attentions(), 1u);
  auto again = mssql_query_rows(c, "SELECT 1");
  EXPECT_TRUE(again.ok());
}

TEST(MssqlRun, AffectedRowsOfWritesOnly) {
  tds::Server s;
  tds::Response insert;
  // The count stands both in the end of the statement and in the answer to a later @@ROWCOUNT
  // query.
  insert.done(0x10, 3).rowcount(3);
  s.on("INSERT INTO t VALUES (1),(2),(3)", insert);
  tds::Response create;
  create.done(0, 0).rowcount(0);
  s.on("CREATE TABLE t (a int)", create);
  tds::Response proc;
  proc.done(0x10, 5).rowcount(5);
  s.on("EXEC p", proc);
  MssqlClient c = connect_ok(s);
  const auto conn = connection(s.port(), "appdb");

  StatementRun w;
  w.go(c, conn, "INSERT INTO t VALUES (1),(2),(3)", StatementCategory::Write);
  ASSERT_FALSE(w.error);
  auto outs = w.outcomes();
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_TRUE(outs[0]->columns.empty());
  EXPECT_EQ(outs[0]->affected.load(), 3u);
  EXPECT_EQ(outs[0]->current_state(), OutcomeState::Done);
  // The affected rows are fetched by an extra batch after the statement. It has to follow directly
  // on the same client, since @@ROWCOUNT tells only of the statement before it.
  EXPECT_EQ(s.count_batches("SELECT @@ROWCOUNT"), 1u);
  HistoryEntry h = w.last_history();
  EXPECT_EQ(h.affected, 3u);
  // A write that gave no rows is recorded with 0 rows, not with nullopt; that is kept for failures
  // before the first row.
  EXPECT_EQ(h.rows, 0u);
  EXPECT_EQ(h.database, "appdb");
  EXPECT_EQ(h.origin, "editor");
  EXPECT_EQ(h.connection_id, "conn-1");
  EXPECT_EQ(h.error, std::nullopt);

  StatementRun other;
  other.go(c, conn, "EXEC p", StatementCategory::Other);
  EXPECT_EQ(other.outcomes()[0]->affected.load(), 5u);
  // A procedure call without a result set is asked for its count as well: the second query.
  EXPECT_EQ(s.count_batches("SELECT @@ROWCOUNT"), 2u);

  StatementRun schema;
  schema.go(c, conn, "CREATE TABLE t (a int)", StatementCategory::Schema);
  ASSERT_FALSE(schema.error);
  EXPECT_EQ(schema.outcomes()[0]->affected.load(), 0u);
  // Still two: a schema statement isn't asked and reports 0.
  EXPECT_EQ(s.count_batches("SELECT @@ROWCOUNT"), 2u);
}

TEST(MssqlRun, UpdateThenSelectGivesOnlyTheResultSet) {
  tds::Server s;
  tds::Response r;
  // The count of the update comes first and belongs to no result set. It must not leave an outcome
  // of its own in front of the rows.
  r.done_more(4, true);
  r.columns({col("a", tds::type::IntN, 4)}).row({Value::integer(1)}).done(0x10, 1);
  s.on("UPDATE t SET a = 1; SELECT a FROM t", r);
  tds::Response empty;
  empty.columns({col("a", tds::type::IntN, 4)}).done(0x10, 0);
  s.on("SELECT a FROM empty", empty);
  MssqlClient c = connect_ok(s);
  StatementRun run;
  run.go(c, connection(s.port()), "UPDATE t SET a = 1; SELECT a FROM t", StatementCategory::Write);
  auto outs = run.outcomes();
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0]->columns.size(), 1u);
  EXPECT_EQ(outcome_row_count(*outs[0]), 1u);
  // Although the batch is run as a write, a result set came, so the affected rows are not asked
  // for.
  EXPECT_EQ(s.count_batches("SELECT @@ROWCOUNT"), 0u);

  StatementRun none;
  none.go(c, connection(s.port()), "SELECT a FROM empty");
  // Columns alone make a result set: the outcome is there with its column and no rows, and can be
  // told from a statement without columns.
  ASSERT_EQ(none.outcomes().size(), 1u);
  EXPECT_EQ(none.outcomes()[0]->columns.size(), 1u);
  EXPECT_EQ(outcome_row_count(*none.outcomes()[0]), 0u);
  EXPECT_EQ(none.outcomes()[0]->current_state(), OutcomeState::Done);
}

TEST(MssqlRun, ProcedureWithTwoResultSets) {
  tds::Server s;
  tds::Response r;
  // Each set inside the procedure ends on its own, and a last end closes the call. That last one
  // must not add a third outcome.
  r.columns({col("a", tds::type::IntN, 4)}).row({Value::integer(1)}).done_in_proc(0x11, 1);
  r.columns({col("b", tds::type::NVarChar, 20)}).row({Value::str("x")}).done_in_proc(0x11, 1);
  r.done(0, 0);
  s.on("EXEC two", r);
  MssqlClient c = connect_ok(s);
  StatementRun run;
  run.go(c, connection(s.port()), "EXEC two", StatementCategory::Other);
  ASSERT_FALSE(run.error);
  auto outs = run.outcomes();
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outcome_cell_text(*outs[0], 0, 0), "1");
  EXPECT_EQ(outcome_cell_text(*outs[1], 0, 0), "x");
  EXPECT_EQ(outs[0]->current_state(), OutcomeState::Done);
  EXPECT_EQ(outs[1]->current_state(), OutcomeState::Done);
  // The history counts the rows of both sets: 1 + 1.
  EXPECT_EQ(run.last_history().rows, 2u);
  EXPECT_EQ(run.last_history().affected, 0u);
  EXPECT_EQ(s.count_batches("SELECT @@ROWCOUNT"), 0u);
}

TEST(MssqlRun, ErrorsBeforeAndAfterRows) {
  tds::Server s;
  tds::Response rejected;
  // Refused before any column arrived. The run still needs an outcome to carry the message, so one
  // without columns is expected.
  rejected.error(208, 16, 1, "Invalid object name 'missing'.", 1).done(0x02, 0);
  s.on("SELECT * FROM missing", rejected);
  tds::Response div;
  // Ten rows, then the error, then another result set. The error ends the statement for the user:
  // the ten rows stay and the later set isn't shown.
  div.columns({col("a", tds::type::IntN, 4)});
  div.rows(10,
           [](size_t i) { return std::vector<Value>{Value::integer(static_cast<int64_t>(i))}; });
  div.error(8134, 16, 1, "Divide by zero error encountered.", 3).done(0x02 | 0x01, 0);
  div.columns({col("b", tds::type::IntN, 4)}).row({Value::integer(7)}).done(0x10, 1);
  s.on("SELECT 1/0", div);
  MssqlClient c = connect_ok(s);

  StatementRun a;
  a.go(c, connection(s.port()), "SELECT * FROM missing");
  const std::string msg = "Msg 208, Level 16, State 1, Line 1: Invalid object name 'missing'.";
  ASSERT_TRUE(a.error);
  EXPECT_EQ(*a.error, DbError::query(msg));
  auto outs = a.outcomes();
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_TRUE(outs[0]->columns.empty());
  EXPECT_EQ(outs[0]->current_state(), OutcomeState::Failed);
  EXPECT_EQ(outcome_error(*outs[0]), msg);
  HistoryEntry h = a.last_history();
  // No result ever began, so both counts are unknown and not zero. The second run, which fails
  // after ten rows, records 10.
  EXPECT_EQ(h.rows, std::nullopt);
  EXPECT_EQ(h.affected, std::nullopt);
  EXPECT_EQ(h.error, msg);

  StatementRun b;
  b.go(c, connection(s.port()), "SELECT 1/0");
  ASSERT_TRUE(b.error);
  EXPECT_EQ(b.error->text,
            "Msg 8134, Level 16, State 1, Line 3: Divide by zero error encountered.");
  outs = b.outcomes();
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outcome_row_count(*outs[0]), 10u);
  EXPECT_EQ(outs[0]->current_state(), OutcomeState::Failed);
  EXPECT_EQ(outcome_error(*outs[0]), b.error->text);
  EXPECT_EQ(b.last_history().rows, 10u);
  EXPECT_EQ(b.last_history().error, b.error->text);
  // What followed the error was read off; the client goes on.
  auto again = mssql_query_rows(c, "SELECT 1");
  ASSERT_TRUE(again.ok()) << again.error().text;
}

TEST(MssqlRun, StopBeforeTheFirstResultSet) {
  tds::Server s;
  tds::Response wait;
  wait.pause(30000).done(0, 0);
  s.on("WAITFOR DELAY '00:00:30'", wait);
  MssqlClient c = connect_ok(s);
  StatementRun run;
  // Written by the stopping thread and read only after the join, so it needs no lock.
  std::chrono::steady_clock::time_point stopped_at;
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    // The clock is read before the request, so the measured time covers the whole way of the stop.
    stopped_at = std::chrono::steady_clock::now();
    request_run_stop(*run.state);
  });
  run.go(c, connection(s.port()), "WAITFOR DELAY '00:00:30'");
  // Taken before the join, which could otherwise add to the measured time.
  const auto ended_at = std::chrono::steady_clock::now();
  stopper.join();
  EXPECT_LT(quarn::test::report_stop("SQL Server wait", ended_at - stopped_at),
            quarn::test::kStopBound);
  ASSERT_TRUE(run.error);
  // A stop counts as an error for the caller, while the outcome has a state of its own: Stopped
  // and not Failed.
  EXPECT_EQ(*run.error, DbError::query("Stopped"));
  auto outs = run.outcomes();
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_TRUE(outs[0]->columns.empty());
  EXPECT_EQ(outs[0]->current_state(), OutcomeState::Stopped);
  EXPECT_EQ(outcome_message_text(*outs[0]), "Stopped");
  EXPECT_EQ(run.last_history().error, "Stopped");
  EXPECT_EQ(run.last_history().affected, std::nullopt);
  // Its time runs from the send over the stop.
  EXPECT_LT(outs[0]->started, stopped_at);
  EXPECT_GE(outs[0]->started + std::chrono::microseconds(outs[0]->total_us.load()), stopped_at);
  // The stop reached the server as one attention, the cancel signal of the protocol. Merely
  // ceasing to read would leave the connection unusable for the query that follows.
  EXPECT_EQ(s.attentions(), 1u);
  auto again = mssql_query_rows(c, "SELECT 1");
  EXPECT_TRUE(again.ok());
}

TEST(MssqlRun, StopWhileRowsWaitOnTheServerKeepsTheRows) {
  tds::Server s;
  tds::Response r;
  r.columns({col("a", tds::type::IntN, 4)});
  r.rows(3, [](size_t i) { return std::vector<Value>{Value::integer(static_cast<int64_t>(i))}; });
  // The last row lies 30 s away, so only the three rows before it can be there when the stop
  // comes.
  r.pause(30000);
  r.row({Value::integer(99)}).done(0x10, 4);
  s.on("SLOW", r);
  MssqlClient c = connect_ok(s);
  StatementRun run;
  std::chrono::steady_clock::time_point stopped_at;
  std::thread stopper([&] {
    // The rows come in one packet with the columns; they wait in the
    // pending batch (the server sends nothing more) while the statement
    // waits inside the library.
    for (int i = 0; i < 1000 && run.outcomes().empty(); ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    stopped_at = std::chrono::steady_clock::now();
    request_run_stop(*run.state);
  });
  run.go(c, connection(s.port()), "SLOW");
  const auto ended_at = std::chrono::steady_clock::now();
  stopper.join();
  EXPECT_LT(quarn::test::report_stop("SQL Server rows", ended_at - stopped_at),
            quarn::test::kStopBound);
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->text, "Stopped");
  auto outs = run.outcomes();
  ASSERT_EQ(outs.size(), 1u);
  // The stop must not lose rows that had arrived but were not handed over yet.
  EXPECT_EQ(outcome_row_count(*outs[0]), 3u);
  EXPECT_EQ(outs[0]->current_state(), OutcomeState::Stopped);
  EXPECT_EQ(outcome_message_text(*outs[0]), "Stopped");
  EXPECT_EQ(s.attentions(), 1u);
  EXPECT_EQ(run.last_history().rows, 3u);
  auto again = mssql_query_rows(c, "SELECT 1");
  EXPECT_TRUE(again.ok()) << again.error().text;
}

// The server takes the stop signal but never confirms it. Without the confirmation nobody knows
// where the old answer ends, so after 10 s the connection is given up.
TEST(MssqlRun, UnacknowledgedStopResetsTheConnectionAfter10Seconds) {
  tds::Server::Options o;
  o.ack_attention = false;
  tds::Server s(o);
  tds::Response wait;
  wait.pause(60000).done(0, 0);
  s.on("WAITFOR DELAY '00:01'", wait);
  MssqlClient c = connect_ok(s);
  StatementRun run;
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    request_run_stop(*run.state);
  });
  auto t0 = std::chrono::steady_clock::now();
  run.go(c, connection(s.port()), "WAITFOR DELAY '00:01'");
  auto waited = std::chrono::steady_clock::now() - t0;
  stopper.join();
  ASSERT_TRUE(run.error);
  // The caller learns that the connection is gone, which the kind Other tells apart from a plain
  // stop of kind Query.
  EXPECT_EQ(*run.error, DbError::other("Connection reset after stopping the query"));
  EXPECT_GE(waited, 10s);
  EXPECT_LT(waited, 30s);
  EXPECT_EQ(s.attentions(), 1u);
  // The history line keeps the error of before.
  EXPECT_EQ(run.last_history().error, "Stopped");
  EXPECT_EQ(run.outcomes()[0]->current_state(), OutcomeState::Stopped);
  // A dead client can't run the next statement; the owner has to connect again.
  EXPECT_TRUE(c.dead());
}

TEST(MssqlRun, ClosedClientFailsWithoutSending) {
  // A default-made client was never connected. The run has to fail with a report and an outcome
  // like any other; port 1 only fills in the connection for the history.
  MssqlClient closed;
  StatementRun run;
  run.go(closed, connection(1), "SELECT 1");
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->kind, DbErrorKind::Other);
  ASSERT_EQ(run.outcomes().size(), 1u);
  EXPECT_EQ(run.outcomes()[0]->current_state(), OutcomeState::Failed);
}

// A table page as the table tab loads it: the SQL Server page query on a
// pooled client.
TEST(MssqlPooledStatement, TablePage) {
  tds::Server s;
  // Offset 2 and limit 2 ask for the second page of two rows. OFFSET is only allowed after an
  // ORDER BY, and ordering by a constant meets that without choosing a column.
  TablePageSpec request;
  request.limit = 2;
  request.offset = 2;
  const std::string sql = table_page_sql(request, Driver::SqlServer, {"appdb", "sales", "items"});
  ASSERT_EQ(sql,
            "SELECT * FROM [appdb].[sales].[items] ORDER BY (SELECT NULL) OFFSET 2 ROWS FETCH "
            "NEXT 2 ROWS ONLY");
  tds::Response page;
  page.columns({col("id", tds::type::IntN, 4), col("name", tds::type::NVarChar, 40)});
  page.row({Value::integer(3), Value::str("c")}).row({Value::integer(4), Value::null()});
  page.done(0x10, 2);
  // The answer is stored under the bare statement, although the batch goes out with a USE in front
  // of it.
  s.on(sql, page);
  auto pool = std::make_shared<MssqlPool>(settings(s.port()));
  HistoryStore history;
  auto run = new_run_state();
  const auto conn = connection(s.port());
  mssql_pooled_statement_task(pool, "appdb", sql, *run,
                              [&](const RunReport& r) { append_report(history, conn, r); });
  EXPECT_TRUE(run->is_done());
  EXPECT_GT(run->elapsed_us.load(), 0u);
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outcome_row_count(*outs[0]), 2u);
  EXPECT_EQ(outcome_cell_text(*outs[0], 0, 1), "c");
  EXPECT_EQ(outcome_cell_text(*outs[0], 1, 1), std::nullopt);
  EXPECT_EQ(s.count_batches("USE [appdb]"), 1u);
  EXPECT_EQ(s.count_batches("SELECT @@ROWCOUNT"), 0u);  // run as a read
  EXPECT_EQ(pool->idle.size(), 1u);                     // given back
}

TEST(MssqlPooledStatement, HistoryNamesTheDatabaseItRanIn) {
  tds::Server s;
  s.on("SELECT 1 AS a", tds::Server::int_result("a", {1}));
  // The settings name no database, so the appdb in the report can only come from the task's own
  // argument.
  auto pool = std::make_shared<MssqlPool>(settings(s.port()));
  std::vector<RunReport> reports;
  auto run = new_run_state();
  mssql_pooled_statement_task(pool, "appdb", "SELECT 1 AS a", *run,
                              [&](const RunReport& r) { reports.push_back(r); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].database, "appdb");
}

TEST(MssqlPooledStatement, AClientWhoseUseFailedIsClosed) {
  tds::Server s;
  auto pool = std::make_shared<MssqlPool>(settings(s.port()));
  auto run = new_run_state();
  // The server has no such database, so the switch fails and the statement never runs. The empty
  // function stands for a caller that wants no report.
  mssql_pooled_statement_task(pool, "dropped_db", "SELECT 1", *run, {});
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_NE(outcome_error(*outs[0]).value_or("").find("dropped_db"), std::string::npos);
  // It is unclear which database such a client stands in, so it must not go to the next borrower.
  // This differs from a failed statement, where the client is kept.
  EXPECT_TRUE(pool->idle.empty());
  // The same through a loan of the contract, and through a catalog batch.
  EXPECT_FALSE(pool->borrow("dropped_db").ok());
  EXPECT_TRUE(pool->idle.empty());
  EXPECT_FALSE(mssql_pooled_client(pool, "dropped_db", "SELECT 1").ok());
  EXPECT_TRUE(pool->idle.empty());
  // A failing statement in a database that exists keeps its client.
  EXPECT_FALSE(mssql_pooled_client(pool, "appdb", "SELECT * FROM nowhere").ok());
  EXPECT_EQ(pool->idle.size(), 1u);
}

TEST(MssqlPool, AClientInsideATransactionIsNeverPooled) {
  tds::Server s;
  tds::Response ok;
  ok.done(0, 0);
  s.on("BEGIN TRANSACTION", ok);
  // The server claims one open transaction. Lent on, such a client would run the next user's
  // statements inside it and hold its locks.
  s.on("SELECT @@TRANCOUNT", tds::Server::int_result("", {1}));
  auto pool = std::make_shared<MssqlPool>(settings(s.port()));
  // A page load whose text opened a transaction.
  auto run = new_run_state();
  mssql_pooled_statement_task(pool, "", "BEGIN TRANSACTION", *run, {});
  // The question is put once, after a statement whose text names a transaction.
  EXPECT_EQ(s.count_batches("SELECT @@TRANCOUNT"), 1u);
  EXPECT_TRUE(pool->idle.empty());
  // A loan of the contract that ran one.
  {
    // The check happens when the loan ends, so the block has to close before the idle list is
    // looked at.
    auto loan = pool->borrow("");
    ASSERT_TRUE(loan.ok());
    EXPECT_TRUE((*loan)->query_rows("BEGIN TRANSACTION").ok());
  }
  EXPECT_TRUE(pool->idle.empty());
  // With the transaction ended, the client goes back; reads that name none
  // are not asked about it.
  s.on("SELECT @@TRANCOUNT", tds::Server::int_result("", {0}));
  auto later = new_run_state();
  mssql_pooled_statement_task(pool, "", "BEGIN TRANSACTION", *later, {});
  EXPECT_EQ(pool->idle.size(), 1u);
  // Remembers the number of questions so far: the plain read that follows must not add one and pay
  // for an extra round trip.
  const size_t asked = s.count_batches("SELECT @@TRANCOUNT");
  ASSERT_TRUE(mssql_pooled_client(pool, "", "SELECT 1").ok());
  EXPECT_EQ(s.count_batches("SELECT @@TRANCOUNT"), asked);
  EXPECT_EQ(pool->idle.size(), 1u);
}

TEST(MssqlRun, RowCapOfZeroReadsNoRow) {
  tds::Server s;
  tds::Response r;
  auto make = [](size_t i) { return std::vector<Value>{Value::integer(static_cast<int64_t>(i))}; };
  r.columns({col("a", tds::type::IntN, 4)}).rows(50, make).done(0x10, 50);
  s.on("FIFTY", r);
  tds::Response none;
  none.columns({col("a", tds::type::IntN, 4)}).done(0x10, 0);
  s.on("NONE", none);
  MssqlClient c = connect_ok(s);
  RunOptions cap;
  // Zero is a real cap and doesn't mean without limit.
  cap.row_cap = 0;
  StatementRun run;
  run.go(c, connection(s.port()), "FIFTY", StatementCategory::Read, cap);
  ASSERT_FALSE(run.error) << run.error->text;
  auto outs = run.outcomes();
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outcome_row_count(*outs[0]), 0u);
  // Truncated tells that at least one row was left out. The columns are shown all the same, and
  // the state is Done because the cap is no failure.
  EXPECT_TRUE(outs[0]->truncated);
  EXPECT_EQ(outs[0]->current_state(), OutcomeState::Done);
  EXPECT_EQ(run.last_history().rows, 0u);
  StatementRun empty;
  empty.go(c, connection(s.port()), "NONE", StatementCategory::Read, cap);
  ASSERT_EQ(empty.outcomes().size(), 1u);
  // With no row on the server nothing was cut off, so the same cap leaves the mark unset.
  EXPECT_FALSE(empty.outcomes()[0]->truncated);
  EXPECT_TRUE(mssql_query_rows(c, "SELECT 1").ok());
}

// The connect fails before there is a client to run on. The task still has to leave one outcome
// with the error and mark the run done, or whoever waits for it would wait forever.
TEST(MssqlPooledStatement, NoClientGivesAFinishedOutcome) {
  auto pool = std::make_shared<MssqlPool>(settings(free_port()));
  HistoryStore history;
  auto run = new_run_state();
  const auto conn = connection(1);
  mssql_pooled_statement_task(pool, "", "SELECT 1", *run,
                              [&](const RunReport& r) { append_report(history, conn, r); });
  EXPECT_TRUE(run->is_done());
  auto outs = outcomes_snapshot(*run);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outcome_error(*outs[0]), kRefused);
}

}  // namespace
