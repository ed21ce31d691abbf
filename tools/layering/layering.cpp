/*
 * Checks include lines against tables that map path prefixes to numbered layers, and reports the
 * includes that break a rule. check_tree gathers the sources, sorts them and hands their text to
 * check_file, which pulls out the include lines and compares the layer of the including file with
 * that of the included one. Both layers come from the same longest-prefix lookup, with one table
 * for core/ and another for src/, whose numbers are not comparable with each other. Nothing is
 * preprocessed: paths and raw text decide. The tables are constant and no state is kept between
 * calls, so files can be checked in any order.
 */
#include "tools/layering/layering.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <span>
#include <sstream>

namespace quarn::tools::layering {

namespace fs = std::filesystem;

namespace {

// The numbers are compared with > in check_file, so their order is the rule itself: a file may
// include its own number and lower ones.
constexpr int kBase = 0;
constexpr int kRecords = 1;
constexpr int kSql = 2;
constexpr int kDriver = 3;
constexpr int kSession = 4;
constexpr int kServices = 5;

// Longest match wins: a file names its own layer before its folder does.
struct Claim {
  std::string_view prefix;
  int layer;
};
// A prefix ending in '.' takes the header and the source of one module ("core/text." takes
// core/text.h and core/text.cpp), one ending in '/' takes a folder, and a full name takes that
// header alone. The order of the entries carries no meaning. A core file that no entry matches is
// itself reported, so a new file directly under core/ needs a claim here.
constexpr std::array kClaims = {
    Claim{"core/expected.h", kBase},
    Claim{"core/errors.", kBase},
    Claim{"core/json.", kBase},
    Claim{"core/text.", kBase},
    Claim{"core/runtime.", kBase},
    Claim{"core/result.", kBase},
    Claim{"core/table_ref.h", kBase},
    Claim{"core/order.", kBase},
    Claim{"core/sha256.", kBase},
    Claim{"core/process.", kBase},
    Claim{"core/version.h", kBase},
    Claim{"core/platform/", kBase},
    // The state a running job shares with the process-wide job list.
    Claim{"core/backup/job.h", kBase},

    Claim{"core/tracked_file.", kRecords},
    Claim{"core/records/", kRecords},
    Claim{"core/store.", kRecords},
    Claim{"core/history.", kRecords},
    Claim{"core/saved.", kRecords},
    Claim{"core/url.", kRecords},
    Claim{"core/perf.", kRecords},
    Claim{"core/export.", kRecords},
    Claim{"core/erd.", kRecords},

    Claim{"core/sql/", kSql},
    Claim{"core/complete/", kSql},
    Claim{"core/join.", kSql},
    Claim{"core/ddl/", kSql},
    Claim{"core/page.", kSql},
    Claim{"core/dialect.", kSql},

    Claim{"core/driver/", kDriver},

    Claim{"core/session/", kSession},

    Claim{"core/backup/", kServices},
    Claim{"core/ai/", kServices},
    Claim{"core/export/", kServices},
    Claim{"core/erd/", kServices},
    Claim{"core/dump/", kServices},
};

// Indexed by the layer constants, so the names must stay in the order of kBase to kServices; a new
// layer needs its constant and its name at the same position.
constexpr std::array<std::string_view, 6> kLayerNames = {
    "base", "records and stores", "SQL text services", "drivers", "sessions", "services"};

// A second scale, for src/ only. kViews is more than a rank: check_file also tests for it by name
// to keep views apart.
constexpr int kKit = 0;
constexpr int kTheme = 1;
constexpr int kViewProtocol = 2;
constexpr int kComponents = 3;
constexpr int kViews = 4;
constexpr int kShell = 5;
constexpr int kEntryPoint = 6;

// Each view has a folder of its own; views reach one another only through
// their host, so a view's folder is the unit of the view rule.
constexpr std::array kSrcClaims = {
    Claim{"src/kit/", kKit},
    Claim{"src/theme/", kTheme},
    Claim{"src/view_api/", kViewProtocol},
    Claim{"src/grid/", kComponents},
    Claim{"src/designer/", kComponents},
    // Parts of two views that the table tab embeds.
    Claim{"src/saved/sub_tab_button.", kComponents},
    // The query tab embeds the library panel and opens the save dialog.
    Claim{"src/saved/library", kComponents},
    Claim{"src/saved/save_dialog.", kComponents},
    Claim{"src/erd/table_fk_rows.", kComponents},
    Claim{"src/backup/dashboard_series.", kComponents},
    Claim{"src/query/", kViews},
    Claim{"src/welcome/", kViews},
    Claim{"src/table/", kViews},
    Claim{"src/server/", kViews},
    Claim{"src/erd/", kViews},
    Claim{"src/backup/", kViews},
    Claim{"src/saved/", kViews},
    // The query tab embeds the assistant panel.
    Claim{"src/ai/", kComponents},
    Claim{"src/dialogs/", kViews},
    Claim{"src/shell/", kShell},
    Claim{"src/main.cpp", kEntryPoint},
};

// The shell asks a query tab only what the view protocol offers; the one
// file that makes the tab names its class.
constexpr std::string_view kQueryTab = "src/query/query_tab.h";
constexpr std::string_view kTabFactory = "src/shell/tab_factory.cpp";

// Indexed by kKit to kEntryPoint, in that order.
constexpr std::array<std::string_view, 7> kSrcLayerNames = {
    "kit", "theme", "view protocol", "components", "views", "shell", "entry point"};

// The headers of the database client libraries (split literals, so that a
// search of the tree for their includes finds only the drivers).
constexpr std::array<std::string_view, 9> kClientHeaders = {
    "libpq"
    "-fe.h",
    "libpq/",
    "mysql.h",
    "mysqld_error.h",
    "errmsg.h",
    "mariadb/",
    "sybdb"
    ".h",
    "sybfront.h",
    "ctpublic.h"};

// A string shorter than the prefix compares unequal, since substr stops at its end; no length test
// is needed before the call.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Scans the whole table and keeps the longest matching prefix. "core/backup/job.h" matches both
// "core/backup/" (12 characters) and its own full name (17), so it lands in base, while
// core/backup/job.cpp matches the folder alone and lands in services. The result points into the
// constant table and stays valid; null means that no prefix matches.
const Claim* claim_of(std::span<const Claim> claims, std::string_view path) {
  const Claim* best = nullptr;
  for (const Claim& c : claims) {
    if (starts_with(path, c.prefix) && (!best || c.prefix.size() > best->prefix.size())) best = &c;
  }
  return best;
}

// Takes any number: one outside the table gives "unknown" instead of an access past its end.
std::string_view name_in(std::span<const std::string_view> names, int layer) {
  if (layer < 0 || static_cast<size_t>(layer) >= names.size()) return "unknown";
  return names[static_cast<size_t>(layer)];
}

std::string above(std::string_view own, std::string_view theirs) {
  return "a file of the " + std::string(own) + " layer includes one of the " + std::string(theirs) +
         " layer above it";
}

bool is_client_header(std::string_view inc) {
  return std::any_of(kClientHeaders.begin(), kClientHeaders.end(), [&](std::string_view h) {
    // An entry ending in '/' stands for a whole include folder, any other must match in full:
    // "mariadb/mysql.h" is caught by "mariadb/", and "mysql.h" does not catch "mysql.hpp". back()
    // needs every entry to be non-empty.
    return h.back() == '/' ? starts_with(inc, h) : inc == h;
  });
}

bool is_qt_header(std::string_view inc) {
  if (starts_with(inc, "Qsci") || starts_with(inc, "qsci") || starts_with(inc, "Qt")) return true;
  // Qt class headers have a capital after the Q, as in QString. That keeps a name such as
  // "Queue.h" out, and is why the "Qt" module prefix, with its small t, is tested separately
  // above.
  return inc.size() >= 2 && inc[0] == 'Q' && inc[1] >= 'A' && inc[1] <= 'Z';
}

// The includes of a file: line, text, and whether it was in quotes.
struct Include {
  int line;
  std::string text;
  bool quoted;
};

// Reads line by line without a preprocessor, so an include inside an inactive #if or a block
// comment counts too, while one behind // does not, as '#' must be the first character after
// blanks. For `  # include "core/x.h"` the first search finds '#', the second skips the blank to
// "include", and the text between the quotes is kept.
std::vector<Include> includes_of(std::string_view text) {
  std::vector<Include> out;
  int line = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    // The last line may lack a newline; its end is then the end of the text, which also ends the
    // loop below. An empty text passes once as one empty line.
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(pos, end - pos);
    ++line;
    size_t i = l.find_first_not_of(" \t");
    if (i != std::string_view::npos && l[i] == '#') {
      i = l.find_first_not_of(" \t", i + 1);
      if (i != std::string_view::npos && l.substr(i, 7) == "include") {
        // An include that names a macro has neither quote nor bracket, so it is left out.
        i = l.find_first_of("\"<", i + 7);
        if (i != std::string_view::npos) {
          const char close = l[i] == '"' ? '"' : '>';
          size_t j = l.find(close, i + 1);
          if (j != std::string_view::npos) {
            out.push_back({line, std::string(l.substr(i + 1, j - i - 1)), close == '"'});
          }
        }
      }
    }
    if (end == text.size()) break;
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::optional<int> core_layer(std::string_view path) {
  const Claim* c = claim_of(kClaims, path);
  return c ? std::optional<int>(c->layer) : std::nullopt;
}

std::string_view layer_name(int layer) { return name_in(kLayerNames, layer); }

std::optional<int> src_layer(std::string_view path) {
  const Claim* c = claim_of(kSrcClaims, path);
  return c ? std::optional<int>(c->layer) : std::nullopt;
}

std::string_view src_layer_name(int layer) { return name_in(kSrcLayerNames, layer); }

std::vector<Violation> check_file(std::string_view path, std::string_view text) {
  std::vector<Violation> out;
  const bool in_core = starts_with(path, "core/");
  const bool in_src = starts_with(path, "src/");
  const bool in_kit = starts_with(path, "src/kit/");
  const bool in_shell = starts_with(path, "src/shell/");
  const bool in_driver = starts_with(path, "core/driver/");
  const std::optional<int> own = core_layer(path);
  // The claim is kept rather than its number, because the rule between views compares prefixes as
  // well.
  const Claim* own_src = claim_of(kSrcClaims, path);
  // Copies the path and the include text, so the violations outlive the views and the list they
  // were made from.
  auto refuse = [&](const Include& inc, std::string rule) {
    out.push_back({std::string(path), inc.line, inc.text, std::move(rule)});
  };
  if (in_core && !own) {
    out.push_back({std::string(path), 0, "", "the file belongs to no layer of the core"});
  }
  if (in_src && !own_src) {
    out.push_back({std::string(path), 0, "", "the file belongs to no layer of src/"});
  }
  for (const Include& inc : includes_of(text)) {
    // Bracketed includes are tested for outside libraries only, and the first test applies to
    // tools/ as well. Quoted ones go on to the layer rules.
    if (!inc.quoted) {
      if (is_client_header(inc.text) && !in_driver) {
        refuse(inc, "only core/driver/ may include a database client library's header");
      }
      if (in_core && is_qt_header(inc.text)) refuse(inc, "the core does not depend on Qt");
      continue;
    }
    if (in_src) {
      if (starts_with(inc.text, "tests/") || starts_with(inc.text, "tools/")) {
        refuse(inc, "the application includes neither tests nor tools");
        continue;
      }
      // Quoted paths outside src/ end here, so an application file may name any layer of the core.
      if (!starts_with(inc.text, "src/")) continue;
      // The kit's rule also covers the application's files of no layer.
      if (in_kit) {
        if (!starts_with(inc.text, "src/kit/")) {
          refuse(inc, "the component kit never includes the application's files");
        }
        continue;
      }
      const Claim* theirs = claim_of(kSrcClaims, inc.text);
      // A missing claim on either side leaves nothing to compare. This file's own gap was recorded
      // above the loop.
      if (!own_src || !theirs) continue;  // reported at that file
      // Must come before the layer comparison, which would accept this include: the shell is layer
      // 5 and the query tab layer 4.
      if (in_shell && inc.text == kQueryTab && path != kTabFactory) {
        refuse(inc,
               "the shell reaches a query tab through the view protocol: only the tab "
               "factory that makes one includes its class");
      } else if (theirs->layer > own_src->layer) {
        refuse(inc, above(src_layer_name(own_src->layer), src_layer_name(theirs->layer)));
      } else if (own_src->layer == kViews && theirs->layer == kViews &&
                 theirs->prefix != own_src->prefix) {
        // Two views share layer 4, so the comparison above lets them through and the prefixes
        // decide: src/query/ against src/table/ is refused. src/query/ may include
        // src/saved/library files, because their longer claim makes them components.
        refuse(inc, "a view includes no other view: it asks its host to open one");
      }
      continue;
    }
    if (!in_core) continue;
    if (starts_with(inc.text, "src/") || starts_with(inc.text, "tools/") ||
        starts_with(inc.text, "tests/")) {
      refuse(inc, "the core includes only the core");
      continue;
    }
    if (!starts_with(inc.text, "core/") || !own) continue;
    const std::optional<int> theirs = core_layer(inc.text);
    if (!theirs) continue;  // reported at that file
    // Equal layers pass. A file in core/sql/ (2) that includes core/driver/driver.h (3) is
    // refused, the reverse is not.
    if (*theirs > *own) {
      refuse(inc, above(layer_name(*own), layer_name(*theirs)));
    }
    // Records and SQL texts do no file I/O: no document store below them.
    if ((starts_with(path, "core/records/") || starts_with(path, "core/sql/")) &&
        (inc.text == "core/store.h" || inc.text == "core/tracked_file.h")) {
      // The layer rule can't catch this: core/store.h is layer 1, the same as core/records/ and
      // below core/sql/.
      refuse(inc, "records and SQL text services include no document store");
    }
    // The session's public headers name the drivers only by declaration.
    if ((path == "core/session/session.h" || path == "core/session/catalog.h") &&
        starts_with(inc.text, "core/driver/")) {
      // Needed beside the layer rule as well, since drivers (3) lie below sessions (4).
      refuse(inc, "the session's public headers include no driver header");
    }
  }
  return out;
}

std::vector<Violation> check_tree(const fs::path& root) {
  std::vector<Violation> out;
  std::vector<std::string> files;
  for (const char* top : {"core", "src", "tools"}) {
    const fs::path dir = root / top;
    // A root without one of the three folders is checked for the others.
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      const auto ext = e.path().extension();
      if (ext != ".h" && ext != ".cpp") continue;
      // generic_string gives '/' on every platform, which the prefixes rely on.
      files.push_back(fs::relative(e.path(), root).generic_string());
    }
  }
  // Directory iteration has no specified order; sorting makes the report the same from run to run.
  std::sort(files.begin(), files.end());
  for (const std::string& rel : files) {
    std::ifstream in(root / rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // The text is a temporary that lives until this call returns, which is enough because the
    // violations own their strings.
    auto v = check_file(rel, ss.str());
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

std::string format_violation(const Violation& v) {
  // A finding on the whole file reads "core/new.cpp:0: the file belongs to no layer of the core".
  std::string out = v.file + ":" + std::to_string(v.line) + ": ";
  if (!v.include.empty()) out += "includes " + v.include + ": ";
  return out + v.rule;
}

}  // namespace quarn::tools::layering
