// Appending and reading 1,000,000 rows of 10 columns of short cells: the
// column store against the layout it replaced (8-byte end per cell, buffers
// grown by half, the readers as they were), alternated in one run, with the
// memory each holds against the bytes of the cells. Every reader of the cells
// is timed: the store's own view, the text readers of a store, a column batch
// and an outcome (under one read lock and a lock per cell), and the search.
// Target: held / cell bytes at most 1.3, appends and reads no slower than the
// old layout (ratios at most 1.00).
//
// `bench_outcome --layout old|new` runs one layout alone (a fill and every
// reader), for timing the two as whole processes side by side.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "verdict.h"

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

std::vector<ResultColumn> bench_columns() {
  std::vector<ResultColumn> cols(kColumns);
  for (size_t c = 0; c < kColumns; ++c) cols[c].name = "c" + std::to_string(c);
  cols[0].kind = ColumnKind::Integer;
  cols[8].kind = ColumnKind::Binary;  // reads through the hex check
  return cols;
}

// ---------------------------------------------------------------------------
// The layout before chunks, as it was: all texts of a column in one buffer,
// an 8-byte end per row, a NULL word per 64 rows, every buffer grown by half;
// its readers out of line, as they were.

struct OldColumnStore {
  std::vector<char> data;
  std::vector<uint64_t> ends;
  std::vector<uint64_t> nulls;
  uint32_t widest = 0;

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
    widest =
        std::max<uint32_t>(widest, static_cast<uint32_t>(std::min<size_t>(b.size(), kWidestCap)));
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
  bool is_null(uint64_t row) const {
    return row >= ends.size() || ((nulls[row / 64] >> (row % 64)) & 1u) != 0;
  }
  std::string_view bytes(uint64_t row) const {
    if (row >= ends.size()) return {};
    uint64_t start = row == 0 ? 0 : ends[row - 1];
    return std::string_view(data.data() + start, ends[row] - start);
  }
  std::optional<std::string_view> cell(uint64_t row) const {
    if (is_null(row)) return std::nullopt;
    return bytes(row);
  }
  uint64_t held_bytes() const {
    return data.capacity() + 8 * ends.capacity() + 8 * nulls.capacity();
  }
};

struct OldOutcome {
  std::vector<ResultColumn> columns;
  mutable std::shared_mutex lock;
  std::vector<OldColumnStore> stores;
  uint64_t rows = 0;
  explicit OldOutcome(std::vector<ResultColumn> cols)
      : columns(std::move(cols)), stores(columns.size()) {}
};

std::string old_hex_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 + bytes.size() * 2);
  out += "0x";
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

char old_fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

[[gnu::noinline]] void old_append_outcome_rows(OldOutcome& o, CellBatch& batch) {
  if (batch.empty()) return;
  size_t ncols = o.columns.size();
  size_t n = batch.column_count() == ncols ? batch.row_count() : 0;
  if (n > 0) {
    std::unique_lock lock(o.lock);
    size_t i = 0;
    for (size_t r = 0; r < n; ++r) {
      for (size_t c = 0; c < ncols; ++c, ++i) {
        auto cell = batch.cell(i);
        if (cell) {
          o.stores[c].push(*cell);
        } else {
          o.stores[c].push_null();
        }
      }
    }
    o.rows += n;
  }
  batch.clear();
}

[[gnu::noinline]] std::optional<CellText> old_batch_cell_text(
    const std::vector<OldColumnStore>& batch, uint64_t row, size_t column) {
  if (column >= batch.size()) return std::nullopt;
  auto c = batch[column].cell(row);
  if (!c) return std::nullopt;
  if (json::valid_utf8(*c)) return CellText(*c);
  return CellText(utf8_lossy(*c));
}

[[gnu::noinline]] std::optional<std::string> old_store_cell_text(const OldColumnStore& store,
                                                                 ColumnKind kind, uint64_t row) {
  auto c = store.cell(row);
  if (!c) return std::nullopt;
  if (json::valid_utf8(*c)) return std::string(*c);
  if (column_kind_is_binary(kind)) return old_hex_text(*c);
  return utf8_lossy(*c);
}

// OutcomeReadLock::cell_text as it was, with the lock held by the caller.
[[gnu::noinline]] std::optional<std::string> old_locked_cell_text(const OldOutcome& o, uint64_t row,
                                                                  size_t column) {
  if (column >= o.stores.size() || column >= o.columns.size() || row >= o.rows) {
    return std::nullopt;
  }
  return old_store_cell_text(o.stores[column], o.columns[column].kind, row);
}

[[gnu::noinline]] std::optional<std::string> old_outcome_cell_text(const OldOutcome& o,
                                                                   uint64_t row, size_t column) {
  std::shared_lock lock(o.lock);
  return old_locked_cell_text(o, row, column);
}

[[gnu::noinline]] std::vector<uint32_t> old_rows_matching(const OldOutcome& o,
                                                          std::string_view needle_in,
                                                          const std::vector<uint32_t>* candidates) {
  std::string needle = unicode_lower(needle_in);
  std::shared_lock lock(o.lock);
  auto matches = [&](uint64_t row) {
    for (const auto& store : o.stores) {
      if (store.is_null(row)) continue;
      std::string_view cell = store.bytes(row);
      if (needle.empty()) return true;
      if (cell.size() < needle.size()) continue;
      auto it = std::search(cell.begin(), cell.end(), needle.begin(), needle.end(),
                            [](char a, char b) { return old_fold_ascii(a) == b; });
      if (it != cell.end()) return true;
    }
    return false;
  };
  std::vector<uint32_t> out;
  if (candidates != nullptr) {
    for (uint32_t r : *candidates) {
      if (r < o.rows && matches(r)) out.push_back(r);
    }
  } else {
    for (uint64_t r = 0; r < o.rows; ++r) {
      if (matches(r)) out.push_back(static_cast<uint32_t>(r));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The two layouts behind one face, so every round runs the same loop.

struct OldSide {
  using Store = OldColumnStore;
  using Result = OldOutcome;
  static std::unique_ptr<Result> make() { return std::make_unique<Result>(bench_columns()); }
  static void append(Result& o, CellBatch& b) { old_append_outcome_rows(o, b); }
  static uint64_t held(const Result& o) {
    uint64_t total = 0;
    for (const auto& s : o.stores) total += s.held_bytes();
    return total;
  }
  template <class F>
  static void with_lock(const Result& o, F&& f) {
    std::shared_lock lock(o.lock);
    f(o.stores, [&](uint64_t r, size_t c) { return old_locked_cell_text(o, r, c); });
  }
  static std::optional<std::string> cell_text(const Result& o, uint64_t r, size_t c) {
    return old_outcome_cell_text(o, r, c);
  }
  static std::optional<std::string> store_text(const Store& s, ColumnKind k, uint64_t r) {
    return old_store_cell_text(s, k, r);
  }
  static std::optional<CellText> batch_text(const std::vector<Store>& b, uint64_t r, size_t c) {
    return old_batch_cell_text(b, r, c);
  }
  static std::vector<uint32_t> matching(const Result& o, std::string_view needle,
                                        const std::vector<uint32_t>* candidates) {
    return old_rows_matching(o, needle, candidates);
  }
};

struct NewSide {
  using Store = ColumnStore;
  using Result = Outcome;
  static std::shared_ptr<Result> make() {
    return new_outcome_with_columns("select * from t", bench_columns());
  }
  static void append(Result& o, CellBatch& b) { append_outcome_rows(o, b); }
  static uint64_t held(const Result& o) { return outcome_held_bytes(o); }
  template <class F>
  static void with_lock(const Result& o, F&& f) {
    OutcomeReadLock lock(o);
    f(lock.stores(), [&](uint64_t r, size_t c) { return lock.cell_text(r, c); });
  }
  static std::optional<std::string> cell_text(const Result& o, uint64_t r, size_t c) {
    return outcome_cell_text(o, r, c);
  }
  static std::optional<std::string> store_text(const Store& s, ColumnKind k, uint64_t r) {
    return store_cell_text(s, k, r);
  }
  static std::optional<CellText> batch_text(const ColumnBatch& b, uint64_t r, size_t c) {
    return batch_cell_text(b, r, c);
  }
  static std::vector<uint32_t> matching(const Result& o, std::string_view needle,
                                        const std::vector<uint32_t>* candidates) {
    return result_rows_matching(o, needle, candidates);
  }
};

// ---------------------------------------------------------------------------
// Rounds.

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

uint64_t g_sink = 0;

// The readers, in the order they are reported.
enum Reader : size_t {
  kView,         // the store's cell view, checked as UTF-8
  kStoreText,    // store_cell_text
  kBatchText,    // batch_cell_text
  kLockedText,   // OutcomeReadLock::cell_text, one lock for the sweep
  kOutcomeText,  // outcome_cell_text, a lock per cell
  kMatchAll,     // result_rows_matching over every row, a needle no cell holds
  kMatchSome,    // result_rows_matching over every third row, a needle some rows hold
  kReaders
};
constexpr const char* kReaderNames[kReaders] = {
    "cell view",         "store_cell_text", "batch_cell_text",    "locked cell_text",
    "outcome_cell_text", "search all rows", "search listed rows",
};

struct Figures {
  std::vector<double> append_s, fill_s, read_s[kReaders];
  uint64_t held = 0, raw = 0;
};

// Fills one store per column row by row, as append_outcome_rows does.
template <class Store>
void fill_round(Figures& f) {
  const Pool& p = pool();
  std::vector<Store> stores(kColumns);
  auto t = std::chrono::steady_clock::now();
  for (uint64_t r = 0; r < kRows; ++r) {
    const auto* row = &p.cells[(r % kPoolRows) * kColumns];
    for (size_t c = 0; c < kColumns; ++c) {
      if (row[c]) {
        stores[c].push(*row[c]);
      } else {
        stores[c].push_null();
      }
    }
  }
  f.fill_s.push_back(seconds_since(t));
}

// The driver's road: batches of 2048 rows handed to the result; only the
// hand-overs are timed, the batches are built the same way for both.
template <class Side>
auto append_round(Figures& f) {
  const Pool& p = pool();
  auto o = Side::make();
  CellBatch batch(kColumns, RowBatcher::kFlushRows);
  double seconds = 0;
  uint64_t raw = 0;
  for (uint64_t r = 0; r < kRows;) {
    for (size_t n = 0; n < RowBatcher::kFlushRows && r < kRows; ++n, ++r) {
      const auto* row = &p.cells[(r % kPoolRows) * kColumns];
      for (size_t c = 0; c < kColumns; ++c) {
        batch.push_optional(row[c]);
        if (row[c]) raw += row[c]->size();
      }
    }
    auto t = std::chrono::steady_clock::now();
    Side::append(*o, batch);
    seconds += seconds_since(t);
  }
  f.append_s.push_back(seconds);
  f.held = Side::held(*o);
  f.raw = raw;
  return o;
}

// The cell view's sweep, one function for both layouts: the sum and the
// bounds are locals, so that neither side's loop keeps them in memory (a
// lambda's captured sum can alias the store's own fields, and whether the
// compiler then keeps it in a register differed between the two layouts,
// which timed the loop's code rather than the layout).
template <class Store>
[[gnu::noinline]] uint64_t view_sweep(const Store* stores, size_t columns, uint64_t from,
                                      uint64_t to) {
  uint64_t sum = 0;
  for (uint64_t r = from; r < to; ++r) {
    for (size_t c = 0; c < columns; ++c) {
      if (auto cell = stores[c].cell(r)) sum += json::valid_utf8(*cell) ? cell->size() : 0;
    }
  }
  return sum;
}

uint64_t text_size(const std::optional<std::string>& t) { return t ? t->size() + 1 : 0; }
uint64_t text_size(const std::optional<CellText>& t) { return t ? t->view().size() + 1 : 0; }

// Reads rows [from, to) with one reader (the search of every row takes the
// whole result). Returns the seconds it took.
template <class Side>
double read_rows(const typename Side::Result& o, Reader which, uint64_t from, uint64_t to) {
  std::vector<uint32_t> every_third;
  if (which == kMatchSome) {
    for (uint64_t r = from + (3 - from % 3) % 3; r < to; r += 3) {
      every_third.push_back(static_cast<uint32_t>(r));
    }
  }
  // The column count as every caller has it, known only when the result is:
  // a loop over a count fixed when compiling would be unrolled for the
  // smaller of the two cell readers only, which tells nothing about either.
  const size_t columns = o.columns.size();
  uint64_t sum = 0;
  auto t = std::chrono::steady_clock::now();
  switch (which) {
    case kView:
    case kStoreText:
    case kBatchText:
    case kLockedText:
      Side::with_lock(o, [&](const auto& stores, auto locked_text) {
        if (which == kView) {
          sum += view_sweep(stores.data(), columns, from, to);
          return;
        }
        for (uint64_t r = from; r < to; ++r) {
          for (size_t c = 0; c < columns; ++c) {
            if (which == kStoreText) {
              sum += text_size(Side::store_text(stores[c], o.columns[c].kind, r));
            } else if (which == kBatchText) {
              sum += text_size(Side::batch_text(stores, r, c));
            } else {
              sum += text_size(locked_text(r, c));
            }
          }
        }
      });
      break;
    case kOutcomeText:
      for (uint64_t r = from; r < to; ++r) {
        for (size_t c = 0; c < columns; ++c) sum += text_size(Side::cell_text(o, r, c));
      }
      break;
    case kMatchAll:
      sum += Side::matching(o, "XYZ", nullptr).size() + 1;
      break;
    case kMatchSome:
      sum += Side::matching(o, "Hopper", &every_third).size();
      break;
    case kReaders:
      break;
  }
  g_sink += sum;
  return seconds_since(t);
}

// One round of a reader over both layouts. The readers alternate every
// slice of rows, so a busy moment of a shared machine falls on both alike;
// the search of every row, which takes the whole result, alternates whole
// sweeps (and runs more rounds).
void read_round(const OldOutcome& old_o, const Outcome& new_o, Reader which, int round,
                Figures& before, Figures& after) {
  constexpr uint64_t kSlice = 16384;
  double old_s = 0, new_s = 0;
  uint64_t step = which == kMatchAll ? kRows : kSlice;
  for (uint64_t r = 0, k = static_cast<uint64_t>(round); r < kRows; r += step, ++k) {
    uint64_t to = std::min(kRows, r + step);
    if (k % 2 == 0) {
      old_s += read_rows<OldSide>(old_o, which, r, to);
      new_s += read_rows<NewSide>(new_o, which, r, to);
    } else {
      new_s += read_rows<NewSide>(new_o, which, r, to);
      old_s += read_rows<OldSide>(old_o, which, r, to);
    }
  }
  before.read_s[which].push_back(old_s);
  after.read_s[which].push_back(new_s);
}

void print_line(const char* name, const Figures& f) {
  std::printf(
      "%-16s append %7.1f ms  fill %7.1f ms  held %7.1f MB  cells %7.1f MB  held/cells %.3f\n",
      name, median(f.append_s) * 1e3, median(f.fill_s) * 1e3, f.held / 1e6, f.raw / 1e6,
      static_cast<double>(f.held) / static_cast<double>(f.raw));
}

// One layout alone: a fill and every reader once.
template <class Side>
int run_alone() {
  Figures f;
  auto o = append_round<Side>(f);
  for (size_t w = 0; w < kReaders; ++w) read_rows<Side>(*o, static_cast<Reader>(w), 0, kRows);
  return g_sink == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  pool();
  if (argc == 3 && std::strcmp(argv[1], "--layout") == 0) {
    if (std::strcmp(argv[2], "old") == 0) return run_alone<OldSide>();
    if (std::strcmp(argv[2], "new") == 0) return run_alone<NewSide>();
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: bench_outcome [--layout old|new]\n");
    return 2;
  }
  constexpr int kRounds = 5;
  constexpr int kReadRounds = 9;
  constexpr int kSearchAllRounds = 15;
  Figures before, after;
  // Alternated, each starting first in turn, so neither always runs on a
  // warmer heap or a quieter machine.
  for (int i = 0; i < kRounds; ++i) {
    if (i % 2 == 0) {
      fill_round<OldColumnStore>(before);
      fill_round<ColumnStore>(after);
    } else {
      fill_round<ColumnStore>(after);
      fill_round<OldColumnStore>(before);
    }
  }
  for (int i = 0; i < kRounds; ++i) {
    if (i % 2 == 0) {
      append_round<OldSide>(before);
      append_round<NewSide>(after);
    } else {
      append_round<NewSide>(after);
      append_round<OldSide>(before);
    }
  }
  {
    auto old_outcome = append_round<OldSide>(before);
    auto new_outcome = append_round<NewSide>(after);
    for (int i = 0; i < kSearchAllRounds; ++i) {
      for (size_t w = 0; w < kReaders; ++w) {
        if (i < kReadRounds || w == kMatchAll) {
          read_round(*old_outcome, *new_outcome, static_cast<Reader>(w), i, before, after);
        }
      }
    }
  }
  std::printf(
      "%llu rows x %zu columns, alternated: medians of %d fills and %d appends, %d reads "
      "(%d searches of every row); read ratios are medians of the rounds' ratios\n",
      static_cast<unsigned long long>(kRows), kColumns, kRounds, kRounds + 1, kReadRounds,
      kSearchAllRounds);
  print_line("before (8-byte)", before);
  print_line("column store", after);
  std::printf("%-20s %10s %10s %7s\n", "reader", "before ms", "now ms", "ratio");
  double worst = 0;
  for (size_t w = 0; w < kReaders; ++w) {
    // Both layouts of a round ran over the same stretch of time: their ratio
    // holds when the machine's speed drifts between rounds.
    std::vector<double> ratios;
    for (size_t i = 0; i < after.read_s[w].size(); ++i) {
      ratios.push_back(after.read_s[w][i] / before.read_s[w][i]);
    }
    double ratio = median(ratios);
    worst = std::max(worst, ratio);
    std::printf("%-20s %10.1f %10.1f %7.2f\n", kReaderNames[w], median(before.read_s[w]) * 1e3,
                median(after.read_s[w]) * 1e3, ratio);
  }
  std::printf("column store / before: append %.2f, fill %.2f, slowest read %.2f, held %.2f\n",
              median(after.append_s) / median(before.append_s),
              median(after.fill_s) / median(before.fill_s), worst,
              static_cast<double>(after.held) / static_cast<double>(before.held));
  quarn::bench::Verdicts goals;
  goals.at_most("held / cell bytes",
                static_cast<double>(after.held) / static_cast<double>(after.raw), 1.3);
  goals.at_most("append, column store / before", median(after.append_s) / median(before.append_s),
                1.0);
  goals.at_most("slowest read, column store / before", worst, 1.0);
  if (g_sink == 0) return 1;
  return goals.status();
}
