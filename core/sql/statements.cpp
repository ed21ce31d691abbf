/*
 * Builds SQL text per dialect by joining strings; select_rows_sql and explain_sql put names and
 * statements in as given, without quoting them.
 */
#include "core/sql/statements.h"

#include "core/ddl/table_def.h"
#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::core::sql {

std::string table_label(Driver dialect, std::string_view schema, std::string_view table) {
  return table_ref_label(dialect, TableRef{{}, std::string(schema), std::string(table)});
}

std::string select_rows_sql(Driver dialect, std::string_view columns, std::string_view table,
                            std::string_view extra, uint64_t limit) {
  std::string suffix;
  if (!extra.empty()) {
    suffix.push_back('\n');
    suffix.append(extra);
  }
  const std::string n = std::to_string(limit);
  std::string out;
  // With a limit of 100, SQL Server gets TOP (100) before the columns, while the others get LIMIT
  // 100 on a last line, after extra.
  if (dialect == Driver::SqlServer) {
    out.append("SELECT TOP (").append(n).append(") ").append(columns);
    out.append("\nFROM ").append(table).append(suffix).append(";");
  } else {
    out.append("SELECT ").append(columns);
    out.append("\nFROM ").append(table).append(suffix);
    out.append("\nLIMIT ").append(n).append(";");
  }
  return out;
}

std::vector<std::string> explain_sql(Driver dialect, const ddl::ServerFlavor& flavor,
                                     std::string_view statement) {
  const std::string stmt(statement);
  switch (dialect) {
    case Driver::MySQL:
      // MariaDB and MySQL before 8.0.16 reject FORMAT=TREE.
      if (flavor.kind == ddl::FlavorKind::MySql && ddl::version_at_least(flavor, 8, 0, 16)) {
        return {"EXPLAIN FORMAT=TREE " + stmt, "EXPLAIN " + stmt};
      }
      return {"EXPLAIN " + stmt};
    case Driver::SqlServer:
      // SHOWPLAN_TEXT is a session setting that must stand alone in its batch, hence three
      // entries. While it is on, the server returns the plan instead of running the statement; the
      // last entry lets later statements on the connection run again.
      return {"SET SHOWPLAN_TEXT ON", stmt, "SET SHOWPLAN_TEXT OFF"};
    case Driver::Postgres:
      return {"EXPLAIN " + stmt};
  }
  return {"EXPLAIN " + stmt};
}

}  // namespace quarn::core::sql
