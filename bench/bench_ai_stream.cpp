// A streamed assistant reply of 2 MB in 20,000 events from the stand-in
// provider, read to its end by the client (events parsed, text appended),
// against a plain libcurl read of the same bytes from the same server, side
// by side in one run. Goal: at most 1.3x.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/ai/sse.h"
#include "core/platform/platform.h"
#include "verdict.h"

namespace {

namespace ai = quarn::core::ai;
namespace platform = quarn::core::platform;
using Clock = std::chrono::steady_clock;

size_t count_bytes(char*, size_t size, size_t n, void* user) {
  *static_cast<size_t*>(user) += size * n;
  return size * n;
}

double plain_read_ms(const std::string& url, size_t& bytes) {
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, count_bytes);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &bytes);
  auto t0 = Clock::now();
  curl_easy_perform(h);
  auto ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  curl_easy_cleanup(h);
  return ms;
}

double reply_ms(const ai::ProviderConfig& c, size_t& chars) {
  auto t0 = Clock::now();
  auto reply = ai::spawn_ai_request(c, "", {{"q", ai::ChatRole::User}});
  while (ai::ai_reply_snapshot(*reply).kind == ai::ReplyStatus::Kind::Running) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  auto ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (ai::ai_reply_snapshot(*reply).kind != ai::ReplyStatus::Kind::Done) {
    std::printf("the reply failed: %s\n", ai::ai_reply_snapshot(*reply).message.c_str());
    std::exit(2);
  }
  chars = reply->text().size();
  return ms;
}

}  // namespace

int main() {
  // From the source tree: __FILE__ holds no folder in a build that maps its
  // paths (ccache's base_dir).
  const auto root = std::filesystem::path(QUARN_SOURCE_DIR);
  const auto dir =
      std::filesystem::temp_directory_path() / ("quarn-bench-ai-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // One event a chunk, about 100 bytes each.
  const std::string text(60, 'x');
  const std::string event =
      "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
  nlohmann::json script = nlohmann::json::array(
      {{{"match", "/chat/completions"}, {"chunks", {event}}, {"repeat", 20000}}});
  {
    std::FILE* f = std::fopen((dir / "script.json").c_str(), "w");
    std::fputs(script.dump().c_str(), f);
    std::fclose(f);
  }
  platform::ChildOptions o;
  o.program = "python3";
  o.args = {(root / "tests/fixtures/ai_provider/stand_in.py").string(), "--script",
            (dir / "script.json").string()};
  o.stdin_mode = platform::Stdio::null;
  std::error_code ec;
  auto server = platform::ChildProcess::spawn(o, ec);
  auto port = server.read_line(platform::ChildStream::out);
  if (!port) {
    std::printf("the stand-in provider did not start\n");
    return 2;
  }
  const std::string base = "http://127.0.0.1:" + *port + "/v1";
  ai::ProviderConfig c = ai::default_provider_settings(quarn::core::AiProvider::Custom);
  c.base_url = base;

  double plain = 1e18, ours = 1e18;
  size_t bytes = 0, chars = 0;
  for (int i = 0; i < 3; ++i) {
    bytes = 0;
    plain = std::min(plain, plain_read_ms(base + "/chat/completions", bytes));
    ours = std::min(ours, reply_ms(c, chars));
  }
  server.kill();
  server.wait();
  std::filesystem::remove_all(dir);
  std::printf("plain read %.1f ms (%zu bytes), reply to Done %.1f ms (%zu chars)\n", plain, bytes,
              ours, chars);
  quarn::bench::Verdicts v;
  v.at_most("2 MB streamed reply vs plain read", ours / plain, 1.3);
  return v.status();
}
