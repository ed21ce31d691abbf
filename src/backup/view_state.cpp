/*
 * Derives what the backup view shows and submits from its state: scope, start blockers, restore
 * options, labels, badges and history lines. Most functions read the state and return fresh
 * values, so they can be called again at each draw. The restore path first normalises the user's
 * choices into options, builds the readiness input from them, and the resulting readiness then
 * drives the badge and the start button. A few functions touch the disk, to check folders and
 * recorded paths and to keep the last folder in a small JSON file.
 */
#include "src/backup/view_state.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/backup/names.h"
#include "core/backup/run.h"
#include "core/backup/verify.h"
#include "core/json.h"
#include "core/platform/platform.h"
#include "core/result.h"
#include "core/session/catalog.h"
#include "core/store.h"
#include "core/text.h"

namespace quarn::backup {

namespace fs = std::filesystem;
using core::PreflightItem;
using core::PreflightStatus;

// Keeps the defaults of RestoreOptions except for binary logging, which starts switched off for
// the restore and so appears as "binlog off" in the options summary.
core::RestoreOptions BackupViewState::default_restore_options() {
  core::RestoreOptions o;
  o.skip_binlog = true;
  return o;
}

// ---- Back Up --------------------------------------------------------------

std::optional<core::Scope> selected_scope(const BackupViewState& v) {
  // None means an incomplete selection, not an empty backup. Callers use it to tell "nothing
  // picked yet" from a scope that can be dumped, so an empty Schemas or Tables scope must not be
  // returned. Everything needs no selection and always yields a scope.
  switch (v.scope_kind) {
    case ScopeKind::Everything:
      return core::Scope{core::scope::Instance{}};
    case ScopeKind::Databases:
      if (v.selected_databases.empty()) return std::nullopt;
      return core::Scope{
          core::scope::Schemas{{v.selected_databases.begin(), v.selected_databases.end()}}};
    default:
      if (!v.table_database || v.selected_tables.empty()) return std::nullopt;
      return core::Scope{core::scope::Tables{*v.table_database,
                                             {v.selected_tables.begin(), v.selected_tables.end()}}};
  }
}

// Takes state_mutex for the read, because the status can change while the job runs. Every status
// other than Running counts as finished, so failed and stopped jobs do too.
bool job_finished(const core::BackupJob& job) {
  std::lock_guard lock(job.state_mutex);
  return job.state.status != core::JobStatus::Running;
}

bool job_running(const std::shared_ptr<core::BackupJob>& job) { return job && !job_finished(*job); }

size_t blocking_count(const std::vector<PreflightItem>& items) {
  size_t n = 0;
  for (const auto& i : items) n += i.status == PreflightStatus::blocking;
  return n;
}

// An empty result means that nothing checked here stands in the way. The reasons are collected
// rather than returned at the first one, so the user sees them together, in the order of the
// checks.
std::vector<std::string> backup_start_blockers(const BackupViewState& v) {
  std::vector<std::string> out;
  if (!v.source_connection_id) out.emplace_back("Pick a connection");
  const auto scope = selected_scope(v);
  if (!scope) {
    out.emplace_back(v.scope_kind == ScopeKind::Tables ? "Pick a database and at least one table"
                                                       : "Pick at least one database");
  }
  // Only a finished lookup that found nothing blocks the start; the other lookup states add no
  // message here.
  if (v.mysqlsh.state == MysqlShellLookup::State::NotFound) out.push_back(v.mysqlsh.message);
  // While the scope is missing, the checks are not mentioned, since the missing selection is
  // already in the list. The override waives blocking problems that were found, but not the wait
  // for a result.
  if (!v.source_preflight) {
    if (scope) out.emplace_back("Waiting for the preflight checks");
  } else if (const size_t n = blocking_count(*v.source_preflight); n > 0 && !v.backup_override) {
    out.push_back("Preflight found " + std::to_string(n) + " blocking " +
                  std::string(core::count_noun(n, "problem", "problems")));
  }
  if (job_running(v.backup_job)) out.emplace_back("A backup is already running");
  return out;
}

// Adds up sizes from the loaded database and table lists. A selected name that is not in those
// lists still counts in the label but adds no bytes, so the size can be too low until the lists
// are loaded.
std::optional<ScopeSummary> scope_summary(const BackupViewState& v) {
  ScopeSummary s;
  switch (v.scope_kind) {
    case ScopeKind::Everything:
      s.label = "Everything";
      // System schemas are left out of the total for Everything, whereas the Databases case below
      // sums whatever was selected by name.
      for (const auto& d : v.source_databases) s.bytes += d.system ? 0 : d.bytes;
      return s;
    case ScopeKind::Databases:
      if (v.selected_databases.empty()) return std::nullopt;
      for (const auto& d : v.source_databases) {
        if (v.selected_databases.count(d.name)) s.bytes += d.bytes;
      }
      s.label = v.selected_databases.size() == 1
                    ? *v.selected_databases.begin()
                    : std::to_string(v.selected_databases.size()) + " databases";
      return s;
    default: {
      if (!v.table_database || v.selected_tables.empty()) return std::nullopt;
      for (const auto& t : v.source_tables) {
        if (v.selected_tables.count(t.name)) s.bytes += t.bytes;
      }
      const size_t n = v.selected_tables.size();
      s.label = *v.table_database + " · " + std::to_string(n) + " table" + (n == 1 ? "" : "s");
      return s;
    }
  }
}

// Never gives fewer than 2 threads: 0 processors gives 4, 1 gives 2, and 8 gives 8.
uint32_t auto_threads(unsigned processors) {
  if (processors == 0) return 4;
  return processors == 1 ? 2 : processors;
}

std::string options_summary(const core::DumpOptions& o, unsigned processors) {
  std::string s;
  switch (o.compression) {
    case core::DumpCompression::Zstd:
      s = "zstd";
      break;
    case core::DumpCompression::Gzip:
      s = "gzip";
      break;
    case core::DumpCompression::None:
      s = "none";
      break;
  }
  // A thread setting of 0 means automatic, so the line shows the resolved number: 0 on 8
  // processors reads "8 threads", while an explicit 3 reads "3 threads".
  s += " · " + std::to_string(o.threads != 0 ? o.threads : auto_threads(processors)) + " threads";
  s += o.consistent ? " · consistent snapshot" : " · not consistent";
  if (o.checksum) s += " · checksums";
  if (o.content == core::DumpContent::DdlOnly) s += " · schema only";
  if (o.content == core::DumpContent::DataOnly) s += " · data only";
  return s;
}

// The factors are rough ratios of dump size to data size. For 450,000,000 bytes with zstd the dump
// is put at about 90,000,000 bytes, and the time at 450 / 120 = 3.75 seconds.
std::string estimate_line(const std::optional<ScopeSummary>& s, core::DumpCompression c) {
  if (!s) return "Nothing selected";
  const double factor = c == core::DumpCompression::Zstd   ? 0.2
                        : c == core::DumpCompression::Gzip ? 0.25
                                                           : 0.8;
  const auto dump = static_cast<uint64_t>(static_cast<double>(s->bytes) * factor);
  // Small scopes are raised to 3 seconds: 60,000,000 bytes would give 0.5.
  const double secs = std::max(3.0, static_cast<double>(s->bytes) / 120'000'000.0);
  const auto whole = static_cast<uint64_t>(secs);
  // The formatter takes whole seconds and nanoseconds apart, so 3.75 is passed as 3 and
  // 750,000,000.
  const auto nanos = static_cast<uint32_t>((secs - static_cast<double>(whole)) * 1e9);
  return s->label + " · " + core::format_size(s->bytes) + " → ~" + core::format_size(dump) +
         " · ~" + core::format_duration_ms(whole, nanos);
}

std::string backup_promise(const core::DumpOptions& o) {
  return o.checksum ? "Checksums, verification and a SHA-256 seal are included."
                    : "Verification and a SHA-256 seal are included.";
}

// Finds the free-space item by the end of its title, so the wording of that preflight title and
// kEnd must stay the same. Without a match the note is just the general sentence.
std::string folder_note(const std::optional<std::vector<PreflightItem>>& preflight) {
  static const std::string kTail =
      "A new folder per run; it's named \u201C.partial\u201D until the dump is verified.";
  if (preflight) {
    static const std::string_view kEnd = "free on the destination disk";
    for (const auto& i : *preflight) {
      // The length test must come first: for a shorter title the subtraction would wrap around and
      // substr would throw.
      if (i.title.size() >= kEnd.size() &&
          std::string_view(i.title).substr(i.title.size() - kEnd.size()) == kEnd) {
        return i.title + ". " + kTail;
      }
    }
  }
  return kTail;
}

// A folder that does not exist yet is accepted; an existing path that is not a directory is
// refused. The tests run left to right, so a relative path is refused before the disk is touched,
// and the error code keeps file system errors from throwing.
std::optional<PreflightItem> destination_problem(const fs::path& folder) {
  std::error_code ec;
  const bool bad = folder.empty() || !folder.is_absolute() ||
                   (fs::exists(folder, ec) && !fs::is_directory(folder, ec));
  if (!bad) return std::nullopt;
  return PreflightItem{std::string(kAbsoluteFolderText), folder.string(), PreflightStatus::blocking,
                       core::PreflightFix::none};
}

std::string lower_text(std::string_view s) { return core::unicode_lower(s); }

// The pointers refer to elements of v.source_databases, so they are valid only until that list is
// changed or destroyed. The filter matches anywhere in the name, with both sides lowercased, and
// an empty filter keeps all but the system schemas.
std::vector<const SchemaInfo*> visible_databases(const BackupViewState& v) {
  const std::string f = lower_text(v.filter_text);
  std::vector<const SchemaInfo*> out;
  for (const auto& d : v.source_databases) {
    if (d.system || core::session::is_mysql_system_schema(d.name)) continue;
    if (f.empty() || lower_text(d.name).find(f) != std::string::npos) out.push_back(&d);
  }
  return out;
}

// Returns pointers into v.source_tables, with the same lifetime rule and the same matching as
// visible_databases.
std::vector<const TableInfo*> visible_tables(const BackupViewState& v) {
  const std::string f = lower_text(v.filter_text);
  std::vector<const TableInfo*> out;
  for (const auto& t : v.source_tables) {
    if (f.empty() || lower_text(t.name).find(f) != std::string::npos) out.push_back(&t);
  }
  return out;
}

// ---- Passwords -------------------------------------------------------------

std::optional<std::string> form_password(const BackupViewState& v, const std::string& id,
                                         const PasswordFacts& facts) {
  // Until the facts are known the answer is none, even if a password was typed, so a stored
  // password that is still being looked up is not passed over.
  if (!facts.known) return std::nullopt;
  // The session's password counts only for the connection the session belongs to; for another id
  // the search goes on to the stored one.
  if (v.session_connection_id && *v.session_connection_id == id && v.session_password) {
    return v.session_password;
  }
  if (facts.stored) return facts.stored;
  if (auto it = v.typed_passwords.find(id); it != v.typed_passwords.end() && !it->second.empty()) {
    return it->second;
  }
  // Reached when no source gave a password. A connection that saves its password and is still in
  // the store is then taken to have an empty one, so the form is ready without asking.
  if (facts.saves_password && facts.in_store) return std::string();
  return std::nullopt;
}

bool password_field_shown(const BackupViewState& v, const std::optional<std::string>& id,
                          const PasswordFacts& facts) {
  if (id && facts.known && !form_password(v, *id, facts)) return true;
  if (!id) return false;
  // Typing the first character makes form_password succeed, which would hide the field in
  // mid-entry. It therefore stays while it holds text, unless a stored password exists.
  auto it = v.typed_passwords.find(*id);
  return it != v.typed_passwords.end() && !it->second.empty() && !facts.stored;
}

// ---- Restore --------------------------------------------------------------

std::vector<std::string> dump_database_names(const core::DumpInfo& d) {
  std::vector<std::string> out;
  for (const auto& db : d.databases) out.push_back(db.name);
  return out;
}

// Turns the raw form state into options that fit the loaded dump. Renaming applies only to a dump
// with one database, and a schema list only to other dumps, so whichever does not apply is cleared
// and a value left from an earlier dump cannot slip through.
core::RestoreOptions current_restore_options(const BackupViewState& v) {
  core::RestoreOptions o = v.restore_options;
  if (!v.restore_dump) return o;
  if (v.restore_dump->databases.size() == 1) {
    o.rename_to = std::string(core::trim_unicode(v.rename_text));
    o.schemas.clear();
  } else {
    o.rename_to.clear();
    // A full selection is passed as an empty list: 3 of 3 databases clears schemas, 2 of 3 lists
    // the two names. Only the counts are compared, so the selection must hold names from this dump
    // alone.
    if (v.restore_selection.size() == v.restore_dump->databases.size()) {
      o.schemas.clear();
    } else {
      o.schemas.assign(v.restore_selection.begin(), v.restore_selection.end());
    }
  }
  return o;
}

// Requires v.restore_dump to be set, as it is dereferenced without a test. The options come from
// current_restore_options rather than the raw state, so the target names reflect the rename and
// the selection.
core::RestoreReadinessInput readiness_input(const BackupViewState& v,
                                            const core::ConnectionConfig& target) {
  core::RestoreReadinessInput in;
  const core::DumpInfo& d = *v.restore_dump;
  const core::RestoreOptions o = current_restore_options(v);
  in.connection_name = target.name;
  in.read_only = target.read_only;
  in.environment = target.environment;
  in.dump_databases = dump_database_names(d);
  in.targets = core::restore_target_schemas(d, o);
  in.typed_confirmation = v.confirm_database_text;
  in.typed_unlock = v.confirm_connection_text;
  in.dump_complete = d.complete;
  in.unsealed = d.unsealed;
  in.dump_checksums = d.has_checksums;
  in.allow_incomplete = v.allow_incomplete;
  in.preflight_override = v.restore_override;
  in.dry_run = o.dry_run;
  in.mode = o.mode;
  in.resume = v.progress_available && !o.reset_progress;
  // With no earlier result, the state only says whether a check is under way. With one, the
  // server's databases and same_server are still filled from it during a recheck, but the progress
  // reads running, so old blocking counts are not reported as current.
  if (!v.target_preflight) {
    in.preflight.state = v.target_check_running ? core::PreflightProgress::State::running
                                                : core::PreflightProgress::State::not_run;
  } else {
    if (v.target_preflight->target) {
      for (const auto& db : v.target_preflight->target->databases) {
        in.server_databases.push_back(db.name);
      }
      in.same_server = core::is_same_server(d, *v.target_preflight->target);
    }
    in.preflight = v.target_check_running
                       ? core::PreflightProgress{core::PreflightProgress::State::running, 0}
                       : core::PreflightProgress::done(blocking_count(v.target_preflight->items));
  }
  return in;
}

// The order of the tests decides which badge wins. A pending check hides everything else, and a
// target still waiting to be unlocked shows LOCKED even when its databases exist. RESUME needs
// keep mode and a ready form; otherwise existing databases show EXISTS.
Badge target_badge(const BackupViewState& v, const std::optional<core::RestoreReadiness>& r) {
  if (v.target_check_running || !v.target_preflight) return {"CHECKING", BadgeColour::Dim};
  if (!r) return {};
  if (r->unlock_expected && !r->unlocked) return {"LOCKED", BadgeColour::Danger};
  if (!r->existing.empty() && v.restore_options.mode == core::RestoreMode::keep && r->ready) {
    return {"RESUME", BadgeColour::Accent};
  }
  if (!r->existing.empty()) return {"EXISTS", BadgeColour::Warning};
  return {"NEW", BadgeColour::Success};
}

StartLook restore_start_look(const BackupViewState& v,
                             const std::optional<core::RestoreReadiness>& r) {
  StartLook s;
  const bool resuming = v.progress_available && !v.restore_options.reset_progress;
  // Only a restore into a database that is there overwrites anything; a
  // locked Production target with a new name writes nothing that exists.
  const bool overwrite = r && !r->existing.empty() && target_badge(v, r).text != "RESUME";
  s.resume = resuming;
  s.danger = overwrite;
  // The label and the danger flag are set independently. A dry run takes the label first, then a
  // resume, then an overwrite.
  if (v.restore_options.dry_run) {
    s.label = "Dry Run";
  } else if (resuming) {
    s.label = "Resume Restore";
  } else if (overwrite) {
    s.label = "Restore Over Existing";
  } else {
    s.label = "Restore";
  }
  return s;
}

std::string dump_summary_text(const core::DumpInfo& d) {
  uint64_t tables = 0, rows = 0;
  // One table without a row count turns the whole total into "?", since a partial sum would look
  // like the real number.
  bool rows_known = true;
  for (const auto& db : d.databases) {
    tables += db.table_list.size();
    for (const auto& t : db.table_list) {
      if (t.rows) {
        rows += *t.rows;
      } else {
        rows_known = false;
      }
    }
  }
  std::string s = std::to_string(tables) + " table" + (tables == 1 ? "" : "s");
  s += " · " + (rows_known ? core::format_count_compact(rows) : std::string("?")) + " " +
       std::string(core::count_noun(rows_known ? rows : 0, "row", "rows")) + " · MySQL ";
  s += d.server_version.value_or("?");
  s += " · from " + d.hostname.value_or("?");
  if (d.port) s += ":" + std::to_string(*d.port);
  s += " · taken ";
  // Keeps the first 16 bytes, up to the minutes of an ISO timestamp. The test on the next byte
  // makes sure the cut does not fall inside a UTF-8 character, whose continuation bytes have the
  // top bits 10.
  if (d.begin && d.begin->size() >= 16 &&
      (d.begin->size() == 16 || (static_cast<unsigned char>((*d.begin)[16]) & 0xC0) != 0x80)) {
    s += d.begin->substr(0, 16);
  }
  s += " UTC";
  if (d.has_checksums) s += " · checksums";
  return s;
}

std::string restore_options_summary(const core::RestoreOptions& o, bool has_checksums) {
  std::string s;
  // Checksums are mentioned only when they were asked for and the dump has them; the option alone
  // would promise a check that cannot be made.
  if (o.checksum && has_checksums) s += "checksums · ";
  s += o.verify_row_counts ? "row counts" : "no row check";
  if (o.dry_run) s += " · DRY RUN";
  s += " · indexes deferred: ";
  s += o.defer_table_indexes == core::DeferTableIndexes::off        ? "off"
       : o.defer_table_indexes == core::DeferTableIndexes::fulltext ? "fulltext"
                                                                    : "all";
  if (o.skip_binlog) s += " · binlog off";
  return s;
}

// Requires a loaded dump. The size is the data size when known, else the size of the dump itself.
std::string restore_summary_line(const BackupViewState& v, const std::string& target_name) {
  const core::DumpInfo& d = *v.restore_dump;
  std::string names;
  uint64_t bytes = d.data_bytes.value_or(d.size_bytes);
  for (const auto& db : d.databases) names += (names.empty() ? "" : ", ") + db.name;
  std::string into;
  if (d.databases.size() == 1) {
    into = v.rename_text;
  } else {
    for (const auto& n : v.restore_selection) into += (into.empty() ? "" : ", ") + n;
  }
  return names + " · " + core::format_size(bytes) + " → " + target_name + " / " + into;
}

std::string restore_ready_line(const BackupViewState& v, bool resuming) {
  if (resuming) return "Ready to resume from the last finished chunk.";
  const auto& o = v.restore_options;
  // Each phrase is added only when that step can happen: both need data to be loaded, and a dry
  // run leaves no rows to count. With both, the line reads "Ready. The dump is re-verified, loaded
  // with checksums, then row counts are compared."
  const bool checksums =
      o.load_data && o.checksum && v.restore_dump && v.restore_dump->has_checksums;
  const bool rows = o.load_data && o.verify_row_counts && !o.dry_run;
  std::string s = "Ready. The dump is re-verified, loaded";
  if (checksums) s += " with checksums";
  if (rows) s += ", then row counts are compared";
  return s + ".";
}

// ---- Job panel -------------------------------------------------------------

std::string job_title(const core::BackupJob& job, const core::JobSnapshot& s) {
  switch (s.status) {
    case core::JobStatus::Running:
      return job.title;
    case core::JobStatus::Completed: {
      if (!job.is_restore) return "Backup complete and verified";
      bool compared = false;
      for (const auto& c : s.checks) compared = compared || c.actual_rows.has_value();
      return compared ? "Restore complete and verified"
                      : "Restore complete (row counts not compared)";
    }
    case core::JobStatus::Stopped:
      return "Stopped";
    default:
      return job.is_restore ? "Restore failed" : "Backup failed";
  }
}

std::string log_time_text(std::chrono::steady_clock::duration at) {
  const double secs = std::chrono::duration<double>(at).count();
  char buf[64];
  // Pads to a fixed width so that log lines align: 12.34 seconds becomes "  12.3s" with two
  // leading spaces. Negative times show as zero.
  std::snprintf(buf, sizeof buf, "%6.1fs", secs < 0 ? 0.0 : secs);
  return buf;
}

// ---- History ---------------------------------------------------------------

std::string short_timestamp(std::string_view text) {
  if (text.size() >= 16 &&
      (text.size() == 16 || (static_cast<unsigned char>(text[16]) & 0xC0) != 0x80)) {
    std::string s(text.substr(0, 16));
    for (char& c : s) c = c == 'T' ? ' ' : c;
    return s;
  }
  return std::string(text);
}

std::string history_first_line(const core::RunRecord& r) {
  if (r.kind == core::RunKind::Backup) return r.scope + " · " + r.connection_name;
  std::string names;
  for (const auto& n : r.target_schemas) names += (names.empty() ? "" : ", ") + n;
  return r.scope + " → " + r.connection_name + " / " + names;
}

std::string history_second_line(const core::RunRecord& r) {
  std::string meta = short_timestamp(r.started_at);
  if (r.duration_ms) {
    meta +=
        " · " + core::format_duration_ms(*r.duration_ms / 1000,
                                         static_cast<uint32_t>(*r.duration_ms % 1000) * 1'000'000);
  }
  if (r.bytes) meta += " · " + core::format_size(*r.bytes);
  if (r.rows) {
    meta += " · " + core::format_count_compact(*r.rows) + " " +
            std::string(core::count_noun(*r.rows, "row", "rows"));
  }
  // The history offers no way to resume: the Restore tab does.
  const std::string note =
      r.message && !r.message->empty() && r.status != core::RunStatus::Succeeded
          ? core::without_resume_sentence(*r.message)
          : r.path;
  return meta + "  ·  " + note;
}

std::string_view history_status_word(core::RunStatus s) {
  // There is no default case, so a compiler that warns about switches can point out a status added
  // later. Cancelled is shown as "Stopped", the word the job panel uses too.
  switch (s) {
    case core::RunStatus::Running:
      return "Running";
    case core::RunStatus::Succeeded:
      return "Succeeded";
    case core::RunStatus::Failed:
      return "Failed";
    case core::RunStatus::Cancelled:
      return "Stopped";
    case core::RunStatus::Interrupted:
      return "Interrupted";
  }
  return "";
}

// Run folders and log files go into one set, keyed by the text exactly as recorded, so look-ups
// must use the same string. A path that cannot be examined counts as absent.
std::set<std::string> existing_history_paths(const std::vector<core::RunRecord>& runs) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& r : runs) {
    if (!r.path.empty() && fs::exists(fs::path(r.path), ec)) out.insert(r.path);
    if (r.log_path && !r.log_path->empty() && fs::exists(fs::path(*r.log_path), ec)) {
      out.insert(*r.log_path);
    }
  }
  return out;
}

std::set<std::string> unsealed_history_paths(const std::vector<core::RunRecord>& runs) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& r : runs) {
    if (r.kind != core::RunKind::Backup || r.status != core::RunStatus::Succeeded ||
        r.path.empty()) {
      continue;
    }
    const fs::path folder(r.path);
    // A folder that is gone is not reported as unsealed; only one that is still there without its
    // manifest is.
    if (fs::is_directory(folder, ec) && !fs::exists(folder / core::kManifestName, ec)) {
      out.insert(r.path);
    }
  }
  return out;
}

// ---- "backup-ui.json" ------------------------------------------------------

std::optional<std::string> backup_ui_text(const std::optional<fs::path>& folder) {
  std::string value = "null";
  if (folder) {
    const std::string s = folder->string();
    // Checked first because dump() throws on invalid UTF-8. It also adds the quotes and escapes
    // that a path with backslashes needs.
    if (!core::json::valid_utf8(s)) return std::nullopt;
    value = nlohmann::json(s).dump();
  }
  return "{\n  \"folder\": " + value + "\n}";
}

std::optional<fs::path> parse_backup_ui(std::string_view text) {
  if (!core::json::valid_utf8(text)) return std::nullopt;
  // Only the shape matters: one "folder", a string or null; other members
  // are skipped. Repeated keys make the file unreadable.
  nlohmann::json doc;
  std::optional<std::string> folder;
  bool seen = false, bad = false;
  // The parser accepts repeated keys without an error, so they have to be noticed while parsing.
  // Depth 1 is a key of the outermost object; a "folder" nested deeper is not counted. Returning
  // true keeps every value.
  auto cb = [&](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
    if (depth == 1 && ev == nlohmann::json::parse_event_t::key && parsed == "folder") {
      if (seen) bad = true;
      seen = true;
    }
    return true;
  };
  try {
    doc = nlohmann::json::parse(text.begin(), text.end(), cb);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (bad) return std::nullopt;
  const nlohmann::json* value = nullptr;
  if (doc.is_object()) {
    auto it = doc.find("folder");
    if (it == doc.end()) return std::nullopt;
    value = &*it;
  } else if (doc.is_array() && !doc.empty()) {
    value = &doc[0];
  } else {
    return std::nullopt;
  }
  // A null folder gives none, just as unreadable text does, so callers cannot tell the two apart.
  if (value->is_null() || !value->is_string()) return std::nullopt;
  folder = value->get<std::string>();
  return fs::path(*folder);
}

fs::path backup_ui_path() { return core::app_data_dir() / "backup-ui.json"; }

std::optional<fs::path> read_backup_ui() {
  auto read = core::platform::read_regular_file(backup_ui_path(), 1 << 20);
  if (read.outcome != core::platform::ReadOutcome::ok) return std::nullopt;
  return parse_backup_ui(read.data);
}

void save_backup_ui(const fs::path& folder) {
  auto text = backup_ui_text(folder);
  // A path that cannot be written as JSON leaves the existing file untouched, so the folder saved
  // earlier stays remembered.
  if (!text) return;
  std::error_code ec;
  // The data folder may not exist before the first save. Errors here and in the write are dropped,
  // so a failed save does not interrupt the caller, who is not told of it.
  fs::create_directories(backup_ui_path().parent_path(), ec);
  fs::path tmp = backup_ui_path();
  tmp += ".tmp";
  (void)core::platform::write_file_flushed(backup_ui_path(), tmp, *text);
}

}  // namespace quarn::backup
