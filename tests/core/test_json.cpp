/*
 * Pins down the exact text the json module writes, the input it accepts and the messages it gives
 * on failure. The sample namespace holds plain structs with default values, and overloads of
 * enum_info and record_desc that give their names, fields and tags; to_document, to_line and
 * from_text turn those structs into text and back. Rule joins three tagged records in a variant
 * and goes through its own Codec. Reads return a result that tests false on failure and then
 * carries a message, a line and a column. The time tests depend on the process-wide TZ setting,
 * which one of them changes and then removes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"

namespace json = quarn::core::json;

namespace sample {

// The enumerators stand in the same order as the spellings in enum_info: Red pairs with "red",
// Dark_Green with "dark_green". Reordering one list without the other would change what is
// written.
enum class Color { Red, Dark_Green };
// The unnamed pointer is not read; its type alone selects the overload. Keeping the function in
// the namespace of Color lets argument-dependent lookup find it from a template.
const json::EnumInfo& enum_info(Color*) {
  // A function-local static is built once, on the first call, so the returned reference stays
  // valid after the function returns.
  static const json::EnumInfo info{"enum Color", {"red", "dark_green"}};
  return info;
}

struct Inner {
  std::string label = "inner";
  uint32_t count = 7;
};
// Pairs each JSON key with a member pointer, so the reader and writer can reach the member without
// knowing the struct's layout.
const json::RecordDesc<Inner>& record_desc(Inner*) {
  static const json::RecordDesc<Inner> d{
      "struct Inner", {json::field("label", &Inner::label), json::field("count", &Inner::count)}};
  return d;
}

// Holds one field for each kind of value the tests cover. The initializers matter: they are the
// values the pretty layout test expects and the ones a reader leaves in place for absent fields,
// such as 0.5 for ratio.
struct Doc {
  std::string text;
  bool flag = false;
  uint16_t port = 1;
  int32_t delta = 0;
  double ratio = 0.5;
  float small = 0.25f;
  std::optional<std::string> note;
  std::vector<std::string> list;
  std::map<std::string, uint64_t> map;
  Color color = Color::Red;
  Inner inner;
  char32_t sep = U',';
};
// The order of the fields here is the order of the keys in written text and the order of elements
// when a record is given as an array. Moving an entry changes both.
const json::RecordDesc<Doc>& record_desc(Doc*) {
  using json::field;
  static const json::RecordDesc<Doc> d{
      "struct Doc",
      {field("text", &Doc::text), field("flag", &Doc::flag), field("port", &Doc::port),
       field("delta", &Doc::delta), field("ratio", &Doc::ratio), field("small", &Doc::small),
       field("note", &Doc::note), field("list", &Doc::list), field("map", &Doc::map),
       field("color", &Doc::color), field("inner", &Doc::inner), field("sep", &Doc::sep)}};
  return d;
}

// A record with a field that has no default.
struct Strict {
  std::string must;
  bool maybe = true;
};
// The third argument false marks must as a field without a default, so input that lacks it is an
// error. The field maybe omits the argument and falls back to true.
const json::RecordDesc<Strict>& record_desc(Strict*) {
  static const json::RecordDesc<Strict> d{
      "struct Strict",
      {json::field("must", &Strict::must, false), json::field("maybe", &Strict::maybe)}};
  return d;
}

// A tagged record.
struct Once {
  std::string at;
};
struct Every {
  uint32_t minutes = 15;
  bool strict = false;
};
// Carries no data, so the tag alone tells it apart; unknown members beside the tag are skipped as
// in other records.
struct Never {};
// Tagged records add two things to the description: a function that makes a fresh value to fill
// in, and the tag text that stands under "kind" in JSON.
const json::RecordDesc<Once>& record_desc(Once*) {
  static const json::RecordDesc<Once> d{
      "struct Once", {json::field("at", &Once::at, false)}, [] { return Once{}; }, "once"};
  return d;
}
// Both fields have defaults, so {"kind":"every"} with nothing else would be complete, unlike the
// tag "once", which also needs "at".
const json::RecordDesc<Every>& record_desc(Every*) {
  static const json::RecordDesc<Every> d{
      "struct Every",
      {json::field("minutes", &Every::minutes), json::field("strict", &Every::strict)},
      [] { return Every{}; },
      "every"};
  return d;
}
const json::RecordDesc<Never>& record_desc(Never*) {
  static const json::RecordDesc<Never> d{"struct Never", {}, [] { return Never{}; }, "never"};
  return d;
}
using Rule = std::variant<Once, Every, Never>;

}  // namespace sample

namespace quarn::core::json {
// This specialization has to be declared before anything instantiates Codec for Rule; the language
// does not allow specializing a template after its implicit instantiation.
template <>
struct Codec<sample::Rule> {
  static void write(Writer& w, const sample::Rule& v) { write_tagged(w, v); }
  // The last argument is the name used when the input is no tagged record: reading 3 fails with
  // "expected enum Rule".
  static void read(Reader& r, sample::Rule& v) { read_tagged(r, v, "enum Rule"); }
};
}  // namespace quarn::core::json

namespace {

TEST(JsonWrite, PrettyLayoutOfEveryKind) {
  sample::Doc d;
  d.text = "a\tb\nc\"d\\e\x1f/é";
  d.list = {};
  // Inserted out of order on purpose: std::map sorts by byte, so "B" (0x42) is written before "a"
  // (0x61) and "b" (0x62).
  d.map = {{"b", 2}, {"B", 1}, {"a", 3}};
  std::string expected =
      "{\n"
      "  \"text\": \"a\\tb\\nc\\\"d\\\\e\\u001f/é\",\n"
      "  \"flag\": false,\n"
      "  \"port\": 1,\n"
      "  \"delta\": 0,\n"
      "  \"ratio\": 0.5,\n"
      "  \"small\": 0.25,\n"
      "  \"note\": null,\n"
      "  \"list\": [],\n"
      "  \"map\": {\n"
      "    \"B\": 1,\n"
      "    \"a\": 3,\n"
      "    \"b\": 2\n"
      "  },\n"
      "  \"color\": \"red\",\n"
      "  \"inner\": {\n"
      "    \"label\": \"inner\",\n"
      "    \"count\": 7\n"
      "  },\n"
      "  \"sep\": \",\"\n"
      "}";
  EXPECT_EQ(json::to_document(d), expected);
  // Reading the expected text rather than the written one keeps this half meaningful even if the
  // comparison above fails.
  auto back = json::from_text<sample::Doc>(expected);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->text, d.text);
  EXPECT_EQ(back->map, d.map);
}

TEST(JsonWrite, EmptyContainersAndNestedArrays) {
  sample::Doc d;
  d.list = {"x", "y"};
  std::string doc = json::to_document(d);
  // The search text includes the indentation and the following comma, so it fixes the layout as
  // well as the elements. Elements sit two spaces deeper than their key.
  EXPECT_NE(doc.find("  \"list\": [\n    \"x\",\n    \"y\"\n  ],\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("  \"map\": {},\n"), std::string::npos) << doc;
  // A document ends at its closing brace, without a line break; to_line does add one, as the
  // compact test shows.
  EXPECT_NE(doc.back(), '\n');
}

TEST(JsonWrite, CompactLine) {
  sample::Inner in{"a b\n", 3};
  EXPECT_EQ(json::to_line(in), "{\"label\":\"a b\\n\",\"count\":3}\n");
}

// The neighbouring values mark where the notation changes for doubles: 1e15 is written out in full
// but 1e16 as 1e+16, and 0.00001 in full but 0.000001 as 1e-6. Whole numbers keep ".0" so they
// still read as floats, negative zero keeps its sign, and NaN and the infinities become null
// because JSON has no number for them.
TEST(JsonWrite, Floats64) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {240, "240.0"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e20, "1e+20"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {12.5, "12.5"},
      {1000000, "1000000.0"},
      {0.001, "0.001"},
      {-3.25, "-3.25"},
      {1.5e300, "1.5e+300"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::format_f64(c.v), c.text) << c.text;
}

// Floats switch notation at other points than doubles: 1e12 is written in full and 1e13 is not,
// while 0.000001 stays in full where a double would give 1e-6. The digits are those the float
// itself needs, so 0.1f gives 0.1; widened to double first, it would show extra digits.
TEST(JsonWrite, Floats32) {
  struct Case {
    float v;
    const char* text;
  } cases[] = {
      {1e12f, "1000000000000.0"}, {1e13f, "1e+13"}, {0.000001f, "0.000001"}, {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},        {0.1f, "0.1"},    {std::nanf(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::format_f32(c.v), c.text) << c.text;
}

TEST(JsonWrite, FloatsReadBackExactly) {
  // The list ends with the smallest positive subnormal double and the largest finite one, and the
  // thirds need the full 17 or so digits at most. The comparison is exact, since a round trip must
  // not lose a bit.
  for (double v : {0.1, 1.0 / 3, 2.0 / 3e10, 123456789.123456789, 5e-324, 1.7976931348623157e308}) {
    std::string t = json::format_f64(v);
    double back = 0;
    json::Reader r(t);
    back = r.read_f64();
    EXPECT_EQ(back, v) << t;
  }
}

struct ReadCase {
  const char* name;
  const char* text;
  bool ok;
  // Null where the test asks for failure without fixing the wording, and for cases that succeed.
  const char* error_part;  // a part of the message when it fails
};

class JsonReadDoc : public ::testing::TestWithParam<ReadCase> {};

// Runs once per ReadCase. The outcome is compared first; the message is looked at only after a
// failure that names an expected part, so an unexpected success does not touch error().
TEST_P(JsonReadDoc, Rules) {
  const auto& c = GetParam();
  auto r = json::from_text<sample::Doc>(c.text);
  EXPECT_EQ(bool(r), c.ok) << c.name << (r ? "" : ": " + r.error().text());
  if (!r && c.error_part) {
    EXPECT_NE(r.error().text().find(c.error_part), std::string::npos)
        << c.name << ": " << r.error().text();
    // Lines count from 1, so zero would mean that the position was not filled in. This holds for
    // empty input too.
    EXPECT_GT(r.error().line, 0u);
  }
}

// The cases come in pairs around a limit where there is one: 65535 fits port and 65536 does not,
// and delta takes -2147483648 but not -2147483649. Integers are judged by spelling, so 12.0 is
// refused for port although its value is whole, while ratio accepts a plain 12. Null is accepted
// for the optional note and refused for flag, text, list and ratio. The array that is too long has
// 13 elements for the 12 fields of Doc.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReadDoc,
    ::testing::Values(
        ReadCase{"empty object gives defaults", "{}", true, nullptr},
        ReadCase{"trailing line breaks", "{}\n\n\r\n", true, nullptr},
        ReadCase{"trailing characters", "{} x", false, "trailing characters"},
        ReadCase{"byte order mark", "\xEF\xBB\xBF{}", false, "expected value"},
        ReadCase{"duplicate key", "{\"text\":\"a\",\"text\":\"b\"}", false,
                 "duplicate field `text`"},
        ReadCase{"unknown key skipped", "{\"zzz\":[1,{\"a\":null}],\"flag\":true}", true, nullptr},
        ReadCase{"null into boolean", "{\"flag\":null}", false, "invalid type: null"},
        ReadCase{"null into text", "{\"text\":null}", false, "invalid type: null"},
        ReadCase{"null into list", "{\"list\":null}", false, "invalid type: null"},
        ReadCase{"null into float", "{\"ratio\":null}", false, "invalid type: null"},
        ReadCase{"null into optional", "{\"note\":null}", true, nullptr},
        ReadCase{"integer into float", "{\"ratio\":12}", true, nullptr},
        ReadCase{"fraction into integer", "{\"port\":12.0}", false, "floating point `12.0`"},
        ReadCase{"exponent into integer", "{\"port\":1e3}", false, "floating point `1e3`"},
        ReadCase{"negative into unsigned", "{\"port\":-1}", false, "integer `-1`, expected u16"},
        ReadCase{"65536 into u16", "{\"port\":65536}", false, "integer `65536`, expected u16"},
        ReadCase{"65535 into u16", "{\"port\":65535}", true, nullptr},
        ReadCase{"4294967296 into u32", "{\"inner\":{\"count\":4294967296}}", false,
                 "expected u32"},
        ReadCase{"i32 min", "{\"delta\":-2147483648}", true, nullptr},
        ReadCase{"i32 below min", "{\"delta\":-2147483649}", false, "expected i32"},
        ReadCase{"string into boolean", "{\"flag\":\"true\"}", false,
                 "invalid type: string \"true\""},
        ReadCase{"1 into boolean", "{\"flag\":1}", false, "invalid type: integer `1`"},
        ReadCase{"trailing comma in array", "{\"list\":[\"a\",]}", false, "trailing comma"},
        ReadCase{"trailing comma in object", "{\"flag\":true,}", false, "trailing comma"},
        ReadCase{"comment", "{/* x */}", false, nullptr},
        ReadCase{"single quotes", "{'flag':true}", false, "key must be a string"},
        ReadCase{"NaN literal", "{\"ratio\":NaN}", false, "expected value"},
        ReadCase{"enum by spelling", "{\"color\":\"dark_green\"}", true, nullptr},
        ReadCase{"enum in other case", "{\"color\":\"Red\"}", false,
                 "unknown variant `Red`, expected one of `red`, `dark_green`"},
        ReadCase{"enum as object with null", "{\"color\":{\"red\":null}}", true, nullptr},
        ReadCase{"enum as object with value", "{\"color\":{\"red\":1}}", false, nullptr},
        ReadCase{"enum as number", "{\"color\":1}", false, "expected enum Color"},
        ReadCase{"char of two", "{\"sep\":\"ab\"}", false, "expected a character"},
        ReadCase{"empty char", "{\"sep\":\"\"}", false, "expected a character"},
        ReadCase{"char beyond ASCII", "{\"sep\":\"€\"}", true, nullptr},
        ReadCase{"record given as string", "\"x\"", false, "expected struct Doc"},
        ReadCase{"nested record as array", "{\"inner\":[\"x\"]}", true, nullptr},
        ReadCase{"record array too long", "[\"t\",true,1,0,0.5,0.25,null,[],{},\"red\",[],\",\",1]",
                 false, "invalid length"},
        ReadCase{"control character in string", "{\"text\":\"a\x01\"}", false, "control character"},
        ReadCase{"invalid UTF-8", "{\"text\":\"\xff\"}", false, "invalid unicode"},
        ReadCase{"unicode escapes", "{\"text\":\"\\u00e9\\ud83d\\ude00\"}", true, nullptr},
        ReadCase{"lone surrogate", "{\"text\":\"\\ud83d\"}", false, "surrogate"},
        ReadCase{"empty input", "", false, "EOF while parsing a value"}));

// "Text" does not match "text", so it is skipped as unknown and does not count as a duplicate.
// Skipped members are not stored, so writing the record again loses them.
TEST(JsonRead, KeysCaseSensitiveAndSkippedKeysLost) {
  auto r = json::from_text<sample::Doc>("{\"Text\":\"x\",\"text\":\"y\"}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "y");
  EXPECT_EQ(json::to_document(*r).find("Text"), std::string::npos);
}

// Map keys are data, so a repeat overwrites the earlier value, whereas a repeated record field is
// an error.
TEST(JsonRead, MapKeepsLaterValueOfRepeatedKey) {
  auto r = json::from_text<sample::Doc>("{\"map\":{\"k\":1,\"k\":2}}");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->map.at("k"), 2u);
  EXPECT_EQ(r->map.size(), 1u);
}

// The count an array's reader makes room for, read past strings that hold
// brackets, commas and escaped quotes, and past nested containers.
TEST(JsonRead, ElementsAheadCountsTheArraysOwnElements) {
  const std::pair<const char*, size_t> cases[] = {
      {"[]", 0},
      {"[ \n ]", 0},
      {"[1]", 1},
      {"[1, 2, 3] ,4", 3},
      {R"(["a,b", "c]", "d\"],", "e\\"])", 4},
      {R"([{"k": [1, 2, {"x": ","}]}, [3, 4], {}])", 3},
      {R"(["unterminated, )", 1},
  };
  for (const auto& [text, count] : cases) {
    json::Reader r(text);
    // The opening bracket has to be consumed first, because the count starts from the reader's
    // position inside the array.
    r.begin_array("a sequence");
    EXPECT_EQ(r.elements_ahead(), count) << text;
  }
}

// Elements fill fields by position: three values set text, flag and port, and the other nine
// fields keep their defaults.
TEST(JsonRead, ArrayFormTakesDefaultsForMissingTrailingFields) {
  auto r = json::from_text<sample::Doc>("[\"t\", true, 8080]");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, "t");
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->port, 8080);
  EXPECT_EQ(r->ratio, 0.5);
}

TEST(JsonRead, MissingFieldWithoutDefault) {
  auto r = json::from_text<sample::Strict>("{\"maybe\":false}");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("missing field `must`"), std::string::npos);
  // In array form a missing field has no key to name, so the message gives the length found and
  // the 2 elements expected instead.
  auto a = json::from_text<sample::Strict>("[]");
  ASSERT_FALSE(a);
  EXPECT_NE(a.error().message.find("invalid length 0, expected struct Strict with 2 elements"),
            std::string::npos)
      << a.error().message;
}

TEST(JsonRead, ErrorPositionIsLineAndColumn) {
  auto r = json::from_text<sample::Doc>("{\n  \"flag\": 3\n}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().line, 2u);
  // Columns count from 1 and point at the offending value: two spaces, six characters of "flag" in
  // quotes, a colon and a space take columns 1 to 10, so the 3 is at 11.
  EXPECT_EQ(r.error().column, 11u);
  // The position is part of text() only; message, used by other tests, is searched for the wording
  // alone.
  EXPECT_EQ(r.error().text(), "invalid type: integer `3`, expected a boolean at line 2 column 11");
}

TEST(JsonRead, NestingLimitAppliesToBuiltValuesOnly) {
  // Builds n opening brackets followed by n closing ones, so nest(2) is [[]].
  auto nest = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(json::parse_value(nest(127)));
  // One level more than the accepted 127, which fixes the limit from both sides.
  auto deep = json::parse_value(nest(128));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message.find("recursion limit"), std::string::npos);
  // A skipped unknown key may nest as deep as it likes.
  auto r = json::from_text<sample::Doc>("{\"unknown\":" + nest(200) + "}");
  EXPECT_TRUE(r) << r.error().text();
  // Dropping the first character leaves 199 opening brackets against 200 closing ones. The surplus
  // bracket must still be noticed, so skipping a value does not mean ignoring its structure.
  auto broken = json::from_text<sample::Doc>("{\"unknown\":" + nest(200).substr(1) + "}");
  EXPECT_FALSE(broken);
}

TEST(JsonRead, TaggedRecordKindAnywhere) {
  using R = sample::Rule;
  auto first = json::from_text<R>("{\"kind\":\"every\",\"minutes\":5}");
  // The tag comes after a field here, so the reader has to settle the type before it can assign
  // minutes, wherever "kind" stands.
  auto last = json::from_text<R>("{\"minutes\":5,\"kind\":\"every\"}");
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(last) << last.error().text();
  EXPECT_EQ(std::get<sample::Every>(*last).minutes, 5u);
  // The tag is written first whatever its place in the input, and strict appears with its default
  // although the input left it out.
  EXPECT_EQ(json::to_line(*last), "{\"kind\":\"every\",\"minutes\":5,\"strict\":false}\n");

  struct Bad {
    const char* text;
    const char* part;
  } bad[] = {
      {"{\"minutes\":5}", "missing field `kind`"},
      {"{\"kind\":\"every\",\"kind\":\"once\"}", "duplicate field `kind`"},
      {"{\"kind\":\"weekly\"}",
       "unknown variant `weekly`, expected one of `once`, `every`, `never`"},
      {"{\"kind\":\"once\"}", "missing field `at`"},
      {"{\"kind\":\"every\",\"minutes\":1,\"minutes\":2}", "duplicate field `minutes`"},
      {"3", "expected enum Rule"},
  };
  // The rows cover an absent tag, a repeated tag, an unknown tag, a missing required field, a
  // repeated field and a value of the wrong kind.
  for (const auto& b : bad) {
    auto r = json::from_text<R>(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_NE(r.error().message.find(b.part), std::string::npos) << r.error().message;
  }
  auto never = json::from_text<R>("{\"kind\":\"never\",\"other\":1}");
  ASSERT_TRUE(never);
  // The index follows the order of the types in Rule: Once is 0, Every is 1, Never is 2.
  EXPECT_EQ(never->index(), 2u);
  // In array form the tag takes the first place and the fields follow in their described order, so
  // 9 goes to minutes.
  auto arr = json::from_text<R>("[\"every\", 9]");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(std::get<sample::Every>(*arr).minutes, 9u);
}

TEST(JsonValue, GenericValue) {
  auto v = json::parse_value(
      " {\"a\": [1, -2, 3.5, \"x\", true, null], \"a\": 18446744073709551615} \n");
  ASSERT_TRUE(v) << v.error().text();
  // Both "a" members merge into one, so the array is replaced by the later number.
  ASSERT_EQ(v->members.size(), 1u);
  // This is the largest 64-bit unsigned value. A double cannot hold it exactly, so the check reads
  // the integer member uint.
  EXPECT_EQ(v->find("a")->uint, 18446744073709551615ull);
  auto t = json::parse_value("{} x");
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().message.find("trailing characters"), std::string::npos);
}

// {"k0":0,"k1":1,...}: `keys` distinct keys, then each of `repeats` again
// with the value 1000000 + the key's number.
std::string object_text(size_t keys, const std::vector<size_t>& repeats) {
  std::string s = "{";
  // The string holds just the opening brace before the first member, so the size test leaves out
  // the leading comma. For example, keys = 2 and repeats = {0} give {"k0":0,"k1":1,"k0":1000000}.
  auto member = [&s](size_t key, size_t value) {
    if (s.size() > 1) s += ',';
    s += "\"k" + std::to_string(key) + "\":" + std::to_string(value);
  };
  for (size_t i = 0; i < keys; ++i) member(i, i);
  for (size_t r : repeats) member(r, 1000000 + r);
  return s + "}";
}

// A repeated key keeps its first place and takes the later value, in small
// objects and in ones large enough to be indexed, wherever the repeat falls.
TEST(JsonValue, RepeatedKeyKeepsPlaceAndTakesLaterValue) {
  // The repeats hit the first, middle and last keys over a wide range of sizes; {9, {8, 8}} brings
  // the same key three times in all.
  struct Case {
    size_t keys;
    std::vector<size_t> repeats;
  } cases[] = {
      {1, {0}},
      {8, {7}},
      {9, {0}},
      {9, {8, 8}},
      {10, {0, 9}},
      {33, {32, 0, 16}},
      {100, {99, 50}},
      {1000, {0, 999, 511, 512}},
      {4097, {4096}},
      {100000, {0}},
      {100000, {99999, 31337}},
  };
  for (const auto& c : cases) {
    auto v = json::parse_value(object_text(c.keys, c.repeats));
    ASSERT_TRUE(v) << c.keys << ": " << v.error().text();
    ASSERT_EQ(v->members.size(), c.keys) << c.keys;
    for (size_t i = 0; i < c.keys; ++i) {
      // Repeated keys expect 1000000 + i. The largest key number is 99999, so an original value
      // cannot be mistaken for a later one.
      const bool repeated = std::find(c.repeats.begin(), c.repeats.end(), i) != c.repeats.end();
      ASSERT_EQ(v->members[i].first, "k" + std::to_string(i)) << c.keys;
      ASSERT_EQ(v->members[i].second.uint, repeated ? 1000000 + i : i) << c.keys << " key " << i;
    }
  }
}

// Keys that differ only in their last byte, or by case, or that are empty,
// stay apart.
TEST(JsonValue, NearKeysStayDistinct) {
  std::string s = "{\"\":0";
  for (int i = 0; i < 300; ++i) {
    s += ",\"key" + std::to_string(i) + "\":" + std::to_string(i);
    s += ",\"KEY" + std::to_string(i) + "\":" + std::to_string(i);
  }
  s += ",\"\":1}";
  auto v = json::parse_value(s);
  ASSERT_TRUE(v) << v.error().text();
  // 300 lower-case keys, 300 upper-case keys and one empty key make 601; the second empty key
  // merges into the first, which keeps place 0 and takes the value 1.
  ASSERT_EQ(v->members.size(), 601u);
  EXPECT_EQ(v->members[0].first, "");
  EXPECT_EQ(v->members[0].second.uint, 1u);
  EXPECT_EQ(v->find("KEY299")->uint, 299u);
}

TEST(JsonRead, ManyKeysWithOneRepeatedAtTheEnd) {
  const std::string text = object_text(100000, {0});
  // A map keeps the later value.
  auto m = json::from_text<std::map<std::string, uint64_t>>(text);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->size(), 100000u);
  EXPECT_EQ(m->at("k0"), 1000000u);
  EXPECT_EQ(m->at("k99999"), 99999u);
  // In a record the keys are unknown and skipped; a repeated field is an
  // error naming it.
  std::string record = text;
  // Replaces the closing brace with a comma so that further members can be appended; the strings
  // added below close the object again.
  record.back() = ',';
  auto once = json::from_text<sample::Doc>(record + "\"text\":\"a\"}");
  ASSERT_TRUE(once) << once.error().text();
  EXPECT_EQ(once->text, "a");
  auto twice = json::from_text<sample::Doc>(record + "\"text\":\"a\",\"text\":\"b\"}");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().message.find("duplicate field `text`"), std::string::npos)
      << twice.error().message;
}

// Maps are read fastest in the byte order the writer uses, and read the same
// in any other order.
TEST(JsonRead, MapInAnyKeyOrder) {
  // Neither sorted nor free of repeats: "b" goes from 1 to 3 and "a" from 2 to 5, with other keys
  // in between.
  auto m = json::from_text<std::map<std::string, uint64_t>>(
      "{\"b\":1,\"a\":2,\"b\":3,\"c\":4,\"a\":5,\"B\":6}");
  ASSERT_TRUE(m) << m.error().text();
  const std::map<std::string, uint64_t> expected{{"B", 6}, {"a", 5}, {"b", 3}, {"c", 4}};
  EXPECT_EQ(*m, expected);
  auto back = json::from_text<std::map<std::string, uint64_t>>(json::to_document(*m));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, expected);
}

using namespace std::chrono;

TEST(JsonTime, OffsetDateTimeForms) {
  setenv("TZ", "UTC", 1);
  // The C library's local time settings follow a changed TZ only once tzset has run, so the two
  // calls belong together.
  tzset();
  json::OffsetDateTime t{sys_days{2025y / 3 / 1} + 9h};
  EXPECT_EQ(json::format_offset_date_time(t), "2025-03-01T09:00:00Z");
  // 10:00 at +01:00 is the instant 09:00 UTC, so a and b compare equal although their texts
  // differ. A space may stand in for the T.
  auto a = json::parse_offset_date_time("2025-03-01 10:00:00+01:00");
  auto b = json::parse_offset_date_time("2025-03-01T09:00:00Z");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, t);
  for (const char* ok :
       {"2025-03-01t09:00:00utc", "2025-03-01T09:00:00.5 UTC", "2025-03-01T09:00:00-0130"}) {
    EXPECT_TRUE(json::parse_offset_date_time(ok)) << ok;
  }
  // Refused in turn for missing seconds, a day that does not exist, a trailing character and a
  // missing offset.
  for (const char* bad : {"2025-03-01T09:00Z", "2025-02-30T09:00:00Z", "2025-03-01T09:00:00Zx",
                          "2025-03-01T09:00:00"}) {
    EXPECT_FALSE(json::parse_offset_date_time(bad)) << bad;
  }
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // The same instant is written with the local offset in force on its date: +01:00 in March before
  // summer time starts, and +02:00 for the July date below.
  EXPECT_EQ(json::format_offset_date_time(t), "2025-03-01T10:00:00+01:00");
  json::OffsetDateTime frac{sys_days{2025y / 7 / 1} + 9h + 250ms};
  EXPECT_EQ(json::format_offset_date_time(frac), "2025-07-01T11:00:00.250+02:00");
  // The environment outlives this test, so TZ is removed to keep the Berlin zone from reaching
  // tests that run later.
  unsetenv("TZ");
  tzset();
}

TEST(JsonTime, LocalDateTimeAndTimeOfDay) {
  json::LocalDateTime t{local_days{2026y / 1 / 31} + 23h + 59min + 1s + 250us};
  // The fraction is written in groups of three digits, as many as needed: 250 microseconds give
  // .000250, one nanosecond gives nine digits, and a whole second gives none.
  EXPECT_EQ(json::format_local_date_time(t), "2026-01-31T23:59:01.000250");
  EXPECT_EQ(json::parse_local_date_time("2026-01-31T23:59:01.000250"), t);
  // A space alone does not replace the T here, unlike in the offset form, though spaces around a T
  // are accepted.
  EXPECT_FALSE(json::parse_local_date_time("2026-01-31 23:59:01"));
  EXPECT_EQ(json::parse_local_date_time("2026-01-31 T 23:59:01.000250 "), t);
  // Seconds may be left out of a time of day and count as zero, while a local date and time
  // without them is refused.
  EXPECT_EQ(json::parse_time_of_day("07 : 30 "), json::parse_time_of_day("07:30:00"));
  EXPECT_TRUE(json::parse_offset_date_time("2025-03-01T09:00:00+01:00  "));
  EXPECT_FALSE(json::parse_offset_date_time("2025-03-01T09:00:00+01:00 x"));
  EXPECT_FALSE(json::parse_local_date_time("2026-01-31T23:59"));
  auto two = json::parse_time_of_day("02:00");
  ASSERT_TRUE(two);
  EXPECT_EQ(json::format_time_of_day(*two), "02:00:00");
  EXPECT_EQ(json::parse_time_of_day("02:00:00"), two);
  EXPECT_EQ(json::format_time_of_day(json::TimeOfDay{1h + 1ns}), "01:00:00.000000001");
  // The hour has to stay below 24, so midnight at the end of a day has no form of its own.
  EXPECT_FALSE(json::parse_time_of_day("24:00"));
}

}  // namespace
