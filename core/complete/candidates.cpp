/*
 * Steps through a shared span of labels and yields, one per call, those of the typed schema; the
 * span is the cursor, so a caller repeats the call until it gets nothing.
 */
#include "core/complete/candidates.h"

#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::core::complete {

std::optional<std::pair<std::string_view, std::string>> extend_matching_candidates(
    Driver dialect, std::span<const std::string>& candidates, bool prefixed,
    std::string_view qualifier, std::string_view current_schema) {
  const bool in_current = ascii_eq_ignore_case(current_schema, qualifier);
  while (!candidates.empty()) {
    const std::string_view c = candidates.front();
    candidates = candidates.subspan(1);
    if (!prefixed) {
      if (in_current) return std::pair(c, std::string(c));
      continue;
    }
    sql::SchemaName parts = sql::split_schema_name(dialect, c);
    if (parts.schema) {
      if (ascii_eq_ignore_case(*parts.schema, qualifier))
        return std::pair(c, std::move(parts.name));
    } else if (in_current) {
      // A label without a schema part lies in the current schema, so it counts when the qualifier
      // names that one.
      return std::pair(c, std::move(parts.name));
    }
  }
  return std::nullopt;
}

}  // namespace quarn::core::complete
