// The floor of a fetch: the probe's count-only fetch of 1,000,000 rows x 10
// columns beside the least a program can do with the client library itself
// (fetch_floor_loop: libpq in single-row mode, MariaDB Connector/C with
// mysql_use_result, summing the cells' lengths), both whole processes,
// alternated, on each test server. Goals: wall time at most 1.15 times the
// loop's and CPU time at most 1.5 times. What a stored cell costs beyond
// reading it is the distance to the floor. Needs QUARN_TEST_PG_URL and
// QUARN_TEST_MYSQL_URL (scripts/test-servers start).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clients.h"
#include "core/url.h"
#include "fetch_common.h"

using namespace quarn;
using namespace quarn::bench;

namespace {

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
  std::printf("%s:\n", pg ? "PostgreSQL" : "MariaDB");
  return compare_fetches({{QUARN_PROBE_PATH, "run", url, "--count", sql}, {}, {}},
                         floor_loop(*parsed, sql), "the client library's loop", 1.15, 1.5);
}

}  // namespace

int main() {
  const int pg = one_server("QUARN_TEST_PG_URL");
  const int my = one_server("QUARN_TEST_MYSQL_URL");
  return pg != 0 || my != 0 ? 1 : 0;
}
