// The checks before a backup or a restore: the tool, the destination, the
// source and target servers, as a checklist of items sorted most severe
// first. A preflight never fails as a whole: every problem is an item.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/shell.h"
#include "core/expected.h"
#include "core/records/connection.h"
#include "core/records/dump_options.h"
#include "core/records/schedule.h"

namespace quarn::core {

enum class PreflightStatus : uint8_t { passed = 0, info = 1, warning = 2, blocking = 3 };
enum class PreflightFix : uint8_t {
  enable_local_infile = 0,
  ignore_version = 1,
  keep_binlog_on = 2,
  none = 255
};

struct PreflightItem {
  std::string title;
  std::string detail;
  PreflightStatus status = PreflightStatus::passed;
  PreflightFix fix = PreflightFix::none;
  bool operator==(const PreflightItem&) const = default;
};

// "Enable local_infile", "Ignore version", "Keep binlog on"; empty for none.
std::string_view preflight_fix_label(PreflightFix fix);
// Most severe first; equal statuses keep their order.
void sort_preflight(std::vector<PreflightItem>& items);
size_t count_blocking(const std::vector<PreflightItem>& items);

// Bytes free for this user on the volume of `path` or its nearest existing
// ancestor.
std::optional<uint64_t> free_disk_space(const std::filesystem::path& path);

// The MySQL Shell line, then the destination line (the folder is created).
std::vector<PreflightItem> tool_and_destination_checks(const std::filesystem::path& destination);

// ---- Dumps as the checks see them ----------------------------------------

struct DumpTable {
  std::string name;
  std::optional<uint64_t> rows;
  std::optional<uint64_t> bytes;
  bool operator==(const DumpTable&) const = default;
};

// An object of a dump that the load creates under an account of its own:
// a view, routine, event or trigger with a DEFINER clause.
struct DefinedObject {
  std::string kind;  // "view", "procedure", "function", "event", "trigger"
  std::string name;
  std::string user;  // the DEFINER's user and host, unquoted
  std::string host;
  bool operator==(const DefinedObject&) const = default;
};

// The DEFINER clauses of one SQL text, with the object each one defines.
std::vector<DefinedObject> definers_in_sql(std::string_view sql);

struct DumpDatabase {
  std::string name;
  uint64_t tables = 0;  // the entries of `table_list`
  uint64_t views = 0;
  uint64_t routines = 0;
  uint64_t events = 0;
  uint64_t triggers = 0;
  std::vector<DumpTable> table_list = {};   // largest first
  std::vector<std::string> view_list = {};  // in metadata order
  // What the dump's definition files say about their DEFINERs.
  std::vector<DefinedObject> defined = {};
};

// What the program knows of one dump folder from MySQL Shell's metadata.
struct DumpSummary {
  std::filesystem::path path;
  std::string origin;
  bool native = false;  // written by the program's own engine
  std::optional<std::string> dumper;
  std::optional<std::string> begin;
  std::optional<std::string> end;
  std::optional<uint64_t> estimated_data_size;
  std::optional<uint64_t> estimated_row_count;
  std::optional<std::string> compression;
  uint64_t size_bytes = 0;
  bool has_checksums = false;
  bool ddl_only = false;
  std::optional<uint64_t> data_bytes;
  bool complete = false;
  // Why nothing vouches for the files: no program manifest (kUnsealedDump),
  // or one the backup history says was there (kSealLost); none when sealed.
  std::optional<std::string> unsealed;
  bool has_users = false;
  std::optional<std::string> server_version;
  std::optional<std::string> server_uuid;
  std::optional<std::string> hostname;
  std::optional<uint16_t> port;
  std::vector<DumpDatabase> databases;
};

// The dump's objects whose DEFINER an account `user`@`host` may not set
// without SET USER (SUPER on older servers; SET_ANY_DEFINER or SET_USER_ID
// on MySQL 8): those defined by another account, as "`db`.`name`".
std::vector<std::string> foreign_definer_objects(const DumpSummary& dump, std::string_view user,
                                                 std::string_view host);

struct ServerDatabase {
  std::string name;
  uint64_t tables = 0;
  uint64_t bytes = 0;
};

struct TargetServerInfo {
  std::string version;
  std::string server_uuid;
  std::string hostname;
  std::vector<ServerDatabase> databases;
  uint16_t port = 0;
  bool local_infile = false;
};

// (major, minor): the first two runs of digits; 0 for a missing or too
// large one.
std::pair<uint32_t, uint32_t> parse_server_version(std::string_view version);
// By server UUID when both sides know one, else by host name and port.
bool is_same_server(const DumpSummary& dump, const TargetServerInfo& target);
// The first 52 characters of the name, "__tmp_" and six hex digits of a
// digest of the dump folder and the name.
std::string temp_schema_name(const std::filesystem::path& dump_folder, std::string_view database);

// The databases a restore creates or fills.
std::vector<std::string> restore_target_schemas(const DumpSummary& dump,
                                                const RestoreOptions& options);

// ---- Servers ---------------------------------------------------------------

// The MySQL string literal of each name joined by ",", and the scope's
// condition on information_schema.TABLES.
std::string scope_condition(const Scope& scope);

// The whole backup preflight, sorted. Blocks.
std::vector<PreflightItem> preflight_source_checks(const std::filesystem::path& destination,
                                                   const ConnectionConfig& connection,
                                                   const std::string& password, const Scope& scope,
                                                   const DumpOptions& options);

// Appends the target's items to `items`; the failure text when the server
// can't be reached or a required statement fails. Blocks.
Expected<TargetServerInfo> preflight_target_checks(
    const ConnectionConfig& connection, const std::string& password, const DumpSummary& dump,
    const RestoreOptions& options, std::vector<PreflightItem>& items, bool uses_mysql_shell);

}  // namespace quarn::core
