// Runs the registered benchmarks as BENCHMARK_MAIN does and keeps what each
// reported, so that the goals can be judged after the table is printed.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "verdict.h"

namespace quarn::bench {

struct RunFigures {
  std::string name;    // with its arguments, without "/min_time:1.000" and the like
  double real_ms = 0;  // per iteration
  std::map<std::string, double> counters;
  bool aggregate = false;  // a mean, median or deviation of repetitions
  std::string aggregate_name;
};

// "BM_Split/mysql/100/repeats:3" -> "BM_Split/mysql/100".
inline std::string plain_name(const std::string& name) {
  std::string out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part.find(':') == std::string::npos) out += (out.empty() ? "" : "/") + part;
    start = end + 1;
  }
  return out;
}

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      RunFigures f;
      f.name = plain_name(r.benchmark_name());
      f.real_ms = r.GetAdjustedRealTime() *
                  benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                  benchmark::GetTimeUnitMultiplier(r.time_unit);
      for (const auto& [k, c] : r.counters) f.counters[k] = c.value;
      f.aggregate = r.run_type == Run::RT_Aggregate;
      f.aggregate_name = r.aggregate_name;
      collected.push_back(std::move(f));
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::vector<RunFigures> collected;
};

// The figures of every run; empty when the arguments were not understood.
inline std::vector<RunFigures> run_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return {};
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return std::move(reporter.collected);
}

}  // namespace quarn::bench
