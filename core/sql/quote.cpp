#include "core/sql/quote.h"

namespace quarn::core::sql {

namespace {

std::string wrap_doubling(std::string_view name, char open, char close) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(open);
  for (char c : name) {
    if (c == close) out.push_back(close);
    out.push_back(c);
  }
  out.push_back(close);
  return out;
}

}  // namespace

std::string quote_ident_dialect(Driver dialect, std::string_view name) {
  switch (dialect) {
    case Driver::MySQL:
      return wrap_doubling(name, '`', '`');
    case Driver::SqlServer:
      return wrap_doubling(name, '[', ']');
    case Driver::Postgres:
      return wrap_doubling(name, '"', '"');
  }
  return wrap_doubling(name, '"', '"');
}

std::string quote_mysql_ident(std::string_view name) {
  return quote_ident_dialect(Driver::MySQL, name);
}

std::string quote_mysql_qualified(std::string_view schema, std::string_view name) {
  if (schema.empty()) return quote_mysql_ident(name);
  return quote_mysql_ident(schema) + "." + quote_mysql_ident(name);
}

SchemaName split_schema_name(Driver dialect, std::string_view name) {
  if (dialect != Driver::MySQL) {
    const std::size_t dot = name.find('.');
    if (dot != std::string_view::npos && dot > 0 && dot + 1 < name.size()) {
      return SchemaName{std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
    }
  }
  return SchemaName{std::nullopt, std::string(name)};
}

std::string quote_object_name(Driver dialect, std::string_view name) {
  SchemaName parts = split_schema_name(dialect, name);
  if (!parts.schema) return quote_ident_dialect(dialect, parts.name);
  return quote_ident_dialect(dialect, *parts.schema) + "." +
         quote_ident_dialect(dialect, parts.name);
}

std::string quote_table_ref(Driver dialect, std::string_view database, std::string_view table) {
  switch (dialect) {
    case Driver::MySQL:
      return quote_mysql_qualified(database, table);
    case Driver::SqlServer: {
      SchemaName parts = split_schema_name(dialect, table);
      std::string out;
      if (!database.empty()) out = quote_ident_dialect(dialect, database) + ".";
      out += quote_ident_dialect(dialect, parts.schema.value_or("dbo"));
      out += ".";
      out += quote_ident_dialect(dialect, parts.name);
      return out;
    }
    case Driver::Postgres: {
      SchemaName parts = split_schema_name(dialect, table);
      return quote_ident_dialect(dialect, parts.schema.value_or("public")) + "." +
             quote_ident_dialect(dialect, parts.name);
    }
  }
  return quote_ident_dialect(dialect, table);
}

std::string sql_string_literal(std::optional<std::string_view> value) {
  if (!value) return "NULL";
  std::string out;
  out.reserve(value->size() + 2);
  out.push_back('\'');
  for (char c : *value) {
    switch (c) {
      case '\0':
        out += "\\0";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\x1a':
        out += "\\Z";
        break;
      case '\'':
        out += "''";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string sql_literal(Driver dialect, std::optional<std::string_view> value) {
  if (dialect == Driver::MySQL) return sql_string_literal(value);
  if (!value) return "NULL";
  std::string out;
  out.reserve(value->size() + 3);
  if (dialect == Driver::SqlServer) out.push_back('N');
  out.push_back('\'');
  for (char c : *value) {
    // PostgreSQL text cannot hold NUL; the server would refuse the statement.
    if (c == '\0' && dialect == Driver::Postgres) continue;
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace quarn::core::sql
