// Appending and reading 1,000,000 rows of 10 columns through the columnar
// Outcome, with the memory it holds against the raw bytes of the cells.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/result.h"

using namespace quarn::core;

namespace {

constexpr uint64_t kRows = 1'000'000;
constexpr size_t kColumns = 10;
constexpr size_t kPoolRows = 8192;

// A table of the usual shape: ids, names, e-mail addresses, time stamps,
// amounts, a status, a score, a flag, a UUID and a free-text note that is
// NULL in one row of ten.
struct Pool {
  std::vector<std::optional<std::string>> cells;  // kPoolRows x kColumns
  Pool() {
    std::mt19937_64 rng(42);
    auto pick = [&](std::initializer_list<const char*> words) {
      return std::string(*(words.begin() + rng() % words.size()));
    };
    const char* hex = "0123456789abcdef";
    for (size_t r = 0; r < kPoolRows; ++r) {
      cells.push_back(std::to_string(100000 + rng() % 900000));
      std::string name = pick({"Ada", "Grace", "Alan", "Edsger", "Barbara", "Donald", "Niklaus"}) +
                         " " +
                         pick({"Lovelace", "Hopper", "Turing", "Dijkstra", "Liskov", "Knuth"});
      cells.push_back(name);
      cells.push_back("user" + std::to_string(rng() % 100000) + "@example.com");
      char ts[32];
      std::snprintf(ts, sizeof ts, "2024-%02d-%02d %02d:%02d:%02d", int(1 + rng() % 12),
                    int(1 + rng() % 28), int(rng() % 24), int(rng() % 60), int(rng() % 60));
      cells.push_back(std::string(ts));
      cells.push_back(std::to_string(rng() % 100000) + "." + std::to_string(10 + rng() % 90));
      cells.push_back(pick({"active", "pending", "closed", "archived"}));
      cells.push_back(std::to_string(static_cast<double>(rng() % 1000000) / 997.0));
      cells.push_back(rng() % 2 ? "1" : "0");
      std::string uuid;
      for (int i = 0; i < 36; ++i)
        uuid.push_back((i == 8 || i == 13 || i == 18 || i == 23) ? '-' : hex[rng() % 16]);
      cells.push_back(uuid);
      if (r % 10 == 0) {
        cells.push_back(std::nullopt);
      } else {
        cells.push_back("note " + std::string(10 + rng() % 60, 'n'));
      }
    }
  }
};

const Pool& pool() {
  static const Pool p;
  return p;
}

std::vector<ResultColumn> columns() {
  std::vector<ResultColumn> cols;
  for (size_t c = 0; c < kColumns; ++c) {
    ResultColumn col;
    col.name = std::string("c").append(std::to_string(c));
    cols.push_back(col);
  }
  return cols;
}

// Fills an outcome as a driver does: row by row through the batcher.
OutcomePtr fill(uint64_t* raw_bytes) {
  const Pool& p = pool();
  auto o = new_outcome_with_columns("select * from t", columns());
  uint64_t raw = 0;
  {
    RowBatcher batcher(o);
    for (uint64_t r = 0; r < kRows; ++r) {
      const auto* row = &p.cells[(r % kPoolRows) * kColumns];
      for (size_t c = 0; c < kColumns; ++c) {
        if (row[c]) {
          batcher.cell(*row[c]);
          raw += row[c]->size();
        } else {
          batcher.null_cell();
        }
      }
      batcher.end_row();
    }
    batcher.flush();
  }
  outcome_end(*o, OutcomeState::Done);
  if (raw_bytes) *raw_bytes = raw;
  return o;
}

void BM_OutcomeAppend(benchmark::State& state) {
  pool();
  uint64_t raw = 0, held = 0, layout = 0;
  for (auto _ : state) {
    auto o = fill(&raw);
    held = outcome_held_bytes(*o);
    OutcomeReadLock lock(*o);
    layout = 0;
    for (const auto& s : lock.stores())
      layout += s.data.size() + 8 * s.ends.size() + 8 * s.nulls.size();
    state.PauseTiming();
    o.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["held_MB"] = static_cast<double>(held) / 1e6;
  state.counters["raw_cell_MB"] = static_cast<double>(raw) / 1e6;
  // Held against the cell texts alone, and against the texts plus the fixed
  // 8-byte end offset per cell and the NULL words that the layout needs.
  state.counters["held_vs_raw"] = static_cast<double>(held) / static_cast<double>(raw);
  state.counters["held_vs_layout"] = static_cast<double>(held) / static_cast<double>(layout);
}
BENCHMARK(BM_OutcomeAppend)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OutcomeRead(benchmark::State& state) {
  auto o = fill(nullptr);
  uint64_t bytes = 0;
  for (auto _ : state) {
    OutcomeReadLock lock(*o);
    const auto& stores = lock.stores();
    for (uint64_t r = 0; r < lock.rows(); ++r) {
      for (size_t c = 0; c < kColumns; ++c) {
        if (auto t = batch_cell_text(stores, r, c)) bytes += t->view().size();
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OutcomeRead)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
