// The probe's schedule commands: the due list, claims and the per-schedule
// lock, each in a process of its own as another runner would be.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "core/backup/schedule.h"
#include "support/test_support.h"

namespace {

namespace core = quarn::core;
using quarn::test::run_probe;

TEST(ScheduleProbe, DueClaimAndLock) {
  quarn::test::TempDataDir data;
  ::unsetenv("QUARN_SCHEDULES");
  core::Schedule s = core::new_schedule();
  s.anchor = core::json::OffsetDateTime{core::schedule_now() - std::chrono::hours(48)};
  s.catch_up_hours = 200;
  ASSERT_TRUE(core::save_schedule(s));

  auto due = run_probe({"schedule", "due"});
  ASSERT_EQ(due.status, 0);
  ASSERT_EQ(due.lines.size(), 1u);
  EXPECT_EQ(due.lines[0]["due"], nlohmann::json::array({s.id}));

  // Held here, the other process can't have it.
  {
    auto lock = core::try_lock_schedule(s.id);
    ASSERT_TRUE(lock);
    auto held = run_probe({"schedule", "claim", s.id});
    ASSERT_EQ(held.lines.size(), 1u);
    EXPECT_EQ(held.lines[0]["claimed"], false);
    EXPECT_EQ(held.lines[0]["refusal"], "locked elsewhere");
    EXPECT_EQ(run_probe({"schedule", "lock", s.id}).lines[0]["locked"], false);
  }
  auto claim = run_probe({"schedule", "claim", s.id});
  ASSERT_EQ(claim.status, 0);
  EXPECT_EQ(claim.lines[0]["claimed"], true);
  EXPECT_EQ(core::find_schedule(s.id)->last->by, "background");
  EXPECT_EQ(run_probe({"schedule", "due"}).lines[0]["due"], nlohmann::json::array());
  EXPECT_EQ(run_probe({"schedule", "claim", s.id}).lines[0]["refusal"], "not due");
  EXPECT_EQ(run_probe({"schedule", "lock", s.id}).lines[0]["locked"], true);
  EXPECT_EQ(run_probe({"schedule", "frob"}).status, 1);
}

// The probe reaches the time-zone library (a C++ library loaded at its first
// call); a zone it does not know is refused with an exception the probe must
// catch. Each kind of TZ gives the due list.
TEST(ScheduleProbe, DueInEveryKindOfZone) {
  quarn::test::TempDataDir data;
  ::unsetenv("QUARN_SCHEDULES");
  core::Schedule s = core::new_schedule();
  s.anchor = core::json::OffsetDateTime{core::schedule_now() - std::chrono::hours(48)};
  s.catch_up_hours = 200;
  ASSERT_TRUE(core::save_schedule(s));
  const char* was = std::getenv("TZ");
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  for (const char* tz : {"Europe/Berlin", "Nowhere/Nothing", "CET-1CEST,M3.5.0,M10.5.0/3", ""}) {
    SCOPED_TRACE(tz);
    ::setenv("TZ", tz, 1);
    auto due = run_probe({"schedule", "due"});
    ASSERT_EQ(due.status, 0);
    ASSERT_EQ(due.lines.size(), 1u);
    EXPECT_EQ(due.lines[0]["due"], nlohmann::json::array({s.id}));
  }
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

}  // namespace
