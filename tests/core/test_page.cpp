/*
 * Checks the SELECT statements built for one page of a table, first as text and then by running
 * them. The text test compares table_page_sql and table_filter_sql with exact statements for
 * MySQL, SQL Server and PostgreSQL. The live tests create a small table on PostgreSQL and on
 * MySQL, run the same list of requests on both, and compare the ids that come back, so filters,
 * sort and paging have to mean the same on each server.
 */
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <unistd.h>

#include "core/page.h"
#include "core/url.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::sql;

TEST(TablePageSql, Table) {
  TablePageSpec bare;
  TablePageSpec full;
  // The leading bool switches a filter on. The second one is off, so "ignored" must not appear in
  // any of the statements below.
  full.filters = {{true, "name", FilterOp::Eq, "O'Brien"},
                  {false, "ignored", FilterOp::Eq, "1"},
                  {true, "age", FilterOp::Greater, "30"}};
  // Free text is trimmed and put in parentheses when it joins the other filters; otherwise an OR
  // inside it would split the AND chain.
  full.where_text = "  id < 10 \n";
  // The column name holds a quoting character of each dialect. Only the one that closes the
  // identifier in the dialect at hand is doubled: the backtick for MySQL, ] for SQL Server, the
  // double quote for PostgreSQL.
  full.sort = {{"na`me]\"", true}, {"id", false}};
  full.limit = 50;
  full.offset = 100;
  TablePageSpec first_page;
  first_page.limit = 50;
  TablePageSpec sorted_page = first_page;
  sorted_page.sort = {{"id", true}};
  TablePageSpec blank_where;
  blank_where.where_text = " \t ";
  TablePageSpec offset_only;
  offset_only.offset = 20;  // no limit: no paging clause at all

  struct Case {
    // The request is held by reference, so the specs above have to outlive the cases vector.
    const TablePageSpec& request;
    Driver dialect;
    TableRef table;
    std::string sql;
  };
  // An empty schema becomes dbo on SQL Server and public on PostgreSQL, and the PostgreSQL
  // statement leaves the database out. SQL Server accepts OFFSET and FETCH only after an ORDER BY,
  // so an unsorted page gets ORDER BY (SELECT NULL), and its text values carry the N prefix.
  const std::vector<Case> cases = {
      {bare, Driver::MySQL, {"shop", "", "orders"}, "SELECT * FROM `shop`.`orders`"},
      {bare, Driver::MySQL, {"", "", "orders"}, "SELECT * FROM `orders`"},
      {bare,
       Driver::SqlServer,
       {"shop", "sales", "orders"},
       "SELECT * FROM [shop].[sales].[orders]"},
      {bare, Driver::SqlServer, {"", "", "orders"}, "SELECT * FROM [dbo].[orders]"},
      {bare, Driver::Postgres, {"shop", "", "orders"}, "SELECT * FROM \"public\".\"orders\""},
      {blank_where, Driver::Postgres, {"", "", "t"}, "SELECT * FROM \"public\".\"t\""},
      {offset_only, Driver::MySQL, {"", "", "t"}, "SELECT * FROM `t`"},
      {first_page, Driver::MySQL, {"d", "", "t"}, "SELECT * FROM `d`.`t` LIMIT 50"},
      {first_page, Driver::Postgres, {"", "s", "t"}, "SELECT * FROM \"s\".\"t\" LIMIT 50"},
      {first_page,
       Driver::SqlServer,
       {"d", "", "t"},
       "SELECT * FROM [d].[dbo].[t] ORDER BY (SELECT NULL) OFFSET 0 ROWS FETCH NEXT 50 ROWS ONLY"},
      {sorted_page,
       Driver::SqlServer,
       {"d", "", "t"},
       "SELECT * FROM [d].[dbo].[t] ORDER BY [id] ASC OFFSET 0 ROWS FETCH NEXT 50 ROWS ONLY"},
      {full,
       Driver::MySQL,
       {"shop", "", "sales.orders"},
       "SELECT * FROM `shop`.`sales.orders` WHERE `name` = 'O''Brien' AND `age` > '30' AND (id < "
       "10) ORDER BY `na``me]\"` ASC, `id` DESC LIMIT 50 OFFSET 100"},
      {full,
       Driver::SqlServer,
       {"shop", "sales", "orders"},
       "SELECT * FROM [shop].[sales].[orders] WHERE [name] = N'O''Brien' AND [age] > N'30' AND (id "
       "< 10) ORDER BY [na`me]]\"] ASC, [id] DESC OFFSET 100 ROWS FETCH NEXT 50 ROWS ONLY"},
      {full,
       Driver::Postgres,
       {"shop", "sales", "orders"},
       "SELECT * FROM \"sales\".\"orders\" WHERE \"name\" = 'O''Brien' AND \"age\" > '30' AND (id "
       "< "
       "10) ORDER BY \"na`me]\"\"\" ASC, \"id\" DESC LIMIT 50 OFFSET 100"},
      // The parts as they stand: a dot, a quote, a space or upper case
      // inside one is that part's own.
      {bare, Driver::Postgres, {"", "public", "my.t"}, "SELECT * FROM \"public\".\"my.t\""},
      {bare, Driver::Postgres, {"", "Public", "a\"b c"}, "SELECT * FROM \"Public\".\"a\"\"b c\""},
      {bare, Driver::MySQL, {"my.db", "", "x`y.z"}, "SELECT * FROM `my.db`.`x``y.z`"},
      {bare, Driver::SqlServer, {"d", "s.t", "a]b"}, "SELECT * FROM [d].[s.t].[a]]b]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table_page_sql(c.request, c.dialect, c.table), c.sql);
  }
  // Without any condition the result is nullopt rather than an empty string, and a filter text of
  // only blanks counts as no condition.
  EXPECT_EQ(table_filter_sql(bare, Driver::MySQL), std::nullopt);
  EXPECT_EQ(table_filter_sql(blank_where, Driver::MySQL), std::nullopt);
  EXPECT_EQ(table_filter_sql(full, Driver::MySQL),
            "`name` = 'O''Brien' AND `age` > '30' AND (id < 10)");
}

// The page queries run for real: filters, sort and paging give the rows
// they should.
namespace {

struct PageCase {
  TablePageSpec request;
  std::vector<std::string> ids;  // the "id" column of the rows, in order
};

// Each expected list follows from kRows. Offset 2 and limit 3 over ascending ids give 3, 4, 5.
std::vector<PageCase> live_cases() {
  std::vector<PageCase> cases;
  TablePageSpec s;
  s.sort = {{"id", true}};
  s.limit = 3;
  s.offset = 2;
  cases.push_back({s, {"3", "4", "5"}});
  s = {};
  s.filters = {{true, "name", FilterOp::Contains, "50%"}};
  s.sort = {{"id", false}};
  cases.push_back({s, {"7"}});
  s = {};
  // O'Brien is in rows 3 and 9 and note is NULL in rows 4 and 9, so only 9 meets both. With a
  // single row left, the case needs no sort.
  s.filters = {{true, "name", FilterOp::Eq, "O'Brien"}, {true, "note", FilterOp::IsNull, ""}};
  s.where_text = " id > 1 ";
  cases.push_back({s, {"9"}});
  s = {};
  // Group 3 comes first with 8, 9 and 10, then group 2 starts at id 5, and the limit of 4 stops
  // there. The second sort key is what makes the order within a group certain.
  s.sort = {{"grp", false}, {"id", true}};
  s.limit = 4;
  cases.push_back({s, {"8", "9", "10", "5"}});
  return cases;
}

// The values follow the column order of the CREATE TABLE statements in both live tests: id, name,
// grp, note.
constexpr const char* kRows =
    "(1,'a',1,'x'),(2,'b',1,'y'),(3,'O''Brien',1,'z'),(4,'d',1,NULL),(5,'e',2,'n'),"
    "(6,'f',2,'m'),(7,'up 50% off',2,'k'),(8,'h',3,'j'),(9,'O''Brien',3,NULL),(10,'j',3,'i')";

// The process id keeps test processes that run at the same time on one server from using the same
// table. The name is the same on each call, so create, query and drop agree.
std::string table_name() { return "quarn_page_" + std::to_string(::getpid()); }

}  // namespace

TEST(TablePageSqlLive, Postgres) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  auto parsed = parse_connection_url(url);
  ASSERT_TRUE(parsed.ok());
  const auto& c = parsed->config;
  // libpq reads the two arrays in parallel up to the null key, so both need the same order. It
  // wants the port as text, and that string has to live until the call returns.
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  std::string port = std::to_string(c.port);
  const char* values[] = {c.host.c_str(),           port.c_str(),       c.user.c_str(),
                          parsed->password.c_str(), c.database.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  // The result is handed to the caller, who has to release it with PQclear even for statements
  // that return no rows.
  auto exec = [&](const std::string& sql) {
    PGresult* r = PQexec(conn, sql.c_str());
    EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
        << sql << ": " << PQresultErrorMessage(r);
    return r;
  };
  std::string t = table_name();
  PQclear(exec("CREATE TABLE \"" + t + "\" (id int, name text, grp int, note text)"));
  PQclear(exec("INSERT INTO \"" + t + "\" VALUES " + kRows));
  for (const auto& pc : live_cases()) {
    std::string sql = table_page_sql(pc.request, Driver::Postgres, {c.database, "public", t});
    PGresult* r = exec(sql);
    std::vector<std::string> ids;
    // Column 0 is id because the statement selects * and id is the first column of the table.
    for (int i = 0; i < PQntuples(r); ++i) ids.push_back(PQgetvalue(r, i, 0));
    EXPECT_EQ(ids, pc.ids) << sql;
    PQclear(r);
  }
  PQclear(exec("DROP TABLE \"" + t + "\""));
  PQfinish(conn);
}

TEST(TablePageSqlLive, Mysql) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
  auto parsed = parse_connection_url(url);
  ASSERT_TRUE(parsed.ok());
  const auto& c = parsed->config;
  MYSQL* m = mysql_init(nullptr);
  ASSERT_NE(mysql_real_connect(m, c.host.c_str(), c.user.c_str(), parsed->password.c_str(),
                               c.database.c_str(), c.port, nullptr, 0),
            nullptr)
      << mysql_error(m);
  // mysql_store_result returns null for a statement without a result set, so CREATE, INSERT and
  // DROP leave nothing to free. The result of a SELECT must be freed by the caller.
  auto exec = [&](const std::string& sql) {
    EXPECT_EQ(mysql_query(m, sql.c_str()), 0) << sql << ": " << mysql_error(m);
    return mysql_store_result(m);
  };
  std::string t = table_name();
  exec("CREATE TABLE `" + t + "` (id int, name text, grp int, note text)");
  exec("INSERT INTO `" + t + "` VALUES " + kRows);
  for (const auto& pc : live_cases()) {
    // In MySQL the database qualifies the table, so it goes into the first part and the schema
    // stays empty.
    std::string sql = table_page_sql(pc.request, Driver::MySQL, {c.database, "", t});
    MYSQL_RES* res = exec(sql);
    ASSERT_NE(res, nullptr);
    std::vector<std::string> ids;
    while (MYSQL_ROW row = mysql_fetch_row(res)) ids.push_back(row[0]);
    EXPECT_EQ(ids, pc.ids) << sql;
    mysql_free_result(res);
  }
  exec("DROP TABLE `" + t + "`");
  mysql_close(m);
}
