// The machine's local time zone for the schedules: wall-clock times map to
// zero, one or two instants, so that gaps and repeated hours of daylight
// saving are resolved by the rules of the schedules and never by guesswork.
#pragma once

#include <chrono>
#include <memory>

namespace quarn::core {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
using WallTime = std::chrono::local_time<std::chrono::nanoseconds>;

class LocalZone {
 public:
  // The zone TZ names now (a zone name, optionally after ":", or a POSIX
  // rule such as "UTC0"), else the system's zone; UTC when neither reads.
  static LocalZone current();

  // The instants at which the local clock shows `w`, the earlier first; the
  // count (0 in a gap, 2 in a repeated hour).
  int instants(WallTime w, Instant out[2]) const;
  WallTime to_local(Instant t) const;

  struct Impl;

 private:
  // One stretch of constant offset, kept from the last look-up: the
  // schedules ask about nearby times again and again.
  struct Span {
    std::chrono::sys_seconds begin = std::chrono::sys_seconds::max();
    std::chrono::sys_seconds end = std::chrono::sys_seconds::min();
    std::chrono::seconds offset{0};
  };
  void remember(std::chrono::sys_seconds t) const;

  std::shared_ptr<const Impl> impl_;
  mutable Span span_;
};

}  // namespace quarn::core
