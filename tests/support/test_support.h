// Helpers shared by the test programs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quarn::test {

// A fresh temporary folder, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points the data folder at a temporary folder for the lifetime of the object
// (XDG_CONFIG_HOME), restoring the previous value afterwards.
class TempDataDir {
 public:
  TempDataDir();
  ~TempDataDir();
  // The data folder itself: <tmp>/Quarn-rs.
  std::filesystem::path data_dir() const;
  const std::filesystem::path& base() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string saved_;
  bool had_saved_ = false;
};

// Runs statements one after the other on the server and database of `url`,
// on a session of the caller's own, without questions; the first error (or
// the run's note), or empty.
std::string run_sql(const std::string& url, std::vector<std::string> statements);

// The whole content of a file ("" when it can't be read), and a whole-file write.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& data);

// The entries of a folder whose names start with `prefix` (every entry when it
// is empty), in the order the folder lists them.
std::vector<std::filesystem::path> list_dir(const std::filesystem::path& dir,
                                            const std::string& prefix = {});

// Whether `s` is a lowercase version 4 UUID (8-4-4-4-12 hex digits).
bool is_uuid_v4(const std::string& s);

// What a run of tools/quarn-probe gave: its exit status (-1 when it could not
// be run or did not exit) and its output, one JSON value a line.
struct ProbeRun {
  int status = -1;
  std::vector<nlohmann::json> lines;
};

// The probe named by QUARN_PROBE, or a failure of the calling test that says
// what is missing (the variable, or the built program) and how to get it.
std::optional<std::string> probe_program();

// Runs the probe named by QUARN_PROBE with `args`, each passed as one word
// (quoted for the shell), its stderr discarded. A missing probe or an output
// line that is not JSON fails the calling test.
ProbeRun run_probe(const std::vector<std::string>& args);

// How long a stop took to end its run, written to the test's output as
// "[ stop    ] <what> ended N ms after the stop" and returned. The latency goal
// itself is measured by bench/stop_latency; tests bound it only loosely, with
// kStopBound, so that a busy machine does not fail them.
inline constexpr std::chrono::seconds kStopBound{10};
std::chrono::milliseconds report_stop(const std::string& what,
                                      std::chrono::steady_clock::duration took);

// A TCP socket listening on a free port of 127.0.0.1, its port in `port`;
// -1 (and port 0) when none could be had.
int listen_on_loopback(uint16_t& port, int backlog = 8);
// A TCP connection to a port of 127.0.0.1; -1 when it was not made.
int connect_to_loopback(uint16_t port);
// One read from `from`, sent on whole to `to`; false at the end of either.
bool pass_bytes(int from, int to);

// The URL of a test server from the environment (QUARN_TEST_PG_URL,
// QUARN_TEST_MYSQL_URL). When it is missing the test fails if
// QUARN_REQUIRE_SERVERS is set (as under CI) and is skipped otherwise; use it
// through the macro so that the skip or failure returns from the test body.
#define QUARN_REQUIRE_SERVER_URL(var, env_name)                                \
  std::string var;                                                             \
  do {                                                                         \
    const char* v_ = std::getenv(env_name);                                    \
    if (v_ == nullptr || *v_ == '\0') {                                        \
      if (std::getenv("QUARN_REQUIRE_SERVERS") != nullptr) {                   \
        FAIL() << env_name << " is not set but the test servers are required"; \
      }                                                                        \
      GTEST_SKIP() << env_name << " is not set";                               \
    }                                                                          \
    var = v_;                                                                  \
  } while (0)

}  // namespace quarn::test
