// What the formats of the export writer share: the derived values of one
// call and the steps the row walk calls. Private to core/export.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/export/writer.h"

namespace quarn::core::export_::detail {

struct Context {
  const Outcome& outcome;
  const ExportRequest& request;
  ByteSink& sink;
  std::vector<size_t> columns;     // the export columns
  std::vector<std::string> names;  // their names
  std::string delimiter;           // UTF-8
  std::string quote;               // UTF-8
  std::string line_end;
};

// One format: the opening before the first row, one row, and the closing.
class Format {
 public:
  virtual ~Format() = default;
  // Checks the request and writes the opening.
  virtual Status open() = 0;
  // Row `row` of the storage, the `index`-th processed (from 0); `more` says
  // whether another row follows it in the output.
  virtual Status row(const ColumnBatch& storage, uint64_t row, uint64_t index, bool more) = 0;
  // Rows [first, last) of the storage in order; `done` counts the rows
  // processed, the first of these being the `done`-th, and grows by those
  // written. `more_after` says whether a row follows the last. One row()
  // each unless a format writes a run of rows at once.
  virtual Status rows(const ColumnBatch& storage, uint64_t first, uint64_t last, uint64_t& done,
                      bool more_after) {
    for (uint64_t q = first; q < last; ++q) {
      if (auto st = row(storage, q, done, more_after || q + 1 != last); !st) return st;
      ++done;
    }
    return {};
  }
  // After each chunk of rows, with the result's lock let go of: a format
  // that keeps a chunk's bytes hands them on here, so that the rows' writer
  // never waits for the sink (a disk, the workbook's compressor) meanwhile.
  virtual Status after_chunk() { return {}; }
  // After the walk; `stopped` when the progress callback ended it.
  virtual Status close(bool stopped) = 0;
};

std::unique_ptr<Format> make_sql_format(Context& ctx);
std::unique_ptr<Format> make_xlsx_format(Context& ctx);

// The text of a cell in the data formats: none for NULL; bytes columns as
// hex ("0x..."), any other as UTF-8 with invalid sequences replaced. The
// view points into `scratch` or the storage.
std::optional<std::string_view> cell_text(const Context& ctx, const ColumnBatch& storage,
                                          uint64_t row, size_t column, std::string& scratch);

// A field of a delimited line, quoted when it holds the delimiter, the
// quote or a line break, or when `force` says so.
void append_csv_field(std::string& out, std::string_view text, std::string_view delimiter,
                      std::string_view quote, bool force = false);

}  // namespace quarn::core::export_::detail
