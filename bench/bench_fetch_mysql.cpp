// Fetching 1,000,000 rows x 10 columns from the test MariaDB into an Outcome,
// beside the mariadb command-line client reading the same query into
// /dev/null, in the same run. Target: the Outcome path no slower than the
// client. Needs QUARN_TEST_MYSQL_URL (scripts/test-servers start).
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

#include "core/driver/mysql.h"
#include "core/url.h"

extern char** environ;

namespace {

using namespace quarn::core;

constexpr uint64_t kRows = 1000000;
const std::string kQuery =
    "SELECT seq, seq * 2 AS twice, seq % 1000 AS bucket, CONCAT('name-', seq) AS name, "
    "seq / 7 AS ratio, DATE_ADD('2024-01-01', INTERVAL seq % 3650 DAY) AS day, "
    "REPEAT('x', seq % 20) AS pad, seq * 1.5 AS price, IF(seq % 10 = 0, NULL, 'some text') AS "
    "note, HEX(seq) AS hex FROM seq_1_to_" +
    std::to_string(kRows);

std::optional<ParsedUrl> g_url;
double g_outcome_s = 0;
double g_client_s = 0;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void BM_FetchIntoOutcome(benchmark::State& state) {
  auto pool = MysqlPool::create(g_url->config, g_url->password);
  if (!pool) {
    state.SkipWithError(pool.error().text.c_str());
    return;
  }
  double total = 0;
  for (auto _ : state) {
    auto conn = (*pool)->acquire();
    if (!conn) {
      state.SkipWithError(conn.error().text.c_str());
      return;
    }
    auto run = new_run_state();
    auto t = std::chrono::steady_clock::now();
    auto err = mysql_run_statement(**pool, nullptr, *run, {}, *conn, conn->id(), kQuery);
    double s = seconds_since(t);
    total += s;
    state.SetIterationTime(s);
    auto outs = outcomes_snapshot(*run);
    if (err || outs.size() != 1 || outcome_row_count(*outs[0]) != kRows) {
      state.SkipWithError(err ? err->text.c_str() : "wrong row count");
      return;
    }
    state.counters["held_MB"] = static_cast<double>(outcome_held_bytes(*outs[0])) / 1e6;
  }
  g_outcome_s = total / static_cast<double>(state.iterations());
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// The client reads the password from MYSQL_PWD, not the command line.
int run_client() {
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
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("MYSQL_PWD=", 0) != 0) env_store.emplace_back(*e);
  }
  env_store.push_back("MYSQL_PWD=" + g_url->password);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "mariadb", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_MariadbClient(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    int rc = run_client();
    double s = seconds_since(t);
    total += s;
    state.SetIterationTime(s);
    if (rc != 0) {
      state.SkipWithError("the mariadb client failed");
      return;
    }
  }
  g_client_s = total / static_cast<double>(state.iterations());
}

BENCHMARK(BM_FetchIntoOutcome)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MariadbClient)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* url = std::getenv("QUARN_TEST_MYSQL_URL");
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "QUARN_TEST_MYSQL_URL is not set (scripts/test-servers start)\n");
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
  if (g_outcome_s > 0 && g_client_s > 0) {
    std::printf("fetch %llu rows x 10 columns: Outcome %.3f s, mariadb client %.3f s, ratio %.2f\n",
                static_cast<unsigned long long>(kRows), g_outcome_s, g_client_s,
                g_outcome_s / g_client_s);
  }
  return 0;
}
