// The Format command: one clause per line, keywords in upper case, clauses in
// parentheses indented, statements separated by an empty line. Strings,
// quoted names, comments, casts (x::int), ":name" parameters and operators
// such as -> and <=> are written as they stand, so formatted SQL still runs.
#pragma once

#include <string>
#include <string_view>

#include "core/records/connection.h"

namespace quarn::core::sql {

std::string format_sql(std::string_view text, Driver dialect);

}  // namespace quarn::core::sql
