/*
 * Turns process lists and counter samples into the texts, cells and bar heights that the server
 * tab shows. No function here keeps state, so the tab calls them again after each reading. Process
 * ids travel as text: process_grid_rows writes them into the first cell, and parse_process_id
 * reads them back when a row is chosen. Dashboard data passes through dashboard_cards for texts
 * and series, then through chart_bars for heights.
 */
#include "src/server/server_logic.h"

#include <QString>
#include <cmath>
#include <cstdio>

#include "core/dialect.h"
#include "core/text.h"
#include "src/backup/dashboard_series.h"

namespace quarn::server {

namespace {

std::optional<std::string> null_if_empty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

// User and host stay plain text even when empty; command joins db, state and info in turning NULL.
// The id must stay first, since the tab reads it from there.
std::vector<std::vector<std::optional<std::string>>> process_grid_rows(
    const std::vector<ProcessRow>& rows) {
  std::vector<std::vector<std::optional<std::string>>> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    out.push_back({std::to_string(r.id), r.user, r.host, null_if_empty(r.db),
                   null_if_empty(r.command), std::to_string(r.time), null_if_empty(r.state),
                   null_if_empty(r.info)});
  }
  return out;
}

std::optional<uint64_t> parse_process_id(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With v = 1844674407370955161 the digit 5 passes
    // and gives 2^64 - 1, while 6 lowers the limit to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// An id missing from the list still gets its title and button label; just the message stays empty.
KillPrompt kill_prompt(const std::vector<ProcessRow>& processes, uint64_t id, bool whole) {
  KillPrompt p;
  p.title = std::string(whole ? "Kill connection" : "Kill query on connection") + " " +
            std::to_string(id) + "?";
  p.ok_label = whole ? "Kill Connection" : "Kill Query";
  for (const auto& r : processes) {
    if (r.id == id) {
      // A PostgreSQL backend that waits on nothing has no word there.
      p.message = r.user + "@" + r.host + (r.command.empty() ? "" : " \u00b7 " + r.command) +
                  " \u00b7 " + r.info;
      break;
    }
  }
  return p;
}

// The pointer leads into the given vector, so it lasts until that vector changes; null when
// nothing matches.
const ProcessRow* first_sleep_query(const std::vector<ProcessRow>& processes) {
  for (const auto& r : processes) {
    if (QString::fromStdString(r.info).toUpper().contains(QLatin1String("SLEEP("))) return &r;
  }
  return nullptr;
}

// Leftover seconds are dropped: 93784 gives "1d 2h 3m", with 4 s unsaid.
std::string uptime_text(uint64_t u) {
  return std::to_string(u / 86400) + "d " + std::to_string((u % 86400) / 3600) + "h " +
         std::to_string((u % 3600) / 60) + "m";
}

uint64_t rate_to_u64(double rate) {
  // Casting NaN or an out-of-range double is undefined behaviour, so those cases leave before the
  // cast.
  if (std::isnan(rate) || rate <= 0) return 0;
  if (rate >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(rate);
}

std::string processes_status(size_t n) {
  return std::to_string(n) + " " + std::string(core::count_noun(n, "process", "processes"));
}

// Current counts and totals come from the latest reading, rates and the hit percentage from the
// newest sample; a missing one is replaced by a default-made record. Dialects with full counters
// get six cards, the others four, without the network pair.
std::vector<DashboardCard> dashboard_cards(core::Driver dialect,
                                           const std::optional<RawSample>& latest,
                                           const core::session::SampleRing& samples) {
  using core::Driver;
  using theme::PaletteToken;
  const RawSample c = latest.value_or(RawSample{});
  const Sample n = samples.empty() ? Sample{} : samples.back();
  const core::CounterWords& words = core::dialect(dialect).counters;
  const bool full = words.full;
  const auto [first, wrapped] = samples.parts();
  auto series = [first = first, wrapped = wrapped](backup::SampleField get) {
    return backup::dashboard_series(first, wrapped, get);
  };
  std::vector<DashboardCard> cards;
  cards.push_back({std::string(words.rate), fixed(n.qps, 0),
                   core::format_count_compact(c.queries) + " total",
                   series([](const Sample& s) { return s.qps; }), PaletteToken::Accent});
  cards.push_back({std::string(words.connections), std::to_string(c.connections),
                   full ? "max used " + std::to_string(c.max_used) : std::string(),
                   series([](const Sample& s) { return s.connections; }),
                   PaletteToken::SqlKeyword});
  cards.push_back({std::string(words.running), std::to_string(c.running),
                   full ? std::to_string(c.slow_queries) + " slow queries" : std::string(),
                   series([](const Sample& s) { return s.running; }), PaletteToken::Warning});
  if (full) {
    cards.push_back({"Network in", core::format_size(rate_to_u64(n.bytes_in_rate)) + "/s",
                     core::format_size(c.bytes_in) + " total",
                     series([](const Sample& s) { return s.bytes_in_rate; }),
                     PaletteToken::Success});
    cards.push_back({"Network out", core::format_size(rate_to_u64(n.bytes_out_rate)) + "/s",
                     core::format_size(c.bytes_out) + " total",
                     series([](const Sample& s) { return s.bytes_out_rate; }),
                     PaletteToken::SqlFunction});
  }
  cards.push_back({std::string(words.hit), fixed(n.hit_pct, 2) + "%",
                   "uptime " + uptime_text(c.uptime),
                   series([](const Sample& s) { return s.hit_pct; }), PaletteToken::SqlString});
  return cards;
}

ChartBars chart_bars(const std::vector<double>& series) {
  double scale = 0.0;
  for (double v : series) {
    if (!std::isnan(v) && v > scale) scale = v;
  }
  // Keeps the division below defined when the series is empty or has no positive value. For {10,
  // 20, NaN} the scale is 20 and the heights are 21, 42 and 1.
  scale = std::max(scale, 1e-9);
  ChartBars bars;
  bars.placeholders = series.size() < core::session::kDashboardSlots
                          ? core::session::kDashboardSlots - series.size()
                          : 0;
  bars.heights.reserve(series.size());
  for (double v : series) {
    const double h = v / scale * kTallestBar;
    // NaN compares false, so it takes the floor too.
    bars.heights.push_back(static_cast<float>(h >= 1.0 ? h : 1.0));
  }
  return bars;
}

}  // namespace quarn::server
