#include "core/driver/mssql_run.h"

// db-lib names its types and macros freely (TRUE, FALSE, DBINT ...): keep
// its headers in the driver's .cpp files.
#include <sybdb.h>
#include <sybfront.h>

#ifndef _WIN32
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <utility>

#include "core/driver/mssql_errors.h"
#include "core/runtime.h"

namespace quarn::core::driver {

using namespace mssql_detail;

namespace {

// The stop watch of a statement: wakes with the run's stop notifier and
// interrupts the library's wait on the statement's thread until the
// attention is out or the statement has seen the stop.
class StopWatch {
 public:
  StopWatch(RunState& run, MssqlClient::Impl& c) : c_(c) {
    c_.run = &run;
#ifndef _WIN32
    c_.thread = pthread_self();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, nudge_signal());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    done_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (done_fd_ < 0) return;
    try {
      int done_fd = done_fd_;
      task_ = db_runtime().spawn_blocking([&run, &c, done_fd] { watch(run, c, done_fd); });
    } catch (...) {
      // Without a watch a stop still lands within a second.
    }
#else
    (void)run;
#endif
  }

  ~StopWatch() {
#ifndef _WIN32
    if (done_fd_ >= 0) {
      uint64_t one = 1;
      ssize_t w = ::write(done_fd_, &one, sizeof one);
      (void)w;
      if (task_.valid()) {
        // A watch that never got a thread is dropped rather than waited for.
        task_.abort();
        task_.wait();
      }
      ::close(done_fd_);
    }
    // A nudge still on its way must not land in later work of this thread.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, nudge_signal());
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
    c_.run = nullptr;
  }
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

 private:
#ifndef _WIN32
  static void watch(RunState& run, MssqlClient::Impl& c, int done_fd) {
    int stop_fd = run.stop_notifier.fd();
    for (;;) {
      pollfd fds[2] = {{done_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      int r = ::poll(fds, stop_fd < 0 ? 1 : 2, stop_fd < 0 ? 20 : -1);
      if (r < 0 && errno == EINTR) continue;
      if (fds[0].revents != 0) return;
      if (run.stop_requested()) break;
    }
    c.stop_requested = true;
    while (!c.stop_seen && !c.attention_sent) {
      if (c.in_call) pthread_kill(c.thread, nudge_signal());
      pollfd d{done_fd, POLLIN, 0};
      if (::poll(&d, 1, 20) > 0) return;
    }
  }
  int done_fd_ = -1;
  Task<void> task_;
#endif
  MssqlClient::Impl& c_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Pending rows.

MssqlPendingBatch::MssqlPendingBatch(OutcomePtr outcome, std::vector<bool> money,
                                     Clock::time_point now)
    : outcome_(std::move(outcome)),
      money_(std::move(money)),
      cells_(outcome_->columns.size(), kReserveRows),
      last_flush_(now) {}

bool MssqlPendingBatch::end_row(Clock::time_point now) {
  bool due = (cells_.column_count() != 0 && cells_.row_count() >= kFlushRows) ||
             now - last_flush_ >= kFlushInterval;
  if (due) hand_over(now);
  return due;
}

void MssqlPendingBatch::hand_over(Clock::time_point now) {
  append_outcome_rows(*outcome_, cells_);
  cells_ = CellBatch(outcome_->columns.size(), kReserveRows);
  last_flush_ = now;
}

void flush_pending_rows(std::optional<MssqlPendingBatch>& pending) {
  if (!pending) return;
  OutcomePtr o = pending->outcome();
  append_outcome_rows(*o, pending->cells());
  pending.reset();
  outcome_end(*o, OutcomeState::Done);
}

// ---------------------------------------------------------------------------
// Statement runs.

namespace {

// The reading of one statement batch on a client: its send, its result
// sets and the client readied for the next batch.
struct StatementStream {
  StatementStream(MssqlClient::Impl& c_, RunState& run_, const RunOptions& options_,
                  MssqlSink& sink_, const std::string& text_, Clock::time_point since_)
      : c(c_), run(run_), options(options_), sink(sink_), text(text_), since(since_) {}

  MssqlClient::Impl& c;
  RunState& run;
  const RunOptions& options;
  MssqlSink& sink;
  const std::string& text;

  // Where the result set being waited for began: the send for the first,
  // the end of the one before for a later one.
  Clock::time_point since;
  uint64_t rows = 0;
  size_t result_sets = 0;
  bool stopped = false;
  bool capped = false;
  bool cancel_failed = false;
  std::optional<DbError> error;
  std::optional<MssqlPendingBatch> pending;
  std::optional<std::string> rejected;  // the text of a statement rejected before any result

  // Sends the batch and waits for the server's answer; true when it
  // answered with results to read.
  bool send() {
    if (run.stop_requested()) {
      stopped = true;
      return false;
    }
    if (auto e = send_batch(c, text, sink)) {
      error = *e;
      return false;
    }
    // Sent: the caller's own work goes while the server runs the batch.
    if (options.meanwhile) options.meanwhile();
    if (!wait_answer(c, &run)) {
      stopped = true;
      return false;
    }
    ReadCall call(c);
    const bool answered = dbsqlok(c.dbproc) != FAIL;
    if (!answered && !sink.any() && run.stop_requested()) {
      stopped = true;
    } else if (!answered) {
      error = mssql_sink_error(sink);
    }
    return answered;
  }

  // Rejected before any result set.
  void reject(Clock::time_point started) {
    c.stop_seen = true;
    rejected = run.stop_requested() ? std::string("Stopped") : error->text;
    drain(c);
    push_outcome(run, new_finished_outcome(text, *rejected, started));
  }

  // Every result set until the last, a stop, the cap or an error.
  void read() {
    while (!stopped) {
      if (run.stop_requested()) {
        stopped = true;
        break;
      }
      RETCODE rc;
      {
        ReadCall call(c);
        rc = dbresults(c.dbproc);
      }
      if (run.stop_requested()) {
        stopped = true;
        break;
      }
      if (sink.any() || rc == FAIL) {
        error = mssql_sink_error(sink);
        break;
      }
      if (rc == NO_MORE_RESULTS) {
        c.clean = true;
        break;
      }
      if (dbnumcols(c.dbproc) == 0) continue;

      read_result_set();
      // The next result set is the server's work from here on.
      since = Clock::now();
      if (stopped || capped || error) break;
    }
  }

  // A new result set: its Outcome, then its rows.
  void read_result_set() {
    flush_pending_rows(pending);
    std::vector<ColumnDesc> cols = describe(c.dbproc);
    std::vector<ResultColumn> columns;
    std::vector<bool> money;
    columns.reserve(cols.size());
    for (const auto& d : cols) {
      columns.push_back(mssql_result_column(d.name, d.server_type, d.width));
      set_mssql_origin(columns.back(), d.table, d.base_name);
      money.push_back(d.money);
    }
    OutcomePtr outcome = new_outcome_with_columns(text, std::move(columns), since);
    push_outcome(run, outcome);
    ++result_sets;
    pending.emplace(outcome, std::move(money), Clock::now());
    read_rows(cols);
  }

  void read_rows(const std::vector<ColumnDesc>& cols) {
    for (;;) {
      if (run.stop_requested()) {
        stopped = true;
        break;
      }
      STATUS r;
      {
        ReadCall call(c);
        r = dbnextrow(c.dbproc);
      }
      if (run.stop_requested()) {
        stopped = true;
        break;
      }
      if (sink.any() || r == FAIL) {
        error = mssql_sink_error(sink);
        break;
      }
      if (r == NO_MORE_ROWS) break;
      if (r != REG_ROW) continue;
      // A cap of 0 stores no row: the first one to arrive ends the reading.
      if (options.row_cap && rows >= *options.row_cap) {
        capped = true;
        pending->outcome()->truncated = true;
        break;
      }
      CellBatch& batch = pending->cells();
      for (size_t i = 0; i < cols.size(); ++i) {
        push_cell(batch, read_value(c.dbproc, static_cast<int>(i + 1), cols[i]),
                  pending->is_money(i));
      }
      ++rows;
      pending->end_row(Clock::now());
      if (options.row_cap && rows >= *options.row_cap) {
        capped = true;
        pending->outcome()->truncated = true;
        break;
      }
    }
  }

  // The open Outcome's rows handed over and the Outcome ended as the
  // reading did, then the client readied for its next batch.
  void finish() {
    if (stopped) {
      // The open Outcome keeps its rows, or one without columns says so.
      if (pending) {
        OutcomePtr o = pending->outcome();
        append_outcome_rows(*o, pending->cells());
        pending.reset();
        outcome_stop(*o);
      } else {
        OutcomePtr o = new_outcome_with_columns(text, {}, since);
        outcome_stop(*o);
        push_outcome(run, o);
      }
    } else if (error) {
      // The statement failed while a result set was open, or between sets.
      if (pending) {
        OutcomePtr o = pending->outcome();
        append_outcome_rows(*o, pending->cells());
        pending.reset();
        result_set_finish(*o, error->text);
      } else {
        push_outcome(run, new_finished_outcome(text, error->text, since));
      }
    } else {
      flush_pending_rows(pending);  // a capped set ends Done too
    }
    if (stopped || capped) {
      cancel_failed = !cancel_statement(c);
    } else if (error) {
      drain(c);
    }
  }
};

}  // namespace

StatementRun mssql_run_statement(std::string_view database, MssqlClient& client,
                                 std::string_view sql, sql::StatementCategory category,
                                 RunState& run, const RunOptions& options) {
  const Clock::time_point started = Clock::now();
  const std::string text(sql);

  StatementRun out;
  auto report = [&](std::optional<uint64_t> report_rows, std::optional<uint64_t> affected,
                    std::optional<std::string> error_text) {
    RunReport r;
    r.database = std::string(database);
    r.statement = text;
    r.elapsed = Clock::now() - started;
    r.rows = report_rows;
    r.affected = affected;
    r.error = std::move(error_text);
    out.report = std::move(r);
  };

  MssqlClient::Impl* c = client.impl();
  if (c == nullptr || c->dbproc == nullptr) {
    DbError e = DbError::other("The connection is closed.");
    push_outcome(run, new_finished_outcome(text, e.text, started));
    report(std::nullopt, std::nullopt, e.text);
    out.error = std::move(e);
    return out;
  }
  ensure_dblib();
  c->reset_stop();
  MssqlSinkScope scope;
  StatementStream s(*c, run, options, scope.sink, text, started);
  {
    StopWatch watch(run, *c);
    const bool answered = s.send();
    if (s.error) s.reject(started);
    if (!s.rejected && answered) s.read();
    c->stop_seen = true;
    // A statement rejected before any result has nothing left.
    if (!s.rejected) s.finish();
  }

  // A stop that comes from now on is not this statement's to act on.
  c->reset_stop();
  if (s.rejected) {
    report(std::nullopt, std::nullopt, *s.rejected);
    out.error = *s.error;
    return out;
  }
  if (s.stopped && !s.error) s.error = DbError::query("Stopped");
  if (!s.error && s.result_sets == 0) {
    OutcomePtr o = new_outcome_with_columns(text, {}, started);
    if (category == sql::StatementCategory::Write || category == sql::StatementCategory::Other) {
      if (auto count = mssql_query_rows(client, "SELECT @@ROWCOUNT")) {
        o->affected = text_rows_cell_u64(*count, 0, 0);
      }
    }
    outcome_end(*o, OutcomeState::Done);
    push_outcome(run, o);
  }
  {
    // None after a stop: the statement was cut short and the server never
    // said how many rows it changed.
    std::optional<uint64_t> affected;
    if (auto last = last_outcome(run);
        last && !(s.stopped && last->current_state() != OutcomeState::Done)) {
      affected = last->affected.load();
    }
    report(s.rows, affected, s.error ? std::optional<std::string>(s.error->text) : std::nullopt);
  }
  if (s.cancel_failed) {
    out.error = DbError::other(std::string(kMssqlConnectionReset));
  } else if (s.error) {
    out.error = *s.error;
  }
  return out;
}

}  // namespace quarn::core::driver
