// Frame-time samples for the performance overlay and the grid benchmark, and
// the benchmark log "bench.jsonl".
#pragma once

#include <array>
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

// Profiling output (frame-interval histograms, grid paint times) is on only
// when QUARN_DEV_PROFILE is exactly "1"; the variable is read once, on first
// use, and later changes have no effect.
bool dev_profile_enabled();
// The rule on one value of the variable (null when unset).
bool profile_switch_from(const char* value);

// Frame intervals by length: below 6, 10, 14, 18, 26, 30, 40 ms, and 40 ms or
// more.
struct FrameHistogram {
  std::array<uint32_t, 8> counts{};
};

// The bucket of an interval in milliseconds.
size_t frame_interval_bucket(double ms);

// Counts one interval (none above 250 ms). When the counters add up to 500,
// returns the line "[quarn] intervals <6:a ... >=40:h\n" and clears them.
std::optional<std::string> record_frame_interval(FrameHistogram& histogram, double ms);

// The bookkeeping of one frame of the window at `now`.
struct FrameMark {
  bool counted = false;                  // false: within 2 ms of the last counted frame
  std::optional<std::string> histogram;  // a histogram line to write
};

// Records the frame into the overlay's samples unless it comes less than
// 2 ms after the last counted one; with `profile` the interval also goes
// into the histogram. The benchmark's samples are fed by the grid's paints.
FrameMark frame_bookkeeping(FrameClock& clock, FrameHistogram& histogram, bool profile,
                            PerfClock::time_point now);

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
