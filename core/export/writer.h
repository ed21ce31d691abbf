// The export writer: one result written as CSV, TSV, JSON, JSON lines,
// Markdown, HTML, an Excel workbook or SQL statements, streamed into a byte
// sink while it walks the rows, also while the result still grows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/export/sink.h"
#include "core/records/connection.h"
#include "core/records/export_prefs.h"
#include "core/result.h"

namespace quarn::core::export_ {

struct ExportRequest {
  // The delimited-text options of the format being written (the CSV set for
  // csv, the TSV set for tsv).
  CsvOptions csv;
  SqlOptions sql;
  std::string table_name;  // empty: "table_name"
  std::optional<std::string> database;
  // Exactly these rows, in this order; none: every row, following a result
  // that still grows.
  std::optional<std::vector<uint32_t>> rows;
  // Exactly these columns (indices into the result), in this order.
  std::optional<std::vector<size_t>> columns;
  std::optional<std::string> create_sql;
  std::optional<std::vector<size_t>> key_columns;
  // UPDATE and DELETE without real key columns: match every exported column
  // (the user confirmed it); otherwise such an export is refused.
  bool match_all_columns = false;
  bool header = true;
  // PostgreSQL INSERTs carry OVERRIDING SYSTEM VALUE, so that values of
  // GENERATED ALWAYS identity columns are taken as written.
  bool override_identity = false;
  Driver dialect = Driver::MySQL;
  ExportFormat format = ExportFormat::Csv;
};

// Told the rows processed after every chunk; false stops the walk (the
// closing is still written).
using ExportProgress = std::function<bool(uint64_t rows)>;

// While a growing result has no row to write yet: returns when its run
// tells of rows, of the statement held at its stream window or of its end,
// or after `longest` at most. Without one the writer sleeps `longest`.
using ExportFollowWait = std::function<void(std::chrono::milliseconds longest)>;

// The rows processed (also rows a format writes nothing for), or the first
// failure with the rows processed before it: the sink's error, a refused
// request, or the result's own failure once its stored rows are written.
ExportResult export_write(const Outcome& outcome, const ExportRequest& request, ByteSink& sink,
                          const ExportProgress& progress, const ExportFollowWait& wait = {});

// The export in memory: the bytes written when they are UTF-8, else the
// empty text; a failure is dropped (previews).
std::string export_to_string(const Outcome& outcome, const ExportRequest& request);
// The same for callers that tell the user why nothing came out (a refused
// UPDATE without keys, a failed result): the text or the sentence.
Expected<std::string> export_to_text(const Outcome& outcome, const ExportRequest& request);

// A field of a delimited line: quoted, inner quotes doubled, when it holds
// the delimiter, the quote, a line feed or a carriage return.
std::string csv_field(std::string_view text, char32_t delimiter, char32_t quote);

// The bytes a binary cell holds: PostgreSQL hands bytea over as its text form
// ("\x..." or the escape form), which is decoded; other drivers give the
// bytes themselves.
std::string binary_cell_bytes(const ResultColumn& column, std::string_view stored);

// Whether a column's cells are bytes rather than text: binary, spatial. Bit
// cells hold their decimal number as text.
constexpr bool column_holds_bytes(ColumnKind k) {
  return k == ColumnKind::Binary || k == ColumnKind::Spatial;
}

}  // namespace quarn::core::export_
