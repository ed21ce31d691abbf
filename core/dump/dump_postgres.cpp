// PostgreSQL tables written from pg_catalog with the server's own renderers
// (format_type, pg_get_expr, pg_get_constraintdef, pg_get_indexdef), so that
// a replay makes the same table again.
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "core/dump/dump.h"
#include "core/dump/dump_p.h"
#include "core/sql/quote.h"
#include "core/sql/statements.h"

namespace quarn::core::dump::detail {

namespace {

using session::session_conn_for_database;

// A row or column out of range and a NULL cell all read as "", so this can't tell NULL from empty
// text. Where that difference decides whether a clause is written, callers ask null_cell first.
std::string cell(const TextRows& t, size_t row, size_t column) {
  if (row >= t.rows.size() || column >= t.rows[row].size() || !t.rows[row][column]) return {};
  return *t.rows[row][column];
}

// True as well for a row or column outside the result. A cell holding empty text is not null here,
// so a collation, default or comment is judged by its presence and not by its length.
bool null_cell(const TextRows& t, size_t row, size_t column) {
  return row >= t.rows.size() || column >= t.rows[row].size() || !t.rows[row][column];
}

// A boolean as the server writes it in text.
bool truthy(const std::string& s) { return s == "t" || s == "true"; }

std::string lit(std::string_view s) { return sql::sql_literal(Driver::Postgres, s); }

std::string ident(std::string_view s) { return sql::quote_ident_dialect(Driver::Postgres, s); }

// Reads columns 2 to 7 by position: start, increment, minimum, maximum, cache, cycle. The queries
// in sequences() and unowned_sequences() both keep that layout, and a change to either select list
// has to keep it too. Cells 1, 1, 1, 100, 1, false give "START WITH 1 INCREMENT BY 1 MINVALUE 1
// MAXVALUE 100 CACHE 1 NO CYCLE".
std::string sequence_options(const TextRows& t, size_t r) {
  std::string out = "START WITH " + cell(t, r, 2) + " INCREMENT BY " + cell(t, r, 3) +
                    " MINVALUE " + cell(t, r, 4) + " MAXVALUE " + cell(t, r, 5) + " CACHE " +
                    cell(t, r, 6);
  out += truthy(cell(t, r, 7)) ? " CYCLE" : " NO CYCLE";
  return out;
}

// Whether a column owns the sequence `s` (serial or identity).
constexpr std::string_view kOwnedByColumn =
    "EXISTS (SELECT 1 FROM pg_depend w WHERE w.classid = 'pg_class'::regclass "
    "AND w.objid = s.seqrelid AND w.refclassid = 'pg_class'::regclass "
    "AND w.deptype IN ('a', 'i'))";

// The sequence `name` set to its value as read (last_value, is_called).
std::string setval(const std::string& name, const TextRows& value) {
  // The name arrives already quoted and qualified, and goes in as a literal that the server parses
  // as a regclass. The third argument matters for the next value: with increment 1, (42, true)
  // makes nextval give 43, while (42, false) makes it give 42.
  return "SELECT pg_catalog.setval(" + lit(name) + ", " + cell(value, 0, 0) + ", " +
         (truthy(cell(value, 0, 1)) ? "true" : "false") + ");\n";
}

// The catalog's label of a table, so that edges meet the listed tables.
std::string label_of(const std::string& schema, const std::string& name) {
  return sql::table_label(Driver::Postgres, schema, name);
}

// A table's reading: its reference, its regclass literal and what has been
// gathered for it so far.
struct TableRead {
  // Both references belong to the caller, so a TableRead must not outlive the read_postgres_table
  // call that builds it.
  const session::SessionCore& core;
  const std::string& database;
  std::string ref;
  // The quoted reference as a literal cast to regclass, spliced into the queries so that the
  // server resolves the table's name to its oid.
  std::string rel;
  PgTable out;
  std::vector<std::string> lines;             // the CREATE TABLE's column and constraint lines
  // Filled by sequences() and used by columns(). The row numbers point into `seqs`, which
  // therefore has to stay unchanged between the two.
  std::map<std::string, size_t> identity_of;  // column -> row of its identity sequence
  TextRows seqs;

  Expected<TextRows, DbError> query(const std::string& sql) const {
    return session_conn_for_database(core, database, sql);
  }

  // Sequences the table's defaults draw from, and those owned by its columns
  // (serial and identity).
  Expected<void, DbError> sequences(bool free_sequences) {
    // Result columns: 0 quoted name, 1 value type, 2 to 7 the options, 8 the owning column, 9 the
    // dependency kind ('a' serial, 'i' identity), 10 whether any column of any table owns it, 11
    // the bare schema name. The join `o` is limited to this table, so a sequence that a default
    // uses but another table owns comes back with 8 and 9 null and 10 true.
    auto read = query(
        "SELECT quote_ident(sn.nspname) || '.' || quote_ident(sc.relname), "
        "format_type(s.seqtypid, NULL), s.seqstart, s.seqincrement, s.seqmin, s.seqmax, "
        "s.seqcache, s.seqcycle::text, a.attname, o.deptype::text, " +
        std::string(kOwnedByColumn) +
        "::text, sn.nspname FROM pg_sequence s JOIN pg_class sc ON sc.oid = s.seqrelid "
        "JOIN pg_namespace sn ON sn.oid = sc.relnamespace "
        "LEFT JOIN pg_depend o ON o.classid = 'pg_class'::regclass AND o.objid = s.seqrelid "
        "AND o.refclassid = 'pg_class'::regclass AND o.refobjid = " +
        rel +
        " AND o.deptype IN ('a', 'i') "
        "LEFT JOIN pg_attribute a ON a.attrelid = o.refobjid AND a.attnum = o.refobjsubid "
        "WHERE o.objid IS NOT NULL OR s.seqrelid IN (SELECT d.refobjid FROM pg_attrdef ad "
        "JOIN pg_depend d ON d.classid = 'pg_attrdef'::regclass AND d.objid = ad.oid "
        "AND d.refclassid = 'pg_class'::regclass WHERE ad.adrelid = " +
        rel + ") ORDER BY 1");
    if (!read) return Failure{read.error()};
    seqs = std::move(*read);
    for (size_t r = 0; r < seqs.rows.size(); ++r) {
      const std::string name = cell(seqs, r, 0);
      const std::string column = cell(seqs, r, 8);
      // With free_sequences off, a sequence that no column owns is left to whoever writes those
      // once for the whole database. One owned by another table's column still passes, because
      // column 10 looks at all owners.
      if (!free_sequences && !truthy(cell(seqs, r, 10))) continue;
      // Added once for each sequence kept, so the list can repeat a schema and can hold public.
      // The name is unquoted, as postgres_schema_comments expects it.
      out.schemas.push_back(cell(seqs, r, 11));
      // An identity column's own clause makes its sequence, so a CREATE SEQUENCE here would clash
      // with it. The row is remembered for columns() instead, and the value below is still read.
      if (cell(seqs, r, 9) == "i") {
        identity_of[column] = r;
      } else {
        // Two tables may have defaults that draw from one sequence, and each table's reading then
        // carries this statement. IF NOT EXISTS lets the second one pass.
        out.before.push_back("CREATE SEQUENCE IF NOT EXISTS " + name + " AS " + cell(seqs, r, 1) +
                             " " + sequence_options(seqs, r) + ";\n");
        // The column is empty when this table doesn't own the sequence. OWNED BY names a table
        // column, so the statement has to wait until the CREATE TABLE has run, while the default
        // needs the sequence made before it.
        if (!column.empty()) {
          out.after.push_back("ALTER SEQUENCE " + name + " OWNED BY " + ref + "." + ident(column) +
                              ";\n");
        }
      }
      // The current position is stored in the sequence relation itself and not in pg_sequence,
      // hence one more query for each sequence kept.
      auto value = query("SELECT last_value, is_called::text FROM " + name);
      if (!value) return Failure{value.error()};
      if (!value->rows.empty()) out.after_rows.push_back(setval(name, *value));
    }
    return {};
  }

  Expected<void, DbError> columns() {
    // Result columns: 0 name, 1 type with its modifier, 2 not-null, 3 the default or generation
    // expression, 4 identity kind, 5 generated kind, 6 collation where it differs from the type's,
    // 7 comment. System columns have attnum below 1, and dropped columns keep their row in
    // pg_attribute, so both are filtered out.
    auto cols = query(
        "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull::text, "
        "pg_get_expr(d.adbin, d.adrelid), a.attidentity::text, a.attgenerated::text, "
        "CASE WHEN a.attcollation <> 0 AND a.attcollation <> t.typcollation THEN "
        "quote_ident(cn.nspname) || '.' || quote_ident(co.collname) END, "
        "col_description(a.attrelid, a.attnum) "
        "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
        "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
        "LEFT JOIN pg_collation co ON co.oid = a.attcollation "
        "LEFT JOIN pg_namespace cn ON cn.oid = co.collnamespace "
        "WHERE a.attrelid = " +
        rel + " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum");
    if (!cols) return Failure{cols.error()};
    for (size_t r = 0; r < cols->rows.size(); ++r) {
      const std::string name = cell(*cols, r, 0);
      std::string line = "    " + ident(name) + " " + cell(*cols, r, 1);
      if (!null_cell(*cols, r, 6)) line += " COLLATE " + cell(*cols, r, 6);
      const std::string identity = cell(*cols, r, 4);
      // A stored generated column keeps its expression in pg_attrdef just as a default does, so
      // column 3 serves both. This flag decides which clause it becomes, and keeps the DEFAULT
      // further down from writing it a second time.
      const bool generated = cell(*cols, r, 5) == "s";
      if (generated) {
        line += " GENERATED ALWAYS AS (" + cell(*cols, r, 3) + ") STORED";
      } else if (!identity.empty()) {
        // One ALWAYS column is enough to set the flag for the whole table, and a later BY DEFAULT
        // column ('d') doesn't clear it.
        out.identity_always = out.identity_always || identity == "a";
        line +=
            identity == "a" ? " GENERATED ALWAYS AS IDENTITY" : " GENERATED BY DEFAULT AS IDENTITY";
        // Naming the sequence keeps the source's name in place of one the server would derive. The
        // setval gathered by sequences() addresses it by that name, so the two have to agree.
        if (auto it = identity_of.find(name); it != identity_of.end()) {
          line += " (SEQUENCE NAME " + cell(seqs, it->second, 0) + " " +
                  sequence_options(seqs, it->second) + ")";
        }
      }
      if (truthy(cell(*cols, r, 2))) line += " NOT NULL";
      // The null test, and not an empty-text test, decides whether there is a default. A column
      // such as "qty integer" that is not null and defaults to 0 becomes "qty integer NOT NULL
      // DEFAULT 0".
      if (!generated && !null_cell(*cols, r, 3)) line += " DEFAULT " + cell(*cols, r, 3);
      lines.push_back(std::move(line));
      if (!null_cell(*cols, r, 7)) {
        out.after.push_back("COMMENT ON COLUMN " + ref + "." + ident(name) + " IS " +
                            lit(cell(*cols, r, 7)) + ";\n");
      }
    }
    return {};
  }

  Expected<void, DbError> constraints() {
    // Primary key first, the others by name, which makes the order of the lines the same from run
    // to run. Not-null rules are not among the kinds selected here; columns() writes them from
    // attnotnull.
    auto cons = query(
        "SELECT conname, contype::text, pg_get_constraintdef(oid), obj_description(oid, "
        "'pg_constraint') FROM pg_constraint "
        "WHERE conrelid = " +
        rel +
        " AND contype IN ('p', 'u', 'c', 'x', 'f') "
        "ORDER BY CASE contype WHEN 'p' THEN 0 ELSE 1 END, conname");
    if (!cons) return Failure{cons.error()};
    for (size_t r = 0; r < cons->rows.size(); ++r) {
      // pg_get_constraintdef returns the definition without its name. With the name put in front,
      // the same text fits both a line of CREATE TABLE and an ALTER TABLE ... ADD.
      const std::string def = "CONSTRAINT " + ident(cell(*cons, r, 0)) + " " + cell(*cons, r, 2);
      const std::string comment = null_cell(*cons, r, 3)
                                      ? std::string()
                                      : "COMMENT ON CONSTRAINT " + ident(cell(*cons, r, 0)) +
                                            " ON " + ref + " IS " + lit(cell(*cons, r, 3)) + ";\n";
      // A foreign key needs the table it references, which may come later in the script or refer
      // back to this one, so it is kept apart. Its comment travels in the same string, since the
      // constraint doesn't exist until that ALTER has run.
      if (cell(*cons, r, 1) == "f") {
        out.foreign_keys.push_back("ALTER TABLE " + ref + " ADD " + def + ";\n" + comment);
      } else {
        // Joins the column lines, so columns() has to run first for the columns to stand above the
        // constraints.
        lines.push_back("    " + def);
        if (!comment.empty()) out.after.push_back(comment);
      }
    }
    return {};
  }

  // The CREATE TABLE of the lines gathered, with the table's own row.
  void create(const TextRows& table) {
    // The row comes from the query in read_postgres_table: cell 0 is the persistence, where 'u'
    // means unlogged, and cell 1 the storage options.
    out.create = cell(table, 0, 0) == "u" ? "CREATE UNLOGGED TABLE " : "CREATE TABLE ";
    out.create += ref + " (\n";
    for (size_t i = 0; i < lines.size(); ++i) {
      out.create += lines[i];
      // The comma goes between lines and not after the last: three lines get two commas. A table
      // without columns or constraints becomes an empty pair of parentheses, which PostgreSQL
      // accepts.
      out.create += i + 1 < lines.size() ? ",\n" : "\n";
    }
    out.create += ")";
    // The options arrive joined, such as "fillfactor=70, autovacuum_enabled=false", and go in as
    // they are. A table without options has NULL there, which cell() turns into "", so no WITH is
    // written.
    if (const std::string options = cell(table, 0, 1); !options.empty()) {
      out.create += " WITH (" + options + ")";
    }
    out.create += ";\n";
  }

  // Indexes that no constraint made.
  Expected<void, DbError> indexes() {
    auto idx = query(
        "SELECT pg_get_indexdef(i.indexrelid), quote_ident(n.nspname) || '.' || "
        "quote_ident(ic.relname), obj_description(i.indexrelid, 'pg_class') FROM pg_index i "
        "JOIN pg_class ic ON ic.oid = i.indexrelid JOIN pg_namespace n ON n.oid = "
        "ic.relnamespace WHERE i.indrelid = " +
        rel +
        " AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conindid = i.indexrelid "
        "AND k.conrelid = i.indrelid) ORDER BY ic.relname");
    if (!idx) return Failure{idx.error()};
    for (size_t r = 0; r < idx->rows.size(); ++r) {
      // Appended to the text that create() has already ended with ";", so create() must run before
      // this method; it assigns `out.create` and would wipe statements added earlier.
      // pg_get_indexdef gives a whole CREATE INDEX statement, lacking just the ";".
      out.create += cell(*idx, r, 0) + ";\n";
      if (!null_cell(*idx, r, 2)) {
        // The index name is already quoted and schema-qualified by the query, so it must not go
        // through ident() again.
        out.after.push_back("COMMENT ON INDEX " + cell(*idx, r, 1) + " IS " +
                            lit(cell(*idx, r, 2)) + ";\n");
      }
    }
    return {};
  }
};

}  // namespace

Expected<PgTable, DbError> read_postgres_table(const session::SessionCore& core,
                                               const std::string& database,
                                               const std::string& label, bool free_sequences) {
  const std::string ref = sql::quote_table_ref(Driver::Postgres, "", label);
  // Aggregate initialisation by position: the values follow the order in which TableRead declares
  // its fields, and moving a field there means moving its value here.
  TableRead t{core, database, ref, lit(ref) + "::regclass", {}, {}, {}, {}};

  auto table = t.query(
      "SELECT c.relpersistence::text, array_to_string(c.reloptions, ', '), "
      "obj_description(c.oid, 'pg_class') FROM pg_class c WHERE c.oid = " +
      t.rel);
  if (!table) return Failure{table.error()};
  // For a name it can't resolve, the server's regclass cast fails and the error above is returned.
  // This covers a result without rows, so that the later reads of row 0 have a row to read.
  if (table->rows.empty()) return Failure{DbError::query(label + " not found")};

  // The order of these steps is fixed: sequences() finds the identity sequences that columns()
  // writes into its lines, columns() and constraints() gather the lines that create() joins, and
  // indexes() appends to what create() made. The first failure ends the reading and no partial
  // table is returned.
  if (auto done = t.sequences(free_sequences); !done) return Failure{done.error()};
  if (auto done = t.columns(); !done) return Failure{done.error()};
  if (auto done = t.constraints(); !done) return Failure{done.error()};
  t.create(*table);
  if (auto done = t.indexes(); !done) return Failure{done.error()};

  if (!null_cell(*table, 0, 2)) {
    // Put at the front, so the table's comment comes before the sequence ownership and the column,
    // constraint and index comments already gathered.
    t.out.after.insert(t.out.after.begin(),
                       "COMMENT ON TABLE " + ref + " IS " + lit(cell(*table, 0, 2)) + ";\n");
  }
  // `out` is a member of `t` and not a local of its own, so without std::move its strings would be
  // copied.
  return std::move(t.out);
}

namespace {

// The schemas of the system, which the object listing leaves out too.
constexpr std::string_view kUserSchema =
    "n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE 'pg\\_toast%' "
    "AND n.nspname NOT LIKE 'pg\\_temp%'";

// The type `r` as what it is made of: an array as its element type, a
// multirange (from 14 on) as its range.
std::string made_of(bool multiranges) {
  // Builds an SQL expression that expects a pg_type aliased `r` in the query around it. One layer
  // is removed: a column of type mood[] yields the oid of mood. The multirange branch names a
  // pg_range column that servers before 14 don't have, so it must stay out of the text there.
  return "CASE WHEN r.typcategory = 'A' AND r.typelem <> 0 THEN r.typelem " +
         std::string(multiranges ? "WHEN r.typtype = 'm' THEN (SELECT mr.rngtypid FROM pg_range "
                                   "mr WHERE mr.rngmultitypid = r.oid) "
                                 : "") +
         "ELSE r.oid END::text";
}

// The user types as a common table expression `u` (oid): enums, domains,
// ranges and free-standing composites that no extension made.
std::string user_types_cte() {
  // Every table has a composite row type too; the relkind 'c' test keeps those out and admits
  // types made by CREATE TYPE ... AS. The text ends in a space, ready for the SELECT that each
  // caller appends.
  return "WITH u AS (SELECT t.oid FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace "
         "WHERE " +
         std::string(kUserSchema) +
         " AND (t.typtype IN ('e', 'd', 'r') OR (t.typtype = 'c' AND EXISTS (SELECT 1 FROM "
         "pg_class k WHERE k.oid = t.typrelid AND k.relkind = 'c'))) AND NOT EXISTS (SELECT 1 "
         "FROM pg_depend x WHERE x.classid = 'pg_type'::regclass AND x.objid = t.oid AND "
         "x.deptype = 'e')) ";
}

// A collation written only where it differs from the type's own.
std::string collation_unless(std::string_view collation, std::string_view own) {
  // Both arguments are SQL expressions and not values. A collation of 0 means the type takes none.
  // Where nothing needs writing the result is NULL, which is why the writers test it with
  // null_cell.
  return "CASE WHEN " + std::string(collation) + " <> 0 AND " + std::string(collation) + " <> " +
         std::string(own) +
         " THEN (SELECT quote_ident(cn.nspname) || '.' || quote_ident(co.collname) FROM "
         "pg_collation co JOIN pg_namespace cn ON cn.oid = co.collnamespace WHERE co.oid = " +
         std::string(collation) + ") END";
}

// Rows grouped by their first cell.
std::map<std::string, std::vector<size_t>> rows_by_first(const TextRows& t) {
  // Row numbers keep their order within a group, so the ORDER BY of the query still holds: enum
  // labels by sort order, attributes by position, checks by name.
  std::map<std::string, std::vector<size_t>> out;
  for (size_t r = 0; r < t.rows.size(); ++r) out[cell(t, r, 0)].push_back(r);
  return out;
}

// The user types of a database, as read for their CREATE statements.
struct TypesRead {
  TypesRead(const session::SessionCore& core_, const std::string& database_)
      : core(core_), database(database_) {}

  const session::SessionCore& core;
  const std::string& database;
  // Put at the head of each query that is limited to user types, so they all work on the same
  // selection.
  std::string cte = user_types_cte();
  // Set by read_types(). reached_from() and read_parts() build their queries from it, so they have
  // to come after.
  bool multiranges = false;
  TextRows types;
  // Doubles as the test for a user type: an oid that is missing here, such as that of text or
  // integer, is nothing the dump has to create.
  std::map<std::string, size_t> row_of;                   // oid -> row in `types`
  // Can list the same oid more than once, as when a composite has two attributes of one type.
  std::map<std::string, std::vector<std::string>> needs;  // oid -> oids of user types
  TextRows labels;
  TextRows attributes;
  TextRows checks;
  TextRows ranges;

  Expected<TextRows, DbError> query(const std::string& sql) const {
    return session_conn_for_database(core, database, sql);
  }

  // The types and what each is made of.
  Expected<void, DbError> read_types() {
    // The setting reads as a single number, 130011 for 13.11 and 140000 for 14.0. An empty cell
    // makes strtol return 0, which counts as a server without multiranges.
    auto version = query("SELECT current_setting('server_version_num')");
    if (!version) return Failure{version.error()};
    // Multiranges came with 14; a range names its own from then on.
    multiranges = std::strtol(cell(*version, 0, 0).c_str(), nullptr, 10) >= 140000;
    // Result columns: 0 oid, 1 quoted name, 2 bare schema name, 3 kind, 4 a domain's base type
    // with its modifier, 5 not-null, 6 default, 7 collation where it differs from the base type's.
    // The join to the base type is a LEFT JOIN because enums, composites and ranges have none.
    auto read = query(cte +
                      "SELECT t.oid::text, quote_ident(n.nspname) || '.' || "
                      "quote_ident(t.typname), "
                      "n.nspname, t.typtype::text, format_type(t.typbasetype, t.typtypmod), "
                      "t.typnotnull::text, pg_get_expr(t.typdefaultbin, 0), " +
                      collation_unless("t.typcollation", "b.typcollation") +
                      " FROM u JOIN pg_type t ON t.oid = u.oid "
                      "JOIN pg_namespace n ON n.oid = t.typnamespace "
                      "LEFT JOIN pg_type b ON b.oid = t.typbasetype ORDER BY n.nspname, t.typname");
    if (!read) return Failure{read.error()};
    types = std::move(*read);

    // What each type is made of: a domain's base type, a range's subtype, a
    // composite's attribute types.
    auto uses =
        query(cte + "SELECT e.tid::text, " + made_of(multiranges) +
              " FROM (SELECT oid AS tid, typbasetype AS ref FROM pg_type WHERE typtype = 'd' "
              "UNION ALL SELECT rngtypid, rngsubtype FROM pg_range "
              "UNION ALL SELECT ct.oid, a.atttypid FROM pg_type ct "
              "JOIN pg_attribute a ON a.attrelid = ct.typrelid "
              "WHERE ct.typtype = 'c' AND a.attnum > 0 AND NOT a.attisdropped) e "
              "JOIN u ON u.oid = e.tid JOIN pg_type r ON r.oid = e.ref");
    if (!uses) return Failure{uses.error()};

    // Has to be complete before the next loop, which looks up both later and earlier types in it.
    for (size_t r = 0; r < types.rows.size(); ++r) row_of[cell(types, r, 0)] = r;
    for (size_t r = 0; r < uses->rows.size(); ++r) {
      // Built-in types are dropped here, so a domain over numeric has no entry and a composite
      // lists just its user-defined parts.
      if (row_of.count(cell(*uses, r, 1))) needs[cell(*uses, r, 0)].push_back(cell(*uses, r, 1));
    }
    return {};
  }

  // The user types the columns of `tables` reach, directly or through
  // other types.
  Expected<std::set<std::string>, DbError> reached_from(const std::vector<std::string>& tables) {
    std::set<std::string> chosen;
    // Needs at least one table: an empty list would make "IN ()", which is a syntax error.
    // read_postgres_types returns before calling this with none.
    std::string rels;
    for (const auto& t : tables) {
      if (!rels.empty()) rels += ", ";
      rels += lit(sql::quote_table_ref(Driver::Postgres, "", t)) + "::regclass";
    }
    auto used =
        query("SELECT DISTINCT " + made_of(multiranges) +
              " FROM pg_attribute a JOIN pg_type r ON r.oid = a.atttypid WHERE a.attrelid IN (" +
              rels + ") AND a.attnum > 0 AND NOT a.attisdropped");
    if (!used) return Failure{used.error()};
    std::vector<std::string> pending;
    for (size_t r = 0; r < used->rows.size(); ++r) pending.push_back(cell(*used, r, 0));
    // A worklist that follows the needs until nothing new turns up. For a column of line[], where
    // line is a composite holding a domain price over numeric, it takes line, then price, and ends
    // with those two.
    while (!pending.empty()) {
      std::string oid = std::move(pending.back());
      pending.pop_back();
      // Leaves out types that are not user types and those already taken. The insert doubles as
      // the visited mark, so repeated oids are handled once and a cycle can't keep the loop
      // running.
      if (!row_of.count(oid) || !chosen.insert(oid).second) continue;
      for (const auto& n : needs[oid]) pending.push_back(n);
    }
    return chosen;
  }

  // The enum labels, composite attributes, domain checks and range details.
  Expected<void, DbError> read_parts() {
    // Ordered by enumsortorder and not by oid, because a label can be added between existing ones,
    // and the order of labels decides how the enum's values compare.
    auto l = query(cte +
                   "SELECT e.enumtypid::text, e.enumlabel FROM pg_enum e JOIN u ON u.oid = "
                   "e.enumtypid "
                   "ORDER BY e.enumtypid, e.enumsortorder");
    if (!l) return Failure{l.error()};
    labels = std::move(*l);
    auto a = query(
        cte + "SELECT t.oid::text, a.attname, format_type(a.atttypid, a.atttypmod), " +
        collation_unless("a.attcollation", "r.typcollation") +
        " FROM u JOIN pg_type t ON t.oid = u.oid JOIN pg_attribute a ON a.attrelid = t.typrelid "
        "JOIN pg_type r ON r.oid = a.atttypid "
        "WHERE t.typtype = 'c' AND a.attnum > 0 AND NOT a.attisdropped "
        "ORDER BY t.oid, a.attnum");
    if (!a) return Failure{a.error()};
    attributes = std::move(*a);
    // Column 3 tells whether the check was validated; create_domain sends the two cases to
    // different places.
    auto c = query(cte +
                   "SELECT c.contypid::text, c.conname, pg_get_constraintdef(c.oid), "
                   "c.convalidated::text FROM pg_constraint c JOIN u ON u.oid = c.contypid "
                   "WHERE c.contype = 'c' ORDER BY c.contypid, c.conname");
    if (!c) return Failure{c.error()};
    checks = std::move(*c);
    // Result columns: 0 oid, 1 subtype, 2 operator class unless it is the default, 3 collation, 4
    // difference function, 5 multirange name. A difference function outside pg_catalog is left
    // out, as the dump writes no routines and the replay might not find it. On servers before 14 a
    // plain NULL holds the last place, so the positions stay the same.
    auto r = query(
        cte +
        "SELECT r.rngtypid::text, format_type(r.rngsubtype, NULL), "
        "CASE WHEN NOT oc.opcdefault THEN quote_ident(ocn.nspname) || '.' || "
        "quote_ident(oc.opcname) END, " +
        collation_unless("r.rngcollation", "st.typcollation") +
        ", CASE WHEN r.rngsubdiff <> 0 AND p.pronamespace = 'pg_catalog'::regnamespace THEN "
        "r.rngsubdiff::regproc::text END, " +
        (multiranges ? "(SELECT quote_ident(mn.nspname) || '.' || quote_ident(mt.typname) FROM "
                       "pg_type mt JOIN pg_namespace mn ON mn.oid = mt.typnamespace WHERE "
                       "mt.oid = r.rngmultitypid)"
                     : "NULL") +
        " FROM pg_range r JOIN u ON u.oid = r.rngtypid "
        "JOIN pg_type st ON st.oid = r.rngsubtype "
        "JOIN pg_opclass oc ON oc.oid = r.rngsubopc "
        "JOIN pg_namespace ocn ON ocn.oid = oc.opcnamespace "
        "LEFT JOIN pg_proc p ON p.oid = r.rngsubdiff");
    if (!r) return Failure{r.error()};
    ranges = std::move(*r);
    return {};
  }
};

// The rows of `by` under `oid`.
std::vector<size_t> rows_for(const std::map<std::string, std::vector<size_t>>& by,
                             const std::string& oid) {
  // Looks up without inserting, since the map is const. A type without entries, such as an enum
  // with no labels, gets an empty list.
  auto it = by.find(oid);
  return it == by.end() ? std::vector<size_t>{} : it->second;
}

// The CREATE statements of the types read, by kind.
struct TypeWriter {
  // The groupings below are made from `read` at construction, so read_types() and read_parts()
  // must both be done before a TypeWriter is built. `read` is declared first because those
  // initialisers use it.
  const TypesRead& read;
  // The methods are const yet still write through this reference: create_domain() adds the checks
  // it holds back to after_rows and unchecked.
  PgTypes& out;
  std::map<std::string, std::vector<size_t>> labels_of = rows_by_first(read.labels);
  std::map<std::string, std::vector<size_t>> attributes_of = rows_by_first(read.attributes);
  std::map<std::string, std::vector<size_t>> checks_of = rows_by_first(read.checks);
  std::map<std::string, std::vector<size_t>> range_of = rows_by_first(read.ranges);

  std::string create_enum(const std::string& name, const std::string& oid) const {
    std::string create = "CREATE TYPE " + name + " AS ENUM (";
    const auto rows = rows_for(labels_of, oid);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (i) create += ", ";
      // Labels go in as literals, so a quote inside one is escaped. Two labels give "AS ENUM
      // ('new', 'done')", and none gives "AS ENUM ()".
      create += lit(cell(read.labels, rows[i], 1));
    }
    create += ");\n";
    return create;
  }

  std::string create_composite(const std::string& name, const std::string& oid) const {
    const TextRows& attributes = read.attributes;
    std::string create = "CREATE TYPE " + name + " AS (";
    const auto rows = rows_for(attributes_of, oid);
    for (size_t i = 0; i < rows.size(); ++i) {
      create += i ? ",\n    " : "\n    ";
      create += ident(cell(attributes, rows[i], 1)) + " " + cell(attributes, rows[i], 2);
      if (!null_cell(attributes, rows[i], 3)) create += " COLLATE " + cell(attributes, rows[i], 3);
    }
    // An empty composite closes on the same line as "AS ();", while one with attributes ends its
    // last attribute's line first.
    create += rows.empty() ? ");\n" : "\n);\n";
    return create;
  }

  // None for a range whose details were not read.
  std::optional<std::string> create_range(const std::string& name, const std::string& oid) const {
    const TextRows& ranges = read.ranges;
    const auto rows = rows_for(range_of, oid);
    if (rows.empty()) return std::nullopt;
    // pg_range has one row for each range type, so the first row is the only one.
    const size_t g = rows.front();
    std::string create = "CREATE TYPE " + name + " AS RANGE (SUBTYPE = " + cell(ranges, g, 1);
    if (!null_cell(ranges, g, 2)) create += ", SUBTYPE_OPCLASS = " + cell(ranges, g, 2);
    if (!null_cell(ranges, g, 3)) create += ", COLLATION = " + cell(ranges, g, 3);
    if (!null_cell(ranges, g, 4)) create += ", SUBTYPE_DIFF = " + cell(ranges, g, 4);
    // Without this the server would choose the multirange's name itself, and columns or other
    // types that use the source's name would not find it.
    if (!null_cell(ranges, g, 5)) create += ", MULTIRANGE_TYPE_NAME = " + cell(ranges, g, 5);
    create += ");\n";
    return create;
  }

  std::string create_domain(const std::string& name, const std::string& oid, size_t r) const {
    const TextRows& types = read.types;
    const TextRows& checks = read.checks;
    std::string create = "CREATE DOMAIN " + name + " AS " + cell(types, r, 4);
    if (!null_cell(types, r, 7)) create += " COLLATE " + cell(types, r, 7);
    if (!null_cell(types, r, 6)) create += " DEFAULT " + cell(types, r, 6);
    if (truthy(cell(types, r, 5))) create += " NOT NULL";
    for (size_t c : rows_for(checks_of, oid)) {
      // The definition of a check that was never validated ends in NOT VALID, so adding it later
      // with ALTER DOMAIN leaves it unvalidated again.
      const std::string check =
          "CONSTRAINT " + ident(cell(checks, c, 1)) + " " + cell(checks, c, 2);
      // A check the source never validated may fail its own rows, and
      // CREATE DOMAIN takes none that are not valid: it is added after
      // the rows, as it was.
      if (truthy(cell(checks, c, 3))) {
        create += "\n    " + check;
      } else {
        out.after_rows.push_back("ALTER DOMAIN " + name + " ADD " + check + ";\n");
        // For a domain that already existed and was kept, this removes a check of the same name
        // that could reject the rows about to be loaded; the statement above brings it back after
        // them. IF EXISTS covers a domain just created without it.
        out.unchecked.push_back("ALTER DOMAIN " + name + " DROP CONSTRAINT IF EXISTS " +
                                ident(cell(checks, c, 1)) + ";\n");
      }
    }
    create += ";\n";
    return create;
  }

  // The CREATE of the type in row `r` of the types read; none when it can't
  // be written.
  std::optional<std::string> create(size_t r) const {
    const std::string oid = cell(read.types, r, 0);
    const std::string name = cell(read.types, r, 1);
    const std::string kind = cell(read.types, r, 3);
    if (kind == "e") return create_enum(name, oid);
    if (kind == "c") return create_composite(name, oid);
    if (kind == "r") return create_range(name, oid);
    // user_types_cte() admits the kinds 'e', 'd', 'r' and 'c', so what is left here is a domain. A
    // new kind added there needs its own branch above this line.
    return create_domain(name, oid, r);
  }
};

// The sequences no column owns, with their values, for a whole database.
Expected<void, DbError> unowned_sequences(const TypesRead& read, std::set<std::string>& schemas,
                                          PgTypes& out) {
  // Columns 0 to 7 match the layout sequence_options() reads, and 8 is the bare schema name.
  // Sequences that belong to an extension are left out, since creating the extension makes them.
  auto seqs = read.query(
      "SELECT quote_ident(n.nspname) || '.' || quote_ident(c.relname), "
      "format_type(s.seqtypid, NULL), s.seqstart, s.seqincrement, s.seqmin, s.seqmax, "
      "s.seqcache, s.seqcycle::text, n.nspname FROM pg_sequence s "
      "JOIN pg_class c ON c.oid = s.seqrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE " +
      std::string(kUserSchema) + " AND NOT " + std::string(kOwnedByColumn) +
      " AND NOT EXISTS (SELECT 1 FROM pg_depend x WHERE x.classid = 'pg_class'::regclass "
      "AND x.objid = s.seqrelid AND x.deptype = 'e') ORDER BY n.nspname, c.relname");
  if (!seqs) return Failure{seqs.error()};
  for (size_t r = 0; r < seqs->rows.size(); ++r) {
    const std::string name = cell(*seqs, r, 0);
    // `schemas` already holds those the types live in, so each schema is listed once across types
    // and sequences. public is not listed, as every new database has it.
    if (const std::string schema = cell(*seqs, r, 8);
        schema != "public" && schemas.insert(schema).second) {
      out.schemas.push_back(schema);
    }
    out.sequences.push_back("CREATE SEQUENCE IF NOT EXISTS " + name + " AS " + cell(*seqs, r, 1) +
                            " " + sequence_options(*seqs, r) + ";\n");
    // Kept apart from the CREATE statements, so that the caller can place the values at another
    // point of the script.
    auto value = read.query("SELECT last_value, is_called::text FROM " + name);
    if (!value) return Failure{value.error()};
    if (!value->rows.empty()) out.values.push_back(setval(name, *value));
  }
  return {};
}

}  // namespace

// Reads the types first, narrows them to those the chosen tables reach, then fetches their parts
// and builds the CREATE statements in catalog order before sorting them by need.
Expected<PgTypes, DbError> read_postgres_types(const session::SessionCore& core,
                                               const std::string& database,
                                               const std::vector<std::string>* tables) {
  PgTypes out;
  TypesRead read(core, database);
  if (auto done = read.read_types(); !done) return Failure{done.error()};

  // Which types to write: all, or those the chosen tables reach.
  std::set<std::string> chosen;
  if (tables) {
    // An empty list means no tables were chosen, which is not the same as a null pointer: it
    // yields nothing, while null yields the whole database.
    if (tables->empty()) return out;
    auto reached = read.reached_from(*tables);
    if (!reached) return Failure{reached.error()};
    chosen = std::move(*reached);
    // Tables made of built-in types alone need nothing created, which spares the four queries of
    // read_parts().
    if (chosen.empty()) return out;
  }
  const auto written = [&](const std::string& oid) { return !tables || chosen.count(oid) > 0; };
  if (auto done = read.read_parts(); !done) return Failure{done.error()};

  // Built after read_parts(), as it groups those rows at once. It writes to `out` while the loop
  // below runs, so checks held back are listed in catalog order and not in the sorted order of the
  // types.
  const TypeWriter writer{read, out};
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> edges;
  std::map<std::string, std::string> create_of;
  std::set<std::string> schemas;
  for (size_t r = 0; r < read.types.rows.size(); ++r) {
    const std::string oid = cell(read.types, r, 0);
    if (!written(oid)) continue;
    const std::string name = cell(read.types, r, 1);
    names.push_back(name);
    // reached_from() follows every need, so a type that is needed has itself been chosen, and both
    // ends of an edge appear in `names`.
    for (const auto& n : read.needs[oid]) {
      edges.emplace_back(name, cell(read.types, read.row_of[n], 1));
    }
    if (const std::string schema = cell(read.types, r, 2);
        schema != "public" && schemas.insert(schema).second) {
      out.schemas.push_back(schema);
    }
    // A range without details yields no text. Its name stays in the ordering and is passed over
    // when the statements are collected.
    if (std::optional<std::string> create = writer.create(r)) create_of[name] = std::move(*create);
  }
  // Works on qualified names. If public.line needs public.price, the catalog order line, price
  // becomes price, line, so CREATE TYPE finds its parts already made.
  for (const auto& name : dependency_order(names, edges)) {
    if (auto it = create_of.find(name); it != create_of.end()) out.creates.push_back(it->second);
  }
  // For chosen tables the unowned sequences stay out of this result; read_postgres_table can
  // gather the ones a table's defaults draw from.
  if (tables) return out;
  if (auto done = unowned_sequences(read, schemas, out); !done) return Failure{done.error()};
  return out;
}

// Wraps the statement in a DO block whose handler swallows duplicate_object, the error for a type
// or domain that exists. Other errors still surface, among them duplicate_table, which an existing
// table or sequence raises.
std::string unless_exists(std::string_view statement) {
  // The trailing semicolons and line breaks come off so that the block can add exactly one ";":
  // "CREATE TYPE t AS ENUM ('a');\n" is wrapped without an empty statement behind it.
  std::string body(statement);
  while (!body.empty() && (body.back() == '\n' || body.back() == ';')) body.pop_back();
  // A dollar quote that the statement itself never holds.
  std::string tag = "$made$";
  // A label or default could contain the tag and end the quoted block early. The search goes on
  // through $made1$, $made2$ and so forth until the body holds none of it.
  for (int i = 1; body.find(tag) != std::string::npos; ++i) tag = "$made" + std::to_string(i) + "$";
  return "DO " + tag + " BEGIN\n" + body + ";\nEXCEPTION WHEN duplicate_object THEN NULL;\nEND " +
         tag + ";\n";
}

Expected<std::vector<std::pair<std::string, std::string>>, DbError> postgres_dependencies(
    const session::SessionCore& core, const std::string& database) {
  // The first half follows each view's rewrite rule to the relations it reads, the second takes
  // the foreign keys. A view has a dependency for each column it reads, and DISTINCT and UNION
  // fold those into one edge. Objects that refer to themselves are left out, as they would only
  // form a cycle of one.
  auto rows = session_conn_for_database(
      core, database,
      "SELECT DISTINCT vn.nspname, v.relname, dn.nspname, d.relname FROM pg_rewrite r "
      "JOIN pg_depend dep ON dep.classid = 'pg_rewrite'::regclass AND dep.objid = r.oid "
      "AND dep.refclassid = 'pg_class'::regclass "
      "JOIN pg_class v ON v.oid = r.ev_class JOIN pg_class d ON d.oid = dep.refobjid "
      "JOIN pg_namespace vn ON vn.oid = v.relnamespace "
      "JOIN pg_namespace dn ON dn.oid = d.relnamespace "
      "WHERE v.relkind IN ('v', 'm') AND d.oid <> v.oid "
      "UNION SELECT cn.nspname, c.relname, rn.nspname, rc.relname FROM pg_constraint k "
      "JOIN pg_class c ON c.oid = k.conrelid JOIN pg_namespace cn ON cn.oid = c.relnamespace "
      "JOIN pg_class rc ON rc.oid = k.confrelid JOIN pg_namespace rn ON rn.oid = rc.relnamespace "
      "WHERE k.contype = 'f' AND k.conrelid <> k.confrelid");
  if (!rows) return Failure{rows.error()};
  std::vector<std::pair<std::string, std::string>> edges;
  for (size_t r = 0; r < rows->rows.size(); ++r) {
    // Both ends pass through label_of(), so that the edges can be matched by plain text comparison
    // with the names being ordered.
    edges.emplace_back(label_of(cell(*rows, r, 0), cell(*rows, r, 1)),
                       label_of(cell(*rows, r, 2), cell(*rows, r, 3)));
  }
  return edges;
}

Expected<std::string, DbError> postgres_view_comments(const session::SessionCore& core,
                                                      const std::string& database,
                                                      const std::string& label, bool materialized) {
  const std::string ref = sql::quote_table_ref(Driver::Postgres, "", label);
  const std::string rel = lit(ref) + "::regclass";
  // The view itself is row 0 with a null name, and its columns follow with attnum from 1, so ORDER
  // BY 1 puts the view's own comment ahead of theirs.
  auto rows = session_conn_for_database(
      core, database,
      "SELECT 0, NULL::name, obj_description(" + rel +
          ", 'pg_class') UNION ALL SELECT attnum, attname, col_description(attrelid, attnum) "
          "FROM pg_attribute WHERE attrelid = " +
          rel + " AND attnum > 0 AND NOT attisdropped ORDER BY 1");
  if (!rows) return Failure{rows.error()};
  std::string out;
  for (size_t r = 0; r < rows->rows.size(); ++r) {
    // Objects without a comment still have a row, with NULL here. If none has a comment, the
    // result is an empty string and not an error.
    if (null_cell(*rows, r, 2)) continue;
    // The null name marks the view's own row. The kind of view matters just for that statement;
    // COMMENT ON COLUMN is the same for both.
    if (null_cell(*rows, r, 1)) {
      out += std::string(materialized ? "COMMENT ON MATERIALIZED VIEW " : "COMMENT ON VIEW ") +
             ref + " IS " + lit(cell(*rows, r, 2)) + ";\n";
    } else {
      out += "COMMENT ON COLUMN " + ref + "." + ident(cell(*rows, r, 1)) + " IS " +
             lit(cell(*rows, r, 2)) + ";\n";
    }
  }
  return out;
}

Expected<std::string, DbError> postgres_schema_comments(const session::SessionCore& core,
                                                        const std::string& database,
                                                        const std::vector<std::string>& schemas) {
  // Besides saving a query, this keeps an empty list from becoming "IN ()", which the server
  // rejects.
  if (schemas.empty()) return std::string();
  std::string names;
  // The names are unquoted catalog names, so they are compared as literals here and quoted as
  // identifiers when written out. Repeats in the list do no harm, as each schema still matches one
  // row.
  for (const auto& s : schemas) names += (names.empty() ? "" : ", ") + lit(s);
  // public comes with every database, commented as the server sets it up;
  // only a comment of the user's is written for it.
  auto rows = session_conn_for_database(
      core, database,
      "SELECT nspname, obj_description(oid, 'pg_namespace') FROM pg_namespace WHERE nspname IN (" +
          names +
          ") AND obj_description(oid, 'pg_namespace') IS NOT NULL AND NOT (nspname = 'public' "
          "AND obj_description(oid, 'pg_namespace') = 'standard public schema') ORDER BY 1");
  if (!rows) return Failure{rows.error()};
  std::string out;
  for (size_t r = 0; r < rows->rows.size(); ++r) {
    out +=
        "COMMENT ON SCHEMA " + ident(cell(*rows, r, 0)) + " IS " + lit(cell(*rows, r, 1)) + ";\n";
  }
  return out;
}

}  // namespace quarn::core::dump::detail
