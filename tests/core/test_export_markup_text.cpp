// The program's one markup escaper, in the two forms its writers use: the
// HTML table and the diagram's SVG escape markup only; the workbook's XML
// also leaves out what XML can't hold.
#include <gtest/gtest.h>

#include <string>

#include "core/export/markup_text.h"

namespace {

using quarn::core::export_::append_markup_text;
using quarn::core::export_::markup_text;
using quarn::core::export_::MarkupText;

TEST(MarkupText, BothFormsByteForByte) {
  struct Case {
    std::string text;
    std::string escaped;
    std::string xml;
  } cases[] = {
      {"", "", ""},
      {"plain words, 'quoted'", "plain words, 'quoted'", "plain words, 'quoted'"},
      {"a&b<c>\"d", "a&amp;b&lt;c&gt;&quot;d", "a&amp;b&lt;c&gt;&quot;d"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},
      {std::string("nul\0bell\x07", 9), std::string("nul\0bell\x07", 9), "nulbell"},
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r", "tab\tlf\ncr\r"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF!", "\xEF\xBF\xBE\xEF\xBF\xBF!", "!"},
      {"\xEF\xBB\xBF\xEF\xBC\x81\xEF", "\xEF\xBB\xBF\xEF\xBC\x81\xEF",
       "\xEF\xBB\xBF\xEF\xBC\x81\xEF"},
      {"caf\xC3\xA9 <\xE2\x82\xAC>", "caf\xC3\xA9 &lt;\xE2\x82\xAC&gt;",
       "caf\xC3\xA9 &lt;\xE2\x82\xAC&gt;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(markup_text(c.text), c.escaped) << c.text;
    EXPECT_EQ(markup_text(c.text, MarkupText::XmlChars), c.xml) << c.text;
    // Appended after what the output holds already.
    std::string out = "<td>";
    append_markup_text(out, c.text);
    EXPECT_EQ(out, "<td>" + c.escaped);
  }
}

}  // namespace
