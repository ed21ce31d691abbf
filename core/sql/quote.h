// Identifier quoting and string literals per dialect. Every piece of the
// program that writes SQL for a server goes through these, so that a name or a
// value can never change what the statement does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records/connection.h"

namespace quarn::core::sql {

// One quoted identifier: `name` (MySQL), [name] (SQL Server), "name"
// (PostgreSQL); the closing quote character inside is doubled, nothing else
// changes.
std::string quote_ident_dialect(Driver dialect, std::string_view name);

// The MySQL row of quote_ident_dialect.
std::string quote_mysql_ident(std::string_view name);

// `schema`.`name`, or `name` alone when the schema is empty.
std::string quote_mysql_qualified(std::string_view schema, std::string_view name);

// A name split at its first '.' into schema and rest, when both sides are
// non-empty (SQL Server and PostgreSQL only; MySQL never splits).
struct SchemaName {
  std::optional<std::string> schema;
  std::string name;

  bool operator==(const SchemaName&) const = default;
};
SchemaName split_schema_name(Driver dialect, std::string_view name);

// The name quoted part by part after split_schema_name ([a].[b.c]); on MySQL
// one identifier, dots included.
std::string quote_object_name(Driver dialect, std::string_view name);

// The fully qualified table reference: MySQL `db`.`name` (or `name`); SQL
// Server [db].[schema].[name] with schema dbo by default (database left out
// when empty); PostgreSQL "schema"."name" with schema public by default, the
// database not used.
std::string quote_table_ref(Driver dialect, std::string_view database, std::string_view table);

// The MySQL string literal; an absent value gives NULL.
std::string sql_string_literal(std::optional<std::string_view> value);

// The string literal of the dialect (numbers too); an absent value gives
// NULL. PostgreSQL literals rely on standard_conforming_strings.
std::string sql_literal(Driver dialect, std::optional<std::string_view> value);

}  // namespace quarn::core::sql
