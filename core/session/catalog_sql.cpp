// The SQL texts of the catalog reads per dialect and the reading of their
// rows into catalog records.
#include "core/session/catalog_sql.h"

#include <algorithm>

#include "core/ddl/table_def.h"
#include "core/driver/mssql_types.h"
#include "core/sql/quote.h"
#include "core/sql/statements.h"
#include "core/text.h"

namespace quarn::core::session {

namespace {

// A cell as text, NULL and missing cells as empty text.
std::string text_at(const std::vector<std::optional<std::string>>& row, size_t i) {
  return i < row.size() && row[i] ? *row[i] : std::string();
}
// Keeps NULL apart from empty text. Column defaults need this: NULL means no default, while an
// empty string is a default of its own.
std::optional<std::string> opt_at(const std::vector<std::optional<std::string>>& row, size_t i) {
  return i < row.size() ? row[i] : std::nullopt;
}
// NULL and a missing cell both read as 0, so a caller that must tell them from a real 0 has to ask
// opt_at as well.
uint64_t u64_at(const std::vector<std::optional<std::string>>& row, size_t i) {
  return i < row.size() && row[i] ? u64_from_trimmed_cell_text(*row[i]) : 0;
}
// A NULL or missing cell equals no value, not even an empty one.
bool is(const std::vector<std::optional<std::string>>& row, size_t i, std::string_view v) {
  return i < row.size() && row[i] && *row[i] == v;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    // Moves past the inserted text, so a replacement that contains the searched text isn't found
    // again: "," to ", " turns "a,b" into "a, b", where searching from the same place would never
    // end. For the same reason from must not be empty, as an empty text is found at every
    // position.
    at += to.size();
  }
  return s;
}

// Puts the shared schema condition in place of "{}". The templates all give pg_namespace the alias
// n, and the schema list query has nothing else in scope, so a new template has to keep that
// alias.
std::string with_filter(std::string_view tmpl) {
  return replace_all(std::string(tmpl), "{}", catalog::kPgSchemaFilter);
}

// A signed decimal with an optional sign; 0 when it is anything else.
int64_t signed_cell(const std::optional<std::string>& cell) {
  if (!cell || cell->empty()) return 0;
  std::string_view s = *cell;
  bool negative = false;
  // SQL Server reports a max_length of -1 for the MAX types, which is why the sign is read: "-1"
  // sets negative, leaves "1" and returns -1. A sign with no digits after it gives 0.
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 19) return 0;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// Adds the columns and keys read into a catalog, in server order.
class SchemaBuilder {
 public:
  SchemaBuilder(std::string database, Driver dialect) {
    info_.database = std::move(database);
    info_.dialect = dialect;
  }
  void column(const std::string& label, ColumnInfo c) {
    // The first column of a label also enters the label in tables, so tables and the keys of
    // columns hold the same names, and no label has an empty column list. Rows of one table need
    // not be adjacent, but its columns keep the order in which they arrive.
    auto [it, fresh] = info_.columns.try_emplace(label);
    if (fresh) info_.tables.push_back(label);
    it->second.push_back(std::move(c));
  }
  void kind(const std::string& label, complete::RelationKind kind) {
    // Plain tables aren't stored, so a label absent from kinds is to be read as a table. Repeated
    // calls for one label are fine; the last kind other than Table stays.
    if (kind != complete::RelationKind::Table) info_.kinds.insert_or_assign(label, kind);
  }
  void key_part(std::string name, std::string table, std::string column, std::string ref_schema,
                std::string ref_table, std::string ref_column, std::string on_update,
                std::string on_delete) {
    // Each row carries one column pair of a key. Rows with the same key name and table are joined:
    // (a, x) and then (b, y) give columns {a, b} and ref_columns {x, y}. The table is compared
    // too, because two tables may each have a key of the same name. Order within the key is the
    // order of the rows, so the queries sort by position.
    for (auto& fk : info_.foreign_keys) {
      if (fk.name == name && fk.table == table) {
        fk.columns.push_back(std::move(column));
        fk.ref_columns.push_back(std::move(ref_column));
        return;
      }
    }
    // The referenced table and the two actions come from the first row of a key; later rows add
    // only their columns.
    ForeignKeyInfo fk;
    fk.name = std::move(name);
    fk.table = std::move(table);
    fk.columns.push_back(std::move(column));
    fk.ref_schema = std::move(ref_schema);
    fk.ref_table = std::move(ref_table);
    fk.ref_columns.push_back(std::move(ref_column));
    fk.on_update = std::move(on_update);
    fk.on_delete = std::move(on_delete);
    info_.foreign_keys.push_back(std::move(fk));
  }
  // Moves the catalog out, so this has to be the last call on a builder.
  SchemaInfo take() { return std::move(info_); }

 private:
  SchemaInfo info_;
};

// Walks index rows into IndexInfo entries grouped by name.
template <class Fill>
std::vector<IndexInfo> group_indexes(const TextRows& rows, Fill fill) {
  std::vector<IndexInfo> out;
  for (const auto& row : rows.rows) {
    std::string name = text_at(row, 0);
    std::string column;
    IndexInfo fresh;
    // The reader fills a whole record for each row, but only the first row of an index has its
    // record kept. From the later rows just the column is used, so a value that matters must be
    // right in the first row.
    fill(row, fresh, column);
    // Entries stay in the order of their first row. The primary key therefore leads the list only
    // because the index queries sort it first.
    auto it =
        std::find_if(out.begin(), out.end(), [&](const IndexInfo& i) { return i.name == name; });
    if (it != out.end()) {
      it->columns.push_back(std::move(column));
      continue;
    }
    // Cell 0 is the index name in all three index queries, so the name is set here and not by the
    // reader passed in.
    fresh.name = std::move(name);
    fresh.columns.push_back(std::move(column));
    out.push_back(std::move(fresh));
  }
  return out;
}

// Changes only a to z and leaves other bytes alone, so UTF-8 text isn't damaged.
std::string ascii_upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string pg_literal(std::string_view s) { return sql::sql_literal(Driver::Postgres, s); }

}  // namespace

namespace catalog {

// ---------------------------------------------------------------------------
// Columns and foreign keys.

std::string_view mysql_columns_sql() {
  // mysql_schema_info reads these cells by position, so a new column belongs at the end.
  // COLUMN_DEFAULT is left without COALESCE on purpose of its meaning: NULL there says that the
  // column has no default. The sort sets the order of tables and of the columns in them.
  return "SELECT TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, DATA_TYPE, IS_NULLABLE, COLUMN_KEY, "
         "COLUMN_DEFAULT, EXTRA, COLUMN_COMMENT, COALESCE(CHARACTER_SET_NAME,''), "
         "COALESCE(COLLATION_NAME,'') FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? "
         "ORDER BY TABLE_NAME, ORDINAL_POSITION";
}

std::string_view mysql_relation_kinds_sql() {
  // Base tables are left out because a label without a row here counts as a plain table anyway,
  // which keeps the result short.
  return "SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? "
         "AND TABLE_TYPE <> 'BASE TABLE'";
}

std::string_view mysql_foreign_keys_sql() {
  // KEY_COLUMN_USAGE also lists primary and unique keys; the test on REFERENCED_TABLE_NAME leaves
  // the foreign ones. The LEFT JOIN keeps a key whose rules aren't found, with empty action texts.
  // The last cell serves the sort and isn't read.
  return "SELECT k.CONSTRAINT_NAME, k.TABLE_NAME, k.COLUMN_NAME, k.REFERENCED_TABLE_SCHEMA, "
         "k.REFERENCED_TABLE_NAME, k.REFERENCED_COLUMN_NAME, COALESCE(r.UPDATE_RULE,''), "
         "COALESCE(r.DELETE_RULE,''), k.ORDINAL_POSITION FROM information_schema.KEY_COLUMN_USAGE "
         "k "
         "LEFT JOIN information_schema.REFERENTIAL_CONSTRAINTS r ON r.CONSTRAINT_SCHEMA = "
         "k.CONSTRAINT_SCHEMA AND r.CONSTRAINT_NAME = k.CONSTRAINT_NAME WHERE k.TABLE_SCHEMA = ? "
         "AND "
         "k.REFERENCED_TABLE_NAME IS NOT NULL ORDER BY k.TABLE_NAME, k.CONSTRAINT_NAME, "
         "k.ORDINAL_POSITION";
}

std::string mssql_columns_and_keys_sql() {
  // The batch holds two statements, columns first and foreign keys second, and
  // load_table_columns_and_keys takes the sets in that order. The key mark falls from PRI to UNI
  // to MUL: any column of the primary key gets PRI, while UNI and MUL go only to the first column
  // of an index. DISTINCT in the joined lists keeps a column that is in several indexes from
  // appearing twice. Cell 14 tells whether a default exists, since cell 10 turns NULL into empty
  // text.
  return "SELECT s.name, t.name, c.name, TYPE_NAME(c.user_type_id), c.max_length, c.precision, "
         "c.scale, c.is_nullable, c.is_identity, c.is_computed, "
         "COALESCE(OBJECT_DEFINITION(c.default_object_id), ''), COALESCE(c.collation_name, ''), "
         "CASE WHEN pk.column_id IS NOT NULL THEN 'PRI' WHEN uq.column_id IS NOT NULL THEN 'UNI' "
         "WHEN ix.column_id IS NOT NULL THEN 'MUL' ELSE '' END, "
         "COALESCE(CAST(ep.value AS nvarchar(4000)), ''), CASE WHEN c.default_object_id = 0 THEN 0 "
         "ELSE 1 END, t.type FROM sys.columns c JOIN sys.objects t ON t.object_id = c.object_id "
         "JOIN "
         "sys.schemas s ON s.schema_id = t.schema_id LEFT JOIN (SELECT DISTINCT ic.object_id, "
         "ic.column_id FROM sys.index_columns ic JOIN sys.indexes i ON i.object_id = ic.object_id "
         "AND i.index_id = ic.index_id WHERE i.is_primary_key = 1) pk ON pk.object_id = "
         "c.object_id "
         "AND pk.column_id = c.column_id LEFT JOIN (SELECT DISTINCT ic.object_id, ic.column_id "
         "FROM "
         "sys.index_columns ic JOIN sys.indexes i ON i.object_id = ic.object_id AND i.index_id = "
         "ic.index_id WHERE i.is_unique = 1 AND i.is_primary_key = 0 AND ic.key_ordinal = 1) uq ON "
         "uq.object_id = c.object_id AND uq.column_id = c.column_id LEFT JOIN (SELECT DISTINCT "
         "ic.object_id, ic.column_id FROM sys.index_columns ic WHERE ic.key_ordinal = 1) ix ON "
         "ix.object_id = c.object_id AND ix.column_id = c.column_id LEFT JOIN "
         "sys.extended_properties ep ON ep.class = 1 AND ep.major_id = c.object_id AND ep.minor_id "
         "= "
         "c.column_id AND ep.name = 'MS_Description' WHERE t.type IN ('U', 'V') AND "
         "t.is_ms_shipped = 0 ORDER BY s.name, t.name, c.column_id;"
         "\n"
         "SELECT fk.name, ps.name, pt.name, pc.name, rs.name, rt.name, rc.name, "
         "fk.update_referential_action_desc, fk.delete_referential_action_desc FROM "
         "sys.foreign_keys fk JOIN sys.foreign_key_columns fkc ON fkc.constraint_object_id = "
         "fk.object_id JOIN sys.objects pt ON pt.object_id = fk.parent_object_id JOIN sys.schemas "
         "ps "
         "ON ps.schema_id = pt.schema_id JOIN sys.columns pc ON pc.object_id = "
         "fkc.parent_object_id "
         "AND pc.column_id = fkc.parent_column_id JOIN sys.objects rt ON rt.object_id = "
         "fk.referenced_object_id JOIN sys.schemas rs ON rs.schema_id = rt.schema_id JOIN "
         "sys.columns rc ON rc.object_id = fkc.referenced_object_id AND rc.column_id = "
         "fkc.referenced_column_id ORDER BY ps.name, pt.name, fk.name, fkc.constraint_column_id";
}

std::string postgres_columns_sql() {
  // format_type is asked twice: with the modifier it gives the full type, such as numeric(10,2),
  // and with NULL the bare numeric. System columns have an attnum below 1 and are left out, as are
  // dropped columns, which stay in pg_attribute. The default collation is joined away, so it reads
  // as empty. As for SQL Server, PRI marks any column of the primary key, UNI and MUL only the
  // first of an index.
  return with_filter(
      "SELECT n.nspname, c.relname, a.attname, format_type(a.atttypid, a.atttypmod), "
      "format_type(a.atttypid, NULL), NOT a.attnotnull, pg_get_expr(ad.adbin, ad.adrelid), "
      "a.attidentity, a.attgenerated, COALESCE(col_description(c.oid, a.attnum), ''), "
      "COALESCE(co.collname, ''), CASE WHEN EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = "
      "c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) THEN 'PRI' WHEN EXISTS (SELECT 1 "
      "FROM "
      "pg_index i WHERE i.indrelid = c.oid AND i.indisunique AND i.indkey[0] = a.attnum) THEN "
      "'UNI' "
      "WHEN EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indkey[0] = a.attnum) "
      "THEN 'MUL' ELSE '' END, c.relkind FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
      "JOIN "
      "pg_namespace n ON n.oid = c.relnamespace LEFT JOIN pg_attrdef ad ON ad.adrelid = a.attrelid "
      "AND ad.adnum = a.attnum LEFT JOIN pg_collation co ON co.oid = a.attcollation AND "
      "co.collname "
      "<> 'default' WHERE a.attnum > 0 AND NOT a.attisdropped AND c.relkind IN ('r', 'p', 'v', "
      "'m', "
      "'f') AND {} ORDER BY n.nspname, c.relname, a.attnum");
}

std::string postgres_foreign_keys_sql() {
  // unnest walks the two column lists side by side and numbers the pairs: conkey {2,3} with
  // confkey {1,4} gives (2,1) as pair 1 and (3,4) as pair 2. The sort on that number is what keeps
  // columns and ref_columns matched and in key order.
  return with_filter(
      "SELECT con.conname, n.nspname, c.relname, a.attname, rn.nspname, rc.relname, ra.attname, "
      "con.confupdtype, con.confdeltype FROM pg_constraint con JOIN pg_class c ON c.oid = "
      "con.conrelid JOIN pg_namespace n ON n.oid = c.relnamespace JOIN pg_class rc ON rc.oid = "
      "con.confrelid JOIN pg_namespace rn ON rn.oid = rc.relnamespace CROSS JOIN LATERAL "
      "unnest(con.conkey, con.confkey) WITH ORDINALITY AS k(col, refcol, ord) JOIN pg_attribute a "
      "ON a.attrelid = con.conrelid AND a.attnum = k.col JOIN pg_attribute ra ON ra.attrelid = "
      "con.confrelid AND ra.attnum = k.refcol WHERE con.contype = 'f' AND {} ORDER BY n.nspname, "
      "c.relname, con.conname, k.ord");
}

std::optional<std::string> mariadb_column_default(const std::optional<std::string>& cell) {
  // The unquoted word NULL means no default. A default that is the text NULL arrives in quotes, so
  // it goes to the branch below and is kept.
  if (!cell || *cell == "NULL") return std::nullopt;
  const std::string& s = *cell;
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') {
    // A quoted literal: quotes doubled and backslash escapes inside.
    std::string out;
    // Starts after the opening quote and stops before the closing one.
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      char c = s[i];
      // The bound on i + 2 makes sure that the second quote of a pair isn't the closing one. In
      // 'it''s' (7 characters) the quotes at 3 and 4 become one, the skip moves past the second,
      // and the result is it's.
      if (c == '\'' && i + 2 < s.size() && s[i + 1] == '\'') {
        out.push_back('\'');
        ++i;
      } else if (c == '\\' && i + 2 < s.size()) {
        // Takes the escaped character along with the backslash, so that it isn't looked at again
        // as a quote or as the start of another escape.
        char e = s[++i];
        switch (e) {
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case '0':
            out.push_back('\0');
            break;
          case 'Z':
            out.push_back('\x1a');
            break;
          // Other escapes stand for the character itself: an escaped backslash or quote loses only
          // the backslash in front.
          default:
            out.push_back(e);
            break;
        }
      } else {
        out.push_back(c);
      }
    }
    return out;
  }
  // Anything unquoted is a number or an expression, such as 5 or current_timestamp(), and is
  // passed on as written.
  return s;
}

// "BASE TABLE" and any type not named here count as a plain table.
complete::RelationKind mysql_relation_kind(std::string_view table_type) {
  if (table_type == "VIEW" || table_type == "SYSTEM VIEW") return complete::RelationKind::View;
  if (table_type == "SEQUENCE") return complete::RelationKind::Sequence;
  return complete::RelationKind::Table;
}

// The codes for ordinary and partitioned tables have no branch of their own and end as Table, as
// does an empty code.
complete::RelationKind postgres_relation_kind(std::string_view relkind) {
  if (relkind == "v") return complete::RelationKind::View;
  if (relkind == "m") return complete::RelationKind::MaterializedView;
  if (relkind == "f") return complete::RelationKind::ForeignTable;
  if (relkind == "S") return complete::RelationKind::Sequence;
  return complete::RelationKind::Table;
}

SchemaInfo mysql_schema_info(std::string database, const TextRows& columns,
                             const TextRows& foreign_keys, bool mariadb, const TextRows* kinds) {
  // A MySQL label is the bare table name, as the database is the only level above it. Without
  // kinds the catalog is still complete, but each label then counts as a plain table.
  SchemaBuilder b(std::move(database), Driver::MySQL);
  for (const auto& r : columns.rows) {
    ColumnInfo c;
    c.name = text_at(r, 1);
    c.column_type = text_at(r, 2);
    c.data_type = text_at(r, 3);
    c.nullable = is(r, 4, "YES");
    c.key = text_at(r, 5);
    // MariaDB reports the default as an SQL expression with quotes, MySQL the bare value.
    // Unquoting on MySQL would damage a default that itself begins and ends with a quote.
    c.default_ = mariadb ? mariadb_column_default(opt_at(r, 6)) : opt_at(r, 6);
    c.extra = text_at(r, 7);
    c.comment = text_at(r, 8);
    c.charset = text_at(r, 9);
    c.collation = text_at(r, 10);
    b.column(text_at(r, 0), std::move(c));
  }
  if (kinds != nullptr) {
    for (const auto& r : kinds->rows) b.kind(text_at(r, 0), mysql_relation_kind(text_at(r, 1)));
  }
  for (const auto& r : foreign_keys.rows) {
    // skip
    b.key_part(text_at(r, 0), text_at(r, 1), text_at(r, 2), text_at(r, 3), text_at(r, 4),
               text_at(r, 5), text_at(r, 6), text_at(r, 7));
  }
  return b.take();
}

SchemaInfo mssql_schema_info(std::string database, const TextRows& columns,
                             const TextRows& foreign_keys) {
  // Copied before the next line moves database away. Foreign keys in SQL Server stay within one
  // database, so its name serves as ref_schema, while the schema of the referenced table is part
  // of the ref_table label.
  const std::string ref_schema = database;
  SchemaBuilder b(std::move(database), Driver::SqlServer);
  for (size_t i = 0; i < columns.rows.size(); ++i) {
    const auto& r = columns.rows[i];
    ColumnInfo c;
    c.name = text_at(r, 2);
    const std::string type = text_at(r, 3);
    // The length is read with its sign because of the -1 of the MAX types; precision and scale are
    // never negative.
    c.column_type = driver::mssql_type_text(
        type, signed_cell(opt_at(r, 4)), static_cast<int64_t>(text_rows_cell_u64(columns, i, 5)),
        static_cast<int64_t>(text_rows_cell_u64(columns, i, 6)));
    c.data_type = ascii_lower(type);
    c.nullable = is(r, 7, "1");
    c.key = text_at(r, 12);
    // The flag in cell 14 decides, not the text in cell 10, so a column without a default keeps an
    // empty optional instead of an empty string. SQL Server stores the definition in parentheses,
    // as in ((0)), which are stripped.
    if (is(r, 14, "1"))
      c.default_ = driver::strip_default_parens(text_rows_cell_string(columns, i, 10));
    if (is(r, 8, "1")) {
      c.extra = "IDENTITY";
    } else if (is(r, 9, "1")) {
      c.extra = "COMPUTED";
    }
    c.comment = text_at(r, 13);
    c.collation = text_at(r, 11);
    const std::string label = sql::table_label(Driver::SqlServer, text_at(r, 0), text_at(r, 1));
    b.column(label, std::move(c));
    // sys.objects.type is a char(2), so a view arrives as "V" and a blank; without the trim no
    // view would be recognised.
    if (trim_unicode(text_at(r, 15)) == "V") b.kind(label, complete::RelationKind::View);
  }
  for (const auto& r : foreign_keys.rows) {
    // The server writes actions with underscores; replacing them gives the SQL form, so SET_NULL
    // becomes SET NULL.
    b.key_part(text_at(r, 0), sql::table_label(Driver::SqlServer, text_at(r, 1), text_at(r, 2)),
               text_at(r, 3), ref_schema,
               sql::table_label(Driver::SqlServer, text_at(r, 4), text_at(r, 5)), text_at(r, 6),
               replace_all(text_at(r, 7), "_", " "), replace_all(text_at(r, 8), "_", " "));
  }
  return b.take();
}

// NO ACTION is the SQL default, so its own code, an unknown one and NULL all end there.
std::string postgres_action_text(const std::optional<std::string>& code) {
  if (code) {
    if (*code == "c") return "CASCADE";
    if (*code == "n") return "SET NULL";
    if (*code == "r") return "RESTRICT";
    if (*code == "d") return "SET DEFAULT";
  }
  return "NO ACTION";
}

SchemaInfo postgres_schema_info(std::string database, const TextRows& columns,
                                const TextRows& foreign_keys) {
  // Copied before the move below. A PostgreSQL foreign key can't leave its database either, so
  // each key gets this name, and the referenced schema goes into the ref_table label.
  const std::string ref_schema = database;
  SchemaBuilder b(std::move(database), Driver::Postgres);
  for (const auto& r : columns.rows) {
    ColumnInfo c;
    c.name = text_at(r, 2);
    c.column_type = text_at(r, 3);
    c.data_type = text_at(r, 4);
    // The query selects NOT attnotnull, so "t" means that the column takes NULL.
    c.nullable = is(r, 5, "t");
    c.default_ = opt_at(r, 6);
    // attidentity is empty for ordinary columns, so any content marks an identity column,
    // whichever of its forms it has.
    if (!text_at(r, 7).empty()) {
      c.extra = "IDENTITY";
    } else if (is(r, 8, "s")) {
      // The default cell of a generated column holds its generating expression, so default_ is set
      // here too; extra is what tells the two apart.
      c.extra = "GENERATED";
    } else if (c.default_ && c.default_->rfind("nextval(", 0) == 0) {
      // The test asks for a default that starts with the call, as nextval('t_id_seq'::regclass)
      // does. An expression that merely contains nextval further on isn't marked.
      c.extra = "SERIAL";
    }
    c.comment = text_at(r, 9);
    c.collation = text_at(r, 10);
    c.key = text_at(r, 11);
    const std::string label = sql::table_label(Driver::Postgres, text_at(r, 0), text_at(r, 1));
    b.column(label, std::move(c));
    // Runs once per column row with the same kind, which SchemaBuilder::kind allows.
    b.kind(label, postgres_relation_kind(text_at(r, 12)));
  }
  for (const auto& r : foreign_keys.rows) {
    b.key_part(text_at(r, 0), sql::table_label(Driver::Postgres, text_at(r, 1), text_at(r, 2)),
               text_at(r, 3), ref_schema,
               sql::table_label(Driver::Postgres, text_at(r, 4), text_at(r, 5)), text_at(r, 6),
               postgres_action_text(opt_at(r, 7)), postgres_action_text(opt_at(r, 8)));
  }
  return b.take();
}

// ---------------------------------------------------------------------------
// Object lists.

std::string_view mysql_tables_sql() {
  // Views have NULL for engine, sizes and counts, hence the COALESCE on each. TABLE_ROWS is only
  // an estimate for InnoDB; count_rows_exact gives the true count. The date format yields the text
  // form that TableInfo promises.
  return "SELECT TABLE_NAME, TABLE_TYPE, COALESCE(ENGINE,''), COALESCE(TABLE_ROWS,0), "
         "COALESCE(DATA_LENGTH,0), COALESCE(INDEX_LENGTH,0), COALESCE(AUTO_INCREMENT,0), "
         "COALESCE(TABLE_COLLATION,''), COALESCE(TABLE_COMMENT,''), "
         "COALESCE(DATE_FORMAT(CREATE_TIME,'%Y-%m-%d %H:%i:%s'),''), "
         "COALESCE(DATE_FORMAT(UPDATE_TIME,'%Y-%m-%d %H:%i:%s'),'') FROM information_schema.TABLES "
         "WHERE TABLE_SCHEMA = ? ORDER BY TABLE_NAME";
}
std::string_view mysql_routines_sql() {
  // DTD_IDENTIFIER is the return type of a function and NULL for a procedure, which therefore gets
  // an empty returns.
  return "SELECT ROUTINE_NAME, ROUTINE_TYPE, COALESCE(DTD_IDENTIFIER,'') FROM "
         "information_schema.ROUTINES WHERE ROUTINE_SCHEMA = ? ORDER BY ROUTINE_NAME";
}
std::string_view mysql_triggers_sql() {
  return "SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION FROM "
         "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = ? ORDER BY TRIGGER_NAME";
}
std::string_view mysql_events_sql() {
  return "SELECT EVENT_NAME, STATUS FROM information_schema.EVENTS WHERE EVENT_SCHEMA = ? ORDER BY "
         "EVENT_NAME";
}

std::string mssql_objects_sql() {
  // Four statements give tables, routines, triggers and schemas, read by position. A page has 8192
  // bytes: 10 used pages with 6 of data give 49152 bytes of data and 32768 of index. Rows are
  // summed over index_id 0 and 1 only, the heap or clustered index, so further indexes don't count
  // them again. STUFF cuts the leading comma from the joined trigger events. In 'db[_]%' the
  // brackets make the underscore a plain character instead of a wildcard.
  return "SELECT s.name, o.name, o.type, COALESCE(r.rows_, 0), COALESCE(z.data_pages, 0) * 8192, "
         "(COALESCE(z.used_pages, 0) - COALESCE(z.data_pages, 0)) * 8192, "
         "COALESCE(CAST(IDENT_CURRENT(QUOTENAME(s.name) + '.' + QUOTENAME(o.name)) AS bigint), 0), "
         "CONVERT(varchar(19), o.create_date, 120), CONVERT(varchar(19), o.modify_date, 120), "
         "COALESCE(CAST(ep.value AS nvarchar(4000)), ''), CAST(DATABASEPROPERTYEX(DB_NAME(), "
         "'Collation') AS nvarchar(128)) FROM sys.objects o JOIN sys.schemas s ON s.schema_id = "
         "o.schema_id LEFT JOIN (SELECT object_id, SUM(rows) rows_ FROM sys.partitions WHERE "
         "index_id IN (0, 1) GROUP BY object_id) r ON r.object_id = o.object_id LEFT JOIN (SELECT "
         "p.object_id, SUM(CASE WHEN p.index_id IN (0, 1) THEN a.data_pages ELSE 0 END) "
         "data_pages, "
         "SUM(a.used_pages) used_pages FROM sys.partitions p JOIN sys.allocation_units a ON "
         "a.container_id = p.partition_id GROUP BY p.object_id) z ON z.object_id = o.object_id "
         "LEFT "
         "JOIN sys.extended_properties ep ON ep.class = 1 AND ep.major_id = o.object_id AND "
         "ep.minor_id = 0 AND ep.name = 'MS_Description' WHERE o.type IN ('U', 'V') AND "
         "o.is_ms_shipped = 0 ORDER BY s.name, o.name;"
         "\n"
         "SELECT s.name, o.name, o.type FROM sys.objects o JOIN sys.schemas s ON s.schema_id = "
         "o.schema_id WHERE o.type IN ('P', 'PC', 'FN', 'IF', 'TF', 'FS', 'FT') AND "
         "o.is_ms_shipped = "
         "0 ORDER BY s.name, o.name;"
         "\n"
         "SELECT s.name, t.name, ps.name, po.name, CASE WHEN t.is_instead_of_trigger = 1 THEN "
         "'INSTEAD OF' ELSE 'AFTER' END, COALESCE(STUFF((SELECT ',' + te.type_desc FROM "
         "sys.trigger_events te WHERE te.object_id = t.object_id FOR XML PATH('')), 1, 1, ''), '') "
         "FROM sys.triggers t JOIN sys.objects o ON o.object_id = t.object_id JOIN sys.schemas s "
         "ON "
         "s.schema_id = o.schema_id JOIN sys.objects po ON po.object_id = t.parent_id JOIN "
         "sys.schemas ps ON ps.schema_id = po.schema_id WHERE t.parent_class = 1 AND "
         "t.is_ms_shipped = 0 ORDER BY s.name, t.name;"
         "\n"
         "SELECT name FROM sys.schemas WHERE name NOT IN ('sys', 'INFORMATION_SCHEMA', 'guest') "
         "AND "
         "name NOT LIKE 'db[_]%' ORDER BY CASE WHEN name = 'dbo' THEN 0 ELSE 1 END, name";
}

std::string postgres_tables_sql() {
  // reltuples is -1 for a table that was never analysed, which GREATEST turns into 0. The size
  // functions are called only for kinds with storage of their own or of their partitions; views
  // and foreign tables report 0.
  return with_filter(
      "SELECT n.nspname, c.relname, c.relkind, GREATEST(c.reltuples, 0)::bigint, CASE WHEN "
      "c.relkind IN ('r', 'p', 'm') THEN pg_table_size(c.oid) ELSE 0 END, CASE WHEN c.relkind IN "
      "('r', 'p', 'm') THEN pg_indexes_size(c.oid) ELSE 0 END, COALESCE(obj_description(c.oid, "
      "'pg_class'), ''), COALESCE(am.amname, ''), COALESCE((SELECT co.collname FROM pg_database d "
      "JOIN pg_collation co ON co.collname = d.datcollate WHERE d.datname = current_database() "
      "LIMIT 1), '') FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace LEFT JOIN pg_am "
      "am ON am.oid = c.relam WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND {} ORDER BY "
      "n.nspname, c.relname");
}
std::string postgres_routines_sql() {
  // The test on prokind leaves out aggregates and window functions. The NOT EXISTS drops routines
  // that belong to an extension, which pg_depend marks with 'e'.
  return with_filter(
      "SELECT n.nspname, p.proname, p.prokind, COALESCE(pg_get_function_result(p.oid), '') FROM "
      "pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE p.prokind IN ('f', 'p') AND "
      "{} "
      "AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.objid = p.oid AND d.deptype = 'e') ORDER "
      "BY n.nspname, p.proname");
}
std::string postgres_triggers_sql() {
  // Internal triggers, such as those that enforce foreign keys, are left out. tgtype is a bit
  // mask, decoded by postgres_trigger_timing and postgres_trigger_events.
  return with_filter(
      "SELECT n.nspname, t.tgname, c.relname, t.tgtype FROM pg_trigger t JOIN pg_class c ON c.oid "
      "= "
      "t.tgrelid JOIN pg_namespace n ON n.oid = c.relnamespace WHERE NOT t.tgisinternal AND {} "
      "ORDER BY n.nspname, t.tgname");
}
std::string postgres_schemas_sql() {
  // false sorts before true, so the comparison with 'public' puts that schema first and the rest
  // follow by name.
  return with_filter(
      "SELECT n.nspname FROM pg_namespace n WHERE {} ORDER BY n.nspname <> 'public', n.nspname");
}

SchemaObjects mysql_schema_objects(std::string database, const TextRows& tables,
                                   const TextRows& routines, const TextRows& triggers,
                                   const TextRows& events) {
  // The schema fields and the schemas list stay empty, as MySQL has no schema level inside a
  // database.
  SchemaObjects out;
  out.database = std::move(database);
  for (const auto& r : tables.rows) {
    TableInfo t;
    t.name = text_at(r, 0);
    // The search finds both "VIEW" and "SYSTEM VIEW". ObjectKind has no sequence, so one is listed
    // as a table here, although the column catalog records it as a sequence.
    t.kind = text_at(r, 1).find("VIEW") != std::string::npos ? ObjectKind::View : ObjectKind::Table;
    t.engine = text_at(r, 2);
    t.rows = u64_at(r, 3);
    t.data_length = u64_at(r, 4);
    t.index_length = u64_at(r, 5);
    t.auto_increment = u64_at(r, 6);
    t.collation = text_at(r, 7);
    t.comment = text_at(r, 8);
    t.created = text_at(r, 9);
    t.updated = text_at(r, 10);
    out.tables.push_back(std::move(t));
  }
  for (const auto& r : routines.rows) {
    RoutineInfo ri;
    ri.name = text_at(r, 0);
    ri.kind = is(r, 1, "FUNCTION") ? ObjectKind::Function : ObjectKind::Procedure;
    ri.returns = text_at(r, 2);
    out.routines.push_back(std::move(ri));
  }
  for (const auto& r : triggers.rows) {
    TriggerInfo t;
    t.name = text_at(r, 0);
    t.table = text_at(r, 1);
    t.timing = text_at(r, 2);
    t.event = text_at(r, 3);
    out.triggers.push_back(std::move(t));
  }
  for (const auto& r : events.rows) out.events.push_back(EventInfo{text_at(r, 0), text_at(r, 1)});
  return out;
}

SchemaObjects mssql_schema_objects(std::string database, std::span<const TextRows> results) {
  static const TextRows kNone;
  // A set beyond those returned reads as empty. kNone is static because the function hands out a
  // reference, which must still be valid after the return.
  auto set = [&](size_t i) -> const TextRows& { return i < results.size() ? results[i] : kNone; };
  SchemaObjects out;
  out.database = std::move(database);
  for (const auto& r : set(0).rows) {
    TableInfo t;
    // The schema is set first because the label on the next line is built from it.
    t.schema = text_at(r, 0);
    t.name = sql::table_label(Driver::SqlServer, t.schema, text_at(r, 1));
    t.kind = trim_unicode(text_at(r, 2)) == "V" ? ObjectKind::View : ObjectKind::Table;
    t.rows = u64_at(r, 3);
    t.data_length = u64_at(r, 4);
    t.index_length = u64_at(r, 5);
    t.auto_increment = u64_at(r, 6);
    t.created = text_at(r, 7);
    t.updated = text_at(r, 8);
    t.comment = text_at(r, 9);
    t.collation = text_at(r, 10);
    out.tables.push_back(std::move(t));
  }
  for (const auto& r : set(1).rows) {
    RoutineInfo ri;
    ri.schema = text_at(r, 0);
    ri.name = sql::table_label(Driver::SqlServer, ri.schema, text_at(r, 1));
    const std::string type(trim_unicode(text_at(r, 2)));
    // Only P and PC become procedures; every other code, an empty one included, becomes a
    // function.
    if (type.size() == 1) {
      ri.kind = type == "P" ? ObjectKind::Procedure : ObjectKind::Function;
    } else if (type.size() == 2) {
      ri.kind = type == "PC" ? ObjectKind::Procedure : ObjectKind::Function;
    } else {
      ri.kind = ObjectKind::Function;
    }
    // The catalog query gives no return type, so just the shape is told: scalar or table.
    // Procedures match neither test and keep an empty text.
    if (type == "FN" || type == "FS") {
      ri.returns = "scalar";
    } else if (type == "IF" || type == "TF" || type == "FT") {
      ri.returns = "table";
    }
    out.routines.push_back(std::move(ri));
  }
  for (const auto& r : set(2).rows) {
    TriggerInfo t;
    t.schema = text_at(r, 0);
    t.name = sql::table_label(Driver::SqlServer, t.schema, text_at(r, 1));
    t.table = sql::table_label(Driver::SqlServer, text_at(r, 2), text_at(r, 3));
    t.timing = text_at(r, 4);
    // Spaces the list as postgres_trigger_events does: "INSERT,UPDATE" becomes "INSERT, UPDATE".
    t.event = replace_all(text_at(r, 5), ",", ", ");
    out.triggers.push_back(std::move(t));
  }
  for (const auto& r : set(3).rows) out.schemas.push_back(text_at(r, 0));
  // Keeps the rule that the first entry is the default schema, even when the fourth set is absent
  // or empty.
  if (out.schemas.empty()) out.schemas.push_back("dbo");
  return out;
}

std::string postgres_trigger_timing(uint64_t type) {
  // AFTER has no bit of its own and is what remains when neither of the two is set. A type of 7
  // (0x01 + 0x02 + 0x04) has 0x02 and gives BEFORE; 29 (0x01 + 0x04 + 0x08 + 0x10) has neither and
  // gives AFTER.
  if (type & 0x02) return "BEFORE";
  if (type & 0x40) return "INSTEAD OF";
  return "AFTER";
}

std::string postgres_trigger_events(uint64_t type) {
  std::string out;
  // Puts the separator before each name but the first, so the text never begins or ends with a
  // comma.
  auto add = [&](const char* e) {
    if (!out.empty()) out += ", ";
    out += e;
  };
  // One trigger may fire on several events, so each bit is tested on its own, and the order of the
  // tests is the order in the text: 29 gives "INSERT, DELETE, UPDATE". Without any of these bits
  // the text is empty.
  if (type & 0x04) add("INSERT");
  if (type & 0x08) add("DELETE");
  if (type & 0x10) add("UPDATE");
  if (type & 0x20) add("TRUNCATE");
  return out;
}

SchemaObjects postgres_schema_objects(std::string database, const TextRows& tables,
                                      const TextRows& routines, const TextRows& triggers,
                                      const TextRows& schemas) {
  SchemaObjects out;
  out.database = std::move(database);
  for (const auto& r : tables.rows) {
    TableInfo t;
    t.schema = text_at(r, 0);
    t.name = sql::table_label(Driver::Postgres, t.schema, text_at(r, 1));
    t.rows = u64_at(r, 3);
    t.data_length = u64_at(r, 4);
    t.index_length = u64_at(r, 5);
    t.comment = text_at(r, 6);
    t.collation = text_at(r, 8);
    const std::string kind = text_at(r, 2);
    const std::string am = text_at(r, 7);
    t.kind = ObjectKind::Table;
    // The access method, such as heap, is the engine unless the kind below replaces it. A plain
    // view has none and keeps an empty engine.
    t.engine = am;
    if (kind.size() == 1) {
      // Materialized views are listed as views too; the engine text "materialized" is what sets
      // them apart from plain ones.
      if (kind == "v" || kind == "m") t.kind = ObjectKind::View;
      if (kind == "f") {
        t.engine = "foreign";
      } else if (kind == "m") {
        t.engine = "materialized";
      } else if (kind == "p") {
        t.engine = "partitioned";
      }
    }
    out.tables.push_back(std::move(t));
  }
  for (const auto& r : routines.rows) {
    RoutineInfo ri;
    ri.schema = text_at(r, 0);
    ri.name = sql::table_label(Driver::Postgres, ri.schema, text_at(r, 1));
    ri.kind = is(r, 2, "p") ? ObjectKind::Procedure : ObjectKind::Function;
    ri.returns = text_at(r, 3);
    out.routines.push_back(std::move(ri));
  }
  for (size_t i = 0; i < triggers.rows.size(); ++i) {
    const auto& r = triggers.rows[i];
    TriggerInfo t;
    t.schema = text_at(r, 0);
    t.name = sql::table_label(Driver::Postgres, t.schema, text_at(r, 1));
    // A PostgreSQL trigger has no schema of its own. The query selects the schema of its table, so
    // the same value labels both.
    t.table = sql::table_label(Driver::Postgres, t.schema, text_at(r, 2));
    const uint64_t type = text_rows_cell_u64(triggers, i, 3);
    t.timing = postgres_trigger_timing(type);
    t.event = postgres_trigger_events(type);
    out.triggers.push_back(std::move(t));
  }
  for (const auto& r : schemas.rows) out.schemas.push_back(text_at(r, 0));
  // As for SQL Server, the list is never empty and its first entry can be taken as the default
  // schema.
  if (out.schemas.empty()) out.schemas.push_back("public");
  return out;
}

// ---------------------------------------------------------------------------
// Indexes.

std::string mysql_indexes_sql(std::string_view server_version) {
  // Not every server has the columns for key expressions and visibility. The query puts constants
  // in their place, so the result has the same nine cells for each version and mysql_indexes can
  // read them by position.
  const ddl::ServerFlavor f = ddl::parse_server_flavor(server_version);
  std::string expression = "''";
  std::string visible = "'YES'";
  if (f.kind == ddl::FlavorKind::MariaDb) {
    // MariaDB's IGNORED, there from 10.6 on, says the opposite of visible, so the answer is turned
    // round.
    if (ddl::version_at_least(f, 10, 6, 0))
      visible = "CASE WHEN IGNORED = 'YES' THEN 'NO' ELSE 'YES' END";
  } else if (ddl::version_at_least(f, 8, 0, 13)) {
    // Naming a column the server doesn't have would make the whole query fail, so the newest
    // version is tested first. 8.0.13 gets both columns, 8.0.12 falls to the next branch and gets
    // only IS_VISIBLE, and 5.7 keeps both constants.
    expression = "COALESCE(EXPRESSION,'')";
    visible = "IS_VISIBLE";
  } else if (ddl::version_at_least(f, 8, 0, 0)) {
    visible = "IS_VISIBLE";
  }
  // The comparison with 'PRIMARY' is 1 for the primary key, so DESC puts it first. SEQ_IN_INDEX
  // then orders the parts, which group_indexes takes as they come.
  return "SELECT INDEX_NAME, NON_UNIQUE, COLUMN_NAME, INDEX_TYPE, COALESCE(SUB_PART,0), "
         "COALESCE(CARDINALITY,0), " +
         expression + ", " + visible +
         ", COALESCE(INDEX_COMMENT,'') FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = ? "
         "AND TABLE_NAME = ? ORDER BY INDEX_NAME = 'PRIMARY' DESC, INDEX_NAME, SEQ_IN_INDEX";
}

std::string mssql_two_part_name(std::string_view name) {
  // Splits the label into schema and name first, so that each part is quoted for itself and not
  // the label as one name.
  return sql::quote_table(Driver::SqlServer, sql::table_ref_of_label(Driver::SqlServer, "", name));
}

std::string mssql_two_part_name(const TableRef& table) {
  // The database is left out, so the name is looked up in the database the query runs in.
  return sql::quote_table(Driver::SqlServer, TableRef{{}, table.schema, table.name});
}

std::string mssql_indexes_sql(const TableRef& table) {
  // The heap, type 0, is no index and is left out, as are included columns, which aren't part of
  // the key. The name is quoted twice: as an identifier, then as the literal that OBJECT_ID
  // parses. The last cell sums the rows over all partitions of the index and is shown as its
  // cardinality.
  return "SELECT i.name, i.is_unique, i.is_primary_key, c.name, i.type_desc, ic.is_descending_key, "
         "i.is_disabled, COALESCE(i.filter_definition, ''), COALESCE((SELECT SUM(p.rows) FROM "
         "sys.partitions p WHERE p.object_id = i.object_id AND p.index_id = i.index_id), 0) FROM "
         "sys.indexes i JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = "
         "i.index_id JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = "
         "ic.column_id "
         "WHERE i.object_id = OBJECT_ID(" +
         sql::sql_literal(Driver::SqlServer, mssql_two_part_name(table)) +
         ") AND i.type > 0 AND ic.is_included_column = 0 ORDER BY i.is_primary_key DESC, i.name, "
         "ic.key_ordinal";
}

// The table name is quoted as an identifier and then as a literal, because to_regclass parses the
// quoting itself; for an unknown table it gives NULL, so the result is an empty list, not an
// error. An expression has attnum 0 and joins no column, so its text comes from pg_get_indexdef.
// The limit on k.ord drops the INCLUDE columns. For the share: an n_distinct of -0.5 with 1000
// rows gives 500 distinct keys.
std::string postgres_indexes_sql(const TableRef& table) {
  // The distinct keys, where PostgreSQL has a figure: a unique index has as
  // many as entries once it has been analysed (reltuples is -1 before); a
  // one-column key over the whole table has its column's statistics (a
  // negative n_distinct is a share of the table's rows). Other keys have
  // none: NULL.
  return "SELECT i.relname, ix.indisunique, ix.indisprimary, COALESCE(a.attname, "
         "pg_get_indexdef(ix.indexrelid, k.ord::int, true)), am.amname, CASE WHEN ix.indisunique "
         "AND i.reltuples >= 0 THEN i.reltuples::bigint WHEN ix.indnkeyatts = 1 AND ix.indpred IS "
         "NULL THEN (SELECT CASE "
         "WHEN s.n_distinct >= 0 THEN s.n_distinct WHEN t.reltuples >= 0 THEN -s.n_distinct * "
         "t.reltuples END::bigint FROM pg_stats s WHERE s.schemaname = tn.nspname AND s.tablename "
         "= t.relname "
         "AND s.attname = a.attname ORDER BY s.inherited LIMIT 1) END, ix.indisvalid, "
         "COALESCE(pg_get_expr(ix.indpred, ix.indrelid), ''), obj_description(ix.indexrelid, "
         "'pg_class') FROM pg_index ix JOIN pg_class i ON i.oid = ix.indexrelid JOIN pg_class t ON "
         "t.oid = ix.indrelid JOIN pg_namespace tn ON tn.oid = t.relnamespace JOIN pg_am am ON "
         "am.oid = i.relam CROSS JOIN LATERAL unnest(ix.indkey) WITH ORDINALITY AS k(attnum, ord) "
         "LEFT JOIN pg_attribute a ON a.attrelid = ix.indrelid AND a.attnum = k.attnum AND "
         "k.attnum > 0 WHERE ix.indrelid = to_regclass(" +
         pg_literal(sql::quote_table(Driver::Postgres, table)) +
         ") AND k.ord <= ix.indnkeyatts ORDER BY ix.indisprimary DESC, i.relname, k.ord";
}

std::vector<IndexInfo> mysql_indexes(const TextRows& rows) {
  return group_indexes(rows, [](const auto& r, IndexInfo& i, std::string& column) {
    const std::string name = text_at(r, 2);
    const uint64_t prefix = u64_at(r, 4);
    if (!name.empty()) {
      // A prefix of 0 means that the whole column is indexed. A column title with a SUB_PART of 10
      // becomes "title(10)".
      column = prefix == 0 ? name : name + "(" + std::to_string(prefix) + ")";
    } else {
      // A key part without a column name is an expression; the parentheses keep it from looking
      // like a column.
      column = "(" + text_at(r, 6) + ")";
    }
    // u64_at reads NULL as 0, which alone would make an index with an unknown flag look unique, so
    // the cell must also hold a value.
    i.unique = u64_at(r, 1) == 0 && opt_at(r, 1).has_value();
    i.index_type = text_at(r, 3);
    i.cardinality = u64_at(r, 5);
    i.visible = !is(r, 7, "NO");
    i.comment = text_at(r, 8);
    // MySQL always names the primary key PRIMARY, so the name is enough to tell it.
    i.primary = is(r, 0, "PRIMARY");
  });
}

std::vector<IndexInfo> mssql_indexes(const TextRows& rows) {
  return group_indexes(rows, [](const auto& r, IndexInfo& i, std::string& column) {
    column = text_at(r, 3);
    i.unique = is(r, 1, "1");
    i.primary = is(r, 2, "1");
    i.index_type = text_at(r, 4);
    // The cell holds is_disabled, so a disabled index is shown as not visible.
    i.visible = !is(r, 6, "1");
    i.comment = text_at(r, 7);
    i.where = text_at(r, 7);
    i.cardinality = u64_at(r, 8);
  });
}

std::vector<IndexInfo> postgres_indexes(const TextRows& rows) {
  return group_indexes(rows, [](const auto& r, IndexInfo& i, std::string& column) {
    column = text_at(r, 3);
    i.unique = is(r, 1, "t");
    i.primary = is(r, 2, "t");
    i.index_type = ascii_upper(text_at(r, 4));
    // NULL and a true 0 both give a cardinality of 0; the flag lets a reader tell "no figure" from
    // "none".
    i.has_cardinality = opt_at(r, 5).has_value();
    i.cardinality = u64_at(r, 5);
    // The cell is indisvalid, which is false for example after a concurrent build that failed;
    // such an index is shown as not visible.
    i.visible = is(r, 6, "t");
    i.where = text_at(r, 7);
    i.has_comment = opt_at(r, 8).has_value();
    i.comment = text_at(r, 8);
  });
}

// Picks the primary key, else the first unique index whose columns all exist and refuse NULL. With
// a unique index on a nullable email and a later one on a code that is not null, the result is
// {code}. An empty list means that no key was found, so callers have to check for it.
std::vector<std::string> row_key_columns(const std::vector<IndexInfo>& indexes,
                                         const std::vector<ColumnInfo>* columns) {
  for (const auto& i : indexes) {
    if (i.primary) return i.columns;
  }
  // Without the columns nobody can say which of them take NULL, so no unique index can be chosen.
  if (columns == nullptr) return {};
  for (const auto& i : indexes) {
    if (!i.unique) continue;
    bool all = true;
    for (const auto& name : i.columns) {
      // Nullable columns are refused because a unique index can admit several rows with NULL.
      // Parts such as "title(10)" or an expression in parentheses match no column name, so an
      // index that has one is passed over as well.
      auto it = std::find_if(columns->begin(), columns->end(),
                             [&](const ColumnInfo& c) { return c.name == name && !c.nullable; });
      if (it == columns->end()) {
        all = false;
        break;
      }
    }
    if (all) return i.columns;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Definitions and kills.

std::string mysql_definition_sql(std::string_view database, std::string_view name,
                                 ObjectKind kind) {
  // The keyword decides the shape of the answer, so mysql_definition_column has to be asked with
  // the same kind to find the text in it.
  return "SHOW CREATE " + std::string(object_kind_keyword(kind)) + " " +
         sql::quote_mysql_qualified(database, name);
}

std::string_view mysql_definition_column(ObjectKind kind) {
  // SHOW CREATE returns further columns that differ from kind to kind, so the text is found by its
  // column name. Triggers are the exception to the "Create ..." pattern.
  switch (kind) {
    case ObjectKind::Table:
      return "Create Table";
    case ObjectKind::View:
      return "Create View";
    case ObjectKind::Procedure:
      return "Create Procedure";
    case ObjectKind::Function:
      return "Create Function";
    case ObjectKind::Trigger:
      return "SQL Original Statement";
    case ObjectKind::Event:
      return "Create Event";
  }
  return "Create Table";
}

std::string mssql_definition_sql(const TableRef& name) {
  // One row with one cell comes back in each case; it is NULL when there is no such object or its
  // text is encrypted.
  return "SELECT OBJECT_DEFINITION(OBJECT_ID(" +
         sql::sql_literal(Driver::SqlServer, mssql_two_part_name(name)) + "))";
}

std::string postgres_definition_sql(const TableRef& name, ObjectKind kind) {
  // An empty schema means the dialect's default one. The view branch doesn't use this value, as
  // quote_table works from the whole name.
  const std::string schema =
      pg_literal(name.schema.empty() ? sql::default_schema(Driver::Postgres) : name.schema);
  const std::string bare = pg_literal(name.name);
  switch (kind) {
    case ObjectKind::View:
      // pg_get_viewdef returns only the SELECT behind the view. relkind comes along so that a
      // reader can tell a materialized view from a plain one.
      return "SELECT c.relkind, pg_get_viewdef(c.oid, true) FROM pg_class c WHERE c.oid = "
             "to_regclass(" +
             pg_literal(sql::quote_table(Driver::Postgres, name)) + ")";
    case ObjectKind::Procedure:
    case ObjectKind::Function:
      // Overloaded functions share a name, so there may be several definitions; they are joined
      // into one text, parted by a semicolon and an empty line. With no match the aggregate still
      // returns one row, holding NULL.
      return "SELECT string_agg(pg_get_functiondef(p.oid), E';\\n\\n') FROM pg_proc p JOIN "
             "pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = " +
             schema + " AND p.proname = " + bare;
    case ObjectKind::Trigger:
      // A trigger name is unique only within its table, so several tables of the schema may have
      // one of this name; their definitions are joined too.
      return "SELECT string_agg(pg_get_triggerdef(t.oid, true), E';\\n') FROM pg_trigger t JOIN "
             "pg_class c ON c.oid = t.tgrelid JOIN pg_namespace n ON n.oid = c.relnamespace WHERE "
             "n.nspname = " +
             schema + " AND t.tgname = " + bare;
    case ObjectKind::Table:
    case ObjectKind::Event:
      break;
  }
  // Tables and events have no such query here. The empty text is the sign for that, so a caller
  // must test for it before sending anything.
  return {};
}

// whole ends the connection, otherwise just its running query is stopped. For id 42 MySQL gets
// "KILL 42" or "KILL QUERY 42", and PostgreSQL a call of pg_terminate_backend(42) or
// pg_cancel_backend(42).
std::optional<std::string> kill_statement(Driver dialect, uint32_t id, bool whole) {
  const std::string n = std::to_string(id);
  switch (dialect) {
    case Driver::MySQL:
      return (whole ? "KILL " : "KILL QUERY ") + n;
    case Driver::SqlServer:
      // KILL in SQL Server always ends the whole session, so stopping only the query has no
      // statement, and the caller gets none instead of one that does more than was asked.
      if (!whole) return std::nullopt;
      return "KILL " + n;
    case Driver::Postgres:
      return std::string("SELECT ") + (whole ? "pg_terminate_backend" : "pg_cancel_backend") + "(" +
             n + ")";
  }
  return std::nullopt;
}

}  // namespace catalog

}  // namespace quarn::core::session
