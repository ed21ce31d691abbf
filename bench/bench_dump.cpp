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

#include "clients.h"
#include "core/url.h"
#include "fetch_common.h"
#include "verdict.h"

using namespace quarn;
using namespace quarn::bench;

namespace {

constexpr int kRounds = 5;

std::string columns_pg() {
  return "i * 2, i % 1000, 'name-' || i, i / 7.0, DATE '2024-01-01' + i % 3650, "
         "repeat('x', i % 20), i * 1.5::float8, CASE WHEN i % 10 = 0 THEN NULL ELSE 'some text' "
         "END, to_hex(i)";
}
std::string columns_my() {
  return "seq * 2, seq % 1000, CONCAT('name-', seq), seq / 7, DATE_ADD('2024-01-01', INTERVAL "
         "seq % 3650 DAY), REPEAT('x', seq % 20), seq * 1.5, IF(seq % 10 = 0, NULL, 'some text'), "
         "HEX(seq)";
}
const char* kColumnTypes =
    "twice bigint, bucket int, name varchar(40), ratio decimal(20,4), day date, pad varchar(20), "
    "price double precision, note varchar(20), hex varchar(20)";

struct Server {
  core::ParsedUrl url;
  std::string url_text;
  bool pg = false;
  std::string db;

  Command client(const std::string& database, const std::string& sql) const {
    core::ParsedUrl u = url;
    u.config.database = database;
    if (pg) return psql_command(u, {"-v", "ON_ERROR_STOP=1", "-c", sql});
    return mariadb_command(u, {"-e", sql});
  }
  std::string db_url() const { return url_text.substr(0, url_text.rfind('/') + 1) + db; }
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
  s.db = "quarn_bench_dump_" + std::to_string(getpid());
  const std::string maint = s.url.config.database;
  if (run_process(s.client(maint, "CREATE DATABASE " + s.db), false).status != 0) return false;
  std::vector<std::string> sql;
  for (const auto& [table, rows, key] : std::vector<std::tuple<std::string, int, std::string>>{
           {"keyed", 1000000, "PRIMARY KEY (id)"},
           {"small", 100000, "PRIMARY KEY (id)"},
           {"paired", 1000000, "PRIMARY KEY (bucket, id)"},
           {"loose", 1000000, ""}}) {
    std::string create = "CREATE TABLE " + table + " (id int NOT NULL, " + kColumnTypes +
                         (key.empty() ? "" : ", " + key) + ")";
    std::string fill = s.pg ? "INSERT INTO " + table + " SELECT i, " + columns_pg() +
                                  " FROM generate_series(1, " + std::to_string(rows) + ") AS s(i)"
                            : "INSERT INTO " + table + " SELECT seq, " + columns_my() +
                                  " FROM seq_1_to_" + std::to_string(rows);
    // Rows inserted out of key order leave InnoDB's clustered index
    // fragmented, and a PostgreSQL heap in another order than the key, which
    // slows every reader in key order alike: rebuilt in key order, each
    // table is read at the server's own speed.
    std::vector<std::string> steps = {create, fill};
    if (!s.pg) steps.push_back("OPTIMIZE TABLE " + table);
    if (s.pg && !key.empty()) steps.push_back("CLUSTER " + table + " USING " + table + "_pkey");
    for (const auto& q : steps) {
      Ran r = run_process(s.client(s.db, q), false);
      if (r.status != 0) {
        std::fprintf(stderr, "setup failed: %s\n", q.c_str());
        return false;
      }
    }
  }
  return true;
}

void teardown(const Server& s) {
  run_process(s.client(s.url.config.database,
                       "DROP DATABASE IF EXISTS " + s.db + (s.pg ? " WITH (FORCE)" : "")),
              false);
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

int main() {
  Verdicts v;
  int servers = 0;
  for (const char* env : {"QUARN_TEST_PG_URL", "QUARN_TEST_MYSQL_URL"}) {
    const char* url = std::getenv(env);
    if (url == nullptr || *url == '\0') {
      std::fprintf(stderr, "%s is not set (scripts/test-servers start)\n", env);
      continue;
    }
    auto parsed = core::parse_connection_url(url);
    if (!parsed) {
      std::fprintf(stderr, "%s\n", parsed.error().c_str());
      return 1;
    }
    Server s{*parsed, url, parsed->config.driver == core::Driver::Postgres, {}};
    ++servers;
    if (!setup(s)) {
      teardown(s);
      return 1;
    }
    const bool ok = bench_server(s, v);
    teardown(s);
    if (!ok) return 1;
  }
  if (servers == 0) return 0;
  return v.status();
}
