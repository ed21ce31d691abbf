#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace quarn::core {

std::string_view trim_unicode(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int64_t len = static_cast<int64_t>(s.size());
  int64_t first = -1;
  int64_t last_end = 0;
  int64_t i = 0;
  while (i < len) {
    const int64_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    if (first < 0) first = start;
    last_end = i;
  }
  if (first < 0) return {};
  return s.substr(static_cast<size_t>(first), static_cast<size_t>(last_end - first));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace quarn::core
