/*
 * Runs the blocking steps of opening a connection: connect, list the databases, then load the
 * objects of one of them. The catalog statement and the meaning of its columns come from the
 * dialect, so one row reader serves every driver. Sorting and the choice of the current database
 * are separate pure steps for the caller to apply to the list.
 */
#include "src/shell/connect_tasks.h"

#include <algorithm>

#include "core/dialect.h"
#include "core/driver/driver.h"
#include "core/result.h"

namespace quarn::app {

using core::Driver;
namespace session = core::session;

std::string_view list_databases_sql(Driver driver) {
  return core::dialect(driver).list_databases_sql;
}

namespace {

// A row that is too short and a NULL cell both give an empty string.
std::string cell_text(const std::vector<std::optional<std::string>>& row, size_t i) {
  return i < row.size() && row[i] ? *row[i] : std::string();
}

// Wraps the row in a one-row result to reuse the shared number parsing, hence row index 0.
uint64_t cell_u64(const std::vector<std::optional<std::string>>& row, size_t i) {
  core::TextRows one;
  one.rows.push_back(row);
  return core::text_rows_cell_u64(one, 0, i);
}

}  // namespace

DatabaseInfo database_from_row(Driver driver, const std::vector<std::optional<std::string>>& row) {
  const core::Dialect& dialect = core::dialect(driver);
  const core::DatabaseColumns& at = dialect.database_columns;
  // A negative index marks a column the dialect's statement does not return; it reads as empty
  // text or zero.
  const auto text = [&row](int i) {
    return i < 0 ? std::string() : cell_text(row, static_cast<size_t>(i));
  };
  const auto count = [&row](int i) {
    return i < 0 ? uint64_t{0} : cell_u64(row, static_cast<size_t>(i));
  };
  DatabaseInfo d;
  d.name = cell_text(row, 0);
  d.charset = text(at.charset);
  d.collation = text(at.collation);
  d.tables = count(at.tables);
  d.bytes = count(at.bytes);
  // A database is system by name or by its state column. The != acts as exclusive or: with
  // system_unless false, a state equal to state_value marks it as system; with true, any other
  // state does.
  d.system = dialect.is_system_database(d.name) ||
             (at.state >= 0 && (text(at.state) == at.state_value) != at.system_unless);
  return d;
}

std::vector<DatabaseInfo> list_databases(const session::SessionCore& core) {
  // PostgreSQL reads through the saved database, else "postgres"; the others
  // use no database at all.
  const std::string database = core::dialect(core.driver()).read_database(core.config.database);
  auto rows = core.pool().query_rows(database, list_databases_sql(core.driver()));
  std::vector<DatabaseInfo> out;
  // The error is dropped here, so callers cannot tell a failed listing from a server without
  // databases.
  if (!rows) return out;
  out.reserve(rows->rows.size());
  for (const auto& row : rows->rows) out.push_back(database_from_row(core.driver(), row));
  return out;
}

// Only a non-system entry before a system one counts as ordered, and the stable sort keeps ties in
// place: system a, user b, system c, user d becomes b, d, a, c.
void sort_databases_system_last(std::vector<DatabaseInfo>& databases) {
  std::stable_sort(
      databases.begin(), databases.end(),
      [](const DatabaseInfo& a, const DatabaseInfo& b) { return !a.system && b.system; });
}

std::string choose_current_database(const std::string& configured,
                                    const std::vector<DatabaseInfo>& sorted) {
  // The configured name wins even when the list does not contain it.
  if (!configured.empty()) return configured;
  for (const auto& d : sorted) {
    if (!d.system) return d.name;
  }
  return {};
}

ConnectOutcome open_connection_task(core::ConnectionConfig config, std::string password) {
  auto core = session::connect_and_read_server_info(std::move(config), std::move(password));
  // Only a failed connection fails the task; a failed listing still opens, with no databases.
  if (!core) return core::Failure<core::DbError>{core.error()};
  ConnectOpened opened{*core, list_databases(**core)};
  return opened;
}

// The result is that of the object list alone; a failed warm-up of the cache is ignored.
ObjectsOutcome load_objects_task(const std::string& database, const session::SessionCorePtr& core) {
  auto objects = session::list_schema_objects(*core, database);
  // Warms the column cache that completion and diagrams read later.
  (void)session::load_table_columns_and_keys(*core, database, false);
  return objects;
}

}  // namespace quarn::app
