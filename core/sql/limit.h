// The query tab's row cap: a bare top-level SELECT gets a LIMIT (MySQL,
// PostgreSQL) or a TOP (SQL Server); anything that already limits, locks or
// redirects its result is left alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/connection.h"

namespace quarn::core::sql {

// The text without the run of ';' at its end (white space stops the removal).
std::string_view trim_trailing_semicolons(std::string_view text);

// The capped statement, or none when it runs unchanged.
std::optional<std::string> apply_row_limit(std::string_view statement, uint64_t cap,
                                           Driver dialect);

// The statement a capped text was made from, as apply_row_limit took it
// (without its final semicolons and white space); none when `sent` is not
// what apply_row_limit makes of a statement with this cap.
std::optional<std::string> remove_row_limit(std::string_view sent, uint64_t cap, Driver dialect);

// A server's error about the capped text `sent`, told of the statement
// without the cap: where the server quotes the text from its error on
// (MySQL's "near '...' at line n", PostgreSQL's "at or near \"...\""), the
// quote stops where the statement ends, and a PostgreSQL syntax error at a
// word that only the cap holds is one at the end of the input. Any other
// error, and an error about an uncapped text, is returned unchanged.
std::string error_without_row_limit(std::string_view error, std::string_view sent, uint64_t cap,
                                    Driver dialect);

// The MySQL case of apply_row_limit.
std::optional<std::string> mysql_row_limit(std::string_view statement, uint64_t cap);

}  // namespace quarn::core::sql
