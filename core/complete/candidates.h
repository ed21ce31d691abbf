// The completion list after a qualifier and a dot: which candidates belong
// to the typed schema and what is shown for each.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/records/connection.h"

namespace quarn::core::complete {

// The next (candidate, shown text) of the completion after "qualifier.",
// walking `candidates` (moved on past what it yields). A candidate is a
// table label of the dialect, read by its parts (a quoted part whole, dots
// and all): one in the qualifier's schema shows its name, unquoted.
std::optional<std::pair<std::string_view, std::string>> extend_matching_candidates(
    Driver dialect, std::span<const std::string>& candidates, bool prefixed,
    std::string_view qualifier, std::string_view current_schema);

}  // namespace quarn::core::complete
