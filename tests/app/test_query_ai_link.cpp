// The assistant panel's link to its query tab: which SQL a request takes
// from the editor, and what a closed tab answers.
#include <gtest/gtest.h>

#include <vector>

#include "src/query/ai_link.h"
#include "src/query/query_tab.h"

namespace {

using quarn::query::AiPanelLink;
using quarn::query::AiRequest;
using quarn::query::editor_request_sql;

TEST(AiLink, TheSqlOfARequest) {
  const std::string two = "SELECT 1;\nSELECT 2;\n\n\n";
  const std::string accented = "SELECT 'é';";
  struct Case {
    std::string text;
    size_t start, end, caret;
    std::string sql;
  } cases[] = {
      // The caret in the second statement, nothing selected.
      {two, 14, 14, 14, "SELECT 2"},
      // A selection between spaces is trimmed.
      {"  SELECT 1  ", 0, 12, 12, "SELECT 1"},
      // Blank space after the last statement: the whole text.
      {two, 0, 0, two.size(), "SELECT 1;\nSELECT 2;"},
      // A selection that ends inside a character is ignored.
      {accented, 0, 9, 3, "SELECT 'é'"},
      // A selection past the text is ignored too.
      {"SELECT 3", 0, 40, 2, "SELECT 3"},
      // Only white space: nothing.
      {" \n\t\n ", 0, 0, 2, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editor_request_sql(c.text, c.start, c.end, c.caret), c.sql) << c.text;
  }
}

TEST(AiLink, AClosedTabAnswersNoneEmptyAndTheMessage) {
  AiPanelLink link;
  std::vector<AiRequest> asked;
  int redraws = 0;
  link.ask = [&](const AiRequest& r) { asked.push_back(r); };
  link.changed = [&] { ++redraws; };
  EXPECT_EQ(quarn::query::query_editor_snapshot(link), nullptr);
  quarn::query::require_editor_sql(link, "optimize");
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(link.error_text, std::string(quarn::query::kEmptyEditorMessage));
  EXPECT_EQ(redraws, 1);
}

}  // namespace
