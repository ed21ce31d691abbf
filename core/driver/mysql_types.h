// MySQL result columns and values as the MariaDB client library delivers
// them, turned into the result model's column records and cell bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"

struct st_mysql_field;  // MYSQL_FIELD
struct st_mysql_bind;   // MYSQL_BIND
struct st_mysql_time;   // MYSQL_TIME

namespace quarn::core::driver {

// A column definition of the client/server protocol.
struct MysqlColumnDef {
  std::string_view schema;
  std::string_view table;      // the alias in the statement
  std::string_view org_table;  // the physical table
  std::string_view name;       // the label in the result
  std::string_view org_name;   // the physical column
  uint32_t length = 0;         // maximum display length
  uint16_t charsetnr = 0;      // 63 = binary
  uint8_t char_bytes = 1;      // the character set's longest character, in bytes
  uint16_t flags = 0;
  uint8_t type = 0;  // protocol type code
};

// The flag bits read from a column definition.
inline constexpr uint16_t kMysqlNotNullFlag = 0x0001;
inline constexpr uint16_t kMysqlPriKeyFlag = 0x0002;
inline constexpr uint16_t kMysqlUniqueKeyFlag = 0x0004;
inline constexpr uint16_t kMysqlEnumFlag = 0x0100;
inline constexpr uint16_t kMysqlAutoIncrementFlag = 0x0200;
inline constexpr uint16_t kMysqlSetFlag = 0x0800;
inline constexpr uint16_t kMysqlBinaryCharset = 63;

// The whole result column: names as UTF-8 (invalid sequences replaced), the
// type name shown in the grid ("VARCHAR", "BIGINT"; no length, no UNSIGNED)
// and the kind, the length and the key flags.
ResultColumn mysql_column_type_name(const MysqlColumnDef& def);
ResultColumn mysql_column_type_name(const st_mysql_field& field);
// The same written into `column` in place, every field of it.
void mysql_set_column(ResultColumn& column, const MysqlColumnDef& def);

// The column definition as the client library describes it (names borrowed
// from the field).
MysqlColumnDef mysql_column_def(const st_mysql_field& field);

// A value as the client library delivers it: text-protocol values are byte
// strings; the binary protocol gives the typed forms.
struct MysqlNull {};
struct MysqlDate {
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint32_t microsecond = 0;
};
struct MysqlTime {
  bool negative = false;
  uint32_t days = 0;
  uint8_t hours = 0;
  uint8_t minutes = 0;
  uint8_t seconds = 0;
  uint32_t microseconds = 0;
};
using MysqlValue = std::variant<MysqlNull, std::string_view, int64_t, uint64_t, float, double,
                                MysqlDate, MysqlTime>;

// The cell bytes of a value; none for NULL. Floats in their shortest
// round-trip digits without exponent ("NaN", "inf", "-inf", "-0"); dates
// without a time part when it is all zero; times as total hours.
std::optional<std::string> mysql_value_text(const MysqlValue& value);

// A BIT value as the text protocol sends it (its bytes, most significant
// first) shown as its unsigned number: b'1' is "1", b'101' is "5".
std::string mysql_bit_text(std::string_view bytes);

// Whether a column of this protocol type code holds BIT values.
bool mysql_is_bit_type(uint8_t type);

// A date-and-time structure of the client library as a value (a TIME as a
// time, everything else as a date).
MysqlValue mysql_time_value(const st_mysql_time& t);

// The value a fetched result bind holds (borrowing its buffer): NULL,
// integers by buffer type and sign, floats, dates and times, else the bytes.
MysqlValue mysql_bind_value(const st_mysql_bind& bind);

}  // namespace quarn::core::driver
