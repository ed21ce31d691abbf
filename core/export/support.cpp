#include "core/export/support.h"

#include "core/json.h"
#include "core/result.h"

namespace quarn::core::export_ {

std::string hex_literal(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 + bytes.size() * 2);
  out += "0x";
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

size_t utf8_char_count(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

namespace {

// Length in bytes of the UTF-8 character that starts at `i` of a valid text.
size_t char_length(std::string_view s, size_t i) {
  size_t len = 1;
  while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) ++len;
  return len;
}

}  // namespace

std::string cell_display_text(std::string_view bytes, uint8_t tag, uint32_t limit) {
  if ((tag == 8 || tag == 11) && !json::valid_utf8(bytes)) {
    std::string h = hex_literal(bytes.substr(0, 16));
    if (bytes.size() <= 16) return h;
    return h + "\u2026 (" + std::to_string(bytes.size()) + " B)";
  }
  if (tag == 9 && bytes.size() <= 8) {
    uint64_t v = 0;
    for (unsigned char b : bytes) v = (v << 8) | b;
    return std::to_string(v);
  }
  std::string repaired;
  std::string_view t = bytes;
  if (!json::valid_utf8(bytes)) {
    repaired = utf8_lossy(bytes);
    t = repaired;
  }
  if (t.size() <= limit && t.find_first_of("\t\n\r") == std::string_view::npos) {
    return std::string(t);
  }
  std::string out;
  out.reserve(std::min<size_t>(t.size(), size_t{limit} * 4) + 3);
  uint64_t j = 0;
  for (size_t i = 0; i < t.size();) {
    if (j == limit) {
      out += "\u2026";
      break;
    }
    size_t len = char_length(t, i);
    char c = t[i];
    if (c == '\t') {
      out += ' ';
    } else if (c == '\n') {
      out += "\u23CE";
    } else if (c != '\r') {
      out.append(t.substr(i, len));
    }
    ++j;
    i += len;
  }
  return out;
}

}  // namespace quarn::core::export_
