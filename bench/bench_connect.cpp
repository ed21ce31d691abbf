// Connecting: the probe's connect and first "SELECT 1" (a session core, a
// session and one run, as the window's connect and first statement) beside
// the least a program can do with the client library itself
// (fetch_floor_loop: connect, one query, exit), both whole processes,
// alternated, medians, on each test server. Goal: wall time at most 1.2 times
// the loop's. Where valgrind is installed, each side's instruction count
// under callgrind is printed beside it (the machine's load does not change
// it), with what the probe spends before it connects. Needs
// QUARN_TEST_PG_URL and QUARN_TEST_MYSQL_URL (scripts/test-servers start).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "clients.h"
#include "core/url.h"
#include "fetch_common.h"
#include "verdict.h"

using namespace quarn;
using namespace quarn::bench;

namespace {

// Enough runs that the median holds still on a shared machine: with 15 a
// side, the same two builds read anywhere from 1.15x to 1.35x.
constexpr int kConnectRuns = 41;

Command floor_loop(const core::ParsedUrl& u, const std::string& sql) {
  const auto& c = u.config;
  if (c.driver == core::Driver::Postgres) {
    return {{QUARN_FLOOR_LOOP_PG_PATH, "postgres", postgres_conninfo(u), sql}, postgres_env(u), {}};
  }
  return {{QUARN_FLOOR_LOOP_MYSQL_PATH, "mysql", c.host, std::to_string(c.port), c.user, c.database,
           c.tls ? "1" : "0", sql},
          {{"MYSQL_PWD", u.password}},
          {}};
}

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string file = dirs.substr(at, end - at) + "/" + name;
    if (access(file.c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

// The instructions the command executes, all threads, from callgrind's
// summary; none when it could not be counted.
std::optional<double> instructions(const Command& cmd) {
  char log[] = "/tmp/quarn-bench-connect-XXXXXX";
  const int fd = mkstemp(log);
  if (fd < 0) return std::nullopt;
  close(fd);
  Command counted = cmd;
  counted.args.insert(counted.args.begin(),
                      {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                       std::string("--log-file=") + log});
  const Ran r = run_process(counted, false);
  std::optional<double> out;
  if (r.status == 0) {
    if (FILE* f = std::fopen(log, "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, f) != nullptr) {
        const std::string text = line;
        const size_t at = text.find("Collected : ");
        if (at != std::string::npos) out = std::strtod(text.c_str() + at + 12, nullptr);
      }
      std::fclose(f);
    }
  }
  unlink(log);
  return out;
}

int one_server(const char* env, Verdicts& goals) {
  const char* url = std::getenv(env);
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "%s is not set (scripts/test-servers start)\n", env);
    return 1;
  }
  auto parsed = core::parse_connection_url(url);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().c_str());
    return 1;
  }
  const bool pg = parsed->config.driver == core::Driver::Postgres;
  const char* server = pg ? "PostgreSQL" : "MariaDB";
  const Command probe{{QUARN_PROBE_PATH, "run", url, "SELECT 1"}, {}, {}};
  const Command floor = floor_loop(*parsed, "SELECT 1");
  Side p, c;
  for (int i = 0; i < kConnectRuns; ++i) {
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (i % 2 == 0)) {
        Ran r = run_process(probe, true);
        if (r.status != 0 || r.out.find("\"rows\":[[\"1\"]]") == std::string::npos) {
          std::fprintf(stderr, "the probe failed: %s\n", r.out.c_str());
          return 1;
        }
        p.add(r);
      } else {
        Ran r = run_process(floor, false);
        if (r.status != 0) {
          std::fprintf(stderr, "the client library's loop failed (status %d)\n", r.status);
          return 1;
        }
        c.add(r);
      }
    }
  }
  const double pw = median(p.wall) * 1000, cw = median(c.wall) * 1000;
  std::printf(
      "%s connect and SELECT 1, whole processes, median of %d each: probe %.2f ms wall "
      "(%.2f ms CPU), the client library's loop %.2f ms wall (%.2f ms CPU)\n",
      server, kConnectRuns, pw, median(p.cpu) * 1000, cw, median(c.cpu) * 1000);
  if (on_path("valgrind")) {
    const auto pi = instructions(probe);
    const auto ci = instructions(floor);
    // What the probe spends before it connects: its start and the URL.
    const auto si = instructions({{QUARN_PROBE_PATH, "parse-url", url}, {}, {}});
    if (pi && ci) {
      std::printf(
          "%s instructions (callgrind): probe %.1fM, the client library's loop %.1fM, "
          "%.2fx\n",
          server, *pi / 1e6, *ci / 1e6, *pi / *ci);
      if (si)
        std::printf("%s instructions of the probe's start and URL alone: %.1fM\n", server,
                    *si / 1e6);
    } else {
      std::printf("%s instructions: callgrind gave no count\n", server);
    }
  } else {
    std::printf("%s instructions: valgrind is not installed\n", server);
  }
  std::fflush(stdout);
  goals.at_most(std::string(server) + " connect and SELECT 1 wall time, probe / the loop", pw / cw,
                1.2);
  return 0;
}

}  // namespace

int main() {
  Verdicts goals;
  const int pg = one_server("QUARN_TEST_PG_URL", goals);
  const int my = one_server("QUARN_TEST_MYSQL_URL", goals);
  const int status = goals.status();
  return pg != 0 || my != 0 ? 1 : status;
}
