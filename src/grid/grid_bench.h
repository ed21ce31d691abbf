// The grid benchmark: waits for the result of the benchmark query, scrolls
// its grid down at 6,000 rows a second and then across, records every grid
// paint as a frame, and writes one record to "bench.jsonl" and standard
// error. The workspace owns the run and tells it each frame what its query
// tab shows.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/perf.h"
#include "core/result.h"

namespace quarn::grid {

class DataGrid;

enum class BenchPhase : uint8_t { WaitingForResult = 0, ScrollingDown = 1, ScrollingAcross = 2 };

// What the benchmark's query tab shows at one frame.
struct BenchProbe {
  bool has_result_tab = false;
  bool run_running = false;  // the tab's run exists and is not done
  core::OutcomePtr outcome;  // of its last result tab
  DataGrid* grid = nullptr;  // of its active result tab
};

struct BenchRun {
  std::string table;  // database "." table
  std::chrono::steady_clock::time_point started;
  double first_row_ms = 0;
  double fetch_ms = 0;
  uint64_t rows = 0;
  uint64_t cols = 0;
  BenchPhase phase = BenchPhase::WaitingForResult;
};

enum class BenchTick : uint8_t { Continue, Abandoned, Finished };

// One step of the run at `now`. Installs the frame recorder into `clock`
// when the scrolling starts and takes it out at the end; on Finished
// `result` holds the record (not yet written anywhere).
BenchTick bench_frame_tick(BenchRun& run, const BenchProbe& probe, core::FrameClock& clock,
                           std::chrono::steady_clock::time_point now, core::BenchResult& result);

// The compact JSON object of the record (no line feed).
std::string bench_result_json(const core::BenchResult& result);
// "bench.jsonl" and the "[quarn] bench: " line on standard error.
void report_bench_result(const core::BenchResult& result);
// The working set in MiB, one decimal; 0 when it cannot be read.
double process_rss_mb();

// Drives a BenchRun from a 16 ms timer and records each paint of the grid
// as a frame. Dropping it abandons the run; a new one replaces it.
class GridBench : public QObject {
  Q_OBJECT
 public:
  GridBench(std::string table, std::function<BenchProbe()> probe, core::FrameClock& clock,
            QObject* parent = nullptr);
  ~GridBench() override;
  const BenchRun& run() const { return run_; }
  bool running() const { return timer_.isActive(); }

 signals:
  // After the record was written.
  void finished(const core::BenchResult& result);
  void abandoned();

 private:
  void tick();
  BenchRun run_;
  std::function<BenchProbe()> probe_;
  core::FrameClock& clock_;
  QTimer timer_;
  QPointer<DataGrid> recorded_;
  QMetaObject::Connection paint_connection_;
};

}  // namespace quarn::grid
