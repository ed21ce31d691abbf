// The fixed keyword list of each dialect: offered by completion, forcing the
// quoting of inserted names, and upper-cased by the formatter.
#pragma once

#include <span>
#include <string_view>

#include "core/records/connection.h"

namespace quarn::core {

// Upper-case entries of one or more words joined by single spaces (except
// "search_path" of "SET search_path"), in their fixed order, none twice.
std::span<const std::string_view> dialect_keywords(Driver dialect);

}  // namespace quarn::core
