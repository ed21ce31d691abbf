/*
 * Turns typed text, grid selections and measurements into plain values or display text, keeping no
 * state between calls. Text that cannot be read comes back as none rather than as a guessed value.
 * The whole-number readers strip what they each allow, then share one strict digit parser. The row
 * and column lists are both built from the same list of rectangles, so they agree on what is
 * selected.
 */
#include "src/view_api/rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "core/sql/classify.h"
#include "core/text.h"

namespace quarn::app {

namespace {

// Takes ASCII digits and nothing else: a sign, a space or an empty text gives none, so callers
// strip what they allow beforehand.
std::optional<uint64_t> digits_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With v at
    // 1844674407370955161 a next digit 5 just fits the 64-bit maximum, while a 6 lowers the bound
    // to 1844674407370955160 and is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::optional<uint64_t> bench_rows_from_text(std::string_view text) {
  while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
  // The default depends on the trimmed text, before separators are removed: "  " gives 1000000,
  // but "," leaves no digits further down and is refused.
  if (text.empty()) return 1'000'000;
  std::string s;
  for (char c : text) {
    if (c != ',' && c != '_') s.push_back(c);
  }
  std::string_view v = s;
  // The sign goes after the separators, and one at most: "+250,000" gives 250000, "++5" none.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  return digits_u64(v);
}

std::vector<std::string> message_lines(std::string_view message) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t at = message.find('\n', from);
    std::string_view line =
        message.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A final line feed ends the last line; it starts no empty one.
    if (at == std::string_view::npos) {
      // An empty message still yields one empty line, so the result has at least one element.
      // "a\n" gives just "a", while "a\n\n" gives "a" and an empty line.
      if (from < message.size() || out.empty()) out.emplace_back(line);
      return out;
    }
    out.emplace_back(line);
    from = at + 1;
  }
}

namespace {

std::string fixed(double v, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  return buf;
}

}  // namespace

std::string bench_summary(const core::BenchResult& r) {
  return r.table + " · " + core::count_text(r.rows, "row", "rows") + " × " +
         std::to_string(r.cols) + " " + std::string(core::count_noun(r.cols, "col", "cols")) +
         " · app qt · " + r.at;
}

std::vector<std::pair<std::string, std::string>> bench_tiles(const core::BenchResult& r) {
  return {
      {"First row", fixed(r.first_row_ms, 0) + " ms"},
      {"Fetch", fixed(r.fetch_ms, 0) + " ms"},
      {"Scroll FPS", fixed(r.scroll_fps_avg, 1)},
      {"Frame p50", fixed(r.frame_p50_ms, 2) + " ms"},
      {"Frame p95", fixed(r.frame_p95_ms, 2) + " ms"},
      {"Dropped", std::to_string(r.dropped_frames)},
      {"RSS", fixed(r.rss_mb, 0) + " MB"},
  };
}

std::optional<std::string> renamed_title(std::string_view text) {
  const std::string_view t = core::trim_unicode(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::pair<uint64_t, size_t>> inspector_apply_cell(
    const std::optional<InspectorSource>& filled, uint64_t grid, size_t grid_columns) {
  // Grid 0 stands for no grid, so it is refused even when the source also holds its default 0.
  if (!filled || grid == 0 || filled->grid != grid || filled->column >= grid_columns) {
    return std::nullopt;
  }
  return std::make_pair(filled->row, filled->column);
}

std::string pretty_json_or_text(std::string_view text, bool containers_only) {
  // The ordered type keeps object keys in the order written. With exceptions turned off, invalid
  // JSON arrives as a discarded value, which the next line tests.
  auto value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::string(text);
  // Keeps a lone scalar as typed: parsed and dumped, 1e2 would come back as 100.0.
  if (containers_only && !value.is_object() && !value.is_array()) return std::string(text);
  return value.dump(2);
}

// Stored ranges come first and the rectangle between anchor and cursor last. The cursor may lie
// before the anchor: anchor row 7 and cursor row 3 give rows 3 to 7. An inactive selection has no
// rectangles, even if ranges are stored.
std::vector<CellRect> selection_ranges(const GridSelection& s) {
  if (!s.active) return {};
  std::vector<CellRect> out = s.ranges;
  out.push_back(CellRect{std::min(s.anchor_row, s.cursor_row), std::max(s.anchor_row, s.cursor_row),
                         std::min(s.anchor_col, s.cursor_col),
                         std::max(s.anchor_col, s.cursor_col)});
  return out;
}

// Gives ascending row numbers without duplicates. It relies on first_row not exceeding last_row in
// each stored range.
std::vector<uint64_t> selected_rows(const GridSelection& s) {
  const auto rects = selection_ranges(s);
  std::vector<uint64_t> out;
  // One rectangle is already sorted and unique, so it skips the set.
  if (rects.size() == 1) {
    for (uint64_t r = rects[0].first_row;; ++r) {
      out.push_back(r);
      // The end is inclusive and tested after the push; a loop on r <= last_row would not end if
      // last_row were the largest uint64_t.
      if (r == rects[0].last_row) break;
    }
    return out;
  }
  // Ranges may overlap or come in any order: rows 3 to 6 and 2 to 4 merge into 2, 3, 4, 5, 6.
  std::set<uint64_t> rows;
  for (const auto& rect : rects) {
    for (uint64_t r = rect.first_row;; ++r) {
      rows.insert(r);
      if (r == rect.last_row) break;
    }
  }
  return {rows.begin(), rows.end()};
}

std::vector<uint64_t> selected_columns(const GridSelection& s) {
  std::set<uint64_t> cols;
  for (const auto& rect : selection_ranges(s)) {
    for (uint64_t c = rect.first_col;; ++c) {
      cols.insert(c);
      if (c == rect.last_col) break;
    }
  }
  return {cols.begin(), cols.end()};
}

std::string database_size_text(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // Stops at the last unit, so 2048 TB stays "2048 TB" and the index remains inside kUnits.
  while (v >= 1024.0 && unit < 3) {
    v /= 1024.0;
    ++unit;
  }
  char buf[64];
  // One decimal below 100, none from there on: 1536 bytes give "1.5 KB", 102400 give "100 KB".
  if (v >= 100.0) {
    std::snprintf(buf, sizeof buf, "%.0f %s", v, kUnits[unit]);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
  }
  return buf;
}

// Tries the strongest kind of match first and returns at the first that fits. None means no match,
// whereas 0 for an empty typed text means that every candidate matches.
std::optional<int> palette_match_score(std::string_view candidate, std::string_view typed) {
  if (typed.empty()) return 0;
  const std::string c = core::ascii_lower(candidate);
  const std::string t = core::ascii_lower(typed);
  const int len = static_cast<int>(c.size());
  if (c == t) return 1200;
  if (c.starts_with(t)) {
    return 1000 - static_cast<int>(std::min<size_t>(c.size() - t.size(), 200));
  }
  // Runs on lowercased text. Bytes from 0x80 up count as letters, so a UTF-8 character does not
  // split a word.
  const auto is_sep = [](char ch) {
    return !((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
             static_cast<unsigned char>(ch) >= 0x80);
  };
  // Position 0 was covered by the prefix test, and starting at 1 keeps c[at - 1] in range. Later
  // occurrences are tried too, as the first may lie inside a word. "table" in "open table" follows
  // a space and scores 700 - 10 = 690.
  for (size_t at = c.find(t, 1); at != std::string::npos; at = c.find(t, at + 1)) {
    if (is_sep(c[at - 1])) return 700 - len;
  }
  if (c.find(t) != std::string::npos) return 500 - len;
  size_t pos = 0;
  size_t gaps = 0;
  bool first = true;
  for (char ch : t) {
    const size_t at = c.find(ch, pos);
    if (at == std::string::npos) return std::nullopt;
    // Characters skipped before the first hit cost nothing. "otb" in "open table" hits 0, 5 and 7,
    // with gaps 4 and 1, and scores 295.
    if (!first) gaps += at - pos;
    first = false;
    pos = at + 1;
  }
  return 300 - static_cast<int>(std::min<size_t>(gaps, 250));
}

float zoom_after(float zoom, int step) {
  // Rounding to a tenth at each step keeps float error from building up over many steps.
  const double next = std::round((static_cast<double>(zoom) + 0.1 * step) * 10.0) / 10.0;
  return static_cast<float>(std::clamp(next, 0.6, 2.5));
}

// Unlike the benchmark count, this allows no spaces, commas or underscores, and an empty text is
// none.
std::optional<uint64_t> dev_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return digits_u64(text);
}

std::optional<int32_t> dev_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto v = digits_u64(text);
  if (!v) return std::nullopt;
  // The negative side reaches one further, to -2147483648. That magnitude does not fit int32_t, so
  // the sign is applied in int64_t before narrowing.
  const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  if (*v > limit) return std::nullopt;
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(*v)) : static_cast<int32_t>(*v);
}

std::vector<std::string> dev_list(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!piece.empty() && ascii_space(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && ascii_space(piece.back())) piece.remove_suffix(1);
    // Empty pieces are kept: "a, ,b" gives three entries, and an empty text gives one empty entry.
    out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Splits at the first dot only: "shop.orders.old" is table "orders.old" in "shop". ".orders" has
// an empty database, which differs from none.
DottedName dev_dotted(std::string_view text) {
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return DottedName{std::nullopt, std::string(text)};
  return DottedName{std::string(text.substr(0, dot)), std::string(text.substr(dot + 1))};
}

std::optional<JoinKind> join_kind_by_name(std::string_view name) {
  std::string n = core::ascii_lower(name);
  // Hyphens and spaces become underscores one for one, so "Full Outer" and "full-outer" both match
  // "full_outer".
  for (char& c : n) {
    if (c == '-' || c == ' ') c = '_';
  }
  if (n == "inner") return JoinKind::Inner;
  if (n == "left") return JoinKind::Left;
  if (n == "right") return JoinKind::Right;
  if (n == "outer" || n == "full" || n == "full_outer") return JoinKind::FullOuter;
  if (n == "anti" || n == "left_anti") return JoinKind::LeftAnti;
  if (n == "right_anti") return JoinKind::RightAnti;
  if (n == "full_anti" || n == "exclusive") return JoinKind::FullAnti;
  if (n == "cross") return JoinKind::Cross;
  return std::nullopt;
}

std::optional<float> dev_erd_zoom(std::string_view text) {
  std::string s(text);
  // strtof would skip leading white space and read an empty text as 0, so both are refused first.
  if (s.empty() || ascii_space(s.front())) return std::nullopt;
  char* end = nullptr;
  const float v = std::strtof(s.c_str(), &end);
  // The whole text must be consumed, which refuses "1.5x". strtof also accepts "inf" and "nan",
  // hence the finite test before clamping.
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return std::clamp(v, 0.04f, 2.5f);
}

bool all_statements_read(const std::vector<std::string>& statements, core::Driver driver) {
  // With no statements the loop would find nothing to object to, so the empty list is answered
  // here.
  if (statements.empty()) return false;
  for (const auto& s : statements) {
    const auto cls = core::sql::classify_statement_risk(s, driver);
    if (cls.category != core::sql::StatementCategory::Read || !cls.read_only_ok) return false;
  }
  return true;
}

}  // namespace quarn::app
