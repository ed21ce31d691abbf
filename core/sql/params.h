// ":name" placeholders of a statement: finding them and filling them in.
// Placeholders inside strings, quoted identifiers and comments are not
// placeholders, and neither is a PostgreSQL cast such as x::int.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records.h"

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
