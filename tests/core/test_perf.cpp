/*
 * Feeds made-up clock values and fixed inputs to the frame timing, benchmark log and number
 * formatting code, so the frame results don't depend on how fast the tests run. A tick turns the
 * gap since the previous tick into an interval; the tests then read the kept samples, the summary
 * computed from them, or the histogram line. The bookkeeping tests join these steps: one call
 * decides whether a frame counts and, if so, updates both samples and histogram. Each test builds
 * its own state, and the one that changes the process-wide TZ variable puts it back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json.h"
#include "core/perf.h"
#include "core/text.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace std::chrono_literals;

namespace {

PerfClock::time_point t0() { return PerfClock::time_point(std::chrono::seconds(1000)); }

// Records frames at t0 and then after each interval (in nanoseconds).
void tick_intervals(FrameSamples& s, std::initializer_list<std::chrono::nanoseconds> intervals) {
  // The first tick yields no interval, so n intervals take n + 1 ticks.
  auto now = t0();
  perf_hud_tick(s, now);
  for (auto d : intervals) {
    now += d;
    perf_hud_tick(s, now);
  }
}

TEST(PerfHudTick, FirstFrameOnlySetsPrevious) {
  FrameSamples s(120);
  perf_hud_tick(s, t0());
  EXPECT_EQ(s.frames, 0u);
  EXPECT_TRUE(s.intervals.empty());
  EXPECT_EQ(s.previous, t0());
}

TEST(PerfHudTick, DroppedAndIdleIntervals) {
  FrameSamples s(120);
  // An interval counts as dropped only above 20 ms: 20.5 and 249.9 do, exactly 20 does not, which
  // gives the 2 below.
  tick_intervals(s, {16'700us, 20ms, 20'500us, 250ms, 249'900us});
  // 250 ms is neither kept nor counted; 249.9 ms is kept and dropped.
  ASSERT_EQ(s.intervals.size(), 4u);
  EXPECT_DOUBLE_EQ(s.intervals[0], 16.7);
  EXPECT_DOUBLE_EQ(s.intervals[1], 20.0);
  EXPECT_DOUBLE_EQ(s.intervals[2], 20.5);
  EXPECT_DOUBLE_EQ(s.intervals[3], 249.9);
  EXPECT_EQ(s.frames, 4u);
  EXPECT_EQ(s.dropped, 2u);
  // The reference time moves on even for the skipped 250 ms gap. Otherwise the next interval would
  // come out as 499.9 ms and be skipped too.
  EXPECT_EQ(s.previous, t0() + 16'700us + 20ms + 20'500us + 250ms + 249'900us);
}

TEST(PerfHudTick, ClockGoingBackwardsIsAZeroInterval) {
  FrameSamples s(120);
  perf_hud_tick(s, t0());
  // A negative gap is clamped to zero instead of being discarded, so it still takes a place among
  // the samples and counts as a frame.
  perf_hud_tick(s, t0() - 5ms);
  ASSERT_EQ(s.intervals.size(), 1u);
  EXPECT_EQ(s.intervals[0], 0.0);
  EXPECT_EQ(s.frames, 1u);
}

TEST(PerfHudTick, KeepsOnlyTheLimitButCountsEverything) {
  FrameSamples s(120);
  auto now = t0();
  perf_hud_tick(s, now);
  for (int i = 1; i <= 121; ++i) {
    // One 30 ms interval followed by 120 of 10 ms makes 121, one over the limit, so the oldest is
    // pushed out. The totals are running counters, not recounted from the kept samples.
    now += std::chrono::milliseconds(i == 1 ? 30 : 10);
    perf_hud_tick(s, now);
  }
  EXPECT_EQ(s.intervals.size(), 120u);
  EXPECT_EQ(s.frames, 121u);
  EXPECT_EQ(s.dropped, 1u);  // the 30 ms one, no longer kept, still counted
  EXPECT_DOUBLE_EQ(s.intervals.front(), 10.0);
}

TEST(PerfFrameStats, Summary) {
  FrameSamples s(120);
  tick_intervals(s, {40ms, 10ms, 30ms, 20ms});
  // The mean interval is 100 / 4 = 25 ms, hence 1000 / 25 = 40 fps. Percentiles index the sorted
  // values 10, 20, 30, 40 at p * (n - 1), rounded, with halves going up.
  const FrameSummary f = perf_frame_stats(s);
  EXPECT_DOUBLE_EQ(f.fps, 40.0);
  EXPECT_DOUBLE_EQ(f.p50, 30.0);  // position round(1.5) = 2
  EXPECT_DOUBLE_EQ(f.p95, 40.0);  // position round(2.85) = 3
  EXPECT_DOUBLE_EQ(f.max, 40.0);
  EXPECT_EQ(f.dropped, 2u);
  EXPECT_EQ(f.frames, 4u);
  EXPECT_DOUBLE_EQ(s.intervals.front(), 40.0);  // the samples are not sorted in place
}

TEST(PerfFrameStats, PercentilePositions) {
  FrameSamples two(120);
  tick_intervals(two, {5ms, 7ms});
  EXPECT_DOUBLE_EQ(perf_frame_stats(two).p50, 7.0);  // round(0.5) = 1

  FrameSamples full(120);
  auto now = t0();
  perf_hud_tick(full, now);
  // Descending input makes the result depend on sorting. With 120 samples the positions are 0.5 *
  // 119 = 59.5, rounded to 60, and 0.95 * 119 = 113.05, rounded to 113; sorted[i] holds (i + 1) /
  // 10 ms.
  for (int i = 119; i >= 0; --i) {  // intervals 0.1 ms .. 12.0 ms, descending
    now += std::chrono::microseconds(100 * (i + 1));
    perf_hud_tick(full, now);
  }
  const FrameSummary f = perf_frame_stats(full);
  EXPECT_DOUBLE_EQ(f.p50, 6.1);   // sorted[60]
  EXPECT_DOUBLE_EQ(f.p95, 11.4);  // sorted[113]
  EXPECT_DOUBLE_EQ(f.max, 12.0);
}

TEST(PerfFrameStats, EmptySetKeepsCounts) {
  FrameSamples s(0);  // keeps nothing, but still counts
  tick_intervals(s, {25ms, 10ms});
  const FrameSummary f = perf_frame_stats(s);
  // With no samples the four time figures are zero, not a division by zero. The counts remain: one
  // dropped (25 ms) out of two frames.
  EXPECT_EQ(f, (FrameSummary{0, 0, 0, 0, 1, 2}));
}

TEST(FrameClock, StartsWithAnEmptyOverlayOfLimit120) {
  FrameClock clock;
  EXPECT_EQ(clock.overlay.limit, 120u);
  EXPECT_TRUE(clock.overlay.intervals.empty());
  EXPECT_FALSE(clock.overlay.previous);
  EXPECT_FALSE(clock.bench);
  EXPECT_FALSE(clock.last_render);
}

TEST(LocalTimestampText, Format) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer from getenv. After that, old serves
  // only to tell an unset variable from an empty one.
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 7;
  tm.tm_min = 5;
  tm.tm_sec = 8;
  // timegm reads the fields as UTC, matching the TZ set above. The extra 999 ms must be cut off,
  // not rounded up to second 09.
  const auto at = std::chrono::system_clock::from_time_t(timegm(&tm)) + 999ms;
  EXPECT_EQ(local_timestamp_text(at), "2024-03-05 07:05:08");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(local_timestamp_text().size(), 19u);
}

// 12.25 is exact in binary, so it is a true tie: round-half-to-even would give 12.2, while here it
// moves away from zero on both sides.
TEST(RoundHalfAway, Cases) {
  EXPECT_DOUBLE_EQ(round_half_away(12.25, 1), 12.3);
  EXPECT_DOUBLE_EQ(round_half_away(-12.25, 1), -12.3);
  EXPECT_DOUBLE_EQ(round_half_away(16.666, 2), 16.67);
  EXPECT_DOUBLE_EQ(round_half_away(0.005, 2), 0.01);
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

BenchResult sample_result() {
  BenchResult r;
  r.at = "2024-03-05 07:05:08";
  r.table = "db.orders";
  r.rows = 1'000'000;
  r.cols = 12;
  // A whole number on purpose: the log has to write it as 12.0, keeping the field a decimal.
  r.first_row_ms = 12;
  r.fetch_ms = 1534.5;
  r.scroll_fps_avg = 59.9;
  r.frame_p50_ms = 16.67;
  r.frame_p95_ms = 18.02;
  r.dropped_frames = 3;
  r.rss_mb = 412.3;
  return r;
}

TEST(AppendBenchLine, WritesTheKeysInOrderAndAppends) {
  quarn::test::TempDataDir data;
  EXPECT_EQ(bench_log_path(), data.data_dir() / "bench.jsonl");
  const BenchResult r = sample_result();
  append_bench_line(r);
  const std::string line =
      "{\"app\":\"quarn\",\"at\":\"2024-03-05 07:05:08\",\"table\":\"db.orders\","
      "\"rows\":1000000,\"cols\":12,\"first_row_ms\":12.0,\"fetch_ms\":1534.5,"
      "\"scroll_fps_avg\":59.9,\"frame_p50_ms\":16.67,\"frame_p95_ms\":18.02,"
      "\"dropped_frames\":3,\"rss_mb\":412.3}\n";
  EXPECT_EQ(read_all(data.data_dir() / "bench.jsonl"), line);

  BenchResult second = r;
  second.table = "say \"hi\"";
  // JSON has no infinity or NaN, so both must come out as null for the line to stay parseable.
  second.scroll_fps_avg = std::numeric_limits<double>::infinity();
  second.rss_mb = std::nan("");
  append_bench_line(second);
  const std::string all = read_all(data.data_dir() / "bench.jsonl");
  // Proves that the second call appended, and guards the substr below, which throws if the file is
  // shorter than the first line.
  ASSERT_EQ(all.substr(0, line.size()), line);
  const std::string tail = all.substr(line.size());
  EXPECT_NE(tail.find("\"table\":\"say \\\"hi\\\"\""), std::string::npos) << tail;
  EXPECT_NE(tail.find("\"scroll_fps_avg\":null"), std::string::npos) << tail;
  EXPECT_NE(tail.find("\"rss_mb\":null}\n"), std::string::npos) << tail;

  // The line reads back as the record.
  auto back = json::from_text<BenchResult>(line);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, r);
}

TEST(AppendBenchLine, UnwritableFolderIsSilent) {
  quarn::test::TempDataDir data;
  const auto dir = data.data_dir();
  // A folder in the way of the log file: opening it for appending fails.
  std::filesystem::create_directories(dir / "bench.jsonl");
  // The call reports nothing; the test passes if it returns without throwing and leaves the folder
  // untouched.
  append_bench_line(sample_result());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "bench.jsonl"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "bench.jsonl"));
}

TEST(ProfileSwitch, OnlyExactlyOneTurnsItOn) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"1", true},    {nullptr, false}, {"", false},     {"1 ", false},
               {" 1", false},  {"01", false},    {"true", false}, {"TRUE", false},
               {"yes", false}, {"\xff", false},  {"1\n", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(profile_switch_from(c.value), c.on) << (c.value ? c.value : "(unset)");
  }
}

// Buckets are half-open, with limits 6, 10, 14, 18, 26, 30 and 40: 9.999 is in bucket 1, 10 in
// bucket 2, and 40 or more in the last, 7.
TEST(FrameIntervalBucket, LimitsBelongToTheNextBucket) {
  const struct {
    double ms;
    size_t bucket;
  } cases[] = {{0, 0},  {5.999, 0}, {6, 1},  {9.999, 1}, {10, 2},   {14, 3}, {17.99, 3},
               {18, 4}, {25.9, 4},  {26, 5}, {30, 6},    {39.9, 6}, {40, 7}, {249, 7}};
  for (const auto& c : cases) EXPECT_EQ(frame_interval_bucket(c.ms), c.bucket) << c.ms;
}

TEST(FrameHistogram, WritesALineEveryFiveHundredCountedIntervals) {
  FrameHistogram h;
  // Had these ten counted, the line would appear after 490 of the 16 ms intervals and the next
  // loop would fail.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(record_frame_interval(h, 250.5));  // not counted
  std::optional<std::string> line;
  for (int i = 0; i < 499; ++i) ASSERT_FALSE(record_frame_interval(h, 16.0)) << i;
  line = record_frame_interval(h, 16.0);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "[quarn] intervals <6:0 <10:0 <14:0 <18:500 <26:0 <30:0 <40:0 >=40:0\n");
  // The counters start again from zero; 250 ms itself still counts.
  for (int i = 0; i < 200; ++i) ASSERT_FALSE(record_frame_interval(h, 6.0));
  // 200 + 299 = 499 intervals so far; the 250 ms one is the 500th and brings the last bucket to
  // 300. The overlay samples differ here: they leave out exactly 250 ms.
  for (int i = 0; i < 299; ++i) ASSERT_FALSE(record_frame_interval(h, 40.0));
  line = record_frame_interval(h, 250.0);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "[quarn] intervals <6:0 <10:200 <14:0 <18:0 <26:0 <30:0 <40:0 >=40:300\n");
}

TEST(FrameBookkeeping, FramesWithinTwoMillisecondsAreOne) {
  FrameClock clock;
  FrameHistogram h;
  auto now = t0();
  EXPECT_TRUE(frame_bookkeeping(clock, h, true, now).counted);
  now += 16ms;
  EXPECT_TRUE(frame_bookkeeping(clock, h, true, now).counted);
  ASSERT_EQ(clock.overlay.intervals.size(), 1u);
  // 1.9 ms later: neither the samples nor the last frame move.
  EXPECT_FALSE(frame_bookkeeping(clock, h, true, now + 1900us).counted);
  EXPECT_EQ(clock.overlay.intervals.size(), 1u);
  EXPECT_EQ(clock.last_render, now);
  // 2 ms after the last counted frame is a frame again, 2 ms long.
  EXPECT_TRUE(frame_bookkeeping(clock, h, true, now + 2ms).counted);
  ASSERT_EQ(clock.overlay.intervals.size(), 2u);
  // Measured from the last counted frame. Had the uncounted call moved the reference, this would
  // be 0.1 ms.
  EXPECT_DOUBLE_EQ(clock.overlay.intervals.back(), 2.0);
  EXPECT_EQ(h.counts[0], 1u);  // 2 ms went to <6, 16 ms to <18
  EXPECT_EQ(h.counts[3], 1u);
}

TEST(FrameBookkeeping, TheHistogramLineComesOnlyWithProfiling) {
  for (const bool profile : {true, false}) {
    FrameClock clock;
    FrameHistogram h;
    auto now = t0();
    int lines = 0;
    std::string last;
    // 1001 calls give 1000 intervals, since the first has no predecessor, so lines appear at i =
    // 500 and i = 1000.
    for (int i = 0; i <= 1000; ++i) {
      if (auto line = frame_bookkeeping(clock, h, profile, now).histogram) {
        ++lines;
        last = *line;
      }
      now += 16ms;
    }
    EXPECT_EQ(lines, profile ? 2 : 0);
    if (profile) {
      EXPECT_EQ(last, "[quarn] intervals <6:0 <10:0 <14:0 <18:500 <26:0 <30:0 <40:0 >=40:0\n");
    }
    // The overlay's samples are kept either way.
    EXPECT_EQ(clock.overlay.frames, 1000u);
  }
}

// The form without decimals ends below 1e15, where two decimals appear even for whole values.
// Negative zero loses its sign but -0.001 keeps it, and the exact tie 12345678.125 rounds to the
// even digit, .12.
TEST(FormatFloatCompact, WholeNumbersGroupedOthersWithTwoDecimals) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{-1234, "-1,234"},
               {999999999999999.0, "999,999,999,999,999"},
               {2.5, "2.50"},
               {1234.5, "1,234.50"},
               {0.25, "0.25"},
               {1e15, "1,000,000,000,000,000.00"},
               {0, "0"},
               {-0.0, "0"},
               {-2.5, "-2.50"},
               {-0.001, "-0.00"},
               {1e25, "10000000000000000905969664.00"},
               {12345678.125, "12,345,678.12"}};
  for (const auto& c : cases) EXPECT_EQ(format_float_compact(c.value), c.text) << c.value;
}

}  // namespace
