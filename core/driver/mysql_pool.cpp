/*
 * Lends connections to one server, keeps returned ones idle for the next user, and ends running
 * statements with a KILL from a second connection. open_ counts the places taken: idle
 * connections, counted loans and connects under way; a console holds no place. mu_ guards idle_,
 * open_, closed_ and the sweep's state, and is released before anything talks to the server.
 * acquire, acquire_console and open_new hand out a MysqlConn, and give_back takes the connection
 * back, cleaned by make_clean or closed. A timer runs the sweep while idle connections remain.
 */
#include "core/driver/mysql_pool.h"

#include <mysql.h>

#include <algorithm>
#include <mutex>

#include "core/driver/mysql_run.h"
#include "core/runtime.h"
#include "core/sql/quote.h"

namespace quarn::core::driver {

namespace {

using std::chrono::milliseconds;

// How long giving a connection back may take before it is closed instead.
constexpr milliseconds kCleanTimeout{5000};
// A ping without an answer in this time makes still_usable turn the connection down, and the
// caller closes it.
constexpr milliseconds kPingTimeout{5000};

// A KILL needs a second connection; waiting longer than this for one is
// pointless, the user can stop again.
constexpr milliseconds kKillAcquireTimeout{10000};

// The first connection of a session.
constexpr std::chrono::seconds kFirstConnect{12};
// A console's connection, as the first one.
constexpr std::chrono::seconds kConsoleConnect{12};

}  // namespace

// ---------------------------------------------------------------------------
// MysqlPool.

MysqlPool::MysqlPool(ConnectionConfig config, MysqlSettings settings, MysqlPoolOptions options)
    : config_(std::move(config)), settings_(std::move(settings)), options_(options) {}

Expected<std::shared_ptr<MysqlPool>, DbError> MysqlPool::create(ConnectionConfig config,
                                                                std::string password,
                                                                MysqlPoolOptions options) {
  // Must come before the next line, which moves config away.
  MysqlSettings s = mysql_settings(config, std::move(password));
  return create(std::move(config), std::move(s), options);
}

Expected<std::shared_ptr<MysqlPool>, DbError> MysqlPool::create(ConnectionConfig config,
                                                                MysqlSettings settings,
                                                                MysqlPoolOptions options) {
  if (auto problem = mysql_settings_problem(settings)) {
    return Failure{DbError::connect(*problem)};
  }
  // With a limit of 0, acquire would never open a connection unless urgent, and without a timeout
  // it would wait forever.
  if (options.max_connections == 0) options.max_connections = 1;
  std::shared_ptr<MysqlPool> pool(new MysqlPool(std::move(config), std::move(settings), options));
  return pool;
}

// Each loan holds a shared_ptr to the pool, so the connections left to close here are the idle
// ones.
MysqlPool::~MysqlPool() {
  if (sweep_timer_.valid()) sweep_timer_.abort();
  for (auto& i : idle_) mysql_close_connection(i.conn);
}

// The caller holds mu_. At most one timer is armed at a time, and it holds the pool weakly, so a
// pending sweep doesn't keep an unused pool alive.
void MysqlPool::arm_sweep_locked() {
  if (sweep_armed_ || closed_ || options_.sweep_interval.count() <= 0) return;
  sweep_armed_ = true;
  const uint64_t generation = ++sweep_generation_;
  std::weak_ptr<MysqlPool> weak = weak_from_this();
  sweep_timer_ = db_runtime().spawn_after(options_.sweep_interval, [weak, generation] {
    auto pool = weak.lock();
    if (!pool || pool->closed()) return;
    pool.reset();
    // Closing connections talks to the server: not on a worker.
    db_runtime().spawn_blocking([weak, generation] {
      if (auto p = weak.lock()) p->timed_sweep(generation);
    });
  });
}

// The caller holds mu_. Aborting may come too late for a timer that has already queued its
// timed_sweep, so the generation moves on as well: armed as 3, disarmed to 4, the late
// timed_sweep(3) does nothing and the next arming is 5.
void MysqlPool::disarm_sweep_locked() {
  if (!sweep_armed_) return;
  sweep_armed_ = false;
  ++sweep_generation_;
  if (sweep_timer_.valid()) sweep_timer_.abort();
  sweep_timer_ = {};
}

void MysqlPool::timed_sweep(uint64_t generation) {
  {
    std::lock_guard lock(mu_);
    if (!sweep_armed_ || generation != sweep_generation_) return;
    // Cleared before sweep(), whose arm_sweep_locked returns at once while the flag is set;
    // otherwise no further timer would start.
    sweep_armed_ = false;
  }
  sweep();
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

// Gives up one place, for a connection that is closed or was never opened, and wakes one waiter in
// acquire that may now open its own.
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
    // Loans stay counted: their places go when give_back finds the pool closed.
    open_ -= idle.size();
    disarm_sweep_locked();
  }
  // Wakes all waiters in acquire, so that they see closed_ and fail instead of waiting for their
  // deadlines.
  cv_.notify_all();
  for (auto& i : idle) mysql_close_connection(i.conn);
}

// Takes the expired connections out under the lock and closes them after it, so that a slow server
// doesn't hold up other users of the pool.
void MysqlPool::sweep() {
  std::vector<st_mysql*> expired;
  auto now = Clock::now();
  {
    std::lock_guard lock(mu_);
    auto keep = std::partition(idle_.begin(), idle_.end(), [&](const Idle& i) {
      // Idle for exactly idle_timeout counts as expired, the same limit as in still_usable.
      return now - i.since < options_.idle_timeout;
    });
    for (auto it = keep; it != idle_.end(); ++it) expired.push_back(it->conn);
    idle_.erase(keep, idle_.end());
    open_ -= expired.size();
    if (idle_.empty()) {
      disarm_sweep_locked();
    } else {
      // Does nothing when a timer is already armed, so a sweep called directly doesn't add a
      // second one.
      arm_sweep_locked();
    }
  }
  if (!expired.empty()) cv_.notify_all();
  for (auto* c : expired) mysql_close_connection(c);
}

// Brings a used connection back to the state of a new one; false means the caller must close it.
// One waiter serves all the steps, so kCleanTimeout bounds them together, not one by one.
bool MysqlPool::make_clean(st_mysql* m) {
  MysqlWaiter w(m);
  w.set_deadline(Clock::now() + kCleanTimeout);
  // Rolls back, unlocks, drops temporary tables and user variables, restores
  // the session variables; the current database stays.
  int ret = 0;
  mysql_drive(
      w, [&] { return mysql_reset_connection_start(&ret, m); },
      [&](int ready) { return mysql_reset_connection_cont(&ret, m, ready); });
  if (ret != 0) return false;
  // The reset also dropped the read-only mode set at connecting. mysql_exec returns an error or
  // nothing, so a true value here is a failure.
  if (settings_.read_only && mysql_exec(m, "SET SESSION TRANSACTION READ ONLY", w)) return false;

  // Back to the default database, whatever the last user chose. The
  // character set came back from the handshake: it is set again where that
  // is not what SET NAMES gave.
  int qret = 0;
  static const std::string kCurrent = "SELECT DATABASE(), " + std::string(kMysqlNamesColumns);
  mysql_drive(
      w, [&] { return mysql_real_query_start(&qret, m, kCurrent.data(), kCurrent.size()); },
      [&](int ready) { return mysql_real_query_cont(&qret, m, ready); });
  if (qret != 0) return false;
  // The rows stay on the wire until fetched: the result must be read to its end and freed before
  // the next statement, or the library reports commands out of sync.
  MYSQL_RES* res = mysql_use_result(m);
  if (res == nullptr) return false;
  std::optional<std::string> current;
  std::vector<std::optional<std::string>> names;
  bool ok = true;
  for (;;) {
    MYSQL_ROW row = nullptr;
    mysql_drive(
        w, [&] { return mysql_fetch_row_start(&row, res); },
        [&](int ready) { return mysql_fetch_row_cont(&row, res, ready); });
    if (row == nullptr) break;
    // Later rows are read and dropped, just to empty the result.
    if (current) continue;
    unsigned long* len = mysql_fetch_lengths(res);
    const unsigned int n = mysql_num_fields(res);
    // No database comes as NULL and is kept as an empty string, so that current is set once a row
    // was seen.
    current = row[0] != nullptr ? std::string(row[0], len[0]) : std::string();
    for (unsigned int i = 0; i < n; ++i) {
      names.push_back(row[i] != nullptr ? std::optional<std::string>(std::string(row[i], len[i]))
                                        : std::nullopt);
    }
  }
  // A null row means either the end or an error, and the error number tells which. The result is
  // freed in both cases before returning.
  if (mysql_errno(m) != 0) ok = false;
  mysql_drive(
      w, [&] { return mysql_free_result_start(res); },
      [&](int ready) { return mysql_free_result_cont(res, ready); });
  if (!ok || w.gave_up()) return false;
  // Cell 0 is the database, so the character set columns start at 1. Without a row names is empty,
  // which also leads to SET NAMES.
  if (!mysql_names_as_set(names, 1) && mysql_exec(m, kMysqlSetNames, w)) return false;
  // With the default "shop", a connection left in "logs" gets a USE; with no default it is turned
  // down, and one in no database passes.
  if (current.value_or("") != settings_.database) {
    // No statement leaves a database once chosen: such a connection is closed.
    if (settings_.database.empty()) return false;
    if (mysql_exec(m, "USE " + sql::quote_mysql_ident(settings_.database), w)) return false;
  }
  // Read from the status the server sent with its last reply, so the check itself costs no round
  // trip.
  if (mysql_no_backslash_escapes(m) && mysql_exec(m, kMysqlBackslashEscapesOn, w)) return false;
  return !w.gave_up();
}

// Takes over conn: it ends up in idle_ or closed. A counted connection either keeps its place as
// an idle one or gives it up here. make_clean runs without mu_, as it may take seconds.
void MysqlPool::give_back(st_mysql* conn, bool broken, bool counted, bool as_new,
                          std::optional<std::string> database) {
  bool keep = !broken && !closed() && (as_new || make_clean(conn));
  if (keep) {
    {
      std::lock_guard lock(mu_);
      // A console's connection stays only where a place is free.
      if (!counted && open_ < options_.max_connections && !closed_) {
        ++open_;
        counted = true;
      }
      // closed_ is looked at again because close() may have run during make_clean; a connection
      // added after that would stay in idle_ with no sweep to close it.
      if (!closed_ && counted) {
        // The database is recorded just for a connection given back as new. For a cleaned one it
        // stays unset, and open() asks the server.
        idle_.push_back({conn, Clock::now(), as_new ? std::move(database) : std::nullopt});
        // idle_ owns it now; the null keeps the close below from ending it.
        conn = nullptr;
        arm_sweep_locked();
      } else if (counted) {
        --open_;
      }
    }
    cv_.notify_one();
    mysql_close_connection(conn);
    return;
  }
  if (counted) forget_one();
  mysql_close_connection(conn);
}

// Decides by idle time: too old is refused, recently used is taken on trust, and in between a ping
// decides. Call it without mu_, since the ping can block; the entry has already left idle_, so no
// other thread can use it.
bool MysqlPool::still_usable(const Idle& it) const {
  const auto now = Clock::now();
  if (now - it.since >= options_.idle_timeout) return false;
  if (now - it.since < options_.ping_after) return true;
  MysqlWaiter w(it.conn);
  w.set_deadline(now + kPingTimeout);
  int ret = 0;
  mysql_drive(
      w, [&] { return mysql_ping_start(&ret, it.conn); },
      [&](int ready) { return mysql_ping_cont(&ret, it.conn, ready); });
  return ret == 0 && !w.gave_up();
}

// Prefers an idle connection to a new one and never waits for a place, so a console can be opened
// while all places are lent out.
Expected<MysqlConn, DbError> MysqlPool::acquire_console(
    std::chrono::milliseconds timeout, std::optional<std::string>* known_database) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return Failure{DbError::other("The connection pool is closed.")};
    if (idle_.empty()) break;
    Idle it = idle_.back();
    idle_.pop_back();
    if (idle_.empty()) disarm_sweep_locked();
    // It leaves its place to the loans.
    --open_;
    lock.unlock();
    cv_.notify_one();
    if (still_usable(it)) {
      if (known_database != nullptr) *known_database = std::move(it.database);
      // false marks it as not counted, to match the place given up above.
      return MysqlConn(shared_from_this(), it.conn, false);
    }
    mysql_close_connection(it.conn);
    lock.lock();
  }
  lock.unlock();
  // The deadline was fixed at the start, so time spent on dead idle connections shortens what is
  // left for connecting.
  auto opened = mysql_open_connection(settings_, deadline, nullptr);
  if (!opened) return Failure{opened.error()};
  return MysqlConn(shared_from_this(), *opened, false);
}

// Opens a connection without looking at idle ones or at max_connections.
Expected<MysqlConn, DbError> MysqlPool::open_new(std::chrono::milliseconds timeout,
                                                 MysqlNames names) {
  const auto deadline = Clock::now() + timeout;
  {
    std::lock_guard lock(mu_);
    if (closed_) return Failure{DbError::other("The connection pool is closed.")};
    // The place is taken before connecting, so that acquire counts this connection meanwhile; a
    // failed connect returns it through forget_one.
    ++open_;
  }
  auto opened = mysql_open_connection(settings_, deadline, nullptr, nullptr, names);
  if (!opened) {
    forget_one();
    return Failure{opened.error()};
  }
  return MysqlConn(shared_from_this(), *opened);
}

// Takes an idle connection, else opens one if a place is free, else waits. Without a timeout it
// waits until one comes, the pool closes or the stop is set. urgent passes over the limit: with 5
// of 5 places taken it opens a sixth.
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
      // The last one added is taken first. Its place goes with it from idle to lent, so open_
      // changes only if it proves dead.
      Idle it = idle_.back();
      idle_.pop_back();
      if (idle_.empty()) disarm_sweep_locked();
      lock.unlock();
      if (still_usable(it)) return MysqlConn(shared_from_this(), it.conn);
      forget_one();
      mysql_close_connection(it.conn);
      lock.lock();
      continue;
    }
    if (open_ < options_.max_connections || urgent) {
      // Counted before the lock is released, or several threads could see the same free place and
      // together go over the limit.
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
      return Failure{DbError::connect(mysql_timed_out_text(*timeout))};
    }
    // Nothing here signals cv_ for a run's stop, so the wait is cut into slices of 50 ms to look
    // at it again. With 20 ms left until the deadline the slice is 20 ms.
    auto until = now + milliseconds(50);
    if (deadline && *deadline < until) until = *deadline;
    cv_.wait_until(lock, until);
  }
}

// An empty name means the saved connection's database; if that is empty too, the loan gets no USE.
std::string MysqlPool::side_database(std::string_view database) const {
  return database.empty() ? config_.database : std::string(database);
}

Expected<ConnectionPtr, DbError> MysqlPool::open(std::string_view database) {
  std::optional<std::string> known;
  auto conn = acquire_console(std::chrono::duration_cast<milliseconds>(kConsoleConnect), &known);
  if (!conn) return Failure{conn.error()};
  if (!database.empty()) {
    if (auto e = mysql_conn_exec(*conn, mysql_use_statement(database))) return Failure{*e};
    // The remembered name is from before the USE, so the server is asked below.
    known.reset();
  }
  std::string current;
  // A known but empty name is an answer too: the session is in no database.
  if (known) {
    current = std::move(*known);
  } else {
    bool first = true;
    auto err = mysql_query_each(*conn, "SELECT DATABASE()", [&](const MysqlRow& row) {
      if (first) current = mysql_row_cell_text(row, 0).value_or("");
      first = false;
    });
    if (err) return Failure{*err};
  }
  return ConnectionPtr(
      std::make_unique<MysqlConnection>(shared_from_this(), std::move(*conn), std::move(current)));
}

// Unlike open(), takes a counted loan, which can wait for a place, and works out the database
// without asking the server.
Expected<ConnectionPtr, DbError> MysqlPool::borrow(std::string_view database) {
  auto conn = mysql_pooled_conn(*this, database);
  if (!conn) return Failure{conn.error()};
  // make_clean brought it back to the saved database; a USE moved it.
  std::string in = database.empty() ? settings_.database : std::string(database);
  return ConnectionPtr(
      std::make_unique<MysqlConnection>(shared_from_this(), std::move(*conn), std::move(in)));
}

Expected<TextRows, DbError> MysqlPool::query_rows(std::string_view database, std::string_view sql) {
  auto conn = mysql_pooled_conn(*this, side_database(database));
  if (!conn) return Failure{conn.error()};
  // The rows are copied before conn leaves scope and goes back to the pool, so the call also lasts
  // for the clean-up's round trips.
  return mysql_query_rows(*conn, sql);
}

Expected<std::vector<TextRows>, DbError> MysqlPool::query_result_sets(std::string_view database,
                                                                      std::string_view sql) {
  auto conn = mysql_pooled_conn(*this, side_database(database));
  if (!conn) return Failure{conn.error()};
  return mysql_query_result_sets(*conn, sql);
}

Expected<void, DbError> MysqlPool::execute_urgent(std::string_view sql) {
  // Urgent, because the statements to be killed may hold all the places. No stop is passed, since
  // a kill usually follows one and would be refused with "Stopped".
  auto conn = acquire(kKillAcquireTimeout, nullptr, true);
  if (!conn) return Failure{conn.error()};
  if (auto e = mysql_conn_exec(*conn, sql)) return Failure{*e};
  return {};
}

void MysqlPool::run_pooled(RunState& run, std::string_view sql, std::string_view database,
                           const ReportSink& log) {
  mysql_pooled_statement_run(*this, run, sql, side_database(database), log);
}

// ---------------------------------------------------------------------------
// Loans, consoles and kills.

Expected<MysqlConn, DbError> mysql_pooled_conn(MysqlPool& pool, std::string_view database) {
  auto conn = pool.acquire(pool.options().loan_wait);
  if (!conn) return Failure{conn.error()};
  if (!database.empty()) {
    // On failure the loan is dropped here and goes back to the pool.
    if (auto e = mysql_conn_exec(*conn, mysql_use_statement(database))) return Failure{*e};
  }
  return std::move(*conn);
}

// Returns the loan itself with its id and database, so that the caller's next statements run on
// the very session described.
Expected<MysqlCurrentDatabase, DbError> mysql_current_database(
    MysqlPool& pool, std::optional<std::string_view> database) {
  auto conn = mysql_pooled_conn(pool, database.value_or(std::string_view()));
  if (!conn) return Failure{conn.error()};
  MysqlCurrentDatabase out;
  bool first = true;
  auto err = mysql_query_each(*conn, "SELECT DATABASE()", [&](const MysqlRow& row) {
    if (first) out.database = mysql_row_cell_text(row, 0).value_or("");
    first = false;
  });
  if (err) return Failure{*err};
  // Read before the next line moves the loan away.
  out.connection_id = conn->id();
  out.conn = std::move(*conn);
  return out;
}

// For id 42: "KILL QUERY 42" ends the running statement and keeps the session, "KILL 42" ends the
// session too.
std::string mysql_kill_statement(uint32_t connection_id, bool whole) {
  return (whole ? "KILL " : "KILL QUERY ") + std::to_string(connection_id);
}

std::optional<DbError> mysql_kill_query(MysqlPool& pool, uint32_t connection_id, bool whole) {
  auto done = pool.execute_urgent(mysql_kill_statement(connection_id, whole));
  if (!done) return done.error();
  return std::nullopt;
}

// The result is dropped: a cancel has nobody to report to, and the statement may have ended by
// itself. It blocks while it gets a connection.
void MysqlKillQuery::cancel() const { (void)mysql_kill_query(*pool_, id_, false); }

// ---------------------------------------------------------------------------
// The first contact.

Expected<FirstContact, DbError> mysql_first_contact(const ConnectionConfig& config,
                                                    std::string password) {
  auto pool = MysqlPool::create(config, std::move(password));
  if (!pool) return Failure{pool.error()};
  auto conn = (*pool)->open_new(std::chrono::duration_cast<milliseconds>(kFirstConnect),
                                MysqlNames::CheckLater);
  if (!conn) return Failure{conn.error()};
  // One round trip for all three: these reads change nothing on the server,
  // the console asks for the database next, and the handshake has usually
  // set the character set already.
  static const std::string kFirst =
      "SELECT VERSION(), DATABASE(), " + std::string(kMysqlNamesColumns);
  auto rows = mysql_query_rows(*conn, kFirst);
  if (!rows) return Failure{rows.error()};
  FirstContact first;
  std::optional<std::string> database;
  std::vector<std::optional<std::string>> cells;
  if (!rows->rows.empty()) cells = std::move(rows->rows[0]);
  // Cell 0 is the version, cell 1 the database, and the character set columns start at 2.
  if (!cells.empty()) first.server_version = cells[0].value_or("");
  if (cells.size() > 1) database = cells[1].value_or("");
  if (!mysql_names_as_set(cells, 2)) {
    if (auto e = mysql_conn_exec(*conn, kMysqlSetNames)) return Failure{*e};
    // Its name came in the handshake's character set: the console asks again.
    database.reset();
  }
  // Read while the loan still has its connection, which is given back next.
  first.server_session_id = conn->id();
  // Only its set-up and the reads ran on it.
  conn->release_as_new(std::move(database));
  // The pool starts with this connection idle, so a console opened soon can take it without
  // connecting and, if the name was kept, without asking for its database.
  first.pool = *pool;
  return first;
}

}  // namespace quarn::core::driver
