/*
 * Answers questions about a selection and counts staged edits. The selection queries all start
 * from selection_ranges; the row list, column list and row count then sort and merge its inclusive
 * spans, so overlapping rectangles count a row or column once.
 */
#include "src/grid/grid_types.h"

#include <algorithm>
#include <utility>

namespace quarn::grid {

std::vector<CellRange> selection_ranges(const GridSelection& s) {
  if (!s.has_cursor) return {};
  std::vector<CellRange> out = s.ranges;
  out.push_back({std::min(s.anchor_row, s.cursor_row), std::max(s.anchor_row, s.cursor_row),
                 std::min(s.anchor_col, s.cursor_col), std::max(s.anchor_col, s.cursor_col)});
  return out;
}

namespace {

template <class T>
std::vector<std::pair<T, T>> merged(std::vector<std::pair<T, T>> spans) {
  // Sorted by start, a span can only touch the last one written. Ends are inclusive, so the + 1
  // also joins neighbours: {1,3}, {4,6}, {9,9} gives {1,6}, {9,9}.
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<T, T>> out;
  for (const auto& sp : spans) {
    if (!out.empty() && sp.first <= out.back().second + 1) {
      // A span may lie inside the last one: {1,9} followed by {2,3} must keep 9.
      out.back().second = std::max(out.back().second, sp.second);
    } else {
      out.push_back(sp);
    }
  }
  return out;
}

std::vector<std::pair<uint64_t, uint64_t>> row_spans(const GridSelection& s) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const auto& r : selection_ranges(s)) spans.emplace_back(r.row_start, r.row_end);
  return merged(std::move(spans));
}

}  // namespace

std::vector<uint64_t> selection_rows(const GridSelection& s) {
  std::vector<uint64_t> out;
  for (const auto& [a, b] : row_spans(s)) {
    for (uint64_t r = a; r <= b; ++r) out.push_back(r);
  }
  return out;
}

std::vector<size_t> selection_columns(const GridSelection& s) {
  std::vector<std::pair<size_t, size_t>> spans;
  for (const auto& r : selection_ranges(s)) spans.emplace_back(r.col_start, r.col_end);
  std::vector<size_t> out;
  for (const auto& [a, b] : merged(std::move(spans))) {
    for (size_t c = a; c <= b; ++c) out.push_back(c);
  }
  return out;
}

uint64_t selection_row_count(const GridSelection& s) {
  uint64_t n = 0;
  // Rows 2 to 5 and 4 to 8 arrive as one span, 2 to 8, which adds 7.
  for (const auto& [a, b] : row_spans(s)) n += b - a + 1;
  return n;
}

bool selection_contains(const GridSelection& s, uint64_t row, size_t col) {
  for (const auto& r : selection_ranges(s)) {
    if (row >= r.row_start && row <= r.row_end && col >= r.col_start && col <= r.col_end) {
      return true;
    }
  }
  return false;
}

size_t pending_count_of(const EditState& e) {
  size_t changed = 0;
  for (const auto& [row, cells] : e.changes) {
    // A row both changed and deleted counts once, as deleted; several changed cells in one row
    // also count once.
    if (!e.deleted_rows.count(row)) ++changed;
  }
  return changed + e.deleted_rows.size() + e.inserted_rows.size();
}

}  // namespace quarn::grid
