// Fetching 1,000,000 rows x 10 columns from the test PostgreSQL: the probe's
// run --count (a session, the driver, the Outcome) beside psql printing
// unaligned tuples only (-A -t, its cheapest output) into /dev/null, both
// whole processes from start to exit, connect included, with the URL's SSL
// mode, which the run checks on both sides first. Target: the probe no
// slower than psql. Needs QUARN_TEST_PG_URL (scripts/test-servers start).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clients.h"
#include "core/url.h"
#include "fetch_common.h"

using namespace quarn;
using namespace quarn::bench;

namespace {

const std::string kQuery = postgres_fetch_query();

Command psql(const core::ParsedUrl& u, const std::string& sql) {
  return psql_command(u, {"-A", "-t", "-c", sql});
}

}  // namespace

int main() {
  const char* url = std::getenv("QUARN_TEST_PG_URL");
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "QUARN_TEST_PG_URL is not set (scripts/test-servers start)\n");
    return 0;
  }
  auto parsed = core::parse_connection_url(url);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().c_str());
    return 1;
  }
  // The same encryption on both sides, as the server reports it for each.
  const std::string ssl_query = "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()";
  Ran probe_tls = run_process({{QUARN_PROBE_PATH, "run", url, ssl_query}, {}, {}}, true);
  Ran client_tls = run_process(psql(*parsed, ssl_query), true);
  bool probe_on = probe_tls.out.find("\"rows\":[[\"true\"]]") != std::string::npos ||
                  probe_tls.out.find("\"rows\":[[\"t\"]]") != std::string::npos;
  bool client_on = client_tls.out.rfind("t", 0) == 0;
  std::printf("TLS: probe %s, psql %s\n", probe_on ? "on" : "off", client_on ? "on" : "off");
  if (probe_tls.status != 0 || client_tls.status != 0 || probe_on != client_on) {
    std::fprintf(stderr, "the two sides do not use the same TLS setting\n%s",
                 probe_tls.out.c_str());
    return 1;
  }
  return compare_fetches({{QUARN_PROBE_PATH, "run", url, "--count", kQuery}, {}, {}},
                         psql(*parsed, kQuery), "psql", 1.0);
}
