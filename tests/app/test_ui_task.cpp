#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <atomic>

#include "src/kit/ui_task.h"

namespace core = quarn::core;
namespace kit = quarn::kit;

namespace {

// Runs the UI thread's event loop until `done` or a generous limit.
template <class P>
void pump_until(P done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

TEST(UiTask, ResultArrivesOnTheUiThread) {
  QWidget view;
  Qt::HANDLE ui = QThread::currentThreadId();
  Qt::HANDLE seen = nullptr;
  int value = 0;
  auto handle = kit::deliver_to(&view, core::db_runtime().spawn([] { return 42; }),
                                [&](const core::Task<int>& t) {
                                  seen = QThread::currentThreadId();
                                  value = t.get();
                                });
  pump_until([&] { return value != 0; });
  EXPECT_EQ(value, 42);
  EXPECT_EQ(seen, ui);
  EXPECT_FALSE(handle.pending());
}

TEST(UiTask, DroppedHandleOrDeletedViewDropsTheResult) {
  std::atomic<int> finished{0};
  int delivered = 0;
  auto work = [&](const core::TaskContext& ctx) {
    ctx.sleep_for(std::chrono::milliseconds(50));
    ++finished;
    return 1;
  };
  QWidget kept;
  {
    auto dropped =
        kit::deliver_to(&kept, core::db_runtime().spawn(work), [&](auto&) { ++delivered; });
  }
  auto* gone = new QWidget;
  auto handle = kit::deliver_to(gone, core::db_runtime().spawn(work), [&](auto&) { ++delivered; });
  delete gone;
  // A replaced handle drops the first delivery too.
  auto replaced =
      kit::deliver_to(&kept, core::db_runtime().spawn(work), [&](auto&) { ++delivered; });
  replaced =
      kit::deliver_to(&kept, core::db_runtime().spawn(work), [&](auto&) { delivered += 10; });
  pump_until([&] { return delivered >= 10 && finished >= 4; });
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(delivered, 10);
}

TEST(UiTask, FailureIsDelivered) {
  QWidget view;
  std::string message;
  auto handle = kit::deliver_to(
      &view, core::db_runtime().spawn([]() -> int { throw std::runtime_error("boom"); }),
      [&](const core::Task<int>& t) { message = t.error_message(); });
  pump_until([&] { return !message.empty(); });
  EXPECT_EQ(message, "boom");
}

}  // namespace
