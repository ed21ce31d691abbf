// Join suggestions: how a table can be joined to another one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

}  // namespace quarn::core
