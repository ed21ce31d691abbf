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

// The MySQL case of apply_row_limit.
std::optional<std::string> mysql_row_limit(std::string_view statement, uint64_t cap);

}  // namespace quarn::core::sql
