// The staged row changes of a grid applied in one transaction on a pooled
// connection: all of them, or none.
#include "core/driver/driver.h"
#include "core/session/internal.h"
#include "core/session/session.h"
#include "core/sql/quote.h"

namespace quarn::core::session {

Expected<uint64_t, DbError> apply_changes_in_transaction(
    const SessionCore& core, const TableRef& table, const std::vector<sql::RowChange>& changes) {
  if (core.settings().read_only) {
    return Failure{DbError::read_only("This connection is read-only")};
  }
  // A statement never runs in a database other than the one the rows came
  // from: without a name, the connection's own database, else none at all.
  const std::string db = detail::read_database(core, table.database);
  if (db.empty()) {
    return Failure{DbError::query("No database is chosen for " +
                                  sql::table_ref_label(core.driver(), table) +
                                  ", so the changes were not applied.")};
  }
  TableRef target = table;
  target.database = db;

  auto conn = core.pool().borrow(db);
  if (!conn) return Failure{conn.error()};
  driver::Connection& tx = **conn;
  if (auto begun = tx.begin_transaction(); !begun) return Failure{begun.error()};

  auto log = [&](const std::string& sql, Clock::time_point t0, std::optional<uint64_t> affected,
                 std::optional<std::string> error) {
    detail::record_statement(
        core,
        driver::RunReport{db, sql, Clock::now() - t0, std::nullopt, affected, std::move(error)},
        "grid");
  };
  uint64_t total = 0;
  for (const sql::RowChange& change : changes) {
    const std::string sql = sql::row_change_sql(core.driver(), target, change);
    const Clock::time_point t0 = Clock::now();
    auto step = tx.execute(sql);
    std::optional<std::string> failure;
    if (!step) {
      failure = step.error().text;
    } else if (change.kind != sql::RowChange::Kind::Insert &&
               step->matched.value_or(step->affected) == 0) {
      // The row the edit was made on is not there as it was read: applying
      // the rest would save a partial edit.
      failure = "No row matched: it was changed or removed since it was read.";
    }
    if (failure) {
      tx.rollback();
      log(sql, t0, std::nullopt, failure);
      return Failure{DbError::query(*failure + "\n\nRolled back. Statement:\n" + sql)};
    }
    total += step->affected;
    log(sql, t0, step->affected, std::nullopt);
  }
  // Giving the loan back never parks a connection inside a transaction.
  if (auto committed = tx.commit(); !committed) return Failure{committed.error()};
  return total;
}

}  // namespace quarn::core::session
