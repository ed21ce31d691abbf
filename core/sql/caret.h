// The statement that the caret stands in, for the editor's run commands.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/records/connection.h"
#include "core/sql/split.h"

namespace quarn::core::sql {

// The statement of `statements` (in script order) that contains the offset:
// the first whose start <= offset <= end + 1, so a caret just after a
// statement or its one-byte delimiter still selects it; else the last one
// starting at or before the offset; else the first. None for an empty list.
std::optional<ScriptStatement> choose_statement_at(const std::vector<ScriptStatement>& statements,
                                                   std::size_t offset);

// The statement at a byte offset of a MySQL script.
std::optional<ScriptStatement> statement_at_offset(std::string_view script, std::size_t offset);

// The statement at a byte offset of a script in the dialect.
std::optional<ScriptStatement> statement_at_cursor(std::string_view script, std::size_t offset,
                                                   Driver dialect);

}  // namespace quarn::core::sql
