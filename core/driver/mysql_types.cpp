/*
 * Turns what the MySQL client library hands over into the result model: field descriptions become
 * column records and fetched values become cell text. A field is first narrowed into a borrowed
 * definition, which then fills the column, its type name and kind chosen from type code, flags and
 * character set. A value also takes two steps: a bind or time structure becomes a typed variant,
 * then a visitor writes the variant as text. Nothing here keeps state between calls. Definitions
 * and byte-string values point into the library's buffers, so they must be used before those are
 * freed or refilled.
 */
#include "core/driver/mysql_types.h"

#include <mysql.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace quarn::core::driver {

namespace {

// The names come from string literals, so the pointer stays valid for the whole program and nobody
// frees it.
struct TypeAndKind {
  const char* name;
  ColumnKind kind;
};

// VARCHAR, VAR_STRING and STRING: ENUM and SET first, then binary or text.
TypeAndKind string_type(uint16_t flags, bool binary, const char* binary_name,
                        const char* text_name) {
  // The flags are tested before the character set because ENUM and SET can arrive under a plain
  // string code: an ENUM sent as code 254 would otherwise read as CHAR.
  if (flags & kMysqlEnumFlag) return {"ENUM", ColumnKind::Enum};
  if (flags & kMysqlSetFlag) return {"SET", ColumnKind::Enum};
  if (binary) return {binary_name, ColumnKind::Binary};
  return {text_name, ColumnKind::Text};
}

TypeAndKind type_and_kind(uint8_t type, uint16_t flags, uint16_t charsetnr) {
  // The protocol shares one code between the binary and the text form of a type. Code 253 without
  // ENUM or SET flags is VARBINARY in the binary character set and VARCHAR in another.
  const bool binary = charsetnr == kMysqlBinaryCharset;
  switch (type) {
    case 0:    // DECIMAL
    case 246:  // NEWDECIMAL
      return {"DECIMAL", ColumnKind::Decimal};
    case 1:
      return {"TINYINT", ColumnKind::Integer};
    case 2:
      return {"SMALLINT", ColumnKind::Integer};
    case 3:
      return {"INT", ColumnKind::Integer};
    case 4:
      return {"FLOAT", ColumnKind::Float};
    case 5:
      return {"DOUBLE", ColumnKind::Float};
    case 7:   // TIMESTAMP
    case 17:  // TIMESTAMP2
      return {"TIMESTAMP", ColumnKind::DateTime};
    case 8:
      return {"BIGINT", ColumnKind::Integer};
    case 9:
      return {"MEDIUMINT", ColumnKind::Integer};
    case 10:  // DATE
    case 14:  // NEWDATE
      return {"DATE", ColumnKind::Date};
    case 11:  // TIME
    case 19:  // TIME2
      return {"TIME", ColumnKind::Time};
    case 12:  // DATETIME
    case 18:  // DATETIME2
      return {"DATETIME", ColumnKind::DateTime};
    case 13:
      return {"YEAR", ColumnKind::Integer};
    case 15:   // VARCHAR
    case 253:  // VAR_STRING
      return string_type(flags, binary, "VARBINARY", "VARCHAR");
    case 16:
      return {"BIT", ColumnKind::Bit};
    case 242:
      return {"VECTOR", ColumnKind::Binary};
    case 245:
      return {"JSON", ColumnKind::Json};
    case 247:
      return {"ENUM", ColumnKind::Enum};
    case 248:
      return {"SET", ColumnKind::Enum};
    case 249:  // TINY_BLOB
    case 250:  // MEDIUM_BLOB
    case 251:  // LONG_BLOB
    case 252:  // BLOB
      // The size variants share one name: code 250 outside the binary character set is shown as
      // plain TEXT.
      return binary ? TypeAndKind{"BLOB", ColumnKind::Binary}
                    : TypeAndKind{"TEXT", ColumnKind::Text};
    case 254:  // STRING
      return string_type(flags, binary, "BINARY", "CHAR");
    case 255:
      return {"GEOMETRY", ColumnKind::Spatial};
    // An unlisted code still gives a usable column, so callers have no failure to handle.
    default:
      return {"TEXT", ColumnKind::Text};
  }
}

// A null name gives an empty view whatever its length says, so no view is built over a null
// pointer.
std::string_view field_text(const char* p, unsigned int len) {
  return p == nullptr ? std::string_view() : std::string_view(p, len);
}

// Pads but doesn't cut: 7 becomes "07" and 838 stays "838", which time_text needs for its total
// hours.
std::string two_digits(uint64_t v) {
  std::string s = std::to_string(v);
  if (s.size() < 2) s.insert(0, 1, '0');
  return s;
}

// The leading zeros carry the place value of the fraction: 1500 microseconds must read "001500",
// not "1500".
std::string six_digits(uint32_t v) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "%06u", v);
  return std::string(buf, static_cast<size_t>(n));
}

// Kept a template so that a float is printed at its own width: 0.1f gives "0.1", while the same
// value widened to double would show digits the column never held.
template <class F>
std::string float_text(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The shortest significant digits that read back to the same value of this
  // width, then written out without an exponent.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  // The exponent comes signed, as in "e+02"; std::stoi accepts the plus sign, which
  // std::from_chars would refuse.
  const int exponent = std::stoi(std::string(sci.substr(e + 1)));
  std::string out;
  // The sign is taken off first so that the digit arithmetic below sees digits alone. Negative
  // zero passes through here and comes out as "-0".
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // digits = d1 d2 ... dn, value = d1.d2...dn x 10^exponent
  const int point = exponent + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  // 0.0015 arrives as 1.5e-03: digits "15", exponent -3, point -2, so two zeros go between "0."
  // and "15".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    // 1500 arrives as 1.5e+03: digits "15", point 4, so two zeros are appended and no decimal
    // point is written.
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    // 12.5 arrives as 1.25e+01: digits "125", point 2, so the text splits into "12" and "5".
    out += digits.substr(0, static_cast<size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

std::string date_text(const MysqlDate& d) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", unsigned{d.year},
                              unsigned{d.month}, unsigned{d.day});
  std::string out(buf, static_cast<size_t>(n));
  // The test looks at the value, not at the column type, so a DATETIME at exactly midnight prints
  // like a DATE.
  if (d.hour == 0 && d.minute == 0 && d.second == 0 && d.microsecond == 0) return out;
  out.push_back(' ');
  out += two_digits(d.hour) + ":" + two_digits(d.minute) + ":" + two_digits(d.second);
  if (d.microsecond != 0) out += "." + six_digits(d.microsecond);
  return out;
}

std::string time_text(const MysqlTime& t) {
  std::string out = t.negative ? "-" : "";
  // Days are folded into the hours: 2 days and 3 hours print as "51". The product is widened to 64
  // bits first so that a large day count can't overflow.
  out += two_digits(uint64_t{t.days} * 24 + t.hours);
  out += ":" + two_digits(t.minutes) + ":" + two_digits(t.seconds);
  if (t.microseconds != 0) out += "." + six_digits(t.microseconds);
  return out;
}

// Copies the bytes instead of casting the pointer, so the buffer needs neither the alignment of T
// nor an object of that type in it.
template <class T>
T read_buffer(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

void mysql_set_column(ResultColumn& c, const MysqlColumnDef& def) {
  // Names are ASCII as a rule: copied as they stand, without the decoder.
  auto set_name = [](std::string& to, std::string_view from) {
    // Most of a computed column's names are empty.
    if (from.empty()) {
      // The record may still hold the name of an earlier column, so an empty name has to be
      // written as well.
      to.clear();
    } else if (detail::all_ascii(from)) {
      to.assign(from);
    } else {
      to = utf8_lossy(from);
    }
  };
  set_name(c.name, def.name);
  set_name(c.table, def.table);
  set_name(c.org_table, def.org_table);
  set_name(c.org_name, def.org_name);
  set_name(c.schema, def.schema);
  const TypeAndKind tk = type_and_kind(def.type, def.flags, def.charsetnr);
  c.type_name.assign(tk.name);
  c.kind = tk.kind;
  // The server counts a character column's length in bytes of the result's
  // character set (varchar(50) in utf8mb4 comes as 200): the type reads in
  // characters.
  const bool characters = def.charsetnr != kMysqlBinaryCharset &&
                          (tk.kind == ColumnKind::Text || tk.kind == ColumnKind::Enum);
  // With 200 bytes and 4 bytes per character this gives 50. Other kinds keep the length as sent,
  // and testing for more than 1 also keeps a zero out of the divisor.
  c.length = characters && def.char_bytes > 1 ? def.length / def.char_bytes : def.length;
  c.nullable = (def.flags & kMysqlNotNullFlag) == 0;
  c.primary_key = (def.flags & kMysqlPriKeyFlag) != 0;
  c.unique = (def.flags & kMysqlUniqueKeyFlag) != 0;
  c.auto_increment = (def.flags & kMysqlAutoIncrementFlag) != 0;
}

ResultColumn mysql_column_type_name(const MysqlColumnDef& def) {
  ResultColumn c;
  mysql_set_column(c, def);
  return c;
}

MysqlColumnDef mysql_column_def(const st_mysql_field& f) {
  MysqlColumnDef d;
  d.schema = field_text(f.db, f.db_length);
  d.table = field_text(f.table, f.table_length);
  d.org_table = field_text(f.org_table, f.org_table_length);
  d.name = field_text(f.name, f.name_length);
  d.org_name = field_text(f.org_name, f.org_name_length);
  // The library's length can be 64 bits wide; a larger one is pinned to 4294967295, where a bare
  // cast would wrap it to a small number.
  d.length = f.length > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                             : static_cast<uint32_t>(f.length);
  d.charsetnr = static_cast<uint16_t>(f.charsetnr);
  if (d.charsetnr != kMysqlBinaryCharset) {
    // An unknown or single-byte character set leaves char_bytes at 1, so the length is later taken
    // as it is. The upper bound keeps the value within its narrow field.
    if (const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(f.charsetnr);
        cs != nullptr && cs->char_maxlen > 1 && cs->char_maxlen <= 8) {
      d.char_bytes = static_cast<uint8_t>(cs->char_maxlen);
    }
  }
  // The cast drops the bits above the low sixteen; the flags tested in this code lie below that,
  // the highest being 0x0800.
  d.flags = static_cast<uint16_t>(f.flags);
  d.type = static_cast<uint8_t>(f.type);
  return d;
}

ResultColumn mysql_column_type_name(const st_mysql_field& field) {
  return mysql_column_type_name(mysql_column_def(field));
}

std::optional<std::string> mysql_value_text(const MysqlValue& value) {
  struct Visitor {
    // NULL is the absence of text, kept apart from an empty string, which comes out as a present
    // but empty cell.
    std::optional<std::string> operator()(const MysqlNull&) const { return std::nullopt; }
    std::optional<std::string> operator()(std::string_view s) const { return std::string(s); }
    std::optional<std::string> operator()(int64_t v) const { return std::to_string(v); }
    std::optional<std::string> operator()(uint64_t v) const { return std::to_string(v); }
    std::optional<std::string> operator()(float v) const { return float_text(v); }
    std::optional<std::string> operator()(double v) const { return float_text(v); }
    std::optional<std::string> operator()(const MysqlDate& d) const { return date_text(d); }
    std::optional<std::string> operator()(const MysqlTime& t) const { return time_text(t); }
  };
  return std::visit(Visitor{}, value);
}

std::string mysql_bit_text(std::string_view bytes) {
  // BIT(64) is the widest: at most 8 bytes. Longer input keeps its last 8.
  if (bytes.size() > 8) bytes.remove_prefix(bytes.size() - 8);
  uint64_t v = 0;
  // Bytes 0x01 0x02 give 258, and empty input gives "0". Reading them as unsigned char matters: a
  // signed 0xFF would set all the higher bits.
  for (unsigned char b : bytes) v = (v << 8) | b;
  return std::to_string(v);
}

bool mysql_is_bit_type(uint8_t type) { return type == MYSQL_TYPE_BIT; }

MysqlValue mysql_time_value(const st_mysql_time& t) {
  if (t.time_type == MYSQL_TIMESTAMP_TIME) {
    // The library folds the days into the hours; split them again.
    const uint64_t total_hours = uint64_t{t.day} * 24 + t.hour;
    MysqlTime v;
    v.negative = t.neg != 0;
    // 51 hours become 2 days and 3 hours, which time_text joins into 51 again. The cap keeps an
    // oversized day count from wrapping in the cast.
    v.days = static_cast<uint32_t>(std::min<uint64_t>(total_hours / 24, UINT32_MAX));
    v.hours = static_cast<uint8_t>(total_hours % 24);
    v.minutes = static_cast<uint8_t>(t.minute);
    v.seconds = static_cast<uint8_t>(t.second);
    v.microseconds = static_cast<uint32_t>(t.second_part);
    return v;
  }
  MysqlDate d;
  d.year = static_cast<uint16_t>(t.year);
  d.month = static_cast<uint8_t>(t.month);
  d.day = static_cast<uint8_t>(t.day);
  d.hour = static_cast<uint8_t>(t.hour);
  d.minute = static_cast<uint8_t>(t.minute);
  d.second = static_cast<uint8_t>(t.second);
  d.microsecond = static_cast<uint32_t>(t.second_part);
  return d;
}

MysqlValue mysql_bind_value(const st_mysql_bind& b) {
  // Tested before the buffer, whose contents mean nothing for a NULL value.
  if (b.is_null != nullptr && *b.is_null) return MysqlNull{};
  // A bind without a buffer gives empty text, not NULL, since the NULL test has already passed.
  if (b.buffer == nullptr) return std::string_view();
  const bool u = b.is_unsigned != 0;
  switch (b.buffer_type) {
    case MYSQL_TYPE_TINY:
      // The same byte 0xFF is 255 in an unsigned column and -1 in a signed one.
      if (u) return uint64_t{read_buffer<uint8_t>(b.buffer)};
      return int64_t{read_buffer<int8_t>(b.buffer)};
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_YEAR:
      if (u) return uint64_t{read_buffer<uint16_t>(b.buffer)};
      return int64_t{read_buffer<int16_t>(b.buffer)};
    case MYSQL_TYPE_LONG:
    // A three-byte MEDIUMINT is delivered in a four-byte buffer, so it is read like an INT.
    case MYSQL_TYPE_INT24:
      if (u) return uint64_t{read_buffer<uint32_t>(b.buffer)};
      return int64_t{read_buffer<int32_t>(b.buffer)};
    case MYSQL_TYPE_LONGLONG:
      if (u) return read_buffer<uint64_t>(b.buffer);
      return read_buffer<int64_t>(b.buffer);
    case MYSQL_TYPE_FLOAT:
      return read_buffer<float>(b.buffer);
    case MYSQL_TYPE_DOUBLE:
      return read_buffer<double>(b.buffer);
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      // The four temporal types share one structure; whether it becomes a time or a date is
      // decided by its own time_type, not by the buffer type.
      return mysql_time_value(*static_cast<const MYSQL_TIME*>(b.buffer));
    default: {
      // Without a length pointer the whole buffer counts as the value. A 300-byte value in a
      // 256-byte buffer gives a view of 256 bytes.
      unsigned long len = b.length != nullptr ? *b.length : b.buffer_length;
      // A value longer than the buffer was cut by the library.
      if (len > b.buffer_length) len = b.buffer_length;
      return std::string_view(static_cast<const char*>(b.buffer), len);
    }
  }
}

}  // namespace quarn::core::driver
