/*
 * Turns PostgreSQL type OIDs into type texts and column kinds, and finds which result columns make
 * up a table's whole primary key. A built-in OID is resolved by binary search in a compile-time
 * table, and its kind is then chosen from the name found. OIDs outside that table give no value; a
 * caller can build a query for their names here and keep the answers in the per-database name
 * store, whose map is guarded by one mutex. The key marking reads the same kind of store, filled
 * with key column lists instead of type names.
 */
#include "core/driver/postgres_types.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace quarn::core::driver {

namespace {

// One row of the lookup table. The name views a string literal, which lives as long as the
// program, so pg_builtin_type_name() can hand it out without a copy.
struct BuiltinType {
  uint32_t oid;
  std::string_view name;
};

// The built-in types of pg_type (OIDs below 10000, which never change), catalog
// row types left out; arrays named by their element and "[]".
constexpr BuiltinType kBuiltinTypes[] = {
    {16, "bool"},
    {17, "bytea"},
    {18, "char"},
    {19, "name"},
    {20, "int8"},
    {21, "int2"},
    {22, "int2[]"},
    {23, "int4"},
    {24, "regproc"},
    {25, "text"},
    {26, "oid"},
    {27, "tid"},
    {28, "xid"},
    {29, "cid"},
    {30, "oid[]"},
    {32, "pg_ddl_command"},
    {114, "json"},
    {142, "xml"},
    {143, "xml[]"},
    {194, "pg_node_tree"},
    {199, "json[]"},
    {269, "table_am_handler"},
    {271, "xid8[]"},
    {325, "index_am_handler"},
    {600, "point"},
    {601, "lseg"},
    {602, "path"},
    {603, "box"},
    {604, "polygon"},
    {628, "line"},
    {629, "line[]"},
    {650, "cidr"},
    {651, "cidr[]"},
    {700, "float4"},
    {701, "float8"},
    {705, "unknown"},
    {718, "circle"},
    {719, "circle[]"},
    {774, "macaddr8"},
    {775, "macaddr8[]"},
    {790, "money"},
    {791, "money[]"},
    {829, "macaddr"},
    {869, "inet"},
    {1000, "bool[]"},
    {1001, "bytea[]"},
    {1002, "char[]"},
    {1003, "name[]"},
    {1005, "int2[]"},
    {1006, "int2vector[]"},
    {1007, "int4[]"},
    {1008, "regproc[]"},
    {1009, "text[]"},
    {1010, "tid[]"},
    {1011, "xid[]"},
    {1012, "cid[]"},
    {1013, "oidvector[]"},
    {1014, "bpchar[]"},
    {1015, "varchar[]"},
    {1016, "int8[]"},
    {1017, "point[]"},
    {1018, "lseg[]"},
    {1019, "path[]"},
    {1020, "box[]"},
    {1021, "float4[]"},
    {1022, "float8[]"},
    {1027, "polygon[]"},
    {1028, "oid[]"},
    {1033, "aclitem"},
    {1034, "aclitem[]"},
    {1040, "macaddr[]"},
    {1041, "inet[]"},
    {1042, "bpchar"},
    {1043, "varchar"},
    {1082, "date"},
    {1083, "time"},
    {1114, "timestamp"},
    {1115, "timestamp[]"},
    {1182, "date[]"},
    {1183, "time[]"},
    {1184, "timestamptz"},
    {1185, "timestamptz[]"},
    {1186, "interval"},
    {1187, "interval[]"},
    {1231, "numeric[]"},
    {1263, "cstring[]"},
    {1266, "timetz"},
    {1270, "timetz[]"},
    {1560, "bit"},
    {1561, "bit[]"},
    {1562, "varbit"},
    {1563, "varbit[]"},
    {1700, "numeric"},
    {1790, "refcursor"},
    {2201, "refcursor[]"},
    {2202, "regprocedure"},
    {2203, "regoper"},
    {2204, "regoperator"},
    {2205, "regclass"},
    {2206, "regtype"},
    {2207, "regprocedure[]"},
    {2208, "regoper[]"},
    {2209, "regoperator[]"},
    {2210, "regclass[]"},
    {2211, "regtype[]"},
    {2249, "record"},
    {2275, "cstring"},
    {2276, "any"},
    {2277, "anyarray"},
    {2278, "void"},
    {2279, "trigger"},
    {2280, "language_handler"},
    {2281, "internal"},
    {2283, "anyelement"},
    {2287, "_record"},
    {2776, "anynonarray"},
    {2949, "txid_snapshot[]"},
    {2950, "uuid"},
    {2951, "uuid[]"},
    {2970, "txid_snapshot"},
    {3115, "fdw_handler"},
    {3220, "pg_lsn"},
    {3221, "pg_lsn[]"},
    {3310, "tsm_handler"},
    {3361, "pg_ndistinct"},
    {3402, "pg_dependencies"},
    {3500, "anyenum"},
    {3614, "tsvector"},
    {3615, "tsquery"},
    {3642, "gtsvector"},
    {3643, "tsvector[]"},
    {3644, "gtsvector[]"},
    {3645, "tsquery[]"},
    {3734, "regconfig"},
    {3735, "regconfig[]"},
    {3769, "regdictionary"},
    {3770, "regdictionary[]"},
    {3802, "jsonb"},
    {3807, "jsonb[]"},
    {3831, "anyrange"},
    {3838, "event_trigger"},
    {3904, "int4range"},
    {3905, "int4range[]"},
    {3906, "numrange"},
    {3907, "numrange[]"},
    {3908, "tsrange"},
    {3909, "tsrange[]"},
    {3910, "tstzrange"},
    {3911, "tstzrange[]"},
    {3912, "daterange"},
    {3913, "daterange[]"},
    {3926, "int8range"},
    {3927, "int8range[]"},
    {4072, "jsonpath"},
    {4073, "jsonpath[]"},
    {4089, "regnamespace"},
    {4090, "regnamespace[]"},
    {4096, "regrole"},
    {4097, "regrole[]"},
    {4191, "regcollation"},
    {4192, "regcollation[]"},
    {4451, "int4multirange"},
    {4532, "nummultirange"},
    {4533, "tsmultirange"},
    {4534, "tstzmultirange"},
    {4535, "datemultirange"},
    {4536, "int8multirange"},
    {4537, "anymultirange"},
    {4538, "anycompatiblemultirange"},
    {4600, "pg_brin_bloom_summary"},
    {4601, "pg_brin_minmax_multi_summary"},
    {5017, "pg_mcv_list"},
    {5038, "pg_snapshot"},
    {5039, "pg_snapshot[]"},
    {5069, "xid8"},
    {5077, "anycompatible"},
    {5078, "anycompatiblearray"},
    {5079, "anycompatiblenonarray"},
    {5080, "anycompatiblerange"},
    {6150, "int4multirange[]"},
    {6151, "nummultirange[]"},
    {6152, "tsmultirange[]"},
    {6153, "tstzmultirange[]"},
    {6155, "datemultirange[]"},
    {6157, "int8multirange[]"},
};

// Strictly ascending order is what the binary search in pg_builtin_type_name() rests on. The
// comparison is >=, so a repeated OID is refused as well as one out of place, and the
// static_assert turns either into a build error.
constexpr bool sorted_by_oid() {
  for (size_t i = 1; i < std::size(kBuiltinTypes); ++i) {
    if (kBuiltinTypes[i - 1].oid >= kBuiltinTypes[i].oid) return false;
  }
  return true;
}
static_assert(sorted_by_oid());

}  // namespace

std::optional<std::string_view> pg_builtin_type_name(uint32_t oid) {
  // Finds the first row whose OID is not below the one asked for. For 23 that is the int4 row; for
  // 31, which has no row, it is the row of 32, so a hit still has to be compared.
  auto it = std::lower_bound(std::begin(kBuiltinTypes), std::end(kBuiltinTypes), oid,
                             [](const BuiltinType& t, uint32_t o) { return t.oid < o; });
  // The end test must come first: an OID above the last row, such as 7000, leaves nothing to
  // dereference.
  if (it == std::end(kBuiltinTypes) || it->oid != oid) return std::nullopt;
  return it->name;
}

ColumnKind pg_builtin_type_kind(std::string_view name) {
  // Names are compared whole, so "int4[]" matches nothing here and falls through to Text, like
  // each other array.
  if (name == "int2" || name == "int4" || name == "int8" || name == "oid") {
    return ColumnKind::Integer;
  }
  if (name == "float4" || name == "float8") return ColumnKind::Float;
  if (name == "numeric" || name == "money") return ColumnKind::Decimal;
  if (name == "json" || name == "jsonb") return ColumnKind::Json;
  if (name == "date") return ColumnKind::Date;
  if (name == "time" || name == "timetz") return ColumnKind::Time;
  if (name == "timestamp" || name == "timestamptz") return ColumnKind::DateTime;
  if (name == "bytea") return ColumnKind::Binary;
  return ColumnKind::Text;
}

std::optional<PgColumnType> pg_builtin_column_type(uint32_t oid) {
  auto name = pg_builtin_type_name(oid);
  if (!name) return std::nullopt;
  // For OID 16 this gives "bool", kind Text and boolean true: the flag, not the kind, is what sets
  // boolean cells apart.
  return PgColumnType{std::string(*name), pg_builtin_type_kind(*name), oid == kPgBoolOid};
}

std::string pg_type_names_sql(const std::vector<uint32_t>& oids) {
  // Both conditions of the CASE are needed: types such as name and point have an element type too,
  // but are not in the array category and must keep their own names. The LEFT JOIN keeps types
  // without an element in the result.
  std::string sql =
      "SELECT t.oid::text, CASE WHEN t.typcategory = 'A' AND t.typelem <> 0 "
      "THEN e.typname::text || '[]' ELSE t.typname::text END "
      "FROM pg_catalog.pg_type t LEFT JOIN pg_catalog.pg_type e ON e.oid = t.typelem "
      "WHERE t.oid IN (";
  for (size_t i = 0; i < oids.size(); ++i) {
    if (i > 0) sql += ", ";
    // OIDs are plain unsigned numbers, so they go into the text unquoted. The list must hold at
    // least one, since PostgreSQL rejects an empty IN ().
    sql += std::to_string(oids[i]);
  }
  sql += ")";
  return sql;
}

std::optional<std::string> PgTypeNames::find(const std::string& database, uint32_t oid) const {
  std::lock_guard lock(m_);
  auto it = names_.find({database, oid});
  if (it == names_.end()) return std::nullopt;
  // The name is copied out while the lock is held, so a later add() for the same key can't change
  // what the caller has.
  return it->second;
}

void PgTypeNames::add(const std::string& database, uint32_t oid, std::string name) {
  std::lock_guard lock(m_);
  // A second add() for the same database and OID replaces the earlier name.
  names_[{database, oid}] = std::move(name);
}

size_t PgTypeNames::size() const {
  std::lock_guard lock(m_);
  return names_.size();
}

// Works in two passes: the first settles, table by table, whether the full key is in the result,
// the second sets flags. A flag can't be set while the key is being read, since a later key column
// may turn out to be absent. Flags are only ever set here, never cleared.
void pg_mark_primary_keys(const std::vector<PgColumnSource>& sources, const std::string& database,
                          const PgTypeNames& keys, std::vector<ResultColumn>& columns) {
  auto in_result = [&](uint32_t table, int column) {
    return std::any_of(sources.begin(), sources.end(), [&](const PgColumnSource& s) {
      return s.table == table && s.column == column;
    });
  };
  std::map<uint32_t, std::vector<int>> whole;  // tables whose key is all there
  for (const PgColumnSource& s : sources) {
    // Computed columns have table 0 and system columns have numbers below 1, so neither can start
    // a lookup. A table already in `whole` is not parsed again for its other columns.
    if (s.table == 0 || s.column <= 0 || whole.count(s.table)) continue;
    std::vector<int> key;
    const std::string list = keys.find(database, s.table).value_or("");
    // For "1,3" the first turn reads 1 and moves to offset 2, the second reads 3 up to the end and
    // moves to offset 4, past the size of 3, which ends the loop. An empty list skips the loop.
    for (size_t from = 0; !list.empty() && from <= list.size();) {
      const size_t comma = std::min(list.find(',', from), list.size());
      int number = 0;
      auto [end, ec] = std::from_chars(list.data() + from, list.data() + comma, number);
      // The number must fill the whole piece between commas and be among the result's columns of
      // this table. Otherwise the key collected so far is dropped: with key "1,3" and only column
      // 1 selected, column 1 stays unmarked.
      if (ec != std::errc() || end != list.data() + comma || !in_result(s.table, number)) {
        key.clear();
        break;
      }
      key.push_back(number);
      from = comma + 1;
    }
    // An empty key is stored too; it marks nothing and spares the other columns of this table the
    // same work.
    whole[s.table] = std::move(key);
  }
  // Sources and columns are matched by position, and the shorter of the two lists sets the end.
  for (size_t i = 0; i < sources.size() && i < columns.size(); ++i) {
    auto it = whole.find(sources[i].table);
    if (it == whole.end()) continue;
    const auto& key = it->second;
    if (std::find(key.begin(), key.end(), sources[i].column) != key.end()) {
      columns[i].primary_key = true;
    }
  }
}

}  // namespace quarn::core::driver
