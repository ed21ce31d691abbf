#include "core/driver/mysql_pool.h"

#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>

#include "core/runtime.h"
#include "core/sql/quote.h"

namespace quarn::core {

namespace {

using std::chrono::milliseconds;

// Runs a non-blocking call to its end: start() once, then cont(ready) for as
// long as the library asks to wait.
template <class Start, class Cont>
void drive(MysqlWaiter& w, Start start, Cont cont) {
  int status = start();
  while (status != 0) status = cont(w.wait(status));
}

std::string timed_out_text(milliseconds d) {
  auto secs = (d.count() + 500) / 1000;
  return "Timed out after " + std::to_string(secs) + " s";
}

// How long giving a connection back may take before it is closed instead.
constexpr milliseconds kCleanTimeout{5000};
constexpr milliseconds kPingTimeout{5000};

}  // namespace

// ---------------------------------------------------------------------------
// MysqlWaiter.

std::optional<Clock::time_point> MysqlWaiter::stop_timer() const {
  if (!stop_seen_) return std::nullopt;
  if (!grace_done_) return *stop_seen_ + kStopGrace;
  return *stop_seen_ + kStopAbandon;
}

void MysqlWaiter::give_up() {
  if (gave_up_) return;
  gave_up_ = true;
  int sock = static_cast<int>(mysql_get_socket(conn_));
  // The pending call sees the end of the stream and fails; the socket itself
  // is closed with the handle.
  if (sock >= 0) ::shutdown(sock, SHUT_RDWR);
}

void MysqlWaiter::on_timers(Clock::time_point now) {
  if (gave_up_) return;
  if (deadline_ && now >= *deadline_) {
    expired_ = true;
    give_up();
    return;
  }
  if (!stop_seen_) return;
  if (!grace_done_ && now >= *stop_seen_ + kStopGrace) {
    grace_done_ = true;
    if (on_grace_) on_grace_();
  }
  if (now >= *stop_seen_ + kStopAbandon) give_up();
}

void MysqlWaiter::tick() {
  if (run_ != nullptr && !stop_seen_ && run_->stop_requested()) stop_seen_ = Clock::now();
  if (stop_seen_ || deadline_) on_timers(Clock::now());
}

int MysqlWaiter::wait(int status) {
  const int io_bits = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
  auto now = Clock::now();
  std::optional<Clock::time_point> lib_deadline;
  if ((status & MYSQL_WAIT_TIMEOUT) != 0) {
    lib_deadline = now + milliseconds(mysql_get_timeout_value_ms(conn_));
  }
  for (;;) {
    if (gave_up_) return io_bits != 0 ? io_bits : MYSQL_WAIT_TIMEOUT;
    if (run_ != nullptr && !stop_seen_ && run_->stop_requested()) stop_seen_ = now;
    on_timers(now);
    if (gave_up_) continue;

    pollfd fds[2];
    nfds_t n = 0;
    int sock = static_cast<int>(mysql_get_socket(conn_));
    short events = 0;
    if ((status & MYSQL_WAIT_READ) != 0) events |= POLLIN;
    if ((status & MYSQL_WAIT_WRITE) != 0) events |= POLLOUT;
    if ((status & MYSQL_WAIT_EXCEPT) != 0) events |= POLLPRI;
    bool sock_polled = sock >= 0 && events != 0;
    if (sock_polled) fds[n++] = {sock, events, 0};
    int stop_fd = -1;
    if (run_ != nullptr && !stop_seen_) {
      stop_fd = run_->stop_notifier.fd();
      if (stop_fd >= 0) fds[n++] = {stop_fd, POLLIN, 0};
    }

    std::optional<Clock::time_point> next = lib_deadline;
    auto earliest = [&next](std::optional<Clock::time_point> t) {
      if (t && (!next || *t < *next)) next = t;
    };
    earliest(deadline_);
    earliest(stop_timer());
    // Without a descriptor for the stop, its flag is looked at now and then.
    if (run_ != nullptr && !stop_seen_ && stop_fd < 0) earliest(now + milliseconds(50));
    if (!sock_polled && !next) earliest(now + milliseconds(10));
    int timeout = -1;
    if (next) {
      auto left = std::chrono::ceil<milliseconds>(*next - now).count();
      timeout = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
    }

    int r = ::poll(fds, n, timeout);
    now = Clock::now();
    if (r < 0) {
      if (errno == EINTR) continue;
      give_up();
      continue;
    }
    if (sock_polled && fds[0].revents != 0) {
      short re = fds[0].revents;
      int ready = 0;
      if ((re & POLLIN) != 0) ready |= MYSQL_WAIT_READ;
      if ((re & POLLOUT) != 0) ready |= MYSQL_WAIT_WRITE;
      if ((re & POLLPRI) != 0) ready |= MYSQL_WAIT_EXCEPT;
      // A closed or failed socket: let the library find out by trying.
      if ((re & (POLLHUP | POLLERR | POLLNVAL)) != 0) ready |= io_bits;
      ready &= status;
      if (ready != 0) return ready;
    }
    if (!sock_polled && io_bits != 0 && sock < 0) return io_bits;
    if (lib_deadline && now >= *lib_deadline) return MYSQL_WAIT_TIMEOUT;
    if (stop_fd >= 0 && n > 0 && fds[n - 1].fd == stop_fd && fds[n - 1].revents != 0) {
      stop_seen_ = now;
    }
  }
}

// ---------------------------------------------------------------------------
// Settings and connecting.

MysqlSettings mysql_settings(const ConnectionConfig& config, std::string password) {
  MysqlSettings s;
  s.host = config.host;
  s.port = config.port;
  s.user = config.user;
  s.password = std::move(password);
  s.database = config.database;
  s.tls = config.tls;
  s.trust_cert = config.trust_cert;
  s.read_only = config.read_only;
  return s;
}

std::optional<std::string> mysql_settings_problem(const MysqlSettings& s) {
  auto has_nul = [](const std::string& v) { return v.find('\0') != std::string::npos; };
  const char* what = nullptr;
  if (has_nul(s.host)) {
    what = "host name";
  } else if (has_nul(s.user)) {
    what = "user name";
  } else if (has_nul(s.password)) {
    what = "password";
  } else if (has_nul(s.database)) {
    what = "database name";
  }
  if (what == nullptr) return std::nullopt;
  return std::string("The ") + what + " contains a NUL character, which can't be sent to the " +
         "server. Remove it and try again.";
}

std::vector<std::string> mysql_setup_statements(bool read_only) {
  std::vector<std::string> out{"SET NAMES utf8mb4"};
  if (read_only) out.emplace_back("SET SESSION TRANSACTION READ ONLY");
  return out;
}

bool mysql_no_backslash_escapes(st_mysql* conn) {
  unsigned int status = 0;
  if (mariadb_get_infov(conn, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
  return (status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) != 0;
}

std::optional<DbError> mysql_exec(st_mysql* m, std::string_view sql, MysqlWaiter& w) {
  auto failed = [m]() { return mysql_error_text(mysql_error_of(m)); };
  int ret = 0;
  drive(
      w, [&] { return mysql_real_query_start(&ret, m, sql.data(), sql.size()); },
      [&](int ready) { return mysql_real_query_cont(&ret, m, ready); });
  if (ret != 0) return failed();
  for (;;) {
    if (mysql_field_count(m) > 0) {
      MYSQL_RES* res = mysql_use_result(m);
      if (res == nullptr) return failed();
      MYSQL_ROW row = nullptr;
      do {
        drive(
            w, [&] { return mysql_fetch_row_start(&row, res); },
            [&](int ready) { return mysql_fetch_row_cont(&row, res, ready); });
      } while (row != nullptr);
      bool bad = mysql_errno(m) != 0;
      std::optional<DbError> err;
      if (bad) err = failed();
      drive(
          w, [&] { return mysql_free_result_start(res); },
          [&](int ready) { return mysql_free_result_cont(res, ready); });
      if (err) return err;
    }
    if (!mysql_more_results(m)) return std::nullopt;
    int next = 0;
    drive(
        w, [&] { return mysql_next_result_start(&next, m); },
        [&](int ready) { return mysql_next_result_cont(&next, m, ready); });
    if (next > 0) return failed();
    if (next < 0) return std::nullopt;
  }
}

std::optional<DbError> mysql_exec(st_mysql* conn, std::string_view sql) {
  MysqlWaiter w(conn);
  return mysql_exec(conn, sql, w);
}

Expected<st_mysql*, DbError> mysql_open_connection(const MysqlSettings& s,
                                                   std::optional<Clock::time_point> deadline,
                                                   const RunState* stop) {
  if (auto problem = mysql_settings_problem(s)) return Failure{DbError::connect(*problem)};
  // The library's first initialisation is not safe from two threads at once.
  static std::once_flag library_once;
  std::call_once(library_once, [] { mysql_library_init(0, nullptr, nullptr); });
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) return Failure{DbError::other("Out of memory")};
  mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // "localhost" would otherwise mean the local socket, whatever the port says.
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  auto timeout_ms = std::max<int64_t>(s.connect_timeout.count(), 1);
  // Our own deadline below decides; the library's is only a backstop.
  unsigned int timeout_s = static_cast<unsigned int>((timeout_ms + 999) / 1000 + 5);
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout_s);
  // A server may not ask for files of this machine (LOAD DATA LOCAL).
  unsigned int local_infile = 0;
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  if (s.tls) {
    my_bool enforce = 1;
    my_bool verify = s.trust_cert ? 0 : 1;
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &enforce);
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }

  auto start = Clock::now();
  auto limit = start + milliseconds(timeout_ms);
  if (deadline && *deadline < limit) limit = *deadline;
  MysqlWaiter w(m);
  w.set_deadline(limit);
  if (stop != nullptr) w.watch_stop(stop);

  MYSQL* ret = nullptr;
  const char* db = s.database.empty() ? nullptr : s.database.c_str();
  drive(
      w,
      [&] {
        return mysql_real_connect_start(&ret, m, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                                        db, s.port, nullptr, CLIENT_MULTI_RESULTS);
      },
      [&](int ready) { return mysql_real_connect_cont(&ret, m, ready); });
  auto fail = [&](DbError e) -> Expected<st_mysql*, DbError> {
    mysql_close(m);
    return Failure{std::move(e)};
  };
  auto library_or_ours = [&]() -> DbError {
    if (w.expired()) {
      return DbError::connect(
          timed_out_text(std::chrono::duration_cast<milliseconds>(limit - start)));
    }
    if (stop != nullptr && stop->stop_requested()) return DbError::query("Stopped");
    return mysql_error_text(mysql_error_of(m));
  };
  if (ret == nullptr) return fail(library_or_ours());

  for (const auto& stmt : mysql_setup_statements(s.read_only)) {
    if (auto e = mysql_exec(m, stmt, w)) return fail(w.gave_up() ? library_or_ours() : *e);
  }
  if (mysql_no_backslash_escapes(m)) {
    if (auto e = mysql_exec(m, kMysqlBackslashEscapesOn, w)) {
      return fail(w.gave_up() ? library_or_ours() : *e);
    }
  }
  return m;
}

void mysql_close_connection(st_mysql* conn) {
  if (conn != nullptr) mysql_close(conn);
}

// ---------------------------------------------------------------------------
// MysqlConn.

MysqlConn::MysqlConn(std::shared_ptr<MysqlPool> pool, st_mysql* conn)
    : pool_(std::move(pool)), conn_(conn), id_(static_cast<uint32_t>(mysql_thread_id(conn))) {}

MysqlConn::~MysqlConn() { release(); }

MysqlConn::MysqlConn(MysqlConn&& o) noexcept
    : pool_(std::move(o.pool_)), conn_(o.conn_), id_(o.id_), broken_(o.broken_) {
  o.conn_ = nullptr;
  o.id_ = 0;
  o.broken_ = false;
}

MysqlConn& MysqlConn::operator=(MysqlConn&& o) noexcept {
  if (this != &o) {
    release();
    pool_ = std::move(o.pool_);
    conn_ = o.conn_;
    id_ = o.id_;
    broken_ = o.broken_;
    o.conn_ = nullptr;
    o.id_ = 0;
    o.broken_ = false;
  }
  return *this;
}

void MysqlConn::release() {
  st_mysql* c = conn_;
  conn_ = nullptr;
  id_ = 0;
  auto pool = std::move(pool_);
  pool_.reset();
  bool broken = broken_;
  broken_ = false;
  if (c == nullptr) return;
  if (pool) {
    pool->give_back(c, broken);
  } else {
    mysql_close_connection(c);
  }
}

// ---------------------------------------------------------------------------
// MysqlPool.

MysqlPool::MysqlPool(ConnectionConfig config, MysqlSettings settings, MysqlPoolOptions options)
    : config_(std::move(config)), settings_(std::move(settings)), options_(options) {}

Expected<std::shared_ptr<MysqlPool>, DbError> MysqlPool::create(ConnectionConfig config,
                                                                std::string password,
                                                                MysqlPoolOptions options) {
  MysqlSettings s = mysql_settings(config, std::move(password));
  return create(std::move(config), std::move(s), options);
}

Expected<std::shared_ptr<MysqlPool>, DbError> MysqlPool::create(ConnectionConfig config,
                                                                MysqlSettings settings,
                                                                MysqlPoolOptions options) {
  if (auto problem = mysql_settings_problem(settings)) {
    return Failure{DbError::connect(*problem)};
  }
  if (options.max_connections == 0) options.max_connections = 1;
  std::shared_ptr<MysqlPool> pool(new MysqlPool(std::move(config), std::move(settings), options));
  if (options.sweep_interval.count() > 0) schedule_sweep(pool, options.sweep_interval);
  return pool;
}

MysqlPool::~MysqlPool() {
  for (auto& i : idle_) mysql_close_connection(i.conn);
}

void MysqlPool::schedule_sweep(std::weak_ptr<MysqlPool> weak, std::chrono::milliseconds every) {
  db_runtime().spawn_after(every, [weak, every] {
    auto pool = weak.lock();
    if (!pool || pool->closed()) return;
    pool.reset();
    // Closing connections talks to the server: not on a worker.
    db_runtime().spawn_blocking([weak, every] {
      if (auto p = weak.lock()) {
        p->sweep();
        if (!p->closed()) schedule_sweep(weak, every);
      }
    });
  });
}

bool MysqlPool::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

size_t MysqlPool::idle_count() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

size_t MysqlPool::open_count() const {
  std::lock_guard lock(mu_);
  return open_;
}

void MysqlPool::forget_one() {
  {
    std::lock_guard lock(mu_);
    --open_;
  }
  cv_.notify_one();
}

void MysqlPool::close() {
  std::vector<Idle> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    idle.swap(idle_);
    open_ -= idle.size();
  }
  cv_.notify_all();
  for (auto& i : idle) mysql_close_connection(i.conn);
}

void MysqlPool::sweep() {
  std::vector<st_mysql*> expired;
  auto now = Clock::now();
  {
    std::lock_guard lock(mu_);
    auto keep = std::partition(idle_.begin(), idle_.end(), [&](const Idle& i) {
      return now - i.since < options_.idle_timeout;
    });
    for (auto it = keep; it != idle_.end(); ++it) expired.push_back(it->conn);
    idle_.erase(keep, idle_.end());
    open_ -= expired.size();
  }
  if (!expired.empty()) cv_.notify_all();
  for (auto* c : expired) mysql_close_connection(c);
}

bool MysqlPool::make_clean(st_mysql* m) {
  MysqlWaiter w(m);
  w.set_deadline(Clock::now() + kCleanTimeout);
  // Rolls back, unlocks, drops temporary tables and user variables, restores
  // the session variables; the current database stays.
  int ret = 0;
  drive(
      w, [&] { return mysql_reset_connection_start(&ret, m); },
      [&](int ready) { return mysql_reset_connection_cont(&ret, m, ready); });
  if (ret != 0) return false;
  // The character set comes back from the handshake; the rest is set again.
  if (settings_.read_only && mysql_exec(m, "SET SESSION TRANSACTION READ ONLY", w)) return false;

  // Back to the default database, whatever the last user chose.
  int qret = 0;
  static constexpr std::string_view kCurrent = "SELECT DATABASE()";
  drive(
      w, [&] { return mysql_real_query_start(&qret, m, kCurrent.data(), kCurrent.size()); },
      [&](int ready) { return mysql_real_query_cont(&qret, m, ready); });
  if (qret != 0) return false;
  MYSQL_RES* res = mysql_use_result(m);
  if (res == nullptr) return false;
  std::optional<std::string> current;
  bool ok = true;
  for (;;) {
    MYSQL_ROW row = nullptr;
    drive(
        w, [&] { return mysql_fetch_row_start(&row, res); },
        [&](int ready) { return mysql_fetch_row_cont(&row, res, ready); });
    if (row == nullptr) break;
    unsigned long* len = mysql_fetch_lengths(res);
    if (!current) current = row[0] != nullptr ? std::string(row[0], len[0]) : std::string();
  }
  if (mysql_errno(m) != 0) ok = false;
  drive(
      w, [&] { return mysql_free_result_start(res); },
      [&](int ready) { return mysql_free_result_cont(res, ready); });
  if (!ok || w.gave_up()) return false;
  if (current.value_or("") != settings_.database) {
    // No statement leaves a database once chosen: such a connection is closed.
    if (settings_.database.empty()) return false;
    if (mysql_exec(m, "USE " + quote_mysql_ident(settings_.database), w)) return false;
  }
  if (mysql_no_backslash_escapes(m) && mysql_exec(m, kMysqlBackslashEscapesOn, w)) return false;
  return !w.gave_up();
}

void MysqlPool::give_back(st_mysql* conn, bool broken) {
  bool keep = !broken && !closed() && make_clean(conn);
  if (keep) {
    {
      std::lock_guard lock(mu_);
      if (!closed_) {
        idle_.push_back({conn, Clock::now()});
        conn = nullptr;
      } else {
        --open_;
      }
    }
    cv_.notify_one();
    mysql_close_connection(conn);
    return;
  }
  forget_one();
  mysql_close_connection(conn);
}

Expected<MysqlConn, DbError> MysqlPool::acquire(std::optional<std::chrono::milliseconds> timeout,
                                                const RunState* stop, bool urgent) {
  auto start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = start + *timeout;
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return Failure{DbError::other("The connection pool is closed.")};
    if (stop != nullptr && stop->stop_requested()) return Failure{DbError::query("Stopped")};
    if (!idle_.empty()) {
      Idle it = idle_.back();
      idle_.pop_back();
      lock.unlock();
      auto now = Clock::now();
      bool usable = now - it.since < options_.idle_timeout;
      if (usable && now - it.since >= options_.ping_after) {
        MysqlWaiter w(it.conn);
        w.set_deadline(now + kPingTimeout);
        int ret = 0;
        drive(
            w, [&] { return mysql_ping_start(&ret, it.conn); },
            [&](int ready) { return mysql_ping_cont(&ret, it.conn, ready); });
        usable = ret == 0 && !w.gave_up();
      }
      if (usable) return MysqlConn(shared_from_this(), it.conn);
      forget_one();
      mysql_close_connection(it.conn);
      lock.lock();
      continue;
    }
    if (open_ < options_.max_connections || urgent) {
      ++open_;
      lock.unlock();
      auto opened = mysql_open_connection(settings_, deadline, stop);
      if (!opened) {
        forget_one();
        return Failure{opened.error()};
      }
      return MysqlConn(shared_from_this(), *opened);
    }
    auto now = Clock::now();
    if (deadline && now >= *deadline) {
      return Failure{DbError::connect(timed_out_text(*timeout))};
    }
    auto until = now + milliseconds(50);
    if (deadline && *deadline < until) until = *deadline;
    cv_.wait_until(lock, until);
  }
}

}  // namespace quarn::core
