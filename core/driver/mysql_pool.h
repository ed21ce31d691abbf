// The MySQL pool: a pool of our own (the library has none) whose
// connections come back clean, the driver::Pool of the dialect, consoles,
// KILL over a second connection, and the first contact with a server.
// Everything here blocks its thread: call it on the runtime's blocking pool.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/driver/driver.h"
#include "core/driver/mysql_connection.h"
#include "core/errors.h"
#include "core/expected.h"
#include "core/records/connection.h"
#include "core/result.h"
#include "core/runtime.h"

namespace quarn::core::driver {

// How long a loan waits for a free place in a pool whose connections are
// all lent; then it fails with "Timed out after 12 s".
inline constexpr int64_t kMysqlLoanWaitMs = 12000;

struct MysqlPoolOptions {
  size_t max_connections = 12;
  std::chrono::milliseconds idle_timeout{120000};
  std::chrono::milliseconds sweep_interval{30000};
  // An idle connection older than this is pinged before it is lent.
  std::chrono::milliseconds ping_after{5000};
  // How long a loan waits for a place when every connection is lent.
  std::chrono::milliseconds loan_wait{kMysqlLoanWaitMs};
};

class MysqlPool final : public Pool, public std::enable_shared_from_this<MysqlPool> {
 public:
  // Fails only on settings that can't be sent (NUL characters).
  static Expected<std::shared_ptr<MysqlPool>, DbError> create(ConnectionConfig config,
                                                              std::string password,
                                                              MysqlPoolOptions options = {});
  static Expected<std::shared_ptr<MysqlPool>, DbError> create(ConnectionConfig config,
                                                              MysqlSettings settings,
                                                              MysqlPoolOptions options = {});
  ~MysqlPool() override;

  // The session's copy of the saved connection.
  const ConnectionConfig& config() const { return config_; }
  const MysqlSettings& settings() const { return settings_; }
  const MysqlPoolOptions& options() const { return options_; }

  // The most recently returned idle connection, or a new one while fewer than
  // max_connections are open; otherwise waits for one to come back. Blocks.
  // A timeout gives "Timed out after N s"; a set stop of `stop` ends the wait.
  // `urgent` (a KILL) opens a connection beyond the limit rather than wait.
  Expected<MysqlConn, DbError> acquire(std::optional<std::chrono::milliseconds> timeout = {},
                                       const RunState* stop = nullptr, bool urgent = false);
  // A connection for a console: an idle one, else a new one, never waiting
  // for a place. Consoles take none of the max_connections places, so that
  // open query tabs can't starve catalog reads and page loads; when it comes
  // back it is kept idle only while a place is free. `known_database`, when
  // given, receives the database the connection is in where the server
  // already said so and nothing ran on it since (the first contact's).
  Expected<MysqlConn, DbError> acquire_console(
      std::chrono::milliseconds timeout, std::optional<std::string>* known_database = nullptr);

  // A new pool's first connection: opened now (never an idle one), taking one
  // of its places, waiting at most `timeout`; with MysqlNames::CheckLater its
  // character set is the caller's to check and set.
  Expected<MysqlConn, DbError> open_new(std::chrono::milliseconds timeout, MysqlNames names);

  // Closes the idle connections and refuses new loans; connections on loan
  // are closed when they come back.
  void close() override;
  bool closed() const;
  // Closes idle connections older than idle_timeout. A timer runs it every
  // sweep_interval while a connection is idle.
  void sweep();

  size_t idle_count() const;
  size_t open_count() const;

  // driver::Pool. An empty database means: open() and borrow() stay in the
  // saved connection's database without a USE; query_rows(),
  // query_result_sets() and run_pooled() send a USE of the saved
  // connection's database (when it has one), as the session's reads do.
  Driver dialect() const override { return Driver::MySQL; }
  Expected<ConnectionPtr, DbError> open(std::string_view database) override;
  Expected<ConnectionPtr, DbError> borrow(std::string_view database) override;
  Expected<TextRows, DbError> query_rows(std::string_view database, std::string_view sql) override;
  Expected<std::vector<TextRows>, DbError> query_result_sets(std::string_view database,
                                                             std::string_view sql) override;
  Expected<void, DbError> execute_urgent(std::string_view sql) override;
  void run_pooled(RunState& run, std::string_view sql, std::string_view database,
                  const ReportSink& log) override;
  const std::string& password() const override { return settings_.password; }

 private:
  friend class MysqlConn;
  MysqlPool(ConnectionConfig config, MysqlSettings settings, MysqlPoolOptions options);
  // `as_new`: nothing ran on it that a reset would undo; `database`: with
  // as_new, where the server said it is.
  void give_back(st_mysql* conn, bool broken, bool counted, bool as_new = false,
                 std::optional<std::string> database = std::nullopt);
  // Brings a returned connection back to the state of a new one.
  bool make_clean(st_mysql* conn);
  void forget_one();
  // The sweep's timer runs while a connection is idle: armed when one is put
  // idle, gone when none is (a process that only connects and runs a
  // statement then needs no thread to watch it). Under mu_.
  void arm_sweep_locked();
  void disarm_sweep_locked();
  void timed_sweep(uint64_t generation);
  // The database of a side read: the one asked for, else the saved one.
  std::string side_database(std::string_view database) const;

  struct Idle {
    st_mysql* conn;
    Clock::time_point since;
    // Its current database as the server answered it, while nothing ran on
    // it since (only a first contact's connection has one).
    std::optional<std::string> database;
  };
  // Young enough to lend, and answering a ping (bounded) when it sat a while.
  bool still_usable(const Idle& it) const;

  const ConnectionConfig config_;
  const MysqlSettings settings_;
  const MysqlPoolOptions options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Idle> idle_;  // most recently returned last
  size_t open_ = 0;         // idle + on loan + being opened (consoles not counted)
  bool closed_ = false;
  Task<void> sweep_timer_;
  bool sweep_armed_ = false;
  // Tells a timer that fired from one disarmed or replaced since.
  uint64_t sweep_generation_ = 0;
};

// A connection of the pool (waiting at most the pool's loan_wait); with a
// database, switched to it first ("USE"), so that it never runs in whatever
// database an earlier user chose.
Expected<MysqlConn, DbError> mysql_pooled_conn(MysqlPool& pool, std::string_view database = {});

struct MysqlCurrentDatabase {
  MysqlConn conn;
  std::string database;  // empty when the server reports none
  uint32_t connection_id = 0;
};

// A pooled connection, switched to `database` when one is given and not
// empty, and the database it is in ("SELECT DATABASE()").
Expected<MysqlCurrentDatabase, DbError> mysql_current_database(
    MysqlPool& pool, std::optional<std::string_view> database);

// "KILL QUERY " and the id, or "KILL " and the id for the whole connection.
std::string mysql_kill_statement(uint32_t connection_id, bool whole);

// KILL QUERY (or KILL, `whole`) of a connection, sent over another pooled one.
std::optional<DbError> mysql_kill_query(MysqlPool& pool, uint32_t connection_id, bool whole);

// Stops a connection's statement with KILL QUERY of its id over another
// connection of the pool.
class MysqlKillQuery final : public Canceller {
 public:
  MysqlKillQuery(std::shared_ptr<MysqlPool> pool, uint32_t connection_id)
      : pool_(std::move(pool)), id_(connection_id) {}
  CancelMethod method() const override { return CancelMethod::KillQuery; }
  void cancel() const override;
  uint32_t connection_id() const { return id_; }

 private:
  std::shared_ptr<MysqlPool> pool_;
  uint32_t id_;
};

// Builds the pool, opens one connection within 12 s, reads VERSION() on it
// and keeps it in the pool. DATABASE() is read in the same statement, so
// that the console that takes this connection next need not ask again, and
// so is the session's character set, set by SET NAMES only where the
// handshake did not leave it so.
Expected<FirstContact, DbError> mysql_first_contact(const ConnectionConfig& config,
                                                    std::string password);

}  // namespace quarn::core::driver
