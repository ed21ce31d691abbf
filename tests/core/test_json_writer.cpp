// The writer's strings are always valid UTF-8, floats beyond their width's
// range read as the nearest value, and error texts from the wire are made
// valid before they travel further.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.h"
#include "core/history.h"
#include "core/json.h"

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
