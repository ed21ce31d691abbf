// The "All rows" file export beside the servers' own clients: a
// 1,000,000-row table of 10 columns written as CSV by the export job (the
// probe's export with rerun=1: a session of its own, a read-only
// transaction, the file written while the rows stream), by psql -A -F, -c
// and by mariadb --batch -e into a file, alternated, each a whole process.
// The job's peak memory must not grow with the table: 1,000,000 rows
// against 100,000.
//
// Needs QUARN_TEST_PG_URL or QUARN_TEST_MYSQL_URL (scripts/test-servers
// start); a server whose URL is missing is left out.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "seeded_tables.h"

using namespace quarn;
using namespace quarn::bench;

namespace {

// The machine is shared: enough rounds for the medians to hold when a few
// of them land on a busy moment.
constexpr int kRounds = 9;

struct Server : SeededServer {
  // The client's own export of the table into `file`.
  Command tool(const std::string& table, const std::string& file) const {
    core::ParsedUrl u = url;
    u.config.database = db;
    if (pg) return psql_command(u, {"-A", "-F,", "-o", file, "-c", "SELECT * FROM " + table});
    Command c = mariadb_command(u, {"--batch", "-e", "SELECT * FROM " + table});
    // Its output into the file, without a shell word of the password.
    c.args.insert(c.args.begin(), {"sh", "-c", "exec \"$@\" > \"$QUARN_OUT\"", "sh"});
    c.env.emplace_back("QUARN_OUT", file);
    return c;
  }
  Command job(const std::string& table, const std::string& file) const {
    return {
        {QUARN_PROBE_PATH, "export", db_url(), "SELECT * FROM " + table, "csv", "rerun=1", file},
        {},
        {}};
  }
};

bool setup(Server& s) {
  return seed_tables(
      s, "quarn_bench_export_job_",
      {{"keyed", 1000000, "PRIMARY KEY (id)"}, {"small", 100000, "PRIMARY KEY (id)"}}, false);
}

bool timed(const Command& c, Side& side, const char* what, const std::string& file) {
  std::filesystem::remove(file);
  Ran r = run_process(c, true);
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (r.status != 0 || ec || size == 0) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.out.c_str());
    return false;
  }
  std::printf("  %-26s %7.2f s  %6.2f s CPU  %7.1f MB  %8.1f MB file\n", what, r.seconds,
              r.cpu_seconds, r.peak_mb, static_cast<double>(size) / 1048576.0);
  side.add(r);
  return true;
}

bool bench_server(Server& s, Verdicts& v) {
  const char* name = s.pg ? "PostgreSQL" : "MariaDB";
  const char* tool_name = s.pg ? "psql -A -F," : "mariadb --batch";
  std::printf("%s: %s\n", name, s.db.c_str());
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                        ("quarn_bench_export_job_" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  const std::string file = (scratch / "all.csv").string();
  Side job, tool, small;
  bool ok = true;
  for (int i = 0; i < kRounds && ok; ++i) {
    // Each side goes first in turn.
    if (i % 2 == 0) {
      ok = timed(s.job("keyed", file), job, "export job", file) &&
           timed(s.tool("keyed", file), tool, tool_name, file);
    } else {
      ok = timed(s.tool("keyed", file), tool, tool_name, file) &&
           timed(s.job("keyed", file), job, "export job", file);
    }
    ok = ok && timed(s.job("small", file), small, "export job, 100,000 rows", file);
  }
  std::filesystem::remove_all(scratch);
  if (!ok) return false;
  // Each round's pair ran back to back: their ratio is the least touched by
  // the load of the moment, and is shown beside the medians' ratio.
  std::vector<double> pairs;
  for (size_t i = 0; i < job.wall.size() && i < tool.wall.size(); ++i) {
    pairs.push_back(job.wall[i] / tool.wall[i]);
  }
  std::printf(
      "medians of %d: job %.2f s wall, %.2f s CPU, %.1f MB; %s %.2f s wall, %.2f s CPU; job "
      "100,000 rows %.1f MB; median of the rounds' own ratios %.3f\n",
      kRounds, median(job.wall), median(job.cpu), median(job.peak), tool_name, median(tool.wall),
      median(tool.cpu), median(small.peak), median(pairs));
  const std::string prefix = std::string(name) + " ";
  v.at_most(prefix + "all-rows CSV export against " + tool_name,
            median(job.wall) / median(tool.wall), 1.3);
  v.at_most(prefix + "peak memory, 1,000,000 rows against 100,000",
            median(job.peak) / median(small.peak), 1.2);
  return true;
}

}  // namespace

int main() { return run_on_seeded_servers<Server>(setup, bench_server); }
