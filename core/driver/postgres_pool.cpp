#include "core/driver/postgres_pool.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <unicode/utf8.h>

#include <chrono>
#include <stdexcept>

#include "core/driver/postgres_run.h"
#include "core/runtime.h"
#include "core/text.h"

namespace quarn::core::driver {

namespace {

// The first connection may take two attempts of libpq's own 12 s (a host
// name with two addresses); this bounds the whole.
constexpr std::chrono::seconds kFirstConnect{14};

// Unicode white space, read from UTF-8; ill-formed bytes are content. ASCII
// is decided without ICU, which a connect then need not load.
bool is_unicode_space_at(std::string_view s, size_t& i) {
  int32_t off = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), off, static_cast<int32_t>(s.size()), c);
  bool space = is_unicode_space(c);
  i = static_cast<size_t>(off);
  return space;
}

// The first run of characters that are not white space.
std::string first_word(std::string_view s) {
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

}  // namespace

// ---------------------------------------------------------------------------
// The pool.

Expected<PgPoolPtr, DbError> postgres_pool_new(const ConnectionConfig& connection,
                                               std::string_view password) {
  if (auto e = pg_setting_nul("host", connection.host)) return Failure{std::move(*e)};
  if (auto e = pg_setting_nul("user name", connection.user)) return Failure{std::move(*e)};
  if (auto e = pg_setting_nul("password", password)) return Failure{std::move(*e)};
  auto tls = postgres_tls_connector(connection.ssl_mode);
  if (!tls) return Failure{tls.error()};
  auto pool = std::make_shared<PgPool>();
  pool->settings.host = connection.host;
  pool->settings.port = connection.port;
  pool->settings.user = connection.user;
  if (!password.empty()) pool->settings.password = std::string(password);
  pool->tls = *tls;
  pool->read_only = connection.read_only;
  pool->ssl_mode = connection.ssl_mode;
  pool->default_database = connection.database;
  return pool;
}

std::string PgPool::database_or_default(std::string_view database) const {
  if (!database.empty()) return std::string(database);
  if (!default_database.empty()) return default_database;
  return "postgres";
}

Expected<ConnectionPtr, DbError> PgPool::open(std::string_view database) {
  // An idle connection leaves the pool for good: a console is never given
  // back, so a session's first console costs no second login.
  auto loan = postgres_open(*this, database_or_default(database));
  if (!loan) return Failure{loan.error()};
  std::optional<PgConn> conn = loan->take();
  return ConnectionPtr(std::make_unique<PgConnection>(std::move(*conn)));
}

Expected<ConnectionPtr, DbError> PgPool::borrow(std::string_view database) {
  auto loan = postgres_open(*this, database_or_default(database));
  if (!loan) return Failure{loan.error()};
  std::optional<PgConn> conn = loan->take();
  return ConnectionPtr(std::make_unique<PgConnection>(std::move(*conn), loan->pool()));
}

Expected<TextRows, DbError> PgPool::query_rows(std::string_view database, std::string_view sql) {
  return postgres_pooled_conn(*this, database_or_default(database), sql);
}

Expected<std::vector<TextRows>, DbError> PgPool::query_result_sets(std::string_view database,
                                                                   std::string_view sql) {
  auto loan = postgres_open(*this, database_or_default(database));
  if (!loan) return Failure{loan.error()};
  auto results = postgres_simple_query(loan->conn(), sql);
  loan->release();
  if (!results) return Failure{results.error()};
  return postgres_result_sets(*results);
}

Expected<void, DbError> PgPool::execute_urgent(std::string_view sql) {
  auto rows = postgres_pooled_conn(*this, database_or_default(""), sql);
  if (!rows) return Failure{rows.error()};
  return {};
}

void PgPool::run_pooled(RunState& run, std::string_view sql, std::string_view database,
                        const ReportSink& log) {
  postgres_pooled_statement_task(*this, database_or_default(database), std::string(sql), run, log);
}

void PgPool::close() { postgres_pool_close(*this); }

const std::string& PgPool::password() const {
  static const std::string kNone;
  return settings.password ? *settings.password : kNone;
}

// ---------------------------------------------------------------------------
// Pooled connections.

PooledConn::PooledConn(PgConn conn, PgPoolPtr pool)
    : conn_(std::move(conn)), pool_(std::move(pool)) {}

PooledConn::~PooledConn() { release(); }

PgConn& PooledConn::conn() {
  if (!conn_) throw std::logic_error("pooled conn");
  return *conn_;
}

std::optional<PgConn> PooledConn::take() { return std::exchange(conn_, std::nullopt); }

void PooledConn::release() {
  if (conn_ && pool_) postgres_pool_return(*this);
  conn_.reset();
}

Expected<PooledConn, DbError> postgres_open(PgPool& pool, const std::string& database) {
  for (;;) {
    std::optional<PgConn> found;
    {
      std::lock_guard lock(pool.idle_mutex);
      auto it = pool.idle.find(database);
      if (it != pool.idle.end() && !it->second.empty()) {
        found.emplace(std::move(it->second.back()));
        it->second.pop_back();
      }
    }
    if (!found) break;
    if (found->is_closed()) continue;  // ended while idle: dropped here
    return PooledConn(std::move(*found), pool.shared_from_this());
  }
  auto conn = postgres_connect(pool, database);
  if (!conn) return Failure{conn.error()};
  return PooledConn(std::move(*conn), pool.shared_from_this());
}

void postgres_pool_return(PooledConn& loan) {
  std::optional<PgConn> conn = loan.take();
  if (!conn || !loan.pool()) return;
  PgPool& pool = *loan.pool();
  // Never parked inside a transaction or with a query still going.
  if (pool.closing.load(std::memory_order_acquire) || conn->is_closed() ||
      PQtransactionStatus(conn->client()) != PQTRANS_IDLE) {
    return;
  }
  {
    std::lock_guard lock(pool.idle_mutex);
    auto& list = pool.idle[conn->database];
    if (list.size() < PgPool::kIdlePerDatabase) {
      list.push_back(std::move(*conn));
      return;
    }
  }
  // Full: `conn` closes here, outside the lock.
}

Expected<TextRows, DbError> postgres_pooled_conn(PgPool& pool, std::string_view database,
                                                 std::string_view sql) {
  std::string db = database.empty() ? std::string("postgres") : std::string(database);
  auto loan = postgres_open(pool, db);
  if (!loan) return Failure{loan.error()};
  auto results = postgres_simple_query(loan->conn(), sql);
  loan->release();
  if (!results) return Failure{results.error()};
  return postgres_text_rows(*results);
}

void postgres_pool_close(PgPool& pool) {
  pool.closing.store(true, std::memory_order_release);
  std::map<std::string, std::vector<PgConn>> idle;
  {
    std::lock_guard lock(pool.idle_mutex);
    idle.swap(pool.idle);
  }
}

size_t postgres_idle_count(PgPool& pool, const std::string& database) {
  std::lock_guard lock(pool.idle_mutex);
  auto it = pool.idle.find(database);
  return it == pool.idle.end() ? 0 : it->second.size();
}

// ---------------------------------------------------------------------------
// First contact.

std::string postgres_version_label(std::string_view server_version) {
  return "PostgreSQL " + first_word(server_version);
}

namespace {

struct FirstLoan {
  Expected<PooledConn, DbError> loan;
  PgResults version;
};

// A new connection to the first database that reads the version in the
// connect's own message, beside the process id.
FirstLoan first_loan(const PgPoolPtr& pool, const std::string& database,
                     std::optional<Clock::time_point> deadline) {
  PgConnectExtra extra;
  PgResults version;
  extra.also = "SHOW server_version";
  extra.also_results = &version;
  extra.deadline = deadline;
  extra.late = "Timed out after " + std::to_string(kFirstConnect.count()) + " s";
  auto conn = postgres_connect(*pool, database, extra);
  if (!conn) return {Failure{conn.error()}, {}};
  return {PooledConn(std::move(*conn), pool), std::move(version)};
}

// A host libpq reaches at a single address: an IP address, or the folder of
// a local socket. A name may have several, and a host list is several.
bool one_address(const std::string& host) {
  if (host.find(',') != std::string::npos) return false;
  if (!host.empty() && host[0] == '/') return true;
  unsigned char address[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

Expected<FirstContact, DbError> postgres_first_contact(const ConnectionConfig& config,
                                                       std::string password) {
  auto pool = postgres_pool_new(config, password);
  if (!pool) return Failure{pool.error()};
  const std::string first_db = config.database.empty() ? std::string("postgres") : config.database;
  PgPoolPtr p = *pool;
  std::optional<FirstLoan> first;
  if (one_address(config.host)) {
    // libpq's own 12 s bound the connect to a single address as a whole, and
    // the set-up's answer is bounded here: no thread is needed to bound it,
    // nor a wait for one to be scheduled.
    first.emplace(first_loan(p, first_db, Clock::now() + kFirstConnect));
  } else {
    // Bounded from outside: a connect that outlives the bound finishes on
    // its own thread and its connection goes back to the pool it was taken
    // for.
    auto task = db_runtime().spawn_blocking(
        [p, first_db] { return first_loan(p, first_db, std::nullopt); });
    if (!task.wait_for(kFirstConnect)) {
      return Failure{
          DbError::connect("Timed out after " + std::to_string(kFirstConnect.count()) + " s")};
    }
    if (task.error()) return Failure{DbError::other(task.error_message())};
    first.emplace(task.take());
  }
  Expected<PooledConn, DbError>& loan = first->loan;
  if (!loan) {
    // libpq's own 12 s limit on the attempt ended the wait: said as the
    // other drivers say it.
    if (loan.error().text == network_error_text("timeout expired").value_or("")) {
      return Failure{DbError::connect("Timed out after 12 s")};
    }
    return Failure{loan.error()};
  }
  const uint32_t pid = loan->conn().backend_pid;
  loan->release();
  std::string label = postgres_version_label(postgres_scalar_text(first->version).value_or(""));
  return FirstContact{p, std::move(label), pid};
}

}  // namespace quarn::core::driver
