#include "core/export/job.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/export/copy_text.h"
#include "core/export/sink.h"
#include "core/export/support.h"
#include "core/sql/classify.h"
#include "core/sql/split.h"

namespace quarn::core::export_ {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);
// The bytes of rows read through COPY handed to the file at a time. With the
// chunks that may wait for the disk, this is what the export holds beyond
// the rows the statement runs ahead: a few of these, each reserved once
// with room for the line that passes the mark (grown by doubling, a
// megabyte's buffer took two).
constexpr size_t kCopyChunkBytes = size_t{256} << 10;
constexpr size_t kCopyChunkRoom = kCopyChunkBytes + (size_t{16} << 10);

// How far the statement may run ahead of a writer that follows it: about a
// megabyte of rows absorbs the writer's pauses, and a slow disk or a busy
// machine no longer piles up the table in memory.
constexpr uint64_t kStreamWindowBytes = uint64_t{1} << 20;

// Lifts the bound however the write ends, so that the statement can always
// run to its end (or to the stop that follows).
class StreamWindow {
 public:
  StreamWindow(Outcome& o, bool on) : o_(on ? &o : nullptr) {
    if (o_ != nullptr) set_outcome_stream_window(*o_, kStreamWindowBytes);
  }
  ~StreamWindow() {
    if (o_ != nullptr) set_outcome_stream_window(*o_, 0);
  }
  StreamWindow(const StreamWindow&) = delete;
  StreamWindow& operator=(const StreamWindow&) = delete;

 private:
  Outcome* o_;
};

// Waits for the end of a run told by `signal`: at most `limit`.
void wait_for_end(const RunState& run, const RunSignal& signal, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const uint64_t seen = signal.moves();
    if (run.is_done() || std::chrono::steady_clock::now() >= until) return;
    signal.wait_past(seen, kPollInterval);
  }
}

// The first error of the run, also of a statement after the one exported
// (the transaction's end): a run that failed is no success.
std::optional<std::string> run_failure(const RunState& run) { return first_outcome_error(run); }

// Hands chunks of bytes to a file on a thread of its own, so that whoever
// reads the rows never waits for the disk. A few chunks wait at most; their
// buffers come back for the next ones.
class ChunkWriter {
 public:
  explicit ChunkWriter(FileSink& sink) : sink_(sink), thread_([this] { loop(); }) {}
  ~ChunkWriter() { (void)finish(); }
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Queues `chunk` and gives back an empty buffer in its place; false once
  // a write failed.
  bool put(std::string& chunk) {
    std::unique_lock lock(m_);
    room_.wait(lock, [&] { return queue_.size() < kQueued || !error_.empty(); });
    if (!error_.empty()) return false;
    queue_.push_back(std::move(chunk));
    chunk.clear();
    if (!spare_.empty()) {
      chunk = std::move(spare_.back());
      spare_.pop_back();
    }
    ready_.notify_one();
    return true;
  }
  // Waits for every chunk to be written: the first failure, empty if none.
  std::string finish() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  static constexpr size_t kQueued = 4;

  void loop() {
    for (;;) {
      std::string chunk;
      {
        std::unique_lock lock(m_);
        ready_.wait(lock, [&] { return !queue_.empty() || done_; });
        if (queue_.empty()) return;
        chunk = std::move(queue_.front());
        queue_.pop_front();
      }
      const Status st = sink_.write(chunk);
      std::lock_guard lock(m_);
      if (!st) {
        error_ = st.error();
        queue_.clear();
        room_.notify_all();
        return;
      }
      chunk.clear();
      spare_.push_back(std::move(chunk));
      room_.notify_one();
    }
  }

  FileSink& sink_;
  std::mutex m_;
  std::condition_variable ready_, room_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  bool done_ = false;
  std::string error_;
  std::thread thread_;
};

// A delimited export of PostgreSQL rows read through COPY: written by the
// run's thread as its lines arrive, read by the job once the run is done.
// The run may outlive the job: it touches only this.
struct CopyExport {
  std::optional<CopyTextWriter> writer;
  std::unique_ptr<FileSink> sink;
  std::unique_ptr<ChunkWriter> chunks;
  std::string pending;  // lines not yet handed to the sink
  std::string error;    // why the rows stopped other than by Stop
  uint64_t rows = 0;
  std::atomic<uint64_t> rows_seen{0};  // for the job's progress
  std::atomic<bool> stop{false};
  std::atomic<bool> accepted{false};
  std::mutex m;            // orders the run's accept and the job's leaving
  bool abandoned = false;  // the job left: rows come the usual way

  // Whether the job may leave without the rows: false when the run has
  // taken the COPY road already.
  bool abandon() {
    std::lock_guard lock(m);
    if (accepted.load(std::memory_order_acquire)) return false;
    abandoned = true;
    return true;
  }
};

// The run's side of a CopyExport: the file opens when the columns are known
// to be written as COPY gives them; otherwise the rows come as usual.
std::shared_ptr<const CopyRows> copy_rows_into(const std::shared_ptr<CopyExport>& copy,
                                               const std::filesystem::path& path,
                                               const ExportRequest& request) {
  auto rows = std::make_shared<CopyRows>();
  rows->accept = [copy, path, request](const std::vector<ResultColumn>& columns) {
    std::lock_guard lock(copy->m);
    if (copy->abandoned) return false;
    copy->writer = CopyTextWriter::make(columns, request);
    if (!copy->writer) return false;
    auto sink = FileSink::open(path);
    // The usual road opens it again and tells why it can't.
    if (!sink) return false;
    copy->sink = std::move(*sink);
    copy->chunks = std::make_unique<ChunkWriter>(*copy->sink);
    copy->pending = copy->writer->opening();
    copy->pending.reserve(kCopyChunkRoom);
    copy->accepted.store(true, std::memory_order_release);
    return true;
  };
  rows->row = [copy](std::string_view line) {
    if (!copy->writer->append_row(line, copy->pending)) {
      copy->error = "The server sent a row of another width than its columns";
      return false;
    }
    ++copy->rows;
    if (copy->pending.size() >= kCopyChunkBytes) {
      if (!copy->chunks->put(copy->pending)) {
        copy->error = copy->chunks->finish();
        return false;
      }
      // A fresh buffer when no written one came back.
      if (copy->pending.capacity() < kCopyChunkBytes) copy->pending.reserve(kCopyChunkRoom);
    }
    copy->rows_seen.store(copy->rows, std::memory_order_relaxed);
    return !copy->stop.load(std::memory_order_acquire);
  };
  return rows;
}

// The rest of a COPY export: the rows written while the run goes, then the
// file put in place unless the run failed (a stop keeps the rows so far).
template <class Finish>
Expected<uint64_t, std::string> write_copied_rows(CopyExport& copy, const RunState& run,
                                                  const RunSignal& signal, ExportCounters& counters,
                                                  Finish& finish) {
  counters.writing.store(true, std::memory_order_release);
  bool stop_sent = false;
  for (;;) {
    const uint64_t seen = signal.moves();
    counters.rows_written.store(copy.rows_seen.load(std::memory_order_relaxed),
                                std::memory_order_relaxed);
    if (run.is_done()) break;
    if (!stop_sent && counters.stop.load(std::memory_order_acquire)) {
      copy.stop.store(true, std::memory_order_release);
      finish(true);
      stop_sent = true;
      continue;
    }
    signal.wait_past(seen, kPollInterval);
  }
  const bool stopped = counters.stop.load(std::memory_order_acquire);
  const auto fail = [&](std::string why) {
    copy.chunks.reset();
    copy.sink.reset();  // the temporary file goes, the old one stays
    if (!stop_sent) finish(false);
    return Failure<std::string>{std::move(why)};
  };
  if (!copy.error.empty()) return fail(copy.error);
  if (!stopped) {
    if (auto why = run_failure(run)) return fail(*why);
  }
  if (!copy.chunks->put(copy.pending)) return fail(copy.chunks->finish());
  if (auto why = copy.chunks->finish(); !why.empty()) return fail(why);
  counters.rows_written.store(copy.rows, std::memory_order_relaxed);
  if (auto st = copy.sink->commit(); !st) return fail(st.error());
  if (!stop_sent) finish(stopped);
  return copy.rows;
}

}  // namespace

void RunSignal::notify() {
  {
    std::lock_guard lock(m_);
    ++moves_;
  }
  cv_.notify_all();
}

uint64_t RunSignal::moves() const {
  std::lock_guard lock(m_);
  return moves_;
}

void RunSignal::wait_past(uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_);
  cv_.wait_for(lock, timeout, [&] { return moves_ != seen; });
}

std::function<void()> waker_of(const RunSignalPtr& signal) {
  return [signal] { signal->notify(); };
}

ExportFollowWait follow_wait_of(const RunSignalPtr& signal) {
  return [signal, seen = signal->moves()](std::chrono::milliseconds longest) mutable {
    signal->wait_past(seen, longest);
    seen = signal->moves();
  };
}

std::optional<uint64_t> parse_row_limit(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (c != ',' && c != '_' && c != ' ') s.push_back(c);
  }
  size_t i = 0;
  if (i < s.size() && s[i] == '+') ++i;
  if (i == s.size()) return std::nullopt;
  uint64_t n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(s[i] - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  if (n == 0) return std::nullopt;
  return n;
}

bool can_rerun_statement(std::string_view statement, Driver dialect) {
  size_t i = 0;
  while (i < statement.size() && (statement[i] == ' ' || statement[i] == '\t' ||
                                  statement[i] == '\n' || statement[i] == '\r')) {
    ++i;
  }
  if (i == statement.size()) return false;
  return sql::classify_statement_risk(statement, dialect).category == sql::StatementCategory::Read;
}

std::string rerun_statement_text(std::string_view statement, std::optional<uint64_t> limit,
                                 Driver dialect) {
  std::string text = strip_trailing_limit(statement);
  if (limit && dialect != Driver::SqlServer) text += "\nLIMIT " + std::to_string(*limit);
  return text;
}

std::string read_only_begin(Driver dialect) {
  switch (dialect) {
    case Driver::MySQL:
      return "START TRANSACTION READ ONLY";
    case Driver::Postgres:
      return "BEGIN READ ONLY";
    case Driver::SqlServer:
      // No read-only transaction there: the transaction is rolled back at
      // the end, so that nothing a statement wrote stays.
      return "BEGIN TRANSACTION";
  }
  return "BEGIN";
}

Expected<uint64_t, std::string> write_export_file(const std::filesystem::path& path,
                                                  Outcome& outcome, const ExportRequest& request,
                                                  ExportCounters& counters, bool release_written,
                                                  const CommitCheck& before_commit,
                                                  const ExportFollowWait& wait) {
  auto sink = FileSink::open(path);
  if (!sink) return Failure<std::string>{sink.error()};
  counters.writing.store(true, std::memory_order_release);
  const bool follow = release_written && !request.rows;
  auto written = [&] {
    const StreamWindow window(outcome, follow);
    const ExportProgress progress = [&](uint64_t rows) {
      counters.rows_written.store(rows, std::memory_order_relaxed);
      if (follow && rows > 0) release_outcome_rows_before(outcome, rows);
      return !counters.stop.load(std::memory_order_acquire);
    };
    return export_write(outcome, request, **sink, progress, wait);
  }();
  if (!written) {
    // A result that failed part way is told by the server's own sentence.
    if (outcome.current_state() == OutcomeState::Failed) {
      if (auto why = outcome_error(outcome)) return Failure<std::string>{*why};
    }
    return Failure<std::string>{written.error().message};
  }
  counters.rows_written.store(*written, std::memory_order_relaxed);
  if (before_commit) {
    if (auto why = before_commit()) return Failure<std::string>{*why};
  }
  if (auto st = (*sink)->commit(); !st) return Failure<std::string>{st.error()};
  return *written;
}

Expected<uint64_t, std::string> export_all_rows(const session::SessionCorePtr& source,
                                                std::optional<std::string> database,
                                                std::string_view statement,
                                                std::optional<uint64_t> limit,
                                                const std::filesystem::path& path,
                                                ExportRequest request, ExportCounters& counters) {
  const Driver dialect = source->driver();
  if (!can_rerun_statement(statement, dialect)) {
    return Failure<std::string>{"Only a statement that reads can be run again for every row"};
  }
  auto opened = session::open_session(source, std::move(database));
  if (!opened) return Failure<std::string>{opened.error().text};
  const session::SessionPtr s = *opened;

  RunOptions options;
  options.confirmed = true;
  options.stop_on_error = true;
  // The SQL formats name the source table and its key in their first lines.
  options.origins_first = true;
  if (limit && dialect == Driver::SqlServer) options.row_cap = limit;
  const std::string rerun = rerun_statement_text(statement, limit, dialect);
  // PostgreSQL writes a delimited file's lines for less than its rows take
  // to read: one statement of the text is read through COPY when its
  // columns allow.
  std::shared_ptr<CopyExport> copy;
  if (dialect == Driver::Postgres &&
      (request.format == ExportFormat::Csv || request.format == ExportFormat::Tsv)) {
    request.rows.reset();
    // One statement and nothing else (no semicolon, no comment after it), so
    // that it can stand inside COPY's parentheses.
    const auto parts = sql::script_statements(rerun, dialect);
    if (parts.size() == 1 && parts[0].sql == rerun) {
      copy = std::make_shared<CopyExport>();
      options.copy_rows = copy_rows_into(copy, path, request);
    }
  }
  const auto signal = std::make_shared<RunSignal>();
  RunStatePtr run =
      session::spawn_session_run(s, {read_only_begin(dialect), rerun}, options, waker_of(signal));

  // Ends the transaction whatever happened; waited for briefly, since the
  // session goes back to the pool afterwards.
  const auto finish = [&](bool stop_statement) {
    // The cancel goes out on a connection of its own: waited for, so that it
    // never outlives the job (nor the process that ends after it).
    if (stop_statement) {
      if (Task<void> cancel = session::stop_session_run(s); cancel.valid()) {
        (void)cancel.wait_for(std::chrono::seconds(10));
      }
    }
    RunOptions end;
    end.confirmed = true;
    const auto ended = std::make_shared<RunSignal>();
    RunStatePtr rollback = session::spawn_session_run(s, {"ROLLBACK"}, end, waker_of(ended));
    wait_for_end(*rollback, *ended, std::chrono::seconds(5));
  };

  OutcomePtr picked;
  for (;;) {
    const uint64_t seen = signal->moves();
    const bool done = run->is_done();
    for (const auto& o : outcomes_snapshot(*run)) {
      if (!o->columns.empty()) picked = o;
    }
    // Looked at after the outcomes: the columns are accepted before their
    // outcome is handed over.
    if (copy && copy->accepted.load(std::memory_order_acquire)) break;
    if (picked || done) break;
    if (counters.stop.load(std::memory_order_acquire)) {
      if (copy && !copy->abandon()) break;
      finish(true);
      return Failure<std::string>{"Stopped before the first row"};
    }
    // Woken by the first result set or the end; the timeout looks at a stop.
    signal->wait_past(seen, kPollInterval);
  }
  if (copy && !copy->abandon()) return write_copied_rows(*copy, *run, *signal, counters, finish);
  if (!picked) {
    finish(false);
    return Failure<std::string>{run_failure(*run).value_or("The query returned no result")};
  }

  request.rows.reset();
  // Before the file takes its name: every row arrived and the run ended
  // without an error; otherwise the old file stays.
  const auto complete = [&]() -> std::optional<std::string> {
    if (counters.stop.load(std::memory_order_acquire)) return std::nullopt;
    wait_for_end(*run, *signal, std::chrono::seconds(5));
    if (auto why = run_failure(*run)) return why;
    if (picked->current_state() == OutcomeState::Stopped) {
      return std::string("The statement was stopped before every row arrived");
    }
    return std::nullopt;
  };
  auto written =
      write_export_file(path, *picked, request, counters, true, complete, follow_wait_of(signal));
  const bool stopped = counters.stop.load(std::memory_order_acquire);
  if (!written) {
    finish(true);
    // The server's sentence of a statement that failed is the one to tell.
    if (auto why = run_failure(*run)) return Failure<std::string>{*why};
    return written;
  }
  finish(stopped);
  return written;
}

}  // namespace quarn::core::export_
