#include "core/join.h"

namespace quarn::core {

std::optional<std::string> fk_column_stem(std::string_view column) {
  std::string s = ascii_lower(column);
  if (s.size() < 2 || s.compare(s.size() - 2, 2, "id") != 0) return std::nullopt;
  s.resize(s.size() - 2);
  while (!s.empty() && s.back() == '_') s.pop_back();
  if (s.size() < 2) return std::nullopt;
  return s;
}

bool table_has_fk_pair(std::span<const JoinSuggestion> suggestions, std::string_view table,
                       std::string_view first, std::string_view second) {
  for (const JoinSuggestion& s : suggestions) {
    if (s.other_table != table) continue;
    for (const auto& [x, y] : s.pairs) {
      if (ascii_eq_ignore_case(x, first) && (second.empty() || ascii_eq_ignore_case(y, second))) {
        return true;
      }
    }
  }
  return false;
}

namespace {

std::string join_pair_side(const JoinSuggestion& s, bool first) {
  std::string out;
  for (const auto& [x, y] : s.pairs) {
    if (!out.empty()) out.append(", ");
    out.append(first ? x : y);
  }
  return out;
}

}  // namespace

std::string join_suggestion_text(const JoinSuggestion& s) {
  switch (s.source) {
    case SuggestionSource::OwnForeignKey:
      return "FK " + join_pair_side(s, true) + " \u2192 " + s.other_table;
    case SuggestionSource::OtherForeignKey:
      return "FK " + s.other_table + "." + join_pair_side(s, false) + " \u2192 " + s.table;
    case SuggestionSource::NameMatch:
      break;
  }
  return "name match " + join_pair_side(s, true);
}

namespace join_detail {

bool columns_pair(std::string_view a_name, std::string_view a_key, std::string_view b_key) {
  if (ascii_eq_ignore_case(a_name, "id")) return false;
  return fk_column_stem(a_name).has_value() || (!a_key.empty() && !b_key.empty());
}

}  // namespace join_detail

}  // namespace quarn::core
