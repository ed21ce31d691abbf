// Fetching 1,000,000 rows x 10 columns from the test MariaDB: the probe's
// run --count (a session, the driver, the Outcome) beside the mariadb client
// in its streaming mode (--quick) into /dev/null, both whole processes with
// the same TLS setting, which the run checks on both sides first. Targets:
// the probe no slower than the client, and over TLS at most 0.6 times its
// CPU time. Needs QUARN_TEST_MYSQL_URL
// (scripts/test-servers start).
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

const std::string kQuery = mysql_fetch_query();

Command mariadb(const core::ParsedUrl& u, const std::string& sql) {
  return mariadb_command(u, {"-e", sql});
}

}  // namespace

int main() {
  const char* url = std::getenv("QUARN_TEST_MYSQL_URL");
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "QUARN_TEST_MYSQL_URL is not set (scripts/test-servers start)\n");
    return 0;
  }
  auto parsed = core::parse_connection_url(url);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().c_str());
    return 1;
  }
  // The same encryption on both sides, as each reports it.
  Ran probe_tls = run_process({{QUARN_PROBE_PATH, "connect", url}, {}, {}}, true);
  Ran client_tls = run_process(mariadb(*parsed, "SHOW SESSION STATUS LIKE 'Ssl_cipher'"), true);
  std::string client_cipher = client_tls.out.substr(client_tls.out.find('\t') + 1);
  while (!client_cipher.empty() && client_cipher.back() == '\n') client_cipher.pop_back();
  bool probe_plain = probe_tls.out.find("\"tls_cipher\":null") != std::string::npos;
  std::printf("TLS: probe %s, mariadb %s\n", probe_plain ? "off" : "on",
              client_cipher.empty() ? "off" : client_cipher.c_str());
  if (probe_tls.status != 0 || client_tls.status != 0 || probe_plain != client_cipher.empty()) {
    std::fprintf(stderr, "the two sides do not use the same TLS setting\n%s",
                 probe_tls.out.c_str());
    return 1;
  }
  return compare_fetches({{QUARN_PROBE_PATH, "run", url, "--count", kQuery}, {}, {}},
                         mariadb(*parsed, kQuery), "mariadb --quick", 1.0,
                         probe_plain ? std::nullopt : std::optional<double>(0.6));
}
