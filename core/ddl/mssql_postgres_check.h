// The structure checks SQL Server and PostgreSQL share: names, types and
// their arguments, identity, computed columns, keys, indexes and foreign
// keys. Each dialect's validate runs them first and adds its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ddl/dialect.h"
#include "core/ddl/table_def.h"

namespace quarn::core::ddl {

struct StructureRules {
  std::string_view dialect_name;
  std::span<const std::string_view> identity_types;
  uint64_t max_name_length = 0;
  // SQL Server measures names in UTF-16 code units, PostgreSQL in bytes.
  bool name_length_in_utf16 = false;
  bool one_identity_per_table = false;
  bool primary_key_not_null = false;
};

// The length of a name as the dialect counts it against max_name_length.
uint64_t structure_name_length(std::string_view name, const StructureRules& rules);

// The findings in a fixed order; the table is not changed.
std::vector<DdlIssue> validate_table_def(const TableDef& table, const DdlDialect& dialect,
                                         const SchemaModel* catalog, const StructureRules& rules);

// The schema part of a SQL Server or PostgreSQL table label (see
// sql::split_schema_name, quoted parts read as quoted), else the given
// default.
std::string schema_part(Driver dialect, std::string_view name, std::string_view fallback);
// The table part of that label, or the whole name.
std::string table_part(Driver dialect, std::string_view name);

}  // namespace quarn::core::ddl
