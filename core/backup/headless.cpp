#include "core/backup/headless.h"

#include <cstdio>

namespace quarn::core {

int run_due_backups() {
  // No schedule can be stored yet, so none is ever due.
  std::fputs("No scheduled backups are due.\n", stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace quarn::core
