// The shared progress state of a running backup or restore job.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace quarn::core {

// What the process-wide job list needs to know of a job: whether it has
// ended and when. The backup engine fills in the rest of the job state.
struct BackupJob {
  struct State {
    bool has_final_status = false;
    std::optional<std::chrono::steady_clock::time_point> finished_at;
  };
  mutable std::mutex state_mutex;
  State state;
};

}  // namespace quarn::core
