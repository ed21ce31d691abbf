// What the backup view holds, and the decisions made from it: the backup
// scope and its start conditions, the texts of the forms, the restore
// request and its readiness, the history rows, and "backup-ui.json". No
// widgets here: the view draws from these, the tests check them directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/backup/db.h"
#include "core/backup/dump_info.h"
#include "core/backup/job.h"
#include "core/backup/preflight.h"
#include "core/backup/restore_plan.h"
#include "core/backup/schedule_form.h"
#include "core/backup/scheduled_task.h"
#include "core/backup/shell.h"
#include "core/records/backup.h"
#include "core/records/connection.h"
#include "core/records/dump_options.h"
#include "core/records/schedule.h"

namespace quarn::backup {

enum class BackupTab : uint8_t { BackUp = 0, Restore = 1, History = 2, Schedules = 3 };

// What a backup takes: the whole server, chosen databases, or chosen tables
// of one database.
enum class ScopeKind : uint8_t { Everything = 0, Databases = 1, Tables = 2 };

struct MysqlShellLookup {
  enum class State : uint8_t { Looking, NotFound, Found };
  State state = State::Looking;
  std::string message;  // NotFound
  std::string path;     // Found
  std::string version;  // Found
};

using SchemaInfo = core::SchemaSize;

struct TableInfo {
  std::string name;
  std::string engine;
  uint64_t rows = 0;
  uint64_t bytes = 0;
};

// One run of the restore target checks.
struct RestoreCheckResult {
  std::vector<core::PreflightItem> items;
  std::optional<core::TargetServerInfo> target;
};

struct BackupViewState {
  // ---- Back Up side
  std::optional<std::string> source_connection_id;
  std::vector<SchemaInfo> source_databases;
  std::optional<std::string> source_error;
  bool databases_loading = false;
  std::optional<std::string> table_database;
  std::vector<TableInfo> source_tables;
  bool tables_loading = false;
  // Why the last table listing of the Tables scope failed, in a sentence.
  std::optional<std::string> tables_error;
  std::set<std::string> selected_databases;
  std::set<std::string> selected_tables;
  ScopeKind scope_kind = ScopeKind::Databases;
  std::filesystem::path destination;
  core::DumpOptions dump_options;
  bool backup_options_open = false;
  bool backup_override = false;
  std::optional<std::vector<core::PreflightItem>> source_preflight;
  bool source_check_running = false;
  uint64_t source_check_counter = 0;
  uint64_t source_check_runs = 0;  // checks started, for tests
  std::string filter_text;
  // The password the opening session holds, for its own connection only.
  std::optional<std::string> session_password;
  std::optional<std::string> session_connection_id;
  std::string session_database;
  // Passwords typed into the view, by the connection they were typed for:
  // one is never offered to another connection.
  std::map<std::string, std::string> typed_passwords;

  // ---- Restore side
  std::optional<core::DumpInfo> restore_dump;
  bool dump_loading = false;
  std::optional<std::string> restore_error;
  std::optional<std::string> target_connection_id;
  std::set<std::string> restore_selection;
  core::RestoreOptions restore_options = default_restore_options();
  bool restore_options_open = false;
  bool restore_override = false;
  bool allow_incomplete = false;
  std::string rename_text;
  std::string rename_suggestion;
  bool rename_follows_suggestion = true;
  std::optional<std::string> pending_rename_text;
  std::string confirm_database_text;
  std::string confirm_connection_text;
  std::optional<RestoreCheckResult> target_preflight;
  std::optional<std::string> target_check_error;
  bool target_check_running = false;
  uint64_t target_check_counter = 0;
  bool local_infile_running = false;
  std::optional<std::pair<std::string, std::string>> last_restore_target;
  // Whether an interrupted restore of the dump into the target can resume;
  // asked when the dump, the target or the options change, not when drawn.
  bool progress_available = false;

  // ---- Jobs, lists, frame
  BackupTab tab = BackupTab::BackUp;
  std::shared_ptr<core::BackupJob> backup_job;
  std::shared_ptr<core::BackupJob> restore_job;
  uint64_t job_change_sum = 0;
  bool job_log_open = false;
  bool job_checks_open = false;
  std::vector<core::RunRecord> history;
  // The history's dump folders and logs that exist, as last looked at (at
  // each reload and every few ticks, never while drawing).
  std::set<std::string> existing_paths;
  // Of those, the finished backups' folders that lost their seal.
  std::set<std::string> unsealed_paths;
  MysqlShellLookup mysqlsh;
  uint32_t schedule_tick = 0;

  // ---- Schedules
  std::vector<core::Schedule> schedules;
  uint64_t schedules_request = 0;  // stale lists are dropped
  std::optional<std::string> pending_delete_id;
  std::optional<core::ScheduleForm> schedule_editor;
  // Schedules whose lock another process holds, as last probed.
  std::set<std::string> schedules_running_elsewhere;
  // Schedules whose job runs here, as the last tick saw them.
  std::map<std::string, std::shared_ptr<core::BackupJob>> schedule_jobs;
  int64_t schedules_minute = 0;  // the minute the cards were drawn for
  std::optional<core::ScheduledTaskStatus> background_task_status;
  bool background_change_running = false;

  static core::RestoreOptions default_restore_options();
};

// ---- Back Up --------------------------------------------------------------

std::optional<core::Scope> selected_scope(const BackupViewState& v);
bool job_finished(const core::BackupJob& job);
bool job_running(const std::shared_ptr<core::BackupJob>& job);
// In this order: the connection, the scope, MySQL Shell, the preflight, a
// running backup. Empty: the backup may start.
std::vector<std::string> backup_start_blockers(const BackupViewState& v);
size_t blocking_count(const std::vector<core::PreflightItem>& items);

struct ScopeSummary {
  std::string label;
  uint64_t bytes = 0;
};
std::optional<ScopeSummary> scope_summary(const BackupViewState& v);
// The thread count that "Auto" stands for on a machine reporting `processors`.
uint32_t auto_threads(unsigned processors);
std::string options_summary(const core::DumpOptions& o, unsigned processors);
// "shop · 12.0 GB → ~2.4 GB · ~1m 47s", or "Nothing selected".
std::string estimate_line(const std::optional<ScopeSummary>& s, core::DumpCompression c);
// The promise under the estimate: names checksums only when they are made.
std::string backup_promise(const core::DumpOptions& o);
std::string folder_note(const std::optional<std::vector<core::PreflightItem>>& preflight);
// The blocking row of a destination that is relative or not a folder; none
// for an absolute folder (or one not yet made).
std::optional<core::PreflightItem> destination_problem(const std::filesystem::path& folder);
inline constexpr std::string_view kAbsoluteFolderText = "Choose an absolute folder for the backups";

// The visible rows of the pickers.
std::vector<const SchemaInfo*> visible_databases(const BackupViewState& v);
std::vector<const TableInfo*> visible_tables(const BackupViewState& v);
std::string lower_text(std::string_view s);

// ---- Passwords -------------------------------------------------------------

struct PasswordFacts {
  bool known = false;  // the id names a MySQL connection of the list
  bool saves_password = false;
  bool in_store = false;
  std::optional<std::string> stored;
};
// The password for `id` or none: the session's own (its connection only),
// the stored one, the one typed for this id, an empty one for a connection
// that saves passwords, in that order.
std::optional<std::string> form_password(const BackupViewState& v, const std::string& id,
                                         const PasswordFacts& facts);
bool password_field_shown(const BackupViewState& v, const std::optional<std::string>& id,
                          const PasswordFacts& facts);

// ---- Restore --------------------------------------------------------------

core::RestoreOptions current_restore_options(const BackupViewState& v);
std::vector<std::string> dump_database_names(const core::DumpInfo& d);
// The readiness input from the view, for the target connection.
core::RestoreReadinessInput readiness_input(const BackupViewState& v,
                                            const core::ConnectionConfig& target);
// "CHECKING", "LOCKED", "RESUME", "EXISTS", "NEW" with their colour names;
// empty when no badge is shown.
enum class BadgeColour : uint8_t { Dim, Danger, Accent, Warning, Success };
struct Badge {
  std::string text;
  BadgeColour color = BadgeColour::Dim;
};
Badge target_badge(const BackupViewState& v, const std::optional<core::RestoreReadiness>& r);
// The start button's label and whether it warns (danger colour). It warns
// only when the restore writes into a database that exists.
struct StartLook {
  std::string label;
  bool danger = false;
  bool resume = false;
};
StartLook restore_start_look(const BackupViewState& v,
                             const std::optional<core::RestoreReadiness>& r);
std::string dump_summary_text(const core::DumpInfo& d);
std::string restore_options_summary(const core::RestoreOptions& o, bool has_checksums);
std::string restore_summary_line(const BackupViewState& v, const std::string& target_name);
// The ready line: names checksums and row counts only when they happen.
std::string restore_ready_line(const BackupViewState& v, bool resuming);

// ---- Job panel -------------------------------------------------------------

// The finished panel's title for a job of that kind and outcome; a restore
// is "verified" only after its row counts were compared.
std::string job_title(const core::BackupJob& job, const core::JobSnapshot& s);
std::string log_time_text(std::chrono::steady_clock::duration at);
// The checks header's summary: what a backup recorded, or how a restore's
// row counts compare with the dump's.
std::string checks_summary(bool restore, size_t total, size_t failures, uint64_t rows);

// ---- History ---------------------------------------------------------------

std::string short_timestamp(std::string_view text);
std::string history_first_line(const core::RunRecord& r);
std::string history_second_line(const core::RunRecord& r);
std::string_view history_status_word(core::RunStatus s);
// The paths of the runs that exist now (folders and logs).
std::set<std::string> existing_history_paths(const std::vector<core::RunRecord>& runs);
// The folders of finished backups that are there without their manifest.
std::set<std::string> unsealed_history_paths(const std::vector<core::RunRecord>& runs);

// ---- "backup-ui.json" ------------------------------------------------------

// "{\n  \"folder\": <string or null>\n}", no final newline; none for a folder
// that is not valid UTF-8.
std::optional<std::string> backup_ui_text(const std::optional<std::filesystem::path>& folder);
// The folder the text names; none for anything malformed.
std::optional<std::filesystem::path> parse_backup_ui(std::string_view text);
std::filesystem::path backup_ui_path();
std::optional<std::filesystem::path> read_backup_ui();
// Replaces the file through a temporary sibling; a failure is ignored.
void save_backup_ui(const std::filesystem::path& folder);

}  // namespace quarn::backup
