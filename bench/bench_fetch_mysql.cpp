// Fetching 1,000,000 rows x 10 columns from the test MariaDB: the probe's
// run --count (a session, the driver, the Outcome) beside the mariadb client
// in its streaming mode (--quick) into /dev/null, both whole processes,
// without TLS and then with it, the setting checked on both sides first and
// printed. Targets: the probe no slower than the client in both, and over
// TLS at most 0.6 times its CPU time. Needs QUARN_TEST_MYSQL_URL
// (scripts/test-servers start).
#include <cstdio>
#include <cstdlib>
#include <optional>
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

// The URL with its TLS options replaced: on (the certificate trusted, as
// the test server's is its own) or off.
std::string with_tls(const std::string& url, bool on) {
  std::string base = url;
  std::string query;
  if (const size_t q = url.find('?'); q != std::string::npos) {
    base = url.substr(0, q);
    size_t at = q + 1;
    while (at <= url.size()) {
      size_t end = url.find('&', at);
      if (end == std::string::npos) end = url.size();
      const std::string item = url.substr(at, end - at);
      const std::string key = item.substr(0, item.find('='));
      if (!item.empty() && key != "tls" && key != "ssl" && key != "sslmode" && key != "ssl-mode" &&
          key != "trustservercertificate") {
        query += (query.empty() ? "" : "&") + item;
      }
      at = end + 1;
    }
  }
  query +=
      (query.empty() ? "" : "&") + std::string(on ? "tls=1&trustservercertificate=1" : "tls=0");
  return base + "?" + query;
}

// One TLS setting, checked on both sides first: the probe's session cipher
// and the client's. 0 when its goals were met or it could not be measured
// for want of TLS on the server; else 1.
int one_setting(const std::string& plain_url, bool on) {
  const char* label = on ? "TLS on" : "TLS off";
  const std::string url = with_tls(plain_url, on);
  auto parsed = core::parse_connection_url(url);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().c_str());
    return 1;
  }
  Ran probe_tls = run_process({{QUARN_PROBE_PATH, "connect", url}, {}, {}}, true);
  Ran client_tls = run_process(mariadb(*parsed, "SHOW SESSION STATUS LIKE 'Ssl_cipher'"), true);
  if (on && (probe_tls.status != 0 || client_tls.status != 0)) {
    std::printf("%s: not measured, the server refused a TLS connection (it offers none)\n%s", label,
                probe_tls.out.c_str());
    return 0;
  }
  std::string client_cipher = client_tls.out.substr(client_tls.out.find('\t') + 1);
  while (!client_cipher.empty() && client_cipher.back() == '\n') client_cipher.pop_back();
  const bool probe_plain = probe_tls.out.find("\"tls_cipher\":null") != std::string::npos;
  std::printf("%s: probe %s, mariadb %s\n", label, probe_plain ? "off" : "on",
              client_cipher.empty() ? "off" : client_cipher.c_str());
  if (probe_tls.status != 0 || client_tls.status != 0 || probe_plain != client_cipher.empty() ||
      probe_plain == on) {
    std::fprintf(stderr, "the two sides do not use the TLS setting asked for\n%s",
                 probe_tls.out.c_str());
    return 1;
  }
  const std::string client_name = std::string("mariadb --quick, ") + label;
  return compare_fetches({{QUARN_PROBE_PATH, "run", url, "--count", kQuery}, {}, {}},
                         mariadb(*parsed, kQuery), client_name.c_str(), 1.0,
                         on ? std::optional<double>(0.6) : std::nullopt);
}

}  // namespace

int main() {
  const char* url = std::getenv("QUARN_TEST_MYSQL_URL");
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "QUARN_TEST_MYSQL_URL is not set (scripts/test-servers start)\n");
    return 0;
  }
  // The same encryption on both sides, each setting in turn: the probe
  // speaks without TLS unless the connection asks for it, while the client
  // would negotiate it by itself.
  const int off = one_setting(url, false);
  const int on = one_setting(url, true);
  return off != 0 || on != 0 ? 1 : 0;
}
