// Error sentences from real failures: the test servers, a refused port on
// this machine and a host name that never resolves.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/driver/mysql_errors.h"
#include "core/driver/postgres_errors.h"
#include "core/errors.h"
#include "core/url.h"
#include "support/test_support.h"

using namespace quarn::core;

namespace {

// The expected sentences are compared whole, and the libpq, MySQL and curl tests share these two,
// so all three clients must end in identical wording. A change to the text in the core has to be
// repeated here.
constexpr const char* kRefused =
    "Connection refused: nothing is listening on that host and port. Is the server running, and "
    "is the port right?";
constexpr const char* kUnknownHost = "Unknown host: the host name couldn't be resolved.";
// The .invalid top-level domain is reserved and never delegated, so the lookup fails on any
// working resolver.
constexpr const char* kNoHost = "nonexistent.invalid";

// A port on 127.0.0.1 that nobody listens on: bound, read and released.
uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick an unused port; getsockname then writes the chosen one back into
  // the same struct.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    // If bind or getsockname fails there is no port to read, so port 1 stands in and the caller
    // still gets a number to try.
    return 1;
  }
  ::close(fd);
  // sin_port is in network byte order: the bytes 1F 90 have to come out as 8080 on any machine.
  return ntohs(a.sin_port);
}

ParsedUrl parse(const std::string& url) {
  auto r = parse_connection_url(url);
  // A function that returns a value can't use ASSERT, so a bad URL is recorded as a failure and
  // the test goes on with an empty ParsedUrl.
  EXPECT_TRUE(r.ok());
  return r.ok() ? r.value() : ParsedUrl{};
}

std::string pg_conninfo(const std::string& host, uint16_t port, const std::string& user,
                        const std::string& password, const std::string& db) {
  // Values quoted for libpq's key=value syntax.
  auto q = [](const std::string& v) {
    // The quotes keep spaces and empty values intact, and a backslash goes before each quote or
    // backslash inside: a'b\c becomes 'a\'b\\c', and an empty password becomes ''.
    std::string out = "'";
    for (char c : v) {
      if (c == '\'' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    return out + "'";
  };
  return "host=" + q(host) + " port=" + std::to_string(port) + " user=" + q(user) +
         " password=" + q(password) + " dbname=" + q(db) + " connect_timeout=10";
}

DbError pg_connect_error(const std::string& conninfo) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  EXPECT_NE(PQstatus(c), CONNECTION_OK);
  // PQconnectdb hands back a connection object even when the attempt fails, and the message
  // belongs to that object. The text therefore has to be built before PQfinish frees it.
  DbError e = postgres_error_text(driver::pg_error_of_conn(c));
  PQfinish(c);
  return e;
}

// Connects with the non-blocking calls the driver uses.
DbError mysql_connect_error(const std::string& host, uint16_t port, const std::string& user,
                            const char* password, const std::string& db) {
  MYSQL* m = mysql_init(nullptr);
  unsigned timeout = 10;
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  // The option must be set before the first _start call, because the client library needs it to
  // prepare the handle for non-blocking use.
  mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
  MYSQL* ret = nullptr;
  // A status of 0 means the attempt is already over. Anything else is a mask of MYSQL_WAIT_ bits
  // naming the events the library needs before mysql_real_connect_cont can go on.
  int status = mysql_real_connect_start(&ret, m, host.c_str(), user.c_str(), password,
                                        db.empty() ? nullptr : db.c_str(), port, nullptr, 0);
  while (status != 0) {
    // Wait for what the library asked for and hand back what happened.
    pollfd pfd{mysql_get_socket(m), 0, 0};
    if (status & MYSQL_WAIT_READ) pfd.events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE) pfd.events |= POLLOUT;
    if (status & MYSQL_WAIT_EXCEPT) pfd.events |= POLLPRI;
    // A timeout is passed to poll only when the library asked for one; otherwise -1 makes poll
    // wait until the socket has news.
    int wait_ms =
        (status & MYSQL_WAIT_TIMEOUT) ? static_cast<int>(mysql_get_timeout_value_ms(m)) : -1;
    int n = ::poll(&pfd, 1, wait_ms);
    int happened = 0;
    if (n == 0) {
      happened = MYSQL_WAIT_TIMEOUT;
    } else if (n > 0) {
      // poll reports POLLERR and POLLHUP even though they weren't requested, and a refused
      // connection can show up that way. Counting them as both readable and writable wakes the
      // library whichever it waited for; without that, poll would return at once with nothing to
      // hand back.
      if (pfd.revents & (POLLIN | POLLERR | POLLHUP)) happened |= MYSQL_WAIT_READ;
      if (pfd.revents & (POLLOUT | POLLERR | POLLHUP)) happened |= MYSQL_WAIT_WRITE;
      if (pfd.revents & POLLPRI) happened |= MYSQL_WAIT_EXCEPT;
    }
    status = mysql_real_connect_cont(&ret, m, happened);
  }
  // A null ret means the connection failed, but m is still a valid handle that holds the error, so
  // it is read first and closed after.
  EXPECT_EQ(ret, nullptr);
  DbError e = mysql_error_text(driver::mysql_error_of(m));
  mysql_close(m);
  return e;
}

}  // namespace

TEST(LiveErrors, PostgresRefusedPortAndUnknownHost) {
  EXPECT_EQ(pg_connect_error(pg_conninfo("127.0.0.1", free_port(), "u", "p", "d")),
            DbError::connect(kRefused));
  EXPECT_EQ(pg_connect_error(pg_conninfo(kNoHost, 5432, "u", "p", "d")),
            DbError::connect(kUnknownHost));
}

TEST(LiveErrors, MysqlRefusedPortAndUnknownHost) {
  EXPECT_EQ(mysql_connect_error("127.0.0.1", free_port(), "u", "p", ""),
            DbError::connect(kRefused));
  // The name lookup fails before a connection is tried, so the port number has no effect here.
  EXPECT_EQ(mysql_connect_error(kNoHost, 3307, "u", "p", ""), DbError::connect(kUnknownHost));
}

TEST(LiveErrors, CurlRefusedPortAndUnknownHost) {
  auto curl_error = [](const std::string& url) {
    CURL* c = curl_easy_init();
    // The buffer starts empty so that the fallback below can tell whether curl wrote a detailed
    // message; if not, the general text for the result code is used. It must outlive the handle
    // that points to it.
    char buf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, buf);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    EXPECT_NE(rc, CURLE_OK);
    return network_error_text(*buf ? buf : curl_easy_strerror(rc));
  };
  EXPECT_EQ(curl_error("http://127.0.0.1:" + std::to_string(free_port()) + "/"), kRefused);
  EXPECT_EQ(curl_error(std::string("http://") + kNoHost + "/"), kUnknownHost);
}

TEST(LiveErrors, PostgresServerFailures) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  ParsedUrl p = parse(url);
  const auto& c = p.config;
  // Adding a suffix makes the password differ from the real one even when that is empty.
  EXPECT_EQ(
      pg_connect_error(pg_conninfo(c.host, c.port, c.user, p.password + "-wrong", c.database)),
      DbError::connect("Authentication failed: password authentication failed for user \"" +
                       c.user + "\""));
  // The credentials are right this time, so the attempt passes authentication and fails on the
  // database name.
  EXPECT_EQ(pg_connect_error(pg_conninfo(c.host, c.port, c.user, p.password, "quarn_no_such_db")),
            DbError::connect("database \"quarn_no_such_db\" does not exist. Check the database "
                             "name, or leave it empty."));

  PGconn* conn = PQconnectdb(pg_conninfo(c.host, c.port, c.user, p.password, c.database).c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  PGresult* r = PQexec(conn, "SELEC 1");
  EXPECT_EQ(postgres_error_text(driver::pg_error_of_result(r, conn)),
            DbError::query("ERROR (42601): syntax error at or near \"SELEC\""));
  PQclear(r);
  // RAISE EXCEPTION without a code of its own reports P0001, and the hint has to appear on a line
  // after the message.
  r = PQexec(conn, "DO $$ BEGIN RAISE EXCEPTION 'custom failure' USING HINT = 'try again'; END $$");
  EXPECT_EQ(postgres_error_text(driver::pg_error_of_result(r, conn)),
            DbError::query("ERROR (P0001): custom failure\nHINT: try again"));
  PQclear(r);
  PQfinish(conn);
}

TEST(LiveErrors, MysqlServerFailures) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
  ParsedUrl p = parse(url);
  const auto& c = p.config;
  std::string wrong = p.password + "-wrong";
  EXPECT_EQ(mysql_connect_error(c.host, c.port, c.user, wrong.c_str(), c.database),
            DbError::connect("Access denied for " + c.user + "@" + c.host +
                             ": wrong user name or password."));
  // A null password means none is sent, which must give a different sentence from a wrong one.
  EXPECT_EQ(mysql_connect_error(c.host, c.port, c.user, nullptr, c.database),
            DbError::connect("Access denied for " + c.user + "@" + c.host +
                             ": no password was sent. Enter the password and try again."));
  EXPECT_EQ(mysql_connect_error(c.host, c.port, c.user, p.password.c_str(), "quarn_no_such_db"),
            DbError::connect("Unknown database 'quarn_no_such_db'. Check the default database, or "
                             "leave it empty."));

  MYSQL* m = mysql_init(nullptr);
  ASSERT_NE(mysql_real_connect(m, c.host.c_str(), c.user.c_str(), p.password.c_str(),
                               c.database.c_str(), c.port, nullptr, 0),
            nullptr)
      << mysql_error(m);
  ASSERT_NE(mysql_query(m, "SELEC 1"), 0);
  DbError e = mysql_error_text(driver::mysql_error_of(m));
  EXPECT_EQ(e.kind, DbErrorKind::Query);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  // The rest of the server's message varies with the server, which is also why kind is compared
  // separately.
  EXPECT_EQ(e.text.rfind("1064 (42000): You have an error in your SQL syntax", 0), 0u) << e.text;
  mysql_close(m);
}
