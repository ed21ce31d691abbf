// How the diagram's texts write names: Mermaid and DBML quoting.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quarn::core::erd {

// A table name as Mermaid writes it: bare when it is not empty and made of
// ASCII letters, digits, "-" and "_"; else in double quotes, inner double
// quotes turned into apostrophes and backslashes into "_" (Mermaid reads no
// escape inside a quoted name).
std::string mermaid_name(std::string_view name);
// A name as DBML writes it: bare when not empty and made of ASCII letters,
// digits and "_"; else in double quotes, with "\" written "\\" and inner
// double quotes "\"".
std::string dbml_name(std::string_view name);
// One end of a DBML reference: table.column, or table.(a, b).
template <class Tables>
std::string dbml_endpoint(const Tables& tables, size_t index,
                          std::span<const std::string> columns) {
  std::string out = dbml_name(tables[index].name);
  if (columns.size() == 1) return out + "." + dbml_name(columns[0]);
  out += ".(";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += dbml_name(columns[i]);
  }
  return out + ")";
}

}  // namespace quarn::core::erd
