// Splitting (and classifying) large scripts: the splitter must stay linear in
// the length of the text, so the 100 MB runs should take about ten times as
// long as the 10 MB ones (the target is at most twelve).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/records/connection.h"
#include "core/sql/classify.h"
#include "core/sql/split.h"

namespace {

using quarn::core::Driver;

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

const std::string& script(std::size_t mb, Driver d) {
  static std::string cache[3][2];
  std::string& slot = cache[static_cast<int>(d)][mb == 10 ? 0 : 1];
  if (slot.empty()) slot = generate(mb * kMB, d);
  return slot;
}

void BM_Split(benchmark::State& state, Driver d) {
  const std::string& s = script(static_cast<std::size_t>(state.range(0)), d);
  std::size_t statements = 0;
  for (auto _ : state) {
    const auto st = quarn::core::sql::script_statements(s, d);
    statements = st.size();
    benchmark::DoNotOptimize(st.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
  state.counters["statements"] = static_cast<double>(statements);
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

BENCHMARK_CAPTURE(BM_Split, mysql, Driver::MySQL)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Split, mssql, Driver::SqlServer)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Split, postgres, Driver::Postgres)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SplitAndClassify, mysql, Driver::MySQL)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SplitAndClassify, postgres, Driver::Postgres)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SplitWithoutSemicolons, mysql, Driver::MySQL)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SplitWithoutSemicolons, mssql, Driver::SqlServer)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SplitWithoutSemicolons, postgres, Driver::Postgres)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
