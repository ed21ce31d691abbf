// The row inspector's rules as tables: the JSON layout of the editor (scalars
// kept byte for byte), comparing JSON by value, what Apply stages, the
// chosen field, the header's row number and a field row's value line, and
// a long value read from its start.
#include <gtest/gtest.h>

#include "src/grid/data_grid.h"
#include "src/shell/row_panel_rules.h"

namespace {

using namespace quarn::app;

TEST(InspectorRules, ContainersArePrettyPrintedWithTwoSpacesAndScalarsKeptAsWritten) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {R"({"b":1,"a":[1,2]})", "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ]\n}"},
      {" \n{ \"x\" : { } , \"y\":[ ] }\t", "{\n  \"x\": {},\n  \"y\": []\n}"},
      {"[]", "[]"},
      // Numbers keep their digits: no rounding through a double, no "1.1"
      // for "1.10", no "100000.0" for "1E5".
      {R"({"n":12345678901234567890123,"f":1.10,"e":-0.5E+5})",
       "{\n  \"n\": 12345678901234567890123,\n  \"f\": 1.10,\n  \"e\": -0.5E+5\n}"},
      // Escapes stay as written.
      {R"(["\u00e9\n\"\/", true, false, null])",
       "[\n  \"\\u00e9\\n\\\"\\/\",\n  true,\n  false,\n  null\n]"},
      // A repeated key is kept where it was, not folded into one member.
      {R"({"a":1,"a":2})", "{\n  \"a\": 1,\n  \"a\": 2\n}"},
      {"[[1,[2]],{\"k\":[{}]}]",
       "[\n  [\n    1,\n    [\n      2\n    ]\n  ],\n  {\n    \"k\": [\n      {}\n    ]\n  }\n]"},
      // Scalars and text that is not strict JSON stay as they are.
      {"42", std::nullopt},
      {"\"x\"", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"{\"a\":1,}", std::nullopt},
      {"[1 2]", std::nullopt},
      {"{\"a\":01}", std::nullopt},
      {"{'a':1}", std::nullopt},
      {"{\"a\":\"\\x\"}", std::nullopt},
      {"{\"a\":\"tab\there\"}", std::nullopt},
      {"{\"a\":\"\\u12\"}", std::nullopt},
      {"[1.]", std::nullopt},
      {"[-]", std::nullopt},
      {"[tru]", std::nullopt},
      {"{} x", std::nullopt},
      {"{\"a\" 1}", std::nullopt},
      {"[\"\xff\"]", std::nullopt},
      {"[", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(pretty_json_container(c.in), c.out);
  }
}

TEST(InspectorRules, DeepNestingIsLeftAsTextWithoutRecursingWithoutBound) {
  const std::string ok = std::string(200, '[') + std::string(200, ']');
  EXPECT_TRUE(pretty_json_container(ok).has_value());
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(pretty_json_container(deep), std::nullopt);
}

TEST(InspectorRules, JsonContainersCompareByValueInTheirOrder) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {R"({"b":1,"a":[1,2]})", "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ]\n}", true},
      {R"(["\u0041\u00e9", "\ud83d\ude00"])", "[\"A\xc3\xa9\", \"\xf0\x9f\x98\x80\"]", true},
      {R"(["\/"])", R"(["/"])", true},
      {R"(["\ud800"])", R"(["\ud800"])", true},
      {R"(["\ud800"])", R"(["\\ud800"])", false},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", false},
      {"[1.0]", "[1]", false},
      {R"({"a":"x"})", R"({"a":"x "})", false},
      {R"(["ab","c"])", R"(["a","bc"])", false},
      {"[1,2]", "[1,2,3]", false},
      {"{}", "[]", false},
      // Only containers: scalars and other text are compared as text elsewhere.
      {"1", " 1", false},
      {"\"x\"", "\"x\"", false},
      {"[1", "[1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(same_json_container(c.a, c.b), c.same);
    EXPECT_EQ(same_json_container(c.b, c.a), c.same);
  }
}

TEST(InspectorRules, TheEditorShowsNullAndEmptyAsNothingAndJsonPretty) {
  EXPECT_EQ(inspector_editor_text(std::nullopt), "");
  EXPECT_EQ(inspector_editor_text(std::string()), "");
  EXPECT_EQ(inspector_editor_text(std::string(R"({"b":1})")), "{\n  \"b\": 1\n}");
  EXPECT_EQ(inspector_editor_text(std::string(" 42 ")), " 42 ");
  EXPECT_EQ(inspector_editor_text(std::string("line 1\nline 2")), "line 1\nline 2");
}

// Apply stages the editor's text only when it differs from what the cell
// shows; JSON in another layout is the same value.
TEST(InspectorRules, ApplyStagesOnlyAChange) {
  const std::string compact = R"({"b":1,"a":[1,2]})";
  const std::string pretty = *pretty_json_container(compact);
  using V = std::optional<std::string>;
  struct Case {
    const char* what;
    std::string editor;
    V shown;
    V loaded;
    V staged;
  };
  const Case cases[] = {
      {"pretty JSON of the stored compact text", pretty, compact, compact, std::nullopt},
      {"the shown text unchanged", "plain", V("plain"), V("plain"), std::nullopt},
      {"an empty value unchanged", "", V(""), V(""), std::nullopt},
      {"a changed text, exactly as typed", " new\n", V("old"), V("old"), V(" new\n")},
      {"a changed JSON value, pretty as typed", "{\n  \"b\": 2\n}", compact, compact,
       V("{\n  \"b\": 2\n}")},
      {"an empty text over NULL is an empty string", "", std::nullopt, std::nullopt, V("")},
      {"a text over NULL", "x", std::nullopt, std::nullopt, V("x")},
      {"back to the stored JSON value after an edit", pretty, V("edited"), compact, compact},
      {"an edit on an inserted row", "abc", std::nullopt, std::nullopt, V("abc")},
      {"an unchanged staged JSON edit", "[1,  2]", V("[1,2]"), compact, std::nullopt},
      {"keys reordered are a change", "{\"a\":[1,2],\"b\":1}", compact, compact,
       V("{\"a\":[1,2],\"b\":1}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(inspector_apply_value(c.editor, c.shown, c.loaded), c.staged);
  }
}

TEST(InspectorRules, TheChosenFieldFallsBackToTheCursorColumn) {
  struct Case {
    std::optional<size_t> picked;
    size_t fields;
    size_t cursor;
    size_t chosen;
  };
  const Case cases[] = {
      {std::nullopt, 3, 1, 1}, {2, 3, 0, 2}, {3, 3, 1, 1}, {7, 2, 0, 0}, {0, 1, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(inspector_selected_field(c.picked, c.fields, c.cursor), c.chosen);
  }
}

TEST(InspectorRules, RowLabelAndValueLines) {
  EXPECT_EQ(inspector_row_label(0), "row 1");
  EXPECT_EQ(inspector_row_label(1233), "row 1,234");
  EXPECT_EQ(inspector_row_label(999999), "row 1,000,000");
  using K = FieldPreview::Kind;
  struct Case {
    std::optional<std::string> value;
    FieldPreview preview;
  };
  const Case cases[] = {
      {std::nullopt, {K::Null, "NULL"}},
      {std::string(), {K::Empty, "''"}},
      {std::string("NULL"), {K::Text, "NULL"}},
      {std::string("a\nb\tc\r"), {K::Text, "a\u23CEb c"}},
      {std::string(80, 'x'), {K::Text, std::string(80, 'x')}},
      {std::string(81, 'x'), {K::Text, std::string(80, 'x') + "\u2026"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(inspector_field_preview(cases[i].value), cases[i].preview);
  }
  // Bytes that are not UTF-8 come out as valid text.
  const FieldPreview bad = inspector_field_preview(std::string("ab\xc3", 3));
  EXPECT_EQ(bad.kind, K::Text);
  EXPECT_EQ(bad.text.substr(0, 2), "ab");
  EXPECT_NE(bad.text, std::string("ab\xc3", 3));
}

TEST(InspectorRules, ALongValueIsReadFromItsStart) {
  using quarn::grid::utf8_head;
  // Cut before a character that would not fit whole.
  EXPECT_EQ(utf8_head("ab\u00e9", 3), "ab");
  EXPECT_EQ(utf8_head("ab\u00e9", 4), "ab\u00e9");
  EXPECT_EQ(utf8_head("a\U0001F600b", 4), "a");
  EXPECT_EQ(utf8_head("a\U0001F600b", 5), "a\U0001F600");
  EXPECT_EQ(utf8_head("", 0), "");
  EXPECT_EQ(utf8_head("abc", 0), "");
  // A field row's line from the value's start is the line of the whole
  // value, whatever its characters.
  for (const std::string unit : {"x", "\u00e9", "\u20ac\n", "\U0001F600\t"}) {
    SCOPED_TRACE(unit);
    std::string value;
    while (value.size() < 4 * kInspectorPreviewBytes) value += unit;
    EXPECT_EQ(inspector_field_preview(std::string(utf8_head(value, kInspectorPreviewBytes))),
              inspector_field_preview(value));
  }
  EXPECT_EQ(inspector_cut_note(16383, 100u << 20), "Showing the first 16.0 KB of 100 MB");
  EXPECT_EQ(inspector_cut_note(16384, 17000), "Showing the first 16.0 KB of 16.6 KB");
}

}  // namespace
