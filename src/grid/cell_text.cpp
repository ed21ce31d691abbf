/*
 * Turns the raw bytes of a cell into one line of text with a length limit. Bytes of binary columns
 * that are not UTF-8 become hex, short bit values become a number, and everything else is repaired
 * if needed, then flattened and cut.
 */
#include "src/grid/cell_text.h"

#include <algorithm>
#include <cstdint>

namespace quarn::grid {

namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c >> 5) == 0x6) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c >> 4) == 0xE) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c >> 3) == 0x1E) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its bytes are read.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 0x2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF. The bytes C0 80 decode to 0,
    // which is below 0x80 and so too small for two bytes.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

size_t char_len(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xE) return 3;
  if ((c >> 3) == 0x1E) return 4;
  // A stray byte counts as one character, so that a loop using this length moves on.
  return 1;
}

}  // namespace

std::string hex_literal(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  out.reserve(2 + bytes.size() * 2);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

size_t utf8_length(std::string_view text) {
  size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string cell_display_text(std::string_view bytes, core::ColumnKind kind, size_t max_chars) {
  using core::ColumnKind;
  if (kind == ColumnKind::Binary || kind == ColumnKind::Spatial) {
    if (!valid_utf8(bytes)) {
      // Twenty such bytes show 32 hex digits and then "… (20 B)".
      std::string hex = hex_literal(bytes.substr(0, 16));
      if (bytes.size() > 16) return hex + "… (" + std::to_string(bytes.size()) + " B)";
      return hex;
    }
  } else if (kind == ColumnKind::Bit && bytes.size() <= 8) {
    uint64_t v = 0;
    // The first byte is the highest: 01 02 gives 258.
    for (char ch : bytes) v = (v << 8) | static_cast<unsigned char>(ch);
    return std::to_string(v);
  }
  std::string owned;
  std::string_view text = bytes;
  if (!valid_utf8(bytes)) {
    owned = core::utf8_lossy(bytes);
    text = owned;
  }
  // The byte count is at least the character count, so a short text needs no counting.
  if (text.size() <= max_chars && text.find_first_of("\t\n\r") == std::string_view::npos) {
    return std::string(text);
  }
  std::string out;
  out.reserve(std::min(text.size(), max_chars * 4 + 4));
  size_t i = 0;
  size_t chars = 0;
  while (i < text.size() && chars < max_chars) {
    const size_t len = std::min(char_len(static_cast<unsigned char>(text[i])), text.size() - i);
    const char c = text[i];
    // A carriage return writes nothing but still counts towards max_chars.
    if (c == '\r') {
    } else if (c == '\t') {
      out.push_back(' ');
    } else if (c == '\n') {
      out += "\u23CE";
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
    ++chars;
  }
  if (i < text.size()) out += "\u2026";
  return out;
}

}  // namespace quarn::grid
