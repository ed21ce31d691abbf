// complete_sql at the end of a 2,000-line script over a catalog of 5,000
// tables of 20 columns each, one benchmark per kind of place the caret can
// stand in. The editor asks at every keystroke, so the goal is a median of
// under 5 ms per call ("median_ms"); the catalog size is recorded beside it.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/complete/engine.h"
#include "core/complete/schema.h"
#include "gbench_verdict.h"

namespace {

using namespace quarn::core::complete;
using quarn::core::Driver;

constexpr int kTables = 5000;
constexpr int kColumns = 20;
constexpr int kLines = 2000;

std::string table_name(int i) { return "item_" + std::to_string(i); }

// Every table has an id, a declared key to the next table, a column named
// after the table before it (a reference found by name) and plain columns.
SchemaModelPtr catalog() {
  auto m = std::make_shared<SchemaModel>();
  m->database = "shop";
  m->tables.reserve(kTables);
  for (int i = 0; i < kTables; ++i) {
    const std::string t = table_name(i);
    m->tables.push_back(t);
    auto& cols = m->columns[t];
    cols.push_back({"id", "int", "PRI"});
    cols.push_back({"next_id", "int", "MUL"});
    cols.push_back({table_name((i + kTables - 1) % kTables) + "_id", "int", ""});
    for (int c = 3; c < kColumns; ++c) {
      cols.push_back({(c % 2 ? "user_value_" : "status_") + std::to_string(c), "varchar(40)", ""});
    }
    m->foreign_keys.push_back(SchemaForeignKey{
        "fk_" + t, t, {"next_id"}, "shop", table_name((i + 1) % kTables), {"id"}, "", ""});
  }
  index_schema_names(*m);  // as schema_model_from does for the editor's catalog
  return m;
}

// 1,999 lines of statements with strings and comments, then `last`.
std::string script(const std::string& last) {
  std::string s;
  for (int i = 0; i < kLines - 1; ++i) {
    switch ((i + 1) % 4) {  // the last line closes its comment
      case 0:
        s += "SELECT a.id, a.status_4 FROM " + table_name(i) + " a WHERE a.status_4 = 'it''s';\n";
        break;
      case 1:
        s += "UPDATE " + table_name(i) + " SET status_4 = \"x\" -- a note\n";
        break;
      case 2:
        s += "  WHERE id = " + std::to_string(i) + "; /* a block\n";
        break;
      default:
        s += "   comment */ INSERT INTO " + table_name(i) + " (id) VALUES (" + std::to_string(i) +
             ");\n";
        break;
    }
  }
  return s + last;
}

const SchemaModelPtr& catalog_once() {
  static const SchemaModelPtr m = catalog();
  return m;
}

void run(benchmark::State& state, const std::string& last) {
  const SchemaModelPtr& m = catalog_once();
  const std::string text = script(last);
  const std::vector<std::string> databases = {"shop", "test", "archive"};
  CompletionDialectScope scope(Driver::MySQL);
  std::vector<double> ms;
  size_t offers = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    CompletionResult r = complete_sql(text, text.size(), m, databases);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(r);
    offers = r.candidates.size();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
  state.counters["tables"] = kTables;
  state.counters["columns"] = kTables * kColumns;
  state.counters["script_lines"] = kLines;
  state.counters["script_bytes"] = static_cast<double>(text.size());
  state.counters["offers"] = static_cast<double>(offers);
}

// What a new catalog snapshot costs once, off the keystroke path: the name
// index of 5,000 tables of 20 columns.
void BM_IndexCatalog(benchmark::State& state) {
  SchemaModel copy = *catalog_once();
  for (auto _ : state) {
    index_schema_names(copy);
    benchmark::DoNotOptimize(copy.index);
  }
  state.counters["tables"] = kTables;
  state.counters["columns"] = kTables * kColumns;
}

void BM_TablePosition(benchmark::State& s) { run(s, "SELECT * FROM "); }
void BM_TypedTable(benchmark::State& s) { run(s, "SELECT * FROM item_12"); }
void BM_JoinSnippets(benchmark::State& s) { run(s, "SELECT * FROM item_42 a JOIN "); }
void BM_TypingJoin(benchmark::State& s) { run(s, "SELECT * FROM item_42 a jo"); }
void BM_OnConditions(benchmark::State& s) { run(s, "SELECT * FROM item_41 a JOIN item_42 b ON "); }
void BM_ColumnsAfterQualifier(benchmark::State& s) { run(s, "SELECT * FROM item_42 a WHERE a."); }
void BM_ColumnsInScope(benchmark::State& s) { run(s, "SELECT * FROM item_42 a WHERE "); }
void BM_WholeCatalogColumns(benchmark::State& s) { run(s, "SELECT us"); }

BENCHMARK(BM_IndexCatalog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TablePosition)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TypedTable)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_JoinSnippets)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TypingJoin)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OnConditions)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ColumnsAfterQualifier)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ColumnsInScope)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WholeCatalogColumns)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  const auto runs = quarn::bench::run_benchmarks(argc, argv);
  if (runs.empty()) return 1;
  quarn::bench::Verdicts goals;
  for (const auto& r : runs) {
    if (auto m = r.counters.find("median_ms"); m != r.counters.end()) {
      goals.under(r.name + ": median per call", m->second, 5);
    }
  }
  return goals.status();
}
