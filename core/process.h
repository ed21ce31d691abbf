// Objects that exist once per process: the database runtime (core/runtime.h),
// the HTTPS client of the assistant, and the list of running backup jobs.
// The query history lives in core/history.h.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/backup/job.h"
#include "core/expected.h"
#include "core/runtime.h"
#include "core/version.h"

typedef void CURL;

namespace quarn::core {

inline constexpr const char* kUserAgent = "Quarn/" QUARN_VERSION;

// The HTTPS client: every request handle it makes carries the User-Agent
// "Quarn/<version>"; everything else stays at the HTTP library's defaults.
class HttpsClient {
 public:
  // A new request handle (curl_easy_cleanup it); none when the library
  // cannot make one.
  CURL* new_request() const;
};

// Builds the client, or "Couldn't start the HTTPS client: " and the error.
Expected<std::shared_ptr<HttpsClient>> build_https_client();
// The process-wide client: built once, and the same client or the same
// failure handed to every caller.
const Expected<std::shared_ptr<HttpsClient>>& https_client();

// Adds a job to the process-wide list, first dropping the jobs that are no
// longer worth showing: a job stays while it runs, and for 6 hours after it
// finished; a finished job without a finish instant goes.
void register_running_job(std::shared_ptr<BackupJob> job);
// Same, with the instant that counts as now (for tests).
void register_running_job_at(std::shared_ptr<BackupJob> job,
                             std::chrono::steady_clock::time_point now);
// A snapshot of the list, in the order of registration.
std::vector<std::shared_ptr<BackupJob>> running_jobs();

}  // namespace quarn::core
