// ":name" placeholders of a statement: finding them and filling them in.
// Placeholders inside strings, quoted identifiers and comments are not
// placeholders, and neither is a PostgreSQL cast such as x::int.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/connection.h"

namespace quarn::core::sql {

// The placeholder names of a text that is already masked (mask_sql), in
// order of first appearance, each once. Case matters: :Id and :id differ.
std::vector<std::string> parameter_names(std::string_view masked);

// parameter_names of the statement masked for the dialect.
std::vector<std::string> query_parameters(std::string_view statement, Driver dialect);

// The statement with every placeholder whose name has a value (the first pair
// of that name) replaced by the value, inserted exactly as given and not
// scanned again. Other placeholders, strings and comments stay as written.
std::string substitute_parameters(std::string_view statement,
                                  const std::vector<std::pair<std::string, std::string>>& values,
                                  Driver dialect);

}  // namespace quarn::core::sql

namespace quarn::core::sql {

// A copy of the same length in which the inside of comments ("--" lines,
// "/* */" blocks) and of '...', "..." and `...` quotes is blanked (ASCII
// bytes become spaces; the quotes, the first '-' and the "/" and "*/" of a
// block stay); backslash escapes count in '...' and "...". When the copy
// would not be valid UTF-8 the text comes back unchanged.
std::string remove_comments(std::string_view statement);

// The distinct ":name" parameters of a saved query, in order of first use;
// nothing inside comments or quotes counts, nor "::" casts or ":1".
std::vector<std::string> saved_query_parameters(std::string_view statement);

}  // namespace quarn::core::sql
