/*
 * Picks one statement out of a script for a caret given as a byte offset; the three functions
 * differ only in how the script is split.
 */
#include "core/sql/caret.h"

namespace quarn::core::sql {

std::optional<ScriptStatement> choose_statement_at(const std::vector<ScriptStatement>& statements,
                                                   std::size_t offset) {
  if (statements.empty()) return std::nullopt;
  for (const ScriptStatement& st : statements) {
    if (st.start <= offset && offset <= st.end + 1) return st;
  }
  const ScriptStatement* before = nullptr;
  for (const ScriptStatement& st : statements) {
    // Script order makes the last match the nearest statement before the caret, as when it stands
    // in blank space between two.
    if (st.start <= offset) before = &st;
  }
  // A caret ahead of the first statement gets that one.
  return before != nullptr ? *before : statements.front();
}

std::optional<ScriptStatement> statement_at_offset(std::string_view script, std::size_t offset) {
  return choose_statement_at(split_script_ranges(script), offset);
}

std::optional<ScriptStatement> statement_at_cursor(std::string_view script, std::size_t offset,
                                                   Driver dialect) {
  if (dialect == Driver::MySQL) return statement_at_offset(script, offset);
  return choose_statement_at(script_statements(script, dialect), offset);
}

}  // namespace quarn::core::sql
