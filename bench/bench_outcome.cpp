// Appending and reading 1,000,000 rows of 10 columns of short cells: the
// column store against the layout it replaced (8-byte end per cell, buffers
// grown by half), alternated in one run, five rounds each, with the memory
// each holds against the bytes of the cells; then the same rows through the
// Outcome as a driver fills it. Target: held / cell bytes at most 1.3, and
// appends and reads no slower than the old layout.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

using namespace quarn::core;
namespace json = quarn::core::json;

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

// The layout before chunks, as it was: all texts of a column in one buffer,
// an 8-byte end per row, a NULL word per 64 rows, every buffer grown by half.
struct OldColumnStore {
  std::vector<char> data;
  std::vector<uint64_t> ends;
  std::vector<uint64_t> nulls;

  template <class V>
  static void grow_for(V& v, size_t extra) {
    size_t need = v.size() + extra;
    if (need <= v.capacity()) return;
    size_t cap = v.capacity();
    v.reserve(std::max(need, cap < 64 ? 64 : cap + cap / 2));
  }
  void push(std::string_view b) {
    if (ends.size() % 64 == 0) {
      grow_for(nulls, 1);
      nulls.push_back(0);
    }
    if (!b.empty()) {
      grow_for(data, b.size());
      data.insert(data.end(), b.begin(), b.end());
    }
    grow_for(ends, 1);
    ends.push_back(data.size());
  }
  void push_null() {
    uint64_t r = ends.size();
    if (r % 64 == 0) {
      grow_for(nulls, 1);
      nulls.push_back(0);
    }
    nulls[r / 64] |= uint64_t{1} << (r % 64);
    grow_for(ends, 1);
    ends.push_back(data.size());
  }
  std::optional<std::string_view> cell(uint64_t row) const {
    if (row >= ends.size() || ((nulls[row / 64] >> (row % 64)) & 1u) != 0) return std::nullopt;
    uint64_t start = row == 0 ? 0 : ends[row - 1];
    return std::string_view(data.data() + start, ends[row] - start);
  }
  uint64_t held_bytes() const {
    return data.capacity() + 8 * ends.capacity() + 8 * nulls.capacity();
  }
};

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

uint64_t g_sink = 0;

struct Figures {
  std::vector<double> append_s, read_s;
  uint64_t held = 0, raw = 0;
};

// Fills one store per column row by row, as append_outcome_rows does.
template <class Store>
std::vector<Store> fill_round(Figures& f) {
  const Pool& p = pool();
  std::vector<Store> stores(kColumns);
  uint64_t raw = 0;
  auto t = std::chrono::steady_clock::now();
  for (uint64_t r = 0; r < kRows; ++r) {
    const auto* row = &p.cells[(r % kPoolRows) * kColumns];
    for (size_t c = 0; c < kColumns; ++c) {
      if (row[c]) {
        stores[c].push(*row[c]);
        raw += row[c]->size();
      } else {
        stores[c].push_null();
      }
    }
  }
  f.append_s.push_back(seconds_since(t));
  f.held = 0;
  for (const auto& s : stores) f.held += s.held_bytes();
  f.raw = raw;
  return stores;
}

// Reads every cell row by row, as the grid and the exports do.
template <class Store>
void read_round(const std::vector<Store>& stores, Figures& f) {
  auto t = std::chrono::steady_clock::now();
  uint64_t bytes = 0;
  for (uint64_t r = 0; r < kRows; ++r) {
    for (size_t c = 0; c < kColumns; ++c) {
      if (auto cell = stores[c].cell(r)) bytes += json::valid_utf8(*cell) ? cell->size() : 0;
    }
  }
  f.read_s.push_back(seconds_since(t));
  g_sink += bytes;
}

// The driver's road: cells through the batcher into an Outcome.
void outcome_round(double& seconds, uint64_t& held) {
  const Pool& p = pool();
  std::vector<ResultColumn> cols(kColumns);
  for (size_t c = 0; c < kColumns; ++c) cols[c].name = "c" + std::to_string(c);
  auto t = std::chrono::steady_clock::now();
  auto o = new_outcome_with_columns("select * from t", std::move(cols));
  {
    RowBatcher batcher(o);
    for (uint64_t r = 0; r < kRows; ++r) {
      const auto* row = &p.cells[(r % kPoolRows) * kColumns];
      for (size_t c = 0; c < kColumns; ++c) batcher.optional_cell(row[c]);
      batcher.end_row();
    }
    batcher.flush();
  }
  outcome_end(*o, OutcomeState::Done);
  seconds = seconds_since(t);
  held = outcome_held_bytes(*o);
}

void print_line(const char* name, const Figures& f) {
  std::printf(
      "%-14s append %7.1f ms  read %7.1f ms  held %7.1f MB  cells %7.1f MB  held/cells %.3f\n",
      name, median(f.append_s) * 1e3, median(f.read_s) * 1e3, f.held / 1e6, f.raw / 1e6,
      static_cast<double>(f.held) / static_cast<double>(f.raw));
}

}  // namespace

int main() {
  constexpr int kRounds = 5;
  constexpr int kReadRounds = 11;
  pool();
  Figures before, after;
  // Alternated, each starting first in turn, so neither always runs on a
  // warmer heap.
  for (int i = 0; i < kRounds; ++i) {
    if (i % 2 == 0) {
      fill_round<OldColumnStore>(before);
      fill_round<ColumnStore>(after);
    } else {
      fill_round<ColumnStore>(after);
      fill_round<OldColumnStore>(before);
    }
  }
  {
    auto old_stores = fill_round<OldColumnStore>(before);
    auto new_stores = fill_round<ColumnStore>(after);
    for (int i = 0; i < kReadRounds; ++i) {
      read_round(old_stores, before);
      read_round(new_stores, after);
    }
  }
  std::printf("%llu rows x %zu columns, medians of %d appends and %d reads each, alternated\n",
              static_cast<unsigned long long>(kRows), kColumns, kRounds + 1, kReadRounds);
  print_line("before (8-byte)", before);
  print_line("column store", after);
  std::printf("column store / before: append %.2f, read %.2f, held %.2f\n",
              median(after.append_s) / median(before.append_s),
              median(after.read_s) / median(before.read_s),
              static_cast<double>(after.held) / static_cast<double>(before.held));
  std::vector<double> outcome_s;
  uint64_t held = 0;
  for (int i = 0; i < kRounds; ++i) {
    double s = 0;
    outcome_round(s, held);
    outcome_s.push_back(s);
  }
  std::printf("Outcome through the batcher: %.1f ms, held %.1f MB, held/cells %.3f\n",
              median(outcome_s) * 1e3, held / 1e6,
              static_cast<double>(held) / static_cast<double>(after.raw));
  return g_sink == 0 ? 1 : 0;
}
