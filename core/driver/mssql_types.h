// SQL Server value and type texts: result columns from the TDS column type,
// cell texts from decoded values, catalog type and default texts, and the
// referential action keywords of the foreign-key statements.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"

namespace quarn::core::driver {

// TDS data type codes as the server describes result columns.
namespace tds_type {
inline constexpr uint8_t Null = 0x1F;
inline constexpr uint8_t Int1 = 0x30;
inline constexpr uint8_t Bit = 0x32;
inline constexpr uint8_t Int2 = 0x34;
inline constexpr uint8_t Int4 = 0x38;
inline constexpr uint8_t DateTim4 = 0x3A;
inline constexpr uint8_t Flt4 = 0x3B;
inline constexpr uint8_t Money = 0x3C;
inline constexpr uint8_t DateTime = 0x3D;
inline constexpr uint8_t Flt8 = 0x3E;
inline constexpr uint8_t Money4 = 0x7A;
inline constexpr uint8_t Int8 = 0x7F;
inline constexpr uint8_t Guid = 0x24;
inline constexpr uint8_t IntN = 0x26;
inline constexpr uint8_t BitN = 0x68;
inline constexpr uint8_t DecimalN = 0x6A;
inline constexpr uint8_t NumericN = 0x6C;
inline constexpr uint8_t FltN = 0x6D;
inline constexpr uint8_t MoneyN = 0x6E;
inline constexpr uint8_t DateTimN = 0x6F;
inline constexpr uint8_t DateN = 0x28;
inline constexpr uint8_t TimeN = 0x29;
inline constexpr uint8_t DateTime2N = 0x2A;
inline constexpr uint8_t DateTimeOffsetN = 0x2B;
inline constexpr uint8_t BigVarBinary = 0xA5;
inline constexpr uint8_t BigVarChar = 0xA7;
inline constexpr uint8_t BigBinary = 0xAD;
inline constexpr uint8_t BigChar = 0xAF;
inline constexpr uint8_t NVarChar = 0xE7;
inline constexpr uint8_t NChar = 0xEF;
inline constexpr uint8_t Xml = 0xF1;
inline constexpr uint8_t Udt = 0xF0;
inline constexpr uint8_t Text = 0x23;
inline constexpr uint8_t Image = 0x22;
inline constexpr uint8_t NText = 0x63;
inline constexpr uint8_t SsVariant = 0x62;
// Older codes that servers before TDS 7 used; named like their successors.
inline constexpr uint8_t Decimal = 0x37;
inline constexpr uint8_t Numeric = 0x3F;
inline constexpr uint8_t Char = 0x2F;
inline constexpr uint8_t VarChar = 0x27;
inline constexpr uint8_t Binary = 0x2D;
inline constexpr uint8_t VarBinary = 0x25;
}  // namespace tds_type

// A result column from its name, TDS type and the byte width the server
// sends with it. Nullable integer, float, date-time and money columns
// (INTN, FLTN, DATETIMN, MONEYN) are named by that width: TINYINT to BIGINT,
// REAL or FLOAT, SMALLDATETIME or DATETIME, SMALLMONEY or MONEY.
ResultColumn mssql_result_column(std::string name, uint8_t tds_type, uint32_t width);

// The table a result column comes from, from the multi-part name the client
// library gives ([db].[schema].[name], fewer parts when the server sent
// fewer; a bracketed part whole, dots and all, "]]" read as "]"), and the
// column's name there: set as the column's origin (database, schema, table,
// column). An empty or unreadable name leaves the column as it is.
void set_mssql_origin(ResultColumn& column, std::string_view table, std::string_view base_name);

// Whether a column of this type and width holds money.
bool mssql_is_money(uint8_t tds_type);

// Decoded values, as the client library hands them over.
struct MssqlNumeric {  // DECIMAL, NUMERIC: sign, magnitude and scale
  bool negative = false;
  unsigned __int128 magnitude = 0;
  uint8_t scale = 0;
};
struct MssqlMoney {  // MONEY, SMALLMONEY: exact ten-thousandths
  int64_t units = 0;
};
struct MssqlGuid {  // the 16 bytes in wire order
  std::array<uint8_t, 16> bytes{};
};
struct MssqlBinary {
  std::string_view bytes;
};
struct MssqlXml {
  std::string_view text;
};
struct MssqlDatetime {  // days since 1900-01-01, 1/300 s since midnight
  int32_t days = 0;
  uint32_t ticks = 0;
};
struct MssqlSmallDatetime {  // days since 1900-01-01, minutes since midnight
  uint16_t days = 0;
  uint16_t minutes = 0;
};
struct MssqlTime {  // a count of 10^-scale seconds since midnight
  uint64_t count = 0;
  uint8_t scale = 7;
};
struct MssqlDate {  // days since 0001-01-01
  int32_t days = 0;
};
struct MssqlDatetime2 {
  MssqlDate date;
  MssqlTime time;
};
struct MssqlDatetimeOffset {  // the date and time in UTC, and the offset
  MssqlDatetime2 utc;
  int16_t offset_minutes = 0;
};

// std::string_view alone is character text.
using MssqlValue = std::variant<std::monostate, uint8_t, int16_t, int32_t, int64_t, float, double,
                                bool, std::string_view, MssqlGuid, MssqlBinary, MssqlNumeric,
                                MssqlMoney, MssqlXml, MssqlDatetime, MssqlSmallDatetime, MssqlTime,
                                MssqlDate, MssqlDatetime2, MssqlDatetimeOffset>;

// The cell bytes of a value; none for NULL and for a date or time that is
// no calendar value. `money` marks a floating-point value of a money column
// (four decimals); exact money values carry their own type.
std::optional<std::string> mssql_value_text(const MssqlValue& value, bool money);

// "%Y-%m-%d %H:%M:%S%.f %:z" of a UTC date and time at a fixed offset:
// the local date and time at the offset, a blank, and the offset as a sign,
// two-digit hours, ":" and two-digit minutes.
std::string format_datetime_tz_text(int32_t utc_days_since_0001, uint64_t utc_nanos_of_day,
                                    int32_t offset_seconds);

// A column type as a user reads it: nvarchar(50), decimal(18,2), float ...
std::string mssql_type_text(std::string_view type_name, int64_t max_length, int64_t precision,
                            int64_t scale);

// A stored default without the parentheses that enclose all of it:
// ((0)) gives 0, (1)+(2) stays as it is.
std::string strip_default_parens(std::string_view expression);

}  // namespace quarn::core::driver
