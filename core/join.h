// Join suggestions: how a table can be joined to another one, and the name
// matching that finds them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.h"

namespace quarn::core {

// Where a suggestion comes from; the codes are fixed.
enum class SuggestionSource : uint8_t {
  OwnForeignKey = 0,    // a foreign key of the table that references the other table
  OtherForeignKey = 1,  // a foreign key of the other table that references the table
  NameMatch = 2,        // inferred from table and column names
};

struct JoinSuggestion {
  std::string table;        // the table asked about
  std::string other_table;  // the table it joins to
  // (column of the table, column of the other table)
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string fk_name;  // empty unless the suggestion comes from a foreign key
  SuggestionSource source = SuggestionSource::NameMatch;

  bool operator==(const JoinSuggestion&) const = default;
};

// The stem of a column name that looks like a reference ("customer_id" and
// "CustomerID" give "customer"): ASCII lower-cased, a final "id" and the
// underscores before it removed, at least two bytes left. "id", "uid" and
// "_id" have none.
std::optional<std::string> fk_column_stem(std::string_view column);

// True when a suggestion to `table` (exact) already pairs `first` with
// `second` (ASCII case ignored); an empty `second` matches on `first` alone.
bool table_has_fk_pair(std::span<const JoinSuggestion> suggestions, std::string_view table,
                       std::string_view first, std::string_view second);

// "FK a, b → other", "FK other.x → table" or "name match a, b".
std::string join_suggestion_text(const JoinSuggestion& suggestion);

// The next pair of same-name join columns of two tables, walking `a` (moved
// on past the column it yields). Columns are anything with `name` and `key`
// (the catalog's key marker, empty outside keys). "id" never pairs; a name
// without an id stem pairs only when both columns carry a key marker.
template <class Column>
std::optional<std::pair<std::string_view, std::string_view>> next_matching_column(
    std::span<const Column>& a, std::span<const Column> b);

// ---------------------------------------------------------------------------

namespace join_detail {
bool columns_pair(std::string_view a_name, std::string_view a_key, std::string_view b_key);
}

template <class Column>
std::optional<std::pair<std::string_view, std::string_view>> next_matching_column(
    std::span<const Column>& a, std::span<const Column> b) {
  while (!a.empty()) {
    const Column& ca = a.front();
    a = a.subspan(1);
    for (const Column& cb : b) {
      if (!ascii_eq_ignore_case(ca.name, cb.name)) continue;
      if (join_detail::columns_pair(ca.name, ca.key, cb.key)) {
        return std::pair<std::string_view, std::string_view>(ca.name, cb.name);
      }
      break;  // only the first partner of the name counts
    }
  }
  return std::nullopt;
}

}  // namespace quarn::core
