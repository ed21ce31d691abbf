// The MySQL and MariaDB dialect: the type catalogue and type texts, the
// column, key and foreign-key clauses, CREATE TABLE, the smallest ALTER from
// a loaded definition to an edited one, and the checks of what the server
// would refuse.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ddl/dialect.h"
#include "core/ddl/table_def.h"

namespace quarn::core::ddl {

// The process-wide MySQL dialect.
const DdlDialect& mysql_dialect();

// The catalogue entry of a type name (ASCII upper-cased, exact); null for a
// name the catalogue doesn't know.
const TypeInfo* mysql_type_info(std::string_view name);
// The group of a type name; Other outside the catalogue.
TypeGroup mysql_type_group(std::string_view name);
bool mysql_type_supported(const TypeInfo& type, const ServerFlavor& flavor);

std::string mysql_type_sql(const TypeSpec& type);
TypeSpec mysql_parse_type(std::string_view text);
std::string mysql_column_sql(const ColumnDef& column, const ServerFlavor& flavor);
std::string mysql_create_table_sql(const TableDef& table, const ServerFlavor& flavor);
std::vector<std::string> mysql_alter_sql(const TableDef& loaded, const TableDef& edited,
                                         const ServerFlavor& flavor);
ColumnDef mysql_new_column(std::string name);
TableDef mysql_new_table(std::string schema, const ServerChoices& choices);

// The key clause inside CREATE TABLE or after ADD.
std::string mysql_key_clause(const IndexDef& index, const ServerFlavor& flavor);
// The foreign-key clause; the referenced schema is written only when it is
// not the table's own.
std::string mysql_fk_clause(const ForeignKeyDef& fk, std::string_view table_schema);
// Backtick-quoted names joined by ", ".
std::string mysql_quote_list(std::span<const std::string> names);

// "DROP PRIMARY KEY" for the primary key, else "DROP INDEX `name`".
std::string drop_key_clause(const IndexDef& index);

// Whether the server renames indexes and columns in place and changes an
// index's visibility without rebuilding it.
bool mysql_can_rename_index(const ServerFlavor& flavor);
bool mysql_can_rename_column(const ServerFlavor& flavor);
bool mysql_can_alter_index_visibility(const ServerFlavor& flavor);

// The checks of a table against what MySQL and MariaDB accept, errors and
// warnings in the order found; with a loaded definition in the context, also
// the edits the ALTER statements cannot express.
std::vector<DdlIssue> mysql_validate(const TableDef& table, const ValidateContext& context);

// The bytes per character of a character set: the server's list first, else
// the known ones (utf8/utf8mb3 3, ascii/latin1/binary 1), else 4.
uint32_t charset_max_len(const ServerChoices& choices, std::string_view charset);

// True for an engine whose support is YES or DEFAULT.
bool engine_available(const EngineInfo& engine);

// Whether an expression names the column: in backticks anywhere, or as a
// whole word (ASCII case ignored).
bool expression_references(std::string_view expression, std::string_view column);

}  // namespace quarn::core::ddl
