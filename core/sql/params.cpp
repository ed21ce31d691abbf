/*
 * Finds ":name" placeholders and fills them in. One scanner, each_placeholder, reads a masked copy
 * in which strings and comments are blanked, and its offsets are applied to the original text, so
 * a mask must keep the length. query_parameters and substitute_parameters mask by dialect, while
 * saved_query_parameters uses remove_comments, which knows no dialect.
 */
#include "core/sql/params.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "core/json.h"
#include "core/sql/scan.h"

namespace quarn::core::sql {

namespace {

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_byte(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Calls `found(colon, name)` for each placeholder of a masked text.
void each_placeholder(std::string_view m,
                      const std::function<void(std::size_t, std::string_view)>& found) {
  std::size_t i = 0;
  while (i < m.size()) {
    // Neither colon of "x::int" passes: the first is not followed by a name start, the second has
    // a colon before it.
    if (m[i] == ':' && i + 1 < m.size() && is_name_start(m[i + 1]) && (i == 0 || m[i - 1] != ':')) {
      std::size_t e = i + 1;
      while (e < m.size() && is_name_byte(m[e])) ++e;
      found(i, m.substr(i + 1, e - i - 1));
      i = e;  // may be another ':' that starts the next one, as in :a:b
      continue;
    }
    ++i;
  }
}

}  // namespace

std::vector<std::string> parameter_names(std::string_view masked) {
  std::vector<std::string> names;
  each_placeholder(masked, [&](std::size_t, std::string_view name) {
    // The linear search keeps the order of first appearance, which a set would lose.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  });
  return names;
}

std::vector<std::string> query_parameters(std::string_view statement, Driver dialect) {
  // A placeholder starts at a ':'; masking only blanks bytes, so a statement
  // without one has none, and a script's statements are mostly such.
  if (statement.find(':') == std::string_view::npos) return {};
  return parameter_names(mask_sql(statement, dialect));
}

std::string substitute_parameters(std::string_view statement,
                                  const std::vector<std::pair<std::string, std::string>>& values,
                                  Driver dialect) {
  if (values.empty()) return std::string(statement);
  std::unordered_map<std::string_view, std::string_view> by_name;
  // The keys and values are views into `values`; binding by reference keeps them valid, where a
  // copy per round would leave them dangling.
  for (const auto& [name, value] : values) by_name.emplace(name, value);  // first pair wins
  const std::string mask = mask_sql(statement, dialect);
  std::string out;
  out.reserve(statement.size());
  std::size_t copied = 0;
  each_placeholder(mask, [&](std::size_t colon, std::string_view name) {
    const auto it = by_name.find(name);
    // `copied` stays where it is, so an unknown placeholder is copied along with the text around
    // it.
    if (it == by_name.end()) return;
    out.append(statement.substr(copied, colon - copied));
    out.append(it->second);
    // For "a=:id" and the value 7, colon is 2: "a=" and "7" are appended and copied becomes 5,
    // just past the name.
    copied = colon + 1 + name.size();
  });
  out.append(statement.substr(copied));
  return out;
}

}  // namespace quarn::core::sql

namespace quarn::core::sql {

std::string remove_comments(std::string_view statement) {
  std::string out(statement);
  const size_t n = out.size();
  // Bytes of multi-byte characters stay, and each blanked byte becomes one space, so the length is
  // kept.
  auto blank = [&](size_t i) {
    if (static_cast<unsigned char>(out[i]) < 0x80) out[i] = ' ';
  };
  size_t i = 0;
  while (i < n) {
    const char c = statement[i];
    if (c == '-' && i + 1 < n && statement[i + 1] == '-') {
      size_t j = i + 1;
      while (j < n && statement[j] != '\n') blank(j++);
      i = j;
    } else if (c == '/' && i + 1 < n && statement[i + 1] == '*') {
      size_t j = i + 1;
      // The '*' of the opening cannot also close it: "/*/" is still open.
      blank(j++);
      while (j < n && !(statement[j] == '*' && j + 1 < n && statement[j + 1] == '/')) blank(j++);
      i = j < n ? j + 2 : n;
    } else if (c == '\'' || c == '"' || c == '`') {
      size_t j = i + 1;
      // A backslash blanks the next byte too, so \' does not close the quote; backticks have no
      // such escape. A doubled quote as in 'it''s' reads as two quotes side by side, with the same
      // result. An unclosed quote runs to the end.
      while (j < n && statement[j] != c) {
        if (c != '`' && statement[j] == '\\' && j + 1 < n) blank(j++);
        blank(j++);
      }
      i = j < n ? j + 1 : n;
    } else {
      ++i;
    }
  }
  // Replacing ASCII by ASCII can't break a character, so an invalid copy means that the statement
  // was already invalid.
  if (!json::valid_utf8(out)) return std::string(statement);
  return out;
}

std::vector<std::string> saved_query_parameters(std::string_view statement) {
  return sql::parameter_names(remove_comments(statement));
}

}  // namespace quarn::core::sql
