// The include rules of the tree: the real tree keeps them, and each rule
// refuses the include it is there for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools/layering/layering.h"

using namespace quarn::tools::layering;
namespace fs = std::filesystem;

namespace {

// Joins the violations into one text, a line each, for the message of a failing expectation. An
// empty vector gives an empty string.
std::string refusals(const std::vector<Violation>& v) {
  std::string out;
  for (const auto& x : v) out += format_violation(x) + "\n";
  return out;
}

// This runs over the real sources under QUARN_SOURCE_DIR, so it can start failing after an edit to
// a file far away from this test. The message then lists each refused include.
TEST(Layering, TheSourceTreeKeepsEveryRule) {
  const auto v = check_tree(QUARN_SOURCE_DIR);
  EXPECT_TRUE(v.empty()) << refusals(v);
}

// Every row is one directive as it would stand in a file at the given path. The checker is handed
// path and text, so the paths need not exist on disk. Refused rows stand beside allowed ones: a
// rule grown too wide fails the test just as one that no longer bites.
TEST(Layering, EachRuleRefusesItsInclude) {
  struct Case {
    const char* file;
    const char* include;  // the whole directive
    bool refused;
    int line = 2;           // of the refusal: the include's, or 0 for the file itself
    // The empty default is found at position 0 of any sentence, so rows without a text pass that
    // check whatever the rule says.
    const char* says = "";  // part of the refusal's sentence
  };
  // Fields left out of a row take their defaults. They are filled in order, so a row that gives a
  // sentence has to spell out its line number too.
  for (const Case& c : std::vector<Case>{
           // Client libraries only in the drivers.
           {"core/session/run.cpp", "#include <libpq-fe.h>", true},
           {"core/errors.cpp", "#include <mysql.h>", true},
           {"src/shell/app.cpp", "#include <sybdb.h>", true},
           {"tools/probe/run.cpp", "#  include <mariadb/mysql.h>", true},
           {"core/driver/mysql_run.cpp", "#include <mysql.h>", false},
           // The layers of the core, lower to higher only.
           {"core/sql/split.cpp", "#include \"core/driver/driver.h\"", true},
           {"core/sql/split.cpp", "#include \"core/session/session.h\"", true},
           {"core/records/backup.h", "#include \"core/store.h\"", true},
           {"core/records/backup.cpp", "#include \"core/tracked_file.h\"", true},
           {"core/history.cpp", "#include \"core/store.h\"", false},
           {"core/sql/split.h", "#include \"core/store.h\"", true},
           {"core/sql/split.h", "#include \"core/records/connection.h\"", false},
           {"core/records/diagram.h", "#include \"core/sql/quote.h\"", true},
           {"core/text.h", "#include \"core/records/connection.h\"", true},
           {"core/driver/driver.h", "#include \"core/session/catalog.h\"", true},
           {"core/driver/driver.h", "#include \"core/sql/classify.h\"", false},
           {"core/session/run.cpp", "#include \"core/driver/driver.h\"", false},
           // The session's front names no driver.
           {"core/session/session.h", "#include \"core/driver/driver.h\"", true},
           // The kit never includes the application; the core never Qt.
           {"src/kit/menu.cpp", "#include \"src/shell/menus.h\"", true},
           {"src/kit/menu.cpp", "#include \"src/kit/theme.h\"", false},
           {"src/shell/menus.cpp", "#include \"src/kit/menu.h\"", false},
           {"core/result.h", "#include <QString>", true},
           {"core/result.h", "#include <QtCore/qglobal.h>", true},
           {"src/shell/app.cpp", "#include <QString>", false},
           {"core/result.h", "#include \"src/theme.h\"", true},
           // The kit includes no other layer, not even the theme.
           {"src/kit/menu.cpp", "#include \"src/theme/ui.h\"", true},
           // The layers of src/, lower to higher only.
           {"src/table/table_tab.cpp", "#include \"src/shell/workspace.h\"", true},
           {"src/theme/apply.h", "#include \"src/shell/menus.h\"", true, 2,
            "a file of the theme layer includes one of the shell layer above it"},
           {"src/theme/apply.h", "#include \"src/kit/theme.h\"", false},
           {"src/view_api/tab_view.h", "#include \"src/grid/data_grid.h\"", true},
           {"src/view_api/tab_view.h", "#include \"src/theme/ui.h\"", false},
           {"src/query/query_tab.cpp", "#include \"src/view_api/tab_view.h\"", false},
           {"src/query/query_tab.cpp", "#include \"src/grid/data_grid.h\"", false},
           {"src/ai/assistant.cpp", "#include \"src/designer/designer.h\"", false},
           {"src/saved/saved_view.cpp", "#include \"src/theme/ui.h\"", false},
           {"src/dialogs/export_dialog.cpp", "#include \"src/kit/controls.h\"", false},
           {"src/shell/workspace.cpp", "#include \"src/table/table_tab.h\"", false},
           // The shell names the query tab's class only where it makes one.
           {"src/shell/tab_factory.cpp", "#include \"src/query/query_tab.h\"", false},
           {"src/shell/workspace.cpp", "#include \"src/query/query_tab.h\"", true, 2,
            "only the tab factory"},
           {"src/shell/tab_factory.h", "#include \"src/query/query_tab.h\"", true},
           {"src/shell/workspace.cpp", "#include \"src/query/query_controller.h\"", false},
           {"src/main.cpp", "#include \"src/shell/app.h\"", false},
           {"src/shell/app.cpp", "#include \"src/main.cpp\"", true},
           // Components embed one another but no view and not the shell.
           {"src/grid/data_grid.cpp", "#include \"src/view_api/tab_view.h\"", false},
           {"src/designer/designer.cpp", "#include \"src/grid/data_grid.h\"", false},
           {"src/grid/grid_copy.cpp", "#include \"src/dialogs/export_dialog.h\"", true, 2,
            "components layer includes one of the views layer"},
           {"src/designer/designer.cpp", "#include \"src/shell/workspace.h\"", true},
           // A view includes its own folder but no other view.
           {"src/query/query_tab.cpp", "#include \"src/table/table_tab.h\"", true, 2,
            "a view includes no other view"},
           {"src/backup/backup_view.cpp", "#include \"src/server/server_tab.h\"", true},
           {"src/welcome/welcome_tab.cpp", "#include \"src/erd/erd_tab.h\"", true},
           {"src/query/query_tab.cpp", "#include \"src/query/query_editor.h\"", false},
           // The application includes neither tests nor tools.
           {"src/shell/app.cpp", "#include \"tests/support/test_support.h\"", true},
           {"src/grid/grid_bench.cpp", "#include \"tools/layering/layering.h\"", true},
           {"src/grid/grid_bench.cpp", "#include \"core/perf.h\"", false},
           // A source file of src/ that no layer claims, whatever it includes.
           {"src/app.cpp", "#include \"src/kit/menu.h\"", true, 0, "no layer of src/"},
           {"src/app_render/frame.cpp", "#include <QString>", true, 0},
           {"src/main_window.cpp", "#include \"src/shell/app.h\"", true, 0},
       }) {
    // The filler line shows that lines are really counted: a checker that always answered 1 would
    // fail on every refused row with the default line.
    const auto v = check_file(c.file, std::string("// x\n") + c.include + "\n");
    EXPECT_EQ(!v.empty(), c.refused) << c.file << ": " << c.include << "\n" << refusals(v);
    // Allowed rows end here. The test also keeps v[0] from being read when a row that should be
    // refused came back without a violation.
    if (!v.empty()) {
      EXPECT_EQ(v.size(), 1u) << c.file << ": " << c.include << "\n" << refusals(v);
      EXPECT_EQ(v[0].line, c.line) << c.file;
      EXPECT_NE(v[0].rule.find(c.says), std::string::npos) << c.file << ": " << v[0].rule;
    }
  }
}

// The text holds no include at all, so the refusal can only come from the path. In core/ as in
// src/, a new file has to be given a layer before the tree check passes.
TEST(Layering, AFileOfNoLayerIsReported) {
  const auto v = check_file("core/newthing.h", "#pragma once\n");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_NE(v[0].rule.find("no layer"), std::string::npos);
}

// One file stands for each layer, lowest first. Comparing only neighbours is enough: seven files
// make six strict rises, and together they fix the whole order. A new layer belongs here at its
// height.
TEST(Layering, TheAppLayersRiseFromTheKitToTheEntryPoint) {
  const std::vector<const char*> rising = {"src/kit/menu.h",
                                           "src/theme/ui.h",
                                           "src/view_api/tab_view.h",
                                           "src/designer/designer.h",
                                           "src/erd/erd_tab.h",
                                           "src/shell/workspace.cpp",
                                           "src/main.cpp"};
  for (size_t i = 1; i < rising.size(); ++i) {
    // Both results are dereferenced in the next comparison, so a path without a layer has to end
    // the test here.
    ASSERT_TRUE(src_layer(rising[i - 1]) && src_layer(rising[i])) << rising[i];
    EXPECT_LT(*src_layer(rising[i - 1]), *src_layer(rising[i])) << rising[i];
  }
  // Equal layers are what lets the designer include the grid. Two empty results would compare
  // equal as well, but the loop above has already shown that the designer has a layer.
  EXPECT_EQ(src_layer("src/grid/data_grid.h"), src_layer("src/designer/designer.h"));
  // These two paths were shown to have a layer in the loop, so dereferencing them needs no further
  // check.
  EXPECT_EQ(src_layer_name(*src_layer("src/kit/menu.h")), "kit");
  EXPECT_EQ(src_layer_name(*src_layer("src/main.cpp")), "entry point");
  // src/kitchen begins with the letters of src/kit but is another folder, so a layer has to match
  // whole folder names. A path of core/ has no layer of src/.
  for (const char* none :
       {"src/app.cpp", "src/main_window.cpp", "src/kitchen/x.h", "core/text.h"}) {
    EXPECT_FALSE(src_layer(none)) << none;
  }
}

// Works on a copy so that the real header is never changed. The two files keep their relative
// paths, because the rules and the reported file name go by the path below the root.
TEST(Layering, OneForbiddenIncludeInACopyOfTheTreeIsFound) {
  quarn::test::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "core/sql");
  fs::create_directories(root / "core/driver");
  fs::copy_file(fs::path(QUARN_SOURCE_DIR) / "core/sql/split.h", root / "core/sql/split.h");
  fs::copy_file(fs::path(QUARN_SOURCE_DIR) / "core/driver/driver.h", root / "core/driver/driver.h");
  // The copy has to pass before the edit; otherwise the single violation found later could have
  // been there from the start.
  EXPECT_TRUE(check_tree(root).empty()) << refusals(check_tree(root));
  {
    // Appending keeps the real content. The block closes the stream, so the added line is on disk
    // before the tree is read again.
    std::ofstream out(root / "core/sql/split.h", std::ios::app);
    out << "#include \"core/driver/driver.h\"\n";
  }
  const auto v = check_tree(root);
  ASSERT_EQ(v.size(), 1u) << refusals(v);
  EXPECT_EQ(v[0].file, "core/sql/split.h");
  EXPECT_EQ(v[0].include, "core/driver/driver.h");
}

// The same proof for src/, with small files written here instead of copied ones, so line numbers
// are known exactly.
TEST(Layering, OneForbiddenIncludeInACopyOfTheAppTreeIsFound) {
  quarn::test::TempDir dir;
  const fs::path root = dir.path();
  // Creates the parent folders first, since opening a stream does not. The stream is a temporary
  // that closes at the end of its statement, so the file is complete when this returns.
  auto write = [&](const char* rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
  };
  write("src/view_api/tab_view.h", "#pragma once\n#include <QWidget>\n");
  write("src/table/table_tab.h",
        "#pragma once\n#include \"core/text.h\"\n#include \"src/view_api/tab_view.h\"\n");
  write("src/shell/workspace.h",
        "#pragma once\n#include \"src/table/table_tab.h\"\n#include \"src/view_api/tab_view.h\"\n");
  // Not a source file: the walk passes it by although no layer claims it.
  write("src/resources/icons.txt", "#include \"src/shell/workspace.h\"\n");
  // Besides giving the starting point, this shows that the text file is passed by: no layer claims
  // its folder, and a walk that read it would report that.
  EXPECT_TRUE(check_tree(root).empty()) << refusals(check_tree(root));
  {
    std::ofstream out(root / "src/table/table_tab.h", std::ios::app);
    out << "#include \"src/shell/workspace.h\"\n";
  }
  const auto v = check_tree(root);
  ASSERT_EQ(v.size(), 1u) << refusals(v);
  EXPECT_EQ(v[0].file, "src/table/table_tab.h");
  // Three lines were written and one was appended, and lines count from 1.
  EXPECT_EQ(v[0].line, 4);
  EXPECT_EQ(v[0].include, "src/shell/workspace.h");
}

}  // namespace
