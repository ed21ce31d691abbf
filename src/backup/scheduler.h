// The in-app backup scheduler: 10 s after start one pass over the due
// schedules, then a pass 30 s after the end of each pass, for the life of
// the application.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

namespace quarn::core {
class ConnectionStore;
}

namespace quarn::backup {

// Starts the loop; its notices reach `window` as toasts.
void start_backup_scheduler(std::shared_ptr<core::ConnectionStore> store, QWidget* window);

// Passes run so far in this process (tests).
int scheduler_passes();

}  // namespace quarn::backup
