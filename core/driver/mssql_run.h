// SQL Server statement runs: result sets streamed into Outcomes in batches,
// stopped with the attention signal.
//
// Blocking: run on the runtime's pool for blocking work, never on a worker.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/driver/driver.h"
#include "core/driver/mssql_connection.h"
#include "core/result.h"
#include "core/sql/classify.h"

namespace quarn::core::driver {

// The rows of the open result set not yet handed to its Outcome: handed over
// when 2048 rows have gathered or 40 ms have passed since the last
// hand-over, checked after each row.
class MssqlPendingBatch {
 public:
  static constexpr size_t kFlushRows = 2048;
  static constexpr std::chrono::milliseconds kFlushInterval{40};
  static constexpr size_t kReserveRows = 1024;

  MssqlPendingBatch(OutcomePtr outcome, std::vector<bool> money, Clock::time_point now);
  CellBatch& cells() { return cells_; }
  const OutcomePtr& outcome() const { return outcome_; }
  const std::vector<bool>& money() const { return money_; }
  bool is_money(size_t column) const { return column < money_.size() && money_[column]; }
  // After a row's cells; true when the batch was handed over.
  bool end_row(Clock::time_point now);
  // Appends the cells to the Outcome now.
  void hand_over(Clock::time_point now);

 private:
  OutcomePtr outcome_;
  std::vector<bool> money_;
  CellBatch cells_;
  Clock::time_point last_flush_;
};

// Appends what is pending and, when its Outcome is still Running, marks it
// Done; leaves no batch behind.
void flush_pending_rows(std::optional<MssqlPendingBatch>& pending);

inline constexpr std::string_view kMssqlConnectionReset =
    "Connection reset after stopping the query";

// Runs one statement text on `client` for `run`: one Outcome per result set
// (or one without columns), rows handed over in batches, the row cap and the
// run's stop honoured (an attention signal cancels the rest, acknowledged
// within 10 s or "Connection reset after stopping the query"), the affected
// count of writes read with SELECT @@ROWCOUNT. The report names `database`
// and always comes back; its error text is the statement's ("Stopped" after
// a stop), which the returned error can differ from. Does not end the run.
StatementRun mssql_run_statement(std::string_view database, MssqlClient& client,
                                 std::string_view sql, sql::StatementCategory category,
                                 RunState& run, const RunOptions& options);

}  // namespace quarn::core::driver
