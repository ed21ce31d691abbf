// PostgreSQL tables written from pg_catalog with the server's own renderers
// (format_type, pg_get_expr, pg_get_constraintdef, pg_get_indexdef), so that
// a replay makes the same table again.
#include <map>

#include "core/dump/dump_p.h"
#include "core/sql/quote.h"

namespace quarn::core::dump::detail {

namespace {

using session::session_conn_for_database;

std::string cell(const TextRows& t, size_t row, size_t column) {
  if (row >= t.rows.size() || column >= t.rows[row].size() || !t.rows[row][column]) return {};
  return *t.rows[row][column];
}

bool null_cell(const TextRows& t, size_t row, size_t column) {
  return row >= t.rows.size() || column >= t.rows[row].size() || !t.rows[row][column];
}

// A boolean as the server writes it in text.
bool truthy(const std::string& s) { return s == "t" || s == "true"; }

std::string lit(std::string_view s) { return sql::sql_literal(Driver::Postgres, s); }

std::string ident(std::string_view s) { return sql::quote_ident_dialect(Driver::Postgres, s); }

std::string sequence_options(const TextRows& t, size_t r) {
  std::string out = "START WITH " + cell(t, r, 2) + " INCREMENT BY " + cell(t, r, 3) +
                    " MINVALUE " + cell(t, r, 4) + " MAXVALUE " + cell(t, r, 5) + " CACHE " +
                    cell(t, r, 6);
  out += truthy(cell(t, r, 7)) ? " CYCLE" : " NO CYCLE";
  return out;
}

std::string label_of(const std::string& schema, const std::string& name) {
  return schema == "public" ? name : schema + "." + name;
}

}  // namespace

Expected<PgTable, DbError> read_postgres_table(const session::SessionCore& core,
                                               const std::string& database,
                                               const std::string& label) {
  const std::string ref = sql::quote_table_ref(Driver::Postgres, "", label);
  const std::string rel = lit(ref) + "::regclass";
  PgTable out;

  auto table = session_conn_for_database(
      core, database,
      "SELECT c.relpersistence::text, array_to_string(c.reloptions, ', '), "
      "obj_description(c.oid, 'pg_class') FROM pg_class c WHERE c.oid = " +
          rel);
  if (!table) return Failure{table.error()};
  if (table->rows.empty()) return Failure{DbError::query(label + " not found")};

  // Sequences the table's defaults draw from, and those owned by its columns
  // (serial and identity).
  auto seqs = session_conn_for_database(
      core, database,
      "SELECT quote_ident(sn.nspname) || '.' || quote_ident(sc.relname), "
      "format_type(s.seqtypid, NULL), s.seqstart, s.seqincrement, s.seqmin, s.seqmax, "
      "s.seqcache, s.seqcycle::text, a.attname, o.deptype::text "
      "FROM pg_sequence s JOIN pg_class sc ON sc.oid = s.seqrelid "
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
  if (!seqs) return Failure{seqs.error()};
  std::map<std::string, size_t> identity_of;  // column -> row of its identity sequence
  for (size_t r = 0; r < seqs->rows.size(); ++r) {
    const std::string name = cell(*seqs, r, 0);
    const std::string column = cell(*seqs, r, 8);
    if (cell(*seqs, r, 9) == "i") {
      identity_of[column] = r;
    } else {
      out.before.push_back("CREATE SEQUENCE IF NOT EXISTS " + name + " AS " + cell(*seqs, r, 1) +
                           " " + sequence_options(*seqs, r) + ";\n");
      if (!column.empty()) {
        out.after.push_back("ALTER SEQUENCE " + name + " OWNED BY " + ref + "." + ident(column) +
                            ";\n");
      }
    }
    auto value = session_conn_for_database(core, database,
                                           "SELECT last_value, is_called::text FROM " + name);
    if (!value) return Failure{value.error()};
    if (!value->rows.empty()) {
      out.after_rows.push_back("SELECT pg_catalog.setval(" + lit(name) + ", " + cell(*value, 0, 0) +
                               ", " + (truthy(cell(*value, 0, 1)) ? "true" : "false") + ");\n");
    }
  }

  auto cols = session_conn_for_database(
      core, database,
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
  std::vector<std::string> lines;
  for (size_t r = 0; r < cols->rows.size(); ++r) {
    const std::string name = cell(*cols, r, 0);
    std::string line = "    " + ident(name) + " " + cell(*cols, r, 1);
    if (!null_cell(*cols, r, 6)) line += " COLLATE " + cell(*cols, r, 6);
    const std::string identity = cell(*cols, r, 4);
    const bool generated = cell(*cols, r, 5) == "s";
    if (generated) {
      line += " GENERATED ALWAYS AS (" + cell(*cols, r, 3) + ") STORED";
    } else if (!identity.empty()) {
      out.identity_always = out.identity_always || identity == "a";
      line +=
          identity == "a" ? " GENERATED ALWAYS AS IDENTITY" : " GENERATED BY DEFAULT AS IDENTITY";
      if (auto it = identity_of.find(name); it != identity_of.end()) {
        line += " (SEQUENCE NAME " + cell(*seqs, it->second, 0) + " " +
                sequence_options(*seqs, it->second) + ")";
      }
    }
    if (truthy(cell(*cols, r, 2))) line += " NOT NULL";
    if (!generated && !null_cell(*cols, r, 3)) line += " DEFAULT " + cell(*cols, r, 3);
    lines.push_back(std::move(line));
    if (!null_cell(*cols, r, 7)) {
      out.after.push_back("COMMENT ON COLUMN " + ref + "." + ident(name) + " IS " +
                          lit(cell(*cols, r, 7)) + ";\n");
    }
  }

  auto cons = session_conn_for_database(
      core, database,
      "SELECT conname, contype::text, pg_get_constraintdef(oid) FROM pg_constraint "
      "WHERE conrelid = " +
          rel +
          " AND contype IN ('p', 'u', 'c', 'x', 'f') "
          "ORDER BY CASE contype WHEN 'p' THEN 0 ELSE 1 END, conname");
  if (!cons) return Failure{cons.error()};
  for (size_t r = 0; r < cons->rows.size(); ++r) {
    const std::string def = "CONSTRAINT " + ident(cell(*cons, r, 0)) + " " + cell(*cons, r, 2);
    if (cell(*cons, r, 1) == "f") {
      out.foreign_keys.push_back("ALTER TABLE " + ref + " ADD " + def + ";\n");
    } else {
      lines.push_back("    " + def);
    }
  }

  out.create = cell(*table, 0, 0) == "u" ? "CREATE UNLOGGED TABLE " : "CREATE TABLE ";
  out.create += ref + " (\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    out.create += lines[i];
    out.create += i + 1 < lines.size() ? ",\n" : "\n";
  }
  out.create += ")";
  if (const std::string options = cell(*table, 0, 1); !options.empty()) {
    out.create += " WITH (" + options + ")";
  }
  out.create += ";\n";

  // Indexes that no constraint made.
  auto idx = session_conn_for_database(
      core, database,
      "SELECT pg_get_indexdef(i.indexrelid) FROM pg_index i "
      "JOIN pg_class ic ON ic.oid = i.indexrelid WHERE i.indrelid = " +
          rel +
          " AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conindid = i.indexrelid "
          "AND k.conrelid = i.indrelid) ORDER BY ic.relname");
  if (!idx) return Failure{idx.error()};
  for (size_t r = 0; r < idx->rows.size(); ++r) out.create += cell(*idx, r, 0) + ";\n";

  if (!null_cell(*table, 0, 2)) {
    out.after.insert(out.after.begin(),
                     "COMMENT ON TABLE " + ref + " IS " + lit(cell(*table, 0, 2)) + ";\n");
  }
  return out;
}

Expected<std::vector<std::pair<std::string, std::string>>, DbError> postgres_dependencies(
    const session::SessionCore& core, const std::string& database) {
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
    edges.emplace_back(label_of(cell(*rows, r, 0), cell(*rows, r, 1)),
                       label_of(cell(*rows, r, 2), cell(*rows, r, 3)));
  }
  return edges;
}

}  // namespace quarn::core::dump::detail
