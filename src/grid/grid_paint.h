// Painting of a DataGrid from a per-frame snapshot, and the paint-time
// statistics of the development profile.
#pragma once

#include <QRectF>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "src/grid/grid_types.h"
#include "src/theme/tokens.h"

class QPainter;

namespace quarn::grid {

struct SortMark {
  size_t column = 0;
  bool ascending = true;
};

// What one paint needs; the outcome and the orders are shared, never copied.
struct GridPaintState {
  std::optional<std::pair<uint64_t, size_t>> hover_link;
  std::optional<std::pair<uint64_t, size_t>> editing_cell;
  std::vector<float> column_widths;
  GridSelection selection;
  std::vector<bool> link_columns;
  std::vector<SortMark> sort_marks;
  std::vector<bool> bool_columns;
  const EditState* edit = nullptr;  // none when nothing is staged
  QString mono_font;
  QString placeholder;
  core::OutcomePtr outcome;
  std::shared_ptr<const std::vector<uint32_t>> row_order;
  uint64_t shown_rows = 0;
  float scroll_x = 0;
  float scroll_y = 0;
  theme::Palette palette;
  float zoom = 1;
  bool focused = false;
  bool dragging = false;
};

// Rounds halves away from zero, as every size of the grid does.
float round_px(float v);
// The geometry a paint of `state` into `bounds` uses.
void layout_for(const GridPaintState& state, const QRectF& bounds, GridLayout& layout);
// Writes `layout` and paints the grid into `bounds`.
void paint_data_grid(QPainter& p, const QRectF& bounds, const GridPaintState& state,
                     GridLayout& layout);

// True when QUARN_DEV_PROFILE is "1"; read once.
bool dev_profile_enabled();

// Paint times of the UI thread, reported every 240 paints.
struct PaintStats {
  double total_ms = 0;
  uint32_t count = 0;
  double max_ms = 0;
};
PaintStats& paint_stats();
// Adds one paint; returns the report line when one is due (and resets).
std::optional<std::string> record_paint(PaintStats& stats, double ms);

}  // namespace quarn::grid
