// Splitting (and classifying) large scripts: the splitter must stay linear in
// the length of the text, so the 100 MB runs should take about ten times as
// long as the 10 MB ones (the target is at most twelve), and the ranges it
// returns must peak at no more than 1.3 times the script's size
// ("peak_per_script_byte"). The copying form (script_statements, every text
// copied) runs beside it as the baseline. Each split starts with its script
// out of the caches, whatever its size.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "core/records/connection.h"
#include "core/sql/classify.h"
#include "core/sql/split.h"
#include "gbench_verdict.h"

// Every allocation of the program is counted, so a split's peak is the most
// it held at once beyond what was held before it started.
namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t live = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}
void uncounted(void* p) {
  if (p == nullptr) return;
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

using quarn::core::Driver;

// The most the call held at once, in bytes beyond what was live before it.
template <class F>
std::size_t peak_of(F&& f) {
  const std::size_t before = g_live.load();
  g_peak.store(before);
  f();
  return g_peak.load() - before;
}

constexpr std::size_t kMB = 1024 * 1024;

// A dump-like script: comments, multi-row inserts with ';' inside strings,
// statements that end at blank lines or at unindented statement lines, and a
// block per dialect (a DELIMITER routine, a GO batch, a dollar-quoted body).
std::string generate(std::size_t bytes, Driver d) {
  std::string s;
  s.reserve(bytes + 4096);
  for (long n = 0; s.size() < bytes; ++n) {
    const std::string k = std::to_string(n);
    s += "-- chunk " + k + "; not a statement\n";
    s += "INSERT INTO orders (id, note, total) VALUES (" + k + ", 'a;b', 1.5), (" + k +
         ", 'it''s -- fine', 2);\n";
    s += "SELECT o.id, o.total\n  FROM orders o\n  WHERE o.id = " + k +
         " /* ; */ AND o.note <> ';'\n\n";
    s += "UPDATE orders SET total = total + 1 WHERE id = " + k + "\n";
    s += "DELETE FROM orders WHERE id < 0;\n";
    s += "select a,\n  b\nfrom t\nwhere x = " + k + " union all\nselect 1, 2\n";
    if (n % 16 == 0) {
      switch (d) {
        case Driver::MySQL:
          s += "DELIMITER $$\nCREATE PROCEDURE p" + k +
               "()\nBEGIN\n  SELECT 1;\n\n  SELECT 2;\nEND$$\nDELIMITER ;\n";
          break;
        case Driver::SqlServer:
          s += "CREATE PROCEDURE p" + k +
               " AS\nBEGIN\n  SELECT 1;\n\n  SELECT 2;\nEND\nGO 2\nBEGIN TRAN;\nCOMMIT;\n";
          break;
        case Driver::Postgres:
          s += "CREATE FUNCTION f" + k +
               "() RETURNS int AS $$\nBEGIN\n  RETURN 1;\nEND;\n$$ LANGUAGE plpgsql;\nSELECT "
               "CASE WHEN x::int > 0 THEN 1 END FROM t;\n";
          break;
      }
    }
  }
  return s;
}

// One long statement of many lines and no delimiter at all.
std::string generate_without_semicolons(std::size_t bytes) {
  std::string s = "insert into totals\n";
  s.reserve(bytes + 256);
  for (long n = 0; s.size() < bytes; ++n) {
    s += "select " + std::to_string(n) + " as id, 'x' as note from t union all\n-- next\n";
  }
  s += "select 0, 'y' from t";
  return s;
}

// Short statements, one a line: the most statements per byte.
std::string generate_short(std::size_t bytes) {
  std::string s;
  s.reserve(bytes + 64);
  for (long n = 0; s.size() < bytes; ++n) s += "SELECT " + std::to_string(n % 100000) + ";\n";
  return s;
}

const std::string& script(std::size_t mb, Driver d) {
  static std::string cache[3][2];
  std::string& slot = cache[static_cast<int>(d)][mb == 10 ? 0 : 1];
  if (slot.empty()) slot = generate(mb * kMB, d);
  return slot;
}

const std::string& short_script(std::size_t mb) {
  static std::string cache[2];
  std::string& slot = cache[mb == 10 ? 0 : 1];
  if (slot.empty()) slot = generate_short(mb * kMB);
  return slot;
}

// Splits the script each iteration, as ranges or as copied texts, and
// reports the statements and the largest peak per byte of script.
// Reads a buffer larger than the last-level cache, so that the next split
// starts with none of its script or ranges cached: a 10 MB script and its
// ranges would otherwise stay in a 32 MB cache from one split to the next,
// which a 100 MB one can't, and the ratio of the two would tell the cache's
// size rather than how the splitter's work grows.
void evict_caches() {
  static std::vector<char> other(std::size_t{128} << 20, 1);
  static std::size_t round = 0;
  std::size_t sum = ++round;
  for (std::size_t i = 0; i < other.size(); i += 64) {
    other[i] = static_cast<char>(other[i] + 1);
    sum += static_cast<unsigned char>(other[i]);
  }
  benchmark::DoNotOptimize(sum);
}

template <bool copies>
void split_with_peak(benchmark::State& state, const std::string& s, Driver d) {
  std::size_t statements = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    evict_caches();
    state.ResumeTiming();
    peak = std::max(peak, peak_of([&] {
                      if constexpr (copies) {
                        const auto st = quarn::core::sql::script_statements(s, d);
                        statements = st.size();
                        benchmark::DoNotOptimize(st.data());
                      } else {
                        const auto st = quarn::core::sql::statement_ranges(s, d);
                        statements = st.size();
                        benchmark::DoNotOptimize(st.size());
                      }
                    }));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
  state.counters["statements"] = static_cast<double>(statements);
  state.counters["peak_per_script_byte"] =
      static_cast<double>(peak) / static_cast<double>(s.size());
}

void BM_Split(benchmark::State& state, Driver d) {
  split_with_peak<false>(state, script(static_cast<std::size_t>(state.range(0)), d), d);
}

void BM_SplitCopies(benchmark::State& state, Driver d) {
  split_with_peak<true>(state, script(static_cast<std::size_t>(state.range(0)), d), d);
}

void BM_SplitShort(benchmark::State& state, Driver d) {
  split_with_peak<false>(state, short_script(static_cast<std::size_t>(state.range(0))), d);
}

void BM_SplitShortCopies(benchmark::State& state, Driver d) {
  split_with_peak<true>(state, short_script(static_cast<std::size_t>(state.range(0))), d);
}

void BM_SplitAndClassify(benchmark::State& state, Driver d) {
  const std::string& s = script(static_cast<std::size_t>(state.range(0)), d);
  for (auto _ : state) {
    std::size_t writes = 0;
    for (const auto& st : quarn::core::sql::script_statements(s, d)) {
      const auto c = quarn::core::sql::classify_statement_risk(st.sql, d);
      writes += c.category == quarn::core::sql::StatementCategory::Write;
    }
    benchmark::DoNotOptimize(writes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

void BM_SplitWithoutSemicolons(benchmark::State& state, Driver d) {
  static std::string cache[2];
  std::string& s = cache[state.range(0) == 10 ? 0 : 1];
  if (s.empty()) s = generate_without_semicolons(static_cast<std::size_t>(state.range(0)) * kMB);
  for (auto _ : state) {
    const auto st = quarn::core::sql::script_statements(s, d);
    benchmark::DoNotOptimize(st.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

}  // namespace

// Each case runs several times and the goals take the medians; every ranges
// case has its copying baseline right after it in the same run.
#define QUARN_SPLIT_CASES(fn, dialect, d)                                                    \
  BENCHMARK_CAPTURE(fn, dialect, d)->Arg(10)->Repetitions(5)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(fn, dialect, d)->Arg(100)->Repetitions(3)->Unit(benchmark::kMillisecond)

QUARN_SPLIT_CASES(BM_Split, mysql, Driver::MySQL);
QUARN_SPLIT_CASES(BM_SplitCopies, mysql, Driver::MySQL);
QUARN_SPLIT_CASES(BM_Split, mssql, Driver::SqlServer);
QUARN_SPLIT_CASES(BM_SplitCopies, mssql, Driver::SqlServer);
QUARN_SPLIT_CASES(BM_Split, postgres, Driver::Postgres);
QUARN_SPLIT_CASES(BM_SplitCopies, postgres, Driver::Postgres);
QUARN_SPLIT_CASES(BM_SplitShort, mysql, Driver::MySQL);
QUARN_SPLIT_CASES(BM_SplitShortCopies, mysql, Driver::MySQL);
QUARN_SPLIT_CASES(BM_SplitShort, postgres, Driver::Postgres);
QUARN_SPLIT_CASES(BM_SplitShortCopies, postgres, Driver::Postgres);
QUARN_SPLIT_CASES(BM_SplitAndClassify, mysql, Driver::MySQL);
QUARN_SPLIT_CASES(BM_SplitAndClassify, postgres, Driver::Postgres);
QUARN_SPLIT_CASES(BM_SplitWithoutSemicolons, mysql, Driver::MySQL);
QUARN_SPLIT_CASES(BM_SplitWithoutSemicolons, mssql, Driver::SqlServer);
QUARN_SPLIT_CASES(BM_SplitWithoutSemicolons, postgres, Driver::Postgres);

int main(int argc, char** argv) {
  const auto runs = quarn::bench::run_benchmarks(argc, argv);
  if (runs.empty()) return 1;
  // Per case ("BM_Split/mysql") and size (10 or 100 MB): the times of its
  // repetitions, and the peak of its ranges.
  std::map<std::string, std::map<int, std::vector<double>>> times;
  std::map<std::string, double> peaks;
  for (const auto& r : runs) {
    if (r.aggregate) continue;
    const std::string& name = r.name;
    const auto slash = name.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string family = name.substr(0, slash);
    times[family][std::atoi(name.c_str() + slash + 1)].push_back(r.real_ms);
    if (auto p = r.counters.find("peak_per_script_byte");
        p != r.counters.end() && family.find("Copies") == std::string::npos) {
      peaks[family] = std::max(peaks[family], p->second);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  quarn::bench::Verdicts goals;
  for (const auto& [family, sizes] : times) {
    if (family.find("Copies") != std::string::npos) continue;  // the baseline
    const auto small = sizes.find(10), large = sizes.find(100);
    if (small == sizes.end() || large == sizes.end()) continue;
    goals.at_most(family + ": 100 MB / 10 MB", median(large->second) / median(small->second), 12);
  }
  for (const auto& [family, peak] : peaks) {
    goals.at_most(family + ": peak per script byte", peak, 1.3, "");
  }
  return goals.status();
}
