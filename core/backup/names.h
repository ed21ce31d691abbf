// Where backups and restores keep things: the default destination, dump
// folder names (unique, with a ".partial" form while written), run logs,
// restore progress files, and the short labels of what a dump covers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/backup/shell.h"
#include "core/records/connection.h"
#include "core/records/schedule.h"

namespace quarn::core {

struct DumpSummary;

inline constexpr std::string_view kPartialSuffix = ".partial";

// Local time as "%Y%m%d", "%Y-%m-%dT%H-%M-%S" and "%Y%m%d%H%M%S".
std::string today_stamp();
std::string folder_stamp();
std::string dump_time_stamp(std::chrono::system_clock::time_point at);

// The SHA-256 of a text as 64 lower-case hexadecimal digits.
std::string hex_digest(std::string_view text);

// The first `n` characters (Unicode scalar values) of a UTF-8 text.
std::string first_chars(std::string_view s, size_t n);

// ASCII letters, digits, "_", "-" and "." kept, all else "_"; "_" and "."
// trimmed from both ends; "dump" when nothing is left; at most 60
// characters.
std::string sanitize_file_name(std::string_view text);

// "Full instance", "shop", "3 databases", "shop.orders", "shop (3 tables)".
std::string scope_label(const Scope& scope);
// "instance", "shop", "schemas", "shop.orders", "shop-tables", sanitised.
std::string scope_file_slug(const Scope& scope);

// The first free of destination/name, destination/name-2, -3 …, free
// meaning neither it nor its ".partial" twin exists. Creates nothing.
std::filesystem::path dump_folder_for(const std::filesystem::path& destination,
                                      std::string_view name);
// Whether a folder name has the form the backup run gives its dump folders:
// "…-YYYY-MM-DDTHH-MM-SS", maybe "-2", "-3" … after it, maybe ".partial".
bool is_dump_folder_name(std::string_view name);
// The path with ".partial" appended to its last component.
std::filesystem::path partial_path(const std::filesystem::path& folder);

// "backup-logs" of the data folder, created.
std::filesystem::path backup_logs_dir();
std::filesystem::path run_log_path(std::string_view record_id);

// The folder's final path when the system can tell it, else as given.
std::filesystem::path canonical_folder(const std::filesystem::path& folder);

// "restore-progress/<24 hex digits>.json" of the data folder, keyed by the
// dump folder, the target's host and port, and the load target. The folder
// is created.
std::filesystem::path restore_progress_path(const std::filesystem::path& dump_folder,
                                            const ConnectionConfig& target,
                                            std::string_view load_target);
// The load target of a restore: the temporary database of a Replace, else
// the trimmed rename.
std::string restore_load_target(const std::filesystem::path& dump_folder,
                                const std::vector<std::string>& targets,
                                const RestoreOptions& options);
// Whether a restore of this dump into this target can resume: its progress
// file exists and is not empty.
bool has_restore_progress(const DumpSummary& dump, const ConnectionConfig& target,
                          const RestoreOptions& options);

}  // namespace quarn::core
