// The SQL Server catalog views of one table read into its editable
// definition.
#include <charconv>

#include "core/ddl/mssql_ddl.h"
#include "core/ddl/util.h"
#include "core/driver/mssql_types.h"
#include "core/session/ddl_read.h"
#include "core/session/internal.h"
#include "core/sql/quote.h"
#include "core/sql/statements.h"
#include "core/text.h"

namespace quarn::core::session {

namespace {

// A NULL cell and an index past the end of the row both read as an empty string, so a caller that
// must tell NULL from '' can't use this.
std::string cell(const CatalogRow& row, size_t i) {
  return i < row.size() && row[i] ? *row[i] : std::string();
}
// Only the exact text "1" counts as set; "0", NULL and a missing cell are all false.
bool flag(const CatalogRow& row, size_t i) { return cell(row, i) == "1"; }

// The whole text has to be a number that fits: "+12" gives 12 and "-1" gives -1, while "12x", an
// empty cell or an overflowing value gives 0.
int64_t signed_cell(const std::string& text) {
  std::string_view t = text;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return 0;
  return n;
}

// A precision or scale: read as a number, clamped, 0 when it isn't one.
int64_t small_cell(const std::string& text) {
  const uint64_t n = u64_from_trimmed_cell_text(text);
  return n > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int64_t>(n);
}

}  // namespace

// The name is bracket-quoted first and the result becomes the string literal. The order matters
// because OBJECT_ID parses its string argument as a possibly multi-part name, so the brackets must
// be inside the literal.
std::string mssql_table_object_literal(std::string_view table) {
  return ddl::mssql_n_literal(ddl::mssql_quote_qualified(table));
}

// The outer parentheses have to go first, as the later tests look at the bare text: ((0)) becomes
// the literal 0, (N'it''s') the literal it's, and (getdate()) matches no test and stays an
// expression.
ddl::ColumnDefault mssql_parse_column_default(std::string_view text) {
  const std::string s = driver::strip_default_parens(text);
  if (s.size() == 4 && ascii_eq_ignore_case(s, "null")) return ddl::ColumnDefault::null();
  if (auto inner = ddl::unquote_sql_literal(s)) return ddl::ColumnDefault::literal(*inner);
  if (ddl::is_numeric_literal(s)) return ddl::ColumnDefault::literal(s);
  return ddl::ColumnDefault::expression(s);
}

namespace detail {

Expected<std::optional<ddl::TableDef>, DbError> mssql_read_table_db(const SessionCore& core,
                                                                    std::string_view database,
                                                                    std::string_view table) {
  // The server resolves this inside each query. For an unknown name OBJECT_ID yields NULL, which
  // equals no object_id, so the queries return no rows instead of an error.
  const std::string obj = "OBJECT_ID(" + mssql_table_object_literal(table) + ")";
  // Both orders here are relied on below: results[0] to results[3] are columns, indexes, foreign
  // keys and the table comment, and cells are read by their position in the select list. A new
  // select item belongs at the end, or the cell numbers must change with it. Index types 1 and 2
  // are the clustered and nonclustered rowstore indexes; heaps, XML and columnstore indexes are
  // left out.
  const std::string queries[] = {
      "SELECT c.name, TYPE_NAME(c.user_type_id), c.max_length, c.precision, c.scale, "
      "c.is_nullable, c.is_identity, COALESCE(OBJECT_DEFINITION(c.default_object_id), ''), "
      "COALESCE(c.collation_name, ''), COALESCE(cc.definition, ''), COALESCE(cc.is_persisted, 0), "
      "COALESCE(CAST(ep.value AS nvarchar(4000)), ''), CAST(DATABASEPROPERTYEX(DB_NAME(), "
      "'Collation') AS nvarchar(128)) FROM sys.columns c LEFT JOIN sys.computed_columns cc ON "
      "cc.object_id = c.object_id AND cc.column_id = c.column_id LEFT JOIN "
      "sys.extended_properties ep ON ep.class = 1 AND ep.major_id = c.object_id AND ep.minor_id "
      "= c.column_id AND ep.name = 'MS_Description' WHERE c.object_id = " +
          obj + " ORDER BY c.column_id",
      "SELECT i.name, i.is_primary_key, i.is_unique, c.name, ic.is_descending_key, "
      "i.is_disabled, i.type_desc, COALESCE(i.filter_definition, N''), ic.is_included_column "
      "FROM sys.indexes i JOIN sys.index_columns ic ON ic.object_id = "
      "i.object_id AND ic.index_id = i.index_id JOIN sys.columns c ON c.object_id = "
      "ic.object_id AND c.column_id = ic.column_id WHERE i.object_id = " +
          obj +
          " AND i.type IN (1, 2) ORDER BY i.index_id, ic.is_included_column, ic.key_ordinal, "
          "ic.index_column_id",
      "SELECT fk.name, pc.name, rs.name, rt.name, rc.name, fk.update_referential_action_desc, "
      "fk.delete_referential_action_desc FROM sys.foreign_keys fk JOIN sys.foreign_key_columns "
      "fkc ON fkc.constraint_object_id = fk.object_id JOIN sys.columns pc ON pc.object_id = "
      "fkc.parent_object_id AND pc.column_id = fkc.parent_column_id JOIN sys.objects rt ON "
      "rt.object_id = fk.referenced_object_id JOIN sys.schemas rs ON rs.schema_id = rt.schema_id "
      "JOIN sys.columns rc ON rc.object_id = fkc.referenced_object_id AND rc.column_id = "
      "fkc.referenced_column_id WHERE fk.parent_object_id = " +
          obj + " ORDER BY fk.name, fkc.constraint_column_id",
      "SELECT COALESCE(CAST(ep.value AS nvarchar(4000)), '') FROM sys.extended_properties ep "
      "WHERE ep.class = 1 AND ep.major_id = " +
          obj + " AND ep.minor_id = 0 AND ep.name = 'MS_Description'",
  };
  std::vector<TextRows> results;
  for (const std::string& q : queries) {
    auto rows = session_conn_for_database(core, database, q);
    // One failed query abandons the whole load, so a partly read definition is never returned.
    if (!rows) return Failure{rows.error()};
    // Only the column query can show that the table is absent, and results is empty only during
    // that first pass. Later queries may well return nothing, for a table without indexes, foreign
    // keys or comment.
    if (results.empty() && rows->rows.empty()) return std::optional<ddl::TableDef>();
    results.push_back(std::move(*rows));
  }

  ddl::TableDef def;
  // The schema field holds the database name here; a schema qualifier, if the caller gave one,
  // stays part of the table name.
  def.schema = std::string(database);
  def.name = std::string(table);
  def.loaded_name = def.name;
  for (const CatalogRow& r : results[0].rows) {
    ddl::ColumnDef c;
    // sys.columns reports -1 as the length of the (max) types, so this cell needs the signed
    // reader; the unsigned one serves precision and scale.
    const int64_t max_length = signed_cell(cell(r, 2));
    const int64_t precision = small_cell(cell(r, 3));
    const int64_t scale = small_cell(cell(r, 4));
    c.type =
        ddl::mssql_parse_type(driver::mssql_type_text(cell(r, 1), max_length, precision, scale));
    c.id = ddl::next_object_id();
    c.name = cell(r, 0);
    c.loaded_name = c.name;
    c.nullable = flag(r, 5);
    c.auto_increment = flag(r, 6);
    // The query turns a missing default into '', so empty means that there is none. A default of
    // the empty string is stored as ('') and still gets through.
    if (const std::string d = cell(r, 7); !d.empty()) c.default_ = mssql_parse_column_default(d);
    // Cell 12 is the database's collation, repeated on every row. A column keeps its own only when
    // it differs; a non-text column has '' in cell 8, so its collation is set to empty.
    if (cell(r, 8) != cell(r, 12)) c.collation = cell(r, 8);
    if (const std::string g = cell(r, 9); !g.empty()) {
      c.generated = ddl::GeneratedColumn{driver::strip_default_parens(g), flag(r, 10)};
    }
    c.comment = cell(r, 11);
    def.columns.push_back(std::move(c));
  }
  // There is one row per index column: an index on (a, b) that includes c gives three rows. The
  // first creates the index, and the other two only add their parts to it.
  for (const CatalogRow& r : results[1].rows) {
    ddl::IndexPart part;
    part.column = cell(r, 3);
    part.descending = flag(r, 4);
    const std::string name = cell(r, 0);
    // Included columns come after the key ones; they are kept so that the
    // index made again still covers them.
    const bool included = flag(r, 8);
    if (ddl::IndexDef* found = read_index_named(def, name)) {
      add_index_part(*found, std::move(part), included);
      continue;
    }
    ddl::IndexDef index;
    // A primary key's index is flagged unique as well, so the primary test has to come first.
    index.kind = flag(r, 1)   ? ddl::IndexKind::Primary
                 : flag(r, 2) ? ddl::IndexKind::Unique
                              : ddl::IndexKind::Index;
    index.id = ddl::next_object_id();
    index.name = name;
    index.loaded_name = name;
    // A disabled index is represented as one that isn't visible.
    index.visible = !flag(r, 5);
    index.where = cell(r, 7);
    add_index_part(index, std::move(part), included);
    def.indexes.push_back(std::move(index));
  }
  // The callback fills in only the referenced table and the actions, from cells 2, 3, 5 and 6. The
  // MySQL foreign-key rows use these same positions for the referenced side and the actions, so
  // the select list can't be reordered on its own.
  fold_foreign_key_rows(def, results[2].rows, [](ddl::ForeignKeyDef& fk, const CatalogRow& r) {
    fk.ref_table = sql::table_label(Driver::SqlServer, cell(r, 2), cell(r, 3));
    // The catalog spells actions with an underscore, as in SET_NULL, so they pass through
    // fk_action_text instead of being stored as they come.
    fk.on_update = ddl::fk_action_text(cell(r, 5));
    fk.on_delete = ddl::fk_action_text(cell(r, 6));
  });
  // No row means that the table has no MS_Description property, and the comment keeps its initial
  // value.
  if (!results[3].rows.empty()) def.comment = cell(results[3].rows.front(), 0);
  return std::optional<ddl::TableDef>(std::move(def));
}

}  // namespace detail

// Only the error's text survives here; a caller that needs the full DbError uses the detail
// function.
Expected<std::optional<ddl::TableDef>, std::string> mssql_read_table(const SessionCore& core,
                                                                     std::string_view database,
                                                                     std::string_view table) {
  auto read = detail::mssql_read_table_db(core, database, table);
  if (!read) return Failure{read.error().text};
  return std::move(*read);
}

}  // namespace quarn::core::session
