// The names under which saved queries are stored: unique in their folder,
// letter case ignored.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/saved.h"

using namespace quarn::core;

namespace {

SavedQuery query(std::string id, std::string name, std::string folder = "") {
  SavedQuery q;
  q.id = std::move(id);
  q.name = std::move(name);
  q.folder = std::move(folder);
  return q;
}

// A free name is returned trimmed but otherwise as wanted. If it is taken, a space and the lowest
// free number from 2 up are added.
TEST(UniqueSavedQueryName, Table) {
  struct Case {
    std::string what;
    std::vector<SavedQuery> library;
    std::string wanted, folder;
    std::optional<std::string> exclude;
    std::string want;
  };
  // Numbered names are compared without letter case too, so a stored report 2 pushes Report on to
  // 3. The number goes after the whole wanted name, which turns Sales copy into Sales copy 2.
  // Trimming covers Unicode spaces but applies to the wanted name alone: a stored " Sales " does
  // not block Sales. Folders are compared exactly, so team and Team are separate. An empty name
  // can be taken as well and then becomes " 2".
  const std::vector<Case> cases = {
      {"free", {query("1", "Other")}, "Report", "", std::nullopt, "Report"},
      {"taken in another case", {query("1", "report")}, "Report", "", std::nullopt, "Report 2"},
      {"next number",
       {query("1", "Report"), query("2", "report 2")},
       "Report",
       "",
       std::nullopt,
       "Report 3"},
      {"lowest free number",
       {query("1", "Report"), query("2", "Report 3")},
       "Report",
       "",
       std::nullopt,
       "Report 2"},
      {"other folder", {query("1", "Report", "Team")}, "Report", "", std::nullopt, "Report"},
      {"folder byte for byte",
       {query("1", "Report", "team")},
       "Report",
       "Team",
       std::nullopt,
       "Report"},
      {"itself excluded", {query("1", "Report")}, "Report", "", "1", "Report"},
      {"itself not excluded", {query("1", "Report")}, "Report", "", std::nullopt, "Report 2"},
      {"trimmed", {}, "  Sales  ", "", std::nullopt, "Sales"},
      {"stored spaces kept", {query("1", " Sales ")}, "Sales", "", std::nullopt, "Sales"},
      {"copies",
       {query("1", "Sales"), query("2", "Sales copy")},
       "Sales copy",
       "",
       std::nullopt,
       "Sales copy 2"},
      {"copies again",
       {query("1", "Sales"), query("2", "Sales copy"), query("3", "Sales copy 2")},
       "Sales copy",
       "",
       std::nullopt,
       "Sales copy 3"},
      {"empty", {}, "   ", "", std::nullopt, ""},
      {"empty taken", {query("1", "")}, "\t", "", std::nullopt, " 2"},
      {"unicode case",
       {query("1", "\xc3\x89t\xc3\xa9")},
       "\xc3\xa9t\xc3\xa9",
       "",
       std::nullopt,
       "\xc3\xa9t\xc3\xa9 2"},
      {"unicode space", {}, "\xe2\x80\x83Sales\xc2\xa0", "", std::nullopt, "Sales"},
  };
  for (const Case& c : cases) {
    // The id to leave out is passed as a view into the case, which outlives the call. With it, a
    // query keeps its own name instead of colliding with itself.
    std::optional<std::string_view> exclude;
    if (c.exclude) exclude = *c.exclude;
    EXPECT_EQ(unique_saved_query_name(c.library, c.wanted, c.folder, exclude), c.want) << c.what;
  }
}

}  // namespace
