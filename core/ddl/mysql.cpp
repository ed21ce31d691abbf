#include "core/ddl/mysql.h"

#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::core {

bool index_covers_columns(std::span<const std::string> columns, std::span<const IndexDef> indexes) {
  const size_t n = columns.size();
  if (n == 0) return !indexes.empty();
  for (const IndexDef& index : indexes) {
    if (index.parts.size() < n) continue;
    bool covers = true;
    for (size_t i = 0; i < n && covers; ++i) {
      covers = index_part_is_plain(index.parts[i]) &&
               ascii_eq_ignore_case(index.parts[i].column, columns[i]);
    }
    if (covers) return true;
  }
  return false;
}

std::string drop_key_clause(const IndexDef& index) {
  if (index.kind == IndexKind::Primary) return "DROP PRIMARY KEY";
  return "DROP INDEX " + sql::quote_mysql_ident(index.name);
}

}  // namespace quarn::core
