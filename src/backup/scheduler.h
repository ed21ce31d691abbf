// The in-app backup scheduler: 10 s after start one pass over the due
// schedules, then a pass 30 s after the end of each pass, for the life of
// the application; and the run of one schedule that the pass and the
// run-now action share.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "core/backup/schedule.h"

namespace quarn::core {
class ConnectionStore;
}

namespace quarn::backup {

// Starts the loop; its notices reach `window` as toasts.
void start_backup_scheduler(std::shared_ptr<core::ConnectionStore> store, QWidget* window);

// Claims the schedule on the blocking pool and, when claimed, runs it to its
// end on the database runtime, with the started and result notices in
// `window`. A run-now (`Manual`) that finds the schedule running says so; one
// whose claim failed shows why. `done` runs on the UI thread at the very end.
void run_schedule_in_app(std::shared_ptr<core::ConnectionStore> store, QPointer<QWidget> window,
                         std::string id, bool force, core::RunSource source,
                         std::function<void()> done = {});

}  // namespace quarn::backup
