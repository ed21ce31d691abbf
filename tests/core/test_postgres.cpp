// The PostgreSQL driver's parts that need no server: type texts, process ids,
// version labels, settings checks and the trust anchors of "verify-full".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/driver/postgres_connection.h"
#include "core/driver/postgres_pool.h"
#include "support/test_support.h"
#include "test_postgres_support.h"

using namespace quarn::core;
using namespace quarn::core::driver;
using namespace quarn::test::pg;

namespace {

// A bool column has the kind Text, so the flag is the only thing that sets it apart from other
// text. Its array (1000) is plain Text with the flag off.
TEST(PgTypes, BuiltInTypesByOid) {
  struct Case {
    uint32_t oid;
    const char* name;
    ColumnKind kind;
    bool boolean;
  };
  const Case cases[] = {
      {16, "bool", ColumnKind::Text, true},
      {17, "bytea", ColumnKind::Binary, false},
      {20, "int8", ColumnKind::Integer, false},
      {21, "int2", ColumnKind::Integer, false},
      {23, "int4", ColumnKind::Integer, false},
      {26, "oid", ColumnKind::Integer, false},
      {25, "text", ColumnKind::Text, false},
      {114, "json", ColumnKind::Json, false},
      {3802, "jsonb", ColumnKind::Json, false},
      {700, "float4", ColumnKind::Float, false},
      {701, "float8", ColumnKind::Float, false},
      {790, "money", ColumnKind::Decimal, false},
      {1700, "numeric", ColumnKind::Decimal, false},
      {1082, "date", ColumnKind::Date, false},
      {1083, "time", ColumnKind::Time, false},
      {1266, "timetz", ColumnKind::Time, false},
      {1114, "timestamp", ColumnKind::DateTime, false},
      {1184, "timestamptz", ColumnKind::DateTime, false},
      {1043, "varchar", ColumnKind::Text, false},
      {1042, "bpchar", ColumnKind::Text, false},
      {2950, "uuid", ColumnKind::Text, false},
      {1186, "interval", ColumnKind::Text, false},
      {705, "unknown", ColumnKind::Text, false},
      // Arrays: the element's name and "[]", always Text.
      {1007, "int4[]", ColumnKind::Text, false},
      {1000, "bool[]", ColumnKind::Text, false},
      {1001, "bytea[]", ColumnKind::Text, false},
      {3807, "jsonb[]", ColumnKind::Text, false},
      {1185, "timestamptz[]", ColumnKind::Text, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oid);
    auto t = pg_builtin_column_type(c.oid);
    // Fatal, because the next lines dereference the result. One unknown oid therefore ends the
    // whole loop, and the trace above says which.
    ASSERT_TRUE(t);
    EXPECT_EQ(t->type_name, c.name);
    EXPECT_EQ(t->kind, c.kind);
    EXPECT_EQ(t->boolean, c.boolean);
  }
  // User types start at 16384 and are looked up instead.
  EXPECT_FALSE(pg_builtin_column_type(16384));
  // 0 is PostgreSQL's invalid oid, so it must not get a fallback name either.
  EXPECT_FALSE(pg_builtin_column_type(0));
}

TEST(PgTypes, TypeNameLookupSqlAndCache) {
  // The ids keep the caller's order. An array type gets its element's name and "[]", as the
  // built-in table does. The LEFT JOIN matters: a type with typelem 0 has no partner row, and an
  // inner join would drop it.
  EXPECT_EQ(pg_type_names_sql({16385, 16390}),
            "SELECT t.oid::text, CASE WHEN t.typcategory = 'A' AND t.typelem <> 0 THEN "
            "e.typname::text || '[]' ELSE t.typname::text END FROM pg_catalog.pg_type t LEFT JOIN "
            "pg_catalog.pg_type e ON e.oid = t.typelem WHERE t.oid IN (16385, 16390)");
  // The key is the database name and the oid together, and names compare by case: "a" and "A" are
  // two databases here, as PostgreSQL allows.
  PgTypeNames names;
  names.add("a", 16385, "mood");
  EXPECT_EQ(names.find("a", 16385), "mood");
  // The same number means another type in another database.
  EXPECT_EQ(names.find("A", 16385), std::nullopt);
  EXPECT_EQ(names.find("b", 16385), std::nullopt);
}

TEST(PgConnect, BackendPidText) {
  // The result is unsigned 32 bit, so 4294967295 is the largest value taken. A leading plus is
  // allowed.
  EXPECT_EQ(parse_backend_pid("12345"), 12345u);
  EXPECT_EQ(parse_backend_pid("+7"), 7u);
  EXPECT_EQ(parse_backend_pid("4294967295"), 4294967295u);
  // Nothing is trimmed or read in part: "12a" is no 12, and "1 " is no 1. 4294967296 is one past
  // the range and must be refused rather than wrap round to 0.
  for (const char* bad : {"", "+", "-1", " 1", "1 ", "4294967296", "12a", "0x10", "99999999999"}) {
    EXPECT_EQ(parse_backend_pid(bad), std::nullopt) << bad;
  }
}

TEST(PgConnect, VersionLabels) {
  // Only the first word of the server's text is kept, so the packager's note in brackets goes.
  EXPECT_EQ(postgres_version_label("16.2 (Debian 16.2-1.pgdg120+2)"), "PostgreSQL 16.2");
  // Leading blanks are skipped, and the no-break space ends the word like a plain one would. In
  // UTF-8 it is two bytes, so a test of single ASCII characters would leave "beta" in the label.
  EXPECT_EQ(postgres_version_label("  15.5\u00a0beta"), "PostgreSQL 15.5");
  EXPECT_EQ(postgres_version_label(""), "PostgreSQL ");
}

TEST(PgConnect, PoolTakesTheSettings) {
  ConnectionConfig c;
  c.driver = Driver::Postgres;
  c.host = "db.example";
  c.port = 6543;
  // An empty user name stays an empty string, unlike the empty password below, which becomes no
  // value at all.
  c.user = "";
  c.read_only = true;
  c.ssl_mode = SslMode::Require;
  auto pool = postgres_pool_new(c, "");
  ASSERT_TRUE(pool.ok()) << pool.error();
  EXPECT_EQ((*pool)->settings.host, "db.example");
  EXPECT_EQ((*pool)->settings.port, 6543);
  EXPECT_EQ((*pool)->settings.user, "");
  EXPECT_EQ((*pool)->settings.password, std::nullopt);  // an empty one sends none
  EXPECT_TRUE((*pool)->read_only);
  // Fatal, since the mode is read through this pointer, and it is null when TLS is off.
  ASSERT_TRUE((*pool)->tls);
  EXPECT_EQ((*pool)->tls->mode(), SslMode::Require);
  EXPECT_FALSE((*pool)->closing.load());

  // The first pool is already built, so the same config can be changed and used for a second one.
  c.ssl_mode = SslMode::Disable;
  auto plain = postgres_pool_new(c, "secret");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE((*plain)->tls);
  EXPECT_EQ((*plain)->settings.password, "secret");
}

TEST(PgConnect, NulCharactersAreRefused) {
  ConnectionConfig c;
  c.driver = Driver::Postgres;
  struct Case {
    const char* what;
    ConnectionConfig config;
    std::string password;
  };
  // Each case spoils one setting and leaves the others valid, so the error can only come from the
  // one it names.
  ConnectionConfig host = c, user = c;
  // The length has to be given: built from the bare literal, the string would end at the NUL and
  // hold a harmless "a".
  host.host = std::string("a\0b", 3);
  user.user = std::string("u\0", 2);
  for (const auto& [what, config, password] : {Case{"host", host, ""}, Case{"user name", user, ""},
                                               Case{"password", c, std::string("p\0q", 3)}}) {
    auto pool = postgres_pool_new(config, password);
    ASSERT_FALSE(pool.ok()) << what;
    // The case's label becomes part of the expected message, so it must be the driver's wording:
    // "user name", not "user".
    EXPECT_EQ(pool.error(), DbError::connect("The " + std::string(what) +
                                             " contains a NUL character, which a connection "
                                             "setting can't hold."));
  }
}

TEST(PgPooled, ALoanWithoutItsConnectionIsAnInternalFault) {
  PooledConn loan(PgConn(), nullptr);
  // Taking the connection out leaves the loan object alive but empty, the state the rest of the
  // test looks at.
  EXPECT_TRUE(loan.take());
  EXPECT_FALSE(loan.has_conn());
  try {
    // An empty loan has no connection to refer to, so conn() throws. An exception of another type
    // would pass the handler below, and the test would still fail.
    loan.conn();
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "pooled conn");
  }
  loan.release();  // nothing to give back
}

// ---- Trust anchors -----------------------------------------------------------

class PgAnchors : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two certificates with different names, so that the tests can tell which one came back and in
    // what order.
    a_ = self_signed("a.example", "DNS:a.example");
    b_ = self_signed("b.example", "DNS:b.example");
  }
  quarn::test::TempDir dir_;
  KeyAndCert a_, b_;
};

TEST_F(PgAnchors, BrokenCertificatesAreSkipped) {
  auto file = dir_.path() / "mixed.pem";
  // The middle block has proper markers but a body far too short for a certificate. Neither it nor
  // the loose text may stop the reader from reaching the last block.
  write_file(file, a_.cert_pem + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" +
                       "some text between\n" + b_.cert_pem);
  auto certs = pem_certificates_from_file(file.string());
  ASSERT_EQ(certs.size(), 2u);
  // Compared as whole texts: a good block comes back exactly as it stood in the file, in file
  // order.
  EXPECT_EQ(certs[0], a_.cert_pem);
  EXPECT_EQ(certs[1], b_.cert_pem);
  // A missing file counts as one without certificates and is no error. The same goes for a missing
  // directory below.
  EXPECT_TRUE(pem_certificates_from_file((dir_.path() / "missing.pem").string()).empty());

  std::filesystem::create_directory(dir_.path() / "d");
  write_file(dir_.path() / "d/1.pem", a_.cert_pem);
  write_file(dir_.path() / "d/2.pem", "not a certificate");
  write_file(dir_.path() / "d/3.pem", b_.cert_pem);
  EXPECT_EQ(pem_certificates_from_dir((dir_.path() / "d").string()).size(), 2u);
  EXPECT_TRUE(pem_certificates_from_dir((dir_.path() / "nope").string()).empty());
}

// Read as binary, so that the comparison is byte for byte. A file that can't be opened gives an
// empty string.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST_F(PgAnchors, VerifyFullBundlesTheEnvironmentsCertificates) {
  auto file = dir_.path() / "one.pem";
  write_file(file, a_.cert_pem);
  std::filesystem::create_directory(dir_.path() / "d");
  write_file(dir_.path() / "d/b.pem", b_.cert_pem);
  // Declared outside the block, because the path is needed after the connector is gone.
  std::string bundle;
  {
    ScopedEnv f("SSL_CERT_FILE", file.c_str());
    ScopedEnv d("SSL_CERT_DIR", (dir_.path() / "d").c_str());
    auto tls = postgres_tls_connector(SslMode::VerifyFull);
    ASSERT_TRUE(tls.ok()) << tls.error();
    ASSERT_TRUE(*tls);
    // One from the file and one from the directory. Exactly two also shows that the system's store
    // isn't added when the variables name their own.
    EXPECT_EQ((*tls)->anchor_count(), 2u);
    bundle = (*tls)->root_cert_file();
    EXPECT_EQ(read_file(bundle), a_.cert_pem + b_.cert_pem);
    // The mask keeps the group's and the others' bits; none may be set, so only the owner gets at
    // the bundle.
    auto perms = std::filesystem::status(bundle).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
  }
  // Released with the last connection that held it.
  EXPECT_FALSE(std::filesystem::exists(bundle));
}

TEST_F(PgAnchors, OtherModesNeedNoAnchors) {
  // Disable is a success that holds a null connector, so callers have to check both the result and
  // the pointer.
  auto off = postgres_tls_connector(SslMode::Disable);
  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(*off);
  for (SslMode m : {SslMode::Prefer, SslMode::Require}) {
    auto tls = postgres_tls_connector(m);
    ASSERT_TRUE(tls.ok());
    ASSERT_TRUE(*tls);
    EXPECT_EQ((*tls)->mode(), m);
    EXPECT_TRUE((*tls)->root_cert_file().empty());
  }
}

TEST_F(PgAnchors, SystemStoreWithoutTheEnvironment) {
  // Not every system keeps its bundle at this path; elsewhere the count below would mean nothing.
  if (!std::filesystem::exists("/etc/ssl/certs/ca-certificates.crt")) {
    GTEST_SKIP() << "no system certificate bundle";
  }
  // Values from the caller's own environment would otherwise decide what is counted.
  ScopedEnv f("SSL_CERT_FILE", nullptr);
  ScopedEnv d("SSL_CERT_DIR", nullptr);
  auto tls = postgres_tls_connector(SslMode::VerifyFull);
  ASSERT_TRUE(tls.ok());
  // A loose lower bound, as the number of certificates differs between systems.
  EXPECT_GT((*tls)->anchor_count(), 10u);
}

}  // namespace
