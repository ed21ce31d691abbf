// The pure decisions of the restore side: which names a restore accepts,
// the name proposed for restoring under a new one, and whether a restore
// may start, with every reason that holds it and every warning beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/shell.h"
#include "core/records/connection.h"

namespace quarn::core {

struct PreflightProgress {
  enum class State { not_run, running, done };
  State state = State::not_run;
  size_t blocking = 0;  // with done

  static PreflightProgress done(size_t n) { return {State::done, n}; }
};

struct RestoreReadinessInput {
  PreflightProgress preflight;
  std::string connection_name;
  std::vector<std::string> dump_databases;
  std::vector<std::string> targets;
  std::vector<std::string> server_databases;
  std::string typed_confirmation;
  std::string typed_unlock;
  bool read_only = false;
  bool dump_complete = true;
  // The dump's DumpSummary::unsealed: it needs the same override, but for
  // a dump that MySQL Shell wrote by itself (a notice).
  std::optional<std::string> unsealed;
  bool dump_checksums = true;
  bool allow_incomplete = false;
  bool same_server = false;
  bool preflight_override = false;
  bool dry_run = false;
  bool resume = false;
  RestoreMode mode = RestoreMode::keep;
  Environment environment = Environment::Local;
};

struct RestoreReadiness {
  std::vector<std::string> blockers;
  std::vector<std::string> warnings;
  std::vector<std::string> existing;
  std::optional<std::string> confirm_expected;
  std::optional<std::string> unlock_expected;
  bool ready = false;
  bool confirmed = false;
  bool unlocked = false;
  bool overwrites_source = false;
};

// 1 to 64 characters, none of . / \ or NUL, no white space at either end.
bool is_valid_database_name(std::string_view name);
// "<schema>_restored_<suffix>", cut to fit 64 characters, with "_2", "_3"…
// until no name of `existing` clashes (ASCII case ignored).
std::string restored_schema_name(std::string_view schema, std::string_view suffix,
                                 const std::vector<std::string>& existing);
RestoreReadiness restore_readiness(const RestoreReadinessInput& in);

}  // namespace quarn::core
