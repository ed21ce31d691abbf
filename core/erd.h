// The diagram store: one stored diagram per connection and database in the
// folder "diagrams" of the data folder; and the column lookup of a drawn
// table.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "core/records/diagram.h"
#include "core/text.h"

namespace quarn::core {

// Every character that is not an ASCII letter, digit, "_", "-" or "." becomes
// one "_" (a character outside ASCII is replaced whole). A name that changed
// is cut to 100 characters and ends in "~" and 16 hex digits of the SHA-256
// of the exact name, so that distinct names never share a file.
std::string file_safe_name(std::string_view text);

// <data folder>/diagrams/<safe connection key>__<safe database>.json; the
// folder is created (a failure is ignored).
std::filesystem::path diagram_path(std::string_view connection_key, std::string_view database);

// The stored diagram, or the empty one when the file is missing, unreadable
// or does not read.
ErdSaved load_diagram(std::string_view connection_key, std::string_view database);

// Writes the diagram through the "json.tmp" sibling. Failure: the error of
// the write or of the rename.
Status save_diagram(std::string_view connection_key, std::string_view database,
                    const ErdSaved& saved);

// The position of the first column of the card (anything with `columns`
// whose elements have `name`) named `name`, ASCII case ignored.
template <class Card>
std::optional<size_t> find_column_index(const Card& card, std::string_view name) {
  for (size_t i = 0; i < card.columns.size(); ++i) {
    if (ascii_eq_ignore_case(card.columns[i].name, name)) return i;
  }
  return std::nullopt;
}

}  // namespace quarn::core
