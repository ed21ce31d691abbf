// Conditions of the table tab's filter bar, one per enabled row, and the LIKE
// and IN helpers they are made of.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/connection.h"

namespace quarn::core::sql {

// Stored as 0..18 in this order.
enum class FilterOp {
  Eq,
  NotEq,
  Less,
  Greater,
  LessEq,
  GreaterEq,
  Contains,
  NotContains,
  StartsWith,
  EndsWith,
  Like,
  NotLike,
  In,
  NotIn,
  Between,
  IsNull,
  IsNotNull,
  IsEmpty,
  Sql,
};

inline constexpr std::array<FilterOp, 19> kFilterOps = {
    FilterOp::Eq,         FilterOp::NotEq,     FilterOp::Less,     FilterOp::Greater,
    FilterOp::LessEq,     FilterOp::GreaterEq, FilterOp::Contains, FilterOp::NotContains,
    FilterOp::StartsWith, FilterOp::EndsWith,  FilterOp::Like,     FilterOp::NotLike,
    FilterOp::In,         FilterOp::NotIn,     FilterOp::Between,  FilterOp::IsNull,
    FilterOp::IsNotNull,  FilterOp::IsEmpty,   FilterOp::Sql,
};

// The text shown in the operator menu ("=", "≠", "contains", "IS NULL", ...).
std::string_view filter_op_label(FilterOp op);

// One row of the filter bar.
struct FilterCondition {
  bool enabled = true;
  std::string column;  // as shown, unquoted
  FilterOp op = FilterOp::Eq;
  std::string value;  // as typed

  bool operator==(const FilterCondition&) const = default;
};

// The row's SQL condition, or none for a disabled row (and for a blank "SQL"
// row). Values are always string literals of the dialect.
std::optional<std::string> filter_condition_sql(const FilterCondition& row, Driver dialect);

// The text as the fixed part of a LIKE pattern whose escape character is the
// backslash: '\' doubled, then '%' and '_' (and on SQL Server '[') escaped.
std::string escape_like_pattern(Driver dialect, std::string_view text);

// The text split at every ',' (empty pieces count), each piece trimmed of
// white space and written with sql_literal, joined with ", ".
std::string in_list_literals(std::string_view text, Driver dialect);

// What a LIKE condition is written against.
struct ConditionContext {
  Driver dialect = Driver::MySQL;
  std::string_view column;         // the column expression to match
  std::string_view escape_clause;  // "" or " ESCAPE '\'"
};

// column, " ", "NOT " when negated, "LIKE ", the pattern literal, the escape
// clause.
std::string like_clause(const ConditionContext& ctx, bool negated, std::string_view pattern);

}  // namespace quarn::core::sql
