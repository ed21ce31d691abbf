/*
 * Builds and edits the parts of an in-memory table definition, compares two columns by meaning,
 * and turns server texts such as version strings, enum lists and type arguments into values. New
 * indexes and foreign keys draw their ids from one process-wide counter. Column edits find their
 * column by id, then carry the change to the indexes and, for a rename, the foreign keys, which
 * refer to columns by name. parse_server_flavor fills the ServerFlavor that version_at_least,
 * supports_generated_columns and server_label read.
 */
#include "core/ddl/table_def.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <tuple>

#include "core/text.h"

namespace quarn::core::ddl {

uint32_t next_object_id() {
  // fetch_add returns the value before the addition, so the first id is 1 and 0 stays free as the
  // default id of an element that has not been given one.
  static std::atomic<uint32_t> counter{1};
  return counter.fetch_add(1);
}

// An expression of nothing but white space counts as none, so such a part still follows its column
// in remove_column.
bool index_part_is_plain(const IndexPart& part) { return trim_unicode(part.expression).empty(); }

// Default resolves through the direction, so an ascending part with Default and one with Last give
// the same answer; index_unchanged relies on this.
bool index_part_nulls_first(const IndexPart& part) {
  return part.nulls == NullsOrder::Default ? part.descending : part.nulls == NullsOrder::First;
}

ForeignKeyDef new_foreign_key(std::string name, std::vector<std::string> columns,
                              std::string ref_table, std::vector<std::string> ref_columns) {
  ForeignKeyDef fk;
  fk.id = next_object_id();
  fk.name = std::move(name);
  fk.columns = std::move(columns);
  fk.ref_table = std::move(ref_table);
  fk.ref_columns = std::move(ref_columns);
  // Left empty, the actions would read as NO ACTION in fk_action_text, so RESTRICT is written out.
  fk.on_delete = "RESTRICT";
  fk.on_update = "RESTRICT";
  return fk;
}

namespace {

// None and Null give the same rows for a nullable column that nothing else
// fills.
ColumnDefault effective_default(const ColumnDef& c) {
  // A NOT NULL column without a default keeps None, which differs from DEFAULT NULL. Identity and
  // generated columns keep it too, because their values come from elsewhere.
  if (c.default_.kind == ColumnDefault::Kind::None && c.nullable && !c.auto_increment &&
      !c.generated) {
    return ColumnDefault::null();
  }
  return c.default_;
}

}  // namespace

bool column_def_eq(const ColumnDef& a, const ColumnDef& b) {
  if (a.type.unsigned_ != b.type.unsigned_ || a.type.zerofill != b.type.zerofill) return false;
  if (a.type.name != b.type.name) return false;
  if (a.type.length != b.type.length || a.type.scale != b.type.scale) return false;
  if (a.type.values != b.type.values) return false;
  if (a.nullable != b.nullable) return false;
  // Both sides are normalised first, so a nullable column without a default equals one with
  // DEFAULT NULL.
  const ColumnDefault da = effective_default(a);
  const ColumnDefault db = effective_default(b);
  if (da.kind != db.kind) return false;
  // The text has a meaning only for these two kinds; for the others the kind alone decides.
  if ((da.kind == ColumnDefault::Kind::Literal || da.kind == ColumnDefault::Kind::Expression) &&
      da.text != db.text) {
    return false;
  }
  if (a.auto_increment != b.auto_increment) return false;
  if (a.on_update_current_timestamp != b.on_update_current_timestamp) return false;
  if (!ascii_eq_ignore_case(a.charset, b.charset)) return false;
  if (!ascii_eq_ignore_case(a.collation, b.collation)) return false;
  if (a.comment != b.comment) return false;
  if (a.generated.has_value() != b.generated.has_value()) return false;
  // Testing one side is enough here, since the line before made sure that both or neither are
  // generated.
  if (a.generated && (a.generated->stored != b.generated->stored ||
                      a.generated->expression != b.generated->expression)) {
    return false;
  }
  return a.invisible == b.invisible;
}

IndexDef new_index_def(std::string name, IndexKind kind, const std::vector<std::string>& columns) {
  IndexDef index;
  index.id = next_object_id();
  index.name = kind == IndexKind::Primary ? "PRIMARY" : std::move(name);
  index.kind = kind;
  // The values are set by position: column, expression, prefix length, descending. Reordering
  // those fields in IndexPart changes what this line builds.
  for (const std::string& c : columns) index.parts.push_back(IndexPart{c, {}, std::nullopt, false});
  return index;
}

// Expression parts are left out, so a position in the result need not match the position in
// index.parts.
std::vector<std::string> index_plain_columns(const IndexDef& index) {
  std::vector<std::string> out;
  for (const IndexPart& p : index.parts) {
    if (index_part_is_plain(p)) out.push_back(p.column);
  }
  return out;
}

void remove_column(TableDef& table, uint32_t column_id) {
  auto it = std::find_if(table.columns.begin(), table.columns.end(),
                         [&](const ColumnDef& c) { return c.id == column_id; });
  if (it == table.columns.end()) return;
  // A copy, because the erase below destroys the string that the iterator points to, and the index
  // clean-up still needs the name.
  const std::string name = it->name;
  table.columns.erase(it);
  for (IndexDef& index : table.indexes) {
    // Expression parts stay even if their column field holds the name; only plain parts are tied
    // to the column.
    std::erase_if(index.parts,
                  [&](const IndexPart& p) { return index_part_is_plain(p) && p.column == name; });
    std::erase(index.include, name);
  }
  // Runs after the parts are removed: an index on (a) disappears with a, while one on (a, b) lives
  // on as (b).
  std::erase_if(table.indexes, [](const IndexDef& i) { return i.parts.empty(); });
}

void rename_column(TableDef& table, uint32_t column_id, const std::string& new_name) {
  auto it = std::find_if(table.columns.begin(), table.columns.end(),
                         [&](const ColumnDef& c) { return c.id == column_id; });
  if (it == table.columns.end()) return;
  const std::string old_name = it->name;
  it->name = new_name;
  // An empty old name must not be carried on: it would match the empty column field of expression
  // parts and write the new name into them.
  if (old_name.empty() || old_name == new_name) return;
  for (IndexDef& index : table.indexes) {
    for (IndexPart& p : index.parts) {
      if (p.column == old_name) p.column = new_name;
    }
    for (std::string& c : index.include) {
      if (c == old_name) c = new_name;
    }
  }
  for (ForeignKeyDef& fk : table.foreign_keys) {
    for (std::string& c : fk.columns) {
      if (c == old_name) c = new_name;
    }
  }
}

std::vector<std::string> parse_enum_values(std::string_view type_text) {
  std::vector<std::string> out;
  const size_t open = type_text.find('(');
  if (open == std::string_view::npos) return out;
  size_t i = open + 1;
  while (i < type_text.size()) {
    const char c = type_text[i];
    // Only a parenthesis outside quotes gets here and ends the list, since the inner loop consumes
    // quoted ones. Commas and spaces between members are skipped below.
    if (c == ')') break;
    if (c != '\'') {
      ++i;
      continue;
    }
    std::string value;
    ++i;
    bool closed = false;
    while (i < type_text.size()) {
      if (type_text[i] == '\'') {
        // A doubled quote is one quote inside the member: 'it''s' gives it's. It must be tested
        // before the closing quote, or the member would end after "it".
        if (i + 1 < type_text.size() && type_text[i + 1] == '\'') {
          value.push_back('\'');
          i += 2;
          continue;
        }
        ++i;
        closed = true;
        break;
      }
      // A backslash escape as a user may type it: the next byte as it is.
      if (type_text[i] == '\\' && i + 1 < type_text.size()) ++i;
      value.push_back(type_text[i++]);
    }
    out.push_back(std::move(value));
    // A member whose quote never closes is still returned with the text read so far, and reading
    // ends there.
    if (!closed) break;
  }
  return out;
}

std::string server_label(const ServerFlavor& f) {
  const char* kind = "MySQL";
  switch (f.kind) {
    case FlavorKind::MySql:
      kind = "MySQL";
      break;
    case FlavorKind::MariaDb:
      kind = "MariaDB";
      break;
    case FlavorKind::SqlServer:
      kind = "SQL Server";
      break;
    case FlavorKind::Postgres:
      kind = "PostgreSQL";
      break;
  }
  return std::string(kind) + " " + std::to_string(f.major) + "." + std::to_string(f.minor) + "." +
         std::to_string(f.patch);
}

// SQL Server and PostgreSQL give false whatever their version.
bool supports_generated_columns(const ServerFlavor& f) {
  if (f.kind == FlavorKind::MySql) return version_at_least(f, 5, 7, 6);
  if (f.kind == FlavorKind::MariaDb) return version_at_least(f, 10, 2, 0);
  return false;
}

// Returns the collation, not the character set. An empty result can also mean a listed set whose
// default collation is empty.
std::string find_charset(const ServerChoices& choices, std::string_view name) {
  for (const CharsetInfo& c : choices.charsets) {
    if (ascii_eq_ignore_case(c.name, name)) return c.default_collation;
  }
  return {};
}

// The pointers refer to elements of choices.collations, so they hold only while that vector lives
// and is not changed.
std::vector<const CollationInfo*> collations_of_charset(const ServerChoices& choices,
                                                        std::string_view charset) {
  std::vector<const CollationInfo*> out;
  for (const CollationInfo& c : choices.collations) {
    if (ascii_eq_ignore_case(c.charset, charset)) out.push_back(&c);
  }
  return out;
}

const std::vector<SchemaColumn>& schema_table_columns(const SchemaModel& model,
                                                      std::string_view table) {
  // One shared empty list, so that a miss can also return a reference that stays valid. A found
  // list belongs to the model and lives only as long as its entry there.
  static const std::vector<SchemaColumn> kNone;
  auto it = model.columns.find(table);
  return it == model.columns.end() ? kNone : it->second;
}

// The bounds are the Unix seconds 1 and 2147483647, the largest signed 32-bit value. The false
// marks an error rather than a warning; testing the value is up to the caller.
DdlIssue timestamp_range_issue(uint32_t column_id) {
  return DdlIssue{
      "TIMESTAMP values must be between 1970-01-01 00:00:01 and 2038-01-19 03:14:07 UTC",
      IssueTarget::column(column_id), false, IssueField::Default};
}

bool version_at_least(const ServerFlavor& f, uint32_t major, uint32_t minor, uint32_t patch) {
  // Compares major first, then minor, then patch, as numbers: 10.11.6 is at least 10.2.0 because
  // 11 > 2.
  return std::tie(f.major, f.minor, f.patch) >= std::tie(major, minor, patch);
}

namespace {

bool starts_with_ignore_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_eq_ignore_case(s.substr(0, prefix.size()), prefix);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The version word of a SQL Server or PostgreSQL text: the last word (split at
// spaces and '(') that starts with a digit and holds a '.', without trailing ')'.
std::string_view product_version_word(std::string_view text) {
  size_t end = text.size();
  // Walks backwards word by word. In "SQL Server 2022 (16.0.4105.2)" the last word gives
  // 16.0.4105.2; the year would not match, having no point.
  while (end > 0) {
    size_t start = end;
    while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '(') --start;
    std::string_view word = text.substr(start, end - start);
    if (!word.empty() && is_digit(word[0]) && word.find('.') != std::string_view::npos) {
      while (!word.empty() && word.back() == ')') word.remove_suffix(1);
      return word;
    }
    if (start == 0) break;
    end = start - 1;
  }
  return {};
}

}  // namespace

ServerFlavor parse_server_flavor(std::string_view version) {
  ServerFlavor f;
  std::string_view numbers;
  if (starts_with_ignore_case(version, "SQL Server") ||
      starts_with_ignore_case(version, "Azure SQL")) {
    f.kind = FlavorKind::SqlServer;
    numbers = product_version_word(version);
  } else if (starts_with_ignore_case(version, "PostgreSQL")) {
    f.kind = FlavorKind::Postgres;
    // The word after the product's name: the text ends with the compiler's
    // own version, which is not the server's.
    std::string_view rest = version.substr(10);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    size_t n = 0;
    while (n < rest.size() && (is_digit(rest[n]) || rest[n] == '.')) ++n;
    numbers = rest.substr(0, n);
  } else {
    std::string_view rest = version;
    // Must look at the whole text, since the name follows the numbers, as in
    // "5.5.5-10.11.6-MariaDB". Without the prefix removed below, that server would read as 5.5.5.
    if (ascii_lower(version).find("mariadb") != std::string::npos) {
      f.kind = FlavorKind::MariaDb;
      // MariaDB behind the old replication prefix.
      if (rest.substr(0, 6) == "5.5.5-") rest.remove_prefix(6);
    } else {
      f.kind = FlavorKind::MySql;
    }
    size_t n = 0;
    while (n < rest.size() && (is_digit(rest[n]) || rest[n] == '.')) ++n;
    numbers = rest.substr(0, n);
  }
  std::array<uint32_t*, 3> slots{&f.major, &f.minor, &f.patch};
  size_t kept = 0;
  // Fills major, minor and patch in turn and stops at the first part that gives no number, leaving
  // the rest 0. "16.2" becomes 16.2.0, and a fourth part is not read.
  while (kept < slots.size()) {
    auto part = split_version_part(numbers, '.');
    if (!part) break;
    *slots[kept++] = *part;
  }
  if (kept == 0 && (f.kind == FlavorKind::MySql || f.kind == FlavorKind::MariaDb)) {
    f.major = 8;
  }
  return f;
}

std::optional<uint32_t> split_next_part(std::string_view& text, char separator) {
  // With "max, 3" the first round drops "max" and the second returns 3. Each round shortens the
  // text, and a part without a separator after it empties it, so the loop ends.
  while (!text.empty()) {
    const size_t cut = text.find(separator);
    const std::string_view part = trim_unicode(text.substr(0, cut));
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (auto v = parse_u32_decimal(part)) return v;
  }
  return std::nullopt;
}

}  // namespace quarn::core::ddl
