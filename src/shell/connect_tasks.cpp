#include "src/shell/connect_tasks.h"

#include <algorithm>

#include "core/driver/driver.h"
#include "core/result.h"

namespace quarn::app {

using core::Driver;
namespace session = core::session;

std::string_view list_databases_sql(Driver driver) {
  switch (driver) {
    case Driver::SqlServer:
      return "SELECT d.name, COALESCE(CAST(DATABASEPROPERTYEX(d.name, 'Collation') AS "
             "nvarchar(128)), ''), COALESCE((SELECT SUM(CAST(f.size AS bigint)) * 8192 FROM "
             "sys.master_files f WHERE f.database_id = d.database_id), 0), d.state_desc FROM "
             "sys.databases d WHERE HAS_DBACCESS(d.name) = 1 ORDER BY d.name";
    case Driver::MySQL:
      return "SELECT s.SCHEMA_NAME, s.DEFAULT_CHARACTER_SET_NAME, s.DEFAULT_COLLATION_NAME, "
             "COALESCE(t.n,0), COALESCE(t.bytes,0) FROM information_schema.SCHEMATA s LEFT JOIN "
             "(SELECT TABLE_SCHEMA, COUNT(*) n, SUM(DATA_LENGTH+INDEX_LENGTH) bytes FROM "
             "information_schema.TABLES GROUP BY TABLE_SCHEMA) t ON t.TABLE_SCHEMA = "
             "s.SCHEMA_NAME ORDER BY s.SCHEMA_NAME";
    case Driver::Postgres:
      return "SELECT d.datname, pg_encoding_to_char(d.encoding), d.datcollate, CASE WHEN "
             "has_database_privilege(d.datname, 'CONNECT') THEN pg_database_size(d.datname) ELSE "
             "0 END, d.datistemplate FROM pg_database d WHERE d.datallowconn ORDER BY d.datname";
  }
  return {};
}

namespace {

std::string cell_text(const std::vector<std::optional<std::string>>& row, size_t i) {
  return i < row.size() && row[i] ? *row[i] : std::string();
}

uint64_t cell_u64(const std::vector<std::optional<std::string>>& row, size_t i) {
  core::TextRows one;
  one.rows.push_back(row);
  return core::text_rows_cell_u64(one, 0, i);
}

}  // namespace

DatabaseInfo database_from_row(Driver driver, const std::vector<std::optional<std::string>>& row) {
  DatabaseInfo d;
  d.name = cell_text(row, 0);
  switch (driver) {
    case Driver::SqlServer: {
      d.collation = cell_text(row, 1);
      d.bytes = cell_u64(row, 2);
      const bool named =
          d.name == "master" || d.name == "model" || d.name == "msdb" || d.name == "tempdb";
      d.system = named || row.size() < 4 || cell_text(row, 3) != "ONLINE";
      break;
    }
    case Driver::MySQL:
      d.charset = cell_text(row, 1);
      d.collation = cell_text(row, 2);
      d.tables = cell_u64(row, 3);
      d.bytes = cell_u64(row, 4);
      d.system = d.name == "information_schema" || d.name == "performance_schema" ||
                 d.name == "mysql" || d.name == "sys";
      break;
    case Driver::Postgres:
      d.charset = cell_text(row, 1);
      d.collation = cell_text(row, 2);
      d.bytes = cell_u64(row, 3);
      d.system = row.size() > 4 && row[4] && *row[4] == "t";
      break;
  }
  return d;
}

std::vector<DatabaseInfo> list_databases(const session::SessionCore& core) {
  // PostgreSQL reads through the saved database, else "postgres"; the others
  // use no database at all.
  std::string database;
  if (core.driver() == Driver::Postgres) {
    database = core.config.database.empty() ? "postgres" : core.config.database;
  }
  auto rows = core.pool().query_rows(database, list_databases_sql(core.driver()));
  std::vector<DatabaseInfo> out;
  if (!rows) return out;
  out.reserve(rows->rows.size());
  for (const auto& row : rows->rows) out.push_back(database_from_row(core.driver(), row));
  return out;
}

void sort_databases_system_last(std::vector<DatabaseInfo>& databases) {
  std::stable_sort(
      databases.begin(), databases.end(),
      [](const DatabaseInfo& a, const DatabaseInfo& b) { return !a.system && b.system; });
}

std::string choose_current_database(const std::string& configured,
                                    const std::vector<DatabaseInfo>& sorted) {
  if (!configured.empty()) return configured;
  for (const auto& d : sorted) {
    if (!d.system) return d.name;
  }
  return {};
}

ConnectOutcome open_connection_task(core::ConnectionConfig config, std::string password) {
  auto core = session::connect_and_read_server_info(std::move(config), std::move(password));
  if (!core) return core::Failure<core::DbError>{core.error()};
  ConnectOpened opened{*core, list_databases(**core)};
  return opened;
}

ObjectsOutcome load_objects_task(const std::string& database, const session::SessionCorePtr& core) {
  auto objects = session::list_schema_objects(*core, database);
  // Warms the column cache that completion and diagrams read later.
  (void)session::load_table_columns_and_keys(*core, database, false);
  return objects;
}

}  // namespace quarn::app
