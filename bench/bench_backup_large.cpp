// A whole backup job (dump through MySQL Shell, verification, seal) of a
// seeded database beside `mariadb-dump --single-transaction | zstd` of it,
// in the same run, sides alternated, medians compared. MySQL Shell is the
// one QUARN_MYSQLSH names (else the test stand-in of QUARN_FIXTURES), with
// 8 threads.
//
// Needs QUARN_TEST_MYSQL_URL (scripts/test-servers start).
//   bench_backup_large [--mb N]   (2048 by default)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/backup/run.h"
#include "core/url.h"
#include "verdict.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quarn::core;

namespace {

constexpr int kRounds = 3;
constexpr const char* kDatabase = "bench_backup_large";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

int main(int argc, char** argv) {
  size_t mb = 2048;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--mb") mb = std::strtoul(argv[i + 1], nullptr, 10);
  }
  const char* url = std::getenv("QUARN_TEST_MYSQL_URL");
  if (url == nullptr) {
    std::printf("QUARN_TEST_MYSQL_URL is not set (scripts/test-servers start)\n");
    return 1;
  }
  if (std::getenv("QUARN_MYSQLSH") == nullptr) {
    const char* fixtures = std::getenv("QUARN_FIXTURES");
    if (fixtures == nullptr) {
      std::printf("set QUARN_MYSQLSH, or QUARN_FIXTURES for the stand-in\n");
      return 1;
    }
    const fs::path standin = fs::path(fixtures) / "mysqlsh" / "mysqlsh";
    ::setenv("QUARN_MYSQLSH", standin.c_str(), 1);
  }
  auto parsed = parse_connection_url(url);
  if (!parsed) return 1;
  ConnectionConfig config = parsed->config;
  config.database.clear();
  config.name = "bench";
  const fs::path base =
      fs::temp_directory_path() / ("quarn-bench-large-" + std::to_string(::getpid()));
  fs::create_directories(base);
  const fs::path cnf = base / "client.cnf";
  {
    std::ofstream f(cnf);
    f << "[client]\nuser=" << config.user << "\npassword=\"" << parsed->password
      << "\"\nhost=" << config.host << "\nport=" << config.port << "\nprotocol=TCP\n";
  }
  fs::permissions(cnf, fs::perms::owner_read | fs::perms::owner_write);
  const std::string client = "mariadb --defaults-extra-file=" + quoted(cnf.string());
  // About 100 bytes a row.
  const size_t rows = mb * 1024 * 1024 / 100;
  std::printf("seeding %s with %zu rows (~%zu MB)\n", kDatabase, rows, mb);
  std::fflush(stdout);
  const std::string seed =
      "DROP DATABASE IF EXISTS " + std::string(kDatabase) + "; CREATE DATABASE " + kDatabase +
      "; USE " + kDatabase + "; CREATE TABLE " + kDatabase +
      ".t (id BIGINT PRIMARY KEY, a VARCHAR(60), b DOUBLE, c DATE, d VARCHAR(30)) ENGINE=InnoDB; "
      "INSERT INTO " +
      kDatabase +
      ".t SELECT seq, CONCAT('name-', seq, '-', MD5(seq)), seq / 7, DATE_ADD('2024-01-01', "
      "INTERVAL seq % 3650 DAY), "
      "REPEAT('x', seq % 30) FROM seq_1_to_" +
      std::to_string(rows) + ";";
  const fs::path seed_file = base / "seed.sql";
  std::ofstream(seed_file) << seed;
  if (std::system((client + " < " + quoted(seed_file.string())).c_str()) != 0) return 1;

  std::vector<double> ours, theirs;
  bool sound = true;
  for (int round = 0; round < kRounds; ++round) {
    auto job_side = [&] {
      BackupRequest r;
      r.connection = config;
      r.password = parsed->password;
      r.folder = base / "bk";
      r.scope = scope::Schemas{{kDatabase}};
      r.options.threads = 8;
      const auto t0 = Clock::now();
      auto job = spawn_backup_job(std::move(r));
      while (job_status_snapshot(*job).status == JobStatus::Running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      auto s = job_status_snapshot(*job);
      if (s.status != JobStatus::Completed) {
        std::printf("the backup failed: %s\n", s.error.value_or("").c_str());
        sound = false;
      }
      std::error_code ec;
      fs::remove_all(base / "bk", ec);
    };
    auto dump_side = [&] {
      const std::string cmd = "mariadb-dump --defaults-extra-file=" + quoted(cnf.string()) +
                              " --single-transaction " + kDatabase + " | zstd -q -T8 > " +
                              quoted((base / "dump.sql.zst").string());
      const auto t0 = Clock::now();
      sound = sound && std::system(cmd.c_str()) == 0;
      theirs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    };
    if (round % 2 == 0) {
      job_side();
      dump_side();
    } else {
      dump_side();
      job_side();
    }
  }
  (void)std::system((client + " -e " + quoted(std::string("DROP DATABASE ") + kDatabase)).c_str());
  std::error_code ec;
  fs::remove_all(base, ec);
  if (!sound) return 1;
  std::printf("backup job %.2f s, mariadb-dump | zstd %.2f s\n", median(ours), median(theirs));
  quarn::bench::Verdicts v;
  v.at_most("backup job (dump, verify, seal) beside mariadb-dump | zstd",
            median(ours) / median(theirs), 1.3, "x");
  return v.status();
}
