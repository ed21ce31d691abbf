// MySQL Shell: where it is, what version it is, the scripts of a dump and a
// load, and running one of them as a child process fed the password on its
// standard input.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/job.h"
#include "core/expected.h"
#include "core/records/connection.h"
#include "core/records/dump_options.h"
#include "core/records/schedule.h"

namespace quarn::core {

// ---- Locating --------------------------------------------------------------

// In order: QUARN_MYSQLSH (made absolute), "mysqlsh" in each absolute PATH
// entry, then bin/mysqlsh of the "mysql-shell…" folders under /opt and
// /usr/local, newest first. Never fails.
std::vector<std::filesystem::path> mysqlsh_candidates();
// "MySQL Shell (mysqlsh) was not found. " and the install hint.
std::string mysqlsh_not_found_text();
// The first candidate that is a file.
Expected<std::filesystem::path, BackupError> find_mysqlsh();

// ---- Version probe ---------------------------------------------------------

struct ShellVersion {
  std::filesystem::path path;
  std::string version;  // the word after "Ver"; empty when there is none
  std::string text;     // the whole output, trimmed
};

// The word after the first "Ver" among the white-space separated words.
std::string version_from_output(std::string_view output);

// Runs "mysqlsh --version" and waits for it at most `deadline`. Blocks: run
// it on the runtime's blocking pool.
Expected<ShellVersion, BackupError> probe_mysqlsh_version(
    std::chrono::milliseconds deadline = std::chrono::seconds(20));

// ---- Scripts ---------------------------------------------------------------

// The eight-line script around `call`, printing the result or error marker.
std::string build_mysqlsh_script(const nlohmann::ordered_json& options, std::string_view call);
// JSON text safe inside a script: U+2028 and U+2029 escaped too.
std::string script_json(const nlohmann::ordered_json& value);

enum class RestoreMode : uint8_t { keep = 0, merge = 1, replace = 2 };
enum class DeferTableIndexes : uint8_t { off = 0, fulltext = 1, all = 2 };

struct RestoreOptions {
  std::string rename_to;
  std::vector<std::string> schemas;
  uint32_t threads = 0;
  bool skip_binlog = false;
  bool load_users = false;
  bool load_ddl = true;
  bool load_data = true;
  bool ignore_version = false;
  bool analyze_tables = false;
  bool reset_progress = false;
  bool dry_run = false;
  bool checksum = true;
  bool verify_row_counts = true;
  DeferTableIndexes defer_table_indexes = DeferTableIndexes::fulltext;
  RestoreMode mode = RestoreMode::keep;
};

// The option's count capped at 128, or one chosen from `processors` for 0.
uint32_t mysqlsh_thread_count(uint32_t option, unsigned processors);

std::string mysqlsh_dump_options(const Scope& scope, const std::filesystem::path& destination,
                                 const DumpOptions& options);
std::string mysqlsh_load_options(const std::filesystem::path& dump_folder,
                                 const std::filesystem::path& progress_file,
                                 const RestoreOptions& options);

// ---- Running ---------------------------------------------------------------

// One TLS rule for the shell and for our own backup connection: "tls" or
// verify-full check the chain and the host; require only encrypts.
enum class BackupTls { disabled, preferred, required, verify_identity };
BackupTls backup_tls(const ConnectionConfig& config);
std::string_view mysqlsh_ssl_mode(BackupTls tls);

struct MysqlshOutcome {
  std::optional<std::string> message;
  // The server's own error behind a dropped connection, when the shell
  // printed one (mysqlsh_failure_cause).
  std::optional<std::string> cause;
  uint32_t exit_code = 0;
  bool ok = false;
  bool stopped = false;
};

struct MysqlshRun {
  std::shared_ptr<BackupJob> job;
  ConnectionConfig server;
  std::string password;
  std::string script;
  std::filesystem::path log_path;
  // Called once a second while the child runs and once after.
  std::function<void(BackupJob&)> hook;
  // How long a stopped child may take before it is killed.
  std::chrono::milliseconds hard_stop{std::chrono::seconds(60)};
};

// The arguments after the program (the password never among them).
std::vector<std::string> mysqlsh_arguments(const ConnectionConfig& server, bool has_password,
                                           const std::filesystem::path& script,
                                           const std::optional<std::filesystem::path>& ca_file);

// Writes the script to "backup-scripts" of the data folder, runs MySQL Shell
// on it with the password on standard input, follows its output into the
// job, and removes the script. Blocks: run it on the runtime's blocking pool.
Expected<MysqlshOutcome, BackupError> run_mysqlsh_script(const MysqlshRun& run);

// "exit code: N", hexadecimal when the top bit is set, or "signal N".
std::string mysqlsh_exit_text(int code, int signal);

}  // namespace quarn::core
