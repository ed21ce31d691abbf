/*
 * Walks a catalog's foreign keys and turns those of one table into grid rows, one per call, with
 * the caller's cursor holding the place between calls.
 */
#include "src/erd/table_fk_rows.h"

namespace quarn::erd {

namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

}  // namespace

std::optional<TableFkRow> table_fk_row_next(TableFkCursor& cursor, std::string_view table,
                                            std::string_view database) {
  if (cursor.keys == nullptr) return std::nullopt;
  while (cursor.next < cursor.keys->size()) {
    // The cursor moves on before the table test, so the next call resumes after this key whether
    // or not it matched.
    const core::session::ForeignKeyInfo& fk = (*cursor.keys)[cursor.next++];
    if (fk.table != table) continue;
    TableFkRow row;
    // Points into the catalog's vector, so the row's key is valid only while that vector stays
    // alive and unchanged; the cells are copies.
    row.key = &fk;
    row.cells[0] = fk.name;
    row.cells[1] = joined(fk.columns);
    row.cells[2] = fk.ref_schema.empty() || fk.ref_schema == database
                       ? fk.ref_table
                       : fk.ref_schema + "." + fk.ref_table;
    row.cells[3] = joined(fk.ref_columns);
    row.cells[4] = fk.on_update;
    row.cells[5] = fk.on_delete;
    return row;
  }
  return std::nullopt;
}

}  // namespace quarn::erd
