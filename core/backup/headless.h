// The windowless mode of the program: runs the backup schedules that are due.
#pragma once

namespace quarn::core {

// Runs every due schedule and writes its progress to standard output; the
// process exit status (0 when nothing failed).
int run_due_backups();

}  // namespace quarn::core
