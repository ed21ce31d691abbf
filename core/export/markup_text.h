// Text inside markup (the workbook's XML, HTML tables, SVG drawings): the
// characters markup gives a meaning to written as entities. The one escaper
// of the program.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::core::export_ {

enum class MarkupText : uint8_t {
  // "&", "<", ">" and the double quote as entities; every other byte as it is.
  Escaped,
  // The same, and what XML 1.0 can't hold at all left out: control
  // characters other than tab, line feed and carriage return, and the
  // noncharacters U+FFFE and U+FFFF.
  XmlChars,
};

namespace detail {

// Per byte: 1 for the markup characters, 2 for what XML can't hold (for
// 0xEF, the lead byte of U+FFFE and U+FFFF, a closer look).
inline constexpr std::array<uint8_t, 256> kMarkupBytes = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = c != '\t' && c != '\n' && c != '\r' ? 2 : 0;
  for (unsigned char c : {'"', '&', '<', '>'}) t[c] = 1;
  t[0xEF] = 2;
  return t;
}();

}  // namespace detail

// Appends `text` to `out` as markup text. Runs of plain bytes are copied at
// once.
inline void append_markup_text(std::string& out, std::string_view text,
                               MarkupText kind = MarkupText::Escaped) {
  const uint8_t mask = kind == MarkupText::XmlChars ? 3 : 1;
  size_t run = 0;  // the start of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((detail::kMarkupBytes[c] & mask) == 0) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "&quot;";
        continue;
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      default:
        break;
    }
    if (c == 0xEF) {
      if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
          (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
        i += 2;
        run = i + 1;
      } else {
        run = i;  // any other character of that lead byte stays
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
}

inline std::string markup_text(std::string_view text, MarkupText kind = MarkupText::Escaped) {
  std::string out;
  out.reserve(text.size());
  append_markup_text(out, text, kind);
  return out;
}

}  // namespace quarn::core::export_
