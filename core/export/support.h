// Small helpers around the export writers: the one-line display text of a
// cell and the hexadecimal form of bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::core::export_ {

// "0x" and two upper-case hexadecimal digits per byte; empty bytes give "0x".
std::string hex_literal(std::string_view bytes);

// The one-line text of a stored (non-NULL) cell, at most `limit` characters
// of it and "…" when some were left over. Binary and spatial bytes (tags 8,
// 11) that aren't UTF-8 show as hex, at most 16 bytes of it; bit values (tag
// 9) of up to 8 bytes as their unsigned decimal number; any other tag, 255
// included, as text, tabs as spaces, line feeds as U+23CE, carriage returns
// dropped.
std::string cell_display_text(std::string_view bytes, uint8_t tag, uint32_t limit);

// Characters (Unicode scalar values) of a UTF-8 text: its bytes that are not
// continuation bytes.
size_t utf8_char_count(std::string_view text);

}  // namespace quarn::core::export_
