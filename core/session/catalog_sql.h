// The SQL texts of the catalog reads and the reading of their rows, per
// dialect: what the session's reads send over a connection. Internal to the
// session (and its tests).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/connection.h"
#include "core/result.h"
#include "core/session/catalog.h"
#include "core/table_ref.h"

namespace quarn::core::session::catalog {

// PostgreSQL's filter of system schemas.
inline constexpr std::string_view kPgSchemaFilter =
    "n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE 'pg\\_toast%' "
    "AND n.nspname NOT LIKE 'pg\\_temp%'";

std::string_view mysql_columns_sql();
// The labels of the database's views and sequences with their TABLE_TYPE.
std::string_view mysql_relation_kinds_sql();
std::string_view mysql_foreign_keys_sql();
std::string mssql_columns_and_keys_sql();
std::string postgres_columns_sql();
std::string postgres_foreign_keys_sql();

// Groups the rows of a column and a foreign-key query into a catalog.
// The kinds are rows of (label, kind) of the MySQL form (TABLE_TYPE); the
// other forms read the kind from a last column of the column rows.
SchemaInfo mysql_schema_info(std::string database, const TextRows& columns,
                             const TextRows& foreign_keys, bool mariadb,
                             const TextRows* kinds = nullptr);
complete::RelationKind mysql_relation_kind(std::string_view table_type);
complete::RelationKind postgres_relation_kind(std::string_view relkind);
SchemaInfo mssql_schema_info(std::string database, const TextRows& columns,
                             const TextRows& foreign_keys);
SchemaInfo postgres_schema_info(std::string database, const TextRows& columns,
                                const TextRows& foreign_keys);
// "CASCADE", "SET NULL", "RESTRICT", "SET DEFAULT", else "NO ACTION".
std::string postgres_action_text(const std::optional<std::string>& code);
// MariaDB writes COLUMN_DEFAULT as SQL: NULL for none, string defaults in
// quotes. The MySQL form: none, and the bare text.
std::optional<std::string> mariadb_column_default(const std::optional<std::string>& cell);

std::string_view mysql_tables_sql();
std::string_view mysql_routines_sql();
std::string_view mysql_triggers_sql();
std::string_view mysql_events_sql();
std::string mssql_objects_sql();
std::string postgres_tables_sql();
std::string postgres_routines_sql();
std::string postgres_triggers_sql();
std::string postgres_schemas_sql();

SchemaObjects mysql_schema_objects(std::string database, const TextRows& tables,
                                   const TextRows& routines, const TextRows& triggers,
                                   const TextRows& events);
SchemaObjects mssql_schema_objects(std::string database, std::span<const TextRows> results);
SchemaObjects postgres_schema_objects(std::string database, const TextRows& tables,
                                      const TextRows& routines, const TextRows& triggers,
                                      const TextRows& schemas);
// "BEFORE"/"INSTEAD OF"/"AFTER" and "INSERT, DELETE, UPDATE, TRUNCATE" of
// pg_trigger.tgtype.
std::string postgres_trigger_timing(uint64_t type);
std::string postgres_trigger_events(uint64_t type);

// The index query of MySQL for the server's flavour: MySQL 8.0.13 and later
// have EXPRESSION and IS_VISIBLE, MariaDB 10.6 and later IGNORED, the rest
// neither.
std::string mysql_indexes_sql(std::string_view server_version);
std::string mssql_indexes_sql(const TableRef& table);
std::string postgres_indexes_sql(const TableRef& table);
std::vector<IndexInfo> mysql_indexes(const TextRows& rows);
std::vector<IndexInfo> mssql_indexes(const TextRows& rows);
std::vector<IndexInfo> postgres_indexes(const TextRows& rows);
// The row key from the indexes and the table's columns (null when unknown).
std::vector<std::string> row_key_columns(const std::vector<IndexInfo>& indexes,
                                         const std::vector<ColumnInfo>* columns);

// [schema].[name] of a label (table_ref_of_label), or of the parts; dbo
// when the schema is empty.
std::string mssql_two_part_name(std::string_view name);
std::string mssql_two_part_name(const TableRef& table);

// The statement of a MySQL definition and the cell that holds the text.
std::string mysql_definition_sql(std::string_view database, std::string_view name, ObjectKind kind);
std::string_view mysql_definition_column(ObjectKind kind);
std::string mssql_definition_sql(const TableRef& name);
std::string postgres_definition_sql(const TableRef& name, ObjectKind kind);

// The statement of a kill; none where the server can't do what is asked.
std::optional<std::string> kill_statement(Driver dialect, uint32_t id, bool whole);

}  // namespace quarn::core::session::catalog
