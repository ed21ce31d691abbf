/*
 * Decides which kind of editor a column gets and gathers the attributes shown or checked beside
 * it. Catalog columns go through catalog_column_editor to value_kind_for_type, where the full type
 * text also yields the options of an enum or set. Result columns go through editor_kind_for_type,
 * which has only a type name, a class and a length, so it never gives Enum or Set and leaves the
 * options empty. Types that nothing recognises end as Text. The functions share no state.
 */
#include "src/grid/value_kinds.h"

#include "core/text.h"

namespace quarn::grid {

namespace {

// substr stops at the end of the text, so one shorter than the prefix just compares unequal. Case
// matters.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 names stay intact.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The data type name without a length or precision and without a trailing
// array or time-zone qualifier that does not change the kind.
std::string_view bare_name(std::string_view name) {
  // Everything from the first parenthesis on is dropped: "decimal(10,2)" becomes "decimal" and
  // "timestamp(6) with time zone" becomes "timestamp". A name without one stays whole, so
  // "timestamp with time zone" needs its own entry in the lists below, and "integer[]" matches
  // none and ends as Text.
  const size_t paren = name.find('(');
  if (paren != std::string_view::npos) name = name.substr(0, paren);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

// data_type picks the kind; column_type is consulted only for tinyint and bit, where the length
// separates a truth value from a number or a bit string. Both are lowered first, so case does not
// matter.
EditorKind kind_of_data_type(std::string_view data_type, std::string_view column_type) {
  const std::string name_text = core::ascii_lower(data_type);
  // A view into name_text, which therefore has to stay a named local for as long as name is used.
  const std::string_view name = bare_name(name_text);
  const std::string type = core::ascii_lower(column_type);
  // MySQL names first, then the PostgreSQL and SQL Server spellings of the
  // same kinds.
  static constexpr std::string_view kInteger[] = {
      "int",    "integer", "smallint", "mediumint", "bigint",      "int2",      "int4", "int8",
      "serial", "serial2", "serial4",  "serial8",   "smallserial", "bigserial", "oid"};
  static constexpr std::string_view kDecimal[] = {
      "real",   "float",  "double", "decimal",   "numeric", "double precision",
      "float4", "float8", "money",  "smallmoney"};
  static constexpr std::string_view kDateTime[] = {"datetime",
                                                   "timestamp",
                                                   "timestamptz",
                                                   "timestamp with time zone",
                                                   "timestamp without time zone",
                                                   "datetime2",
                                                   "datetimeoffset",
                                                   "smalldatetime"};
  static constexpr std::string_view kTime[] = {"time", "timetz", "time with time zone",
                                               "time without time zone"};
  for (auto n : kInteger) {
    if (name == n) return EditorKind::Integer;
  }
  if (name == "tinyint") {
    // The closing parenthesis is part of the prefix, so "tinyint(1) unsigned" is Boolean while
    // "tinyint(10)" and "tinyint(4)" are Integer.
    return type.size() >= 10 && starts_with(type, "tinyint(1)") ? EditorKind::Boolean
                                                                : EditorKind::Integer;
  }
  for (auto n : kDecimal) {
    if (name == n) return EditorKind::Decimal;
  }
  if (name == "enum") return EditorKind::Enum;
  if (name == "set") return EditorKind::Set;
  if (name == "bool" || name == "boolean") return EditorKind::Boolean;
  // Compared whole, so "bit(8)" is not taken for a truth value and falls to Text.
  if (name == "bit") {
    // SQL Server's bit has no length; bit(1) elsewhere.
    return type == "bit(1)" || type == "bit" ? EditorKind::Boolean : EditorKind::Text;
  }
  if (name == "date") return EditorKind::Date;
  for (auto n : kDateTime) {
    if (name == n) return EditorKind::DateTime;
  }
  for (auto n : kTime) {
    if (name == n) return EditorKind::Time;
  }
  if (name == "year") return EditorKind::Year;
  if (name == "json" || name == "jsonb") return EditorKind::Json;
  return EditorKind::Text;
}

}  // namespace

// Reads the quoted members in their order: "enum('a','it''s')" gives a and it's. The prefix must
// be lower case and the text must end with the closing parenthesis, otherwise the list is empty.
std::vector<std::string> parse_enum_values(std::string_view column_type) {
  std::vector<std::string> out;
  std::string_view body;
  if (starts_with(column_type, "enum(")) {
    body = column_type.substr(5);
  } else if (starts_with(column_type, "set(")) {
    body = column_type.substr(4);
  } else {
    return out;
  }
  if (body.empty() || body.back() != ')') return out;
  body.remove_suffix(1);
  size_t i = 0;
  while (i < body.size()) {
    // Outside quotes everything is skipped, commas and spaces alike. A comma inside quotes belongs
    // to the member, so "set('x','y,z')" gives x and y,z.
    if (body[i] != '\'') {
      ++i;
      continue;
    }
    std::string value;
    ++i;
    while (i < body.size()) {
      if (body[i] == '\'') {
        // Two quotes in a row stand for one quote inside the member; a single one ends it.
        if (i + 1 < body.size() && body[i + 1] == '\'') {
          value.push_back('\'');
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      value.push_back(body[i++]);
    }
    // Also reached when the text runs out before a closing quote, in which case the part read so
    // far is kept.
    out.push_back(std::move(value));
  }
  return out;
}

// Options come from column_type and the kind from data_type, independently of each other. The
// column's name is not carried over, so callers that show it have to pass it separately.
ColumnEditor value_kind_for_type(const CatalogColumnType& column) {
  ColumnEditor e;
  e.type_text = column.column_type;
  e.extra = column.extra;
  e.key = column.key;
  e.default_value = column.default_value;
  e.nullable = column.nullable;
  e.options = parse_enum_values(column.column_type);
  e.kind = kind_of_data_type(column.data_type, column.column_type);
  return e;
}

ColumnEditor catalog_column_editor(const core::session::ColumnInfo& column) {
  CatalogColumnType t;
  t.name = column.name;
  t.column_type = column.column_type;
  t.data_type = column.data_type;
  t.key = column.key;
  t.extra = column.extra;
  t.default_value = column.default_;
  t.nullable = column.nullable;
  return value_kind_for_type(t);
}

// The order of tests matters: the JSON class wins over any name, then known type names, and only
// then the general class. TINYINT of length 1 must be caught by name, or its integer class would
// make it an Integer. Options and default value are left as ColumnEditor sets them.
ColumnEditor editor_kind_for_type(const core::ResultColumn& column) {
  using core::ColumnKind;
  ColumnEditor e;
  const std::string upper = ascii_upper(column.type_name);
  bool by_class = false;
  if (column.kind == ColumnKind::Json) {
    e.kind = EditorKind::Json;
  } else if (upper == "DATE") {
    e.kind = EditorKind::Date;
  } else if (upper == "TIME" || upper == "TIMETZ") {
    e.kind = EditorKind::Time;
  } else if (upper == "YEAR") {
    e.kind = EditorKind::Year;
  } else if (upper == "DATETIME" || upper == "TIMESTAMP" || upper == "TIMESTAMPTZ" ||
             upper == "DATETIME2" || upper == "DATETIMEOFFSET" || upper == "SMALLDATETIME") {
    e.kind = EditorKind::DateTime;
  } else if ((upper == "TINYINT" && column.length == 1) || upper == "BOOL" || upper == "BOOLEAN" ||
             (upper == "BIT" && (column.length == 1 || column.kind == ColumnKind::Integer))) {
    // SQL Server reports bit as an integer of no length; MySQL as BIT(1).
    e.kind = EditorKind::Boolean;
  } else {
    // Remembers that no name matched, because only such types may get a length in their type text.
    by_class = true;
    if (column.kind == ColumnKind::Integer) {
      e.kind = EditorKind::Integer;
    } else if (column.kind == ColumnKind::Float) {
      e.kind = EditorKind::Decimal;
    } else {
      e.kind = EditorKind::Text;
    }
  }
  e.type_text = core::ascii_lower(column.type_name);
  // Rebuilds a type text from the parts: a VARCHAR of length 255 reads "varchar(255)", while
  // numbers, dates and a reported length of 0 show the bare name.
  if (by_class && column.kind != ColumnKind::Integer && column.kind != ColumnKind::Float &&
      column.length != 0) {
    e.type_text += "(" + std::to_string(column.length) + ")";
  }
  e.extra = column.auto_increment ? "auto_increment" : "";
  // A column that is both primary and unique is marked as primary.
  e.key = column.primary_key ? "PRI" : column.unique ? "UNI" : "";
  e.nullable = column.nullable;
  return e;
}

// Anything not listed as false counts as true, so "2", "00" and " 0" are true; nothing is trimmed
// or read as a number. "FALSE" is false, as case is ignored.
bool boolean_text_is_true(std::string_view text) {
  // The longest false word has five bytes, so a longer text is true without being copied. A longer
  // word added to the list below would need this limit raised.
  if (text.size() > 5) return true;
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view f : {"", "0", "f", "false", "b'0'", "n", "no", "off"}) {
    if (lower == f) return false;
  }
  return true;
}

}  // namespace quarn::grid
