/*
 * Turns stored cell bytes into hex or short one-line text, counts characters, and cuts a closing
 * LIMIT off a statement. The functions share no state. Display text borrows the hex form for
 * binary bytes that aren't UTF-8; other text is repaired if need be and then shortened by
 * characters, not bytes. The LIMIT cutter returns the trimmed statement whenever one of its checks
 * fails.
 */
#include "core/export/support.h"

#include "core/json.h"
#include "core/result.h"
#include "core/text.h"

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
  // Declared outside the branch because t may point into it until the end.
  std::string repaired;
  std::string_view t = bytes;
  if (!json::valid_utf8(bytes)) {
    repaired = utf8_lossy(bytes);
    t = repaired;
  }
  // A character takes at least one byte, so a text of at most limit bytes needs no counting.
  if (t.size() <= limit && t.find_first_of("\t\n\r") == std::string_view::npos) {
    return std::string(t);
  }
  std::string out;
  out.reserve(std::min<size_t>(t.size(), size_t{limit} * 4) + 3);
  uint64_t j = 0;
  for (size_t i = 0; i < t.size();) {
    // Tested only while bytes remain, so a text of exactly limit characters gets no ellipsis. A
    // dropped carriage return still counts: with limit 3, "a\r\nbc" gives "a", U+23CE and "…".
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

namespace {

bool ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v';
}

std::string_view trim_end(std::string_view s) { return trim_unicode_end(s); }

}  // namespace

std::string strip_trailing_limit(std::string_view statement) {
  std::string_view s = trim_end(statement);
  while (!s.empty() && s.back() == ';') s.remove_suffix(1);
  s = trim_end(s);
  std::string lower(s);
  // Only ASCII letters are folded, which keeps each byte offset in lower valid in s.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  size_t at = lower.rfind("limit");
  if (at == std::string::npos) return std::string(s);
  std::string_view rest = std::string_view(lower).substr(at + 5);
  size_t b = 0;
  while (b < rest.size() && ascii_space(rest[b])) ++b;
  rest = trim_end(rest.substr(b));
  if (rest.empty()) return std::string(s);
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && (ascii_space(rest[i]) || rest[i] == ',')) ++i;
    size_t start = i;
    while (i < rest.size() && !ascii_space(rest[i]) && rest[i] != ',') ++i;
    std::string_view word = rest.substr(start, i - start);
    if (word.empty()) continue;
    bool digits = word.find_first_not_of("0123456789") == std::string_view::npos;
    // In "limit 5)" the word "5)" fails here, so the LIMIT of a closing subquery stays.
    if (word != "offset" && !digits) return std::string(s);
  }
  // The word test alone would accept "max_limit 5" and "limit5"; this check and the next keep both
  // whole.
  if (at > 0 && !ascii_space(s[at - 1])) return std::string(s);
  if (at + 5 >= s.size() || !ascii_space(s[at + 5])) return std::string(s);
  return std::string(trim_end(s.substr(0, at)));
}

}  // namespace quarn::core::export_
