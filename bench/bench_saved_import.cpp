// Importing a bundle of saved queries is linear: 20,000 against 10,000 and
// 200,000 against 100,000 small queries into an empty library, at most 2.2
// times as long (the medians of seven and of five rounds, the two sizes
// taking turns), and the whole
// import of 200,000 (file read, merged, library written) at most three times
// as long as reading the file's JSON alone.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/platform/platform.h"
#include "core/records/saved_query.h"
#include "core/saved.h"
#include "core/store.h"
#include "verdict.h"

namespace fs = std::filesystem;
namespace core = quarn::core;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `n` small queries in 50 folders, some names repeated within a folder.
std::string bundle_of(int n, const std::string& tag) {
  core::SavedBundle b;
  b.version = 1;
  b.queries.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    core::SavedQuery q = core::new_saved_query();
    q.name = tag + " report " + std::to_string(i / 3);
    q.folder = "Folder " + std::to_string(i % 50);
    q.sql = "select * from " + tag + "_" + std::to_string(i) + " where id = " + std::to_string(i);
    b.queries.push_back(std::move(q));
  }
  return core::json::to_document(b);
}

struct Timed {
  double import_ms = 0;
  double json_ms = 0;
};

// One import of the bundle at `bundle` (of `n` queries) into an empty
// library in `dir`: the bundle's own queries are what each one is checked
// against.
Timed import_once(const fs::path& dir, const fs::path& bundle, int n) {
  const fs::path library = dir / "saved_queries.json";
  fs::remove(library);
  auto store = core::load_saved_file(library);
  Timed t;
  {
    const auto t0 = Clock::now();
    auto read = core::platform::read_regular_file(bundle, core::kDocumentLimit);
    auto parsed = core::json::from_text<core::SavedBundle>(read.data, true);
    t.json_ms = ms_since(t0);
    if (!parsed || parsed->queries.size() != static_cast<size_t>(n)) std::exit(2);
  }
  const auto t0 = Clock::now();
  auto imported = core::saved_import_bundle_file(*store, bundle.string());
  t.import_ms = ms_since(t0);
  if (!imported || *imported != static_cast<size_t>(n)) {
    std::fprintf(stderr, "the import failed: %s\n",
                 imported ? "wrong count" : imported.error().c_str());
    std::exit(2);
  }
  return t;
}

struct Pair {
  Timed small, large;
};

// Medians of `rounds` of each size, after one round of each not counted.
// The two sizes take turns, round by round: the machine is shared, and a
// change in its load between the rounds of one size and those of the other
// would show as a difference of the sizes. Each bundle is written once,
// before the rounds, so that a round holds the import alone.
Pair measure(const fs::path& dir, int small_n, int large_n, int rounds) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path small_bundle = dir / "small.json";
  const fs::path large_bundle = dir / "large.json";
  if (!core::write_file_atomic(small_bundle, bundle_of(small_n, "new")) ||
      !core::write_file_atomic(large_bundle, bundle_of(large_n, "new"))) {
    std::fprintf(stderr, "writing the bundles failed\n");
    std::exit(2);
  }
  std::vector<double> imports[2], jsons[2];
  (void)import_once(dir, small_bundle, small_n);
  (void)import_once(dir, large_bundle, large_n);
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      const Timed t = k == 0 ? import_once(dir, small_bundle, small_n)
                             : import_once(dir, large_bundle, large_n);
      imports[k].push_back(t.import_ms);
      jsons[k].push_back(t.json_ms);
    }
  }
  Pair p;
  p.small = Timed{median(imports[0]), median(jsons[0])};
  p.large = Timed{median(imports[1]), median(jsons[1])};
  return p;
}

}  // namespace

int main() {
  const fs::path dir =
      fs::temp_directory_path() / ("quarn-bench-saved-import-" + std::to_string(::getpid()));
  const Pair tens = measure(dir, 10000, 20000, 7);
  const Pair hundreds = measure(dir, 100000, 200000, 5);
  fs::remove_all(dir);
  std::printf("import of 10,000: %.1f ms, 20,000: %.1f ms, 100,000: %.1f ms, 200,000: %.1f ms\n",
              tens.small.import_ms, tens.large.import_ms, hundreds.small.import_ms,
              hundreds.large.import_ms);
  std::printf(
      "reading the JSON alone of 10,000: %.1f ms, 20,000: %.1f ms, 100,000: %.1f ms, "
      "200,000: %.1f ms\n",
      tens.small.json_ms, tens.large.json_ms, hundreds.small.json_ms, hundreds.large.json_ms);
  quarn::bench::Verdicts v;
  v.at_most("20,000 against 10,000", tens.large.import_ms / tens.small.import_ms, 2.2);
  v.at_most("200,000 against 100,000", hundreds.large.import_ms / hundreds.small.import_ms, 2.2);
  v.at_most("import of 200,000 against reading its JSON",
            hundreds.large.import_ms / hundreds.large.json_ms, 3.0);
  return v.status();
}
