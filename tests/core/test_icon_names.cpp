// Every icon the window code names is one the program embeds: an icon that
// is not in the resource list draws nothing, which no widget test sees.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::set<std::string> words_of(const fs::path& file) {
  std::ifstream in(file);
  std::set<std::string> out;
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

// Icon names in the code: every "icons/<name>.svg", and on a line that
// deals with icons (or builds a menu entry) without such a path, every
// literal that is the name of an icon of the icon set.
std::vector<std::string> unknown_icons(const fs::path& src, const std::set<std::string>& embedded,
                                       const std::set<std::string>& icon_set) {
  static const std::regex asset(R"re("icons/([a-z0-9]+(?:-[a-z0-9]+)*)\.svg")re");
  static const std::regex literal(R"re("([a-z0-9]+(?:-[a-z0-9]+)*)")re");
  static const std::regex iconish(R"re(icon|entry\()re", std::regex::icase);
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const auto ext = e.path().extension();
    if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    std::ifstream in(e.path());
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      ++n;
      const std::string where = fs::relative(e.path(), src).string() + ":" + std::to_string(n);
      bool had_asset = false;
      for (std::sregex_iterator m(line.begin(), line.end(), asset), end; m != end; ++m) {
        had_asset = true;
        if (!embedded.count((*m)[1])) out.push_back(where + " icons/" + (*m)[1].str() + ".svg");
      }
      if (had_asset || !std::regex_search(line, iconish)) continue;
      for (std::sregex_iterator m(line.begin(), line.end(), literal), end; m != end; ++m) {
        const std::string name = (*m)[1];
        if (icon_set.count(name) && !embedded.count(name)) out.push_back(where + " " + name);
      }
    }
  }
  return out;
}

TEST(IconNames, EveryIconTheCodeNamesIsEmbedded) {
  const fs::path root = QUARN_SOURCE_DIR;
  const auto embedded = words_of(root / "src/resources/icons.txt");
  ASSERT_GT(embedded.size(), 50u);
  std::set<std::string> icon_set;
  for (const auto& e : fs::directory_iterator(root / "node_modules/lucide-static/icons")) {
    if (e.path().extension() == ".svg") icon_set.insert(e.path().stem().string());
  }
  ASSERT_GT(icon_set.size(), 1000u);
  // Every embedded name is one of the set's (or the filled star made from one).
  for (const auto& name : embedded) {
    if (name != "star-fill") {
      EXPECT_TRUE(icon_set.count(name)) << name;
    }
  }
  const auto unknown = unknown_icons(root / "src", embedded, icon_set);
  std::ostringstream told;
  for (const auto& u : unknown) told << u << "\n";
  EXPECT_TRUE(unknown.empty()) << "icons named in the code but not embedded:\n" << told.str();
}

}  // namespace
