// Resident memory of the saved-queries library over 200,000 queries (a file
// of about 135 MB), as the kernel counts it (VmRSS, VmHWM): the library
// opened as the program opens it (read on a thread of its own, then indexed
// for the panel), then one query saved and twelve runs of a saved query
// recorded, each through the queue the program uses (a thread of the
// runtime) and each followed by the panel's new index. Goals: resident
// memory after the save and the runs at most 1.5 times that of the library
// just opened; the runs leave the library file as it was (its stamp), their
// counts read back from the file; the save's peak (VmHWM reset before it)
// over the opened library at most 1.25 times what the document itself holds
// (one working copy, and the pieces of text on their way to the file).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/platform/platform.h"
#include "core/records/saved_query.h"
#include "core/saved.h"
#include "core/store.h"
#include "peak_memory.h"
#include "verdict.h"

using namespace quarn;
namespace fs = std::filesystem;

namespace {

constexpr int kQueries = 200000;
constexpr int kRuns = 12;

double mb(long kb) { return static_cast<double>(kb) * 1024.0 / 1e6; }

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The panel's index of the current revision, made as the panel makes it.
void index_now(core::SavedStore& store) {
  auto index = core::saved_index(store);
  (void)index;
}

}  // namespace

int main() {
  const fs::path dir =
      fs::temp_directory_path() / ("quarn-bench-saved-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "saved_queries.json";
  std::string first_id;
  {
    core::SavedFile queries;
    queries.version = 1;
    for (int i = 0; i < kQueries; ++i) {
      queries.queries.push_back(core::new_saved_query_record(
          "Query " + std::to_string(i),
          "SELECT o.id, o.customer_id, o.total, o.created_at FROM orders o WHERE o.id = " +
              std::to_string(i) + " AND o.status <> 'void' ORDER BY o.created_at DESC LIMIT 100",
          "Folder " + std::to_string(i % 100)));
      queries.queries.back().description = "Orders of one customer, newest first";
      queries.queries.back().tags = {"orders", "report"};
    }
    first_id = queries.queries[kQueries / 2].id;
    if (auto s = core::write_file_atomic(file, core::saved_library_to_json(queries)); !s) {
      std::fprintf(stderr, "%s\n", s.error().c_str());
      return 1;
    }
  }
  core::platform::release_free_memory();
  const double file_mb = static_cast<double>(fs::file_size(file)) / 1e6;
  const long bare_kb = bench::resident_kb();
  std::printf("library file %.1f MB, process before it %.0f MB\n", file_mb, mb(bare_kb));

  auto store = core::load_saved_file_in_background(file);
  while (!store->loaded.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // What the document itself holds: the copy a write may add.
  const long document_kb = bench::resident_kb() - bare_kb;
  std::printf("the document: %.0f MB\n", mb(document_kb));
  index_now(*store);
  const long opened_kb = bench::resident_kb();
  std::printf("opened: %.0f MB resident\n", mb(opened_kb));

  reset_peak();
  const auto t0 = std::chrono::steady_clock::now();
  auto saved = core::saved_change_in_order(store, [](core::SavedStore& s) {
    auto q = core::new_saved_query_record("Monthly report", "SELECT 1", "");
    return static_cast<bool>(core::saved_add_query(s, std::move(q)));
  });
  const bool save_ok = saved.get();
  const double save_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const long save_peak_kb = bench::peak_kb();
  index_now(*store);
  const long after_save_kb = bench::resident_kb();
  std::printf("after the save (%.0f ms): %.0f MB resident, peak while saving %.0f MB\n", save_ms,
              mb(after_save_kb), mb(save_peak_kb));

  const auto stamp = core::platform::file_stamp(file);
  double runs_ms = 0;
  bool runs_ok = true;
  for (int i = 0; i < kRuns; ++i) {
    const auto r0 = std::chrono::steady_clock::now();
    auto run = core::saved_change_in_order(store, [id = first_id](core::SavedStore& s) {
      return static_cast<bool>(core::saved_record_run(s, id));
    });
    runs_ok = run.get() && runs_ok;
    runs_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r0).count();
    index_now(*store);
    std::printf("run %d: %.0f MB resident\n", i + 1, mb(bench::resident_kb()));
  }
  const long after_runs_kb = bench::resident_kb();
  const long peak_runs_kb = bench::peak_kb();
  const bool file_kept = core::platform::file_stamp(file) == stamp;
  // A fresh read of the file, as the next start makes it, has every run.
  uint64_t read_back = 0;
  {
    auto again = core::load_saved_file(file);
    if (auto q = core::saved_query_by_id(*again, first_id)) read_back = q->run_count;
  }
  std::printf("%d runs: %.1f ms each, %.0f MB resident, peak %.0f MB; read back %llu runs\n", kRuns,
              runs_ms / kRuns, mb(after_runs_kb), mb(peak_runs_kb),
              static_cast<unsigned long long>(read_back));
  std::error_code ec;
  fs::remove_all(dir, ec);

  bench::Verdicts goals;
  if (!save_ok || !runs_ok) {
    std::fprintf(stderr, "the save or a run failed\n");
    return 1;
  }
  goals.at_most("resident after one save and twelve runs / library just opened",
                static_cast<double>(after_runs_kb) / static_cast<double>(opened_kb), 1.5);
  goals.at_most("peak while saving over the opened library / the document in memory",
                static_cast<double>(save_peak_kb - opened_kb) / static_cast<double>(document_kb),
                1.25);
  goals.at_least("runs that left the library file as it was (1 = all)", file_kept ? 1.0 : 0.0, 1.0);
  goals.at_least("runs read back from the file / runs recorded",
                 static_cast<double>(read_back) / kRuns, 1.0);
  return goals.status();
}
