// Copies of a grid's selection in the export formats, through the export
// writers, and the copy of one column's values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/export/writer.h"
#include "core/records/export_prefs.h"

namespace quarn::view_api {
struct ExportSource;
}

namespace quarn::grid {

class DataGrid;

// Selected outcome rows in display order (inserted rows left out) and the
// selected columns, ascending.
struct RowsAndColumns {
  std::vector<uint32_t> rows;
  std::vector<size_t> columns;
};
RowsAndColumns selected_rows_and_columns(const DataGrid& grid);

// (database, table): the source table, else the first column's schema and
// the origin table.
std::pair<std::string, std::string> current_source_table(const DataGrid& grid);

// "1023 B", "1.0 KB", "100 KB", "1.0 MB".
std::string copy_size_text(uint64_t bytes);
// "Copied 1,234 rows as CSV · 56.7 KB", "Copied 1 UPDATE statement · 212 B ·
// options: Copy as SQL…".
std::string copy_toast_text(uint64_t count, core::ExportFormat format, uint64_t bytes);

bool is_sql_format(core::ExportFormat format);

// The writer's request for a copy of `sel` in `format` with these SQL options.
// The rows are moved into the request, not copied: a select-all of a large
// result lists every row.
core::export_::ExportRequest copy_request(const DataGrid& grid, core::ExportFormat format,
                                          RowsAndColumns sel, const core::SqlOptions& sql);

// Whether the writer's text for `request` is UTF-8 by the way it is made, so
// that it needs no check once written: CSV and TSV, whose cells the writer
// repairs or spells in hex itself, with column names, NULL text, delimiter
// and quote that are UTF-8 (or valid characters).
bool copy_text_is_utf8(const core::Outcome& outcome, const core::export_::ExportRequest& request);

// Selections of at least this many cells are written off the UI thread.
inline constexpr uint64_t kBackgroundCopyCells = 200'000;

// Copies the selection in `format`. Small copies are written at once; large
// ones on a worker, with a toast that cancels the copy when clicked. A
// failed write, or a text that isn't UTF-8, leaves the clipboard alone and
// says "Couldn't copy: " and why.
void copy_selection_as(DataGrid& grid, core::ExportFormat format);

// The cursor column's values, one line each (NULL as "NULL"): the selected
// rows, or every display row when fewer than two are selected.
std::pair<std::string, uint64_t> column_values_text(const DataGrid& grid);
void copy_column_values(DataGrid& grid);

}  // namespace quarn::grid

namespace quarn::grid {

// What the export dialog is opened with; scope "Selected" only when asked
// for and rows are selected.
view_api::ExportSource export_source(const DataGrid& grid, bool sql_mode, bool prefer_selection);
// Emits OpenExportDialog with the source of the dialog the owner opens (860
// px wide in SQL mode, else 980).
void open_export_dialog(DataGrid& grid, bool sql_mode, bool prefer_selection);

}  // namespace quarn::grid
