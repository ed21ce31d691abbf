/*
 * Opens server connections for MySQL, SQL Server and PostgreSQL and runs SQL over them. A first
 * contact yields a SessionCore holding the pool, the config and the history; a Session adds one
 * dedicated console connection on top. Editor runs queue for that connection through numbered
 * tickets, so they execute one at a time in start order, while table pages go through the pool and
 * skip the queue. The console is touched only by the ticket being served; the run id, cancel data
 * and database name have small locks of their own, so a stop or a lookup needn't wait for a
 * running statement. A lost console is left empty and reopened by the next run.
 */
#include "core/session.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <utility>

#include "core/runtime.h"
#include "core/session_detail.h"
#include "core/sql/classify.h"
#include "core/sql/limit.h"
#include "core/text.h"

namespace quarn::core {

using namespace std::chrono_literals;

namespace {

// The first connection of a PostgreSQL session may take two attempts of
// libpq's own 12 s (a host name with two addresses); this bounds the whole.
constexpr std::chrono::seconds kPgFirstConnect{14};

// Puts ";\n" between statements and none at the end, so {"a", "b"} gives "a;\nb". A run that can't
// open its console uses this to report the whole batch as one outcome.
std::string join_statements(const std::vector<std::string>& statements) {
  std::string out;
  for (size_t i = 0; i < statements.size(); ++i) {
    if (i > 0) out += ";\n";
    out += statements[i];
  }
  return out;
}

std::string timed_out_after(std::chrono::seconds s) {
  return "Timed out after " + std::to_string(s.count()) + " s";
}

// Unicode white space, read from UTF-8; ill-formed bytes are content.
bool is_unicode_space_at(std::string_view s, size_t& i) {
  // U8_NEXT moves a signed 32-bit offset past one code point and yields a negative value for
  // ill-formed input, hence the casts and the c >= 0 test. The caller's index always advances,
  // which is what ends the loop in first_word.
  int32_t off = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), off, static_cast<int32_t>(s.size()), c);
  bool space = c >= 0 && u_isUWhiteSpace(c);
  i = static_cast<size_t>(off);
  return space;
}

// The first run of characters that are not white space.
std::string first_word(std::string_view s) {
  // Remembers where the first non-space character began and cuts at the next space: " 16.2
  // (Debian)" gives "16.2". Text without a closing space is returned to its end, and blank text
  // gives an empty string.
  size_t i = 0;
  size_t start = std::string_view::npos;
  while (i < s.size()) {
    size_t at = i;
    bool space = is_unicode_space_at(s, i);
    if (start == std::string_view::npos) {
      if (!space) start = at;
    } else if (space) {
      return std::string(s.substr(start, at - start));
    }
  }
  return start == std::string_view::npos ? std::string() : std::string(s.substr(start));
}

// ---------------------------------------------------------------------------
// First connections.

Expected<SessionCorePtr, DbError> mysql_core(ConnectionConfig config, std::string password,
                                             std::shared_ptr<HistoryStore> history) {
  // The config is still needed for the core built below, so only the password is moved here.
  auto first = driver::mysql_first_contact(config, std::move(password));
  if (!first) return Failure{first.error()};
  auto pool = std::static_pointer_cast<driver::MysqlPool>(first->pool);
  return std::make_shared<SessionCore>(std::move(config), std::move(first->server_version),
                                       DriverPool(pool), std::move(history),
                                       first->server_session_id);
}

Expected<SessionCorePtr, DbError> postgres_core(ConnectionConfig config, std::string password,
                                                std::shared_ptr<HistoryStore> history) {
  auto pool = postgres_pool_new(config, password);
  if (!pool) return Failure{pool.error()};
  // PostgreSQL connections are always made to some database, so a config that names none uses
  // "postgres".
  const std::string first_db = config.database.empty() ? std::string("postgres") : config.database;
  // Bounded from outside: a connect that outlives the bound finishes on its
  // own thread and its connection goes back to the pool it was taken for.
  PgPoolPtr p = *pool;
  auto task = db_runtime().spawn_blocking([p, first_db] { return postgres_open(*p, first_db); });
  if (!task.wait_for(kPgFirstConnect)) {
    return Failure{DbError::connect(timed_out_after(kPgFirstConnect))};
  }
  // Two layers can fail: the task itself, checked first, and the connect inside it, whose error
  // arrives in the value that take() hands out.
  if (task.error()) return Failure{DbError::other(task.error_message())};
  Expected<PooledConn, DbError> loan = task.take();
  if (!loan) return Failure{loan.error()};
  // Read while the loan still holds the connection; after release() it belongs to the pool again.
  const uint32_t pid = loan->conn().backend_pid;
  auto results = postgres_simple_query(loan->conn(), "SHOW server_version");
  // Released before the query result is checked, so the connection goes back on the failure path
  // too.
  loan->release();
  if (!results) return Failure{results.error()};
  std::string label = postgres_version_label(postgres_scalar_text(*results).value_or(""));
  return std::make_shared<SessionCore>(std::move(config), std::move(label), DriverPool(p),
                                       std::move(history), pid);
}

// ---------------------------------------------------------------------------
// Console bring-up per dialect.

Expected<ConsoleBringUp, DbError> mysql_console(const SessionCore& core,
                                                std::string_view database) {
  // An empty name means no database was asked for and is passed on as an absent value, not as an
  // empty name.
  std::optional<std::string_view> db;
  if (!database.empty()) db = database;
  auto cur = mysql_current_database(*core.mysql(), db);
  if (!cur) return Failure{cur.error()};
  // Index 0 of the console variant is the MySQL connection and index 2 the PostgreSQL one. The
  // connection id serves twice: as the session id shown to callers and as the target of a later
  // cancel.
  ConsoleBringUp up{ConsoleConnection(std::in_place_index<0>, std::move(cur->conn)),
                    std::move(cur->database), cur->connection_id,
                    CancelInfo(CancelById{cur->connection_id})};
  return up;
}

Expected<ConsoleBringUp, DbError> postgres_console(const SessionCore& core,
                                                   std::string_view database) {
  const std::string db = session_detail::postgres_database(core, database);
  auto conn = postgres_connect(*core.postgres(), db);
  if (!conn) return Failure{conn.error()};
  // The process id and the cancel token are both taken before the connection is moved into the
  // result.
  const uint32_t pid = conn->backend_pid;
  CancelInfo cancel(CancelPostgresToken{conn->cancel_info()});
  return ConsoleBringUp{ConsoleConnection(std::in_place_index<2>, std::move(*conn)), db, pid,
                        std::move(cancel)};
}

// Puts a new console connection into the session (the caller holds the
// console mutex); the database it reported is not used.
void install_console(Session& s, ConsoleBringUp up) {
  // Pairs with the acquire load in editor_session_task; the atomic lets the id be read without the
  // console mutex.
  s.server_session_id.store(up.server_session_id, std::memory_order_release);
  {
    // stop_session_run reads the cancel data without holding the console mutex, so replacing it
    // needs this lock as well.
    std::lock_guard lock(s.cancel_info_mutex);
    s.cancel_info = std::move(up.cancel_info);
  }
  s.console.emplace(std::move(up.conn));
}

// ---------------------------------------------------------------------------
// Statements on the console.

std::optional<DbError> run_on_console(Session& s, ConsoleConnection& conn, RunState& run,
                                      const RunOptions& options, const std::string& text,
                                      const StatementClass& cls, uint32_t server_id) {
  // Dispatches on the connection type held in the variant and returns no value on success. The
  // MySQL driver hands back a report that is written to the history here, whereas the PostgreSQL
  // call is given the history directly.
  const SessionCore& core = *s.core;
  if (auto* my = std::get_if<driver::MysqlConn>(&conn)) {
    driver::StatementRun r =
        driver::mysql_run_statement(*core.mysql(), run, options, *my, server_id, text);
    // A run may come back without a report, and then no history entry is made; the error is
    // returned either way.
    if (r.report) {
      history_append(
          *core.history,
          history_entry_new(core.config, r.report->database, r.report->statement, r.report->elapsed,
                            r.report->rows, r.report->affected, r.report->error, "editor"));
    }
    return r.error;
  }
  if (auto* pg = std::get_if<PgConn>(&conn)) {
    auto r = postgres_run_statement(core.config, *core.history, *pg, text, run, options);
    if (!r) return r.error();
    return std::nullopt;
  }
  return session_detail::mssql_console_run(core, std::get<MssqlClient>(conn), run, options, text,
                                           cls);
}

// Whether the console still works after a failure of the driver's own kind.
bool console_alive(ConsoleConnection& conn) {
  // MySQL is asked with a ping, a round trip to the server, but only when the handle is present
  // and not already marked broken. PostgreSQL is judged by the connection's own closed state.
  if (auto* my = std::get_if<driver::MysqlConn>(&conn)) {
    if (!*my || my->broken()) return false;
    return driver::mysql_conn_ping(*my);
  }
  if (auto* pg = std::get_if<PgConn>(&conn)) return !pg->is_closed();
  return session_detail::mssql_alive(std::get<MssqlClient>(conn));
}

void drop_console(Session& s) {
  if (!s.console) return;
  // The mark has to be set before reset() destroys the connection object, because nothing can
  // reach it afterwards.
  if (auto* my = std::get_if<driver::MysqlConn>(&*s.console)) my->mark_broken();
  s.console.reset();
}

// The database the console is in after a USE; none when it can't be read.
std::optional<std::string> console_database(ConsoleConnection& conn) {
  // PostgreSQL has no branch and yields no value, since its connection can't change database.
  if (auto* my = std::get_if<driver::MysqlConn>(&conn)) {
    auto rows = mysql_query_rows(*my, "SELECT DATABASE()");
    if (!rows) return std::nullopt;
    return session_detail::first_cell(*rows);
  }
  if (auto* ms = std::get_if<MssqlClient>(&conn))
    return session_detail::mssql_current_database(*ms);
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records.

std::string_view object_kind_keyword(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::Table:
      return "TABLE";
    case ObjectKind::View:
      return "VIEW";
    case ObjectKind::Procedure:
      return "PROCEDURE";
    case ObjectKind::Function:
      return "FUNCTION";
    case ObjectKind::Trigger:
      return "TRIGGER";
    case ObjectKind::Event:
      return "EVENT";
  }
  // Reached only for a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind is added.
  return "TABLE";
}

const std::vector<ColumnInfo>* SchemaInfo::table_columns(std::string_view label) const {
  // The returned pointer leads into the columns map, so it is good only while that entry exists. A
  // null result means the label has no entry, which differs from an entry with an empty list.
  auto it = columns.find(std::string(label));
  return it == columns.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// The session core.

SessionCore::SessionCore(ConnectionConfig config_in, std::string server_version_in,
                         DriverPool pool_in, std::shared_ptr<HistoryStore> history_in,
                         uint32_t server_session_id_in)
    : config(std::move(config_in)),
      server_version(std::move(server_version_in)),
      pool(std::move(pool_in)),
      history(history_in ? std::move(history_in) : query_history()),
      server_session_id(server_session_id_in) {}

// This and the two accessors below return null when the core belongs to another dialect, so
// callers can test the pool and use it in one step.
driver::MysqlPool* SessionCore::mysql() const {
  auto* p = std::get_if<0>(&pool);
  return p ? p->get() : nullptr;
}
MssqlPool* SessionCore::mssql() const {
  auto* p = std::get_if<1>(&pool);
  return p ? p->get() : nullptr;
}
PgPool* SessionCore::postgres() const {
  auto* p = std::get_if<2>(&pool);
  return p ? p->get() : nullptr;
}

// Builds the display name from the number before the first dot: "16.0.1000.6" gives major 16 and
// "SQL Server 2022 (16.0.1000.6)". A major that is missing, unparsable or not in the table leaves
// out the release name, so "10.50" becomes "SQL Server 10.50".
std::string mssql_version_label(std::string_view version, uint64_t engine_edition) {
  std::optional<uint32_t> major;
  std::string_view head = version.substr(0, version.find('.'));
  if (!head.empty() && head.front() == '+') head.remove_prefix(1);
  // UINT32_MAX has ten digits, so longer text can't fit. Ten digits can't overflow the 64-bit sum
  // either, which leaves the range test after the loop exact.
  if (!head.empty() && head.size() <= 10) {
    uint64_t v = 0;
    bool digits = true;
    for (char c : head) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (digits && v <= UINT32_MAX) major = static_cast<uint32_t>(v);
  }
  // The engine edition is decided before the release table, so this edition gets the Azure label
  // whatever its major number is.
  if (engine_edition == 5) return "Azure SQL " + std::string(version);
  const char* release = nullptr;
  if (major) {
    switch (*major) {
      case 11:
        release = "2012";
        break;
      case 12:
        release = "2014";
        break;
      case 13:
        release = "2016";
        break;
      case 14:
        release = "2017";
        break;
      case 15:
        release = "2019";
        break;
      case 16:
        release = "2022";
        break;
      case 17:
        release = "2025";
        break;
      default:
        break;
    }
  }
  if (release != nullptr) {
    return std::string("SQL Server ") + release + " (" + std::string(version) + ")";
  }
  return "SQL Server " + std::string(version);
}

std::string postgres_version_label(std::string_view server_version) {
  return "PostgreSQL " + first_word(server_version);
}

Expected<SessionCorePtr, DbError> connect_and_read_server_info(
    ConnectionConfig config, std::string password, std::shared_ptr<HistoryStore> history) {
  // Callers may pass no history; the shared one is filled in here so that each dialect's path
  // receives a usable store.
  if (!history) history = query_history();
  switch (config.driver) {
    case Driver::MySQL:
      return mysql_core(std::move(config), std::move(password), std::move(history));
    case Driver::SqlServer:
      return session_detail::mssql_core(std::move(config), std::move(password), std::move(history));
    case Driver::Postgres:
      return postgres_core(std::move(config), std::move(password), std::move(history));
  }
  return Failure{DbError::other("Unknown server kind")};
}

// A core holds one pool, so at most one of these branches acts.
void close_session(const SessionCore& core) {
  if (auto* my = core.mysql()) my->close();
  if (auto* ms = core.mssql()) mssql_pool_close(*ms);
  if (auto* pg = core.postgres()) postgres_pool_close(*pg);
}

// ---------------------------------------------------------------------------
// The console mutex.

uint64_t ConsoleMutex::take_ticket() {
  // A ticket fixes its holder's place at once, without blocking on the console. A plain mutex
  // gives no promise about the order in which waiters get it.
  std::lock_guard lock(m_);
  return next_++;
}

void ConsoleMutex::wait_turn(uint64_t ticket) {
  std::unique_lock lock(m_);
  // The predicate is checked again after each wake-up, so spurious wake-ups and wake-ups meant for
  // another ticket just go back to waiting.
  cv_.wait(lock, [&] { return serving_ == ticket; });
}

void ConsoleMutex::release(uint64_t ticket) {
  {
    std::lock_guard lock(m_);
    // A ticket that isn't being served yet is noted as given up, to be skipped when its turn
    // comes; one already passed is ignored. Without the note the queue would stall at a number
    // nobody will release.
    if (ticket != serving_) {
      if (ticket > serving_) given_up_.insert(ticket);
      return;
    }
    ++serving_;
    // Given-up tickets are skipped in a row. If 3 is released while 4 and 5 are in the set,
    // serving_ goes to 4, 5 and then 6. The set is ordered, so its first element is the only one
    // that needs a look.
    while (!given_up_.empty() && *given_up_.begin() == serving_) {
      given_up_.erase(given_up_.begin());
      ++serving_;
    }
  }
  // All waiters are woken because each waits for its own number; waking just one could pick the
  // wrong ticket and leave the right one asleep.
  cv_.notify_all();
}

ConsoleGuard::ConsoleGuard(ConsoleMutex& mutex, uint64_t ticket, bool wait_now)
    : mutex_(&mutex), ticket_(ticket) {
  // With wait_now false the guard only reserves its place, and wait() must be called before the
  // console is used.
  if (wait_now) wait();
}

ConsoleGuard::~ConsoleGuard() {
  // Releases whether or not the turn ever came, so destroying a guard that never waited also frees
  // its place in the queue.
  if (mutex_ != nullptr) mutex_->release(ticket_);
}

// The source loses its mutex pointer, so the ticket is released once, by the new guard. A
// moved-from guard's wait() does nothing.
ConsoleGuard::ConsoleGuard(ConsoleGuard&& o) noexcept
    : mutex_(std::exchange(o.mutex_, nullptr)), ticket_(o.ticket_), held_(o.held_) {}

void ConsoleGuard::wait() {
  if (held_ || mutex_ == nullptr) return;
  mutex_->wait_turn(ticket_);
  held_ = true;
}

// ---------------------------------------------------------------------------
// Sessions.

Session::Session(SessionCorePtr core_in) : core(std::move(core_in)) {}

Session::~Session() {
  if (!console) return;
  // Giving a MySQL connection back, or closing one, talks to the server.
  auto conn = std::make_shared<ConsoleConnection>(std::move(*console));
  console.reset();
  db_runtime().spawn_blocking([conn]() mutable { conn.reset(); });
}

ConsoleGuard lock_console(Session& session) {
  return ConsoleGuard(session.console_mutex, session.console_mutex.take_ticket());
}

std::string session_database(const Session& session) {
  // Returns a copy made under the shared lock, so the caller can keep it while a USE or a switch
  // changes the name.
  std::shared_lock lock(session.database_lock);
  return session.database;
}

Expected<ConsoleBringUp, DbError> open_console_connection(const SessionCore& core,
                                                          std::string_view database) {
  switch (core.driver()) {
    case Driver::MySQL:
      return mysql_console(core, database);
    case Driver::SqlServer:
      return session_detail::mssql_console(core, database);
    case Driver::Postgres:
      return postgres_console(core, database);
  }
  return Failure{DbError::other("Unknown server kind")};
}

// The connection is opened before the session object exists, so a failure leaves nothing to undo.
// The session stores the database name that the bring-up reports, which need not be the one asked
// for.
Expected<SessionPtr, DbError> open_session(SessionCorePtr core,
                                           std::optional<std::string> database) {
  auto up = open_console_connection(*core, database.value_or(std::string()));
  if (!up) return Failure{up.error()};
  auto s = std::make_shared<Session>(std::move(core));
  {
    // No one else has this session yet, but install_console expects its caller to hold the
    // console, and that rule is kept here too.
    auto guard = lock_console(*s);
    {
      std::unique_lock lock(s->database_lock);
      s->database = up->database;
    }
    install_console(*s, std::move(*up));
  }
  return s;
}

Expected<ConsoleConnection*, DbError> reconnect_session(Session& session,
                                                        const ConsoleGuard& guard) {
  (void)guard;  // proof that the caller holds the console mutex
  // A console that is present is returned as it is, without a check that the server still answers.
  // The pointer leads into the session, so use it only while the guard is held and the console
  // isn't reset.
  if (session.console) return &*session.console;
  auto up = open_console_connection(*session.core, session_database(session));
  if (!up) return Failure{up.error()};
  install_console(session, std::move(*up));
  return &*session.console;
}

// Takes a ticket like a run does, so it waits for the runs queued ahead of it. The stored name
// changes at a different point per dialect, as the steps below explain.
Expected<std::string, DbError> switch_session_database(Session& session, std::string database) {
  auto guard = lock_console(session);
  auto set_database = [&] {
    std::unique_lock lock(session.database_lock);
    session.database = database;
  };
  if (session.driver() == Driver::Postgres) {
    // A PostgreSQL connection stays in its database: connect anew.
    session.console.reset();
    // The name must be stored before the reconnect, because reconnect_session reads it to choose
    // the database. If the connect fails, the session has no console and the next run tries the
    // new database again.
    set_database();
    auto conn = reconnect_session(session, guard);
    if (!conn) return Failure{conn.error()};
    return database;
  }
  // MySQL and SQL Server keep their connection and switch inside it. The name is stored only after
  // the server accepts the change, so a refusal leaves the old one.
  auto conn = reconnect_session(session, guard);
  if (!conn) return Failure{conn.error()};
  if (auto* my = std::get_if<driver::MysqlConn>(*conn)) {
    if (auto e = mysql_conn_exec(*my, driver::mysql_use_statement(database))) return Failure{*e};
  } else if (auto* ms = std::get_if<MssqlClient>(*conn)) {
    if (auto used = mssql_use_database(*ms, database); !used) return Failure{used.error()};
  }
  set_database();
  return database;
}

std::optional<std::string> session_password_in_use(const Session& session) {
  const SessionCore& core = *session.core;
  std::string password;
  // The password comes from the live pool's settings, not from the config. An empty one counts as
  // none.
  if (auto* my = core.mysql()) password = my->settings().password;
  if (auto* ms = core.mssql()) password = ms->settings.password;
  if (auto* pg = core.postgres()) password = pg->settings.password.value_or("");
  if (password.empty()) return std::nullopt;
  return password;
}

// ---------------------------------------------------------------------------
// Runs.

RunOptions driver_run_options(const RunOptions& options) {
  // Two limits are in play: row_cap is worked into the SQL text by editor_session_task, while the
  // driver sees fetch_limit in its place as the cap on rows it reads.
  RunOptions out = options;
  out.row_cap = options.fetch_limit;
  return out;
}

RunStatePtr spawn_session_run(const SessionPtr& session, std::vector<std::string> statements,
                              RunOptions options) {
  RunStatePtr run = new_run_state();
  {
    // The run is published before its task is spawned, so a stop requested right after the start
    // already finds it. A newer run replaces an older one here even if that one is still going.
    std::lock_guard lock(session->current_run_mutex);
    session->current_run = run;
  }
  // The place in the console queue is taken now, so runs execute in the
  // order they were started; a task dropped unrun gives its place up.
  auto ticket = std::make_shared<ConsoleGuard>(session->console_mutex,
                                               session->console_mutex.take_ticket(), false);
  // The closure holds the session, the run and the ticket by shared ownership, so they outlive the
  // caller's own references until the task is gone.
  db_runtime().spawn_blocking([session, run, statements = std::move(statements), options, ticket] {
    editor_session_task(session, run, statements, options, *ticket);
  });
  return run;
}

// Works in two steps: it sets the run's stop flag, which is seen between statements, then
// interrupts the statement in progress if this run has the console. It never takes a console
// ticket, since it would then wait for the very statement it should stop. An empty task means
// there was nothing further to send.
Task<void> stop_session_run(const SessionPtr& session) {
  RunStatePtr run;
  {
    std::lock_guard lock(session->current_run_mutex);
    if (session->current_run && !session->current_run->is_done()) run = session->current_run;
  }
  if (!run) return {};
  if (!request_run_stop(*run)) return {};
  CancelInfo cancel;
  {
    // One lock covers both the run id and the cancel data, so the data copied here belongs to the
    // connection the matching run is using.
    std::lock_guard lock(session->cancel_info_mutex);
    // A run still waiting for the console sees its flag before its first
    // statement; what runs there now belongs to another run.
    if (session->console_run_id != run->id) return {};
    cancel = session->cancel_info;
  }
  // SQL Server's statement run sends the attention itself.
  if (!std::holds_alternative<CancelById>(cancel) &&
      !std::holds_alternative<CancelPostgresToken>(cancel)) {
    return {};
  }
  // The task keeps the core alive by itself and doesn't depend on the session.
  SessionCorePtr core = session->core;
  return db_runtime().spawn_blocking(
      [cancel = std::move(cancel), core] { cancel_statement_task(cancel, *core); });
}

void cancel_statement_task(const CancelInfo& cancel, const SessionCore& core) {
  // The console connection is busy with the statement, so the MySQL kill goes through the pool and
  // names the connection by id. PostgreSQL takes a separate cancel request that carries the token.
  if (const auto* by_id = std::get_if<CancelById>(&cancel)) {
    if (auto* pool = core.mysql()) (void)mysql_kill_query(*pool, by_id->id, false);
  } else if (const auto* token = std::get_if<CancelPostgresToken>(&cancel)) {
    (void)postgres_send_cancel_request(token->info);
  }
  // SQL Server: the statement run sends the attention itself.
}

void editor_session_task(const SessionPtr& session, const RunStatePtr& run_ptr,
                         const std::vector<std::string>& statements, const RunOptions& options,
                         ConsoleGuard& console) {
  // Nothing below may touch the session's console before this returns.
  console.wait();
  Session& s = *session;
  RunState& run = *run_ptr;
  const SessionCore& core = *s.core;
  const ConnectionConfig& config = core.config;
  // Marks this run as the one on the console for the length of the function, early returns
  // included. The caller's ticket outlives this object, so the id is back to 0 before the next run
  // can set its own.
  struct OnConsole {
    Session& s;
    OnConsole(Session& session, uint64_t id) : s(session) {
      std::lock_guard lock(s.cancel_info_mutex);
      s.console_run_id = id;
    }
    ~OnConsole() {
      std::lock_guard lock(s.cancel_info_mutex);
      s.console_run_id = 0;
    }
  } on_console(s, run.id);

  // The console is empty after a broken connection was dropped or a PostgreSQL switch failed to
  // connect. If it can't be opened now, the batch gets one failed outcome and the run is still
  // finished.
  if (!s.console) {
    auto up = open_console_connection(core, session_database(s));
    if (!up) {
      push_outcome(run, new_finished_outcome(join_statements(statements), up.error().text));
      finish_run(run);
      return;
    }
    install_console(s, std::move(*up));
  }

  const Driver dialect = core.driver();
  // Read after the console is in place, because opening a new one changes the id.
  const uint32_t server_id = s.server_session_id.load(std::memory_order_acquire);
  const RunOptions driver_options = driver_run_options(options);
  const bool production = config.environment == Environment::Production;
  bool ran_use = false;

  for (const std::string& statement : statements) {
    // Checked before each statement, so a run stopped while still queued executes none of them.
    if (run.stop_requested()) break;
    const StatementClass cls = classify_statement_risk(statement, dialect);

    // A blocked statement never reaches the server but still gets an outcome and a history entry,
    // with zero elapsed time and no row counts. Whether the batch goes on depends on
    // stop_on_error.
    if (config.read_only && !cls.read_only_ok) {
      std::string text = "Blocked: " + cls.kind + " isn't allowed on a read-only connection";
      push_outcome(run, new_finished_outcome(statement, text));
      history_append(*core.history, history_entry_new(config, session_database(s), statement, 0ns,
                                                      std::nullopt, std::nullopt, text, "editor"));
      if (options.stop_on_error) break;
      continue;
    }

    // An unconfirmed risky statement ends the run here, with the warning and the statement left as
    // the run's note. Statements before it have already been executed; those after it are not.
    if (!options.confirmed) {
      if (auto warning =
              risk_warning_for_dialect(statement, config.safe_mode, production, dialect)) {
        set_run_note(run, *warning + "\n\n" + statement);
        break;
      }
    }

    // Set before the statement runs, so even a failed USE leads to the lookup at the end, which
    // asks the server instead of trusting the statement text.
    if (cls.category == StatementCategory::Control && cls.kind == "USE") ran_use = true;

    std::string text = statement;
    // An absent or zero cap means no limit. When apply_row_limit returns nothing, the statement is
    // sent unchanged.
    if (options.row_cap && *options.row_cap != 0) {
      if (auto capped = apply_row_limit(statement, *options.row_cap, dialect)) text = *capped;
    }

    std::optional<DbError> err =
        run_on_console(s, *s.console, run, driver_options, text, cls, server_id);
    if (!err) continue;
    // Only errors of kind Other lead to the liveness check. A dead console ends the run even with
    // stop_on_error off, as the remaining statements would have no connection.
    if (err->kind == DbErrorKind::Other && !console_alive(*s.console)) {
      drop_console(s);
      break;
    }
    if (options.stop_on_error) break;
  }

  if (ran_use && s.console && dialect != Driver::Postgres) {
    if (auto db = console_database(*s.console)) {
      std::unique_lock lock(s.database_lock);
      s.database = std::move(*db);
    }
  }
  // Comes last, so the session's database name is already up to date when the run is marked
  // finished.
  finish_run(run);
}

// Runs one statement on a pooled connection, so it neither waits for the console nor depends on
// the database chosen there; the caller names the database instead.
void pooled_statement_task(const SessionCorePtr& core_ptr, const std::string& statement,
                           const RunStatePtr& run, const std::string& database) {
  const SessionCore& core = *core_ptr;
  switch (core.driver()) {
    case Driver::MySQL:
      driver::mysql_pooled_statement_run(
          *core.mysql(), *run, statement, session_detail::default_database(core, database),
          [&core](const driver::RunReport& r) {
            history_append(*core.history,
                           history_entry_new(core.config, r.database, r.statement, r.elapsed,
                                             r.rows, r.affected, r.error, "editor"));
          });
      return;
    case Driver::SqlServer:
      session_detail::mssql_pooled_statement(core, statement, *run, database);
      return;
    case Driver::Postgres:
      postgres_pooled_statement_task(*core.postgres(), core.config, *core.history,
                                     session_detail::postgres_database(core, database), statement,
                                     *run);
      return;
  }
  // Reached only for an unknown driver value; without it, anyone waiting on the run would never
  // see it end.
  finish_run(*run);
}

RunStatePtr spawn_table_page_load(const SessionCorePtr& core, std::string database,
                                  std::string table, const TablePageSpec& request) {
  // The SQL has to be built first, because the database name is moved into the closure below.
  std::string sql = table_page_sql(request, core->driver(), database, table);
  RunStatePtr run = new_run_state();
  db_runtime().spawn_blocking([core, sql = std::move(sql), run, database = std::move(database)] {
    pooled_statement_task(core, sql, run, database);
  });
  return run;
}

// ---------------------------------------------------------------------------
// Small text helpers.

namespace {

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// True for empty text as well, so callers check the length themselves.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects digits only and has no overflow check, which suits the one- or two-digit parts it is
// given: "07" gives 7.
unsigned small_number(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

}  // namespace

// Returns the text to use, not a yes or no. ASCII letters, digits, "-" and "_" pass bare; anything
// else, an empty name included, is wrapped in double quotes. Inner double quotes become single
// ones, so a"b turns into "a'b".
std::string needs_quoting(std::string_view name) {
  bool bare = !name.empty();
  for (char c : name) {
    if (!ascii_alnum(c) && c != '-' && c != '_') {
      bare = false;
      break;
    }
  }
  if (bare) return std::string(name);
  std::string out = "\"";
  for (char c : name) out.push_back(c == '"' ? '\'' : c);
  return out + "\"";
}

// Differs from needs_quoting in two ways: a hyphen already forces quotes, and an inner double
// quote is kept behind a backslash, so a"b turns into "a\"b".
std::string escape_double_quotes(std::string_view name) {
  bool bare = !name.empty();
  for (char c : name) {
    if (!ascii_alnum(c) && c != '_') {
      bare = false;
      break;
    }
  }
  if (bare) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

bool is_mysql_system_schema(std::string_view name) {
  // Lowercasing first makes the match independent of case, so "MySQL" and "SYS" count too.
  const std::string lower = unicode_lower(name);
  return lower == "mysql" || lower == "sys" || lower == "information_schema" ||
         lower == "performance_schema";
}

// Accepts a four-digit year with a month and day of one or two digits: "2024-1-5" passes, while
// "24-1-5" fails on the year and "2024-13-01" on the month.
bool parse_ymd_date(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dash = text.find('-', start);
    // With no dash left, npos as the length takes the rest of the text. A trailing or doubled dash
    // produces an empty part, which then fails the part count or the empty check.
    parts.push_back(text.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() != 3) return false;
  if (parts[0].size() != 4 || !all_digits(parts[0])) return false;
  for (size_t i = 1; i < 3; ++i) {
    if (parts[i].empty() || parts[i].size() > 2 || !all_digits(parts[i])) return false;
  }
  return small_number(parts[1]) <= 12 && small_number(parts[2]) <= 31;
}

}  // namespace quarn::core
