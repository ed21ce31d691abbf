#include "core/ddl/dialect.h"

#include <algorithm>
#include <array>

#include "core/ddl/mssql_ddl.h"
#include "core/ddl/mysql.h"
#include "core/ddl/postgres_ddl.h"

namespace quarn::core::ddl {

std::string_view type_group_label(TypeGroup group) {
  static constexpr std::array<std::string_view, 13> kLabels{
      "Integer", "Fixed point", "Floating point", "Bit",  "String",  "Text", "Binary",
      "Blob",    "Date & time", "Enum & set",     "JSON", "Spatial", "Other"};
  const auto i = static_cast<size_t>(group);
  return i < kLabels.size() ? kLabels[i] : "Other";
}

const DdlDialect* ddl_dialect(Driver driver) {
  switch (driver) {
    case Driver::MySQL:
      return &mysql_dialect();
    case Driver::SqlServer:
      return &mssql_dialect();
    case Driver::Postgres:
      return &postgres_dialect();
  }
  return nullptr;
}

std::vector<TypeGroup> catalogue_groups(std::span<const TypeInfo> types) {
  std::vector<TypeGroup> out;
  for (const TypeInfo& t : types) {
    if (std::find(out.begin(), out.end(), t.group) == out.end()) out.push_back(t.group);
  }
  return out;
}

const TypeInfo* find_type(std::span<const TypeInfo> types, std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const TypeInfo& t : types) {
    if (t.name == upper) return &t;
  }
  return nullptr;
}

}  // namespace quarn::core::ddl
