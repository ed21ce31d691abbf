// The PostgreSQL catalog of one table read into its editable definition.
#include "core/ddl/postgres_ddl.h"
#include "core/session/ddl_read.h"
#include "core/session/internal.h"
#include "core/sql/quote.h"
#include "core/sql/statements.h"
#include "core/text.h"

namespace quarn::core::session {

namespace {

// Short rows and NULL cells both come back as an empty string, so a caller that must tell NULL
// from empty looks at the row's optional itself, as the column default below does.
std::string cell(const CatalogRow& row, size_t i) {
  return i < row.size() && row[i] ? *row[i] : std::string();
}
// PostgreSQL writes a boolean as "t" or "f" in text form. NULL and a missing cell count as false,
// which the index rows rely on for INCLUDE columns.
bool flag(const CatalogRow& row, size_t i) { return cell(row, i) == "t"; }

// Letters as pg_constraint stores them in confupdtype and confdeltype. "a" is NO ACTION and takes
// the final return, as does an empty cell.
std::string rule_action(const std::string& letter) {
  if (letter == "c") return "CASCADE";
  if (letter == "n") return "SET NULL";
  if (letter == "r") return "RESTRICT";
  if (letter == "d") return "SET DEFAULT";
  return "NO ACTION";
}

}  // namespace

// Gives an SQL expression, not a number: the server resolves it inside each query. The name is
// quoted twice, first as an identifier, because to_regclass parses its argument like one, and then
// as a string literal. For an unknown table to_regclass yields NULL instead of an error, so
// "attrelid = NULL" matches nothing and the read finds no rows.
std::string postgres_table_oid(std::string_view table) {
  return "to_regclass(" +
         sql::sql_literal(Driver::Postgres, sql::quote_table_ref(Driver::Postgres, "", table)) +
         ")";
}

namespace detail {

// Runs five catalog queries in a fixed order, then builds the definition from their results by
// position: columns, indexes, foreign keys, table comment, checks. An empty optional is a
// successful read of a table that isn't there; a failed query ends the whole read with its error,
// so a half-filled definition is never returned.
Expected<std::optional<ddl::TableDef>, DbError> postgres_read_table_db(const SessionCore& core,
                                                                       std::string_view database,
                                                                       std::string_view table) {
  const std::string oid = postgres_table_oid(table);
  // The order is a contract with results[0] to results[4] below, and each SELECT list with the
  // cell numbers read there. The column query must stay first, since its row count decides whether
  // the table exists. A new output column is best added at the end of its list, so that the other
  // numbers hold.
  const std::string queries[] = {
      "SELECT a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, "
      "pg_get_expr(ad.adbin, ad.adrelid), a.attidentity, a.attgenerated, "
      "COALESCE(co.collname, ''), COALESCE(col_description(a.attrelid, a.attnum), '') FROM "
      "pg_attribute a LEFT JOIN pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum "
      "LEFT JOIN pg_collation co ON co.oid = a.attcollation AND co.collname <> 'default' WHERE "
      "a.attrelid = " +
          oid + " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
      "SELECT i.relname, ix.indisprimary, ix.indisunique, COALESCE(a.attname, ''), CASE WHEN "
      "k.attnum = 0 THEN pg_get_indexdef(ix.indexrelid, k.ord::int, true) ELSE '' END, "
      "(ix.indoption[(k.ord - 1)::int] & 1) = 1, am.amname, ix.indisvalid, "
      "COALESCE(pg_get_expr(ix.indpred, ix.indrelid), ''), "
      "COALESCE(obj_description(ix.indexrelid, 'pg_class'), ''), k.ord > ix.indnkeyatts, "
      "(ix.indoption[(k.ord - 1)::int] & 2) = 2, "
      // The collation when it isn't the column's (an expression's: the
      // database's), qualified where the search path doesn't find it.
      "CASE WHEN k.ord <= ix.indnkeyatts AND co.oid <> COALESCE(a.attcollation, 100) THEN CASE "
      "WHEN pg_collation_is_visible(co.oid) THEN quote_ident(co.collname) ELSE "
      "quote_ident(con.nspname) || '.' || quote_ident(co.collname) END ELSE '' END, "
      // The operator class unless it is the default one of the key's type
      // and has no options.
      "CASE WHEN oc.oid IS NULL OR (ia.attoptions IS NULL AND oc.opcdefault AND (oc.opcintype = "
      "kt.oid OR NOT EXISTS (SELECT 1 FROM pg_opclass d WHERE d.opcmethod = oc.opcmethod AND "
      "d.opcdefault AND d.opcintype = kt.oid))) THEN '' ELSE CASE WHEN "
      "pg_opclass_is_visible(oc.oid) THEN quote_ident(oc.opcname) ELSE quote_ident(ocn.nspname) "
      "|| '.' || quote_ident(oc.opcname) END || COALESCE(' (' || array_to_string(ia.attoptions, "
      "', ') || ')', '') END, "
      // Storage parameters as WITH takes them, the tablespace unless it is
      // the database's, and whether a key constraint made the index.
      "COALESCE((SELECT string_agg(split_part(o, '=', 1) || '=' || quote_literal(substr(o, "
      "strpos(o, '=') + 1)), ', ') FROM unnest(i.reloptions) o), ''), COALESCE((SELECT "
      "spcname FROM pg_tablespace WHERE oid = i.reltablespace), ''), EXISTS (SELECT 1 FROM "
      "pg_constraint kc WHERE kc.conindid = ix.indexrelid AND kc.conrelid = ix.indrelid AND "
      "kc.contype IN ('p', 'u')) FROM pg_index ix JOIN "
      "pg_class i ON i.oid = ix.indexrelid JOIN pg_am am ON am.oid = i.relam CROSS JOIN LATERAL "
      "unnest(ix.indkey) WITH ORDINALITY AS k(attnum, ord) LEFT JOIN pg_attribute a ON "
      "a.attrelid = ix.indrelid AND a.attnum = k.attnum AND k.attnum > 0 LEFT JOIN pg_attribute "
      "ia ON ia.attrelid = ix.indexrelid AND ia.attnum = k.ord LEFT JOIN pg_collation co ON "
      "co.oid = ix.indcollation[(k.ord - 1)::int] LEFT JOIN pg_namespace con ON con.oid = "
      "co.collnamespace LEFT JOIN pg_opclass oc ON k.ord <= ix.indnkeyatts AND oc.oid = "
      "ix.indclass[(k.ord - 1)::int] LEFT JOIN pg_namespace ocn ON ocn.oid = oc.opcnamespace "
      "LEFT JOIN LATERAL (SELECT CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.oid END AS "
      "oid FROM pg_type t WHERE t.oid = COALESCE(a.atttypid, ia.atttypid)) kt ON true WHERE "
      "ix.indrelid = " +
          oid + " ORDER BY ix.indisprimary DESC, i.relname, k.ord",
      "SELECT con.conname, a.attname, rn.nspname, rc.relname, ra.attname, con.confupdtype, "
      "con.confdeltype FROM pg_constraint con JOIN pg_class rc ON rc.oid = con.confrelid JOIN "
      "pg_namespace rn ON rn.oid = rc.relnamespace CROSS JOIN LATERAL unnest(con.conkey, "
      "con.confkey) WITH ORDINALITY AS k(col, refcol, ord) JOIN pg_attribute a ON a.attrelid = "
      "con.conrelid AND a.attnum = k.col JOIN pg_attribute ra ON ra.attrelid = con.confrelid AND "
      "ra.attnum = k.refcol WHERE con.contype = 'f' AND con.conrelid = " +
          oid + " ORDER BY con.conname, k.ord",
      "SELECT COALESCE(obj_description(" + oid + ", 'pg_class'), '')",
      "SELECT conname, pg_get_constraintdef(oid) FROM pg_constraint WHERE contype = 'c' AND "
      "conrelid = " +
          oid + " ORDER BY conname",
  };
  std::vector<TextRows> results;
  for (const std::string& q : queries) {
    auto rows = session_conn_for_database(core, database, q);
    if (!rows) return Failure{rows.error()};
    // No column rows: no such table; the later queries are not needed.
    if (results.empty() && rows->rows.empty()) return std::optional<ddl::TableDef>();
    results.push_back(std::move(*rows));
  }

  ddl::TableDef def;
  // Takes the database argument as it was passed; a PostgreSQL schema, if given, stays part of the
  // table name.
  def.schema = std::string(database);
  def.name = std::string(table);
  def.loaded_name = def.name;
  for (const CatalogRow& r : results[0].rows) {
    ddl::ColumnDef c;
    c.id = ddl::next_object_id();
    c.name = cell(r, 0);
    c.loaded_name = c.name;
    c.type = ddl::postgres_parse_type(cell(r, 1));
    c.nullable = flag(r, 2);
    // attidentity is empty for a plain column and "a" or "d" for an identity one; both count here.
    // A serial column has no such letter and arrives as a nextval default instead.
    c.auto_increment = !cell(r, 4).empty();
    // Tested on the optional because cell() would turn "no default" into an empty expression.
    const bool has_default = r.size() > 3 && r[3].has_value();
    // pg_attrdef holds a generated column's expression in the same place as an ordinary default,
    // so attgenerated decides which field receives it; "s" means stored.
    if (cell(r, 5) == "s") {
      if (has_default) c.generated = ddl::GeneratedColumn{*r[3], true};
    } else if (has_default) {
      c.default_ = ddl::postgres_default_from_catalog(*r[3]);
    }
    c.collation = cell(r, 6);
    c.comment = cell(r, 7);
    def.columns.push_back(std::move(c));
  }
  // One row per index column, in key order within each index: an index on (a, b) INCLUDE (c) gives
  // three rows. The first creates the IndexDef and the other two add their parts to it.
  for (const CatalogRow& r : results[1].rows) {
    ddl::IndexPart part;
    // For a table column the name is set and the expression empty; an expression key has attnum 0,
    // which reverses the two.
    part.column = cell(r, 3);
    part.expression = cell(r, 4);
    part.descending = flag(r, 5);
    // Only a NULLs order other than the direction's own is kept as said.
    if (const bool first = flag(r, 11); first != part.descending) {
      part.nulls = first ? ddl::NullsOrder::First : ddl::NullsOrder::Last;
    }
    part.collation = cell(r, 12);
    part.opclass = cell(r, 13);
    const std::string name = cell(r, 0);
    // INCLUDE columns follow the key; the index made again must store them.
    const bool included = flag(r, 10);
    // The name is enough as a key, because a table's indexes share its schema and names are unique
    // there. The pointer is used before anything more is pushed to def.indexes, which could move
    // the elements.
    if (ddl::IndexDef* found = read_index_named(def, name)) {
      add_index_part(*found, std::move(part), included);
      continue;
    }
    ddl::IndexDef index;
    index.id = ddl::next_object_id();
    index.name = name;
    index.loaded_name = name;
    // Primary is tested first, since a primary key's index has indisunique set as well.
    index.kind = flag(r, 1)   ? ddl::IndexKind::Primary
                 : flag(r, 2) ? ddl::IndexKind::Unique
                              : ddl::IndexKind::Index;
    const std::string method = cell(r, 6);
    // An empty using_ thus stands for btree, the server's default method.
    if (method != "btree") index.using_ = method;
    // Filled from indisvalid, which is false for instance after a failed CREATE INDEX
    // CONCURRENTLY.
    index.visible = flag(r, 7);
    index.where = cell(r, 8);
    // Read so that an index made again keeps it, and the CREATE text has it.
    index.comment = cell(r, 9);
    index.with = cell(r, 14);
    index.tablespace = cell(r, 15);
    // Separates a UNIQUE constraint from a bare CREATE UNIQUE INDEX, which look alike in kind;
    // PostgreSQL refuses DROP INDEX on the former and wants its constraint dropped.
    index.constraint = flag(r, 16);
    add_index_part(index, std::move(part), included);
    def.indexes.push_back(std::move(index));
  }
  // The query's columns follow the layout the fold expects. A key (a, b) referencing (x, y)
  // arrives as two rows, a with x and b with y, and the callback adds only what both rows share.
  fold_foreign_key_rows(def, results[2].rows, [](ddl::ForeignKeyDef& fk, const CatalogRow& r) {
    fk.ref_table = sql::table_label(Driver::Postgres, cell(r, 2), cell(r, 3));
    fk.on_update = rule_action(cell(r, 5));
    fk.on_delete = rule_action(cell(r, 6));
  });
  if (!results[3].rows.empty()) def.comment = cell(results[3].rows.front(), 0);
  // pg_get_constraintdef returns the whole clause with its keyword, such as "CHECK ((price > 0))",
  // so the second value is more than the bare condition.
  for (const CatalogRow& r : results[4].rows) def.checks.push_back({cell(r, 0), cell(r, 1)});
  return std::optional<ddl::TableDef>(std::move(def));
}

}  // namespace detail

// The same read for callers that need only the message: the error's kind is dropped, and a missing
// table still comes back as success with an empty optional.
Expected<std::optional<ddl::TableDef>, std::string> postgres_read_table(const SessionCore& core,
                                                                        std::string_view database,
                                                                        std::string_view table) {
  auto read = detail::postgres_read_table_db(core, database, table);
  if (!read) return Failure{read.error().text};
  return std::move(*read);
}

}  // namespace quarn::core::session
