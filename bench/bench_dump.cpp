// The one-file SQL dump beside the servers' own dump tools: a 1,000,000-row
// table of 10 columns with an integer key, dumped by the probe and by
// pg_dump (--inserts --rows-per-insert=500) or mariadb-dump
// (--single-transaction), alternated, each a whole process into a file.
// Copies of the table with a two-column key and with none must dump about
// as fast as the keyed one, and the dump's peak memory must not grow with
// the table: 1,000,000 rows against 100,000.
//
// Needs QUARN_TEST_PG_URL or QUARN_TEST_MYSQL_URL (scripts/test-servers
// start); a server whose URL is missing is left out.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "seeded_tables.h"

using namespace quarn;
using namespace quarn::bench;

namespace {

constexpr int kRounds = 5;

struct Server : SeededServer {
  Command tool(const std::string& table, const std::string& file) const {
    core::ParsedUrl u = url;
    u.config.database = db;
    if (pg) {
      Command c;
      c.args = {"pg_dump", "--inserts", "--rows-per-insert=500", "-t", table,
                "-f",      file,        postgres_conninfo(u)};
      c.env = postgres_env(u);
      return c;
    }
    const auto& cfg = u.config;
    Command c;
    c.args = {"mariadb-dump",
              "--no-defaults",
              "--protocol=TCP",
              "-h",
              cfg.host,
              "-P",
              std::to_string(cfg.port),
              "-u",
              cfg.user,
              "--single-transaction",
              cfg.tls ? "--ssl" : "--skip-ssl",
              "-r",
              file,
              db,
              table};
    c.env = {{"MYSQL_PWD", url.password}};
    return c;
  }
  Command probe(const std::string& table, const std::string& file) const {
    return {{QUARN_PROBE_PATH, "dump", url_text, db, file, "--tables", table}, {}, {}};
  }
};

bool setup(Server& s) {
  return seed_tables(s, "quarn_bench_dump_",
                     {{"keyed", 1000000, "PRIMARY KEY (id)"},
                      {"small", 100000, "PRIMARY KEY (id)"},
                      {"paired", 1000000, "PRIMARY KEY (bucket, id)"},
                      {"loose", 1000000, ""}},
                     true);
}

bool timed(const Command& c, Side& side, const char* what) {
  Ran r = run_process(c, true);
  if (r.status != 0) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.out.c_str());
    return false;
  }
  std::printf("  %-28s %7.2f s  %7.1f MB\n", what, r.seconds, r.peak_mb);
  side.add(r);
  return true;
}

bool bench_server(Server& s, Verdicts& v) {
  const char* name = s.pg ? "PostgreSQL" : "MariaDB";
  const char* tool_name = s.pg ? "pg_dump" : "mariadb-dump";
  std::printf("%s: %s\n", name, s.db.c_str());
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("quarn_bench_dump_" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  const std::string file = (scratch / "dump.sql").string();
  Side probe_keyed, tool, paired, loose, keyed_cold, small;
  bool ok = true;
  for (int i = 0; i < kRounds && ok; ++i) {
    // Each side goes first in turn.
    if (i % 2 == 0) {
      ok = timed(s.probe("keyed", file), probe_keyed, "probe keyed") &&
           timed(s.tool("keyed", file), tool, tool_name);
    } else {
      ok = timed(s.tool("keyed", file), tool, tool_name) &&
           timed(s.probe("keyed", file), probe_keyed, "probe keyed");
    }
    // The server keeps about one table in memory: each of these follows
    // another table, so none finds its pages warm.
    ok = ok && timed(s.probe("paired", file), paired, "probe two-column key") &&
         timed(s.probe("loose", file), loose, "probe no key") &&
         timed(s.probe("keyed", file), keyed_cold, "probe integer key") &&
         timed(s.probe("small", file), small, "probe keyed, 100,000 rows");
  }
  std::filesystem::remove_all(scratch);
  if (!ok) return false;
  const double keyed = median(probe_keyed.wall);
  const double cold = median(keyed_cold.wall);
  std::printf(
      "medians: probe %.2f s, %s %.2f s, integer key %.2f s, two-column %.2f s, no key "
      "%.2f s\n",
      keyed, tool_name, median(tool.wall), cold, median(paired.wall), median(loose.wall));
  const std::string prefix = std::string(name) + " ";
  v.at_most(prefix + "dump time against " + tool_name, keyed / median(tool.wall), 1.5);
  v.at_most(prefix + "two-column key against the integer key", median(paired.wall) / cold, 1.3);
  v.at_most(prefix + "no key against the integer key", median(loose.wall) / cold, 1.3);
  v.at_most(prefix + "peak memory, 1,000,000 rows against 100,000",
            median(probe_keyed.peak) / median(small.peak), 1.2);
  return true;
}

}  // namespace

int main() { return run_on_seeded_servers<Server>(setup, bench_server); }
