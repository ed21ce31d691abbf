// Fetching 1,000,000 rows x 10 columns from the test PostgreSQL into an
// Outcome, beside psql reading the same query into /dev/null, in the same
// run. psql prints unaligned tuples only (-A -t), its cheapest output. Both
// use the URL's SSL mode. Target: the Outcome path no slower than psql.
// Needs QUARN_TEST_PG_URL (scripts/test-servers start).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/driver/postgres_connection.h"
#include "core/driver/postgres_pool.h"
#include "core/driver/postgres_run.h"
#include "fetch_common.h"

namespace {

using namespace quarn::core;
using namespace quarn::core::driver;
using namespace quarn::bench;

const std::string kQuery =
    "SELECT i, i * 2 AS twice, i % 1000 AS bucket, 'name-' || i AS name, i / 7.0 AS ratio, "
    "DATE '2024-01-01' + i % 3650 AS day, repeat('x', i % 20) AS pad, i * 1.5::float8 AS price, "
    "CASE WHEN i % 10 = 0 THEN NULL ELSE 'some text' END AS note, to_hex(i) AS hex "
    "FROM generate_series(1, " +
    std::to_string(kRows) + ") AS s(i)";

std::string database() {
  return g_url->config.database.empty() ? std::string("postgres") : g_url->config.database;
}

void BM_FetchIntoOutcome(benchmark::State& state) {
  auto pool = postgres_pool_new(g_url->config, g_url->password);
  if (!pool) {
    state.SkipWithError(pool.error().text.c_str());
    return;
  }
  auto conn = postgres_connect(**pool, database());
  if (!conn) {
    state.SkipWithError(conn.error().text.c_str());
    return;
  }
  time_fetch(state, [&](RunState& run) -> Fetch {
    auto t = std::chrono::steady_clock::now();
    auto r = postgres_run_statement(*conn, kQuery, run, {});
    double s = seconds_since(t);
    if (r.error) return {s, r.error->text};
    return {s, std::nullopt};
  });
}

std::string conninfo_value(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

// psql reads the password from PGPASSWORD, not the command line.
int run_psql() {
  const auto& c = g_url->config;
  std::string conninfo = "host=" + conninfo_value(c.host) + " port=" + std::to_string(c.port) +
                         " user=" + conninfo_value(c.user) +
                         " dbname=" + conninfo_value(database()) +
                         " sslmode=" + std::string(ssl_mode_spelling(c.ssl_mode));
  return run_client({"psql", "-X", "-q", "-A", "-t", "-c", kQuery, conninfo}, "PGPASSWORD",
                    g_url->password);
}

void BM_Psql(benchmark::State& state) { time_client(state, run_psql, "psql failed"); }

BENCHMARK(BM_FetchIntoOutcome)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Psql)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return fetch_main(argc, argv, "QUARN_TEST_PG_URL", "psql"); }
