#include "core/complete/candidates.h"

#include "core/text.h"

namespace quarn::core::complete {

std::optional<std::pair<std::string_view, std::string_view>> extend_matching_candidates(
    std::span<const std::string>& candidates, bool prefixed, std::string_view qualifier,
    std::string_view current_schema) {
  const bool in_current = ascii_eq_ignore_case(current_schema, qualifier);
  while (!candidates.empty()) {
    const std::string_view c = candidates.front();
    candidates = candidates.subspan(1);
    if (!prefixed) {
      if (in_current) return std::pair(c, c);
      continue;
    }
    const size_t dot = c.find('.');
    if (dot != std::string_view::npos && dot != 0 && dot + 1 != c.size()) {
      if (ascii_eq_ignore_case(c.substr(0, dot), qualifier)) return std::pair(c, c.substr(dot + 1));
    } else if (in_current) {
      return std::pair(c, c);
    }
  }
  return std::nullopt;
}

}  // namespace quarn::core::complete
