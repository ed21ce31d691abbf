// The options of one dump taken through MySQL Shell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace quarn::core {

enum class DumpCompression { Zstd, Gzip, None };    // "zstd", "gzip", "none"
enum class DumpContent { All, DdlOnly, DataOnly };  // "all", "ddlonly", "dataonly"

struct DumpOptions {
  uint32_t threads = 0;                 // 0: chosen from the processor count
  std::string bytes_per_chunk = "64M";  // kept as typed; trimmed when used
  DumpCompression compression = DumpCompression::Zstd;
  std::optional<int32_t> level;
  bool consistent = true;
  bool skip_consistency_checks = false;
  bool checksum = true;
  bool users = true;
  bool routines = true;
  bool events = true;
  bool triggers = true;
  DumpContent content = DumpContent::All;
  std::vector<std::string> include_tables;  // schema.table
  std::vector<std::string> exclude_tables;
  std::vector<std::string> exclude_schemas;
  std::string max_rate;
  bool full_verify = false;

  bool operator==(const DumpOptions&) const = default;
};

const json::EnumInfo& enum_info(DumpCompression*);
const json::EnumInfo& enum_info(DumpContent*);
const json::RecordDesc<DumpOptions>& record_desc(DumpOptions*);

}  // namespace quarn::core
