// MySQL-protocol connections on MariaDB Connector/C: connecting with a saved
// connection's settings, driving the library's non-blocking calls while
// watching a run's stop, and a pool of our own (the library has none) whose
// connections come back clean.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/expected.h"
#include "core/records/connection.h"
#include "core/result.h"

namespace quarn::core {

// ---------------------------------------------------------------------------
// Waiting on the library.

// Waits for what a non-blocking call of the library asks (socket readable or
// writable, its own time-out), and optionally for a deadline and a run's stop.
// When the deadline passes, or the stop has not ended the call in time, the
// socket is shut down so that the call ends with an error; the connection is
// then unusable (gave_up()).
class MysqlWaiter {
 public:
  // After a stop: how long the server has to end the statement (normally on
  // the session's KILL QUERY) before on_stop_grace runs, and how long after
  // the stop the connection is given up.
  static constexpr std::chrono::milliseconds kStopGrace{500};
  static constexpr std::chrono::milliseconds kStopAbandon{5000};

  explicit MysqlWaiter(st_mysql* conn) : conn_(conn) {}

  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
  // Watches the run's stop flag and notifier; `on_stop_grace` runs once when
  // a stop has been pending for kStopGrace.
  void watch_stop(const RunState* run, std::function<void()> on_stop_grace = {}) {
    run_ = run;
    on_grace_ = std::move(on_stop_grace);
  }

  // Blocks until the call can go on; returns the ready bits for its _cont.
  int wait(int status);
  // Checks the stop's timers without waiting (while rows stream in).
  void tick();

  bool gave_up() const { return gave_up_; }
  bool expired() const { return expired_; }

 private:
  void give_up();
  std::optional<Clock::time_point> stop_timer() const;
  void on_timers(Clock::time_point now);

  st_mysql* conn_;
  std::optional<Clock::time_point> deadline_;
  const RunState* run_ = nullptr;
  std::function<void()> on_grace_;
  std::optional<Clock::time_point> stop_seen_;
  bool grace_done_ = false;
  bool gave_up_ = false;
  bool expired_ = false;
};

// ---------------------------------------------------------------------------
// Settings and connecting.

struct MysqlSettings {
  std::string host;
  uint16_t port = 3306;
  std::string user;
  std::string password;
  std::string database;     // default database; empty: none
  bool tls = false;         // TLS required
  bool trust_cert = false;  // with tls: any certificate is accepted
  bool read_only = false;
  std::chrono::milliseconds connect_timeout{12000};
};

// The settings of a saved connection and its password.
MysqlSettings mysql_settings(const ConnectionConfig& config, std::string password);

// A NUL character can't travel in the library's C strings: it would cut the
// value short and log in with something else. None when the settings are fine.
std::optional<std::string> mysql_settings_problem(const MysqlSettings& s);

// What every new connection sends first: "SET NAMES utf8mb4", then for a
// read-only connection "SET SESSION TRANSACTION READ ONLY".
std::vector<std::string> mysql_setup_statements(bool read_only);

// Takes NO_BACKSLASH_ESCAPES out of the session's sql_mode, so that our own
// literals (backslash-escaped) mean what they say.
inline constexpr std::string_view kMysqlBackslashEscapesOn =
    "SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(CONCAT(',', @@SESSION.sql_mode, ','), "
    "',NO_BACKSLASH_ESCAPES,', ','))";

// True when the server's last status says NO_BACKSLASH_ESCAPES is on.
bool mysql_no_backslash_escapes(st_mysql* conn);

// Opens and sets up one connection (non-blocking, bounded by the settings'
// time-out and `deadline`, watching `stop` when given). The caller owns it.
Expected<st_mysql*, DbError> mysql_open_connection(const MysqlSettings& s,
                                                   std::optional<Clock::time_point> deadline = {},
                                                   const RunState* stop = nullptr);
void mysql_close_connection(st_mysql* conn);

// Sends one statement and reads and discards every result. The error is
// converted with mysql_error_text.
std::optional<DbError> mysql_exec(st_mysql* conn, std::string_view sql, MysqlWaiter& waiter);
std::optional<DbError> mysql_exec(st_mysql* conn, std::string_view sql);

// ---------------------------------------------------------------------------
// The pool.

struct MysqlPoolOptions {
  size_t max_connections = 12;
  std::chrono::milliseconds idle_timeout{120000};
  std::chrono::milliseconds sweep_interval{30000};
  // An idle connection older than this is pinged before it is lent.
  std::chrono::milliseconds ping_after{5000};
};

class MysqlPool;

// A connection lent by the pool, for one user at a time. Dropping it gives
// it back: it is reset (no transaction, lock, variable, temporary table or
// USE survives), set up again and switched back to the default database;
// a connection that broke, or that can't be made clean, is closed instead.
// Giving back does a few round trips: drop it on the blocking pool.
class MysqlConn {
 public:
  MysqlConn() = default;
  MysqlConn(std::shared_ptr<MysqlPool> pool, st_mysql* conn);
  ~MysqlConn();
  MysqlConn(MysqlConn&& other) noexcept;
  MysqlConn& operator=(MysqlConn&& other) noexcept;
  MysqlConn(const MysqlConn&) = delete;
  MysqlConn& operator=(const MysqlConn&) = delete;

  explicit operator bool() const { return conn_ != nullptr; }
  st_mysql* handle() const { return conn_; }
  // The server's id of the connection (the argument of KILL).
  uint32_t id() const { return id_; }
  MysqlPool* pool() const { return pool_.get(); }

  // The connection can't be trusted any more: close it instead of keeping it.
  void mark_broken() { broken_ = true; }
  bool broken() const { return broken_; }

  // Gives it back now (as dropping it does).
  void release();

 private:
  std::shared_ptr<MysqlPool> pool_;
  st_mysql* conn_ = nullptr;
  uint32_t id_ = 0;
  bool broken_ = false;
};

class MysqlPool : public std::enable_shared_from_this<MysqlPool> {
 public:
  // Fails only on settings that can't be sent (NUL characters).
  static Expected<std::shared_ptr<MysqlPool>, DbError> create(ConnectionConfig config,
                                                              std::string password,
                                                              MysqlPoolOptions options = {});
  static Expected<std::shared_ptr<MysqlPool>, DbError> create(ConnectionConfig config,
                                                              MysqlSettings settings,
                                                              MysqlPoolOptions options = {});
  ~MysqlPool();
  MysqlPool(const MysqlPool&) = delete;
  MysqlPool& operator=(const MysqlPool&) = delete;

  // The session's copy of the saved connection.
  const ConnectionConfig& config() const { return config_; }
  const MysqlSettings& settings() const { return settings_; }

  // The most recently returned idle connection, or a new one while fewer than
  // max_connections are open; otherwise waits for one to come back. Blocks.
  // A timeout gives "Timed out after N s"; a set stop of `stop` ends the wait.
  // `urgent` (a KILL) opens a connection beyond the limit rather than wait.
  Expected<MysqlConn, DbError> acquire(std::optional<std::chrono::milliseconds> timeout = {},
                                       const RunState* stop = nullptr, bool urgent = false);

  // Closes the idle connections and refuses new loans; connections on loan
  // are closed when they come back.
  void close();
  bool closed() const;
  // Closes idle connections older than idle_timeout (the timer runs it every
  // sweep_interval).
  void sweep();

  size_t idle_count() const;
  size_t open_count() const;

 private:
  friend class MysqlConn;
  MysqlPool(ConnectionConfig config, MysqlSettings settings, MysqlPoolOptions options);
  void give_back(st_mysql* conn, bool broken);
  // Brings a returned connection back to the state of a new one.
  bool make_clean(st_mysql* conn);
  void forget_one();
  static void schedule_sweep(std::weak_ptr<MysqlPool> pool, std::chrono::milliseconds every);

  struct Idle {
    st_mysql* conn;
    Clock::time_point since;
  };

  const ConnectionConfig config_;
  const MysqlSettings settings_;
  const MysqlPoolOptions options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Idle> idle_;  // most recently returned last
  size_t open_ = 0;         // idle + on loan + being opened
  bool closed_ = false;
};

}  // namespace quarn::core
