// What the editor offers at the caret: a ranked list of names, joins,
// functions and keywords, and the range of text an accepted offer replaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/complete/match.h"
#include "core/complete/schema.h"

namespace quarn::core::complete {

// The kind byte of a candidate; the codes are fixed.
enum class CompletionKind : uint8_t {
  JoinSnippet = 0,  // whole JOIN clauses and ON conditions
  Column = 1,
  Table = 2,  // catalog tables, tables of a schema, CTE names
  Qualifier = 3,
  Database = 4,  // inserted with a "." after it
  Function = 5,
  Keyword = 6,
  // Catalog labels that are not plain tables, each offered where a table is.
  View = 8,
  MaterializedView = 9,
  ForeignTable = 10,
  Sequence = 11,
};

// The kind a catalog label is offered with: Table, or the kind of what it
// names.
CompletionKind relation_completion_kind(const SchemaModel& model, std::string_view label);

struct CompletionResult {
  std::vector<CompletionCandidate> candidates;  // best first, at most 200
  size_t replace_start = 0;                     // byte offsets into the text
  size_t replace_end = 0;

  bool operator==(const CompletionResult&) const = default;
};

// The offers at `caret` (a byte offset) of the editor's whole text, in the
// completion dialect of the calling thread. Without a catalog only keywords,
// functions, CTE names and databases are offered.
CompletionResult complete_sql(std::string_view text, size_t caret, const SchemaModelPtr& catalog,
                              std::span<const std::string> databases);

}  // namespace quarn::core::complete
