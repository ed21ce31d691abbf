#include "src/backup/scheduler.h"

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <string>
#include <vector>

#include "core/backup/schedule.h"
#include "core/runtime.h"
#include "src/kit/overlay.h"
#include "src/kit/ui_task.h"

namespace quarn::backup {

namespace {

std::atomic<int> g_passes{0};

// The notices of one pass. Which schedules are due, and running them, belong
// to the schedule runner, which is not built yet: the pass reads the
// schedules and finds none due.
std::vector<std::string> run_pass(const std::shared_ptr<core::ConnectionStore>&) {
  (void)core::load_schedules();
  g_passes.fetch_add(1);
  return {};
}

struct Loop : QObject {
  std::shared_ptr<core::ConnectionStore> store;
  QPointer<QWidget> window;
  kit::UiTask pass;

  void schedule(int ms) {
    QTimer::singleShot(ms, this, [this] { start_pass(); });
  }
  void start_pass() {
    auto task = core::db_runtime().spawn_blocking([store = store] { return run_pass(store); });
    pass = kit::deliver_to(this, task, [this](const auto& done) {
      if (!done.error() && window) {
        for (const auto& notice : done.get())
          kit::show_toast(window, QString::fromStdString(notice));
      }
      schedule(30'000);
    });
  }
};

}  // namespace

void start_backup_scheduler(std::shared_ptr<core::ConnectionStore> store, QWidget* window) {
  auto* loop = new Loop;
  loop->setParent(QCoreApplication::instance());
  loop->store = std::move(store);
  loop->window = window;
  loop->schedule(10'000);
}

int scheduler_passes() { return g_passes.load(); }

}  // namespace quarn::backup
