// Changes to the saved-queries library asked for by a view: made off the UI
// thread, in the order asked, their outcome handed back on the UI thread. A
// library of 100 MB takes a while to write, and the window must not wait.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <cstdio>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "core/saved.h"
#include "src/kit/ui_task.h"

namespace quarn::saved {

// Runs `change` (an operation on the store, giving a Status or an Expected)
// on the library after every change asked for before it, then `then` with
// its outcome on the UI thread while `view` lives. The change is made
// whatever becomes of the view: a save never goes with the view that asked.
template <class F, class Then>
void change_library(QObject* view, F change, Then then) {
  using Outcome = std::invoke_result_t<F&, core::SavedStore&>;
  auto task = core::saved_change_in_order(core::saved_queries_path(), std::move(change));
  QPointer<QObject> guard(view);
  task.on_done([task, guard, then = std::move(then)]() mutable {
    kit::UiGate& gate = kit::ui_gate();
    std::shared_lock lock(gate.mutex);
    if (!gate.open) {
      // The window is gone (the program is quitting): a save that failed is
      // still told, where it can be.
      std::string why;
      if (task.error()) {
        why = task.error_message();
      } else if (const Outcome& outcome = task.get(); !outcome) {
        why = outcome.error();
      }
      if (!why.empty())
        std::fprintf(stderr, "[quarn] Couldn't save the library: %s\n", why.c_str());
      return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [task, guard, then = std::move(then)]() mutable {
          if (guard.isNull()) return;
          if (task.error()) {
            const Outcome failed = core::fail(task.error_message());
            then(failed);
            return;
          }
          const Outcome outcome = task.get();
          then(outcome);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace quarn::saved
