// Rows read with the server's COPY text format, written as the delimited-text
// writer writes the same rows from a result, byte for byte, without the rows
// passing through a result first.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/export/writer.h"

namespace quarn::core::export_ {

class CopyTextWriter {
 public:
  // None when the export can't be written this way: a format other than CSV
  // and TSV, chosen rows or columns, or a column whose cells the writer
  // doesn't write as they are stored (bytes other than PostgreSQL's bytea).
  static std::optional<CopyTextWriter> make(const std::vector<ResultColumn>& columns,
                                            const ExportRequest& request);

  // What comes before the first row: the byte order mark and the header line.
  const std::string& opening() const { return opening_; }
  // Appends the row of one COPY text line (its line feed optional); false,
  // with nothing appended, when the line holds another number of fields.
  bool append_row(std::string_view line, std::string& out);

 private:
  CopyTextWriter() = default;

  size_t width_ = 0;
  std::string opening_;
  std::string delimiter_, quote_, line_end_, null_text_;
  bool quote_null_text_ = false;
  // Per byte: whether it asks for a backslash escape to be undone, for the
  // field to be looked at for quoting, or for a UTF-8 check.
  std::array<unsigned char, 256> class_{};
  std::string decoded_, repaired_;
};

}  // namespace quarn::core::export_
