// Importing connections is linear: a file of 20,000 into a store of 20,000
// against a file of 5,000 into a store of 5,000, planned and applied as the
// import page does: at most 4.5 times as long (the medians of five rounds),
// and the process grows by at most ten times the larger file meanwhile.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/store.h"
#include "src/welcome/model.h"
#include "verdict.h"

namespace fs = std::filesystem;
namespace core = quarn::core;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long peak_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::vector<core::ConnectionConfig> made(int n, const std::string& tag) {
  std::vector<core::ConnectionConfig> out;
  for (int i = 0; i < n; ++i) {
    core::ConnectionConfig c = core::new_connection_config();
    c.name = tag + " " + std::to_string(i);
    c.host = tag + std::to_string(i) + ".example.com";
    c.group = "Group " + std::to_string(i % 50);
    out.push_back(std::move(c));
  }
  return out;
}

// One import of `n` new connections into a store that holds `n`: ms.
double import_once(const fs::path& dir, int n, size_t* file_bytes) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto store = core::load_store_file(dir / "connections.json");
  const auto saved = made(n, "saved");
  (void)core::update_connections(*store, [&](std::vector<core::ConnectionConfig>& cs) {
    cs.insert(cs.end(), saved.begin(), saved.end());
  });
  core::StoreFile file;
  file.connections = made(n, "new");
  const std::string text = core::json::to_document(file);
  if (file_bytes != nullptr) *file_bytes = text.size();
  const auto t0 = std::chrono::steady_clock::now();
  auto plan = quarn::welcome::plan_import(*store, text);
  if (!plan || plan->added() != static_cast<size_t>(n) ||
      !quarn::welcome::apply_import(*store, *plan)) {
    std::fprintf(stderr, "the import failed\n");
    std::exit(2);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  const fs::path dir =
      fs::temp_directory_path() / ("quarn-bench-import-" + std::to_string(::getpid()));
  std::vector<double> small, large;
  size_t large_bytes = 0;
  long grown_kb = 0;
  for (int round = 0; round < 5; ++round) {
    small.push_back(import_once(dir, 5000, nullptr));
    const long before = peak_kb();
    large.push_back(import_once(dir, 20000, &large_bytes));
    grown_kb = std::max(grown_kb, peak_kb() - before);
  }
  fs::remove_all(dir);
  const double s = median(small), l = median(large);
  std::printf("import of 5,000: %.1f ms, of 20,000: %.1f ms (file %.1f MB)\n", s, l,
              static_cast<double>(large_bytes) / 1e6);
  quarn::bench::Verdicts v;
  v.at_most("20,000 against 5,000", l / s, 4.5);
  v.at_most("growth against the 20,000 file",
            static_cast<double>(grown_kb) * 1024.0 / static_cast<double>(large_bytes), 10.0);
  return v.status();
}
