// Small text helpers shared across the core: Unicode white space and
// trimming, ASCII case, the short number texts of the views, and the numbers
// of version texts. A leaf: it includes nothing else of the core.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::core {

namespace text_detail {
bool non_ascii_space(int32_t c);
}

// A code point with the Unicode White_Space property; a negative value (what
// the UTF-8 decoders give for ill-formed bytes) is not one. ASCII is decided
// inline since it is most of what the scanners read.
inline bool is_unicode_space(int32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return text_detail::non_ascii_space(c);
}

// Unicode white space removed from the start, the end or both ends of UTF-8
// text; ill-formed bytes count as content.
std::string_view trim_unicode_start(std::string_view s);
std::string_view trim_unicode_end(std::string_view s);
std::string_view trim_unicode(std::string_view s);

// ASCII capital letters turned into small ones; other bytes unchanged.
std::string ascii_lower(std::string_view s);

// Equal when the letters A-Z and a-z are taken as equal; every other byte
// must match.
bool ascii_eq_ignore_case(std::string_view a, std::string_view b);

// Unicode's full case mapping of UTF-8 text, by the rules of no particular
// language ("straße" upper-cases to "STRASSE"); each ill-formed byte
// sequence becomes U+FFFD. Text of 2 GiB or more, past the mapping's
// 32-bit lengths, is returned unchanged.
std::string unicode_case_lower(std::string_view s);
std::string unicode_case_upper(std::string_view s);

// ---------------------------------------------------------------------------
// Number texts. None of them fails; decimals are rounded from the exact
// binary value, ties to the even digit.

// "1023 B", "1.0 KB", "99.9 KB", "100 KB", "1024 KB", "1.0 MB" ... up to TB.
std::string format_size(uint64_t bytes);

// "1,234,567".
std::string format_thousands(uint64_t n);

// Exact up to 9,999, then "10.0K", "1.0M", "1.0B" (the band chosen on n).
std::string format_count_compact(uint64_t n);

// The word a count takes: `one` for exactly 1, `many` for any other count
// ("0 rows", "1 row", "2 rows").
std::string_view count_noun(uint64_t n, std::string_view one, std::string_view many);

// The count grouped, a space and its word: "1 row", "12,345 rows".
std::string count_text(uint64_t n, std::string_view one, std::string_view many);

// Whole numbers below 10^15 grouped ("-1,234"); anything else with two
// decimals, its integer part grouped when it fits 64 bits ("1,234.50").
// Meant for finite sums and averages; infinities and NaN read "inf", "-inf"
// and "nan".
std::string format_float_compact(double value);

// "999 µs", "2 ms", "1.00 s", "2m 05s".
std::string format_duration_ms(uint64_t seconds, uint32_t nanoseconds);

template <class Rep, class Period>
std::string format_duration_ms(std::chrono::duration<Rep, Period> d) {
  if (d < d.zero()) d = d.zero();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return format_duration_ms(static_cast<uint64_t>(secs.count()),
                            static_cast<uint32_t>(nanos.count()));
}

// An unsigned 32-bit decimal: an optional '+', then one or more ASCII
// digits, at most 4294967295, nothing else.
std::optional<uint32_t> parse_u32_decimal(std::string_view part);

// The next part of `text` cut at `separator` that parse_u32_decimal reads;
// other parts are passed over. `text` is moved on past the part returned; none at the end.
std::optional<uint32_t> split_version_part(std::string_view& text, char separator);

// The shape YYYY-M[M]-D[D] (month at most 12, day at most 31); not a
// calendar test.
bool parse_ymd_date(std::string_view text);

// A plain number as SQL writes one: an optional sign, ASCII digits with at
// most one point and at least one digit ("5.", ".5"), then an optional
// exponent with digits. NaN, Infinity, spaces and anything else are not.
bool is_plain_number(std::string_view s);

// Of the items 0..n-1, the places where each distinct non-empty key first
// appears, in order, the last `keep` of them. Sorts places rather than
// hashing texts: a list of a hundred thousand statements costs four bytes
// each, not a set node each.
template <class KeyOf>
std::vector<size_t> newest_first_places(size_t n, KeyOf key_of, size_t keep) {
  std::vector<uint32_t> places;
  for (size_t i = 0; i < n; ++i) {
    if (!key_of(i).empty()) places.push_back(static_cast<uint32_t>(i));
  }
  // Stable: of equal keys the first place comes first.
  std::stable_sort(places.begin(), places.end(),
                   [&](uint32_t a, uint32_t b) { return key_of(a) < key_of(b); });
  std::vector<uint32_t> firsts;
  for (size_t i = 0; i < places.size(); ++i) {
    if (i == 0 || key_of(places[i]) != key_of(places[i - 1])) firsts.push_back(places[i]);
  }
  places = {};
  std::sort(firsts.begin(), firsts.end());
  const size_t from = firsts.size() - std::min(firsts.size(), keep);
  return std::vector<size_t>(firsts.begin() + static_cast<std::ptrdiff_t>(from), firsts.end());
}

}  // namespace quarn::core
