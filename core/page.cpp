#include "core/page.h"

#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::core {

std::optional<std::string> table_filter_sql(const TablePageSpec& spec, Driver dialect) {
  std::string out;
  auto add = [&out](std::string_view cond) {
    if (!out.empty()) out += " AND ";
    out += cond;
  };
  for (const auto& f : spec.filters) {
    if (auto c = filter_condition_sql(f, dialect)) add(*c);
  }
  std::string_view where = trim_unicode(spec.where_text);
  if (!where.empty()) {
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

std::string table_page_sql(const TablePageSpec& spec, Driver dialect, std::string_view database,
                           std::string_view table) {
  std::string sql = "SELECT * FROM " + quote_table_ref(dialect, database, table);
  if (auto cond = table_filter_sql(spec, dialect)) sql += " WHERE " + *cond;
  if (!spec.sort.empty()) {
    sql += " ORDER BY ";
    for (size_t i = 0; i < spec.sort.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += quote_ident_dialect(dialect, spec.sort[i].column);
      sql += spec.sort[i].ascending ? " ASC" : " DESC";
    }
  }
  if (spec.limit != 0) {
    if (dialect == Driver::SqlServer) {
      if (spec.sort.empty()) sql += " ORDER BY (SELECT NULL)";
      sql += " OFFSET " + std::to_string(spec.offset) + " ROWS FETCH NEXT " +
             std::to_string(spec.limit) + " ROWS ONLY";
    } else {
      sql += " LIMIT " + std::to_string(spec.limit);
      if (spec.offset != 0) sql += " OFFSET " + std::to_string(spec.offset);
    }
  }
  return sql;
}

}  // namespace quarn::core
