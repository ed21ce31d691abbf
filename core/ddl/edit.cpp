/*
 * Reads and rewrites a table definition held in memory, then turns the difference between the
 * loaded and the edited definition into issues and SQL statements. Typed text goes in through
 * apply_field_text and comes back out through field_text, while the other edit functions find
 * their element by id and adjust the fields that depend on the change. compute_change_set hands
 * both definitions to the dialect for checking and SQL. If a run stops part way,
 * adopt_applied_names matches the edit with the reloaded table by name, so it has to run before
 * the next change set is computed.
 */
#include "core/ddl/edit.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::core::ddl {

namespace {

using K = FieldKey::Kind;

// The three table kinds have one field per table, so their keys carry no element id worth
// comparing.
bool has_element(K k) { return k != K::TableName && k != K::TableComment && k != K::AutoIncrement; }
bool has_position(K k) { return k == K::PartLength || k == K::PartExpression; }

std::string trimmed(std::string_view s) { return std::string(trim_unicode(s)); }

// Turns typed text into a number of width T, or none. " +42 " gives 42 and "007" gives 7; "++5",
// "-1" and "4 2" give none, because only one leading '+' is removed and what remains must be
// digits alone.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text) {
  std::string_view t = trim_unicode(text);
  // std::from_chars doesn't accept a leading '+', so it is removed first.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // With digits alone left, this catches overflow: "4294967296" is one past the largest uint32_t
  // and gives none, not a wrapped 0.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

// No value becomes an empty text, which parse_unsigned reads back as no value, so an unset length
// survives being shown and written back.
std::string digits(const std::optional<uint32_t>& v) {
  return v ? std::to_string(*v) : std::string();
}

bool needs_quotes(const std::string& v) {
  if (v.empty()) return true;
  // The bytes are read as unsigned because plain char may be signed; the bytes of a non-ASCII
  // UTF-8 character would then be negative and pass for control characters below 0x20.
  for (unsigned char c : v) {
    if (c == ',' || c == '\'' || c == '\\' || c < 0x20 || c == 0x7f) return true;
  }
  // White space at either end would be lost on reading back, since the unquoted form trims each
  // piece.
  return trim_unicode(v).size() != v.size();
}

bool name_taken(const std::vector<ColumnDef>& cols, std::string_view name) {
  return std::any_of(cols.begin(), cols.end(),
                     [&](const ColumnDef& c) { return ascii_eq_ignore_case(c.name, name); });
}

// The table's own name without the schema that a PostgreSQL or SQL Server
// label carries (sales.orders gives orders, "my.t" gives my.t); a MySQL name
// is its own, dots included.
std::string table_part(const DdlDialect& dialect, const std::string& name) {
  return sql::split_schema_name(dialect.driver(), name).name;
}

}  // namespace

// Fields that don't apply to the kind are left out, so two TableName keys are equal whatever their
// element, and two ColumnName keys whatever their position.
bool FieldKey::operator==(const FieldKey& o) const {
  if (kind != o.kind) return false;
  if (!has_element(kind)) return true;
  if (element != o.element) return false;
  return !has_position(kind) || position == o.position;
}

// Orders by kind, then element, then position, and skips the same fields as operator==. Of two
// keys that compare equal neither is less, which an ordered set or map of keys relies on.
bool FieldKey::operator<(const FieldKey& o) const {
  if (kind != o.kind) return kind < o.kind;
  if (!has_element(kind)) return false;
  if (element != o.element) return element < o.element;
  return has_position(kind) && position < o.position;
}

// The finders search linearly and return null for an unknown id. The pointer leads into the
// table's own vector, so adding, removing or moving elements of that vector can leave it dangling.
ColumnDef* find_column(TableDef& t, uint32_t id) {
  for (auto& c : t.columns) {
    if (c.id == id) return &c;
  }
  return nullptr;
}
const ColumnDef* find_column(const TableDef& t, uint32_t id) {
  for (const auto& c : t.columns) {
    if (c.id == id) return &c;
  }
  return nullptr;
}
const IndexDef* find_index(const TableDef& t, uint32_t id) {
  for (const auto& i : t.indexes) {
    if (i.id == id) return &i;
  }
  return nullptr;
}
const ForeignKeyDef* find_foreign_key(const TableDef& t, uint32_t id) {
  for (const auto& f : t.foreign_keys) {
    if (f.id == id) return &f;
  }
  return nullptr;
}
IndexDef* find_index(TableDef& t, uint32_t id) {
  for (auto& i : t.indexes) {
    if (i.id == id) return &i;
  }
  return nullptr;
}
ForeignKeyDef* find_foreign_key(TableDef& t, uint32_t id) {
  for (auto& f : t.foreign_keys) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

std::optional<uint32_t> parse_field_u32(std::string_view text) {
  return parse_unsigned<uint32_t>(text);
}
std::optional<uint64_t> parse_field_u64(std::string_view text) {
  return parse_unsigned<uint64_t>(text);
}

// Quoting is decided for the whole list, because parse_values_text picks the form from the first
// character alone. {"a", "b,c"} becomes 'a', 'b,c'; with only the second value quoted, the text
// would be read as unquoted and split at the comma inside it.
std::string values_text(const std::vector<std::string>& values) {
  const bool quote = std::any_of(values.begin(), values.end(), needs_quotes);
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    if (!quote) {
      out += values[i];
      continue;
    }
    out += '\'';
    for (char c : values[i]) {
      if (c == '\'') out += '\'';
      out += c;
    }
    out += '\'';
  }
  return out;
}

std::vector<std::string> parse_values_text(std::string_view text) {
  std::vector<std::string> out;
  const std::string_view t = trim_unicode(text);
  // An unquoted text can't start with a quote when it comes from values_text, as a quote in a
  // value forces the quoted form. The first character therefore settles which form this is.
  if (!t.empty() && t.front() == '\'') {
    // Quoted values: a doubled quote is one quote, nothing else is an
    // escape; what stands between the values is skipped, and a last value
    // without its closing quote is dropped.
    size_t i = 0;
    while (i < t.size()) {
      if (t[i] != '\'') {
        ++i;
        continue;
      }
      std::string value;
      bool closed = false;
      for (++i; i < t.size(); ++i) {
        if (t[i] != '\'') {
          value += t[i];
          continue;
        }
        // Two quotes in a row stand for one inside the value, so both are consumed here: 'it''s'
        // gives it's. A quote followed by anything else, or by the end of the text, closes the
        // value.
        if (i + 1 < t.size() && t[i + 1] == '\'') {
          value += '\'';
          ++i;
          continue;
        }
        closed = true;
        ++i;
        break;
      }
      if (closed) out.push_back(std::move(value));
    }
    return out;
  }
  size_t start = 0;
  // The bound includes t.size() so that the piece after a trailing comma is still visited; it is
  // empty and dropped. "a, , b," gives a and b, so an empty value can be written only in the
  // quoted form.
  while (start <= t.size()) {
    size_t comma = t.find(',', start);
    if (comma == std::string_view::npos) comma = t.size();
    std::string piece = trimmed(t.substr(start, comma - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    start = comma + 1;
  }
  return out;
}

std::string preview_sql_text(const std::vector<std::string>& statements) {
  std::string out;
  for (size_t i = 0; i < statements.size(); ++i) {
    if (i) out += "\n\n";
    out += statements[i] + ";";
  }
  return out;
}

// The reading half of the pair with apply_field_text. A missing element, an unset value and an
// index part position out of range all give an empty text, so a caller can't tell them apart from
// the result.
std::string field_text(const TableDef& table, const FieldKey& key) {
  switch (key.kind) {
    case K::TableName:
      return table.name;
    case K::TableComment:
      return table.comment;
    case K::AutoIncrement:
      return table.auto_increment ? std::to_string(*table.auto_increment) : std::string();
    case K::ColumnName:
    case K::ColumnLength:
    case K::ColumnScale:
    case K::ColumnValues:
    case K::ColumnDefault:
    case K::ColumnComment:
    case K::ColumnExpression: {
      const ColumnDef* c = find_column(table, key.element);
      if (c == nullptr) return {};
      switch (key.kind) {
        case K::ColumnName:
          return c->name;
        case K::ColumnLength:
          return digits(c->type.length);
        case K::ColumnScale:
          return digits(c->type.scale);
        case K::ColumnValues:
          return values_text(c->type.values);
        case K::ColumnDefault:
          // Only these two kinds carry text of their own; a column with no default, a NULL default
          // or CURRENT_TIMESTAMP shows an empty field.
          return c->default_.kind == ColumnDefault::Kind::Literal ||
                         c->default_.kind == ColumnDefault::Kind::Expression
                     ? c->default_.text
                     : std::string();
        case K::ColumnComment:
          return c->comment;
        default:
          return c->generated ? c->generated->expression : std::string();
      }
    }
    case K::IndexName:
    case K::IndexComment:
    case K::PartLength:
    case K::PartExpression: {
      const IndexDef* ix = find_index(table, key.element);
      if (ix == nullptr) return {};
      if (key.kind == K::IndexName) return ix->name;
      if (key.kind == K::IndexComment) return ix->comment;
      if (key.position >= ix->parts.size()) return {};
      const IndexPart& p = ix->parts[key.position];
      return key.kind == K::PartLength ? digits(p.length) : p.expression;
    }
    case K::ForeignKeyName: {
      const ForeignKeyDef* fk = find_foreign_key(table, key.element);
      return fk ? fk->name : std::string();
    }
  }
  return {};
}

// Writes to the same places field_text reads. The result tells whether the element was found, not
// whether the text was usable: a number that can't be parsed clears the field and still returns
// true.
bool apply_field_text(TableDef& table, const FieldKey& key, std::string_view text) {
  switch (key.kind) {
    case K::TableName:
      table.name = trimmed(text);
      return true;
    case K::TableComment:
      table.comment = std::string(text);
      return true;
    case K::AutoIncrement:
      table.auto_increment = parse_field_u64(text);
      return true;
    case K::ColumnName: {
      if (find_column(table, key.element) == nullptr) return false;
      rename_column(table, key.element, trimmed(text));
      return true;
    }
    case K::ColumnLength:
    case K::ColumnScale:
    case K::ColumnValues:
    case K::ColumnDefault:
    case K::ColumnComment:
    case K::ColumnExpression: {
      ColumnDef* c = find_column(table, key.element);
      if (c == nullptr) return false;
      if (key.kind == K::ColumnLength) {
        c->type.length = parse_field_u32(text);
      } else if (key.kind == K::ColumnScale) {
        c->type.scale = parse_field_u32(text);
      } else if (key.kind == K::ColumnValues) {
        c->type.values = parse_values_text(text);
      } else if (key.kind == K::ColumnDefault) {
        // An expression default stays an expression while its text is edited; any other kind, no
        // default included, turns into a literal as soon as text is written.
        c->default_ = c->default_.kind == ColumnDefault::Kind::Expression
                          ? ColumnDefault::expression(std::string(text))
                          : ColumnDefault::literal(std::string(text));
      } else if (key.kind == K::ColumnComment) {
        c->comment = std::string(text);
      } else if (c->generated) {
        c->generated->expression = std::string(text);
      }
      return true;
    }
    case K::IndexName:
    case K::IndexComment:
    case K::PartLength:
    case K::PartExpression: {
      IndexDef* ix = find_index(table, key.element);
      if (ix == nullptr) return false;
      if (key.kind == K::IndexName) {
        ix->name = trimmed(text);
      } else if (key.kind == K::IndexComment) {
        // A position past the last part changes nothing, yet the call returns true because the
        // index itself was found.
        ix->comment = std::string(text);
      } else if (key.position < ix->parts.size()) {
        IndexPart& p = ix->parts[key.position];
        if (key.kind == K::PartLength) {
          p.length = parse_field_u32(text);
        } else {
          p.expression = std::string(text);
        }
      }
      return true;
    }
    case K::ForeignKeyName: {
      ForeignKeyDef* fk = find_foreign_key(table, key.element);
      if (fk == nullptr) return false;
      fk->name = trimmed(text);
      return true;
    }
  }
  return false;
}

// Statements are produced even when the checks report errors, so a caller has to look at the
// issues, for instance with error_count, before running them. The checks get the loaded definition
// too, which is null for a new table.
ChangeSet compute_change_set(const DdlDialect& dialect, const TableDef* loaded,
                             const TableDef& edited, const ServerChoices& choices,
                             const SchemaModel* catalog) {
  ChangeSet out;
  out.issues = dialect.validate(edited, ValidateContext{choices, catalog, loaded});
  if (loaded == nullptr) {
    out.statements.push_back(dialect.create_table_sql(edited, choices.flavor));
  } else {
    out.statements = dialect.alter_sql(*loaded, edited, choices.flavor);
  }
  return out;
}

// Counts the issues that aren't warnings; those made by adopt_list have the flag false and count
// here.
size_t error_count(const std::vector<DdlIssue>& issues) {
  return static_cast<size_t>(
      std::count_if(issues.begin(), issues.end(), [](const DdlIssue& i) { return !i.warning; }));
}

namespace {

// How one element of the edit stands to the reloaded definition: its
// loaded name (L), its edited name (N), the names the server has now (R)
// and had before the run (before).
enum class Pairing { Keep, Adopt, Ambiguous };

// Decides by names alone whether an element's change already ran. For a column renamed from a to
// b: the server has only a, the rename is still to run (Keep); only b, it ran (Adopt); neither,
// nothing can be told (Ambiguous). With both present, a is taken as still this column, unless
// another edited element is now named a, as when two columns swap names.
Pairing pair_names(const std::optional<std::string>& loaded_name, const std::string& name,
                   const std::set<std::string>& now, const std::set<std::string>& claimed,
                   const std::set<std::string>& edited_names_elsewhere) {
  const bool has_new = now.count(name) > 0;
  if (!loaded_name) {
    // An added element: the server has its name now and no kept element
    // claims that name.
    if (!has_new || claimed.count(name)) return Pairing::Keep;
    return Pairing::Adopt;
  }
  if (*loaded_name == name) return Pairing::Keep;
  const bool has_old = now.count(*loaded_name) > 0;
  if (has_old && !has_new) return Pairing::Keep;
  if (!has_old && has_new) return Pairing::Adopt;
  if (has_old && has_new) {
    // The old name still stands unless the edit gives it to another element.
    return edited_names_elsewhere.count(*loaded_name) ? Pairing::Ambiguous : Pairing::Keep;
  }
  return Pairing::Ambiguous;
}

// Pairs one kind of element with the reloaded list and either sets loaded_name or reports an error
// issue. `target` makes the issue point at the element, and `what` is the word for it in the
// message.
template <typename Elem>
void adopt_list(std::vector<Elem>& edited, const std::vector<Elem>& reloaded,
                const std::set<std::string>& before, IssueTarget (*target)(uint32_t),
                const char* what, std::vector<DdlIssue>& issues) {
  std::set<std::string> now;
  for (const Elem& e : reloaded) now.insert(e.name);
  for (Elem& e : edited) {
    // Both sets are rebuilt for each element, because a loaded_name adopted earlier in the loop
    // must count as claimed for the ones after it. The element itself is left out, or its own name
    // would count against it.
    std::set<std::string> claimed, elsewhere;
    for (const Elem& o : edited) {
      if (&o == &e) continue;
      if (o.loaded_name) claimed.insert(*o.loaded_name);
      elsewhere.insert(o.name);
    }
    // A name that stood before the run and stands still may be the old
    // element the edit replaces: which one the server now holds can't be
    // told.
    if (!e.loaded_name && now.count(e.name) && before.count(e.name) && !claimed.count(e.name)) {
      issues.push_back(DdlIssue{std::string("Can't tell whether the server's ") + what + " `" +
                                    e.name +
                                    "` is the old one or this one after the partial apply; "
                                    "discard or reload before applying",
                                target(e.id), false, IssueField::Name});
      continue;
    }
    switch (pair_names(e.loaded_name, e.name, now, claimed, elsewhere)) {
      case Pairing::Keep:
        break;
      case Pairing::Adopt:
        // From here on the element counts as existing under this name, so the next comparison with
        // the reloaded table finds it there instead of adding or renaming it again.
        e.loaded_name = e.name;
        break;
      case Pairing::Ambiguous:
        issues.push_back(DdlIssue{std::string("Can't pair this ") + what +
                                      " with the server's after the partial apply; discard or "
                                      "reload before applying",
                                  target(e.id), false, IssueField::Name});
        break;
    }
  }
}

template <typename Elem>
std::set<std::string> names_of(const std::vector<Elem>& v) {
  std::set<std::string> out;
  for (const Elem& e : v) out.insert(e.name);
  return out;
}

}  // namespace

// Handles columns, indexes and foreign keys separately, so a name shared between, say, an index
// and a column is no conflict. The edit is changed in place even when issues are returned.
std::vector<DdlIssue> adopt_applied_names(TableDef& edited, const TableDef& before,
                                          const TableDef& reloaded) {
  std::vector<DdlIssue> issues;
  adopt_list(edited.columns, reloaded.columns, names_of(before.columns), &IssueTarget::column,
             "column", issues);
  adopt_list(edited.indexes, reloaded.indexes, names_of(before.indexes), &IssueTarget::index,
             "index", issues);
  // A foreign key the server named itself: the reloaded key on the same
  // columns and table that the edit doesn't know yet.
  std::set<std::string> known = names_of(before.foreign_keys);
  for (ForeignKeyDef& fk : edited.foreign_keys) {
    if (fk.loaded_name || !fk.name.empty()) continue;
    for (const ForeignKeyDef& r : reloaded.foreign_keys) {
      if (known.count(r.name) || r.columns != fk.columns || r.ref_table != fk.ref_table) continue;
      fk.name = r.name;
      fk.loaded_name = r.name;
      // Each server key is handed out once: two unnamed keys on the same columns and table pair
      // with two different reloaded keys.
      known.insert(r.name);
      break;
    }
  }
  // Runs after the unnamed keys got their names, so those names count as claimed when the
  // remaining keys are paired, and the keys just filled in have equal names and are kept as they
  // are.
  adopt_list(edited.foreign_keys, reloaded.foreign_keys, names_of(before.foreign_keys),
             &IssueTarget::foreign_key, "foreign key", issues);
  if (reloaded.name == edited.name) edited.loaded_name = reloaded.name;
  return issues;
}

// With column_1 and Column_2 present and next_number at 1, the new column is column_3 and
// next_number becomes 4. Numbers only move forward, so a name freed by deleting a column isn't
// handed out again from the same counter.
uint32_t add_new_column(const DdlDialect& dialect, TableDef& table, uint32_t& next_number,
                        std::optional<uint32_t> after) {
  uint32_t n = next_number;
  std::string name;
  do {
    name = "column_" + std::to_string(n++);
  } while (name_taken(table.columns, name));
  next_number = n;
  ColumnDef col = dialect.new_column(name);
  // The id is read before the column is moved into the table, here and in the functions for new
  // indexes and foreign keys.
  const uint32_t id = col.id;
  auto at = table.columns.end();
  if (after) {
    auto it = std::find_if(table.columns.begin(), table.columns.end(),
                           [&](const ColumnDef& c) { return c.id == *after; });
    // An `after` id that no longer exists leaves the position at the end.
    if (it != table.columns.end()) at = it + 1;
  }
  table.columns.insert(at, std::move(col));
  return id;
}

// A unique index on email in sales.orders is named uq_orders_email, and if that is taken in any
// letter case, uq_orders_email_2. An unknown column id is treated like none: the name ends in
// "col" and the index starts without parts.
uint32_t add_new_index(const DdlDialect& dialect, TableDef& table, IndexKind kind,
                       std::optional<uint32_t> column) {
  const ColumnDef* base = column ? find_column(table, *column) : nullptr;
  const std::string col = base ? base->name : std::string("col");
  const char* prefix = kind == IndexKind::Unique     ? "uq"
                       : kind == IndexKind::Fulltext ? "ft"
                       : kind == IndexKind::Spatial  ? "sp"
                                                     : "ix";
  const std::string stem = std::string(prefix) + "_" + table_part(dialect, table.name) + "_" + col;
  const auto taken = [&](const std::string& n) {
    return std::any_of(table.indexes.begin(), table.indexes.end(),
                       [&](const IndexDef& i) { return ascii_eq_ignore_case(i.name, n); });
  };
  std::string name = stem;
  for (uint32_t k = 2; taken(name); ++k) name = stem + "_" + std::to_string(k);
  IndexDef ix =
      new_index_def(name, kind, base ? std::vector<std::string>{col} : std::vector<std::string>{});
  const uint32_t id = ix.id;
  table.indexes.push_back(std::move(ix));
  return id;
}

uint32_t add_new_foreign_key(const DdlDialect& dialect, TableDef& table,
                             std::optional<uint32_t> column) {
  const ColumnDef* base = column ? find_column(table, *column) : nullptr;
  // `base` stays null only for a table without columns; the pair then starts with an empty column
  // name.
  if (base == nullptr && !table.columns.empty()) base = &table.columns.front();
  const std::string col = base ? base->name : std::string();
  ForeignKeyDef fk =
      new_foreign_key("fk_" + table_part(dialect, table.name) + "_" + col, {col}, "", {});
  // One empty name keeps the referenced side as long as the column side, so the first pair exists
  // and can be filled in.
  fk.ref_columns = {std::string()};
  const auto actions = dialect.fk_actions();
  if (std::find(actions.begin(), actions.end(), std::string_view("RESTRICT")) == actions.end()) {
    fk.on_delete = fk.on_update = "NO ACTION";
  }
  const uint32_t id = fk.id;
  table.foreign_keys.push_back(std::move(fk));
  return id;
}

void add_index_part(TableDef& table, uint32_t index_id, std::string column) {
  if (IndexDef* ix = find_index(table, index_id)) {
    ix->parts.push_back(IndexPart{std::move(column), {}, std::nullopt, false});
  }
}

void set_index_part_column(TableDef& table, uint32_t index_id, size_t position,
                           std::string column) {
  IndexDef* ix = find_index(table, index_id);
  if (ix == nullptr || position >= ix->parts.size()) return;
  IndexPart& p = ix->parts[position];
  // Choosing the same column again must not lose its collation and operator class, so this returns
  // before they are cleared.
  if (p.column == column) return;
  p.column = std::move(column);
  p.collation.clear();
  p.opclass.clear();
}

// The position counts the columns that remain once this one is taken out. Moving a to 2 in a, b,
// c, d leaves b, c, d and then gives b, c, a, d.
bool move_column(TableDef& table, uint32_t column_id, size_t position) {
  auto it = std::find_if(table.columns.begin(), table.columns.end(),
                         [&](const ColumnDef& c) { return c.id == column_id; });
  if (it == table.columns.end()) return false;
  ColumnDef col = std::move(*it);
  table.columns.erase(it);
  // Clamped after the erase, against the shortened list; clamping before it could allow an index
  // one past the end.
  position = std::min(position, table.columns.size());
  table.columns.insert(table.columns.begin() + static_cast<std::ptrdiff_t>(position),
                       std::move(col));
  return true;
}

// Builds a fresh TypeSpec and copies over only what the new type can use, so whatever isn't
// carried over below is dropped with the old type.
bool set_column_type(const DdlDialect& dialect, TableDef& table, uint32_t column_id,
                     std::string_view type_name) {
  const TypeInfo* info = dialect.type_info(type_name);
  if (info == nullptr) return false;
  ColumnDef* c = find_column(table, column_id);
  // False is kept for an unknown type, so a missing column returns true with nothing changed.
  if (c == nullptr) return true;
  const TypeSpec old = c->type;
  TypeSpec t;
  t.name = std::string(info->name);
  // The type names compared below are in upper case and matched exactly, so the catalogue's name
  // is brought to that form.
  for (char& ch : t.name) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  const auto old_is = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), std::string_view(old.name)) != names.end();
  };
  switch (info->args.kind) {
    case TypeArgs::Kind::Length:
      // VARCHAR(40) to CHAR keeps 40. A type outside this list, such as INT, leads to the new
      // type's default length, because its own number means something else.
      t.length = old.length && old_is({"BIT", "CHAR", "BINARY", "VARCHAR", "VARBINARY"})
                     ? old.length
                     : std::optional<uint32_t>(info->args.default_length);
      break;
    case TypeArgs::Kind::PrecisionScale:
      t.length = info->args.default_precision;
      t.scale = 2;
      break;
    case TypeArgs::Kind::FractionalSeconds:
      // The length of these types is a count of fractional digits, at most 6: DATETIME(3) becomes
      // TIMESTAMP(3). Without a usable count it stays unset.
      if (old.length && *old.length < 7 && old_is({"TIMESTAMP", "DATETIME", "TIME"})) {
        t.length = old.length;
      }
      break;
    case TypeArgs::Kind::Values:
      // A type that needs values starts with two placeholders when the old type had none, so its
      // list isn't empty.
      t.values = old.values.empty() ? std::vector<std::string>{"a", "b"} : old.values;
      break;
    default:
      break;
  }
  const TypeGroup g = info->group;
  if (g == TypeGroup::Integer || g == TypeGroup::FixedPoint || g == TypeGroup::FloatingPoint) {
    t.unsigned_ = old.unsigned_;
  }
  // Character set and collation apply to character types only, so a change from VARCHAR to INT
  // clears them.
  if (g != TypeGroup::String && g != TypeGroup::Text && g != TypeGroup::EnumSet) {
    c->charset.clear();
    c->collation.clear();
  }
  if (t.name != "DATETIME" && t.name != "TIMESTAMP") {
    c->on_update_current_timestamp = false;
    // Only a CURRENT_TIMESTAMP default is tied to these two types; a literal or expression default
    // stays, even if its text doesn't suit the new type.
    if (c->default_.kind == ColumnDefault::Kind::CurrentTimestamp) c->default_ = {};
  }
  if (g != TypeGroup::Integer) c->auto_increment = false;
  c->type = std::move(t);
  return true;
}

void set_default_mode(TableDef& table, uint32_t column_id, std::string_view mode,
                      std::string text) {
  ColumnDef* c = find_column(table, column_id);
  if (c == nullptr) return;
  if (mode == "NULL") {
    c->default_ = ColumnDefault::null();
    // A NULL default needs a nullable column; the other modes leave nullability alone.
    c->nullable = true;
  } else if (mode == "Value") {
    c->default_ = ColumnDefault::literal(std::move(text));
  } else if (mode == "Expression") {
    c->default_ = ColumnDefault::expression(std::move(text));
  } else if (mode == "CURRENT_TIMESTAMP") {
    c->default_ = ColumnDefault::current_timestamp();
  } else {
    c->default_ = ColumnDefault::none();
  }
}

void toggle_nullable(TableDef& table, uint32_t column_id) {
  ColumnDef* c = find_column(table, column_id);
  if (c == nullptr) return;
  c->nullable = !c->nullable;
  // Keeps the rule that a NOT NULL column has no NULL default; add_to_primary_key keeps it too.
  if (!c->nullable && c->default_.kind == ColumnDefault::Kind::Null) c->default_ = {};
}

// Turning it off again brings back neither the former default nor the former nullability.
void toggle_auto_increment(TableDef& table, uint32_t column_id) {
  ColumnDef* c = find_column(table, column_id);
  if (c == nullptr) return;
  c->auto_increment = !c->auto_increment;
  if (c->auto_increment) {
    c->nullable = false;
    c->default_ = {};
  }
}

void toggle_generated(TableDef& table, uint32_t column_id) {
  ColumnDef* c = find_column(table, column_id);
  if (c == nullptr) return;
  // Switching off discards the expression, and the default and AUTO_INCREMENT dropped when it was
  // switched on don't return.
  if (c->generated) {
    c->generated.reset();
    return;
  }
  c->generated = GeneratedColumn{};
  c->auto_increment = false;
  c->default_ = {};
}

// Safe to repeat: a column already in the key isn't added twice. `c` points into the columns, so
// inserting into the indexes leaves it valid.
void add_to_primary_key(TableDef& table, uint32_t column_id) {
  ColumnDef* c = find_column(table, column_id);
  if (c == nullptr) return;
  auto pk = std::find_if(table.indexes.begin(), table.indexes.end(),
                         [](const IndexDef& i) { return i.kind == IndexKind::Primary; });
  if (pk == table.indexes.end()) {
    table.indexes.insert(table.indexes.begin(),
                         new_index_def("PRIMARY", IndexKind::Primary, {c->name}));
  } else if (std::none_of(pk->parts.begin(), pk->parts.end(),
                          [&](const IndexPart& p) { return p.column == c->name; })) {
    pk->parts.push_back(IndexPart{c->name, {}, std::nullopt, false});
  }
  // A key column can't be NULL, so neither can its default.
  c->nullable = false;
  if (c->default_.kind == ColumnDefault::Kind::Null) c->default_ = {};
}

void set_index_kind(TableDef& table, uint32_t index_id, std::string_view kind_text) {
  IndexDef* ix = find_index(table, index_id);
  if (ix == nullptr) return;
  const IndexKind kind = kind_text == "PRIMARY"    ? IndexKind::Primary
                         : kind_text == "UNIQUE"   ? IndexKind::Unique
                         : kind_text == "FULLTEXT" ? IndexKind::Fulltext
                         : kind_text == "SPATIAL"  ? IndexKind::Spatial
                                                   : IndexKind::Index;
  // The kind is set before the name, but the old name still tells below whether the index was the
  // primary key.
  ix->kind = kind;
  if (kind == IndexKind::Primary) {
    ix->name = "PRIMARY";
    ix->visible = true;
  } else if (ix->name == "PRIMARY") {
    // An index that stops being the primary key can't keep its name; one on (id, org) becomes
    // ix_id.
    ix->name = "ix_" + (ix->parts.empty() ? std::string() : ix->parts.front().column);
  }
  if (kind == IndexKind::Fulltext || kind == IndexKind::Spatial) {
    ix->using_.clear();
    for (IndexPart& p : ix->parts) {
      p.length.reset();
      p.descending = false;
    }
  }
}

// The pointers lead into `loaded`, which must outlive the result unchanged. A renamed column still
// has its loaded name and so isn't dropped, while an added column has none and matches nothing.
std::vector<const ColumnDef*> dropped_columns(const TableDef* loaded, const TableDef& edited) {
  std::vector<const ColumnDef*> out;
  if (loaded == nullptr) return out;
  for (const ColumnDef& l : loaded->columns) {
    const bool kept = std::any_of(edited.columns.begin(), edited.columns.end(),
                                  [&](const ColumnDef& e) { return e.loaded_name == l.name; });
    if (!kept) out.push_back(&l);
  }
  return out;
}

// Inserts a full copy of the loaded column, id included, so the name should be one that
// dropped_columns reports. With a, b, c loaded and only a left, restoring c puts it at position 1,
// after a.
bool restore_dropped_column(const TableDef* loaded, TableDef& edited, std::string_view name) {
  if (loaded == nullptr) return false;
  for (size_t p = 0; p < loaded->columns.size(); ++p) {
    if (loaded->columns[p].name != name) continue;
    const size_t at = std::min(p, edited.columns.size());
    edited.columns.insert(edited.columns.begin() + static_cast<std::ptrdiff_t>(at),
                          loaded->columns[p]);
    return true;
  }
  return false;
}

void choose_ref_table(TableDef& table, uint32_t fk_id, std::string ref_table,
                      const SchemaModel* catalog) {
  ForeignKeyDef* fk = find_foreign_key(table, fk_id);
  if (fk == nullptr) return;
  // The catalog is read before `ref_table` is moved into the key below; after the move the name
  // would no longer be there to look up. Without a catalog, or with no columns found, the first
  // referenced column stays empty.
  std::string picked;
  if (catalog != nullptr) {
    const auto& cols = schema_table_columns(*catalog, ref_table);
    auto pri = std::find_if(cols.begin(), cols.end(),
                            [](const SchemaColumn& c) { return c.key == "PRI"; });
    if (pri != cols.end()) {
      picked = pri->name;
    } else if (!cols.empty()) {
      picked = cols.front().name;
    }
  }
  fk->ref_table = std::move(ref_table);
  fk->ref_schema.clear();
  // Names chosen for the former table are dropped, and the list is made as long as the column
  // side. For a key on (a, b) to a table with primary key id, the result is id and an empty name.
  fk->ref_columns.assign(fk->columns.size(), std::string());
  if (!fk->ref_columns.empty()) fk->ref_columns.front() = picked;
}

namespace {
// Writing past the end fills the gap with empty names: ["a"] with pair 2 set to "c" becomes "a",
// "", "c".
void set_at(std::vector<std::string>& list, size_t pair, std::string value) {
  if (list.size() <= pair) list.resize(pair + 1);
  list[pair] = std::move(value);
}
}  // namespace

void set_pair_column(TableDef& table, uint32_t fk_id, size_t pair, std::string column) {
  if (ForeignKeyDef* fk = find_foreign_key(table, fk_id)) set_at(fk->columns, pair, column);
}

void set_pair_ref_column(TableDef& table, uint32_t fk_id, size_t pair, std::string column) {
  if (ForeignKeyDef* fk = find_foreign_key(table, fk_id)) set_at(fk->ref_columns, pair, column);
}

void remove_pair(TableDef& table, uint32_t fk_id, size_t pair) {
  ForeignKeyDef* fk = find_foreign_key(table, fk_id);
  if (fk == nullptr) return;
  // Each list is checked by itself because they may differ in length; a pair that only one side
  // has is removed from that side.
  if (pair < fk->columns.size()) fk->columns.erase(fk->columns.begin() + pair);
  if (pair < fk->ref_columns.size()) fk->ref_columns.erase(fk->ref_columns.begin() + pair);
}

void add_pair(TableDef& table, uint32_t fk_id) {
  ForeignKeyDef* fk = find_foreign_key(table, fk_id);
  if (fk == nullptr) return;
  fk->columns.emplace_back();
  fk->ref_columns.emplace_back();
}

}  // namespace quarn::core::ddl
