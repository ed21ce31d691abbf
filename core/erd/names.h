// How diagram exports write names: Mermaid and DBML quoting.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quarn::core::erd {

// A table name as Mermaid writes it: bare when it is not empty and made of
// ASCII letters, digits, "-" and "_"; else in double quotes, inner double
// quotes turned into apostrophes.
std::string needs_quoting(std::string_view name);
// A name as DBML writes it: bare when not empty and made of ASCII letters,
// digits and "_"; else in double quotes, inner ones as \".
std::string escape_double_quotes(std::string_view name);
// One end of a DBML reference: table.column, or table.(a, b).
template <class Tables>
std::string erd_quoted_name(const Tables& tables, size_t index,
                            std::span<const std::string> columns) {
  std::string out = escape_double_quotes(tables[index].name);
  if (columns.size() == 1) return out + "." + escape_double_quotes(columns[0]);
  out += ".(";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += escape_double_quotes(columns[i]);
  }
  return out + ")";
}

}  // namespace quarn::core::erd
