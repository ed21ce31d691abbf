// The due list of the backup schedules against the C library's own local
// time: 200 hourly schedules anchored 40 days back walk 192,000 slots, set
// beside 192,000 localtime_r calls in the same run.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench/verdict.h"
#include "core/backup/schedule.h"

namespace fs = std::filesystem;
using namespace quarn::core;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSchedules = 200;
// 960 hours sets both the anchor's distance and the inner loop of libc_pass, so the two sides
// cover the same span.
constexpr int kSlots = 40 * 24;

// Takes a copy, so sorting leaves the caller's samples in order. The list must not be empty; seven
// samples give index 3, the true middle.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("quarn-bench-due-" + std::to_string(getpid()));
  fs::create_directories(dir);
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  ::unsetenv("QUARN_SCHEDULES");
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", "Europe/Berlin", 1);
  // localtime_r need not read TZ itself, so the zone is loaded here, after the variable is
  // settled.
  tzset();

  // Read once: every round then asks about the same instant and walks the same slots.
  const Instant now = schedule_now();
  const Instant anchor = now - std::chrono::hours(kSlots);
  std::vector<Schedule> list;
  for (int i = 0; i < kSchedules; ++i) {
    Schedule s = new_schedule();
    s.name = "hourly " + std::to_string(i);
    // Spreads the values over 0 to 59; schedule 75 gets 15.
    s.repeat = repeat::Hourly{static_cast<uint32_t>(i % 60)};
    s.anchor = json::OffsetDateTime{anchor};
    list.push_back(std::move(s));
  }
  // due_schedule_ids is given only a time, so the list has to reach it through this save.
  if (auto st = save_schedules(list); !st) {
    std::fprintf(stderr, "couldn't save the schedules: %s\n", st.error().c_str());
    return 2;
  }

  // Both passes add their results here and the total is printed, so the compiler can't drop the
  // timed work as unused.
  long sink = 0;
  auto due_pass = [&] {
    const auto t = Clock::now();
    sink += static_cast<long>(due_schedule_ids(now).size());
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  };
  auto libc_pass = [&] {
    const time_t first = static_cast<time_t>(
        std::chrono::duration_cast<std::chrono::seconds>(anchor.time_since_epoch()).count());
    const auto t = Clock::now();
    for (int i = 0; i < kSchedules; ++i) {
      for (int k = 0; k < kSlots; ++k) {
        // Steps by the hour, shifted by i minutes: i = 2, k = 3 gives first + 10920 seconds.
        const time_t at = first + k * 3600 + i * 60;
        struct tm tm {};
        localtime_r(&at, &tm);
        sink += tm.tm_hour;
      }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  };

  due_pass();  // first use loads the zone
  std::vector<double> due, libc;
  for (int round = 0; round < 7; ++round) {  // alternated sides
    due.push_back(due_pass());
    libc.push_back(libc_pass());
  }
  const double d = median(due), l = median(libc);
  std::printf("due_schedule_ids %.2f ms, %d localtime_r calls %.2f ms (median of 7; %ld)\n", d,
              kSchedules * kSlots, l, sink % 7);
  quarn::bench::Verdicts v;
  // A ratio from one run depends little on the machine's speed: 30 ms against 12 ms gives 2.5,
  // within the goal.
  v.under("due list of 200 hourly schedules against localtime_r", d / l, 3, "x");
  std::error_code ec;
  // With the error code a failed removal doesn't throw, and the verdict is still returned.
  fs::remove_all(dir, ec);
  return v.status();
}
