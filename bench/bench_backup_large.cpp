// A whole backup job (dump through MySQL Shell, verification, seal) of a
// seeded database beside `mariadb-dump --single-transaction | zstd` of it,
// in the same run, sides alternated, medians compared. MySQL Shell is the
// one QUARN_MYSQLSH names (else the test stand-in of QUARN_FIXTURES), with
// 8 threads.
//
// Needs QUARN_TEST_MYSQL_URL (scripts/test-servers start).
// The seeded database is kept and reused by the next run while it is
// unchanged; --drop removes it at the end.
//
//   bench_backup_large [--mb N] [--drop]   (2048 MB by default)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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

// Runs statements from a file through the client (no shell quoting of
// SQL); its first output line goes to `answer` when asked for.
bool run_sql(const std::string& client, const std::string& sql, const fs::path& file,
             std::string* answer = nullptr) {
  std::ofstream(file) << sql << "\n";
  fs::path out = file;
  out += ".out";
  const std::string cmd = client + " -B -N < " + quoted(file.string()) + " > " +
                          quoted(out.string()) + (answer != nullptr ? " 2>/dev/null" : "");
  if (std::system(cmd.c_str()) != 0) return false;
  if (answer != nullptr) {
    std::ifstream f(out);
    if (!std::getline(f, *answer)) return false;
  }
  return true;
}

std::string seed_stamp(size_t rows) { return "rows=" + std::to_string(rows) + ";v=1"; }

// The database a finished seeding of this size left, untouched since: its
// stamp (written last) and the table's count and key range agree.
bool seeded(const std::string& client, const fs::path& scratch, size_t rows) {
  const std::string db = kDatabase;
  std::string stamp, shape;
  if (!run_sql(client, "SELECT stamp FROM " + db + ".seed", scratch / "stamp.sql", &stamp) ||
      stamp != seed_stamp(rows)) {
    return false;
  }
  const std::string n = std::to_string(rows);
  return run_sql(client, "SELECT COUNT(*), MIN(id), MAX(id) FROM " + db + ".t",
                 scratch / "shape.sql", &shape) &&
         shape == n + "\t1\t" + n;
}

// Fills the table with 8 clients at once, each its own key range, and
// stamps it when every range is in.
bool seed(const std::string& client, const fs::path& scratch, size_t rows) {
  const std::string db = kDatabase;
  const std::string create =
      "DROP DATABASE IF EXISTS " + db + "; CREATE DATABASE " + db + "; CREATE TABLE " + db +
      ".t (id BIGINT PRIMARY KEY, a VARCHAR(60), b DOUBLE, c DATE, d VARCHAR(30)) "
      "ENGINE=InnoDB; CREATE TABLE " +
      db + ".seed (stamp VARCHAR(100)) ENGINE=InnoDB;";
  if (!run_sql(client, create, scratch / "create.sql")) return false;
  constexpr size_t kClients = 8;
  std::vector<std::thread> pool;
  std::vector<int> codes(kClients, 0);
  const size_t per = (rows + kClients - 1) / kClients;
  for (size_t k = 0; k < kClients; ++k) {
    const size_t lo = k * per + 1;
    const size_t hi = std::min(rows, (k + 1) * per);
    if (lo > hi) break;
    pool.emplace_back([&, k, lo, hi] {
      const std::string sql =
          "USE " + db + "; SET unique_checks = 0; INSERT INTO " + db +
          ".t SELECT seq, CONCAT('name-', seq, '-', MD5(seq)), seq / 7, "
          "DATE_ADD('2024-01-01', INTERVAL seq % 3650 DAY), REPEAT('x', seq % 30) FROM seq_" +
          std::to_string(lo) + "_to_" + std::to_string(hi) + ";";
      codes[k] = run_sql(client, sql, scratch / ("seed-" + std::to_string(k) + ".sql")) ? 0 : 1;
    });
  }
  for (auto& t : pool) t.join();
  for (int c : codes) {
    if (c != 0) return false;
  }
  const std::string stamp = "INSERT INTO " + db + ".seed VALUES ('" + seed_stamp(rows) + "');";
  return run_sql(client, stamp, scratch / "stamp.sql");
}

}  // namespace

int main(int argc, char** argv) {
  size_t mb = 2048;
  bool drop = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--mb" && i + 1 < argc) mb = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::string(argv[i]) == "--drop") drop = true;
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
  // The folder holds the client's password file: gone however the run ends.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{base};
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
  if (!seeded(client, base, rows)) {
    std::printf("seeding %s with %zu rows (~%zu MB)\n", kDatabase, rows, mb);
    std::fflush(stdout);
    const auto t0 = Clock::now();
    if (!seed(client, base, rows)) {
      std::printf("seeding failed\n");
      return 1;
    }
    std::printf("seeded in %.1f s (kept for the next run; --drop removes it)\n",
                std::chrono::duration<double>(Clock::now() - t0).count());
  } else {
    std::printf("reusing %s (%zu rows, unchanged)\n", kDatabase, rows);
  }
  std::fflush(stdout);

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
      // Where the time goes: seconds in each phase, seen by polling.
      std::vector<std::pair<std::string, double>> phases;
      auto mark = Clock::now();
      for (;;) {
        auto s = job_status_snapshot(*job);
        const auto now = Clock::now();
        if (phases.empty() || phases.back().first != s.phase) {
          if (!phases.empty()) {
            phases.back().second = std::chrono::duration<double>(now - mark).count();
          }
          phases.emplace_back(s.phase, 0.0);
          mark = now;
        }
        if (s.status != JobStatus::Running) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      phases.back().second = std::chrono::duration<double>(Clock::now() - mark).count();
      std::printf("  backup job %.2f s:", ours.back());
      for (const auto& [phase, secs] : phases) std::printf(" [%s %.2f s]", phase.c_str(), secs);
      std::printf("\n");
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
      std::printf("  mariadb-dump | zstd %.2f s\n", theirs.back());
      std::fflush(stdout);
    };
    if (round % 2 == 0) {
      job_side();
      dump_side();
    } else {
      dump_side();
      job_side();
    }
  }
  if (drop) {
    (void)run_sql(client, std::string("DROP DATABASE ") + kDatabase, base / "drop.sql");
  }
  if (!sound) return 1;
  std::printf("backup job %.2f s, mariadb-dump | zstd %.2f s\n", median(ours), median(theirs));
  quarn::bench::Verdicts v;
  v.at_most("backup job (dump, verify, seal) beside mariadb-dump | zstd",
            median(ours) / median(theirs), 1.3, "x");
  return v.status();
}
