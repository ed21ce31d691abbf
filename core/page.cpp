/*
 * Assembles the page query as text, without running it. table_page_sql appends the clauses in the
 * order SQL requires and gets its condition from table_filter_sql, which also works alone.
 */
#include "core/page.h"

#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::core {

std::optional<std::string> table_filter_sql(const TablePageSpec& request, Driver dialect) {
  std::string out;
  auto add = [&out](std::string_view cond) {
    if (!out.empty()) out += " AND ";
    out += cond;
  };
  for (const auto& f : request.filters) {
    // A filter that yields no condition is skipped before add, so no stray AND appears.
    if (auto c = sql::filter_condition_sql(f, dialect)) add(*c);
  }
  std::string_view where = trim_unicode(request.where_text);
  if (!where.empty()) {
    // The parentheses keep a top-level OR together: filter c with text "a OR b" gives "c AND (a OR
    // b)".
    std::string wrapped;
    wrapped.reserve(where.size() + 2);
    wrapped.push_back('(');
    wrapped.append(where);
    wrapped.push_back(')');
    add(wrapped);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string table_page_sql(const TablePageSpec& request, Driver dialect, const TableRef& table) {
  std::string sql = "SELECT * FROM " + sql::quote_table(dialect, table);
  if (auto cond = table_filter_sql(request, dialect)) sql += " WHERE " + *cond;
  if (!request.sort.empty()) {
    sql += " ORDER BY ";
    for (size_t i = 0; i < request.sort.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += sql::quote_ident_dialect(dialect, request.sort[i].column);
      sql += request.sort[i].ascending ? " ASC" : " DESC";
    }
  }
  // With limit 0 the offset is ignored too.
  if (request.limit != 0) {
    if (dialect == Driver::SqlServer) {
      // SQL Server accepts OFFSET and FETCH only after an ORDER BY; this one satisfies the syntax
      // without choosing an order.
      if (request.sort.empty()) sql += " ORDER BY (SELECT NULL)";
      sql += " OFFSET " + std::to_string(request.offset) + " ROWS FETCH NEXT " +
             std::to_string(request.limit) + " ROWS ONLY";
    } else {
      sql += " LIMIT " + std::to_string(request.limit);
      if (request.offset != 0) sql += " OFFSET " + std::to_string(request.offset);
    }
  }
  return sql;
}

}  // namespace quarn::core
