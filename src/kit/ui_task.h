// Runtime work whose result a view receives on the UI thread.
//
// A view spawns work on the database runtime and keeps the UiTask handle.
// When the work ends, `deliver` runs on the UI thread with the finished task,
// unless the handle was dropped or replaced first or the view is gone: then
// the result is dropped and never applied. Dropping the handle also asks the
// work to stop (the task's abort flag).
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <utility>

#include "core/runtime.h"

namespace quarn::kit {

class UiTask {
 public:
  UiTask() = default;
  UiTask(std::shared_ptr<std::atomic<bool>> wanted, std::function<void()> abort)
      : wanted_(std::move(wanted)), abort_(std::move(abort)) {}
  UiTask(UiTask&& other) noexcept { *this = std::move(other); }
  UiTask& operator=(UiTask&& other) noexcept {
    if (this != &other) {
      cancel();
      wanted_ = std::move(other.wanted_);
      abort_ = std::move(other.abort_);
    }
    return *this;
  }
  UiTask(const UiTask&) = delete;
  UiTask& operator=(const UiTask&) = delete;
  ~UiTask() { cancel(); }

  // The result will not be delivered; the work is asked to stop.
  void cancel() {
    if (wanted_) wanted_->store(false, std::memory_order_release);
    if (abort_) abort_();
    wanted_.reset();
    abort_ = nullptr;
  }
  bool pending() const { return wanted_ && wanted_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> wanted_;
  std::function<void()> abort_;
};

// Delivers `task` to `view` on the UI thread once it has finished. Call on the
// UI thread. `deliver` takes the finished core::Task<T> (get() or error()).
// Results are posted to the application object from runtime threads. The
// gate stays open while that object lives; close_ui_gate() (before the
// application object is destroyed) waits for posts in flight and drops any
// later result, which would otherwise land on a destroyed object at exit.
struct UiGate {
  std::shared_mutex mutex;
  bool open = true;
};
UiGate& ui_gate();
void close_ui_gate();

template <class T, class F>
UiTask deliver_to(QObject* view, core::Task<T> task, F deliver) {
  auto wanted = std::make_shared<std::atomic<bool>>(true);
  QPointer<QObject> guard(view);
  task.on_done([wanted, guard, task, deliver = std::move(deliver)]() mutable {
    // Posted to the application object, which outlives every view; the view
    // itself is checked on the UI thread, where it can't be destroyed
    // concurrently.
    UiGate& gate = ui_gate();
    std::shared_lock lock(gate.mutex);
    if (!gate.open) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [wanted, guard, task, deliver = std::move(deliver)]() mutable {
          if (!wanted->load(std::memory_order_acquire) || guard.isNull()) return;
          wanted->store(false, std::memory_order_release);
          deliver(task);
        },
        Qt::QueuedConnection);
  });
  return UiTask(wanted, [task] { task.abort(); });
}

}  // namespace quarn::kit
