/*
 * Checks the list of running backup jobs and the shared HTTPS client. The job test passes in its
 * own instant and reads back a shared list, which must hold no other jobs when it starts. The
 * client tests use one object built once; the last sends a real request to a one-shot server
 * thread on the loopback and reads what it recorded after the join.
 */
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "core/process.h"

namespace core = quarn::core;
using namespace std::chrono;

namespace {

// Status and finish instant are set independently, so a finished job without an instant can be
// made.
std::shared_ptr<core::BackupJob> job(bool final, std::optional<steady_clock::time_point> at) {
  auto j = std::make_shared<core::BackupJob>();
  j->state.status = final ? core::JobStatus::Completed : core::JobStatus::Running;
  j->state.finished_at = at;
  return j;
}

// Six jobs go in and four stay, in the order of registration. Gone are the one finished seven
// hours ago and the finished one without an instant; a finish in the future counts as recent.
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
  EXPECT_STREQ(core::kUserAgent, "Quarn/0.3.0");
}

// A request of the client to a socket of ours on the loopback: the server
// reads the header the client really sent.
TEST(HttpsClient, RequestsCarryTheUserAgentHeader) {
  const auto& client = core::https_client();
  ASSERT_TRUE(client) << client.error();
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname reads it back.
  addr.sin_port = 0;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);

  std::string request;
  std::thread server([&] {
    const int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    // TCP may split the header over several reads, so it is gathered until the blank line.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(c);
  });

  CURL* h = (*client)->new_request();
  ASSERT_NE(h, nullptr);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/ping";
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Bypasses a proxy set in the environment, which could not reach this socket.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  // The plus turns the lambda into the plain function pointer that a variadic call needs.
  // Returning less than s * n would abort the transfer.
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
        static_cast<std::string*>(out)->append(p, s * n);
        return s * n;
      });
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  // After the join the request is complete and can be read without a lock.
  server.join();
  ::close(listener);
  ASSERT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
  EXPECT_EQ(body, "ok");
  EXPECT_EQ(request.rfind("GET /v1/ping HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nUser-Agent: Quarn/0.3.0\r\n"), std::string::npos) << request;
}

}  // namespace
