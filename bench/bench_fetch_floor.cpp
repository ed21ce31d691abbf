// The floor of a fetch: the probe's count-only fetch of 1,000,000 rows x 10
// columns beside the least a program can do with the client library itself
// (fetch_floor_loop: libpq in single-row mode, MariaDB Connector/C with
// mysql_use_result, summing the cells' lengths), all whole processes,
// alternated, on each test server. The loop runs twice: throwing each cell
// away, and keeping every cell (copied into one growing buffer), which a
// client that shows its result must do as well. Goals: wall time at most
// 1.15 times the throw-away loop's, CPU time at most 1.3 times the keeping
// loop's (the throw-away loop's CPU ratio is printed beside it). What a
// stored cell costs beyond keeping it is the distance to the floor. Needs
// QUARN_TEST_PG_URL and QUARN_TEST_MYSQL_URL (scripts/test-servers start).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "clients.h"
#include "core/url.h"
#include "fetch_common.h"

using namespace quarn;
using namespace quarn::bench;

namespace {

// Nine rounds, not the five of the other fetch benchmarks: a 1.15x goal on
// wall time that the server mostly spends needs a median steadier than five
// rounds give on a shared machine.
constexpr int kFloorRounds = 9;

Command floor_loop(const core::ParsedUrl& u, const std::string& sql, bool keep) {
  const auto& c = u.config;
  Command cmd;
  if (c.driver == core::Driver::Postgres) {
    cmd = {{QUARN_FLOOR_LOOP_PG_PATH, "postgres", postgres_conninfo(u), sql}, postgres_env(u), {}};
  } else {
    cmd = {{QUARN_FLOOR_LOOP_MYSQL_PATH, "mysql", c.host, std::to_string(c.port), c.user,
            c.database, c.tls ? "1" : "0", sql},
           {{"MYSQL_PWD", u.password}},
           {}};
  }
  if (keep) cmd.args.push_back("keep");
  return cmd;
}

int one_server(const char* env) {
  const char* url = std::getenv(env);
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "%s is not set (scripts/test-servers start)\n", env);
    return 0;
  }
  auto parsed = core::parse_connection_url(url);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().c_str());
    return 1;
  }
  const bool pg = parsed->config.driver == core::Driver::Postgres;
  const std::string sql = pg ? postgres_fetch_query() : mysql_fetch_query();
  // The loops connect with the same setting (the URL's SSL mode or TLS flag).
  const std::optional<bool> tls = probe_tls_on(QUARN_PROBE_PATH, url, pg);
  std::printf("%s, TLS %s:\n", pg ? "PostgreSQL" : "MariaDB",
              !tls   ? "unknown (the probe could not ask)"
              : *tls ? "on"
                     : "off");
  const Command commands[3] = {{{QUARN_PROBE_PATH, "run", url, "--count", sql}, {}, {}},
                               floor_loop(*parsed, sql, false),
                               floor_loop(*parsed, sql, true)};
  const char* names[3] = {"probe", "throw-away loop", "keeping loop"};
  Side sides[3];
  const std::string rows = std::to_string(kRows);
  for (int i = 0; i < kFloorRounds; ++i) {
    // Each side goes first in turn, so that drift of the machine spreads.
    for (int k = 0; k < 3; ++k) {
      const int side = (i + k) % 3;
      Ran r = run_process(commands[side], true);
      const bool counted = side == 0
                               ? r.out.find("\"row_count\":" + rows + ",") != std::string::npos
                               : r.out.rfind(rows + " rows,", 0) == 0;
      if (r.status != 0 || !counted) {
        std::fprintf(stderr, "the %s failed: %s\n", names[side], r.out.c_str());
        return 1;
      }
      sides[side].add(r);
    }
    std::printf("run %d:", i + 1);
    for (int side = 0; side < 3; ++side) {
      std::printf("%s %s %.3f s (CPU %.3f s)", side == 0 ? "" : ",", names[side],
                  sides[side].wall.back(), sides[side].cpu.back());
    }
    std::printf("\n");
  }
  double wall[3], cpu[3], peak[3];
  for (int side = 0; side < 3; ++side) {
    wall[side] = median(sides[side].wall);
    cpu[side] = median(sides[side].cpu);
    peak[side] = median(sides[side].peak);
  }
  std::printf("fetch %llu rows x 10 columns, whole processes, medians of %d:\n",
              static_cast<unsigned long long>(kRows), kFloorRounds);
  for (int side = 0; side < 3; ++side) {
    std::printf("  %s %.3f s wall, %.3f s CPU, %.1f MB peak\n", names[side], wall[side], cpu[side],
                peak[side]);
  }
  std::printf("  CPU time, probe / throw-away loop: %.3fx\n", cpu[0] / cpu[1]);
  Verdicts goals;
  goals.at_most("wall time, probe / the throw-away loop", wall[0] / wall[1], 1.15);
  goals.at_most("CPU time, probe / the keeping loop", cpu[0] / cpu[2], 1.3);
  return goals.status();
}

}  // namespace

int main() {
  const int pg = one_server("QUARN_TEST_PG_URL");
  const int my = one_server("QUARN_TEST_MYSQL_URL");
  return pg != 0 || my != 0 ? 1 : 0;
}
