// The one-line text a result cell shows in the grid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quarn::grid {

// "0x" and two upper-case hex digits per byte.
std::string hex_literal(std::string_view bytes);

// Binary bytes that are not UTF-8 as hex (16 bytes at most, then the size);
// bit values of up to 8 bytes as their number; every other text on one line:
// a tab as a space, a line feed as "⏎", carriage returns dropped, cut after
// `max_chars` characters with "…".
std::string cell_display_text(std::string_view bytes, core::ColumnKind kind, size_t max_chars);

// Characters (code points) of a UTF-8 text.
size_t utf8_length(std::string_view text);

}  // namespace quarn::grid
