// The writer's strings are always valid UTF-8, floats beyond their width's
// range read as the nearest value, and error texts from the wire are made
// valid before they travel further.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/history.h"
#include "core/json.h"
#include "core/result.h"

namespace json = quarn::core::json;
using quarn::core::DbError;
using quarn::core::valid_error_text;

TEST(JsonWriter, IllFormedBytesAreWrittenAsEscapedReplacements) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "\"plain \xC3\xA9 \xF0\x9F\x98\x80\""},
      {"a\xFF"
       "b",
       "\"a\\ufffdb\""},
      {"cut \xC3", "\"cut \\ufffd\""},
      {"\xE2\x82", "\"\\ufffd\\ufffd\""},
      {"overlong \xC0\xAF", "\"overlong \\ufffd\\ufffd\""},
      {"surrogate \xED\xA0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    json::Writer w(false);
    w.string(c.in);
    std::string text = w.take();
    EXPECT_EQ(text, c.out);
    EXPECT_TRUE(json::valid_utf8(text));
    EXPECT_TRUE(json::from_text<std::string>(text, true)) << text;
  }
  // Keys too, and a history line with a bad byte still reads back.
  json::Writer w(false);
  w.begin_object();
  w.key("k\xFF");
  w.null();
  w.end_object();
  EXPECT_EQ(w.take(), "{\"k\\ufffd\":null}");
  quarn::core::HistoryEntry e;
  e.sql = "SELECT '\xFF'";
  EXPECT_TRUE(quarn::core::parse_history_line(quarn::core::history_line(e)));
}

// Every ASCII byte, and well- and ill-formed UTF-8, at every offset from
// the writer's eight-byte steps, in texts short and long (past the size of
// its internal buffer, in plain runs and dense escapes), come out as the
// plain byte-by-byte rule gives them.
TEST(JsonWriter, EscapesEveryByteWhereverItFalls) {
  auto ascii = [](unsigned char c) -> std::string {
    switch (c) {
      case '"':
        return "\\\"";
      case '\\':
        return "\\\\";
      case '\b':
        return "\\b";
      case '\t':
        return "\\t";
      case '\n':
        return "\\n";
      case '\f':
        return "\\f";
      case '\r':
        return "\\r";
      default:
        break;
    }
    if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      return buf;
    }
    return std::string(1, static_cast<char>(c));
  };
  auto escaped = [](std::string_view in) {
    std::string out;
    json::append_escaped(out, in);
    return out;
  };
  // Pieces and their written forms: each ASCII byte, and UTF-8.
  std::vector<std::pair<std::string, std::string>> pieces;
  for (int c = 0; c < 0x80; ++c) pieces.push_back({std::string(1, static_cast<char>(c)), ascii(c)});
  pieces.push_back({"\xC3\xA9", "\xC3\xA9"});
  pieces.push_back({"\xE2\x82\xAC", "\xE2\x82\xAC"});
  pieces.push_back({"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"});
  pieces.push_back({"\xFF", "\\ufffd"});
  pieces.push_back({"\xC0\xAF", "\\ufffd\\ufffd"});
  pieces.push_back({"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"});
  for (const auto& [in, out] : pieces) {
    for (size_t before = 0; before <= 17; ++before) {
      for (size_t after : {0, 1, 7, 8, 9}) {
        const std::string text = std::string(before, 'a') + in + std::string(after, 'z');
        const std::string want =
            "\"" + std::string(before, 'a') + out + std::string(after, 'z') + "\"";
        ASSERT_EQ(escaped(text), want)
            << "byte " << int(static_cast<unsigned char>(in[0])) << " after " << before;
        // The quick test tells the same texts apart, the byte at any place.
        const auto lead = static_cast<unsigned char>(in[0]);
        ASSERT_EQ(json::needs_escape(text),
                  lead < 0x20 || lead == '"' || lead == '\\' || lead >= 0x80)
            << "byte " << int(lead) << " after " << before << ", then " << after;
      }
    }
  }
  EXPECT_FALSE(json::needs_escape(""));
  // A sequence cut by the end of the text, at every offset.
  for (size_t before = 0; before <= 9; ++before) {
    EXPECT_EQ(escaped(std::string(before, 'a') + "\xF0\x9F\x98"),
              "\"" + std::string(before, 'a') + "\\ufffd\\ufffd\\ufffd\"");
  }
  // Long texts: plain runs, dense escapes and a mix, against the rule applied
  // piece by piece, appended after what the string already holds.
  std::string mixed, mixed_want;
  for (size_t i = 0; i < 30000; ++i) {
    const auto& [in, out] = pieces[(i * 7919) % pieces.size()];
    const size_t plain = (i * 31) % 40;
    mixed += std::string(plain, 'p') + in;
    mixed_want += std::string(plain, 'p') + out;
  }
  std::string dense(20000, '"'), dense_want;
  for (size_t i = 0; i < dense.size(); ++i) dense_want += "\\\"";
  const std::string plain(100000, 'x');
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
           {mixed, mixed_want}, {dense, dense_want}, {plain, plain}}) {
    std::string out = "held:";
    json::append_escaped(out, in);
    EXPECT_TRUE(out == "held:\"" + want + "\"") << in.size();
  }
}

// The quick test finds one byte that needs an escape at any place of a text
// of any length, whether the text is read alone or among others, and no
// byte next to those that do is taken for one.
TEST(JsonWriter, QuickTestFindsAnEscapeAtAnyPlace) {
  const unsigned char bytes[] = {0x00, 0x1f, 0x20, '!',  '"',  '#', '[',
                                 '\\', ']',  0x7f, 0x80, 0xc3, 0xff};
  auto special = [](unsigned char b) { return b < 0x20 || b == '"' || b == '\\' || b >= 0x80; };
  for (size_t n = 1; n <= 80; ++n) {
    for (size_t at = 0; at < n; ++at) {
      for (unsigned char b : bytes) {
        std::string text(n, 'q');
        text[at] = static_cast<char>(b);
        ASSERT_EQ(json::needs_escape(text), special(b)) << n << " " << at << " " << int(b);
        // Among plain texts of other lengths, before and after it.
        const std::string plain_a(n % 17, 'a'), plain_b(40 - n % 40, 'b');
        const std::string_view several[] = {plain_a, text, plain_b, ""};
        ASSERT_EQ(json::any_needs_escape(several, 4), special(b))
            << n << " " << at << " " << int(b);
        ASSERT_FALSE(json::any_needs_escape(several, 1));
      }
    }
  }
  EXPECT_FALSE(json::any_needs_escape(nullptr, 0));
}

// The escaped text given in pieces is the one appended whole, byte for
// byte, whatever the piece size cuts (an escape, a UTF-8 sequence), and no
// piece is larger than asked.
TEST(JsonWriter, EscapesInBoundedPiecesAsWhole) {
  std::string mixed;
  const std::vector<std::string> bits = {"\"",   "\\",       "\n",           "\x01",
                                         "\x1f", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                         "\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF0\x9F"};
  for (size_t i = 0; i < 20000; ++i)
    mixed += std::string((i * 31) % 40, 'p') + bits[(i * 7) % bits.size()];
  const std::vector<std::string> texts = {"",
                                          "plain",
                                          std::string(100000, 'x'),
                                          std::string(9000, '"'),
                                          mixed,
                                          std::string(5000, 'a') + "\xE2\x82"};
  for (const std::string& text : texts) {
    std::string whole;
    json::append_escaped(whole, text);
    for (size_t piece : {size_t{1}, size_t{5}, size_t{4096}, size_t{65536}}) {
      std::string out, joined;
      size_t largest = 0;
      const bool ok = json::append_escaped_in_pieces(out, text, piece, [&](std::string_view p) {
        joined.append(p);
        largest = std::max(largest, p.size());
        return true;
      });
      ASSERT_TRUE(ok);
      EXPECT_LE(largest, piece);
      EXPECT_LE(out.size(), piece);
      joined += out;
      ASSERT_TRUE(joined == whole) << text.size() << " in pieces of " << piece;
    }
  }
  // A flush that refuses stops the text there.
  int calls = 0;
  std::string out;
  EXPECT_FALSE(json::append_escaped_in_pieces(out, mixed, 64, [&](std::string_view) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
}

TEST(JsonReader, FloatsBeyondRangeTakeTheNearestValue) {
  constexpr double dmax = std::numeric_limits<double>::max();
  constexpr float fmax = std::numeric_limits<float>::max();
  struct Case {
    const char* text;
    double f64;
    float f32;
  };
  const std::vector<Case> cases = {
      {"1e400", dmax, fmax},
      {"-1e400", -dmax, -fmax},
      {"1e39", 1e39, fmax},
      {"-123456789e310", -dmax, -fmax},
      {"0.00012e320", dmax, fmax},
      {"1e-400", 0.0, 0.0f},
      {"-1e-400", -0.0, -0.0f},
      {"0.0000000000000000000000000000000000000000000001", 1e-46, 0.0f},
      {"1.5", 1.5, 1.5f},
  };
  for (const auto& c : cases) {
    auto d = json::from_text<double>(c.text);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(*d, c.f64) << c.text;
    EXPECT_EQ(std::signbit(*d), std::signbit(c.f64)) << c.text;
    auto f = json::from_text<float>(c.text);
    ASSERT_TRUE(f) << c.text;
    EXPECT_EQ(*f, c.f32) << c.text;
    auto v = json::parse_value(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->number, c.f64) << c.text;
  }
  // Written back, the nearest value reads again.
  json::Writer w(false);
  w.f64(*json::from_text<double>("1e400"));
  EXPECT_EQ(json::from_text<double>(w.take()).value(), dmax);
}

TEST(ErrorTexts, WireBytesAreMadeValid) {
  EXPECT_EQ(valid_error_text("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(valid_error_text("bad \xFF\xC3"), "bad \xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(DbError::query("near '\xE9t\xE9'").text, "near '\xEF\xBF\xBDt\xEF\xBF\xBD'");
  EXPECT_TRUE(json::valid_utf8(DbError::connect("\x80\x81").text));
}

// Where a text stops being UTF-8: the first byte of the first sequence that
// can't be decoded, after a long ASCII run (read eight bytes at a time) as
// well as at the start; the lossy decoder agrees on what is valid.
TEST(Utf8, FirstInvalidByte) {
  struct Case {
    std::string text;
    std::optional<size_t> bad;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"plain ascii", std::nullopt},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt},
      {"\xF4\x8F\xBF\xBF", std::nullopt},  // U+10FFFF
      {"\xEF\xBF\xBD", std::nullopt},      // U+FFFD itself
      {"\xFF", 0},
      {"a\x80", 1},
      {"cut \xC3", 4},
      {"\xE2\x82", 0},
      {"\xE2\x82"
       "A",
       0},
      {"overlong \xC0\xAF", 9},
      {"\xE0\x80\xAF", 0},
      {"surrogate \xED\xA0\x80", 10},
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", 0},
      {"ok \xC3\xA9 then \xC3(", 11},
  };
  for (const auto& c : cases) {
    for (const std::string& prefix : {std::string(), std::string(13, 'x')}) {
      const std::string text = prefix + c.text;
      std::optional<size_t> want;
      if (c.bad) want = prefix.size() + *c.bad;
      EXPECT_EQ(json::first_invalid_utf8(text), want) << text;
      EXPECT_EQ(json::valid_utf8(text), !want) << text;
      EXPECT_EQ(quarn::core::utf8_lossy(text) == text, !want) << text;
    }
  }
}
