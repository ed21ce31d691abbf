/*
 * Checks a table definition against a set of structure rules and gathers the problems as a list of
 * issues, carrying on after a problem instead of stopping at it. The entry point at the end
 * creates one issue collector and a checker that refers to it, then goes through the table's name,
 * columns, indexes and foreign keys in that order, which is also the order of the issues returned.
 * What differs between dialects comes in as data: the rules give limits, identity types and the
 * name used in messages, and the dialect supplies the type catalogue. Nothing here changes the
 * table. The name helpers between the two anonymous namespaces are shared with the checks and can
 * also be called from outside.
 */
#include "core/ddl/mssql_postgres_check.h"

#include <algorithm>
#include <set>
#include <string>

#include "core/ddl/util.h"
#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::core::ddl {

namespace {

// True for an empty name as well as one made up of white space, since both trim to nothing.
bool blank(std::string_view s) { return trim_unicode(s).empty(); }

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Changes only the bytes a to z, so the bytes of a multi-byte UTF-8 character pass through
// untouched.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Returns the first match, or null when there is none. The pointer refers into table.columns, so
// it holds only while that vector is left unchanged.
const ColumnDef* find_column(const TableDef& table, std::string_view name) {
  for (const ColumnDef& c : table.columns) {
    if (ascii_eq_ignore_case(c.name, name)) return &c;
  }
  return nullptr;
}

// Collects issues in the order they are reported. The two methods differ only in the flag they
// store: false marks an error, true a warning.
struct Out {
  std::vector<DdlIssue> issues;
  void error(std::string message, IssueTarget target, IssueField field) {
    issues.push_back(DdlIssue{std::move(message), target, false, field});
  }
  void warning(std::string message, IssueTarget target, IssueField field) {
    issues.push_back(DdlIssue{std::move(message), target, true, field});
  }
};

// Checks the type's arguments by the kind that the catalogue entry declares; kinds without a case
// here pass unchecked.
void check_type(const ColumnDef& c, const DdlDialect& dialect, const StructureRules& rules,
                Out& out) {
  const IssueTarget target = IssueTarget::column(c.id);
  const TypeInfo* info = dialect.type_info(c.type.name);
  if (!info) {
    const std::string_view text = c.type.name;
    // Array types and names containing a space are accepted without a word when the catalogue has
    // no entry for them. Other unknown names get a warning only, because the text is still usable
    // as written.
    if (text.ends_with("[]") || text.find(' ') != std::string_view::npos) return;
    if (blank(text)) {
      out.error("Pick a type", target, IssueField::Type);
    } else {
      out.warning(std::string(text) + " isn't a type Quarn knows for " +
                      std::string(rules.dialect_name) + "; it's passed through as written",
                  target, IssueField::Type);
    }
    return;
  }
  const TypeArgs& a = info->args;
  switch (a.kind) {
    case TypeArgs::Kind::Length:
      if (c.type.length) {
        // A catalogue minimum of 0 is raised to 1, so an explicit length of 0 is refused for every
        // type of this kind.
        const uint32_t low = a.min == 0 ? 1 : a.min;
        if (*c.type.length < low || *c.type.length > a.max) {
          out.error(std::string(info->name) + " length must be " + std::to_string(low) + "–" +
                        std::to_string(a.max),
                    target, IssueField::Length);
        }
      } else if (a.required) {
        out.error(std::string(info->name) + " needs a length", target, IssueField::Length);
      }
      break;
    case TypeArgs::Kind::PrecisionScale: {
      // With no precision given, the scale is measured against 18: a scale of 18 passes and 19 is
      // refused. A stated precision replaces that, so precision 10 with scale 12 fails.
      const uint32_t precision = c.type.length.value_or(18);
      if (c.type.length && (*c.type.length == 0 || *c.type.length > a.max_precision)) {
        out.error("Precision must be 1–" + std::to_string(a.max_precision), target,
                  IssueField::Length);
      }
      if (c.type.scale && (*c.type.scale > a.max_scale || *c.type.scale > precision)) {
        out.error("Scale must be ≤ precision", target, IssueField::Scale);
      }
      break;
    }
    case TypeArgs::Kind::FractionalSeconds:
      // Only the upper bound needs a test; 0 is a valid value and a missing length is left alone.
      if (c.type.length && *c.type.length > 7) {
        out.error("Fractional seconds must be 0–7", target, IssueField::Length);
      }
      break;
    default:
      break;
  }
}

}  // namespace

// Measures a name in the unit its limit is expressed in: plain bytes, or UTF-16 units when the
// rules ask for them. For example, "é" is two bytes but one unit, while an emoji of four bytes is
// two units.
uint64_t structure_name_length(std::string_view name, const StructureRules& rules) {
  if (!rules.name_length_in_utf16) return name.size();
  // Every character is one unit but those outside the basic plane, which
  // take a surrogate pair; a stray byte counts as one unit.
  uint64_t units = 0;
  // The bytes must be read as unsigned: with a signed char, lead bytes would be negative and the
  // 0xF0 comparison would never hold.
  for (unsigned char b : name) {
    // Continuation bytes (10xxxxxx) add nothing, as their character was already counted at its
    // lead byte.
    if ((b & 0xC0) == 0x80) continue;
    units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The fallback is used only when the split finds no schema part in the name.
std::string schema_part(Driver dialect, std::string_view name, std::string_view fallback) {
  sql::SchemaName parts = sql::split_schema_name(dialect, name);
  return parts.schema ? std::move(*parts.schema) : std::string(fallback);
}

std::string table_part(Driver dialect, std::string_view name) {
  return sql::split_schema_name(dialect, name).name;
}

namespace {

// The checks of one table, by part.
struct TableCheck {
  // Keeps references to all three arguments, so the table, the rules and the collector must
  // outlive the checker.
  TableCheck(const TableDef& table_, const StructureRules& rules_, Out& out_)
      : table(table_), rules(rules_), out(out_) {}

  const TableDef& table;
  const StructureRules& rules;
  Out& out;
  // The limit as message text. Its initializer reads rules, so it has to stay declared after that
  // member.
  const std::string limit = std::to_string(rules.max_name_length);

  // A name exactly at the limit is still accepted.
  bool too_long(std::string_view name) const {
    return structure_name_length(name, rules) > rules.max_name_length;
  }

  // The columns; how many are identities.
  size_t columns(const DdlDialect& dialect) {
    // Holds names in lower case, so "Id" and "ID" clash. A name gets here only after passing the
    // blank and length tests, so each column gets at most one name error.
    std::set<std::string, std::less<>> seen;
    size_t identities = 0;
    for (const ColumnDef& c : table.columns) {
      const IssueTarget target = IssueTarget::column(c.id);
      if (blank(c.name)) {
        out.error("Column name is required", target, IssueField::Name);
      } else if (too_long(c.name)) {
        out.error("Column names are limited to " + limit + " characters", target, IssueField::Name);
      } else if (!seen.insert(ascii_lower(c.name)).second) {
        out.error("Duplicate column name " + quoted(c.name), target, IssueField::Name);
      }
      check_type(c, dialect, rules, out);
      if (c.auto_increment) {
        // Counted before the type is checked, so an identity column with an unsuitable type still
        // counts towards the one-per-table rule.
        ++identities;
        const std::string upper = ascii_upper(c.type.name);
        // The comparison is exact against the upper-cased type name, so the entries of
        // identity_types must be in upper case.
        bool ok = std::find(rules.identity_types.begin(), rules.identity_types.end(), upper) !=
                  rules.identity_types.end();
        // Decimal types qualify only as whole numbers: no scale or scale 0 passes, scale 2 is
        // refused.
        if (ok && (upper == "DECIMAL" || upper == "NUMERIC")) {
          ok = !c.type.scale || *c.type.scale == 0;
        }
        if (!ok) {
          out.error("Identity needs an integer type (not " + c.type.name + ")", target,
                    IssueField::AutoIncrement);
        }
        const auto k = c.default_.kind;
        if (k == ColumnDefault::Kind::Literal || k == ColumnDefault::Kind::Expression ||
            k == ColumnDefault::Kind::CurrentTimestamp) {
          out.error("An identity column can't also have a default", target, IssueField::Default);
        }
      }
      if (c.generated && blank(c.generated->expression)) {
        out.error("The computed expression is empty", target, IssueField::Expression);
      }
    }
    return identities;
  }

  // Checks each index's name, parts and kind. Names are compared among the indexes of this table
  // only.
  void indexes() {
    std::set<std::string, std::less<>> index_names;
    for (const IndexDef& ix : table.indexes) {
      const IssueTarget target = IssueTarget::index(ix.id);
      // A primary key may go unnamed, and its name is neither measured nor compared with the
      // others.
      if (ix.kind != IndexKind::Primary) {
        if (blank(ix.name)) {
          out.error("Index name is required", target, IssueField::Name);
        } else if (!index_names.insert(ascii_lower(ix.name)).second) {
          out.error("Duplicate index name " + quoted(ix.name), target, IssueField::Name);
        } else if (too_long(ix.name)) {
          out.error("Index names are limited to " + limit + " characters", target,
                    IssueField::Name);
        }
      }
      if (ix.parts.empty()) out.error("Add at least one column", target, IssueField::Columns);
      for (const IndexPart& p : ix.parts) {
        // A part with an expression names no column to look up, so the column checks are skipped
        // for it.
        if (!blank(p.expression)) continue;
        const ColumnDef* c = find_column(table, p.column);
        if (!c) {
          out.error("Column " + quoted(p.column) + " doesn't exist", target, IssueField::Columns);
        } else if (ix.kind == IndexKind::Primary && c->nullable && rules.primary_key_not_null) {
          // Reported against the column, not the index, because the nullable setting to be changed
          // belongs to the column.
          out.error("Primary key column " + quoted(c->name) + " must be NOT NULL",
                    IssueTarget::column(c->id), IssueField::Nullable);
        }
      }
      if (ix.kind == IndexKind::Fulltext || ix.kind == IndexKind::Spatial) {
        out.error(std::string(ix.kind == IndexKind::Fulltext ? "FULLTEXT" : "SPATIAL") +
                      " indexes aren't supported on " + std::string(rules.dialect_name),
                  target, IssueField::Kind);
      }
    }
  }

  // Checks each key's own columns, then its target, then its actions. The catalog may be null, in
  // which case the referenced table and columns aren't looked up.
  void foreign_keys(const SchemaModel* catalog) {
    for (const ForeignKeyDef& fk : table.foreign_keys) {
      const IssueTarget target = IssueTarget::foreign_key(fk.id);
      if (fk.columns.empty() || std::any_of(fk.columns.begin(), fk.columns.end(), blank)) {
        // One column or several, as many as the key pairs up.
        const size_t n = std::max<size_t>({fk.columns.size(), fk.ref_columns.size(), 1});
        out.error("Pick the referencing " + std::string(count_noun(n, "column", "columns")), target,
                  IssueField::Columns);
      }
      for (const std::string& name : fk.columns) {
        // Empty names are passed over here, since the check above has already reported them.
        if (!name.empty() && !find_column(table, name)) {
          out.error("Column " + quoted(name) + " doesn't exist", target, IssueField::Columns);
        }
      }
      if (blank(fk.ref_table)) {
        out.error("Pick the referenced table", target, IssueField::RefTable);
      } else if (fk.ref_columns.size() != fk.columns.size()) {
        // Compared by count alone, which must hold before the referenced names are worth looking
        // up. Two columns against one referenced column stops here.
        out.error("Referenced columns must match the referencing columns one to one", target,
                  IssueField::RefColumns);
      } else if (catalog && !ascii_eq_ignore_case(fk.ref_table, table.name)) {
        const std::vector<SchemaColumn>* ref = nullptr;
        // Bound by reference so that ref points into the catalog itself and stays valid after the
        // loop ends.
        for (const auto& [name, columns] : catalog->columns) {
          if (ascii_eq_ignore_case(name, fk.ref_table)) {
            ref = &columns;
            break;
          }
        }
        if (!ref) {
          // Only a warning, unlike a missing column in a table that the catalog does list, which
          // is an error below.
          out.warning("Table " + quoted(fk.ref_table) + " isn't in this database's catalog", target,
                      IssueField::RefTable);
        } else {
          for (const std::string& rc : fk.ref_columns) {
            if (std::none_of(ref->begin(), ref->end(), [&](const SchemaColumn& sc) {
                  return ascii_eq_ignore_case(sc.name, rc);
                })) {
              out.error(quoted(fk.ref_table) + " has no column " + quoted(rc), target,
                        IssueField::RefColumns);
            }
          }
        }
      }
      // Either action is enough: setting the columns to null can't work while one of them is NOT
      // NULL.
      if (fk_action_text(fk.on_update) == "SET NULL" ||
          fk_action_text(fk.on_delete) == "SET NULL") {
        for (const std::string& name : fk.columns) {
          const ColumnDef* c = find_column(table, name);
          // A column that wasn't found has been reported already. The break keeps this to one
          // issue per key, however many columns are NOT NULL.
          if (c && !c->nullable) {
            out.error("SET NULL needs nullable columns", target, IssueField::Actions);
            break;
          }
        }
      }
    }
  }
};

}  // namespace

// Runs all the checks and returns the issues, or an empty list when there are none. Warnings come
// in the same list as errors, so a non-empty result doesn't by itself mean the table is refused.
std::vector<DdlIssue> validate_table_def(const TableDef& table, const DdlDialect& dialect,
                                         const SchemaModel* catalog, const StructureRules& rules) {
  // Declared before the checker, which writes into it through a reference.
  Out out;
  TableCheck check(table, rules, out);

  // 1. The table's own name: the name part of its label, which may be a
  // quoted name holding dots of its own.
  const std::string own = table_part(dialect.driver(), table.name);
  if (blank(own)) {
    out.error("Table name is required", IssueTarget::table(), IssueField::Name);
  } else if (check.too_long(own)) {
    out.error("Table names are limited to " + check.limit + " characters on " +
                  std::string(rules.dialect_name),
              IssueTarget::table(), IssueField::Name);
  }

  // 2.
  if (table.columns.empty()) {
    // The checks below still run on a table without columns; an index part that names a column is
    // then reported as missing it.
    out.error("A table needs at least one column", IssueTarget::table(), IssueField::Whole);
  }

  // 3. Columns.
  const size_t identities = check.columns(dialect);

  // 4, 5.
  if (rules.one_identity_per_table && identities >= 2) {
    out.error(std::string(rules.dialect_name) + " allows one identity column per table",
              IssueTarget::table(), IssueField::AutoIncrement);
  }
  // Counts the indexes of primary kind, so two of them are refused even when they cover the same
  // columns.
  if (std::count_if(table.indexes.begin(), table.indexes.end(),
                    [](const IndexDef& i) { return i.kind == IndexKind::Primary; }) >= 2) {
    out.error("Only one primary key per table", IssueTarget::table(), IssueField::Kind);
  }

  // 6. Indexes.
  check.indexes();
  // 7. Foreign keys.
  check.foreign_keys(catalog);
  // The explicit move is needed because a member of a local object would otherwise be copied on
  // return.
  return std::move(out.issues);
}

}  // namespace quarn::core::ddl
