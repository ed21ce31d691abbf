// What the server tab reads of a server: its sessions (the process list) and
// one reading of its counters, the statements per dialect and the reading of
// their rows, and the maths that turns two readings into one dashboard point.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/expected.h"
#include "core/records/connection.h"
#include "core/result.h"

namespace quarn::core::session {

class SessionCore;

// One server session; texts are "" where the server answered NULL.
struct ProcessRow {
  uint64_t id = 0;
  std::string user;
  std::string host;
  std::string db;
  std::string command;
  uint64_t time = 0;
  std::string state;
  std::string info;
  bool operator==(const ProcessRow&) const = default;
};

// One reading of the server's counters; `at_ms` is the UTC time the answer
// had been read, in milliseconds since 1970.
struct RawSample {
  uint64_t at_ms = 0;
  uint64_t queries = 0;
  uint64_t connections = 0;
  uint64_t running = 0;
  uint64_t slow_queries = 0;
  uint64_t bytes_in = 0;
  uint64_t bytes_out = 0;
  uint64_t read_requests = 0;
  uint64_t reads = 0;
  uint64_t uptime = 0;
  uint64_t com_select = 0;
  uint64_t com_insert = 0;
  uint64_t com_update = 0;
  uint64_t com_delete = 0;
  uint64_t max_used = 0;
  bool operator==(const RawSample&) const = default;
};

// One dashboard point, formed from two readings.
struct Sample {
  double qps = 0;
  double connections = 0;
  double running = 0;
  double bytes_in_rate = 0;
  double bytes_out_rate = 0;
  double hit_pct = 0;
  bool operator==(const Sample&) const = default;
};

// The process-list statement of a dialect; every answer has the eight
// columns of ProcessRow in order, longest-running first.
std::string_view processes_sql(Driver dialect);
std::vector<ProcessRow> process_rows(const TextRows& rows);

// The counter statement: MariaDB answers SHOW GLOBAL STATUS, because its
// performance_schema is off by default and then holds no status rows.
std::string_view counters_sql(Driver dialect, bool mariadb);
// A reading from the answer of counters_sql; MySQL-family answers that hold
// none of the status variables fail with "Server counters are unavailable: "
// and the reason, never with zeros.
Expected<RawSample, DbError> counters_from_rows(Driver dialect, bool mariadb, const TextRows& rows,
                                                uint64_t at_ms);

// Blocking reads on a pooled connection of the session (PostgreSQL in the
// connection's database, else "postgres").
Expected<std::vector<ProcessRow>, DbError> server_processes(const SessionCore& core);
Expected<RawSample, DbError> server_counters(const SessionCore& core);

// The dashboard's history: at most 60 points, oldest first; `prev` is the
// baseline of the next point and `latest` the counters shown.
inline constexpr size_t kDashboardSlots = 60;

// The points in a ring of fixed storage: the oldest is dropped when a 61st
// comes.
class SampleRing {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void push_back(const Sample& s) {
    if (size_ == kDashboardSlots) {
      slots_[head_] = s;
      head_ = (head_ + 1) % kDashboardSlots;
    } else {
      slots_[(head_ + size_) % kDashboardSlots] = s;
      ++size_;
    }
  }
  // Oldest first; call only when not empty.
  const Sample& front() const { return slots_[head_]; }
  const Sample& back() const { return slots_[(head_ + size_ - 1) % kDashboardSlots]; }
  // The two contiguous parts in ring order: from the head to the end of the
  // storage, then the wrapped part from its start.
  std::pair<std::span<const Sample>, std::span<const Sample>> parts() const {
    const size_t first = std::min(size_, kDashboardSlots - head_);
    return {std::span<const Sample>(slots_.data() + head_, first),
            std::span<const Sample>(slots_.data(), size_ - first)};
  }

 private:
  std::array<Sample, kDashboardSlots> slots_{};
  size_t head_ = 0;
  size_t size_ = 0;
};

struct DashboardHistory {
  SampleRing samples;
  std::optional<RawSample> prev;
  std::optional<RawSample> latest;
};

// The point between two readings: rates over the elapsed seconds (at least
// 0.001), a counter that went back adding nothing.
Sample sample_between(const RawSample& older, const RawSample& newer);
// Stores a finished reading. A reading less than 1 s after the baseline only
// updates `latest`, so a spike over a few milliseconds never scales a chart.
// True when a point was added.
bool add_reading(DashboardHistory& history, const RawSample& reading);

}  // namespace quarn::core::session
