/*
 * Opens MySQL connections and runs statements on them, mostly through the client library's
 * start/continue calls, so that waiting for the server happens in MysqlWaiter::wait and not inside
 * the library. That wait polls the socket beside the run's stop descriptor and the nearest timer;
 * when time is up it shuts the socket down, and the pending library call then fails along its
 * ordinary error path. MysqlConn holds one handle on loan and hands it back to its pool, with a
 * broken flag that the query helpers set as errors are found. MysqlConnection builds the driver's
 * operations on those helpers. Result sets have to be read to their end before the same connection
 * can take another statement.
 */
#include "core/driver/mysql_connection.h"

#include <fcntl.h>
#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "core/driver/mysql_errors.h"
#include "core/driver/mysql_pool.h"
#include "core/driver/mysql_run.h"
#include "core/driver/mysql_types.h"
#include "core/sql/quote.h"

namespace quarn::core::driver {

namespace {

using std::chrono::milliseconds;

// A null `row` afterwards means either the end of the rows or a failure; the caller tells them
// apart with mysql_errno.
void fetch_row(MysqlWaiter& w, MYSQL_RES* res, MYSQL_ROW& row) {
  mysql_drive(
      w, [&] { return mysql_fetch_row_start(&row, res); },
      [&](int ready) { return mysql_fetch_row_cont(&row, res, ready); });
}

// Freeing a result that was not read to its end makes the library read the remaining rows first,
// so this too can wait for the server and goes through the waiter.
void free_result(MysqlWaiter& w, MYSQL_RES* res) {
  mysql_drive(
      w, [&] { return mysql_free_result_start(res); },
      [&](int ready) { return mysql_free_result_cont(res, ready); });
}

}  // namespace

// ---------------------------------------------------------------------------
// MysqlWaiter.

std::optional<Clock::time_point> MysqlWaiter::stop_timer() const {
  // Gives the next moment at which a seen stop needs attention: first the end of the grace time,
  // then, once that has been handled, the moment of giving up. Both count from when the stop was
  // seen, not from each other.
  if (!stop_seen_) return std::nullopt;
  if (!grace_done_) return *stop_seen_ + kStopGrace;
  return *stop_seen_ + kStopAbandon;
}

// While connecting, the library may move to another socket, for instance for the host's next
// address, so the descriptor is kept only once connected_ is set. Before that every call asks the
// handle again.
int MysqlWaiter::socket() {
  if (socket_ >= 0) return socket_;
  const int sock = static_cast<int>(mysql_get_socket(conn_));
  if (connected_) socket_ = sock;
  return sock;
}

// Happens once; later calls return at once. From here on wait() answers without polling, so the
// library runs straight into the closed stream.
void MysqlWaiter::give_up() {
  if (gave_up_) return;
  gave_up_ = true;
  // Asked for again, not taken from what the waits kept: shut down is only
  // the socket the handle holds now.
  const int sock = static_cast<int>(mysql_get_socket(conn_));
  // The pending call sees the end of the stream and fails; the socket itself
  // is closed with the handle.
  if (sock >= 0) ::shutdown(sock, SHUT_RDWR);
}

// Handles whatever is due at `now`. The deadline comes first and sets expired_, by which callers
// tell a time-out from a stop. If a late call finds both stop times past, the grace hook still
// runs once before the connection is given up.
void MysqlWaiter::on_timers(Clock::time_point now) {
  if (gave_up_) return;
  if (deadline_ && now >= *deadline_) {
    expired_ = true;
    give_up();
    return;
  }
  if (!stop_seen_) return;
  if (!grace_done_ && now >= *stop_seen_ + kStopGrace) {
    // Set before the hook is called, so that the hook can't run a second time.
    grace_done_ = true;
    if (on_grace_) on_grace_();
  }
  if (now >= *stop_seen_ + kStopAbandon) give_up();
}

// The stop and timer checks of wait() without the waiting, for stretches in which data keeps
// coming and the library never has to wait. With no stop seen and no deadline it reads no clock.
void MysqlWaiter::tick() {
  if (run_ != nullptr && !stop_seen_ && run_->stop_requested()) stop_seen_ = Clock::now();
  if (stop_seen_ || deadline_) on_timers(Clock::now());
}

// Waits until one of the events in `status` has happened and returns those that did, in the
// library's MYSQL_WAIT_ bits. The result is never 0: interrupted polls, a stop and our own timers
// send the loop round again until there is something to report.
int MysqlWaiter::wait(int status) {
  ++waits_;
  const int io_bits = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
  // The clock is read only where a time counts: a wait for rows with no time
  // limit and the stop's descriptor polled beside the socket reads none.
  Clock::time_point now_at;
  bool clocked = false;
  auto now = [&] {
    if (!clocked) {
      now_at = Clock::now();
      clocked = true;
    }
    return now_at;
  };
  std::optional<Clock::time_point> lib_deadline;
  if ((status & MYSQL_WAIT_TIMEOUT) != 0) {
    // The library's own time limit is fixed once, before the loop, so that going round again does
    // not extend it.
    lib_deadline = now() + milliseconds(mysql_get_timeout_value_ms(conn_));
  }
  for (;;) {
    // After giving up, everything asked for is reported as ready. The library then tries its read
    // or write on the shut socket and fails, which ends the pending call.
    if (gave_up_) return io_bits != 0 ? io_bits : MYSQL_WAIT_TIMEOUT;
    if (run_ != nullptr && !stop_seen_ && run_->stop_requested()) stop_seen_ = now();
    // Without a deadline or a stop there is no timer to run.
    if (deadline_ || stop_seen_) on_timers(now());
    // on_timers may just have given up; the top of the loop then returns instead of polling a dead
    // socket.
    if (gave_up_) continue;

    // The socket, when polled, takes slot 0 and the stop descriptor the last slot used. The checks
    // after the poll rely on that order.
    pollfd fds[2];
    nfds_t n = 0;
    const int sock = socket();
    short events = 0;
    if ((status & MYSQL_WAIT_READ) != 0) events |= POLLIN;
    if ((status & MYSQL_WAIT_WRITE) != 0) events |= POLLOUT;
    if ((status & MYSQL_WAIT_EXCEPT) != 0) events |= POLLPRI;
    // Without a read, write or except bit only the library's time limit is waited for, and the
    // socket stays out of the poll.
    bool sock_polled = sock >= 0 && events != 0;
    if (sock_polled) fds[n++] = {sock, events, 0};
    int stop_fd = -1;
    // Once the stop has been seen its descriptor is no longer polled. It could stay readable and
    // would then wake every poll at once.
    if (run_ != nullptr && !stop_seen_) {
      stop_fd = run_->stop_notifier.fd();
      if (stop_fd >= 0) fds[n++] = {stop_fd, POLLIN, 0};
    }

    // The poll sleeps until the earliest of the times that apply. With 500 ms left for the library
    // and 2 s to our deadline it sleeps at most 500 ms; with none it sleeps until a descriptor
    // wakes it.
    std::optional<Clock::time_point> next = lib_deadline;
    auto earliest = [&next](std::optional<Clock::time_point> t) {
      if (t && (!next || *t < *next)) next = t;
    };
    earliest(deadline_);
    earliest(stop_timer());
    // Without a descriptor for the stop, its flag is looked at now and then.
    if (run_ != nullptr && !stop_seen_ && stop_fd < 0) earliest(now() + milliseconds(50));
    // With neither a socket nor a timer nothing might ever end the poll, so it looks again every
    // 10 ms.
    if (!sock_polled && !next) earliest(now() + milliseconds(10));
    int timeout = -1;
    if (next) {
      // Rounded up: with 0.4 ms left, rounding down would give a time-out of 0 and the loop would
      // spin until the moment came. A time already past gives a negative number, which is clamped
      // to 0 so that it isn't taken for "no limit".
      auto left = std::chrono::ceil<milliseconds>(*next - now()).count();
      timeout = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
    }

    int r = ::poll(fds, n, timeout);
    // The poll may have slept, so the clock reading from before it no longer holds and the next
    // now() takes a fresh one.
    clocked = false;
    if (r < 0) {
      if (errno == EINTR) continue;
      // Any poll failure other than an interruption ends the connection; the next round returns
      // through the gave_up_ check.
      give_up();
      continue;
    }
    // The socket is looked at before the time limit and the stop, so an answer that arrived
    // together with either is still handed to the library. A stop passed over this way is noticed
    // by the next wait or tick.
    if (sock_polled && fds[0].revents != 0) {
      short re = fds[0].revents;
      int ready = 0;
      if ((re & POLLIN) != 0) ready |= MYSQL_WAIT_READ;
      if ((re & POLLOUT) != 0) ready |= MYSQL_WAIT_WRITE;
      if ((re & POLLPRI) != 0) ready |= MYSQL_WAIT_EXCEPT;
      // A closed or failed socket: let the library find out by trying.
      if ((re & (POLLHUP | POLLERR | POLLNVAL)) != 0) ready |= io_bits;
      // Only bits the library asked for go back. A hang-up while it waits to read gives
      // MYSQL_WAIT_READ alone, even if poll reported more.
      ready &= status;
      if (ready != 0) return ready;
    }
    // The library waits for a socket that the handle doesn't have. Its bits are returned so that
    // its next step finds the failure itself.
    if (!sock_polled && io_bits != 0 && sock < 0) return io_bits;
    if (lib_deadline && now() >= *lib_deadline) return MYSQL_WAIT_TIMEOUT;
    if (stop_fd >= 0 && n > 0 && fds[n - 1].fd == stop_fd && fds[n - 1].revents != 0) {
      // Noting the time is all that happens here. The wait goes on, now with the grace and abandon
      // timers running, because the server may still end the statement by itself.
      stop_seen_ = now();
    }
  }
}

// ---------------------------------------------------------------------------
// Settings and connecting.

std::string mysql_timed_out_text(milliseconds waited) {
  // Rounds to the nearest second: 1499 ms reads "1 s" and 1500 ms reads "2 s". Anything below 500
  // ms reads "0 s".
  auto secs = (waited.count() + 500) / 1000;
  return "Timed out after " + std::to_string(secs) + " s";
}

// The password comes separately from the config. connect_timeout is not set here and keeps the
// default of MysqlSettings.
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

// The connect call takes these values as C strings, which end at the first NUL: "ab", NUL, "cd"
// would be sent as "ab". The text names only the first field affected, and never its value.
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

// The names statement is always in the list, also for a writable connection; mysql_open_connection
// finds it there by comparing texts when it has to leave it out. The read-only setting lasts for
// the session, so every later transaction on the connection starts read-only.
std::vector<std::string> mysql_setup_statements(bool read_only) {
  std::vector<std::string> out{std::string(kMysqlSetNames)};
  if (read_only) out.emplace_back("SET SESSION TRANSACTION READ ONLY");
  return out;
}

// Checks kMysqlNamesColumnCount cells starting at `first`, so other columns may stand before them.
// A short row, a NULL or an empty cell counts as not set. The first three must be exactly
// "utf8mb4"; the fourth and fifth may hold anything as long as they are equal.
bool mysql_names_as_set(const std::vector<std::optional<std::string>>& cells, size_t first) {
  if (cells.size() < first + kMysqlNamesColumnCount) return false;
  for (size_t i = 0; i < kMysqlNamesColumnCount; ++i) {
    if (!cells[first + i] || cells[first + i]->empty()) return false;
  }
  for (size_t i = 0; i < 3; ++i) {
    if (*cells[first + i] != "utf8mb4") return false;
  }
  return *cells[first + 3] == *cells[first + 4];
}

// Reads the status flags that the library keeps from the server's last reply, so it costs no
// query. If they can't be read the answer is false.
bool mysql_no_backslash_escapes(st_mysql* conn) {
  unsigned int status = 0;
  if (mariadb_get_infov(conn, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
  return (status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) != 0;
}

// Sends one statement and reads away everything it returns. Stopping earlier would leave unread
// results on the connection, and the next statement would fail as out of sync. The waiter is the
// caller's, so one deadline can span several statements.
std::optional<DbError> mysql_exec(st_mysql* m, std::string_view sql, MysqlWaiter& w) {
  auto failed = [m]() { return mysql_error_text(mysql_error_of(m)); };
  int ret = 0;
  mysql_drive(
      w, [&] { return mysql_real_query_start(&ret, m, sql.data(), sql.size()); },
      [&](int ready) { return mysql_real_query_cont(&ret, m, ready); });
  if (ret != 0) return failed();
  for (;;) {
    if (mysql_field_count(m) > 0) {
      // Rows are streamed and dropped one by one; nothing of a large result is kept in memory.
      MYSQL_RES* res = mysql_use_result(m);
      if (res == nullptr) return failed();
      MYSQL_ROW row = nullptr;
      do {
        mysql_drive(
            w, [&] { return mysql_fetch_row_start(&row, res); },
            [&](int ready) { return mysql_fetch_row_cont(&row, res, ready); });
      } while (row != nullptr);
      // The loop ends with a null row for an error as well as for the end. The error is read
      // before the result is freed, since freeing talks to the server again and could replace it.
      bool bad = mysql_errno(m) != 0;
      std::optional<DbError> err;
      if (bad) err = failed();
      mysql_drive(
          w, [&] { return mysql_free_result_start(res); },
          [&](int ready) { return mysql_free_result_cont(res, ready); });
      if (err) return err;
    }
    if (!mysql_more_results(m)) return std::nullopt;
    int next = 0;
    mysql_drive(
        w, [&] { return mysql_next_result_start(&next, m); },
        [&](int ready) { return mysql_next_result_cont(&next, m, ready); });
    // The library gives 0 for a further result, a positive number for an error and -1 for no more.
    if (next > 0) return failed();
    if (next < 0) return std::nullopt;
  }
}

// Uses a waiter of its own with no deadline and no run to watch, so it waits as long as the server
// takes.
std::optional<DbError> mysql_exec(st_mysql* conn, std::string_view sql) {
  MysqlWaiter w(conn);
  return mysql_exec(conn, sql, w);
}

// Returns a connected and set-up handle that the caller owns and must close; on failure the handle
// is closed here. `library_error` is filled only when connecting fails, or the waiter gives up,
// for a reason other than time or a stop. With MysqlNames::CheckLater the names statement is
// skipped, and checking the names is left to the caller.
Expected<st_mysql*, DbError> mysql_open_connection(const MysqlSettings& s,
                                                   std::optional<Clock::time_point> deadline,
                                                   const RunState* stop, MysqlError* library_error,
                                                   MysqlNames names) {
  if (auto problem = mysql_settings_problem(s)) return Failure{DbError::connect(*problem)};
  // The library's first initialisation is not safe from two threads at once.
  static std::once_flag library_once;
  std::call_once(library_once, [] { mysql_library_init(0, nullptr, nullptr); });
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) return Failure{DbError::other("Out of memory")};
  // Needed for the library's start/continue calls, and has to be set before connecting.
  mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // "localhost" would otherwise mean the local socket, whatever the port says.
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  // A time-out of zero or less becomes 1 ms. The library gets whole seconds, rounded up, plus 5:
  // 1500 ms gives it 7 s, so our own limit runs out first.
  auto timeout_ms = std::max<int64_t>(s.connect_timeout.count(), 1);
  // Our own deadline below decides; the library's is only a backstop.
  unsigned int timeout_s = static_cast<unsigned int>((timeout_ms + 999) / 1000 + 5);
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout_s);
  // A server may not ask for files of this machine (LOAD DATA LOCAL).
  unsigned int local_infile = 0;
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  if (s.tls) {
    my_bool enforce = 1;
    // With trust_cert the connection is still encrypted, but the server's certificate is not
    // checked.
    my_bool verify = s.trust_cert ? 0 : 1;
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &enforce);
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }

  auto start = Clock::now();
  auto limit = start + milliseconds(timeout_ms);
  // The earlier of the two limits counts, and it covers the setup statements below as well as the
  // connecting. With a time-out of 10 s and a deadline 4 s away, the error text says 4 s.
  if (deadline && *deadline < limit) limit = *deadline;
  MysqlWaiter w(m);
  w.set_deadline(limit);
  if (stop != nullptr) w.watch_stop(stop);

  MYSQL* ret = nullptr;
  // A null name means connecting without choosing a database.
  const char* db = s.database.empty() ? nullptr : s.database.c_str();
  mysql_drive(
      w,
      [&] {
        // CLIENT_MULTI_RESULTS lets a CALL return several result sets. It does not allow several
        // statements in one text.
        return mysql_real_connect_start(&ret, m, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                                        db, s.port, nullptr, CLIENT_MULTI_RESULTS);
      },
      [&](int ready) { return mysql_real_connect_cont(&ret, m, ready); });
  auto fail = [&](DbError e) -> Expected<st_mysql*, DbError> {
    // The error passed in has already been built from the handle, as arguments are evaluated
    // before the call; after this line the handle must not be read.
    mysql_close(m);
    return Failure{std::move(e)};
  };
  auto library_or_ours = [&]() -> DbError {
    // Our own causes are asked first. After a give-up the library only knows that the connection
    // was lost, which would hide the time-out or the stop behind it.
    if (w.expired()) {
      return DbError::connect(
          mysql_timed_out_text(std::chrono::duration_cast<milliseconds>(limit - start)));
    }
    if (stop != nullptr && stop->stop_requested()) return DbError::query("Stopped");
    MysqlError e = mysql_error_of(m);
    if (library_error != nullptr) *library_error = e;
    return mysql_error_text(e);
  };
  if (ret == nullptr) return fail(library_or_ours());
  // Over TLS the library leaves the socket blocking once connected, so that
  // its reads wait in the kernel out of the waiter's sight: no stop, no
  // time-out. Non-blocking, every wait for the server comes to the waiter.
  if (mysql_get_ssl_cipher(m) != nullptr) {
    const int sock = static_cast<int>(mysql_get_socket(m));
    const int flags = sock >= 0 ? ::fcntl(sock, F_GETFL) : -1;
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  }

  for (const auto& stmt : mysql_setup_statements(s.read_only)) {
    if (names == MysqlNames::CheckLater && stmt == kMysqlSetNames) continue;
    // When the waiter gave up, the statement's own error is just the lost connection, so the cause
    // is worked out anew. Otherwise the server's answer is reported.
    if (auto e = mysql_exec(m, stmt, w)) return fail(w.gave_up() ? library_or_ours() : *e);
  }
  // Checked after the setup statements, whose replies have refreshed the status flags. The extra
  // statement is sent only to a server that reports the mode.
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

MysqlConn::MysqlConn(std::shared_ptr<MysqlPool> pool, st_mysql* conn, bool counted)
    : pool_(std::move(pool)),
      conn_(conn),
      id_(static_cast<uint32_t>(mysql_thread_id(conn))),
      counted_(counted) {}

MysqlConn::~MysqlConn() { release(); }

// The source is left without a handle, so its destructor has nothing to return and the loan can't
// be given back twice.
MysqlConn::MysqlConn(MysqlConn&& o) noexcept
    : pool_(std::move(o.pool_)),
      conn_(o.conn_),
      id_(o.id_),
      broken_(o.broken_),
      counted_(o.counted_) {
  o.conn_ = nullptr;
  o.id_ = 0;
  o.broken_ = false;
}

MysqlConn& MysqlConn::operator=(MysqlConn&& o) noexcept {
  if (this != &o) {
    // The loan held so far goes back before the new one is taken over.
    release();
    pool_ = std::move(o.pool_);
    conn_ = o.conn_;
    id_ = o.id_;
    broken_ = o.broken_;
    counted_ = o.counted_;
    o.conn_ = nullptr;
    o.id_ = 0;
    o.broken_ = false;
  }
  return *this;
}

void MysqlConn::release() { give_back(false); }

void MysqlConn::release_as_new(std::optional<std::string> database) {
  give_back(true, std::move(database));
}

// The members are cleared before the handle is passed on, which makes a second release do nothing.
// The local shared_ptr keeps the pool alive during the call, even if this was its last owner.
// Without a pool the handle is closed.
void MysqlConn::give_back(bool as_new, std::optional<std::string> database) {
  st_mysql* c = conn_;
  conn_ = nullptr;
  id_ = 0;
  auto pool = std::move(pool_);
  pool_.reset();
  bool broken = broken_;
  broken_ = false;
  if (c == nullptr) return;
  if (pool) {
    pool->give_back(c, broken, counted_, as_new, std::move(database));
  } else {
    mysql_close_connection(c);
  }
}

// Decides whether the connection can still be used. An error sent by the server, such as 1064 for
// bad syntax, leaves it usable. A client-side error, or a failure without a code, marks it broken.
MysqlError mysql_take_error(MysqlConn& conn) {
  MysqlError e = mysql_error_of(conn.handle());
  if (e.code == 0 || mysql_error_is_client(e.code)) conn.mark_broken();
  if (e.message.empty()) e.message = "Lost connection to server";
  return e;
}

std::string mysql_use_statement(std::string_view database) {
  return "USE " + sql::quote_mysql_ident(database);
}

std::optional<std::string> mysql_tls_cipher(const MysqlConn& conn) {
  if (!conn) return std::nullopt;
  const char* c = mysql_get_ssl_cipher(conn.handle());
  if (c == nullptr || *c == '\0') return std::nullopt;
  return std::string(c);
}

std::string mysql_server_version(const MysqlConn& conn) {
  if (!conn) return {};
  const char* v = mysql_get_server_info(conn.handle());
  return v != nullptr ? std::string(v) : std::string();
}

// ---------------------------------------------------------------------------
// Simple queries.

std::optional<std::string> mysql_row_cell_text(const MysqlRow& row, size_t column) {
  if (column >= row.count || row.values == nullptr) return std::nullopt;
  const char* v = row.values[column];
  if (v == nullptr) return std::nullopt;
  // The lengths matter because a value may contain NUL bytes; measuring up to the first NUL is
  // only the fallback when none are given.
  size_t len = row.lengths != nullptr ? row.lengths[column] : std::char_traits<char>::length(v);
  // BIT values arrive as raw bytes, not as digits, so they are turned into text separately. `bits`
  // may be absent, and the cell is then treated as ordinary text.
  if (row.bits != nullptr && column < row.bits->size() && (*row.bits)[column]) {
    return mysql_bit_text(std::string_view(v, len));
  }
  auto text = mysql_value_text(MysqlValue(std::string_view(v, len)));
  if (!text) return std::nullopt;
  return utf8_lossy(*text);
}

uint64_t mysql_row_cell_u64(const MysqlRow& row, size_t column) {
  return u64_from_cell_text(mysql_row_cell_text(row, column).value_or(""));
}

namespace {

// Sends one query and reads every result; `on_columns(set, names)` and
// `on_row(set, row)` see each result set that has columns, numbered from 0.
std::optional<DbError> query_sets(
    MysqlConn& conn, std::string_view sql,
    const std::function<void(size_t, std::vector<std::string>)>& on_columns,
    const std::function<void(size_t, const MysqlRow&)>& on_row) {
  MYSQL* m = conn.handle();
  if (m == nullptr) return DbError::other("Not connected");
  MysqlWaiter w(m);
  int ret = 0;
  mysql_drive(
      w, [&] { return mysql_real_query_start(&ret, m, sql.data(), sql.size()); },
      [&](int ready) { return mysql_real_query_cont(&ret, m, ready); });
  if (ret != 0) return mysql_error_text(mysql_take_error(conn));
  // Counts only results with columns. A statement's plain OK, such as the one that ends a CALL,
  // takes no number.
  size_t set = 0;
  for (;;) {
    unsigned int nfields = mysql_field_count(m);
    if (nfields > 0) {
      MYSQL_RES* res = mysql_use_result(m);
      if (res == nullptr) return mysql_error_text(mysql_take_error(conn));
      // Made anew for each result set. The rows handed out point to it, so a MysqlRow must not
      // outlive the callback.
      std::vector<bool> bits(nfields, false);
      {
        MYSQL_FIELD* fields = mysql_fetch_fields(res);
        for (unsigned int i = 0; i < nfields; ++i) {
          bits[i] = mysql_is_bit_type(static_cast<uint8_t>(fields[i].type));
        }
      }
      if (on_columns) {
        MYSQL_FIELD* fields = mysql_fetch_fields(res);
        std::vector<std::string> names;
        names.reserve(nfields);
        for (unsigned int i = 0; i < nfields; ++i) {
          names.push_back(utf8_lossy(std::string_view(fields[i].name, fields[i].name_length)));
        }
        on_columns(set, std::move(names));
      }
      for (;;) {
        MYSQL_ROW row = nullptr;
        fetch_row(w, res, row);
        if (row == nullptr) break;
        on_row(set, MysqlRow{row, mysql_fetch_lengths(res), nfields, &bits});
      }
      std::optional<DbError> err;
      // Taken before the result is freed, as in mysql_exec; it also marks the connection broken
      // when the error calls for it.
      if (mysql_errno(m) != 0) err = mysql_error_text(mysql_take_error(conn));
      free_result(w, res);
      if (err) return err;
      ++set;
    }
    if (!mysql_more_results(m)) return std::nullopt;
    int next = 0;
    mysql_drive(
        w, [&] { return mysql_next_result_start(&next, m); },
        [&](int ready) { return mysql_next_result_cont(&next, m, ready); });
    if (next > 0) return mysql_error_text(mysql_take_error(conn));
    if (next < 0) return std::nullopt;
  }
}

// Copies the cells out, because the library reuses the row's memory at the next fetch.
std::vector<std::optional<std::string>> row_cells(const MysqlRow& row) {
  std::vector<std::optional<std::string>> cells;
  cells.reserve(row.count);
  for (unsigned int c = 0; c < row.count; ++c) cells.push_back(mysql_row_cell_text(row, c));
  return cells;
}

}  // namespace

// Only set 0 reaches the caller, but the later ones are still read so that the connection is free
// afterwards. `columns` is left untouched when the statement has no result set.
std::optional<DbError> mysql_query_each(MysqlConn& conn, std::string_view sql,
                                        const std::function<void(const MysqlRow&)>& on_row,
                                        std::vector<std::string>* columns) {
  std::function<void(size_t, std::vector<std::string>)> on_columns;
  if (columns != nullptr) {
    on_columns = [columns](size_t set, std::vector<std::string> names) {
      if (set == 0) *columns = std::move(names);
    };
  }
  return query_sets(conn, sql, on_columns, [&](size_t set, const MysqlRow& row) {
    if (set == 0) on_row(row);
  });
}

// If an error comes in the middle of the rows, those already read are dropped and only the error
// is returned.
Expected<TextRows, DbError> mysql_query_rows(MysqlConn& conn, std::string_view sql) {
  TextRows out;
  auto err = mysql_query_each(
      conn, sql, [&](const MysqlRow& row) { out.rows.push_back(row_cells(row)); }, &out.columns);
  if (err) return Failure{*err};
  return out;
}

// The names of a set always come before its rows, so sets.back() is the set that a row belongs to.
// A set without rows still appears, with its columns.
Expected<std::vector<TextRows>, DbError> mysql_query_result_sets(MysqlConn& conn,
                                                                 std::string_view sql) {
  std::vector<TextRows> sets;
  auto err = query_sets(
      conn, sql,
      [&](size_t, std::vector<std::string> names) {
        sets.emplace_back();
        sets.back().columns = std::move(names);
      },
      [&](size_t, const MysqlRow& row) { sets.back().rows.push_back(row_cells(row)); });
  if (err) return Failure{*err};
  return sets;
}

// Runs the statement with its parameters sent apart from the text, so values need no quoting. All
// parameters go as strings and all results come back as text. These are the library's blocking
// calls, without a waiter.
Expected<TextRows, DbError> mysql_prepared_rows(MysqlConn& conn, std::string_view sql,
                                                const std::vector<std::string>& params) {
  MYSQL* m = conn.handle();
  if (m == nullptr) return Failure{DbError::other("Not connected")};
  MYSQL_STMT* st = mysql_stmt_init(m);
  if (st == nullptr) return Failure{mysql_error_text(mysql_error_of(m))};
  // Cleans up on every way out, the early error returns included; the metadata is freed before its
  // statement is closed.
  struct Close {
    MYSQL_STMT* st;
    MYSQL_RES* meta = nullptr;
    ~Close() {
      if (meta != nullptr) mysql_free_result(meta);
      mysql_stmt_close(st);
    }
  } closer{st};
  auto failed = [&]() -> Failure<DbError> {
    // Errors of statement calls are kept on the statement handle, so they are read from there and
    // not from the connection.
    MysqlError e = mysql_stmt_error_of(st);
    if (e.code == 0 || mysql_error_is_client(e.code)) conn.mark_broken();
    if (e.message.empty()) e.message = "Lost connection to server";
    return Failure{mysql_error_text(e)};
  };
  if (mysql_stmt_prepare(st, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
    return failed();
  }
  // Both vectors get their full size here and must not grow later: the binds hold pointers into
  // `plen` and into the strings of `params`, which the library reads at execute.
  std::vector<MYSQL_BIND> pb(params.size());
  std::vector<unsigned long> plen(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    std::memset(&pb[i], 0, sizeof(MYSQL_BIND));
    plen[i] = static_cast<unsigned long>(params[i].size());
    pb[i].buffer_type = MYSQL_TYPE_STRING;
    pb[i].buffer = const_cast<char*>(params[i].data());
    pb[i].buffer_length = plen[i];
    pb[i].length = &plen[i];
  }
  if (!params.empty() && mysql_stmt_bind_param(st, pb.data()) != 0) return failed();
  if (mysql_stmt_execute(st) != 0) return failed();

  TextRows out;
  closer.meta = mysql_stmt_result_metadata(st);
  // A statement that returns no rows has no metadata; the answer is then empty, without columns.
  if (closer.meta == nullptr) return out;
  const unsigned int n = mysql_num_fields(closer.meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(closer.meta);
  for (unsigned int i = 0; i < n; ++i) {
    out.columns.push_back(utf8_lossy(std::string_view(fields[i].name, fields[i].name_length)));
  }
  // Each column first gets a buffer of 256 bytes, used again for every row. Only longer values
  // cost a second read.
  constexpr unsigned long kFirst = 256;
  std::vector<MYSQL_BIND> rb(n);
  std::vector<std::vector<char>> bufs(n, std::vector<char>(kFirst));
  std::vector<unsigned long> lens(n, 0);
  std::vector<my_bool> nulls(n, 0);
  std::vector<my_bool> errs(n, 0);
  for (unsigned int i = 0; i < n; ++i) {
    std::memset(&rb[i], 0, sizeof(MYSQL_BIND));
    // Asking for strings makes the library convert numbers and dates to text.
    rb[i].buffer_type = MYSQL_TYPE_STRING;
    rb[i].buffer = bufs[i].data();
    rb[i].buffer_length = kFirst;
    rb[i].length = &lens[i];
    rb[i].is_null = &nulls[i];
    rb[i].error = &errs[i];
  }
  if (mysql_stmt_bind_result(st, rb.data()) != 0) return failed();
  for (;;) {
    const int r = mysql_stmt_fetch(st);
    if (r == MYSQL_NO_DATA) break;
    // Only 1 is an error here. A fetch that cut a value short returns another code and goes on, as
    // the lengths below show which columns were cut.
    if (r == 1) return failed();
    std::vector<std::optional<std::string>> row;
    row.reserve(n);
    for (unsigned int c = 0; c < n; ++c) {
      if (nulls[c] != 0) {
        row.emplace_back(std::nullopt);
        continue;
      }
      // `lens` holds the full length even when the buffer was too small. A value of 256 bytes is
      // complete; one of 300 is read again into a buffer of 300.
      if (lens[c] <= kFirst) {
        row.emplace_back(utf8_lossy(std::string_view(bufs[c].data(), lens[c])));
        continue;
      }
      // Longer than the first buffer: read the whole value now.
      std::vector<char> whole(lens[c]);
      MYSQL_BIND one;
      std::memset(&one, 0, sizeof one);
      unsigned long got = 0;
      one.buffer_type = MYSQL_TYPE_STRING;
      one.buffer = whole.data();
      one.buffer_length = lens[c];
      one.length = &got;
      if (mysql_stmt_fetch_column(st, &one, c, 0) != 0) return failed();
      row.emplace_back(utf8_lossy(std::string_view(whole.data(), std::min(got, lens[c]))));
    }
    out.rows.push_back(std::move(row));
  }
  mysql_stmt_free_result(st);
  return out;
}

// After a give-up the socket is shut, so the connection is marked broken whatever the error code
// says.
std::optional<DbError> mysql_conn_exec(MysqlConn& conn, std::string_view sql) {
  if (!conn) return DbError::other("Not connected");
  MysqlWaiter w(conn.handle());
  auto err = mysql_exec(conn.handle(), sql, w);
  if (err && (w.gave_up() || mysql_error_is_client(mysql_errno(conn.handle())))) {
    conn.mark_broken();
  }
  return err;
}

// Takes the number out of the library's info text: "Rows matched: 3  Changed: 1  Warnings: 0"
// gives 3. No info text, no such key or no digit after it gives none.
std::optional<uint64_t> mysql_rows_matched(const char* info) {
  if (info == nullptr) return std::nullopt;
  std::string_view s(info);
  constexpr std::string_view kKey = "Rows matched: ";
  size_t at = s.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  at += kKey.size();
  uint64_t v = 0;
  bool any = false;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
    v = v * 10 + static_cast<uint64_t>(s[at++] - '0');
    any = true;
  }
  if (!any) return std::nullopt;
  return v;
}

// Runs the statement and reports the counts of its first result only, and only if that one has no
// columns. Everything else is read and dropped so that the connection is free again.
Expected<Executed, DbError> mysql_execute(MysqlConn& conn, std::string_view sql) {
  MYSQL* m = conn.handle();
  auto failed = [&]() -> Failure<DbError> {
    std::string text = mysql_error(m);
    if (text.empty()) text = "Lost connection to server";
    if (mysql_error_is_client(mysql_errno(m))) conn.mark_broken();
    return Failure{DbError::other(std::move(text))};
  };
  if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0) return failed();
  Executed out;
  bool first = true;
  for (;;) {
    if (mysql_field_count(m) > 0) {
      MYSQL_RES* res = mysql_store_result(m);
      if (res == nullptr) return failed();
      mysql_free_result(res);
    } else if (first) {
      const my_ulonglong n = mysql_affected_rows(m);
      // The library reports -1, as an unsigned number, when it has no count; that becomes 0
      // instead of a huge one.
      out.affected = n == static_cast<my_ulonglong>(-1) ? 0 : n;
      out.matched = mysql_rows_matched(mysql_info(m));
    }
    first = false;
    const int next = mysql_next_result(m);
    if (next > 0) return failed();
    if (next < 0) break;
  }
  return out;
}

bool mysql_conn_ping(MysqlConn& conn) {
  if (!conn) return false;
  // A server that stopped answering must not hold the caller for ever.
  MysqlWaiter w(conn.handle());
  w.set_deadline(Clock::now() + kMysqlPingLimit);
  int ret = 0;
  mysql_drive(
      w, [&] { return mysql_ping_start(&ret, conn.handle()); },
      [&](int ready) { return mysql_ping_cont(&ret, conn.handle(), ready); });
  if (w.gave_up()) conn.mark_broken();
  // An answer counts only if the waiter did not give up; once the socket is shut the connection is
  // of no use.
  return ret == 0 && !w.gave_up();
}

// ---------------------------------------------------------------------------
// The contract.

namespace {

// Turns the helpers' "an error or none" into the Expected that the driver's operations return.
Expected<void, DbError> as_status(std::optional<DbError> error) {
  if (error) return Failure{std::move(*error)};
  return {};
}

}  // namespace

// id_ and canceller_ are built from the members, since the parameters have been moved from by
// then. The id is kept on its own because cancelling needs it apart from the loan.
MysqlConnection::MysqlConnection(std::shared_ptr<MysqlPool> pool, MysqlConn conn,
                                 std::string opened_database)
    : pool_(std::move(pool)),
      conn_(std::move(conn)),
      opened_database_(std::move(opened_database)),
      id_(conn_.id()),
      canceller_(std::make_shared<MysqlKillQuery>(pool_, id_)) {}

// The loan goes back to the pool with conn_.
MysqlConnection::~MysqlConnection() = default;

StatementRun MysqlConnection::run(RunState& run, const RunOptions& options, std::string_view sql,
                                  const sql::StatementClass& cls) {
  (void)cls;  // every kind of statement runs the same way here
  return mysql_run_statement(*pool_, run, options, conn_, id_, sql);
}

// Without parameters the text is sent directly, which saves the round trip of preparing it.
Expected<TextRows, DbError> MysqlConnection::query_rows(std::string_view sql,
                                                        const std::vector<std::string>& params) {
  if (params.empty()) return mysql_query_rows(conn_, sql);
  return mysql_prepared_rows(conn_, sql, params);
}

Expected<std::vector<TextRows>, DbError> MysqlConnection::query_result_sets(std::string_view sql) {
  return mysql_query_result_sets(conn_, sql);
}

Expected<Executed, DbError> MysqlConnection::execute(std::string_view sql) {
  return mysql_execute(conn_, sql);
}

Expected<void, DbError> MysqlConnection::begin_transaction() {
  return as_status(mysql_conn_exec(conn_, "START TRANSACTION"));
}

// The error is kept before the rollback is sent, so the caller learns why the COMMIT failed
// whatever becomes of the ROLLBACK.
Expected<void, DbError> MysqlConnection::commit() {
  auto error = mysql_conn_exec(conn_, "COMMIT");
  // A COMMIT that failed may leave the transaction open.
  if (error) rollback();
  return as_status(std::move(error));
}

// The result is dropped on purpose: if the connection is lost, the server rolls the transaction
// back itself.
void MysqlConnection::rollback() { (void)mysql_conn_exec(conn_, "ROLLBACK"); }

std::optional<std::string> MysqlConnection::current_database() {
  auto rows = mysql_query_rows(conn_, "SELECT DATABASE()");
  if (!rows || rows->rows.empty() || rows->rows[0].empty()) return std::nullopt;
  // The cell is NULL when no database is chosen, and passes through as none.
  return rows->rows[0][0];
}

Expected<void, DbError> MysqlConnection::use_database(std::string_view database) {
  return as_status(mysql_conn_exec(conn_, mysql_use_statement(database)));
}

// None means that the connection still looks open; any string means that it has ended. Meant for
// an idle connection, as a result being read would also have bytes waiting.
std::optional<std::string> MysqlConnection::closed_by_server() {
  if (!conn_ || conn_.broken()) return std::string();
  const int sock = static_cast<int>(mysql_get_socket(conn_.handle()));
  if (sock < 0) return std::string();
  // An idle connection has nothing to read: the end of the stream means the
  // server has ended it. Bytes may be its last word or something TLS sent
  // late; the server's answer to a ping tells.
  pollfd p{sock, POLLIN | POLLRDHUP, 0};
  // A time-out of 0 only looks and never waits. Nothing to report is the normal case and costs no
  // round trip.
  if (::poll(&p, 1, 0) <= 0) return std::nullopt;
  char byte = 0;
  // MSG_PEEK leaves the byte in place, as the library must still find it in its stream.
  const ssize_t n = ::recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // If the ping fails, the call falls through to the end and reports the connection as ended. So
  // does n == 0, the end of the stream.
  if (n > 0 && mysql_conn_ping(conn_)) return std::nullopt;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return std::nullopt;
  return std::string();
}

// Taken from the flags of the server's last reply, without asking it. If they can't be read the
// answer is false.
bool MysqlConnection::in_transaction() {
  if (!conn_) return false;
  unsigned int status = 0;
  if (mariadb_get_infov(conn_.handle(), MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) {
    return false;
  }
  return (status & SERVER_STATUS_IN_TRANS) != 0;
}

// Unlike closed_by_server this always asks the server, so it costs a round trip and can take up to
// kMysqlPingLimit.
bool MysqlConnection::alive() {
  if (!conn_ || conn_.broken()) return false;
  return mysql_conn_ping(conn_);
}

}  // namespace quarn::core::driver
