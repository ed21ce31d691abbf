/*
 * Holds one constant descriptor per server kind and answers questions from its fields, so callers
 * reach a kind's behaviour through dialect(driver) and never build a descriptor themselves. Most
 * methods read only fields such as default_schema or plan_prefix; the few that switch on driver do
 * so because the answer is a name list or a naming rule. Quoting, literals and DDL are passed on
 * to the sql and ddl helpers. The descriptors are immutable and their text views point at string
 * literals, so references and views stay valid for the program's run.
 */
#include "core/dialect.h"

#include <algorithm>
#include <array>

#include "core/ddl/mssql_ddl.h"
#include "core/ddl/postgres_ddl.h"
#include "core/sql/quote.h"

namespace quarn::core {

namespace {

constexpr std::array<std::string_view, 4> kMysqlSystem = {"information_schema",
                                                          "performance_schema", "mysql", "sys"};
constexpr std::array<std::string_view, 4> kMssqlSystem = {"master", "model", "msdb", "tempdb"};

// The indexes in database_columns count the SELECT list from 0, with the name at 0, so reordering
// the query means renumbering them. The LEFT JOIN keeps schemas without tables, and COALESCE turns
// their missing count and size into 0. state stays -1 here, so no cell marks a system database.
const Dialect kMysql{
    .driver = Driver::MySQL,
    .label = "MySQL",
    .brand_rgb = 0x0EA5E9,
    .icon = "icons/cylinder.svg",
    .mark = "My",
    .open_quote = '`',
    .close_quote = '`',
    .default_schema = {},
    .catalog_database = {},
    .pings = true,
    .switches_database = true,
    .counts_tables = true,
    .has_events = true,
    .backs_up = true,
    .kills_query = true,
    .kill_whole_label = "Kill Connection",
    .has_instance = false,
    .tls_switch = true,
    .trust_cert_switch = false,
    .ssl_modes = false,
    .identity_override = false,
    .index_methods = false,
    .ddl_in_transaction = false,
    .has_engines = true,
    .plan_prefix = "EXPLAIN FORMAT=TREE",
    .plan_column = {},
    .counters = {"Queries / s", "Threads connected", "Threads running", "Buffer pool hit", true},
    .processes = {"command", "state", "info"},
    .list_databases_sql =
        "SELECT s.SCHEMA_NAME, s.DEFAULT_CHARACTER_SET_NAME, s.DEFAULT_COLLATION_NAME, "
        "COALESCE(t.n,0), COALESCE(t.bytes,0) FROM information_schema.SCHEMATA s LEFT JOIN "
        "(SELECT TABLE_SCHEMA, COUNT(*) n, SUM(DATA_LENGTH+INDEX_LENGTH) bytes FROM "
        "information_schema.TABLES GROUP BY TABLE_SCHEMA) t ON t.TABLE_SCHEMA = "
        "s.SCHEMA_NAME ORDER BY s.SCHEMA_NAME",
    .database_columns = {.charset = 1, .collation = 2, .tables = 3, .bytes = 4},
};

// File sizes are counted in 8 KB pages. The cast to bigint comes before SUM because 262,144 pages
// * 8192 is 2,147,483,648, one more than an int holds. With system_unless set, a row whose
// state_desc is OFFLINE counts as a system database, and an ONLINE one doesn't.
const Dialect kMssql{
    .driver = Driver::SqlServer,
    .label = "SQL Server",
    .brand_rgb = 0xE11D48,
    .icon = "icons/server.svg",
    .mark = "MS",
    .open_quote = '[',
    .close_quote = ']',
    .default_schema = "dbo",
    .catalog_database = {},
    .pings = false,
    .switches_database = false,
    .counts_tables = false,
    .has_events = false,
    .backs_up = false,
    .kills_query = false,
    .kill_whole_label = "Kill Session",
    .has_instance = true,
    .tls_switch = true,
    .trust_cert_switch = true,
    .ssl_modes = false,
    .identity_override = false,
    .index_methods = false,
    .ddl_in_transaction = true,
    .has_engines = false,
    .plan_prefix = {},
    .plan_column = "StmtText",
    .counters = {"Batches / s", "Sessions connected", "Active requests", "Buffer cache hit", false},
    .processes = {"command", "state", "info"},
    .list_databases_sql =
        "SELECT d.name, COALESCE(CAST(DATABASEPROPERTYEX(d.name, 'Collation') AS "
        "nvarchar(128)), ''), COALESCE((SELECT SUM(CAST(f.size AS bigint)) * 8192 FROM "
        "sys.master_files f WHERE f.database_id = d.database_id), 0), d.state_desc FROM "
        "sys.databases d WHERE HAS_DBACCESS(d.name) = 1 ORDER BY d.name",
    .database_columns =
        {.collation = 1, .bytes = 2, .state = 3, .state_value = "ONLINE", .system_unless = true},
};

// pg_database_size raises an error for a database the login may not connect to, which would fail
// the whole list; the CASE reports 0 for it instead. datistemplate arrives as the text "t" or "f",
// hence state_value.
const Dialect kPostgres{
    .driver = Driver::Postgres,
    .label = "PostgreSQL",
    .brand_rgb = 0x6366F1,
    .icon = "icons/hexagon.svg",
    .mark = "Pg",
    .open_quote = '"',
    .close_quote = '"',
    .default_schema = "public",
    .catalog_database = "postgres",
    .pings = false,
    .switches_database = false,
    .counts_tables = false,
    .has_events = false,
    .backs_up = false,
    .kills_query = true,
    .kill_whole_label = "Kill Connection",
    .has_instance = false,
    .tls_switch = false,
    .trust_cert_switch = false,
    .ssl_modes = true,
    .identity_override = true,
    .index_methods = true,
    .ddl_in_transaction = true,
    .has_engines = false,
    .plan_prefix = "EXPLAIN ",
    .plan_column = "QUERY PLAN",
    .counters = {"Transactions / s", "Sessions connected", "Active requests", "Buffer cache hit",
                 false},
    // pg_stat_activity's own words: what a backend waits on, its state and
    // its query.
    .processes = {"wait", "state", "query"},
    .list_databases_sql =
        "SELECT d.datname, pg_encoding_to_char(d.encoding), d.datcollate, CASE WHEN "
        "has_database_privilege(d.datname, 'CONNECT') THEN pg_database_size(d.datname) ELSE "
        "0 END, d.datistemplate FROM pg_database d WHERE d.datallowconn ORDER BY d.datname",
    .database_columns = {.charset = 1, .collation = 2, .bytes = 3, .state = 4, .state_value = "t"},
};

}  // namespace

std::string Dialect::quote(std::string_view name) const {
  return sql::quote_ident_dialect(driver, name);
}

// With PostgreSQL, "" gives "postgres" and "shop" gives "shop". For the other two the result is
// empty even when a database is configured.
std::string Dialect::read_database(std::string_view configured) const {
  if (catalog_database.empty()) return {};
  return std::string(configured.empty() ? catalog_database : configured);
}

// Names compare exactly, case included. PostgreSQL has no name list, so the answer there is false
// for every name; its templates are told apart by the state cell of the database list.
bool Dialect::is_system_database(std::string_view name) const {
  switch (driver) {
    case Driver::MySQL:
      return std::find(kMysqlSystem.begin(), kMysqlSystem.end(), name) != kMysqlSystem.end();
    case Driver::SqlServer:
      return std::find(kMssqlSystem.begin(), kMssqlSystem.end(), name) != kMssqlSystem.end();
    case Driver::Postgres:
      break;
  }
  return false;
}

bool Dialect::is_default_schema(std::string_view schema) const {
  // Without the has_schemas() test, an empty schema would equal MySQL's empty default_schema and
  // wrongly count as a default one.
  return has_schemas() && schema == default_schema;
}

bool Dialect::is_plan_output(std::string_view statement, std::string_view first_column_name) const {
  // An empty prefix matches every statement, so SQL Server is decided by the column name
  // "StmtText" alone, and MySQL by its prefix alone. The prefix must stand at the very start in
  // the same case: "explain SELECT 1" doesn't match.
  return statement.starts_with(plan_prefix) &&
         (plan_column.empty() || first_column_name == plan_column);
}

std::string Dialect::table_engine_sql(std::string_view database, std::string_view table) const {
  if (!has_engines) return {};
  // Both names are compared with catalog values, so they go in as string literals, not as quoted
  // identifiers.
  return "SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
         sql::sql_literal(driver, database) +
         " AND TABLE_NAME = " + sql::sql_literal(driver, table);
}

std::string Dialect::primary_key_name(const ddl::IndexDef& index, std::string_view table) const {
  switch (driver) {
    case Driver::Postgres:
      return ddl::postgres_pk_constraint_name(index, table);
    case Driver::SqlServer:
      return ddl::mssql_pk_name(index.name, table);
    case Driver::MySQL:
      break;
  }
  // MySQL gives every primary key this fixed name, so index and table play no part.
  return "PRIMARY";
}

// Relies on ddl_dialect returning a non-null pointer for each driver.
const ddl::DdlDialect& Dialect::ddl() const { return *ddl::ddl_dialect(driver); }

const Dialect& dialect(Driver driver) {
  switch (driver) {
    case Driver::SqlServer:
      return kMssql;
    case Driver::Postgres:
      return kPostgres;
    case Driver::MySQL:
      break;
  }
  // MySQL leaves the switch to end here, as would a value outside the enumerators, so the function
  // returns a valid reference in every case.
  return kMysql;
}

}  // namespace quarn::core
