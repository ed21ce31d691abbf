// The small rules of the workspace's modal layer, inspector, palette and
// development hooks, kept free of widgets so they can be checked as tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/perf.h"
#include "core/records/connection.h"

namespace quarn::app {

// The benchmark form's row count: "," and "_" removed, an optional leading
// "+", white space around ignored; an empty text is the default 1000000.
// Any other text (letters, a sign alone, "-5", overflow) is refused: none,
// and the form says `kBenchRowsRefused` instead of running a count the
// person did not ask for.
std::optional<uint64_t> bench_rows_from_text(std::string_view text);
inline constexpr const char* kBenchRowsRefused =
    "Rows must be a whole number, such as 250,000 or 1_000_000.";

// A message split at every line feed into its lines, a carriage return
// before a line feed dropped: "a\r\nb\n" gives "a" and "b".
std::vector<std::string> message_lines(std::string_view message);

// The benchmark results: the summary line and the seven tiles (label, value).
std::string bench_summary(const core::BenchResult& r);
std::vector<std::pair<std::string, std::string>> bench_tiles(const core::BenchResult& r);

// A tab's new title: the text without white space around it; none when
// nothing is left, so the old title stays.
std::optional<std::string> renamed_title(std::string_view text);

// Which cell the inspector editor shows: row × 10000 + column.
constexpr uint64_t inspector_key(uint64_t row, uint64_t column) { return row * 10000 + column; }

// The cell the inspector writes to: the one it was filled from, on the grid
// it was filled from, and only while that grid still has the column.
struct InspectorSource {
  uint64_t grid = 0;
  uint64_t row = 0;
  size_t column = 0;
};
std::optional<std::pair<uint64_t, size_t>> inspector_apply_cell(
    const std::optional<InspectorSource>& filled, uint64_t grid, size_t grid_columns);

// A JSON text pretty-printed with a two-space indent; other text unchanged.
// With `containers_only`, only objects and arrays are rewritten.
std::string pretty_json_or_text(std::string_view text, bool containers_only);

// A rectangle of grid cells, both ends inclusive.
struct CellRect {
  uint64_t first_row = 0;
  uint64_t last_row = 0;
  uint64_t first_col = 0;
  uint64_t last_col = 0;
  bool operator==(const CellRect&) const = default;
};

struct GridSelection {
  std::vector<CellRect> ranges;
  uint64_t anchor_row = 0;
  uint64_t anchor_col = 0;
  uint64_t cursor_row = 0;
  uint64_t cursor_col = 0;
  bool active = false;
};

std::vector<CellRect> selection_ranges(const GridSelection& s);
std::vector<uint64_t> selected_rows(const GridSelection& s);
std::vector<uint64_t> selected_columns(const GridSelection& s);

// The size of a database row: "1023 B", "1.0 KB", "100 KB", "5.0 TB".
std::string database_size_text(uint64_t bytes);

// The palette's match of a label against the typed text (case ignored):
// exact 1200, prefix 1000 − min(extra, 200), word start 700 − length,
// inside 500 − length, characters in order 300 − min(gaps, 250).
std::optional<int> palette_match_score(std::string_view candidate, std::string_view typed);

// The sidebar's width while its edge is dragged: the width when the drag
// began plus the pointer's move, within 200 and 480.
constexpr float sidebar_width_after(float start_width, float start_x, float x) {
  const float w = start_width + (x - start_x);
  return w < 200 ? 200 : w > 480 ? 480 : w;
}

// Text size after a step: rounded to one decimal, within 0.6 and 2.5.
float zoom_after(float zoom, int step);

// Values of the development hooks.
std::optional<uint64_t> dev_unsigned(std::string_view text);
std::optional<int32_t> dev_signed(std::string_view text);
// Split at every ",", each piece trimmed.
std::vector<std::string> dev_list(std::string_view text);
// A dotted name: the database before the first ".", the rest the table.
struct DottedName {
  std::optional<std::string> database;
  std::string table;
};
DottedName dev_dotted(std::string_view text);

// Join kinds in the builder's order.
enum class JoinKind : uint8_t {
  Inner,
  Left,
  Right,
  FullOuter,
  LeftAnti,
  RightAnti,
  FullAnti,
  Cross
};
std::optional<JoinKind> join_kind_by_name(std::string_view name);

// The zoom of a new diagram from `QUARN_DEV_ERD_ZOOM`: a finite number
// clamped to 0.04..2.5; none for text that is not one.
std::optional<float> dev_erd_zoom(std::string_view text);

// Whether a Refresh may re-run these statements without asking: every one
// is a read by the classifier (an EXPLAIN ANALYZE of a write is a write).
bool all_statements_read(const std::vector<std::string>& statements, core::Driver driver);

}  // namespace quarn::app
