// SQL Server texts that need no server: result column names and kinds, cell
// texts of decoded values, catalog type and default texts, action keywords,
// client settings and the hand-over of pending rows.
#include <gtest/gtest.h>

#include <climits>

#include "core/driver/mssql_connection.h"
#include "core/driver/mssql_run.h"
#include "core/driver/mssql_types.h"

using namespace quarn::core;
using namespace quarn::core::driver;

namespace {

// Each row gives mssql_result_column a wire type and a width, and checks the shown type name and
// the ColumnKind. IntN, FltN, DateTimN and MoneyN come up once per width, because their type code
// alone doesn't settle the name: IntN is SMALLINT at width 2 and BIGINT at width 8.
TEST(MssqlResultColumn, TypeTable) {
  struct Case {
    uint8_t type;
    uint32_t width;
    const char* name;
    ColumnKind kind;
  };
  const Case cases[] = {
      {tds_type::Null, 0, "NULL", ColumnKind::Text},
      {tds_type::Bit, 1, "BIT", ColumnKind::Integer},
      {tds_type::BitN, 1, "BIT", ColumnKind::Integer},
      {tds_type::Int1, 1, "TINYINT", ColumnKind::Integer},
      {tds_type::Int2, 2, "SMALLINT", ColumnKind::Integer},
      {tds_type::Int4, 4, "INT", ColumnKind::Integer},
      {tds_type::Int8, 8, "BIGINT", ColumnKind::Integer},
      {tds_type::DateTim4, 4, "SMALLDATETIME", ColumnKind::DateTime},
      {tds_type::Flt4, 4, "REAL", ColumnKind::Float},
      {tds_type::Flt8, 8, "FLOAT", ColumnKind::Float},
      {tds_type::Money, 8, "MONEY", ColumnKind::Decimal},
      {tds_type::DateTime, 8, "DATETIME", ColumnKind::DateTime},
      {tds_type::Money4, 4, "SMALLMONEY", ColumnKind::Decimal},
      {tds_type::Guid, 16, "UNIQUEIDENTIFIER", ColumnKind::Text},
      // Nullable columns are named by the width the server sends.
      {tds_type::IntN, 1, "TINYINT", ColumnKind::Integer},
      {tds_type::IntN, 2, "SMALLINT", ColumnKind::Integer},
      {tds_type::IntN, 4, "INT", ColumnKind::Integer},
      {tds_type::IntN, 8, "BIGINT", ColumnKind::Integer},
      {tds_type::FltN, 4, "REAL", ColumnKind::Float},
      {tds_type::FltN, 8, "FLOAT", ColumnKind::Float},
      {tds_type::DateTimN, 4, "SMALLDATETIME", ColumnKind::DateTime},
      {tds_type::DateTimN, 8, "DATETIME", ColumnKind::DateTime},
      {tds_type::MoneyN, 4, "SMALLMONEY", ColumnKind::Decimal},
      {tds_type::MoneyN, 8, "MONEY", ColumnKind::Decimal},
      {tds_type::DecimalN, 9, "DECIMAL", ColumnKind::Decimal},
      {tds_type::NumericN, 5, "NUMERIC", ColumnKind::Decimal},
      {tds_type::DateN, 3, "DATE", ColumnKind::Date},
      {tds_type::TimeN, 5, "TIME", ColumnKind::Time},
      {tds_type::DateTime2N, 8, "DATETIME2", ColumnKind::DateTime},
      {tds_type::DateTimeOffsetN, 10, "DATETIMEOFFSET", ColumnKind::DateTime},
      {tds_type::BigVarBinary, 10, "VARBINARY", ColumnKind::Binary},
      {tds_type::BigVarChar, 10, "VARCHAR", ColumnKind::Text},
      {tds_type::BigBinary, 10, "BINARY", ColumnKind::Binary},
      {tds_type::BigChar, 10, "CHAR", ColumnKind::Text},
      {tds_type::NVarChar, 100, "NVARCHAR", ColumnKind::Text},
      {tds_type::NChar, 100, "NCHAR", ColumnKind::Text},
      {tds_type::Xml, 0, "XML", ColumnKind::Text},
      {tds_type::Udt, 0, "UDT", ColumnKind::Binary},
      {tds_type::Text, 0, "TEXT", ColumnKind::Text},
      {tds_type::Image, 0, "IMAGE", ColumnKind::Binary},
      {tds_type::NText, 0, "NTEXT", ColumnKind::Text},
      {tds_type::SsVariant, 8009, "SQL_VARIANT", ColumnKind::Binary},
  };
  for (const auto& c : cases) {
    ResultColumn col = mssql_result_column("c", c.type, c.width);
    // The type is a uint8_t, which a stream would print as a character; int() makes the failure
    // show its number, and the width tells rows of the same type apart.
    EXPECT_EQ(col.type_name, c.name) << int(c.type) << "/" << c.width;
    EXPECT_EQ(col.kind, c.kind) << c.name;
  }
  // Checks the fields the table doesn't look at. With no origin known, org_name repeats the name,
  // the table parts stay empty, and the width of 8 passed in doesn't turn up as the length.
  ResultColumn col = mssql_result_column("total", tds_type::IntN, 8);
  EXPECT_EQ(col.name, "total");
  EXPECT_EQ(col.org_name, "total");
  EXPECT_TRUE(col.table.empty() && col.org_table.empty() && col.schema.empty());
  EXPECT_EQ(col.length, 0u);
  EXPECT_TRUE(col.nullable);
  EXPECT_FALSE(col.primary_key || col.unique || col.auto_increment);
}

// The origin the library writes: parts in brackets read whole, bare ones
// cut at dots; what isn't such a name leaves the column without a table.
TEST(MssqlResultColumn, OriginParts) {
  struct Case {
    std::string text;
    TableRef want;
  };
  // Parts fill the TableRef from the right: the last is the table, then the schema, then the
  // database, and a fourth in front, the server, is dropped. A doubled ]] inside brackets stands
  // for one ], so [s]]x] gives s]x. An unclosed bracket, text straight after a closing bracket or
  // an empty part between dots rejects the whole text, not just that part.
  const std::vector<Case> cases = {
      {"[dbo].[my.t]", {"", "dbo", "my.t"}},
      {"[db].[s]]x].[a b]", {"db", "s]x", "a b"}},
      {"[srv].[db].[dbo].[t]", {"db", "dbo", "t"}},
      {"dbo.t", {"", "dbo", "t"}},
      {"[my.t]", {"", "", "my.t"}},
      {"", {}},
      {"[dbo].[t", {}},
      {"[dbo]x", {}},
      {"dbo..t", {}},
  };
  for (const Case& c : cases) {
    ResultColumn col = mssql_result_column("c", tds_type::IntN, 4);
    set_mssql_origin(col, c.text, "base");
    EXPECT_EQ(origin_table(col), c.want) << c.text;
    // The base column name is taken over only along with a table; after a rejected text org_name
    // keeps the "c" that mssql_result_column put there.
    EXPECT_EQ(col.org_name, c.want.name.empty() ? "c" : "base") << c.text;
  }
}

// The count is in units of 10^-scale seconds since midnight, and the days run from 0001-01-01. For
// example, count 11045123 at scale 3 is 11045.123 s, which is 03:04:05.123.
MssqlDatetime2 dt2(int32_t days, uint64_t count, uint8_t scale) { return {{days}, {count, scale}}; }

// 2024-01-02 as days since 0001-01-01 and since 1900-01-01.
constexpr int32_t kDay0001 = 738886;
// The two differ by 693595, the days between the two starting dates. MssqlDatetime and
// MssqlSmallDatetime count from 1900, MssqlDate and the datetime2 values from year 1, so mixing
// them up would move a date by almost 1900 years.
constexpr int32_t kDay1900 = 45291;
// 03:04:05 as 11045 seconds since midnight. The cases multiply it by the ticks a second has in
// their type: 300 for MssqlDatetime, 10^scale for MssqlDatetime2.
constexpr uint64_t kHms = 3 * 3600 + 4 * 60 + 5;

TEST(MssqlValueText, Table) {
  struct Case {
    // Numerics are a sign, an unsigned magnitude and a scale: 350 at scale 2 is 3.50, and 5 at
    // scale 4 is padded to 0.0005. Scale 0 still prints one decimal, 42.0, and a zero with the
    // sign set prints without a minus.
    MssqlValue value;
    // Says that a double belongs to a money column: the same 12.5 prints as 12.5 without it and as
    // 12.5000 with it. MssqlMoney needs no such hint, as it counts ten-thousandths: 125000 is
    // 12.5000.
    bool money;
    // Missing both for NULL (the monostate) and for a value outside its type's range: a time of
    // 86400 s, a small datetime of 1440 minutes, or day 3652059, which is one past 9999-12-31.
    std::optional<std::string> text;
  };
  // The bytes as they come over the wire. The first group of four and the next two groups of two
  // are little-endian and print reversed (01 02 03 04 gives 04030201); the last eight print in
  // their order.
  const MssqlGuid guid{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c,
                        0x0d, 0x0e, 0x0f, 0xab}};
  // Fractions of a second print with 0, 3, 6 or 9 digits, the fewest that hold the nanoseconds.
  // One tick of 1/300 s is .003333333, three ticks are .010, and 1234567 at scale 7 is 123456700
  // ns, so it needs all nine. An offset value holds UTC and minutes to add: 01:04:05 with 120
  // shows as 03:04:05 +02:00.
  const Case cases[] = {
      {std::monostate{}, false, std::nullopt},
      {true, false, "1"},
      {false, false, "0"},
      {uint8_t{255}, false, "255"},
      {int16_t{-32768}, false, "-32768"},
      {int32_t{42}, false, "42"},
      {int64_t{INT64_MIN}, false, "-9223372036854775808"},
      {1.0f, false, "1"},
      {0.1, false, "0.1"},
      {1e20, false, "100000000000000000000"},
      {0.1f, false, "0.1"},
      {12.5, false, "12.5"},
      {12.5, true, "12.5000"},
      // Money is exact: never through a double.
      {MssqlMoney{125000}, false, "12.5000"},
      {MssqlMoney{-1}, false, "-0.0001"},
      {MssqlMoney{INT64_MAX}, false, "922337203685477.5807"},
      {MssqlMoney{INT64_MIN}, false, "-922337203685477.5808"},
      {MssqlMoney{0}, false, "0.0000"},
      {std::string_view("h\xc3\xa9llo"), false, "h\xc3\xa9llo"},
      {MssqlBinary{std::string_view("\x00\xff", 2)}, false, std::string("\x00\xff", 2)},
      {MssqlXml{"<a/>"}, false, "<a/>"},
      {guid, false, "04030201-0605-0807-090A-0B0C0D0E0FAB"},
      {MssqlNumeric{false, 350, 2}, false, "3.50"},
      {MssqlNumeric{false, 42, 0}, false, "42.0"},
      {MssqlNumeric{true, 500, 3}, false, "-0.500"},
      {MssqlNumeric{true, 0, 2}, false, "0.00"},
      {MssqlNumeric{false, 5, 4}, false, "0.0005"},
      {MssqlNumeric{false, (static_cast<unsigned __int128>(1) << 100), 10}, false,
       "126765060022822940149.6703205376"},
      {MssqlDatetime{kDay1900, kHms * 300}, false, "2024-01-02 03:04:05"},
      {MssqlDatetime{kDay1900, kHms * 300 + 1}, false, "2024-01-02 03:04:05.003333333"},
      {MssqlDatetime{kDay1900, kHms * 300 + 3}, false, "2024-01-02 03:04:05.010"},
      {MssqlDatetime{-53690, 0}, false, "1753-01-01 00:00:00"},
      {MssqlDatetime{kDay1900, 300 * 86400}, false, std::nullopt},
      {MssqlSmallDatetime{kDay1900, 61}, false, "2024-01-02 01:01:00"},
      {MssqlSmallDatetime{kDay1900, 1440}, false, std::nullopt},
      {dt2(kDay0001, kHms * 10000000 + 1234567, 7), false, "2024-01-02 03:04:05.123456700"},
      {dt2(kDay0001, kHms * 1000 + 123, 3), false, "2024-01-02 03:04:05.123"},
      {dt2(kDay0001, kHms * 1000000 + 123456, 6), false, "2024-01-02 03:04:05.123456"},
      {MssqlTime{13 * 3600 + 14 * 60 + 15, 0}, false, "13:14:15"},
      {MssqlTime{86400, 0}, false, std::nullopt},
      {MssqlDate{kDay0001}, false, "2024-01-02"},
      {MssqlDate{0}, false, "0001-01-01"},
      {MssqlDate{3652059}, false, std::nullopt},
      {MssqlDatetimeOffset{
           dt2(kDay0001, 1 * 3600 * 10000000ull + 4 * 60 * 10000000ull + 5 * 10000000ull, 7), 120},
       false, "2024-01-02 03:04:05 +02:00"},
      // 08:34:05 UTC at minus five and a half hours.
      {MssqlDatetimeOffset{dt2(kDay0001, (8 * 3600 + 34 * 60 + 5) * 10000000ull, 7), -330}, false,
       "2024-01-02 03:04:05 -05:30"},
      // The local date is the day before the UTC one.
      {MssqlDatetimeOffset{dt2(kDay0001, 1800 * 10000000ull, 7), -60}, false,
       "2024-01-01 23:30:00 -01:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mssql_value_text(c.value, c.money), c.text) << "variant " << c.value.index();
  }
}

// Here the time of day is in nanoseconds and the offset in seconds, unlike MssqlDatetimeOffset
// with its minutes. The time passed in is UTC: midnight with 5 * 3600 + 30 * 60 = 19800 s shows as
// 05:30:00.
TEST(MssqlValueText, FormatDatetimeTz) {
  EXPECT_EQ(
      format_datetime_tz_text(kDay0001, (3 * 3600 + 4 * 60 + 5) * 1000000000ull + 120000000, 0),
      "2024-01-02 03:04:05.120 +00:00");
  EXPECT_EQ(format_datetime_tz_text(kDay0001, 0, 5 * 3600 + 30 * 60), "2024-01-02 05:30:00 +05:30");
}

TEST(MssqlTypeText, Table) {
  struct Case {
    const char* name;
    // The length in bytes, the precision and the scale. A length of -1 means max. The n types take
    // two bytes a character, so nvarchar with 100 is nvarchar(50), and an odd 21 for nchar rounds
    // down to 10.
    int64_t n, p, s;
    const char* text;
  };
  // Names come out in lower case whatever the input. Only some types show a number: datetime2,
  // time and datetimeoffset show the scale, while datetime and int show nothing although they have
  // one or a precision. A float of 8 bytes is the plain float; at 4 bytes the precision is written
  // out.
  const Case cases[] = {
      {"", 10, 0, 0, ""},
      {"varchar", -1, 0, 0, "varchar(max)"},
      {"VARCHAR", 20, 0, 0, "varchar(20)"},
      {"char", 5, 0, 0, "char(5)"},
      {"binary", 16, 0, 0, "binary(16)"},
      {"varbinary", -1, 0, 0, "varbinary(max)"},
      {"NVARCHAR", -1, 0, 0, "nvarchar(max)"},
      {"nvarchar", 100, 0, 0, "nvarchar(50)"},
      {"nchar", 21, 0, 0, "nchar(10)"},
      {"decimal", 9, 18, 2, "decimal(18,2)"},
      {"numeric", 5, 5, 0, "numeric(5,0)"},
      {"float", 8, 53, 0, "float"},
      {"float", 8, 0, 0, "float"},
      {"float", 4, 24, 0, "float(24)"},
      {"real", 4, 24, 0, "real"},
      {"datetime2", 8, 27, 7, "datetime2(7)"},
      {"datetime2", 7, 23, 3, "datetime2(3)"},
      {"time", 5, 16, 7, "time(7)"},
      {"datetimeoffset", 10, 34, 7, "datetimeoffset(7)"},
      {"datetime", 8, 23, 3, "datetime"},
      {"int", 4, 10, 0, "int"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mssql_type_text(c.name, c.n, c.p, c.s), c.text) << c.name << " " << c.n;
  }
}

TEST(StripDefaultParens, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // An outer pair comes off only if its opening parenthesis closes at the very end: in (1)+(2) the
  // first one closes early, so the text stays. Parentheses inside quotes don't count, and blanks
  // are trimmed between rounds, which takes " ( (1) ) " to 1. Unbalanced text such as ((1) is left
  // whole.
  const Case cases[] = {
      {"((0))", "0"},
      {"(getdate())", "getdate()"},
      {"(N'a(b')", "N'a(b'"},
      {"(1)+(2)", "(1)+(2)"},
      {"()", ""},
      {" ( (1) ) ", "1"},
      {"('it''s')", "'it''s'"},
      {"(')')", "')'"},
      {"", ""},
      {"   ", ""},
      {"(1", "(1"},
      {"((1)", "((1)"},
      {"newid()", "newid()"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_default_parens(c.in), c.out) << c.in;
}

TEST(MssqlClientConfig, FromConnection) {
  ConnectionConfig c;
  c.driver = Driver::SqlServer;
  c.host = " db.local";
  c.port = 1444;
  c.instance = "  SQLEXPRESS \t";
  c.user = "app";
  c.database = "shop";
  c.tls = true;
  c.trust_cert = false;
  // Set against tls on purpose: encrypt comes out true below, so tls decides and ssl_mode has no
  // say for SQL Server.
  c.ssl_mode = SslMode::Disable;
  c.read_only = true;
  MssqlClientConfig s = mssql_client_config(c, "pw", "shop");
  EXPECT_EQ(s.host, " db.local");  // as stored
  EXPECT_EQ(s.port, 1444);
  EXPECT_EQ(s.instance, "SQLEXPRESS");
  EXPECT_EQ(s.user, "app");
  EXPECT_EQ(s.password, "pw");
  EXPECT_EQ(s.database, "shop");
  EXPECT_EQ(s.application, "Quarn");
  EXPECT_TRUE(s.encrypt);
  EXPECT_FALSE(s.trust_cert);

  c.instance = "   ";
  c.tls = false;
  c.trust_cert = true;
  // The database is taken from the argument, not from c.database, which still holds "shop" here
  // while the result has none. An empty string and nullopt both mean no database, and an instance
  // of blanks counts as no instance.
  s = mssql_client_config(c, "", std::string());
  EXPECT_FALSE(s.instance);
  EXPECT_FALSE(s.database);
  EXPECT_FALSE(s.encrypt);
  EXPECT_TRUE(s.trust_cert);
  EXPECT_EQ(mssql_client_config(c, "", std::nullopt).database, std::nullopt);
}

TEST(MssqlClientConfig, ServerName) {
  MssqlClientConfig s;
  s.host = "db.local";
  s.port = 1433;
  EXPECT_EQ(mssql_server_name(s), "db.local:1433");
  s.host = ".";
  EXPECT_EQ(mssql_server_name(s), "localhost:1433");
  s.host = "";
  s.port = 1500;
  EXPECT_EQ(mssql_server_name(s), "localhost:1500");
  // An IPv6 address goes into brackets, as its own colons could not be told from the one before
  // the port.
  s.host = "::1";
  EXPECT_EQ(mssql_server_name(s), "[::1]:1500");
  s.host = "db.local";
  // With an instance the port is left out of the name, although s.port is still 1500.
  s.instance = "SQLEXPRESS";
  EXPECT_EQ(mssql_server_name(s), "db.local\\SQLEXPRESS");
}

// The hand-over rule with a clock of our own: 5000 rows that arrive within
// 40 ms go over as 2048, 2048 and the last 904 at the end.
TEST(MssqlPendingBatch, HandsOverByCountAndTime) {
  auto o = new_outcome_with_columns("SELECT", {mssql_result_column("a", tds_type::Int4, 4)});
  // Each row's time is worked out from t0 and passed in, so the time rule is tested without
  // waiting.
  auto t0 = Clock::now();
  std::optional<MssqlPendingBatch> p;
  p.emplace(o, std::vector<bool>{false}, t0);
  std::vector<uint64_t> seen;
  for (int i = 0; i < 5000; ++i) {
    p->cells().push("1");
    // end_row returns true when it handed a batch over, and the outcome's row count grows only
    // then. Row 5000 ends at t0 + 4.999 ms, so the time limit doesn't come into it: the count
    // alone fires at i = 2047 and i = 4095.
    if (p->end_row(t0 + std::chrono::microseconds(i))) seen.push_back(outcome_row_count(*o));
  }
  // Hands over the 5000 - 4096 = 904 rows still waiting, ends the outcome and empties the
  // optional. Without this call the last rows would not reach the outcome.
  flush_pending_rows(p);
  seen.push_back(outcome_row_count(*o));
  EXPECT_EQ(seen, (std::vector<uint64_t>{2048, 4096, 5000}));
  EXPECT_FALSE(p.has_value());
  EXPECT_EQ(o->current_state(), OutcomeState::Done);
  EXPECT_EQ(o->current_version(), 4u);  // three batches and the end

  // Rows 100 ms apart go over one at a time.
  auto slow = new_outcome_with_columns("SELECT", {mssql_result_column("a", tds_type::Int4, 4)});
  p.emplace(slow, std::vector<bool>{false}, t0);
  for (int i = 1; i <= 3; ++i) {
    p->cells().push("1");
    // Each row comes 100 ms after the one before, more than the 40 ms limit, so every end_row
    // hands over the single row it ended.
    EXPECT_TRUE(p->end_row(t0 + std::chrono::milliseconds(100 * i)));
    EXPECT_EQ(outcome_row_count(*slow), static_cast<uint64_t>(i));
  }
  // An empty result set still ends Done.
  auto empty = new_outcome_with_columns("SELECT", {mssql_result_column("a", tds_type::Int4, 4)});
  p.emplace(empty, std::vector<bool>{false}, t0);
  flush_pending_rows(p);
  EXPECT_EQ(empty->current_state(), OutcomeState::Done);
  EXPECT_GT(empty->total_us.load(), 0u);
}

}  // namespace
