// What completion reads of the editor text around the caret: the statement,
// the word being typed and the range an offer replaces, a qualifier before
// it, the tables the statement names and their aliases, its CTE names, and
// the keyword and token that come last before the word.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/complete/tokens.h"
#include "core/records/connection.h"

namespace quarn::core::complete {

// A table the statement names.
struct TableRef {
  std::string name;  // label form: "table", or "schema.table" outside the default schema
  std::optional<std::string> alias;
  size_t offset = 0;  // of its first token, from the statement start

  bool operator==(const TableRef&) const = default;
};

struct CompletionContext {
  Driver dialect = Driver::MySQL;
  size_t statement_start = 0;  // into the editor text
  size_t statement_end = 0;
  size_t word_start = 0;  // into the editor text; an offer replaces [word_start, replace_end)
  size_t replace_end = 0;
  std::string typed;                     // word start to caret, ASCII-lower-cased
  std::optional<std::string> qualifier;  // the part right before the ".", quotes left out
  // The part before that one and its ".", when there is one: the schema of
  // schema.table. (a database on MySQL, on SQL Server also of db.schema.table.).
  std::optional<std::string> qualifier_schema;
  bool qualifier_quoted = false;                  // whether the qualifier stands in quotes
  std::vector<CompletionToken> statement_tokens;  // offsets from the statement start
  std::vector<TableRef> tables;
  std::vector<std::string> reference_names;  // per table: alias (or name), then name
  std::vector<std::string> cte_names;
  std::vector<CompletionToken> tokens_before;  // of the statement up to the word start
  std::string previous_keyword;                // lower-case; empty for none
  std::optional<size_t> last_token;            // index into tokens_before

  const CompletionToken* last() const { return last_token ? &tokens_before[*last_token] : nullptr; }
  // The word start from the statement start.
  size_t word_offset() const { return word_start - statement_start; }
};

// None when the caret stands inside a string literal or a comment. The
// dialect is the completion dialect; a caret past the end counts as the end.
std::optional<CompletionContext> completion_context(std::string_view text, size_t caret);

}  // namespace quarn::core::complete
