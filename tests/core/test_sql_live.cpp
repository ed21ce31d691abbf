// The SQL these services write, run for real on the test servers.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/sql/dump_text.h"
#include "core/sql/filter.h"
#include "core/sql/limit.h"
#include "core/sql/quote.h"
#include "core/sql/row_change.h"
#include "support/test_support.h"

namespace {

using namespace quarn::core;
using namespace quarn::core::sql;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

// The process id and random number keep runs that share a server from colliding: stem "big" in
// process 4321 may give quarn_big_4321_77. The stems used here are lower case, so the name means
// the same table on PostgreSQL whether spliced in bare or quoted by the helpers under test.
std::string unique_name(const char* stem) {
  std::random_device rd;
  return std::string("quarn_") + stem + "_" + std::to_string(getpid()) + "_" +
         std::to_string(rd() % 1000000);
}

// ---- PostgreSQL --------------------------------------------------------------

class Pg {
 public:
  // A failed connection does not throw; it shows up in ok(), and error() then reads the reason
  // from the same handle.
  explicit Pg(const std::string& url) : conn_(PQconnectdb(url.c_str())) {}
  ~Pg() { PQfinish(conn_); }
  // The destructor finishes the connection, so a copy would finish it twice.
  Pg(const Pg&) = delete;
  Pg& operator=(const Pg&) = delete;

  bool ok() const { return PQstatus(conn_) == CONNECTION_OK; }
  std::string error() const { return PQerrorMessage(conn_); }

  // Runs one statement; gives the affected-row count, or the error text.
  struct Result {
    bool ok = false;
    std::string error;
    long affected = 0;
    // A nullopt cell is SQL NULL, kept apart from an empty string; the literal and filter tests
    // depend on that difference.
    Rows rows;
  };
  Result run(const std::string& sql) {
    Result r;
    // PQexec accepts several statements in one string and returns the last result, so the dump
    // test can send a whole header in one call.
    PGresult* res = PQexec(conn_, sql.c_str());
    const ExecStatusType st = PQresultStatus(res);
    // COMMAND_OK covers statements without rows, TUPLES_OK those that return a row set, even an
    // empty one.
    r.ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    if (!r.ok) r.error = PQresultErrorMessage(res);
    const char* tuples = PQcmdTuples(res);
    // libpq gives an empty string for statements such as CREATE TABLE, which becomes 0 here. For a
    // SELECT it reports the number of rows read, whereas the MariaDB class leaves the count at 0.
    r.affected = (tuples != nullptr && *tuples != '\0') ? std::atol(tuples) : 0;
    for (int i = 0; st == PGRES_TUPLES_OK && i < PQntuples(res); ++i) {
      std::vector<std::optional<std::string>> row;
      for (int j = 0; j < PQnfields(res); ++j) {
        // PQgetvalue returns an empty string for NULL too, so the null flag has to be asked first.
        if (PQgetisnull(res, i, j)) {
          row.emplace_back(std::nullopt);
        } else {
          // The value points into res, so it is copied before PQclear frees it.
          row.emplace_back(std::string(PQgetvalue(res, i, j), PQgetlength(res, i, j)));
        }
      }
      r.rows.push_back(std::move(row));
    }
    PQclear(res);
    return r;
  }

 private:
  PGconn* conn_;
};

// ---- MariaDB -----------------------------------------------------------------

struct MyUrl {
  std::string user, password, host, database;
  // Stays in force when the URL names no port.
  unsigned port = 3306;
};

MyUrl parse_mysql_url(const std::string& url) {
  MyUrl u;
  std::string rest = url.substr(url.find("://") + 3);
  // The last '@' ends the credentials, so a password may itself contain one: in bob:p@ss@db the
  // host is db.
  const std::size_t at = rest.rfind('@');
  const std::string cred = rest.substr(0, at);
  rest = rest.substr(at + 1);
  // The first colon splits user from password, so further colons belong to the password.
  const std::size_t colon = cred.find(':');
  u.user = cred.substr(0, colon);
  if (colon != std::string::npos) u.password = cred.substr(colon + 1);
  const std::size_t slash = rest.find('/');
  std::string hostport = rest.substr(0, slash);
  if (slash != std::string::npos) u.database = rest.substr(slash + 1);
  // Connection options after '?' are not part of the database name.
  const std::size_t q = u.database.find('?');
  if (q != std::string::npos) u.database.resize(q);
  const std::size_t pc = hostport.rfind(':');
  u.host = hostport.substr(0, pc);
  // stoul throws when the text after the colon does not start with a number, which ends the test
  // with that exception.
  if (pc != std::string::npos) u.port = static_cast<unsigned>(std::stoul(hostport.substr(pc + 1)));
  return u;
}

class My {
 public:
  explicit My(const std::string& url) : conn_(mysql_init(nullptr)) {
    const MyUrl u = parse_mysql_url(url);
    // Has to come before the connect call, which applies it. The test values are UTF-8, and the
    // server must read the bytes of '€' as such.
    mysql_options(conn_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // On failure the handle from mysql_init stays usable, so error() can still report why, and the
    // destructor still has to close it.
    ok_ = mysql_real_connect(conn_, u.host.c_str(), u.user.c_str(), u.password.c_str(),
                             u.database.c_str(), u.port, nullptr, 0) != nullptr;
    database_ = u.database;
  }
  ~My() { mysql_close(conn_); }
  My(const My&) = delete;
  My& operator=(const My&) = delete;

  bool ok() const { return ok_; }
  std::string error() { return mysql_error(conn_); }
  const std::string& database() const { return database_; }

  // Has the same fields as the PostgreSQL result, which lets the check templates below run on
  // either connection.
  struct Result {
    bool ok = false;
    std::string error;
    long affected = 0;
    Rows rows;
  };
  Result run(const std::string& sql) {
    Result r;
    // The length is passed along, so the text need not end at a NUL. The connection was opened
    // without the multi-statement flag, so each call carries one statement.
    if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) {
      r.error = mysql_error(conn_);
      return r;
    }
    r.ok = true;
    MYSQL_RES* res = mysql_store_result(conn_);
    if (res == nullptr) {
      // Without the found-rows flag the count for an UPDATE is rows really changed, not rows
      // matched: setting a value that is already there counts 0.
      r.affected = static_cast<long>(mysql_affected_rows(conn_));
      return r;
    }
    const unsigned n = mysql_num_fields(res);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      // The lengths belong to the row just fetched, so they are asked for again on every pass.
      // They are needed because a value may hold a NUL byte, as one of the literal tests does.
      const unsigned long* len = mysql_fetch_lengths(res);
      std::vector<std::optional<std::string>> out;
      for (unsigned j = 0; j < n; ++j) {
        if (row[j] == nullptr) {
          out.emplace_back(std::nullopt);
        } else {
          out.emplace_back(std::string(row[j], len[j]));
        }
      }
      r.rows.push_back(std::move(out));
    }
    mysql_free_result(res);
    return r;
  }

 private:
  MYSQL* conn_;
  bool ok_ = false;
  std::string database_;
};

// Drops the test's own table whatever happens to the test.
template <class Conn>
struct DropAfter {
  // Held by reference, so the guard must be destroyed before the connection closes. Declaring it
  // after the connection ensures that, since locals are destroyed in reverse order. A failed
  // ASSERT returns from the function, which runs this destructor as well.
  Conn& conn;
  std::string statement;
  ~DropAfter() { conn.run(statement); }
};

// A macro because ASSERT_TRUE must return from the test itself, and because the connection has to
// live in the test's scope. The last line has no semicolon; the caller supplies it. The fixed name
// pg_url_ allows one use per scope.
#define PG_CONNECT(pg)                                    \
  QUARN_REQUIRE_SERVER_URL(pg_url_, "QUARN_TEST_PG_URL"); \
  Pg pg(pg_url_);                                         \
  ASSERT_TRUE(pg.ok()) << pg.error()

#define MY_CONNECT(my)                                       \
  QUARN_REQUIRE_SERVER_URL(my_url_, "QUARN_TEST_MYSQL_URL"); \
  My my(my_url_);                                            \
  ASSERT_TRUE(my.ok()) << my.error()

// ---- row cap -----------------------------------------------------------------

template <class Conn>
void check_row_cap(Conn& db, Driver dialect, const std::string& table) {
  // The guard comes after this assertion, so nothing is dropped when the table was never created.
  ASSERT_TRUE(db.run("CREATE TABLE " + table + " (id INT)").ok);
  DropAfter<Conn> drop{db, "DROP TABLE " + table};
  std::string insert = "INSERT INTO " + table + " (id) VALUES ";
  // Builds (0),(1) and so on up to (149) as one INSERT. 150 rows are more than the cap of 100, so
  // a missing cap shows in the row count.
  for (int i = 0; i < 150; ++i) insert += (i ? ",(" : "(") + std::to_string(i) + ")";
  ASSERT_TRUE(db.run(insert).ok);

  // The semicolon and the spaces after it have to go before LIMIT is added, or LIMIT would land
  // behind the end of the statement.
  const std::string statement = "SELECT * FROM " + table + ";  ";
  const std::optional<std::string> capped = apply_row_limit(statement, 100, dialect);
  ASSERT_EQ(capped, "SELECT * FROM " + table + "\nLIMIT 100");
  auto r = db.run(*capped);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.rows.size(), 100u);

  // Statements with their own limit or lock are left alone and still run.
  const std::string locking = "SELECT * FROM " + table + " FOR UPDATE";
  // nullopt means there is no rewritten statement, so the original is what gets run, and all 150
  // rows come back.
  EXPECT_EQ(apply_row_limit(locking, 100, dialect), std::nullopt);
  r = db.run(locking);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.rows.size(), 150u);
  const std::string limited = "SELECT * FROM " + table + " ORDER BY id LIMIT 5";
  EXPECT_EQ(apply_row_limit(limited, 100, dialect), std::nullopt);
  r = db.run(limited);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.rows.size(), 5u);

  // A limit inside a subquery does not block the cap of the outer SELECT.
  const std::string nested = "SELECT * FROM (SELECT * FROM " + table + " LIMIT 120) s -- tail";
  const std::optional<std::string> nested_capped = apply_row_limit(nested, 100, dialect);
  // Stops the test before the dereference below if no capped text was produced.
  ASSERT_TRUE(nested_capped);
  r = db.run(*nested_capped);
  ASSERT_TRUE(r.ok) << r.error;
  // The three sizes tell the cases apart: 150 rows in the table, 120 out of the subquery, 100
  // after the outer cap. The trailing comment matters too: a LIMIT added on its line would be
  // swallowed, and 120 rows would come back.
  EXPECT_EQ(r.rows.size(), 100u);
}

TEST(LiveRowCap, Postgres) {
  PG_CONNECT(pg);
  check_row_cap(pg, Driver::Postgres, unique_name("big"));
}

TEST(LiveRowCap, MariaDb) {
  MY_CONNECT(my);
  check_row_cap(my, Driver::MySQL, unique_name("big"));
}

// ---- literals ----------------------------------------------------------------

std::vector<std::string> literal_values() {
  // Shared by both servers, so it has no NUL byte, which PostgreSQL text cannot hold. Every value
  // must stay distinct under the server's own comparison, since the lookup in check_literals
  // expects exactly one row for each; MariaDB's default collations ignore letter case.
  return {"it's",
          "back\\slash",
          "line\nfeed",
          "carriage\rreturn",
          "ctrl\x1aZ",
          "naïve €",
          "all: it's \\ \n \r \x1a naïve € \\'",
          "\\",
          "'",
          "",
          "42",
          "tab\t\"dq\"`bt`"};
}

// Sends each value out as a literal, reads it back byte for byte, then uses the same literal in a
// WHERE clause. The key k is the index in values, so the ordered result lines up with the list.
template <class Conn>
void check_literals(Conn& db, Driver dialect, const std::string& table,
                    const std::string& text_type, std::vector<std::string> values) {
  ASSERT_TRUE(db.run("CREATE TABLE " + table + " (k INT, v " + text_type + ")").ok);
  DropAfter<Conn> drop{db, "DROP TABLE " + table};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto r = db.run("INSERT INTO " + table + " (k, v) VALUES (" +
                          sql_literal(dialect, std::to_string(i)) + ", " +
                          sql_literal(dialect, values[i]) + ")");
    ASSERT_TRUE(r.ok) << r.error;
  }
  // 999 is larger than any index used, so ORDER BY k puts the NULL row last, where r.rows.back()
  // looks for it.
  ASSERT_TRUE(db.run("INSERT INTO " + table + " (k, v) VALUES ('999', " +
                     sql_literal(dialect, std::nullopt) + ")")
                  .ok);
  const auto r = db.run("SELECT k, v FROM " + table + " ORDER BY k");
  ASSERT_TRUE(r.ok) << r.error;
  // Guards the indexing below; the extra row is the NULL one.
  ASSERT_EQ(r.rows.size(), values.size() + 1);
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(r.rows[i][1], values[i]) << "value " << i;
  }
  EXPECT_EQ(r.rows.back()[1], std::nullopt);
  // The literal also finds the row again in a condition.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto hit =
        db.run("SELECT k FROM " + table + " WHERE v = " + sql_literal(dialect, values[i]));
    ASSERT_TRUE(hit.ok) << hit.error;
    // The NULL row never matches, because comparing NULL with '=' is not true. The empty string
    // therefore finds just its own row.
    EXPECT_EQ(hit.rows.size(), 1u) << "value " << i;
  }
}

TEST(LiveLiterals, Postgres) {
  PG_CONNECT(pg);
  // The literals are UTF-8 bytes. If the session assumed another client encoding, the server would
  // convert them and the comparison would fail.
  ASSERT_TRUE(pg.run("SET client_encoding = 'UTF8'").ok);
  check_literals(pg, Driver::Postgres, unique_name("lit"), "TEXT", literal_values());
}

TEST(LiveLiterals, MariaDb) {
  MY_CONNECT(my);
  std::vector<std::string> values = literal_values();
  // The explicit length of 8 keeps the bytes after the NUL; built from the pointer alone, the
  // string would end at "nul".
  values.push_back(std::string("nul\0byte", 8));
  // The column states its character set so that the result does not depend on the default of the
  // test database.
  check_literals(my, Driver::MySQL, unique_name("lit"), "TEXT CHARACTER SET utf8mb4", values);
}

// ---- filters -----------------------------------------------------------------

template <class Conn>
void check_filters(Conn& db, Driver dialect, const std::string& table) {
  ASSERT_TRUE(db.run("CREATE TABLE " + table + " (id INT, name VARCHAR(40))").ok);
  DropAfter<Conn> drop{db, "DROP TABLE " + table};
  // The position in this list is the row's id, and the expected lists below name those ids: 9 is
  // the empty string and 10 is NULL. Add new names at the end, and check each expectation, since
  // the negative filter may match them too.
  const std::vector<std::optional<std::string>> names = {
      "50%", "500", "50", "a50%b", "5%0", "x_y", "xay", "back\\slash", "backslash", "", {}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(db.run("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", " +
                       sql_literal(dialect, names[i]) + ")")
                    .ok);
  }
  // Turns one filter into a condition, runs it and gives the matching ids as text. It uses EXPECT
  // because ASSERT cannot return from a lambda that yields a value.
  auto ids = [&](FilterOp op, const std::string& value, const char* column = "name") {
    const std::optional<std::string> cond =
        filter_condition_sql(FilterCondition{true, column, op, value}, dialect);
    EXPECT_TRUE(cond);
    // When no condition was made, 1=0 keeps the statement valid and selects nothing, so the
    // failure stays readable.
    const auto r =
        db.run("SELECT id FROM " + table + " WHERE " + cond.value_or("1=0") + " ORDER BY id");
    EXPECT_TRUE(r.ok) << r.error;
    std::vector<std::string> out;
    for (const auto& row : r.rows) out.push_back(*row[0]);
    return out;
  };
  using V = std::vector<std::string>;
  // The percent sign must count as text. As a wildcard it would also let in "500" and "50", ids 1
  // and 2.
  EXPECT_EQ(ids(FilterOp::Contains, "50%"), (V{"0", "3"}));
  // Id 10 is absent because NULL NOT LIKE anything is NULL, not true.
  EXPECT_EQ(ids(FilterOp::NotContains, "50%"), (V{"1", "2", "4", "5", "6", "7", "8", "9"}));
  // An unescaped underscore would match "xay", id 6, as well.
  EXPECT_EQ(ids(FilterOp::Contains, "x_y"), (V{"5"}));
  // The C++ text is k\s, so it finds back\slash and not backslash.
  EXPECT_EQ(ids(FilterOp::Contains, "k\\s"), (V{"7"}));
  EXPECT_EQ(ids(FilterOp::StartsWith, "50"), (V{"0", "1", "2"}));
  EXPECT_EQ(ids(FilterOp::EndsWith, "%b"), (V{"3"}));
  // Blanks around entries are dropped, and the trailing comma leaves an empty entry, which matches
  // the empty name of id 9.
  EXPECT_EQ(ids(FilterOp::In, "50, 500,"), (V{"1", "2", "9"}));
  EXPECT_EQ(ids(FilterOp::IsEmpty, ""), (V{"9", "10"}));
  // Bounds are string literals; the server converts them to the column's type.
  EXPECT_EQ(ids(FilterOp::Between, "2 and 4", "id"), (V{"2", "3", "4"}));
  // Shows that the comparison is numeric: as text, "10" sorts before "9" and would be missing.
  EXPECT_EQ(ids(FilterOp::GreaterEq, "9", "id"), (V{"9", "10"}));
}

TEST(LiveFilters, Postgres) {
  PG_CONNECT(pg);
  check_filters(pg, Driver::Postgres, unique_name("flt"));
}

TEST(LiveFilters, MariaDb) {
  MY_CONNECT(my);
  check_filters(my, Driver::MySQL, unique_name("flt"));
}

// ---- row changes -------------------------------------------------------------

TEST(LiveRowChange, PartitionedTableTouchesOneRow) {
  PG_CONNECT(pg);
  const std::string table = unique_name("part");
  ASSERT_TRUE(
      pg.run("CREATE TABLE " + table + " (id INT, region TEXT, n TEXT) PARTITION BY LIST (region)")
          .ok);
  // Dropping the parent also drops its partitions, so this one guard covers the _a and _b tables
  // created next.
  DropAfter<Pg> drop{pg, "DROP TABLE " + table};
  ASSERT_TRUE(
      pg.run("CREATE TABLE " + table + "_a PARTITION OF " + table + " FOR VALUES IN ('a')").ok);
  ASSERT_TRUE(
      pg.run("CREATE TABLE " + table + "_b PARTITION OF " + table + " FOR VALUES IN ('b')").ok);
  // The first row of each partition sits at the same ctid (0,1).
  ASSERT_TRUE(pg.run("INSERT INTO " + table + " VALUES (1, 'a', 'old'), (2, 'b', 'old')").ok);
  const auto ctids = pg.run("SELECT DISTINCT ctid FROM " + table);
  ASSERT_EQ(ctids.rows.size(), 1u) << "fixture: both rows must share one ctid";

  // What matching by ctid alone would do: one row in every partition.
  const std::string ref = quote_table_ref(Driver::Postgres, "", table);
  // The subquery picks one ctid, but the outer scan covers both partitions and finds a row at that
  // position in each, hence 2.
  const auto naive = pg.run("SELECT count(*) FROM " + ref + " WHERE ctid = (SELECT ctid FROM " +
                            ref + " WHERE \"id\" = '1' LIMIT 1)");
  ASSERT_EQ(naive.rows.at(0).at(0), "2");

  // The first list finds the row, the second holds the new values. The database name given here
  // and the empty one in the delete below both reach the same table.
  const std::string update = row_change_sql(Driver::Postgres, "quarn_test", table,
                                            RowChange::update({{"id", "1"}}, {{"n", "new"}}));
  auto r = pg.run(update);
  ASSERT_TRUE(r.ok) << r.error;
  // A count of 2 would mean the statement had also hit the row at the same position in the other
  // partition.
  EXPECT_EQ(r.affected, 1);
  r = pg.run("SELECT id, n FROM " + table + " ORDER BY id");
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0][1], "new");
  EXPECT_EQ(r.rows[1][1], "old");

  r = pg.run(row_change_sql(Driver::Postgres, "", table, RowChange::remove({{"id", "2"}})));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.affected, 1);
  r = pg.run("SELECT id FROM " + table);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], "1");
}

// Starts with two equal rows (1, NULL) and one (2, 'x'), and then each step depends on the one
// before it.
template <class Conn>
void check_row_changes(Conn& db, Driver dialect, const std::string& database,
                       const std::string& table) {
  ASSERT_TRUE(db.run("CREATE TABLE " + table + " (id INT, n VARCHAR(20) DEFAULT 'dflt')").ok);
  DropAfter<Conn> drop{db, "DROP TABLE " + table};
  ASSERT_TRUE(db.run("INSERT INTO " + table + " VALUES (1, NULL), (1, NULL), (2, 'x')").ok);
  auto run = [&](const RowChange& c) {
    const auto r = db.run(row_change_sql(dialect, database, table, c));
    EXPECT_TRUE(r.ok) << r.error;
    return r.affected;
  };
  // Two identical rows with a NULL key column: exactly one changes.
  EXPECT_EQ(run(RowChange::update({{"id", "1"}, {"n", {}}}, {{"n", "it's"}})), 1);
  // The update left one row (1, NULL), and this removes it.
  EXPECT_EQ(run(RowChange::remove({{"id", "1"}, {"n", {}}})), 1);
  EXPECT_EQ(run(RowChange::insert({{"id", "3"}, {"n", {}}})), 1);
  // With no columns given, the row takes the column defaults: id is NULL and n is 'dflt'.
  EXPECT_EQ(run(RowChange::insert({})), 1);
  auto r = db.run("SELECT id, n FROM " + table);
  ASSERT_TRUE(r.ok) << r.error;
  // The query has no ORDER BY, so the rows are sorted here. nullopt sorts before any string, which
  // puts the defaults row first in the expected list.
  std::sort(r.rows.begin(), r.rows.end());
  const Rows expected = {{std::nullopt, "dflt"}, {"1", "it's"}, {"2", "x"}, {"3", std::nullopt}};
  EXPECT_EQ(r.rows, expected);
}

TEST(LiveRowChange, MariaDb) {
  MY_CONNECT(my);
  check_row_changes(my, Driver::MySQL, my.database(), unique_name("rc"));
}

TEST(LiveRowChange, Postgres) {
  PG_CONNECT(pg);
  check_row_changes(pg, Driver::Postgres, "", unique_name("rc"));
}

// ---- dump pieces -------------------------------------------------------------

TEST(LiveDump, PostgresDropLineKeepsOtherTablesViews) {
  PG_CONNECT(pg);
  const std::string table = unique_name("dmp");
  const std::string view = table + "_v";
  ASSERT_TRUE(pg.run("CREATE TABLE " + table + " (id INT)").ok);
  // IF EXISTS because the test normally drops the table itself; CASCADE because an early exit can
  // leave the view behind.
  DropAfter<Pg> drop{pg, "DROP TABLE IF EXISTS " + table + " CASCADE"};
  ASSERT_TRUE(pg.run("CREATE VIEW " + view + " AS SELECT id FROM " + table).ok);

  const std::string header = dump_header(Driver::Postgres, "quarn_test", "1 table");
  auto r = pg.run(header);
  ASSERT_TRUE(r.ok) << r.error;
  // Replaying the one-table dump refuses instead of taking the view along.
  r = pg.run(drop_object_sql(Driver::Postgres, table, false));
  EXPECT_FALSE(r.ok);
  // The view still answers, so the refused drop changed nothing.
  r = pg.run("SELECT count(*) FROM " + view);
  EXPECT_TRUE(r.ok) << r.error;
  r = pg.run(drop_object_sql(Driver::Postgres, view, true));
  EXPECT_TRUE(r.ok) << r.error;
  // The statement refused earlier now succeeds, which shows that the view was the only obstacle.
  r = pg.run(drop_object_sql(Driver::Postgres, table, false));
  EXPECT_TRUE(r.ok) << r.error;
}

TEST(LiveDump, MariaDbHeaderAndDropLinesRun) {
  MY_CONNECT(my);
  const std::string table = unique_name("dmp");
  ASSERT_TRUE(my.run("CREATE TABLE " + table + " (id INT)").ok);
  DropAfter<My> drop{my, "DROP TABLE IF EXISTS " + table};
  const std::string header = dump_header(Driver::MySQL, my.database(), "1 table");
  // Running starts at the first statement and skips whatever text the header has before it.
  std::size_t start = header.find("SET NAMES");
  ASSERT_NE(start, std::string::npos);
  while (start < header.size()) {
    const std::size_t end = header.find('\n', start);
    const std::string line = header.substr(start, end - start);
    // The server reports an empty statement as an error, so blank lines are not sent.
    if (!line.empty()) {
      const auto r = my.run(line);
      EXPECT_TRUE(r.ok) << line << ": " << r.error;
    }
    start = end + 1;
  }
  auto r = my.run(drop_object_sql(Driver::MySQL, table, false));
  EXPECT_TRUE(r.ok) << r.error;
  r = my.run("SHOW TABLES LIKE '" + table + "'");
  EXPECT_TRUE(r.rows.empty());
}

}  // namespace
