// Copying 1,000,000 rows x 10 columns from the grid as TSV (written on a
// worker, then put on the clipboard) beside writing the same rows with the
// TSV writer alone into memory (target: at most 1.2 times), alternated in
// one run; and how long a key press waits to be handled meanwhile.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/export/writer.h"
#include "core/result.h"
#include "src/grid/data_grid.h"
#include "src/grid/grid_copy.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "verdict.h"

using namespace quarn;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kColumns = 10;

core::OutcomePtr make_outcome(uint64_t rows) {
  std::vector<core::ResultColumn> cols;
  for (size_t c = 0; c < kColumns; ++c) {
    core::ResultColumn col;
    col.name = "c" + std::to_string(c);
    col.kind = c == 0 ? core::ColumnKind::Integer : core::ColumnKind::Text;
    cols.push_back(col);
  }
  auto o = core::new_outcome_with_columns("SELECT", std::move(cols));
  core::CellBatch batch(kColumns, 4096);
  for (uint64_t r = 0; r < rows; ++r) {
    batch.push(std::to_string(r + 1));
    for (size_t c = 1; c < kColumns; ++c) {
      if (r % 17 == c) {
        batch.push_null();
      } else {
        batch.push("value " + std::to_string((r * 31 + c) % 100000));
      }
    }
    if (batch.row_count() >= 4096) core::append_outcome_rows(*o, batch);
  }
  core::append_outcome_rows(*o, batch);
  core::outcome_end(*o, core::OutcomeState::Done);
  return o;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  theme::install_ui(theme::startup_ui(
      {}, nullptr, [] { return true; }, "DejaVu Sans Mono"));
  std::printf("building the outcome...\n");
  const auto outcome = make_outcome(1'000'000);

  grid::DataGrid g(grid::GridMode::Query);
  g.resize(1200, 800);
  g.attach_outcome(outcome);
  g.select_all();
  bool done = false;
  std::string notice;
  QObject::connect(&g, &grid::DataGrid::grid_event, &g, [&](const grid::GridEvent& e) {
    if (e.kind != grid::GridEvent::Kind::Notice) return;
    notice = e.text;
    done = true;
  });

  // The writer alone gets the same request as the copy.
  const auto sel = grid::selected_rows_and_columns(g);
  const auto request = grid::copy_request(g, core::ExportFormat::Tsv, sel, core::SqlOptions{});

  // Alternated rounds, each side going first in turn; the ratio is the
  // median of the rounds' ratios, each taken over one stretch of time.
  constexpr int kRounds = 7;
  std::vector<double> grid_ms, writer_ms, key_ms, ratios;
  size_t bytes = 0;
  auto writer_round = [&] {
    const auto t0 = Clock::now();
    const std::string text = core::export_::export_to_string(*outcome, request);
    writer_ms.push_back(ms_since(t0));
    bytes = text.size();
  };
  auto grid_round = [&] {
    done = false;
    const auto t0 = Clock::now();
    grid::copy_selection_as(g, core::ExportFormat::Tsv);
    // A key press while the copy runs: the time until the grid handled it.
    const auto k0 = Clock::now();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(&g, &down);
    QCoreApplication::processEvents();
    key_ms.push_back(ms_since(k0));
    // Sleeps until the copy's result is delivered, as the window's event loop
    // does (processEvents with a time limit never sleeps: it would spin a
    // core beside the writer it measures).
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    grid_ms.push_back(ms_since(t0));
    g.select_all();
  };
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) {
      writer_round();
      grid_round();
    } else {
      grid_round();
      writer_round();
    }
    ratios.push_back(grid_ms.back() / writer_ms.back());
    std::printf("round %d: grid copy %.1f ms, writer alone %.1f ms, ratio %.3f\n", round + 1,
                grid_ms.back(), writer_ms.back(), ratios.back());
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double ratio = median(ratios);
  const double slowest_key = *std::max_element(key_ms.begin(), key_ms.end());
  std::printf(
      "grid_copy 1,000,000 x 10 as TSV (%zu bytes), medians of %d: grid copy %.1f ms, writer "
      "alone %.1f ms, ratio %.3f; key press handled in %.2f ms at worst meanwhile\n",
      bytes, kRounds, median(grid_ms), median(writer_ms), ratio, slowest_key);
  std::printf("last notice: %s\n", notice.c_str());
  bench::Verdicts goals;
  goals.at_most("grid copy / writer alone", ratio, 1.2);
  goals.under("slowest key press during the copy", slowest_key, 100);
  return goals.status();
}
