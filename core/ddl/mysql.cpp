/*
 * Turns table definitions into MySQL and MariaDB DDL: type text in both directions, column, key
 * and foreign key clauses, CREATE TABLE, and the ALTER statements that lead from a loaded table to
 * an edited one. The type catalogue steers much of it, since a type's argument kind and group
 * decide how its arguments, defaults and character set are written. For an ALTER, loaded and
 * edited elements are first paired by loaded name, then compared, and the resulting clauses are
 * gathered into statements whose order matters. The server flavor picks between spellings and
 * decides whether a change can be made in place. The dialect class at the end holds no state and
 * forwards to these functions.
 */
#include "core/ddl/mysql.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/ddl/util.h"
#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::core::ddl {

namespace {

using Args = TypeArgs;
using G = TypeGroup;

// For types written without parentheses; mysql_type_sql drops a length set on such a type.
constexpr Args none() { return Args{}; }
constexpr Args width() { return Args{Args::Kind::DisplayWidth}; }
// The order is required, smallest, largest, default. VARCHAR is (true, 0, 65535, 255): a length
// must be given and 255 is the one to start from. CHAR is (false, 0, 255, 1), so it may stand
// without a length.
constexpr Args length(bool required, uint32_t min, uint32_t max, uint32_t def) {
  Args a{Args::Kind::Length};
  a.required = required;
  a.min = min;
  a.max = max;
  a.default_length = def;
  return a;
}
// MySQL reads a bare DECIMAL as DECIMAL(10,0), which is why the default precision is 10.
constexpr Args decimal() {
  Args a{Args::Kind::PrecisionScale};
  a.max_precision = 65;
  a.max_scale = 30;
  a.default_precision = 10;
  return a;
}
// Kept apart from decimal() because it sets no limits of its own, though mysql_type_sql prints
// both the same way.
constexpr Args approximate() { return Args{Args::Kind::Float}; }
constexpr Args fsp() { return Args{Args::Kind::FractionalSeconds}; }
// The maximum counts list entries, not characters: 65535 for ENUM and 64 for SET.
constexpr Args values(uint32_t max) {
  Args a{Args::Kind::Values};
  a.max_count = max;
  return a;
}

// Each entry is the argument rule, the name, a note for people and the group. Aliases such as
// INTEGER or BOOL have no entry because mysql_parse_type maps them to these names. The array size
// is written out, so it has to change with the list: one entry too many doesn't compile, one too
// few leaves a blank type at the end. A wrong group would change how defaults are quoted and
// whether a character set is written.
const std::array<TypeInfo, 40> kTypes{{
    {width(), "TINYINT", "1 byte · −128…127 (0…255 unsigned) · TINYINT(1) = boolean", G::Integer},
    {width(), "SMALLINT", "2 bytes · −32,768…32,767", G::Integer},
    {width(), "MEDIUMINT", "3 bytes · −8.4M…8.4M", G::Integer},
    {width(), "INT", "4 bytes · −2.1B…2.1B (0…4.3B unsigned)", G::Integer},
    {width(), "BIGINT", "8 bytes · ±9.2×10¹⁸", G::Integer},
    {decimal(), "DECIMAL", "Exact fixed point · precision ≤ 65, scale ≤ 30", G::FixedPoint},
    {approximate(), "FLOAT", "4-byte approximate", G::FloatingPoint},
    {approximate(), "DOUBLE", "8-byte approximate", G::FloatingPoint},
    {length(false, 1, 64, 1), "BIT", "Bit field · 1–64 bits", G::Bit},
    {length(false, 0, 255, 1), "CHAR", "Fixed length · 0–255 characters", G::String},
    {length(true, 0, 65535, 255), "VARCHAR",
     "Variable length · limited by the 65,535-byte row size", G::String},
    {none(), "TINYTEXT", "Up to 255 bytes", G::Text},
    {none(), "TEXT", "Up to 64 KB", G::Text},
    {none(), "MEDIUMTEXT", "Up to 16 MB", G::Text},
    {none(), "LONGTEXT", "Up to 4 GB", G::Text},
    {length(false, 0, 255, 1), "BINARY", "Fixed-length bytes · 0–255", G::Binary},
    {length(true, 0, 65535, 255), "VARBINARY", "Variable-length bytes", G::Binary},
    {none(), "TINYBLOB", "Up to 255 bytes", G::Blob},
    {none(), "BLOB", "Up to 64 KB", G::Blob},
    {none(), "MEDIUMBLOB", "Up to 16 MB", G::Blob},
    {none(), "LONGBLOB", "Up to 4 GB", G::Blob},
    {none(), "DATE", "1000-01-01 … 9999-12-31", G::DateTime},
    {fsp(), "TIME", "−838:59:59 … 838:59:59 · fractional seconds 0–6", G::DateTime},
    {fsp(), "DATETIME", "1000 … 9999 · no time zone · fsp 0–6", G::DateTime},
    {fsp(), "TIMESTAMP", "1970 … 2038 UTC · converted to the session time zone · fsp 0–6",
     G::DateTime},
    {none(), "YEAR", "1901 … 2155", G::DateTime},
    {values(65535), "ENUM", "One value from a list", G::EnumSet},
    {values(64), "SET", "Any combination of up to 64 values", G::EnumSet},
    {none(), "JSON", "Validated JSON document", G::Json},
    {none(), "GEOMETRY", "Any geometry", G::Spatial},
    {none(), "POINT", "Single point", G::Spatial},
    {none(), "LINESTRING", "Line string", G::Spatial},
    {none(), "POLYGON", "Polygon", G::Spatial},
    {none(), "MULTIPOINT", "Point collection", G::Spatial},
    {none(), "MULTILINESTRING", "Line string collection", G::Spatial},
    {none(), "MULTIPOLYGON", "Polygon collection", G::Spatial},
    {none(), "GEOMETRYCOLLECTION", "Mixed geometry collection", G::Spatial},
    {none(), "UUID", "MariaDB 10.7+ native UUID", G::Other},
    {none(), "INET6", "MariaDB 10.5+ IPv6/IPv4 address", G::Other},
    {none(), "INET4", "MariaDB 10.10+ IPv4 address", G::Other},
}};

constexpr std::array<IndexKind, 5> kIndexKinds{IndexKind::Primary, IndexKind::Unique,
                                               IndexKind::Index, IndexKind::Fulltext,
                                               IndexKind::Spatial};
constexpr std::array<std::string_view, 5> kFkActions{"RESTRICT", "CASCADE", "SET NULL", "NO ACTION",
                                                     "SET DEFAULT"};
constexpr std::array<std::string_view, 6> kRowFormats{"",           "DYNAMIC",   "COMPACT",
                                                      "COMPRESSED", "REDUNDANT", "FIXED"};

// Changes a to z only and leaves other bytes alone, so UTF-8 text stays intact and the result
// doesn't depend on the locale.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// BIT is left out on purpose of this test: literal_default_sql has a branch of its own for it, and
// it takes no UNSIGNED or ZEROFILL.
bool numeric_group(G g) { return g == G::Integer || g == G::FixedPoint || g == G::FloatingPoint; }

// ENUM and SET count as character types because their values have a character set and collation
// like those of a VARCHAR.
bool character_group(G g) { return g == G::String || g == G::Text || g == G::EnumSet; }

std::string q(std::string_view name) { return sql::quote_mysql_ident(name); }

std::string lit(std::string_view text) { return sql::sql_string_literal(text); }

// A flavor that is neither kind fails both tests, so checks that ask for one or the other answer
// no and callers take the more widely supported path.
bool is_mariadb(const ServerFlavor& f) { return f.kind == FlavorKind::MariaDb; }
bool is_mysql(const ServerFlavor& f) { return f.kind == FlavorKind::MySql; }

// "(n)" of a CURRENT_TIMESTAMP precision: the type's length when set and not 0.
std::string precision_suffix(const TypeSpec& type) {
  // The server wants the precision of CURRENT_TIMESTAMP to match the column's: DATETIME(6) needs
  // CURRENT_TIMESTAMP(6). Zero is the default precision, so it is left out like an unset length.
  if (type.length && *type.length != 0) return "(" + std::to_string(*type.length) + ")";
  return {};
}

// Decides between a bare and a quoted default by the type's group. For an INT the text " 5 "
// becomes 5, while for a VARCHAR it becomes ' 5 ' because spaces are part of a string value. A
// type missing from the catalogue has group Other and gets the quoted form.
std::string literal_default_sql(const ColumnDef& column) {
  const std::string& text = column.default_.text;
  const std::string_view trimmed = trim_unicode(text);
  const G group = mysql_type_group(column.type.name);
  if (numeric_group(group)) {
    if (is_float_literal(trimmed)) return std::string(trimmed);
    // Text that isn't a number is quoted untrimmed rather than dropped, so the server gets to
    // judge it.
    return lit(text);
  }
  if (group == G::Bit) {
    if (is_bit_literal(trimmed)) return std::string(trimmed);
    std::string_view digits = trimmed;
    // One sign may lead the digits. It is removed only for the test, and the returned text keeps
    // it; a sign with no digits after it falls through to the quoted form.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), is_ascii_digit)) {
      return std::string(trimmed);
    }
    return lit(text);
  }
  return lit(text);
}

// MySQL takes the current time functions bare after DEFAULT but wants other expressions in
// parentheses, so the text is sorted into those two forms.
std::string expression_default_sql(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  if (is_current_time_expression(t)) return std::string(t);
  // Bare only when one pair of parentheses encloses it all: (a) + (b) is
  // wrapped again, or the server would read DEFAULT (a) and then fail.
  if (!t.empty() && t.front() == '(' && t.back() == ')' &&
      strip_outer_parens(t).size() + 2 <= t.size()) {
    // For (a + 1), 7 characters, stripping leaves 5, and 5 + 2 fits in 7, so it stays as it is.
    // For (a) + (b), 9 characters, nothing can be stripped, and 9 + 2 exceeds 9, so it goes on to
    // be wrapped.
    return std::string(t);
  }
  return "(" + std::string(t) + ")";
}

}  // namespace

// ---------------------------------------------------------------------------
// Types.

const TypeInfo* mysql_type_info(std::string_view name) { return find_type(kTypes, name); }

// A name that isn't in the catalogue gives Other, which makes callers treat it as neither numeric
// nor character: its defaults are quoted and its column gets no character set clause.
TypeGroup mysql_type_group(std::string_view name) {
  const TypeInfo* t = mysql_type_info(name);
  return t ? t->group : G::Other;
}

// Only the types that depend on the server are tested by name; a new catalogue entry counts as
// supported everywhere unless a line is added here.
bool mysql_type_supported(const TypeInfo& type, const ServerFlavor& f) {
  if (type.name == "UUID") return is_mariadb(f) && version_at_least(f, 10, 7, 0);
  if (type.name == "INET6") return is_mariadb(f) && version_at_least(f, 10, 5, 0);
  if (type.name == "INET4") return is_mariadb(f) && version_at_least(f, 10, 10, 0);
  // JSON is accepted for MariaDB whatever its version, but for MySQL only from 5.7.8.
  if (type.name == "JSON") return is_mariadb(f) || (is_mysql(f) && version_at_least(f, 5, 7, 8));
  return true;
}

// Writes the type with its arguments and numeric attributes: DECIMAL with length 10, scale 2 and
// unsigned gives DECIMAL(10,2) UNSIGNED. The argument kind decides which fields are read, so a
// scale left over on a VARCHAR is ignored.
std::string mysql_type_sql(const TypeSpec& type) {
  std::string out = ascii_upper(type.name);
  const TypeInfo* info = mysql_type_info(type.name);
  // An unknown type is handled like one with an optional length, so the length survives while a
  // scale or value list is not written.
  const Args::Kind kind = info ? info->args.kind : Args::Kind::Length;
  switch (kind) {
    case Args::Kind::PrecisionScale:
    case Args::Kind::Float:
      // The scale is written only together with a length, since a lone number in the parentheses
      // would be read as the precision.
      if (type.length && type.scale) {
        out += "(" + std::to_string(*type.length) + "," + std::to_string(*type.scale) + ")";
      } else if (type.length) {
        out += "(" + std::to_string(*type.length) + ")";
      }
      break;
    case Args::Kind::None:
      break;
    case Args::Kind::Values: {
      out += "(";
      for (size_t i = 0; i < type.values.size(); ++i) {
        if (i) out += ",";
        // Each value goes through the literal quoting, so a quote or comma inside a value can't
        // end it or split it in two.
        out += lit(type.values[i]);
      }
      out += ")";
      break;
    }
    case Args::Kind::DisplayWidth:
    case Args::Kind::Length:
    case Args::Kind::FractionalSeconds:
      if (type.length) out += "(" + std::to_string(*type.length) + ")";
      break;
  }
  // Unknown types keep the two attributes as well, because nothing here shows that they can't take
  // them.
  if (!info || numeric_group(info->group)) {
    if (type.unsigned_) out += " UNSIGNED";
    if (type.zerofill) out += " ZEROFILL";
  }
  return out;
}

// Reads a type as the server or a user writes it, and is roughly the reverse of mysql_type_sql.
// The text is cut into the name before the parenthesis, the arguments inside it and the words
// after it: "decimal(10,2) unsigned" gives DECIMAL, length 10, scale 2 and the unsigned flag.
// Nothing is reported on bad input; what can't be read is left out.
TypeSpec mysql_parse_type(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  std::string_view head;
  // Empty parentheses give an empty view here and no parentheses give no value, a difference the
  // BOOL case below relies on.
  std::optional<std::string_view> args;
  std::string_view rest;
  const size_t open = t.find('(');
  if (open != std::string_view::npos) {
    head = trim_unicode(t.substr(0, open));
    int depth = 1;
    // Parentheses inside a quoted value must not count, or enum('a)','b') would end after the
    // first value.
    bool quoted = false;
    size_t i = open + 1;
    size_t close = std::string_view::npos;
    for (; i < t.size(); ++i) {
      const char c = t[i];
      if (quoted) {
        // A backslash escapes the next character, so both are passed over and an escaped quote
        // doesn't close the value.
        if (c == '\\' && i + 1 < t.size()) {
          ++i;
        } else if (c == '\'') {
          // A doubled quote stands for one quote inside the value: 'it''s' is a single string, so
          // the scan stays in the quoted state.
          if (i + 1 < t.size() && t[i + 1] == '\'') {
            ++i;
          } else {
            quoted = false;
          }
        }
        continue;
      }
      if (c == '\'') {
        quoted = true;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        close = i;
        break;
      }
    }
    // With no closing parenthesis everything after the opening one counts as arguments, and rest
    // stays empty, so no attributes are found.
    if (close == std::string_view::npos) {
      args = t.substr(open + 1);
    } else {
      args = t.substr(open + 1, close - open - 1);
      rest = t.substr(close + 1);
    }
  } else {
    // Without parentheses the name is the first word only. "int unsigned" splits into int and
    // unsigned; "double precision" gives double, and the leftover word is ignored further down.
    size_t n = 0;
    while (n < t.size() && !is_unicode_space(static_cast<unsigned char>(t[n]))) ++n;
    head = t.substr(0, n);
    rest = t.substr(n);
  }
  std::string name = ascii_upper(head);
  // Remembered before the name is replaced by TINYINT, as the length of 1 set below applies to
  // BOOL and BOOLEAN but not to a plain TINYINT.
  const bool boolean = name == "BOOL" || name == "BOOLEAN";
  if (name == "DEC" || name == "FIXED" || name == "NUMERIC") {
    name = "DECIMAL";
  } else if (boolean) {
    // A two-word DOUBLE PRECISION gets here only when arguments follow it, as in double
    // precision(10,2); otherwise the head is already just DOUBLE.
    name = "TINYINT";
  } else if (name == "REAL" || name == "DOUBLE PRECISION") {
    name = "DOUBLE";
  } else if (name == "INTEGER") {
    name = "INT";
  }
  TypeSpec parsed;
  parsed.name = name;
  // Value lists take their own path because the comma split used for numbers would break a value
  // such as 'a,b'.
  if (name == "ENUM" || name == "SET") {
    parsed.values =
        parse_enum_values(ascii_lower(name) + "(" + std::string(args.value_or("")) + ")");
  } else if (args) {
    std::string_view a = *args;
    // Takes the next argument up to a comma, trimmed. After the last one the view is reset to a
    // null pointer, which marks the end and differs from an empty argument: "10,2" yields 10 and
    // 2, while "10" yields 10 and then nothing, so the scale stays unset.
    auto piece = [&]() -> std::optional<std::string_view> {
      if (a.data() == nullptr) return std::nullopt;
      const size_t comma = a.find(',');
      std::string_view p = a.substr(0, comma);
      a = comma == std::string_view::npos ? std::string_view() : a.substr(comma + 1);
      return trim_unicode(p);
    };
    if (auto p = piece()) parsed.length = parse_u32_decimal(*p);
    if (auto p = piece()) parsed.scale = parse_u32_decimal(*p);
  } else if (boolean) {
    // BOOL is another name for TINYINT(1), so the display width is filled in to match what the
    // server makes of it.
    parsed.length = 1;
  }
  const std::string lower_rest = ascii_lower(rest);
  // Looks at whole words and picks out the two known attributes in whatever order they come; other
  // words are skipped.
  size_t i = 0;
  while (i < lower_rest.size()) {
    while (i < lower_rest.size() && is_unicode_space(static_cast<unsigned char>(lower_rest[i]))) {
      ++i;
    }
    size_t j = i;
    while (j < lower_rest.size() && !is_unicode_space(static_cast<unsigned char>(lower_rest[j]))) {
      ++j;
    }
    const std::string_view word = std::string_view(lower_rest).substr(i, j - i);
    if (word == "unsigned") parsed.unsigned_ = true;
    if (word == "zerofill") parsed.zerofill = true;
    i = j;
  }
  return parsed;
}

// ---------------------------------------------------------------------------
// Clauses.

std::string mysql_quote_list(std::span<const std::string> names) {
  // An empty list gives an empty string without parentheses, which callers add themselves.
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += q(names[i]);
  }
  return out;
}

// The clause fits both inside CREATE TABLE and after ADD in an ALTER, so the two can't drift
// apart. A part on column name with length 10 and descending order becomes `name`(10) DESC.
std::string mysql_key_clause(const IndexDef& index, const ServerFlavor& flavor) {
  std::string parts;
  for (size_t i = 0; i < index.parts.size(); ++i) {
    const IndexPart& p = index.parts[i];
    if (i) parts += ", ";
    // An expression wins over the column and its prefix length. It gets its own parentheses inside
    // those of the key list, as MySQL requires for functional key parts: KEY `k` ((lower(a))).
    const std::string_view expr = trim_unicode(p.expression);
    if (!expr.empty()) {
      parts += "(" + std::string(expr) + ")";
    } else {
      parts += q(p.column);
      if (p.length) parts += "(" + std::to_string(*p.length) + ")";
    }
    if (p.descending) parts += " DESC";
  }
  std::string out;
  switch (index.kind) {
    case IndexKind::Primary:
      out = "PRIMARY KEY (" + parts + ")";
      break;
    case IndexKind::Unique:
      out = "UNIQUE KEY " + q(index.name) + " (" + parts + ")";
      break;
    case IndexKind::Index:
      out = "KEY " + q(index.name) + " (" + parts + ")";
      break;
    case IndexKind::Fulltext:
      out = "FULLTEXT KEY " + q(index.name) + " (" + parts + ")";
      break;
    case IndexKind::Spatial:
      out = "SPATIAL KEY " + q(index.name) + " (" + parts + ")";
      break;
  }
  // FULLTEXT and SPATIAL keys take no index method, so a leftover USING value is not written for
  // them.
  const bool method = index.kind == IndexKind::Primary || index.kind == IndexKind::Unique ||
                      index.kind == IndexKind::Index;
  if (method && !index.using_.empty()) out += " USING " + ascii_upper(index.using_);
  if (!index.comment.empty()) out += " COMMENT " + lit(index.comment);
  // A primary key can't be hidden, so its flag is ignored. For other keys the same idea has two
  // words: IGNORED on MariaDB and INVISIBLE on MySQL.
  if (index.kind != IndexKind::Primary && !index.visible) {
    out += is_mariadb(flavor) ? " IGNORED" : " INVISIBLE";
  }
  return out;
}

// The table's own schema is passed in so that it can be left out of the reference: a key within
// schema shop refers to `users`, one into schema auth to `auth`.`users`.
std::string mysql_fk_clause(const ForeignKeyDef& fk, std::string_view table_schema) {
  std::string out;
  // Without a name the CONSTRAINT part is left out and the server chooses one.
  if (!fk.name.empty()) out += "CONSTRAINT " + q(fk.name) + " ";
  std::string ref = q(fk.ref_table);
  if (!fk.ref_schema.empty() && !ascii_eq_ignore_case(fk.ref_schema, table_schema)) {
    ref = q(fk.ref_schema) + "." + ref;
  }
  out += "FOREIGN KEY (" + mysql_quote_list(fk.columns) + ") REFERENCES " + ref + " (" +
         mysql_quote_list(fk.ref_columns) + ")";
  // Both actions are written out in every case, so the statement shows them even where they equal
  // the server's default.
  out += " ON DELETE " + mysql_fk_action_keyword(fk.on_delete);
  out += " ON UPDATE " + mysql_fk_action_keyword(fk.on_update);
  return out;
}

std::string drop_key_clause(const IndexDef& index) {
  // The primary key is dropped by its kind, not by a name.
  if (index.kind == IndexKind::Primary) return "DROP PRIMARY KEY";
  return "DROP INDEX " + q(index.name);
}

// ---------------------------------------------------------------------------
// Columns and CREATE TABLE.

std::string mysql_column_sql(const ColumnDef& c, const ServerFlavor& flavor) {
  // The attributes are appended in an order the server's grammar accepts, so a new one has to be
  // put in at its place, not simply at the end. The same text serves CREATE TABLE and the ADD,
  // CHANGE and MODIFY clauses of an ALTER; the last two replace the whole definition, so an
  // attribute missing here would be lost from the column.
  std::string out = q(c.name) + " " + mysql_type_sql(c.type);
  const TypeInfo* info = mysql_type_info(c.type.name);
  // A character set left over from an earlier type is ignored once the type is, say, INT, where
  // the server would refuse it.
  if (info && character_group(info->group)) {
    if (!c.charset.empty()) out += " CHARACTER SET " + c.charset;
    if (!c.collation.empty()) out += " COLLATE " + c.collation;
  }
  // Generated columns can't have a default, an ON UPDATE or AUTO_INCREMENT, so those fields are
  // read only for ordinary columns.
  if (!c.generated) {
    out += c.nullable ? " NULL" : " NOT NULL";
    switch (c.default_.kind) {
      case ColumnDefault::Kind::None:
        break;
      case ColumnDefault::Kind::Null:
        out += " DEFAULT NULL";
        break;
      case ColumnDefault::Kind::Literal:
        out += " DEFAULT " + literal_default_sql(c);
        break;
      case ColumnDefault::Kind::Expression:
        out += " DEFAULT " + expression_default_sql(c.default_.text);
        break;
      case ColumnDefault::Kind::CurrentTimestamp:
        out += " DEFAULT CURRENT_TIMESTAMP" + precision_suffix(c.type);
        break;
    }
    if (c.on_update_current_timestamp) {
      out += " ON UPDATE CURRENT_TIMESTAMP" + precision_suffix(c.type);
    }
    if (c.auto_increment) out += " AUTO_INCREMENT";
  } else {
    out += " GENERATED ALWAYS AS (" + std::string(trim_unicode(c.generated->expression)) + ") ";
    if (!c.generated->stored) {
      out += "VIRTUAL";
    } else if (is_mariadb(flavor) &&
               (flavor.major < 10 || (flavor.major == 10 && flavor.minor < 2))) {
      // MariaDB before 10.2 knows a stored column as PERSISTENT: 10.1 gets that word, while 10.2
      // and MySQL get STORED.
      out += "PERSISTENT";
    } else {
      out += "STORED";
    }
    // MariaDB's grammar takes no NULL or NOT NULL here: its generated
    // columns are always nullable (the checks refuse NOT NULL there).
    if (!is_mariadb(flavor)) out += c.nullable ? " NULL" : " NOT NULL";
  }
  if (c.invisible) out += " INVISIBLE";
  if (!c.comment.empty()) out += " COMMENT " + lit(c.comment);
  // A check made only of white space counts as none; otherwise CHECK () would be written.
  if (const std::string_view check = trim_unicode(c.check); !check.empty()) {
    out += " CHECK (" + std::string(check) + ")";
  }
  return out;
}

// Columns, keys, foreign keys and checks go into one list of lines, so the comma between them is
// handled in a single place; the table options follow after the closing parenthesis.
std::string mysql_create_table_sql(const TableDef& table, const ServerFlavor& flavor) {
  std::vector<std::string> lines;
  for (const ColumnDef& c : table.columns) lines.push_back(mysql_column_sql(c, flavor));
  // The keys are sorted through pointers because the table is const. The primary key is brought to
  // the front, and the stable partition keeps the others in the order the user gave them.
  std::vector<const IndexDef*> indexes;
  for (const IndexDef& i : table.indexes) indexes.push_back(&i);
  std::stable_partition(indexes.begin(), indexes.end(),
                        [](const IndexDef* i) { return i->kind == IndexKind::Primary; });
  for (const IndexDef* i : indexes) lines.push_back(mysql_key_clause(*i, flavor));
  for (const ForeignKeyDef& fk : table.foreign_keys) {
    lines.push_back(mysql_fk_clause(fk, table.schema));
  }
  for (const CheckDef& c : table.checks) {
    lines.push_back((c.name.empty() ? std::string() : "CONSTRAINT " + q(c.name) + " ") + "CHECK (" +
                    std::string(trim_unicode(c.definition)) + ")");
  }
  // An option left empty is not written, and the server or schema default applies.
  std::vector<std::string> options;
  if (!table.engine.empty()) options.push_back("ENGINE=" + table.engine);
  if (!table.charset.empty()) options.push_back("DEFAULT CHARSET=" + table.charset);
  if (!table.collation.empty()) options.push_back("COLLATE=" + table.collation);
  if (!table.row_format.empty()) options.push_back("ROW_FORMAT=" + ascii_upper(table.row_format));
  // A new table counts from 1 anyway, so a start of 1 is left out and one of 100 is written.
  if (table.auto_increment && *table.auto_increment > 1) {
    options.push_back("AUTO_INCREMENT=" + std::to_string(*table.auto_increment));
  }
  if (!table.comment.empty()) options.push_back("COMMENT=" + lit(table.comment));
  std::string out =
      "CREATE TABLE " + sql::quote_mysql_qualified(table.schema, table.name) + " (\n  ";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ",\n  ";
    out += lines[i];
  }
  out += "\n)";
  for (const std::string& option : options) out += " " + option;
  return out;
}

// ---------------------------------------------------------------------------
// ALTER.

bool mysql_can_rename_index(const ServerFlavor& f) {
  // When this is false, index_alterations drops the index and adds it again under the new name,
  // which costs a rebuild.
  if (is_mysql(f)) return f.major > 5 || version_at_least(f, 5, 7, 0);
  if (is_mariadb(f)) return version_at_least(f, 10, 5, 2);
  return false;
}

bool mysql_can_rename_column(const ServerFlavor& f) {
  // When this is false, a pure rename is written as CHANGE COLUMN, which has to repeat the whole
  // definition.
  if (is_mysql(f)) return f.major >= 8;
  if (is_mariadb(f)) return version_at_least(f, 10, 5, 2);
  return false;
}

bool mysql_can_alter_index_visibility(const ServerFlavor& f) {
  // When this is false, a change of visibility means dropping and adding the index.
  if (is_mysql(f)) return f.major >= 8;
  if (is_mariadb(f)) return version_at_least(f, 10, 6, 0);
  return false;
}

namespace {

// Compares only what bears on the stored type, as the result decides whether foreign keys on the
// column must be dropped and added again. A new comment, default or nullability leaves them alone.
bool type_changed(const ColumnDef& a, const ColumnDef& b) {
  return a.type.name != b.type.name || a.type.length != b.type.length ||
         a.type.scale != b.type.scale || a.type.unsigned_ != b.type.unsigned_ ||
         a.type.zerofill != b.type.zerofill || a.type.values != b.type.values ||
         !ascii_eq_ignore_case(a.charset, b.charset) ||
         !ascii_eq_ignore_case(a.collation, b.collation);
}

// Compares what can't be changed without a rebuild. The name and the visibility are left to the
// caller, which may be able to change them in place.
bool same_index_definition(const IndexDef& a, const IndexDef& b, const RenameMap& renames) {
  if (a.kind != b.kind || !ascii_eq_ignore_case(a.using_, b.using_) || a.comment != b.comment ||
      a.parts.size() != b.parts.size()) {
    return false;
  }
  for (size_t i = 0; i < a.parts.size(); ++i) {
    const IndexPart& pa = a.parts[i];
    const IndexPart& pb = b.parts[i];
    // The loaded column is translated to its new name first. When a becomes b, an index loaded on
    // (a) and edited to (b) is still the same index, since the server follows the rename itself.
    // Expression text isn't translated.
    auto it = renames.find(pa.column);
    const std::string& mapped = it == renames.end() ? pa.column : it->second;
    if (mapped != pb.column || trim_unicode(pa.expression) != trim_unicode(pb.expression) ||
        pa.length != pb.length || pa.descending != pb.descending) {
      return false;
    }
  }
  return true;
}

// A name with no entry in the map, such as that of a dropped column, is passed through unchanged,
// so the result has as many names as the input.
std::vector<std::string> mapped_columns(const std::vector<std::string>& names,
                                        const RenameMap& renames) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    auto it = renames.find(n);
    out.push_back(it == renames.end() ? n : it->second);
  }
  return out;
}

// An empty schema and the table's own schema mean the same reference, so both are reduced to empty
// before two keys are compared.
std::string_view effective_ref_schema(const ForeignKeyDef& fk, std::string_view table_schema) {
  if (ascii_eq_ignore_case(fk.ref_schema, table_schema)) return {};
  return fk.ref_schema;
}

// The kept columns that stay in place: a longest run whose loaded positions
// increase, found by patience sorting over the edited order.
std::vector<bool> stays_in_place(const std::vector<size_t>& loaded_positions) {
  // Moving a column can make the server rebuild the table, so as few as possible are moved. If a,
  // b, c is edited to c, a, b, the loaded positions are 2, 0, 1; the longest rising run is 0, 1,
  // so a and b stay and only c moves.
  const size_t n = loaded_positions.size();
  std::vector<size_t> ends;  // indexes into loaded_positions
  // For each element, the index of the one before it in its run, or -1 where a run starts.
  std::vector<ptrdiff_t> link(n, -1);
  for (size_t i = 0; i < n; ++i) {
    // ends[k] is the element with the smallest position that closes a rising run of length k + 1.
    // Those positions rise with k, which is what allows the binary search.
    auto at = std::lower_bound(ends.begin(), ends.end(), loaded_positions[i],
                               [&](size_t e, size_t pos) { return loaded_positions[e] < pos; });
    const size_t slot = static_cast<size_t>(at - ends.begin());
    link[i] = slot == 0 ? -1 : static_cast<ptrdiff_t>(ends[slot - 1]);
    if (at == ends.end()) {
      ends.push_back(i);
    } else {
      *at = i;
    }
  }
  std::vector<bool> stays(n, false);
  // With no kept columns there is no last run, and reading ends.back() would be undefined.
  if (ends.empty()) return stays;
  // Follows the links back from the end of the longest run and marks its members.
  for (ptrdiff_t i = static_cast<ptrdiff_t>(ends.back()); i >= 0;
       i = link[static_cast<size_t>(i)]) {
    stays[static_cast<size_t>(i)] = true;
  }
  return stays;
}

// Expects at least one clause, since an ALTER TABLE with an empty body isn't valid;
// mysql_alter_sql checks the lists it passes in. The table name has to be quoted already.
std::string alter_statement(const std::string& table, const std::vector<std::string>& clauses) {
  std::string out = "ALTER TABLE " + table + "\n  ";
  for (size_t i = 0; i < clauses.size(); ++i) {
    if (i) out += ",\n  ";
    out += clauses[i];
  }
  return out;
}

// The pointers lead into the edited list given to pair_by_loaded_name, so that list must outlive
// this result and must not be resized meanwhile.
template <class Element>
struct Partners {
  std::vector<const Element*> of_loaded;  // by loaded position; null = dropped
  std::vector<bool> paired;               // by edited position
};

// Pairs through a hash map of the loaded names (ASCII case folded when
// `fold_case`): an edited element continues the loaded one its loaded name
// names, the first such edited element only.
template <class Element>
Partners<Element> pair_by_loaded_name(const std::vector<Element>& loaded,
                                      const std::vector<Element>& edited, bool fold_case) {
  auto key = [&](const std::string& name) { return fold_case ? ascii_lower(name) : name; };
  std::unordered_map<std::string, size_t> by_name;
  // emplace keeps the first entry when two loaded names give the same key.
  for (size_t i = 0; i < loaded.size(); ++i) by_name.emplace(key(loaded[i].name), i);
  Partners<Element> p{std::vector<const Element*>(loaded.size(), nullptr),
                      std::vector<bool>(edited.size(), false)};
  for (size_t i = 0; i < edited.size(); ++i) {
    // An element without a loaded name was never on the server, so it stays unpaired and will be
    // added.
    if (!edited[i].loaded_name) continue;
    auto it = by_name.find(key(*edited[i].loaded_name));
    // A second element claiming the same loaded one, such as a copy, is left unpaired and so is
    // added as new rather than replacing the first.
    if (it == by_name.end() || p.of_loaded[it->second]) continue;
    p.of_loaded[it->second] = &edited[i];
    p.paired[i] = true;
  }
  return p;
}

// The foreign keys to drop and to add: a changed one is dropped and added
// again, and so is one whose index goes or whose column changes type.
void foreign_key_alterations(const TableDef& loaded, const TableDef& edited,
                             const Partners<ForeignKeyDef>& fk_partners, const RenameMap& renames,
                             const NameSet& type_changed_set, std::vector<std::string>& fk_drops,
                             std::vector<std::string>& fk_adds) {
  for (const ForeignKeyDef& l : loaded.foreign_keys) {
    // l is a reference into the vector, so its distance from data() is its loaded position.
    // Looping over copies would break this.
    const ForeignKeyDef* e =
        fk_partners.of_loaded[static_cast<size_t>(&l - loaded.foreign_keys.data())];
    if (!e) {
      fk_drops.push_back("DROP FOREIGN KEY " + q(l.name));
      continue;
    }
    const std::vector<std::string> mapped = mapped_columns(l.columns, renames);
    // The name is part of the comparison because there is no clause used here to rename a foreign
    // key. The loaded columns are translated first, so renaming a column alone doesn't make the
    // key count as changed.
    bool same = l.name == e->name && mapped == e->columns &&
                ascii_eq_ignore_case(effective_ref_schema(l, loaded.schema),
                                     effective_ref_schema(*e, loaded.schema)) &&
                ascii_eq_ignore_case(l.ref_table, e->ref_table) &&
                l.ref_columns == e->ref_columns &&
                mysql_fk_action_keyword(l.on_delete) == mysql_fk_action_keyword(e->on_delete) &&
                mysql_fk_action_keyword(l.on_update) == mysql_fk_action_keyword(e->on_update);
    // The server refuses to drop an index that a foreign key needs. If the key on (a) was covered
    // by an index before and no edited index covers it now, the key must go first and come back
    // later. A key without such cover from the start is not affected.
    if (same && index_covers_columns(l.columns, loaded.indexes) &&
        !index_covers_columns(mapped, edited.indexes)) {
      same = false;
    }
    // The set holds edited names, so it is checked against the edited columns. The server refuses
    // many type changes on a column while a foreign key uses it.
    if (same && uses_changed_column(type_changed_set, {}, e->columns)) same = false;
    // The drop and the add go to separate lists because one runs before the table's other changes
    // and the other after them.
    if (!same) {
      fk_drops.push_back("DROP FOREIGN KEY " + q(l.name));
      fk_adds.push_back("ADD " + mysql_fk_clause(*e, loaded.schema));
    }
  }
  for (const ForeignKeyDef& e : edited.foreign_keys) {
    if (!fk_partners.paired[static_cast<size_t>(&e - edited.foreign_keys.data())])
      fk_adds.push_back("ADD " + mysql_fk_clause(e, loaded.schema));
  }
}

// The indexes to drop, to change in place (a rename, the visibility) and
// to add.
void index_alterations(const TableDef& loaded, const TableDef& edited, const ServerFlavor& flavor,
                       const Partners<IndexDef>& index_partners, const RenameMap& renames,
                       std::vector<std::string>& index_drops,
                       std::vector<std::string>& index_changes,
                       std::vector<std::string>& index_adds) {
  for (const IndexDef& l : loaded.indexes) {
    const IndexDef* e = index_partners.of_loaded[static_cast<size_t>(&l - loaded.indexes.data())];
    if (!e) {
      index_drops.push_back(drop_key_clause(l));
      continue;
    }
    const bool same_def = same_index_definition(l, *e, renames);
    const bool same_name = l.name == e->name;
    const bool same_visible = l.visible == e->visible;
    // Nothing differs, so no clause is written and the index isn't rebuilt.
    if (same_def && same_visible && same_name) continue;
    bool rebuild = true;
    // The in-place changes cover one difference at a time: a new name alone or a new visibility
    // alone. When both changed, or when the server is too old, rebuild stays true. A primary key
    // has neither clause and is always rebuilt.
    if (same_def && l.kind != IndexKind::Primary) {
      if (!same_name && same_visible && mysql_can_rename_index(flavor)) {
        index_changes.push_back("RENAME INDEX " + q(l.name) + " TO " + q(e->name));
        rebuild = false;
      } else if (same_name && !same_visible && mysql_can_alter_index_visibility(flavor)) {
        const char* word = is_mariadb(flavor) ? (e->visible ? "NOT IGNORED" : "IGNORED")
                                              : (e->visible ? "VISIBLE" : "INVISIBLE");
        index_changes.push_back("ALTER INDEX " + q(e->name) + " " + word);
        rebuild = false;
      }
    }
    if (rebuild) {
      // The drop uses the loaded index and the add the edited one. Both end up in the same ALTER,
      // the drop ahead of the column changes and the add behind them.
      index_drops.push_back(drop_key_clause(l));
      index_adds.push_back("ADD " + mysql_key_clause(*e, flavor));
    }
  }
  for (const IndexDef& e : edited.indexes) {
    if (!index_partners.paired[static_cast<size_t>(&e - edited.indexes.data())])
      index_adds.push_back("ADD " + mysql_key_clause(e, flavor));
  }
}

// Each edited column with the loaded one it continues, by loaded name (the
// first that claims it).
struct ColumnPairing {
  // No value marks a new column.
  std::vector<std::optional<size_t>> partner;  // per edited column: its loaded position
  // The other side of partner: a loaded column still false after pairing is dropped.
  std::vector<bool> claimed;                   // per loaded column
  // From loaded to edited name, with an entry for each paired column, also where the two are
  // equal.
  RenameMap renames;
  // Holds edited names, unlike the keys of renames.
  NameSet type_changed;
};

// Runs in two passes: the first settles who continues whom, the second compares the pairs. Names
// are matched exactly, without folding case. A copy that carries the same loaded name as an
// earlier column gets no partner and is added as new.
ColumnPairing pair_columns(const TableDef& loaded, const TableDef& edited) {
  ColumnPairing p;
  std::unordered_map<std::string, size_t> loaded_columns;
  for (size_t i = 0; i < loaded.columns.size(); ++i)
    loaded_columns.emplace(loaded.columns[i].name, i);
  p.partner.resize(edited.columns.size());
  p.claimed.assign(loaded.columns.size(), false);
  for (size_t i = 0; i < edited.columns.size(); ++i) {
    const ColumnDef& c = edited.columns[i];
    if (!c.loaded_name) continue;
    auto it = loaded_columns.find(*c.loaded_name);
    if (it == loaded_columns.end() || p.claimed[it->second]) continue;
    p.partner[i] = it->second;
    p.claimed[it->second] = true;
  }
  for (size_t i = 0; i < edited.columns.size(); ++i) {
    if (!p.partner[i]) continue;
    const ColumnDef& was = loaded.columns[*p.partner[i]];
    const ColumnDef& now = edited.columns[i];
    p.renames[was.name] = now.name;
    if (type_changed(was, now)) p.type_changed.insert(now.name);
  }
  return p;
}

// ENUM and SET can inherit too. A collation alone is enough to count as a column's own choice,
// since it implies a character set.
bool inherits_charset(const ColumnDef& c) {
  return character_group(mysql_type_group(c.type.name)) && c.charset.empty() && c.collation.empty();
}

// CONVERT TO CHARACTER SET converts every character column, also those
// with a character set of their own (and loses what the new set can't
// hold). When some column keeps its own, the columns that follow the table
// are converted one by one instead, and the table's default is changed.
bool convert_charset_by_columns(const TableDef& edited, bool charset_changed) {
  // Stays false when no conversion was asked for or the new character set is empty. With a
  // following the table and b set to latin1 it becomes true, and only a is then converted.
  bool by_columns = false;
  if (charset_changed && edited.convert_charset && !edited.charset.empty()) {
    for (size_t i = 0; i < edited.columns.size(); ++i) {
      const ColumnDef& c = edited.columns[i];
      by_columns =
          by_columns || (character_group(mysql_type_group(c.type.name)) && !inherits_charset(c));
    }
  }
  return by_columns;
}

// Per edited column: whether it is kept and changes place.
std::vector<bool> moved_columns(const ColumnPairing& pairing, size_t edited_count) {
  // Positions are collected for kept columns only, because new ones have no loaded place to
  // compare and stay false here. If a, b is edited to b, new, a, the positions are 1, 0: b is
  // marked as moved and a stays.
  std::vector<size_t> kept;            // edited indexes of kept columns
  std::vector<size_t> kept_positions;  // their loaded positions
  for (size_t i = 0; i < edited_count; ++i) {
    if (pairing.partner[i]) {
      kept.push_back(i);
      kept_positions.push_back(*pairing.partner[i]);
    }
  }
  const std::vector<bool> stays = stays_in_place(kept_positions);
  std::vector<bool> moved(edited_count, false);
  // stays is indexed by kept column, moved by edited column; kept translates between the two.
  for (size_t k = 0; k < kept.size(); ++k) moved[kept[k]] = !stays[k];
  return moved;
}

// The clauses that add, move, rename and change the edited columns.
void column_alterations(const TableDef& loaded, const TableDef& edited, const ServerFlavor& flavor,
                        const ColumnPairing& pairing, bool charset_changed, bool convert_by_columns,
                        std::vector<std::string>& main) {
  // Walks the columns in their edited order and writes at most one clause for each. An unmoved
  // column with the same name and definition gets none.
  const std::vector<bool> moved = moved_columns(pairing, edited.columns.size());
  for (size_t i = 0; i < edited.columns.size(); ++i) {
    const ColumnDef& edited_column = edited.columns[i];
    std::optional<ColumnDef> converted;
    // Writing the new character set out on the column is what converts it when CONVERT TO can't be
    // used. This works on a copy, so the edited table isn't changed.
    if (convert_by_columns && inherits_charset(edited_column)) {
      converted = edited_column;
      converted->charset = edited.charset;
      converted->collation = edited.collation;
    }
    const ColumnDef& now = converted ? *converted : edited_column;
    // The column before it is named by its edited name. Since the loop runs from the first to the
    // last column, that column's own clause, if it has one, stands earlier in the statement.
    const std::string position = i == 0 ? " FIRST" : " AFTER " + q(edited.columns[i - 1].name);
    if (!pairing.partner[i]) {
      // ADD COLUMN appends by itself, so new columns with no kept one after them need no position.
      // Going from a, b to a, x, b gives x an AFTER `a`; going to a, b, x gives it none.
      bool kept_follows = false;
      for (size_t j = i + 1; j < edited.columns.size() && !kept_follows; ++j) {
        kept_follows = pairing.partner[j].has_value();
      }
      const std::string pos = i == 0 ? " FIRST" : kept_follows ? position : std::string();
      main.push_back("ADD COLUMN " + mysql_column_sql(now, flavor) + pos);
      continue;
    }
    const ColumnDef& was = loaded.columns[*pairing.partner[i]];
    ColumnDef copy = now;
    // When the table's default changes without a conversion, a MODIFY that names no character set
    // would take the new default and convert the data. Naming the loaded table's set and collation
    // keeps the column as it was.
    if (charset_changed && !edited.convert_charset &&
        character_group(mysql_type_group(copy.type.name)) && copy.charset.empty() &&
        copy.collation.empty()) {
      copy.charset = loaded.charset;
      copy.collation = loaded.collation;
    }
    const bool equal = column_def_eq(copy, was);
    // Kept apart from equal, because a rename with nothing else changed can use the shorter RENAME
    // COLUMN.
    const bool renamed_column = copy.name != was.name;
    // A move needs the full definition even if nothing else changed, as RENAME COLUMN can't carry
    // a position. CHANGE takes the old and the new name, MODIFY only the one that stays.
    if (moved[i]) {
      if (renamed_column) {
        main.push_back("CHANGE COLUMN " + q(was.name) + " " + mysql_column_sql(copy, flavor) +
                       position);
      } else {
        main.push_back("MODIFY COLUMN " + mysql_column_sql(copy, flavor) + position);
      }
    } else if (equal && renamed_column) {
      if (mysql_can_rename_column(flavor)) {
        main.push_back("RENAME COLUMN " + q(was.name) + " TO " + q(copy.name));
      } else {
        main.push_back("CHANGE COLUMN " + q(was.name) + " " + mysql_column_sql(copy, flavor));
      }
    } else if (!equal && renamed_column) {
      main.push_back("CHANGE COLUMN " + q(was.name) + " " + mysql_column_sql(copy, flavor));
    } else if (!equal) {
      main.push_back("MODIFY COLUMN " + mysql_column_sql(copy, flavor));
    }
  }
}

// Table options.
void table_option_clauses(const TableDef& loaded, const TableDef& edited, bool charset_changed,
                          bool convert_by_columns, std::vector<std::string>& main) {
  // An empty engine means no choice was made, so the current one is kept.
  if (!edited.engine.empty() && !ascii_eq_ignore_case(edited.engine, loaded.engine)) {
    main.push_back("ENGINE=" + edited.engine);
  }
  if (charset_changed && !edited.charset.empty()) {
    // CONVERT TO rewrites the data of the character columns. DEFAULT CHARACTER SET only sets what
    // later columns inherit, so it serves when no conversion is wanted or when column_alterations
    // has already converted the columns one by one.
    std::string clause = edited.convert_charset && !convert_by_columns ? "CONVERT TO CHARACTER SET "
                                                                       : "DEFAULT CHARACTER SET ";
    clause += edited.charset;
    if (!edited.collation.empty()) clause += " COLLATE " + edited.collation;
    main.push_back(clause);
  }
  // An emptied comment is written as well, since that is how the old one is cleared.
  if (edited.comment != loaded.comment) main.push_back("COMMENT=" + lit(edited.comment));
  // An unset counter means leave it alone, not reset it.
  if (edited.auto_increment && edited.auto_increment != loaded.auto_increment) {
    main.push_back("AUTO_INCREMENT=" + std::to_string(*edited.auto_increment));
  }
  // Unlike the engine, an emptied row format is a change: it is written as DEFAULT to undo the
  // earlier choice.
  if (!ascii_eq_ignore_case(edited.row_format, loaded.row_format)) {
    main.push_back("ROW_FORMAT=" + (edited.row_format.empty() ? std::string("DEFAULT")
                                                              : ascii_upper(edited.row_format)));
  }
}

}  // namespace

// Returns the statements in the order they must run: foreign key drops, the main ALTER, the table
// rename, foreign key adds. Each is present only if it has something to do, so equal tables give
// an empty list. They are separate statements, so a failure partway leaves the earlier ones in
// effect.
std::vector<std::string> mysql_alter_sql(const TableDef& loaded, const TableDef& edited,
                                         const ServerFlavor& flavor) {
  const std::string old_name = loaded.loaded_name.value_or(loaded.name);
  // Both names use the loaded schema; the edited schema isn't read, so a table can't be moved to
  // another schema this way.
  const std::string old_qualified = sql::quote_mysql_qualified(loaded.schema, old_name);
  const std::string new_qualified = sql::quote_mysql_qualified(loaded.schema, edited.name);

  // Has to come first, since the index and foreign key comparisons need the renames and the type
  // changes.
  const ColumnPairing columns = pair_columns(loaded, edited);
  // Each loaded index and foreign key with the edited one that continues it
  // (the first that claims it); the edited ones left over are new.
  auto index_partners = pair_by_loaded_name(loaded.indexes, edited.indexes, true);
  // Unlike index names, which are paired without regard to ASCII case, foreign key names must
  // match exactly.
  auto fk_partners = pair_by_loaded_name(loaded.foreign_keys, edited.foreign_keys, false);

  // Foreign keys.
  std::vector<std::string> fk_drops, fk_adds;
  foreign_key_alterations(loaded, edited, fk_partners, columns.renames, columns.type_changed,
                          fk_drops, fk_adds);

  std::vector<std::string> statements;
  // Runs ahead of the main ALTER so that no dropped index, dropped column or changed type is still
  // held by one of these keys.
  if (!fk_drops.empty()) statements.push_back(alter_statement(old_qualified, fk_drops));

  // Indexes.
  std::vector<std::string> index_drops, index_changes, index_adds;
  index_alterations(loaded, edited, flavor, index_partners, columns.renames, index_drops,
                    index_changes, index_adds);

  // Columns.
  std::vector<std::string> main = index_drops;
  // A loaded column that no edited one continues is dropped. Its name is free for a later ADD
  // COLUMN in the same statement.
  for (size_t i = 0; i < loaded.columns.size(); ++i) {
    if (!columns.claimed[i]) main.push_back("DROP COLUMN " + q(loaded.columns[i].name));
  }
  // A new collation alone counts as a change of character set too, as the two are written in one
  // clause.
  const bool charset_changed = !ascii_eq_ignore_case(edited.charset, loaded.charset) ||
                               !ascii_eq_ignore_case(edited.collation, loaded.collation);
  const bool convert_by_columns = convert_charset_by_columns(edited, charset_changed);
  column_alterations(loaded, edited, flavor, columns, charset_changed, convert_by_columns, main);
  // Index changes and adds follow the column clauses because they name columns by their edited
  // names, which may come from an ADD or a rename just before.
  main.insert(main.end(), index_changes.begin(), index_changes.end());
  main.insert(main.end(), index_adds.begin(), index_adds.end());
  table_option_clauses(loaded, edited, charset_changed, convert_by_columns, main);

  if (!main.empty()) statements.push_back(alter_statement(old_qualified, main));
  // A rename in the same statement as a change that copies the table loses
  // the table's foreign keys on MariaDB; on its own it keeps them.
  if (old_name != edited.name) {
    statements.push_back(alter_statement(old_qualified, {"RENAME TO " + new_qualified}));
  }
  // Runs last and under the new name: by then the table is renamed, and the columns and indexes
  // these keys rely on exist.
  if (!fk_adds.empty()) statements.push_back(alter_statement(new_qualified, fk_adds));
  return statements;
}

// ---------------------------------------------------------------------------
// Templates.

ColumnDef mysql_new_column(std::string name) {
  // A starting point for the user to edit. loaded_name is not set, so an ALTER treats the column
  // as one to add.
  ColumnDef c;
  c.id = next_object_id();
  c.name = std::move(name);
  c.type.name = "VARCHAR";
  c.type.length = 255;
  return c;
}

TableDef mysql_new_table(std::string schema, const ServerChoices& choices) {
  TableDef t;
  t.schema = std::move(schema);
  t.name = "new_table";
  ColumnDef id;
  id.id = next_object_id();
  id.name = "id";
  id.type.name = "BIGINT";
  id.type.unsigned_ = true;
  id.nullable = false;
  id.auto_increment = true;
  ColumnDef name;
  name.id = next_object_id();
  name.name = "name";
  name.type.name = "VARCHAR";
  name.type.length = 255;
  ColumnDef created;
  created.id = next_object_id();
  created.name = "created_at";
  created.type.name = "TIMESTAMP";
  created.nullable = false;
  created.default_ = ColumnDefault::current_timestamp();
  // Copied from created_at to share its type and default, so the id has to be replaced or the two
  // columns would have the same one.
  ColumnDef updated = created;
  updated.id = next_object_id();
  updated.name = "updated_at";
  updated.on_update_current_timestamp = true;
  t.columns = {id, name, created, updated};
  // An AUTO_INCREMENT column has to be part of a key, so the template isn't valid without this
  // index.
  t.indexes.push_back(new_index_def("PRIMARY", IndexKind::Primary, {"id"}));
  // An empty engine list means nothing is known about the server, and InnoDB is assumed. If the
  // list is there but InnoDB is missing or reported as NO, the server's default engine is used.
  bool innodb = choices.engines.empty();
  for (const EngineInfo& e : choices.engines) {
    innodb = innodb || (ascii_eq_ignore_case(e.name, "InnoDB") && engine_available(e));
  }
  t.engine = innodb ? "InnoDB" : choices.default_engine;
  // The server's default character set comes first; utf8mb4 only fills in when none is reported.
  t.charset = choices.default_charset.empty() ? "utf8mb4" : choices.default_charset;
  t.collation = choices.default_collation;
  return t;
}

// The two values of the Support column in SHOW ENGINES that mean a table can be created with the
// engine; NO and DISABLED don't pass.
bool engine_available(const EngineInfo& engine) {
  return ascii_eq_ignore_case(engine.support, "YES") ||
         ascii_eq_ignore_case(engine.support, "DEFAULT");
}

// ---------------------------------------------------------------------------
// The dialect.

namespace {

// Has no data members, so one shared object can serve every connection; what differs between
// servers arrives as the flavor argument.
class MysqlDialect final : public DdlDialect {
 public:
  std::string_view name() const override { return "MySQL"; }
  Driver driver() const override { return Driver::MySQL; }
  std::span<const TypeInfo> types() const override { return kTypes; }
  bool type_supported(const TypeInfo& type, const ServerFlavor& flavor) const override {
    return mysql_type_supported(type, flavor);
  }
  const TypeInfo* type_info(std::string_view type_name) const override {
    return mysql_type_info(type_name);
  }
  std::vector<TypeGroup> type_groups() const override { return catalogue_groups(kTypes); }
  std::span<const IndexKind> index_kinds() const override { return kIndexKinds; }
  std::span<const std::string_view> fk_actions() const override { return kFkActions; }
  std::span<const std::string_view> row_formats() const override { return kRowFormats; }
  std::string quote_ident(std::string_view n) const override { return q(n); }
  std::string type_sql(const TypeSpec& type) const override { return mysql_type_sql(type); }
  TypeSpec parse_type(std::string_view text) const override { return mysql_parse_type(text); }
  std::string column_sql(const ColumnDef& column, const ServerFlavor& flavor) const override {
    return mysql_column_sql(column, flavor);
  }
  std::string create_table_sql(const TableDef& table, const ServerFlavor& flavor) const override {
    return mysql_create_table_sql(table, flavor);
  }
  std::vector<std::string> alter_sql(const TableDef& loaded, const TableDef& edited,
                                     const ServerFlavor& flavor) const override {
    return mysql_alter_sql(loaded, edited, flavor);
  }
  std::vector<DdlIssue> validate(const TableDef& table,
                                 const ValidateContext& context) const override {
    return mysql_validate(table, context);
  }
  ColumnDef new_column(std::string n) const override { return mysql_new_column(std::move(n)); }
  TableDef new_table(std::string schema, const ServerChoices& choices) const override {
    return mysql_new_table(std::move(schema), choices);
  }
};

}  // namespace

const DdlDialect& mysql_dialect() {
  // Built on the first call, which C++ guarantees to happen once even with several threads.
  // Callers get a reference that they must not delete.
  static const MysqlDialect dialect;
  return dialect;
}

}  // namespace quarn::core::ddl
