// schedule: the backup schedules' due list, claims, per-schedule locks and
// the background timer.
#include "core/backup/schedule.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/backup/scheduled_task.h"
#include "emit.h"
#include "probe.h"

namespace quarn::probe {
namespace {

using ojson = nlohmann::ordered_json;
namespace core = quarn::core;

// Flushes after each record, so that a script reading the output sees "claimed" or "locked" while
// hold is still sleeping, not after the probe has ended.
void print(const ojson& record) {
  out_line(record.dump());
  out_flush();
}

// The switch names each refusal and has no default, which lets the compiler warn when an
// enumerator is added. The last return serves only a value outside the enumeration.
std::string refusal_text(core::ClaimRefusal r) {
  switch (r) {
    case core::ClaimRefusal::None:
      return "none";
    case core::ClaimRefusal::RunningHere:
      return "running here";
    case core::ClaimRefusal::LockedElsewhere:
      return "locked elsewhere";
    case core::ClaimRefusal::NotDue:
      return "not due";
    case core::ClaimRefusal::Error:
      return "error";
  }
  return "none";
}

// "--hold N": keeps what was taken for N seconds before the probe ends.
void hold(const Args& a) {
  // Stops one word short of the end so that a[i + 1] exists; a trailing --hold is ignored, as is a
  // value that isn't a count. Each pair sleeps: "--hold 2 --hold 3" waits five seconds.
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i] == "--hold") {
      if (auto n = parse_count(a[i + 1])) std::this_thread::sleep_for(std::chrono::seconds(*n));
    }
  }
}

bool has(const Args& a, const char* flag) { return std::find(a.begin(), a.end(), flag) != a.end(); }

int usage() {
  return emit_error(
      "usage: schedule due [NOW] | claim ID [--force] [--source app|background|manual] "
      "[--hold SECONDS] | lock ID [--hold SECONDS] | store-lock [--hold SECONDS] | "
      "timer register|query|remove");
}

// query prints a status record of its own, while register and remove share one result. An unknown
// word becomes a failure of that same type, so one check below reports all of them.
int cmd_timer(const Args& a) {
  if (a.size() != 1) return usage();
  if (a[0] == "query") {
    auto st = core::query_scheduled_task();
    print({{"text", st.text}, {"installed", st.installed}, {"known", st.known}});
    return 0;
  }
  core::Expected<std::string> r = a[0] == "register" ? core::register_scheduled_task()
                                  : a[0] == "remove"
                                      ? core::remove_scheduled_task()
                                      : core::fail(std::string("unknown timer command"));
  if (!r) return emit_error(r.error());
  print({{"ok", *r}});
  return 0;
}

}  // namespace

int cmd_schedule(const Args& a) {
  if (a.empty()) return usage();
  const Args rest(a.begin() + 1, a.end());
  if (a[0] == "due") {
    // The current time unless NOW is given, which lets a test ask what would be due at a moment of
    // its choice.
    core::Instant now = core::schedule_now();
    if (!rest.empty()) {
      auto t = core::json::parse_offset_date_time(rest[0]);
      if (!t) return emit_error("NOW must be an RFC 3339 date-time");
      now = t->instant;
    }
    print({{"due", core::due_schedule_ids(now)}});
    return 0;
  }
  if (a[0] == "claim" && !rest.empty()) {
    // Background stands unless app or manual is named, so "--source background" needs no test of
    // its own. With several --source options the last recognized one wins.
    core::RunSource source = core::RunSource::Background;
    for (size_t i = 0; i + 1 < rest.size(); ++i) {
      if (rest[i] != "--source") continue;
      if (rest[i + 1] == "app") source = core::RunSource::App;
      if (rest[i + 1] == "manual") source = core::RunSource::Manual;
    }
    auto r = core::claim_due_schedule(rest[0], core::schedule_now(), source, has(rest, "--force"));
    ojson out{{"claimed", r.claimed.has_value()}, {"refusal", refusal_text(r.refusal)}};
    if (!r.error.empty()) out["error"] = r.error;
    print(out);
    // r is still alive during the sleep, so whatever the claim owns is let go only after it.
    hold(rest);
    // Being refused is an answer, not a failure: "not due" or "locked elsewhere" exits with 0, and
    // only an unclaimed schedule with the Error refusal exits with 1.
    return r.claimed || r.refusal != core::ClaimRefusal::Error ? 0 : 1;
  }
  if (a[0] == "lock" && !rest.empty()) {
    std::string error;
    // Must stay a local of this branch: the lock has to live through hold below. The exit status
    // is 0 even when the lock was not had, so callers read "locked".
    auto lock = core::try_lock_schedule(rest[0], &error);
    ojson out{{"locked", lock.has_value()}};
    if (!error.empty()) out["error"] = error;
    print(out);
    hold(rest);
    return 0;
  }
  // Holds "schedules.lock" the way a runner's store update does.
  if (a[0] == "store-lock") {
    // Printing and sleeping happen inside the callback, while the update is under way; after the
    // call there would be nothing left to hold. The callback leaves the list untouched.
    auto r = core::update_schedules([&](std::vector<core::Schedule>&) {
      print({{"locked", true}});
      hold(rest);
      return false;
    });
    if (!r) return emit_error(r.error());
    return 0;
  }
  if (a[0] == "timer") return cmd_timer(rest);
  return usage();
}

}  // namespace quarn::probe
