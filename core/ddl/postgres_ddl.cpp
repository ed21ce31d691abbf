/*
 * Turns table, column, index and key definitions into PostgreSQL DDL text, and parses type,
 * default and version text from the server back into those definitions. Small clause builders are
 * shared by CREATE TABLE, which returns one string of statements, and by the ALTER path, where
 * PostgresAlter pairs each edited element with its loaded one and returns a list of statements in
 * an order that matters. Canonical upper-case type names tie the parts together: the parser writes
 * them, and the default, comparison and validation code matches on them. Validation reports the
 * edits that the ALTER path has no statement for, so it belongs before it. The dialect object at
 * the end holds no state and forwards to the free functions.
 */
#include "core/ddl/postgres_ddl.h"

#include <algorithm>
#include <array>

#include "core/ddl/mssql_postgres_check.h"
#include "core/ddl/util.h"
#include "core/sql/quote.h"
#include "core/sql/scan.h"
#include "core/text.h"

namespace quarn::core::ddl {

namespace {

using Args = TypeArgs;
using G = TypeGroup;
using Kind = ColumnDefault::Kind;

constexpr Args none() { return Args{}; }
// The length may be left out, as required is false; `def` is the length suggested for the type, 1
// for CHAR and 255 for VARCHAR in kTypes. A given length runs from 1 to 10485760, the server's own
// limit for both types.
constexpr Args length(uint32_t def) {
  Args a{Args::Kind::Length};
  a.required = false;
  a.min = 1;
  a.max = 10485760;
  a.default_length = def;
  return a;
}
constexpr Args numeric() {
  Args a{Args::Kind::PrecisionScale};
  a.max_precision = 1000;
  a.max_scale = 1000;
  a.default_precision = 18;
  return a;
}
constexpr Args fsp() { return Args{Args::Kind::FractionalSeconds}; }

// The names here are the canonical spellings that postgres_parse_type stores in TypeSpec::name.
// time_type, head_name and postgres_default_sql repeat some of them as string constants and
// compare exactly, so a name changed here has to change there too. The group decides how a literal
// default is written and whether a column takes a collation.
const std::array<TypeInfo, 30> kTypes{{
    {none(), "SMALLINT", "2 bytes · −32,768…32,767", G::Integer},
    {none(), "INTEGER", "4 bytes · −2.1B…2.1B", G::Integer},
    {none(), "BIGINT", "8 bytes · ±9.2×10¹⁸", G::Integer},
    {numeric(), "NUMERIC", "Exact · precision up to 1000 (or unconstrained)", G::FixedPoint},
    {none(), "MONEY", "Currency (locale dependent)", G::FixedPoint},
    {none(), "REAL", "4-byte approximate", G::FloatingPoint},
    {none(), "DOUBLE PRECISION", "8-byte approximate", G::FloatingPoint},
    {none(), "BOOLEAN", "true / false / NULL", G::Bit},
    {length(1), "CHAR", "Fixed length, blank padded", G::String},
    {length(255), "VARCHAR", "Variable length (no length = unlimited)", G::String},
    {none(), "TEXT", "Unlimited text", G::Text},
    {none(), "CITEXT", "Case-insensitive text (extension)", G::Text},
    {none(), "BYTEA", "Binary string", G::Blob},
    {none(), "DATE", "Calendar date", G::DateTime},
    {fsp(), "TIME", "Time of day · precision 0–6", G::DateTime},
    {fsp(), "TIMETZ", "Time of day with time zone", G::DateTime},
    {fsp(), "TIMESTAMP", "Date and time without time zone · precision 0–6", G::DateTime},
    {fsp(), "TIMESTAMPTZ", "Date and time with time zone (stored as UTC)", G::DateTime},
    {none(), "INTERVAL", "Time span", G::DateTime},
    {none(), "UUID", "128-bit UUID", G::Other},
    {none(), "JSONB", "Binary JSON (indexable)", G::Json},
    {none(), "JSON", "JSON text, kept as written", G::Json},
    {none(), "INET", "IPv4/IPv6 host or network", G::Other},
    {none(), "CIDR", "IPv4/IPv6 network", G::Other},
    {none(), "MACADDR", "MAC address", G::Other},
    {none(), "XML", "XML document", G::Other},
    {none(), "TSVECTOR", "Full-text search document", G::Other},
    {none(), "INT4RANGE", "Range of integer", G::Other},
    {none(), "TSTZRANGE", "Range of timestamptz", G::Other},
    {none(), "POINT", "Point on a plane", G::Spatial},
}};

constexpr std::array<IndexKind, 3> kIndexKinds{IndexKind::Primary, IndexKind::Unique,
                                               IndexKind::Index};
constexpr std::array<std::string_view, 5> kFkActions{"NO ACTION", "RESTRICT", "CASCADE", "SET NULL",
                                                     "SET DEFAULT"};
constexpr std::array<std::string_view, 1> kRowFormats{""};
// PostgreSQL accepts identity columns on these three integer types and no others; the shared table
// check receives them through kRules.
constexpr std::array<std::string_view, 3> kIdentityTypes{"SMALLINT", "INTEGER", "BIGINT"};

const StructureRules kRules{"PostgreSQL", kIdentityTypes, 63, false, false, false};

std::string qi(std::string_view name) { return postgres_quote_ident(name); }
std::string lit(std::string_view text) { return sql::sql_literal(Driver::Postgres, text); }
// The schema argument stays empty because `table` carries its own schema when it has one, as in
// "shop.orders". schema_part and table_part take the same combined form apart elsewhere.
std::string table_ref(std::string_view table) {
  return sql::quote_table_ref(Driver::Postgres, "", table);
}

// A type missing from kTypes, such as an enum or an array like "INTEGER[]", counts as Other, so
// its literal default is written as a quoted string.
G group_of(std::string_view type_name) {
  const TypeInfo* info = postgres_type_info(type_name);
  return info ? info->group : G::Other;
}

// Expects the canonical upper-case name, so it has to run after alias resolution. DATE and
// INTERVAL are left out: the precision rules that depend on this test don't apply to them.
bool time_type(std::string_view n) {
  return n == "TIME" || n == "TIMETZ" || n == "TIMESTAMP" || n == "TIMESTAMPTZ";
}

// Expects the lower-case, single-spaced key that postgres_parse_type builds, without arguments:
// "character varying" matches, "Character  Varying" doesn't. An empty result means no alias, and
// the caller then looks in kTypes, which is how names like "jsonb" are found. The serial spellings
// give the plain integer type, since TypeSpec carries no identity. The returned view points at a
// string constant, so it stays valid.
std::string_view head_name(std::string_view head) {
  struct Alias {
    std::string_view spelling;
    std::string_view name;
  };
  static constexpr std::array<Alias, 31> kAliases{{
      {"int", "INTEGER"},
      {"int4", "INTEGER"},
      {"integer", "INTEGER"},
      {"serial", "INTEGER"},
      {"int2", "SMALLINT"},
      {"smallint", "SMALLINT"},
      {"smallserial", "SMALLINT"},
      {"int8", "BIGINT"},
      {"bigint", "BIGINT"},
      {"bigserial", "BIGINT"},
      {"real", "REAL"},
      {"float4", "REAL"},
      {"float", "DOUBLE PRECISION"},
      {"float8", "DOUBLE PRECISION"},
      {"double precision", "DOUBLE PRECISION"},
      {"bool", "BOOLEAN"},
      {"boolean", "BOOLEAN"},
      {"char", "CHAR"},
      {"bpchar", "CHAR"},
      {"character", "CHAR"},
      {"varchar", "VARCHAR"},
      {"character varying", "VARCHAR"},
      {"numeric", "NUMERIC"},
      {"decimal", "NUMERIC"},
      {"time", "TIME"},
      {"time without time zone", "TIME"},
      {"timetz", "TIMETZ"},
      {"time with time zone", "TIMETZ"},
      {"timestamp", "TIMESTAMP"},
      {"timestamp without time zone", "TIMESTAMP"},
      {"timestamptz", "TIMESTAMPTZ"},
  }};
  if (head == "timestamp with time zone") return "TIMESTAMPTZ";
  for (const Alias& a : kAliases) {
    if (a.spelling == head) return a.name;
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Types.

const TypeInfo* postgres_type_info(std::string_view name) { return find_type(kTypes, name); }

std::string postgres_quote_ident(std::string_view name) {
  return sql::quote_ident_dialect(Driver::Postgres, name);
}

// Works on optionals, not on values, so a scale of 0 is still written: length 10 and scale 0 give
// "NUMERIC(10,0)". Without a length the bare name is returned, even if a scale is set.
std::string postgres_type_sql(const TypeSpec& type) {
  std::string out = type.name;
  if (!type.length) return out;
  if (type.scale) {
    return out + "(" + std::to_string(*type.length) + "," + std::to_string(*type.scale) + ")";
  }
  // An array's arguments already sit inside its name, as in "VARCHAR(20)[]"; a length added here
  // would land after the brackets.
  if (out.ends_with("[]")) return out;
  return out + "(" + std::to_string(*type.length) + ")";
}

TypeSpec postgres_parse_type(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  TypeSpec t;
  // An array is parsed as its element type and then stored whole in the name, so "varchar(20)[]"
  // becomes the name "VARCHAR(20)[]" with no length. The recursion handles more dimensions,
  // "int[][]" giving "INTEGER[][]", and ends because each level removes two characters.
  if (trimmed.size() >= 2 && trimmed.ends_with("[]")) {
    const TypeSpec element = postgres_parse_type(trimmed.substr(0, trimmed.size() - 2));
    t.name = postgres_type_sql(element) + "[]";
    return t;
  }
  // The argument list is the first "(" outside a quoted name and the ")"
  // after it.
  size_t open = std::string_view::npos;
  bool quoted = false;
  // A doubled quote inside a quoted name flips `quoted` twice and so leaves it as it was; a "("
  // inside such a name is not taken for the start of the arguments.
  for (size_t i = 0; i < trimmed.size() && open == std::string_view::npos; ++i) {
    if (trimmed[i] == '"') quoted = !quoted;
    if (trimmed[i] == '(' && !quoted) open = i;
  }
  // With no "(" found, `open` is npos and adding 1 would wrap to 0, so the search is skipped and
  // `close` becomes npos as well. An opening parenthesis without a closing one leaves the whole
  // text as the name.
  const size_t close = open == std::string_view::npos ? open : trimmed.find(')', open + 1);
  std::string head(trimmed);
  std::optional<std::string_view> args;
  if (close != std::string_view::npos) {
    // Some types carry words after the arguments. "timestamp(3) with time zone" gives the
    // arguments "3" and the head "timestamp with time zone", which resolves to TIMESTAMPTZ;
    // without the trailing words it would resolve to TIMESTAMP, a different type.
    head = std::string(trim_unicode(trimmed.substr(0, open)));
    args = trimmed.substr(open + 1, close - open - 1);
    const std::string_view rest = trim_unicode(trimmed.substr(close + 1));
    if (!rest.empty()) head += " " + std::string(rest);
  }
  // Only the built-in names are written in upper case. A quoted or
  // schema-qualified name ("MyMood", "char", other.mood) and any name the
  // catalogue doesn't list keep their spelling: upper-casing a quoted name
  // names another type.
  std::string key;
  if (head.find('"') == std::string::npos && head.find('.') == std::string::npos) {
    // Folds case and squeezes runs of spaces, leading and trailing ones included, so that
    // "Character   Varying" reaches head_name as "character varying". For a quoted or qualified
    // name the key stays empty, which skips both lookups below.
    for (char c : ascii_lower(head)) {
      if (c == ' ' && (key.empty() || key.back() == ' ')) continue;
      key.push_back(c);
    }
    if (!key.empty() && key.back() == ' ') key.pop_back();
  }
  const std::string_view alias = head_name(key);
  const TypeInfo* listed = key.empty() ? nullptr : postgres_type_info(key);
  // An alias wins over the catalogue, and a name found in neither is kept exactly as it was
  // written.
  t.name = !alias.empty() ? std::string(alias) : listed ? std::string(listed->name) : head;
  if (args) {
    const TypeSpec numbers = parse_type_arguments(*args);
    t.length = numbers.length;
    t.scale = numbers.scale;
  }
  // Six fractional digits are the server's default for these types, so TIMESTAMP(6) and TIMESTAMP
  // are the same type. Storing both without a length keeps types_differ from seeing a change, and
  // an ALTER, where there is none. This has to follow the name assignment, because time_type knows
  // just the canonical names.
  if (time_type(t.name) && t.length == 6u) t.length.reset();
  return t;
}

ColumnDefault postgres_default_from_catalog(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  // A typed null such as "NULL::character varying" means the same as a bare NULL. The size test
  // makes sure that both characters of "::" are there before substr looks at them.
  if (ascii_eq_ignore_case(t, "null") ||
      (t.size() > 5 && ascii_eq_ignore_case(t.substr(0, 4), "null") && t.substr(4, 2) == "::")) {
    return ColumnDefault::null();
  }
  std::string_view kept = t;
  // The cast is cut off only when the text begins with a quote, so 'abc'::text yields the literal
  // abc, while nextval('s'::regclass) keeps the cast inside its call.
  if (!t.empty() && t.front() == '\'') {
    const size_t cast = t.find("::");
    if (cast != std::string_view::npos) kept = t.substr(0, cast);
  }
  if (auto inner = unquote_sql_literal(kept)) return ColumnDefault::literal(*inner);
  // Numbers and booleans come without quotes, so they are recognised here and stored as literals.
  // Anything left over is kept as an expression and later written back word for word, apart from
  // outer white space.
  if (is_numeric_literal(t) || t == "true" || t == "false") {
    return ColumnDefault::literal(std::string(t));
  }
  return ColumnDefault::expression(std::string(t));
}

// ---------------------------------------------------------------------------
// Pieces.

std::string postgres_quoted_name_list(std::span<const std::string> names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += qi(n);
  }
  return out;
}

std::string postgres_fk_clause(const ForeignKeyDef& fk) {
  std::string out;
  // Without a name the CONSTRAINT part is left out and the server picks one.
  if (!fk.name.empty()) out = "CONSTRAINT " + qi(fk.name) + " ";
  out += "FOREIGN KEY (" + postgres_quoted_name_list(fk.columns) + ") REFERENCES " +
         table_ref(fk.ref_table) + " (" + postgres_quoted_name_list(fk.ref_columns) + ")";
  out +=
      " ON DELETE " + fk_action_text(fk.on_delete) + " ON UPDATE " + fk_action_text(fk.on_update);
  return out;
}

// Gives the text that follows DEFAULT, or nothing when the column has no default. An explicit null
// comes back as the string "NULL", which postgres_column_sql and comparable_default both treat as
// no default.
std::optional<std::string> postgres_default_sql(const ColumnDef& column) {
  const ColumnDefault& d = column.default_;
  switch (d.kind) {
    case Kind::None:
      return std::nullopt;
    case Kind::Null:
      return "NULL";
    case Kind::Expression:
      return std::string(trim_unicode(d.text));
    case Kind::Literal: {
      const G g = group_of(column.type.name);
      // A number is written bare for a numeric column, so "42" gives 42. Text that isn't a number
      // is quoted instead, which leaves the server to accept it or refuse it.
      if (g == G::Integer || g == G::FixedPoint || g == G::FloatingPoint) {
        if (is_numeric_literal(d.text)) return std::string(trim_unicode(d.text));
        return lit(d.text);
      }
      // The accepted spellings collapse to true and false, so "1" and "t" produce the same SQL and
      // compare equal in an ALTER. Other text falls through to the quoted form below.
      if (g == G::Bit) {
        const std::string lower = ascii_lower(d.text);
        if (lower == "1" || lower == "t" || lower == "true") return "true";
        if (lower == "0" || lower == "f" || lower == "false") return "false";
      }
      return lit(d.text);
    }
    // Each type gets the function whose result fits it: LOCALTIMESTAMP has no time zone and suits
    // TIMESTAMP, while now() returns a timestamptz and serves TIMESTAMPTZ and whatever else
    // reaches this point.
    case Kind::CurrentTimestamp: {
      const std::string& n = column.type.name;
      if (n == "DATE") return "CURRENT_DATE";
      if (n == "TIME" || n == "TIMETZ") return "CURRENT_TIME";
      if (n == "TIMESTAMP") return "LOCALTIMESTAMP";
      return "now()";
    }
  }
  return std::nullopt;
}

std::string postgres_column_comment_sql(std::string_view table, std::string_view column,
                                        std::string_view comment) {
  // IS NULL is how PostgreSQL removes a comment, so an empty comment clears the one the column
  // has.
  return "COMMENT ON COLUMN " + table_ref(table) + "." + qi(column) + " IS " +
         (comment.empty() ? std::string("NULL") : lit(comment));
}

namespace {

// A part's column or expression and its direction; with `full` also its
// collation, operator class and a NULLs order other than the direction's.
std::string index_part_sql(const IndexPart& p, bool full) {
  // A filled expression wins over the column name and gets its own parentheses, which CREATE INDEX
  // requires for anything beyond a plain function call. Collation and operator class below are
  // written as they stand, so they must already be valid SQL, quotes included.
  const std::string_view e = trim_unicode(p.expression);
  std::string out = e.empty() ? qi(p.column) : "(" + std::string(e) + ")";
  if (const std::string_view c = trim_unicode(p.collation); full && !c.empty()) {
    out += " COLLATE " + std::string(c);
  }
  if (const std::string_view o = trim_unicode(p.opclass); full && !o.empty()) {
    out += " " + std::string(o);
  }
  if (p.descending) out += " DESC";
  // The server's default puts NULLs last for ascending and first for descending parts, so the
  // default holds exactly when the two flags are equal. A descending part with NULLs last has
  // false against true and gets " NULLS LAST"; a descending part with NULLs first gets no
  // addition.
  if (full && index_part_nulls_first(p) != p.descending) {
    out += p.descending ? " NULLS LAST" : " NULLS FIRST";
  }
  return out;
}

std::string include_clause(const IndexDef& index) {
  if (index.include.empty()) return {};
  return " INCLUDE (" + postgres_quoted_name_list(index.include) + ")";
}

// INCLUDE, the storage parameters and the tablespace, in the order both
// CREATE INDEX and a key constraint take them; a constraint names its
// tablespace with USING INDEX.
std::string index_storage(const IndexDef& index, bool constraint) {
  std::string out = include_clause(index);
  if (const std::string_view w = trim_unicode(index.with); !w.empty()) {
    out += " WITH (" + std::string(w) + ")";
  }
  if (!index.tablespace.empty()) {
    out += (constraint ? " USING INDEX TABLESPACE " : " TABLESPACE ") + qi(index.tablespace);
  }
  return out;
}

// A UNIQUE constraint is written as one while what it indexes still fits
// one: plain ascending columns of the default method, nothing partial.
bool unique_constraint(const IndexDef& index) {
  // postgres_create_table_sql and postgres_create_index_sql both decide with this test. They must
  // keep agreeing, because CREATE TABLE writes the matching indexes inline and hands the rest to
  // CREATE INDEX: with two different tests an index could be written twice or not at all. An empty
  // method counts as btree.
  if (index.kind != IndexKind::Unique || !index.constraint) return false;
  if (!trim_unicode(index.where).empty()) return false;
  if (!index.using_.empty() && !ascii_eq_ignore_case(index.using_, "btree")) return false;
  return std::all_of(index.parts.begin(), index.parts.end(), [](const IndexPart& p) {
    return index_part_is_plain(p) && !p.descending && trim_unicode(p.collation).empty() &&
           trim_unicode(p.opclass).empty() && !index_part_nulls_first(p);
  });
}

// Call this only when unique_constraint holds. It reads nothing but the column name of each part,
// so an expression, a direction or an operator class would silently disappear here.
std::string unique_clause(const IndexDef& index) {
  std::string keys;
  for (const IndexPart& p : index.parts) {
    if (!keys.empty()) keys += ", ";
    keys += qi(p.column);
  }
  return "CONSTRAINT " + qi(index.name) + " UNIQUE (" + keys + ")" + index_storage(index, true);
}

}  // namespace

std::string postgres_index_parts(std::span<const IndexPart> parts) {
  std::string out;
  for (const IndexPart& p : parts) {
    if (!out.empty()) out += ", ";
    out += index_part_sql(p, true);
  }
  return out;
}

std::string postgres_primary_key_clause(const IndexDef& index) {
  std::string out;
  // "PRIMARY", in any case, is a placeholder and not a real constraint name; postgres_new_table
  // uses it. Leaving the name out lets the server choose its usual one, which
  // postgres_pk_constraint_name works out again when the key has to be dropped, renamed or
  // commented.
  if (!index.name.empty() && !ascii_eq_ignore_case(index.name, "primary")) {
    out = "CONSTRAINT " + qi(index.name) + " ";
  }
  // A key constraint takes neither collations, operator classes nor a
  // NULLs order.
  std::string keys;
  for (const IndexPart& p : index.parts) {
    if (!keys.empty()) keys += ", ";
    keys += index_part_sql(p, false);
  }
  return out + "PRIMARY KEY (" + keys + ")" + index_storage(index, true);
}

// Yields one statement in one of three forms: a primary key or a fitting UNIQUE constraint is
// added with ALTER TABLE, everything else becomes CREATE INDEX. For example, a UNIQUE index with a
// WHERE condition can't be a constraint and is written as CREATE UNIQUE INDEX.
std::string postgres_create_index_sql(const IndexDef& index, std::string_view table) {
  const std::string t = table_ref(table);
  if (index.kind == IndexKind::Primary)
    return "ALTER TABLE " + t + " ADD " + postgres_primary_key_clause(index);
  if (unique_constraint(index)) return "ALTER TABLE " + t + " ADD " + unique_clause(index);
  std::string method;
  if (!index.using_.empty() && !ascii_eq_ignore_case(index.using_, "btree")) {
    method = " USING " + ascii_lower(index.using_);
  }
  std::string out =
      std::string(index.kind == IndexKind::Unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
      qi(index.name) + " ON " + t + method + " (" + postgres_index_parts(index.parts) + ")" +
      index_storage(index, false);
  // Without its condition a partial index would cover, and for UNIQUE
  // constrain, every row.
  if (const std::string_view where = trim_unicode(index.where); !where.empty()) {
    out += " WHERE " + std::string(where);
  }
  return out;
}

std::vector<std::string> postgres_drop_index_sql(const IndexDef& index, std::string_view table,
                                                 std::string_view pk_constraint) {
  const std::string t = table_ref(table);
  if (index.kind == IndexKind::Primary)
    return {"ALTER TABLE " + t + " DROP CONSTRAINT " + qi(pk_constraint)};
  // A loaded index may exist on the server as a constraint or as a bare index, and IF EXISTS lets
  // the pair handle both. The constraint goes first, because the server refuses to drop an index
  // that a constraint still needs; once the constraint is gone its index is gone too, and the
  // second statement finds nothing. DROP INDEX names no table, so the index is qualified with the
  // table's schema.
  return {"ALTER TABLE " + t + " DROP CONSTRAINT IF EXISTS " + qi(index.name),
          "DROP INDEX IF EXISTS " + qi(schema_part(Driver::Postgres, table, "public")) + "." +
              qi(index.name)};
}

std::string postgres_check_clause(const CheckDef& check) {
  std::string out;
  if (!check.name.empty()) out = "CONSTRAINT " + qi(check.name) + " ";
  // The definition has to bring its own CHECK keyword and parentheses; nothing here adds them.
  return out + std::string(trim_unicode(check.definition));
}

std::string postgres_pk_constraint_name(const IndexDef& index, std::string_view table) {
  // Follows the server's naming for a key created without a name: a table "shop.orders" gives
  // "orders_pkey", with the schema left out.
  if (index.name.empty() || ascii_eq_ignore_case(index.name, "primary")) {
    return std::string(table_part(Driver::Postgres, table)) + "_pkey";
  }
  return index.name;
}

namespace {

// COMMENT ON INDEX for an index of the table; the primary key's index
// carries the constraint's name.
std::string index_comment_sql(const IndexDef& index, std::string_view table) {
  const std::string name =
      index.kind == IndexKind::Primary ? postgres_pk_constraint_name(index, table) : index.name;
  return "COMMENT ON INDEX " + qi(schema_part(Driver::Postgres, table, "public")) + "." + qi(name) +
         " IS " + (index.comment.empty() ? std::string("NULL") : lit(index.comment));
}

}  // namespace

// ---------------------------------------------------------------------------
// Column and CREATE TABLE.

std::string postgres_column_sql(const ColumnDef& c, const ServerFlavor&) {
  std::string out = qi(c.name) + " " + postgres_type_sql(c.type);
  // A collation is written just for types in the text groups. One left behind on a column that was
  // switched to, say, INTEGER is ignored, where the server would reject the statement.
  if (!c.collation.empty()) {
    const TypeInfo* info = postgres_type_info(c.type.name);
    if (info && (info->group == G::String || info->group == G::Text || info->group == G::EnumSet)) {
      out += " COLLATE " + qi(c.collation);
    }
  }
  // Generation takes precedence over identity if both are set, as the server allows just one of
  // them on a column.
  if (c.generated) {
    out +=
        " GENERATED ALWAYS AS (" + std::string(trim_unicode(c.generated->expression)) + ") STORED";
  } else if (c.auto_increment) {
    out += " GENERATED BY DEFAULT AS IDENTITY";
  }
  if (!c.nullable) out += " NOT NULL";
  // PostgreSQL refuses a default next to a generation expression or identity, so one still held in
  // the definition is skipped. DEFAULT NULL is left out too, since a column without a default
  // already behaves that way.
  if (!c.generated && !c.auto_increment) {
    const auto d = postgres_default_sql(c);
    if (d && *d != "NULL") out += " DEFAULT " + *d;
  }
  return out;
}

// Collects columns, primary key, unique constraints, checks and foreign keys as lines of a single
// CREATE TABLE, then appends what that statement can't hold: other indexes and the comments. The
// result is one string with statements separated by a semicolon and a newline, and none after the
// last.
std::string postgres_create_table_sql(const TableDef& table, const ServerFlavor& flavor) {
  const std::string t = table_ref(table.name);
  std::vector<std::string> lines;
  for (const ColumnDef& c : table.columns) lines.push_back(postgres_column_sql(c, flavor));
  // The first primary key is the one that counts. Further ones are left out of the table, of the
  // separate indexes below and of the index comments, since a table can have just one.
  const IndexDef* pk = nullptr;
  for (const IndexDef& ix : table.indexes) {
    if (ix.kind == IndexKind::Primary) {
      pk = &ix;
      break;
    }
  }
  if (pk) lines.push_back(postgres_primary_key_clause(*pk));
  for (const IndexDef& ix : table.indexes) {
    if (unique_constraint(ix)) lines.push_back(unique_clause(ix));
  }
  for (const CheckDef& c : table.checks) lines.push_back(postgres_check_clause(c));
  for (const ForeignKeyDef& fk : table.foreign_keys) lines.push_back(postgres_fk_clause(fk));
  std::string out = "CREATE TABLE " + t + " (\n  ";
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? ",\n  " : "") + lines[i];
  out += "\n)";
  for (const IndexDef& ix : table.indexes) {
    if (ix.kind != IndexKind::Primary && !unique_constraint(ix)) {
      out += ";\n" + postgres_create_index_sql(ix, table.name);
    }
  }
  // Index comments have a statement of their own; without it they'd be lost.
  for (const IndexDef& ix : table.indexes) {
    // Comparing addresses picks out the one primary key that was written. A comment for another
    // would be attached to the same constraint name or to an index that doesn't exist.
    if (!ix.comment.empty() && (ix.kind != IndexKind::Primary || &ix == pk)) {
      out += ";\n" + index_comment_sql(ix, table.name);
    }
  }
  if (!table.comment.empty()) out += ";\nCOMMENT ON TABLE " + t + " IS " + lit(table.comment);
  for (const ColumnDef& c : table.columns) {
    if (!c.comment.empty())
      out += ";\n" + postgres_column_comment_sql(table.name, c.name, c.comment);
  }
  return out;
}

// ---------------------------------------------------------------------------
// ALTER.

namespace {

// Calls `found(start, end, name)` for each token of the expression that
// names a column: a quoted name (its quotes undone) or a plain word (folded
// to lower case), but not a function, a cast's type words, a field after "."
// or the prefix of an E'' or B'' literal. Stops when `found` returns true.
template <typename Found>
void for_each_column_name(std::string_view e, Found found) {
  // Bytes from 0x80 up count as part of a word, which keeps a UTF-8 name in one token. Digits
  // count too, so a caller must look at the first byte to tell a name from a number.
  const auto word_byte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
  };
  const auto next_char = [&](size_t i) {
    while (i < e.size() && sql::is_sql_space(e[i])) ++i;
    return i < e.size() ? e[i] : '\0';
  };
  // The words of a cast's type: "::character varying", "::double precision".
  static constexpr std::array<std::string_view, 6> kTypeWords{"varying", "precision", "with",
                                                              "without", "time",      "zone"};
  bool in_cast = false;
  char before = '\0';  // the last byte outside white space before the token
  size_t i = 0;
  while (i < e.size()) {
    const char c = e[i];
    if (sql::is_sql_space(c)) {
      ++i;
      continue;
    }
    std::string name;
    size_t end = i + 1;
    bool is_name = false;
    const sql::SpecialSpan span = sql::scan_special_at(e, i, sql::kPostgresScanFlags);
    if (span.kind != sql::SpecialSpan::Kind::Plain) {
      end = span.end;
      // Undoes the quoting: a doubled quote is copied once and its twin skipped, so the token
      // "a""b" yields the name a"b. The bound k + 1 < end leaves out the closing quote.
      if (c == '"' && end >= i + 2) {
        for (size_t k = i + 1; k + 1 < end; ++k) {
          name.push_back(e[k]);
          if (e[k] == '"') ++k;
        }
        is_name = true;
      }
    } else if (word_byte(c) && !(c >= '0' && c <= '9')) {
      while (end < e.size() && word_byte(e[end])) ++end;
      name = ascii_lower(e.substr(i, end - i));
      is_name = end >= e.size() || e[end] != '\'';  // E'..', B'..' are literals
    } else if (c == ':' && i + 1 < e.size() && e[i + 1] == ':') {
      in_cast = true;
      before = ':';
      i += 2;
      continue;
    } else if (word_byte(c)) {
      while (end < e.size() && word_byte(e[end])) ++end;  // a number
    }
    if (is_name) {
      // In `a::double precision > b`, `double` follows the colons directly and `precision` is one
      // of the type words while the cast is still open, so neither is reported. The `>` closes the
      // cast and `b` is reported. Without the open-cast condition, a column that is really called
      // `time` or `zone` would be passed over everywhere.
      const bool type = in_cast && (before == ':' || std::find(kTypeWords.begin(), kTypeWords.end(),
                                                               name) != kTypeWords.end());
      const bool field = before == '.';
      const bool function = next_char(end) == '(';
      if (!type && !field && !function && found(i, end, name)) return;
      in_cast = type;
    } else {
      in_cast = false;
    }
    before = e[end - 1];
    i = end;
  }
}

// The expression with the columns it names under their new names, for a
// condition the server printed before the columns were renamed. The server
// quotes every name that isn't a plain lower-case word outside its reserved
// ones, and prints its keywords in upper case, true and false excepted.
std::string rename_expression_columns(std::string_view e, const RenameMap& renames) {
  // Text between replaced names is copied byte for byte; `copied` marks how far the source has
  // been taken over. Strings, casts and spacing therefore come through unchanged, and with no
  // renames the result equals the input.
  std::string out;
  size_t copied = 0;
  for_each_column_name(e, [&](size_t start, size_t end, const std::string& name) {
    const std::string_view raw = e.substr(start, end - start);
    // A plain word counts as a column only if it was already lower case. In `status = 1 AND done`,
    // AND folds to "and", differs from its source text and is skipped, so a column named "and"
    // isn't confused with the keyword; the server would print that column in quotes.
    const bool column = raw.front() == '"' || (raw == name && name != "true" && name != "false");
    const auto it = column ? renames.find(name) : renames.end();
    if (it != renames.end() && it->second != name) {
      out.append(e.substr(copied, start - copied));
      out += qi(it->second);
      copied = end;
    }
    return false;
  });
  out.append(e.substr(copied));
  return out;
}

}  // namespace

// ALTER COLUMN … SET EXPRESSION exists from PostgreSQL 17 on. Both postgres_validate and
// change_column ask here, so an expression change that would get no clause is reported as an issue
// instead.
bool postgres_can_set_expression(const ServerFlavor& f) {
  return f.kind == FlavorKind::Postgres && f.major >= 17;
}

namespace {

bool types_differ(const ColumnDef& a, const ColumnDef& b) {
  return a.type.unsigned_ != b.type.unsigned_ || a.type.zerofill != b.type.zerofill ||
         a.type.name != b.type.name || a.type.length != b.type.length ||
         a.type.scale != b.type.scale || a.type.values != b.type.values;
}

// An identity column is NOT NULL on the server whatever the flag says.
bool effectively_nullable(const ColumnDef& c) { return c.nullable && !c.auto_increment; }

// Folds a NULL default into having none, since both mean the same to the server. Comparing the
// finished SQL rather than ColumnDefault also lets different spellings match, such as "1" and
// "true" on a BOOLEAN.
std::optional<std::string> comparable_default(const ColumnDef& c) {
  auto d = postgres_default_sql(c);
  if (d && *d == "NULL") return std::nullopt;
  return d;
}

// Finds the column by the name it was loaded under, so a rename doesn't break the link. Null means
// the column is to be added, either because it has no loaded name or because the loaded table has
// no such column. The pointer refers into `loaded` and is valid as long as that table is.
const ColumnDef* loaded_column(const TableDef& loaded, const ColumnDef& edited) {
  if (!edited.loaded_name) return nullptr;
  for (const ColumnDef& c : loaded.columns) {
    if (c.name == *edited.loaded_name) return &c;
  }
  return nullptr;
}

// One ALTER of a loaded table into its edited form, written step by step in
// the order the server takes the statements.
class PostgresAlter {
 public:
  // Keeps references to all three arguments and pointers into their lists, so they must outlive
  // the object; postgres_alter_sql uses it up within one expression. target_ is the table's name
  // on the server, which differs from edited.name while a table rename is pending.
  PostgresAlter(const TableDef& loaded, const TableDef& edited, const ServerFlavor& flavor)
      : loaded_(loaded),
        edited_(edited),
        flavor_(flavor),
        target_(loaded.loaded_name.value_or(loaded.name)),
        t_(table_ref(target_)),
        schema_(schema_part(Driver::Postgres, target_, "public")),
        renames_(column_rename_map(loaded.columns, edited.columns)) {
    for (const IndexDef& ix : loaded.indexes) {
      if (ix.kind == IndexKind::Primary) {
        pk_name_ = postgres_pk_constraint_name(ix, target_);
        break;
      }
    }
    pair_elements();
    // The server drops the indexes and keys of a dropped column with it: one
    // that goes on over a column of that name is written again.
    for (const ColumnDef& l : loaded.columns) {
      if (!renames_.contains(l.name)) dropped_.insert(l.name);
    }
  }

  // Foreign keys go first, because one that points back at this table would stop the drop of the
  // key it references, and they are added last, when the columns and unique keys they need are in
  // place. Each step fills lists that later ones read, so the order of calls matters here as well
  // as on the server. The result is moved out of out_, so call this once.
  std::vector<std::string> statements() {
    drop_foreign_keys();
    drop_indexes();
    rename_columns();
    change_columns();
    write_indexes();
    // 7. Foreign-key additions.
    for (const ForeignKeyDef* e : fk_adds_) {
      out_.push_back("ALTER TABLE " + t_ + " ADD " + postgres_fk_clause(*e));
    }
    // 8. Comments.
    for (std::string& s : comments_) out_.push_back(std::move(s));
    if (loaded_.comment != edited_.comment) {
      out_.push_back("COMMENT ON TABLE " + t_ + " IS " +
                     (edited_.comment.empty() ? std::string("NULL") : lit(edited_.comment)));
    }
    // 9. Table rename, last.
    const std::string new_part = table_part(Driver::Postgres, edited_.name);
    // Every earlier statement uses the name in target_, so the rename has to wait until they have
    // all run. Just the table part is compared; a change of schema gives no statement and is
    // reported by postgres_validate.
    if (new_part != table_part(Driver::Postgres, target_)) {
      out_.push_back("ALTER TABLE " + t_ + " RENAME TO " + qi(new_part));
    }
    return std::move(out_);
  }

 private:
  // Covers a column that is dropped while another takes its name. Drop `a`, add a new `a`, and an
  // index on `a` looks unchanged by name, yet the server removed it along with the old column.
  bool uses_dropped(std::span<const std::string> columns) const {
    return std::any_of(columns.begin(), columns.end(),
                       [&](const std::string& c) { return dropped_.contains(c); });
  }

  // Pairing of indexes and foreign keys: the first edited element naming a
  // loaded one continues it; later ones naming it give nothing.
  void pair_elements() {
    // index_partner_ runs parallel to loaded_.indexes, and a null entry means the loaded index is
    // to be dropped. An edited index whose loaded name matches nothing is treated as new.
    // fk_partner_ works in the same way, but compares names exactly where indexes ignore case.
    index_partner_.assign(loaded_.indexes.size(), nullptr);
    for (const IndexDef& e : edited_.indexes) {
      bool named = false;
      if (e.loaded_name) {
        for (size_t i = 0; i < loaded_.indexes.size(); ++i) {
          if (ascii_eq_ignore_case(loaded_.indexes[i].name, *e.loaded_name)) {
            named = true;
            if (!index_partner_[i]) index_partner_[i] = &e;
            break;
          }
        }
      }
      if (!named) new_indexes_.push_back(&e);
    }
    fk_partner_.assign(loaded_.foreign_keys.size(), nullptr);
    for (const ForeignKeyDef& e : edited_.foreign_keys) {
      bool named = false;
      if (e.loaded_name) {
        for (size_t i = 0; i < loaded_.foreign_keys.size(); ++i) {
          if (loaded_.foreign_keys[i].name == *e.loaded_name) {
            named = true;
            if (!fk_partner_[i]) fk_partner_[i] = &e;
            break;
          }
        }
      }
      if (!named) new_fks_.push_back(&e);
    }
  }

  // 1. Foreign keys that go.
  void drop_foreign_keys() {
    for (size_t i = 0; i < loaded_.foreign_keys.size(); ++i) {
      const ForeignKeyDef* e = fk_partner_[i];
      // A foreign key can't be redefined in place, so one that changed is dropped here and its
      // edited form queued for the end. One without a partner is just dropped.
      if (e && fk_unchanged(loaded_.foreign_keys[i], *e, renames_, false) &&
          !uses_dropped(loaded_.foreign_keys[i].columns)) {
        continue;
      }
      out_.push_back("ALTER TABLE " + t_ + " DROP CONSTRAINT " + qi(loaded_.foreign_keys[i].name));
      if (e) fk_adds_.push_back(e);
    }
    fk_adds_.insert(fk_adds_.end(), new_fks_.begin(), new_fks_.end());
  }

  // 2. Indexes that go.
  void drop_indexes() {
    for (size_t i = 0; i < loaded_.indexes.size(); ++i) {
      const IndexDef& l = loaded_.indexes[i];
      const IndexDef* e = index_partner_[i];
      // An index stays when its definition matches after the column renames and none of its
      // columns is dropped; then a new name or comment is enough. Otherwise it is dropped and, if
      // it has an edited form, created again.
      if (e && index_unchanged(l, *e, renames_) && !uses_dropped(index_plain_columns(l)) &&
          !uses_dropped(l.include)) {
        if (l.name != e->name) {
          // A loaded primary key may be called "PRIMARY", which is no name on the server, so the
          // constraint name worked out in the constructor is used instead.
          index_renames_.emplace_back(l.kind == IndexKind::Primary ? pk_name_ : l.name, e);
        }
        if (l.comment != e->comment) index_comments_.push_back(e);
        continue;
      }
      for (std::string& s : postgres_drop_index_sql(l, target_, pk_name_)) {
        out_.push_back(std::move(s));
      }
      if (e) index_creates_.push_back(e);
    }
    index_creates_.insert(index_creates_.end(), new_indexes_.begin(), new_indexes_.end());
    // A comment disappears with the dropped index, so each index created here has its comment
    // written again, changed or not. An empty one needs no statement, unlike in the loop above,
    // where clearing an existing comment does.
    for (const IndexDef* e : index_creates_) {
      if (!e->comment.empty()) index_comments_.push_back(e);
    }
  }

  // 3. Column renames.
  void rename_columns() {
    for (const ColumnDef& e : edited_.columns) {
      const ColumnDef* l = loaded_column(loaded_, e);
      if (l && l->name != e.name) {
        out_.push_back("ALTER TABLE " + t_ + " RENAME COLUMN " + qi(l->name) + " TO " + qi(e.name));
      }
    }
  }

  // 4. Column changes in one statement.
  void change_columns() {
    // Drops, additions and changes are joined into one ALTER TABLE, which the server applies as a
    // whole. The renames have already run, so the clauses use the new names; dropped columns
    // weren't renamed and keep their loaded ones. Comments need statements of their own and are
    // put aside for later.
    std::vector<std::string> clauses;
    for (const ColumnDef& l : loaded_.columns) {
      if (!renames_.contains(l.name)) clauses.push_back("DROP COLUMN " + qi(l.name));
    }
    for (const ColumnDef& e : edited_.columns) {
      const ColumnDef* l = loaded_column(loaded_, e);
      if (!l) {
        clauses.push_back("ADD COLUMN " + postgres_column_sql(e, flavor_));
        if (!e.comment.empty()) {
          comments_.push_back(postgres_column_comment_sql(target_, e.name, e.comment));
        }
        continue;
      }
      change_column(*l, e, clauses);
      if (l->comment != e.comment) {
        comments_.push_back(postgres_column_comment_sql(target_, e.name, e.comment));
      }
    }
    if (!clauses.empty()) {
      std::string s = "ALTER TABLE " + t_;
      for (size_t i = 0; i < clauses.size(); ++i) s += (i ? ",\n  " : "\n  ") + clauses[i];
      out_.push_back(std::move(s));
    }
  }

  // The clauses that turn the loaded column `l` into `e`.
  void change_column(const ColumnDef& l, const ColumnDef& e, std::vector<std::string>& clauses) {
    const std::string c = qi(e.name);
    const auto old_default = comparable_default(l);
    const auto new_default = comparable_default(e);
    // Identity and generated columns take no default, so whatever default the edited definition
    // still holds is not written for them.
    const bool writes_default = !e.auto_increment && !e.generated;
    bool default_written = false;
    if (types_differ(l, e) || !ascii_eq_ignore_case(l.collation, e.collation)) {
      // The server keeps a default cast to the old type, or refuses one
      // that doesn't cast: it is taken off around the change and set anew.
      if (old_default) clauses.push_back("ALTER COLUMN " + c + " DROP DEFAULT");
      const std::string type = postgres_type_sql(e.type);
      std::string clause = "ALTER COLUMN " + c + " TYPE " + type;
      if (!e.collation.empty()) clause += " COLLATE " + qi(e.collation);
      // Without USING the server accepts only changes it has an assignment cast for, so TEXT to
      // INTEGER would fail. The explicit cast lets it convert each value, or fail on one that
      // doesn't fit.
      clauses.push_back(clause + " USING " + c + "::" + type);
      // From VARCHAR with default 'x' to INTEGER with default 0 the clauses are DROP DEFAULT, TYPE
      // INTEGER, SET DEFAULT 0. An unchanged default is set again as well, because it was just
      // taken off.
      if (old_default && new_default && writes_default) {
        clauses.push_back("ALTER COLUMN " + c + " SET DEFAULT " + *new_default);
      }
      // True only if there was an old default to take off. If there was none, a new default is
      // still unwritten and the comparison further down adds it.
      default_written = old_default.has_value();
    }
    const bool was_nullable = effectively_nullable(l);
    const bool nullable = effectively_nullable(e);
    if (l.auto_increment != e.auto_increment) {
      if (e.auto_increment) {
        // The server refuses identity on a column that has a default or may
        // hold NULL.
        if (old_default && !default_written) {
          clauses.push_back("ALTER COLUMN " + c + " DROP DEFAULT");
        }
        if (was_nullable) clauses.push_back("ALTER COLUMN " + c + " SET NOT NULL");
        clauses.push_back("ALTER COLUMN " + c + " ADD GENERATED BY DEFAULT AS IDENTITY");
      } else {
        clauses.push_back("ALTER COLUMN " + c + " DROP IDENTITY IF EXISTS");
      }
    }
    // A column that becomes identity already got its SET NOT NULL above, ahead of the identity
    // clause, so it is left out here to avoid writing it twice. The test uses the effective flags:
    // a column losing its identity and marked nullable goes from false to true and gets DROP NOT
    // NULL, after its DROP IDENTITY.
    if (was_nullable != nullable && !(e.auto_increment && !l.auto_increment)) {
      clauses.push_back("ALTER COLUMN " + c + (nullable ? " DROP" : " SET") + " NOT NULL");
    }
    if (!default_written && old_default != new_default && writes_default) {
      clauses.push_back(new_default ? "ALTER COLUMN " + c + " SET DEFAULT " + *new_default
                                    : "ALTER COLUMN " + c + " DROP DEFAULT");
    }
    // DROP EXPRESSION turns the column into an ordinary one and keeps the values already stored.
    // The opposite change has no clause here; postgres_validate refuses it.
    if (l.generated && !e.generated) {
      clauses.push_back("ALTER COLUMN " + c + " DROP EXPRESSION");
    } else if (l.generated && e.generated && postgres_can_set_expression(flavor_) &&
               trim_unicode(l.generated->expression) != trim_unicode(e.generated->expression)) {
      clauses.push_back("ALTER COLUMN " + c + " SET EXPRESSION AS (" +
                        std::string(trim_unicode(e.generated->expression)) + ")");
    }
  }

  // 5, 6. Index renames and creations, then their comments.
  void write_indexes() {
    // Renames come before creations, so a new index can take a name that a renamed one has just
    // given up.
    for (const auto& [old_name, e] : index_renames_) {
      out_.push_back("ALTER INDEX " + qi(schema_) + "." + qi(old_name) + " RENAME TO " +
                     qi(e->name));
    }
    for (const IndexDef* e : index_creates_) {
      // A loaded index's condition names the columns as they were; it is
      // written again after the renames above.
      if (e->loaded_name && !e->where.empty()) {
        IndexDef renamed = *e;
        renamed.where = rename_expression_columns(e->where, renames_);
        out_.push_back(postgres_create_index_sql(renamed, target_));
      } else {
        out_.push_back(postgres_create_index_sql(*e, target_));
      }
    }
    for (const IndexDef* e : index_comments_) out_.push_back(index_comment_sql(*e, target_));
  }

  const TableDef& loaded_;
  const TableDef& edited_;
  const ServerFlavor& flavor_;
  // target_, t_ and schema_ must stay in this order: members are initialised as declared, and the
  // latter two are computed from target_.
  const std::string target_;
  const std::string t_;
  const std::string schema_;
  // Maps loaded column names to edited ones. The code relies on it holding every surviving column,
  // renamed or not: a loaded column missing from it is treated as dropped.
  const RenameMap renames_;
  std::string pk_name_;
  std::vector<const IndexDef*> index_partner_;
  std::vector<const IndexDef*> new_indexes_;
  std::vector<const ForeignKeyDef*> fk_partner_;
  std::vector<const ForeignKeyDef*> new_fks_;
  NameSet dropped_;

  std::vector<std::string> out_;
  std::vector<const ForeignKeyDef*> fk_adds_;
  // The name the index has on the server, paired with its edited definition, which supplies the
  // new name.
  std::vector<std::pair<std::string, const IndexDef*>> index_renames_;
  std::vector<const IndexDef*> index_creates_;
  std::vector<const IndexDef*> index_comments_;
  std::vector<std::string> comments_;
};

}  // namespace

std::vector<std::string> postgres_alter_sql(const TableDef& loaded, const TableDef& edited,
                                            const ServerFlavor& flavor) {
  return PostgresAlter(loaded, edited, flavor).statements();
}

// ---------------------------------------------------------------------------
// Checks.

bool postgres_expression_uses_column(std::string_view e, std::string_view column) {
  bool used = false;
  for_each_column_name(e, [&](size_t, size_t, const std::string& name) {
    used = name == column;
    return used;
  });
  return used;
}

std::vector<DdlIssue> postgres_validate(const TableDef& table, const ValidateContext& context) {
  // The checks shared by all dialects run first, and the PostgreSQL ones below add to the same
  // list. Nothing returns early, so several issues can be reported together.
  std::vector<DdlIssue> issues =
      validate_table_def(table, postgres_dialect(), context.catalog, kRules);
  if (table.loaded_name &&
      !ascii_eq_ignore_case(schema_part(Driver::Postgres, *table.loaded_name, "public"),
                            schema_part(Driver::Postgres, table.name, "public"))) {
    issues.push_back(DdlIssue{
        "Moving a table to another schema isn't supported here (use ALTER TABLE … SET SCHEMA)",
        IssueTarget::table(), false, IssueField::Name});
  }
  for (const ColumnDef& c : table.columns) {
    // The server stores at most six fractional digits. A precision of exactly 6 passes, though
    // postgres_parse_type would already have dropped it.
    if (time_type(c.type.name) && c.type.length && *c.type.length > 6) {
      issues.push_back(
          DdlIssue{"Precision must be 0–6", IssueTarget::column(c.id), false, IssueField::Length});
    }
    if (c.default_.kind == Kind::CurrentTimestamp) {
      const TypeInfo* info = postgres_type_info(c.type.name);
      // A type outside kTypes is refused as well, since nothing tells whether it could hold a
      // point in time.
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
      // A new column may be generated, as ADD COLUMN can write the expression in full. The limits
      // below concern columns that already exist on the server.
      if (!l || !c.generated) continue;
      if (!l->generated) {
        issues.push_back(DdlIssue{
            "An existing column can't become generated on PostgreSQL; add a new column instead",
            IssueTarget::column(c.id), false, IssueField::Expression});
      } else if (trim_unicode(l->generated->expression) != trim_unicode(c.generated->expression) &&
                 !postgres_can_set_expression(context.choices.flavor)) {
        issues.push_back(DdlIssue{"Changing a generated expression needs PostgreSQL 17 or later",
                                  IssueTarget::column(c.id), false, IssueField::Expression});
      }
    }
  }
  // The server refuses a new type or collation for a column that a
  // generated column goes on reading, after every check passed.
  if (context.loaded) {
    for (const ColumnDef& c : table.columns) {
      const ColumnDef* l = loaded_column(*context.loaded, c);
      if (!l) continue;
      const bool type = types_differ(*l, c);
      if (!type && ascii_eq_ignore_case(l->collation, c.collation)) continue;
      for (const ColumnDef& g : table.columns) {
        const ColumnDef* lg = loaded_column(*context.loaded, g);
        // Looks for another column that is generated both before and after the edit; one that is
        // new, dropped or made ordinary doesn't count. The loaded expression is searched for the
        // loaded name, because that is the text the server holds, so renaming this column in the
        // same edit doesn't hide the link.
        if (!lg || lg == l || !lg->generated || !g.generated ||
            !postgres_expression_uses_column(lg->generated->expression, l->name)) {
          continue;
        }
        issues.push_back(DdlIssue{
            "The generated column \"" + g.name + "\" uses this column, so its " +
                (type ? "type" : "collation") + " can't change on PostgreSQL",
            IssueTarget::column(c.id), false, type ? IssueField::Type : IssueField::Collation});
        // One dependent generated column is enough to refuse the change, so the search ends and
        // the column gets a single issue from this check.
        break;
      }
    }
  }
  for (const IndexDef& ix : table.indexes) {
    if (!ix.visible) {
      issues.push_back(DdlIssue{"PostgreSQL has no invisible indexes", IssueTarget::index(ix.id),
                                false, IssueField::Visible});
    }
  }
  return issues;
}

// ---------------------------------------------------------------------------
// Templates.

ColumnDef postgres_new_column(std::string name) {
  ColumnDef c;
  c.id = next_object_id();
  c.name = std::move(name);
  c.type.name = "TEXT";
  return c;
}

// Builds a starting table with an identity key `id`, a nullable TEXT column `name` and a
// `created_at` that defaults to now(). Each column takes a fresh object id, which is what issues
// use to point at it. The key's name "PRIMARY" is the placeholder that leaves the naming to the
// server.
TableDef postgres_new_table(std::string schema, const ServerChoices&) {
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
  created.type.name = "TIMESTAMPTZ";
  created.nullable = false;
  created.default_ = ColumnDefault::current_timestamp();
  ColumnDef name;
  name.id = next_object_id();
  name.name = "name";
  name.type.name = "TEXT";
  t.columns = {id, name, created};
  t.indexes.push_back(new_index_def("PRIMARY", IndexKind::Primary, {"id"}));
  return t;
}

std::optional<ServerFlavor> postgres_flavor_from_version_num(std::string_view text) {
  const auto n = parse_u32_decimal(trim_unicode(text));
  if (!n) return std::nullopt;
  ServerFlavor f;
  f.kind = FlavorKind::Postgres;
  // From version 10 on the number is major * 10000 + minor, so 170002 gives 17.2. Before that it
  // had three parts: 90624 gives 90624 / 10000 = 9, 906 % 100 = 6 and 24, that is 9.6.24. Text
  // that isn't a number gives no flavor at all.
  if (*n >= 100000) {
    f.major = *n / 10000;
    f.minor = *n % 10000;
  } else {
    f.major = *n / 10000;
    f.minor = *n / 100 % 100;
    f.patch = *n % 100;
  }
  return f;
}

// ---------------------------------------------------------------------------
// The dialect.

namespace {

class PostgresDialect final : public DdlDialect {
 public:
  std::string_view name() const override { return "PostgreSQL"; }
  Driver driver() const override { return Driver::Postgres; }
  std::span<const TypeInfo> types() const override { return kTypes; }
  // The whole catalogue is offered whatever the server version. That includes CITEXT, which the
  // server knows only once its extension is installed.
  bool type_supported(const TypeInfo&, const ServerFlavor&) const override { return true; }
  const TypeInfo* type_info(std::string_view type_name) const override {
    return postgres_type_info(type_name);
  }
  std::vector<TypeGroup> type_groups() const override { return catalogue_groups(kTypes); }
  std::span<const IndexKind> index_kinds() const override { return kIndexKinds; }
  std::span<const std::string_view> fk_actions() const override { return kFkActions; }
  std::span<const std::string_view> row_formats() const override { return kRowFormats; }
  std::string quote_ident(std::string_view n) const override { return qi(n); }
  std::string type_sql(const TypeSpec& type) const override { return postgres_type_sql(type); }
  TypeSpec parse_type(std::string_view text) const override { return postgres_parse_type(text); }
  std::string column_sql(const ColumnDef& column, const ServerFlavor& flavor) const override {
    return postgres_column_sql(column, flavor);
  }
  std::string create_table_sql(const TableDef& table, const ServerFlavor& flavor) const override {
    return postgres_create_table_sql(table, flavor);
  }
  std::vector<std::string> alter_sql(const TableDef& loaded, const TableDef& edited,
                                     const ServerFlavor& flavor) const override {
    return postgres_alter_sql(loaded, edited, flavor);
  }
  std::vector<DdlIssue> validate(const TableDef& table,
                                 const ValidateContext& context) const override {
    return postgres_validate(table, context);
  }
  ColumnDef new_column(std::string n) const override { return postgres_new_column(std::move(n)); }
  TableDef new_table(std::string schema, const ServerChoices& choices) const override {
    return postgres_new_table(std::move(schema), choices);
  }
};

}  // namespace

const DdlDialect& postgres_dialect() {
  // Created on the first call and kept until the program ends, so callers may hold on to the
  // reference. C++ makes this initialisation safe across threads, and the object is const and has
  // no fields.
  static const PostgresDialect dialect;
  return dialect;
}

}  // namespace quarn::core::ddl
