// Whole joins offered while a FROM or JOIN clause is written: a table that
// joins one already in the statement, with a fresh alias and its condition.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/complete/context.h"
#include "core/complete/schema.h"

namespace quarn::core::complete {

struct JoinCompletion {
  std::string table;      // the table to join
  std::string alias;      // proposed for it
  std::string condition;  // without "ON"
  int32_t score = 0;
  std::string detail;  // where the join comes from

  bool operator==(const JoinCompletion&) const = default;
};

// Offers for the scope tables, the one named last first (each further table
// 60 lower, at most 300); joining a table already in scope ranks low. In the
// completion dialect; `in_use` are the aliases a new one must differ from.
std::vector<JoinCompletion> suggest_join_completions(const SchemaModel& model,
                                                     std::span<const TableRef> scope,
                                                     std::span<const std::string> in_use);

}  // namespace quarn::core::complete
