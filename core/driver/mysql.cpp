/*
 * Runs statements on MySQL connections and turns their results into Outcomes or plain rows.
 * Library calls that can wait on the network are split into a start and a continue half, which
 * drive joins through a MysqlWaiter. mysql_run_statement serves the user's statements, with row
 * cap, stop and history, while mysql_query_each and mysql_conn_exec serve the program's own
 * queries. Both result loops read a result set to its end and free it before asking for the next,
 * since the connection accepts no new command until then. A failure that leaves a connection
 * unusable marks it broken for the pool.
 */
#include "core/driver/mysql.h"

#include <mysql.h>

#include "core/driver/mysql_types.h"
#include "core/runtime.h"
#include "core/sql/quote.h"

namespace quarn::core {

namespace {

// A library call returns 0 when finished, or else the events it waits for; the waiter blocks for
// those and reports what happened, which goes into the next step. The call's own result is written
// through a pointer the lambdas hold, so it may be read only after this returns.
template <class Start, class Cont>
void drive(MysqlWaiter& w, Start start, Cont cont) {
  int status = start();
  while (status != 0) status = cont(w.wait(status));
}

// A KILL needs a second connection; waiting longer than this for one is
// pointless, the user can stop again.
constexpr std::chrono::milliseconds kKillAcquireTimeout{10000};

// What a statement ended by KILL QUERY reports (MySQL and MariaDB alike).
constexpr uint32_t kQueryInterrupted = 1317;

// The library's error on `conn`; a client-side error (lost connection, out
// of sync, TLS) leaves the connection unfit for the pool.
MysqlError take_error(MysqlConn& conn) {
  MysqlError e = mysql_error_of(conn.handle());
  // Code 0 means that the caller saw a failure the library has no error for, such as a waiter that
  // gave up, so the connection's state is unknown. Server errors, a syntax error for instance,
  // leave it usable.
  if (e.code == 0 || mysql_error_is_client(e.code)) conn.mark_broken();
  if (e.message.empty()) e.message = "Lost connection to server";
  return e;
}

void append_history(HistoryStore* history, const ConnectionConfig& config,
                    const std::string& database, std::string_view statement,
                    Clock::time_point started, std::optional<uint64_t> rows,
                    std::optional<uint64_t> affected, std::optional<std::string> error) {
  // A null history means that the run is not recorded.
  if (history == nullptr) return;
  history_append(*history,
                 history_entry_new(config, database, std::string(statement), Clock::now() - started,
                                   rows, affected, std::move(error), "editor"));
}

// Reads the Outcome pushed last, so for a statement with several results it gives the count of the
// final one.
std::optional<uint64_t> last_outcome_affected(const RunState& run) {
  std::shared_lock lock(run.outcomes_lock);
  if (run.outcomes.empty()) return std::nullopt;
  return run.outcomes.back()->affected.load(std::memory_order_acquire);
}

// A null row means either the end of the result set or a failure; callers tell them apart with
// mysql_errno.
void fetch_row(MysqlWaiter& w, MYSQL_RES* res, MYSQL_ROW& row) {
  drive(
      w, [&] { return mysql_fetch_row_start(&row, res); },
      [&](int ready) { return mysql_fetch_row_cont(&row, res, ready); });
}

// Freeing an unbuffered result may first have to read rows still on the wire, so it can wait like
// any other network call.
void free_result(MysqlWaiter& w, MYSQL_RES* res) {
  drive(
      w, [&] { return mysql_free_result_start(res); },
      [&](int ready) { return mysql_free_result_cont(res, ready); });
}

}  // namespace

std::string mysql_use_statement(std::string_view database) {
  return "USE " + quote_mysql_ident(database);
}

// The whole form ends the connection, the other just the statement it is running: for id 42 that
// is KILL 42 or KILL QUERY 42.
std::string mysql_kill_statement(uint32_t connection_id, bool whole) {
  return (whole ? "KILL " : "KILL QUERY ") + std::to_string(connection_id);
}

// An empty name sends no USE and leaves the connection in the database it already has. If USE
// fails, the caller gets the error and no connection.
Expected<MysqlConn, DbError> mysql_pooled_conn(MysqlPool& pool, std::string_view database) {
  auto conn = pool.acquire();
  if (!conn) return Failure{conn.error()};
  if (!database.empty()) {
    if (auto e = mysql_conn_exec(*conn, mysql_use_statement(database))) return Failure{*e};
  }
  return std::move(*conn);
}

Expected<MysqlCurrentDatabase, DbError> mysql_current_database(
    MysqlPool& pool, std::optional<std::string_view> database) {
  auto conn = mysql_pooled_conn(pool, database.value_or(std::string_view()));
  if (!conn) return Failure{conn.error()};
  MysqlCurrentDatabase out;
  bool first = true;
  auto err = mysql_query_each(*conn, "SELECT DATABASE()", [&](const MysqlRow& row) {
    // With no database selected the server answers NULL, which becomes an empty name.
    if (first) out.database = mysql_row_cell_text(row, 0).value_or("");
    first = false;
  });
  if (err) return Failure{*err};
  // The id must be read before the connection is moved out on the next line.
  out.connection_id = conn->id();
  out.conn = std::move(*conn);
  return out;
}

// Can block while it waits for a free connection, so it belongs on a thread that may wait. Success
// means that the server accepted the KILL, not that the statement has ended already.
std::optional<DbError> mysql_kill_query(MysqlPool& pool, uint32_t connection_id, bool whole) {
  auto conn = pool.acquire(kKillAcquireTimeout, nullptr, true);
  if (!conn) return conn.error();
  return mysql_conn_exec(*conn, mysql_kill_statement(connection_id, whole));
}

// Pushes one Outcome per result and adds one history entry on each path, also when the statement
// fails at once. The run is not finished here; callers do that. connection_id must be the server's
// id of conn, because the KILL after a stop or at the row cap is aimed at it.
std::optional<DbError> mysql_run_statement(MysqlPool& pool, HistoryStore* history, RunState& run,
                                           const RunOptions& options, MysqlConn& conn,
                                           uint32_t connection_id, std::string_view statement) {
  const auto started = Clock::now();
  const ConnectionConfig& config = pool.config();
  const std::string database = config.database;
  MYSQL* m = conn.handle();
  if (m == nullptr) {
    const std::string text = "Not connected";
    push_outcome(run, new_finished_outcome(std::string(statement), text));
    append_history(history, config, database, statement, started, std::nullopt, std::nullopt, text);
    return DbError::other(text);
  }

  // A stop normally ends the statement through the session's KILL QUERY;
  // when the server has not ended it a moment later we send our own.
  std::weak_ptr<MysqlPool> weak_pool = pool.weak_from_this();
  MysqlWaiter w(m);
  w.watch_stop(&run, [weak_pool, connection_id] {
    // The weak pointer keeps a waiting statement from holding the pool alive; once locked, the
    // pool is kept until the KILL task has run.
    if (auto p = weak_pool.lock()) {
      // Runs as a task of its own, since getting a second connection may take seconds and this
      // thread has to go on reading from the first.
      db_runtime().spawn_blocking(
          [p, connection_id] { mysql_kill_query(*p, connection_id, false); });
    }
  });

  int ret = 0;
  drive(
      w, [&] { return mysql_real_query_start(&ret, m, statement.data(), statement.size()); },
      [&](int ready) { return mysql_real_query_cont(&ret, m, ready); });
  if (ret != 0) {
    MysqlError e = take_error(conn);
    // After a stop the Outcome and the history say "Stopped", while the returned error keeps the
    // server's text.
    std::string text = run.stop_requested() ? std::string("Stopped") : e.message;
    push_outcome(run, new_finished_outcome(std::string(statement), text));
    append_history(history, config, database, statement, started, std::nullopt, std::nullopt, text);
    return mysql_error_text(e);
  }

  uint64_t counted = 0;     // rows of the statement, all its result sets
  bool cap_killed = false;  // our KILL at the row cap went out
  std::optional<DbError> error;
  for (;;) {
    const unsigned int nfields = mysql_field_count(m);
    MYSQL_RES* res = nullptr;
    std::vector<ResultColumn> columns;
    // No fields means a statement without a result set, such as an INSERT; its counts are read
    // further down.
    if (nfields > 0) {
      // Rows are streamed, not buffered by the library, so memory stays small but the connection
      // is busy until the last row has been read.
      res = mysql_use_result(m);
      if (res == nullptr) {
        MysqlError e = take_error(conn);
        push_outcome(run, new_finished_outcome(std::string(statement), e.message));
        error = mysql_error_text(e);
        break;
      }
      MYSQL_FIELD* fields = mysql_fetch_fields(res);
      columns.reserve(nfields);
      for (unsigned int i = 0; i < nfields; ++i) {
        columns.push_back(mysql_column_type_name(fields[i]));
      }
    }
    OutcomePtr outcome = new_outcome_with_columns(std::string(statement), std::move(columns));
    // Pushed before the first row is fetched, so the result is already part of the run while its
    // rows arrive.
    push_outcome(run, outcome);
    bool truncated = false;

    if (res != nullptr) {
      RowBatcher batch(outcome);
      uint64_t seen = 0;
      for (;;) {
        MYSQL_ROW row = nullptr;
        fetch_row(w, res, row);
        if (row == nullptr) break;
        // While rows pour in the library never waits: look at the stop now
        // and then.
        if ((++seen & 255) == 0) w.tick();
        // Past the cap the rows are still read but not stored, because the result must be emptied
        // before the connection can be used again.
        if (truncated) continue;
        // The lengths belong to the current row and must be asked for after each fetch. They are
        // needed because a value may contain zero bytes.
        const unsigned long* lengths = mysql_fetch_lengths(res);
        // Text-protocol values are byte strings, whose cell text is the bytes
        // themselves.
        for (unsigned int c = 0; c < nfields; ++c) {
          if (row[c] == nullptr) {
            batch.null_cell();
          } else {
            batch.cell(std::string_view(row[c], lengths[c]));
          }
        }
        batch.end_row();
        ++counted;
        // The row that reaches the cap is kept: with a cap of 500 the 500th row is stored and
        // reading then turns to discarding. The count runs across all result sets of the
        // statement.
        if (options.row_cap && counted >= *options.row_cap) {
          truncated = true;
          outcome->truncated.store(true, std::memory_order_release);
          // The server is told to stop producing rows; what still arrives is
          // dropped. A failed KILL changes nothing.
          mysql_kill_query(pool, connection_id, false);
          cap_killed = true;
        }
      }
      // Hands over the rows still gathered before the Outcome is ended below, so a failed result
      // keeps what had arrived.
      batch.flush();
      if (mysql_errno(m) != 0 || w.gave_up()) {
        MysqlError e = take_error(conn);
        // After the row cap the abort is the effect of our KILL, not an error
        // (also for a later result set that the KILL cut short).
        if (!truncated && !(cap_killed && e.code == kQueryInterrupted)) {
          if (run.stop_requested()) {
            outcome_stop(*outcome);
          } else {
            result_set_finish(*outcome, e.message);
          }
          // Also set after a stop, which ends the remaining results and gives the history and the
          // caller the library's text.
          error = mysql_error_text(e);
        }
      }
      free_result(w, res);
    }

    // An Outcome already ended by an error above keeps that state.
    if (outcome->current_state() == OutcomeState::Running) {
      if (nfields == 0) {
        uint64_t affected = mysql_affected_rows(m);
        // The library reports the largest value when there is no count; storing it would show an
        // absurd number of rows.
        if (affected != static_cast<uint64_t>(-1)) {
          outcome->affected.store(affected, std::memory_order_relaxed);
        }
        uint64_t insert_id = mysql_insert_id(m);
        // Zero means that the statement generated no auto-increment value.
        if (insert_id != 0) outcome->last_insert_id.store(insert_id, std::memory_order_relaxed);
        const char* info = mysql_info(m);
        if (info != nullptr) set_outcome_message(*outcome, utf8_lossy(info));
      }
      // A result cut by the row cap counts as Done even if a stop was requested too.
      bool stopped = run.stop_requested() && !truncated;
      outcome_end(*outcome, stopped ? OutcomeState::Stopped : OutcomeState::Done);
    }

    if (error || !mysql_more_results(m)) break;
    int next = 0;
    drive(
        w, [&] { return mysql_next_result_start(&next, m); },
        [&](int ready) { return mysql_next_result_cont(&next, m, ready); });
    // A negative value means no further result, zero that one is ready, and a positive one that it
    // failed.
    if (next < 0) break;
    if (next > 0) {
      MysqlError e = take_error(conn);
      // The KILL of the row cap ended the statement between two results.
      if (cap_killed && e.code == kQueryInterrupted) break;
      // A later result of the statement failed (a procedure's second
      // SELECT, a KILL between two results): shown as a failed Outcome.
      std::string text = run.stop_requested() ? std::string("Stopped") : e.message;
      push_outcome(run, new_finished_outcome(std::string(statement), text));
      error = mysql_error_text(e);
      break;
    }
  }

  std::optional<std::string> error_text;
  if (error) error_text = error->text;
  // The row count covers all result sets, the affected count just the last Outcome.
  append_history(history, config, database, statement, started, counted, last_outcome_affected(run),
                 std::move(error_text));
  return error;
}

// Finishes the run on both paths, so whoever waits for it is released even when no connection
// could be had.
void mysql_pooled_statement_run(MysqlPool& pool, HistoryStore* history, RunState& run,
                                std::string_view statement, std::string_view database) {
  auto conn = mysql_pooled_conn(pool, database);
  if (!conn) {
    push_outcome(run, new_finished_outcome(std::string(statement), conn.error().text));
    finish_run(run);
    return;
  }
  uint32_t id = conn->id();
  // The returned error can be dropped, as the Outcomes already show the failure.
  mysql_run_statement(pool, history, run, RunOptions{}, *conn, id, statement);
  finish_run(run);
  // Given back after the run is done, so the reset doesn't hold up the view.
}

// Returns at once with a run that fills in the background. The task holds its own references to
// pool, history and run, so the caller may let go of them before the statement ends.
RunStatePtr spawn_mysql_pooled_statement(std::shared_ptr<MysqlPool> pool,
                                         std::shared_ptr<HistoryStore> history,
                                         std::string statement, std::string database) {
  RunStatePtr run = new_run_state();
  db_runtime().spawn_blocking([pool = std::move(pool), history = std::move(history), run,
                               statement = std::move(statement), database = std::move(database)] {
    mysql_pooled_statement_run(*pool, history.get(), *run, statement, database);
  });
  return run;
}

std::optional<std::string> mysql_tls_cipher(const MysqlConn& conn) {
  if (!conn) return std::nullopt;
  const char* c = mysql_get_ssl_cipher(conn.handle());
  // A missing or empty cipher name means that the connection is not encrypted.
  if (c == nullptr || *c == '\0') return std::nullopt;
  return std::string(c);
}

std::string mysql_server_version(const MysqlConn& conn) {
  if (!conn) return {};
  const char* v = mysql_get_server_info(conn.handle());
  return v != nullptr ? std::string(v) : std::string();
}

// None stands for NULL as well as for a column the row doesn't have. Bytes that are not valid
// UTF-8 are replaced, unlike the cells of mysql_run_statement, which take the bytes as they came.
std::optional<std::string> mysql_row_cell_text(const MysqlRow& row, size_t column) {
  if (column >= row.count || row.values == nullptr) return std::nullopt;
  const char* v = row.values[column];
  if (v == nullptr) return std::nullopt;
  // Without lengths the value is read up to its first zero byte.
  size_t len = row.lengths != nullptr ? row.lengths[column] : std::char_traits<char>::length(v);
  auto text = mysql_value_text(MysqlValue(std::string_view(v, len)));
  if (!text) return std::nullopt;
  return utf8_lossy(*text);
}

uint64_t mysql_row_cell_u64(const MysqlRow& row, size_t column) {
  return u64_from_cell_text(mysql_row_cell_text(row, column).value_or(""));
}

// Calls on_row for the first result set that has columns; later ones are read and dropped to leave
// the connection ready for the next command. The row's pointers belong to the library and hold
// only during the callback. Rows may already have been delivered when an error is returned.
std::optional<DbError> mysql_query_each(MysqlConn& conn, std::string_view sql,
                                        const std::function<void(const MysqlRow&)>& on_row,
                                        std::vector<std::string>* columns) {
  MYSQL* m = conn.handle();
  if (m == nullptr) return DbError::other("Not connected");
  MysqlWaiter w(m);
  int ret = 0;
  drive(
      w, [&] { return mysql_real_query_start(&ret, m, sql.data(), sql.size()); },
      [&](int ready) { return mysql_real_query_cont(&ret, m, ready); });
  if (ret != 0) return mysql_error_text(take_error(conn));
  bool first = true;
  for (;;) {
    unsigned int nfields = mysql_field_count(m);
    if (nfields > 0) {
      MYSQL_RES* res = mysql_use_result(m);
      if (res == nullptr) return mysql_error_text(take_error(conn));
      if (first && columns != nullptr) {
        MYSQL_FIELD* fields = mysql_fetch_fields(res);
        columns->clear();
        for (unsigned int i = 0; i < nfields; ++i) {
          columns->push_back(utf8_lossy(std::string_view(fields[i].name, fields[i].name_length)));
        }
      }
      for (;;) {
        MYSQL_ROW row = nullptr;
        fetch_row(w, res, row);
        if (row == nullptr) break;
        if (first) on_row(MysqlRow{row, mysql_fetch_lengths(res), nfields});
      }
      std::optional<DbError> err;
      // The error is read before freeing the result, and the result is freed on both paths.
      if (mysql_errno(m) != 0) err = mysql_error_text(take_error(conn));
      free_result(w, res);
      if (err) return err;
      // Results without columns don't clear this, so a SELECT that follows them still delivers its
      // rows.
      first = false;
    }
    if (!mysql_more_results(m)) return std::nullopt;
    int next = 0;
    drive(
        w, [&] { return mysql_next_result_start(&next, m); },
        [&](int ready) { return mysql_next_result_cont(&next, m, ready); });
    if (next > 0) return mysql_error_text(take_error(conn));
    if (next < 0) return std::nullopt;
  }
}

// Copies each cell out of the library's buffers, with NULL as an empty optional. On an error the
// rows gathered so far are dropped.
Expected<TextRows, DbError> mysql_query_rows(MysqlConn& conn, std::string_view sql) {
  TextRows out;
  auto err = mysql_query_each(
      conn, sql,
      [&](const MysqlRow& row) {
        std::vector<std::optional<std::string>> cells;
        cells.reserve(row.count);
        for (unsigned int c = 0; c < row.count; ++c) cells.push_back(mysql_row_cell_text(row, c));
        out.rows.push_back(std::move(cells));
      },
      &out.columns);
  if (err) return Failure{*err};
  return out;
}

std::optional<DbError> mysql_conn_exec(MysqlConn& conn, std::string_view sql) {
  if (!conn) return DbError::other("Not connected");
  MysqlWaiter w(conn.handle());
  auto err = mysql_exec(conn.handle(), sql, w);
  // After giving up, the server's answer may still be on its way and would be taken for the reply
  // to the next statement, so the connection must not be reused. An ordinary server error doesn't
  // spoil it.
  if (err && (w.gave_up() || mysql_error_is_client(mysql_errno(conn.handle())))) {
    conn.mark_broken();
  }
  return err;
}

}  // namespace quarn::core
