// The stand-in provider (tests/fixtures/ai_provider/stand_in.py) for the
// assistant client's tests: started on a port of its own with a script of
// replies, stopped when the object goes, its request log read back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/ai/client.h"
#include "core/platform/platform.h"
#include "support/test_support.h"

namespace quarn::test {

// Runs a Python child process that plays the provider, and reads back what it logged. The
// constructor writes the script to a file, spawns the child and blocks until it prints its port,
// so a constructed object either has a port or has already recorded a test failure. From then on
// the log file is the only channel back: each query reads and parses it afresh, so results grow as
// the child appends.
class StandIn {
 public:
  explicit StandIn(const nlohmann::json& script) {
    script_path_ = dir_.path() / "script.json";
    log_path_ = dir_.path() / "log.jsonl";
    write_file(script_path_, script.dump());
    const char* fixtures = std::getenv("QUARN_FIXTURES");
    // The fallback is relative, so without QUARN_FIXTURES the tests must run from the directory
    // that holds tests/.
    std::filesystem::path program = std::filesystem::path(fixtures ? fixtures : "tests/fixtures") /
                                    "ai_provider" / "stand_in.py";
    core::platform::ChildOptions o;
    o.program = "python3";
    o.args = {program.string(), "--script", script_path_.string(), "--log", log_path_.string()};
    o.stdin_mode = core::platform::Stdio::null;
    o.stderr_mode = core::platform::Stdio::inherit;
    std::error_code ec;
    child_ = core::platform::ChildProcess::spawn(o, ec);
    if (!child_.valid()) {
      // A constructor can't use gtest's fatal assertions, so this records the failure and returns;
      // port_ stays 0 and the test body still runs.
      ADD_FAILURE() << "the stand-in provider did not start: " << ec.message();
      return;
    }
    auto line = child_.read_line(core::platform::ChildStream::out);
    if (!line) {
      ADD_FAILURE() << "the stand-in provider printed no port";
      return;
    }
    // The child's first output line must start with the number; std::stoi throws otherwise.
    port_ = std::stoi(*line);
  }
  ~StandIn() {
    // Runs before the members are destroyed, so the child has ended by the time dir_, which holds
    // its files, goes.
    if (child_.valid()) {
      child_.kill();
      child_.wait();
    }
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // "http://127.0.0.1:<port>" and the given path.
  std::string base(const std::string& path = "") const { return "http://" + host() + path; }
  const std::filesystem::path& log_path() const { return log_path_; }

  std::vector<nlohmann::json> log() const {
    std::vector<nlohmann::json> out;
    std::string text = read_file(log_path_);
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      // A tail without a newline may be a record still being written, and parsing it would throw:
      // two full lines and half a third give two entries.
      if (nl == std::string::npos) break;
      out.push_back(nlohmann::json::parse(text.substr(start, nl - start)));
      start = nl + 1;
    }
    return out;
  }
  // The logged requests, without the close events.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    for (auto& r : log()) {
      if (!r.contains("event")) out.push_back(r);
    }
    return out;
  }
  // Waits (up to `limit`) until a close has been logged.
  bool wait_closed(std::chrono::seconds limit = std::chrono::seconds(20)) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      // Any close in the log counts, including one from before this call.
      for (auto& r : log()) {
        if (r.value("event", "") == "closed") return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  TempDir dir_;
  std::filesystem::path script_path_;
  std::filesystem::path log_path_;
  core::platform::ChildProcess child_;
  int port_ = 0;
};

// One reply of a stand-in script.
inline nlohmann::json sse_reply(const std::string& match, std::vector<nlohmann::json> chunks,
                                nlohmann::json extra = nlohmann::json::object()) {
  // Starting from extra means match and chunks win over keys of the same name in it.
  nlohmann::json r = extra;
  r["match"] = match;
  r["chunks"] = std::move(chunks);
  return r;
}

// A config of `provider` pointing at the stand-in.
inline core::ai::ProviderConfig stand_in_config(core::AiProvider provider, const std::string& base,
                                                const std::string& model = "m",
                                                uint64_t timeout = 90) {
  // Settings not assigned below keep the provider's defaults.
  core::ai::ProviderConfig c = core::ai::default_provider_settings(provider);
  c.base_url = base;
  c.model = model;
  c.timeout_secs = timeout;
  return c;
}

}  // namespace quarn::test
