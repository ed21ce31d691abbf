/*
 * Stateless formatters for figures and labels, where a result depends on nothing but the
 * arguments. Counts go straight to core::format_thousands and byte sizes to core::format_size,
 * while selection_summary_text passes its sums through format_float_compact, which groups the
 * whole part with the same core function.
 */
#include "src/shell/frame_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/text.h"

namespace quarn::app_render {

std::string format_float_compact(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : value < 0 ? "-∞" : "∞";
  // Below 10^15 the cast to uint64_t is exact. The sign is put back by hand; -0.0 is not below
  // zero, so it gives "0".
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    const auto whole = static_cast<uint64_t>(std::fabs(value));
    return (value < 0 ? "-" : "") + core::format_thousands(whole);
  }
  // The largest double has 309 digits before the point, so sign, decimals and terminator still
  // fit.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  std::string text = buf;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.erase(0, 1);
  const size_t dot = text.find('.');
  std::string whole = text.substr(0, dot);
  const std::string decimals = dot == std::string::npos ? "00" : text.substr(dot + 1);
  uint64_t n = 0;
  // A whole part too large for uint64_t, from about 1.8e19, fails here and stays ungrouped.
  const auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), n);
  if (ec == std::errc() && end == whole.data() + whole.size()) whole = core::format_thousands(n);
  return (negative ? "-" : "") + whole + "." + decimals;
}

std::string selection_summary_text(const grid::SelectionStats& s) {
  std::string out = core::format_thousands(s.rows) + " row" + (s.rows == 1 ? "" : "s") + " × " +
                    std::to_string(s.cols) + " col" + (s.cols == 1 ? "" : "s");
  // For a single number, sum, average, minimum and maximum would all repeat it.
  if (s.has_numbers && s.numeric_count > 1) {
    out += "  ·  Σ " + format_float_compact(s.sum) + "  ·  avg " + format_float_compact(s.avg) +
           "  ·  min " + format_float_compact(s.min) + "  ·  max " + format_float_compact(s.max);
  }
  return out;
}

std::string memory_figure_text(uint64_t held_bytes, uint64_t rss_bytes) {
  return "results " + core::format_size(held_bytes) + " · RSS " + core::format_size(rss_bytes);
}

int zoom_percent(float zoom) {
  const double p = std::round(static_cast<double>(zoom) * 100.0);
  // Casting NaN or an out-of-range double to int is undefined, so both are settled before the
  // cast.
  if (std::isnan(p)) return 0;
  if (p >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (p <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(p);
}

std::string environment_label(core::Environment environment) {
  switch (environment) {
    case core::Environment::Development:
      return "DEV";
    case core::Environment::Staging:
      return "STAGING";
    case core::Environment::Production:
      return "PRODUCTION";
    case core::Environment::Local:
      break;
  }
  return "";
}

}  // namespace quarn::app_render
