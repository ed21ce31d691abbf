// The PostgreSQL pool of a saved connection: its settings, its idle
// connections per database, the loans it hands out, the driver::Pool it is,
// and the first contact with a server.
//
// Every function here that talks to a server blocks its thread and belongs
// on the runtime's blocking pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/driver/driver.h"
#include "core/driver/postgres_connection.h"
#include "core/driver/postgres_types.h"
#include "core/errors.h"
#include "core/expected.h"
#include "core/records/connection.h"
#include "core/result.h"

namespace quarn::core::driver {

// The PostgreSQL state of a session. Always held by shared_ptr (loans and
// cancel requests keep references).
struct PgPool : Pool, std::enable_shared_from_this<PgPool> {
  static constexpr size_t kIdlePerDatabase = 6;

  PgClientSettings settings;
  PgTls tls;  // null for "disable"
  bool read_only = false;
  SslMode ssl_mode = SslMode::Prefer;
  // The saved connection's database; empty: none.
  std::string default_database;
  std::atomic<bool> closing{false};

  std::mutex idle_mutex;
  std::map<std::string, std::vector<PgConn>> idle;  // guarded by idle_mutex; newest last

  PgTypeNames type_names;  // names of non-built-in column types, per database
  // Where result columns come from: a table's name by its OID, its schema
  // under "<database>\0schema", and a column's name under "<database>\0<oid>"
  // by its number.
  PgTypeNames source_names;
  // A table's primary-key column numbers by its OID, joined with ","; empty
  // when it has none.
  PgTypeNames source_keys;

  // `database`, else the saved connection's, else "postgres".
  std::string database_or_default(std::string_view database) const;

  Driver dialect() const override { return Driver::Postgres; }
  // A connection of its own: an idle one taken out of the pool, else a new
  // one; it is closed, never parked, when it is dropped.
  Expected<ConnectionPtr, DbError> open(std::string_view database) override;
  Expected<ConnectionPtr, DbError> borrow(std::string_view database) override;
  Expected<TextRows, DbError> query_rows(std::string_view database, std::string_view sql) override;
  Expected<std::vector<TextRows>, DbError> query_result_sets(std::string_view database,
                                                             std::string_view sql) override;
  // On a loan in the default database: a cancel or terminate waits for no
  // other statement there.
  Expected<void, DbError> execute_urgent(std::string_view sql) override;
  void run_pooled(RunState& run, std::string_view sql, std::string_view database,
                  const ReportSink& log) override;
  // Loans taken afterwards still connect; they are closed when they come
  // back.
  void close() override;
  const std::string& password() const override;
};
using PgPoolPtr = std::shared_ptr<PgPool>;

// The pool of a saved connection: its host, port and user, the password
// (none when empty), its read-only flag, SSL mode and database, and the TLS
// configuration of that mode. Settings holding a NUL character are refused.
Expected<PgPoolPtr, DbError> postgres_pool_new(const ConnectionConfig& connection,
                                               std::string_view password);

// ---------------------------------------------------------------------------
// Pooled connections.

// A connection on loan. Giving it back (destruction, or release()) runs
// postgres_pool_return on every path.
class PooledConn {
 public:
  PooledConn(PgConn conn, PgPoolPtr pool);
  ~PooledConn();
  PooledConn(PooledConn&& o) noexcept
      : conn_(std::exchange(o.conn_, std::nullopt)), pool_(std::move(o.pool_)) {}
  PooledConn& operator=(PooledConn&&) = delete;
  PooledConn(const PooledConn&) = delete;

  // Throws std::logic_error("pooled conn") once the connection is out.
  PgConn& conn();
  // Takes the connection out of the loan (it then goes nowhere by itself).
  std::optional<PgConn> take();
  bool has_conn() const { return conn_.has_value(); }
  const PgPoolPtr& pool() const { return pool_; }
  void release();

 private:
  std::optional<PgConn> conn_;
  PgPoolPtr pool_;
};

// The newest idle connection of that database that is still open, else a new
// one. Blocking.
Expected<PooledConn, DbError> postgres_open(PgPool& pool, const std::string& database);

// Parks the loan's connection (at most 6 per database), or closes it when
// the pool is closing, the connection is closed, or it sits inside a
// transaction or a query. Never fails.
void postgres_pool_return(PooledConn& loan);

// Runs `sql` on a pooled connection of `database` ("postgres" when empty) and
// reads all of its rows. The connection goes back afterwards. Blocking.
Expected<TextRows, DbError> postgres_pooled_conn(PgPool& pool, std::string_view database,
                                                 std::string_view sql);

// The session's close: later returns are closed, every idle connection is
// closed now.
void postgres_pool_close(PgPool& pool);

// Idle connections kept for a database.
size_t postgres_idle_count(PgPool& pool, const std::string& database);

// ---------------------------------------------------------------------------
// First contact.

// "PostgreSQL " and the first word of SHOW server_version.
std::string postgres_version_label(std::string_view server_version);

// Builds the pool, takes one connection to the saved database (else
// "postgres") within 14 s, reads SHOW server_version on it and parks it.
// Blocking.
Expected<FirstContact, DbError> postgres_first_contact(const ConnectionConfig& config,
                                                       std::string password);

}  // namespace quarn::core::driver
