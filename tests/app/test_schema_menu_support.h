// A database of one test alone on a test server, made and dropped on a side
// connection, for the schema menus' checks.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "core/session/session.h"
#include "core/sql/quote.h"
#include "core/url.h"

namespace quarn_test {

namespace core = quarn::core;
namespace session = quarn::core::session;

inline core::ParsedUrl from_env(const char* name) {
  const char* url = std::getenv(name);
  EXPECT_NE(url, nullptr) << name << " is not set";
  auto parsed = core::parse_connection_url(url != nullptr ? url : "");
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : core::ParsedUrl{};
}

class ScratchDatabase {
 public:
  explicit ScratchDatabase(const char* env_name)
      : env_(std::getenv(env_name) != nullptr ? std::getenv(env_name) : ""),
        url_(from_env(env_name)) {
    auto probe = session::connect_and_read_server_info(url_.config, url_.password);
    EXPECT_TRUE(probe) << (probe ? "" : probe.error().text);
    if (!probe) return;
    core_ = *probe;
    name_ = "quarn_menu_" + std::to_string(getpid()) + "_" +
            std::to_string(std::random_device{}() % 100000);
    run_in("", "CREATE DATABASE " + quote(name_));
  }
  ~ScratchDatabase() {
    if (!core_) return;
    // A view's own connection may still be closing: PostgreSQL ends it. An
    // autovacuum worker on the new tables belongs to the server's own role,
    // which the test user may not end; it leaves within moments, so the drop
    // is tried again for a while.
    const std::string drop = "DROP DATABASE IF EXISTS " + quote(name_) +
                             (core_->driver() == core::Driver::Postgres ? " WITH (FORCE)" : "");
    for (int attempt = 1;; ++attempt) {
      auto rows = session::session_conn_for_database(*core_, "", drop);
      if (rows || attempt == 50) {
        EXPECT_TRUE(rows) << drop << ": " << (rows ? "" : rows.error().text);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    session::close_session(*core_);
  }
  std::string quote(const std::string& n) const {
    return core::sql::quote_ident_dialect(core_->driver(), n);
  }
  void run_in(const std::string& db, const std::string& sql) {
    auto rows = session::session_conn_for_database(*core_, db, sql);
    ASSERT_TRUE(rows) << sql << ": " << rows.error().text;
  }
  void run(const std::string& sql) { run_in(name_, sql); }
  // The first cell of a query in the scratch database.
  std::string cell(const std::string& sql, size_t column = 0) {
    auto rows = session::session_conn_for_database(*core_, name_, sql);
    EXPECT_TRUE(rows) << sql;
    if (!rows || rows->rows.empty() || rows->rows[0].size() <= column) return {};
    return rows->rows[0][column].value_or("");
  }
  core::ParsedUrl url() const {
    auto u = url_;
    u.config.database = name_;
    return u;
  }
  const std::string& name() const { return name_; }
  // The server's URL with the scratch database in its path.
  std::string url_text() const {
    const size_t host = env_.find('@');
    const size_t slash = env_.find('/', host == std::string::npos ? env_.find("//") + 2 : host);
    const size_t query = env_.find('?', slash);
    std::string out = env_.substr(0, slash) + "/" + name_;
    if (query != std::string::npos) out += env_.substr(query);
    return out;
  }

 private:
  std::string env_;
  core::ParsedUrl url_;
  session::SessionCorePtr core_;
  std::string name_;
};

// The PostgreSQL objects the menus' window checks work on: orders of
// 1,234,567 rows (analysed), the view recent, and sales.orders with the
// trigger stamp.
inline void make_menu_objects(ScratchDatabase& db) {
  db.run("CREATE TABLE orders (id integer PRIMARY KEY)");
  db.run("INSERT INTO orders SELECT generate_series(1, 1234567)");
  db.run("ANALYZE orders");
  db.run("CREATE VIEW recent AS SELECT id FROM orders WHERE id > 1000");
  db.run("CREATE SCHEMA sales");
  db.run("CREATE TABLE sales.orders (id integer)");
  db.run(
      "CREATE FUNCTION sales.touch() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; "
      "END$$");
  db.run(
      "CREATE TRIGGER stamp BEFORE INSERT ON sales.orders FOR EACH ROW EXECUTE FUNCTION "
      "sales.touch()");
}

}  // namespace quarn_test
