/*
 * Tells whether a loaded index or foreign key still matches its edited form, recognises SQL
 * literals and default expressions, and works out how many bytes a MySQL column takes in a row.
 * Comparisons start with column_rename_map, whose old-to-new names go to index_unchanged,
 * fk_unchanged and uses_changed_column, so that a column rename alone does not count as a change.
 * The argument order matters there: names from the loaded side go through the map, names from the
 * edited side are compared as they stand. Foreign-key actions are brought to one spelling before
 * they are compared.
 */
#include "core/ddl/util.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "core/text.h"

namespace quarn::core::ddl {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A single lookup, never a chain: after a swap of a and b, a gives b and stops there. A name
// without an entry comes back unchanged.
std::string renamed(const RenameMap& renames, const std::string& name) {
  auto it = renames.find(name);
  return it == renames.end() ? name : it->second;
}

}  // namespace

RenameMap column_rename_map(std::span<const ColumnDef> loaded, std::span<const ColumnDef> edited) {
  NameSet names;
  for (const ColumnDef& c : loaded) names.insert(c.name);
  RenameMap map;
  for (const ColumnDef& c : edited) {
    // New columns have no loaded name and are left out, as are those whose loaded name is not
    // among the loaded columns. Unrenamed columns get an entry that maps the name to itself.
    if (c.loaded_name && names.count(*c.loaded_name)) map[*c.loaded_name] = c.name;
  }
  return map;
}

bool index_unchanged(const IndexDef& loaded, const IndexDef& edited, const RenameMap& renames) {
  if (loaded.kind != edited.kind) return false;
  if (!ascii_eq_ignore_case(loaded.using_, edited.using_)) return false;
  // Equal sizes are checked first, because the loop indexes both lists with the same i. Order
  // counts: (a, b) and (b, a) are different indexes.
  if (loaded.parts.size() != edited.parts.size()) return false;
  for (size_t i = 0; i < loaded.parts.size(); ++i) {
    const IndexPart& a = loaded.parts[i];
    const IndexPart& b = edited.parts[i];
    if (renamed(renames, a.column) != b.column) return false;
    if (trim_unicode(a.expression) != trim_unicode(b.expression)) return false;
    if (a.descending != b.descending) return false;
    // Compares the resulting NULL order, so spelling out the default, such as NULLS LAST on an
    // ascending part, is no change.
    if (index_part_nulls_first(a) != index_part_nulls_first(b)) return false;
    if (trim_unicode(a.collation) != trim_unicode(b.collation)) return false;
    if (trim_unicode(a.opclass) != trim_unicode(b.opclass)) return false;
  }
  if (loaded.include.size() != edited.include.size()) return false;
  for (size_t i = 0; i < loaded.include.size(); ++i) {
    if (renamed(renames, loaded.include[i]) != edited.include[i]) return false;
  }
  return trim_unicode(loaded.where) == trim_unicode(edited.where) &&
         trim_unicode(loaded.with) == trim_unicode(edited.with) &&
         loaded.tablespace == edited.tablespace;
}

bool fk_unchanged(const ForeignKeyDef& loaded, const ForeignKeyDef& edited,
                  const RenameMap& renames, bool restrict_is_no_action) {
  if (loaded.name != edited.name) return false;
  if (loaded.columns.size() != edited.columns.size()) return false;
  for (size_t i = 0; i < loaded.columns.size(); ++i) {
    if (renamed(renames, loaded.columns[i]) != edited.columns[i]) return false;
  }
  if (!ascii_eq_ignore_case(loaded.ref_table, edited.ref_table)) return false;
  // Compared without the rename map, which holds the columns of this table and not those of the
  // referenced one.
  if (loaded.ref_columns != edited.ref_columns) return false;
  // With restrict_is_no_action set, RESTRICT, NO ACTION and an empty action are all equal; without
  // it, RESTRICT differs from the other two.
  return fk_action_text_mysql(restrict_is_no_action, loaded.on_update) ==
             fk_action_text_mysql(restrict_is_no_action, edited.on_update) &&
         fk_action_text_mysql(restrict_is_no_action, loaded.on_delete) ==
             fk_action_text_mysql(restrict_is_no_action, edited.on_delete);
}

bool uses_changed_column(const NameSet& changed, const RenameMap& renames,
                         std::span<const std::string> columns) {
  for (const std::string& name : columns) {
    // The set must hold names after the edit. If qty became amount and changed holds amount, a
    // loaded list with qty gives true.
    if (changed.count(renamed(renames, name))) return true;
  }
  return false;
}

bool index_covers_columns(std::span<const std::string> columns, std::span<const IndexDef> indexes) {
  const size_t n = columns.size();
  // Without columns to cover, the answer is whether there is an index at all.
  if (n == 0) return !indexes.empty();
  for (const IndexDef& index : indexes) {
    if (index.parts.size() < n) continue;
    bool covers = true;
    // The columns must be the leading parts in the same order: an index on (a, b, c) covers (a, b)
    // but neither (b) nor (b, a). An expression part ends the match.
    for (size_t i = 0; i < n && covers; ++i) {
      covers = index_part_is_plain(index.parts[i]) &&
               ascii_eq_ignore_case(index.parts[i].column, columns[i]);
    }
    if (covers) return true;
  }
  return false;
}

std::string fk_action_text(std::string_view action) {
  std::string out = ascii_upper(trim_unicode(action));
  // Checked after trimming, so a blank action also means NO ACTION, the SQL default.
  if (out.empty()) return "NO ACTION";
  // Brings catalog spellings such as SET_NULL to the keyword form SET NULL.
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

std::string fk_action_text_mysql(bool restrict_is_no_action, std::string_view action) {
  std::string out = fk_action_text(action);
  if (restrict_is_no_action && out == "RESTRICT") return "NO ACTION";
  return out;
}

// SQL Server has no RESTRICT keyword, so it is written as NO ACTION.
std::string mssql_fk_action_keyword(std::string_view action) {
  return fk_action_text_mysql(true, action);
}

std::string mysql_fk_action_keyword(std::string_view action) {
  // Here an empty action gives RESTRICT, not the NO ACTION of fk_action_text.
  if (action.empty()) return "RESTRICT";
  return ascii_upper(action);
}

bool is_numeric_literal(std::string_view text) {
  std::string_view t = trim_unicode(text);
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  size_t digits = 0;
  size_t points = 0;
  for (char c : t) {
    if (is_digit(c)) {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return false;
    }
  }
  // "5.", ".5" and "-1.5" pass; "." has no digit and "1.2.3" has two points. Exponents already
  // failed in the loop, so "1e5" is left to is_float_literal.
  return digits > 0 && points <= 1;
}

bool is_plain_number(std::string_view text) {
  // strtod needs a terminated string, which a view does not promise, hence the copy.
  const std::string t(trim_unicode(text));
  // Without this check an empty text would pass, since strtod would stop at its start, which is
  // also its end.
  if (t.empty()) return false;
  const std::string lower = ascii_lower(t);
  // strtod itself accepts infinity and NaN spellings, so they are turned away before it runs.
  if (lower.find("inf") != std::string::npos || lower.find("nan") != std::string::npos) {
    return false;
  }
  // Hexadecimal floats are not numbers a server's DEFAULT reads.
  if (lower.find('x') != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  (void)std::strtod(t.c_str(), &end);
  // The whole text must have been read: for "12abc" strtod stops after 12 and the result is false.
  return end == t.c_str() + t.size();
}

bool is_float_literal(std::string_view text) {
  std::string_view t = trim_unicode(text);
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t int_digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++int_digits;
  size_t frac_digits = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++frac_digits;
  }
  // One digit on either side of the point is enough: "1." and ".5" pass, "." does not.
  if (int_digits + frac_digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
    // An exponent sign needs digits after it, so "1e" and "1e+" fail.
    if (exp_digits == 0) return false;
  }
  return i == t.size();
}

std::optional<std::string> unquote_sql_literal(std::string_view text) {
  std::string_view t = trim_unicode(text);
  // N marks a national string and E a PostgreSQL escape string. Only the prefix is dropped;
  // backslash sequences in the body come back as written.
  if (t.size() >= 2 && (t[0] == 'N' || t[0] == 'n' || t[0] == 'E') && t[1] == '\'') {
    t.remove_prefix(2);
  } else if (!t.empty() && t[0] == '\'') {
    t.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  // A lone quote ends here, as nothing is left after the opening one.
  if (t.empty() || t.back() != '\'') return std::nullopt;
  t.remove_suffix(1);
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\'') {
      if (i + 1 < t.size() && t[i + 1] == '\'') {
        out.push_back('\'');
        ++i;
        continue;
      }
      // A single quote inside the body means the text is not one literal. 'a' || 'b' fails here,
      // and so does 'a'', whose last two quotes form a pair and leave it unclosed.
      return std::nullopt;
    }
    out.push_back(t[i]);
  }
  return out;
}

bool is_bit_literal(std::string_view text) {
  const std::string t = ascii_lower(trim_unicode(text));
  if (t.size() <= 1) return false;
  if (t.starts_with("0x") || t.starts_with("0b")) return true;
  // The size test keeps out x' alone, where the opening quote would also pass as the closing one.
  // The empty x'' is accepted.
  return (t.starts_with("x'") || t.starts_with("b'")) && t.size() >= 3 && t.back() == '\'';
}

std::string strip_outer_parens(std::string_view text) {
  std::string_view t = trim_unicode(text);
  // Peels one pair in each round: "((1))" becomes "(1)" and then "1".
  while (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
    // The first "(" must close at the very end.
    int depth = 0;
    bool quoted = false;
    size_t close = std::string_view::npos;
    for (size_t i = 0; i < t.size(); ++i) {
      const char c = t[i];
      // Parentheses in quoted text must not change the depth, as in "(')')". A doubled quote flips
      // the flag twice and so leaves it as it was.
      if (c == '\'') quoted = !quoted;
      if (quoted) continue;
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) {
        close = i;
        break;
      }
    }
    // In "(a) + (b)" the first parenthesis closes at index 2, not at the end, so the text stays
    // whole. If it never closes, close is npos and the loop ends too.
    if (close != t.size() - 1) break;
    t = trim_unicode(t.substr(1, t.size() - 2));
  }
  return std::string(t);
}

bool is_current_time_expression(std::string_view expression) {
  const std::string inner = strip_outer_parens(expression);
  // A view into inner, which must outlive it.
  std::string_view t = inner;
  size_t n = 0;
  while (n < t.size() &&
         ((t[n] >= 'a' && t[n] <= 'z') || (t[n] >= 'A' && t[n] <= 'Z') || t[n] == '_')) {
    ++n;
  }
  const std::string word = ascii_upper(t.substr(0, n));
  if (word != "NOW" && word != "LOCALTIME" && word != "LOCALTIMESTAMP" &&
      word != "CURRENT_TIMESTAMP") {
    return false;
  }
  std::string_view rest = trim_unicode(t.substr(n));
  if (rest.empty()) return true;
  if (rest.front() != '(' || rest.back() != ')') return false;
  rest = trim_unicode(rest.substr(1, rest.size() - 2));
  // Empty brackets pass because all_of is true for no characters. "(now(6))" is stripped to
  // "now(6)", leaving "6" here, while an argument such as "6+1" is refused.
  return std::all_of(rest.begin(), rest.end(), is_digit);
}

// The type name must be upper case to match; a name not listed counts as 12 bytes. Sums are made
// in 64 bits so that a large length times the character width cannot wrap, and the result is
// capped at UINT32_MAX.
uint32_t mysql_row_size(const TypeSpec& type, uint32_t bytes_per_char) {
  const std::string& n = type.name;
  const uint64_t c = bytes_per_char;
  auto len_or = [&](uint32_t d) -> uint64_t { return type.length.value_or(d); };
  // Adds the length prefix of variable types, one byte below 256 bytes of data and two from there
  // on: VARCHAR(255) at 4 bytes per character gives 1020 + 2 = 1022.
  auto var = [](uint64_t b) -> uint64_t { return b < 256 ? b + 1 : b + 2; };
  // Two fractional digits share a byte, rounded up: DATETIME(3) takes 5 + 2 = 7 bytes.
  auto fsp = [&]() -> uint64_t { return (len_or(0) + 1) / 2; };
  uint64_t bytes = 12;
  if (n == "TINYINT" || n == "YEAR") {
    bytes = 1;
  } else if (n == "SMALLINT") {
    bytes = 2;
  } else if (n == "MEDIUMINT" || n == "DATE") {
    bytes = 3;
  } else if (n == "INT" || n == "INTEGER" || n == "INET4") {
    bytes = 4;
  } else if (n == "BIGINT" || n == "DOUBLE") {
    bytes = 8;
  } else if (n == "FLOAT") {
    bytes = len_or(0) < 25 ? 4 : 8;
  } else if (n == "DECIMAL") {
    static constexpr std::array<uint64_t, 9> kGroup{0, 1, 1, 2, 2, 3, 3, 4, 4};
    const uint64_t m = len_or(10);
    const uint64_t d = type.scale.value_or(0);
    const uint64_t i = d > m ? 0 : m - d;
    // Nine digits take 4 bytes and kGroup gives the bytes of the remainder, separately on each
    // side of the point. DECIMAL(10,2) has 8 and 2 digits, so 4 + 1 = 5 bytes.
    bytes = 4 * (i / 9 + d / 9) + kGroup[i % 9] + kGroup[d % 9];
  } else if (n == "CHAR") {
    bytes = c * len_or(1);
  } else if (n == "BINARY") {
    bytes = len_or(1);
  } else if (n == "VARCHAR") {
    bytes = var(c * len_or(0));
  } else if (n == "VARBINARY") {
    bytes = var(len_or(0));
  } else if (n == "BIT") {
    bytes = type.length ? (uint64_t{*type.length} + 7) / 8 : 1;
  } else if (n == "TIME") {
    bytes = 3 + fsp();
  } else if (n == "TIMESTAMP") {
    bytes = 4 + fsp();
  } else if (n == "DATETIME") {
    bytes = 5 + fsp();
  } else if (n == "ENUM") {
    bytes = type.values.size() < 256 ? 1 : 2;
  } else if (n == "SET") {
    // One bit per member, rounded up to bytes, so 9 members take 2; the minimum of 1 covers an
    // empty list.
    bytes = std::max<uint64_t>(1, (type.values.size() + 7) / 8);
  } else if (n == "UUID" || n == "INET6") {
    bytes = 16;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
}

TypeSpec parse_type_arguments(std::string_view text) {
  TypeSpec t;
  std::string_view rest = text;
  t.length = split_next_part(rest, ',');
  // Uses what the first call left in rest: "10, 2" gives length 10 and scale 2. If no number was
  // found, rest is already used up.
  if (t.length) t.scale = split_next_part(rest, ',');
  return t;
}

// Despite the name, every line after the first must start with one of the words, after leading
// white space. The first line is not looked at, so a text of one line gives true.
bool lines_contain_any(std::string_view text, std::span<const std::string_view> words) {
  size_t start = text.find('\n');
  while (start != std::string_view::npos) {
    ++start;
    if (start == text.size()) break;  // a final line feed starts no line
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    // Drops the carriage return of a CRLF ending; on a last line without a line feed it stays.
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) {
      line.remove_suffix(1);
    }
    line = trim_unicode_start(line);
    const bool any = std::any_of(words.begin(), words.end(),
                                 [&](std::string_view w) { return line.starts_with(w); });
    // A single line without a match settles it, and a blank line is such a line unless one of the
    // words is empty.
    if (!any) return false;
    start = end;
  }
  return true;
}

}  // namespace quarn::core::ddl
