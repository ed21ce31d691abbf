// What the server tab computes without a window: the grid rows of the
// process list, the kill's texts and its process id, the dashboard cards'
// texts and series, and the heights of a chart's bars.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/connection.h"
#include "core/session/server_read.h"
#include "src/theme/tokens.h"

namespace quarn::server {

using core::session::ProcessRow;
using core::session::RawSample;
using core::session::Sample;

// The eight cells of each row in column order: db, state and info NULL
// when empty.
std::vector<std::vector<std::optional<std::string>>> process_grid_rows(
    const std::vector<ProcessRow>& rows);

// An unsigned decimal: an optional "+" then digits only, at most 2^64 - 1.
std::optional<uint64_t> parse_process_id(std::string_view text);

struct KillPrompt {
  std::string title;
  std::string message;
  std::string ok_label;
};
// "Kill connection 57?" with "user@host · command · info" of the listed
// row (empty when it is no longer listed).
KillPrompt kill_prompt(const std::vector<ProcessRow>& processes, uint64_t id, bool whole);
// The row the probe stops: the first whose statement holds "SLEEP(" in
// any case.
const ProcessRow* first_sleep_query(const std::vector<ProcessRow>& processes);

// "{}d {}h {}m".
std::string uptime_text(uint64_t seconds);
// A rate as a whole number: truncated, 0 for negatives and NaN, the largest
// value from 2^64 up.
uint64_t rate_to_u64(double rate);
// "N processes".
std::string processes_status(size_t n);

struct DashboardCard {
  std::string title;
  std::string value;
  std::string caption;
  std::vector<double> series;
  theme::PaletteToken color;
};
// The cards of the dialect from the current counters (zeros when none) and
// the points.
std::vector<DashboardCard> dashboard_cards(core::Driver dialect,
                                           const std::optional<RawSample>& latest,
                                           const core::session::SampleRing& samples);

inline constexpr float kChartRow = 44;
inline constexpr double kTallestBar = 42;
// The bars of a chart, left to right: 1 px placeholders for the missing
// slots, then one bar per value scaled to the largest (NaN and negatives
// 1 px).
struct ChartBars {
  size_t placeholders = 0;
  std::vector<float> heights;
};
ChartBars chart_bars(const std::vector<double>& series);

}  // namespace quarn::server
