// The PostgreSQL dialect: the type catalogue and type texts, the column,
// key, index and comment pieces, CREATE TABLE, ALTER from a loaded
// definition to an edited one, and the checks.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ddl/dialect.h"
#include "core/ddl/table_def.h"

namespace quarn::core::ddl {

// The process-wide PostgreSQL dialect.
const DdlDialect& postgres_dialect();

// The catalogue entry of a type name (ASCII case ignored); null outside it.
const TypeInfo* postgres_type_info(std::string_view name);

std::string postgres_quote_ident(std::string_view name);
std::string postgres_type_sql(const TypeSpec& type);
TypeSpec postgres_parse_type(std::string_view text);
// A default as pg_get_expr prints it: 'abc'::text, 42, NULL::integer, now().
ColumnDefault postgres_default_from_catalog(std::string_view text);

// Double-quoted names joined by ", ".
std::string postgres_quoted_name_list(std::span<const std::string> names);
std::string postgres_fk_clause(const ForeignKeyDef& fk);
// The text after DEFAULT; none for no default.
std::optional<std::string> postgres_default_sql(const ColumnDef& column);
std::string postgres_column_comment_sql(std::string_view table, std::string_view column,
                                        std::string_view comment);
std::string postgres_index_parts(std::span<const IndexPart> parts);
std::string postgres_primary_key_clause(const IndexDef& index);
// CONSTRAINT "name" and the definition as read (CHECK (...)).
std::string postgres_check_clause(const CheckDef& check);
std::string postgres_create_index_sql(const IndexDef& index, std::string_view table);
std::vector<std::string> postgres_drop_index_sql(const IndexDef& index, std::string_view table,
                                                 std::string_view pk_constraint);
// The name the server gives the primary key of a table: the index's own, or
// table_pkey for an unnamed one or one named PRIMARY.
std::string postgres_pk_constraint_name(const IndexDef& index, std::string_view table);

std::string postgres_column_sql(const ColumnDef& column, const ServerFlavor& flavor);
std::string postgres_create_table_sql(const TableDef& table, const ServerFlavor& flavor);
std::vector<std::string> postgres_alter_sql(const TableDef& loaded, const TableDef& edited,
                                            const ServerFlavor& flavor);
std::vector<DdlIssue> postgres_validate(const TableDef& table, const ValidateContext& context);
ColumnDef postgres_new_column(std::string name);
TableDef postgres_new_table(std::string schema, const ServerChoices& choices);

// Whether an expression as the server prints it (pg_get_expr) reads the
// column: a quoted name exactly, a plain word folded to lower case; names of
// functions, cast types, fields and the prefixes of E'' and B'' literals are
// no column.
bool postgres_expression_uses_column(std::string_view expression, std::string_view column);

// Whether the server changes a generated column's expression in place.
bool postgres_can_set_expression(const ServerFlavor& flavor);

// The flavour of a server_version_num text such as 150004 (15.4) or 90624
// (9.6.24); none for a text that is not a number.
std::optional<ServerFlavor> postgres_flavor_from_version_num(std::string_view text);

}  // namespace quarn::core::ddl
