// Reading a dump folder's own description: MySQL Shell's "@.json",
// "@.done.json" and the per-database and per-table metadata files.
#pragma once

#include <filesystem>

#include "core/backup/preflight.h"
#include "core/expected.h"

namespace quarn::core {

using DumpInfo = DumpSummary;

// The dump's origin, server, databases with their tables (largest first),
// sizes and completeness; "{path} is not a MySQL Shell dump (no readable
// @.json)" when "@.json" does not read. Names taken from the metadata are
// only ever joined to the folder as plain file names. Blocks.
Expected<DumpInfo> read_dump_info(const std::filesystem::path& folder);

// The bytes of the regular files below a folder; links are not followed.
uint64_t dir_size(const std::filesystem::path& folder);

}  // namespace quarn::core
