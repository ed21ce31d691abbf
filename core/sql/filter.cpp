/*
 * Turns a filter row into a WHERE condition in the dialect's syntax. filter_condition_sql quotes
 * the column and picks the form by operator: comparisons set the bare column against a literal,
 * the contains, starts-with and ends-with forms go through escape_like_pattern, percent_around and
 * like_clause, and lists and ranges are first split out of the typed text. A row that adds no
 * condition gives nullopt, not an empty string.
 */
#include "core/sql/filter.h"

#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::core::sql {

namespace {

struct Bounds {
  std::string_view low;
  std::string_view high;
};

// " and " is looked for before the comma, so bounds may hold commas: "1,5 and 2,5" gives "1,5" and
// "2,5", while "10,20" splits at the comma. A value with neither serves as both bounds. The views
// point into the caller's text and are not trimmed here.
Bounds between_bounds(std::string_view value) {
  std::size_t at = value.find(" and ");
  if (at != std::string_view::npos) return {value.substr(0, at), value.substr(at + 5)};
  at = value.find(',');
  if (at != std::string_view::npos) return {value.substr(0, at), value.substr(at + 1)};
  return {value, value};
}

}  // namespace

std::string_view filter_op_label(FilterOp op) {
  switch (op) {
    case FilterOp::Eq:
      return "=";
    case FilterOp::NotEq:
      return "≠";
    case FilterOp::Less:
      return "<";
    case FilterOp::Greater:
      return ">";
    case FilterOp::LessEq:
      return "≤";
    case FilterOp::GreaterEq:
      return "≥";
    case FilterOp::Contains:
      return "contains";
    case FilterOp::NotContains:
      return "not contains";
    case FilterOp::StartsWith:
      return "starts with";
    case FilterOp::EndsWith:
      return "ends with";
    case FilterOp::Like:
      return "LIKE";
    case FilterOp::NotLike:
      return "NOT LIKE";
    case FilterOp::In:
      return "IN";
    case FilterOp::NotIn:
      return "NOT IN";
    case FilterOp::Between:
      return "BETWEEN";
    case FilterOp::IsNull:
      return "IS NULL";
    case FilterOp::IsNotNull:
      return "IS NOT NULL";
    case FilterOp::IsEmpty:
      return "is empty";
    case FilterOp::Sql:
      return "SQL";
  }
  return "";
}

std::string escape_like_pattern(Driver dialect, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
      continue;
    }
    // '[' opens a character set in SQL Server patterns, so it is escaped there: "5%[x" becomes
    // "5\%\[x", but "5\%[x" on the other servers.
    if (c == '%' || c == '_' || (c == '[' && dialect == Driver::SqlServer)) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string in_list_literals(std::string_view text, Driver dialect) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!out.empty()) out += ", ";
    out += sql_literal(dialect, trim_unicode(piece));
    // The last piece has no comma after it and ends the loop. Empty text therefore still gives one
    // literal, so IN () is never written, and "a,b," gives three, the last one empty.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string like_clause(const ConditionContext& ctx, bool negated, std::string_view pattern) {
  std::string out(ctx.column);
  out += negated ? " NOT LIKE " : " LIKE ";
  out += sql_literal(ctx.dialect, pattern);
  out += ctx.escape_clause;
  return out;
}

namespace {
// Built by appending: GCC 12 misreads "%" + text as an overlapping copy.
std::string percent_around(std::string pattern, bool before, bool after) {
  std::string out;
  out.reserve(pattern.size() + 2);
  if (before) out += '%';
  out += pattern;
  if (after) out += '%';
  return out;
}
}  // namespace

std::optional<std::string> filter_condition_sql(const FilterCondition& row, Driver dialect) {
  if (!row.enabled) return std::nullopt;
  const std::string col = quote_ident_dialect(dialect, row.column);
  // PostgreSQL has no LIKE for numbers or dates, so pattern and emptiness tests use the column
  // cast to text. The comparisons keep the bare column and with it the type's own order.
  const std::string text_col = dialect == Driver::Postgres ? col + "::text" : col;
  // SQL Server has no escape character unless the clause names one; MySQL takes the backslash by
  // default.
  const std::string_view escape = dialect == Driver::MySQL ? "" : " ESCAPE '\\'";
  const ConditionContext like{dialect, text_col, escape};
  auto lit = [dialect](std::string_view x) { return sql_literal(dialect, x); };
  auto compare = [&](std::string_view op) { return col + std::string(op) + lit(row.value); };

  switch (row.op) {
    case FilterOp::Eq:
      return compare(" = ");
    case FilterOp::NotEq:
      return compare(" <> ");
    case FilterOp::Less:
      return compare(" < ");
    case FilterOp::Greater:
      return compare(" > ");
    case FilterOp::LessEq:
      return compare(" <= ");
    case FilterOp::GreaterEq:
      return compare(" >= ");
    case FilterOp::Contains:
    case FilterOp::NotContains:
      // The value is escaped before the outer '%' are added, since they must stay wildcards: 5%
      // becomes the pattern %5\%%.
      return like_clause(like, row.op == FilterOp::NotContains,
                         percent_around(escape_like_pattern(dialect, row.value), true, true));
    case FilterOp::StartsWith:
      return like_clause(like, false,
                         percent_around(escape_like_pattern(dialect, row.value), false, true));
    case FilterOp::EndsWith:
      return like_clause(like, false,
                         percent_around(escape_like_pattern(dialect, row.value), true, false));
    case FilterOp::Like:
      // The typed text is the pattern itself, so its '%' and '_' work as wildcards.
      return text_col + " LIKE " + lit(row.value);
    case FilterOp::NotLike:
      return text_col + " NOT LIKE " + lit(row.value);
    case FilterOp::In:
      return col + " IN (" + in_list_literals(row.value, dialect) + ")";
    case FilterOp::NotIn:
      return col + " NOT IN (" + in_list_literals(row.value, dialect) + ")";
    case FilterOp::Between: {
      const Bounds b = between_bounds(row.value);
      return col + " BETWEEN " + lit(trim_unicode(b.low)) + " AND " + lit(trim_unicode(b.high));
    }
    case FilterOp::IsNull:
      return col + " IS NULL";
    case FilterOp::IsNotNull:
      return col + " IS NOT NULL";
    case FilterOp::IsEmpty:
      // The parentheses keep the OR together when the condition is joined to others with AND.
      return "(" + text_col + " = '' OR " + col + " IS NULL)";
    case FilterOp::Sql:
      if (trim_unicode(row.value).empty()) return std::nullopt;
      return "(" + row.value + ")";
  }
  return std::nullopt;
}

}  // namespace quarn::core::sql
