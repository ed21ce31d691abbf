/*
 * Trims, case-maps, formats and parses short texts; no function keeps state between calls. White
 * space beyond ASCII and full case mapping go through ICU, while digits and ASCII letters are
 * tested byte by byte. The number formatters choose a unit or band from the unrounded value and
 * only then round, mostly through one shared helper. The parsers accept or refuse a text by its
 * shape and report a refusal in their result.
 */
#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace quarn::core {

namespace text_detail {

// ICU's decoders give a negative value for ill-formed bytes, so that is ruled out before the
// property lookup.
bool non_ascii_space(int32_t c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace text_detail

std::string_view trim_unicode_start(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int64_t len = static_cast<int64_t>(s.size());
  int64_t start = 0;
  // `start` moves only after a whole space has been decoded, so the cut falls on a character's
  // first byte: a leading U+00A0 (C2 A0) takes it from 0 to 2. The 64-bit index covers text past 2
  // GiB.
  while (start < len) {
    int64_t i = start;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (!is_unicode_space(c)) break;
    start = i;
  }
  return s.substr(static_cast<size_t>(start));
}

std::string_view trim_unicode_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    // One character is at most four bytes, so a window of four keeps ICU's
    // 32-bit index valid on text of any length.
    const size_t window = std::min<size_t>(end, 4);
    const auto* p = reinterpret_cast<const uint8_t*>(s.data() + (end - window));
    int32_t i = static_cast<int32_t>(window);
    UChar32 c;
    U8_PREV(p, 0, i, c);
    if (!is_unicode_space(c)) break;
    // U8_PREV leaves `i` at the first byte of the character it read, so the difference is that
    // character's length. For "a" and U+3000 (four bytes in all), `i` goes from 4 to 1 and `end`
    // drops by 3 to 1.
    end -= window - static_cast<size_t>(i);
  }
  return s.substr(0, end);
}

std::string_view trim_unicode(std::string_view s) {
  return trim_unicode_end(trim_unicode_start(s));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // The bytes of a multi-byte UTF-8 character all lie outside A-Z, so they pass through whole.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

char ascii_lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

namespace {

// Through ICU's C functions only: the program reaches the library by name
// at its first use (core/platform/client_libs.cpp), which the C++ classes,
// with their virtual tables and type data, would not allow.
std::string map_case(std::string_view s, bool upper) {
  constexpr size_t kMost = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  if (s.empty() || s.size() > kMost) return std::string(s);
  // A buffer of `guess` units, grown once to what ICU says it needs.
  const auto fill = [kMost](auto& buf, size_t guess, auto&& call) -> int32_t {
    // At least one unit, so ICU is given a real buffer, and at most what its 32-bit capacity can
    // express.
    buf.resize(std::clamp<size_t>(guess, 1, kMost));
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = call(buf.data(), static_cast<int32_t>(buf.size()), err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      buf.resize(static_cast<size_t>(n));
      // ICU functions return at once when handed an error that is already set, so the code is
      // cleared before the second call. That call has room for exactly `n` units and no
      // terminator, which ICU reports as a warning, not a failure; hence lengths are carried
      // separately throughout.
      err = U_ZERO_ERROR;
      n = call(buf.data(), n, err);
    }
    return U_FAILURE(err) ? -1 : n;
  };
  std::vector<UChar> from;
  // A UTF-16 unit per byte at most.
  const int32_t n = fill(from, s.size(), [&](UChar* to, int32_t cap, UErrorCode& err) {
    int32_t len = 0;
    // On overflow `len` receives the full length needed, which is what `fill` grows the buffer to.
    u_strFromUTF8WithSub(to, cap, &len, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr,
                         &err);
    return len;
  });
  // Nothing out of something: the library could not be loaded.
  if (n <= 0) return std::string(s);
  std::vector<UChar> mapped;
  // Mapping can lengthen text: the 6 units of "straße" become the 7 of "STRASSE". The 16 spare
  // units absorb small growth; more than that costs the second call in `fill`.
  const int32_t m =
      fill(mapped, static_cast<size_t>(n) + 16, [&](UChar* to, int32_t cap, UErrorCode& err) {
        return upper ? u_strToUpper(to, cap, from.data(), n, "", &err)
                     : u_strToLower(to, cap, from.data(), n, "", &err);
      });
  if (m <= 0) return std::string(s);
  std::string out;
  // Three bytes per UTF-16 unit are enough: a single unit encodes to at most three, and a
  // surrogate pair, two units, to four.
  const int32_t bytes =
      fill(out, static_cast<size_t>(m) * 3, [&](char* to, int32_t cap, UErrorCode& err) {
        int32_t len = 0;
        u_strToUTF8WithSub(to, cap, &len, mapped.data(), m, 0xFFFD, nullptr, &err);
        return len;
      });
  if (bytes <= 0) return std::string(s);
  // The buffer still has its guessed size here, so it is cut to the bytes written.
  out.resize(static_cast<size_t>(bytes));
  return out;
}

}  // namespace

std::string unicode_case_lower(std::string_view s) { return map_case(s, false); }

std::string unicode_case_upper(std::string_view s) { return map_case(s, true); }

bool ascii_eq_ignore_case(std::string_view a, std::string_view b) {
  // Folding ASCII letters never changes a length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Number texts.

namespace {

// x in plain decimal with exactly `decimals` digits after the point; glibc
// rounds the exact binary value, ties to even.
std::string fixed(double x, int decimals) {
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  if (n < 0) return {};
  // snprintf returns the length the full text would have had, so it is capped at what the buffer
  // holds.
  return std::string(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// The whole part of a non-negative double, saturated to the unsigned range.
uint64_t saturating_u64(double x) {
  // Written as a negation so that NaN gives 0 too. Converting a NaN or out-of-range double to an
  // integer is undefined, hence both tests before the cast.
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

}  // namespace

std::string format_size(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double x = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // Stops at the last unit, so larger sizes stay in TB. As rounding comes afterwards, 1,048,575
  // bytes is 1023.999 KB and reads "1024 KB", not "1.0 MB".
  while (unit + 1 < std::size(kUnits) && x >= 1024.0) {
    x /= 1024.0;
    ++unit;
  }
  return fixed(x, x >= 100.0 ? 0 : 1) + " " + kUnits[unit];
}

std::string format_thousands(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: in "1234567" before index 1 (six
    // left) and index 4 (three left). Testing `i > 0` keeps "123" from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string_view count_noun(uint64_t n, std::string_view one, std::string_view many) {
  return n == 1 ? one : many;
}

std::string count_text(uint64_t n, std::string_view one, std::string_view many) {
  std::string out = format_thousands(n);
  out += ' ';
  out += count_noun(n, one, many);
  return out;
}

std::string format_count_compact(uint64_t n) {
  const double x = static_cast<double>(n);
  // The bands compare the integer, not the rounded text, so 999,999 reads "1000.0K" and 1,000,000
  // reads "1.0M".
  if (n <= 9'999) return format_thousands(n);
  if (n <= 999'999) return fixed(x / 1e3, 1) + "K";
  if (n <= 999'999'999) return fixed(x / 1e6, 1) + "M";
  return fixed(x / 1e9, 1) + "B";
}

std::string format_float_compact(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Below 10^15 a double holds whole numbers exactly, so the cast loses nothing. Negative zero
  // gives `whole` 0 and so no sign.
  if (std::fabs(value) < 1e15 && std::trunc(value) == value) {
    const auto whole = static_cast<uint64_t>(std::fabs(value));
    return (value < 0 && whole != 0 ? "-" : "") + format_thousands(whole);
  }
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  std::string text(buf);
  // The sign is taken off so that only digits are left to group: -1234.5 prints as "-1234.50", is
  // split into "1234" and "50", and comes back as "-1,234.50".
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.erase(0, 1);
  const size_t dot = text.find('.');
  std::string whole = text.substr(0, dot);
  const std::string decimals = dot == std::string::npos ? "00" : text.substr(dot + 1);
  // Grouped when it is a decimal integer that fits 64 bits without sign.
  if (!whole.empty() && whole.size() <= 20 &&
      whole.find_first_not_of("0123456789") == std::string::npos &&
      (whole.size() < 20 || whole <= "18446744073709551615")) {
    // stoull throws on overflow; the length test, and the text comparison for 20 digits, where
    // text order equals numeric order, keep it in range. Longer whole parts stay ungrouped.
    whole = format_thousands(std::stoull(whole));
  }
  return (negative ? "-" : "") + whole + "." + decimals;
}

std::string format_duration_ms(uint64_t seconds, uint32_t nanoseconds) {
  const double ms =
      (static_cast<double>(nanoseconds) / 1e9 + static_cast<double>(seconds)) * 1000.0;
  if (ms < 1.0) return fixed(ms * 1000.0, 0) + " \u00B5s";
  if (ms < 1000.0) return fixed(ms, 0) + " ms";
  if (ms < 60'000.0) return fixed(ms / 1000.0, 2) + " s";
  const uint64_t minutes = saturating_u64(ms / 60'000.0);
  // From a minute up, fractions of a second are dropped, not rounded: 125.9 s gives 2 minutes and
  // 125 % 60 = 5, so "2m 05s".
  const uint64_t secs = saturating_u64(ms / 1000.0) % 60;
  std::string out = std::to_string(minutes) + "m ";
  if (secs < 10) out.push_back('0');
  return out + std::to_string(secs) + "s";
}

std::optional<uint32_t> parse_u32_decimal(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so `v` is at most 4294967295 before the next multiplication and
    // cannot overflow 64 bits however long the input.
    if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::optional<uint32_t> split_version_part(std::string_view& text, char separator) {
  while (!text.empty()) {
    const size_t cut = text.find(separator);
    const std::string_view part = text.substr(0, cut);
    // Moved on before the part is parsed, so a refused part is used up as well and the loop ends.
    // "8.0.36-log" cut at '.' gives 8, then 0, then none, since "36-log" is no number.
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (auto v = parse_u32_decimal(part)) return v;
  }
  return std::nullopt;
}

namespace {

// True for an empty text too; callers test the length themselves.
bool ymd_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects digits only, and few of them: the caller passes one or two, so the sum cannot overflow.
unsigned ymd_number(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

}  // namespace

bool parse_ymd_date(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dash = text.find('-', start);
    // Empty parts are kept, so "2024-01-" has three parts and is refused for its empty day, and a
    // leading dash makes one part too many.
    parts.push_back(text.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() != 3) return false;
  if (parts[0].size() != 4 || !ymd_digits(parts[0])) return false;
  for (size_t i = 1; i < 3; ++i) {
    if (parts[i].empty() || parts[i].size() > 2 || !ymd_digits(parts[i])) return false;
  }
  // Only upper bounds are tested, so "2024-02-31" passes.
  return ymd_number(parts[1]) <= 12 && ymd_number(parts[2]) <= 31;
}

bool is_plain_number(std::string_view s) {
  size_t i = 0, digits = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point share one count, so "5." and ".5" pass while "." and "-" do
  // not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  // Anything left over refuses the text: "1.2.3" stops at the second point, with `i` at 3 of 5.
  return i == s.size();
}

}  // namespace quarn::core
