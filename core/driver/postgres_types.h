// PostgreSQL column types as a result's row description gives them (type
// OIDs), turned into the result model's type texts and kinds. Built-in types
// are known by OID; the names of other types (enums, domains' arrays,
// composites, extension types) are looked up once per database in pg_type.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quarn::core::driver {

inline constexpr uint32_t kPgBoolOid = 16;

// The type text of a built-in type: the server's own name ("int4",
// "timestamptz"), an array as its element's name and "[]" ("int4[]"); none
// for a type that is not built in.
std::optional<std::string_view> pg_builtin_type_name(uint32_t oid);

// The kind of a built-in type by its name: int2/int4/int8/oid Integer,
// float4/float8 Float, numeric/money Decimal, json/jsonb Json, date Date,
// time/timetz Time, timestamp/timestamptz DateTime, bytea Binary, all
// others (arrays, bool, text, ...) Text.
ColumnKind pg_builtin_type_kind(std::string_view name);

// How a result column is described.
struct PgColumnType {
  std::string type_name = "TEXT";
  ColumnKind kind = ColumnKind::Text;
  bool boolean = false;  // cells "t"/"f" read as "true"/"false"

  bool operator==(const PgColumnType&) const = default;
};

// The description of a built-in type; none when it is not built in.
std::optional<PgColumnType> pg_builtin_column_type(uint32_t oid);

// The SQL that reads the names of the given types, one row (oid as text,
// name) per type found; arrays are named by their element and "[]".
std::string pg_type_names_sql(const std::vector<uint32_t>& oids);

// Names of non-built-in types, per database (an OID means something else in
// every database). Thread-safe; the lock is held for lookups only.
class PgTypeNames {
 public:
  std::optional<std::string> find(const std::string& database, uint32_t oid) const;
  void add(const std::string& database, uint32_t oid, std::string name);
  size_t size() const;

 private:
  mutable std::mutex m_;
  std::map<std::pair<std::string, uint32_t>, std::string> names_;
};

// Where a result column was read from: its table's OID and its column number
// (PQftable, PQftablecol); 0 for a computed column.
struct PgColumnSource {
  uint32_t table = 0;
  int column = 0;
};

// Sets the primary-key flag of the columns read from a table whose primary
// key, every column of it, is in the result: only then do they find one row.
// `keys` holds a table's key column numbers joined with "," by its OID.
void pg_mark_primary_keys(const std::vector<PgColumnSource>& sources, const std::string& database,
                          const PgTypeNames& keys, std::vector<ResultColumn>& columns);

}  // namespace quarn::core::driver
