// The windowless mode of the program: runs the backup schedules that are due.
#pragma once

namespace quarn::core {

// Runs every due schedule, one after another, and writes its progress to
// standard output and "scheduler.log"; the process exit status: 0, or 1
// when a run did not succeed or a claim failed with an error.
int run_due_backups();

}  // namespace quarn::core
