// The export dialog's remembered choices: format, header row, delimited-text
// options for CSV and TSV, and SQL statement options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace quarn::core {

// One byte each; the values are fixed: csv 0 to delete 9, insert 0 to
// upsert 3, lf 0 and crlf 1.
enum class ExportFormat : uint8_t {
  Csv,
  Tsv,
  Json,
  JsonLines,
  Markdown,
  Html,
  Xlsx,
  Insert,
  Update,
  Delete
};
enum class InsertMode : uint8_t { Insert, InsertIgnore, Replace, Upsert };
enum class LineEnding : uint8_t { Lf, Crlf };

struct CsvOptions {
  std::optional<char32_t> delimiter;  // none: the format's own (comma, tab)
  char32_t quote = U'"';
  LineEnding line_ending = LineEnding::Lf;
  bool bom = false;
  std::string null_text;

  bool operator==(const CsvOptions&) const = default;
};

struct SqlOptions {
  InsertMode mode = InsertMode::Insert;
  bool include_database = false;
  bool include_auto_increment = true;
  bool structure = false;
  uint64_t batch = 500;  // rows per INSERT; the writers take 0 as 500

  bool operator==(const SqlOptions&) const = default;
};

struct ExportPrefs {
  ExportFormat format = ExportFormat::Csv;
  bool header = true;
  CsvOptions csv;
  CsvOptions tsv;
  SqlOptions sql;

  bool operator==(const ExportPrefs&) const = default;
};

const json::EnumInfo& enum_info(ExportFormat*);
const json::EnumInfo& enum_info(InsertMode*);
const json::EnumInfo& enum_info(LineEnding*);
const json::RecordDesc<CsvOptions>& record_desc(CsvOptions*);
const json::RecordDesc<SqlOptions>& record_desc(SqlOptions*);
const json::RecordDesc<ExportPrefs>& record_desc(ExportPrefs*);

}  // namespace quarn::core
