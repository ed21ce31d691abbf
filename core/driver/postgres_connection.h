// The PostgreSQL driver on libpq, its connections: client settings, TLS,
// single connections, waits on them, simple queries read as text rows,
// cancel requests, and the driver::Connection they are handed out as.
//
// libpq is blocking: every function here that talks to a server blocks its
// thread and belongs on the runtime's blocking pool. Waits that a user can
// stop poll the connection's socket and the run's stop notifier together.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/driver/driver.h"
#include "core/errors.h"
#include "core/expected.h"
#include "core/records/connection.h"
#include "core/result.h"

struct pg_conn;    // PGconn
struct pg_result;  // PGresult
struct pg_cancel;  // PGcancel

namespace quarn::core::driver {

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

// Orders the cancel requests of one connection with its statements. A
// request is sent while the statement it was meant for is the one on the
// connection, and the next statement waits until a request in flight has
// been answered: a late request never ends the statement after it. A second
// request for the same statement is not sent, unless it asks again.
class PgCancelGate {
 public:
  // Before a statement is sent: waits out a request in flight.
  void begin_statement();
  // The statement now on the connection, counted from 1; 0 before the first.
  uint64_t statement() const;

  // Claims the sending of a request for the statement now on the connection
  // (when `only` is set, only if it is still that one); false when nothing
  // is to be sent. A claim is given back with release(), from any thread.
  bool claim(std::optional<uint64_t> only, bool again);
  void release();

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  uint64_t statement_ = 0;
  uint64_t asked_ = 0;  // the last statement a request went out for
  bool sending_ = false;
};

// What a cancel request needs of a connection, taken when it opened.
struct PgCancelInfo {
  std::shared_ptr<pg_cancel> token;  // libpq's cancel key and server address
  uint32_t backend_pid = 0;
  bool encrypted = false;  // the connection runs over TLS
  std::string database;
  // TLS connections cancel through a pooled connection of the same session.
  std::weak_ptr<PgPool> pool;
  std::shared_ptr<PgCancelGate> gate;  // the connection's
};

// Which statement a cancel request is for.
struct PgCancelScope {
  // Only this statement (PgCancelGate::statement()); none: the one running.
  std::optional<uint64_t> statement;
  // Sent also when one went out for the statement already (it reached the
  // server process before the query did).
  bool again = false;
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
  // The message of the FATAL report the server sent while the connection
  // sat idle; empty when none came.
  std::string closed_reason() const;
  // A transaction is open (also one a failed statement aborted).
  bool in_transaction() const;
  // Breaks the connection for good; is_closed() is true afterwards.
  void shut_down();
  bool encrypted() const;
  PgCancelInfo cancel_info() const;
  // Before each statement: waits out a cancel request in flight for the one
  // before (PgCancelGate).
  void begin_statement();
  // The session's pool; null once the session is gone.
  std::shared_ptr<PgPool> pool() const;

  // For the driver: wraps a connected client.
  static PgConn adopt(pg_conn* client, std::string database, PgTls tls, std::weak_ptr<PgPool> pool);

 private:
  struct Notices;
  pg_conn* client_ = nullptr;
  std::unique_ptr<Notices> notices_;
  std::shared_ptr<pg_cancel> cancel_;
  std::shared_ptr<PgCancelGate> gate_;
  std::weak_ptr<PgPool> pool_;
  mutable bool in_transaction_ = false;  // as last seen while open
};

// The failure of a connection setting that holds a NUL character, which
// libpq can't take; none when `value` holds none.
std::optional<DbError> pg_setting_nul(std::string_view what, std::string_view value);

// The connection string of `settings` (in order, single-quoted), followed
// by every other setting that libpq would read from the environment, set to
// its compiled-in default or left empty: a connection's parameters come from
// the saved connection alone.
std::string postgres_conninfo(const std::vector<std::pair<std::string, std::string>>& settings);

struct PgResultFree {
  void operator()(pg_result* r) const;
};
using PgResultPtr = std::unique_ptr<pg_result, PgResultFree>;
// The results of one simple query in the order the server sent them.
using PgResults = std::vector<PgResultPtr>;

// What a connect may do beside its own set-up.
struct PgConnectExtra {
  // Sent in the set-up's message, after its statements; its results are left
  // in `also_results`.
  std::string_view also;
  PgResults* also_results = nullptr;
  // The set-up's answer is waited for until then; a later one fails the
  // connect with the text `late`.
  std::optional<Clock::time_point> deadline;
  std::string late;
};

// Opens one connection to `database` (used as given): connect, then on a
// read-only pool "SET default_transaction_read_only = on", then the server
// process id, in one message with `extra.also`: one round trip for all.
// Blocking.
Expected<PgConn, DbError> postgres_connect(PgPool& pool, const std::string& database,
                                           const PgConnectExtra& extra = {});

// A digits-only unsigned 32-bit number, "+" allowed in front; else none.
std::optional<uint32_t> parse_backend_pid(std::string_view text);

// ---------------------------------------------------------------------------
// Waiting on a connection in non-blocking mode.

enum class PgWait {
  Ready,     // PQgetResult won't block (a result, the end, or a failed connection)
  Stopped,   // the stop fired first
  TimedOut,  // the deadline passed first
};

// What a wait can be interrupted by; all optional.
struct PgStopSource {
  const std::atomic<bool>* flag = nullptr;  // checked before every wait
  int fd = -1;                              // readable once stopped
};

// Flushes what is still to be sent and reads input until a result can be
// taken without blocking.
PgWait pg_wait_ready(pg_conn* c, const PgStopSource& stop = {},
                     std::optional<Clock::time_point> deadline = std::nullopt);

// Reads and drops the data of a COPY TO STDOUT; Stopped or TimedOut when
// that came first.
PgWait pg_discard_copy_out(pg_conn* c, const PgStopSource& stop = {},
                           std::optional<Clock::time_point> deadline = std::nullopt);

// Reads the data of a COPY TO STDOUT, each piece (a row of the server's)
// handed to `take`; Stopped when `take` said no or the stop came first, the
// rest then left unread.
PgWait pg_take_copy_out(pg_conn* c, const std::function<bool(std::string_view)>& take,
                        const PgStopSource& stop = {});

// A COPY FROM STDIN is refused: the server ends it with an error.
void pg_refuse_copy_in(pg_conn* c);

// Reads and drops every result still to come for the query in progress;
// false when the deadline passed first.
bool pg_drain(pg_conn* c, Clock::time_point deadline);

// The text of an error that a statement can't be sent with.
inline constexpr std::string_view kPgNulInStatement =
    "The statement contains a NUL character, which can't be sent to PostgreSQL.";

// ---------------------------------------------------------------------------
// Simple queries and text rows.

// Sends `sql` with the simple-query protocol and collects every result.
// A NUL character in the text, a closed connection and the server's error
// are failures. Blocking.
Expected<PgResults, DbError> postgres_simple_query(PgConn& conn, std::string_view sql);

// One statement with the extended protocol, `params` bound as text to $1,
// $2, ... (their types are the server's guess); its results as above.
// Blocking.
Expected<PgResults, DbError> postgres_params_query(PgConn& conn, std::string_view sql,
                                                   const std::vector<std::string>& params);

// The first cell of the first row, across the results, whose first column
// is not NULL.
std::optional<std::string> postgres_scalar_text(const PgResults& results);

// Column names of the first row description; the rows of every result set,
// each as wide as its own result. Cells are the server's text (booleans "t"
// and "f").
TextRows postgres_text_rows(const PgResults& results);

// One TextRows per result that has a row description, in order.
std::vector<TextRows> postgres_result_sets(const PgResults& results);

// ---------------------------------------------------------------------------
// Cancel requests.

// Asks the server to cancel what the connection runs. Over TLS: the server
// function pg_cancel_backend on a pooled connection of the same session (so
// the cancel key never crosses the network in clear; libpq 15 has no
// encrypted cancel request); otherwise libpq's cancel request. Blocking.
// One request a statement (PgCancelGate); a request that is not to be sent
// succeeds without a word.
Expected<void, DbError> postgres_send_cancel_request(const PgCancelInfo& info,
                                                     PgCancelScope scope = {});

// The server's cancel request for one connection.
class PgCanceller final : public Canceller {
 public:
  explicit PgCanceller(PgCancelInfo info, std::optional<uint64_t> statement = std::nullopt)
      : info_(std::move(info)), statement_(statement) {}
  CancelMethod method() const override { return CancelMethod::CancelRequest; }
  void cancel() const override;
  CancellerPtr for_current_statement() const override;
  const PgCancelInfo& info() const { return info_; }

 private:
  PgCancelInfo info_;
  std::optional<uint64_t> statement_;
};

// ---------------------------------------------------------------------------
// The driver's connection.

// A console connection of its own (closed when dropped) or a loan (parked
// again when dropped, as postgres_pool_return decides).
class PgConnection final : public Connection {
 public:
  explicit PgConnection(PgConn conn);
  PgConnection(PgConn conn, std::shared_ptr<PgPool> lender);
  ~PgConnection() override;

  PgConn& conn() { return conn_; }

  Driver dialect() const override { return Driver::Postgres; }
  StatementRun run(RunState& run, const RunOptions& options, std::string_view sql,
                   const sql::StatementClass& cls) override;
  Expected<TextRows, DbError> query_rows(std::string_view sql,
                                         const std::vector<std::string>& params) override;
  Expected<std::vector<TextRows>, DbError> query_result_sets(std::string_view sql) override;
  // The extended protocol, so that one statement is all that runs.
  Expected<Executed, DbError> execute(std::string_view sql) override;
  Expected<void, DbError> begin_transaction() override;
  // The server ends the transaction also when COMMIT fails.
  Expected<void, DbError> commit() override;
  void rollback() override;
  // None: a PostgreSQL connection stays in the database it opened in.
  std::optional<std::string> current_database() override { return std::nullopt; }
  // Refused: the caller connects anew instead.
  Expected<void, DbError> use_database(std::string_view database) override;
  const std::string& opened_database() const override { return conn_.database; }
  bool alive() override { return !conn_.is_closed(); }
  std::optional<std::string> closed_by_server() override;
  bool in_transaction() override { return conn_.in_transaction(); }
  uint32_t server_session_id() const override { return conn_.backend_pid; }
  CancellerPtr canceller() const override { return canceller_; }
  void mark_broken() override { broken_ = true; }

 private:
  PgConn conn_;
  std::shared_ptr<PgPool> lender_;  // null for a console connection
  CancellerPtr canceller_;
  bool broken_ = false;
};

}  // namespace quarn::core::driver
