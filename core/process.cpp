/*
 * Sets up the one HTTPS client and keeps the list of backup jobs. https_client() runs
 * build_https_client() on its first call and holds the outcome; the client then hands out curl
 * handles, which the caller owns. Jobs enter through register_running_job_at(), which prunes and
 * appends under the list's mutex, and running_jobs() copies the pointers out under the same mutex.
 */
#include "core/process.h"

#include <curl/curl.h>

#include <mutex>

#include "core/platform/client_libs.h"

namespace quarn::core {

CURL* HttpsClient::new_request() const {
  CURL* h = curl_easy_init();
  if (h != nullptr) curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  return h;
}

Expected<std::shared_ptr<HttpsClient>> build_https_client() {
  if (auto problem = platform::client_library_problem(platform::ClientLibrary::Http)) {
    return fail("Couldn't start the HTTPS client: " + *problem);
  }
  install_tls_crypto_provider();
  CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    return fail(std::string("Couldn't start the HTTPS client: ") + curl_easy_strerror(rc));
  }
  // A libcurl built without TLS still initialises, so the feature bit is tested here rather than
  // at the first https request.
  curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
    return fail(
        std::string("Couldn't start the HTTPS client: the HTTP library has no TLS support"));
  }
  return std::make_shared<HttpsClient>();
}

const Expected<std::shared_ptr<HttpsClient>>& https_client() {
  static const Expected<std::shared_ptr<HttpsClient>> client = build_https_client();
  return client;
}

namespace {

constexpr auto kFinishedJobRetention = std::chrono::seconds(21600);

struct JobList {
  std::mutex mutex;
  std::vector<std::shared_ptr<BackupJob>> jobs;
};

JobList& job_list() {
  static JobList* list = new JobList;  // lives until the process ends
  return *list;
}

// Called with the list's mutex held, so the order is list mutex, then state_mutex; taking them the
// other way round can deadlock.
bool worth_showing(const BackupJob& job, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(job.state_mutex);
  if (job.state.status == JobStatus::Running) return true;
  if (!job.state.finished_at) return false;
  auto at = *job.state.finished_at;
  return at > now || now - at < kFinishedJobRetention;
}

}  // namespace

void register_running_job_at(std::shared_ptr<BackupJob> job,
                             std::chrono::steady_clock::time_point now) {
  auto& list = job_list();
  std::lock_guard lock(list.mutex);
  // Jobs age out only at a registration: one finished 21599 seconds ago stays, one finished 21600
  // seconds ago goes.
  std::erase_if(list.jobs, [&](const auto& j) { return !worth_showing(*j, now); });
  list.jobs.push_back(std::move(job));
}

void register_running_job(std::shared_ptr<BackupJob> job) {
  register_running_job_at(std::move(job), std::chrono::steady_clock::now());
}

std::vector<std::shared_ptr<BackupJob>> running_jobs() {
  auto& list = job_list();
  std::lock_guard lock(list.mutex);
  return list.jobs;
}

}  // namespace quarn::core
