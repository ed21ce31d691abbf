// Identifier quoting and string literals per dialect. Every piece of the
// program that writes SQL for a server goes through these, so that a name or a
// value can never change what the statement does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records/connection.h"
#include "core/table_ref.h"

namespace quarn::core::sql {

// One quoted identifier: `name` (MySQL), [name] (SQL Server), "name"
// (PostgreSQL); the closing quote character inside is doubled, nothing else
// changes.
std::string quote_ident_dialect(Driver dialect, std::string_view name);

// The MySQL row of quote_ident_dialect.
std::string quote_mysql_ident(std::string_view name);

// `schema`.`name`, or `name` alone when the schema is empty.
std::string quote_mysql_qualified(std::string_view schema, std::string_view name);

// The schema and name a table label (table_label) stands for: a part in
// the dialect's quotes is read as quoted, else the label is cut at its first
// '.' with both sides non-empty; no schema when the label has one part
// (SQL Server and PostgreSQL only; on MySQL the label is the name).
struct SchemaName {
  std::optional<std::string> schema;
  std::string name;

  bool operator==(const SchemaName&) const = default;
};
SchemaName split_schema_name(Driver dialect, std::string_view name);

// The table a label of the catalog names, in `database`: the inverse of
// table_label (the default schema spelled out).
TableRef table_ref_of_label(Driver dialect, std::string_view database, std::string_view label);

// The schema a label leaves unnamed: "dbo" on SQL Server, "public" on PostgreSQL.
std::string_view default_schema(Driver dialect);

// The label part of a label: the name as written there, quotes kept.
std::string_view label_name_part(Driver dialect, std::string_view label);

// The name as a person reads it: as it stands when the server would read it
// unquoted as the same name, else in the dialect's quotes.
std::string label_ident(Driver dialect, std::string_view name);

// The label of a table: its name alone on MySQL and in the default schema
// (dbo in any case, exactly public), else schema.name, each part per
// label_ident.
std::string table_ref_label(Driver dialect, const TableRef& table);

// The table as a statement names it: MySQL `db`.`name` (or `name`); SQL
// Server [db].[schema].[name] (dbo when the schema is empty, the database
// left out when empty); PostgreSQL "schema"."name" (public when empty), the
// database not used.
std::string quote_table(Driver dialect, const TableRef& table);

// The name quoted part by part after split_schema_name ([a].[b.c]); on MySQL
// one identifier, dots included.
std::string quote_object_name(Driver dialect, std::string_view name);

// quote_table of table_ref_of_label.
std::string quote_table_ref(Driver dialect, std::string_view database, std::string_view table);

// The MySQL string literal; an absent value gives NULL.
std::string sql_string_literal(std::optional<std::string_view> value);

// The string literal of the dialect (numbers too); an absent value gives
// NULL. PostgreSQL literals rely on standard_conforming_strings.
std::string sql_literal(Driver dialect, std::optional<std::string_view> value);

}  // namespace quarn::core::sql
