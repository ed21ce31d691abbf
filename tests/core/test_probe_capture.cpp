// The probe's whole output for a fixed list of commands, one transcript per
// server (and one without), compared byte for byte with the reference files
// in tests/fixtures/probe_capture/ (see support/probe_capture.h). Each server
// transcript works in a database of its own, so that other tests running at
// the same time change nothing it reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/probe_capture.h"
#include "support/test_support.h"

namespace {

using quarn::test::TempDataDir;
using quarn::test::write_file;
using quarn::test::capture::Output;
using quarn::test::capture::Running;
using quarn::test::capture::Transcript;
using Json = nlohmann::json;
using Commands = std::vector<std::vector<std::string>>;

std::string unique_name() {
  std::random_device rd;
  return "quarn_cap_" + std::to_string(getpid()) + "_" + std::to_string(rd() % 1000000);
}

// The first value of `key` in the probe's output lines, or null.
Json first_value(const std::string& out, const char* key) {
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    auto line = Json::parse(out.substr(start, end - start), nullptr, false);
    if (line.is_object() && line.contains(key)) return line[key];
    start = end + 1;
  }
  return nullptr;
}

// {test_url} is the server's test database, {url} the capture's own database
// {db}, {bad_password_url} the same with a wrong password; the server's
// address shows as {server} and its port as {port}.
void define_server(Transcript& t, const std::string& test_url, const std::string& db) {
  const auto parts = quarn::test::capture::url_parts(test_url);
  const std::string url = quarn::test::capture::with_database(test_url, db);
  std::string bad = url;
  if (!parts.password.empty()) {
    bad.replace(bad.find(":" + parts.password + "@"), parts.password.size() + 2, ":wrong@");
  }
  t.define("{test_url}", test_url);
  t.define("{url}", url);
  t.define("{bad_password_url}", bad);
  t.define("{db}", db);
  t.mask(parts.host_port, "{server}");
  t.mask("\"port\":" + parts.port, "\"port\":{port}");
}

// Runs the probe once when the test ends, however it ends.
class AtExit {
 public:
  AtExit(const Transcript& t, const std::vector<std::string>& args)
      : args_(t.expand(args)), dir_(t.scratch()) {}
  ~AtExit() { Running(args_, dir_).wait(); }

 private:
  std::vector<std::string> args_;
  std::filesystem::path dir_;
};

// The id of the session that `query` (one row, one column) finds, asked until
// it finds one; these runs are not part of the transcript.
std::string wait_for_session(const Transcript& t, const std::string& query) {
  for (int attempt = 0; attempt < 1200; ++attempt) {
    Output o = Running(t.expand({"run", "{url}", query}), t.scratch()).wait();
    Json rows = first_value(o.out, "rows");
    if (rows.is_array() && !rows.empty() && rows[0][0].is_string()) return rows[0][0];
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ADD_FAILURE() << "no session answered " << query;
  return "0";
}

// A statement sleeping on the server, stopped by `kill` from a second probe;
// the sleeping run's output follows the kill's.
void kill_sleeping_run(Transcript& t, const std::string& sleep_sql, const std::string& find_sql,
                       bool whole) {
  const std::vector<std::string> sleeper{"run", "{url}", sleep_sql};
  auto running = t.start(sleeper);
  t.define("{victim}", wait_for_session(t, find_sql), /*mask=*/false);
  std::vector<std::string> kill{"kill", "{url}", "{victim}"};
  if (whole) kill.push_back("--whole");
  t.run(kill);
  t.note("# the run that was sleeping:");
  t.record(sleeper, running->wait());
}

// Usage, URL parsing, the data folder, and the argument and connection errors
// that need no server.
TEST(ProbeCapture, WithoutServers) {
  TempDataDir data;
  Transcript t("local");
  t.mask(data.base().string(), "{config}");
  const Commands commands{
      {},
      {"frob"},
      {"parse-url"},
      {"parse-url", "postgres://u%20x:p%40ss@[::1]:6543/app?sslmode=require"},
      {"parse-url", "postgresql://h/db?sslmode=verify-full"},
      {"parse-url", "mysql://root@db.local:3307/shop"},
      {"parse-url", "mariadb://h"},
      {"parse-url", "mssql://sa:pw@host\\inst/db"},
      {"parse-url", "sqlserver://sa@h:1444"},
      {"parse-url", "mysql://a:b@c:99999/d"},
      {"parse-url", "foo://x"},
      {"parse-url", "a", "b"},
      {"data-dir"},
      {"list-connections"},
      {"save-url"},
      {"import"},
      {"delete"},
      {"password-length"},
      {"connect"},
      {"connect", "foo://x"},
      {"connect", "mysql://u:p@127.0.0.1:1/db"},
      {"connect", "postgres://u:p@127.0.0.1:1/db"},
      {"connect", "mssql://u:p@127.0.0.1:1/db"},
      {"run"},
      {"run", "mysql://h/db"},
      {"run", "mysql://h/db", "--cap", "x", "SELECT 1"},
      {"run", "mysql://h/db", "--cap"},
      {"run", "mysql://h/db", "--fetch-limit", "-1", "SELECT 1"},
      {"run", "mysql://h/db", "--environment", "space", "SELECT 1"},
      {"run", "mysql://h/db", "--stop-after", "-1", "SELECT 1"},
      {"run", "mysql://h/db", "--stop-after", "86401", "SELECT 1"},
      {"run", "mysql://h/db", "--database"},
      {"run", "foo://x", "SELECT 1"},
      {"run", "mysql://u:p@127.0.0.1:1/db", "SELECT 1"},
      {"run", "postgres://u:p@127.0.0.1:1/db", "--read-only", "SELECT 1"},
      {"objects"},
      {"objects", "foo://x"},
      {"objects", "mysql://u:p@127.0.0.1:1/db"},
      {"columns"},
      {"columns", "mysql://u:p@127.0.0.1:1/db", "db"},
      {"indexes", "mysql://h/db", "db"},
      {"indexes", "mysql://u:p@127.0.0.1:1/db", "db", "t"},
      {"definition", "mysql://h/db", "db", "t"},
      {"definition", "mysql://h/db", "db", "t", "sequence"},
      {"definition", "mysql://u:p@127.0.0.1:1/db", "db", "t", "VIEW"},
      {"kill", "mysql://h/db"},
      {"kill", "mysql://h/db", "abc"},
      {"kill", "mysql://h/db", "4294967296"},
      {"kill", "mysql://h/db", "1", "--all"},
      {"kill", "mysql://u:p@127.0.0.1:1/db", "1"},
      {"processes"},
      {"processes", "postgres://u:p@127.0.0.1:1/db"},
      {"counters", "mysql://h/db", "extra"},
      {"counters", "mysql://u:p@127.0.0.1:1/db"},
  };
  for (const auto& c : commands) t.run(c);
  t.check();
}

// The connection store in a throwaway data folder, with passwords in the
// Secret Service.
TEST(ProbeCapture, ConnectionStore) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    if (std::getenv("QUARN_REQUIRE_SERVERS")) FAIL() << "no session bus for the Secret Service";
    GTEST_SKIP() << "no session bus";
  }
  TempDataDir data;
  Transcript t("store");
  t.mask(data.base().string(), "{config}");
  t.define("{scratch}", t.scratch().string());
  // The new connection's id is known as `token` from its own line on.
  auto saved = [&](const char* token, const std::vector<std::string>& args) {
    Output o = Running(t.expand(args), t.scratch()).wait();
    Json id = first_value(o.out, "saved");
    ASSERT_TRUE(id.is_string()) << o.out << o.err;
    t.define(token, id.get<std::string>());
    t.record(args, o);
  };
  t.run({"list-connections"});
  t.run({"export"});
  saved("{id_a}", {"save-url", "mysql://shop:s3cret@db.local:3307/shop", "Shop"});
  saved("{id_b}", {"save-url", "postgres://report@pg.local/reports?sslmode=require"});
  saved("{id_c}", {"save-url", "mssql://sa:Pw%231@sql.local\\main/app", "Sales, EU"});
  const Commands reads{
      {"list-connections"},
      {"password-length", "{id_a}"},
      {"password-length", "{id_b}"},
      {"password-length", "{id_c}"},
      {"password-length", "00000000-0000-4000-8000-000000000000"},
      {"export"},
      {"export", "{id_c}", "{id_a}"},
      {"export", "00000000-0000-4000-8000-000000000000"},
  };
  for (const auto& c : reads) t.run(c);

  // The export of one connection, imported again beside itself.
  Output one = t.must({"export", "{id_b}"});
  write_file(t.scratch() / "one.json", one.out);
  write_file(t.scratch() / "doc.json",
             R"({"connections":[{"id":"11111111-2222-4333-8444-555555555555",
"name":"Imported","driver":"postgres","host":"imp.local","port":5433,"user":"imp","database":"imp",
"color":"#10B981","environment":"staging","read_only":true,"tls":true,"instance":"",
"trust_cert":false,"ssl_mode":"require","save_password":false,"group":"Team","auto_limit":500,
"safe_mode":false,"active":true,"favorite":true,"notes":"from a file","last_used":null}],
"groups":[{"name":"Team","color":"#F59E0B","collapsed":true}]})");
  write_file(t.scratch() / "list.json",
             R"([{"id":"11111111-2222-4333-8444-666666666666","name":"Bare","driver":"mysql"}])");
  write_file(t.scratch() / "bad.json", "[1]");
  write_file(t.scratch() / "dup.json", R"({"connections":[],"connections":[]})");
  const Commands changes{
      {"import", "{scratch}/one.json"},
      {"import", "{scratch}/doc.json"},
      {"import", "{scratch}/doc.json"},
      {"import", "{scratch}/list.json"},
      {"import", "{scratch}/bad.json"},
      {"import", "{scratch}/dup.json"},
      {"import", "{scratch}/missing.json"},
      {"list-connections"},
      {"export"},
      {"delete", "{id_a}", "{id_c}"},
      {"password-length", "{id_a}"},
      {"password-length", "{id_c}"},
      {"delete", "00000000-0000-4000-8000-000000000000"},
      {"list-connections"},
  };
  for (const auto& c : changes) t.run(c);

  // A store file that is not a document: said once, and the store starts empty.
  write_file(data.data_dir() / "connections.json", "{bad");
  t.run({"list-connections"});
  t.run({"save-url", "mysql://after@h/db"});
  t.run({"list-connections"});
  t.check();
}

TEST(ProbeCapture, Mysql) {
  QUARN_REQUIRE_SERVER_URL(server, "QUARN_TEST_MYSQL_URL");
  Transcript t("mysql");
  define_server(t, server, unique_name());
  AtExit drop(t, {"run", "{test_url}", "--confirmed", "DROP DATABASE IF EXISTS {db}"});

  t.must({"run", "{test_url}", "CREATE DATABASE {db}"});
  t.must({"run", "{url}",
          "CREATE TABLE customers (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(40) NOT NULL, "
          "email VARCHAR(80) UNIQUE, note TEXT COMMENT 'free text', since DATE DEFAULT "
          "'2024-01-01') COMMENT='people who buy'",
          "CREATE TABLE orders (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, customer_id INT NOT "
          "NULL, total DECIMAL(10,2) NOT NULL DEFAULT 0, placed DATETIME(3), flags BIT(3), channel "
          "ENUM('web','shop'), payload JSON, raw VARBINARY(8), ratio DOUBLE, KEY ix_placed "
          "(placed), KEY ix_customer_total (customer_id, total), CONSTRAINT fk_orders_customer "
          "FOREIGN KEY (customer_id) REFERENCES customers (id) ON DELETE CASCADE ON UPDATE "
          "RESTRICT)",
          "CREATE TABLE notes (body VARCHAR(20))",
          "INSERT INTO customers (name, email, note) VALUES ('Ann', 'ann@example.com', 'first'), "
          "('Bob', NULL, NULL), ('Cé', 'ce@example.com', 'ünï')",
          "INSERT INTO orders (customer_id, total, placed, flags, channel, payload, raw, ratio) "
          "VALUES (1, 12.50, '2024-02-03 04:05:06.789', b'101', 'web', '{\"a\": 1}', X'00FF', "
          "0.25), (1, 0, NULL, NULL, NULL, NULL, NULL, NULL), (3, 99.99, '2024-12-31 23:59:59', "
          "b'1', 'shop', '[1, 2]', X'', -1.5)",
          "CREATE VIEW big_orders AS SELECT id, total FROM orders WHERE total > 10",
          "CREATE PROCEDURE touch_customer(IN who INT) UPDATE customers SET note = 'touched' WHERE "
          "id = who",
          "CREATE FUNCTION add_one(x INT) RETURNS INT DETERMINISTIC RETURN x + 1",
          "CREATE TRIGGER orders_total BEFORE INSERT ON orders FOR EACH ROW SET NEW.total = "
          "GREATEST(NEW.total, 0)",
          "CREATE EVENT purge_notes ON SCHEDULE EVERY 1 DAY STARTS '2024-01-01 00:00:00' ON "
          "COMPLETION PRESERVE DISABLE DO DELETE FROM notes",
          // Exact row counts for the catalog, which otherwise shows estimates.
          "ANALYZE TABLE customers, orders, notes"});

  // Catalog reads come before any run that changes rows.
  const Commands catalog{
      {"connect", "{url}"},
      {"connect", "{bad_password_url}"},
      {"connect", "{url}_missing"},
      {"objects", "{url}"},
      {"objects", "{url}", "{db}_missing"},
      {"columns", "{url}"},
      {"columns", "{url}", "{db}_missing"},
      {"indexes", "{url}", "{db}", "orders"},
      {"indexes", "{url}", "{db}", "notes"},
      {"indexes", "{url}", "{db}", "no_such_table"},
      {"definition", "{url}", "{db}", "customers", "table"},
      {"definition", "{url}", "{db}", "orders", "TABLE"},
      {"definition", "{url}", "{db}", "big_orders", "view"},
      {"definition", "{url}", "{db}", "touch_customer", "procedure"},
      {"definition", "{url}", "{db}", "add_one", "Function"},
      {"definition", "{url}", "{db}", "orders_total", "trigger"},
      {"definition", "{url}", "{db}", "purge_notes", "event"},
      {"definition", "{url}", "{db}", "no_such_view", "view"},
      {"definition", "{url}", "{db}", "no_such_table", "table"},
      {"objects", "{bad_password_url}"},
  };
  for (const auto& c : catalog) t.run(c);

  const Commands runs{
      {"run", "{url}", "SELECT * FROM customers ORDER BY id"},
      {"run", "{url}", "SELECT * FROM orders ORDER BY id"},
      {"run", "{url}",
       "SELECT o.id, c.name AS who, o.total FROM orders o JOIN customers c ON c.id = "
       "o.customer_id ORDER BY o.id"},
      {"run", "{url}", "SELECT 1 AS one; SELECT 'two' AS two",
       "SELECT NULL AS nothing, 1.5 AS half, CAST('é' AS BINARY) AS bytes, 18446744073709551615 "
       "AS big"},
      {"run", "{url}", "SHOW TABLES"},
      {"run", "{url}", "--cap", "2", "SELECT * FROM customers ORDER BY id"},
      {"run", "{url}", "--fetch-limit", "1", "SELECT id, name FROM customers ORDER BY id"},
      {"run", "{url}", "--cap", "1", "--fetch-limit", "3", "SELECT id FROM customers ORDER BY id"},
      {"run", "{url}", "--cap", "2", "SELECT id FROM customers ORDER BY id LIMIT 5"},
      {"run", "{url}", "--cap", "0", "SELECT id FROM customers ORDER BY id"},
      {"run", "{url}", "--read-only", "SELECT COUNT(*) FROM notes",
       "INSERT INTO notes VALUES ('ro')", "SELECT 1"},
      {"run", "{url}", "--read-only", "--stop-on-error", "DELETE FROM notes", "SELECT 1"},
      {"run", "{url}", "--safe-mode", "DELETE FROM notes"},
      {"run", "{url}", "--safe-mode", "UPDATE notes SET body = 'x'"},
      {"run", "{url}", "--safe-mode", "SELECT 1", "DELETE FROM notes", "SELECT 2"},
      {"run", "{url}", "--environment", "production", "DELETE FROM notes"},
      {"run", "{url}", "--environment", "production", "DROP TABLE no_such_table"},
      {"run", "{url}", "--environment", "staging", "DELETE FROM notes"},
      {"run", "{url}", "--environment", "production", "--confirmed",
       "DELETE FROM notes WHERE body = 'none'"},
      {"run", "{url}", "INSERT INTO notes VALUES ('a'), ('b')",
       "UPDATE notes SET body = 'c' WHERE body = 'a'",
       "INSERT INTO customers (name) VALUES ('Dee')",
       "INSERT INTO orders (customer_id, total) VALUES (2, -5)",
       "SELECT body FROM notes ORDER BY body", "SELECT id, total FROM orders ORDER BY id DESC"},
      {"run", "{url}", "START TRANSACTION", "INSERT INTO notes VALUES ('t')", "ROLLBACK",
       "SELECT COUNT(*) FROM notes"},
      {"run", "{url}", "SELECT * FROM no_such_table", "SELEC 1", "SELECT 2"},
      {"run", "{url}", "--stop-on-error", "SELEC 1", "SELECT 2"},
      {"run", "{url}", "INSERT INTO customers (id, name) VALUES (1, 'again')"},
      {"run", "{url}", "CALL touch_customer(2)", "SELECT add_one(41)",
       "SELECT note FROM customers WHERE id = 2"},
      {"run", "{url}", "USE quarn_test", "SELECT DATABASE()"},
      {"run", "{url}", "--database", "quarn_test", "SELECT DATABASE()"},
      {"run", "{url}", "--database", "{db}_missing", "SELECT 1"},
      {"run", "{url}", "--stop-after", "1.5", "SELECT SLEEP(60)", "SELECT 2"},
      {"run", "{bad_password_url}", "SELECT 1"},
      {"kill", "{url}", "4000000000"},
      {"kill", "{url}", "4000000000", "--whole"},
  };
  for (const auto& c : runs) t.run(c);

  const std::string sleeping =
      "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '{db}' AND STATE = 'User sleep' "
      "AND ID <> CONNECTION_ID()";
  kill_sleeping_run(t, "SELECT SLEEP(60) AS waited", sleeping, false);
  kill_sleeping_run(t, "SELECT SLEEP(60) AS waited", sleeping, true);
  t.check();
}

TEST(ProbeCapture, Postgres) {
  QUARN_REQUIRE_SERVER_URL(server, "QUARN_TEST_PG_URL");
  Transcript t("postgres");
  define_server(t, server, unique_name());
  AtExit drop(t, {"run", "{test_url}", "--confirmed", "DROP DATABASE IF EXISTS {db} WITH (FORCE)"});

  t.must({"run", "{test_url}", "CREATE DATABASE {db}"});
  t.must({"run", "{url}", "CREATE SCHEMA sales",
          "CREATE TABLE customers (id SERIAL PRIMARY KEY, name VARCHAR(40) NOT NULL, email TEXT "
          "UNIQUE, since DATE DEFAULT '2024-01-01', active BOOLEAN NOT NULL DEFAULT true)",
          "COMMENT ON TABLE customers IS 'people who buy'",
          "COMMENT ON COLUMN customers.email IS 'where receipts go'",
          "CREATE TABLE sales.orders (id BIGSERIAL PRIMARY KEY, customer_id INT NOT NULL "
          "REFERENCES customers (id) ON DELETE CASCADE, total NUMERIC(10,2) NOT NULL DEFAULT 0, "
          "placed TIMESTAMP(3), tags TEXT[], payload JSONB, raw BYTEA, ratio DOUBLE PRECISION, "
          "span INTERVAL, addr INET)",
          "CREATE INDEX ix_orders_placed ON sales.orders (placed DESC)",
          "CREATE TABLE notes (body VARCHAR(20))",
          "INSERT INTO customers (name, email) VALUES ('Ann', 'ann@example.com'), ('Bob', NULL), "
          "('Cé', 'ce@example.com')",
          "INSERT INTO sales.orders (customer_id, total, placed, tags, payload, raw, ratio, span, "
          "addr) VALUES (1, 12.50, '2024-02-03 04:05:06.789', '{a,b}', '{\"a\": 1}', '\\x00ff', "
          "0.25, '1 day 02:03:04', '10.0.0.1'), (1, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
          "(3, 99.99, '2024-12-31 23:59:59', '{}', '[1, 2]', '', -1.5, '-5 minutes', '::1')",
          "CREATE VIEW big_orders AS SELECT id, total FROM sales.orders WHERE total > 10",
          "CREATE MATERIALIZED VIEW order_totals AS SELECT customer_id, SUM(total) AS total FROM "
          "sales.orders GROUP BY customer_id",
          "CREATE FUNCTION add_one(x integer) RETURNS integer LANGUAGE sql IMMUTABLE AS 'SELECT x "
          "+ 1'",
          "CREATE PROCEDURE touch_customer(who integer) LANGUAGE sql AS $$UPDATE customers SET "
          "name = name || '!' WHERE id = who$$",
          "CREATE FUNCTION clamp_total() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN NEW.total := "
          "GREATEST(NEW.total, 0); RETURN NEW; END$$",
          "CREATE TRIGGER orders_total BEFORE INSERT ON sales.orders FOR EACH ROW EXECUTE FUNCTION "
          "clamp_total()",
          // Exact row counts for the catalog, which otherwise shows estimates.
          "ANALYZE customers, sales.orders, notes, order_totals"});

  // Catalog reads come before any run that changes rows.
  const Commands catalog{
      {"connect", "{url}"},
      {"connect", "{bad_password_url}"},
      {"connect", "{url}_missing"},
      {"objects", "{url}"},
      {"objects", "{url}", "{db}_missing"},
      {"columns", "{url}"},
      {"indexes", "{url}", "", "sales.orders"},
      {"indexes", "{url}", "{db}", "customers"},
      {"indexes", "{url}", "", "notes"},
      {"indexes", "{url}", "", "no_such_table"},
      {"definition", "{url}", "", "customers", "table"},
      {"definition", "{url}", "{db}", "sales.orders", "table"},
      {"definition", "{url}", "", "big_orders", "view"},
      {"definition", "{url}", "", "order_totals", "view"},
      {"definition", "{url}", "", "touch_customer", "procedure"},
      {"definition", "{url}", "", "add_one", "function"},
      {"definition", "{url}", "", "orders_total", "trigger"},
      {"definition", "{url}", "", "sales.orders_total", "trigger"},
      {"definition", "{url}", "", "x", "event"},
      {"definition", "{url}", "", "no_such_view", "view"},
      {"definition", "{url}", "", "no_such_function", "function"},
      {"objects", "{bad_password_url}"},
  };
  for (const auto& c : catalog) t.run(c);

  const Commands runs{
      {"run", "{url}", "SELECT * FROM customers ORDER BY id"},
      {"run", "{url}", "SELECT * FROM sales.orders ORDER BY id"},
      {"run", "{url}",
       "SELECT o.id, c.name AS who, o.total FROM sales.orders o JOIN customers c ON c.id = "
       "o.customer_id ORDER BY o.id"},
      {"run", "{url}", "SELECT 1 AS one; SELECT 'two' AS two",
       "SELECT NULL AS nothing, 1.5 AS half, '\\xc3a9'::bytea AS bytes, ARRAY[1, 2] AS list, "
       "'{\"a\":1}'::json AS doc, 'NaN'::float8 AS nan, 123456789012345678901234567890 AS big, "
       "true AS yes, '12:34:56'::time AS at_time, '2024-02-29'::date AS day"},
      {"run", "{url}", "SELECT * FROM order_totals ORDER BY customer_id"},
      {"run", "{url}", "--cap", "2", "SELECT * FROM customers ORDER BY id"},
      {"run", "{url}", "--fetch-limit", "1", "SELECT id, name FROM customers ORDER BY id"},
      {"run", "{url}", "--cap", "1", "--fetch-limit", "3", "SELECT id FROM customers ORDER BY id"},
      {"run", "{url}", "--cap", "2", "SELECT id FROM customers ORDER BY id LIMIT 5"},
      {"run", "{url}", "--cap", "0", "SELECT id FROM customers ORDER BY id"},
      {"run", "{url}", "--read-only", "SELECT COUNT(*) FROM notes",
       "INSERT INTO notes VALUES ('ro')", "SELECT 1"},
      {"run", "{url}", "--read-only", "--stop-on-error", "DELETE FROM notes", "SELECT 1"},
      {"run", "{url}", "--safe-mode", "DELETE FROM notes"},
      {"run", "{url}", "--safe-mode", "UPDATE notes SET body = 'x'"},
      {"run", "{url}", "--safe-mode", "SELECT 1", "DELETE FROM notes", "SELECT 2"},
      {"run", "{url}", "--environment", "production", "DELETE FROM notes"},
      {"run", "{url}", "--environment", "production", "DROP TABLE no_such_table"},
      {"run", "{url}", "--environment", "development", "DELETE FROM notes"},
      {"run", "{url}", "--environment", "production", "--confirmed",
       "DELETE FROM notes WHERE body = 'none'"},
      {"run", "{url}", "INSERT INTO notes VALUES ('a'), ('b') RETURNING body",
       "UPDATE notes SET body = 'c' WHERE body = 'a'",
       "INSERT INTO customers (name) VALUES ('Dee') RETURNING id",
       "INSERT INTO sales.orders (customer_id, total) VALUES (2, -5) RETURNING total",
       "SELECT body FROM notes ORDER BY body"},
      {"run", "{url}", "BEGIN", "INSERT INTO notes VALUES ('t')", "ROLLBACK",
       "SELECT COUNT(*) FROM notes"},
      {"run", "{url}", "SELECT * FROM no_such_table", "SELEC 1", "SELECT 1 / 0", "SELECT 2"},
      {"run", "{url}", "--stop-on-error", "SELEC 1", "SELECT 2"},
      {"run", "{url}", "INSERT INTO customers (id, name) VALUES (1, 'again')"},
      {"run", "{url}", "CALL touch_customer(2)", "SELECT add_one(41)",
       "SELECT name FROM customers WHERE id = 2"},
      {"run", "{url}", "DO $$BEGIN RAISE NOTICE 'hello %', 42; END$$", "SHOW search_path"},
      {"run", "{url}", "SET search_path TO sales, public", "SELECT COUNT(*) FROM orders"},
      {"run", "{url}", "USE postgres", "SELECT current_database()"},
      {"run", "{url}", "--database", "postgres", "SELECT current_database()"},
      {"run", "{url}", "--database", "{db}_missing", "SELECT 1"},
      {"run", "{url}", "--stop-after", "1.5", "SELECT pg_sleep(60)", "SELECT 2"},
      {"run", "{bad_password_url}", "SELECT 1"},
      {"kill", "{url}", "999999"},
      {"kill", "{url}", "999999", "--whole"},
  };
  for (const auto& c : runs) t.run(c);

  const std::string sleeping =
      "SELECT pid::text FROM pg_stat_activity WHERE datname = '{db}' AND wait_event = 'PgSleep' "
      "AND pid <> pg_backend_pid()";
  kill_sleeping_run(t, "SELECT pg_sleep(60) AS waited", sleeping, false);
  kill_sleeping_run(t, "SELECT pg_sleep(60) AS waited", sleeping, true);
  t.check();
}

}  // namespace
