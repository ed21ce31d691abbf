// The texts the window's frame shows: numbers of the status bar, the
// selection summary, the memory figure and the environment labels.
#pragma once

#include <cstdint>
#include <string>

#include "core/records/connection.h"
#include "src/grid/grid_types.h"

namespace quarn::app_render {

// Whole values below 10^15 as grouped integers, others with two decimals
// (1234.5 gives "1,234.50"; -1234 gives "-1,234").
std::string format_float_compact(double value);

// "2 rows × 2 cols", then the sums when at least two numbers were counted:
// "  ·  Σ 10  ·  avg 2.50  ·  min 1  ·  max 4".
std::string selection_summary_text(const grid::SelectionStats& stats);

// "results <held> · RSS <rss>".
std::string memory_figure_text(uint64_t held_bytes, uint64_t rss_bytes);

// The zoom as a whole percentage, rounded half away from zero; 0 for a
// value that is not a number.
int zoom_percent(float zoom);

// "DEV", "STAGING", "PRODUCTION"; empty for a local connection.
std::string environment_label(core::Environment environment);

}  // namespace quarn::app_render
