// Backup and restore runs, the backup history document, the last run of a
// schedule, and the manifest of a dump folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace quarn::core {

enum class RunKind { Backup, Restore };  // "backup", "restore"
// "running", "succeeded", "failed", "cancelled", "interrupted"
enum class RunStatus { Running, Succeeded, Failed, Cancelled, Interrupted };

// One backup or restore run. Absent keys take the values of new_run_record().
struct RunRecord {
  std::string id;
  RunKind kind = RunKind::Backup;
  RunStatus status = RunStatus::Running;
  std::string title;
  std::string connection_id;
  std::string connection_name;
  std::string server;  // host:port
  std::string path;    // the dump folder; empty once retention removed it
  std::string scope;   // "Full instance", "shop", "3 databases" ...
  std::vector<std::string> target_schemas;
  std::string started_at;  // local RFC 3339 with numeric offset; compared as text
  std::optional<std::string> finished_at;
  std::optional<uint64_t> duration_ms;
  std::optional<uint64_t> bytes;
  std::optional<uint64_t> rows;
  std::optional<std::string> message;
  std::optional<std::string> log_path;
  std::string backend;  // "mysqlsh" or "native"
  std::optional<std::string> schedule_id;

  bool operator==(const RunRecord&) const = default;
};

// A new run: fresh id, kind backup, status running, `started_at` now (local
// RFC 3339 with numeric offset), every other text empty, every option absent.
RunRecord new_run_record();

// "backup-history.json": the runs in stored order. "runs" is required.
struct HistoryFile {
  std::vector<RunRecord> runs;

  bool operator==(const HistoryFile&) const = default;
};

// The last run of a schedule. "at", "status" and "by" are required.
struct LastRun {
  json::OffsetDateTime at;
  RunStatus status = RunStatus::Running;
  std::optional<std::string> message;
  std::optional<std::string> record_id;
  std::optional<std::string> path;
  std::optional<uint64_t> bytes;
  std::string by;  // "app", "background" or "manual"

  bool operator==(const LastRun&) const = default;
};

// One file of a dump folder's manifest. Both keys are required.
struct ManifestEntry {
  uint64_t size = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits

  bool operator==(const ManifestEntry&) const = default;
};

const json::EnumInfo& enum_info(RunKind*);
const json::EnumInfo& enum_info(RunStatus*);
const json::RecordDesc<RunRecord>& record_desc(RunRecord*);
const json::RecordDesc<HistoryFile>& record_desc(HistoryFile*);
const json::RecordDesc<LastRun>& record_desc(LastRun*);
const json::RecordDesc<ManifestEntry>& record_desc(ManifestEntry*);

// The manifest text: "algorithm" "sha256", then "files" with one member per
// file in byte order of the names.
std::string manifest_to_json(const std::vector<std::pair<std::string, ManifestEntry>>& files);

// A manifest as read back. `damage` says why it cannot be trusted: the
// document does not parse, it has no "files" object, or a member of "files"
// does not read as an entry (one reason per such member). A sound manifest
// has no damage; its entries are in the order of the file.
struct ManifestFiles {
  std::vector<std::pair<std::string, ManifestEntry>> entries;
  std::vector<std::string> damage;
};
ManifestFiles read_manifest_entries(std::string_view bytes);

}  // namespace quarn::core
