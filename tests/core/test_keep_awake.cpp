// The backup keep-awake guard: its release stops the keep-awake thread on
// every path, never waits, and a guard without a thread is released quietly.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "core/backup/keep_awake.h"

using namespace quarn::core;

namespace {

TEST(KeepAwakeGuard, ReleaseEndsTheThread) {
  std::promise<std::thread::id> ended;
  auto done = ended.get_future();
  {
    KeepAwakeGuard guard = spawn_keep_awake([&] { ended.set_value(std::this_thread::get_id()); });
  }
  // Waits without a bound: a thread that never ends hangs the test.
  EXPECT_NE(done.get(), std::this_thread::get_id());
}

TEST(KeepAwakeGuard, AMovedGuardReleasesOnce) {
  std::promise<void> ended;
  auto done = ended.get_future();
  {
    auto first = std::make_unique<KeepAwakeGuard>(spawn_keep_awake([&] { ended.set_value(); }));
    KeepAwakeGuard second(std::move(*first));
    first.reset();  // the emptied guard does nothing
  }
  done.get();
}

TEST(KeepAwakeGuard, AMessageSentBeforeTheWaitStaysQueued) {
  StopLine line = new_stop_line();
  { KeepAwakeGuard guard(std::move(line.sender)); }
  line.receiver.wait();  // returns: the message (and the disconnection) came first
}

TEST(KeepAwakeGuard, DisconnectionWakesAWaitingReceiver) {
  StopLine line = new_stop_line();
  std::thread waiter([r = std::move(line.receiver)]() mutable { r.wait(); });
  { StopSender dropped = std::move(line.sender); }
  waiter.join();
}

TEST(KeepAwakeGuard, AGuardWithoutAThreadIsReleasedQuietly) {
  StopLine line = new_stop_line();
  { StopReceiver gone = std::move(line.receiver); }
  EXPECT_FALSE(line.sender.send());
  KeepAwakeGuard guard(std::move(line.sender));
  KeepAwakeGuard empty(std::nullopt);
}

}  // namespace
