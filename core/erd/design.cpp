/*
 * Keeps a working copy of each edited table beside the form loaded from the server, and derives
 * everything else from the difference between the two. An edit is a function on a table
 * definition: it runs at once on a staged table, or waits in a queue until the table's load
 * finishes. From the staged pairs come the ordered SQL plan, the checks of the result, and the
 * diagram with its marks for new, changed and dropped parts. The rest turns a drag between two
 * cards into a relationship edit, resolves written column references and words the messages.
 */
#include "core/erd/design.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "core/ddl/util.h"
#include "core/result.h"
#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::core::erd {

using ddl::ColumnDef;
using ddl::DdlDialect;
using ddl::ForeignKeyDef;
using ddl::IndexDef;
using ddl::IndexKind;
using ddl::TableDef;

namespace {

// The pointer leads into the table's own column vector, so it must not be kept across an edit that
// adds or removes columns. Null when no name matches byte for byte.
ColumnDef* column_exact(TableDef& t, std::string_view name) {
  for (ColumnDef& c : t.columns) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// As column_exact, but "ID" finds "id"; when several columns match, the first one is returned.
ColumnDef* column_ci(TableDef& t, std::string_view name) {
  for (ColumnDef& c : t.columns) {
    if (ascii_eq_ignore_case(c.name, name)) return &c;
  }
  return nullptr;
}

// Reads the first index of kind Primary and ignores later ones; a table without a primary key
// gives an empty list, which callers can search without a special case.
std::vector<std::string> primary_key_names(const TableDef& t) {
  for (const IndexDef& ix : t.indexes) {
    if (ix.kind == IndexKind::Primary) return ddl::index_plain_columns(ix);
  }
  return {};
}

// Returns whether anything was cut. Bytes of the form 10xxxxxx continue a character and are not
// counted, so the limit is in characters, not in bytes.
bool first_chars(std::string& s, size_t n) {
  // Cut to the first n UTF-8 characters.
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // This is the lead byte of character n + 1, so cutting here can't split a character. With n
      // = 2, "aéb" is the bytes a, C3, A9, b: the third lead byte stands at index 3, and "aé"
      // remains.
      if (chars == n) {
        s.resize(i);
        return true;
      }
      ++chars;
    }
  }
  return false;
}

}  // namespace

ErdDesign new_erd_design(Driver driver, std::string_view server_version) {
  ErdDesign d;
  d.driver = driver;
  // The other functions dereference the dialect without a test, so a design has to get it here
  // before it is used.
  d.dialect = ddl::ddl_dialect(driver);
  d.flavour = ddl::parse_server_flavor(server_version);
  return d;
}

// Searches by the present name of the table, not by the map key, which stays the name the table
// was loaded under. After a rename from "a" to "b", the entry with key "a" is found as "b" and no
// longer as "a".
StagedTable* find_staged_table(ErdDesign& design, std::string_view name) {
  for (auto& [key, st] : design.staged) {
    if (st.edited.name == name) return &st;
  }
  return nullptr;
}

const StagedTable* find_staged_table(const ErdDesign& design, std::string_view name) {
  // The cast only shares the search: the other overload changes nothing, and the result becomes a
  // pointer to const again.
  return find_staged_table(const_cast<ErdDesign&>(design), name);
}

// ------------------------------------------------------------------ edits

TableEdit drop_foreign_key_edit(std::string constraint) {
  // The closure owns its strings, because the edit may sit in the queue until a load has finished,
  // long after the caller's arguments are gone. The same holds for the other edits below.
  return [constraint = std::move(constraint)](TableDef& t, const DdlDialect&) {
    std::erase_if(t.foreign_keys, [&](const ForeignKeyDef& fk) { return fk.name == constraint; });
  };
}

TableEdit drop_column_edit(std::string column) {
  return [column = std::move(column)](TableDef& t, const DdlDialect&) {
    // A foreign key can't outlive a column it is built on, so it goes as a whole: dropping b also
    // removes a key over (a, b).
    std::erase_if(t.foreign_keys, [&](const ForeignKeyDef& fk) {
      return std::find(fk.columns.begin(), fk.columns.end(), column) != fk.columns.end();
    });
    if (ColumnDef* c = column_ci(t, column)) ddl::remove_column(t, c->id);
  };
}

TableEdit set_staged_column_type(std::string type_text, std::string column) {
  return [type_text = std::move(type_text), column = std::move(column)](TableDef& t,
                                                                        const DdlDialect& d) {
    ddl::TypeSpec parsed = d.parse_type(type_text);
    ColumnDef* c = column_exact(t, column);
    if (!c) return;
    // Auto-increment survives only a change to another integer type. A type the dialect doesn't
    // know has no info and clears the flag too.
    if (c->auto_increment) {
      const ddl::TypeInfo* info = d.type_info(parsed.name);
      if (!info || info->group != ddl::TypeGroup::Integer) c->auto_increment = false;
    }
    // The parsed type is moved last, since its name is still needed for the lookup above.
    c->type = std::move(parsed);
  };
}

TableEdit set_staged_primary_key(std::string column) {
  return [column = std::move(column)](TableDef& t, const DdlDialect&) {
    // The former key is replaced, not extended: with a key over (a, b), choosing c leaves a key
    // over c alone. The columns of the former key keep their nullability.
    std::erase_if(t.indexes, [](const IndexDef& ix) { return ix.kind == IndexKind::Primary; });
    t.indexes.insert(t.indexes.begin(),
                     ddl::new_index_def("PRIMARY", IndexKind::Primary, {column}));
    // A primary key column can't hold NULL, so the flag has to follow the new key.
    if (ColumnDef* c = column_exact(t, column)) c->nullable = false;
  };
}

bool column_name_taken(const TableDef& table, std::string_view new_name,
                       std::string_view old_name) {
  const ColumnDef* self = column_ci(const_cast<TableDef&>(table), old_name);
  for (const ColumnDef& c : table.columns) {
    // The column being renamed is left out of the comparison, so a change of case alone, such as
    // "id" to "ID", is allowed. If the old name isn't found, every column is compared.
    if (&c != self && ascii_eq_ignore_case(c.name, new_name)) return true;
  }
  return false;
}

void run_rename_staged_column(TableDef& t, const std::string& new_name,
                              const std::string& old_name) {
  // Tested when the edit runs and not only when it is made: an edit queued before it may have
  // added a column of that name. A taken name leaves the table as it is, without an error.
  if (column_name_taken(t, new_name, old_name)) return;
  if (ColumnDef* c = column_ci(t, old_name)) ddl::rename_column(t, c->id, new_name);
}

TableEdit rename_staged_column(std::string new_name, std::string old_name) {
  return [new_name = std::move(new_name), old_name = std::move(old_name)](
             TableDef& t, const DdlDialect&) { run_rename_staged_column(t, new_name, old_name); };
}

TableEdit apply_relationship_edit(RelationshipEdit e) {
  return [e = std::move(e)](TableDef& t, const DdlDialect& d) {
    // The new column has to be added first, because the steps below look up the child column by
    // name and the index and the key are built on it.
    if (e.new_column_name) {
      ColumnDef c = d.new_column(*e.new_column_name);
      c.type = d.parse_type(e.parent_type);
      // RESTRICT gives a NOT NULL column, any other delete action a nullable one. The comparison
      // ignores case.
      c.nullable = !ascii_eq_ignore_case(e.on_delete, "RESTRICT");
      // A NOT NULL column can't default to NULL, so such a default is reset to the empty one.
      if (!c.nullable && c.default_.kind == ddl::ColumnDefault::Kind::Null) c.default_ = {};
      t.columns.push_back(std::move(c));
    }
    // The type is changed only when a fix exists and was accepted; a fix type without the flag has
    // no effect.
    if (e.apply_fix && e.fix_type) {
      if (ColumnDef* c = column_exact(t, e.child_column)) c->type = d.parse_type(*e.fix_type);
    }
    // SET NULL needs a column that can hold NULL. This comes after the column is created, so
    // on_delete "RESTRICT" with on_update "SET NULL" still ends with a nullable column.
    if (ascii_eq_ignore_case(e.on_delete, "SET NULL") ||
        ascii_eq_ignore_case(e.on_update, "SET NULL")) {
      if (ColumnDef* c = column_exact(t, e.child_column)) c->nullable = true;
    }
    // Only the first column of an index counts, since an index over (child, x) serves lookups by
    // child while one over (x, child) does not.
    const bool led = std::any_of(t.indexes.begin(), t.indexes.end(), [&](const IndexDef& ix) {
      return !ix.parts.empty() && ix.parts[0].column == e.child_column;
    });
    if (!led && e.create_index) {
      std::string name = "idx_" + e.child_table + "_" + e.child_column;
      // Long table and column names together may pass the limit, so the index name is cut to 64
      // characters, never inside one.
      first_chars(name, 64);
      t.indexes.push_back(ddl::new_index_def(name, IndexKind::Index, {e.child_column}));
    }
    ForeignKeyDef fk =
        ddl::new_foreign_key(e.name, {e.child_column}, e.parent_table, {e.parent_column});
    fk.on_delete = e.on_delete;
    fk.on_update = e.on_update;
    t.foreign_keys.push_back(std::move(fk));
  };
}

TableEdit add_column_edit(std::string name) {
  return [name = std::move(name)](TableDef& t, const DdlDialect& d) {
    t.columns.push_back(d.new_column(name));
  };
}

TableEdit rename_table_edit(std::string name) {
  return [name = std::move(name)](TableDef& t, const DdlDialect&) { t.name = name; };
}

TableEdit toggle_nullable_edit(std::string column) {
  return [column = std::move(column)](TableDef& t, const DdlDialect&) {
    if (ColumnDef* c = column_exact(t, column)) {
      // Flips the value found when the edit runs, not the one shown when it was made, so two
      // queued toggles of one column bring the flag back to where it was.
      c->nullable = !c->nullable;
      if (!c->nullable && c->default_.kind == ddl::ColumnDefault::Kind::Null) c->default_ = {};
    }
  };
}

bool constraint_name_taken(const std::unordered_set<std::string>& names, std::string_view name) {
  // The set must hold names already in ASCII lower case: only the name asked about is lowered
  // here, so an entry "FK_A" would never match.
  return names.count(ascii_lower(name)) > 0;
}

// ---------------------------------------------------------------- staging

StageResult stage_table_edit(ErdDesign* design, const std::string& table, TableEdit edit) {
  if (!design) return StageResult::NoModel;
  // A staged table takes the edit at once. Otherwise the edit is queued, in the order of the
  // calls, for finish_staged_table_load.
  if (StagedTable* st = find_staged_table(*design, table)) {
    edit(st->edited, *design->dialect);
    return StageResult::Ran;
  }
  design->queued[table].push_back(std::move(edit));
  // The set of loading tables admits a name once: the first edit answers StartLoad, and later ones
  // answer Queued while that load is under way. A caller that gets StartLoad must load the table
  // and hand over the outcome, or the queue for it never runs.
  if (!design->loading.insert(table).second) return StageResult::Queued;
  return StageResult::StartLoad;
}

bool prune_unchanged_staged_tables(ErdDesign& design) {
  bool removed = false;
  for (auto it = design.staged.begin(); it != design.staged.end();) {
    const StagedTable& st = it->second;
    // An empty list of ALTER statements means that the edits cancelled out or changed nothing. A
    // table without an original is new and stays staged, since it still has to be created.
    if (st.original && design.dialect->alter_sql(*st.original, st.edited, design.flavour).empty()) {
      // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
      it = design.staged.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

std::optional<std::string> finish_staged_table_load(ErdDesign& design, const std::string& table,
                                                    TableLoadOutcome outcome) {
  // The bookkeeping is cleared before the outcome is looked at, so after a failed load the next
  // edit of this table starts a new load. The edits that were waiting are dropped with the
  // failure.
  design.loading.erase(table);
  design.queued_columns.erase(table);
  std::vector<TableEdit> edits;
  if (auto it = design.queued.find(table); it != design.queued.end()) {
    edits = std::move(it->second);
    design.queued.erase(it);
  }
  switch (outcome.kind) {
    case TableLoadOutcome::Kind::TaskFailure:
      return outcome.error;
    case TableLoadOutcome::Kind::LoadError:
      return "Couldn't load " + table + ": " + outcome.error;
    case TableLoadOutcome::Kind::NotFound:
      return "Table " + table + " wasn't found";
    case TableLoadOutcome::Kind::Loaded:
      break;
  }
  if (!outcome.table) return "Table " + table + " wasn't found";
  // The first table that loads brings the session and the server's choices; those already held are
  // kept when later loads finish.
  if (outcome.session && !design.session) design.session = std::move(outcome.session);
  if (!design.metadata && outcome.metadata) design.metadata = std::move(outcome.metadata);
  StagedTable st;
  // The working copy has to be made before the original is moved out of the outcome below. The
  // queued edits then touch only the copy, which leaves the original as the state to compare with.
  st.edited = *outcome.table;
  for (TableEdit& e : edits) e(st.edited, *design.dialect);
  st.original = std::move(outcome.table);
  design.staged[table] = std::move(st);
  // The queued edits may have changed nothing, for instance a type set on a column that doesn't
  // exist; the table then leaves the staged set again at once.
  prune_unchanged_staged_tables(design);
  return std::nullopt;
}

// ------------------------------------------------------------------- plan

namespace {

// A statement of a single line, judged as its one operation: a key drop
// goes first, an added key last.
enum class Group : uint8_t { Drops, Main, Constraints };

// Expects a statement without further lines. It is searched in upper case, so the case of the
// keywords doesn't matter; anything but an ALTER TABLE belongs to the main group.
Group one_line_group(std::string_view s) {
  const std::string up = [&] {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  }();
  if (up.rfind("ALTER TABLE", 0) != 0) return Group::Main;
  if (up.find(" DROP FOREIGN KEY ") != std::string::npos) return Group::Drops;
  if (up.find(" ADD FOREIGN KEY") != std::string::npos) return Group::Constraints;
  // An added constraint is last only when it is a foreign key; a dropped
  // constraint first only when it is one (known from the statement alone
  // it is not, so a DROP CONSTRAINT stays in the main group unless the
  // caller knows better).
  const size_t add = up.find(" ADD CONSTRAINT ");
  // The words must follow the added constraint: "ALTER TABLE t ADD CONSTRAINT f FOREIGN KEY (a)
  // ..." goes last, while "ALTER TABLE t ADD CONSTRAINT u UNIQUE (a)" stays in the main group.
  if (add != std::string::npos && up.find(" FOREIGN KEY", add) != std::string::npos) {
    return Group::Constraints;
  }
  return Group::Main;
}

bool is_fk_drop_of(std::string_view s, const TableDef& original, const DdlDialect& d) {
  // "ALTER TABLE x DROP CONSTRAINT c" where c is one of the table's keys.
  for (const ForeignKeyDef& fk : original.foreign_keys) {
    // The end of the statement is compared with the name as the dialect quotes it, in exact case,
    // so the statement must come straight from the dialect and without a trailing semicolon.
    const std::string tail = " DROP CONSTRAINT " + d.quote_ident(fk.name);
    if (s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail) return true;
  }
  return false;
}

}  // namespace

std::vector<PlannedStatement> build_staged_plan(const ErdDesign& design) {
  // The order holds across all tables. Foreign keys are dropped first, because they can block
  // changes to the columns and indexes they use; they are added last, when every table and column
  // they name exists.
  std::vector<PlannedStatement> drops, main, constraints;
  static constexpr std::array<std::string_view, 1> kDrop = {"DROP FOREIGN KEY"};
  static constexpr std::array<std::string_view, 2> kAdd = {"ADD CONSTRAINT", "ADD FOREIGN KEY"};
  const DdlDialect& d = *design.dialect;
  for (const auto& [key, st] : design.staged) {
    const std::string& name = st.edited.name;
    if (!st.original) {
      TableDef bare = st.edited;
      // A new table is created without its foreign keys, so two new tables may refer to each other
      // whichever is created first.
      bare.foreign_keys.clear();
      main.push_back({name, d.create_table_sql(bare, design.flavour)});
      if (!st.edited.foreign_keys.empty()) {
        TableDef with = st.edited;
        // To get only the statements that add the keys, the table is compared with itself without
        // keys. The loaded names mark the table, its columns and its indexes as already present on
        // the server, so that the comparison doesn't take them for new ones.
        with.loaded_name = with.name;
        for (ColumnDef& c : with.columns) c.loaded_name = c.name;
        for (IndexDef& ix : with.indexes) ix.loaded_name = ix.name;
        TableDef without = with;
        without.foreign_keys.clear();
        for (std::string& s : d.alter_sql(without, with, design.flavour)) {
          constraints.push_back({name, std::move(s)});
        }
      }
      continue;
    }
    for (std::string& s : d.alter_sql(*st.original, st.edited, design.flavour)) {
      // A line break at the very end doesn't count: "ALTER ...\n" is a single line, and only text
      // after the first break makes several.
      const bool multi = s.find('\n') != std::string::npos &&
                         s.find_first_not_of("\r\n", s.find('\n')) != std::string::npos;
      Group g;
      if (multi) {
        // The drop is looked for first, so a statement that both drops and adds a foreign key runs
        // with the drops.
        g = ddl::lines_contain_any(s, kDrop)  ? Group::Drops
            : ddl::lines_contain_any(s, kAdd) ? Group::Constraints
                                              : Group::Main;
      } else {
        g = one_line_group(s);
        // A DROP CONSTRAINT doesn't say what kind of constraint it drops. The keys of the original
        // decide, since the edited table no longer holds the dropped one.
        if (g == Group::Main && is_fk_drop_of(s, *st.original, d)) g = Group::Drops;
      }
      auto& list = g == Group::Drops ? drops : g == Group::Constraints ? constraints : main;
      list.push_back({name, std::move(s)});
    }
  }
  std::vector<PlannedStatement> out = std::move(drops);
  for (auto& p : main) out.push_back(std::move(p));
  for (auto& p : constraints) out.push_back(std::move(p));
  return out;
}

// Copies the texts in plan order, which must be kept when they run; the table names are left
// behind.
std::vector<std::string> plan_statements(const std::vector<PlannedStatement>& plan) {
  std::vector<std::string> out;
  out.reserve(plan.size());
  for (const auto& p : plan) out.push_back(p.statement);
  return out;
}

std::string review_sql_text(const std::vector<std::string>& statements) {
  std::string out;
  for (size_t i = 0; i < statements.size(); ++i) {
    // The statements carry no semicolon of their own: "A" and "B" become "A;", an empty line and
    // "B;". An empty list gives an empty text.
    if (i > 0) out += "\n\n";
    out += statements[i];
    out += ";";
  }
  return out;
}

// Builds the whole plan on each call, so the answer always agrees with what would run. A new table
// counts as a change even if it was never edited further.
bool has_staged_changes(const ErdDesign& design) { return !build_staged_plan(design).empty(); }

// ----------------------------------------------------------------- checks

SchemaNameIndex index_schema_names(session::SchemaInfoPtr schema) {
  SchemaNameIndex ix;
  if (schema) {
    ix.by_lower.reserve(schema->columns.size());
    // One lower-case name may stand for several tables: "Users" and "users" are both listed under
    // "users". A null schema gives an index without names.
    for (const auto& [name, cols] : schema->columns) ix.by_lower[ascii_lower(name)].push_back(name);
  }
  // The pointer is moved only now, because the loop above still reads through it.
  ix.schema = std::move(schema);
  return ix;
}

namespace {

ddl::SchemaColumn schema_column_of(const session::ColumnInfo& c) {
  return ddl::SchemaColumn{c.name, c.column_type, c.key, c.nullable};
}

}  // namespace

std::vector<ReviewCheck> check_staged_design(const ErdDesign& design,
                                             const SchemaNameIndex& loaded) {
  std::vector<ReviewCheck> out;
  if (design.staged.empty()) return out;
  const ddl::ServerChoices choices = design.metadata ? *design.metadata : ddl::ServerChoices{};
  const DdlDialect& d = *design.dialect;
  // The working schema holds only what validate can look up: the staged
  // tables as they will be, and the loaded tables their keys name (every
  // spelling that matches ignoring ASCII case).
  ddl::SchemaModel working;
  working.database = loaded.schema ? loaded.schema->database : std::string();
  std::unordered_set<std::string> removed;
  for (const auto& [key, st] : design.staged) {
    // The loaded form of a staged table must not count as present. If "a" was renamed to "b", only
    // "b" is in the working schema, so a key that still names "a" doesn't find its table.
    if (st.original) removed.insert(st.original->name);
  }
  std::map<std::string, std::vector<ddl::SchemaColumn>, std::less<>> overlay;
  for (const auto& [key, st] : design.staged) {
    const std::vector<std::string> pk = primary_key_names(st.edited);
    std::vector<ddl::SchemaColumn> cols;
    cols.reserve(st.edited.columns.size());
    for (const ColumnDef& c : st.edited.columns) {
      const bool is_pk = std::find(pk.begin(), pk.end(), c.name) != pk.end();
      cols.push_back({c.name, ascii_lower(d.type_sql(c.type)), is_pk ? "PRI" : "", c.nullable});
    }
    overlay[st.edited.name] = std::move(cols);
  }
  if (loaded.schema) {
    for (const auto& [key, st] : design.staged) {
      for (const ForeignKeyDef& fk : st.edited.foreign_keys) {
        auto it = loaded.by_lower.find(ascii_lower(fk.ref_table));
        if (it == loaded.by_lower.end()) continue;
        for (const std::string& name : it->second) {
          // Skips tables that are staged under either name, and those already copied for another
          // key.
          if (removed.count(name) || overlay.count(name) || working.columns.count(name)) continue;
          std::vector<ddl::SchemaColumn> cols;
          if (const auto* info = loaded.schema->table_columns(name)) {
            for (const auto& c : *info) cols.push_back(schema_column_of(c));
          }
          working.columns[name] = std::move(cols);
        }
      }
    }
  }
  // The staged tables go in last and replace a loaded entry of the same name.
  for (auto& [name, cols] : overlay) working.columns[name] = std::move(cols);
  for (const auto& [key, st] : design.staged) {
    // The context points at the working schema and at the original, so both must outlive the call.
    // A null original tells validate that the table is new.
    ddl::ValidateContext ctx{choices, &working, st.original ? &*st.original : nullptr};
    for (const ddl::DdlIssue& issue : d.validate(st.edited, ctx)) {
      // Severity 1 is a warning, 0 an error.
      out.push_back({st.edited.name, static_cast<uint8_t>(issue.warning ? 1 : 0), issue.message});
    }
  }
  return out;
}

// ------------------------------------------------------------------ cards

ErdColumn staged_card_column(const DdlDialect& dialect, const std::vector<std::string>& pk,
                             const TableDef& table, const ColumnDef& column) {
  ErdColumn out;
  out.name = column.name;
  out.type_text = unicode_lower(dialect.type_sql(column.type));
  out.nullable = column.nullable;
  out.primary_key = std::find(pk.begin(), pk.end(), column.name) != pk.end();
  out.foreign_key = false;
  for (const IndexDef& ix : table.indexes) {
    // Only a unique index over this one column makes its values unique; with one over (a, b),
    // neither a nor b is marked.
    if (ix.kind == IndexKind::Unique && ix.parts.size() == 1 && ix.parts[0].column == column.name) {
      out.unique = true;
    }
    // The column counts as indexed only when it leads the index, the same test
    // apply_relationship_edit uses to decide whether a new index is needed.
    if ((ix.kind == IndexKind::Index || ix.kind == IndexKind::Fulltext) && !ix.parts.empty() &&
        ix.parts[0].column == column.name) {
      out.indexed = true;
    }
  }
  out.auto_increment = column.auto_increment;
  return out;
}

ErdTable build_staged_table_card(const ErdDesign& design, const StagedTable& st,
                                 StagedMarks& marks) {
  const DdlDialect& d = *design.dialect;
  const TableDef& e = st.edited;
  ErdTable card;
  card.name = e.name;
  const std::vector<std::string> pk = primary_key_names(e);
  for (const ColumnDef& c : e.columns) card.columns.push_back(staged_card_column(d, pk, e, c));
  if (!st.original) {
    // The marks are 1 for new, 2 for changed and 3 for dropped; a table gets 0 when its comparison
    // yields no statement. In a new table every column is new as well.
    marks.tables[e.name] = 1;
    for (const ColumnDef& c : e.columns) marks.columns[{e.name, c.name}] = 1;
    return card;
  }
  const TableDef& o = *st.original;
  marks.tables[e.name] = d.alter_sql(o, e, design.flavour).empty() ? 0 : 2;
  for (const ColumnDef& c : e.columns) {
    const ColumnDef* orig = nullptr;
    // Columns are paired by the name they were loaded with, so "a" renamed to "b" is one changed
    // column and not a dropped and a new one. A column without a loaded name was added by an edit.
    if (c.loaded_name) {
      for (const ColumnDef& oc : o.columns) {
        if (ascii_eq_ignore_case(oc.name, *c.loaded_name)) {
          orig = &oc;
          break;
        }
      }
    }
    if (!orig) {
      marks.columns[{e.name, c.name}] = 1;
    } else if (!(ddl::column_def_eq(*orig, c) && orig->name == c.name)) {
      marks.columns[{e.name, c.name}] = 2;
    }
  }
  // The dropped columns are described from the original, with its key and its indexes, because the
  // edited table knows nothing of them any more.
  const std::vector<std::string> opk = primary_key_names(o);
  for (const ColumnDef& oc : o.columns) {
    const bool kept = std::any_of(e.columns.begin(), e.columns.end(), [&](const ColumnDef& c) {
      return c.loaded_name && *c.loaded_name == oc.name;
    });
    if (kept) continue;
    // A dropped column stays visible with its mark, after the columns that remain.
    card.columns.push_back(staged_card_column(d, opk, o, oc));
    marks.columns[{e.name, oc.name}] = 3;
  }
  return card;
}

namespace {

session::ForeignKeyInfo relation_record(const std::string& table, const ForeignKeyDef& fk) {
  session::ForeignKeyInfo r;
  r.name = fk.name;
  r.table = table;
  r.columns = fk.columns;
  r.ref_table = fk.ref_table;
  r.ref_columns = fk.ref_columns;
  r.on_update = fk.on_update;
  r.on_delete = fk.on_delete;
  return r;
}

}  // namespace

std::pair<ErdGraph, StagedMarks> build_staged_graph(const session::SchemaInfo& schema,
                                                    const ErdDesign* design) {
  // With nothing staged the schema is drawn as it is, with no marks.
  if (!design || design->staged.empty()) return {erd_graph_tables(schema), {}};
  StagedMarks marks;
  ErdGraph base = erd_graph_tables(schema);
  std::unordered_map<std::string, const StagedTable*> by_key;
  std::unordered_map<std::string, std::string> renamed;
  for (const auto& [key, st] : design->staged) {
    if (st.original) {
      // The map key is the name the table has in the schema, which is how the loop below finds the
      // cards to replace. The pointers lead into the design and hold only as long as its staged
      // map is unchanged.
      by_key[key] = &st;
      renamed[key] = st.edited.name;
    }
  }
  std::vector<ErdTable> tables;
  tables.reserve(base.tables.size() + design->staged.size());
  for (ErdTable& t : base.tables) {
    auto it = by_key.find(t.name);
    if (it != by_key.end()) {
      tables.push_back(build_staged_table_card(*design, *it->second, marks));
    } else {
      tables.push_back(std::move(t));
    }
  }
  // New tables have no place in the schema's order, so their cards follow the loaded ones.
  for (const auto& [key, st] : design->staged) {
    if (!st.original) tables.push_back(build_staged_table_card(*design, st, marks));
  }
  std::vector<session::ForeignKeyInfo> keys;
  for (const auto& fk : schema.foreign_keys) {
    // The loaded keys of a staged table are skipped here, because the loop over the staged tables
    // adds them in their edited form; otherwise they would be drawn twice.
    if (by_key.count(fk.table)) continue;
    // A key into another database has no card to point at. An empty schema name means the same
    // database.
    if (!fk.ref_schema.empty() && !ascii_eq_ignore_case(fk.ref_schema, schema.database)) continue;
    session::ForeignKeyInfo k = fk;
    // A table that isn't staged still names its parent as the server does. If "users" was renamed
    // to "people", the key has to point at "people" to reach the card.
    if (auto r = renamed.find(fk.ref_table); r != renamed.end()) k.ref_table = r->second;
    keys.push_back(std::move(k));
  }
  for (const auto& [key, st] : design->staged) {
    const std::string& name = st.edited.name;
    for (const ForeignKeyDef& fk : st.edited.foreign_keys) {
      keys.push_back(relation_record(name, fk));
      const ForeignKeyDef* was = nullptr;
      if (st.original && fk.loaded_name) {
        for (const ForeignKeyDef& ofk : st.original->foreign_keys) {
          if (ofk.name == *fk.loaded_name) {
            was = &ofk;
            break;
          }
        }
      }
      if (!was) {
        marks.relations[{name, fk.name}] = 1;
      } else if (was->columns != fk.columns || was->ref_table != fk.ref_table ||
                 was->ref_columns != fk.ref_columns ||
                 !ascii_eq_ignore_case(was->on_update, fk.on_update) ||
                 !ascii_eq_ignore_case(was->on_delete, fk.on_delete)) {
        marks.relations[{name, fk.name}] = 2;
      }
    }
    if (!st.original) continue;
    for (const ForeignKeyDef& ofk : st.original->foreign_keys) {
      const bool kept =
          std::any_of(st.edited.foreign_keys.begin(), st.edited.foreign_keys.end(),
                      [&](const ForeignKeyDef& fk) { return fk.loaded_name == ofk.name; });
      if (kept) continue;
      // A dropped key is drawn too, under the present name of its table, so that the mark has a
      // line to stand on.
      keys.push_back(relation_record(name, ofk));
      marks.relations[{name, ofk.name}] = 3;
    }
  }
  ErdGraph staged = erd_graph_relations(schema.database, std::move(tables), keys);
  staged.dialect = schema.dialect;
  return {std::move(staged), std::move(marks)};
}

// Finds the keys of other tables that refer to this column, as pairs of child table and key name.
// Keys from the table to itself are left out, and so are relations whose positions lie outside the
// table list.
std::vector<std::pair<std::string, std::string>> erd_column_relations(const ErdGraph& graph,
                                                                      std::string_view table,
                                                                      std::string_view column) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ErdRelation& r : graph.relations) {
    if (r.to >= graph.tables.size() || r.from >= graph.tables.size()) continue;
    if (graph.tables[r.to].name != table) continue;
    if (std::find(r.ref_columns.begin(), r.ref_columns.end(), column) == r.ref_columns.end()) {
      continue;
    }
    if (r.from == r.to) continue;
    out.emplace_back(graph.tables[r.from].name, r.name);
  }
  return out;
}

// ---------------------------------------------------------------- popover

std::string fit_identifier(Driver driver, std::string_view name, size_t suffix_len) {
  std::string out(name);
  if (driver == Driver::Postgres) {
    const size_t limit = 63 > suffix_len ? 63 - suffix_len : 0;
    if (out.size() > limit) {
      // Steps back from the limit to the start of a character. With 62 ASCII letters and "é", byte
      // 63 is the second half of the "é"; the cut moves to 62 and the whole character goes.
      size_t cut = limit;
      while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
      out.resize(cut);
    }
    return out;
  }
  const size_t max = driver == Driver::SqlServer ? 128 : 64;
  const size_t limit = max > suffix_len ? max - suffix_len : 0;
  first_chars(out, limit);
  return out;
}

std::string default_constraint_name(Driver driver, std::string_view child_table,
                                    std::string_view child_column,
                                    const std::unordered_set<std::string>& taken) {
  // The child's own name: a label's schema and quotes are no part of it.
  const std::string base =
      "fk_" + sql::split_schema_name(driver, child_table).name + "_" + std::string(child_column);
  std::string name = fit_identifier(driver, base, 0);
  if (!constraint_name_taken(taken, name)) return name;
  // Counts from 2: when "fk_orders_user_id" is taken, "fk_orders_user_id_2" is tried next. The
  // base is cut anew for each suffix, so a long name loses letters of its own and never the number
  // that sets it apart.
  for (uint64_t n = 2;; ++n) {
    const std::string suffix = "_" + std::to_string(n);
    std::string candidate = fit_identifier(driver, base, suffix.size()) + suffix;
    if (!constraint_name_taken(taken, candidate)) return candidate;
  }
}

// Goes by English endings, the longer ones first: "categories" gives "category", "statuses" gives
// "status" and "users" gives "user". The test for "ss" must come before the one for "s", or
// "address" would lose a letter.
std::string singular_table_name(std::string_view n) {
  auto ends = [&](std::string_view s) {
    return n.size() >= s.size() && n.substr(n.size() - s.size()) == s;
  };
  if (ends("ies")) return std::string(n.substr(0, n.size() - 3)) + "y";
  if (ends("ses")) return std::string(n.substr(0, n.size() - 3)) + "s";
  if (ends("ss")) return std::string(n);
  if (ends("s")) return std::string(n.substr(0, n.size() - 1));
  return std::string(n);
}

// No value means that the two types can be joined. A type the dialect doesn't know on either side
// counts as incompatible.
std::optional<std::string> relationship_type_warning(const DdlDialect& d,
                                                     const std::string& child_type,
                                                     const std::string& parent_type) {
  const ddl::TypeSpec a = d.parse_type(child_type), b = d.parse_type(parent_type);
  const ddl::TypeInfo* ia = d.type_info(a.name);
  const ddl::TypeInfo* ib = d.type_info(b.name);
  const std::string incompatible =
      child_type + " can't reference " + parent_type + ": the types are incompatible";
  if (!ia || !ib) return incompatible;
  using G = ddl::TypeGroup;
  if (ia->group == G::Integer && ib->group == G::Integer) {
    // Integers must agree in type and sign: int against bigint gets the warning, and so does int
    // against int unsigned.
    if (ia->name == ib->name && a.unsigned_ == b.unsigned_) return std::nullopt;
    return child_type + " \u2192 " + parent_type +
           ": integer key columns need the same size and sign";
  }
  if (ia->group == G::FixedPoint && ib->group == G::FixedPoint) {
    // Precision and scale both count, so decimal(10,2) doesn't fit decimal(10,4).
    if (a.length == b.length && a.scale == b.scale && a.unsigned_ == b.unsigned_) {
      return std::nullopt;
    }
    return incompatible;
  }
  // Lengths don't matter between two strings or between two binaries: varchar(50) may refer to
  // varchar(255).
  if ((ia->group == G::String && ib->group == G::String) ||
      (ia->group == G::Binary && ib->group == G::Binary)) {
    return std::nullopt;
  }
  if (ia->group == ib->group && ia->name == ib->name) return std::nullopt;
  return incompatible;
}

PopoverOpen open_relationship_popover(const ErdDesign& design, const ErdGraph& graph,
                                      size_t from_table, size_t from_column, size_t to_table,
                                      std::optional<size_t> to_column,
                                      std::optional<std::pair<float, float>> anchor) {
  PopoverOpen out;
  // Positions outside the graph give a result with neither popover nor message. A target column
  // outside its table is treated further down as a drop onto the card itself.
  if (from_table >= graph.tables.size() || to_table >= graph.tables.size()) return out;
  const ErdTable& ft = graph.tables[from_table];
  const ErdTable& tt = graph.tables[to_table];
  if (from_column >= ft.columns.size()) return out;
  const ErdColumn& f = ft.columns[from_column];
  const bool f_key = f.primary_key || f.unique;
  RelationshipPopover p;
  if (to_column && *to_column < tt.columns.size()) {
    const ErdColumn& r = tt.columns[*to_column];
    // The column dragged from is the child unless it alone is a key. Dragging users.id onto
    // posts.user_id therefore still makes posts the child; with two keys or none, the direction of
    // the drag decides.
    if (f_key && !r.primary_key && !r.unique) {
      p.child_table = tt.name;
      p.child_column = r.name;
      p.parent_table = ft.name;
      p.parent_column = f.name;
    } else {
      p.child_table = ft.name;
      p.child_column = f.name;
      p.parent_table = tt.name;
      p.parent_column = r.name;
    }
  } else if (!f_key) {
    std::vector<const ErdColumn*> pks;
    for (const ErdColumn& c : tt.columns) {
      if (c.primary_key) pks.push_back(&c);
    }
    // A drop onto a whole card has to find its parent column by itself, which works only with
    // exactly one primary key column. With none or several the user gets the message and no
    // popover.
    if (pks.size() != 1) {
      out.toast = tt.name +
                  " needs a single-column primary key to be referenced; drop onto a column instead";
      return out;
    }
    p.child_table = ft.name;
    p.child_column = f.name;
    p.parent_table = tt.name;
    p.parent_column = pks[0]->name;
  } else {
    // The card's own name, without the schema its label may carry.
    const std::string base =
        singular_table_name(sql::split_schema_name(graph.dialect, ft.name).name) + "_" + f.name;
    auto taken = [&](const std::string& n) {
      return std::any_of(tt.columns.begin(), tt.columns.end(),
                         [&](const ErdColumn& c) { return ascii_eq_ignore_case(c.name, n); });
    };
    std::string name = base;
    // A key dropped onto a card makes a new column there: users.id on posts gives "user_id", or
    // "user_id_2" if posts has that column already, whatever its case.
    for (uint64_t k = 2; taken(name); ++k) name = base + "_" + std::to_string(k);
    p.child_table = tt.name;
    p.child_column = name;
    p.new_column_name = name;
    p.parent_table = ft.name;
    p.parent_column = f.name;
  }
  auto find = [&](const std::string& table, const std::string& column) -> const ErdColumn* {
    auto it = graph.index.find(table);
    if (it == graph.index.end()) return nullptr;
    for (const ErdColumn& c : graph.tables[it->second].columns) {
      if (ascii_eq_ignore_case(c.name, column)) return &c;
    }
    return nullptr;
  };
  const ErdColumn* parent = find(p.parent_table, p.parent_column);
  p.parent_type = parent ? parent->type_text : std::string();
  const ErdColumn* child = p.new_column_name ? nullptr : find(p.child_table, p.child_column);
  // A column still to be created takes the type of its parent, so there is nothing to compare and
  // no warning for it.
  p.child_type = child ? child->type_text : p.parent_type;
  if (child) {
    p.warning = relationship_type_warning(*design.dialect, p.child_type, p.parent_type);
    // No change of type is offered for a child in the primary key. The warning then stays without
    // a fix, and relationship_addable refuses the relationship.
    if (p.warning && !child->primary_key) p.fix_type = p.parent_type;
  }
  // The dialect's own form of the actions (no RESTRICT on SQL Server).
  const auto actions = relationship_actions(*design.dialect);
  auto offered = [&](std::string_view a) {
    return std::any_of(actions.begin(), actions.end(),
                       [&](const std::string& x) { return ascii_eq_ignore_case(x, a); });
  };
  const std::string restrict = offered("RESTRICT") ? "RESTRICT" : "NO ACTION";
  p.on_update = "CASCADE";
  // SET NULL is proposed only when the child column exists and can hold NULL; otherwise the parent
  // row is protected.
  p.on_delete = child && child->nullable ? "SET NULL" : restrict;
  if (p.new_column_name) {
    p.create_index = true;
  } else if (child && (child->primary_key || child->unique)) {
    // A primary key or unique column is taken to have an index already, so none is proposed; other
    // existing columns get one unless they lead an index.
    p.create_index = false;
  } else {
    p.create_index = !(child && child->indexed);
  }
  p.apply_fix = p.fix_type.has_value();
  std::unordered_set<std::string> names;
  // Lowered because constraint_name_taken expects a set of lower-case names.
  for (const ErdRelation& r : graph.relations) names.insert(ascii_lower(r.name));
  p.name = default_constraint_name(design.driver, p.child_table, p.child_column, names);
  if (anchor) {
    p.anchor_x = anchor->first;
    p.anchor_y = anchor->second;
  }
  out.popover = std::move(p);
  return out;
}

bool relationship_addable(const RelationshipPopover& p) {
  // A warning blocks the relationship until a fix is both available and switched on.
  return !p.warning || (p.apply_fix && p.fix_type);
}

RelationshipEdit relationship_edit_of(const RelationshipPopover& p, std::string name) {
  RelationshipEdit e;
  e.child_table = p.child_table;
  e.child_column = p.child_column;
  e.parent_table = p.parent_table;
  e.parent_column = p.parent_column;
  // The name comes from the caller and not from the popover, whose own name is left aside.
  e.name = std::move(name);
  e.on_delete = p.on_delete;
  e.on_update = p.on_update;
  e.parent_type = p.parent_type;
  e.new_column_name = p.new_column_name;
  e.fix_type = p.fix_type;
  e.apply_fix = p.apply_fix;
  e.create_index = p.create_index;
  return e;
}

std::vector<std::string> relationship_actions(const DdlDialect& d) {
  std::vector<std::string> out;
  for (std::string_view a : {"RESTRICT", "CASCADE", "SET NULL", "NO ACTION"}) {
    // Held in a variable so that both iterators below belong to the same list. The order of the
    // result is that of the names in the loop, not that of the dialect.
    const auto fa = d.fk_actions();
    if (std::any_of(fa.begin(), fa.end(),
                    [&](std::string_view x) { return ascii_eq_ignore_case(x, a); })) {
      out.emplace_back(a);
    }
  }
  return out;
}

// ------------------------------------------------------------------- demo

std::pair<TableDef, TableDef> demo_tables(const ErdDesign& design, const std::string& database) {
  const DdlDialect& d = *design.dialect;
  const ddl::ServerChoices choices = design.metadata ? *design.metadata : ddl::ServerChoices{};
  TableDef authors = d.new_table(database, choices);
  authors.name = "erd_demo_authors";
  // Keeps at most the first two columns of the dialect's template, and below only the first one
  // for the posts. The foreign key refers to "id", so the first column has to bear that name.
  if (authors.columns.size() > 2) authors.columns.resize(2);
  TableDef posts = d.new_table(database, choices);
  posts.name = "erd_demo_posts";
  if (posts.columns.size() > 1) posts.columns.resize(1);
  ColumnDef author_id = d.new_column("author_id");
  if (!authors.columns.empty()) {
    // Takes the type from the column it refers to, because a foreign key needs matching types.
    author_id.type = authors.columns[0].type;
  }
  // Needed for the SET NULL action of the key below.
  author_id.nullable = true;
  posts.columns.push_back(std::move(author_id));
  posts.columns.push_back(d.new_column("title"));
  posts.indexes.push_back(
      ddl::new_index_def("idx_erd_demo_posts_author_id", IndexKind::Index, {"author_id"}));
  ForeignKeyDef fk = ddl::new_foreign_key("fk_erd_demo_posts_author_id", {"author_id"},
                                          "erd_demo_authors", {"id"});
  fk.on_delete = "SET NULL";
  fk.on_update = "CASCADE";
  posts.foreign_keys.push_back(std::move(fk));
  return {std::move(authors), std::move(posts)};
}

void demo_posts_edit(TableDef& t, const DdlDialect& d) {
  ColumnDef published = d.new_column("published_at");
  // PostgreSQL has no DATETIME; its timestamp stands in.
  published.type = d.parse_type(d.type_info("DATETIME") ? "datetime" : "timestamp");
  t.columns.push_back(std::move(published));
  if (ColumnDef* title = column_exact(t, "title")) {
    title->type = d.parse_type("varchar(200)");
    title->nullable = false;
    if (title->default_.kind == ddl::ColumnDefault::Kind::Null) title->default_ = {};
  }
  // The key is replaced by one with another name and another delete action, so the plan for this
  // edit has both a foreign key to drop and one to add.
  std::erase_if(t.foreign_keys,
                [](const ForeignKeyDef& fk) { return fk.name == "fk_erd_demo_posts_author_id"; });
  ForeignKeyDef fk =
      ddl::new_foreign_key("fk_erd_demo_posts_author", {"author_id"}, "erd_demo_authors", {"id"});
  fk.on_delete = "CASCADE";
  t.foreign_keys.push_back(std::move(fk));
}

void demo_authors_edit(TableDef& t, const DdlDialect& d) {
  ColumnDef email = d.new_column("email");
  email.type = d.parse_type("varchar(190)");
  t.columns.push_back(std::move(email));
  t.indexes.push_back(
      ddl::new_index_def("uq_erd_demo_authors_email", IndexKind::Unique, {"email"}));
}

namespace {

// Where each "." of a reference stands outside the dialect's quotes: a card
// name is a label, whose quoted parts may hold dots of their own.
std::vector<size_t> unquoted_dots(Driver dialect, std::string_view ref) {
  std::vector<size_t> out;
  // For MySQL no opening quote is set, so every dot counts. For PostgreSQL, sales."a.b" yields
  // only the dot at 5. A quote that is never closed runs to the end of the text and hides the dots
  // after it.
  const char open = dialect == Driver::SqlServer ? '[' : dialect == Driver::Postgres ? '"' : 0;
  const char close = dialect == Driver::SqlServer ? ']' : '"';
  for (size_t i = 0; i < ref.size(); ++i) {
    if (open != 0 && ref[i] == open) {
      // To the closing quote; a doubled one stands for itself.
      for (++i; i < ref.size(); ++i) {
        if (ref[i] != close) continue;
        if (i + 1 < ref.size() && ref[i + 1] == close) {
          // Steps over the second half of a doubled quote, so "a""b.c" is read as one quoted part.
          ++i;
        } else {
          break;
        }
      }
    } else if (ref[i] == '.') {
      out.push_back(i);
    }
  }
  return out;
}

// Whether the column written after the card name is the column: one in
// the dialect's quotes by its exact name, a bare one ignoring ASCII case.
bool names_column(Driver dialect, std::string_view written, std::string_view column) {
  if (dialect != Driver::MySQL && !written.empty() &&
      written[0] == (dialect == Driver::SqlServer ? '[' : '"')) {
    const sql::SchemaName parts = sql::split_schema_name(dialect, written);
    // A name that comes back different from what was written had its quotes removed, so it must
    // match exactly: "Id" in quotes finds Id but not id. Text that isn't one quoted name falls
    // through to the comparison that ignores case.
    if (!parts.schema && parts.name != written) return parts.name == column;
  }
  return ascii_eq_ignore_case(written, column);
}

}  // namespace

std::optional<std::pair<size_t, std::optional<size_t>>> resolve_column_ref(const ErdGraph& graph,
                                                                           std::string_view ref) {
  // The card is the longest name before a "." (or the whole text) that is
  // a card: a label such as "my.t" or sales."a.b" is not cut inside.
  std::vector<size_t> ends = unquoted_dots(graph.dialect, ref);
  // The end of the text counts as an end too, and being the largest it is tried first. For
  // sales.orders.id the ends are 5, 12 and 15: the whole text is no card, but sales.orders is one,
  // and "id" is looked up in it.
  ends.push_back(ref.size());
  std::optional<std::pair<size_t, std::optional<size_t>>> card_only;
  for (auto e = ends.rbegin(); e != ends.rend(); ++e) {
    auto it = graph.index.find(std::string(ref.substr(0, *e)));
    if (it == graph.index.end()) continue;
    if (*e == ref.size()) return std::make_pair(it->second, std::optional<size_t>());
    const std::string_view written = ref.substr(*e + 1);
    const auto& cols = graph.tables[it->second].columns;
    for (size_t i = 0; i < cols.size(); ++i) {
      if (names_column(graph.dialect, written, cols[i].name)) return std::make_pair(it->second, i);
    }
    // The card is known but not the column. The longest such card is remembered, while a shorter
    // one may still match with its column.
    if (!card_only) card_only = std::make_pair(it->second, std::optional<size_t>());
  }
  return card_only;
}

// ------------------------------------------------------------------ texts

std::string drop_foreign_key_preview(Driver driver, std::string_view table,
                                     std::string_view constraint) {
  const DdlDialect& d = *ddl::ddl_dialect(driver);
  // The table name is a label that may carry a schema and is quoted as an object name; the
  // constraint is a single identifier.
  const std::string t = sql::quote_object_name(driver, table), c = d.quote_ident(constraint);
  if (driver == Driver::MySQL) return "ALTER TABLE " + t + " DROP FOREIGN KEY " + c;
  return "ALTER TABLE " + t + " DROP CONSTRAINT " + c;
}

std::string drop_column_preview(Driver driver, std::string_view table, std::string_view column) {
  const DdlDialect& d = *ddl::ddl_dialect(driver);
  return "ALTER TABLE " + sql::quote_object_name(driver, table) + " DROP COLUMN " +
         d.quote_ident(column);
}

std::string apply_failure_message(size_t applied, size_t total, const std::string& error,
                                  bool rolled_back) {
  // The count covers the statements that ran before the failure, so the failed one is number
  // applied + 1. With 2 of 5 applied and no rollback, the text names statements 1 to 2 as applied
  // and statement 3 as failed.
  if (applied == 0) return "Statement 1 failed, nothing was changed: " + error;
  if (rolled_back) {
    // The list ran in one transaction, so none of it stayed.
    return "Statement " + std::to_string(applied + 1) + " failed, nothing was changed: " + error;
  }
  // The error may end with the session's list of statements: the sentence
  // gets a paragraph of its own so it is not read as part of the last one.
  return "Statements 1\u2013" + std::to_string(applied) + " of " + std::to_string(total) +
         " were applied; statement " + std::to_string(applied + 1) + " failed: " + error +
         "\n\nThe diagram was refreshed from the server.";
}

std::string confirmation_text(const std::optional<std::string>& warning) {
  // Written without quotes, so a missing warning differs from one whose text is "none".
  if (!warning) return "none";
  std::string out = "\"";
  // Taken as unsigned, so that the bytes of UTF-8 characters lie above 0x7F and pass unchanged; as
  // negative values they would look like control characters.
  for (unsigned char c : *warning) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace quarn::core::erd
