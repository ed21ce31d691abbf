// Frame-time samples for the performance overlay and the grid benchmark, and
// the benchmark log "bench.jsonl".
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"

namespace quarn::core {

using PerfClock = std::chrono::steady_clock;

// The most recent frame intervals of one set of samples.
struct FrameSamples {
  explicit FrameSamples(uint64_t limit = 120) : limit(limit) {}

  std::deque<double> intervals;  // milliseconds, oldest first, at most `limit`
  uint64_t limit;
  std::optional<PerfClock::time_point> previous;
  uint64_t dropped = 0;  // recorded intervals above 20 ms, ever
  uint64_t frames = 0;   // recorded intervals, ever
};

struct FrameSummary {
  double fps = 0;
  double p50 = 0;  // milliseconds
  double p95 = 0;
  double max = 0;
  uint64_t dropped = 0;
  uint64_t frames = 0;

  bool operator==(const FrameSummary&) const = default;
};

// The UI global of frame timing: the overlay's samples, and the benchmark's
// while one runs. Only the UI thread touches it.
struct FrameClock {
  static constexpr uint64_t kOverlayLimit = 120;
  static constexpr uint64_t kBenchLimit = 1'000'000;

  FrameSamples overlay{kOverlayLimit};
  std::optional<FrameSamples> bench;
  std::optional<PerfClock::time_point> last_render;
};

// Records one frame at `now`. An interval of 250 ms or more (an idle window)
// is neither kept nor counted.
void perf_hud_tick(FrameSamples& samples, PerfClock::time_point now);

// The summary of the kept intervals; the samples are not changed.
FrameSummary perf_frame_stats(const FrameSamples& samples);

// The current local date and time, "%Y-%m-%d %H:%M:%S".
std::string local_timestamp_text();
std::string local_timestamp_text(std::chrono::system_clock::time_point at);

// One benchmark run, one line of the benchmark log.
struct BenchResult {
  std::string app = "quarn";
  std::string at;
  std::string table;
  uint64_t rows = 0;
  uint64_t cols = 0;
  double first_row_ms = 0;
  double fetch_ms = 0;
  double scroll_fps_avg = 0;
  double frame_p50_ms = 0;
  double frame_p95_ms = 0;
  uint64_t dropped_frames = 0;
  double rss_mb = 0;

  bool operator==(const BenchResult&) const = default;
};

const json::RecordDesc<BenchResult>& record_desc(BenchResult*);

// The value rounded to `decimals` digits after the point (1 for 0.1, 2 for
// 0.01), halves away from zero.
double round_half_away(double value, int decimals);

// The benchmark log: "bench.jsonl" in the data folder.
std::filesystem::path bench_log_path();

// Appends the result's compact line to the benchmark log; every failure is
// silent.
void append_bench_line(const BenchResult& result);

}  // namespace quarn::core
