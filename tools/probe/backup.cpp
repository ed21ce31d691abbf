// backup: MySQL Shell found and asked for its version, the scripts of a dump
// and a load, a script run with its outcome and job log, and the backup
// preflight.
#include <fstream>
#include <iostream>
#include <iterator>

#include "core/backup/preflight.h"
#include "core/backup/shell.h"
#include "core/records/schedule.h"
#include "core/store.h"
#include "emit.h"
#include "probe.h"

namespace quarn::probe {

namespace {

using ojson = nlohmann::ordered_json;

void print(const ojson& record) { std::cout << record.dump() << "\n"; }

int backup_error(const core::BackupError& e) {
  print({{"error", e.message},
         {"kind", e.kind == core::BackupError::Kind::child_process ? "child" : "general"}});
  return 1;
}

// "instance", "schemas:DB[,DB…]" or "tables:DB:T[,T…]".
std::optional<core::Scope> parse_scope(const std::string& text) {
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
      size_t comma = s.find(',', start);
      if (comma == std::string::npos) comma = s.size();
      if (comma > start) out.push_back(s.substr(start, comma - start));
      start = comma + 1;
    }
    return out;
  };
  if (text == "instance") return core::scope::Instance{};
  if (text.starts_with("schemas:")) return core::scope::Schemas{split(text.substr(8))};
  if (text.starts_with("tables:")) {
    const std::string rest = text.substr(7);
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
  run.script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  run.log_path = a.size() > 2 ? std::filesystem::path(a[2])
                              : core::app_data_dir() / "backup-logs" / "probe.log";
  auto outcome = core::run_mysqlsh_script(run);
  if (!outcome) return backup_error(outcome.error());
  {
    std::lock_guard lock(run.job->state_mutex);
    for (const auto& line : run.job->state.log) {
      print({{"log", line.text}, {"level", line.level}});
    }
    print({{"phase", run.job->state.phase}});
  }
  ojson o = {{"ok", outcome->ok}, {"stopped", outcome->stopped}, {"exit_code", outcome->exit_code}};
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
  url->config.database.clear();
  auto items =
      core::preflight_source_checks(a[1], url->config, url->password, *scope, core::DumpOptions{});
  for (const auto& i : items) {
    print({{"title", i.title},
           {"detail", i.detail},
           {"status", static_cast<int>(i.status)},
           {"fix", static_cast<int>(i.fix)}});
  }
  return core::count_blocking(items) == 0 ? 0 : 1;
}

}  // namespace

int cmd_backup(const Args& a) {
  if (a.empty()) return emit_error("usage: backup find|version|script|exec|preflight ...");
  const Args rest(a.begin() + 1, a.end());
  if (a[0] == "find") return cmd_find(rest);
  if (a[0] == "version") return cmd_version(rest);
  if (a[0] == "script") return cmd_script(rest);
  if (a[0] == "exec") return cmd_exec(rest);
  if (a[0] == "preflight") return cmd_preflight(rest);
  return emit_error("Unknown backup command: " + a[0]);
}

}  // namespace quarn::probe
