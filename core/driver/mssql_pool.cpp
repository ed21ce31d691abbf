/*
 * Keeps logged-in SQL Server clients for reuse and builds connections, queries and statement runs
 * on top of them. mssql_open hands out an idle client or logs a new one in, wrapped in a
 * PooledClient whose destructor passes it to mssql_pool_return, which parks it again or closes it.
 * A borrower that leaves a client in an unknown state must call discard before the loan ends.
 * Since a parked client may sit in another database, the borrowing paths compare it with its home
 * database or switch it before use. idle_mutex guards the idle list and is not held during logins
 * or queries.
 */
#include "core/driver/mssql_pool.h"

// db-lib names its types and macros freely (TRUE, FALSE, DBINT ...): keep
// its headers in the driver's .cpp files.
#include <sybdb.h>
#include <sybfront.h>

#include <stdexcept>
#include <utility>

#include "core/driver/mssql_run.h"
#include "core/sql/quote.h"

namespace quarn::core::driver {

// ---------------------------------------------------------------------------
// Loans.

PooledClient::PooledClient(MssqlPoolPtr pool, MssqlClient client)
    : pool_(std::move(pool)), client_(std::move(client)) {}

// A moved-from optional still holds a value, so the source is reset explicitly. Without that, its
// destructor would pass an emptied client to mssql_pool_return.
PooledClient::PooledClient(PooledClient&& other) noexcept
    : pool_(std::move(other.pool_)), client_(std::move(other.client_)) {
  other.client_.reset();
}

// Ending a loan can block on the network, because the return may ask the server for its
// transaction count.
PooledClient::~PooledClient() { mssql_pool_return(*this); }

// Throws once the loan has been discarded or moved from; code that may have discarded it checks
// has_client first.
MssqlClient& PooledClient::client() {
  if (!client_) throw std::logic_error("pooled client");
  return *client_;
}

// Destroys the client, which closes its socket. The loan's destructor then finds nothing to hand
// back.
void PooledClient::discard() { client_.reset(); }

Expected<PooledClient, DbError> mssql_open(const MssqlPoolPtr& pool) {
  std::optional<MssqlClient> idle;
  {
    // The lock covers just the pop: a login can take up to 12 s and must not hold up other threads
    // that lend or return. The client parked last is taken first.
    std::lock_guard lock(pool->idle_mutex);
    if (!pool->idle.empty()) {
      idle = std::move(pool->idle.back());
      pool->idle.pop_back();
    }
  }
  if (idle) return PooledClient(pool, std::move(*idle));
  auto c = mssql_connect(pool->settings);
  if (!c) return Failure<DbError>{c.error()};
  return PooledClient(pool, std::move(*c));
}

void mssql_pool_return(PooledClient& lent) {
  if (!lent.client_) return;
  // Taken into a local first, so each early return below closes the client as the local goes out
  // of scope. The reset then makes a second return of the same loan do nothing.
  MssqlClient client = std::move(*lent.client_);
  lent.client_.reset();
  if (!lent.pool_ || lent.pool_->closing) return;  // closed as it goes
  // A broken client, or one whose answer was left half read, is not lent again.
  if (client.dead() || !client.impl()->clean) return;
  // Nor one inside a transaction: closing it makes the server roll back.
  if (client.impl()->may_hold_transaction) {
    // Asked only when a batch raised the suspicion, which spares other returns a round trip. A
    // failed query, a missing or NULL cell and a count other than 0 all lead to closing; the
    // emptiness tests must come before the indexing.
    auto open = mssql_query_rows(client, "SELECT @@TRANCOUNT");
    if (!open || open->rows.empty() || open->rows[0].empty() || !open->rows[0][0] ||
        text_rows_cell_u64(*open, 0, 0) != 0) {
      return;
    }
    // The server has just reported a count of 0, so later returns skip the question until another
    // batch raises the flag.
    client.impl()->may_hold_transaction = false;
  }
  std::lock_guard lock(lent.pool_->idle_mutex);
  // With kMssqlIdleMax clients already parked, this one is closed instead. The lock is declared
  // after the client and so is released before the socket closes.
  if (lent.pool_->idle.size() < kMssqlIdleMax) lent.pool_->idle.push_back(std::move(client));
}

void mssql_pool_close(MssqlPool& pool) {
  // Set before the list is emptied, so that a loan coming back from now on closes its client.
  // Clients still out on loan are not interrupted.
  pool.closing = true;
  std::vector<MssqlClient> idle;
  std::lock_guard lock(pool.idle_mutex);
  idle.swap(pool.idle);
  idle.clear();
}

// ---------------------------------------------------------------------------
// Batches on a lent client.

std::string mssql_pooled_batch(const MssqlClient& client, std::string_view database,
                               std::string_view sql) {
  // USE travels in the same batch as the statement, which saves a round trip. With home "app" and
  // the client left in "logs", an empty database name gives "USE [app];", a line break and the
  // statement; with the client already in "app" the statement goes out unchanged. A name that was
  // asked for is put in front even when the client is already there.
  std::string_view db = database;
  if (db.empty()) {
    // A previous user of the client may have switched it elsewhere.
    const std::string& home = client.home_database();
    if (!home.empty() && client.current_database() != home) db = home;
  }
  if (db.empty()) return std::string(sql);
  return "USE " + sql::quote_ident_dialect(Driver::SqlServer, db) + ";\n" + std::string(sql);
}

namespace {

// Lends a client for one read and hands it back when `lent` goes out of scope, after the result is
// complete. `read` must return an Expected with DbError, since a failed login is returned through
// the same type.
template <class Read>
auto on_lent_client(const MssqlPoolPtr& pool, std::string_view database, Read read)
    -> decltype(read(std::declval<MssqlClient&>())) {
  auto lent = mssql_open(pool);
  if (!lent) return Failure<DbError>{lent.error()};
  auto r = read(lent->client());
  // A Query error is the statement's own failure and leaves the client usable; after an error of
  // another kind it is closed.
  if (!r && r.error().kind != DbErrorKind::Query) lent->discard();
  // The batch's USE failed: the client is not where its next user expects.
  if (!r && lent->has_client() && !database.empty() &&
      lent->client().current_database() != database) {
    // has_client is tested first because client() throws after the discard above. If "sales" was
    // asked for and the client still reports "app", it is closed. With no name given it may stay,
    // as the next batch without a name compares it with its home database again.
    lent->discard();
  }
  return r;
}

// A position outside the result and a NULL cell both come back as nullopt, so callers need no
// bounds check of their own.
std::optional<std::string> cell(const TextRows& rows, size_t row, size_t column) {
  if (row >= rows.rows.size() || column >= rows.rows[row].size()) return std::nullopt;
  return rows.rows[row][column];
}

}  // namespace

Expected<TextRows, DbError> mssql_pooled_client(const MssqlPoolPtr& pool, std::string_view database,
                                                std::string_view sql) {
  // The batch is built inside the callback because its USE depends on where the client actually
  // lent stands.
  return on_lent_client(pool, database, [&](MssqlClient& c) {
    return mssql_query_rows(c, mssql_pooled_batch(c, database, sql));
  });
}

Expected<std::vector<TextRows>, DbError> mssql_query_on_database(const MssqlPoolPtr& pool,
                                                                 std::string_view database,
                                                                 std::string_view sql) {
  return on_lent_client(pool, database, [&](MssqlClient& c) {
    return mssql_query_result_sets(c, mssql_pooled_batch(c, database, sql));
  });
}

// ---------------------------------------------------------------------------
// The contract's pool.

Expected<ConnectionPtr, DbError> MssqlPool::open(std::string_view database) {
  // Logs in anew instead of taking an idle client: the connection owns this one, and it closes
  // with the connection rather than being parked.
  auto client = mssql_connect(settings);
  if (!client) return Failure<DbError>{client.error()};
  if (!database.empty()) {
    auto used = mssql_use_database(*client, database);
    if (!used) {
      client->close();
      return Failure<DbError>{used.error()};
    }
  }
  // Both answers come from one round trip, and DB_NAME() is read after the USE so that it names
  // the database really in effect.
  auto rows = mssql_query_rows(*client, "SELECT DB_NAME(), @@SPID");
  if (!rows) {
    client->close();
    return Failure<DbError>{rows.error()};
  }
  std::string current = cell(*rows, 0, 0).value_or("");
  const auto spid = static_cast<uint32_t>(text_rows_cell_u64(*rows, 0, 1) & 0xFFFFFFFFu);
  return ConnectionPtr(std::make_unique<MssqlConnection>(std::move(*client), report_database(),
                                                         std::move(current), spid));
}

Expected<ConnectionPtr, DbError> MssqlPool::borrow(std::string_view database) {
  // shared_from_this lets the loan keep the pool alive until the client is back; the pool must
  // therefore be owned by a shared_ptr.
  auto lent = mssql_open(shared_from_this());
  if (!lent) return Failure<DbError>{lent.error()};
  MssqlClient& c = lent->client();
  // Without a name: the login's database, where a previous user may have
  // left the client elsewhere.
  std::string target(database);
  if (target.empty() && c.current_database() != c.home_database()) target = c.home_database();
  if (!target.empty()) {
    if (auto used = mssql_use_database(c, target); !used) {
      // Left in an unknown database: closed, never lent again.
      lent->discard();
      return Failure<DbError>{used.error()};
    }
  }
  // Moving the loan to the heap empties `lent`, so leaving this function returns nothing to the
  // pool. The client goes back when the connection is destroyed.
  return ConnectionPtr(std::make_unique<MssqlConnection>(
      std::make_unique<PooledClient>(std::move(*lent)), report_database()));
}

Expected<TextRows, DbError> MssqlPool::query_rows(std::string_view database, std::string_view sql) {
  return mssql_pooled_client(shared_from_this(), database, sql);
}

Expected<std::vector<TextRows>, DbError> MssqlPool::query_result_sets(std::string_view database,
                                                                      std::string_view sql) {
  return mssql_query_on_database(shared_from_this(), database, sql);
}

// Runs on a client of its own, idle or newly logged in, so it need not wait for a statement busy
// on another one. Rows that come back are dropped.
Expected<void, DbError> MssqlPool::execute_urgent(std::string_view sql) {
  auto rows = mssql_pooled_client(shared_from_this(), "", sql);
  if (!rows) return Failure<DbError>{rows.error()};
  return {};
}

void MssqlPool::run_pooled(RunState& run, std::string_view sql, std::string_view database,
                           const ReportSink& log) {
  mssql_pooled_statement_task(shared_from_this(), std::string(database), std::string(sql), run,
                              log);
}

void MssqlPool::close() { mssql_pool_close(*this); }

// ---------------------------------------------------------------------------
// First contact.

std::string mssql_version_label(std::string_view version, uint64_t engine_edition) {
  std::optional<uint32_t> major;
  // Without a dot, find gives npos and the whole text is the head. The head "16" gives major 16
  // and the label "SQL Server 2022" with the full version in brackets.
  std::string_view head = version.substr(0, version.find('.'));
  if (!head.empty() && head.front() == '+') head.remove_prefix(1);
  // Ten digits at most keep the sum far inside 64 bits; the comparison with UINT32_MAX then
  // rejects values such as 9999999999, leaving the major unset.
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
  // Decided before the release table: with edition 5, major 12 must read "Azure SQL", not "SQL
  // Server 2014".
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
  // Reached for a major the table doesn't list and for a version that couldn't be parsed; the text
  // is shown as the server sent it.
  return "SQL Server " + std::string(version);
}

Expected<FirstContact, DbError> mssql_first_contact(const ConnectionConfig& config,
                                                    std::string password) {
  // An empty name becomes none, which makes the login land in its default database.
  std::optional<std::string> database;
  if (!config.database.empty()) database = config.database;
  MssqlClientConfig settings = mssql_client_config(config, std::move(password), database);
  auto client = mssql_connect(settings);
  if (!client) return Failure<DbError>{client.error()};
  // SERVERPROPERTY returns sql_variant, so the casts give the columns plain types. The code below
  // reads them by position: version 0, session id 2, engine edition 3.
  auto rows = mssql_query_rows(*client,
                               "SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(64)), "
                               "CAST(SERVERPROPERTY('Edition') AS nvarchar(128)), @@SPID, "
                               "CAST(SERVERPROPERTY('EngineEdition') AS int)");
  if (!rows) {
    client->close();
    return Failure<DbError>{rows.error()};
  }
  std::string version = cell(*rows, 0, 0).value_or("");
  const uint64_t edition = text_rows_cell_u64(*rows, 0, 3);
  const auto spid = static_cast<uint32_t>(text_rows_cell_u64(*rows, 0, 2) & 0xFFFFFFFFu);
  // The pool is made only once login and query have succeeded, and takes over the settings for its
  // later logins.
  auto pool = std::make_shared<MssqlPool>(std::move(settings));
  {
    std::lock_guard lock(pool->idle_mutex);
    // The client that made first contact is parked, so the first loan can reuse its login.
    pool->idle.push_back(std::move(*client));
  }
  return FirstContact{std::move(pool), mssql_version_label(version, edition), spid};
}

// ---------------------------------------------------------------------------
// Pooled statement runs.

void mssql_pooled_statement_task(const MssqlPoolPtr& pool, const std::string& database,
                                 const std::string& sql, RunState& run, const ReportSink& log) {
  // A failure before the statement starts is pushed as a finished outcome with the error text.
  // Each path calls finish_run once, as its last step, so the run ends even when no client could
  // be had.
  auto lent = mssql_open(pool);
  if (!lent) {
    push_outcome(run, new_finished_outcome(sql, lent.error().text));
    finish_run(run);
    return;
  }
  MssqlClient& c = lent->client();
  // The database asked for, or the login's when a previous user left the
  // client elsewhere.
  std::string target = database;
  if (target.empty() && c.current_database() != c.home_database()) target = c.home_database();
  // USE is skipped when the client already reports the target, which saves a round trip.
  if (!target.empty() && target != c.current_database()) {
    auto used = mssql_use_database(c, target);
    if (!used) {
      // Whatever the failure, the client is left in an unknown database.
      lent->discard();
      push_outcome(run, new_finished_outcome(sql, used.error().text));
      finish_run(run);
      return;
    }
  }
  // The entry names the database the statement runs in.
  const std::string in =
      c.current_database().empty() ? pool->report_database() : c.current_database();
  StatementRun r = mssql_run_statement(in, c, sql, sql::StatementCategory::Read, run, RunOptions{});
  if (r.report && log) log(*r.report);
  // An error of kind Other closes the client at once. After the remaining kinds mssql_pool_return
  // still decides, by whether the client is dead or has an unread answer.
  if (r.error && r.error->kind == DbErrorKind::Other) lent->discard();
  finish_run(run);
}

// ---------------------------------------------------------------------------
// The contract's connection.

namespace {

// The statement run sends the attention itself when its run is stopped.
class AttentionCanceller final : public Canceller {
 public:
  CancelMethod method() const override { return CancelMethod::Attention; }
  void cancel() const override {}
};

// nullopt stands for no row as well as for a NULL in the first cell.
std::optional<std::string> first_cell(const TextRows& rows) {
  if (rows.rows.empty() || rows.rows[0].empty()) return std::nullopt;
  return rows.rows[0][0];
}

}  // namespace

MssqlConnection::MssqlConnection(MssqlClient client, std::string report_database,
                                 std::string opened, uint32_t server_session_id)
    : own_(std::move(client)),
      report_database_(std::move(report_database)),
      opened_(std::move(opened)),
      server_session_id_(server_session_id) {}

MssqlConnection::MssqlConnection(std::unique_ptr<PooledClient> loan, std::string report_database)
    : loan_(std::move(loan)), report_database_(std::move(report_database)) {
  // Goes through loan_, since the parameter has been moved from by now; the loan must not be null.
  // Database and session id come from what the client already knows, so no query is sent.
  MssqlClient& c = loan_->client();
  opened_ = c.current_database();
  if (c.is_open()) {
    const int spid = dbspid(c.impl()->dbproc);
    if (spid > 0) server_session_id_ = static_cast<uint32_t>(spid);
  }
}

// The discard has to happen in the body: the members are destroyed after it, and destroying loan_
// hands back whatever client it still holds. An owned client needs no such step, because it closes
// with own_.
MssqlConnection::~MssqlConnection() {
  // A loan is never parked inside a transaction, nor after it broke.
  if (loan_ && (open_tx_ || broken_)) loan_->discard();
}

// Picks the borrowed client when there is a loan and the owned one otherwise, so the methods below
// work the same for both kinds.
MssqlClient& MssqlConnection::client() { return loan_ ? loan_->client() : own_; }

StatementRun MssqlConnection::run(RunState& state, const RunOptions& options, std::string_view sql,
                                  const sql::StatementClass& cls) {
  return mssql_run_statement(report_database_, client(), sql, cls.category, state, options);
}

Expected<TextRows, DbError> MssqlConnection::query_rows(std::string_view sql,
                                                        const std::vector<std::string>& params) {
  // Refused rather than ignored: the statement would otherwise be sent with its placeholders
  // unfilled.
  if (!params.empty()) {
    return Failure<DbError>{DbError::other("SQL Server queries take no parameters here.")};
  }
  return mssql_query_rows(client(), sql);
}

Expected<std::vector<TextRows>, DbError> MssqlConnection::query_result_sets(std::string_view sql) {
  return mssql_query_result_sets(client(), sql);
}

Expected<Executed, DbError> MssqlConnection::execute(std::string_view sql) {
  // The count must be read in the same batch, directly after the statement, because the next
  // statement overwrites @@ROWCOUNT. The line break keeps the SELECT effective when the text ends
  // in a "--" comment.
  auto rows = mssql_query_rows(client(), std::string(sql) + ";\nSELECT @@ROWCOUNT");
  if (!rows) return Failure<DbError>{rows.error()};
  Executed done;
  // The rows of all result sets are stacked, so the count is in the last one: a statement that
  // itself returns 5 rows gives 6, and index 5 is read.
  done.affected = rows->rows.empty() ? 0 : text_rows_cell_u64(*rows, rows->rows.size() - 1, 0);
  return done;
}

namespace {

// The connection follows its own transaction in open_tx_: its BEGIN,
// COMMIT and ROLLBACK leave the pool's suspicion as it was.
Expected<TextRows, DbError> own_transaction_step(MssqlClient& c, std::string_view sql) {
  MssqlClient::Impl* impl = c.impl();
  const bool suspected = impl != nullptr && impl->may_hold_transaction;
  auto r = mssql_query_rows(c, sql);
  // Restored after a failure too. Left raised by the connection's own BEGIN, the flag would cost a
  // @@TRANCOUNT query when the client is returned.
  if (impl != nullptr) impl->may_hold_transaction = suspected;
  return r;
}

}  // namespace

Expected<void, DbError> MssqlConnection::begin_transaction() {
  // With XACT_ABORT on, a run-time error makes the server roll back the whole transaction, not
  // just the failing statement.
  auto r = own_transaction_step(client(), "SET XACT_ABORT ON; BEGIN TRANSACTION");
  open_tx_ = r.ok();
  if (!r) return Failure<DbError>{r.error()};
  return {};
}

Expected<void, DbError> MssqlConnection::commit() {
  auto r = own_transaction_step(client(), "COMMIT TRANSACTION");
  // After a failed commit the transaction counts as open: the connection is
  // closed instead of going back.
  if (!r) return Failure<DbError>{r.error()};
  open_tx_ = false;
  return {};
}

void MssqlConnection::rollback() {
  // The server may already have rolled back, and ROLLBACK without a transaction is an error, hence
  // the test of @@TRANCOUNT. If the step fails, the transaction counts as open and a borrowed
  // client is closed instead of parked.
  open_tx_ = !own_transaction_step(client(), "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION").ok();
}

std::optional<std::string> MssqlConnection::current_database() {
  // Asks the server rather than using the name the client remembers; a failed query gives nullopt,
  // just as a NULL name does.
  auto rows = mssql_query_rows(client(), "SELECT DB_NAME()");
  if (!rows) return std::nullopt;
  return first_cell(*rows);
}

Expected<void, DbError> MssqlConnection::use_database(std::string_view database) {
  return mssql_use_database(client(), database);
}

bool MssqlConnection::alive() {
  MssqlClient& c = client();
  if (!c.is_open() || c.dead()) return false;
  // Blocks for up to 3 s. A client that stays silent is dead afterwards, so a loan of it is closed
  // on return.
  return mssql_ping(c, std::chrono::duration_cast<std::chrono::milliseconds>(kMssqlAliveLimit));
}

CancellerPtr MssqlConnection::canceller() const {
  // One stateless object serves all connections; initialising a local static is thread-safe.
  static const CancellerPtr attention = std::make_shared<AttentionCanceller>();
  return attention;
}

}  // namespace quarn::core::driver
