// Fetching 1,000,000 rows x 10 columns from the test PostgreSQL into an
// Outcome, beside psql reading the same query into /dev/null, in the same
// run. psql prints unaligned tuples only (-A -t), its cheapest output. Both
// use the URL's SSL mode. Target: the Outcome path no slower than psql.
// Needs QUARN_TEST_PG_URL (scripts/test-servers start).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/driver/postgres.h"
#include "core/history.h"
#include "core/url.h"

extern char** environ;

namespace {

using namespace quarn::core;

constexpr uint64_t kRows = 1000000;
const std::string kQuery =
    "SELECT i, i * 2 AS twice, i % 1000 AS bucket, 'name-' || i AS name, i / 7.0 AS ratio, "
    "DATE '2024-01-01' + i % 3650 AS day, repeat('x', i % 20) AS pad, i * 1.5::float8 AS price, "
    "CASE WHEN i % 10 = 0 THEN NULL ELSE 'some text' END AS note, to_hex(i) AS hex "
    "FROM generate_series(1, " +
    std::to_string(kRows) + ") AS s(i)";

std::optional<ParsedUrl> g_url;
double g_outcome_s = 0;
double g_psql_s = 0;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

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
  HistoryStore history;  // memory only
  double total = 0;
  for (auto _ : state) {
    auto run = new_run_state();
    auto t = std::chrono::steady_clock::now();
    auto r = postgres_run_statement(g_url->config, history, *conn, kQuery, *run, {});
    double s = seconds_since(t);
    total += s;
    state.SetIterationTime(s);
    auto outs = outcomes_snapshot(*run);
    if (!r || outs.size() != 1 || outcome_row_count(*outs[0]) != kRows) {
      state.SkipWithError(!r ? r.error().text.c_str() : "wrong row count");
      return;
    }
    state.counters["held_MB"] = static_cast<double>(outcome_held_bytes(*outs[0])) / 1e6;
  }
  g_outcome_s = total / static_cast<double>(state.iterations());
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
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
  std::vector<std::string> args = {"psql", "-X", "-q", "-A", "-t", "-c", kQuery, conninfo};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("PGPASSWORD=", 0) != 0) env_store.emplace_back(*e);
  }
  env_store.push_back("PGPASSWORD=" + g_url->password);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "psql", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_Psql(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    int rc = run_psql();
    double s = seconds_since(t);
    total += s;
    state.SetIterationTime(s);
    if (rc != 0) {
      state.SkipWithError("psql failed");
      return;
    }
  }
  g_psql_s = total / static_cast<double>(state.iterations());
}

BENCHMARK(BM_FetchIntoOutcome)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Psql)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* url = std::getenv("QUARN_TEST_PG_URL");
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "QUARN_TEST_PG_URL is not set (scripts/test-servers start)\n");
    return 0;
  }
  auto parsed = parse_connection_url(url);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().c_str());
    return 1;
  }
  g_url = *parsed;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_outcome_s > 0 && g_psql_s > 0) {
    std::printf("fetch %llu rows x 10 columns: Outcome %.3f s, psql %.3f s, ratio %.2f\n",
                static_cast<unsigned long long>(kRows), g_outcome_s, g_psql_s,
                g_outcome_s / g_psql_s);
  }
  return 0;
}
