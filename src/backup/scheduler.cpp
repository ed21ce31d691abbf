/*
 * Runs backup schedules for the UI thread while claims and backups go to the runtime's blocking
 * pool. A repeating pass fetches the due ids into a queue and works through it one by one, each
 * run's done callback starting the next; an empty queue sets the timer for another pass. A run
 * asked for by hand takes the same path through run_schedule_in_app(), outside that queue.
 */
#include "src/backup/scheduler.h"

#include <QCoreApplication>
#include <QTimer>
#include <string>
#include <vector>

#include "core/backup/schedule_run.h"
#include "core/runtime.h"
#include "src/backup/schedule_notices.h"
#include "src/kit/ui_task.h"

namespace quarn::backup {

namespace {

// One schedule's road on the UI thread: claim, started notice, run, result
// notice. Lives under the application object until it is done.
struct OneRun : QObject {
  std::shared_ptr<core::ConnectionStore> store;
  QPointer<QWidget> window;
  std::string id;
  bool force = false;
  core::RunSource source = core::RunSource::App;
  std::function<void()> done;
  kit::UiTask step;

  void finish() {
    // The callback may start the next run at once. deleteLater() waits for the event loop, so this
    // object outlives the call.
    if (done) done();
    deleteLater();
  }

  void start() {
    // The members are captured as copies, so the pool thread doesn't reach into this QObject.
    auto claim = core::db_runtime().spawn_blocking([id = id, force = force, source = source] {
      return std::make_shared<core::ClaimResult>(
          core::claim_due_schedule(id, core::schedule_now(), source, force));
    });
    step = kit::deliver_to(this, claim, [this](const auto& t) {
      std::shared_ptr<core::ClaimResult> r;
      if (!t.error()) r = t.get();
      // A refused claim is silent unless the run is Manual. finish() follows in both cases, or the
      // pass would stop at this schedule.
      if (!r || !r->claimed) {
        if (source == core::RunSource::Manual) {
          if (!r) {
            notify_schedule_message(window, "Scheduled backup failed: " + t.error_message());
          } else if (r->refusal == core::ClaimRefusal::Error) {
            notify_schedule_message(window, r->error);
          } else if (r->refusal == core::ClaimRefusal::RunningHere ||
                     r->refusal == core::ClaimRefusal::LockedElsewhere) {
            notify_schedule_already_running(window);
          } else {
            notify_schedule_message(window, "That schedule no longer exists.");
          }
        }
        return finish();
      }
      // The name is read before run(), whose task moves the claimed schedule out of the shared
      // result.
      notify_schedule_started(window, r->claimed->schedule.name);
      run(r);
    });
  }

  void run(const std::shared_ptr<core::ClaimResult>& r) {
    auto task = core::db_runtime().spawn_blocking(
        [r, store = store] { return core::run_claimed_schedule(std::move(*r->claimed), store); });
    step = kit::deliver_to(this, task, [this](const auto& t) {
      if (t.error()) {
        notify_schedule_message(window, "Scheduled backup failed: " + t.error_message());
      } else {
        notify_schedule_message(window, core::scheduled_backup_notice(t.get()));
      }
      finish();
    });
  }
};

struct Loop : QObject {
  std::shared_ptr<core::ConnectionStore> store;
  QPointer<QWidget> window;
  kit::UiTask pass;
  std::vector<std::string> queue;

  void schedule(int ms) {
    QTimer::singleShot(ms, this, [this] { start_pass(); });
  }
  void start_pass() {
    auto task = core::db_runtime().spawn_blocking(
        [] { return core::due_schedule_ids(core::schedule_now()); });
    pass = kit::deliver_to(this, task, [this](const auto& done) {
      // A failed query leaves the queue empty, so next() just waits 30 s for another pass.
      queue.clear();
      if (!done.error()) queue = done.get();
      next();
    });
  }
  // One schedule at a time, each to its result notice.
  void next() {
    if (queue.empty()) return schedule(30'000);
    // The id leaves the queue before its run starts, so a refused or failed schedule isn't tried
    // again until a later pass lists it.
    std::string id = queue.front();
    queue.erase(queue.begin());
    QPointer<Loop> self(this);
    run_schedule_in_app(store, window, std::move(id), false, core::RunSource::App, [self] {
      if (self) self->next();
    });
  }
};

}  // namespace

void run_schedule_in_app(std::shared_ptr<core::ConnectionStore> store, QPointer<QWidget> window,
                         std::string id, bool force, core::RunSource source,
                         std::function<void()> done) {
  auto* run = new OneRun;
  run->setParent(QCoreApplication::instance());
  run->store = std::move(store);
  run->window = std::move(window);
  run->id = std::move(id);
  run->force = force;
  run->source = source;
  run->done = std::move(done);
  run->start();
}

void start_backup_scheduler(std::shared_ptr<core::ConnectionStore> store, QWidget* window) {
  auto* loop = new Loop;
  loop->setParent(QCoreApplication::instance());
  loop->store = std::move(store);
  loop->window = window;
  loop->schedule(10'000);
}

}  // namespace quarn::backup
