// Every icon the window code names is one the program embeds: an icon that
// is not in the resource list draws nothing, which no widget test sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// Names the code puts together into an icon path ("icons/" + name + ".svg",
// "icons/%1.svg" with .arg(name)) come from elsewhere: a helper's argument,
// a field of a row, an assignment. Each such name must be embedded too,
// also one that is no icon of the set at all (a misspelt name draws
// nothing, as a missing one does).
struct Source {
  std::string path;
  std::string text;
};

std::vector<Source> sources_of(const std::vector<fs::path>& roots) {
  std::vector<Source> out;
  for (const auto& root : roots) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const auto ext = e.path().extension();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      std::ifstream in(e.path());
      std::stringstream all;
      all << in.rdbuf();
      out.push_back({e.path().filename().string(), all.str()});
    }
  }
  return out;
}

int line_of(const std::string& text, size_t at) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

// The arguments of the call whose "(" is at `open`, split at the commas of
// its own level; empty when the call does not close.
std::vector<std::string> arguments(const std::string& text, size_t open) {
  std::vector<std::string> out(1);
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const size_t end = text.find('"', i + 1);
      if (end == std::string::npos) return {};
      out.back() += text.substr(i, end - i + 1);
      i = end;
      continue;
    }
    if (c == '(' || c == '{' || c == '[') {
      if (depth++ == 0) continue;
    } else if (c == ')' || c == '}' || c == ']') {
      if (--depth == 0) return out;
    } else if (c == ',' && depth == 1) {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  return {};
}

// The string literals an argument or a value can be: "a", or either side of
// `cond ? "a" : "b"`; none for anything else.
std::vector<std::string> literals_of(const std::string& expr) {
  static const std::regex one(R"re(^\s*"([^"]*)"\s*$)re");
  static const std::regex either(R"re(^[^"?]*\?\s*"([^"]*)"\s*:\s*"([^"]*)"\s*$)re");
  std::smatch m;
  if (std::regex_match(expr, m, one)) return {m[1]};
  if (std::regex_match(expr, m, either)) return {m[1], m[2]};
  return {};
}

// Where `word` stands on its own in `text` at `at` (not inside a longer name).
bool whole_word(const std::string& text, size_t at, size_t length) {
  auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  return (at == 0 || !part(text[at - 1])) &&
         (at + length >= text.size() || !part(text[at + length]));
}

std::vector<std::string> unknown_composed_icons(const std::vector<Source>& files,
                                                const std::set<std::string>& embedded) {
  // Where a name is composed: the expression between "icons/" and ".svg".
  static const std::regex joined(R"re(^\s*\)?\s*\+\s*([^;"]*?)\s*\+\s*"\.svg")re");
  static const std::regex arg(R"re(^%1\.svg"\s*\)\s*\.arg\(\s*([^)]*?)\s*\))re");
  static const std::regex wrapper(R"re(QString::fromStdString\(|QString::fromUtf8\(|qs\(|\))re");
  std::set<std::string> fields;                     // row.icon: "icon"
  std::map<std::string, std::set<size_t>> helpers;  // name -> argument positions
  for (const Source& f : files) {
    for (size_t at = f.text.find("\"icons/"); at != std::string::npos;
         at = f.text.find("\"icons/", at + 1)) {
      const std::string rest = f.text.substr(at + 7, 200);
      std::smatch m;
      const std::string after_quote = rest.substr(rest.empty() || rest[0] != '"' ? 0 : 1);
      if (!std::regex_search(after_quote, m, joined) && !std::regex_search(rest, m, arg)) {
        continue;
      }
      const std::string v = std::regex_replace(m[1].str(), wrapper, "");
      if (const auto dot = v.rfind('.'); dot != std::string::npos) {
        fields.insert(v.substr(dot + 1));
        continue;
      }
      // The helper or lambda whose parameter it is: the nearest
      // "name(... v ...) {" or "name = [...](... v ...) {" before it.
      const size_t from = at > 2000 ? at - 2000 : 0;
      const std::string before = f.text.substr(from, at - from);
      const std::regex head("(\\w+)\\s*(?:=\\s*\\[[^\\]]*\\]\\s*)?\\(([^()]*\\b" + v +
                            "\\b[^()]*)\\)[^;{}()]*\\{");
      std::smatch last;
      for (std::sregex_iterator h(before.begin(), before.end(), head), e2; h != e2; ++h) {
        last = *h;
      }
      if (last.empty()) continue;
      const std::string name = last[1];
      const auto params = arguments(before, before.find('(', static_cast<size_t>(last.position())));
      for (size_t i = 0; i < params.size(); ++i) {
        if (std::regex_search(params[i], std::regex("\\b" + v + "\\s*(=.*)?$"))) {
          helpers[name].insert(i);
        }
      }
    }
  }
  std::vector<std::string> out;
  auto check = [&](const Source& f, size_t at, const std::string& value, const std::string& how) {
    for (const std::string& lit : literals_of(value)) {
      if (lit.empty() || lit.rfind("icons/", 0) == 0 || embedded.count(lit)) continue;
      const size_t where = f.text.find('"' + lit + '"', at);
      out.push_back(f.path + ":" +
                    std::to_string(line_of(f.text, where == std::string::npos ? at : where)) + " " +
                    lit + " (" + how + ")");
    }
  };
  for (const Source& f : files) {
    // A helper's calls.
    for (const auto& [name, positions] : helpers) {
      for (size_t at = f.text.find(name); at != std::string::npos; at = f.text.find(name, at + 1)) {
        if (!whole_word(f.text, at, name.size())) continue;
        size_t open = at + name.size();
        while (open < f.text.size() && std::isspace(static_cast<unsigned char>(f.text[open]))) {
          ++open;
        }
        if (open >= f.text.size() || f.text[open] != '(') continue;
        const auto args = arguments(f.text, open);
        for (size_t i : positions) {
          if (i < args.size()) check(f, open, args[i], name + " argument " + std::to_string(i + 1));
        }
      }
    }
    // A field set to a name: `r.icon = "eye"`, `.icon = view ? "eye" : "table"`.
    for (const std::string& n : fields) {
      const std::regex set("^\\s*=\\s*([^;,{}=]*)[;,}]");
      for (size_t at = f.text.find("." + n); at != std::string::npos;
           at = f.text.find("." + n, at + 1)) {
        if (!whole_word(f.text, at + 1, n.size())) continue;
        const std::string rest = f.text.substr(at + 1 + n.size(), 200);
        std::smatch m;
        if (std::regex_search(rest, m, set)) check(f, at, m[1], n);
      }
    }
    // A table of rows of a struct with such a field: the field's place in
    // each row of `Struct name[] = {...}` or `std::vector<Struct> name = {...}`.
    if (f.text.find("struct ") == std::string::npos) continue;
    static const std::regex def(R"re(struct\s+(\w+)\s*\{([^{}]*)\};)re");
    for (std::sregex_iterator d(f.text.begin(), f.text.end(), def), end; d != end; ++d) {
      std::vector<std::string> members;
      std::stringstream body((*d)[2].str());
      for (std::string m; std::getline(body, m, ';');) {
        static const std::regex member(R"re((\w+)\s*(?:=[^=]*)?\s*$)re");
        std::smatch mm;
        if (std::regex_search(m, mm, member)) members.push_back(mm[1]);
      }
      for (size_t i = 0; i < members.size(); ++i) {
        if (!fields.count(members[i])) continue;
        const std::regex table("\\b" + (*d)[1].str() +
                               "\\s*>?\\s*\\w+(?:\\[\\d*\\])?\\s*=?\\s*\\{");
        for (std::sregex_iterator t(f.text.begin(), f.text.end(), table), e2; t != e2; ++t) {
          const size_t open = static_cast<size_t>(t->position() + t->length() - 1);
          for (const std::string& row : arguments(f.text, open)) {
            const size_t brace = row.find('{');
            if (brace == std::string::npos) continue;
            const auto cells = arguments(row, brace);
            if (i < cells.size()) {
              check(f, open, cells[i], (*d)[1].str() + "::" + members[i]);
            }
          }
        }
      }
    }
  }
  return out;
}

TEST(IconNames, EveryComposedIconNameIsEmbedded) {
  const fs::path root = QUARN_SOURCE_DIR;
  const auto embedded = words_of(root / "src/resources/icons.txt");
  ASSERT_GT(embedded.size(), 50u);
  const auto unknown = unknown_composed_icons(sources_of({root / "src", root / "core"}), embedded);
  std::ostringstream told;
  for (const auto& u : unknown) told << u << "\n";
  EXPECT_TRUE(unknown.empty()) << "icon names put together in the code but not embedded:\n"
                               << told.str();
}

// Each way of naming an icon through a composed path, shown on a small
// source: the misspelt or missing names are found, the embedded ones pass.
TEST(IconNames, ComposedNamesAreFoundInEveryForm) {
  const std::set<std::string> embedded = {"database", "eye", "table", "plug", "x"};
  const std::vector<Source> files = {
      {"helper.cpp", R"src(
QWidget* icon(QWidget* parent, const QString& name, double px) {
  return sized_icon("icons/" + name + ".svg", px, parent);
}
void build(QWidget* p) {
  icon(p, "database", 14);
  icon(p, "databse", 14);
  icon(p, ok ? "eye" : "eye-of", 12);
}
)src"},
      {"lambda.cpp", R"src(
void bar() {
  auto button = [&](const char* id, const char* glyph, const QString& tip) {
    return icon_button(id, QString("icons/%1.svg").arg(glyph), tip);
  };
  button("a", "x", "Close");
  button("b", "circle-x", "Clear");
}
)src"},
      {"rows.cpp", R"src(
struct CommandRow {
  int command;
  const char* label;
  const char* keys;
  const char* icon;
};
const CommandRow kRows[] = {
    {1, "New Connection…", nullptr, "plug"},
    {2, "Refresh", "cmd-r", "refresh-cw"},
};
void row_view(const Row& row) {
  const QString asset = "icons/" + QString::fromStdString(row.icon) + ".svg";
}
void fill(Row& r) {
  r.icon = "table";
  r.icon = view ? "eye" : "sheet";
}
)src"},
  };
  auto unknown = unknown_composed_icons(files, embedded);
  std::sort(unknown.begin(), unknown.end());
  const std::vector<std::string> want = {
      "helper.cpp:7 databse (icon argument 2)",
      "helper.cpp:8 eye-of (icon argument 2)",
      "lambda.cpp:7 circle-x (button argument 2)",
      "rows.cpp:10 refresh-cw (CommandRow::icon)",
      "rows.cpp:17 sheet (icon)",
  };
  EXPECT_EQ(unknown, want);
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
