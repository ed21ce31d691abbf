// The export dialog's own work on 1,000,000 loaded rows x 10 columns: a
// "Loaded" CSV file export through the dialog's job beside the writer alone
// into a file (target: at most 1.1 times), alternated in one run; and the
// longest stall of the UI thread while that export runs and while a Copy of
// all the rows is built and put on the clipboard (target: under 100 ms).
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/export/job.h"
#include "core/result.h"
#include "src/dialogs/export_dialog.h"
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

// CPU time of the whole process (every thread: the job runs on the
// runtime's pool), in milliseconds.
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The longest gap between the ticks of a 1 ms timer while `busy` holds.
template <class Busy>
double longest_stall(Busy busy) {
  double worst = 0;
  auto last = Clock::now();
  QTimer tick;
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    worst = std::max(worst, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  });
  tick.start();
  last = Clock::now();
  while (busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const auto now = Clock::now();
  worst = std::max(worst, std::chrono::duration<double, std::milli>(now - last).count());
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const auto scratch = std::filesystem::temp_directory_path() /
                       ("quarn_bench_export_dialog_" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
  QApplication app(argc, argv);
  theme::install_ui(theme::startup_ui(
      {}, nullptr, [] { return true; }, "DejaVu Sans Mono"));
  std::printf("building the outcome...\n");
  const auto outcome = make_outcome(1'000'000);

  grid::export_dialog::ExportSource source;
  source.outcome = outcome;
  source.initial_scope = grid::export_dialog::Loaded;
  auto* dialog = grid::export_dialog::export_dialog_new(source);
  dialog->resize(980, 600);
  dialog->show();
  QCoreApplication::processEvents();

  const std::filesystem::path file = scratch / "out.csv";
  // The machine is shared: many short rounds, each side first in turn, and
  // medians; CPU time beside wall time tells a busy machine from slow work.
  constexpr int kRounds = 11;
  std::vector<double> dialog_ms, writer_ms, dialog_cpu, writer_cpu, stall_ms;
  for (int round = 0; round < kRounds; ++round) {
    const auto writer = [&] {
      auto request = dialog->export_request(false);
      auto [rows, count] = dialog->rows_for_scope();
      rows.resize(count);
      request.rows = std::move(rows);
      core::export_::ExportCounters counters;
      const double c0 = process_cpu_ms();
      const auto t0 = Clock::now();
      auto r = core::export_::write_export_file(file, *outcome, request, counters);
      writer_ms.push_back(ms_since(t0));
      writer_cpu.push_back(process_cpu_ms() - c0);
      if (!r) std::fprintf(stderr, "writer: %s\n", r.error().c_str());
    };
    // Timed without the stall probe's timer; the stall is measured in a
    // run of its own below.
    const auto through_dialog = [&] {
      const double c0 = process_cpu_ms();
      const auto t0 = Clock::now();
      dialog->save_to(file);
      // Sleeps until an event comes, as the application's loop does (the
      // overload with a time limit never waits: it would spin beside the
      // job); the job's end arrives as a queued call.
      while (dialog->job() && dialog->job()->running()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      }
      dialog_ms.push_back(ms_since(t0));
      dialog_cpu.push_back(process_cpu_ms() - c0);
      if (!dialog->job()->result->ok()) {
        std::fprintf(stderr, "dialog: %s\n", dialog->job()->result->error().c_str());
      }
    };
    // Each side goes first in turn.
    if (round % 2 == 0) {
      writer();
      through_dialog();
    } else {
      through_dialog();
      writer();
    }
    std::printf(
        "  round %2d: dialog job %7.1f ms (%7.1f ms CPU), writer alone %7.1f ms (%7.1f ms CPU)\n",
        round + 1, dialog_ms.back(), dialog_cpu.back(), writer_ms.back(), writer_cpu.back());
  }

  for (int round = 0; round < 3; ++round) {
    dialog->save_to(file);
    stall_ms.push_back(longest_stall([&] { return dialog->job() && dialog->job()->running(); }));
  }

  // Copy of every row: built off the UI thread, then put on the clipboard.
  double copy_stall = 0, copy_ms = 0;
  {
    QApplication::clipboard()->setText("before");
    bool closed = false;
    keys::on_action(dialog, Action::MenuCancel, [&] { closed = true; });
    const auto t0 = Clock::now();
    dialog->copy_export_to_clipboard();
    copy_stall = longest_stall([&] { return !closed; });
    copy_ms = ms_since(t0);
  }
  std::filesystem::remove_all(scratch);

  std::sort(stall_ms.begin(), stall_ms.end());
  const double ratio = median(dialog_ms) / median(writer_ms);
  std::printf(
      "Loaded CSV of 1,000,000 x 10, medians of %d: dialog job %.1f ms (%.1f ms CPU), writer alone "
      "%.1f ms (%.1f ms CPU), ratio %.3f (CPU %.3f); longest UI stall during the job %.1f ms; "
      "Copy of all rows %.1f ms, longest UI stall %.1f ms\n",
      kRounds, median(dialog_ms), median(dialog_cpu), median(writer_ms), median(writer_cpu), ratio,
      median(dialog_cpu) / median(writer_cpu), stall_ms.back(), copy_ms, copy_stall);
  bench::Verdicts goals;
  goals.at_most("Loaded export through the dialog / writer alone", ratio, 1.1);
  goals.under("longest UI-thread stall during the Loaded export", stall_ms.back(), 100);
  goals.under("longest UI-thread stall during a 1,000,000-row Copy", copy_stall, 100);
  delete dialog;
  return goals.status();
}
