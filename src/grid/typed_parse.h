// Typed text of an editor checked against its column's kind before it is
// staged, and the JSON forms the long-value editor shows and compares.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "src/grid/value_kinds.h"

namespace quarn::grid {

// The text to stage (always present today; NULL is its own action) or the
// sentence shown under the editor.
struct ParseFailure {
  std::string message;
};
using ParsedCell = std::variant<std::string, ParseFailure>;

ParsedCell parse_cell_input(const ColumnEditor& column, std::string_view text);

// Whether the empty string is a value of the column: its typed check takes
// it, and a column checked as text has a character or binary type (not, say,
// a uuid, a BIT(8) or a geometry, which the server would refuse). A column
// without a type text counts as text.
bool takes_empty_string(const ColumnEditor& column);

// HH:MM[:SS][.ffffff] with an optional leading "-", hours up to max_hours.
bool parse_time_text(std::string_view text, unsigned max_hours);
// One or two ASCII digits, at most `max`.
bool parse_small_int(std::string_view text, unsigned max);

// Walks the comma-separated pieces of a SET text (empty pieces skipped, no
// trimming): each call gives the next piece that is not among `options`
// (every piece when there are none), none at the end.
class UnknownSetMembers {
 public:
  UnknownSetMembers(std::string_view text, std::vector<std::string> options)
      : text_(text), options_(std::move(options)) {}
  std::optional<std::string_view> next();

 private:
  std::string_view text_;
  std::vector<std::string> options_;
  size_t pos_ = 0;
  bool done_ = false;
};
std::optional<std::string_view> next_unknown_set_member(UnknownSetMembers& it);

// "Invalid JSON — line L, column C: message", or none when `text` is one
// JSON document.
std::optional<std::string> json_error_sentence(std::string_view text);
// `text` as JSON written again: indented by two spaces, or without white
// space. None when it is not JSON.
std::optional<std::string> reformat_json(std::string_view text, bool pretty);
// Both are JSON and hold the same value (member order and spacing aside).
bool json_equal(std::string_view a, std::string_view b);

}  // namespace quarn::grid
