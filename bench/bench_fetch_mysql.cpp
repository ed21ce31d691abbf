// Fetching 1,000,000 rows x 10 columns from the test MariaDB into an Outcome,
// beside the mariadb command-line client reading the same query into
// /dev/null, in the same run. Target: the Outcome path no slower than the
// client. Needs QUARN_TEST_MYSQL_URL (scripts/test-servers start).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/driver/mysql_run.h"
#include "fetch_common.h"

namespace {

using namespace quarn::core;
using namespace quarn::core::driver;
using namespace quarn::bench;

const std::string kQuery =
    "SELECT seq, seq * 2 AS twice, seq % 1000 AS bucket, CONCAT('name-', seq) AS name, "
    "seq / 7 AS ratio, DATE_ADD('2024-01-01', INTERVAL seq % 3650 DAY) AS day, "
    "REPEAT('x', seq % 20) AS pad, seq * 1.5 AS price, IF(seq % 10 = 0, NULL, 'some text') AS "
    "note, HEX(seq) AS hex FROM seq_1_to_" +
    std::to_string(kRows);

void BM_FetchIntoOutcome(benchmark::State& state) {
  auto pool = MysqlPool::create(g_url->config, g_url->password);
  if (!pool) {
    state.SkipWithError(pool.error().text.c_str());
    return;
  }
  time_fetch(state, [&](RunState& run) -> Fetch {
    auto conn = (*pool)->acquire();
    if (!conn) return {0, conn.error().text};
    auto t = std::chrono::steady_clock::now();
    auto ran = mysql_run_statement(**pool, run, {}, *conn, conn->id(), kQuery);
    double s = seconds_since(t);
    if (ran.error) return {s, ran.error->text};
    return {s, std::nullopt};
  });
}

// The client reads the password from MYSQL_PWD, not the command line.
int run_mariadb() {
  const auto& c = g_url->config;
  std::vector<std::string> args = {"mariadb",
                                   "--no-defaults",
                                   "--protocol=TCP",
                                   "-h",
                                   c.host,
                                   "-P",
                                   std::to_string(c.port),
                                   "-u",
                                   c.user,
                                   "-B",
                                   "-N",
                                   "-e",
                                   kQuery};
  if (!c.database.empty()) {
    args.push_back("-D");
    args.push_back(c.database);
  }
  return run_client(std::move(args), "MYSQL_PWD", g_url->password);
}

void BM_MariadbClient(benchmark::State& state) {
  time_client(state, run_mariadb, "the mariadb client failed");
}

BENCHMARK(BM_FetchIntoOutcome)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MariadbClient)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return fetch_main(argc, argv, "QUARN_TEST_MYSQL_URL", "mariadb client");
}
