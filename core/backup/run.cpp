/*
 * Carries out backup and restore jobs from start to finish on a worker thread. The spawn functions
 * create and register a job, then run backup_run or run_restore_job, which open a history record,
 * do the work as steps returning a Status and close the record with the outcome. A backup dumps
 * into a partial folder, verifies it, seals it with a manifest and renames it; a restore verifies
 * the dump, loads it, compares row counts and, for a replace, swaps the tables in. Exceptions
 * thrown by the work become returned errors. A stop request is a flag on the job, looked at
 * between pieces of work.
 */
#include "core/backup/run.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "core/backup/backup_history.h"
#include "core/backup/db.h"
#include "core/backup/dump_info.h"
#include "core/backup/keep_awake.h"
#include "core/backup/names.h"
#include "core/backup/preflight.h"
#include "core/backup/progress.h"
#include "core/backup/shell_output.h"
#include "core/backup/verify.h"
#include "core/process.h"
#include "core/records/time_text.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/sql/quote.h"
#include "core/store.h"
#include "core/text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace quarn::core {

namespace {

std::atomic<double> g_retry_scale{1.0};

bool wait_retry(BackupJob& job, unsigned seconds) {
  const double scale = g_retry_scale.load();
  // A 10 s delay at scale 0.05 waits half a second. Callers take a false result as a stop request
  // and give up.
  return sleep_or_stop(
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds * scale)),
      job);
}

std::string text_of(const fs::path& p) { return utf8_lossy(p.string()); }

// A failed load attempt: its text and the load items it started and did
// not finish.
struct LoadFailure {
  std::string text;
  std::set<LoadProgressTail::Key> items;
  // The same text with an unfinished item in common; with none on either
  // side, nothing tells the statements apart.
  bool same_as(const LoadFailure& o) const {
    if (text != o.text) return false;
    if (items.empty() && o.items.empty()) return true;
    // One shared item is enough: {A, B} and {B, C} match, {A} and {C} don't, nor does an empty set
    // against a filled one.
    return std::any_of(items.begin(), items.end(), [&](const auto& k) { return o.items.count(k); });
  }
};

// The worker count of verification and of an automatic thread count.
unsigned machine_workers() {
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency() returns 0 when it can't tell; four workers are assumed then, and a
  // machine with one core still gets two.
  if (n == 0) return 4;
  return n <= 2 ? 2 : n;
}

void remove_folder(const fs::path& p) {
  // The error code is dropped, so a folder that can't be fully removed doesn't hide the outcome of
  // the run.
  std::error_code ec;
  fs::remove_all(p, ec);
}

bool exists_at(const fs::path& p) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as there.
  return fs::exists(fs::symlink_status(p, ec));
}

std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "The task ended abnormally";
  }
}

// Runs blocking work; an exception becomes its text, as a join error would.
template <class F>
auto guarded(F&& fn) -> Expected<decltype(fn())> {
  // The work's own result is wrapped once more: when fn returns an Expected, callers must check
  // both layers, as backup_run does for write_manifest.
  try {
    return fn();
  } catch (...) {
    return fail(exception_text(std::current_exception()));
  }
}

// The same for work whose result is a Status.
template <class F>
Status guarded_status(F&& fn) {
  try {
    return fn();
  } catch (...) {
    return fail(exception_text(std::current_exception()));
  }
}

HashProgress percent_callback(const std::shared_ptr<BackupJob>& job, bool skip_empty) {
  return [job, skip_empty](uint64_t done, uint64_t total) {
    if (skip_empty && total == 0) return;
    // A total of 0 is raised to 1 to avoid a division by zero; 0 of 0 then shows 0 %, and 50 of
    // 200 shows 25 %.
    const double pct =
        static_cast<double>(done) * 100.0 / static_cast<double>(std::max<uint64_t>(total, 1));
    update_job(*job, [&](JobSnapshot&) { set_job_percent(*job, pct); });
  };
}

std::optional<std::string> job_note(const BackupJob& job) {
  std::lock_guard lock(job.state_mutex);
  return job.state.note;
}

void set_note(BackupJob& job, std::string note) {
  update_job(job, [&](JobSnapshot& s) { s.note = std::move(note); });
}

// The framing's start: the record, the live mark, the job's fields.
struct Frame {
  RunRecord record;
  fs::path log_path;
};

Frame open_frame(bool is_restore, const std::shared_ptr<BackupJob>& job,
                 const ConnectionConfig& connection, bool builtin_engine, const fs::path& folder,
                 const std::optional<std::string>& scope) {
  Frame f;
  f.record = new_history_record(is_restore, *job, connection, builtin_engine);
  // A backup knows its scope here; a restore passes none, and record_dump_scope fills it in once
  // the dump has been read.
  if (scope) f.record.scope = *scope;
  f.record.path = text_of(folder);
  f.log_path = run_log_path(f.record.id);
  f.record.log_path = text_of(f.log_path);
  // Marked live before the first save, and unmarked in finish_history_record after the last, so
  // the stored unfinished record carries the mark throughout. The save's result is ignored: a
  // history that can't be written doesn't stop the run.
  set_run_live(f.record.id, true);
  (void)upsert_run_record(f.record);
  update_job(*job, [&](JobSnapshot& s) {
    s.record_id = f.record.id;
    s.path = folder;
    s.log_path = f.log_path;
    s.backend = f.record.backend;
    if (!is_restore) push_job_log(*job, "Writing " + text_of(folder), 0);
  });
  return f;
}

void close_frame(Frame& f, const std::shared_ptr<BackupJob>& job, JobStatus status,
                 const std::optional<std::string>& history_message,
                 const std::optional<std::string>& error) {
  // The save comes before the job's status changes, so code that reacts to the end of the job runs
  // after it.
  finish_history_record(f.record, *job, status, history_message);
  set_job_status(*job, status, error);
}

MysqlshRun shell_run(const std::shared_ptr<BackupJob>& job, const ConnectionConfig& connection,
                     const std::string& password, std::string script, const fs::path& log_path,
                     std::function<void(BackupJob&)> hook) {
  MysqlshRun r;
  r.job = job;
  r.server = connection;
  r.password = password;
  r.script = std::move(script);
  r.log_path = log_path;
  r.hook = std::move(hook);
  return r;
}

}  // namespace

void set_backup_retry_scale(double scale) { g_retry_scale.store(scale); }

namespace {
std::mutex g_work_hook_mutex;
std::function<void()> g_work_hook;

void run_work_hook() {
  std::function<void()> hook;
  {
    // The hook is copied under the lock and called outside it, so a slow hook blocks no setter and
    // a hook may replace itself without a deadlock.
    std::lock_guard lock(g_work_hook_mutex);
    hook = g_work_hook;
  }
  if (hook) hook();
}
}  // namespace

void set_backup_work_hook(std::function<void()> hook) {
  std::lock_guard lock(g_work_hook_mutex);
  g_work_hook = std::move(hook);
}

RunRecord new_history_record(bool is_restore, const BackupJob& job,
                             const ConnectionConfig& connection, bool builtin_engine) {
  RunRecord r = new_run_record();
  r.kind = is_restore ? RunKind::Restore : RunKind::Backup;
  r.title = job.title;
  r.connection_id = connection.id;
  r.connection_name = connection.name;
  r.server = connection.host + ":" + std::to_string(connection.port);
  r.backend = builtin_engine ? "native" : "mysqlsh";
  return r;
}

void finish_history_record(RunRecord& record, const BackupJob& job, JobStatus status,
                           const std::optional<std::string>& message) {
  // The number is carried over as it is, so JobStatus and RunStatus must keep the same values for
  // the same outcomes.
  record.status = static_cast<RunStatus>(static_cast<uint8_t>(status));
  record.finished_at = local_now_rfc3339();
  {
    std::lock_guard lock(job.state_mutex);
    // Steady-clock times give the duration, so a change of the system clock doesn't bend it. With
    // no recorded end, now is taken, and an end not after the start gives 0.
    const auto end = job.state.finished_at.value_or(Clock::now());
    const auto started = job.state.started;
    record.duration_ms =
        end > started
            ? static_cast<uint64_t>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(end - started).count())
            : 0;
  }
  if (message) record.message = message;
  (void)upsert_run_record(record);
  set_run_live(record.id, false);
}

// ---- Backup ------------------------------------------------------------------

void backup_run(const BackupRequest& req, const std::shared_ptr<BackupJob>& job) {
  // The guard is a named local, so it is held until this function returns, through the retries and
  // the final removal.
  KeepAwakeGuard awake = spawn_keep_awake();
  const std::string name = sanitize_file_name(req.connection.name) + "-" +
                           scope_file_slug(req.scope) + "-" + folder_stamp();
  std::error_code ec;
  fs::create_directories(req.folder, ec);
  // Both names are fixed before the dump starts: the work goes to the partial path, and the final
  // one appears in a single rename at the end.
  const fs::path final_path = dump_folder_for(req.folder, name);
  const fs::path partial = partial_path(final_path);
  Frame frame =
      open_frame(false, job, req.connection, req.builtin_engine, partial, scope_label(req.scope));
  bool rename_failed = false;

  // The steps sit in one lambda so that an early return still reaches the removal and
  // record-keeping below.
  auto work = [&]() -> Status {
    run_work_hook();
    if (req.builtin_engine) {
      return fail("The built-in backup engine isn't available yet. Install MySQL Shell.");
    }
    auto version = probe_mysqlsh_version();
    if (!version) return fail(version.error().message);
    append_job_log(*job, "MySQL Shell " + version->version + " (" + text_of(version->path) + ")",
                   0);
    // A copy, since the retries change it: the consistency check may be turned off and the thread
    // count lowered, and verification and sealing use the count that is left.
    DumpOptions working = req.options;
    working.threads =
        mysqlsh_thread_count(req.options.threads, std::thread::hardware_concurrency());
    uint32_t attempt = 0;
    for (;;) {
      // Counts runs of both retry kinds, so a retry for a busy lock uses up one of the connection
      // retries.
      ++attempt;
      const std::string script = mysqlsh_dump_options(req.scope, partial, working);
      auto outcome = run_mysqlsh_script(shell_run(job, req.connection, req.password, script,
                                                  frame.log_path, dump_progress_callback(partial)));
      if (!outcome) return fail(outcome.error().message);
      // Tested before ok, so a stop that arrives while the script is finishing well still ends the
      // job as stopped.
      if (outcome->stopped || job->stop_requested.load()) return fail("Stopped");
      if (outcome->ok) break;
      const std::string text = outcome->message.value_or("Dump failed");
      // This can happen once: the flag set below makes the condition false from then on, and the
      // same error is then treated like any other.
      if (working.consistent && !working.skip_consistency_checks && is_snapshot_lock_error(text)) {
        // The half-written folder is removed so the next attempt doesn't start among files of the
        // failed one.
        remove_folder(partial);
        working.skip_consistency_checks = true;
        set_note(*job,
                 "The server was busy while locking, so the extra consistency check was skipped. "
                 "InnoDB tables are from one consistent snapshot. Grant RELOAD (or BACKUP_ADMIN) "
                 "to avoid this.");
        enter_job_phase(*job, "Retrying without the lock consistency check");
        continue;
      }
      // Attempts 1 to 3 are retried and a drop in the fourth is final. With 8 threads set and
      // three drops in a row, the waits are 10 s with 8 threads, then 20 s and 30 s with 2.
      if (is_connection_lost_error(text) && attempt < 4) {
        remove_folder(partial);
        const unsigned delay = attempt * 10;
        if (attempt >= 2) working.threads = std::min<uint32_t>(working.threads, 2);
        enter_job_phase(*job, "Connection dropped — retrying in " + std::to_string(delay) +
                                  " s with " + std::to_string(working.threads) +
                                  " threads (attempt " + std::to_string(attempt) + " of 3)");
        if (!wait_retry(*job, delay)) return fail("Stopped");
        continue;
      }
      return fail(text);
    }

    update_job(*job, [&](JobSnapshot& s) {
      set_job_phase(*job, "Verifying dump");
      s.percent = 0.0;
      // The chunk list came from the dump callback, which has stopped, so without this it would go
      // on showing the last chunks.
      s.working.clear();
      push_job_log(*job,
                   working.full_verify ? "Verifying: decoding every chunk"
                                       : "Verifying: chunk sizes, metadata, sample decode",
                   0);
    });
    auto report = guarded([&] {
      return verify_dump(partial, working.full_verify, working.threads,
                         percent_callback(job, true));
    });
    if (!report) return fail(report.error());
    update_job(*job, [&](JobSnapshot& s) { s.checks = report->tables; });
    if (!report->passed) {
      update_job(*job, [&](JobSnapshot&) {
        // The log takes at most 50 problems; with 120 found, the error below still gives the full
        // count of 120.
        for (size_t i = 0; i < report->problems.size() && i < 50; ++i) {
          push_job_log(*job, report->problems[i], 2);
        }
      });
      // The word "Kept" at the start is read again by the removal step at the end, which then
      // leaves the folder. Changing the text means changing that test.
      set_note(*job, "Kept the unverified dump at " + text_of(partial) + " for inspection.");
      const size_t problems = report->problems.size();
      return fail("Verification failed: " + std::to_string(problems) + " " +
                  std::string(count_noun(problems, "problem", "problems")) +
                  ", first: " + report->problems.front());
    }

    update_job(*job, [&](JobSnapshot& s) {
      set_job_phase(*job, "Sealing dump (SHA-256 manifest)");
      s.percent = 0.0;
    });
    auto sealed = guarded(
        [&] { return write_manifest(partial, working.threads, percent_callback(job, false)); });
    // The outer layer holds a thrown exception, the inner one write_manifest's own failure; past
    // both checks, **sealed is the number of files.
    if (!sealed) return fail(sealed.error());
    if (!*sealed) return fail(sealed->error());
    const size_t files = **sealed;
    const std::string summary =
        "Verified: " + std::to_string(report->chunks) + " " +
        std::string(count_noun(report->chunks, "chunk", "chunks")) + " present, " +
        std::to_string(report->decoded) + " decoded (" + format_size(report->decoded_bytes) +
        ") to their recorded sizes, " + count_text(report->rows, "row", "rows") + " in " +
        std::to_string(report->tables.size()) + " " +
        std::string(count_noun(report->tables.size(), "table", "tables")) + "; " +
        std::to_string(files) + " " + std::string(count_noun(files, "file", "files")) +
        " sealed with SHA-256.";
    append_job_log(*job, summary, 0);
    // Until this succeeds the dump has the partial name, which reverify_dump treats as unfinished,
    // so a folder gets its final name after verification and sealing, not before.
    fs::rename(partial, final_path, ec);
    if (ec) {
      rename_failed = true;
      return fail("Couldn't rename the verified dump: " + ec.message());
    }
    // A size that can't be measured is recorded as 0 and doesn't fail a dump that is already in
    // place.
    uint64_t size = 0;
    if (auto measured = guarded([&] { return dir_size(final_path); })) size = *measured;
    frame.record.path = text_of(final_path);
    frame.record.bytes = size;
    frame.record.rows = report->rows;
    update_job(*job, [&](JobSnapshot& s) {
      s.path = final_path;
      s.disk_bytes = size;
      // A note about the skipped consistency check is kept in front of the summary rather than
      // replaced.
      s.note = s.note ? *s.note + " " + summary : summary;
    });
    return {};
  };

  Status result = guarded_status(work);
  JobStatus status = JobStatus::Completed;
  std::optional<std::string> error;
  if (!result) {
    // An error after a stop request is taken as the stop's effect: status Stopped, with no error
    // text.
    const bool stopped = job->stop_requested.load();
    status = stopped ? JobStatus::Stopped : JobStatus::Failed;
    if (!stopped) error = result.error();
    const auto note = job_note(*job);
    // A stopped or broken dump is removed, but not one whose rename failed or which verification
    // kept for inspection.
    if (!rename_failed && exists_at(partial) && !(note && note->starts_with("Kept"))) {
      enter_job_phase(*job, "Removing the incomplete dump");
      (void)guarded([&] {
        remove_folder(partial);
        return true;
      });
    }
  }
  const auto note = job_note(*job);
  const std::optional<std::string> message = status == JobStatus::Failed ? error : note;
  close_frame(frame, job, status, message, error);
}

// ---- Restore -----------------------------------------------------------------

namespace {

std::optional<uint64_t> count_cell(const BackupRow& row) {
  // Accepts an optional plus sign and digits: "+42" gives 42, while a null cell, "", "+" or "4.0"
  // gives none. Callers treat none as a mismatch, not as zero.
  if (row.empty() || !row[0]) return std::nullopt;
  std::string_view s = *row[0];
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return backup_cell_u64(std::string(s));
}

// (dump database, database it was loaded into) for each database loaded.
std::vector<std::pair<std::string, std::string>> loaded_pairs(
    const DumpInfo& info, const RestoreOptions& effective,
    const std::vector<std::string>& targets) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // With a one-database dump the new name is applied; for a replace, plan_restore has put the
  // temporary name there, so the row counts are read from the temporary database. With several,
  // names stay as they are.
  if (info.databases.size() == 1) {
    const std::string rename(trim_unicode(effective.rename_to));
    pairs.emplace_back(info.databases[0].name, rename.empty() ? info.databases[0].name : rename);
  } else {
    for (const auto& t : targets) pairs.emplace_back(t, t);
  }
  return pairs;
}

// A load that failed after every table of the dump was there (views come
// last: a DEFINER the account may not set stops it there) says what loaded
// and what did not; any other failure keeps MySQL Shell's text alone.
std::string loaded_tables_but_not_views(const RestoreRequest& req, const DumpInfo& info,
                                        const RestoreOptions& effective,
                                        const std::vector<std::string>& targets,
                                        const std::string& text) {
  if (!effective.load_ddl || effective.dry_run) return text;
  auto c = open_backup_connection(req.connection, req.password);
  if (!c) return text;
  uint64_t tables = 0;
  std::vector<std::string> into, created, missing;
  bool all_tables = true;
  for (const auto& [dump_db, db_name] : loaded_pairs(info, effective, targets)) {
    const DumpDatabase* db = nullptr;
    for (const auto& d : info.databases) {
      if (d.name == dump_db) db = &d;
    }
    if (db == nullptr) continue;
    auto listed = list_schema_tables(*c, db_name);
    auto views = backup_query_strings(
        *c, "SELECT TABLE_NAME FROM information_schema.VIEWS WHERE TABLE_SCHEMA = " +
                sql::sql_string_literal(db_name));
    if (!listed || !views) {
      all_tables = false;
      break;
    }
    // Loaded: there, with the dump's row count when the dump has one (a
    // table whose data stopped part-way is there too).
    for (const auto& t : db->table_list) {
      if (!all_tables) break;
      all_tables = std::find(listed->begin(), listed->end(), t.name) != listed->end();
      if (all_tables && t.rows && effective.load_data) {
        auto counted = query_first_row(
            *c, "SELECT COUNT(*) FROM " + sql::quote_mysql_qualified(db_name, t.name));
        // A count that fails or isn't a number differs from the recorded one and ends the claim
        // too. For 500 recorded rows, nothing but a count of 500 passes.
        all_tables = counted && count_cell(*counted) == t.rows;
      }
    }
    tables += db->table_list.size();
    into.push_back("`" + db_name + "`");
    for (const auto& v : db->view_list) {
      const bool there = std::any_of(views->begin(), views->end(), [&](const BackupRow& r) {
        return !r.empty() && r[0] && *r[0] == v;
      });
      (there ? created : missing).push_back(sql::quote_mysql_qualified(db_name, v));
    }
  }
  close_backup_connection(*c);
  // The longer text is used when there were tables, all of them loaded and at least one view is
  // missing; otherwise the views don't explain the failure.
  if (!all_tables || missing.empty() || tables == 0) return text;
  auto joined = [](const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
    return out;
  };
  std::string out = "All " + std::to_string(tables) + " " +
                    std::string(count_noun(tables, "table", "tables")) + " loaded into " +
                    joined(into) + ". ";
  if (!created.empty()) out += "Views created: " + joined(created) + ". ";
  out += "Views not created: " + joined(missing) + ". " + text;
  return out;
}

}  // namespace

bool says_resume(std::string_view text) { return text.ends_with(kResumeSentence); }

std::string without_resume_sentence(std::string_view text) {
  if (!says_resume(text)) return std::string(text);
  return std::string(trim_unicode(text.substr(0, text.size() - kResumeSentence.size())));
}

namespace {

// A dry run writes nothing, so only a real one is refused on a locked target.
Status check_restore_target(const RestoreRequest& req) {
  const ConnectionConfig& conn = req.connection;
  if (!req.options.dry_run) {
    if (conn.read_only) {
      return fail("“" + conn.name +
                  "” is read-only: clear “Read-only” in its settings to restore "
                  "into it.");
    }
    if (conn.environment == Environment::Production && !req.unlocked) {
      return fail("“" + conn.name +
                  "” is a Production connection: unlock it with the typed confirmation first.");
    }
  }
  if (req.builtin_engine) {
    return fail("The built-in restore engine isn't available yet. Install MySQL Shell.");
  }
  return {};
}

// What the history keeps of the dump: its databases, its size and its rows
// when every table counted them.
void record_dump_scope(const DumpInfo& info, RunRecord& record) {
  std::string scope;
  // One table without a count makes the total none: counts of 10, 20 and unknown are not recorded
  // as 30.
  bool all_counted = true;
  uint64_t rows = 0;
  for (const auto& d : info.databases) {
    if (!scope.empty()) scope += ", ";
    scope += d.name;
    for (const auto& t : d.table_list) {
      if (t.rows) {
        rows += *t.rows;
      } else {
        all_counted = false;
      }
    }
  }
  record.scope = scope;
  record.bytes = info.data_bytes;
  record.rows = all_counted ? std::optional<uint64_t>(rows) : std::nullopt;
}

// Re-verification, in full. A dump that the program wrote or sealed and that
// lost its seal fails it, so it needs the override; one that MySQL Shell
// wrote by itself never had a seal and restores with a notice.
Status reverify_dump(const RestoreRequest& req, const DumpInfo& info,
                     const std::shared_ptr<BackupJob>& job) {
  const bool partial_name = path_to_utf8_lossy(req.dump_path.filename()).ends_with(kPartialSuffix);
  enter_job_phase(*job, "Verifying dump");
  const std::optional<std::string> missing_seal = missing_seal_problem(req.dump_path);
  auto report = guarded([&] {
    return verify_dump(req.dump_path, true, machine_workers(), percent_callback(job, false),
                       missing_seal);
  });
  if (!report) return fail(report.error());
  // Passing the checks isn't enough: a folder still named partial, or a dump that info calls
  // incomplete, needs the override as well, though its files may be in order.
  const bool trustworthy = report->passed && !partial_name && info.complete;
  if (trustworthy && report->manifest_files) {
    append_job_log(*job,
                   "Dump verified: " + std::to_string(report->decoded) + " chunks decoded, " +
                       std::to_string(*report->manifest_files) + " files match their SHA-256",
                   0);
  } else if (trustworthy) {
    append_job_log(*job,
                   "Dump verified: " + std::to_string(report->decoded) +
                       " chunks decoded (no Quarn manifest: made outside Quarn; " +
                       (info.has_checksums ? "checksums are checked while loading)"
                                           : "it holds no checksums either)"),
                   0);
    append_job_log(*job, std::string(kUnsealedNotice), 1);
  } else {
    std::string reason;
    if (!report->problems.empty()) {
      reason = report->problems.front();
    } else {
      reason = "the dump never finished (.partial)";
    }
    if (!req.allow_incomplete) {
      return fail("The dump failed verification (" + reason +
                  "). Restoring it needs the explicit “restore anyway” override.");
    }
    append_job_log(*job, "Restoring an unverified dump on request: " + reason, 1);
  }
  return {};
}

// Where and how the dump loads: its target databases, the options MySQL
// Shell gets, and for a replace the temporary database it loads into first.
struct RestorePlan {
  std::vector<std::string> targets;
  RestoreOptions effective;
  bool replace = false;
  std::string load_target;
  std::string temp_name;
};

Expected<RestorePlan> plan_restore(const RestoreRequest& req, const DumpInfo& info,
                                   std::vector<std::string> targets,
                                   const std::shared_ptr<BackupJob>& job) {
  const RestoreOptions& options = req.options;
  RestorePlan plan;
  plan.targets = std::move(targets);
  plan.effective = options;
  plan.effective.threads =
      mysqlsh_thread_count(options.threads, std::thread::hardware_concurrency());
  plan.effective.checksum = options.checksum && info.has_checksums;
  if (options.mode == RestoreMode::replace) {
    // A dry-run replace keeps this false, so nothing is swapped and the shell gets the options
    // with their mode unchanged.
    plan.replace = !options.dry_run;
    if (!options.dry_run && plan.targets.size() != 1) {
      return fail(
          "Replace works on one database at a time. Restore a single-database dump, or pick one "
          "database.");
    }
    // A real replace has exactly one target by now, but a dry run may come here with none or
    // several.
    if (!plan.targets.empty())
      plan.temp_name = temp_schema_name(req.dump_path, plan.targets.front());
    plan.load_target = plan.temp_name;
  } else {
    plan.load_target = std::string(trim_unicode(options.rename_to));
  }
  if (plan.replace) {
    // The shell gets a plain load under a new name: the replace itself is done later by
    // swap_into_target, after any row count check.
    plan.effective.rename_to = plan.temp_name;
    plan.effective.schemas.clear();
    plan.effective.mode = RestoreMode::keep;
    append_job_log(*job,
                   "Replace: loading into temporary database `" + plan.temp_name + "`; `" +
                       plan.targets.front() + "` stays untouched until the load is verified",
                   0);
  }
  return plan;
}

// A reset forgets the progress file (and a replace's half-loaded temporary
// database); otherwise what it holds is skipped.
Status prepare_progress_file(const RestoreRequest& req, const RestorePlan& plan,
                             const fs::path& progress_path, const std::shared_ptr<BackupJob>& job) {
  if (req.options.reset_progress) {
    std::error_code ec;
    fs::remove(progress_path, ec);
    // The name must contain the temporary marker before anything is dropped, which keeps a name of
    // another form from being deleted here.
    if (plan.replace && plan.temp_name.find("__tmp_") != std::string::npos) {
      auto c = open_backup_connection(req.connection, req.password);
      if (!c) return fail(c.error());
      auto dropped = backup_query_strings(
          *c, "DROP DATABASE IF EXISTS " + sql::quote_mysql_ident(plan.temp_name));
      close_backup_connection(*c);
      // A failed drop ends the restore: the load would otherwise start over on top of half-loaded
      // tables, with the progress file already gone.
      if (!dropped) return fail(dropped.error());
    }
  } else {
    std::error_code ec;
    // A missing file sets ec, and an empty one holds no finished chunks, so neither announces a
    // resume.
    const auto size = fs::file_size(progress_path, ec);
    if (!ec && size != 0) append_job_log(*job, "Resuming: chunks finished earlier are skipped", 0);
  }
  return {};
}

// MySQL Shell's load, retried with binary logging on where the account
// can't turn it off, and resumed after a dropped connection.
Status load_with_mysqlsh(const RestoreRequest& req, const DumpInfo& info, RestorePlan& plan,
                         const fs::path& progress_path, const fs::path& log_path,
                         const std::shared_ptr<BackupJob>& job) {
  const ConnectionConfig& conn = req.connection;
  // A reference, so changes made by the retries stay in the plan for the steps after the load.
  RestoreOptions& effective = plan.effective;
  auto version = probe_mysqlsh_version();
  if (!version) return fail(version.error().message);
  append_job_log(*job, "MySQL Shell " + version->version + " (" + text_of(version->path) + ")", 0);
  // One wait per retry: the index is attempt - 1 and retries stop after attempt 5, so the list and
  // that limit must change together.
  static constexpr unsigned kDelays[] = {5, 15, 45, 90, 180};
  // The previous dropped connection: its text and what it left unfinished.
  std::optional<LoadFailure> last_drop;
  for (uint32_t attempt = 1;; ++attempt) {
    const std::string script = mysqlsh_load_options(req.dump_path, progress_path, effective);
    // What this attempt starts and does not finish, read from where the file ends now.
    LoadProgressTail unfinished = new_load_progress_tail(progress_path);
    {
      std::error_code ec;
      const auto size = fs::file_size(progress_path, ec);
      // The file grows over attempts and resumes, so reading starts at its present end; items left
      // open by earlier runs are not blamed on this one. A missing file starts at 0.
      unfinished.offset = ec ? 0 : size;
    }
    auto outcome = run_mysqlsh_script(shell_run(job, conn, req.password, script, log_path,
                                                load_progress_callback(progress_path)));
    if (!outcome) return fail(outcome.error().message);
    if (outcome->stopped || job->stop_requested.load()) return fail("Stopped");
    if (outcome->ok) return {};
    std::string text(trim_unicode(outcome->message.value_or("")));
    if (text.empty()) text = "Restore failed";
    // Added before the tests below, so the cause counts both in recognising the error and in
    // comparing it with the previous drop.
    if (outcome->cause) text = end_sentence(text) + " The server's reason: " + *outcome->cause;
    if (effective.skip_binlog && is_sql_log_bin_denied(text)) {
      // Turning this off makes the branch run once at most. reset_progress goes off too, so the
      // next script doesn't ask to forget the chunks already loaded.
      effective.skip_binlog = false;
      effective.reset_progress = false;
      set_note(*job, "Binary logging stayed on: this account can't change sql_log_bin.");
      enter_job_phase(*job, "Retrying with binary logging on");
      continue;
    }
    if (is_connection_lost_error(text) && attempt <= 5) {
      (void)read_load_progress(unfinished);
      LoadFailure drop{text, {}};
      for (const auto& [key, since] : unfinished.open) drop.items.insert(key);
      // The same statement failing the same way again would fail on every
      // resume: no waiting out the remaining delays.
      if (!(last_drop && last_drop->same_as(drop))) {
        last_drop = std::move(drop);
        effective.reset_progress = false;
        const unsigned delay = kDelays[attempt - 1];
        if (outcome->cause) append_job_log(*job, "The server's reason: " + *outcome->cause, 1);
        enter_job_phase(*job, "Connection dropped — resuming in " + std::to_string(delay) +
                                  " s (attempt " + std::to_string(attempt) + " of 5)");
        if (!wait_retry(*job, delay)) return fail("Stopped");
        continue;
      }
    }
    // The sentence must come last, because says_resume looks for it at the end of the text. The
    // progress file stays in place for that resume.
    return fail(
        end_sentence(loaded_tables_but_not_views(req, info, effective, plan.targets, text)) + " " +
        std::string(kResumeSentence));
  }
}

// The loaded tables' row counts against the dump's; a mismatch fails the run
// before a replace swaps anything.
Status verify_loaded_row_counts(const RestoreRequest& req, const DumpInfo& info,
                                const RestorePlan& plan, const std::shared_ptr<BackupJob>& job) {
  update_job(*job, [&](JobSnapshot& s) {
    set_job_phase(*job, "Verifying row counts");
    s.percent.reset();
    s.working.clear();
  });
  const auto pairs = loaded_pairs(info, plan.effective, plan.targets);
  std::vector<TableCheck> rows;
  auto c = open_backup_connection(req.connection, req.password);
  if (!c) return fail(c.error());
  bool stopped = false;
  for (const auto& [dump_db, check_db] : pairs) {
    if (stopped) break;
    const DumpDatabase* db = nullptr;
    for (const auto& d : info.databases) {
      if (d.name == dump_db) {
        db = &d;
        break;
      }
    }
    if (db == nullptr) continue;
    auto listed = list_schema_tables(*c, check_db);
    if (!listed) return fail(listed.error());
    for (const auto& t : db->table_list) {
      // Checked before each table, since counting a large one can take long; the rows gathered so
      // far are still published.
      if (job->stop_requested.load()) {
        stopped = true;
        break;
      }
      TableCheck row;
      row.schema = check_db;
      row.table = t.name;
      row.expected_rows = t.rows;
      // A missing table or a differing count is noted and the loop goes on, so the report isn't
      // cut off at the first mismatch; a query error ends the step at once.
      if (std::find(listed->begin(), listed->end(), t.name) == listed->end()) {
        row.note = "table missing on target";
      } else {
        auto counted = query_first_row(
            *c, "SELECT COUNT(*) FROM " + sql::quote_mysql_qualified(check_db, t.name));
        if (!counted) return fail(counted.error());
        const auto n = count_cell(*counted);
        // With 100 rows recorded, 100 counted matches and 99 doesn't. With none recorded any
        // readable count passes, with a note that there was nothing to compare.
        if (row.expected_rows) {
          row.matches = n && *n == *row.expected_rows;
          if (!row.matches) row.note = "row count differs";
        } else if (n) {
          row.matches = true;
          row.note = "no row count in dump metadata";
        } else {
          row.note = "row count differs";
        }
        row.actual_rows = n;
      }
      rows.push_back(std::move(row));
    }
  }
  close_backup_connection(*c);
  update_job(*job, [&](JobSnapshot& s) { s.checks = rows; });
  // After a stop the list may be partial, so it must not reach the verdict, where no mismatch
  // would read as a full match.
  if (job->stop_requested.load()) return fail("Stopped");
  size_t bad = 0;
  const TableCheck* first = nullptr;
  for (const auto& r : rows) {
    if (!r.matches) {
      ++bad;
      // The pointer into rows stays valid because rows doesn't grow any more.
      if (first == nullptr) first = &r;
    }
  }
  if (bad == 0) {
    append_job_log(*job,
                   "Row counts match the dump for all " + std::to_string(rows.size()) + " " +
                       std::string(count_noun(rows.size(), "table", "tables")),
                   0);
    return {};
  }
  std::string tail;
  if (plan.replace) {
    tail = " The original `" + plan.targets.front() + "` was not touched; the loaded copy is in `" +
           plan.temp_name + "`.";
  }
  return fail("Row-count verification failed for " + std::to_string(bad) + " " +
              std::string(count_noun(bad, "table", "tables")) + " (first: " + first->schema + "." +
              first->table + ": " + first->note + ")." + tail);
}

// The target's own tables move aside into a new `<target>__old_<time>` and
// the loaded ones take their place, in one RENAME TABLE.
Expected<std::string> swap_into_target(BackupConnection& c, const std::string& temp_name,
                                       const std::string& target) {
  using sql::quote_mysql_ident;
  using sql::quote_mysql_qualified;
  using sql::sql_string_literal;
  auto temp_tables = list_schema_tables(c, temp_name);
  if (!temp_tables) return fail(temp_tables.error());
  // An empty temporary database would move the old tables out and put none in, so it is refused
  // before anything changes.
  if (temp_tables->empty()) return fail("`" + temp_name + "` has no tables; nothing was swapped");
  auto triggers = query_first_row(
      c, "SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA IN (" +
             sql_string_literal(temp_name) + ", " + sql_string_literal(target) + ")");
  if (!triggers) return fail(triggers.error());
  // RENAME TABLE can't carry a table with triggers to another database, so both sides are checked
  // before a change is made. The count comes as text, hence the comparison with "0".
  if (!triggers->empty() && (*triggers)[0] && *(*triggers)[0] != "0") {
    return fail(
        "Tables with triggers can't be moved between databases. The verified copy is "
        "in `" +
        temp_name + "`; `" + target + "` was not touched.");
  }
  auto exists =
      backup_query_strings(c, "SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = " +
                                  sql_string_literal(target));
  if (!exists) return fail(exists.error());
  std::vector<std::string> pairs;
  std::optional<std::string> old_name;
  if (!exists->empty()) {
    auto target_tables = list_schema_tables(c, target);
    if (!target_tables) return fail(target_tables.error());
    if (!target_tables->empty()) {
      const std::string suffix = "__old_" + dump_time_stamp(std::chrono::system_clock::now());
      // The target's name is shortened, not the time stamp: a suffix of 21 characters would leave
      // 43 for the name within the limit of 64.
      old_name = first_chars(target, 64 - suffix.size()) + suffix;
      auto cs = query_first_row(c,
                                "SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM "
                                "information_schema.SCHEMATA WHERE SCHEMA_NAME = " +
                                    sql_string_literal(target));
      if (!cs) return fail(cs.error());
      // The old database gets the target's character set and collation, so tables added to it
      // later have the same defaults. utf8mb4 is used when the server returns no character set.
      std::string charset = !cs->empty() && (*cs)[0] ? *(*cs)[0] : "utf8mb4";
      std::optional<std::string> collation;
      if (cs->size() > 1 && (*cs)[1]) collation = *(*cs)[1];
      if (!collation) {
        // The server's own default: MariaDB has no utf8mb4_0900_ai_ci.
        auto d = query_first_row(
            c,
            "SELECT DEFAULT_COLLATE_NAME FROM information_schema.CHARACTER_SETS WHERE "
            "CHARACTER_SET_NAME = " +
                sql_string_literal(charset));
        if (d && !d->empty() && (*d)[0]) collation = *(*d)[0];
      }
      std::string create =
          "CREATE DATABASE " + quote_mysql_ident(*old_name) + " CHARACTER SET " + charset;
      if (collation) create += " COLLATE " + *collation;
      if (auto made = backup_query_strings(c, create); !made) return fail(made.error());
      // The target's tables come first in the list. RENAME TABLE works from left to right, so
      // `shop`.`t` must have left before the loaded `t` can take that name.
      for (const auto& t : *target_tables) {
        pairs.push_back(quote_mysql_qualified(target, t) + " TO " +
                        quote_mysql_qualified(*old_name, t));
      }
    }
  } else {
    auto made = backup_query_strings(c, "CREATE DATABASE " + quote_mysql_ident(target));
    if (!made) return fail(made.error());
  }
  for (const auto& t : *temp_tables) {
    pairs.push_back(quote_mysql_qualified(temp_name, t) + " TO " +
                    quote_mysql_qualified(target, t));
  }
  // All moves go in one statement, which the server carries out as a whole: if one fails, none
  // remains done.
  std::string rename = "RENAME TABLE ";
  for (size_t i = 0; i < pairs.size(); ++i) rename += (i ? ", " : "") + pairs[i];
  if (auto done = backup_query_strings(c, rename); !done) return fail(done.error());
  auto left = list_schema_tables(c, temp_name);
  if (!left) return fail(left.error());
  // The drop would delete whatever is still there, so it runs only when the listing is empty.
  if (left->empty()) {
    auto dropped = backup_query_strings(c, "DROP DATABASE " + quote_mysql_ident(temp_name));
    if (!dropped) return fail(dropped.error());
  }
  if (old_name) {
    return "Replaced `" + target + "` atomically. The previous tables are kept in `" + *old_name +
           "`: drop it once you're satisfied.";
  }
  return "Created `" + target + "`.";
}

}  // namespace

Status restore_run(const RestoreRequest& req, const std::shared_ptr<BackupJob>& job,
                   RunRecord& record, const fs::path& log_path) {
  // The order matters: the target is checked before the dump is read, and the dump is verified
  // before the progress file is touched or anything is loaded.
  if (auto allowed = check_restore_target(req); !allowed) return allowed;
  auto read = read_dump_info(req.dump_path);
  if (!read) return fail(read.error());
  const DumpInfo& info = *read;
  // Recorded before verification, so a refused dump still shows its databases and size in the
  // history.
  record_dump_scope(info, record);
  if (auto verified = reverify_dump(req, info, job); !verified) return verified;

  record.target_schemas = restore_target_schemas(info, req.options);
  auto planned = plan_restore(req, info, record.target_schemas, job);
  if (!planned) return fail(planned.error());
  RestorePlan& plan = *planned;

  // The path depends on the load target, so the plan comes first; a resume must arrive at the same
  // path to find its file.
  const fs::path progress_path =
      restore_progress_path(req.dump_path, req.connection, plan.load_target);
  if (auto ready = prepare_progress_file(req, plan, progress_path, job); !ready) return ready;
  if (auto loaded = load_with_mysqlsh(req, info, plan, progress_path, log_path, job); !loaded) {
    return loaded;
  }

  // Called on the successful paths alone. A failure returns earlier and leaves the file, from
  // which a later run can resume.
  auto remove_progress = [&] {
    std::error_code ec;
    fs::remove(progress_path, ec);
  };
  if (plan.effective.dry_run) {
    set_note(
        *job,
        "Dry run passed: MySQL Shell checked the dump against the target; nothing was written.");
    remove_progress();
    return {};
  }
  // With data left out there are no loaded rows, and comparing counts would fail for no reason.
  if (plan.effective.verify_row_counts && plan.effective.load_data) {
    if (auto counted = verify_loaded_row_counts(req, info, plan, job); !counted) return counted;
  }
  if (plan.replace) {
    // plan_restore refuses a real replace unless it has exactly one target, so front() exists.
    const std::string& target = plan.targets.front();
    enter_job_phase(*job, "Swapping `" + plan.temp_name + "` into `" + target + "`");
    auto c = open_backup_connection(req.connection, req.password);
    if (!c) return fail(c.error());
    auto outcome = swap_into_target(*c, plan.temp_name, target);
    close_backup_connection(*c);
    if (!outcome) return fail(outcome.error());
    append_job_log(*job, *outcome, 0);
    set_note(*job, *outcome);
  }
  // Done after the swap, so a failed swap keeps the file and a rerun can skip the chunks already
  // loaded.
  remove_progress();
  return {};
}

void run_restore_job(const RestoreRequest& req, const std::shared_ptr<BackupJob>& job) {
  KeepAwakeGuard awake = spawn_keep_awake();
  Frame frame =
      open_frame(true, job, req.connection, req.builtin_engine, req.dump_path, std::nullopt);
  Status result = guarded_status([&] {
    run_work_hook();
    return restore_run(req, job, frame.record, frame.log_path);
  });
  JobStatus status = JobStatus::Completed;
  std::optional<std::string> error;
  if (!result) {
    // As in a backup, a stop request outweighs the error text. Nothing is removed here: the tables
    // loaded so far and the progress file stay for the resume.
    if (job->stop_requested.load()) {
      status = JobStatus::Stopped;
      set_note(*job, "Stopped. Progress was saved: Resume continues from the last finished chunk.");
    } else {
      status = JobStatus::Failed;
      error = result.error();
    }
  }
  const std::optional<std::string> message = error ? error : job_note(*job);
  close_frame(frame, job, status, message, error);
}

// ---- Start -------------------------------------------------------------------

std::shared_ptr<BackupJob> spawn_backup_job(BackupRequest request) {
  auto job = new_backup_job_state(
      false, "Back up " + request.connection.name + " · " + scope_label(request.scope));
  // Registered before the work is queued, so the job is on the list when this returns, even if no
  // worker has started it.
  register_running_job(job);
  (void)db_runtime().spawn_blocking(
      [request = std::move(request), job] { backup_run(request, job); });
  return job;
}

std::shared_ptr<BackupJob> spawn_restore_job(RestoreRequest request) {
  const std::string folder = utf8_lossy(request.dump_path.filename().string());
  auto job = new_backup_job_state(true, "Restore " + folder + " → " + request.connection.name);
  register_running_job(job);
  (void)db_runtime().spawn_blocking(
      [request = std::move(request), job] { run_restore_job(request, job); });
  return job;
}

}  // namespace quarn::core
