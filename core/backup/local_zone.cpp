#include "core/backup/local_zone.h"

#include <date/tz.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quarn::core {

using namespace std::chrono;

// A zone of the time-zone database, or, for a TZ that names none (a POSIX
// rule such as "UTC0" or "CET-1CEST,M3.5.0,M10.5.0/3"), the C library's
// reading of TZ.
struct LocalZone::Impl {
  const date::time_zone* named = nullptr;
};

namespace {

seconds libc_offset(sys_seconds t) {
  const std::time_t tt = static_cast<std::time_t>(t.time_since_epoch().count());
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return seconds{0};
  return seconds{tm.tm_gmtoff};
}

}  // namespace

namespace {

std::shared_ptr<const LocalZone::Impl> build(const std::string& tz, bool set) {
  auto impl = std::make_shared<LocalZone::Impl>();
  std::string name = tz;
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  try {
    if (!set) {
      impl->named = date::current_zone();
    } else if (!name.empty()) {
      static const std::string prefix = "/usr/share/zoneinfo/";
      impl->named =
          date::locate_zone(name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name);
    }
  } catch (...) {
    impl->named = nullptr;
  }
  return impl;
}

}  // namespace

LocalZone LocalZone::current() {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<const Impl>> zones;
  const char* tz = std::getenv("TZ");
  std::string key = tz != nullptr ? std::string("=") + tz : std::string("-");
  LocalZone z;
  std::lock_guard lock(mu);
  auto& slot = zones[key];
  if (!slot) slot = build(tz != nullptr ? tz : "", tz != nullptr);
  z.impl_ = slot;
  return z;
}

void LocalZone::remember(sys_seconds t) const {
  if (impl_->named == nullptr) {
    span_ = {t, t + seconds{1}, libc_offset(t)};
    return;
  }
  const date::sys_info i = impl_->named->get_info(t);
  span_ = {i.begin, i.end, i.offset};
}

WallTime LocalZone::to_local(Instant t) const {
  const auto s = floor<seconds>(t);
  if (!(s >= span_.begin && s < span_.end)) remember(s);
  return WallTime{t.time_since_epoch() + span_.offset};
}

int LocalZone::instants(WallTime w, Instant out[2]) const {
  // Two days away from both ends of the remembered stretch no other offset
  // can show the same wall-clock time: offsets differ by far less.
  constexpr auto margin = hours{48};
  const Instant guess{w.time_since_epoch() - span_.offset};
  const auto g = floor<seconds>(guess);
  if (span_.begin < span_.end && g >= span_.begin + margin && g < span_.end - margin) {
    out[0] = guess;
    return 1;
  }
  const auto ws = floor<seconds>(w);
  if (impl_->named == nullptr) {
    // The offsets a day before and after hold every offset that can show
    // this wall-clock time when transitions are more than a day apart.
    const sys_seconds plain{ws.time_since_epoch()};
    int n = 0;
    for (seconds o : {libc_offset(plain - hours{24}), libc_offset(plain + hours{24})}) {
      const Instant t{w.time_since_epoch() - o};
      if (libc_offset(floor<seconds>(t)) != o) continue;
      if (n == 1 && out[0] == t) continue;
      out[n++] = t;
    }
    if (n == 2 && out[1] < out[0]) std::swap(out[0], out[1]);
    return n;
  }
  const date::local_info li = impl_->named->get_info(date::local_seconds{ws.time_since_epoch()});
  switch (li.result) {
    case date::local_info::unique:
      span_ = {li.first.begin, li.first.end, li.first.offset};
      out[0] = Instant{w.time_since_epoch() - li.first.offset};
      return 1;
    case date::local_info::ambiguous:
      out[0] = Instant{w.time_since_epoch() - li.first.offset};
      out[1] = Instant{w.time_since_epoch() - li.second.offset};
      if (out[1] < out[0]) std::swap(out[0], out[1]);
      return 2;
    default:
      return 0;
  }
}

}  // namespace quarn::core
