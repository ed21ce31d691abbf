// A scratch database of seeded tables on each test server, for the
// benchmarks that read whole tables beside the servers' own clients: an
// integer id and nine columns of mixed types, NULLs included, filled by the
// server itself.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clients.h"
#include "core/url.h"
#include "fetch_common.h"
#include "verdict.h"

namespace quarn::bench {

inline std::string seeded_columns_pg() {
  return "i * 2, i % 1000, 'name-' || i, i / 7.0, DATE '2024-01-01' + i % 3650, "
         "repeat('x', i % 20), i * 1.5::float8, CASE WHEN i % 10 = 0 THEN NULL ELSE 'some text' "
         "END, to_hex(i)";
}
inline std::string seeded_columns_my() {
  return "seq * 2, seq % 1000, CONCAT('name-', seq), seq / 7, DATE_ADD('2024-01-01', INTERVAL "
         "seq % 3650 DAY), REPEAT('x', seq % 20), seq * 1.5, IF(seq % 10 = 0, NULL, 'some text'), "
         "HEX(seq)";
}
inline const char* const kSeededColumnTypes =
    "twice bigint, bucket int, name varchar(40), ratio decimal(20,4), day date, pad varchar(20), "
    "price double precision, note varchar(20), hex varchar(20)";

// One server of a run and its scratch database.
struct SeededServer {
  core::ParsedUrl url;
  std::string url_text;
  bool pg = false;
  std::string db;

  // The server's own client running `sql` in `database`.
  Command client(const std::string& database, const std::string& sql) const {
    core::ParsedUrl u = url;
    u.config.database = database;
    if (pg) return psql_command(u, {"-v", "ON_ERROR_STOP=1", "-c", sql});
    return mariadb_command(u, {"-e", sql});
  }
  std::string db_url() const { return url_text.substr(0, url_text.rfind('/') + 1) + db; }
};

struct SeededTable {
  std::string name;
  int rows = 0;
  std::string key;  // the key clause, such as "PRIMARY KEY (id)"; empty: none
};

// Creates the scratch database "<prefix><pid>" and its tables. With
// `in_key_order` each keyed table is rebuilt in key order afterwards: rows
// inserted out of key order leave InnoDB's clustered index fragmented and a
// PostgreSQL heap in another order than the key, which slows every reader in
// key order alike.
inline bool seed_tables(SeededServer& s, const std::string& prefix,
                        const std::vector<SeededTable>& tables, bool in_key_order) {
  s.db = prefix + std::to_string(getpid());
  if (run_process(s.client(s.url.config.database, "CREATE DATABASE " + s.db), false).status != 0)
    return false;
  for (const SeededTable& t : tables) {
    const std::string create = "CREATE TABLE " + t.name + " (id int NOT NULL, " +
                               kSeededColumnTypes + (t.key.empty() ? "" : ", " + t.key) + ")";
    const std::string fill =
        s.pg ? "INSERT INTO " + t.name + " SELECT i, " + seeded_columns_pg() +
                   " FROM generate_series(1, " + std::to_string(t.rows) + ") AS s(i)"
             : "INSERT INTO " + t.name + " SELECT seq, " + seeded_columns_my() + " FROM seq_1_to_" +
                   std::to_string(t.rows);
    std::vector<std::string> steps = {create, fill};
    if (in_key_order && !s.pg) steps.push_back("OPTIMIZE TABLE " + t.name);
    if (in_key_order && s.pg && !t.key.empty())
      steps.push_back("CLUSTER " + t.name + " USING " + t.name + "_pkey");
    for (const auto& q : steps) {
      if (run_process(s.client(s.db, q), false).status != 0) {
        std::fprintf(stderr, "setup failed: %s\n", q.c_str());
        return false;
      }
    }
  }
  return true;
}

inline void drop_seeded(const SeededServer& s) {
  run_process(s.client(s.url.config.database,
                       "DROP DATABASE IF EXISTS " + s.db + (s.pg ? " WITH (FORCE)" : "")),
              false);
}

// Runs `setup` and `bench` on each server whose URL is set
// (scripts/test-servers start), dropping its scratch database after; the
// exit status: 2 when none ran or one failed, else the verdicts'.
template <class Server, class Setup, class Bench>
int run_on_seeded_servers(Setup setup, Bench bench) {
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
      return 2;
    }
    Server s;
    s.url = *parsed;
    s.url_text = url;
    s.pg = parsed->config.driver == core::Driver::Postgres;
    if (!setup(s)) {
      drop_seeded(s);
      return 2;
    }
    const bool ok = bench(s, v);
    drop_seeded(s);
    if (!ok) return 2;
    ++servers;
  }
  if (servers == 0) return 2;
  return v.status();
}

}  // namespace quarn::bench
