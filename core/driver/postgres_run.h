// Statement runs on PostgreSQL: a statement text streamed into the run's
// Outcome values, on a given connection or on a loan from the pool.
#pragma once

#include <string>
#include <string_view>

#include "core/driver/driver.h"
#include "core/result.h"

namespace quarn::core::driver {

class PgConn;
struct PgPool;

// Runs one statement text (possibly several statements) on `conn` for `run`:
// one Outcome per result set, rows handed over in batches while they
// arrive, the row cap and the run's stop honoured. Column types come from
// each result's row description. The report is none when a stop came before
// anything was sent. Blocking; the caller holds the connection for the
// whole call.
StatementRun postgres_run_statement(PgConn& conn, std::string_view sql, RunState& run,
                                    const RunOptions& options);

// The pooled statement task: `sql` on a pooled connection of `database`
// ("postgres" when empty), no row cap; a connection that can't be had gives
// a finished Outcome with the error. `log` gets the report, the loan goes
// back, then the run ends (elapsed_us, done, version). Blocking.
void postgres_pooled_statement_task(PgPool& pool, const std::string& database,
                                    const std::string& sql, RunState& run, const ReportSink& log);

}  // namespace quarn::core::driver
