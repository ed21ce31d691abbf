// The servers' own command-line clients as the benchmarks start them: the
// password in the environment, never on the command line, and nothing read
// from the user's own option or service files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/url.h"
#include "fetch_common.h"

namespace quarn::bench {

inline std::string conninfo_value(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

// The libpq connection string of a URL, with its SSL mode and without the
// password (PGPASSWORD carries it).
inline std::string postgres_conninfo(const core::ParsedUrl& u) {
  const auto& c = u.config;
  std::string db = c.database.empty() ? std::string("postgres") : c.database;
  return "host=" + conninfo_value(c.host) + " port=" + std::to_string(c.port) +
         " user=" + conninfo_value(c.user) + " dbname=" + conninfo_value(db) +
         " sslmode=" + std::string(core::ssl_mode_spelling(c.ssl_mode));
}

// The environment of a libpq program: the password, and no service file or
// other defaults.
inline std::vector<std::pair<std::string, std::string>> postgres_env(const core::ParsedUrl& u) {
  return {
      {"PGPASSWORD", u.password}, {"PGSERVICEFILE", "/dev/null"}, {"PGSYSCONFDIR", "/dev/null"}};
}

// The psql program itself: on Debian the psql on PATH is a Perl script that
// picks a version's binary and starts it, some 50 ms of its own before psql
// starts. The newest installed version's binary, else the one on PATH.
inline std::string psql_binary() {
  for (int v = 30; v >= 9; --v) {
    const std::string path = "/usr/lib/postgresql/" + std::to_string(v) + "/bin/psql";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "psql";
}

// psql with `options` (output format, -c or -f) before the connection string;
// `program` is what starts it.
inline Command psql_command(const core::ParsedUrl& u, std::vector<std::string> options,
                            const std::string& program = "psql") {
  Command cmd;
  cmd.args = {program, "-X", "-q"};
  cmd.args.insert(cmd.args.end(), options.begin(), options.end());
  cmd.args.push_back(postgres_conninfo(u));
  cmd.env = postgres_env(u);
  return cmd;
}

// mariadb in its streaming batch mode, TLS as the connection says: off, or
// on with the certificate checked unless the connection trusts it; `options`
// (such as -e SQL) come last.
inline Command mariadb_command(const core::ParsedUrl& u, std::vector<std::string> options) {
  const auto& c = u.config;
  Command cmd;
  cmd.args = {
      "mariadb", "--no-defaults", "--protocol=TCP", "-h", c.host, "-P", std::to_string(c.port),
      "-u",      c.user,          "--quick",        "-B", "-N"};
  if (c.tls) {
    cmd.args.push_back("--ssl");
    if (!c.trust_cert) cmd.args.push_back("--ssl-verify-server-cert");
  } else {
    cmd.args.push_back("--skip-ssl");
  }
  if (!c.database.empty()) {
    cmd.args.push_back("-D");
    cmd.args.push_back(c.database);
  }
  cmd.args.insert(cmd.args.end(), options.begin(), options.end());
  cmd.env = {{"MYSQL_PWD", u.password}};
  return cmd;
}

// The query of the fetch benchmarks: kRows rows of 10 columns of mixed
// types, made by the server.
inline std::string postgres_fetch_query() {
  return "SELECT i, i * 2 AS twice, i % 1000 AS bucket, 'name-' || i AS name, i / 7.0 AS ratio, "
         "DATE '2024-01-01' + i % 3650 AS day, repeat('x', i % 20) AS pad, i * 1.5::float8 AS "
         "price, CASE WHEN i % 10 = 0 THEN NULL ELSE 'some text' END AS note, to_hex(i) AS hex "
         "FROM generate_series(1, " +
         std::to_string(kRows) + ") AS s(i)";
}

inline std::string mysql_fetch_query() {
  return "SELECT seq, seq * 2 AS twice, seq % 1000 AS bucket, CONCAT('name-', seq) AS name, "
         "seq / 7 AS ratio, DATE_ADD('2024-01-01', INTERVAL seq % 3650 DAY) AS day, "
         "REPEAT('x', seq % 20) AS pad, seq * 1.5 AS price, IF(seq % 10 = 0, NULL, 'some text') "
         "AS note, HEX(seq) AS hex FROM seq_1_to_" +
         std::to_string(kRows);
}

// Whether the probe's session to `url` runs over TLS, as the server tells:
// pg_stat_ssl on PostgreSQL, the session's cipher on MariaDB. None when the
// probe could not ask.
inline std::optional<bool> probe_tls_on(const char* probe, const std::string& url, bool postgres) {
  if (postgres) {
    const Ran r = run_process(
        {{probe, "run", url, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"}, {}, {}},
        true);
    if (r.status != 0) return std::nullopt;
    return r.out.find("\"rows\":[[\"true\"]]") != std::string::npos ||
           r.out.find("\"rows\":[[\"t\"]]") != std::string::npos;
  }
  const Ran r = run_process({{probe, "connect", url}, {}, {}}, true);
  if (r.status != 0) return std::nullopt;
  return r.out.find("\"tls_cipher\":null") == std::string::npos;
}

}  // namespace quarn::bench
