// A file export as one job: the rows a result already holds, or every row of
// its statement run again on a session of its own, written to a file while
// they arrive. The file takes its name only once every row is in it (or
// Stop ended the write); a failure leaves whatever was there before.
//
// Both entry points block their thread (the runtime's blocking pool); the
// dialog follows the shared counters.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/export/writer.h"
#include "core/result.h"
#include "core/session/session.h"

namespace quarn::core::export_ {

// Shared by one job and the dialog that shows it: the writer advances
// `rows_written` and sets `writing` when the first row can go out; the
// dialog sets `stop`.
struct ExportCounters {
  std::atomic<uint64_t> rows_written{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> writing{false};
};
using ExportCountersPtr = std::shared_ptr<ExportCounters>;

// Told by a run when its first result set comes and when it ends (the
// run's waker), so that a writer's waits end then rather than at their next
// look. Shared with the run, which may outlive the job.
class RunSignal {
 public:
  void notify();
  uint64_t moves() const;
  // Waits until the run told something after `seen` (moves() before the
  // look), for at most `timeout`.
  void wait_past(uint64_t seen, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  uint64_t moves_ = 0;
};
using RunSignalPtr = std::shared_ptr<RunSignal>;

// The waker to give the run.
std::function<void()> waker_of(const RunSignalPtr& signal);

// The writer's wait for rows, ended by what the run tells (its first rows,
// the statement held at the stream window, its end) rather than by the
// timeout. What the run told since the last wait ended is not lost: the
// writer looked at the rows after it, and a later word ends the next wait
// at once.
ExportFollowWait follow_wait_of(const RunSignalPtr& signal);

// The row limit typed by the user: commas, underscores and spaces are
// dropped, then an optional "+" and decimal digits that fit 64 bits; none for
// anything else and for 0.
std::optional<uint64_t> parse_row_limit(std::string_view text);

// Whether the result's statement may be run again for an export of every
// row: it is not blank and reads only.
bool can_rerun_statement(std::string_view statement, Driver dialect);

// The statement a re-run executes: without its trailing LIMIT and
// semicolons, with "\nLIMIT n" when a limit is set (SQL Server takes the
// limit as the run's row cap instead).
std::string rerun_statement_text(std::string_view statement, std::optional<uint64_t> limit,
                                 Driver dialect);

// The statement that opens the re-run's read-only transaction.
std::string read_only_begin(Driver dialect);

// Asked once every row is written, before the file takes its name: a
// sentence keeps the old file and fails the export.
using CommitCheck = std::function<std::optional<std::string>()>;

// Writes the export into `path` (through "<path>.partial", renamed at the
// end): the rows written, or the sentence of the failure. `release_written`
// lets go of the rows once written, for a result no one else reads;
// `wait` is the writer's wait for rows of a growing result (export_write).
Expected<uint64_t, std::string> write_export_file(const std::filesystem::path& path,
                                                  Outcome& outcome, const ExportRequest& request,
                                                  ExportCounters& counters,
                                                  bool release_written = false,
                                                  const CommitCheck& before_commit = {},
                                                  const ExportFollowWait& wait = {});

// Every row of `statement` again, on a new session of `source`'s connection
// opened on `database` (none: the connection's), inside a read-only
// transaction, written while it streams. `request.rows` is ignored. A stop,
// a write error or a failure also stops the statement.
Expected<uint64_t, std::string> export_all_rows(const session::SessionCorePtr& source,
                                                std::optional<std::string> database,
                                                std::string_view statement,
                                                std::optional<uint64_t> limit,
                                                const std::filesystem::path& path,
                                                ExportRequest request, ExportCounters& counters);

}  // namespace quarn::core::export_
