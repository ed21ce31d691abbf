// The cell menu's value entries (filters, links, value views) and the count
// query of a column, as requests for the grid's owner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/records/connection.h"
#include "core/result.h"
#include "src/grid/data_grid.h"

namespace quarn::grid {

// What the cell menu reads of the grid once per opening.
struct CellContext {
  bool has_cursor = false;
  uint64_t row = 0;
  size_t col = 0;
  std::optional<core::ResultColumn> column;
  std::optional<std::string> value;  // none: NULL or no cell
  ColumnEditor editor;
  std::optional<ColumnLink> link;
  uint64_t selected_rows = 0;
  bool on_inserted_row = false;
  GridMode mode = GridMode::Query;
  bool editable = false;
  std::optional<std::string> read_only_reason;
};
CellContext cell_context(const DataGrid& grid);

// The text itself below 25 characters, else its first 24 and "…".
std::string menu_value_label(const std::string& text);

// One value entry of the cell menu and what choosing it does.
struct QuickEntry {
  enum class Action : uint8_t { Event, ValueEditor, OpenLink };
  std::string label;
  Action action = Action::Event;
  GridEvent event;  // Action::Event
  std::string url;  // Action::OpenLink
};
std::vector<QuickEntry> quick_entries(const CellContext& c);

// The address a value opens: trimmed, "http://" or "https://", no white space.
std::optional<std::string> link_address(const std::string& value);

// The count query of a column of `table` (database, table) for `dialect`.
std::string count_by_sql(core::Driver dialect, const core::ResultColumn& column,
                         const std::pair<std::string, std::string>& table);
// Emits OpenQuery with the count query of the grid's column `c`.
void count_by_column(DataGrid& grid, size_t c);

}  // namespace quarn::grid
