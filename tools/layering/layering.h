// The include rules of the source tree: which layer of the core or of the
// application (src/) a file belongs to, what it may include, where the client
// libraries and Qt may be named. A layer includes only its own and lower
// layers; a view includes no other view; the shell names the query tab's
// class only in the factory that makes one. The build runs the check before it
// compiles, so a file that includes against the layering fails the build.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::tools::layering {

// One include that breaks a rule.
struct Violation {
  std::string file;  // relative to the root, with '/'
  int line = 0;
  std::string include;  // as written between the quotes or brackets
  std::string rule;     // why it is refused
};

// The layer of a file of the core by its path relative to the root
// ("core/sql/split.h"); none for files outside the core and for core files
// that no layer claims.
std::optional<int> core_layer(std::string_view path);
// "base", "records and stores", ... for messages.
std::string_view layer_name(int layer);

// The layer of a file of the application ("src/grid/data_grid.h"), the kit
// lowest and the entry point highest; none for files outside src/ and for
// src/ files that no layer claims.
std::optional<int> src_layer(std::string_view path);
// "kit", "theme", "view protocol", ... for messages.
std::string_view src_layer_name(int layer);

// The rules applied to one file's text (its path relative to the root).
std::vector<Violation> check_file(std::string_view path, std::string_view text);
// Every .h and .cpp file under core/, src/ and tools/ of the root.
std::vector<Violation> check_tree(const std::filesystem::path& root);

// "core/sql/x.h:3: includes core/driver/driver.h: <rule>".
std::string format_violation(const Violation& v);

}  // namespace quarn::tools::layering
