// Costs of handing work to the database runtime: one round trip through a
// worker or the blocking pool, and a burst of small tasks.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/runtime.h"

using quarn::core::db_runtime;
using quarn::core::Task;

static void BM_SpawnWorkerRoundTrip(benchmark::State& state) {
  auto& rt = db_runtime();
  for (auto _ : state) benchmark::DoNotOptimize(rt.spawn([] { return 1; }).get());
}
BENCHMARK(BM_SpawnWorkerRoundTrip);

static void BM_SpawnBlockingRoundTrip(benchmark::State& state) {
  auto& rt = db_runtime();
  for (auto _ : state) benchmark::DoNotOptimize(rt.spawn_blocking([] { return 1; }).get());
}
BENCHMARK(BM_SpawnBlockingRoundTrip);

static void BM_SpawnBurst(benchmark::State& state) {
  auto& rt = db_runtime();
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<Task<std::size_t>> tasks;
  tasks.reserve(n);
  for (auto _ : state) {
    tasks.clear();
    for (std::size_t i = 0; i < n; ++i) tasks.push_back(rt.spawn([i] { return i; }));
    for (auto& t : tasks) benchmark::DoNotOptimize(t.get());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_SpawnBurst)->Arg(1000);

BENCHMARK_MAIN();
