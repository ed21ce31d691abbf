// The PostgreSQL driver on libpq: the state a session keeps for a server
// (client settings, TLS, idle connections per database), single connections,
// the pool that lends them, simple queries read as text rows, cancel
// requests, and statement runs that stream rows into Outcome values.
//
// libpq is blocking: every function here that talks to a server blocks its
// thread and belongs on the runtime's blocking pool. Waits that a user can
// stop poll the connection's socket and the run's stop notifier together.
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

#include "core/driver/postgres_types.h"
#include "core/errors.h"
#include "core/expected.h"
#include "core/records/connection.h"
#include "core/result.h"

struct pg_conn;    // PGconn
struct pg_result;  // PGresult
struct pg_cancel;  // PGcancel

namespace quarn::core {

struct HistoryStore;
struct PgPool;

// ---------------------------------------------------------------------------
// TLS.

// The TLS side shared by every connection and cancel request of a session.
// libpq builds its own TLS context per connection, so what is shared is the
// mode and, for "verify-full", the trust anchors: collected once into a
// private PEM bundle that libpq reads as its root certificate file.
class PgTlsConfig {
 public:
  PgTlsConfig(SslMode mode, std::string bundle_path, size_t anchors)
      : mode_(mode), bundle_path_(std::move(bundle_path)), anchors_(anchors) {}
  ~PgTlsConfig();  // removes the bundle
  PgTlsConfig(const PgTlsConfig&) = delete;
  PgTlsConfig& operator=(const PgTlsConfig&) = delete;

  SslMode mode() const { return mode_; }
  // Empty unless the mode verifies certificates.
  const std::string& root_cert_file() const { return bundle_path_; }
  // Certificates in the bundle.
  size_t anchor_count() const { return anchors_; }

 private:
  SslMode mode_;
  std::string bundle_path_;
  size_t anchors_;
};
using PgTls = std::shared_ptr<const PgTlsConfig>;

// None (a null PgTls) for "disable". For "verify-full" the trust anchors are
// the system's root certificates that are valid now and usable for server
// authentication, or, when SSL_CERT_FILE or SSL_CERT_DIR is set, every
// certificate that parses in that PEM file or folder. Fails with
// "TLS setup failed: ..." (Connect).
Expected<PgTls, DbError> postgres_tls_connector(SslMode mode);

// The PEM certificates of a file or of the files of a folder; what doesn't
// parse is skipped, an unreadable source adds nothing.
std::vector<std::string> pem_certificates_from_file(const std::string& path);
std::vector<std::string> pem_certificates_from_dir(const std::string& path);

// ---------------------------------------------------------------------------
// Connections.

// What libpq gets for every connection of a session. Fixed besides these:
// application name "Quarn", connect time-out 12 s per attempt, TCP
// keep-alives on, UTF-8 client encoding, standard_conforming_strings on (our
// literals rely on it), no GSS encryption.
struct PgClientSettings {
  std::string host;  // as stored, the only host
  uint16_t port = 5432;
  std::string user;
  std::optional<std::string> password;  // none when the saved one is empty
};

// What a cancel request needs of a connection, taken when it opened.
struct PgCancelInfo {
  std::shared_ptr<pg_cancel> token;  // libpq's cancel key and server address
  uint32_t backend_pid = 0;
  bool encrypted = false;  // the connection runs over TLS
  std::string database;
  // TLS connections cancel through a pooled connection of the same session.
  std::weak_ptr<PgPool> pool;
};

// One open connection. Movable, not copyable; dropping it closes the
// connection. Used by one thread at a time.
class PgConn {
 public:
  PgConn();
  ~PgConn();
  PgConn(PgConn&&) noexcept;
  PgConn& operator=(PgConn&&) noexcept;

  std::string database;  // also its key among the idle connections
  PgTls tls;             // the session's, shared
  uint32_t backend_pid = 0;

  // Null only for a moved-from connection.
  pg_conn* client() const { return client_; }
  // True when the server has ended the connection (also while it sat idle:
  // pending input is read first) or it was abandoned after a failed drain.
  bool is_closed() const;
  // Breaks the connection for good; is_closed() is true afterwards.
  void shut_down();
  bool encrypted() const;
  PgCancelInfo cancel_info() const;
  // The session's pool; null once the session is gone.
  std::shared_ptr<PgPool> pool() const;

  // For the driver: wraps a connected client.
  static PgConn adopt(pg_conn* client, std::string database, PgTls tls, std::weak_ptr<PgPool> pool);

 private:
  struct Notices;
  pg_conn* client_ = nullptr;
  std::unique_ptr<Notices> notices_;
  std::shared_ptr<pg_cancel> cancel_;
  std::weak_ptr<PgPool> pool_;
};

// The PostgreSQL state of a session. Always held by shared_ptr (loans and
// cancel requests keep references).
struct PgPool : std::enable_shared_from_this<PgPool> {
  static constexpr size_t kIdlePerDatabase = 6;

  PgClientSettings settings;
  PgTls tls;  // null for "disable"
  bool read_only = false;
  SslMode ssl_mode = SslMode::Prefer;
  std::atomic<bool> closing{false};

  std::mutex idle_mutex;
  std::map<std::string, std::vector<PgConn>> idle;  // guarded by idle_mutex; newest last

  PgTypeNames type_names;  // names of non-built-in column types, per database
};
using PgPoolPtr = std::shared_ptr<PgPool>;

// The pool of a saved connection: its host, port and user, the password
// (none when empty), its read-only flag and SSL mode, and the TLS
// configuration of that mode. Settings holding a NUL character are refused.
Expected<PgPoolPtr, DbError> postgres_pool_new(const ConnectionConfig& connection,
                                               std::string_view password);

// Opens one connection to `database` (used as given): connect, then on a
// read-only pool "SET default_transaction_read_only = on", then the server
// process id. Blocking.
Expected<PgConn, DbError> postgres_connect(PgPool& pool, const std::string& database);

// A digits-only unsigned 32-bit number, "+" allowed in front; else none.
std::optional<uint32_t> parse_backend_pid(std::string_view text);

// ---------------------------------------------------------------------------
// Simple queries and text rows.

struct PgResultFree {
  void operator()(pg_result* r) const;
};
using PgResultPtr = std::unique_ptr<pg_result, PgResultFree>;
// The results of one simple query in the order the server sent them.
using PgResults = std::vector<PgResultPtr>;

// Sends `sql` with the simple-query protocol and collects every result.
// A NUL character in the text, a closed connection and the server's error
// are failures. Blocking.
Expected<PgResults, DbError> postgres_simple_query(PgConn& conn, std::string_view sql);

// The first cell of the first row, across the results, whose first column
// is not NULL.
std::optional<std::string> postgres_scalar_text(const PgResults& results);

// Column names of the first row description; the rows of every result set,
// each as wide as its own result. Cells are the server's text (booleans "t"
// and "f").
TextRows postgres_text_rows(const PgResults& results);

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
// Cancel requests.

// Asks the server to cancel what the connection runs. Over TLS: the server
// function pg_cancel_backend on a pooled connection of the same session (so
// the cancel key never crosses the network in clear; libpq 15 has no
// encrypted cancel request); otherwise libpq's cancel request. Blocking.
Expected<void, DbError> postgres_send_cancel_request(const PgCancelInfo& info);

// ---------------------------------------------------------------------------
// Statement runs.

// Runs one statement text (possibly several statements) on `conn` for `run`:
// one Outcome per result set, rows handed over in batches while they
// arrive, the row cap and the run's stop honoured, one history line with the
// origin "editor". Column types come from each result's row description.
// Blocking; the caller holds the connection for the whole call.
Expected<void, DbError> postgres_run_statement(const ConnectionConfig& connection,
                                               HistoryStore& history, PgConn& conn,
                                               std::string_view sql, RunState& run,
                                               const RunOptions& options);

// The PostgreSQL body of the session's pooled statement task: `sql` on a
// pooled connection of `database` ("postgres" when empty), no row cap; a
// connection that can't be had gives a finished Outcome with the error.
// Ends the run (elapsed_us, done, version). Blocking.
void postgres_pooled_statement_task(PgPool& pool, const ConnectionConfig& connection,
                                    HistoryStore& history, const std::string& database,
                                    const std::string& sql, RunState& run);

}  // namespace quarn::core
