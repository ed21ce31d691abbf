// backup: MySQL Shell found and asked for its version, the scripts of a dump
// and a load, a script run with its outcome and job log, and the backup
// preflight.
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/backup/backup_history.h"
#include "core/backup/dump_info.h"
#include "core/backup/preflight.h"
#include "core/backup/run.h"
#include "core/backup/shell.h"
#include "core/backup/verify.h"
#include "core/process.h"
#include "core/records/schedule.h"
#include "core/store.h"
#include "emit.h"
#include "probe.h"

namespace quarn::probe {

namespace {

using ojson = nlohmann::ordered_json;

// dump() without an indent puts the record on one line, so output can be read line by line.
void print(const ojson& record) { out_line(record.dump()); }

// Returns 1 so that a command can print the error and leave in one statement. Any kind other than
// child_process is shown as "general".
int backup_error(const core::BackupError& e) {
  print({{"error", e.message},
         {"kind", e.kind == core::BackupError::Kind::child_process ? "child" : "general"}});
  return 1;
}

// "instance", "schemas:DB[,DB…]" or "tables:DB:T[,T…]".
std::optional<core::Scope> parse_scope(const std::string& text) {
  // Empty parts are dropped: "a,,b" gives a and b, and an empty string gives an empty list. A
  // comma can't be part of a name.
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
      size_t comma = s.find(',', start);
      if (comma == std::string::npos) comma = s.size();
      // At the end of the text comma equals its size, so the last part is taken here too and the
      // next start ends the loop.
      if (comma > start) out.push_back(s.substr(start, comma - start));
      start = comma + 1;
    }
    return out;
  };
  if (text == "instance") return core::scope::Instance{};
  if (text.starts_with("schemas:")) return core::scope::Schemas{split(text.substr(8))};
  if (text.starts_with("tables:")) {
    const std::string rest = text.substr(7);
    // The first colon ends the database name: "tables:shop:a,b" becomes database shop with tables
    // a and b. Without a second colon there is no table list, and the scope counts as unknown.
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) return std::nullopt;
    return core::scope::Tables{rest.substr(0, colon), split(rest.substr(colon + 1))};
  }
  return std::nullopt;
}

int cmd_find(const Args&) {
  auto found = core::find_mysqlsh();
  if (!found) return backup_error(found.error());
  ojson candidates = ojson::array();
  for (const auto& c : core::mysqlsh_candidates()) candidates.push_back(c.string());
  print({{"path", found->string()}, {"candidates", candidates}});
  return 0;
}

int cmd_version(const Args&) {
  auto v = core::probe_mysqlsh_version();
  if (!v) return backup_error(v.error());
  print({{"path", v->path.string()}, {"version", v->version}, {"text", v->text}});
  return 0;
}

// script dump SCOPE DEST | script load FOLDER PROGRESS [--rename NAME]
// [--merge|--replace] [--dry-run] [--schema DB]…
int cmd_script(const Args& a) {
  if (a.size() >= 3 && a[0] == "dump") {
    auto scope = parse_scope(a[1]);
    if (!scope) return emit_error("Unknown scope: " + a[1]);
    print({{"script", core::mysqlsh_dump_options(*scope, a[2], core::DumpOptions{})}});
    return 0;
  }
  if (a.size() >= 3 && a[0] == "load") {
    core::RestoreOptions o;
    // Options start after "load FOLDER PROGRESS", at index 3. An option that takes a value needs a
    // word behind it; as the last word it falls through to the unknown option error. Of --merge
    // and --replace, the later one wins.
    for (size_t i = 3; i < a.size(); ++i) {
      if (a[i] == "--rename" && i + 1 < a.size()) {
        o.rename_to = a[++i];
      } else if (a[i] == "--schema" && i + 1 < a.size()) {
        o.schemas.push_back(a[++i]);
      } else if (a[i] == "--merge") {
        o.mode = core::RestoreMode::merge;
      } else if (a[i] == "--replace") {
        o.mode = core::RestoreMode::replace;
      } else if (a[i] == "--dry-run") {
        o.dry_run = true;
      } else {
        return emit_error("Unknown option: " + a[i]);
      }
    }
    print({{"script", core::mysqlsh_load_options(a[1], a[2], o)}});
    return 0;
  }
  return emit_error("usage: backup script dump SCOPE DEST | load FOLDER PROGRESS [OPTIONS]");
}

// exec URL SCRIPT-FILE [LOG-FILE]: the run's outcome and its job log.
int cmd_exec(const Args& a) {
  if (a.size() < 2) return emit_error("usage: backup exec URL SCRIPT-FILE [LOG-FILE]");
  auto url = parse_url_arg(a[0]);
  if (!url) return 1;
  std::ifstream in(a[1], std::ios::binary);
  if (!in) return emit_error("Can't read " + a[1]);
  core::MysqlshRun run;
  run.job = core::new_backup_job_state(false, "probe");
  run.server = url->config;
  run.password = url->password;
  // Stream buffer iterators copy the bytes as they are, blanks and line ends included.
  run.script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  run.log_path = a.size() > 2 ? std::filesystem::path(a[2])
                              : core::app_data_dir() / "backup-logs" / "probe.log";
  // An error here means there is no outcome to show, so neither the log nor the phase is printed.
  auto outcome = core::run_mysqlsh_script(run);
  if (!outcome) return backup_error(outcome.error());
  {
    // The job's state is guarded by its mutex and is read here in place, not from a copy. The
    // inner block releases the lock before the outcome is printed.
    std::lock_guard lock(run.job->state_mutex);
    for (const auto& line : run.job->state.log) {
      print({{"log", line.text}, {"level", line.level}});
    }
    print({{"phase", run.job->state.phase}});
  }
  ojson o = {{"ok", outcome->ok}, {"stopped", outcome->stopped}, {"exit_code", outcome->exit_code}};
  // null when the run left no message, so the key is present in every outcome record.
  o["message"] = outcome->message ? ojson(*outcome->message) : ojson(nullptr);
  print(o);
  return outcome->ok ? 0 : 1;
}

// preflight URL DEST SCOPE: the sorted items of the backup preflight.
int cmd_preflight(const Args& a) {
  if (a.size() < 3) return emit_error("usage: backup preflight URL DEST SCOPE");
  auto url = parse_url_arg(a[0]);
  if (!url) return 1;
  auto scope = parse_scope(a[2]);
  if (!scope) return emit_error("Unknown scope: " + a[2]);
  // The database in the URL is dropped, as the scope argument says what is to be checked.
  url->config.database.clear();
  auto items =
      core::preflight_source_checks(a[1], url->config, url->password, *scope, core::DumpOptions{});
  for (const auto& i : items) {
    // Status and fix are printed as the numbers of their enumerators, so reordering those enums
    // changes this output.
    print({{"title", i.title},
           {"detail", i.detail},
           {"status", static_cast<int>(i.status)},
           {"fix", static_cast<int>(i.fix)}});
  }
  // The result depends on the blocking items alone; others are listed and still return 0.
  return core::count_blocking(items) == 0 ? 0 : 1;
}

// null keeps an unknown number apart from a real 0, for example in the row counts of a table
// check.
ojson optional_u64(const std::optional<uint64_t>& v) { return v ? ojson(*v) : ojson(nullptr); }
ojson optional_text(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }

// Shared by verify and by the end of a followed job, so both print table checks in the same shape.
ojson checks_json(const std::vector<core::TableCheck>& checks) {
  ojson a = ojson::array();
  for (const auto& c : checks) {
    a.push_back({{"schema", c.schema},
                 {"table", c.table},
                 {"expected_rows", optional_u64(c.expected_rows)},
                 {"actual_rows", optional_u64(c.actual_rows)},
                 {"note", c.note},
                 {"matches", c.matches}});
  }
  return a;
}

// The first --threads with a word behind it wins; as the last word it has no value and the
// fallback is used. Writing the bound as i + 1 < size also handles an empty list, where size - 1
// would wrap around.
unsigned flag_threads(const Args& a, unsigned fallback) {
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i] == "--threads") return static_cast<unsigned>(std::stoul(a[i + 1]));
  }
  return fallback;
}

bool has_flag(const Args& a, const std::string& flag) {
  return std::find(a.begin(), a.end(), flag) != a.end();
}

// Looks at pairs of neighbouring words like flag_threads, so a flag at the very end counts as not
// given.
std::optional<std::string> flag_value(const Args& a, const std::string& flag) {
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i] == flag) return a[i + 1];
  }
  return std::nullopt;
}

// verify FOLDER [--full] [--threads N]: the report.
int cmd_verify(const Args& a) {
  if (a.empty()) return emit_error("usage: backup verify FOLDER [--full] [--threads N]");
  // As a restore would: a folder the program wrote or sealed fails without its seal.
  auto r = core::verify_dump(a[0], has_flag(a, "--full"), flag_threads(a, 4), {},
                             core::missing_seal_problem(a[0]));
  // The report is printed whether or not the dump passed; only the return value tells the two
  // apart for the caller.
  print({{"passed", r.passed},
         {"chunks", r.chunks},
         {"decoded", r.decoded},
         {"decoded_bytes", r.decoded_bytes},
         {"rows", r.rows},
         {"manifest_files", optional_u64(r.manifest_files)},
         {"problems", r.problems},
         {"tables", checks_json(r.tables)}});
  return r.passed ? 0 : 1;
}

// seal FOLDER [--threads N]: the number of files sealed.
int cmd_seal(const Args& a) {
  if (a.empty()) return emit_error("usage: backup seal FOLDER [--threads N]");
  // Uses 4 threads when none are given, as verify does, whereas a backup run passes 0.
  auto n = core::write_manifest(a[0], flag_threads(a, 4));
  if (!n) return emit_error(n.error());
  print({{"files", *n}});
  return 0;
}

// dump-info FOLDER: what the dump's metadata says.
int cmd_dump_info(const Args& a) {
  if (a.empty()) return emit_error("usage: backup dump-info FOLDER");
  auto info = core::read_dump_info(a[0]);
  if (!info) return emit_error(info.error());
  ojson dbs = ojson::array();
  // Builds one record per database with its tables nested inside, so the whole dump still comes
  // out as a single line.
  for (const auto& d : info->databases) {
    ojson tables = ojson::array();
    for (const auto& t : d.table_list) {
      tables.push_back(
          {{"name", t.name}, {"rows", optional_u64(t.rows)}, {"bytes", optional_u64(t.bytes)}});
    }
    dbs.push_back({{"name", d.name},
                   {"tables", tables},
                   {"views", d.views},
                   {"routines", d.routines},
                   {"events", d.events},
                   {"triggers", d.triggers}});
  }
  // What the metadata may lack is printed as null rather than left out, so the record has the same
  // keys for every dump.
  print({{"origin", info->origin},
         {"server_version", optional_text(info->server_version)},
         {"hostname", optional_text(info->hostname)},
         {"port", info->port ? ojson(*info->port) : ojson(nullptr)},
         {"data_bytes", optional_u64(info->data_bytes)},
         {"size_bytes", info->size_bytes},
         {"complete", info->complete},
         {"has_checksums", info->has_checksums},
         {"has_users", info->has_users},
         {"compression", optional_text(info->compression)},
         {"databases", dbs}});
  return 0;
}

// The version comes from the caller because it is read from the job, not from the snapshot. Only
// the count of the working entries is shown, and the log and the checks are left out here: follow
// prints those once at the end instead of with each change.
ojson snapshot_json(const core::JobSnapshot& s, uint64_t version) {
  ojson o = {{"version", version},
             {"status", static_cast<int>(s.status)},
             {"phase", s.phase},
             {"percent", s.percent ? ojson(*s.percent) : ojson(nullptr)},
             {"disk_bytes", optional_u64(s.disk_bytes)},
             {"working", s.working.size()},
             {"record_id", s.record_id},
             {"backend", s.backend},
             {"path", s.path ? ojson(s.path->string()) : ojson(nullptr)},
             {"log_path", s.log_path ? ojson(s.log_path->string()) : ojson(nullptr)},
             {"note", optional_text(s.note)},
             {"error", optional_text(s.error)}};
  return o;
}

// Prints a snapshot whenever the job changes, then the log, the checks and
// the final snapshot. A stop is asked for after --stop-after seconds.
int follow(const std::shared_ptr<core::BackupJob>& job, const Args& a) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<double> stop_after;
  if (auto v = flag_value(a, "--stop-after")) stop_after = std::stod(*v);
  // A job still at version 0 prints nothing until its first change.
  uint64_t seen = 0;
  for (;;) {
    // The version is read before the snapshot. If the job changes in between, the snapshot is
    // newer than its number and the next pass prints again; read the other way round, an old state
    // could be taken for the new version and the change would be missed.
    const uint64_t v = job->version.load();
    auto s = core::job_status_snapshot(*job);
    if (v != seen) {
      seen = v;
      print({{"snapshot", snapshot_json(s, v)}});
    }
    // Tested after the print, so the change that ended the job can still appear as a snapshot.
    if (s.status != core::JobStatus::Running) break;
    if (stop_after &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
            *stop_after) {
      // Only asks. The loop goes on until the job itself leaves Running, so what it reports while
      // stopping is still printed.
      core::request_stop(*job);
      // Clearing the limit makes this a single request, though the time stays exceeded on later
      // passes.
      stop_after.reset();
    }
    // Several changes within one pause of 100 ms show up as one snapshot with the latest version.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Taken again after the loop, whose snapshot is gone with its scope; the log, the checks and the
  // final record all come from this one copy.
  auto s = core::job_status_snapshot(*job);
  for (const auto& line : s.log) print({{"log", line.text}, {"level", line.level}});
  print({{"checks", checks_json(s.checks)}});
  print({{"final", snapshot_json(s, job->version.load())}});
  // Only Completed returns 0, so a job that ends in another state, even after a requested stop,
  // returns 1.
  return s.status == core::JobStatus::Completed ? 0 : 1;
}

// Works on its own copy, so the parsed URL keeps its values. The flags can only switch read-only
// and production on; without them the settings from the URL stand.
core::ConnectionConfig probe_connection(core::ConnectionConfig c, const Args& a) {
  c.database.clear();
  if (auto n = flag_value(a, "--name")) c.name = *n;
  // Comes after --name so that an empty value there is replaced too: the name is the flag's, else
  // the URL's, else "probe".
  if (c.name.empty()) c.name = "probe";
  if (has_flag(a, "--read-only")) c.read_only = true;
  if (has_flag(a, "--production")) c.environment = core::Environment::Production;
  return c;
}

// run URL DEST SCOPE [--full-verify] [--threads N] [--name NAME] [--stop-after S]
int cmd_job_run(const Args& a) {
  if (a.size() < 3) return emit_error("usage: backup run URL DEST SCOPE [OPTIONS]");
  auto url = parse_url_arg(a[0]);
  if (!url) return 1;
  auto scope = parse_scope(a[2]);
  if (!scope) return emit_error("Unknown scope: " + a[2]);
  core::BackupRequest r;
  r.connection = probe_connection(url->config, a);
  r.password = url->password;
  r.folder = a[1];
  r.scope = *scope;
  r.options.full_verify = has_flag(a, "--full-verify");
  // Without --threads the request carries 0, not the 4 that verify and seal use.
  r.options.threads = flag_threads(a, 0);
  // The request is moved into the job, so r must not be read after this. follow gets the same
  // arguments because it looks for --stop-after itself.
  return follow(core::spawn_backup_job(std::move(r)), a);
}

// restore URL FOLDER [--rename DB] [--schema DB]… [--merge|--replace] [--dry-run]
// [--reset] [--unlock] [--anyway] [--read-only] [--production] [--stop-after S]
int cmd_restore(const Args& a) {
  if (a.size() < 2) return emit_error("usage: backup restore URL FOLDER [OPTIONS]");
  auto url = parse_url_arg(a[0]);
  if (!url) return 1;
  core::RestoreRequest r;
  r.connection = probe_connection(url->config, a);
  r.password = url->password;
  r.dump_path = a[1];
  // Words unknown here are passed over, unlike in cmd_script, because others are read elsewhere
  // from the same list: --name, --read-only and --production by probe_connection, --stop-after by
  // follow. A mistyped option therefore gives no error.
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--rename" && i + 1 < a.size())
      r.options.rename_to = a[++i];
    else if (a[i] == "--schema" && i + 1 < a.size())
      r.options.schemas.push_back(a[++i]);
    else if (a[i] == "--merge")
      r.options.mode = core::RestoreMode::merge;
    else if (a[i] == "--replace")
      r.options.mode = core::RestoreMode::replace;
    else if (a[i] == "--dry-run")
      r.options.dry_run = true;
    else if (a[i] == "--reset")
      r.options.reset_progress = true;
    else if (a[i] == "--unlock")
      r.unlocked = true;
    else if (a[i] == "--anyway")
      r.allow_incomplete = true;
  }
  return follow(core::spawn_restore_job(std::move(r)), a);
}

// Parses the stored form and lets print write it again, so a record takes one line whatever the
// layout of the document.
ojson record_json(const core::RunRecord& r) { return ojson::parse(core::json::to_document(r)); }

// history [forget ID | record N]: the runs newest first, one a line.
int cmd_history(const Args& a) {
  if (a.size() >= 2 && a[0] == "forget") {
    auto st = core::forget_run(a[1]);
    if (!st) return emit_error(st.error());
    return 0;
  }
  if (a.size() >= 2 && a[0] == "record") {
    // N runs written one after the other, as N short jobs would.
    const int n = std::stoi(a[1]);
    for (int i = 0; i < n; ++i) {
      // Made anew on each pass rather than reused with another title. If a write fails, the
      // records already written stay in the history.
      core::RunRecord r = core::new_run_record();
      r.title = "probe " + std::to_string(i);
      r.status = core::RunStatus::Succeeded;
      if (auto st = core::upsert_run_record(r); !st) return emit_error(st.error());
    }
    return 0;
  }
  if (a.size() >= 1 && a[0] == "running") {
    // A run left as running, then the process waits to be killed.
    core::RunRecord r = core::new_run_record();
    r.title = "left running";
    // Marked as live before the record is written, so this write never leaves an entry in the
    // history that is not yet marked.
    core::set_run_live(r.id, true);
    if (auto st = core::upsert_run_record(r); !st) return emit_error(st.error());
    print({{"id", r.id}});
    // The process does not end by itself after this, so without the flush a reader waiting for the
    // id might never see it.
    out_flush();
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
  }
  for (const auto& r : core::history_runs()) print(record_json(r));
  return 0;
}

}  // namespace

int cmd_backup(const Args& a) {
  if (a.empty()) {
    return emit_error(
        "usage: backup "
        "find|version|script|exec|preflight|verify|seal|dump-info|run|restore|history ...");
  }
  // The command word is taken off, so that the handlers find their first argument at index 0, and
  // their usage checks count only what follows it.
  const Args rest(a.begin() + 1, a.end());
  if (a[0] == "find") return cmd_find(rest);
  if (a[0] == "version") return cmd_version(rest);
  if (a[0] == "script") return cmd_script(rest);
  if (a[0] == "exec") return cmd_exec(rest);
  if (a[0] == "preflight") return cmd_preflight(rest);
  if (a[0] == "verify") return cmd_verify(rest);
  if (a[0] == "seal") return cmd_seal(rest);
  if (a[0] == "dump-info") return cmd_dump_info(rest);
  if (a[0] == "run") return cmd_job_run(rest);
  if (a[0] == "restore") return cmd_restore(rest);
  if (a[0] == "history") return cmd_history(rest);
  return emit_error("Unknown backup command: " + a[0]);
}

}  // namespace quarn::probe
