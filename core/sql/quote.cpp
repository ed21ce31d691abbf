/*
 * Writes names and values as SQL text, and converts between table labels and their schema and
 * name. For a label, schema_end finds the dividing dot, split_schema_name unquotes both sides,
 * table_ref_of_label adds the default schema and quote_table writes the result for a statement.
 * table_ref_label goes the other way and quotes a part wherever reading it back would otherwise go
 * wrong. On MySQL a label is not parsed at all: it is the name.
 */
#include "core/sql/quote.h"

#include "core/text.h"

namespace quarn::core::sql {

namespace {

// Just the closing character needs doubling, since it alone can end the name: with brackets, a]b[
// becomes [a]]b[]. The reserved size covers the outer pair, and doubled characters may grow the
// string beyond it.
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

std::string_view default_schema(Driver dialect) {
  // MySQL would get "public" as well, so the callers here deal with MySQL before they ask.
  return dialect == Driver::SqlServer ? "dbo" : "public";
}

namespace {

char open_quote(Driver dialect) { return dialect == Driver::SqlServer ? '[' : '"'; }
char close_quote(Driver dialect) { return dialect == Driver::SqlServer ? ']' : '"'; }

// The quoted part that starts at `at`: its text unquoted and the index past
// its closing quote; none when it isn't closed.
std::optional<std::pair<std::string, size_t>> read_quoted(Driver dialect, std::string_view s,
                                                          size_t at) {
  const char close = close_quote(dialect);
  std::string out;
  // A doubled closing quote is one character of the name, a single one ends it. For [a]]b].x the
  // text is a]b and the returned index is 6, that of the dot.
  for (size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] != close) {
      out.push_back(s[i]);
    } else if (i + 1 < s.size() && s[i + 1] == close) {
      out.push_back(close);
      ++i;
    } else {
      return std::make_pair(std::move(out), i + 1);
    }
  }
  return std::nullopt;
}

// The second part of a label: quoted when it is one quoted part to the end,
// else as written.
std::string read_name_part(Driver dialect, std::string_view rest) {
  if (!rest.empty() && rest[0] == open_quote(dialect)) {
    auto q = read_quoted(dialect, rest, 0);
    // Text after the closing quote, as in [a]b, means that this isn't one quoted name, and the
    // part is then taken literally, brackets included.
    if (q && q->second == rest.size()) return std::move(q->first);
  }
  return std::string(rest);
}

// Where the schema part of a label ends (the index of its '.'), or npos
// when the label is a name alone.
size_t schema_end(Driver dialect, std::string_view label) {
  if (dialect == Driver::MySQL || label.empty()) return std::string_view::npos;
  if (label[0] == open_quote(dialect)) {
    auto q = read_quoted(dialect, label, 0);
    // The dot must follow the closing quote directly and have something after it. In [a.b].c the
    // quoted part ends at 5, so the dot inside the brackets does not divide the label.
    if (q && q->second + 1 < label.size() && label[q->second] == '.') return q->second;
    return std::string_view::npos;
  }
  const size_t dot = label.find('.');
  // A dot at either end divides nothing, so ".x" and "x." are names alone. "a.b.c" is cut at the
  // first dot, into a and b.c.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= label.size()) {
    return std::string_view::npos;
  }
  return dot;
}

// Tells whether a name can stand unquoted in a label. PostgreSQL folds unquoted names to lower
// case, so an upper-case letter passes on SQL Server alone. Digits and "$" can't come first, and
// bytes from 0x80 up pass, which lets UTF-8 letters through. A dot or a quote character fails, and
// table_ref_label relies on this to keep its parts apart.
bool plain_ident(Driver dialect, std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    bool ok = lower || c == '_' || c >= 0x80;
    if (dialect == Driver::SqlServer) ok = ok || upper;
    if (i > 0)
      ok = ok || digit || c == '$' || (dialect == Driver::SqlServer && (c == '@' || c == '#'));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

SchemaName split_schema_name(Driver dialect, std::string_view name) {
  if (dialect == Driver::MySQL) return SchemaName{std::nullopt, std::string(name)};
  const size_t end = schema_end(dialect, name);
  if (end == std::string_view::npos) return SchemaName{std::nullopt, read_name_part(dialect, name)};
  // read_quoted can't come back empty here: schema_end found this end by reading the same quoted
  // part.
  std::string schema = name[0] == open_quote(dialect) ? read_quoted(dialect, name, 0)->first
                                                      : std::string(name.substr(0, end));
  return SchemaName{std::move(schema), read_name_part(dialect, name.substr(end + 1))};
}

TableRef table_ref_of_label(Driver dialect, std::string_view database, std::string_view label) {
  if (dialect == Driver::MySQL) return TableRef{std::string(database), {}, std::string(label)};
  SchemaName parts = split_schema_name(dialect, label);
  return TableRef{std::string(database),
                  parts.schema ? std::move(*parts.schema) : std::string(default_schema(dialect)),
                  std::move(parts.name)};
}

std::string_view label_name_part(Driver dialect, std::string_view label) {
  const size_t end = schema_end(dialect, label);
  return end == std::string_view::npos ? label : label.substr(end + 1);
}

std::string label_ident(Driver dialect, std::string_view name) {
  // A MySQL label is never read back by parts, so quotes would become part of the name.
  if (dialect == Driver::MySQL || plain_ident(dialect, name)) return std::string(name);
  return quote_ident_dialect(dialect, name);
}

std::string table_ref_label(Driver dialect, const TableRef& table) {
  if (dialect == Driver::MySQL) return table.name;
  // SQL Server reads names as its collation does, by default without case;
  // PostgreSQL's "Public" is another schema than public.
  const bool is_default = dialect == Driver::SqlServer
                              ? ascii_eq_ignore_case(table.schema, default_schema(dialect))
                              : table.schema == default_schema(dialect);
  // The name is quoted even when it stands alone: my.table in the default schema becomes
  // "my.table" in quotes on PostgreSQL, as without them it would be read back as schema my and
  // name table.
  if (table.schema.empty() || is_default) return label_ident(dialect, table.name);
  return label_ident(dialect, table.schema) + "." + label_ident(dialect, table.name);
}

std::string quote_table(Driver dialect, const TableRef& table) {
  switch (dialect) {
    case Driver::MySQL:
      return quote_mysql_qualified(table.database, table.name);
    case Driver::SqlServer: {
      std::string out;
      // Without a database the name has two parts, which SQL Server looks up in the connection's
      // current database.
      if (!table.database.empty()) out = quote_ident_dialect(dialect, table.database) + ".";
      out += quote_ident_dialect(dialect, table.schema.empty() ? "dbo" : table.schema);
      out += ".";
      out += quote_ident_dialect(dialect, table.name);
      return out;
    }
    case Driver::Postgres:
      return quote_ident_dialect(dialect, table.schema.empty() ? "public" : table.schema) + "." +
             quote_ident_dialect(dialect, table.name);
  }
  return quote_ident_dialect(dialect, table.name);
}

std::string quote_object_name(Driver dialect, std::string_view name) {
  SchemaName parts = split_schema_name(dialect, name);
  // No default schema is filled in, unlike in quote_table_ref, so the server resolves a bare name
  // by its own rules.
  if (!parts.schema) return quote_ident_dialect(dialect, parts.name);
  return quote_ident_dialect(dialect, *parts.schema) + "." +
         quote_ident_dialect(dialect, parts.name);
}

std::string quote_table_ref(Driver dialect, std::string_view database, std::string_view table) {
  return quote_table(dialect, table_ref_of_label(dialect, database, table));
}

// The backslash escapes are read as such only while the server's NO_BACKSLASH_ESCAPES mode is off,
// and for that reason a backslash in the value must be doubled. An empty value gives '' and is
// distinct from NULL.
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
  // Without the N prefix SQL Server converts the literal to the database's code page and loses
  // characters that it lacks. The value it's becomes N'it''s'.
  if (dialect == Driver::SqlServer) out.push_back('N');
  out.push_back('\'');
  for (char c : *value) {
    // PostgreSQL text cannot hold NUL; the server would refuse the statement.
    if (c == '\0' && dialect == Driver::Postgres) continue;
    // The quote is the one character doubled here; a backslash is ordinary text in these literals
    // and doubling it would change the value.
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace quarn::core::sql
