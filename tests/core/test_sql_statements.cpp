#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ddl/table_def.h"
#include "core/sql/statements.h"
#include "core/url.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::sql;
using namespace quarn::core::ddl;
using Strings = std::vector<std::string>;

namespace {

TEST(TableLabel, Cases) {
  struct Case {
    Driver d;
    const char* schema;
    const char* table;
    const char* label;
  };
  const Case cases[] = {
      {Driver::MySQL, "sales", "orders", "orders"},
      {Driver::SqlServer, "DBO", "orders", "orders"},
      {Driver::SqlServer, "sales", "orders", "sales.orders"},
      {Driver::Postgres, "public", "orders", "orders"},
      // Only the default schema itself goes unnamed: "Public" is another.
      {Driver::Postgres, "Public", "orders", "\"Public\".orders"},
      {Driver::Postgres, "public", "my.t", "\"my.t\""},
      {Driver::Postgres, "sales", "orders", "sales.orders"},
      {Driver::Postgres, "", "orders", "orders"},
      {Driver::SqlServer, "", "orders", "orders"},
      {Driver::Postgres, "publi", "x", "publi.x"},
  };
  for (const auto& c : cases) EXPECT_EQ(table_label(c.d, c.schema, c.table), c.label);
}

TEST(SelectRowsSql, Dialects) {
  EXPECT_EQ(select_rows_sql(Driver::SqlServer, "*", "[t]", "", 100),
            "SELECT TOP (100) *\nFROM [t];");
  EXPECT_EQ(select_rows_sql(Driver::MySQL, "*", "[t]", "", 100), "SELECT *\nFROM [t]\nLIMIT 100;");
  EXPECT_EQ(
      select_rows_sql(Driver::Postgres, "\"a\", COUNT(*) AS \"n\"", "\"t\"",
                      "GROUP BY \"a\"\nORDER BY 2 DESC", 1000),
      "SELECT \"a\", COUNT(*) AS \"n\"\nFROM \"t\"\nGROUP BY \"a\"\nORDER BY 2 DESC\nLIMIT 1000;");
  EXPECT_EQ(select_rows_sql(Driver::SqlServer, "*", "[t]", "WHERE x = 1", 0),
            "SELECT TOP (0) *\nFROM [t]\nWHERE x = 1;");
}

TEST(ExplainSql, PicksTheMysqlFormByFlavourAndVersion) {
  const std::string q = "SELECT 1";
  const Strings tree_and_table = {"EXPLAIN FORMAT=TREE SELECT 1", "EXPLAIN SELECT 1"};
  const Strings plain = {"EXPLAIN SELECT 1"};
  EXPECT_EQ(explain_sql(Driver::MySQL, parse_server_flavor("8.0.36"), q), tree_and_table);
  EXPECT_EQ(explain_sql(Driver::MySQL, parse_server_flavor("8.0.16"), q), tree_and_table);
  EXPECT_EQ(explain_sql(Driver::MySQL, parse_server_flavor("9.1.0"), q), tree_and_table);
  EXPECT_EQ(explain_sql(Driver::MySQL, parse_server_flavor("8.0.15"), q), plain);
  EXPECT_EQ(explain_sql(Driver::MySQL, parse_server_flavor("5.7.44-log"), q), plain);
  // MariaDB has no tree form whatever its version number.
  EXPECT_EQ(explain_sql(Driver::MySQL, parse_server_flavor("10.11.6-MariaDB-0+deb12u1"), q), plain);
  EXPECT_EQ(explain_sql(Driver::MySQL, parse_server_flavor("5.5.5-11.4.2-MariaDB"), q), plain);
}

TEST(ExplainSql, OtherDialects) {
  const ServerFlavor any;
  EXPECT_EQ(explain_sql(Driver::SqlServer, any, "SELECT 1"),
            (Strings{"SET SHOWPLAN_TEXT ON", "SELECT 1", "SET SHOWPLAN_TEXT OFF"}));
  EXPECT_EQ(explain_sql(Driver::Postgres, any, "SELECT 1"), Strings{"EXPLAIN SELECT 1"});
}

// The chosen plan statements run on the real servers, and MariaDB refuses the
// tree form that MySQL 8 would get.
TEST(ExplainSqlLive, MariaDbRunsWhatItIsGiven) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
  auto parsed = parse_connection_url(url);
  ASSERT_TRUE(parsed) << parsed.error();
  const ConnectionConfig& cfg = parsed->config;
  std::unique_ptr<MYSQL, decltype(&mysql_close)> db(mysql_init(nullptr), &mysql_close);
  ASSERT_NE(
      mysql_real_connect(db.get(), cfg.host.c_str(), cfg.user.c_str(), parsed->password.c_str(),
                         cfg.database.c_str(), cfg.port, nullptr, 0),
      nullptr)
      << mysql_error(db.get());
  ASSERT_EQ(mysql_query(db.get(), "SELECT VERSION()"), 0) << mysql_error(db.get());
  MYSQL_RES* res = mysql_store_result(db.get());
  ASSERT_NE(res, nullptr);
  const std::string version = mysql_fetch_row(res)[0];
  mysql_free_result(res);
  const ServerFlavor flavor = parse_server_flavor(version);
  EXPECT_EQ(flavor.kind, FlavorKind::MariaDb) << version;

  const auto statements = explain_sql(Driver::MySQL, flavor, "SELECT 1 + 1");
  ASSERT_EQ(statements.size(), 1u);
  for (const std::string& s : statements) {
    ASSERT_EQ(mysql_query(db.get(), s.c_str()), 0) << s << ": " << mysql_error(db.get());
    MYSQL_RES* r = mysql_store_result(db.get());
    ASSERT_NE(r, nullptr) << s;
    EXPECT_GE(mysql_num_rows(r), 1u);
    mysql_free_result(r);
  }
  EXPECT_NE(mysql_query(db.get(), "EXPLAIN FORMAT=TREE SELECT 1 + 1"), 0);
}

TEST(ExplainSqlLive, PostgresRunsWhatItIsGiven) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  auto parsed = parse_connection_url(url);
  ASSERT_TRUE(parsed) << parsed.error();
  const ConnectionConfig& cfg = parsed->config;
  const std::string port = std::to_string(cfg.port);
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* values[] = {cfg.host.c_str(),         port.c_str(),         cfg.user.c_str(),
                          parsed->password.c_str(), cfg.database.c_str(), nullptr};
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdbParams(keys, values, 0), &PQfinish);
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  const ServerFlavor flavor = parse_server_flavor(std::string("PostgreSQL ") +
                                                  PQparameterStatus(conn.get(), "server_version"));
  EXPECT_EQ(flavor.kind, FlavorKind::Postgres);
  EXPECT_GE(flavor.major, 10u);
  for (const std::string& s : explain_sql(Driver::Postgres, flavor, "SELECT 1 + 1")) {
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn.get(), s.c_str()), &PQclear);
    ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << s << ": " << PQerrorMessage(conn.get());
    EXPECT_GE(PQntuples(r.get()), 1);
  }
}

}  // namespace
