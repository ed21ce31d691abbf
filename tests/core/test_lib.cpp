#include <curl/curl.h>
#include <gtest/gtest.h>

#include "core/lib.h"

namespace core = quarn::core;
using namespace std::chrono;

namespace {

std::shared_ptr<core::BackupJob> job(bool final, std::optional<steady_clock::time_point> at) {
  auto j = std::make_shared<core::BackupJob>();
  j->state.has_final_status = final;
  j->state.finished_at = at;
  return j;
}

TEST(RunningJobs, FinishedJobsLeaveAfterSixHours) {
  auto now = steady_clock::now() + hours(24);
  auto running = job(false, std::nullopt);
  auto five = job(true, now - hours(5));
  auto seven = job(true, now - hours(7));
  auto no_instant = job(true, std::nullopt);
  auto future = job(true, now + hours(1));
  for (auto& j : {running, five, seven, no_instant, future}) core::register_running_job_at(j, now);
  auto fresh = job(false, std::nullopt);
  core::register_running_job_at(fresh, now);
  auto list = core::running_jobs();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], running);
  EXPECT_EQ(list[1], five);
  EXPECT_EQ(list[2], future);
  EXPECT_EQ(list[3], fresh);
}

TEST(HttpsClient, BuiltOnceWithUserAgent) {
  const auto& a = core::https_client();
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(&a, &core::https_client());
  CURL* h = (*a)->new_request();
  ASSERT_NE(h, nullptr);
  curl_easy_cleanup(h);
  EXPECT_STREQ(core::kUserAgent, "Quarn/0.1.0");
}

}  // namespace
