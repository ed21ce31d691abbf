/*
 * Turns SQL Server column descriptions and decoded values into the names and texts the program
 * shows. A result column takes two steps: mssql_result_column names its type from the TDS code and
 * width, then set_mssql_origin adds the table it comes from. Cells go through mssql_value_text,
 * whose visitor hands a value to the formatter for its type. Dates share one day count, from
 * 0001-01-01, and times one unit, nanoseconds since midnight, which append_date and append_time
 * check and print. No state is kept between calls.
 */
#include "core/driver/mssql_types.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

#include "core/text.h"

namespace quarn::core::driver {

namespace {

// The name points at a string literal, so copies of the struct stay valid after the lookup
// returns.
struct TypeName {
  const char* name;
  ColumnKind kind;
};

// Nullable types share one code per family, so the byte width picks the member: IntN with width 8
// is BIGINT, FltN with width 4 is REAL. A code other than the four that type_name passes on would
// end up with a money name.
TypeName by_width(uint8_t t, uint32_t width) {
  switch (t) {
    case tds_type::IntN:
      switch (width) {
        case 1:
          return {"TINYINT", ColumnKind::Integer};
        case 2:
          return {"SMALLINT", ColumnKind::Integer};
        case 8:
          return {"BIGINT", ColumnKind::Integer};
        // Width 4 lands here, together with any width that is no integer size.
        default:
          return {"INT", ColumnKind::Integer};
      }
    case tds_type::FltN:
      return {width == 4 ? "REAL" : "FLOAT", ColumnKind::Float};
    case tds_type::DateTimN:
      return {width == 4 ? "SMALLDATETIME" : "DATETIME", ColumnKind::DateTime};
    default:  // MoneyN
      return {width == 4 ? "SMALLMONEY" : "MONEY", ColumnKind::Decimal};
  }
}

// Fixed-size codes say everything themselves; width matters only for the four nullable families
// handed to by_width.
TypeName type_name(uint8_t t, uint32_t width) {
  switch (t) {
    case tds_type::Null:
      return {"NULL", ColumnKind::Text};
    case tds_type::Bit:
    case tds_type::BitN:
      return {"BIT", ColumnKind::Integer};
    case tds_type::Int1:
      return {"TINYINT", ColumnKind::Integer};
    case tds_type::Int2:
      return {"SMALLINT", ColumnKind::Integer};
    case tds_type::Int4:
      return {"INT", ColumnKind::Integer};
    case tds_type::Int8:
      return {"BIGINT", ColumnKind::Integer};
    case tds_type::DateTim4:
      return {"SMALLDATETIME", ColumnKind::DateTime};
    case tds_type::Flt4:
      return {"REAL", ColumnKind::Float};
    case tds_type::Flt8:
      return {"FLOAT", ColumnKind::Float};
    case tds_type::Money:
      return {"MONEY", ColumnKind::Decimal};
    case tds_type::DateTime:
      return {"DATETIME", ColumnKind::DateTime};
    case tds_type::Money4:
      return {"SMALLMONEY", ColumnKind::Decimal};
    case tds_type::Guid:
      return {"UNIQUEIDENTIFIER", ColumnKind::Text};
    case tds_type::IntN:
    case tds_type::FltN:
    case tds_type::DateTimN:
    case tds_type::MoneyN:
      return by_width(t, width);
    case tds_type::DecimalN:
    case tds_type::Decimal:
      return {"DECIMAL", ColumnKind::Decimal};
    case tds_type::NumericN:
    case tds_type::Numeric:
      return {"NUMERIC", ColumnKind::Decimal};
    case tds_type::DateN:
      return {"DATE", ColumnKind::Date};
    case tds_type::TimeN:
      return {"TIME", ColumnKind::Time};
    case tds_type::DateTime2N:
      return {"DATETIME2", ColumnKind::DateTime};
    case tds_type::DateTimeOffsetN:
      return {"DATETIMEOFFSET", ColumnKind::DateTime};
    case tds_type::BigVarBinary:
    case tds_type::VarBinary:
      return {"VARBINARY", ColumnKind::Binary};
    case tds_type::BigVarChar:
    case tds_type::VarChar:
      return {"VARCHAR", ColumnKind::Text};
    case tds_type::BigBinary:
    case tds_type::Binary:
      return {"BINARY", ColumnKind::Binary};
    case tds_type::BigChar:
    case tds_type::Char:
      return {"CHAR", ColumnKind::Text};
    case tds_type::NVarChar:
      return {"NVARCHAR", ColumnKind::Text};
    case tds_type::NChar:
      return {"NCHAR", ColumnKind::Text};
    case tds_type::Xml:
      return {"XML", ColumnKind::Text};
    case tds_type::Udt:
      return {"UDT", ColumnKind::Binary};
    case tds_type::Text:
      return {"TEXT", ColumnKind::Text};
    case tds_type::Image:
      return {"IMAGE", ColumnKind::Binary};
    case tds_type::NText:
      return {"NTEXT", ColumnKind::Text};
    case tds_type::SsVariant:
      // The client library hands variant values over without their base
      // type, so cells hold the base value's bytes: shown as text when they
      // are, else in hexadecimal.
      return {"SQL_VARIANT", ColumnKind::Binary};
    // An unknown code still gives a usable column, shown as text.
    default:
      return {"TEXT", ColumnKind::Text};
  }
}

// ---------------------------------------------------------------------------
// Calendar arithmetic (proleptic Gregorian, days since 1970-01-01).

struct Civil {
  int64_t y;
  unsigned m;
  unsigned d;
};

// Works on years that start in March, which puts the leap day at the end of the year, inside
// 400-year eras of 146097 days. Day 0 becomes 719468, which is era 4, day 135080 of it, year 369
// of the era, day 306 of that year, and comes out as 1970-01-01.
Civil civil_from_days(int64_t z) {
  z += 719468;
  // Integer division truncates toward zero, so a negative day count is shifted first to get the
  // era below it; otherwise the day of the era would go negative and wrap in the unsigned cast.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // Months 10 and 11 of a March-based year are January and February, which belong to the next
  // calendar year; the return line adds that year.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

constexpr int64_t kUnixFrom0001 = 719162;  // days from 0001-01-01 to 1970-01-01
// Added to the day counts of DATETIME and SMALLDATETIME, which start at 1900-01-01.
constexpr int64_t kDays0001To1900 = 693595;
constexpr int64_t kLastDay = 3652058;  // 9999-12-31, days since 0001-01-01
constexpr uint64_t kNanosPerDay = 86400ull * 1000000000ull;

void append_2(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// Does no range check, because a local date at an offset may fall just outside the years 0001 to
// 9999: day -1 prints as 0000-12-31. Callers that need a calendar date go through append_date.
void append_civil_date(std::string& out, int64_t days0001) {
  Civil c = civil_from_days(days0001 - kUnixFrom0001);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-", static_cast<int>(c.y));
  out += buf;
  append_2(out, c.m);
  out.push_back('-');
  append_2(out, c.d);
}

// "%Y-%m-%d" of days since 0001-01-01; false outside 0001..9999.
bool append_date(std::string& out, int64_t days0001) {
  if (days0001 < 0 || days0001 > kLastDay) return false;
  append_civil_date(out, days0001);
  return true;
}

// "%H:%M:%S%.f"; false for a time of day that doesn't exist.
bool append_time(std::string& out, uint64_t nanos) {
  if (nanos >= kNanosPerDay) return false;
  uint64_t secs = nanos / 1000000000ull;
  auto frac = static_cast<uint32_t>(nanos % 1000000000ull);
  append_2(out, static_cast<unsigned>(secs / 3600));
  out.push_back(':');
  append_2(out, static_cast<unsigned>(secs / 60 % 60));
  out.push_back(':');
  append_2(out, static_cast<unsigned>(secs % 60));
  // The fraction takes 3, 6 or 9 digits, the fewest that lose nothing, and is left out when zero:
  // 120000000 ns prints as .120 and 123400000 ns as .123400.
  if (frac != 0) {
    char buf[16];
    if (frac % 1000000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03u", frac / 1000000);
    } else if (frac % 1000 == 0) {
      std::snprintf(buf, sizeof buf, ".%06u", frac / 1000);
    } else {
      std::snprintf(buf, sizeof buf, ".%09u", frac);
    }
    out += buf;
  }
  return true;
}

// The text is built locally, so when the time half is refused the date already written is dropped
// with it.
std::optional<std::string> date_time_text(int64_t days0001, uint64_t nanos) {
  std::string out;
  if (!append_date(out, days0001)) return std::nullopt;
  out.push_back(' ');
  if (!append_time(out, nanos)) return std::nullopt;
  return out;
}

// Nanoseconds of a count of 10^-scale seconds; none when it overflows a day.
std::optional<uint64_t> time_nanos(const MssqlTime& t) {
  // A larger scale would skip the loop below and leave the multiplier at 1, giving a wrong time.
  if (t.scale > 9) return std::nullopt;
  uint64_t mul = 1;
  for (int i = t.scale; i < 9; ++i) mul *= 10;
  // Checked by division before multiplying, so a huge count can't wrap around. At scale 7 the
  // multiplier is 100, and a count of 123456789 gives 12345678900 ns, or 12.3456789 s. A count of
  // exactly one day gets past this test and is refused by append_time.
  if (t.count >= kNanosPerDay / mul + 1) return std::nullopt;
  return t.count * mul;
}

// Prints the fewest digits that read back as the same value, without an exponent. It is a template
// so that a float keeps its own precision: 0.1f gives 0.1, where widening it to double first would
// give 0.10000000149011612. The buffer holds the longest fixed form of a double, a little over 300
// characters.
template <class F>
std::string shortest_fixed(F v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// std::to_string takes no 128-bit integers, so the digits are written from the end of the buffer
// backwards. The largest value has 39 digits.
std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  char buf[48];
  char* p = buf + sizeof buf;
  while (v != 0) {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  return std::string(p, buf + sizeof buf);
}

// Splits the magnitude at the decimal point: 12345 with scale 2 gives 123.45, and 7 with scale 0
// gives 7.0. The divisor 10^scale fits 128 bits up to scale 38, the largest SQL Server has.
std::string numeric_text(const MssqlNumeric& n) {
  unsigned __int128 div = 1;
  for (int i = 0; i < n.scale; ++i) div *= 10;
  std::string out;
  // Zero never gets a sign, even when the value is flagged negative.
  if (n.negative && n.magnitude != 0) out.push_back('-');
  out += u128_text(n.magnitude / div);
  out.push_back('.');
  if (n.scale == 0) {
    out.push_back('0');
  } else {
    std::string frac = u128_text(n.magnitude % div);
    // The remainder has lost its leading zeros and they are put back here: magnitude 5 with scale
    // 3 has the remainder "5" and prints as 0.005. It is smaller than 10^scale, so it never has
    // more digits than the scale and the subtraction can't wrap.
    out.append(n.scale - frac.size(), '0');
    out += frac;
  }
  return out;
}

std::string money_text(int64_t units) {
  std::string out;
  // Negated as unsigned, because the smallest int64_t has no positive counterpart. The sign is
  // written separately, so -5 units still print as -0.0005.
  uint64_t mag = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  if (units < 0) out.push_back('-');
  out += std::to_string(mag / 10000);
  char buf[8];
  std::snprintf(buf, sizeof buf, ".%04u", static_cast<unsigned>(mag % 10000));
  return out + buf;
}

// The first three groups arrive with their low byte first and are reversed, the last two are
// printed in order: wire bytes 33 22 11 00 start the text with 00112233.
std::string guid_text(const MssqlGuid& g) {
  const auto& b = g.bytes;
  char buf[40];
  std::snprintf(buf, sizeof buf,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return buf;
}

}  // namespace

ResultColumn mssql_result_column(std::string name, uint8_t t, uint32_t width) {
  TypeName tn = type_name(t, width);
  ResultColumn c;
  // Copied before name is moved from on the next line. It stays the origin name unless
  // set_mssql_origin learns a different one.
  c.org_name = name;
  c.name = std::move(name);
  c.type_name = tn.name;
  c.kind = tn.kind;
  c.length = 0;
  c.nullable = true;
  return c;
}

namespace {

// The parts of a multi-part name: bracketed ones read whole, bare ones up to
// the next "."; none when the text is not such a name.
std::optional<std::vector<std::string>> name_parts(std::string_view text) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (true) {
    std::string part;
    if (i < text.size() && text[i] == '[') {
      for (++i;; ++i) {
        // A bracket that is never closed makes the whole name unreadable.
        if (i >= text.size()) return std::nullopt;
        if (text[i] != ']') {
          part.push_back(text[i]);
        } else if (i + 1 < text.size() && text[i + 1] == ']') {
          // A doubled bracket stands for one and doesn't end the part, so [a]]b] reads as a]b.
          part.push_back(']');
          ++i;
        } else {
          ++i;
          break;
        }
      }
    } else {
      const size_t dot = text.find('.', i);
      const size_t end = dot == std::string_view::npos ? text.size() : dot;
      part.assign(text.substr(i, end - i));
      i = end;
    }
    // Refuses empty text, a trailing dot and a left-out middle part, as in db..t.
    if (part.empty()) return std::nullopt;
    parts.push_back(std::move(part));
    if (i == text.size()) return parts;
    // Matters after a bracketed part, which must be followed by a dot or the end: [a]b is refused.
    // A bare part already stops at one of the two.
    if (text[i] != '.') return std::nullopt;
    ++i;
  }
}

}  // namespace

void set_mssql_origin(ResultColumn& column, std::string_view table, std::string_view base_name) {
  if (table.empty()) return;
  auto parts = name_parts(table);
  if (!parts) return;
  // A server part before the database names nothing this program reads.
  const size_t n = parts->size();
  // Parts are counted from the end, since the leading ones may be absent; there is at least one
  // here. For [db].[dbo].[t] both table fields get t, org_schema gets dbo, and schema holds the
  // database, db.
  column.org_table = (*parts)[n - 1];
  column.table = column.org_table;
  column.org_schema = n >= 2 ? (*parts)[n - 2] : std::string();
  column.schema = n >= 3 ? (*parts)[n - 3] : std::string();
  if (!base_name.empty()) column.org_name = std::string(base_name);
}

bool mssql_is_money(uint8_t t) {
  return t == tds_type::Money || t == tds_type::Money4 || t == tds_type::MoneyN;
}

std::string format_datetime_tz_text(int32_t utc_days_since_0001, uint64_t utc_nanos_of_day,
                                    int32_t offset_seconds) {
  // Summed in 128 bits: the nanoseconds from year 1 to a present-day date are beyond what 64 bits
  // can hold.
  __int128 total = static_cast<__int128>(utc_days_since_0001) * kNanosPerDay + utc_nanos_of_day +
                   static_cast<__int128>(offset_seconds) * 1000000000;
  __int128 day = total / kNanosPerDay;
  __int128 rem = total % kNanosPerDay;
  // Division rounds toward zero, so a negative total is moved to the day before: midnight of day 0
  // at offset -3600 becomes 23:00 of day -1.
  if (rem < 0) {
    rem += kNanosPerDay;
    --day;
  }
  std::string out;
  append_civil_date(out, static_cast<int64_t>(day));
  out.push_back(' ');
  // The result needs no check, as the remainder is now between zero and one day.
  append_time(out, static_cast<uint64_t>(rem));
  out.push_back(' ');
  int32_t mag = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  // The sign is written apart from the hours, or -1800 seconds would lose it: it prints as -00:30.
  out.push_back(offset_seconds < 0 ? '-' : '+');
  append_2(out, static_cast<unsigned>(mag / 3600));
  out.push_back(':');
  append_2(out, static_cast<unsigned>(mag / 60 % 60));
  return out;
}

// The variant's type alone selects the formatter; the money flag changes only how a double prints.
std::optional<std::string> mssql_value_text(const MssqlValue& value, bool money) {
  struct Visitor {
    bool money;
    std::optional<std::string> operator()(std::monostate) const { return std::nullopt; }
    // std::to_string promotes the byte to int, so 65 prints as 65 and not as the letter A.
    std::optional<std::string> operator()(uint8_t v) const { return std::to_string(v); }
    std::optional<std::string> operator()(int16_t v) const { return std::to_string(v); }
    std::optional<std::string> operator()(int32_t v) const { return std::to_string(v); }
    std::optional<std::string> operator()(int64_t v) const { return std::to_string(v); }
    std::optional<std::string> operator()(float v) const { return shortest_fixed(v); }
    std::optional<std::string> operator()(double v) const {
      if (!money) return shortest_fixed(v);
      char buf[400];
      auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
      return std::string(buf, r.ptr);
    }
    std::optional<std::string> operator()(bool v) const { return std::string(v ? "1" : "0"); }
    std::optional<std::string> operator()(std::string_view v) const { return std::string(v); }
    std::optional<std::string> operator()(const MssqlGuid& v) const { return guid_text(v); }
    // The bytes are copied unchanged, not turned into hexadecimal.
    std::optional<std::string> operator()(const MssqlBinary& v) const {
      return std::string(v.bytes);
    }
    std::optional<std::string> operator()(const MssqlNumeric& v) const { return numeric_text(v); }
    std::optional<std::string> operator()(const MssqlMoney& v) const { return money_text(v.units); }
    std::optional<std::string> operator()(const MssqlXml& v) const { return std::string(v.text); }
    std::optional<std::string> operator()(const MssqlDatetime& v) const {
      uint64_t secs = v.ticks / 300;
      // The product fits 64 bits for any 32-bit tick count. The whole seconds are counted above,
      // so the modulo keeps just the fraction: 100 ticks give 333333333 ns.
      uint64_t nanos = static_cast<uint64_t>(v.ticks) * 1000000000ull / 300 % 1000000000ull;
      return date_time_text(kDays0001To1900 + v.days, secs * 1000000000ull + nanos);
    }
    std::optional<std::string> operator()(const MssqlSmallDatetime& v) const {
      // 1439 minutes is 23:59, the last minute of a day.
      if (v.minutes > 1439) return std::nullopt;
      return date_time_text(kDays0001To1900 + v.days, v.minutes * 60ull * 1000000000ull);
    }
    std::optional<std::string> operator()(const MssqlTime& v) const {
      auto n = time_nanos(v);
      std::string out;
      if (!n || !append_time(out, *n)) return std::nullopt;
      return out;
    }
    std::optional<std::string> operator()(const MssqlDate& v) const {
      std::string out;
      if (!append_date(out, v.days)) return std::nullopt;
      return out;
    }
    std::optional<std::string> operator()(const MssqlDatetime2& v) const {
      auto n = time_nanos(v.time);
      if (!n) return std::nullopt;
      return date_time_text(v.date.days, *n);
    }
    std::optional<std::string> operator()(const MssqlDatetimeOffset& v) const {
      auto n = time_nanos(v.utc.time);
      // The UTC date is checked here because format_datetime_tz_text doesn't check it; only the
      // offset may then carry the local date past either end.
      if (!n || v.utc.date.days < 0 || v.utc.date.days > kLastDay) return std::nullopt;
      return format_datetime_tz_text(v.utc.date.days, *n, v.offset_minutes * 60);
    }
  };
  return std::visit(Visitor{money}, value);
}

std::string mssql_type_text(std::string_view type_name, int64_t n, int64_t p, int64_t s) {
  if (type_name.empty()) return {};
  std::string name = ascii_lower(type_name);
  auto num = [](int64_t v) { return std::to_string(v); };
  if (name == "char" || name == "varchar" || name == "binary" || name == "varbinary") {
    // A negative length stands for max, for instance -1 for varchar(max).
    return name + "(" + (n < 0 ? std::string("max") : num(n)) + ")";
  }
  if (name == "nchar" || name == "nvarchar") {
    // The length counts bytes and these types take two for each unit of their declared length, so
    // 100 reads as nvarchar(50).
    return name + "(" + (n < 0 ? std::string("max") : num(n / 2)) + ")";
  }
  if (name == "decimal" || name == "numeric") return name + "(" + num(p) + "," + num(s) + ")";
  // 53 is the default precision of float, so it is left out.
  if (name == "float") return p == 0 || p == 53 ? name : name + "(" + num(p) + ")";
  if (name == "time" || name == "datetime2" || name == "datetimeoffset") {
    return name + "(" + num(s) + ")";
  }
  return name;
}

// Takes off one enclosing pair per round and trims before each, so ((0)) becomes (0) and then 0.
// Empty parentheses give empty text.
std::string strip_default_parens(std::string_view expression) {
  std::string_view text = expression;
  for (;;) {
    text = trim_unicode(text);
    if (text.empty()) return {};
    if (text.front() != '(' || text.back() != ')') return std::string(text);
    std::string_view inner = text.substr(1, text.size() - 2);
    bool quoted = false;
    int depth = 0;
    for (char ch : inner) {
      if (ch == '\'') {
        // A doubled quote inside a literal flips this twice and so leaves the scan inside the
        // literal, where parentheses don't count.
        quoted = !quoted;
      } else if (!quoted && ch == '(') {
        ++depth;
      } else if (!quoted && ch == ')') {
        // The first parenthesis was closed before the end, so the outer two are no pair: in
        // (1)+(2) the inner text 1)+(2 drops below zero at once.
        if (--depth < 0) return std::string(text);
      }
    }
    if (depth != 0) return std::string(text);
    text = inner;
  }
}

}  // namespace quarn::core::driver
