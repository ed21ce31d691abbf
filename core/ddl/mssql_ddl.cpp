/*
 * Turns the shared table definition into T-SQL for SQL Server and reads SQL Server type text back
 * into it. Small builders quote names and write types, defaults, keys and descriptions; CREATE
 * TABLE joins them into one script, while MssqlAlter compares a loaded table with its edited form
 * and returns a list of statements whose order matters. Validation refuses edits that the ALTER
 * path has no statement for, so it belongs before the generation of statements. Descriptions are
 * kept as MS_Description extended properties and defaults as constraints, which is why both need
 * statements of their own. MssqlDialect at the end passes the shared interface on to these
 * functions and holds no state.
 */
#include "core/ddl/mssql_ddl.h"

#include <algorithm>
#include <array>

#include "core/ddl/mssql_postgres_check.h"
#include "core/ddl/util.h"
#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::core::ddl {

namespace {

using Args = TypeArgs;
using G = TypeGroup;
using Kind = ColumnDefault::Kind;

constexpr Args none() { return Args{}; }
// `required` is set for VARCHAR, NVARCHAR and VARBINARY: SQL Server reads such a column without a
// length as length 1, which is hardly ever what was meant. CHAR, NCHAR and BINARY have that same 1
// as their default here, so they may go without.
constexpr Args length(bool required, uint32_t max, uint32_t def) {
  Args a{Args::Kind::Length};
  a.required = required;
  a.min = 1;
  a.max = max;
  a.default_length = def;
  return a;
}
// 18 is also the precision mssql_type_sql fills in when a type carries a scale but no precision.
constexpr Args decimal() {
  Args a{Args::Kind::PrecisionScale};
  a.max_precision = 38;
  a.max_scale = 38;
  a.default_precision = 18;
  return a;
}
constexpr Args fsp() { return Args{Args::Kind::FractionalSeconds}; }

// Names are upper case, as mssql_parse_type produces them. The (MAX) forms are entries of their
// own without arguments, so a length never has to stand for MAX. The group is more than a heading:
// it decides whether a default is written as a number and whether a column may carry a collation.
const std::array<TypeInfo, 36> kTypes{{
    {none(), "TINYINT", "1 byte · 0…255", G::Integer},
    {none(), "SMALLINT", "2 bytes · −32,768…32,767", G::Integer},
    {none(), "INT", "4 bytes · −2.1B…2.1B", G::Integer},
    {none(), "BIGINT", "8 bytes · ±9.2×10¹⁸", G::Integer},
    {decimal(), "DECIMAL", "Exact fixed point · precision ≤ 38", G::FixedPoint},
    {decimal(), "NUMERIC", "Same as DECIMAL", G::FixedPoint},
    {none(), "MONEY", "8-byte currency · 4 decimals", G::FixedPoint},
    {none(), "SMALLMONEY", "4-byte currency · 4 decimals", G::FixedPoint},
    {length(false, 53, 53), "FLOAT", "Approximate · FLOAT(24) = 4 bytes, FLOAT(53) = 8 bytes",
     G::FloatingPoint},
    {none(), "REAL", "4-byte approximate", G::FloatingPoint},
    {none(), "BIT", "0 / 1 / NULL", G::Bit},
    {length(false, 8000, 1), "CHAR", "Fixed length, non-Unicode · 1–8,000 bytes", G::String},
    {length(true, 8000, 255), "VARCHAR", "Variable length, non-Unicode · 1–8,000 bytes", G::String},
    {length(false, 4000, 1), "NCHAR", "Fixed length Unicode · 1–4,000 characters", G::String},
    {length(true, 4000, 255), "NVARCHAR", "Variable length Unicode · 1–4,000 characters",
     G::String},
    {none(), "VARCHAR(MAX)", "Non-Unicode text up to 2 GB", G::Text},
    {none(), "NVARCHAR(MAX)", "Unicode text up to 2 GB", G::Text},
    {none(), "TEXT", "Deprecated · use VARCHAR(MAX)", G::Text},
    {none(), "NTEXT", "Deprecated · use NVARCHAR(MAX)", G::Text},
    {length(false, 8000, 1), "BINARY", "Fixed-length bytes · 1–8,000", G::Binary},
    {length(true, 8000, 255), "VARBINARY", "Variable-length bytes · 1–8,000", G::Binary},
    {none(), "VARBINARY(MAX)", "Bytes up to 2 GB", G::Blob},
    {none(), "IMAGE", "Deprecated · use VARBINARY(MAX)", G::Blob},
    {none(), "DATE", "0001-01-01 … 9999-12-31", G::DateTime},
    {fsp(), "TIME", "Time of day · fractional seconds 0–7", G::DateTime},
    {fsp(), "DATETIME2", "Date and time · fractional seconds 0–7 · no time zone", G::DateTime},
    {fsp(), "DATETIMEOFFSET", "Date and time with a UTC offset", G::DateTime},
    {none(), "DATETIME", "Legacy · 1753…9999 · 3.33 ms precision", G::DateTime},
    {none(), "SMALLDATETIME", "Legacy · minute precision", G::DateTime},
    {none(), "UNIQUEIDENTIFIER", "16-byte GUID", G::Other},
    {none(), "XML", "XML document", G::Other},
    {none(), "SQL_VARIANT", "Values of most types", G::Other},
    {none(), "ROWVERSION", "Auto-updated binary row version", G::Other},
    {none(), "HIERARCHYID", "Position in a hierarchy", G::Other},
    {none(), "GEOGRAPHY", "Round-earth spatial data", G::Spatial},
    {none(), "GEOMETRY", "Planar spatial data", G::Spatial},
}};

constexpr std::array<IndexKind, 3> kIndexKinds{IndexKind::Primary, IndexKind::Unique,
                                               IndexKind::Index};
// SQL Server has no RESTRICT; NO ACTION is its way to refuse the change of a referenced row.
constexpr std::array<std::string_view, 4> kFkActions{"NO ACTION", "CASCADE", "SET NULL",
                                                     "SET DEFAULT"};
constexpr std::array<std::string_view, 1> kRowFormats{""};
// The server accepts DECIMAL and NUMERIC as identity types only with scale 0.
constexpr std::array<std::string_view, 6> kIdentityTypes{"TINYINT", "SMALLINT", "INT",
                                                         "BIGINT",  "DECIMAL",  "NUMERIC"};

const StructureRules kRules{"SQL Server", kIdentityTypes, 128, true, true, true};

// Only a to z are changed, whatever the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string qb(std::string_view name) { return mssql_quote_ident(name); }

// A type missing from the catalogue counts as Other: its literal defaults are written as strings
// and its collation is left out.
G group_of(std::string_view type_name) {
  const TypeInfo* info = mssql_type_info(type_name);
  return info ? info->group : G::Other;
}

// The name is passed apart from the definition because the ALTER path has to address the table by
// its old name until the final rename.
std::string table_ref(const TableDef& t, std::string_view name) {
  return sql::quote_table_ref(Driver::SqlServer, t.schema, name);
}

// The schema and table parts of a raw name as literals: N'sales', N'orders'.
std::string levels(std::string_view raw_table) {
  return "@level0type = N'SCHEMA', @level0name = " +
         mssql_n_literal(schema_part(Driver::SqlServer, raw_table, "dbo")) +
         ", @level1type = N'TABLE', @level1name = " +
         mssql_n_literal(table_part(Driver::SqlServer, raw_table));
}

// The MS_Description batch of an object given by its EXISTS minor id and
// its level-2 parameters.
std::string description_sql(std::string_view raw_table, int property_class, std::string minor,
                            std::string level2, std::string_view comment) {
  // The name is quoted first and then made a literal, since OBJECT_ID parses its string as a
  // qualified name. A dot or space inside a name would otherwise be read as a separator or an
  // error.
  const std::string tbl = mssql_n_literal(mssql_quote_qualified(raw_table));
  // The test runs on the server at execution time. Adding a property that exists fails, and so
  // does updating or dropping one that doesn't, so the branch has to be chosen there and not from
  // what was loaded earlier.
  const std::string exists = "EXISTS (SELECT 1 FROM sys.extended_properties WHERE class = " +
                             std::to_string(property_class) +
                             " AND name = N'MS_Description' AND major_id = OBJECT_ID(" + tbl +
                             ") AND minor_id = " + minor + ")";
  const std::string lv = levels(raw_table) + level2;
  // An empty comment removes the property instead of storing an empty text; with no property there
  // the batch does nothing.
  if (comment.empty()) {
    return "IF " + exists + " EXEC sys.sp_dropextendedproperty @name = N'MS_Description', " + lv;
  }
  const std::string val = mssql_n_literal(comment);
  return "IF " + exists +
         " EXEC sys.sp_updateextendedproperty @name = N'MS_Description', @value = " + val + ", " +
         lv + "\nELSE EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = " + val +
         ", " + lv;
}

// Table orders and column status give DF_orders_status. The parts are joined before quoting, so
// the result is one identifier.
std::string default_constraint_name(std::string_view table_part_name, std::string_view column) {
  return qb("DF_" + std::string(table_part_name) + "_" + std::string(column));
}

// The default clause of a column's line in CREATE TABLE or ADD: a named
// constraint, or nothing.
std::string named_default(const ColumnDef& c, std::string_view table_part_name) {
  // A computed column can't have a default. A default of NULL is what a column without a
  // constraint does anyway, so no constraint is written for it. The text compared is the bare NULL
  // of Kind::Null: a literal with the text NULL arrives as N'NULL' and does get its constraint.
  if (c.generated) return {};
  const auto d = mssql_default_sql(c);
  if (!d || *d == "NULL") return {};
  return " CONSTRAINT " + default_constraint_name(table_part_name, c.name) + " DEFAULT " + *d;
}

}  // namespace

// ---------------------------------------------------------------------------
// Types.

const TypeInfo* mssql_type_info(std::string_view name) { return find_type(kTypes, name); }

std::string mssql_quote_ident(std::string_view name) {
  return sql::quote_ident_dialect(Driver::SqlServer, name);
}

// Writes the type from its catalogue entry's argument kind. A name that isn't in the catalogue is
// kept as it stands and takes the default branch, so types unknown here still come out with their
// numbers.
std::string mssql_type_sql(const TypeSpec& type) {
  std::string out = type.name;
  const TypeInfo* info = mssql_type_info(type.name);
  const Args::Kind kind = info ? info->args.kind : Args::Kind::None;
  switch (kind) {
    case Args::Kind::Length:
    case Args::Kind::FractionalSeconds:
      if (type.length) out += "(" + std::to_string(*type.length) + ")";
      return out;
    case Args::Kind::PrecisionScale:
      // A scale can't be written without a precision: DECIMAL with scale 2 and no length becomes
      // DECIMAL(18,2). A length alone gives DECIMAL(10), and neither gives the bare name.
      if (type.scale) {
        out += "(" + std::to_string(type.length.value_or(info->args.default_precision)) + "," +
               std::to_string(*type.scale) + ")";
      } else if (type.length) {
        out += "(" + std::to_string(*type.length) + ")";
      }
      return out;
    default:
      // Catalogue types without arguments normally end here with no length and return the bare
      // name, as VARCHAR(MAX) does. Numbers that are set are written all the same, so they aren't
      // lost silently.
      if (!type.length) return out;
      if (type.scale) {
        return out + "(" + std::to_string(*type.length) + "," + std::to_string(*type.scale) + ")";
      }
      return out + "(" + std::to_string(*type.length) + ")";
  }
}

// Reads type text in any letter case into the form the catalogue and the comparisons use.
// Spellings that mean the same type are brought to one form here, because definition_changed
// compares name, length and scale exactly and would otherwise see an edit where there is none.
TypeSpec mssql_parse_type(std::string_view text) {
  const std::string lowered = ascii_lower(trim_unicode(text));
  std::string_view head = lowered;
  std::string_view args;
  const size_t open = lowered.find('(');
  if (open != std::string::npos) {
    head = trim_unicode(std::string_view(lowered).substr(0, open));
    // Everything after the first bracket is taken as arguments, less the closing brackets at the
    // end. Without a bracket args stays empty, and the type gets no length from it.
    args = std::string_view(lowered).substr(open + 1);
    while (!args.empty() && args.back() == ')') args.remove_suffix(1);
  }
  TypeSpec t;
  t.name = ascii_upper(head);
  // "nvarchar( MAX )" becomes the catalogue name NVARCHAR(MAX) with no length. For other types the
  // word max isn't treated specially and goes on to the number parser.
  if (trim_unicode(args) == "max" &&
      (t.name == "VARCHAR" || t.name == "NVARCHAR" || t.name == "VARBINARY")) {
    t.name += "(MAX)";
    return t;
  }
  const TypeSpec numbers = parse_type_arguments(args);
  // 7 is the server's default for fractional seconds, so DATETIME2(7) and DATETIME2 are the same
  // type and both are kept without a length. DATETIME2(3) keeps its 3.
  if (t.name == "TIME" || t.name == "DATETIME2" || t.name == "DATETIMEOFFSET") {
    if (numbers.length != 7u) {
      t.length = numbers.length;
      t.scale = numbers.scale;
    }
  } else if (t.name == "FLOAT") {
    // FLOAT without an argument is FLOAT(53), so the explicit form is reduced to the bare name
    // too.
    if (numbers.length != 53u) {
      t.length = numbers.length;
      t.scale = numbers.scale;
    }
  } else {
    t.length = numbers.length;
    t.scale = numbers.scale;
  }
  // DECIMAL(10) means DECIMAL(10,0). With the scale filled in, the two spellings compare equal; a
  // bare DECIMAL keeps both numbers unset.
  if ((t.name == "DECIMAL" || t.name == "NUMERIC") && t.length && !t.scale) t.scale = 0;
  return t;
}

// ---------------------------------------------------------------------------
// Pieces.

std::string mssql_n_literal(std::string_view text) {
  // A single quote is doubled so that it can't end the literal: O'Brien becomes N'O''Brien'. The N
  // prefix makes it a Unicode literal; without it, characters outside the database's code page
  // would be lost.
  std::string out = "N'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

std::string mssql_quote_list(std::span<const std::string> names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += qb(n);
  }
  return out;
}

// dbo is handed over as the schema for a raw name that has none, so orders becomes the quoted pair
// dbo and orders. The parts are quoted one by one, which keeps the dot between them a separator.
std::string mssql_quote_qualified(std::string_view raw_name) {
  return qb(schema_part(Driver::SqlServer, raw_name, "dbo")) + "." +
         qb(table_part(Driver::SqlServer, raw_name));
}

// The part of a column's line shared by CREATE TABLE, ADD and ALTER COLUMN. The default is left to
// the callers, because ALTER COLUMN takes none and the other two give it a constraint name.
std::string mssql_column_body(const ColumnDef& c) {
  std::string out = qb(c.name) + " ";
  // A computed column takes its type from its expression, so type, collation, identity and
  // nullability are left out: AS (price * qty) PERSISTED is the whole definition.
  if (c.generated) {
    out += "AS (" + std::string(trim_unicode(c.generated->expression)) + ")";
    if (c.generated->stored) out += " PERSISTED";
    return out;
  }
  out += mssql_type_sql(c.type);
  const G g = group_of(c.type.name);
  // The server refuses COLLATE on types that hold no characters. A collation left over from an
  // earlier type, say after NVARCHAR was changed to INT, is therefore dropped here.
  if (!c.collation.empty() && mssql_type_info(c.type.name) &&
      (g == G::String || g == G::Text || g == G::EnumSet)) {
    out += " COLLATE " + c.collation;
  }
  // This clause is valid for a new column but not in ALTER COLUMN; change_column clears the flag
  // on a copy before it calls this.
  if (c.auto_increment) out += " IDENTITY(1,1)";
  out += c.nullable ? " NULL" : " NOT NULL";
  return out;
}

// No value means no default at all, while the plain text NULL marks an explicit default of NULL.
// Callers test for both, and neither leads to a DEFAULT clause.
std::optional<std::string> mssql_default_sql(const ColumnDef& c) {
  const ColumnDefault& d = c.default_;
  switch (d.kind) {
    case Kind::None:
      return std::nullopt;
    case Kind::Null:
      return "NULL";
    case Kind::Literal: {
      const G g = group_of(c.type.name);
      const bool numeric =
          g == G::Integer || g == G::FixedPoint || g == G::FloatingPoint || g == G::Bit;
      // 42 on an INT column is written bare. Text that isn't a number falls through to a string
      // literal, as does a number on a character column, where 42 becomes N'42'.
      if (numeric && is_numeric_literal(d.text)) return std::string(trim_unicode(d.text));
      // BIT has no boolean keywords in T-SQL, so true and false in any letter case are mapped to 1
      // and 0.
      if (g == G::Bit && ascii_eq_ignore_case(d.text, "true")) return "1";
      if (g == G::Bit && ascii_eq_ignore_case(d.text, "false")) return "0";
      return mssql_n_literal(d.text);
    }
    case Kind::Expression: {
      const std::string_view e = trim_unicode(d.text);
      // Both ends are tested, because a function call ends in a bracket too: GETDATE() becomes
      // (GETDATE()), while (0) stays as it is.
      if (!e.empty() && e.front() == '(' && e.back() == ')') return std::string(e);
      return "(" + std::string(e) + ")";
    }
    case Kind::CurrentTimestamp: {
      const std::string& n = c.type.name;
      // The function is chosen to fit the column's type: DATETIMEOFFSET needs the one that carries
      // the UTC offset, and GETDATE returns a DATETIME. Type names are compared exactly and must
      // be upper case. Other types, DATETIME2 and TIME among them, get SYSDATETIME.
      if (n == "DATE") return "CAST(GETDATE() AS date)";
      if (n == "DATETIME" || n == "SMALLDATETIME") return "GETDATE()";
      if (n == "DATETIMEOFFSET") return "SYSDATETIMEOFFSET()";
      return "SYSDATETIME()";
    }
  }
  return std::nullopt;
}

std::string mssql_column_comment_sql(std::string_view raw_table,
                                     std::optional<std::string_view> column,
                                     std::string_view comment) {
  // Without a column the description belongs to the table itself: property class 1 with minor id 0
  // and no level-2 name.
  if (!column) return description_sql(raw_table, 1, "0", "", comment);
  const std::string tbl = mssql_n_literal(mssql_quote_qualified(raw_table));
  const std::string col = mssql_n_literal(*column);
  // The column id is looked up by name when the batch runs, so the column must already exist under
  // this name. In an ALTER these batches therefore come after the column renames and additions.
  return description_sql(raw_table, 1,
                         "COLUMNPROPERTY(OBJECT_ID(" + tbl + "), " + col + ", 'ColumnId')",
                         ", @level2type = N'COLUMN', @level2name = " + col, comment);
}

std::string mssql_index_comment_sql(std::string_view raw_table, std::string_view index,
                                    std::string_view comment) {
  const std::string tbl = mssql_n_literal(mssql_quote_qualified(raw_table));
  const std::string ix = mssql_n_literal(index);
  // Class 7 is that of index properties, and their minor id is the index_id within the table. It
  // is read from sys.indexes at run time, so the index has to be created or renamed first.
  return description_sql(raw_table, 7,
                         "(SELECT index_id FROM sys.indexes WHERE object_id = OBJECT_ID(" + tbl +
                             ") AND name = " + ix + ")",
                         ", @level2type = N'INDEX', @level2name = " + ix, comment);
}

// The constraint's name may have been made up by the server or by another tool, so it is looked up
// when the batch runs instead of being derived from DF_table_column. Without a constraint the
// batch does nothing. It declares @df, and a variable can be declared only once in a batch, so two
// of these statements can't be sent together in one.
std::string mssql_drop_default_sql(std::string_view raw_table, std::string_view column,
                                   std::string_view table_ref_text) {
  const std::string tbl = mssql_n_literal(mssql_quote_qualified(raw_table));
  const std::string col = mssql_n_literal(column);
  std::string ref;
  // The reference lands inside the string given to EXEC, so its quotes are doubled once more. The
  // constraint name is joined in at run time and gets its quoting from QUOTENAME.
  for (char c : table_ref_text) {
    if (c == '\'') ref.push_back('\'');
    ref.push_back(c);
  }
  return "DECLARE @df sysname = (SELECT d.name FROM sys.default_constraints d WHERE "
         "d.parent_object_id = OBJECT_ID(" +
         tbl + ") AND d.parent_column_id = COLUMNPROPERTY(OBJECT_ID(" + tbl + "), " + col +
         ", 'ColumnId'))\nIF @df IS NOT NULL EXEC(N'ALTER TABLE " + ref +
         " DROP CONSTRAINT ' + QUOTENAME(@df))";
}

// An empty name and PRIMARY in any letter case are placeholders, not constraint names. For table
// orders both become PK_orders; a real name is kept. CREATE, DROP, rename and description take the
// name from here, so they agree on it.
std::string mssql_pk_name(std::string_view index_name, std::string_view raw_table) {
  if (!index_name.empty() && !ascii_eq_ignore_case(index_name, "primary")) {
    return std::string(index_name);
  }
  return "PK_" + std::string(table_part(Driver::SqlServer, raw_table));
}

std::string mssql_index_parts(std::span<const IndexPart> parts) {
  std::string out;
  for (const IndexPart& p : parts) {
    if (!out.empty()) out += ", ";
    // The same rule as index_part_is_plain: an expression of nothing but white space counts as
    // none, and the column is indexed. An expression is written as it stands, without quoting.
    const std::string_view e = trim_unicode(p.expression);
    out += e.empty() ? qb(p.column) : std::string(e);
    if (p.descending) out += " DESC";
  }
  return out;
}

// `ref` is the quoted reference put into the statement; `raw_table` serves only to derive the name
// of a primary key that has none.
std::string mssql_index_sql(const IndexDef& index, std::string_view ref,
                            std::string_view raw_table) {
  // The method carries its own trailing space, so an empty one leaves no gap: nonclustered gives
  // CREATE UNIQUE NONCLUSTERED INDEX, an empty one CREATE UNIQUE INDEX.
  const std::string method = index.using_.empty() ? "" : ascii_upper(index.using_) + " ";
  const std::string keys = mssql_index_parts(index.parts);
  // A primary key is a constraint and not an index statement. It returns before INCLUDE and WHERE,
  // which a key constraint can't have.
  if (index.kind == IndexKind::Primary) {
    return "ALTER TABLE " + std::string(ref) + " ADD CONSTRAINT " +
           qb(mssql_pk_name(index.name, raw_table)) + " PRIMARY KEY " + method + "(" + keys + ")";
  }
  std::string out = std::string(index.kind == IndexKind::Unique ? "CREATE UNIQUE " : "CREATE ") +
                    method + "INDEX " + qb(index.name) + " ON " + std::string(ref) + " (" + keys +
                    ")";
  if (!index.include.empty()) out += " INCLUDE (" + mssql_quote_list(index.include) + ")";
  // A filtered index keeps its filter, or it would cover every row.
  if (const std::string_view where = trim_unicode(index.where); !where.empty()) {
    out += " WHERE " + std::string(where);
  }
  return out;
}

std::string mssql_drop_key_sql(const IndexDef& index, std::string_view ref,
                               std::string_view raw_table) {
  const std::string r(ref);
  if (index.kind == IndexKind::Primary) {
    return "ALTER TABLE " + r + " DROP CONSTRAINT " + qb(mssql_pk_name(index.name, raw_table));
  }
  const std::string ix = qb(index.name);
  // A unique key may be a constraint or a plain unique index, and the definition doesn't tell
  // which. The server refuses DROP INDEX for the index behind a constraint, so the statement asks
  // sys.key_constraints at run time and takes the matching form.
  return "IF EXISTS (SELECT 1 FROM sys.key_constraints WHERE name = " +
         mssql_n_literal(index.name) + " AND parent_object_id = OBJECT_ID(" +
         mssql_n_literal(mssql_quote_qualified(raw_table)) + "))\n  ALTER TABLE " + r +
         " DROP CONSTRAINT " + ix + "\nELSE\n  DROP INDEX " + ix + " ON " + r;
}

std::string mssql_fk_clause(const ForeignKeyDef& fk, std::string_view current_database) {
  std::string out;
  // Without a name the whole CONSTRAINT part is left out and the server names the key itself.
  if (!fk.name.empty()) out = "CONSTRAINT " + qb(fk.name) + " ";
  // The callers pass the table's own `schema` field as the current database. A ref_schema that is
  // empty or equal to it, ignoring ASCII case, gives a two-part name with dbo as the fallback
  // schema; a different one is written into the reference.
  const std::string ref =
      !fk.ref_schema.empty() && !ascii_eq_ignore_case(fk.ref_schema, current_database)
          ? sql::quote_table_ref(Driver::SqlServer, fk.ref_schema, fk.ref_table)
          : mssql_quote_qualified(fk.ref_table);
  out += "FOREIGN KEY (" + mssql_quote_list(fk.columns) + ") REFERENCES " + ref + " (" +
         mssql_quote_list(fk.ref_columns) + ")";
  return out + " ON DELETE " + mssql_fk_action_keyword(fk.on_delete) + " ON UPDATE " +
         mssql_fk_action_keyword(fk.on_update);
}

// ---------------------------------------------------------------------------
// Column and CREATE TABLE.

std::string mssql_column_sql(const ColumnDef& c, const ServerFlavor&) {
  // One column on its own, with its default inline and unnamed. CREATE TABLE and ALTER don't use
  // this form: they need the table's name for the constraint name, which isn't known here.
  std::string out = mssql_column_body(c);
  if (!c.generated) {
    const auto d = mssql_default_sql(c);
    if (d && *d != "NULL") out += " DEFAULT " + *d;
  }
  return out;
}

// Builds one script joined by semicolons: first the table with its columns, primary key and
// foreign keys, then the other indexes, then the descriptions. The descriptions look up their
// objects by name, so they can't come earlier.
std::string mssql_create_table_sql(const TableDef& table, const ServerFlavor&) {
  const std::string ref = table_ref(table, table.name);
  const std::string part = table_part(Driver::SqlServer, table.name);
  std::vector<std::string> lines;
  for (const ColumnDef& c : table.columns) {
    lines.push_back(mssql_column_body(c) + named_default(c, part));
  }
  // A table can have one primary key, so the first one found is written into the table. A further
  // one gets no statement, neither here nor in the index loop below.
  const IndexDef* pk = nullptr;
  for (const IndexDef& ix : table.indexes) {
    if (ix.kind == IndexKind::Primary) {
      pk = &ix;
      break;
    }
  }
  if (pk) {
    lines.push_back("CONSTRAINT " + qb(mssql_pk_name(pk->name, table.name)) + " PRIMARY KEY (" +
                    mssql_index_parts(pk->parts) + ")");
  }
  for (const ForeignKeyDef& fk : table.foreign_keys) {
    lines.push_back(mssql_fk_clause(fk, table.schema));
  }
  std::string out = "CREATE TABLE " + ref + " (\n  ";
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? ",\n  " : "") + lines[i];
  out += "\n)";
  for (const IndexDef& ix : table.indexes) {
    if (ix.kind != IndexKind::Primary) out += ";\n" + mssql_index_sql(ix, ref, table.name);
  }
  // Index descriptions have a batch of their own; without it they'd be lost.
  for (const IndexDef& ix : table.indexes) {
    // The pointer comparison skips a primary key that wasn't created above, as its description
    // would have no index to attach to.
    if (ix.comment.empty() || (ix.kind == IndexKind::Primary && &ix != pk)) continue;
    const std::string name =
        ix.kind == IndexKind::Primary ? mssql_pk_name(ix.name, table.name) : ix.name;
    out += ";\n" + mssql_index_comment_sql(table.name, name, ix.comment);
  }
  if (!table.comment.empty()) {
    out += ";\n" + mssql_column_comment_sql(table.name, std::nullopt, table.comment);
  }
  for (const ColumnDef& c : table.columns) {
    if (!c.comment.empty()) out += ";\n" + mssql_column_comment_sql(table.name, c.name, c.comment);
  }
  return out;
}

// ---------------------------------------------------------------------------
// ALTER.

namespace {

// Compares just what ALTER COLUMN can rewrite: type, nullability and collation. Names, defaults,
// identity, computed expressions and comments have checks of their own, so a pure rename or a new
// comment doesn't cause a column to be altered.
bool definition_changed(const ColumnDef& a, const ColumnDef& b) {
  return a.type.unsigned_ != b.type.unsigned_ || a.type.zerofill != b.type.zerofill ||
         a.type.name != b.type.name || a.type.length != b.type.length ||
         a.type.scale != b.type.scale || a.type.values != b.type.values ||
         a.nullable != b.nullable || !ascii_eq_ignore_case(a.collation, b.collation);
}

// The expression texts are compared exactly, so a change in spacing alone counts as a difference.
// Two ordinary columns never differ here.
bool computed_differs(const ColumnDef& a, const ColumnDef& b) {
  if (a.generated.has_value() != b.generated.has_value()) return true;
  return a.generated && (a.generated->stored != b.generated->stored ||
                         a.generated->expression != b.generated->expression);
}

// A nullable column without a default behaves like one with DEFAULT NULL, so both are read as the
// latter. Switching between the two then yields no statement. Identity and computed columns keep
// what they have, since they can't take a default.
ColumnDefault effective_default(const ColumnDef& c) {
  if (c.default_.kind == Kind::None && c.nullable && !c.auto_increment && !c.generated) {
    return ColumnDefault::null();
  }
  return c.default_;
}

bool same_default(const ColumnDefault& a, const ColumnDefault& b) {
  if (a.kind != b.kind) return false;
  // The text carries meaning for Literal and Expression only; for the other kinds any text left in
  // it is ignored.
  return (a.kind != Kind::Literal && a.kind != Kind::Expression) || a.text == b.text;
}

// Matches by the name on the server and not by the current name, so a renamed column still finds
// its old definition. Null means the column is new, and the callers then add it. The pointer
// refers into `loaded` and is valid as long as that is.
const ColumnDef* loaded_column(const TableDef& loaded, const ColumnDef& edited) {
  if (!edited.loaded_name) return nullptr;
  for (const ColumnDef& c : loaded.columns) {
    if (c.name == *edited.loaded_name) return &c;
  }
  return nullptr;
}

// One ALTER of a loaded table into its edited form, written step by step in
// the order the server takes the statements.
class MssqlAlter {
 public:
  // Decides in advance what survives. Both tables are kept by reference and must outlive the
  // object.
  MssqlAlter(const TableDef& loaded, const TableDef& edited)
      : loaded_(loaded),
        edited_(edited),
        old_name_(loaded.loaded_name.value_or(loaded.name)),
        ref_(table_ref(loaded, old_name_)),
        part_(table_part(Driver::SqlServer, old_name_)),
        object_(mssql_quote_qualified(old_name_)),
        renames_(column_rename_map(loaded.columns, edited.columns)) {
    for (const ColumnDef& e : edited.columns) {
      const ColumnDef* l = loaded_column(loaded, e);
      // Stored under the edited name, since the index and key checks follow the rename before they
      // look here. Columns in dropped_ are stored under their loaded name, because they have no
      // other.
      if (l && definition_changed(*l, e)) changed_.insert(e.name);
    }
    // The server refuses to drop a column an index or key uses: those go
    // first, and come back when they continue over a new column of that name.
    for (const ColumnDef& l : loaded.columns) {
      if (!renames_.contains(l.name)) dropped_.insert(l.name);
    }
    pair_elements();
  }

  // Foreign keys go before the indexes because a key can depend on a unique index, and both go
  // before the columns they hold on to. Creation runs the other way: columns, indexes, foreign
  // keys. The result is moved out of the object, so this can be called once.
  std::vector<std::string> statements() {
    drop_foreign_keys();
    drop_indexes();
    // 3. Columns that go.
    for (const ColumnDef& l : loaded_.columns) {
      if (renames_.contains(l.name)) continue;
      // A column with a default constraint bound to it can't be dropped, so the constraint goes
      // first.
      if (l.default_.kind != Kind::None) {
        out_.push_back(mssql_drop_default_sql(old_name_, l.name, ref_));
      }
      out_.push_back("ALTER TABLE " + ref_ + " DROP COLUMN " + qb(l.name));
    }
    // Renames follow the drops so that a column can take the name of one that has just gone. They
    // come before the changes, which address columns by their new names.
    rename_columns();
    change_columns();
    write_indexes();
    // 8. Foreign-key additions.
    for (const ForeignKeyDef* e : fk_adds_) {
      out_.push_back("ALTER TABLE " + ref_ + " ADD " + mssql_fk_clause(*e, loaded_.schema));
    }
    // 9. Descriptions.
    for (std::string& s : descriptions_) out_.push_back(std::move(s));
    if (loaded_.comment != edited_.comment) {
      out_.push_back(mssql_column_comment_sql(old_name_, std::nullopt, edited_.comment));
    }
    // 10. Table rename, last.
    const std::string new_part = table_part(Driver::SqlServer, edited_.name);
    // Only the table part is compared, as sp_rename can't move a table to another schema;
    // mssql_validate refuses that edit. The new name is passed unquoted, because sp_rename would
    // make brackets part of the name. Being last, this step lets the statements before it use the
    // old name.
    if (new_part != part_) {
      out_.push_back("EXEC sp_rename " + mssql_n_literal(object_) + ", " +
                     mssql_n_literal(new_part));
    }
    // out_ is a member, so without the move the whole list would be copied.
    return std::move(out_);
  }

 private:
  // Takes loaded names, without following renames: a dropped column has no new name.
  bool uses_dropped(std::span<const std::string> columns) const {
    return std::any_of(columns.begin(), columns.end(),
                       [&](const std::string& c) { return dropped_.contains(c); });
  }

  // Pairing: a loaded index or key continues in the first edited one that
  // names it.
  void pair_elements() {
    // Partners are kept per loaded element and the taken flags per edited one. What has no partner
    // is dropped, and what isn't taken is created. If two edited indexes both carry the loaded
    // name ix_a, the first continues it and the second is created as new.
    index_partner_.assign(loaded_.indexes.size(), nullptr);
    index_taken_.assign(edited_.indexes.size(), false);
    for (size_t i = 0; i < loaded_.indexes.size(); ++i) {
      for (size_t j = 0; j < edited_.indexes.size(); ++j) {
        const IndexDef& e = edited_.indexes[j];
        // Index names match ignoring ASCII case, while the foreign-key names below must match
        // exactly.
        if (!index_taken_[j] && e.loaded_name &&
            ascii_eq_ignore_case(*e.loaded_name, loaded_.indexes[i].name)) {
          index_partner_[i] = &e;
          index_taken_[j] = true;
          break;
        }
      }
    }
    fk_partner_.assign(loaded_.foreign_keys.size(), nullptr);
    fk_taken_.assign(edited_.foreign_keys.size(), false);
    for (size_t i = 0; i < loaded_.foreign_keys.size(); ++i) {
      for (size_t j = 0; j < edited_.foreign_keys.size(); ++j) {
        const ForeignKeyDef& e = edited_.foreign_keys[j];
        if (!fk_taken_[j] && e.loaded_name && *e.loaded_name == loaded_.foreign_keys[i].name) {
          fk_partner_[i] = &e;
          fk_taken_[j] = true;
          break;
        }
      }
    }
  }

  // 1. Foreign keys.
  void drop_foreign_keys() {
    for (size_t i = 0; i < loaded_.foreign_keys.size(); ++i) {
      const ForeignKeyDef& l = loaded_.foreign_keys[i];
      const ForeignKeyDef* e = fk_partner_[i];
      // An unchanged definition isn't enough to keep a key. If column a is dropped and a new
      // column a is added, the key reads the same but hangs on the old column, so it must be
      // dropped and written again. The same goes for a column whose type is about to change.
      if (e && fk_unchanged(l, *e, renames_, true) &&
          !uses_changed_column(changed_, renames_, l.columns) && !uses_dropped(l.columns)) {
        continue;
      }
      out_.push_back("ALTER TABLE " + ref_ + " DROP CONSTRAINT " + qb(l.name));
      // A key with a partner is dropped now and added again at the end. One without a partner has
      // been deleted in the editor and just goes.
      if (e) fk_adds_.push_back(e);
    }
    for (size_t j = 0; j < edited_.foreign_keys.size(); ++j) {
      if (!fk_taken_[j]) fk_adds_.push_back(&edited_.foreign_keys[j]);
    }
  }

  // 2. Indexes.
  void drop_indexes() {
    for (size_t i = 0; i < loaded_.indexes.size(); ++i) {
      const IndexDef& l = loaded_.indexes[i];
      const IndexDef* e = index_partner_[i];
      // No edited index continues this one, so it is dropped for good.
      if (!e) {
        out_.push_back(mssql_drop_key_sql(l, ref_, old_name_));
        continue;
      }
      const std::vector<std::string> plain = index_plain_columns(l);
      // An included column holds the index to the column as a key one does.
      if (index_unchanged(l, *e, renames_) && !uses_changed_column(changed_, renames_, plain) &&
          !uses_changed_column(changed_, renames_, l.include) && !uses_dropped(plain) &&
          !uses_dropped(l.include)) {
        keep_index(l, *e);
        continue;
      }
      // The definition of an index isn't altered in place: any difference in it means a drop here
      // and a creation once the columns are in their final form.
      out_.push_back(mssql_drop_key_sql(l, ref_, old_name_));
      index_creates_.push_back(e);
    }
    for (size_t j = 0; j < edited_.indexes.size(); ++j) {
      if (!index_taken_[j]) index_creates_.push_back(&edited_.indexes[j]);
    }
    // Dropping an index takes its description with it, so a recreated one needs its comment
    // written again even when the text didn't change. Kept indexes are entered by keep_index
    // instead, so no index is listed twice.
    for (const IndexDef* e : index_creates_) {
      if (!e->comment.empty()) index_comments_.push_back(e);
    }
  }

  // An index that goes on: renamed, or described anew, where it changed.
  void keep_index(const IndexDef& l, const IndexDef& e) {
    if (l.kind == IndexKind::Primary) {
      // A key constraint is renamed as an object of the schema.
      const std::string from = mssql_pk_name(l.name, old_name_);
      const std::string to = mssql_pk_name(e.name, old_name_);
      // The derived names are compared, not the stored ones: on table orders an empty name and
      // PRIMARY both mean PK_orders and cause no rename.
      if (from != to) {
        out_.push_back(
            "EXEC sp_rename " +
            mssql_n_literal(qb(schema_part(Driver::SqlServer, old_name_, "dbo")) + "." + qb(from)) +
            ", " + mssql_n_literal(to) + ", N'OBJECT'");
      }
    } else if (l.name != e.name) {
      // Held back until the columns are done; write_indexes turns these pairs into statements.
      index_renames_.emplace_back(l.name, e.name);
    }
    // A comment that was emptied is listed as well, and description_sql then drops the property.
    if (l.comment != e.comment) index_comments_.push_back(&e);
  }

  // 4. Column renames.
  void rename_columns() {
    for (const ColumnDef& e : edited_.columns) {
      const ColumnDef* l = loaded_column(loaded_, e);
      if (l && l->name != e.name) {
        // The old name is a qualified and quoted path of schema, table and column; the new one is
        // the bare name, since sp_rename takes it literally.
        out_.push_back("EXEC sp_rename " + mssql_n_literal(object_ + "." + qb(l->name)) + ", " +
                       mssql_n_literal(e.name) + ", N'COLUMN'");
      }
    }
  }

  // 5. Columns added or changed.
  void change_columns() {
    for (const ColumnDef& e : edited_.columns) {
      const ColumnDef* l = loaded_column(loaded_, e);
      if (!l) {
        // The default is part of the ADD statement itself. A NOT NULL column added to a table with
        // rows needs it at that moment to fill them.
        out_.push_back("ALTER TABLE " + ref_ + " ADD " + mssql_column_body(e) +
                       named_default(e, part_));
        if (!e.comment.empty())
          descriptions_.push_back(mssql_column_comment_sql(old_name_, e.name, e.comment));
        continue;
      }
      change_column(*l, e);
      if (l->comment != e.comment) {
        descriptions_.push_back(mssql_column_comment_sql(old_name_, e.name, e.comment));
      }
    }
  }

  // Works on a column that already has its new name. Its statements come in a fixed order: drop
  // the default, alter the column, add the default back.
  void change_column(const ColumnDef& l, const ColumnDef& e) {
    // A computed column can't be rewritten with ALTER COLUMN, so it is passed over here;
    // mssql_validate reports such edits.
    const bool alter = (definition_changed(l, e) || computed_differs(l, e)) && !e.generated;
    const bool default_changed = !same_default(effective_default(l), effective_default(e));
    // The server refuses ALTER COLUMN while a default constraint is bound
    // to the column: it is dropped first and written again after.
    const bool bound = l.default_.kind != Kind::None;
    if (bound && (default_changed || alter)) {
      out_.push_back(mssql_drop_default_sql(old_name_, e.name, ref_));
    }
    if (alter) {
      // ALTER COLUMN takes no IDENTITY clause. The flag is cleared on a copy only, and the column
      // keeps the identity it has on the server.
      ColumnDef body = e;
      body.auto_increment = false;
      out_.push_back("ALTER TABLE " + ref_ + " ALTER COLUMN " + mssql_column_body(body));
    }
    // An unchanged default comes back too when it was dropped for the alteration. Turning qty from
    // INT DEFAULT 0 into BIGINT gives the drop, ALTER COLUMN, and then DF_orders_qty with DEFAULT
    // 0. Making a nullable column without a default NOT NULL counts as a changed default, but
    // there is no value to write and nothing is added.
    if (default_changed || (bound && alter)) {
      const auto d = e.generated ? std::nullopt : mssql_default_sql(e);
      if (d && *d != "NULL") {
        out_.push_back("ALTER TABLE " + ref_ + " ADD CONSTRAINT " +
                       default_constraint_name(part_, e.name) + " DEFAULT " + *d + " FOR " +
                       qb(e.name));
      }
    }
  }

  // 6, 7. Index renames and creations, then their descriptions.
  void write_indexes() {
    // Renames come before creations so that a new index can take a name that a rename sets free.
    // Descriptions follow both, as they look the index up by its final name.
    for (const auto& [from, to] : index_renames_) {
      out_.push_back("EXEC sp_rename " + mssql_n_literal(object_ + "." + qb(from)) + ", " +
                     mssql_n_literal(to) + ", N'INDEX'");
    }
    for (const IndexDef* e : index_creates_) out_.push_back(mssql_index_sql(*e, ref_, old_name_));
    for (const IndexDef* e : index_comments_) {
      const std::string name =
          e->kind == IndexKind::Primary ? mssql_pk_name(e->name, old_name_) : e->name;
      out_.push_back(mssql_index_comment_sql(old_name_, name, e->comment));
    }
  }

  const TableDef& loaded_;
  const TableDef& edited_;
  // Members are initialised in the order they are declared. ref_, part_ and object_ are built from
  // old_name_, so it has to stay above them.
  const std::string old_name_;
  const std::string ref_;
  const std::string part_;
  const std::string object_;
  const RenameMap renames_;
  // changed_ holds edited column names and dropped_ loaded ones; a lookup with the wrong kind of
  // name misses renamed columns without any error.
  NameSet changed_;
  NameSet dropped_;
  // The pointers here and in the lists below refer into edited_, whose vectors must not change
  // while this object is in use.
  std::vector<const IndexDef*> index_partner_;
  std::vector<bool> index_taken_;
  std::vector<const ForeignKeyDef*> fk_partner_;
  std::vector<bool> fk_taken_;

  std::vector<std::string> out_;
  std::vector<const ForeignKeyDef*> fk_adds_;
  std::vector<std::pair<std::string, std::string>> index_renames_;
  std::vector<const IndexDef*> index_creates_;
  std::vector<const IndexDef*> index_comments_;
  std::vector<std::string> descriptions_;
};

}  // namespace

// The strings are to be run one after another in this order. An empty list means no difference was
// found that needs a statement.
std::vector<std::string> mssql_alter_sql(const TableDef& loaded, const TableDef& edited,
                                         const ServerFlavor&) {
  return MssqlAlter(loaded, edited).statements();
}

// ---------------------------------------------------------------------------
// Checks.

std::vector<DdlIssue> mssql_validate(const TableDef& table, const ValidateContext& context) {
  // The checks common to the dialects run first, steered by kRules; what is particular to SQL
  // Server is appended after them.
  std::vector<DdlIssue> issues =
      validate_table_def(table, mssql_dialect(), context.catalog, kRules);
  // A table not yet created can be given any schema. For a loaded one, a name without a schema
  // counts as dbo, so orders and dbo.orders are the same place.
  if (table.loaded_name &&
      !ascii_eq_ignore_case(schema_part(Driver::SqlServer, *table.loaded_name, "dbo"),
                            schema_part(Driver::SqlServer, table.name, "dbo"))) {
    issues.push_back(DdlIssue{
        "Moving a table to another schema isn't supported here (use ALTER SCHEMA … TRANSFER)",
        IssueTarget::table(), false, IssueField::Name});
  }
  for (const ColumnDef& c : table.columns) {
    // On this server TIMESTAMP is a row version counter and holds no time, unlike the type of that
    // name in MySQL.
    if (c.type.name == "TIMESTAMP") {
      issues.push_back(DdlIssue{"TIMESTAMP is ROWVERSION on SQL Server; use DATETIME2 for dates",
                                IssueTarget::column(c.id), false, IssueField::Type});
    }
    if (c.default_.kind == Kind::CurrentTimestamp) {
      const TypeInfo* info = mssql_type_info(c.type.name);
      // A type missing from the catalogue is reported too, as nothing shows that it can hold a
      // date.
      if (!info || info->group != G::DateTime) {
        issues.push_back(DdlIssue{"\"Now\" needs a date/time type", IssueTarget::column(c.id),
                                  false, IssueField::Default});
      }
    }
  }
  // Edits the ALTER statements cannot carry out are refused here rather
  // than left out of them.
  if (context.loaded) {
    for (const ColumnDef& c : table.columns) {
      const ColumnDef* l = loaded_column(*context.loaded, c);
      if (!l) continue;
      // IDENTITY is fixed when a column is created, and the ALTER path clears the flag before it
      // writes the column. Without this check and its counterpart below, the edit would vanish
      // without a message.
      if (!l->auto_increment && c.auto_increment) {
        issues.push_back(DdlIssue{
            "SQL Server can't make an existing column an identity; add a new column instead",
            IssueTarget::column(c.id), false, IssueField::AutoIncrement});
      } else if (l->auto_increment && !c.auto_increment) {
        issues.push_back(DdlIssue{"SQL Server can't remove the identity of an existing column",
                                  IssueTarget::column(c.id), false, IssueField::AutoIncrement});
      }
      // Covers a changed expression or storage as well as a switch between an ordinary and a
      // computed column.
      if (computed_differs(*l, c)) {
        issues.push_back(
            DdlIssue{"SQL Server can't change a computed column in place; drop it and add it again",
                     IssueTarget::column(c.id), false, IssueField::Expression});
      }
    }
  }
  for (const IndexDef& ix : table.indexes) {
    if (!ix.visible) {
      issues.push_back(DdlIssue{"SQL Server has no invisible indexes", IssueTarget::index(ix.id),
                                false, IssueField::Visible});
    }
  }
  return issues;
}

// ---------------------------------------------------------------------------
// Templates.

ColumnDef mssql_new_column(std::string name) {
  // loaded_name stays unset, which is what makes the ALTER path add this column instead of looking
  // for it. It is nullable by default, so it can be added to a table that already has rows.
  ColumnDef c;
  c.id = next_object_id();
  c.name = std::move(name);
  c.type.name = "NVARCHAR";
  c.type.length = 255;
  return c;
}

TableDef mssql_new_table(std::string schema, const ServerChoices&) {
  TableDef t;
  t.schema = std::move(schema);
  t.name = "new_table";
  ColumnDef id;
  id.id = next_object_id();
  id.name = "id";
  id.type.name = "BIGINT";
  id.nullable = false;
  id.auto_increment = true;
  ColumnDef created;
  created.id = next_object_id();
  created.name = "created_at";
  created.type.name = "DATETIME2";
  created.type.length = 3;
  created.nullable = false;
  created.default_ = ColumnDefault::current_timestamp();
  ColumnDef name;
  name.id = next_object_id();
  name.name = "name";
  name.type.name = "NVARCHAR";
  name.type.length = 255;
  // The ids were taken in the order id, created_at, name, but the columns stand as id, name,
  // created_at. The order of ids therefore says nothing about the order of columns.
  t.columns = {id, name, created};
  // PRIMARY is the placeholder name; the statement will call the constraint PK_new_table, or PK_
  // and whatever name the table has by then.
  t.indexes.push_back(new_index_def("PRIMARY", IndexKind::Primary, {"id"}));
  return t;
}

// ---------------------------------------------------------------------------
// The dialect.

namespace {

class MssqlDialect final : public DdlDialect {
 public:
  std::string_view name() const override { return "SQL Server"; }
  Driver driver() const override { return Driver::SqlServer; }
  std::span<const TypeInfo> types() const override { return kTypes; }
  // Neither type nor version is looked at, so the whole catalogue is offered for any server
  // version.
  bool type_supported(const TypeInfo&, const ServerFlavor&) const override { return true; }
  const TypeInfo* type_info(std::string_view type_name) const override {
    return mssql_type_info(type_name);
  }
  std::vector<TypeGroup> type_groups() const override { return catalogue_groups(kTypes); }
  std::span<const IndexKind> index_kinds() const override { return kIndexKinds; }
  std::span<const std::string_view> fk_actions() const override { return kFkActions; }
  std::span<const std::string_view> row_formats() const override { return kRowFormats; }
  std::string quote_ident(std::string_view n) const override { return qb(n); }
  std::string type_sql(const TypeSpec& type) const override { return mssql_type_sql(type); }
  TypeSpec parse_type(std::string_view text) const override { return mssql_parse_type(text); }
  std::string column_sql(const ColumnDef& column, const ServerFlavor& flavor) const override {
    return mssql_column_sql(column, flavor);
  }
  std::string create_table_sql(const TableDef& table, const ServerFlavor& flavor) const override {
    return mssql_create_table_sql(table, flavor);
  }
  std::vector<std::string> alter_sql(const TableDef& loaded, const TableDef& edited,
                                     const ServerFlavor& flavor) const override {
    return mssql_alter_sql(loaded, edited, flavor);
  }
  std::vector<DdlIssue> validate(const TableDef& table,
                                 const ValidateContext& context) const override {
    return mssql_validate(table, context);
  }
  ColumnDef new_column(std::string n) const override { return mssql_new_column(std::move(n)); }
  TableDef new_table(std::string schema, const ServerChoices& choices) const override {
    return mssql_new_table(std::move(schema), choices);
  }
};

}  // namespace

const DdlDialect& mssql_dialect() {
  // Created on the first call, once even when several threads arrive together, and shared from
  // then on. Callers may keep the reference, and with no state inside there is nothing to lock.
  static const MssqlDialect dialect;
  return dialect;
}

}  // namespace quarn::core::ddl
