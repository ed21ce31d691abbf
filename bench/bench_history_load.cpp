// The query history is read when it is first needed (the first statement,
// the library panel): a history of 1,000,000 lines, about 200 MB, must load
// in about the time of one that holds only the 5,000 lines kept, since only
// those are read. Goal: at most 1.5 times. Both files end in the same 5,000
// lines; their loads are alternated, the figure is the ratio of medians.
// Argument: loads per file (11).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/history.h"
#include "verdict.h"

namespace fs = std::filesystem;
using namespace quarn;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string line_of(size_t i) {
  core::HistoryEntry e;
  e.at = "2026-12-30 10:00:00";
  e.connection_id = "7f3c2a10-5b4e-4d2a-9c61-0e8f5a1b2c3d";
  e.connection = "Production";
  e.database = "shop";
  e.sql =
      "INSERT INTO bench_rows VALUES (" + std::to_string(i) + ", 'row " + std::to_string(i) + "')";
  e.origin = "editor";
  e.ms = 0.125;
  e.affected = 1;
  return core::history_line(e);
}

void write_history(const fs::path& path, size_t lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string chunk;
  for (size_t i = 0; i < lines; ++i) {
    chunk += line_of(i);
    if (chunk.size() > (1u << 20)) {
      out << chunk;
      chunk.clear();
    }
  }
  out << chunk;
}

double load_ms(const fs::path& path, size_t& kept) {
  const auto t0 = std::chrono::steady_clock::now();
  auto store = core::load_history_file(path);
  const auto t1 = std::chrono::steady_clock::now();
  kept = core::history_entries(*store).size();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  const fs::path folder =
      fs::temp_directory_path() / ("quarn-bench-history-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path small = folder / "small.jsonl";
  const fs::path large = folder / "large.jsonl";
  write_history(small, core::kHistoryKept);
  write_history(large, 1000000);
  std::printf("history of %zu lines: %.1f MB; of %zu lines: %.1f MB\n", core::kHistoryKept,
              static_cast<double>(fs::file_size(small)) / 1e6, size_t{1000000},
              static_cast<double>(fs::file_size(large)) / 1e6);
  std::vector<double> s, l;
  size_t kept_small = 0, kept_large = 0;
  for (int i = 0; i < runs; ++i) {
    s.push_back(load_ms(small, kept_small));
    l.push_back(load_ms(large, kept_large));
  }
  fs::remove_all(folder);
  if (kept_small != core::kHistoryKept || kept_large != core::kHistoryKept) {
    std::fprintf(stderr, "the loads kept %zu and %zu entries, not %zu\n", kept_small, kept_large,
                 core::kHistoryKept);
    return 1;
  }
  std::printf("load: %.2f ms the kept lines alone, %.2f ms the large history\n", median(s),
              median(l));
  bench::Verdicts goals;
  goals.at_most("history of 1,000,000 lines loads within 1.5x one of the 5,000 kept",
                median(l) / median(s), 1.5);
  return goals.status();
}
