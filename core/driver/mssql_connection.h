// The SQL Server driver on FreeTDS db-lib: client settings, connect within
// 12 s, one logged-in client and plain SQL batches read into TextRows.
//
// Every call here blocks its thread on the network: run it on the runtime's
// pool for blocking work (db_runtime().spawn_blocking), never on a worker.
// A client is used by one thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#endif

#include "core/driver/driver.h"
#include "core/driver/mssql_types.h"
#include "core/errors.h"
#include "core/expected.h"
#include "core/records/connection.h"
#include "core/result.h"

// db-lib's DBPROCESS; its headers stay in the driver's .cpp files.
struct tds_dblib_dbprocess;

namespace quarn::core::driver {

struct MssqlSink;

// ---------------------------------------------------------------------------
// Client settings and connect.

// What every connect of a session logs in with; never changed after it is
// built. Holds the password: never log or show it.
struct MssqlClientConfig {
  std::string host;  // as stored
  uint16_t port = 1433;
  std::optional<std::string> instance;  // trimmed, set only when not empty
  std::string user;
  std::string password;
  std::optional<std::string> database;  // none: the login's default database
  std::string application = "Quarn";
  bool encrypt = false;     // encryption required; otherwise available but off
  bool trust_cert = false;  // accept the server certificate without validation
};

MssqlClientConfig mssql_client_config(const ConnectionConfig& connection, std::string password,
                                      std::optional<std::string> database);

// Why the settings can't be sent, or none: a NUL character in the host,
// user, password or database name (the library would cut the text there),
// or a database name longer than the 128 characters the server allows (the
// library would drop it, and the login would land in the default database).
std::optional<std::string> mssql_settings_problem(const MssqlClientConfig& settings);

// The server name handed to the client library: "host:port", or
// "host\instance" with a named instance (looked up through the SQL Server
// Browser service); "." and an empty host stand for localhost, an IPv6
// address is bracketed.
std::string mssql_server_name(const MssqlClientConfig& settings);

// One logged-in TDS session. Closing (or dropping) it closes the socket
// without a further exchange with the server.
class MssqlClient {
 public:
  MssqlClient();
  ~MssqlClient();
  MssqlClient(MssqlClient&&) noexcept;
  MssqlClient& operator=(MssqlClient&&) noexcept;

  bool is_open() const;
  void close();
  // The connection broke (or was given up after an unanswered stop).
  bool dead() const;
  // The database the server last reported for this session.
  std::string current_database() const;
  // The database the login started in.
  const std::string& home_database() const;

  struct Impl;
  Impl* impl() const { return impl_.get(); }
  explicit MssqlClient(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

inline constexpr std::chrono::seconds kMssqlConnectLimit{12};
// How long a stopped statement's attention may wait for its acknowledgement.
inline constexpr std::chrono::seconds kMssqlCancelLimit{10};
// How long the liveness check of a connection waits for "SELECT 1".
inline constexpr std::chrono::seconds kMssqlAliveLimit{3};

// Connects and logs in within 12 s ("Timed out after 12 s" otherwise),
// following one routing redirect of the server; failures through
// mssql_error_text.
Expected<MssqlClient, DbError> mssql_connect(const MssqlClientConfig& settings);

// ---------------------------------------------------------------------------
// Plain SQL batches read completely.

// The rows of every result set under the first set's column names.
Expected<TextRows, DbError> mssql_query_rows(MssqlClient& client, std::string_view sql);
// One TextRows per result set.
Expected<std::vector<TextRows>, DbError> mssql_query_result_sets(MssqlClient& client,
                                                                 std::string_view sql);
// "USE [name]".
Expected<void, DbError> mssql_use_database(MssqlClient& client, std::string_view database);

// Sends "SELECT 1" and reads the answer within `limit`: true when it is one
// row whose first cell is "1". A client that doesn't answer in time is
// given up (dead afterwards).
bool mssql_ping(MssqlClient& client, std::chrono::milliseconds limit);

// ---------------------------------------------------------------------------
// What the driver's own files share about a client; nothing else uses it.

struct MssqlClient::Impl {
  tds_dblib_dbprocess* dbproc = nullptr;
  std::string home_database;
  // No response is left unread: the next batch may be sent.
  bool clean = true;
  // A batch sent since the last look may have left a transaction open (it
  // named one, or ran a procedure): asked before the client is pooled.
  bool may_hold_transaction = false;

  // Stopping a running statement. The library's interrupt callbacks, which
  // run on the thread that reads, consult these; the stop watch of a run
  // sets `stop_requested` from its own thread.
  const RunState* run = nullptr;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> attention_sent{false};
  std::atomic<bool> stop_seen{false};
  std::atomic<bool> in_call{false};
  std::atomic<int64_t> deadline{0};  // steady-clock ns; 0: none
  bool interrupt_pending = false;    // the next time-out sends the attention
  bool give_up = false;              // the next time-out closes the connection
#ifndef _WIN32
  pthread_t thread{};
#endif

  Impl() = default;
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void reset_stop();
  bool stop_wanted() const;
};

namespace mssql_detail {

int64_t now_ns();
int64_t ns_from_now(std::chrono::nanoseconds d);

// The client a DBPROCESS belongs to; null for one still logging in.
MssqlClient::Impl* impl_of(tds_dblib_dbprocess* dbproc);

// Starts the library once: handlers, the private configuration file, the
// login time-out and the nudge signal.
void ensure_dblib();
#ifndef _WIN32
// The signal that interrupts the library's wait on a statement's thread.
int nudge_signal();
#endif

// Whether these settings need a section of the private configuration file
// (encryption required, or the certificate checked).
bool needs_section(const MssqlClientConfig& settings);

// A result column as the library describes it.
struct ColumnDesc {
  std::string name;
  std::string table;      // the origin table as the library writes it ([dbo].[t]); empty: none
  std::string base_name;  // the column's name in that table, when it has one
  uint8_t server_type = 0;
  uint32_t width = 0;
  int conv_type = 0;
  bool money = false;
};
std::vector<ColumnDesc> describe(tds_dblib_dbprocess* p);
// The value of a column of the current row.
MssqlValue read_value(tds_dblib_dbprocess* p, int col, const ColumnDesc& d);
// Appends a value's cell to a batch, copying text and bytes only once.
void push_cell(CellBatch& batch, const MssqlValue& v, bool money);

// Whether a batch can leave a transaction open behind it: it names one
// (BEGIN TRAN, IMPLICIT_TRANSACTIONS) or runs a procedure (EXEC).
bool batch_may_open_transaction(std::string_view sql);

// Sends a batch; its failure, with the client no longer clean.
std::optional<DbError> send_batch(MssqlClient::Impl& c, std::string_view sql,
                                  const MssqlSink& sink);
// Sends the attention (unless it went out already) and reads up to its
// acknowledgement, within the cancel limit counted from the first attention.
// False when the server didn't acknowledge in time or the connection broke.
bool cancel_statement(MssqlClient::Impl& c);
// Reads and drops whatever is left of the answer, so that the next batch can
// be sent; what fails here is cancelled instead.
void drain(MssqlClient::Impl& c);
// Waits until the server's answer starts or the run is stopped; true when
// the socket is readable.
bool wait_answer(MssqlClient::Impl& c, const RunState* run);

// Marks a read call of the library, during which a stop may interrupt it.
class ReadCall {
 public:
  explicit ReadCall(MssqlClient::Impl& c) : c_(c) { c_.in_call = true; }
  ~ReadCall() { c_.in_call = false; }
  ReadCall(const ReadCall&) = delete;
  ReadCall& operator=(const ReadCall&) = delete;

 private:
  MssqlClient::Impl& c_;
};

}  // namespace mssql_detail

}  // namespace quarn::core::driver
