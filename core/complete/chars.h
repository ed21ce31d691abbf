// Character classes that the word rules of completion and joins share.
#pragma once

#include <unicode/uchar.h>

namespace quarn::core::complete {

inline bool is_ascii_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alnum(int c) { return is_ascii_letter(c) || is_ascii_digit(c); }

// Unicode Alphabetic, or a number of category Nd, Nl or No.
inline bool is_unicode_alnum(UChar32 c) {
  if (c < 0) return false;
  if (c < 0x80) return is_ascii_alnum(c);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace quarn::core::complete
