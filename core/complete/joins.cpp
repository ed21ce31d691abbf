/*
 * Turns the join suggestions of each scope table into scored offers. Tables are walked from the
 * one named last, each suggestion gets an alias and a condition, repeats are dropped, and the
 * score adds the kind of suggestion to the table's distance. The list comes back in the order
 * found, not sorted by score.
 */
#include "core/complete/joins.h"

#include <algorithm>

#include "core/complete/match.h"
#include "core/join.h"

namespace quarn::core::complete {

std::vector<JoinCompletion> suggest_join_completions(const SchemaModel& model,
                                                     std::span<const TableRef> scope,
                                                     std::span<const std::string> in_use) {
  std::vector<JoinCompletion> out;
  const Driver d = completion_dialect();
  std::vector<const TableRef*> order;
  order.reserve(scope.size());
  for (const TableRef& t : scope) order.push_back(&t);
  std::stable_sort(order.begin(), order.end(),
                   [](const TableRef* a, const TableRef* b) { return a->offset > b->offset; });
  auto in_scope = [&](const std::string& name) {
    return std::any_of(scope.begin(), scope.end(),
                       [&](const TableRef& t) { return t.name == name; });
  };
  for (size_t f = 0; f < order.size(); ++f) {
    const TableRef& t = *order[f];
    const int32_t penalty = -60 * static_cast<int32_t>(std::min<size_t>(f, 5));
    const std::string& left = t.alias ? *t.alias : t.name;
    for (const JoinSuggestion& s : join_suggestions(model, t.name)) {
      std::string alias = unique_join_alias(d, s.other_table, in_use);
      std::string condition = join_pairs_condition(d, left, alias, s.pairs);
      const bool seen = std::any_of(out.begin(), out.end(), [&](const JoinCompletion& j) {
        return j.table == s.other_table && j.condition == condition;
      });
      if (seen) continue;
      const bool fk = s.source != SuggestionSource::NameMatch;
      int32_t base = fk ? 600 : 300;
      // Replaces the base instead of lowering it. From the third table walked (f = 2), a
      // suggestion other than a name match to a table in scope scores -100 - 120 = -220; to a new
      // table it scores 600 - 120 = 480.
      if (in_scope(s.other_table)) base = fk ? -100 : -400;
      out.push_back(JoinCompletion{s.other_table, std::move(alias), std::move(condition),
                                   base + penalty, find_join_column_match(s)});
    }
  }
  return out;
}

}  // namespace quarn::core::complete
