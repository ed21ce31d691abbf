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

std::string refusals(const std::vector<Violation>& v) {
  std::string out;
  for (const auto& x : v) out += format_violation(x) + "\n";
  return out;
}

TEST(Layering, TheSourceTreeKeepsEveryRule) {
  const auto v = check_tree(QUARN_SOURCE_DIR);
  EXPECT_TRUE(v.empty()) << refusals(v);
}

TEST(Layering, EachRuleRefusesItsInclude) {
  struct Case {
    const char* file;
    const char* include;  // the whole directive
    bool refused;
  };
  for (const Case& c : std::vector<Case>{
           // Client libraries only in the drivers.
           {"core/session/run.cpp", "#include <libpq-fe.h>", true},
           {"core/errors.cpp", "#include <mysql.h>", true},
           {"src/app.cpp", "#include <sybdb.h>", true},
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
           {"src/kit/menu.cpp", "#include \"src/menus.h\"", true},
           {"src/kit/menu.cpp", "#include \"src/kit/theme.h\"", false},
           {"src/menus.cpp", "#include \"src/kit/menu.h\"", false},
           {"core/result.h", "#include <QString>", true},
           {"core/result.h", "#include <QtCore/qglobal.h>", true},
           {"src/app.cpp", "#include <QString>", false},
           {"core/result.h", "#include \"src/theme.h\"", true},
       }) {
    const auto v = check_file(c.file, std::string("// x\n") + c.include + "\n");
    EXPECT_EQ(!v.empty(), c.refused) << c.file << ": " << c.include << "\n" << refusals(v);
    if (!v.empty()) {
      EXPECT_EQ(v[0].line, 2) << c.file;
    }
  }
}

TEST(Layering, AFileOfNoLayerIsReported) {
  const auto v = check_file("core/newthing.h", "#pragma once\n");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_NE(v[0].rule.find("no layer"), std::string::npos);
}

TEST(Layering, OneForbiddenIncludeInACopyOfTheTreeIsFound) {
  quarn::test::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "core/sql");
  fs::create_directories(root / "core/driver");
  fs::copy_file(fs::path(QUARN_SOURCE_DIR) / "core/sql/split.h", root / "core/sql/split.h");
  fs::copy_file(fs::path(QUARN_SOURCE_DIR) / "core/driver/driver.h", root / "core/driver/driver.h");
  EXPECT_TRUE(check_tree(root).empty()) << refusals(check_tree(root));
  {
    std::ofstream out(root / "core/sql/split.h", std::ios::app);
    out << "#include \"core/driver/driver.h\"\n";
  }
  const auto v = check_tree(root);
  ASSERT_EQ(v.size(), 1u) << refusals(v);
  EXPECT_EQ(v[0].file, "core/sql/split.h");
  EXPECT_EQ(v[0].include, "core/driver/driver.h");
}

}  // namespace
