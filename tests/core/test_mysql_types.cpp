/*
 * Checks how MySQL column definitions become ResultColumn records and how MySQL cell values become
 * text. The first tests need no server: they pass hand-built definitions, values and MYSQL_TIME
 * structs straight to the driver functions. The live tests share a fixture that opens one
 * connection per test and fills a temporary table on it, so each query has to go through that same
 * connection. Cells are read there both by prepared statement and by plain query, and both ways
 * end in mysql_value_text, which is what makes them comparable cell by cell.
 */
#include <gtest/gtest.h>
#include <mysql.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/driver/mysql_types.h"
#include "core/url.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::driver;

namespace {

// ---------------------------------------------------------------------------
// Column definitions.

MysqlColumnDef def_of(uint8_t type, uint16_t charsetnr = 45, uint16_t flags = 0) {
  // The default charsetnr of 45 gives a character column. In the table below, code 253 is VARCHAR
  // with 45 but VARBINARY with 63, so a caller who wants a binary column has to pass 63.
  MysqlColumnDef d;
  d.type = type;
  d.charsetnr = charsetnr;
  d.flags = flags;
  return d;
}

// The name and kind depend on type code, character set and flags together. Code 254 shows all
// three at work: CHAR with character set 45, BINARY with 63, and ENUM with 63 once flag 0x100 is
// set.
TEST(MysqlColumnTypeName, TypeTable) {
  struct Case {
    uint8_t type;
    uint16_t charsetnr;
    uint16_t flags;
    const char* name;
    ColumnKind kind;
  };
  // Codes 20 and 200 at the end pin the fallback: a code without a name of its own is reported as
  // TEXT, and 200 stays TEXT even with character set 63.
  const Case cases[] = {
      {0, 63, 0, "DECIMAL", ColumnKind::Decimal},
      {246, 63, 0, "DECIMAL", ColumnKind::Decimal},
      {1, 63, 0, "TINYINT", ColumnKind::Integer},
      {2, 63, 0, "SMALLINT", ColumnKind::Integer},
      {3, 63, 0x20, "INT", ColumnKind::Integer},  // UNSIGNED is not shown
      {4, 63, 0, "FLOAT", ColumnKind::Float},
      {5, 63, 0, "DOUBLE", ColumnKind::Float},
      {6, 63, 0, "TEXT", ColumnKind::Text},  // NULL
      {7, 63, 0, "TIMESTAMP", ColumnKind::DateTime},
      {17, 63, 0, "TIMESTAMP", ColumnKind::DateTime},
      {8, 63, 0, "BIGINT", ColumnKind::Integer},
      {9, 63, 0, "MEDIUMINT", ColumnKind::Integer},
      {10, 63, 0, "DATE", ColumnKind::Date},
      {14, 63, 0, "DATE", ColumnKind::Date},
      {11, 63, 0, "TIME", ColumnKind::Time},
      {19, 63, 0, "TIME", ColumnKind::Time},
      {12, 63, 0, "DATETIME", ColumnKind::DateTime},
      {18, 63, 0, "DATETIME", ColumnKind::DateTime},
      {13, 63, 0, "YEAR", ColumnKind::Integer},
      {15, 45, 0, "VARCHAR", ColumnKind::Text},
      {15, 63, 0, "VARBINARY", ColumnKind::Binary},
      {253, 45, 0, "VARCHAR", ColumnKind::Text},
      {253, 63, 0, "VARBINARY", ColumnKind::Binary},
      {253, 63, 0x100, "ENUM", ColumnKind::Enum},
      {253, 45, 0x800, "SET", ColumnKind::Enum},
      {16, 63, 0, "BIT", ColumnKind::Bit},
      {242, 63, 0, "VECTOR", ColumnKind::Binary},
      {245, 45, 0, "JSON", ColumnKind::Json},
      {247, 45, 0, "ENUM", ColumnKind::Enum},
      {248, 45, 0, "SET", ColumnKind::Enum},
      {249, 63, 0, "BLOB", ColumnKind::Binary},
      {250, 63, 0, "BLOB", ColumnKind::Binary},
      {251, 63, 0, "BLOB", ColumnKind::Binary},
      {252, 63, 0, "BLOB", ColumnKind::Binary},
      {252, 45, 0, "TEXT", ColumnKind::Text},
      {251, 224, 0, "TEXT", ColumnKind::Text},
      {254, 45, 0, "CHAR", ColumnKind::Text},
      {254, 63, 0, "BINARY", ColumnKind::Binary},
      {254, 63, 0x100, "ENUM", ColumnKind::Enum},  // ENUM whatever the character set
      {254, 63, 0x800, "SET", ColumnKind::Enum},
      {254, 45, 0x900, "ENUM", ColumnKind::Enum},  // ENUM before SET
      {255, 63, 0, "GEOMETRY", ColumnKind::Spatial},
      {20, 45, 0, "TEXT", ColumnKind::Text},
      {200, 63, 0, "TEXT", ColumnKind::Text},
  };
  for (const auto& c : cases) {
    const ResultColumn r = mysql_column_type_name(def_of(c.type, c.charsetnr, c.flags));
    // Streamed as it is, a uint8_t would print as a character, so int{} makes the failure message
    // show the code as a number.
    EXPECT_EQ(r.type_name, c.name) << int{c.type} << "/" << c.charsetnr << "/" << c.flags;
    EXPECT_EQ(r.kind, c.kind) << int{c.type} << "/" << c.charsetnr << "/" << c.flags;
  }
}

TEST(MysqlColumnTypeName, FlagsLengthAndNames) {
  // 0x0203 is 0x0200 + 0x0002 + 0x0001: auto increment, primary key and not null. The unique bit
  // 0x0004 is clear, so a primary key alone must not be reported as unique.
  MysqlColumnDef d = def_of(8, 63, 0x0203);
  d.length = 20;
  d.schema = "shop";
  d.table = "o";
  d.org_table = "orders";
  d.name = "order id";
  d.org_name = "id";
  const ResultColumn r = mysql_column_type_name(d);
  EXPECT_FALSE(r.nullable);
  EXPECT_TRUE(r.primary_key);
  EXPECT_FALSE(r.unique);
  EXPECT_TRUE(r.auto_increment);
  EXPECT_EQ(r.length, 20u);
  EXPECT_EQ(r.schema, "shop");
  EXPECT_EQ(r.table, "o");
  EXPECT_EQ(r.org_table, "orders");
  EXPECT_EQ(r.name, "order id");
  EXPECT_EQ(r.org_name, "id");

  // Only 0x0004 is set here. Nullable is the inverse of bit 0x0001, so a column without that bit
  // counts as nullable.
  const ResultColumn n = mysql_column_type_name(def_of(3, 63, 0x0004));
  EXPECT_TRUE(n.nullable);
  EXPECT_TRUE(n.unique);
  EXPECT_FALSE(n.primary_key);
  EXPECT_FALSE(n.auto_increment);
}

// A statement's columns are written into records that already exist: every
// field is set, nothing of what the record held before stays, for plain and
// repaired names and each type code alike.
TEST(MysqlColumnTypeName, ColumnWrittenInPlaceLeavesNothingBehind) {
  // The record starts out dirty in its strings, kind, length and booleans, so a field that
  // mysql_set_column forgot to write would show up in the comparison below.
  ResultColumn old;
  old.name = "a name longer than the short string room";
  old.table = old.org_table = old.org_name = old.schema = "stale";
  old.type_name = "STALE TYPE NAME, LONG";
  old.kind = ColumnKind::Spatial;
  old.length = 99;
  old.nullable = false;
  old.primary_key = old.unique = old.auto_increment = true;
  struct Names {
    const char* name;
    const char* schema;
  };
  // The names are plain ASCII, empty, valid two-byte UTF-8, and broken: 0xff can never occur in
  // UTF-8, and a final 0xc3 is a lead byte without its second byte.
  const Names names[] = {{"id", "shop"}, {"", ""}, {"caf\xc3\xa9", "a\xff"}, {"x\xc3", "s"}};
  // The counter is wider than uint8_t on purpose of the bound: an 8-bit counter would wrap from
  // 255 to 0 and the loop would not end.
  for (unsigned type = 0; type < 256; ++type) {
    // 0x0903 combines the ENUM and SET bits with primary key and not null, while 0x0204 is auto
    // increment with unique. Together with 0 and 0x0001 this gives both states of each boolean.
    for (uint16_t flags : {uint16_t{0}, uint16_t{0x0001}, uint16_t{0x0903}, uint16_t{0x0204}}) {
      for (const Names& n : names) {
        MysqlColumnDef d = def_of(static_cast<uint8_t>(type), type % 2 ? 63 : 45, flags);
        d.name = n.name;
        d.schema = n.schema;
        d.org_name = n.name;
        d.length = type * 3;
        // Each round starts from a new copy of the dirty record. Writing over the previous round's
        // result would let a skipped field pass when two rounds happen to agree.
        ResultColumn c = old;
        mysql_set_column(c, d);
        // The expected record is built field by field from a default one. Its table and org_table
        // are left alone because d does not set them either, so the "stale" in the old record has
        // to be replaced there too.
        ResultColumn fresh;
        fresh.name = utf8_lossy(d.name);
        fresh.org_name = utf8_lossy(d.org_name);
        fresh.schema = utf8_lossy(d.schema);
        // Name and kind come from mysql_column_type_name itself, so this test shows that the two
        // functions agree but not that the mapping is right. TypeTable covers the mapping.
        fresh.type_name = mysql_column_type_name(d).type_name;
        fresh.kind = mysql_column_type_name(d).kind;
        fresh.length = type * 3;
        fresh.nullable = (flags & 0x0001) == 0;
        fresh.primary_key = (flags & 0x0002) != 0;
        fresh.unique = (flags & 0x0004) != 0;
        fresh.auto_increment = (flags & 0x0200) != 0;
        EXPECT_EQ(c, fresh) << type << "/" << flags << "/" << n.name;
        EXPECT_EQ(mysql_column_type_name(d), fresh) << type << "/" << flags << "/" << n.name;
      }
    }
  }
}

TEST(MysqlColumnTypeName, InvalidUtf8NamesAreRepaired) {
  MysqlColumnDef d = def_of(3);
  // The literal is split because a hex escape takes in every hex digit that follows: "\xffb" would
  // be one oversized escape. Each of the two bad bytes is expected to turn into one U+FFFD, the
  // bytes EF BF BD, while the valid schema name comes back unchanged.
  d.name =
      "a\xff"
      "b\xc3";
  d.schema = "caf\xc3\xa9";
  const ResultColumn r = mysql_column_type_name(d);
  EXPECT_EQ(r.name,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(r.schema, "caf\xc3\xa9");
}

// ---------------------------------------------------------------------------
// Values.

std::string text_of(const MysqlValue& v) {
  // An absent text becomes a visible marker, so that an unexpected NULL fails the comparison with
  // a readable message and an empty optional is never dereferenced.
  auto t = mysql_value_text(v);
  return t ? *t : std::string("<NULL>");
}

TEST(MysqlValueText, Scalars) {
  // This one avoids text_of, whose marker would hide the difference between no text and the
  // literal text "<NULL>".
  EXPECT_EQ(mysql_value_text(MysqlNull{}), std::nullopt);
  EXPECT_EQ(text_of(std::string_view("")), "");
  // The length is given because the data holds a zero byte, at which a plain C string would end
  // after one byte. Bytes that are not UTF-8 have to come through unchanged, unlike in column
  // names.
  EXPECT_EQ(text_of(std::string_view("\xff\x00z", 3)), std::string("\xff\x00z", 3));
  EXPECT_EQ(text_of(int64_t{-42}), "-42");
  // The magnitude of the smallest int64_t does not fit in int64_t, so a conversion that negates
  // first would overflow here.
  EXPECT_EQ(text_of(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(text_of(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
}

TEST(MysqlValueText, Floats) {
  struct Case {
    MysqlValue v;
    const char* text;
  };
  // Floats are written with the shortest digits that read back as the same value, and without an
  // exponent. So -2.5e-7 has the digits 25 and becomes -0.00000025. A negative zero keeps its sign
  // and an infinity does too, but NaN prints without one.
  const Case cases[] = {
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {1e23, "100000000000000000000000"},  // not its 23 exact digits 99999999999999991611392
      {123.456, "123.456"},
      {-2.5e-7, "-0.00000025"},
      {2.0, "2"},
      {-0.0, "-0"},
      {1e-7, "0.0000001"},
      {-1.5, "-1.5"},
      {0.1f, "0.1"},  // shortest for the 32-bit width, not 0.10000000149011612
      {3.4028235e38f, "340282350000000000000000000000000000000"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.v), c.text);
  // The smallest positive double has one significant digit at decimal place 324: two characters
  // for "0.", 323 zeros and the final 5 make 326. A fixed buffer sized for ordinary numbers would
  // not hold it.
  const std::string tiny = text_of(5e-324);
  EXPECT_EQ(tiny.size(), 2u + 323u + 1u);
  EXPECT_EQ(tiny.substr(0, 5), "0.000");
  EXPECT_EQ(tiny.back(), '5');
}

TEST(MysqlValueText, DatesAndTimes) {
  // The time part is left out only when hour, minute, second and microsecond are all zero. A
  // single microsecond brings back the whole "00:00:00.000001", always with six fraction digits,
  // and a DATETIME at midnight therefore looks like a plain date.
  EXPECT_EQ(text_of(MysqlDate{2024, 3, 5, 0, 0, 0, 0}), "2024-03-05");
  EXPECT_EQ(text_of(MysqlDate{2024, 3, 5, 7, 8, 9, 0}), "2024-03-05 07:08:09");
  EXPECT_EQ(text_of(MysqlDate{2024, 3, 5, 7, 8, 9, 120}), "2024-03-05 07:08:09.000120");
  EXPECT_EQ(text_of(MysqlDate{2024, 3, 5, 0, 0, 0, 1}), "2024-03-05 00:00:00.000001");
  EXPECT_EQ(text_of(MysqlDate{999, 1, 2, 0, 0, 0, 0}), "0999-01-02");
  // MySQL can store a zero date, so year, month and day of 0 are printed rather than treated as an
  // error or NULL.
  EXPECT_EQ(text_of(MysqlDate{0, 0, 0, 0, 0, 0, 0}), "0000-00-00");
  // The fields after the sign are days, hours, minutes, seconds and microseconds, and the days are
  // folded into the hours: 1 * 24 + 2 gives 26, and 34 * 24 + 22 gives 838.
  EXPECT_EQ(text_of(MysqlTime{true, 1, 2, 3, 4, 0}), "-26:03:04");
  EXPECT_EQ(text_of(MysqlTime{false, 34, 22, 59, 59, 0}), "838:59:59");
  EXPECT_EQ(text_of(MysqlTime{false, 0, 0, 0, 0, 500000}), "00:00:00.500000");
  EXPECT_EQ(text_of(MysqlTime{false, 0, 5, 0, 0, 0}), "05:00:00");
}

// A MYSQL_TIME may carry the days inside its hour field or in day, and both forms have to give the
// same kind of text. Hour 26 with day 0 prints as 26 hours; day 34 with hour 22 prints as 838.
// Minute and second carry over from the first half, hence 838:03:04.
TEST(MysqlTimeValue, TimesFoldedIntoHoursAreSplitAgain) {
  MYSQL_TIME t{};
  t.time_type = MYSQL_TIMESTAMP_TIME;
  t.neg = 1;
  t.hour = 26;
  t.minute = 3;
  t.second = 4;
  EXPECT_EQ(text_of(mysql_time_value(t)), "-26:03:04");
  t.neg = 0;
  t.day = 34;
  t.hour = 22;
  EXPECT_EQ(text_of(mysql_time_value(t)), "838:03:04");
}

// ---------------------------------------------------------------------------
// Against the test server.

using MysqlPtr = std::unique_ptr<MYSQL, decltype(&mysql_close)>;

// Failures are recorded with ADD_FAILURE because the ASSERT macros cannot be used in a function
// that returns a value. The handle is returned even when it is not connected, so the caller must
// check HasFailure before running a query. The pointer's deleter closes it in either case.
MysqlPtr connect_test_server(const std::string& url) {
  MysqlPtr db(mysql_init(nullptr), &mysql_close);
  auto parsed = parse_connection_url(url);
  if (!parsed) {
    ADD_FAILURE() << parsed.error();
    return db;
  }
  const ConnectionConfig& c = parsed->config;
  if (mysql_real_connect(db.get(), c.host.c_str(), c.user.c_str(), parsed->password.c_str(),
                         c.database.c_str(), c.port, nullptr, 0) == nullptr) {
    ADD_FAILURE() << mysql_error(db.get());
  }
  return db;
}

void exec(MYSQL* db, const std::string& sql) {
  // A failed ASSERT leaves only this helper, and the calling test goes on. After a SELECT the
  // caller has to fetch the result with mysql_store_result before the connection can take another
  // statement.
  ASSERT_EQ(mysql_query(db, sql.c_str()), 0) << sql << ": " << mysql_error(db);
}

// GoogleTest builds a new fixture object for each test, so the tests share neither connection nor
// rows and may run in any order.
class MysqlTypesLive : public ::testing::Test {
 protected:
  void SetUp() override {
    QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
    db_ = connect_test_server(url);
    // A fatal failure in SetUp keeps the test body from running, so no test queries an unconnected
    // handle.
    ASSERT_FALSE(HasFailure());
    // This makes the server read the raw bytes in the INSERT as UTF-8 and report text column
    // lengths at four bytes per character, which the length checks rely on.
    exec(db_.get(), "SET NAMES utf8mb4");
    // TIMESTAMP values are converted through the session time zone, so a fixed zone keeps c_ts
    // independent of the server's own setting.
    exec(db_.get(), "SET time_zone = '+00:00'");
    // A temporary table: its own per connection, gone with it.
    exec(db_.get(),
         "CREATE TEMPORARY TABLE types_t ("
         " c_big BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
         " c_tiny TINYINT, c_small SMALLINT, c_medium MEDIUMINT, c_int INT,"
         " c_uint INT UNSIGNED, c_ubig BIGINT UNSIGNED,"
         " c_dec DECIMAL(10,2), c_float FLOAT, c_double DOUBLE, c_bit BIT(3), c_year YEAR,"
         " c_date DATE, c_time TIME, c_time6 TIME(6), c_dt DATETIME(6), c_ts TIMESTAMP NULL,"
         " c_char CHAR(4), c_varchar VARCHAR(20) NOT NULL UNIQUE, c_binary BINARY(4),"
         " c_varbinary VARBINARY(8), c_tinytext TINYTEXT, c_text TEXT, c_mediumtext MEDIUMTEXT,"
         " c_longtext LONGTEXT, c_tinyblob TINYBLOB, c_blob BLOB, c_mediumblob MEDIUMBLOB,"
         " c_longblob LONGBLOB, c_enum ENUM('a','b'), c_set SET('x','y'), c_json JSON,"
         " c_geom GEOMETRY, c_point POINT)");
    // Several values sit at the edge of their type, such as -8388608 for MEDIUMINT and
    // 18446744073709551615 for BIGINT UNSIGNED, where a wrong width or sign would show. Columns
    // that are not listed, such as c_longtext, stay NULL.
    exec(db_.get(),
         "INSERT INTO types_t (c_tiny, c_small, c_medium, c_int, c_uint, c_ubig, c_dec, c_float,"
         " c_double, c_bit, c_year, c_date, c_time, c_time6, c_dt, c_ts, c_char, c_varchar,"
         " c_binary, c_varbinary, c_tinytext, c_text, c_enum, c_set, c_json, c_point) VALUES"
         " (-42, -300, -8388608, 2147483647, 4294967295, 18446744073709551615, -12.34, 0.1,"
         " 1e21, b'101', 2024, '0999-01-02', '-26:03:04', '00:00:00.5',"
         " '2024-03-05 07:08:09.000120', '2024-03-05 00:00:00', 'ab', 'caf\xc3\xa9', 'xy',"
         " x'00ff', 'tiny', 'text', 'b', 'x,y', '{\"k\": 1}', POINT(1, 2))");
    // The second row is mostly NULL and adds the largest TIME value. c_varchar has to be given
    // because it is NOT NULL, and must differ from the first row because it is UNIQUE.
    exec(db_.get(),
         "INSERT INTO types_t (c_varchar, c_time, c_double, c_float) VALUES"
         " ('second', '838:59:59', 2.5e-7, -1.5)");
  }

  // A unique_ptr with a function pointer as deleter has no default constructor, so the deleter is
  // named here even while the pointer is null.
  MysqlPtr db_{nullptr, &mysql_close};
};

// Rows are matched to result columns by position, so their order has to follow the CREATE TABLE
// statement in SetUp.
struct Expected {
  const char* column;
  const char* type_name;
  ColumnKind kind;
};

TEST_F(MysqlTypesLive, ResultMetadataOfEveryType) {
  exec(db_.get(), "SELECT * FROM types_t ORDER BY c_big");
  MYSQL_RES* res = mysql_store_result(db_.get());
  ASSERT_NE(res, nullptr);
  const unsigned n = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  std::vector<ResultColumn> cols;
  // The field array belongs to res, so all columns are converted before mysql_free_result; only
  // the ResultColumn records are used after it.
  for (unsigned i = 0; i < n; ++i) cols.push_back(mysql_column_type_name(fields[i]));
  mysql_free_result(res);

  // MariaDB has no JSON type of its own: a JSON column is LONGTEXT.
  const Expected expected[] = {
      {"c_big", "BIGINT", ColumnKind::Integer},
      {"c_tiny", "TINYINT", ColumnKind::Integer},
      {"c_small", "SMALLINT", ColumnKind::Integer},
      {"c_medium", "MEDIUMINT", ColumnKind::Integer},
      {"c_int", "INT", ColumnKind::Integer},
      {"c_uint", "INT", ColumnKind::Integer},
      {"c_ubig", "BIGINT", ColumnKind::Integer},
      {"c_dec", "DECIMAL", ColumnKind::Decimal},
      {"c_float", "FLOAT", ColumnKind::Float},
      {"c_double", "DOUBLE", ColumnKind::Float},
      {"c_bit", "BIT", ColumnKind::Bit},
      {"c_year", "YEAR", ColumnKind::Integer},
      {"c_date", "DATE", ColumnKind::Date},
      {"c_time", "TIME", ColumnKind::Time},
      {"c_time6", "TIME", ColumnKind::Time},
      {"c_dt", "DATETIME", ColumnKind::DateTime},
      {"c_ts", "TIMESTAMP", ColumnKind::DateTime},
      {"c_char", "CHAR", ColumnKind::Text},
      {"c_varchar", "VARCHAR", ColumnKind::Text},
      {"c_binary", "BINARY", ColumnKind::Binary},
      {"c_varbinary", "VARBINARY", ColumnKind::Binary},
      {"c_tinytext", "TEXT", ColumnKind::Text},
      {"c_text", "TEXT", ColumnKind::Text},
      {"c_mediumtext", "TEXT", ColumnKind::Text},
      {"c_longtext", "TEXT", ColumnKind::Text},
      {"c_tinyblob", "BLOB", ColumnKind::Binary},
      {"c_blob", "BLOB", ColumnKind::Binary},
      {"c_mediumblob", "BLOB", ColumnKind::Binary},
      {"c_longblob", "BLOB", ColumnKind::Binary},
      {"c_enum", "ENUM", ColumnKind::Enum},
      {"c_set", "SET", ColumnKind::Enum},
      {"c_json", "TEXT", ColumnKind::Text},
      {"c_geom", "GEOMETRY", ColumnKind::Spatial},
      {"c_point", "GEOMETRY", ColumnKind::Spatial},
  };
  // The loop indexes both lists with one counter, so a different column count has to stop the test
  // first.
  ASSERT_EQ(cols.size(), std::size(expected));
  for (size_t i = 0; i < cols.size(); ++i) {
    const ResultColumn& c = cols[i];
    EXPECT_EQ(c.name, expected[i].column);
    EXPECT_EQ(c.org_name, expected[i].column);
    EXPECT_EQ(c.table, "types_t");
    EXPECT_EQ(c.org_table, "types_t");
    EXPECT_EQ(c.type_name, expected[i].type_name) << c.name;
    EXPECT_EQ(c.kind, expected[i].kind) << c.name;
    EXPECT_FALSE(c.schema.empty()) << c.name;
  }
  EXPECT_FALSE(cols[0].nullable);
  EXPECT_TRUE(cols[0].primary_key);
  EXPECT_TRUE(cols[0].auto_increment);
  EXPECT_FALSE(cols[0].unique);
  EXPECT_EQ(cols[0].length, 20u);
  EXPECT_TRUE(cols[1].nullable);
  EXPECT_FALSE(cols[1].primary_key);
  EXPECT_FALSE(cols[18].nullable);  // c_varchar
  EXPECT_TRUE(cols[18].unique);
  // 20 characters, which the server sends as 80 bytes of utf8mb4; binary
  // columns count bytes.
  EXPECT_EQ(cols[18].length, 20u);
  // CHAR(4) is up to 16 bytes in utf8mb4 and is reported as 4 characters, while BINARY(4) is 4
  // bytes and must not be divided. The name checks guard the hard-coded indexes against a change
  // in column order.
  EXPECT_EQ(cols[17].name, "c_char");
  EXPECT_EQ(cols[17].length, 4u);
  EXPECT_EQ(cols[19].name, "c_binary");
  EXPECT_EQ(cols[19].length, 4u);
}

TEST_F(MysqlTypesLive, AliasesAndExpressions) {
  exec(db_.get(),
       "SELECT x.c_int AS `label é`, 1 + 1 AS two, NULL AS nothing, 'lit' AS s"
       " FROM types_t AS x LIMIT 1");
  MYSQL_RES* res = mysql_store_result(db_.get());
  ASSERT_NE(res, nullptr);
  MYSQL_FIELD* f = mysql_fetch_fields(res);
  // As above, the columns are converted while res still owns the fields. An aliased column keeps
  // its real names in org_name and org_table, whereas 1 + 1 has no table at all.
  const ResultColumn label = mysql_column_type_name(f[0]);
  const ResultColumn two = mysql_column_type_name(f[1]);
  const ResultColumn nothing = mysql_column_type_name(f[2]);
  const ResultColumn lit = mysql_column_type_name(f[3]);
  mysql_free_result(res);
  EXPECT_EQ(label.name, "label \u00e9");
  EXPECT_EQ(label.org_name, "c_int");
  EXPECT_EQ(label.table, "x");
  EXPECT_EQ(label.org_table, "types_t");
  EXPECT_EQ(label.type_name, "INT");
  EXPECT_EQ(two.type_name, "INT");  // MariaDB types 1 + 1 as INT
  EXPECT_EQ(two.kind, ColumnKind::Integer);
  EXPECT_TRUE(two.table.empty());
  EXPECT_EQ(nothing.type_name, "TEXT");  // the NULL type
  EXPECT_EQ(lit.type_name, "VARCHAR");
  EXPECT_EQ(lit.kind, ColumnKind::Text);
}

// Binds every result column with the buffer type the column has and reads the
// typed values back through mysql_bind_value.
std::vector<std::vector<std::optional<std::string>>> fetch_binary(MYSQL* db, const char* sql) {
  std::vector<std::vector<std::optional<std::string>>> rows;
  MYSQL_STMT* st = mysql_stmt_init(db);
  EXPECT_EQ(mysql_stmt_prepare(st, sql, std::strlen(sql)), 0) << mysql_stmt_error(st);
  EXPECT_EQ(mysql_stmt_execute(st), 0) << mysql_stmt_error(st);
  MYSQL_RES* meta = mysql_stmt_result_metadata(st);
  const unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  // Each MYSQL_BIND keeps raw pointers into buffers, lengths and nulls. All four vectors get their
  // final size here and must not grow while the statement is in use.
  std::vector<MYSQL_BIND> binds(n);
  // A selected value has to fit in 256 bytes. With truncation reporting on, a longer one makes
  // mysql_stmt_fetch return nonzero, which ends the row loop.
  std::vector<std::vector<char>> buffers(n, std::vector<char>(256));
  std::vector<unsigned long> lengths(n);
  std::vector<my_bool> nulls(n);
  for (unsigned i = 0; i < n; ++i) {
    MYSQL_BIND& b = binds[i];
    std::memset(&b, 0, sizeof b);
    // Numbers and dates are bound in their own binary form, so that mysql_bind_value has typed
    // values to convert. Everything else, such as DECIMAL, ENUM and JSON, is fetched as a string.
    switch (fields[i].type) {
      case MYSQL_TYPE_TINY:
      case MYSQL_TYPE_SHORT:
      case MYSQL_TYPE_INT24:
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_LONGLONG:
      case MYSQL_TYPE_FLOAT:
      case MYSQL_TYPE_DOUBLE:
      case MYSQL_TYPE_DATE:
      case MYSQL_TYPE_TIME:
      case MYSQL_TYPE_DATETIME:
      case MYSQL_TYPE_TIMESTAMP:
        b.buffer_type = fields[i].type;
        break;
      case MYSQL_TYPE_YEAR:
        // The binary protocol sends YEAR as a two-byte integer, so it is read as a SHORT.
        b.buffer_type = MYSQL_TYPE_SHORT;
        break;
      default:
        b.buffer_type = MYSQL_TYPE_STRING;
    }
    // Without this flag the bits of 4294967295 in c_uint would be read as -1.
    b.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
    b.buffer = buffers[i].data();
    b.buffer_length = buffers[i].size();
    b.length = &lengths[i];
    b.is_null = &nulls[i];
  }
  mysql_free_result(meta);
  EXPECT_EQ(mysql_stmt_bind_result(st, binds.data()), 0) << mysql_stmt_error(st);
  while (mysql_stmt_fetch(st) == 0) {
    auto& row = rows.emplace_back();
    // The next fetch overwrites the same buffers, lengths and null flags, so each cell is turned
    // into its own string before the loop goes on.
    for (unsigned i = 0; i < n; ++i) row.push_back(mysql_value_text(mysql_bind_value(binds[i])));
  }
  mysql_stmt_close(st);
  return rows;
}

TEST_F(MysqlTypesLive, BinaryProtocolValueTexts) {
  const auto rows = fetch_binary(
      db_.get(),
      "SELECT c_tiny, c_small, c_medium, c_int, c_uint, c_ubig, c_dec, c_float, c_double,"
      " c_year, c_date, c_time, c_time6, c_dt, c_ts, c_char, c_varchar, c_varbinary, c_enum,"
      " c_set, c_json, c_longtext FROM types_t ORDER BY c_big");
  ASSERT_EQ(rows.size(), 2u);
  using Cell = std::optional<std::string>;
  // The midnight in c_ts prints as a bare date. The c_varbinary text needs its length of 2 because
  // it begins with a zero byte, and the last cell is c_longtext, which was never filled.
  const std::vector<Cell> first = {"-42",
                                   "-300",
                                   "-8388608",
                                   "2147483647",
                                   "4294967295",
                                   "18446744073709551615",
                                   "-12.34",
                                   "0.1",
                                   "1000000000000000000000",
                                   "2024",
                                   "0999-01-02",
                                   "-26:03:04",
                                   "00:00:00.500000",
                                   "2024-03-05 07:08:09.000120",
                                   "2024-03-05",
                                   "ab",
                                   "caf\xc3\xa9",
                                   std::string("\x00\xff", 2),
                                   "b",
                                   "x,y",
                                   "{\"k\": 1}",
                                   std::nullopt};
  EXPECT_EQ(rows[0], first);
  // The indexes follow the SELECT list: 11 is c_time, 7 is c_float, 8 is c_double and 0 is c_tiny,
  // which is NULL in the second row.
  EXPECT_EQ(rows[1][11], "838:59:59");
  EXPECT_EQ(rows[1][7], "-1.5");
  EXPECT_EQ(rows[1][8], "0.00000025");
  EXPECT_EQ(rows[1][0], std::nullopt);
}

// The text protocol delivers the bytes the server wrote; where the server's
// text and the typed form agree, both roads give the same cell.
TEST_F(MysqlTypesLive, TextAndBinaryProtocolsAgree) {
  // Only columns whose two texts match belong in this list. c_ts would differ: the server writes
  // its midnight as "2024-03-05 00:00:00", the typed form gives "2024-03-05". c_double would
  // differ too, as the server writes 1e21 with an exponent.
  const char* sql =
      "SELECT c_tiny, c_int, c_uint, c_ubig, c_dec, c_year, c_date, c_time, c_dt, c_varchar,"
      " c_enum FROM types_t ORDER BY c_big";
  const auto binary = fetch_binary(db_.get(), sql);
  exec(db_.get(), sql);
  MYSQL_RES* res = mysql_store_result(db_.get());
  ASSERT_NE(res, nullptr);
  const unsigned n = mysql_num_fields(res);
  std::vector<std::vector<std::optional<std::string>>> text;
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    // The lengths are valid for the current row only, so they are fetched again for each one.
    unsigned long* lengths = mysql_fetch_lengths(res);
    auto& out = text.emplace_back();
    for (unsigned i = 0; i < n; ++i) {
      // A null pointer in the row means SQL NULL and must be tested before a string_view is built
      // on it; an empty string has a valid pointer and length 0.
      const MysqlValue v = row[i] == nullptr ? MysqlValue(MysqlNull{})
                                             : MysqlValue(std::string_view(row[i], lengths[i]));
      out.push_back(mysql_value_text(v));
    }
  }
  mysql_free_result(res);
  EXPECT_EQ(text, binary);
}

}  // namespace
