// The operating system's task that starts "quarn --backup-run-due" every 15
// minutes while the program is closed: a Task Scheduler task on Windows
// (schtasks), a systemd user timer on Linux (systemctl --user).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/expected.h"
#include "core/platform/platform.h"

namespace quarn::core {

inline constexpr const char* kScheduledTaskName = "Quarn Backup Scheduler";
inline constexpr int kScheduledTaskMinutes = 15;
inline constexpr const char* kTimerUnitBase = "quarn-backup-scheduler";

struct ScheduledTaskStatus {
  std::string text;
  bool installed = false;
  // The system answered; false when it could not be asked at all.
  bool known = true;
};

// This executable's canonical path (never one an environment variable
// names) and the argument that starts its headless mode.
struct TaskProgram {
  std::filesystem::path path;
  std::vector<std::string> args;
};
Expected<TaskProgram> program_path_for_task();

// Runs a prepared command hidden, capturing its output: standard output on
// exit code 0; else standard error trimmed (standard output when that is
// empty); the system's text when it could not start.
Expected<std::string> run_command_capture(const platform::ChildOptions& command);

Expected<std::string> register_scheduled_task();
ScheduledTaskStatus query_scheduled_task();
Expected<std::string> remove_scheduled_task();

// ---- Windows: schtasks argument lists --------------------------------------

// "\"<path>\" --backup-run-due": the task's command for "/TR".
std::string task_command(const TaskProgram& program);
std::vector<std::string> schtasks_create_args(const TaskProgram& program);
std::vector<std::string> schtasks_query_args();
std::vector<std::string> schtasks_delete_args();
// One argument as the Windows command line quotes it (the rules
// CommandLineToArgvW reads back), and a whole list joined by blanks.
std::string windows_quote_argument(const std::string& arg);
std::string windows_command_line(const std::vector<std::string>& args);

// ---- Linux: systemd user units ----------------------------------------------

// $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user.
std::filesystem::path systemd_user_unit_dir();
// The path as one word of ExecStart: in double quotes, backslash and quote
// escaped, "%" and "$" doubled; none for a path with control characters,
// which a unit file can't hold.
std::optional<std::string> systemd_quote_path(const std::string& path);
Expected<std::string> timer_service_unit(const TaskProgram& program);
std::string timer_timer_unit();

}  // namespace quarn::core
