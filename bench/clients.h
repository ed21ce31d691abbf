// The servers' own command-line clients as the benchmarks start them: the
// password in the environment, never on the command line, and nothing read
// from the user's own option or service files.
#pragma once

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

// psql with `options` (output format, -c or -f) before the connection string.
inline Command psql_command(const core::ParsedUrl& u, std::vector<std::string> options) {
  Command cmd;
  cmd.args = {"psql", "-X", "-q"};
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

}  // namespace quarn::bench
