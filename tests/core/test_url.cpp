#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/url.h"

namespace quarn::core {
// Readable failures for whole-record comparisons.
void PrintTo(const ConnectionConfig& c, std::ostream* os) {
  *os << "{name=" << c.name << " driver=" << driver_spelling(c.driver) << " host=" << c.host
      << " port=" << c.port << " user=" << c.user << " database=" << c.database
      << " instance=" << c.instance << " tls=" << c.tls << " trust_cert=" << c.trust_cert
      << " ssl_mode=" << ssl_mode_spelling(c.ssl_mode) << " color=" << c.color
      << " save_password=" << c.save_password << " auto_limit=" << c.auto_limit << "}";
}
}  // namespace quarn::core

namespace quarn::core {
namespace {

struct Row {
  std::string url;
  Driver driver = Driver::MySQL;
  std::string name{};
  std::string host{};
  uint16_t port = 3306;
  std::string user = "root";
  std::string password{};
  std::string database{};
  std::string instance{};
  bool tls = false;
  bool trust_cert = true;
  SslMode ssl_mode = SslMode::Prefer;
};

// One line of printable ASCII, so test names survive discovery.
std::string escaped(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      static const char* hex = "0123456789ABCDEF";
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out + "\"";
}

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << escaped(r.url); }

const Row kRows[] = {
    // From the issue: '@' in the password, named instance, option.
    {.url = "sqlserver://sa:p@ss@srv\\SQLEXPRESS:1433/db?trustservercertificate=false",
     .driver = Driver::SqlServer,
     .name = "sa@srv:1433",
     .host = "srv",
     .port = 1433,
     .user = "sa",
     .password = "p@ss",
     .database = "db",
     .instance = "SQLEXPRESS",
     .trust_cert = false},
    {.url = "mysql://", .name = "root@:3306", .host = ""},
    {.url = "postgres://bob:secret@db.example.com:6543/app",
     .driver = Driver::Postgres,
     .name = "bob@db.example.com:6543",
     .host = "db.example.com",
     .port = 6543,
     .user = "bob",
     .password = "secret",
     .database = "app"},
    // Unicode white space around the text goes; inside it stays.
    {.url = " \t\r\n\u3000\u00a0mysql://a b@h c:1/x y\u2028\u0085 ",
     .name = "a b@h c:1",
     .host = "h c",
     .port = 1,
     .user = "a b",
     .database = "x y"},
    // Scheme case and aliases.
    {.url = "MySQL://h", .name = "root@h:3306", .host = "h"},
    {.url = "MARIADB://h", .name = "root@h:3306", .host = "h"},
    {.url = "PG://h",
     .driver = Driver::Postgres,
     .name = "postgres@h:5432",
     .host = "h",
     .port = 5432,
     .user = "postgres"},
    {.url = "postgresql://h",
     .driver = Driver::Postgres,
     .name = "postgres@h:5432",
     .host = "h",
     .port = 5432,
     .user = "postgres"},
    // No '@': default user and no password even with a colon in the host part.
    {.url = "mssql://srv:1444",
     .driver = Driver::SqlServer,
     .name = "sa@srv:1444",
     .host = "srv",
     .port = 1444,
     .user = "sa"},
    // Password with ':' and '@'; '?' in it starts the query there.
    {.url = "mysql://u:a:b@c@h", .name = "u@h:3306", .host = "h", .user = "u", .password = "a:b@c"},
    {.url = "mysql://u:pa?ss@h", .name = "root@u:3306", .host = "u", .port = 3306},
    {.url = "mysql://onlyuser@h", .name = "onlyuser@h:3306", .host = "h", .user = "onlyuser"},
    {.url = "mysql://:pw@h", .name = "@h:3306", .host = "h", .user = "", .password = "pw"},
    {.url = "mysql://@h", .name = "@h:3306", .host = "h", .user = ""},
    // IPv6 literals.
    {.url = "pg://[::1]:5433",
     .driver = Driver::Postgres,
     .name = "postgres@::1:5433",
     .host = "::1",
     .port = 5433,
     .user = "postgres"},
    {.url = "mysql://[::1]", .name = "root@::1:3306", .host = "::1"},
    {.url = "mysql://[::1", .name = "root@::1:3306", .host = "::1"},
    {.url = "mysql://[::1]x:99", .name = "root@::1:3306", .host = "::1"},
    {.url = "mysql://[fe80::1%25eth0]:7/d",
     .name = "root@fe80::1%25eth0:7",
     .host = "fe80::1%25eth0",
     .port = 7,
     .database = "d"},
    // Port texts.
    {.url = "mysql://h:+80", .name = "root@h:80", .host = "h", .port = 80},
    {.url = "mysql://h:0", .name = "root@h:0", .host = "h", .port = 0},
    {.url = "mysql://h:0000065535", .name = "root@h:65535", .host = "h", .port = 65535},
    {.url = "mysql://h:65536", .name = "root@h:3306", .host = "h"},
    {.url = "mysql://h:99999999999999999999", .name = "root@h:3306", .host = "h"},
    {.url = "mysql://h:-1", .name = "root@h:3306", .host = "h"},
    {.url = "mysql://h:+", .name = "root@h:3306", .host = "h"},
    {.url = "mysql://h:abc", .name = "root@h:3306", .host = "h"},
    {.url = "mysql://h:", .name = "root@h:3306", .host = "h"},
    {.url = "mysql://h:8 0", .name = "root@h:3306", .host = "h"},
    // Host split at the last colon.
    {.url = "mysql://a:b:12", .name = "root@a:b:12", .host = "a:b", .port = 12},
    // Named instance only for SQL Server.
    {.url = "mysql://srv\\SQLEXPRESS:1433",
     .name = "root@srv\\SQLEXPRESS:1433",
     .host = "srv\\SQLEXPRESS",
     .port = 1433},
    {.url = "mssql://srv\\a\\b",
     .driver = Driver::SqlServer,
     .name = "sa@srv:1433",
     .host = "srv",
     .port = 1433,
     .user = "sa",
     .instance = "a\\b"},
    {.url = "mssql://srv\\",
     .driver = Driver::SqlServer,
     .name = "sa@srv:1433",
     .host = "srv",
     .port = 1433,
     .user = "sa"},
    // The instance option applies to any driver and is not decoded.
    {.url = "mysql://h?instance=A&instancename=B%20C",
     .name = "root@h:3306",
     .host = "h",
     .instance = "B%20C"},
    // Database path and options.
    {.url = "mysql://h/p/q?database=x", .name = "root@h:3306", .host = "h", .database = "x"},
    {.url = "mysql://h/p/q", .name = "root@h:3306", .host = "h", .database = "p/q"},
    {.url = "mysql://h?dbname=a%20b", .name = "root@h:3306", .host = "h", .database = "a b"},
    {.url = "mysql://h/db#frag?x", .name = "root@h:3306", .host = "h", .database = "db#frag"},
    {.url = "mysql://h/d?database=a?b", .name = "root@h:3306", .host = "h", .database = "a?b"},
    // Truth values.
    {.url = "mysql://h?ssl", .name = "root@h:3306", .host = "h"},
    {.url = "mysql://h?tls=1&ssl=", .name = "root@h:3306", .host = "h"},
    {.url = "mysql://h?tls=1&ssl=no", .name = "root@h:3306", .host = "h"},
    {.url = "mysql://h?SSL=Yes", .name = "root@h:3306", .host = "h", .tls = true},
    {.url = "mysql://h?tls=ON", .name = "root@h:3306", .host = "h", .tls = true},
    {.url = "mysql://h?encrypt=1", .name = "root@h:3306", .host = "h", .tls = true},
    {.url = "mysql://h?encrypt=TRUE", .name = "root@h:3306", .host = "h", .tls = true},
    {.url = "mysql://h?tls=truee", .name = "root@h:3306", .host = "h"},
    // SSL modes.
    {.url = "pg://h?tls=1&sslmode=disable",
     .driver = Driver::Postgres,
     .name = "postgres@h:5432",
     .host = "h",
     .port = 5432,
     .user = "postgres",
     .ssl_mode = SslMode::Disable},
    {.url = "pg://h?sslmode=Require",
     .driver = Driver::Postgres,
     .name = "postgres@h:5432",
     .host = "h",
     .port = 5432,
     .user = "postgres",
     .tls = true,
     .ssl_mode = SslMode::Require},
    {.url = "pg://h?sslmode=ALLOW&ssl-mode=Verify-CA",
     .driver = Driver::Postgres,
     .name = "postgres@h:5432",
     .host = "h",
     .port = 5432,
     .user = "postgres"},
    {.url = "pg://h?ssl-mode=allow",
     .driver = Driver::Postgres,
     .name = "postgres@h:5432",
     .host = "h",
     .port = 5432,
     .user = "postgres",
     .tls = true},
    {.url = "pg://h?SSLMODE=verify-ca",
     .driver = Driver::Postgres,
     .name = "postgres@h:5432",
     .host = "h",
     .port = 5432,
     .user = "postgres",
     .tls = true,
     .ssl_mode = SslMode::VerifyFull},
    {.url = "pg://h?sslmode=require&ssl=false",
     .driver = Driver::Postgres,
     .name = "postgres@h:5432",
     .host = "h",
     .port = 5432,
     .user = "postgres",
     .ssl_mode = SslMode::Require},
    {.url = "pg://h?ssl=false&sslmode=require",
     .driver = Driver::Postgres,
     .name = "postgres@h:5432",
     .host = "h",
     .port = 5432,
     .user = "postgres",
     .tls = true,
     .ssl_mode = SslMode::Require},
    // Empty items, a keyless '=' item and unknown keys change nothing.
    {.url = "mysql://h?&&foo=bar&=1&", .name = "root@h:3306", .host = "h"},
    {.url = "mysql://h?", .name = "root@h:3306", .host = "h"},
    // Decoding: user (and so the name), password and path; never the host.
    {.url = "mysql://a%20b:p%3Aw%40@h%20x/a%2Fb",
     .name = "a b@h%20x:3306",
     .host = "h%20x",
     .user = "a b",
     .password = "p:w@",
     .database = "a/b"},
    {.url = "mysql://h/%FF", .name = "root@h:3306", .host = "h", .database = "%FF"},
    {.url = "mysql://h/%C3%A9", .name = "root@h:3306", .host = "h", .database = "\xC3\xA9"},
};

class ParseUrl : public ::testing::TestWithParam<Row> {};

TEST_P(ParseUrl, GivesRecordAndPassword) {
  const Row& r = GetParam();
  auto result = parse_connection_url(r.url);
  ASSERT_TRUE(result.ok()) << result.error();
  const ParsedUrl& p = result.value();

  // Every field the URL doesn't set keeps the new connection's value.
  ConnectionConfig want = new_connection_config();
  want.id = p.config.id;
  want.driver = r.driver;
  want.name = r.name;
  want.host = r.host;
  want.port = r.port;
  want.user = r.user;
  want.database = r.database;
  want.instance = r.instance;
  want.tls = r.tls;
  want.trust_cert = r.trust_cert;
  want.ssl_mode = r.ssl_mode;
  EXPECT_EQ(p.config, want);
  EXPECT_EQ(p.password, r.password);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseUrl, ::testing::ValuesIn(kRows));

struct ErrorRow {
  std::string url;
  std::string message;
};

std::ostream& operator<<(std::ostream& os, const ErrorRow& r) { return os << escaped(r.url); }

const ErrorRow kErrors[] = {
    {"foo://x", "Unsupported URL scheme foo://"},
    {"Oracle://u:p@h", "Unsupported URL scheme Oracle://"},
    {"://h", "Unsupported URL scheme ://"},
    {"  My SQL://h", "Unsupported URL scheme My SQL://"},
    {"mysql:/h", "URL must start with mysql://, sqlserver:// or postgres://"},
    {"127.0.0.1:3306", "URL must start with mysql://, sqlserver:// or postgres://"},
    {"", "URL must start with mysql://, sqlserver:// or postgres://"},
    {" \u3000 ", "URL must start with mysql://, sqlserver:// or postgres://"},
};

class ParseUrlError : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(ParseUrlError, GivesMessage) {
  auto result = parse_connection_url(GetParam().url);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseUrlError, ::testing::ValuesIn(kErrors));

TEST(ParseUrl, DrawsAFreshIdEachTime) {
  auto a = parse_connection_url("mysql://h").value();
  auto b = parse_connection_url("mysql://h").value();
  EXPECT_EQ(a.config.id.size(), 36u);
  EXPECT_NE(a.config.id, b.config.id);
}

TEST(PercentDecode, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"a%2Fb", "a/b"},
      {"a/b", "a/b"},
      {"a+b", "a+b"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%4g", "%4g"},
      {"%C3%A9", "\xC3\xA9"},
      {"%c3%a9", "\xC3\xA9"},
      {"%+A", "\n"},
      {"%-A", "%-A"},
      {"%%41", "%A"},
      {"%00", std::string(1, '\0')},
      // Not valid UTF-8 after decoding: the written form stays, escapes and all.
      {"%FF", "%FF"},
      {"ok%20%FF", "ok%20%FF"},
      {"%ED%A0%80", "%ED%A0%80"},  // a surrogate
      {"%C0%AF", "%C0%AF"},        // overlong '/'
      {"%C3", "%C3"},              // truncated sequence
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(ParseDriverName, Table) {
  EXPECT_EQ(parse_driver_name("mysql"), Driver::MySQL);
  EXPECT_EQ(parse_driver_name("MariaDB"), Driver::MySQL);
  EXPECT_EQ(parse_driver_name("MSSQL"), Driver::SqlServer);
  EXPECT_EQ(parse_driver_name("SqlServer"), Driver::SqlServer);
  EXPECT_EQ(parse_driver_name("pg"), Driver::Postgres);
  EXPECT_EQ(parse_driver_name("Postgres"), Driver::Postgres);
  EXPECT_EQ(parse_driver_name("POSTGRESQL"), Driver::Postgres);
  EXPECT_EQ(parse_driver_name(""), std::nullopt);
  EXPECT_EQ(parse_driver_name("mysql "), std::nullopt);
  EXPECT_EQ(parse_driver_name("sql server"), std::nullopt);
  EXPECT_EQ(parse_driver_name("oracle"), std::nullopt);
}

TEST(ParseSslMode, Table) {
  EXPECT_EQ(parse_ssl_mode("disable"), SslMode::Disable);
  EXPECT_EQ(parse_ssl_mode("DISABLE"), SslMode::Disable);
  EXPECT_EQ(parse_ssl_mode("allow"), SslMode::Prefer);
  EXPECT_EQ(parse_ssl_mode("Allow"), std::nullopt);
  EXPECT_EQ(parse_ssl_mode("Prefer"), SslMode::Prefer);
  EXPECT_EQ(parse_ssl_mode("require"), SslMode::Require);
  EXPECT_EQ(parse_ssl_mode("verify-ca"), SslMode::VerifyFull);
  EXPECT_EQ(parse_ssl_mode("VERIFY-CA"), std::nullopt);
  EXPECT_EQ(parse_ssl_mode("Verify-Full"), SslMode::VerifyFull);
  EXPECT_EQ(parse_ssl_mode("verify_full"), std::nullopt);
  EXPECT_EQ(parse_ssl_mode(""), std::nullopt);
}

}  // namespace
}  // namespace quarn::core
