// Painting the data grid offscreen at 1440 x 900: the viewport of a
// 1,000,000-row result against a 1,000-row one (target: at most 1.2 times,
// and under 4 ms a frame), alternated in one run; the memory the grid adds
// to a 1,000,000 x 10 result (target: within 5 % of the outcome alone); and
// a background sort of 1,000,000 numbers beside std::stable_sort of the same
// values; the exact sort of 1,000,000 integers and decimals against the
// sort by doubles it replaced (target: at most 1.2 times its time), and the
// time a key press takes to be handled meanwhile (target: under 100 ms).
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/platform.h"
#include "core/result.h"
#include "src/grid/data_grid.h"
#include "src/grid/row_order.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "src/view_api/keys.h"
#include "verdict.h"

using namespace quarn;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kColumns = 10;

core::OutcomePtr make_outcome(uint64_t rows) {
  std::vector<core::ResultColumn> cols;
  const char* names[kColumns] = {"id",     "name",  "email", "created", "amount",
                                 "status", "score", "flag",  "uuid",    "note"};
  for (size_t c = 0; c < kColumns; ++c) {
    core::ResultColumn col;
    col.name = names[c];
    col.type_name = c == 0 || c == 6 ? "INT" : c == 4 ? "DECIMAL" : "VARCHAR";
    col.kind = c == 0 || c == 6 ? core::ColumnKind::Integer
               : c == 4         ? core::ColumnKind::Decimal
                                : core::ColumnKind::Text;
    cols.push_back(col);
  }
  auto o = core::new_outcome_with_columns("SELECT", std::move(cols));
  std::mt19937_64 rng(7);
  core::CellBatch batch(kColumns, 4096);
  for (uint64_t r = 0; r < rows; ++r) {
    batch.push(std::to_string(r + 1));
    batch.push("user " + std::to_string(rng() % 100000));
    batch.push("u" + std::to_string(rng() % 100000) + "@example.com");
    batch.push("2024-03-05 07:05:08");
    batch.push(std::to_string(rng() % 100000) + ".25");
    batch.push(rng() % 2 ? "active" : "closed");
    batch.push(std::to_string(static_cast<int64_t>(rng() % 2000000) - 1000000));
    batch.push(rng() % 2 ? "1" : "0");
    batch.push("3f2c8a1e-0b7d-4e9a-9c1f-5d6e7a8b9c0d");
    if (r % 10 == 0) {
      batch.push_null();
    } else {
      batch.push("a short note about row " + std::to_string(r));
    }
    if (batch.row_count() >= 4096) core::append_outcome_rows(*o, batch);
  }
  core::append_outcome_rows(*o, batch);
  core::outcome_end(*o, core::OutcomeState::Done);
  return o;
}

// The grid's sort as it was, by doubles parsed from the cells (inexact past
// 2^53 and past a double's digits): the baseline of the exact sort.
std::vector<uint32_t> sort_by_doubles(const core::Outcome& outcome, size_t column, bool ascending) {
  core::OutcomeReadLock lock(outcome);
  std::vector<uint32_t> order(static_cast<size_t>(lock.rows()));
  const core::ColumnStore& store = lock.stores()[column];
  struct Key {
    double value;
    uint32_t row;
    uint32_t is_number;
  };
  std::vector<Key> keys(order.size());
  for (size_t r = 0; r < order.size(); ++r) {
    keys[r] = {0, static_cast<uint32_t>(r), 0};
    const auto cell = store.cell(r);
    if (!cell) continue;
    const auto v = core::parse_standard_f64(*cell);
    if (v && !std::isnan(*v)) {
      keys[r].value = *v;
      keys[r].is_number = 1;
    }
  }
  auto less = [](const Key& a, const Key& b) {
    if (a.is_number != b.is_number) return a.is_number < b.is_number;
    return a.is_number != 0 && a.value < b.value;
  };
  if (ascending) {
    std::stable_sort(keys.begin(), keys.end(), less);
  } else {
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const Key& a, const Key& b) { return less(b, a); });
  }
  for (size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].row;
  return order;
}

// 1,000,000 cells of one numeric column.
core::OutcomePtr numbers_outcome(core::ColumnKind kind, const char* type,
                                 const std::function<std::string(std::mt19937_64&)>& cell) {
  core::ResultColumn col;
  col.name = "n";
  col.type_name = type;
  col.kind = kind;
  auto o = core::new_outcome_with_columns("SELECT", {col});
  std::mt19937_64 rng(11);
  core::CellBatch batch(1, 4096);
  for (int r = 0; r < 1'000'000; ++r) {
    batch.push(cell(rng));
    if (batch.row_count() >= 4096) core::append_outcome_rows(*o, batch);
  }
  core::append_outcome_rows(*o, batch);
  core::outcome_end(*o, core::OutcomeState::Done);
  return o;
}

double rss_mb() {
  const auto m = core::platform::process_memory();
  return m ? static_cast<double>(m->resident_bytes) / 1048576.0 : 0;
}

// Mean ms of `frames` paints, scrolling down a little each frame.
double paint_frames(grid::DataGrid& g, QImage& target, int frames, uint64_t rows) {
  const auto t0 = Clock::now();
  for (int f = 0; f < frames; ++f) {
    const float y = static_cast<float>((static_cast<uint64_t>(f) * 997 * 26) % (rows * 26));
    g.set_scroll(static_cast<float>((f % 7) * 40), y);
    QPainter p(&target);
    g.viewport()->render(&p);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  theme::install_ui(theme::startup_ui(
      {}, nullptr, [] { return true; }, "DejaVu Sans Mono"));

  std::printf("building outcomes...\n");
  const auto small = make_outcome(1000);
  const auto big = make_outcome(1'000'000);
  const double held_mb = static_cast<double>(core::outcome_held_bytes(*big)) / 1048576.0;

  // The picture and the fonts exist before the memory is measured.
  QImage target(1440, 900, QImage::Format_ARGB32_Premultiplied);
  grid::DataGrid small_grid(grid::GridMode::Query);
  small_grid.resize(1440, 900);
  small_grid.attach_outcome(small);
  paint_frames(small_grid, target, 20, 1000);

  // Memory: the process before and after a grid shows the big result.
  const double before_mb = rss_mb();
  grid::DataGrid big_grid(grid::GridMode::Query);
  big_grid.resize(1440, 900);
  big_grid.attach_outcome(big);
  paint_frames(big_grid, target, 20, 1'000'000);
  big_grid.select_all();
  const double after_mb = rss_mb();
  const double grid_mb = std::max(after_mb - before_mb, 0.0);
  big_grid.select_range(0, 0, 0, 0);

  // Paint, alternated: five rounds of 200 frames each.
  std::vector<double> small_ms, big_ms;
  for (int round = 0; round < 5; ++round) {
    small_ms.push_back(paint_frames(small_grid, target, 200, 1000));
    big_ms.push_back(paint_frames(big_grid, target, 200, 1'000'000));
  }
  std::sort(small_ms.begin(), small_ms.end());
  std::sort(big_ms.begin(), big_ms.end());
  const double s_med = small_ms[2], b_med = big_ms[2];
  std::printf(
      "grid_paint 1440x900: 1,000 rows %.3f ms/frame, 1,000,000 rows %.3f ms/frame, "
      "ratio %.3f\n",
      s_med, b_med, b_med / s_med);
  std::printf("grid_memory: outcome %.1f MiB, grid adds %.1f MiB, ratio %.3f\n", held_mb, grid_mb,
              (held_mb + grid_mb) / held_mb);
  bench::Verdicts goals;
  goals.at_most("frame of 1,000,000 rows / 1,000 rows", b_med / s_med, 1.2);
  goals.under("frame of 1,000,000 rows", b_med, 4);
  goals.at_most("memory of outcome and grid / outcome", (held_mb + grid_mb) / held_mb, 1.05);

  // Sorting: the grid's background sort against std::stable_sort of the same
  // numbers, alternated.
  std::vector<double> values;
  {
    core::OutcomeReadLock lock(*big);
    for (uint64_t r = 0; r < lock.rows(); ++r) {
      values.push_back(*core::parse_standard_f64(*lock.stores()[6].cell(r)));
    }
  }
  std::vector<double> ours, plain;
  for (int round = 0; round < 3; ++round) {
    auto t0 = Clock::now();
    const auto order = grid::sort_result_rows(*big, 6, true);
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::vector<double> copy = values;
    t0 = Clock::now();
    std::stable_sort(copy.begin(), copy.end());
    plain.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (order.size() != values.size()) return 1;
  }
  std::sort(ours.begin(), ours.end());
  std::sort(plain.begin(), plain.end());
  std::printf(
      "grid_sort 1,000,000 numbers: %.1f ms, std::stable_sort of the values %.1f ms, "
      "ratio %.2f\n",
      ours[1], plain[1], ours[1] / plain[1]);

  // The exact sort against the sort by doubles, alternated, on the kinds of
  // numbers a result holds: random integers, BIGINT ids past 2^53 with
  // repeats, unsigned values near 2^64, decimals of a money column and
  // decimals longer than a double's digits.
  struct SortCase {
    const char* what;
    core::OutcomePtr outcome;
  };
  const SortCase sort_cases[] = {
      {"integers", big},
      {"ids past 2^53",
       numbers_outcome(
           core::ColumnKind::Integer, "BIGINT",
           [](std::mt19937_64& g) { return std::to_string(9007199254740992ULL + g() % 4000000); })},
      {"unsigned near 2^64", numbers_outcome(core::ColumnKind::Integer, "BIGINT UNSIGNED",
                                             [](std::mt19937_64& g) {
                                               return std::to_string(18446744073709551615ULL -
                                                                     g() % 100000000);
                                             })},
      {"decimals", numbers_outcome(core::ColumnKind::Decimal, "DECIMAL",
                                   [](std::mt19937_64& g) {
                                     return std::to_string(g() % 100000) + "." +
                                            std::to_string(10 + g() % 90);
                                   })},
      {"long decimals", numbers_outcome(core::ColumnKind::Decimal, "NUMERIC",
                                        [](std::mt19937_64& g) {
                                          return std::to_string(g() % 1000000) + "." +
                                                 std::to_string(1000000000000000000ULL +
                                                                g() % 1000000000000000000ULL);
                                        })},
      // Decimals that differ past a double's digits only, where the sort by
      // doubles does little (it sees them equal, wrongly).
      {"near-equal long decimals",
       numbers_outcome(core::ColumnKind::Decimal, "NUMERIC",
                       [](std::mt19937_64& g) {
                         return "1234567." + std::to_string(100000000000000ULL + g() % 1000000);
                       })},
  };
  for (const SortCase& sc : sort_cases) {
    const size_t column = sc.outcome == big ? 6 : 0;
    std::vector<double> exact, doubles;
    for (int round = 0; round < 5; ++round) {
      for (bool ascending : {true, false}) {
        auto t0 = Clock::now();
        const auto a = grid::sort_result_rows(*sc.outcome, column, ascending);
        exact.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        t0 = Clock::now();
        const auto b = sort_by_doubles(*sc.outcome, column, ascending);
        doubles.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (a.size() != b.size()) return 1;
      }
    }
    std::sort(exact.begin(), exact.end());
    std::sort(doubles.begin(), doubles.end());
    const double e = exact[exact.size() / 2], d = doubles[doubles.size() / 2];
    std::printf("grid_sort_exact 1,000,000 %s: %.1f ms, by doubles %.1f ms, ratio %.2f\n", sc.what,
                e, d, e / d);
    // Where the doubles tie, the old sort compared nothing: shown, no goal.
    if (std::string_view(sc.what).starts_with("near-equal")) continue;
    goals.at_most(std::string("exact sort of 1,000,000 ") + sc.what + " / sort by doubles", e / d,
                  1.2);
  }

  // A key press while the grid sorts in the background.
  keys::clear_bindings();
  keys::bind_keys();
  keys::install_key_dispatcher();
  big_grid.show();
  big_grid.setFocus();
  big_grid.select_range(5, 0, 5, 0);
  big_grid.toggle_sort(6, false);
  double worst_key_ms = 0;
  int presses = 0;
  while (big_grid.sort_pending()) {
    QElapsedTimer t;
    t.start();
    QTest::keyClick(&big_grid, Qt::Key_Down);
    QCoreApplication::processEvents();
    worst_key_ms = std::max(worst_key_ms, static_cast<double>(t.nsecsElapsed()) / 1e6);
    ++presses;
  }
  std::printf("grid_key_during_sort: %d presses, slowest %.2f ms\n", presses, worst_key_ms);
  goals.under("slowest key press during a sort", worst_key_ms, 100);
  return goals.status();
}
