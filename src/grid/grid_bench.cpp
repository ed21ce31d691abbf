/*
 * Runs a scroll benchmark as a small state machine stepped by a timer. Each tick asks the probe
 * for the current state, hooks the grid's paint signal once scrolling has begun, and then lets
 * bench_frame_tick advance the phase. Paints feed the recorder in the shared frame clock, which
 * exists only while scrolling lasts and is summarised when the right edge is reached. The timer is
 * stopped before either closing signal is emitted, so a run ends once.
 */
#include "src/grid/grid_bench.h"

#include <cstdio>

#include "core/json.h"
#include "core/platform/platform.h"
#include "src/grid/data_grid.h"

namespace quarn::grid {

namespace {

double ms_between(std::chrono::steady_clock::time_point a,
                  std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

// Takes the time as an argument and reads no clock for its phases, so a caller can step it with
// chosen times.
BenchTick bench_frame_tick(BenchRun& run, const BenchProbe& probe, core::FrameClock& clock,
                           std::chrono::steady_clock::time_point now, core::BenchResult& result) {
  using core::round_half_away;
  switch (run.phase) {
    case BenchPhase::WaitingForResult: {
      if (probe.has_result_tab) {
        if (probe.run_running || !probe.outcome || !probe.outcome->finished()) {
          return BenchTick::Continue;
        }
        const core::Outcome& o = *probe.outcome;
        // Microseconds to milliseconds: 2500 becomes 2.5.
        run.first_row_ms = static_cast<double>(o.first_row_us.load()) / 1000.0;
        const uint64_t total = o.total_us.load();
        // A total of 0 counts as not measured, and the time since the outcome started stands in
        // for it.
        run.fetch_ms =
            total != 0 ? static_cast<double>(total) / 1000.0 : ms_between(o.started, now);
        run.rows = core::outcome_row_count(o);
        run.cols = o.columns.size();
        run.phase = BenchPhase::ScrollingDown;
        // Restarted at each phase change, because the scroll position is computed from the time
        // spent in the phase.
        run.started = now;
        clock.bench.emplace(core::FrameClock::kBenchLimit);
        return BenchTick::Continue;
      }
      if (probe.run_running) return BenchTick::Continue;
      // Without a result tab or a running query, the run is given up once more than five seconds
      // have passed since it was created.
      if (now - run.started <= std::chrono::seconds(5)) return BenchTick::Continue;
      return BenchTick::Abandoned;
    }
    case BenchPhase::ScrollingDown:
    case BenchPhase::ScrollingAcross: {
      DataGrid* g = probe.grid;
      if (g == nullptr) return BenchTick::Continue;
      const float t = static_cast<float>(ms_between(run.started, now) / 1000.0);
      const auto [max_x, max_y] = g->max_scroll();
      if (run.phase == BenchPhase::ScrollingDown) {
        // The position follows elapsed time, not the number of ticks, so a slow frame makes a
        // longer jump instead of a longer run. With rows 20 px high, half a second gives 60,000
        // px. A grid with nothing to scroll moves on at the first step.
        const float y = std::min(max_y, t * 6000.0f * g->layout().row_height);
        g->set_scroll(0, y);
        if (y >= max_y) {
          run.phase = BenchPhase::ScrollingAcross;
          run.started = now;
        }
        return BenchTick::Continue;
      }
      const float x = std::min(max_x, t * 2400.0f);
      g->set_scroll(x, max_y);
      if (x < max_x) return BenchTick::Continue;
      core::FrameSummary f;
      // The summary has to be taken before the recorder is reset; without a recorder the frame
      // figures keep their defaults.
      if (clock.bench) f = core::perf_frame_stats(*clock.bench);
      clock.bench.reset();
      result = core::BenchResult{};
      result.at = core::local_timestamp_text();
      result.table = run.table;
      result.rows = run.rows;
      result.cols = run.cols;
      result.first_row_ms = round_half_away(run.first_row_ms, 1);
      result.fetch_ms = round_half_away(run.fetch_ms, 1);
      result.scroll_fps_avg = round_half_away(f.fps, 1);
      result.frame_p50_ms = round_half_away(f.p50, 2);
      result.frame_p95_ms = round_half_away(f.p95, 2);
      result.dropped_frames = f.dropped;
      result.rss_mb = process_rss_mb();
      return BenchTick::Finished;
    }
  }
  return BenchTick::Continue;
}

std::string bench_result_json(const core::BenchResult& result) {
  std::string line = core::json::to_line(result);
  // Drops the line feed that ends a JSON line, so that report_bench_result can add exactly one.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

void report_bench_result(const core::BenchResult& result) {
  core::append_bench_line(result);
  const std::string line = "[quarn] bench: " + bench_result_json(result) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

double process_rss_mb() {
  const auto m = core::platform::process_memory();
  if (!m) return 0;
  return core::round_half_away(static_cast<double>(m->resident_bytes) / 1048576.0, 1);
}

// Keeps a reference to the clock, which must outlive this object since the destructor may still
// use it. The first tick comes from the event loop, after construction.
GridBench::GridBench(std::string table, std::function<BenchProbe()> probe, core::FrameClock& clock,
                     QObject* parent)
    : QObject(parent), probe_(std::move(probe)), clock_(clock) {
  run_.table = std::move(table);
  run_.started = std::chrono::steady_clock::now();
  timer_.setInterval(16);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  timer_.start();
}

// While waiting, this run has not installed a recorder, so one found in the clock is left alone.
GridBench::~GridBench() {
  // An unfinished run writes nothing and leaves no recorder behind.
  if (timer_.isActive() && run_.phase != BenchPhase::WaitingForResult) clock_.bench.reset();
}

void GridBench::tick() {
  const BenchProbe probe = probe_();
  // Follows the tab when its active grid changes, so paints of the former grid no longer count.
  // The hook is set before the step below, and so before the first scroll.
  if (run_.phase != BenchPhase::WaitingForResult && probe.grid != recorded_) {
    QObject::disconnect(paint_connection_);
    recorded_ = probe.grid;
    if (probe.grid != nullptr) {
      paint_connection_ = connect(probe.grid, &DataGrid::painted, this, [this] {
        if (clock_.bench) core::perf_hud_tick(*clock_.bench, std::chrono::steady_clock::now());
      });
    }
  }
  core::BenchResult result;
  switch (bench_frame_tick(run_, probe, clock_, std::chrono::steady_clock::now(), result)) {
    case BenchTick::Continue:
      return;
    case BenchTick::Abandoned:
      timer_.stop();
      emit abandoned();
      return;
    case BenchTick::Finished:
      timer_.stop();
      QObject::disconnect(paint_connection_);
      // Written before the signal, so a receiver may rely on the record having been reported.
      report_bench_result(result);
      emit finished(result);
      return;
  }
}

}  // namespace quarn::grid
