// The first row of a query on a table: the probe's run of "SELECT * FROM
// <table> LIMIT 1" (a session, the driver, the Outcome, the row printed)
// beside psql running the same statement and the least a program can do with
// libpq itself (fetch_floor_loop: connect, one query, exit), whole processes
// from start to exit, connect included, alternated, medians, once without TLS
// and once with it, each checked on the server's side (pg_stat_ssl) for the
// probe and psql. Goal: the probe's wall time at most 1.2 times psql's, in
// both. The probe's own first_row_us (from the statement's send to its first
// stored row) is printed beside `SELECT 1`'s. Needs QUARN_TEST_PG_URL
// (scripts/test-servers start); the table is made and dropped by the run.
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

constexpr int kFirstRowRuns = 41;
const std::string kTable = "bench_first_row_t1m";
const std::string kQuery = "SELECT * FROM " + kTable + " LIMIT 1";

// The URL with its SSL mode replaced.
std::string with_ssl_mode(const std::string& url, const char* mode) {
  std::string base = url;
  std::string query;
  if (const size_t q = url.find('?'); q != std::string::npos) {
    base = url.substr(0, q);
    // Every other option stays.
    size_t at = q + 1;
    while (at <= url.size()) {
      size_t end = url.find('&', at);
      if (end == std::string::npos) end = url.size();
      const std::string item = url.substr(at, end - at);
      const std::string key = item.substr(0, item.find('='));
      if (!item.empty() && key != "sslmode" && key != "ssl-mode" && key != "ssl" && key != "tls") {
        query += (query.empty() ? "" : "&") + item;
      }
      at = end + 1;
    }
  }
  query += (query.empty() ? "" : "&") + std::string("sslmode=") + mode;
  return base + "?" + query;
}

Command floor_loop(const core::ParsedUrl& u, const std::string& sql) {
  return {{QUARN_FLOOR_LOOP_PG_PATH, "postgres", postgres_conninfo(u), sql}, postgres_env(u), {}};
}

// The psql binary itself, not the script that may stand on PATH for it:
// that script's start would be most of what is measured.
Command psql(const core::ParsedUrl& u, const std::string& sql) {
  static const std::string program = psql_binary();
  return psql_command(u, {"-A", "-t", "-c", sql}, program);
}

// The number after `"key":` in the probe's output; none when missing.
std::optional<double> figure(const std::string& out, const std::string& key) {
  const size_t at = out.find("\"" + key + "\":");
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(out.c_str() + at + key.size() + 3, nullptr);
}

// Whether TLS is on for the probe and for psql, as the server reports it;
// none when either could not ask.
std::optional<std::pair<bool, bool>> tls_of(const std::string& url, const core::ParsedUrl& u) {
  const std::string ask = "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()";
  const Ran probe = run_process({{QUARN_PROBE_PATH, "run", url, ask}, {}, {}}, true);
  const Ran client = run_process(psql(u, ask), true);
  if (probe.status != 0 || client.status != 0) return std::nullopt;
  const bool probe_on = probe.out.find("\"rows\":[[\"true\"]]") != std::string::npos ||
                        probe.out.find("\"rows\":[[\"t\"]]") != std::string::npos;
  return std::make_pair(probe_on, client.out.rfind("t", 0) == 0);
}

// One TLS setting: the three sides timed, the goal judged. False when a side
// failed.
bool one_setting(const std::string& url, const char* mode, bool want_tls, Verdicts& goals) {
  const char* label = want_tls ? "TLS on" : "TLS off";
  const std::string u = with_ssl_mode(url, mode);
  auto parsed = core::parse_connection_url(u);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().c_str());
    return false;
  }
  const auto tls = tls_of(u, *parsed);
  if (!tls) {
    if (want_tls) {
      std::printf(
          "%s: not measured, the server refused a connection with sslmode=%s (it offers "
          "no TLS)\n",
          label, mode);
      return true;
    }
    std::fprintf(stderr, "the server could not be asked about TLS (sslmode=%s)\n", mode);
    return false;
  }
  std::printf("%s (sslmode=%s): probe %s, psql %s\n", label, mode, tls->first ? "on" : "off",
              tls->second ? "on" : "off");
  if (tls->first != want_tls || tls->second != want_tls) {
    std::fprintf(stderr, "the sides do not use the TLS setting asked for\n");
    return false;
  }
  const Command probe{{QUARN_PROBE_PATH, "run", u, kQuery}, {}, {}};
  const Command client = psql(*parsed, kQuery);
  const Command loop = floor_loop(*parsed, kQuery);
  Side p, c, l;
  std::vector<double> first_row;
  for (int i = 0; i < kFirstRowRuns; ++i) {
    // Each side goes first, second and third in turn.
    for (int k = 0; k < 3; ++k) {
      const int side = (i + k) % 3;
      if (side == 0) {
        Ran r = run_process(probe, true);
        if (r.status != 0 || r.out.find("\"row_count\":1,") == std::string::npos) {
          std::fprintf(stderr, "the probe failed: %s\n", r.out.c_str());
          return false;
        }
        if (auto f = figure(r.out, "first_row_us")) first_row.push_back(*f);
        p.add(r);
      } else {
        Ran r = run_process(side == 1 ? client : loop, false);
        if (r.status != 0) {
          std::fprintf(stderr, "%s failed (status %d)\n", side == 1 ? "psql" : "the libpq loop",
                       r.status);
          return false;
        }
        (side == 1 ? c : l).add(r);
      }
    }
  }
  // The same run's SELECT 1, for the driver's own time to its first row.
  std::vector<double> select1;
  for (int i = 0; i < 5; ++i) {
    Ran r = run_process({{QUARN_PROBE_PATH, "run", u, "SELECT 1"}, {}, {}}, true);
    if (auto f = figure(r.out, "first_row_us"); r.status == 0 && f) select1.push_back(*f);
  }
  const double pw = median(p.wall) * 1000, cw = median(c.wall) * 1000, lw = median(l.wall) * 1000;
  std::printf(
      "%s, first row of %s, whole processes, median of %d each: probe %.2f ms wall (%.2f ms "
      "CPU), psql %.2f ms (%.2f ms CPU), the libpq loop %.2f ms (%.2f ms CPU); probe / psql "
      "%.3f, probe / loop %.3f\n",
      label, kQuery.c_str(), kFirstRowRuns, pw, median(p.cpu) * 1000, cw, median(c.cpu) * 1000, lw,
      median(l.cpu) * 1000, pw / cw, pw / lw);
  std::printf("%s, the probe's first_row_us (median): %.0f for the table, %.0f for SELECT 1\n",
              label, median(first_row), median(select1));
  std::fflush(stdout);
  goals.at_most(std::string(label) + ", first row wall time, probe / psql", pw / cw, 1.2);
  return true;
}

}  // namespace

int main() {
  const char* url = std::getenv("QUARN_TEST_PG_URL");
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "QUARN_TEST_PG_URL is not set (scripts/test-servers start)\n");
    return 0;
  }
  // A table of 1,000,000 rows with a primary key, so that the result has
  // origins to read.
  const Ran made =
      run_process({{QUARN_PROBE_PATH, "run", url, "DROP TABLE IF EXISTS " + kTable,
                    "CREATE TABLE " + kTable +
                        " AS SELECT i AS id, 'name-' || i AS name, i * 1.5 AS price, now() AS at "
                        "FROM generate_series(1, 1000000) AS s(i)",
                    "ALTER TABLE " + kTable + " ADD PRIMARY KEY (id)", "ANALYZE " + kTable},
                   {},
                   {}},
                  true);
  if (made.status != 0) {
    std::fprintf(stderr, "the table could not be made: %s\n", made.out.c_str());
    return 1;
  }
  std::printf("psql: %s\n", psql_binary().c_str());
  Verdicts goals;
  const bool off = one_setting(url, "disable", false, goals);
  const bool on = one_setting(url, "require", true, goals);
  run_process({{QUARN_PROBE_PATH, "run", url, "DROP TABLE IF EXISTS " + kTable}, {}, {}}, false);
  const int status = goals.status();
  return !off || !on ? 1 : status;
}
