// The staged row changes of a grid applied in one transaction on a pooled
// connection: all of them, or none.
#include <libpq-fe.h>

#include "core/driver/postgres_io.h"
#include "core/session_detail.h"

namespace quarn::core {

namespace {

// What one change statement did: its affected rows, or its error text.
struct StepResult {
  bool ok = false;
  uint64_t affected = 0;
  // UPDATE: the rows it found (MySQL counts only the rows it changed).
  std::optional<uint64_t> matched;
  std::string error;
};

// Sends one statement on its own and reads all of it; the library's own
// error text on failure.
StepResult mysql_step(driver::MysqlConn& conn, const std::string& sql) {
  StepResult r;
  auto done = driver::mysql_execute(conn, sql);
  if (!done) {
    r.error = done.error().text;
    return r;
  }
  r.ok = true;
  r.affected = done->affected;
  r.matched = done->matched;
  return r;
}

StepResult postgres_step(PgConn& conn, const std::string& sql) {
  StepResult r;
  if (sql.find('\0') != std::string::npos) {
    r.error = std::string(pg_io::kNulInStatement);
    return r;
  }
  // The extended protocol: one statement, prepared and executed.
  PgResultPtr res(
      PQexecParams(conn.client(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  const ExecStatusType st = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    r.error = postgres_error_text(pg_error_of_result(res.get(), conn.client())).text;
    return r;
  }
  r.ok = true;
  r.affected = u64_from_cell_text(PQcmdTuples(res.get()));
  return r;
}

StepResult mssql_step(MssqlClient& client, const std::string& sql) {
  StepResult r;
  auto rows = mssql_query_rows(client, sql + ";\nSELECT @@ROWCOUNT");
  if (!rows) {
    r.error = rows.error().text;
    return r;
  }
  r.ok = true;
  r.affected = rows->rows.empty() ? 0 : text_rows_cell_u64(*rows, rows->rows.size() - 1, 0);
  return r;
}

// One dialect's transaction on one borrowed connection.
struct Tx {
  std::function<std::optional<DbError>()> begin;
  std::function<StepResult(const std::string&)> step;
  std::function<void()> rollback;
  std::function<std::optional<DbError>()> commit;
  // After a failed commit (MySQL rolls back; the others don't).
  std::function<void()> after_failed_commit = [] {};
};

Expected<uint64_t, DbError> run_transaction(const SessionCore& core, const std::string& database,
                                            std::string_view table,
                                            const std::vector<RowChange>& changes, Tx& tx) {
  if (auto e = tx.begin()) return Failure{*e};
  uint64_t total = 0;
  auto log = [&](const std::string& sql, Clock::time_point t0, std::optional<uint64_t> affected,
                 std::optional<std::string> error) {
    history_append(*core.history,
                   history_entry_new(core.config, database, sql, Clock::now() - t0, std::nullopt,
                                     affected, std::move(error), "grid"));
  };
  for (const RowChange& change : changes) {
    const std::string sql = row_change_sql(core.driver(), database, table, change);
    const Clock::time_point t0 = Clock::now();
    StepResult r = tx.step(sql);
    std::optional<std::string> failure;
    if (!r.ok) {
      failure = r.error;
    } else if (change.kind != RowChange::Kind::Insert && r.matched.value_or(r.affected) == 0) {
      // The row the edit was made on is not there as it was read: applying
      // the rest would save a partial edit.
      failure = "No row matched: it was changed or removed since it was read.";
    }
    if (failure) {
      tx.rollback();
      log(sql, t0, std::nullopt, failure);
      return Failure{DbError::query(*failure + "\n\nRolled back. Statement:\n" + sql)};
    }
    total += r.affected;
    log(sql, t0, r.affected, std::nullopt);
  }
  if (auto e = tx.commit()) {
    tx.after_failed_commit();
    return Failure{*e};
  }
  return total;
}

std::optional<DbError> as_error(const Expected<PgResults, DbError>& r) {
  if (r) return std::nullopt;
  return r.error();
}

std::optional<DbError> as_error(const Expected<TextRows, DbError>& r) {
  if (r) return std::nullopt;
  return r.error();
}

}  // namespace

Expected<uint64_t, DbError> apply_changes_in_transaction(const SessionCore& core,
                                                         std::string_view database,
                                                         std::string_view table,
                                                         const std::vector<RowChange>& changes) {
  if (core.config.read_only) {
    return Failure{DbError::read_only("This connection is read-only")};
  }
  // A statement never runs in a database other than the one the rows came
  // from: without a name, the connection's own database, else none at all.
  const Driver dialect = core.driver();
  const std::string db = dialect == Driver::Postgres
                             ? session_detail::postgres_database(core, database)
                             : session_detail::default_database(core, database);
  if (db.empty()) {
    return Failure{DbError::query("No database is chosen for " + std::string(table) +
                                  ", so the changes were not applied.")};
  }

  switch (dialect) {
    case Driver::MySQL: {
      auto conn = mysql_pooled_conn(*core.mysql(), db);
      if (!conn) return Failure{conn.error()};
      Tx tx;
      tx.begin = [&] { return mysql_conn_exec(*conn, "START TRANSACTION"); };
      tx.step = [&](const std::string& sql) { return mysql_step(*conn, sql); };
      tx.rollback = [&] { (void)mysql_conn_exec(*conn, "ROLLBACK"); };
      tx.commit = [&] { return mysql_conn_exec(*conn, "COMMIT"); };
      tx.after_failed_commit = tx.rollback;
      // The pool resets the connection when it comes back, which also ends a
      // transaction left open.
      return run_transaction(core, db, table, changes, tx);
    }
    case Driver::SqlServer: {
      auto lent = mssql_open(session_detail::mssql_pool(core));
      if (!lent) return Failure{lent.error()};
      MssqlClient& client = lent->client();
      if (auto used = mssql_use_database(client, db); !used) return Failure{used.error()};
      bool open_tx = false;
      Tx tx;
      tx.begin = [&]() -> std::optional<DbError> {
        auto e = as_error(mssql_query_rows(client, "SET XACT_ABORT ON; BEGIN TRANSACTION"));
        open_tx = !e;
        return e;
      };
      tx.step = [&](const std::string& sql) { return mssql_step(client, sql); };
      tx.rollback = [&] {
        open_tx = !mssql_query_rows(client, "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION").ok();
      };
      tx.commit = [&]() -> std::optional<DbError> {
        auto e = as_error(mssql_query_rows(client, "COMMIT TRANSACTION"));
        if (!e) open_tx = false;
        return e;
      };
      auto result = run_transaction(core, db, table, changes, tx);
      // Never parked inside a transaction.
      if (open_tx) lent->discard();
      return result;
    }
    case Driver::Postgres: {
      auto loan = postgres_open(*core.postgres(), db);
      if (!loan) return Failure{loan.error()};
      PgConn& conn = loan->conn();
      Tx tx;
      tx.begin = [&] { return as_error(postgres_simple_query(conn, "START TRANSACTION")); };
      tx.step = [&](const std::string& sql) { return postgres_step(conn, sql); };
      tx.rollback = [&] { (void)postgres_simple_query(conn, "ROLLBACK"); };
      tx.commit = [&] { return as_error(postgres_simple_query(conn, "COMMIT")); };
      // Giving the loan back closes a connection still inside a transaction.
      return run_transaction(core, db, table, changes, tx);
    }
  }
  return Failure{DbError::other("Unknown server kind")};
}

}  // namespace quarn::core
