// The records a DataGrid works on: selection, staged edits, geometry, the
// selection summary and what lies under a point.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quarn::grid {

// An inclusive rectangle of display cells.
struct CellRange {
  uint64_t row_start = 0;
  uint64_t row_end = 0;
  size_t col_start = 0;
  size_t col_end = 0;
  bool operator==(const CellRange&) const = default;
};

struct GridSelection {
  std::vector<CellRange> ranges;
  uint64_t anchor_row = 0;
  size_t anchor_col = 0;
  uint64_t cursor_row = 0;
  size_t cursor_col = 0;
  bool has_cursor = false;
  bool operator==(const GridSelection&) const = default;
};

// `ranges` and the rectangle of anchor and cursor; empty without a cursor.
std::vector<CellRange> selection_ranges(const GridSelection& s);
// Distinct selected display rows and columns, ascending.
std::vector<uint64_t> selection_rows(const GridSelection& s);
std::vector<size_t> selection_columns(const GridSelection& s);
// The number of distinct selected rows, without listing them.
uint64_t selection_row_count(const GridSelection& s);
bool selection_contains(const GridSelection& s, uint64_t row, size_t col);

// One cell of a row the user inserted.
struct CellEdit {
  enum class Kind : uint8_t { Default, Null, Text };
  Kind kind = Kind::Default;
  std::string text;
  static CellEdit with_text(std::string t) { return {Kind::Text, std::move(t)}; }
  static CellEdit null() { return {Kind::Null, {}}; }
  bool operator==(const CellEdit&) const = default;
};

// The pending edits while the grid can be edited. `changes` never holds an
// empty inner map, nor a value equal to the loaded one.
struct EditState {
  std::vector<size_t> key_columns;
  std::vector<std::vector<CellEdit>> inserted_rows;
  std::map<uint64_t, std::map<size_t, std::optional<std::string>>> changes;
  std::set<uint64_t> deleted_rows;
  bool operator==(const EditState&) const = default;
};

// Changed rows that are not deleted, deleted rows, inserted rows.
size_t pending_count_of(const EditState& e);

// Geometry written by every paint, read by hit testing and scrolling.
struct GridLayout {
  std::vector<float> column_edges;  // content x of the boundaries; [0] = 0
  float origin_x = 0;
  float origin_y = 0;
  float width = 0;
  float height = 0;
  float row_height = 26;
  float header_height = 30;
  float gutter_width = 44;
  float char_width = 0;
};

struct SelectionStats {
  bool has_numbers = false;
  double sum = 0;
  double avg = 0;
  double min = 0;
  double max = 0;
  uint64_t numeric_count = 0;
  uint64_t rows = 0;
  uint64_t cols = 0;
  bool operator==(const SelectionStats&) const = default;
};

struct HitTarget {
  enum class Kind : uint8_t {
    Header,
    ColumnEdge,
    RowHeader,
    Cell,
    VerticalScrollbar,
    HorizontalScrollbar,
    Corner,
    Nothing,
  };
  Kind kind = Kind::Nothing;
  uint64_t row = 0;
  size_t column = 0;
  bool on_link = false;
  bool operator==(const HitTarget&) const = default;
};

enum class DragKind : uint8_t { Cells, Rows, ColumnResize, VerticalThumb, HorizontalThumb };

struct GridDrag {
  DragKind kind = DragKind::Cells;
  float grab = 0;
  float start_width = 0;
  size_t column = 0;
};

enum class SortDirection : uint8_t { Ascending, Descending, None };

}  // namespace quarn::grid
