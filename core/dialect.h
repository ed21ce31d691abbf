// What a server kind is, in one place: its labels, quoting, defaults, what
// its connections can do and the catalog statements the views read. One
// immutable instance per driver; views and services ask it instead of
// switching on the driver.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/ddl/dialect.h"
#include "core/records/connection.h"

namespace quarn::core {

// Where each field sits in a row of Dialect::list_databases_sql; -1 where
// the server reports none.
struct DatabaseColumns {
  int charset = -1;
  int collation = -1;
  int tables = -1;
  int bytes = -1;
  // A database is a system one when this cell reads `state_value` ("t"),
  // or differs from it when `system_unless` is set.
  int state = -1;
  std::string_view state_value = {};
  bool system_unless = false;
};

// The dashboard's wording of the counters each server reports.
struct CounterWords {
  std::string_view rate;         // "Queries / s"
  std::string_view connections;  // "Threads connected"
  std::string_view running;      // "Threads running"
  std::string_view hit;          // "Buffer pool hit"
  // Network, slow-query and peak-connection counters are read.
  bool full = false;
};

// The process list's headers of the columns that differ per server: the
// fifth (what the session is doing), the seventh and the eighth.
struct ProcessWords {
  std::string_view command;
  std::string_view state;
  std::string_view info;
};

class Dialect {
 public:
  Driver driver;
  std::string_view label;  // "MySQL", "SQL Server", "PostgreSQL"
  uint32_t brand_rgb;      // the colour its connections are drawn in
  std::string_view icon;   // its icon asset
  std::string_view mark;   // the two letters on its connections' tiles
  char open_quote;
  char close_quote;
  // The schema a table label leaves unnamed; empty where a database holds
  // its tables directly (then a label is the table's name alone).
  std::string_view default_schema;
  // The database read through when the connection names none; empty where
  // a connection needs no database to read the catalog.
  std::string_view catalog_database;
  // A connection answers a protocol ping; the others are asked SELECT 1.
  bool pings;
  // A session can change its current database (USE), so a statement re-runs
  // where it was first run; elsewhere it stays in the connection's database.
  bool switches_database;
  // The database list reads each database's table count.
  bool counts_tables;
  // The server keeps scheduled events.
  bool has_events;
  // Backups and restores run through a shell that serves this server.
  bool backs_up;
  // A running statement can be stopped apart from its connection.
  bool kills_query;
  std::string_view kill_whole_label;  // "Kill Connection" / "Kill Session"
  // Connections name an instance besides host and port.
  bool has_instance;
  // The connection form's TLS switches and PostgreSQL's SSL mode.
  bool tls_switch;
  bool trust_cert_switch;
  bool ssl_modes;
  // Writing an identity column's values needs OVERRIDING SYSTEM VALUE.
  bool identity_override;
  // An index is described by its access method, the predicate of a partial
  // index, its distinct keys and whether it is valid, instead of its type,
  // cardinality and visibility.
  bool index_methods;
  // A table change runs in one transaction that a failed statement rolls
  // back; elsewhere each DDL statement commits on its own.
  bool ddl_in_transaction;
  // Tables are kept by storage engines, some of which can't roll back.
  bool has_engines;
  // A result is a plan when its statement starts with `plan_prefix` and its
  // first column is named `plan_column` (either empty: not asked).
  std::string_view plan_prefix;
  std::string_view plan_column;
  CounterWords counters;
  ProcessWords processes;
  std::string_view list_databases_sql;
  DatabaseColumns database_columns;

  // `name` in the server's identifier quotes.
  std::string quote(std::string_view name) const;
  // The database a catalog read goes through for a connection saved with
  // `configured`.
  std::string read_database(std::string_view configured) const;
  // One of the server's own databases by its name alone.
  bool is_system_database(std::string_view name) const;
  // Whether `schema` is the one a label leaves unnamed.
  bool is_default_schema(std::string_view schema) const;
  // Table labels carry a schema part ("schema.name").
  bool has_schemas() const { return !default_schema.empty(); }
  // Whether a result of `statement` whose first column is
  // `first_column_name` is the server's plan text.
  bool is_plan_output(std::string_view statement, std::string_view first_column_name) const;
  // The statement that reads the storage engine of `database`.`table`;
  // empty where tables have no engines.
  std::string table_engine_sql(std::string_view database, std::string_view table) const;
  // The primary key's name as the server has it, or will give it to an
  // unnamed one of `table`.
  std::string primary_key_name(const ddl::IndexDef& index, std::string_view table) const;
  const ddl::DdlDialect& ddl() const;
};

// The dialect of a driver.
const Dialect& dialect(Driver driver);

}  // namespace quarn::core
