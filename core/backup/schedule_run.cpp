#include "core/backup/schedule_run.h"

#include "core/text.h"

namespace quarn::core {

std::string scheduled_backup_notice(const ScheduleRunOutcome& r) {
  const std::string head = "Scheduled backup \u201C" + r.schedule_name + "\u201D";
  switch (r.status) {
    case RunStatus::Succeeded: {
      std::string out = head + " finished";
      if (r.bytes) out += ", " + format_size(*r.bytes);
      if (r.removed > 0) {
        out += "; removed " + std::to_string(r.removed) + " old dump";
        if (r.removed != 1) out.push_back('s');
      }
      out.push_back('.');
      return out;
    }
    case RunStatus::Cancelled:
      return head + " was stopped.";
    case RunStatus::Running:
    case RunStatus::Failed:
    case RunStatus::Interrupted:
      break;
  }
  return head + " failed: " + r.message.value_or("unknown error");
}

}  // namespace quarn::core
