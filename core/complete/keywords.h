// The fixed word lists of completion: each dialect's keywords (offered by
// completion, forcing the quoting of inserted names, upper-cased by the
// formatter), the words that end a clause for the completion context, and
// each dialect's functions.
#pragma once

#include <span>
#include <string_view>

#include "core/records/connection.h"

namespace quarn::core::complete {

// Upper-case entries of one or more words joined by single spaces (except
// "search_path" of "SET search_path"), in their fixed order, none twice.
std::span<const std::string_view> dialect_keywords(Driver dialect);

// True when `word` equals a one-word entry of the dialect's keywords, ASCII
// case ignored (entries of several words never equal a single word).
bool is_dialect_keyword(Driver dialect, std::string_view word);

// The 40 lower-case clause words of the completion context, in their fixed
// order; and whether a word's ASCII-lower-cased form is one of them.
std::span<const std::string_view> context_keywords();
bool is_context_keyword(std::string_view word);

// One function offer: its signature ("SUM()", "COUNT(*)") and category.
struct DialectFunction {
  std::string_view signature;
  std::string_view category;
};
std::span<const DialectFunction> dialect_functions(Driver dialect);

}  // namespace quarn::core::complete

namespace quarn::core {
// The formatter upper-cases these words.
using complete::dialect_keywords;
}  // namespace quarn::core
