// The table tab's page query: SELECT * with the filter bar's conditions, the
// free WHERE text, the sort keys and the paging clause of the dialect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/connection.h"
#include "core/sql/filter.h"
#include "core/table_ref.h"

namespace quarn::core {

struct SortKey {
  std::string column;  // unquoted
  bool ascending = true;

  bool operator==(const SortKey&) const = default;
};

struct TablePageSpec {
  std::vector<sql::FilterCondition> filters;
  std::string where_text;  // used trimmed, in parentheses
  std::vector<SortKey> sort;
  uint64_t limit = 0;  // 0: no paging clause
  uint64_t offset = 0;

  bool operator==(const TablePageSpec&) const = default;
};

// The WHERE condition without the keyword, or none.
std::optional<std::string> table_filter_sql(const TablePageSpec& request, Driver dialect);

// The page query of the table (quote_table).
std::string table_page_sql(const TablePageSpec& request, Driver dialect, const TableRef& table);

}  // namespace quarn::core
