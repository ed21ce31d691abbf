/*
 * Lays a result out as a bordered text table in two passes: one measures a width per column, the
 * other pads or cuts each cell to it. The layout carries the widths between them, so rule, header
 * and rows line up only when built from the same one. Both passes go by the same display text,
 * which keeps measured and printed lengths in step. The whole-table writer takes the outcome's
 * read lock twice, once to measure and once to print.
 */
#include "core/export/text_table.h"

#include "core/export/support.h"

namespace quarn::core::export_ {

namespace {

constexpr std::string_view kNull = "NULL";
constexpr std::string_view kEllipsis = "\u2026";
// cell_display_text treats this tag as text, since its hex branch takes only 8 and 11.
constexpr uint8_t kNoColumnTag = 255;

uint8_t column_tag(const std::vector<ResultColumn>& columns, size_t column) {
  return column < columns.size() ? static_cast<uint8_t>(columns[column].kind) : kNoColumnTag;
}

// None when the cell reads as "NULL": no store, too few rows, or NULL.
std::optional<std::string_view> stored_cell(const ColumnBatch& storage, size_t column,
                                            uint64_t row) {
  if (column >= storage.size()) return std::nullopt;
  return storage[column].cell(row);
}

// The characters of the cell's display text, without building it when the
// bytes are plain ASCII on one line (then the text is the bytes).
uint32_t measure_cell(std::string_view bytes, uint8_t tag) {
  bool plain = true;
  for (unsigned char c : bytes) {
    if (c >= 0x80 || c == '\t' || c == '\n' || c == '\r') {
      plain = false;
      break;
    }
  }
  // One past the cap is enough to show that the cell is too long. ASCII is valid UTF-8, so binary
  // tags wouldn't show as hex here either.
  if (plain) return static_cast<uint32_t>(std::min<size_t>(bytes.size(), kTextTableWidthCap + 1));
  // The display text can be longer than the bytes: 17 binary bytes that aren't UTF-8 give 34
  // characters of hex and 8 of "… (17 B)", 42 in all.
  return static_cast<uint32_t>(utf8_char_count(cell_display_text(bytes, tag, kTextTableWidthCap)));
}

// Appends " ", the text fitted to `width` characters (cut to width - 1 and
// "…" when longer) with its fill of spaces on the aligned side, and " |".
void append_cell(std::string& line, std::string_view text, uint32_t width, bool right) {
  size_t chars = utf8_char_count(text);
  std::string_view kept = text;
  bool cut = chars > width;
  if (cut) {
    // With width 5, "abcdefg" keeps 4 characters and becomes "abcd…". Width 0 has its own case
    // because width - 1 would wrap around.
    size_t keep = width == 0 ? 0 : width - 1, taken = 0, i = 0;
    for (; i < text.size(); ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
        // Stops at the first byte of the next character, past the continuation bytes of the last
        // kept one, so no character is split.
        if (taken == keep) break;
        ++taken;
      }
    }
    kept = text.substr(0, i);
  }
  // The subtraction is unsigned and would wrap for a text longer than width.
  size_t fill = cut ? 0 : width - chars;
  line += ' ';
  if (right) line.append(fill, ' ');
  line += kept;
  if (cut) line += kEllipsis;
  if (!right) line.append(fill, ' ');
  line += " |";
}

// The left border, then per column its width, two spaces and a border: widths 4 and 10 give 1 + 7
// + 13 = 21. Multi-byte text can take a line beyond this.
size_t line_reserve(const TextTableLayout& layout) {
  size_t n = 1;
  for (uint32_t w : layout.widths) n += w + 3;
  return n;
}

std::string row_line(const TextTableLayout& layout, const std::vector<ResultColumn>& columns,
                     const ColumnBatch& storage, uint64_t row) {
  std::string line;
  line.reserve(line_reserve(layout));
  line += '|';
  for (size_t c = 0; c < layout.widths.size(); ++c) {
    auto cell = stored_cell(storage, c, row);
    bool right = c < layout.right_align.size() && layout.right_align[c];
    if (!cell) {
      append_cell(line, kNull, layout.widths[c], right);
      continue;
    }
    append_cell(line, cell_display_text(*cell, column_tag(columns, c), kTextTableWidthCap),
                layout.widths[c], right);
  }
  return line;
}

}  // namespace

TextTableLayout text_table_layout(const Outcome& outcome, std::optional<uint64_t> limit) {
  TextTableLayout layout;
  const size_t n = outcome.columns.size();
  layout.names.reserve(n);
  layout.widths.reserve(n);
  layout.right_align.reserve(n);
  for (const ResultColumn& c : outcome.columns) {
    layout.names.push_back(c.name);
    layout.widths.push_back(
        static_cast<uint32_t>(std::min<size_t>(utf8_char_count(c.name), kTextTableWidthCap)));
    layout.right_align.push_back(column_kind_is_numeric(c.kind));
  }
  OutcomeReadLock lock(outcome);
  uint64_t rows = lock.rows();
  if (limit) rows = std::min(rows, *limit);
  const ColumnBatch& storage = lock.stores();
  for (size_t c = 0; c < n; ++c) {
    uint8_t tag = column_tag(outcome.columns, c);
    uint32_t& width = layout.widths[c];
    for (uint64_t r = 0; r < rows; ++r) {
      auto cell = stored_cell(storage, c, r);
      // A column with an empty name and only NULL cells thus gets width 4.
      uint32_t m = cell ? measure_cell(*cell, tag) : static_cast<uint32_t>(kNull.size());
      // A plain cell of 200 characters measures 121 and is stored as 120; append_cell later cuts
      // it to 119 and "…".
      if (m > width) width = std::min(m, kTextTableWidthCap);
    }
  }
  return layout;
}

std::string text_table_rule(const TextTableLayout& layout) {
  std::string line;
  line.reserve(line_reserve(layout));
  line += '+';
  for (uint32_t w : layout.widths) {
    // The two extra dashes cover the spaces append_cell puts around a text.
    line.append(w + 2, '-');
    line += '+';
  }
  return line;
}

std::string text_table_header_line(const TextTableLayout& layout) {
  std::string line;
  line.reserve(line_reserve(layout));
  line += '|';
  for (size_t c = 0; c < layout.names.size(); ++c) {
    append_cell(line, layout.names[c], layout.widths[c], false);
  }
  return line;
}

std::string text_table_row_line(const TextTableLayout& layout, const Outcome& outcome,
                                const ColumnBatch& storage, uint64_t row) {
  return row_line(layout, outcome.columns, storage, row);
}

std::string text_table_row_line(const TextTableLayout& layout, const OutcomeReadLock& lock,
                                uint64_t row) {
  return row_line(layout, lock.columns(), lock.stores(), row);
}

ExportResult write_result_text_table(const Outcome& outcome,
                                     std::optional<std::span<const uint32_t>> rows,
                                     ByteSink& sink) {
  // This call releases its lock before the one below is taken, so rows that arrive in between are
  // printed unmeasured, and append_cell cuts their cells where they are too wide.
  TextTableLayout layout = text_table_layout(outcome, std::nullopt);
  const std::string rule = text_table_rule(layout) + "\n";
  uint64_t written = 0;
  auto put = [&](std::string_view bytes) -> Status { return sink.write(bytes); };
  if (auto st = put(rule); !st) return export_failure(0, st.error());
  if (auto st = put(text_table_header_line(layout) + "\n"); !st)
    return export_failure(0, st.error());
  if (auto st = put(rule); !st) return export_failure(0, st.error());
  {
    OutcomeReadLock lock(outcome);
    const uint64_t count = rows ? rows->size() : lock.rows();
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t row = rows ? (*rows)[i] : i;
      std::string line = text_table_row_line(layout, lock, row);
      line += '\n';
      if (auto st = put(line); !st) return export_failure(written, st.error());
      // Counted only once the sink has taken the line, so a failure reports just the rows before
      // it.
      ++written;
    }
  }
  std::string tail =
      rule + std::to_string(written) + " row" + (written == 1 ? "" : "s") + " in set\n";
  if (auto st = put(tail); !st) return export_failure(written, st.error());
  return written;
}

}  // namespace quarn::core::export_
