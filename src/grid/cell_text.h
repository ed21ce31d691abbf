// The one-line text a result cell shows in the grid: the export writers'
// display text, so that a copy and the screen never disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/export/support.h"
#include "core/result.h"

namespace quarn::grid {

using core::export_::hex_literal;

inline std::string cell_display_text(std::string_view bytes, core::ColumnKind kind,
                                     size_t max_chars) {
  return core::export_::cell_display_text(bytes, static_cast<uint8_t>(kind),
                                          static_cast<uint32_t>(max_chars));
}

// Characters (code points) of a UTF-8 text.
inline size_t utf8_length(std::string_view text) { return core::export_::utf8_char_count(text); }

}  // namespace quarn::grid
