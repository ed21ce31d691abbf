// Results as console-style text tables: a rule of "+" and "-", the header,
// a rule, one line per row, a closing rule and the row count. The query
// tab's text view builds the lines one by one from a layout; "Copy all"
// writes the whole table into a buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/export/sink.h"
#include "core/result.h"

namespace quarn::core::export_ {

// Every column's width is capped here, and cells are shown with at most this
// many characters of their display text.
inline constexpr uint32_t kTextTableWidthCap = 120;

// The measured columns of a table, one entry per result column in each list.
// A copy: it holds no reference to the outcome.
struct TextTableLayout {
  std::vector<std::string> names;
  std::vector<uint32_t> widths;   // characters, 0 to 120
  std::vector<bool> right_align;  // numeric columns

  bool operator==(const TextTableLayout&) const = default;
};

// Measures the names and the first `limit` rows (every row when none), under
// the outcome's read lock.
TextTableLayout text_table_layout(const Outcome& outcome, std::optional<uint64_t> limit);

// The lines, without their line ends.
std::string text_table_rule(const TextTableLayout& layout);
std::string text_table_header_line(const TextTableLayout& layout);
// The line of one row; the caller holds the outcome's read lock and passes
// the storage it guards. A row past the stored ones reads as NULL cells.
std::string text_table_row_line(const TextTableLayout& layout, const Outcome& outcome,
                                const ColumnBatch& storage, uint64_t row);
std::string text_table_row_line(const TextTableLayout& layout, const OutcomeReadLock& lock,
                                uint64_t row);

// The whole table with its count line ("2 rows in set"). With `rows`, exactly
// those rows in that order; else every stored row. Returns the rows written,
// or the sink's error with the rows written before it.
ExportResult write_result_text_table(const Outcome& outcome,
                                     std::optional<std::span<const uint32_t>> rows, ByteSink& sink);

}  // namespace quarn::core::export_
