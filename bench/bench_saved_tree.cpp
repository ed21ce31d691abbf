// The rows of the library panel's Saved tree for 20,000 saved queries in
// 2,000 folders (ten levels of two hundred), built as the panel builds them
// on every redraw (the scope's queries searched in the library's index, then
// the tree's rows over them; the index is made once per revision of the
// library, before the rounds), against a stable sort of the same names: at
// most three times as long. The two sides alternate over seven rounds and
// the medians are compared. The copying forms beside them (the queries
// copied out of the store, then the rows) are timed for reference.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/records/saved_query.h"
#include "core/saved.h"
#include "verdict.h"

namespace fs = std::filesystem;
namespace core = quarn::core;

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const fs::path dir =
      fs::temp_directory_path() / ("quarn-bench-saved-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto store = core::load_saved_file(dir / "saved_queries.json");
  core::SavedFile doc;
  std::vector<std::string> folders;
  for (int top = 0; top < 200; ++top) {
    std::string path = "Team " + std::to_string(top);
    folders.push_back(path);
    for (int depth = 1; depth < 10; ++depth) {
      path += "/Level " + std::to_string(depth);
      folders.push_back(path);
    }
  }
  for (int i = 0; i < 20000; ++i) {
    core::SavedQuery q = core::new_saved_query_record(
        "Query " + std::to_string((i * 7919) % 20000), "select " + std::to_string(i),
        folders[static_cast<size_t>(i) % folders.size()]);
    q.favorite = i % 13 == 0;
    if (i % 3 == 0) q.connection_id = "c" + std::to_string(i % 2);
    doc.queries.push_back(std::move(q));
  }
  doc.folders = folders;
  store->document = doc;

  const auto index = core::saved_index(*store);
  std::vector<double> tree_ms, sort_ms, copied_ms;
  size_t rows_seen = 0, copied_rows = 0;
  for (int round = 0; round < 7; ++round) {
    auto tree = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      std::vector<core::SavedTreeRow> rows;
      const auto visible = core::saved_index_search(*index, std::string_view("c0"), "");
      core::saved_index_tree_rows(*index, std::string_view("c0"), {}, visible, rows);
      rows_seen = rows.size();
      tree_ms.push_back(ms_since(t0));
    };
    auto copied = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      std::vector<core::SavedTreeRow> rows;
      auto visible = core::saved_search_queries(*store, std::string_view("c0"), "");
      core::build_saved_tree_rows(*store, std::string_view("c0"), {}, "", 0, visible, rows);
      copied_rows = rows.size();
      copied_ms.push_back(ms_since(t0));
    };
    auto sort = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      std::vector<std::string> names;
      names.reserve(doc.queries.size());
      for (const auto& q : doc.queries) names.push_back(q.name);
      std::stable_sort(names.begin(), names.end());
      sort_ms.push_back(ms_since(t0));
    };
    if (round % 2 == 0) {
      tree();
      sort();
    } else {
      sort();
      tree();
    }
    copied();
  }
  fs::remove_all(dir);
  std::printf("tree rows %zu: median %.2f ms; stable sort of the names: median %.2f ms\n",
              rows_seen, median(tree_ms), median(sort_ms));
  std::printf("the same rows over copies of the queries (%zu): median %.2f ms\n", copied_rows,
              median(copied_ms));
  if (copied_rows != rows_seen) {
    std::fprintf(stderr, "the two roads gave different rows\n");
    return 1;
  }
  quarn::bench::Verdicts v;
  v.at_most("saved tree rows within 3x of sorting the names", median(tree_ms) / median(sort_ms),
            3.0);

  return v.status();
}
