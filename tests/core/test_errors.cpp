/*
 * Checks the wording shown to a user when a connection or statement fails, without contacting a
 * server. Sample errors in the form each database library reports them go through the MySQL,
 * PostgreSQL and SQL Server converters, and the outcome is compared with an expected DbError.
 * Common network failures share the same sentences across the converters, so those are kept once
 * as constants and in tls(). Most tests are tables of input and expected output; where the
 * expectation is optional, std::nullopt means that no rule applies and the caller gets no
 * sentence.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/errors.h"

using namespace quarn::core;

namespace {

// These three sentences replace the library's text completely, so very different messages lead to
// the same words. They must match the wording in core/errors exactly, and a change there has to be
// repeated here.
constexpr const char* kRefused =
    "Connection refused: nothing is listening on that host and port. Is the server running, and "
    "is the port right?";
constexpr const char* kUnknownHost = "Unknown host: the host name couldn't be resolved.";
constexpr const char* kTimedOut =
    "Timed out: the server didn't answer. Check the host, port, firewall or VPN.";

// Unlike the fixed sentences, this one carries the original message in parentheses, because the
// cause of a failed handshake is found only there. For "TLS handshake eof" the result ends in
// "(TLS handshake eof)".
std::string tls(const std::string& original) {
  return "TLS handshake failed. Try turning \"Require TLS\" off or on. (" + original + ")";
}

// Builds an error from a kind and a message alone. It serves the rows on TLS, input/output and
// other failures; server reports and db-lib errors are made by the library's own functions
// instead.
MssqlError mssql(MssqlError::Kind kind, std::string message) {
  MssqlError e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

}  // namespace

TEST(NetworkErrorText, Table) {
  struct Case {
    std::string text;
    std::optional<std::string> sentence;
  };
  // The rules look for phrases anywhere in the text and ignore case. Their order matters: a text
  // that mentions both a timeout and a refused connection counts as refused. The word tls alone,
  // or handshake alone, is not enough for the TLS sentence.
  const std::vector<Case> cases = {
      // The rules' own texts.
      {"io error: CONNECTION REFUSED (os error 111)", kRefused},
      {"Connection Refused", kRefused},
      {"timed out while connection refused", kRefused},  // rule order
      {"failed to lookup address information: x", kUnknownHost},
      {"nodename nor servname provided, or not known", kUnknownHost},
      {"Name or service not known", kUnknownHost},
      {"operation timed out", kTimedOut},
      {"TLS handshake eof", tls("TLS handshake eof")},
      {"the server does not support TLS", tls("the server does not support TLS")},
      {"tls error: bad record", std::nullopt},  // tls alone
      {"handshake failed", std::nullopt},       // handshake without tls
      {"something else", std::nullopt},
      // Our libraries' texts.
      {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server "
       "running on that host and accepting TCP/IP connections?",
       kRefused},
      {"Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server", kRefused},
      {"could not translate host name \"db.invalid\" to address: Temporary failure in name "
       "resolution",
       kUnknownHost},
      {"Could not resolve host: nonexistent.invalid", kUnknownHost},
      {"Unknown host machine name (nonexistent.invalid)", kUnknownHost},
      {"timeout expired", kTimedOut},
      {"Operation timed out after 30001 milliseconds with 0 bytes received", kTimedOut},
      {"server does not support SSL, but SSL was required",
       tls("server does not support SSL, but SSL was required")},
      {"SSL error: certificate verify failed", tls("SSL error: certificate verify failed")},
  };
  // The whole optional is compared, so a row with std::nullopt fails if a rule starts to match too
  // much.
  for (const Case& c : cases) EXPECT_EQ(network_error_text(c.text), c.sentence) << c.text;
}

TEST(MysqlErrorText, ServerRules) {
  struct Case {
    // The code is wider than 16 bits so that a row can exceed them: 1045 + 65536 = 66581, whose
    // low 16 bits are 1045 again, and the access-denied rule must still apply.
    uint32_t code;
    std::string message;
    std::optional<std::string> sentence;
  };
  const std::vector<Case> cases = {
      {1040, "Too many connections", "The server has too many connections. Try again shortly."},
      {1044, "Access denied for user 'u'@'%' to database 'd'",
       "Access denied: Access denied for user 'u'@'%' to database 'd'"},
      {1045, "Access denied for user 'bob'@'10.0.0.2' (using password: NO)",
       "Access denied for bob@10.0.0.2: no password was sent. Enter the password and try again."},
      {1045, "Access denied for user 'bob'@'10.0.0.2' (using password: YES)",
       "Access denied for bob@10.0.0.2: wrong user name or password."},
      {1049, "Unknown database 'shop'",
       "Unknown database 'shop'. Check the default database, or leave it empty."},
      {1105, "Unknown authentication plugin",
       "Authentication method not supported: Unknown authentication plugin"},
      {1251, "Client does not support authentication protocol requested by server",
       "Authentication method not supported: Client does not support authentication protocol "
       "requested by server"},
      {1105, "Unknown error", std::nullopt},
      {1130, "Host '10.1.1.1' is not allowed to connect to this MariaDB server",
       "This server doesn't accept connections from your machine for this user. Grant access for "
       "your host, or connect through SSH."},
      {1130, "Host is not allowed for user 'a'@'b' here",
       "This server doesn't accept connections from your machine for a@b. Grant access for your "
       "host, or connect through SSH."},
      {1064, "You have an error", std::nullopt},
      {1045 + 65536, "Access denied for user 'x'@'y' (using password: YES)",
       "Access denied for x@y: wrong user name or password."},  // compared as 16 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mysql_server_error_text(c.code, c.message), c.sentence) << c.code << " " << c.message;
  }
}

TEST(MysqlErrorText, Converter) {
  struct Case {
    MysqlError error;
    DbError expected;
  };
  // A server error without a rule becomes a query error written as code, state in parentheses and
  // message. The client library's own errors carry no such prefix. For 2002 and 2003 the number at
  // the end of the message decides: 111 and 10061 mean refused, 110 means timed out, and 115 has
  // no sentence, so the text stays as it is.
  const std::vector<Case> cases = {
      {{1064, "42000", "You have an error in your SQL syntax near 'SELEC 1' at line 1"},
       DbError::query("1064 (42000): You have an error in your SQL syntax near 'SELEC 1' at line "
                      "1")},
      {{1105, "HY000", "Unknown error"}, DbError::query("1105 (HY000): Unknown error")},
      {{1045, "28000", "Access denied for user 'quarn'@'127.0.0.1' (using password: YES)"},
       DbError::connect("Access denied for quarn@127.0.0.1: wrong user name or password.")},
      {{4025, "23000", "CONSTRAINT `c` failed for `t`"},
       DbError::query("4025 (23000): CONSTRAINT `c` failed for `t`")},
      // Connector/C's client errors, as this machine reports them.
      {{2002, "HY000", "Can't connect to server on '127.0.0.1' (111)"}, DbError::connect(kRefused)},
      {{2003, "HY000", "Can't connect to MySQL server on 'h' (10061)"}, DbError::connect(kRefused)},
      {{2002, "HY000", "Can't connect to server on '127.0.0.1' (110)"},
       DbError::connect(kTimedOut)},
      {{2002, "HY000", "Can't connect to server on '127.0.0.1' (115)"},
       DbError::other("Can't connect to server on '127.0.0.1' (115)")},
      {{2005, "HY000", "Unknown server host 'nonexistent.invalid' (-2)"},
       DbError::connect(kUnknownHost)},
      {{2026, "HY000", "SSL connection error: SSL is required, but the server does not support it"},
       DbError::connect(
           tls("SSL connection error: SSL is required, but the server does not support it"))},
      // A connection the server ended says so, with the library's reason.
      {{2013, "HY000", "Lost connection to server during query"},
       DbError::other("The server closed the connection: Lost connection to server during query.")},
      {{2006, "HY000", "Server has gone away"},
       DbError::other("The server closed the connection: Server has gone away.")},
      {{1927, "70100", "Connection was killed"},
       DbError::query("The server closed the connection: Connection was killed.")},
      {{5014, "HY000", "Connection timed out"}, DbError::connect(kTimedOut)},
  };
  for (const Case& c : cases) {
    // The code and message are printed on failure because several rows share a code and differ
    // only in the message.
    EXPECT_EQ(mysql_error_text(c.error), c.expected) << c.error.code << " " << c.error.message;
  }
}

TEST(PostgresErrorText, ServerReports) {
  // Makes an error that carries a server report. Its general text is always "db error", which
  // appears in none of the expected results, so the rows also show that the report takes
  // precedence over that text.
  auto server = [](std::string sev, std::string code, std::string msg,
                   std::optional<std::string> detail = std::nullopt,
                   std::optional<std::string> hint = std::nullopt) {
    PgError e;
    e.server = PgServerError{std::move(sev), std::move(code), std::move(msg), std::move(detail),
                             std::move(hint)};
    e.text = "db error";
    return e;
  };
  struct Case {
    PgError error;
    DbError expected;
  };
  // Reports that match a connection rule drop detail and hint, as the first row shows with "d" and
  // "h". Query errors append them on lines of their own, DETAIL before HINT. The four-character
  // code 28P0 must not pass for an authentication failure. A FATAL report matched by a connection
  // rule gets that sentence, not the one about a closed connection.
  const std::vector<Case> cases = {
      {server("FATAL", "28P01", "password authentication failed for user \"u\"", "d", "h"),
       DbError::connect("Authentication failed: password authentication failed for user \"u\"")},
      {server("FATAL", "28000", "no pg_hba.conf entry"),
       DbError::connect("Authentication failed: no pg_hba.conf entry")},
      {server("FATAL", "3D000", "database \"x\" does not exist"),
       DbError::connect("database \"x\" does not exist. Check the database name, or leave it "
                        "empty.")},
      {server("FATAL", "53300", "sorry, too many clients already"),
       DbError::connect("The server has too many connections. Try again shortly.")},
      {server("ERROR", "42P01", "relation \"t\" does not exist", std::nullopt, "Create it."),
       DbError::query("ERROR (42P01): relation \"t\" does not exist\nHINT: Create it.")},
      {server("ERROR", "23505", "duplicate key", "Key (id)=(1) already exists.", "h"),
       DbError::query("ERROR (23505): duplicate key\nDETAIL: Key (id)=(1) already exists.\nHINT: "
                      "h")},
      {server("ERROR", "28P0", "short code"), DbError::query("ERROR (28P0): short code")},
      // A FATAL report on an open connection: the server ended it.
      {server("FATAL", "57P01", "terminating connection due to administrator command"),
       DbError::query("The server closed the connection: terminating connection due to "
                      "administrator command (57P01).")},
      {server("FATAL", "25P03", "terminating connection due to idle-in-transaction timeout"),
       DbError::query("The server closed the connection: terminating connection due to "
                      "idle-in-transaction timeout (25P03).")},
  };
  for (const Case& c : cases) EXPECT_EQ(postgres_error_text(c.error), c.expected);

  // Without a server report the converter works from the text and its optional cause. Here only
  // the cause speaks of a refused connection, so the network rules have to see it too.
  PgError with_cause{std::nullopt, "error connecting to server", "Connection refused"};
  EXPECT_EQ(postgres_error_text(with_cause), DbError::connect(kRefused));
  PgError plain{std::nullopt, "unexpected message from server", std::nullopt};
  EXPECT_EQ(postgres_error_text(plain), DbError::other("unexpected message from server"));
  // When no rule matches, text and cause are joined with a colon, "a" and "b" giving "a: b". The
  // case above has no cause and keeps its text unchanged.
  PgError caused{std::nullopt, "a", std::string("b")};
  EXPECT_EQ(postgres_error_text(caused), DbError::other("a: b"));
}

TEST(PostgresErrorText, ConnectMessagesOfLibpq) {
  // Texts as libpq 15 writes them here (one report per attempt).
  const std::string wrong_password =
      "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication "
      "failed for user \"quarn\"\nconnection to server at \"127.0.0.1\", port 5432 failed: FATAL:  "
      "password authentication failed for user \"quarn\"\n";
  // The message holds one report for each of two attempts, both saying the same. Only the first is
  // kept, without its line break, so the user doesn't read the sentence twice.
  PgError e = pg_error_of_connect_message(wrong_password);
  // This has to be a fatal check, since the next line reads through the optional.
  ASSERT_TRUE(e.server);
  // The message itself contains no code. It is worked out from the wording "password
  // authentication failed", which lets connect failures use the same rules as reports that arrive
  // with a code.
  EXPECT_EQ(e.server->code, "28P01");
  EXPECT_EQ(e.text,
            "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password "
            "authentication failed for user \"quarn\"");
  EXPECT_EQ(postgres_error_text(e).text,
            "Authentication failed: password authentication failed for user \"quarn\"");

  struct Case {
    std::string message;
    DbError expected;
  };
  // Where the wording is recognised, the part up to "FATAL:" disappears and the matching sentence
  // is used. The report about a server starting up has no rule, so it is passed on whole as an
  // other error, losing only its final line break. Name lookup failures and timeouts never carry a
  // report and go through the network rules.
  const std::vector<Case> cases = {
      {"connection to server at \"h\", port 1 failed: FATAL:  database \"nope\" does not exist\n",
       DbError::connect("database \"nope\" does not exist. Check the database name, or leave it "
                        "empty.")},
      {"connection to server at \"h\", port 1 failed: FATAL:  sorry, too many clients already\n",
       DbError::connect("The server has too many connections. Try again shortly.")},
      {"connection to server at \"h\", port 1 failed: FATAL:  no pg_hba.conf entry for host "
       "\"1.2.3.4\", user \"u\", database \"d\", no encryption\n",
       DbError::connect("Authentication failed: no pg_hba.conf entry for host \"1.2.3.4\", user "
                        "\"u\", database \"d\", no encryption")},
      {"connection to server at \"h\", port 1 failed: FATAL:  the database system is starting up\n",
       DbError::other(
           "connection to server at \"h\", port 1 failed: FATAL:  the database system is "
           "starting up")},
      {"could not translate host name \"nonexistent.invalid\" to address: Name or service not "
       "known\n",
       DbError::connect(kUnknownHost)},
      {"connection to server at \"h\", port 1 failed: timeout expired\n",
       DbError::connect(kTimedOut)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(postgres_error_text(pg_error_of_connect_message(c.message)), c.expected) << c.message;
  }
}

TEST(MssqlErrorText, Table) {
  struct Case {
    MssqlError error;
    DbError expected;
  };
  // mssql_server_message takes the state before the level, while the text names the level first:
  // the arguments 208, 1, 16 become "Msg 208, Level 16, State 1". The last argument is the line.
  // Login errors 18456, 4060 and 18452 become connection errors that keep the server's message and
  // add advice.
  const std::vector<Case> cases = {
      {mssql_server_message(208, 1, 16, "Invalid object name 'x'.", "srv", "", 1),
       DbError::query("Msg 208, Level 16, State 1, Line 1: Invalid object name 'x'.")},
      {mssql_server_message(18456, 1, 14, "Login failed for user 'sa'.", "srv", "", 1),
       DbError::connect("Login failed: wrong user name or password. (Login failed for user "
                        "'sa'.)")},
      {mssql_server_message(4060, 1, 11, "Cannot open database \"x\" requested by the login.",
                            "srv", "", 1),
       DbError::connect("Cannot open database \"x\" requested by the login. Check the default "
                        "database, or leave it empty.")},
      {mssql_server_message(18452, 1, 14, "Login failed. The login is from an untrusted domain.",
                            "srv", "", 1),
       DbError::connect("Login failed. The login is from an untrusted domain. Use SQL Server "
                        "authentication (user + password).")},
      {mssql(MssqlError::Kind::Tls, "certificate verify failed"),
       DbError::connect("TLS handshake failed (certificate verify failed). For a self-signed "
                        "certificate turn on \"Trust server certificate\".")},
      {mssql(MssqlError::Kind::Io, "Connection refused (os error 111)"),
       DbError::connect(kRefused)},
      {mssql(MssqlError::Kind::Io, "broken pipe"), DbError::other("broken pipe")},
      {mssql(MssqlError::Kind::Other, "protocol error"), DbError::other("protocol error")},
      // FreeTDS 1.3 db-lib as it reports a refused port and an unknown host here.
      {mssql_dblib_error(20009, 111,
                         "Unable to connect: Adaptive Server is unavailable or does not exist "
                         "(127.0.0.1)",
                         "Connection refused"),
       DbError::connect(kRefused)},
      {mssql_dblib_error(20013, 0, "Unknown host machine name (nonexistent.invalid)", "Success"),
       DbError::connect(kUnknownHost)},
      {mssql_dblib_error(20003, 0, "Adaptive Server connection timed out", ""),
       DbError::connect(kTimedOut)},
      {mssql_dblib_error(20047, 0, "DBPROCESS is dead or not enabled", ""),
       DbError::other("DBPROCESS is dead or not enabled")},
  };
  // For db-lib errors the system's text can decide the outcome: 20009 alone only says the server
  // is unavailable, and "Connection refused" beside it selects the refused sentence. A system text
  // of "Success", as with 20013, must not show up in the result.
  for (const Case& c : cases) EXPECT_EQ(mssql_error_text(c.error), c.expected) << c.error.message;
}

TEST(DbErrorDisplay, TextAlone) {
  // The kind is for the program to act on and must not leak into what is shown. The stream
  // operator and display() are both checked, so that logs and dialogs can't drift apart.
  for (auto kind :
       {DbErrorKind::Connect, DbErrorKind::Query, DbErrorKind::Other, DbErrorKind::ReadOnly}) {
    DbError e{kind, "exactly this"};
    std::ostringstream os;
    os << e;
    EXPECT_EQ(os.str(), "exactly this");
    EXPECT_EQ(e.display(), "exactly this");
  }
}
