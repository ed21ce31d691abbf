#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

using namespace quarn::core;

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr uint64_t KiB = 1024;

struct NumberCase {
  uint64_t n;
  const char* text;
};

TEST(FormatSize, Cases) {
  const NumberCase cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {102'348, "99.9 KB"},
      {102'349, "100.0 KB"},  // chosen on the value before rounding
      {102'400, "100 KB"},
      {1'048'575, "1024 KB"},
      {1'048'576, "1.0 MB"},
      {5 * KiB * KiB * KiB, "5.0 GB"},
      {KiB * KiB * KiB * KiB, "1.0 TB"},
      {KiB * KiB * KiB * KiB * KiB, "1024 TB"},  // no unit above TB
      {kMax, "16777216 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.n), c.text) << c.n;
}

TEST(FormatThousands, Cases) {
  const NumberCase cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {100'000, "100,000"},
      {1'234'567, "1,234,567"},
      {kMax, "18,446,744,073,709,551,615"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_thousands(c.n), c.text) << c.n;
}

// The word follows the count: the singular for exactly one, the plural for
// none and for more, whatever the size.
TEST(CountWords, Cases) {
  struct Case {
    uint64_t n;
    const char* noun;
    const char* text;
  };
  const Case cases[] = {
      {0, "rows", "0 rows"},
      {1, "row", "1 row"},
      {2, "rows", "2 rows"},
      {11, "rows", "11 rows"},
      {21, "rows", "21 rows"},
      {1001, "rows", "1,001 rows"},
      {kMax, "rows", "18,446,744,073,709,551,615 rows"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_noun(c.n, "row", "rows"), c.noun) << c.n;
    EXPECT_EQ(count_text(c.n, "row", "rows"), c.text) << c.n;
  }
  // Irregular plurals are the caller's.
  EXPECT_EQ(count_text(1, "process", "processes"), "1 process");
  EXPECT_EQ(count_text(3, "process", "processes"), "3 processes");
}

TEST(FormatCountCompact, Cases) {
  const NumberCase cases[] = {
      {0, "0"},
      {9'999, "9,999"},
      {10'000, "10.0K"},
      {12'345, "12.3K"},
      {999'950, "1000.0K"},  // the band is chosen on n
      {1'000'000, "1.0M"},
      {999'999'999, "1000.0M"},
      {1'000'000'000, "1.0B"},
      {kMax, "18446744073.7B"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_count_compact(c.n), c.text) << c.n;
}

TEST(FormatDurationMs, Cases) {
  struct Case {
    uint64_t s;
    uint32_t ns;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "0 \u00B5s"},          {0, 999'499, "999 \u00B5s"}, {0, 999'500, "1000 \u00B5s"},
      {0, 1'000'000, "1 ms"},       {0, 1'500'000, "2 ms"},  // ties go to the even digit
      {0, 2'500'000, "2 ms"},       {0, 999'500'000, "1000 ms"}, {1, 0, "1.00 s"},
      {59, 999'000'000, "60.00 s"}, {60, 0, "1m 00s"},           {125, 0, "2m 05s"},
      {3600, 0, "60m 00s"},  // no unit above minutes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_duration_ms(c.s, c.ns), c.text) << c.s << "s " << c.ns << "ns";
  }
  EXPECT_EQ(format_duration_ms(std::chrono::milliseconds(125'000)), "2m 05s");
  EXPECT_EQ(format_duration_ms(std::chrono::microseconds(-5)), "0 \u00B5s");
  // The largest durations saturate instead of wrapping.
  EXPECT_EQ(format_duration_ms(kMax, 999'999'999), "307445734561825856m 15s");
}

TEST(AsciiCase, EqualIgnoringCaseOnlyFoldsAsciiLetters) {
  EXPECT_TRUE(ascii_eq_ignore_case("UTF8MB4", "utf8mb4"));
  EXPECT_FALSE(ascii_eq_ignore_case("abc", "abcd"));
  EXPECT_FALSE(ascii_eq_ignore_case("[", "{"));            // 0x5B vs 0x7B: not letters
  EXPECT_FALSE(ascii_eq_ignore_case("\u00C9", "\u00E9"));  // É, é
  EXPECT_EQ(ascii_lower("ÉCOLE Ab"), "École ab");
}

// Full mappings, where a letter becomes several and a letter's form
// depends on its neighbours, by no language's own rules.
TEST(UnicodeCase, FullMappingsOfTheRootLocale) {
  struct Case {
    std::string_view in, lower, upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Abc 1_x", "abc 1_x", "ABC 1_X"},
      {"stra\u00DFe", "stra\u00DFe", "STRASSE"},  // ß
      {"\uFB03", "\uFB03", "FFI"},                // the ligature ﬃ
      // A word-final capital sigma lower-cases to ς, another to σ.
      {"\u039F\u0394\u039F\u03A3 \u03A3\u039F", "\u03BF\u03B4\u03BF\u03C2 \u03C3\u03BF",
       "\u039F\u0394\u039F\u03A3 \u03A3\u039F"},
      // Dotted capital I keeps its dot as a combining mark: not Turkish rules.
      {"\u0130", "i\u0307", "\u0130"},
      {"i", "i", "I"},
      // Each ill-formed sequence is one U+FFFD; the rest is mapped.
      {"a\377b\342\202", "a\uFFFDb\uFFFD", "A\uFFFDB\uFFFD"},
      {std::string_view("a\0B", 3), std::string_view("a\0b", 3), std::string_view("A\0B", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(unicode_case_lower(c.in), c.lower);
    EXPECT_EQ(unicode_case_upper(c.in), c.upper);
  }
  // Growing past the first guess of the mapped length.
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "\u0390";  // ΐ upper-cases to three code points
  EXPECT_EQ(unicode_case_upper(many).size(), 1000u * 6);
}

using Strings = std::vector<std::string>;

Strings version_parts(std::string_view text, char sep) {
  Strings out;
  while (auto v = split_version_part(text, sep)) {
    out.push_back(std::to_string(*v));
  }
  return out;
}

TEST(SplitVersionPart, Cases) {
  struct Case {
    const char* text;
    Strings parts;
  };
  const Case cases[] = {
      {"8.0.36", {"8", "0", "36"}},
      {"10.11.6-MariaDB", {"10", "11"}},
      {"5.7", {"5", "7"}},
      {"+8.0", {"8", "0"}},
      {"-1.2", {"2"}},
      {"4294967296.1", {"1"}},
      {"4294967295", {"4294967295"}},
      {"..+.1. 2", {"1"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_parts(c.text, '.'), c.parts) << c.text;
}

// The numbers a dump or an SQL export writes bare; the rest goes out quoted.
TEST(PlainNumber, Cases) {
  struct Case {
    std::string_view text;
    bool plain;
  } cases[] = {{"0", true},     {"-12", true},  {"+3.25", true},     {"5.", true},
               {".5", true},    {"1e10", true}, {"2.5E-3", true},    {"-1e+7", true},
               {"", false},     {"-", false},   {".", false},        {"e5", false},
               {"1e", false},   {"1e+", false}, {"1.2.3", false},    {" 1", false},
               {"1 ", false},   {"NaN", false}, {"Infinity", false}, {"-inf", false},
               {"0x1F", false}, {"1,5", false}, {"--1", false},      {"\xd9\xa3", false}};
  for (const auto& c : cases) EXPECT_EQ(quarn::core::is_plain_number(c.text), c.plain) << c.text;
}

}  // namespace
