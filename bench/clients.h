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

// psql with `options` (output format, -c or -f) before the connection string,
// with the URL's SSL mode.
inline Command psql_command(const core::ParsedUrl& u, std::vector<std::string> options) {
  const auto& c = u.config;
  std::string db = c.database.empty() ? std::string("postgres") : c.database;
  std::string conninfo = "host=" + conninfo_value(c.host) + " port=" + std::to_string(c.port) +
                         " user=" + conninfo_value(c.user) + " dbname=" + conninfo_value(db) +
                         " sslmode=" + std::string(core::ssl_mode_spelling(c.ssl_mode));
  Command cmd;
  cmd.args = {"psql", "-X", "-q"};
  cmd.args.insert(cmd.args.end(), options.begin(), options.end());
  cmd.args.push_back(conninfo);
  cmd.env = {
      {"PGPASSWORD", u.password}, {"PGSERVICEFILE", "/dev/null"}, {"PGSYSCONFDIR", "/dev/null"}};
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

}  // namespace quarn::bench
