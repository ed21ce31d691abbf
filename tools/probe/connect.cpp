// connect: one function per driver brings a connection up the way that
// driver does and says what it found; cmd_connect picks one by the URL.
#include <chrono>

#include "core/driver/mssql_connection.h"
#include "core/driver/mysql_connection.h"
#include "core/driver/mysql_pool.h"
#include "core/driver/postgres_connection.h"
#include "core/driver/postgres_pool.h"
#include "core/expected.h"
#include "core/result.h"
#include "emit.h"
#include "probe.h"

namespace quarn::probe {

namespace {

using Made = core::Expected<Connected, core::DbError>;

double ms_since(core::Clock::time_point started) {
  return std::chrono::duration<double, std::milli>(core::Clock::now() - started).count();
}

// The pool's first connection: the server's version, the connection id and
// the TLS cipher.
Made connect_mysql(const core::ParsedUrl& url) {
  auto started = core::Clock::now();
  auto pool = core::driver::MysqlPool::create(url.config, url.password);
  if (!pool) return core::Failure{pool.error()};
  auto current = core::driver::mysql_current_database(**pool, std::nullopt);
  if (!current) return core::Failure{current.error()};
  Connected c;
  c.ms = ms_since(started);
  c.driver = "mysql";
  c.tls_cipher = core::driver::mysql_tls_cipher(current->conn);
  c.server_version = core::driver::mysql_server_version(current->conn);
  c.session_id_key = "connection_id";
  c.session_id = current->connection_id;
  c.database = current->database;
  current->conn.release();
  (*pool)->close();
  return c;
}

std::string postgres_database(const core::ParsedUrl& url) {
  return url.config.database.empty() ? std::string("postgres") : url.config.database;
}

// A connection to the URL's database (postgres when it names none): the
// server's version, the backend's pid and whether TLS is on.
Made connect_postgres(const core::ParsedUrl& url) {
  auto started = core::Clock::now();
  auto pool = core::driver::postgres_pool_new(url.config, url.password);
  if (!pool) return core::Failure{pool.error()};
  auto conn = core::driver::postgres_connect(**pool, postgres_database(url));
  if (!conn) return core::Failure{conn.error()};
  auto version = core::driver::postgres_simple_query(*conn, "SHOW server_version");
  if (!version) return core::Failure{version.error()};
  std::string text = core::driver::postgres_scalar_text(*version).value_or("");
  std::string first = text.substr(0, text.find_first_of(" \t\n"));
  Connected c;
  c.ms = ms_since(started);
  c.driver = "postgres";
  c.server_version = first.empty() ? std::string() : "PostgreSQL " + first;
  c.session_id_key = "backend_pid";
  c.session_id = conn->backend_pid;
  c.database = conn->database;
  c.tls = conn->encrypted();
  core::driver::postgres_pool_close(**pool);
  return c;
}

// A client logged in to the URL's database: the database it is in.
Made connect_mssql(const core::ParsedUrl& url) {
  auto started = core::Clock::now();
  auto settings = core::driver::mssql_client_config(url.config, url.password, url.config.database);
  auto client = core::driver::mssql_connect(settings);
  if (!client) return core::Failure{client.error()};
  Connected c;
  c.ms = ms_since(started);
  c.driver = "mssql";
  c.database = client->current_database();
  return c;
}

}  // namespace

int cmd_connect(const Args& a) {
  if (a.size() != 1) return emit_error("usage: connect URL");
  auto url = parse_url_arg(a[0]);
  if (!url) return 1;
  std::optional<Made> made;
  switch (url->config.driver) {
    case core::Driver::MySQL:
      made = connect_mysql(*url);
      break;
    case core::Driver::Postgres:
      made = connect_postgres(*url);
      break;
    case core::Driver::SqlServer:
      made = connect_mssql(*url);
      break;
  }
  if (!made) return emit_error("connect is not available for this driver yet");
  if (!*made) return emit_db_error(made->error());
  emit_connected(**made);
  return 0;
}

}  // namespace quarn::probe
