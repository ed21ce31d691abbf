/*
 * Checks the SQL formatter in two ways. Tables of input and expected text pin the layout, and what
 * the formatter has to leave alone, through one parameterized test. The server tests then run
 * statements before and after formatting on PostgreSQL and MariaDB and require the same answer,
 * which shows a change of meaning that a text comparison could miss. These need a server URL, and
 * statements with a parameter have it filled in after formatting.
 */
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/sql/format.h"
#include "core/sql/params.h"
#include "core/url.h"
#include "support/test_support.h"

namespace {

using quarn::core::Driver;
using namespace quarn::core::sql;

// `name` becomes part of the test's name, so it has to be unique within its suite and consist of
// letters, digits and underscores.
struct FormatCase {
  const char* name;
  Driver dialect;
  std::string in;
  std::string want;
};

// Test names and failure messages show the case by its name.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// Both tables of cases below run through this one fixture, each under its own suite prefix.
class FormatSql : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatSql, LaysOut) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(format_sql(c.in, c.dialect), c.want) << c.in;
}

// Keywords are put in upper case while names keep their spelling, as B and Orders show. In
// \"between 1 and 5 and b = 2\" the first AND belongs to BETWEEN and stays on the line; the second
// starts a new one. What counts as a keyword depends on the dialect and on what follows: ILIKE is
// raised for PostgreSQL but top is not, and left stays lower case in \"left outer x\", where no
// JOIN comes after. LEFT JOIN starts a line, LEFT OUTER JOIN stays on the FROM line.
INSTANTIATE_TEST_SUITE_P(
    Layout, FormatSql,
    ::testing::Values(
        FormatCase{"clauses", Driver::MySQL,
                   "select a, B from Orders where x = 1 and y = 2 and z = 3 group by a order by B",
                   "SELECT a, B\nFROM Orders\nWHERE x = 1\n  AND y = 2\n  AND z = 3\nGROUP BY "
                   "a\nORDER BY B"},
        FormatCase{"between", Driver::MySQL, "select * from t where a between 1 and 5 and b = 2",
                   "SELECT *\nFROM t\nWHERE a BETWEEN 1 AND 5\n  AND b = 2"},
        FormatCase{"subquery", Driver::Postgres, "select * from (select a from t where b = 1) x",
                   "SELECT *\nFROM (SELECT a\n  FROM t\n  WHERE b = 1) x"},
        FormatCase{"insert_values", Driver::MySQL, "insert into t (a, b) values (1, 2)",
                   "INSERT INTO t(a, b)\nVALUES (1, 2)"},
        FormatCase{"count", Driver::SqlServer, "select count(*) from t", "SELECT COUNT(*)\nFROM t"},
        FormatCase{"two_statements", Driver::MySQL, "select 1; select 2;",
                   "SELECT 1;\n\nSELECT 2;"},
        FormatCase{"quoted_kept", Driver::Postgres,
                   "select 'it''s; -- x', \"a b\", $$ x ; $$ from t",
                   "SELECT 'it''s; -- x', \"a b\", $$ x ; $$\nFROM t"},
        FormatCase{"quoted_names_with_dots", Driver::MySQL, "select `s`.`t`.* from `s`.t",
                   "SELECT `s`.`t`.*\nFROM `s`.t"},
        FormatCase{"bracket_names", Driver::SqlServer, "select [a b] from dbo.[t]",
                   "SELECT [a b]\nFROM dbo.[t]"},
        FormatCase{"line_comment", Driver::MySQL, "select 1 -- note\nfrom t",
                   "SELECT 1 -- note\nFROM t"},
        FormatCase{"hash_comment", Driver::MySQL, "select 1 # note\nfrom t",
                   "SELECT 1 # note\nFROM t"},
        FormatCase{"block_comment", Driver::Postgres, "select /* a  b */ 1", "SELECT /* a  b */ 1"},
        FormatCase{"left_outer_join", Driver::MySQL,
                   "select * from a left outer join b on a.id = b.id",
                   "SELECT *\nFROM a LEFT OUTER JOIN b\n  ON a.id = b.id"},
        FormatCase{"left_join", Driver::MySQL, "select * from a left join b on a.id = b.id",
                   "SELECT *\nFROM a\nLEFT JOIN b\n  ON a.id = b.id"},
        FormatCase{"left_outer_not_join", Driver::MySQL, "select left outer x",
                   "SELECT left OUTER x"},
        FormatCase{"other_scripts", Driver::MySQL, "select * from 订单 where 名称 = 'x'",
                   "SELECT *\nFROM 订单\nWHERE 名称 = 'x'"},
        FormatCase{"operators", Driver::MySQL, "select a<=b, c<>d, e||f",
                   "SELECT a <= b, c <> d, e || f"},
        FormatCase{"keywords_per_dialect", Driver::Postgres, "select ilike, top from t",
                   "SELECT ILIKE, top\nFROM t"},
        FormatCase{"temp_table_word", Driver::SqlServer, "select * from #tmp where @@rowcount > 0",
                   "SELECT *\nFROM #tmp\nWHERE @@ROWCOUNT > 0"},
        FormatCase{"or_indented", Driver::MySQL, "select * from t where a = 1 or b = 2",
                   "SELECT *\nFROM t\nWHERE a = 1\n  OR b = 2"},
        FormatCase{"update_set", Driver::MySQL, "update t set a = 1 where b = 2",
                   "UPDATE t\nSET a = 1\nWHERE b = 2"},
        FormatCase{"empty", Driver::MySQL, "  \n ", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// What the layout cannot read is written as it stands, so the result runs.
INSTANTIATE_TEST_SUITE_P(
    KeepsWhatItCannotParse, FormatSql,
    ::testing::Values(
        FormatCase{"casts", Driver::Postgres, "select x::int, (a+b)::numeric(10,2) from t",
                   "SELECT x::int, (a + b)::NUMERIC(10, 2)\nFROM t"},
        FormatCase{"parameters", Driver::MySQL, "select * from t where id = :id and n=:name",
                   "SELECT *\nFROM t\nWHERE id = :id\n  AND n = :name"},
        FormatCase{"json_arrows", Driver::MySQL, "select data->'$.a', data->>'$.b' from t",
                   "SELECT data -> '$.a', data ->> '$.b'\nFROM t"},
        FormatCase{"pg_json_operators", Driver::Postgres,
                   "select j->'a', j->>'b', j#>>'{a,b}', j @> '{}' from t",
                   "SELECT j -> 'a', j ->> 'b', j #>> '{a,b}', j @> '{}'\nFROM t"},
        FormatCase{"pg_at_and_hash_operators", Driver::Postgres, "select v@@q, 5#3, @-4",
                   "SELECT v @@ q, 5 # 3, @- 4"},
        FormatCase{"null_safe_equal", Driver::MySQL, "select a<=>b, a&&b",
                   "SELECT a <=> b, a && b"},
        FormatCase{"compound_assignment", Driver::SqlServer, "set @x+=1", "SET @x += 1"},
        FormatCase{"positional_parameter", Driver::Postgres, "select * from t where id=$1",
                   "SELECT *\nFROM t\nWHERE id = $1"},
        FormatCase{"string_prefixes", Driver::Postgres, "select E'a\\'b', x'1f', b'01'",
                   "SELECT E'a\\'b', x'1f', b'01'"},
        FormatCase{"national_string", Driver::SqlServer, "select N'x'", "SELECT N'x'"},
        FormatCase{"exponent", Driver::MySQL, "select 1e-5, 2.5E+3", "SELECT 1e-5, 2.5E+3"},
        FormatCase{"dollar_in_name", Driver::MySQL, "select a$b from t", "SELECT a$b\nFROM t"},
        FormatCase{"assignment", Driver::MySQL, "select @a:=1", "SELECT @a := 1"},
        FormatCase{"unicode_escape_string", Driver::Postgres,
                   "select U&'d\\0061t\\+000061', u&\"d!0061t\" UESCAPE '!' from t",
                   "SELECT U&'d\\0061t\\+000061', u&\"d!0061t\" UESCAPE '!'\nFROM t"},
        FormatCase{"delimiter_bodies_stay", Driver::MySQL,
                   "select 1 from t where a=1;\nDELIMITER $$\nCREATE PROCEDURE p()\nBEGIN\n"
                   "  select  1 ;\n\n  SELECT 2; -- x\nEND$$\n  delimiter ;\nselect 2",
                   "SELECT 1\nFROM t\nWHERE a = 1;\nDELIMITER $$\nCREATE PROCEDURE p()\nBEGIN\n"
                   "  select  1 ;\n\n  SELECT 2; -- x\nEND$$\n  delimiter ;\nSELECT 2"},
        FormatCase{"delimiter_body_at_the_end", Driver::MySQL,
                   "DELIMITER //\nCREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW\n"
                   "BEGIN SET NEW.a = 1; END//\n",
                   "DELIMITER //\nCREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW\n"
                   "BEGIN SET NEW.a = 1; END//\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Formatted statements give the same answers on the servers --------------

std::optional<std::string> pg_value(PGconn* c, const std::string& sql) {
  // Gives no value when the statement fails or returns anything but exactly one row, so a
  // statement meant for this helper must yield one row.
  PGresult* r = PQexec(c, sql.c_str());
  std::optional<std::string> out;
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && PQnfields(r) >= 1) {
    std::string row;
    // Each column is followed by a bar, so the first statement below gives 7|3x|5.00| and values
    // can't run together. PQgetvalue returns an empty string for a null, so the two look alike
    // here.
    for (int j = 0; j < PQnfields(r); ++j) row += std::string(PQgetvalue(r, 0, j)) + "|";
    out = row;
  }
  // The result has to be freed on the failure path too, which is why there is no early return
  // above.
  PQclear(r);
  return out;
}

// Every statement has to return a single row for pg_value. They gather spellings where a space
// added or lost could change the meaning: casts next to a parameter, JSON operators, string
// prefixes. In the one with a trailing note the line end has to survive, or the rest of the select
// would become part of the comment.
const std::vector<std::string> kPgStatements = {
    "select '{\"a\":{\"b\":7}}'::jsonb->'a'->>'b' as v, 3::text || 'x', (2+3)::numeric(10,2)",
    "select '{\"a\":{\"b\":7}}'::jsonb #>> '{a,b}', '{\"a\":1}'::jsonb @> '{}', 5 between 1 and 9",
    "select E'it\\'s', count(*) from (select 1 union all select 2) s where 1=1 and 2>=1",
    "select 1e-3::float8 * 1000, x'1f'::int, b'101'::int -- trailing note\n, 'a' ~~ 'a'",
    "select :id::int + 1 as next",
    "select to_tsvector('a b')@@to_tsquery('a'), 5#3, @ -4, |/16.0",
    "select U&'d\\0061t\\+000061' as u, U&'d!0061t' UESCAPE '!'",
};

TEST(FormatOnServers, PostgresAnswersStayTheSame) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  // PQfinish runs on every way out, a failed ASSERT included. A failed connect still gives an
  // object to ask for its status and message.
  const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(url.c_str()), &PQfinish);
  PGconn* c = conn.get();
  ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
  for (const std::string& sql : kPgStatements) {
    // The value is SQL text with its own quotes, so \":id::int + 1\" turns into \"'41'::int + 1\"
    // and gives 42. Statements without :id are unaffected.
    const std::vector<std::pair<std::string, std::string>> params = {{"id", "'41'"}};
    const std::string plain = substitute_parameters(sql, params, Driver::Postgres);
    // Formatting comes first, so the formatter sees :id itself and has to keep it whole, apart
    // from the :: cast that follows it.
    const std::string formatted =
        substitute_parameters(format_sql(sql, Driver::Postgres), params, Driver::Postgres);
    const auto want = pg_value(c, plain);
    // Without this a statement that fails in both forms would compare as equal, no value against
    // no value.
    ASSERT_TRUE(want) << plain << "\n" << PQerrorMessage(c);
    EXPECT_EQ(pg_value(c, formatted), want) << formatted << "\n" << PQerrorMessage(c);
  }
}

// Unlike pg_value this reads the first row and doesn't check that it is the only one. No value
// means an error, no result set or no row.
std::optional<std::string> my_value(MYSQL* c, const std::string& sql) {
  if (mysql_real_query(c, sql.data(), sql.size()) != 0) return std::nullopt;
  // Fetches the whole result to the client, so the connection is free for the next statement once
  // this one is released.
  MYSQL_RES* res = mysql_store_result(c);
  if (res == nullptr) return std::nullopt;
  std::optional<std::string> out;
  if (MYSQL_ROW row = mysql_fetch_row(res); row != nullptr) {
    std::string text;
    for (unsigned j = 0; j < mysql_num_fields(res); ++j) {
      // A null column comes as a null pointer, from which no string may be built, so it is written
      // out as NULL.
      text += std::string(row[j] != nullptr ? row[j] : "NULL") + "|";
    }
    out = text;
  }
  mysql_free_result(res);
  return out;
}

// The third statement gives ab|2|3|-1| and only does so if the line end after the # note is kept,
// since the -1 comes after it. Others hold operators that must not be pulled apart, such as <=>
// and :=, and a quoted name with a dollar sign.
const std::vector<std::string> kMyStatements = {
    "select null<=>null, 1&&0, 1e-2*100, x'41', N'x', `a$b`.c from (select 3 as c) `a$b`",
    "select @v:=4 as v, count(*) from (select 1 union all select 2) s where 1 between 0 and 2",
    "select concat('a', 'b'), 5 % 3, 7 div 2 # note\n, -1",
    "select :id + 1 as next",
};

TEST(FormatOnServers, MariaDbAnswersStayTheSame) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
  auto parsed = quarn::core::parse_connection_url(url);
  ASSERT_TRUE(parsed);
  // The handle exists before the connection does, so mysql_error can explain a failed connect, and
  // mysql_close frees it either way.
  const std::unique_ptr<MYSQL, decltype(&mysql_close)> conn(mysql_init(nullptr), &mysql_close);
  MYSQL* c = conn.get();
  const auto& cfg = parsed->config;
  ASSERT_NE(mysql_real_connect(c, cfg.host.c_str(), cfg.user.c_str(), parsed->password.c_str(),
                               cfg.database.c_str(), cfg.port, nullptr, 0),
            nullptr)
      << mysql_error(c);
  for (const std::string& sql : kMyStatements) {
    // MariaDB turns the string '41' into a number for the addition, so \":id + 1\" gives 42 here
    // without a cast.
    const std::vector<std::pair<std::string, std::string>> params = {{"id", "'41'"}};
    const std::string plain = substitute_parameters(sql, params, Driver::MySQL);
    const std::string formatted =
        substitute_parameters(format_sql(sql, Driver::MySQL), params, Driver::MySQL);
    // As in the PostgreSQL test, the plain statement has to succeed first, so that two failures
    // can't pass for the same answer.
    const auto want = my_value(c, plain);
    ASSERT_TRUE(want) << plain << "\n" << mysql_error(c);
    EXPECT_EQ(my_value(c, formatted), want) << formatted << "\n" << mysql_error(c);
  }
}

}  // namespace
