// The SQL Server dialect: the type catalogue and type texts, the statement
// pieces (bracket quoting, column bodies, named default constraints,
// MS_Description batches, keys and foreign keys), CREATE TABLE, ALTER from a
// loaded definition to an edited one, and the checks.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ddl/dialect.h"
#include "core/ddl/table_def.h"

namespace quarn::core::ddl {

// The process-wide SQL Server dialect.
const DdlDialect& mssql_dialect();

// The catalogue entry of a type name (ASCII case ignored); null outside it.
const TypeInfo* mssql_type_info(std::string_view name);

std::string mssql_quote_ident(std::string_view name);
std::string mssql_type_sql(const TypeSpec& type);
TypeSpec mssql_parse_type(std::string_view text);

// N'...' with the quotes doubled.
std::string mssql_n_literal(std::string_view text);
// Bracket-quoted names joined by ", ".
std::string mssql_quote_list(std::span<const std::string> names);
// [schema].[table] of a raw name, dbo when it has no schema part.
std::string mssql_quote_qualified(std::string_view raw_name);
// The column text without its default.
std::string mssql_column_body(const ColumnDef& column);
// The text after DEFAULT; none for no default.
std::optional<std::string> mssql_default_sql(const ColumnDef& column);
// The batch that sets (or, for an empty comment, removes) the MS_Description
// of the table or of one of its columns.
std::string mssql_column_comment_sql(std::string_view raw_table,
                                     std::optional<std::string_view> column,
                                     std::string_view comment);
// The same for an index of the table.
std::string mssql_index_comment_sql(std::string_view raw_table, std::string_view index,
                                    std::string_view comment);
// The batch that drops the column's default constraint, whatever its name.
std::string mssql_drop_default_sql(std::string_view raw_table, std::string_view column,
                                   std::string_view table_ref);
// The primary key's constraint name, unquoted: PK_table for PRIMARY or none.
std::string mssql_pk_name(std::string_view index_name, std::string_view raw_table);
std::string mssql_index_parts(std::span<const IndexPart> parts);
std::string mssql_index_sql(const IndexDef& index, std::string_view table_ref,
                            std::string_view raw_table);
std::string mssql_drop_key_sql(const IndexDef& index, std::string_view table_ref,
                               std::string_view raw_table);
std::string mssql_fk_clause(const ForeignKeyDef& fk, std::string_view current_database);

std::string mssql_column_sql(const ColumnDef& column, const ServerFlavor& flavor);
std::string mssql_create_table_sql(const TableDef& table, const ServerFlavor& flavor);
std::vector<std::string> mssql_alter_sql(const TableDef& loaded, const TableDef& edited,
                                         const ServerFlavor& flavor);
std::vector<DdlIssue> mssql_validate(const TableDef& table, const ValidateContext& context);
ColumnDef mssql_new_column(std::string name);
TableDef mssql_new_table(std::string schema, const ServerChoices& choices);

}  // namespace quarn::core::ddl
