/*
 * Connects to a server and keeps what its open sessions share: the configuration, the pool, the
 * statement history and a cache of schemas. connect_and_read_server_info builds the SessionCore,
 * and open_session hangs sessions on it, each with one console connection of its own. Work on a
 * console goes by numbered tickets: a ConsoleGuard holds a turn and is passed to the methods that
 * touch the connection. Statements that ran come to record_statement, which drops cached schemas
 * after a schema change and writes the history. The database name, the current run and the
 * canceller have locks of their own, so they can be read while a run holds the console.
 */
#include "core/session/session.h"

#include <cctype>
#include <utility>

#include "core/driver/driver.h"
#include "core/history.h"
#include "core/runtime.h"
#include "core/session/internal.h"
#include "core/text.h"

namespace quarn::core::session {

// ---------------------------------------------------------------------------
// Shared by the session's files.

namespace detail {

// The name asked for wins, then the configured one, then "postgres", so the result is never empty.
std::string postgres_database(const SessionCore& core, std::string_view database) {
  if (!database.empty()) return std::string(database);
  if (!core.config.database.empty()) return core.config.database;
  return "postgres";
}

// The result is "" when neither the caller nor the configuration names a database.
std::string default_database(const SessionCore& core, std::string_view database) {
  return database.empty() ? core.config.database : std::string(database);
}

std::string read_database(const SessionCore& core, std::string_view database) {
  return core.driver() == Driver::Postgres ? postgres_database(core, database)
                                           : default_database(core, database);
}

// No rows, a row without cells and a NULL first cell all give nullopt, so a caller cannot tell
// them apart.
std::optional<std::string> first_cell(const TextRows& rows) {
  if (rows.rows.empty() || rows.rows[0].empty()) return std::nullopt;
  return rows.rows[0][0];
}

namespace {

// CREATE, ALTER, DROP or RENAME as the statement's first word, after the
// comments before it.
bool changes_schema(std::string_view sql, Driver dialect) {
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '(') {
      ++i;
    } else if (sql.substr(i, 2) == "--" || (c == '#' && dialect == Driver::MySQL)) {
      const size_t nl = sql.find('\n', i);
      // A comment that is never closed moves i to the end; the word is then empty and the answer
      // is false.
      i = nl == std::string_view::npos ? sql.size() : nl + 1;
    } else if (sql.substr(i, 2) == "/*") {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  size_t j = i;
  while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j])) != 0) ++j;
  // The whole run of letters is compared, so "created" does not pass for "create".
  const std::string_view word = sql.substr(i, j - i);
  for (std::string_view k : {"create", "alter", "drop", "rename"}) {
    if (ascii_eq_ignore_case(word, k)) return true;
  }
  return false;
}

}  // namespace

// Leaves the caller's report intact and writes without a batch; the overload below consumes its
// report.
void record_statement(const SessionCore& core, const driver::RunReport& report,
                      std::string_view origin) {
  // A failed statement leaves the cached schemas alone but is recorded all the same.
  if (!report.error && changes_schema(report.statement, core.driver())) core.forget_schemas();
  history_append(*core.history, history_entry_new(core.config, report.database, report.statement,
                                                  report.elapsed, report.rows, report.affected,
                                                  report.error, std::string(origin)));
}

void record_statement(const SessionCore& core, driver::RunReport&& report, std::string_view origin,
                      HistoryBatch* batch, bool secret_possible) {
  // Every statement that ran passes here, whatever ran it: the catalogs
  // read before a schema change are not read again after it.
  if (!report.error && changes_schema(report.statement, core.driver())) core.forget_schemas();
  if (batch != nullptr) {
    // Written over the batch's entry, whose room the statements before left.
    HistoryEntry& e = batch->entry();
    history_entry_fill(e, core.config, report.database, report.statement, report.elapsed,
                       report.rows, report.affected, std::move(report.error), origin);
    history_append_entry(*core.history, e, batch, secret_possible);
    return;
  }
  // From here the report is used up. The schema check above has to come first, as it reads the
  // statement that is moved away here.
  history_append(*core.history,
                 history_entry_new(core.config, std::move(report.database),
                                   std::move(report.statement), report.elapsed, report.rows,
                                   report.affected, std::move(report.error), std::string(origin)),
                 batch, secret_possible);
}

// Drops the row count of a run that produced no result set. `first` is the index of the run's
// first outcome to look at. With first = 2, one outcome still held and a count of 4, 2 + 1 < 4
// shows that one was taken over, so the rows stay.
void keep_rows_of_result_sets(driver::RunReport& report, const RunState& run, size_t first) {
  if (!report.rows) return;
  const auto held = outcomes_since(run, first);
  // Outcomes a reader took over already were result sets being streamed.
  bool result_set = first + held.size() < outcome_count(run);
  // An outcome with columns is a result set, even if it has no rows.
  for (const auto& o : held) result_set = result_set || !o->columns.empty();
  if (!result_set) report.rows.reset();
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The session core.

SessionCore::SessionCore(ConnectionConfig config_in, std::string server_version_in,
                         std::shared_ptr<driver::Pool> pool_in,
                         std::shared_ptr<HistoryStore> history_in, uint32_t server_session_id_in)
    : config(std::move(config_in)),
      server_version(std::move(server_version_in)),
      history(history_in ? std::move(history_in) : query_history()),
      server_session_id(server_session_id_in),
      pool_(std::move(pool_in)),
      settings_{config.environment, config.read_only, config.safe_mode} {}

SessionCore::~SessionCore() = default;

// A null result means the schema of this database is not cached.
SchemaInfoPtr SessionCore::cached_schema(std::string_view database) const {
  std::lock_guard lock(schema_cache_mutex_);
  auto it = schema_cache_.find(std::string(database));
  return it == schema_cache_.end() ? nullptr : it->second;
}

// Copied under the lock, so the three settings belong to the same call of set_settings.
LiveSettings SessionCore::settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

void SessionCore::set_settings(LiveSettings settings) {
  std::lock_guard lock(settings_mutex_);
  settings_ = settings;
  // Raised after the new values are stored and still under the lock: whoever sees the new version
  // and then calls settings() gets these values or later ones.
  settings_version_.fetch_add(1, std::memory_order_release);
}

// Takes the configuration the session connected with and lays over it the three settings that can
// change while it is open.
ConnectionConfig SessionCore::current_config() const {
  ConnectionConfig c = config;
  const LiveSettings now = settings();
  c.environment = now.environment;
  c.read_only = now.read_only;
  c.safe_mode = now.safe_mode;
  return c;
}

// The caller passes the generation from before it read the catalog. If the read began at
// generation 4 and a DROP TABLE raised it to 5 meanwhile, the schema is out of date and is not
// stored.
void SessionCore::cache_schema_since(std::string_view database, SchemaInfoPtr schema,
                                     uint64_t generation) const {
  std::lock_guard lock(schema_cache_mutex_);
  if (schema_generation_.load(std::memory_order_acquire) != generation) return;
  schema_cache_[std::string(database)] = std::move(schema);
}

void SessionCore::forget_schemas() const {
  // Raising the generation and clearing the map share the lock that cache_schema_since holds for
  // its check and store, so an old schema cannot slip in between the two steps.
  std::lock_guard lock(schema_cache_mutex_);
  schema_generation_.fetch_add(1, std::memory_order_acq_rel);
  schema_cache_.clear();
}

// A failure at loading or connecting returns before a SessionCore exists. The configuration is
// moved only at the end, because the connect still needs it.
Expected<SessionCorePtr, DbError> connect_and_read_server_info(
    ConnectionConfig config, std::string password, std::shared_ptr<HistoryStore> history) {
  // The library loads before any thread starts, so its loading and TLS setup
  // run alone; then a first statement's thread starts beside the connect
  // rather than after it.
  if (auto problem = driver::load_client_library(config.driver))
    return Failure{std::move(*problem)};
  db_runtime().warm_blocking();
  auto first = driver::connect(config, std::move(password));
  if (!first) return Failure{first.error()};
  return std::make_shared<SessionCore>(std::move(config), std::move(first->server_version),
                                       std::move(first->pool), std::move(history),
                                       first->server_session_id);
}

void close_session(const SessionCore& core) { core.pool().close(); }

// ---------------------------------------------------------------------------
// The console mutex.

uint64_t ConsoleMutex::take_ticket() {
  // Tickets are handed out in rising order, so the console is served first come, first served,
  // whichever thread wakes first. A ticket that is never released stops the ones after it for
  // good.
  std::lock_guard lock(m_);
  return next_++;
}

// Call it before the ticket is released: serving_ only rises, so a number already passed would
// never come up again.
void ConsoleMutex::wait_turn(uint64_t ticket) {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return serving_ == ticket; });
}

void ConsoleMutex::release(uint64_t ticket) {
  {
    std::lock_guard lock(m_);
    if (ticket != serving_) {
      // A ticket ahead of its turn is being given up without having been served; it is noted so
      // that the turn can skip it later. One below serving_ is already done and is ignored.
      if (ticket > serving_) given_up_.insert(ticket);
      return;
    }
    ++serving_;
    // Skips tickets given up in advance, which works because the set yields the smallest first.
    // With 3 being served, 4 and 5 given up and 6 waiting, release(3) moves on to 4, 5 and then 6.
    while (!given_up_.empty() && *given_up_.begin() == serving_) {
      given_up_.erase(given_up_.begin());
      ++serving_;
    }
  }
  // Wakes all the waiters, since only the one whose ticket is now served can go on and a single
  // wake-up could reach another.
  cv_.notify_all();
}

// With wait_now false the guard only keeps its place in the queue, and wait() must be called
// before the console is used.
ConsoleGuard::ConsoleGuard(ConsoleMutex& mutex, uint64_t ticket, bool wait_now)
    : mutex_(&mutex), ticket_(ticket) {
  if (wait_now) wait();
}

ConsoleGuard::~ConsoleGuard() {
  // Also runs for a guard that never waited, whose ticket is then given up so that the queue does
  // not stall on it.
  if (mutex_ != nullptr) mutex_->release(ticket_);
}

// The source loses its mutex pointer, so only one of the two guards releases the ticket.
ConsoleGuard::ConsoleGuard(ConsoleGuard&& o) noexcept
    : mutex_(std::exchange(o.mutex_, nullptr)), ticket_(o.ticket_), held_(o.held_) {}

void ConsoleGuard::wait() {
  // Calling it again, or on a guard that was moved from, returns at once.
  if (held_ || mutex_ == nullptr) return;
  mutex_->wait_turn(ticket_);
  held_ = true;
}

// ---------------------------------------------------------------------------
// Sessions.

void SessionAccess::install(Session& s, driver::ConnectionPtr conn) {
  // The caller must hold the console's turn, as console_ itself has no lock. The session id and
  // the canceller are read from the connection before it is moved away below.
  s.server_session_id_.store(conn->server_session_id(), std::memory_order_release);
  {
    std::lock_guard lock(s.cancel_mutex_);
    s.canceller_ = conn->canceller();
  }
  s.console_ = std::move(conn);
  s.console_read_only_ = s.core->config.read_only;
}

void SessionAccess::set_database(Session& s, std::string database) {
  std::unique_lock lock(s.database_lock_);
  s.database_ = std::move(database);
  // The version rises while the exclusive lock is held, so a reader under the shared lock sees a
  // name and a version that belong together.
  s.database_version_.fetch_add(1, std::memory_order_release);
}

void SessionAccess::set_current_run(Session& s, RunStatePtr run) {
  std::lock_guard lock(s.current_run_mutex_);
  s.current_run_ = std::move(run);
}

// Names the run that is on the console, under the lock that also guards the canceller, so
// canceller_of_run sees both in step.
void SessionAccess::set_console_run(Session& s, uint64_t run_id) {
  std::lock_guard lock(s.cancel_mutex_);
  s.console_run_id_ = run_id;
}

// There are two kinds of nothing: nullopt when the run is not on the console, and a null pointer
// when it is but no canceller was installed. If run 8 has followed run 7, a late cancel for 7 gets
// nullopt and not the canceller now serving 8.
std::optional<std::shared_ptr<const driver::Canceller>> SessionAccess::canceller_of_run(
    const Session& s, uint64_t run_id) {
  std::lock_guard lock(s.cancel_mutex_);
  if (s.console_run_id_ != run_id) return std::nullopt;
  return s.canceller_;
}

// The core holds its sessions weakly, because each session holds the core and strong pointers both
// ways would keep both alive for ever. Expired entries are swept here, so the list does not grow
// with closed sessions.
void SessionAccess::register_session(const SessionPtr& s) {
  SessionCore& core = *s->core;
  std::lock_guard lock(core.sessions_mutex_);
  std::erase_if(core.sessions_, [](const std::weak_ptr<Session>& w) { return w.expired(); });
  core.sessions_.push_back(s);
}

std::vector<SessionPtr> SessionAccess::sessions_of(const SessionCore& core) {
  std::vector<SessionPtr> out;
  std::lock_guard lock(core.sessions_mutex_);
  for (const auto& w : core.sessions_) {
    // A session already being destroyed gives a null pointer and is left out; the ones returned
    // stay alive as long as the caller holds them.
    if (auto s = w.lock()) out.push_back(std::move(s));
  }
  return out;
}

Session::Session(SessionCorePtr core_in) : core(std::move(core_in)) {}

Session::~Session() {
  // A console that never connected leaves nothing to give back.
  if (!console_) return;
  // Giving a MySQL connection back, or closing one, talks to the server.
  std::shared_ptr<driver::Connection> conn(std::move(console_));
  db_runtime().spawn_blocking([conn]() mutable { conn.reset(); });
}

// Blocks until the tickets before this one are released.
ConsoleGuard Session::lock_console() {
  return ConsoleGuard(console_mutex_, console_mutex_.take_ticket());
}

// Takes a place in the queue at once without blocking, so the order is fixed now and the waiting
// can be done later through wait().
ConsoleGuard Session::console_ticket() {
  return ConsoleGuard(console_mutex_, console_mutex_.take_ticket(), false);
}

std::string Session::database() const {
  std::shared_lock lock(database_lock_);
  return database_;
}

void Session::database_if_changed(std::string& out, uint64_t& seen) const {
  // An unchanged version costs neither the lock nor a copy of the string.
  if (database_version_.load(std::memory_order_acquire) == seen) return;
  std::shared_lock lock(database_lock_);
  out = database_;
  // Read again under the lock, where no writer can be active, so relaxed order is enough. If the
  // version went from 4 to 5 after the check above, out and seen both come from 5.
  seen = database_version_.load(std::memory_order_relaxed);
}

RunStatePtr Session::current_run() const {
  std::lock_guard lock(current_run_mutex_);
  return current_run_;
}

// Needs no console turn, so it can be asked while a run is using the connection.
driver::CancelMethod Session::cancel_method() const {
  std::lock_guard lock(cancel_mutex_);
  return canceller_ ? canceller_->method() : driver::CancelMethod::None;
}

// The guard is not read; as a parameter it makes callers take a ticket first, but it does not
// check that they have waited for their turn.
bool Session::has_console(const ConsoleGuard&) const { return console_ != nullptr; }

// Connects on first need and afterwards returns the same connection. The session owns it, so the
// pointer holds only until drop_console or the end of the session. A failed open leaves console_
// null, and the next call tries again.
Expected<driver::Connection*, DbError> Session::console(const ConsoleGuard&) {
  if (console_) return console_.get();
  std::string in = database();
  // A MySQL connection starts in the saved database: no USE needed for it.
  if (driver() == Driver::MySQL && in == core->config.database) in.clear();
  auto conn = core->pool().open(in);
  if (!conn) return Failure{conn.error()};
  SessionAccess::install(*this, std::move(*conn));
  return console_.get();
}

void Session::drop_console(const ConsoleGuard&) {
  if (!console_) return;
  // Marked before the reset, after which the connection can no longer be reached from here. The
  // next call of console() opens another in the session's database.
  console_->mark_broken();
  console_.reset();
}

// For SQL Server a refused connection shows here; for the other dialects it shows only when the
// console is first used.
Expected<SessionPtr, DbError> open_session(SessionCorePtr core,
                                           std::optional<std::string> database) {
  const std::string asked = database.value_or(std::string());
  auto s = std::make_shared<Session>(core);
  if (core->driver() == Driver::SqlServer) {
    // Only the server knows the login's default database: asked for now.
    auto conn = core->pool().open(asked);
    if (!conn) return Failure{conn.error()};
    auto guard = s->lock_console();
    // The database is read from the connection first, because install takes the connection over.
    SessionAccess::set_database(*s, (*conn)->opened_database());
    SessionAccess::install(*s, std::move(*conn));
  } else {
    // The console connects when a run first needs it (it then takes the
    // pool's idle connection where there is one): a session that only
    // opened costs the server nothing.
    SessionAccess::set_database(*s, detail::read_database(*core, asked));
  }
  // Registered last, so a session that failed to open is never listed by sessions_of.
  SessionAccess::register_session(s);
  return s;
}

// Holds the console's turn from start to end, so no run can use the connection halfway through the
// switch.
Expected<std::string, DbError> switch_session_database(Session& session, std::string database) {
  auto guard = session.lock_console();
  if (session.driver() == Driver::Postgres) {
    // A PostgreSQL connection stays in its database: connect anew.
    session.drop_console(guard);
    // Set before the call of console(), which opens in whatever database() returns.
    SessionAccess::set_database(session, database);
    auto conn = session.console(guard);
    if (!conn) return Failure{conn.error()};
    return database;
  }
  if (!session.has_console(guard)) {
    // Not connected yet: the console opens straight into the new database.
    const std::string before = session.database();
    SessionAccess::set_database(session, database);
    if (auto conn = session.console(guard); !conn) {
      // Puts the old name back, so that the next attempt to connect goes to the database the
      // session was in.
      SessionAccess::set_database(session, before);
      return Failure{conn.error()};
    }
    return database;
  }
  auto conn = session.console(guard);
  if (!conn) return Failure{conn.error()};
  if (auto used = (*conn)->use_database(database); !used) return Failure{used.error()};
  // Stored only once the server has accepted the change; after a failure the session keeps its
  // former name.
  SessionAccess::set_database(session, database);
  return database;
}

// An empty password is reported as none, so callers need no second check.
std::optional<std::string> session_password_in_use(const Session& session) {
  const std::string& password = session.core->pool().password();
  if (password.empty()) return std::nullopt;
  return password;
}

}  // namespace quarn::core::session
