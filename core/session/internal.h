// What the session's source files share among themselves; not for other
// modules.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ddl/table_def.h"
#include "core/driver/driver.h"
#include "core/history.h"
#include "core/session/ddl_read.h"
#include "core/session/session.h"

namespace quarn::core::session {

// The session's private state, for the session's own files.
struct SessionAccess {
  // Puts a new console connection into the session (the caller holds the
  // console mutex); the database it reported is not used.
  static void install(Session& s, driver::ConnectionPtr conn);
  static void set_database(Session& s, std::string database);
  // The console's own read-only state (the caller holds the console mutex).
  static bool& console_read_only(Session& s) { return s.console_read_only_; }
  static void set_current_run(Session& s, RunStatePtr run);
  // The run executing on the console now (0: none).
  static void set_console_run(Session& s, uint64_t run_id);
  // The console's canceller while `run_id` executes on it; none while
  // another run (or none) holds the console.
  static std::optional<std::shared_ptr<const driver::Canceller>> canceller_of_run(const Session& s,
                                                                                  uint64_t run_id);
  // Files a new session under its core; the sessions still alive.
  static void register_session(const SessionPtr& s);
  static std::vector<SessionPtr> sessions_of(const SessionCore& core);
};

namespace detail {

// Folds catalog rows of (name, column, referenced schema, referenced table,
// referenced column, on update, on delete), one row per column pair in key
// order, into the definition's foreign keys. `fill` sets what a new key takes
// from its first row besides the names and columns: the referenced table and
// the actions, each dialect in its own terms.
void fold_foreign_key_rows(ddl::TableDef& def, const std::vector<CatalogRow>& rows,
                           const std::function<void(ddl::ForeignKeyDef&, const CatalogRow&)>& fill);

// The index named `name` already read into `def` (the last of that name);
// null before its first row.
ddl::IndexDef* read_index_named(ddl::TableDef& def, std::string_view name);
// Puts `part` into `index`: with its included columns when `included`, else
// after its key parts.
void add_index_part(ddl::IndexDef& index, ddl::IndexPart part, bool included);

// The PostgreSQL database of a read: the one asked for, else the
// connection's, else "postgres".
std::string postgres_database(const SessionCore& core, std::string_view database);
// The MySQL and SQL Server database of a side connection: the one asked for,
// else the connection's (possibly empty).
std::string default_database(const SessionCore& core, std::string_view database);
// The database a read of the dialect goes to: one of the two above.
std::string read_database(const SessionCore& core, std::string_view database);

// The first cell of the first row; none when missing or NULL.
std::optional<std::string> first_cell(const TextRows& rows);

// Writes the history entry of one statement: the one place where the
// session's statements reach the query history.
void record_statement(const SessionCore& core, const driver::RunReport& report,
                      std::string_view origin);
// The same, taking the report's texts over; with a batch the entry's line is
// written with the run's others. `secret_possible` false: the statement was
// read with may_hold_secret already and holds no secret.
void record_statement(const SessionCore& core, driver::RunReport&& report, std::string_view origin,
                      HistoryBatch* batch = nullptr, bool secret_possible = true);

// A statement that gave no result set has no row count: the report keeps
// only its affected count (0 is one). Looks at the run's outcomes from
// `first` on, those of the statement.
void keep_rows_of_result_sets(driver::RunReport& report, const RunState& run, size_t first);

std::string create_table_text(Driver dialect, std::string_view table,
                              const std::vector<ColumnInfo>& columns,
                              const std::vector<IndexInfo>& indexes,
                              const std::vector<ForeignKeyInfo>& foreign_keys);

// The catalog readers with the driver's error kept whole; none for a table
// that does not exist.
Expected<std::optional<ddl::TableDef>, DbError> postgres_read_table_db(const SessionCore& core,
                                                                       std::string_view database,
                                                                       std::string_view table);
Expected<std::optional<ddl::TableDef>, DbError> mssql_read_table_db(const SessionCore& core,
                                                                    std::string_view database,
                                                                    std::string_view table);

// The CREATE TABLE text of a SQL Server or PostgreSQL table from its catalog
// read and the dialect's writer.
Expected<std::string, DbError> written_table_definition(const SessionCore& core,
                                                        std::string_view database,
                                                        std::string_view table);

}  // namespace detail

}  // namespace quarn::core::session
