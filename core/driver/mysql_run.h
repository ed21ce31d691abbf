// MySQL statement runs: one statement text streamed into the Outcomes of a
// RunState, on a console connection or on a loan of the pool. Everything
// here blocks its thread: call it on the runtime's blocking pool.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/driver/driver.h"
#include "core/driver/mysql_pool.h"
#include "core/result.h"

namespace quarn::core::driver {

// Runs one statement as text on `conn` (used by this run alone) and appends
// one Outcome per result set to `run`. With a row cap, reading stops at the
// cap and the statement is ended with KILL QUERY over another connection of
// `pool`. A stop of the run that the server does not act on within a moment
// is followed by our own KILL QUERY, and after a few seconds by giving the
// connection up. Returns the statement's error and its report (always one;
// the database it names is the saved connection's). Does not end the run.
StatementRun mysql_run_statement(MysqlPool& pool, RunState& run, const RunOptions& options,
                                 MysqlConn& conn, uint32_t connection_id,
                                 std::string_view statement);

// One statement on a pooled connection switched to `database`, without a
// row cap; a connection that can't be had gives a failed Outcome (and no
// report). `log` gets the report, then the run ends, then the connection
// goes back.
void mysql_pooled_statement_run(MysqlPool& pool, RunState& run, std::string_view statement,
                                std::string_view database, const ReportSink& log);
// The same spawned on the runtime's blocking pool; returns the run at once.
RunStatePtr spawn_mysql_pooled_statement(std::shared_ptr<MysqlPool> pool, std::string statement,
                                         std::string database, ReportSink log);

}  // namespace quarn::core::driver
