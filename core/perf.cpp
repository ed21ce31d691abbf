/*
 * Measures the time between frames, summarises it, and writes benchmark results to a log. For each
 * window frame, frame_bookkeeping filters out near-duplicates, optionally feeds the histogram, and
 * passes the frame to perf_hud_tick, whose samples perf_frame_stats later reads. The histogram and
 * the samples keep separate counts, and the caller owns both.
 */
#include "core/perf.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string_view>
#include <vector>

#include "core/store.h"

namespace quarn::core {

namespace {

constexpr double kDroppedAboveMs = 20.0;
constexpr double kIdleFromMs = 250.0;

// Whole seconds plus nanoseconds, in milliseconds; 0 when `now` is earlier.
double interval_ms(PerfClock::time_point previous, PerfClock::time_point now) {
  if (now < previous) return 0;
  const auto d = now - previous;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

size_t rounded_position(double x) { return static_cast<size_t>(std::round(x)); }

}  // namespace

void perf_hud_tick(FrameSamples& samples, PerfClock::time_point now) {
  // The first tick has nothing to measure from and only sets the starting point.
  if (samples.previous) {
    const double ms = interval_ms(*samples.previous, now);
    if (ms < kIdleFromMs) {
      if (samples.limit == 0) {
        // Nothing can be kept; the frame still counts.
      } else {
        while (samples.intervals.size() >= samples.limit) samples.intervals.pop_front();
        // Room is made before the push, so the deque never exceeds the limit, even if the limit
        // was lowered since the last tick.
        samples.intervals.push_back(ms);
      }
      ++samples.frames;
      if (ms > kDroppedAboveMs) ++samples.dropped;
    }
  }
  // Runs for idle gaps too, so the first frame after a pause is measured from the frame that ended
  // it, not from before it.
  samples.previous = now;
}

FrameSummary perf_frame_stats(const FrameSamples& samples) {
  FrameSummary s;
  s.dropped = samples.dropped;
  s.frames = samples.frames;
  const size_t n = samples.intervals.size();
  // Without intervals the rates stay 0 but the lifetime counters are still reported. The return
  // also keeps n - 1 below from wrapping.
  if (n == 0) return s;
  std::vector<double> sorted(samples.intervals.begin(), samples.intervals.end());
  std::sort(sorted.begin(), sorted.end());
  double sum = 0;
  for (double v : sorted) sum += v;
  const double mean = sum / static_cast<double>(n);
  // The rate comes from the mean interval, not from averaging per-frame rates: 10 ms and 30 ms
  // average 20 ms, so 50 fps.
  s.fps = mean > 0 ? 1000.0 / mean : 0;
  const double last = static_cast<double>(n - 1);
  // Nearest position in the sorted copy, without interpolation. With 120 intervals the last index
  // is 119, so p50 reads index 60 (59.5 rounded) and p95 index 113 (113.05 rounded).
  s.p50 = sorted[rounded_position(0.5 * last)];
  s.p95 = sorted[rounded_position(0.95 * last)];
  s.max = sorted[n - 1];
  return s;
}

// The null test comes first because a string_view must not be built from a null pointer.
bool profile_switch_from(const char* value) {
  // Exactly the one character "1": not "1 ", "01", "true" or an empty value.
  return value != nullptr && std::string_view(value) == "1";
}

bool dev_profile_enabled() {
  // A static's initialisation runs once; concurrent first readers wait for it.
  static const bool on = profile_switch_from(std::getenv("QUARN_DEV_PROFILE"));
  return on;
}

size_t frame_interval_bucket(double ms) {
  // Upper limits are exclusive: 5.9 falls in bucket 0, 6.0 in bucket 1, and 40 or more passes
  // every limit into bucket 7. The limits, the labels in record_frame_interval and the size of
  // counts must change together.
  static constexpr double kLimits[] = {6, 10, 14, 18, 26, 30, 40};
  size_t i = 0;
  while (i < std::size(kLimits) && !(ms < kLimits[i])) ++i;
  return i;
}

std::optional<std::string> record_frame_interval(FrameHistogram& histogram, double ms) {
  // The negated test also turns away NaN. Exactly 250 ms is counted here, while perf_hud_tick
  // leaves it out.
  if (!(ms <= kIdleFromMs)) return std::nullopt;
  ++histogram.counts[frame_interval_bucket(ms)];
  uint64_t sum = 0;
  for (uint32_t c : histogram.counts) sum += c;
  if (sum < 500) return std::nullopt;
  static constexpr const char* kLabels[] = {
      " <6:", " <10:", " <14:", " <18:", " <26:", " <30:", " <40:", " >=40:"};
  std::string line = "[quarn] intervals";
  for (size_t i = 0; i < histogram.counts.size(); ++i) {
    line += kLabels[i];
    line += std::to_string(histogram.counts[i]);
  }
  line += "\n";
  // Cleared only after the line has been built from the counts; the next line then covers 500 new
  // intervals.
  histogram.counts.fill(0);
  return line;
}

FrameMark frame_bookkeeping(FrameClock& clock, FrameHistogram& histogram, bool profile,
                            PerfClock::time_point now) {
  FrameMark mark;
  // Returns before last_render moves, so closely spaced frames cannot postpone counting forever.
  // With frames at 0, 1.5 and 3 ms, the second is skipped and the third counts as 3 ms after the
  // first.
  if (clock.last_render && now - *clock.last_render < std::chrono::milliseconds(2)) return mark;
  if (clock.last_render && profile) {
    // Must read last_render before it is overwritten below, or the interval would be 0.
    mark.histogram = record_frame_interval(histogram, interval_ms(*clock.last_render, now));
  }
  clock.last_render = now;
  perf_hud_tick(clock.overlay, now);
  mark.counted = true;
  return mark;
}

std::string local_timestamp_text(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  // Both conversions fill this local tm rather than the C library's shared one. They take their
  // arguments in opposite order, and a failure gives an empty text.
  std::tm tm{};
#ifdef _WIN32
  if (localtime_s(&tm, &t) != 0) return {};
#else
  if (localtime_r(&t, &tm) == nullptr) return {};
#endif
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

std::string local_timestamp_text() {
  return local_timestamp_text(std::chrono::system_clock::now());
}

const json::RecordDesc<BenchResult>& record_desc(BenchResult*) {
  // Built once, on first use, so the returned reference stays valid. The unnamed pointer parameter
  // only selects the type; its value is never read.
  static const json::RecordDesc<BenchResult> desc{
      "struct BenchResult",
      {json::field("app", &BenchResult::app), json::field("at", &BenchResult::at),
       json::field("table", &BenchResult::table), json::field("rows", &BenchResult::rows),
       json::field("cols", &BenchResult::cols),
       json::field("first_row_ms", &BenchResult::first_row_ms),
       json::field("fetch_ms", &BenchResult::fetch_ms),
       json::field("scroll_fps_avg", &BenchResult::scroll_fps_avg),
       json::field("frame_p50_ms", &BenchResult::frame_p50_ms),
       json::field("frame_p95_ms", &BenchResult::frame_p95_ms),
       json::field("dropped_frames", &BenchResult::dropped_frames),
       json::field("rss_mb", &BenchResult::rss_mb)},
      [] { return BenchResult{}; }};
  return desc;
}

double round_half_away(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  // For 16.25 and one decimal: 162.5 rounds to 163, giving 16.3.
  return std::round(value * scale) / scale;
}

std::filesystem::path bench_log_path() { return app_data_dir() / "bench.jsonl"; }

void append_bench_line(const BenchResult& result) {
  const std::string line = json::to_line(result);
  // Append mode: concurrent writers each add whole lines at the end.
  std::ofstream out(bench_log_path(), std::ios::binary | std::ios::app);
  // A stream that failed to open reports it through its state rather than by throwing, so the
  // result is dropped quietly.
  if (!out) return;
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace quarn::core
