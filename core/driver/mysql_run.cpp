#include "core/driver/mysql_run.h"

#include <mysql.h>
// After mysql.h: the I/O layer's read-ahead buffer.
#include <ma_pvio.h>

#include <limits>

#include "core/driver/mysql_types.h"
#include "core/runtime.h"

namespace quarn::core::driver {

namespace {

// The server's own message, as the outcome shows it; a connection the server
// ended says so.
std::string shown_error(const MysqlError& e) {
  DbError converted = mysql_error_text(e);
  if (is_server_closed_error(converted.text)) return std::move(converted.text);
  return e.message;
}

// What a statement ended by KILL QUERY reports (MySQL and MariaDB alike).
constexpr uint32_t kQueryInterrupted = 1317;

RunReport report_of(const std::string& database, std::string_view statement,
                    Clock::time_point started, std::optional<uint64_t> rows,
                    std::optional<uint64_t> affected, std::optional<std::string> error,
                    Clock::time_point ended = Clock::now()) {
  RunReport r;
  r.database = database;
  r.statement = std::string(statement);
  r.elapsed = ended - started;
  r.rows = rows;
  r.affected = affected;
  r.error = std::move(error);
  return r;
}

// None after a stop: the statement was cut short and the server never said
// how many rows it changed. `last` is the statement's last outcome, which
// the run holds as its latest.
std::optional<uint64_t> last_outcome_affected(const RunState& run, const Outcome* last) {
  if (last == nullptr) return std::nullopt;
  if (run.stop_requested() && last->current_state() != OutcomeState::Done) return std::nullopt;
  return last->affected.load(std::memory_order_acquire);
}

// Whether the next packet lies whole in the library's read-ahead buffer, so
// that the plain fetch reads it without touching the socket and cannot
// block. The buffer is the connection's public I/O layer (ma_pvio.h); with
// compression or a packet split over several, the answer is no.
bool packet_buffered(const MYSQL* m) {
  const MARIADB_PVIO* p = m->net.pvio;
  if (p == nullptr || p->cache == nullptr || m->net.compress) return false;
  const unsigned char* pos = p->cache_pos;
  const unsigned char* end = p->cache + p->cache_size;
  if (pos < p->cache || pos > end) return false;
  const size_t have = static_cast<size_t>(end - pos);
  if (have < 4) return false;
  const size_t len = size_t{pos[0]} | (size_t{pos[1]} << 8) | (size_t{pos[2]} << 16);
  return len < 0xFFFFFF && len <= have - 4;
}

void fetch_row(MysqlWaiter& w, MYSQL_RES* res, MYSQL_ROW& row, RowBatcher& batch) {
  // Most rows are in the library's hands already: read them with the plain
  // call, which costs less than starting the non-blocking one. A row that
  // needs the network goes through the non-blocking call, so a stop is seen
  // while it waits.
  if (res->handle != nullptr && packet_buffered(res->handle)) {
    row = mysql_fetch_row(res);
    return;
  }
  int status = mysql_fetch_row_start(&row, res);
  // The library must wait for the network: the first rows go over first.
  if (status != 0) batch.idle();
  while (status != 0) status = mysql_fetch_row_cont(&row, res, w.wait(status));
}

void free_result(MysqlWaiter& w, MYSQL_RES* res) {
  // A result read to its end has nothing left on the wire (the library lets
  // go of the connection at its last packet): the plain call frees it
  // without touching the socket, for a fraction of what starting the
  // non-blocking one costs. Rows still unread go through that one, so that
  // a stop is seen while they are skipped.
  if (res->handle == nullptr || res->handle->status != MYSQL_STATUS_USE_RESULT) {
    mysql_free_result(res);
    return;
  }
  mysql_drive(
      w, [&] { return mysql_free_result_start(res); },
      [&](int ready) { return mysql_free_result_cont(res, ready); });
}

// Sends `statement` and waits for the server's first answer; the library's
// return code (0: the statement runs).
int send_statement(MYSQL* m, MysqlWaiter& w, std::string_view statement,
                   const RunOptions& options) {
  int ret = 0;
  {
    int status = mysql_send_query_start(&ret, m, statement.data(), statement.size());
    while (status != 0) status = mysql_send_query_cont(&ret, m, w.wait(status));
  }
  if (ret == 0) {
    // Sent: the caller's own work goes first, while the server works. The
    // answer is then waited for before the library reads: its first read
    // would find nothing yet and cost a call of its own.
    if (options.meanwhile) options.meanwhile();
    w.wait(MYSQL_WAIT_READ);
    my_bool failed = 0;
    int status = mysql_read_query_result_start(&failed, m);
    while (status != 0) status = mysql_read_query_result_cont(&failed, m, w.wait(status));
    ret = failed != 0 ? 1 : 0;
  }
  return ret;
}

// The columns of a result set as the library describes them.
struct ResultShape {
  std::vector<ResultColumn> columns;
  std::vector<bool> bits;  // BIT columns, whose bytes are shown as a number
  bool any_bits = false;
};

ResultShape result_shape(MYSQL_RES* res, unsigned int nfields) {
  ResultShape shape;
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  // Each column's record is made where it stays.
  shape.columns.resize(nfields);
  for (unsigned int i = 0; i < nfields; ++i) {
    mysql_set_column(shape.columns[i], mysql_column_def(fields[i]));
    shape.any_bits = shape.any_bits || mysql_is_bit_type(static_cast<uint8_t>(fields[i].type));
  }
  if (shape.any_bits) {
    shape.bits.assign(nfields, false);
    for (unsigned int i = 0; i < nfields; ++i) {
      shape.bits[i] = mysql_is_bit_type(static_cast<uint8_t>(fields[i].type));
    }
  }
  return shape;
}

// The reading of one sent statement's result sets.
struct StatementStream {
  StatementStream(MysqlPool& pool_, RunState& run_, const RunOptions& options_, MysqlConn& conn_,
                  uint32_t connection_id_, std::string_view statement_, MYSQL* m_, MysqlWaiter& w_,
                  Clock::time_point since_)
      : pool(pool_),
        run(run_),
        options(options_),
        conn(conn_),
        connection_id(connection_id_),
        statement(statement_),
        m(m_),
        w(w_),
        since(since_) {}

  MysqlPool& pool;
  RunState& run;
  const RunOptions& options;
  MysqlConn& conn;
  uint32_t connection_id;
  std::string_view statement;
  MYSQL* m;
  MysqlWaiter& w;

  // Where the result set being read began: the send for the first, the end
  // of the one before for a later one.
  Clock::time_point since;
  uint64_t counted = 0;     // rows of the statement, all its result sets
  bool cap_killed = false;  // our KILL at the row cap went out
  std::optional<DbError> error;
  // The statement's latest outcome; the run holds it (as its latest) while
  // the statement runs.
  const Outcome* last = nullptr;
  // Set when the statement's last result set ended, which is its end.
  std::optional<Clock::time_point> ended;

  void push_failed(std::string text, const MysqlError& e) {
    OutcomePtr failed = new_finished_outcome(std::string(statement), std::move(text), since);
    last = failed.get();
    push_outcome(run, std::move(failed));
    error = mysql_error_text(e);
  }

  // Every result set until the last, an error or a stop.
  void read() {
    for (;;) {
      if (!read_result()) break;
      if (error || !mysql_more_results(m)) {
        ended = since;
        break;
      }
      if (!next_result()) break;
    }
  }

  // One result (rows or a command's count); false when the statement ends
  // with it.
  bool read_result() {
    const unsigned int nfields = mysql_field_count(m);
    MYSQL_RES* res = nullptr;
    ResultShape shape;
    if (nfields > 0) {
      res = mysql_use_result(m);
      if (res == nullptr) {
        MysqlError e = mysql_take_error(conn);
        push_failed(shown_error(e), e);
        return false;
      }
      shape = result_shape(res, nfields);
    }
    OutcomePtr outcome =
        new_outcome_with_columns(std::string(statement), std::move(shape.columns), since);
    last = outcome.get();
    push_outcome(run, outcome);
    bool truncated = false;
    if (res != nullptr) truncated = read_rows(res, outcome, nfields, shape);
    if (outcome->current_state() == OutcomeState::Running) {
      if (nfields == 0) take_command(*outcome);
      bool stopped = run.stop_requested() && !truncated;
      outcome_end(*outcome, stopped ? OutcomeState::Stopped : OutcomeState::Done);
    }
    since = Clock::now();
    return true;
  }

  // The counts and message of a statement without rows.
  void take_command(Outcome& outcome) {
    uint64_t affected = mysql_affected_rows(m);
    if (affected != static_cast<uint64_t>(-1)) {
      outcome.affected.store(affected, std::memory_order_relaxed);
    }
    uint64_t insert_id = mysql_insert_id(m);
    if (insert_id != 0) outcome.last_insert_id.store(insert_id, std::memory_order_relaxed);
    const char* info = mysql_info(m);
    if (info != nullptr) set_outcome_message(outcome, utf8_lossy(info));
  }

  // At the row cap: the server is told to stop producing rows; what still
  // arrives is dropped. A failed KILL changes nothing.
  void cap_reached(Outcome& outcome, RowBatcher& batch) {
    outcome.truncated.store(true, std::memory_order_release);
    batch.pause();
    mysql_kill_query(pool, connection_id, false);
    cap_killed = true;
  }

  // The rows of a result set, then the set freed; true when the row cap cut
  // it short.
  bool read_rows(MYSQL_RES* res, const OutcomePtr& shared, unsigned int nfields,
                 const ResultShape& shape) {
    Outcome& outcome = *shared;
    bool truncated = false;
    RowBatcher batch(shared);
    uint64_t seen = 0;
    // Without a cap, a count no statement reaches: one compare a row.
    const uint64_t cap = options.row_cap.value_or(std::numeric_limits<uint64_t>::max());
    for (;;) {
      MYSQL_ROW row = nullptr;
      const uint64_t waits = w.waits();
      fetch_row(w, res, row, batch);
      if (row == nullptr) break;
      if (w.waits() != waits) batch.waited();
      // While rows pour in the library never waits: look at the stop now
      // and then.
      if ((++seen & 255) == 0) w.tick();
      if (truncated) continue;
      // A cap of 0 stores no row: the first one to arrive ends the reading.
      if (counted >= cap) {
        truncated = true;
        cap_reached(outcome, batch);
        continue;
      }
      const unsigned long* lengths = mysql_fetch_lengths(res);
      // Text-protocol values are byte strings, whose cell text is the bytes
      // themselves.
      if (!shape.any_bits) {
        batch.cells(row, lengths, nfields);
      } else {
        for (unsigned int c = 0; c < nfields; ++c) {
          if (row[c] == nullptr) {
            batch.null_cell();
          } else if (shape.bits[c]) {
            batch.cell(mysql_bit_text(std::string_view(row[c], lengths[c])));
          } else {
            batch.cell(std::string_view(row[c], lengths[c]));
          }
        }
      }
      batch.end_row();
      ++counted;
      if (counted >= cap) {
        truncated = true;
        cap_reached(outcome, batch);
      }
    }
    batch.finish();
    if (mysql_errno(m) != 0 || w.gave_up()) {
      MysqlError e = mysql_take_error(conn);
      // After the row cap the abort is the effect of our KILL, not an error
      // (also for a later result set that the KILL cut short).
      if (!truncated && !(cap_killed && e.code == kQueryInterrupted)) {
        if (run.stop_requested()) {
          outcome_stop(outcome);
        } else {
          result_set_finish(outcome, shown_error(e));
        }
        error = mysql_error_text(e);
      }
    }
    free_result(w, res);
    return truncated;
  }

  // Moves to the statement's next result; false when there is none to read.
  bool next_result() {
    int next = 0;
    mysql_drive(
        w, [&] { return mysql_next_result_start(&next, m); },
        [&](int ready) { return mysql_next_result_cont(&next, m, ready); });
    if (next < 0) return false;
    if (next > 0) {
      MysqlError e = mysql_take_error(conn);
      // The KILL of the row cap ended the statement between two results.
      if (cap_killed && e.code == kQueryInterrupted) return false;
      // A later result of the statement failed (a procedure's second
      // SELECT, a KILL between two results): shown as a failed Outcome.
      push_failed(run.stop_requested() ? std::string("Stopped") : shown_error(e), e);
      return false;
    }
    return true;
  }
};

}  // namespace

StatementRun mysql_run_statement(MysqlPool& pool, RunState& run, const RunOptions& options,
                                 MysqlConn& conn, uint32_t connection_id,
                                 std::string_view statement) {
  const auto started = Clock::now();
  const std::string& database = pool.config().database;
  MYSQL* m = conn.handle();
  if (m == nullptr) {
    const std::string text = "Not connected";
    push_outcome(run, new_finished_outcome(std::string(statement), text, started));
    return {report_of(database, statement, started, std::nullopt, std::nullopt, text),
            DbError::other(text)};
  }

  // A stop normally ends the statement through the session's KILL QUERY;
  // when the server has not ended it a moment later we send our own. The
  // call comes while this statement waits, so the pool is there; what it
  // captures fits the function's own room (no allocation per statement).
  MysqlPool* const pool_ptr = &pool;
  MysqlWaiter w(m, true);
  w.watch_stop(&run, [pool_ptr, connection_id] {
    if (auto p = pool_ptr->weak_from_this().lock()) {
      db_runtime().spawn_blocking(
          [p, connection_id] { mysql_kill_query(*p, connection_id, false); });
    }
  });

  if (send_statement(m, w, statement, options) != 0) {
    MysqlError e = mysql_take_error(conn);
    std::string text = run.stop_requested() ? std::string("Stopped") : shown_error(e);
    push_outcome(run, new_finished_outcome(std::string(statement), text, started));
    return {report_of(database, statement, started, std::nullopt, std::nullopt, text),
            mysql_error_text(e)};
  }

  StatementStream s(pool, run, options, conn, connection_id, statement, m, w, started);
  s.read();

  std::optional<std::string> error_text;
  if (s.error) error_text = s.error->text;
  return {report_of(database, statement, started, s.counted, last_outcome_affected(run, s.last),
                    std::move(error_text), s.ended ? *s.ended : Clock::now()),
          std::move(s.error)};
}

void mysql_pooled_statement_run(MysqlPool& pool, RunState& run, std::string_view statement,
                                std::string_view database, const ReportSink& log) {
  auto conn = mysql_pooled_conn(pool, database);
  if (!conn) {
    push_outcome(run, new_finished_outcome(std::string(statement), conn.error().text));
    finish_run(run);
    return;
  }
  uint32_t id = conn->id();
  StatementRun ran = mysql_run_statement(pool, run, RunOptions{}, *conn, id, statement);
  // The entry names the database the statement ran in.
  if (ran.report && !database.empty()) ran.report->database = std::string(database);
  if (ran.report && log) log(*ran.report);
  finish_run(run);
  // Given back after the run is done, so the reset doesn't hold up the view.
}

RunStatePtr spawn_mysql_pooled_statement(std::shared_ptr<MysqlPool> pool, std::string statement,
                                         std::string database, ReportSink log) {
  RunStatePtr run = new_run_state();
  db_runtime().spawn_blocking([pool = std::move(pool), run, statement = std::move(statement),
                               database = std::move(database), log = std::move(log)] {
    mysql_pooled_statement_run(*pool, *run, statement, database, log);
  });
  return run;
}

}  // namespace quarn::core::driver
