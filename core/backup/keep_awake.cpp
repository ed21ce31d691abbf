// The keep-awake thread and its stop line.
#include "core/backup/keep_awake.h"

#include <string>
#include <system_error>
#include <thread>

#include "core/platform/platform.h"

#ifndef _WIN32
#include <pthread.h>
#endif

namespace quarn::core {

StopSender::StopSender(std::shared_ptr<keep_awake_detail::Line> line) : line_(std::move(line)) {
  std::lock_guard lock(line_->m);
  ++line_->senders;
}

// The moved-from sender is left with a null line_, so its destructor returns early and the count
// in Line drops once per counted sender.
StopSender::StopSender(StopSender&& o) noexcept : line_(std::move(o.line_)) {}

StopSender::~StopSender() {
  if (!line_) return;
  std::lock_guard lock(line_->m);
  if (--line_->senders == 0) line_->cv.notify_all();
}

bool StopSender::send() {
  if (!line_) return false;
  std::lock_guard lock(line_->m);
  // The flag goes false in ~StopReceiver, whether the thread has finished or never started.
  if (!line_->receiver) return false;
  line_->message = true;
  line_->cv.notify_all();
  return true;
}

StopReceiver::StopReceiver(std::shared_ptr<keep_awake_detail::Line> line)
    : line_(std::move(line)) {}

StopReceiver::StopReceiver(StopReceiver&& o) noexcept : line_(std::move(o.line_)) {}

StopReceiver::~StopReceiver() {
  if (!line_) return;
  std::lock_guard lock(line_->m);
  line_->receiver = false;
}

void StopReceiver::wait() {
  if (!line_) return;
  std::unique_lock lock(line_->m);
  // The message and the count are tested before sleeping, so a stop sent before the thread gets
  // here isn't lost, and a spurious wake-up goes back to waiting.
  line_->cv.wait(lock, [&] { return line_->message || line_->senders == 0; });
}

StopLine new_stop_line() {
  auto line = std::make_shared<keep_awake_detail::Line>();
  return StopLine{StopSender(line), StopReceiver(line)};
}

KeepAwakeGuard::KeepAwakeGuard(std::optional<StopSender> stop_sender)
    : stop_sender_(std::move(stop_sender)) {}

KeepAwakeGuard::~KeepAwakeGuard() {
  if (!stop_sender_) return;
  // Moving from an optional leaves it engaged; the reset then destroys an emptied sender, which
  // changes no count.
  std::optional<StopSender> sender = std::move(stop_sender_);
  stop_sender_.reset();
  (void)sender->send();  // a thread that is gone needs no message
  sender.reset();
}

KeepAwakeGuard spawn_keep_awake(std::function<void()> ended) {
  StopLine line = new_stop_line();
  try {
    // If the thread can't start, the closure is destroyed along with its receiver, so the guard's
    // send() returns false and ended is never called.
    std::thread([receiver = std::move(line.receiver), ended = std::move(ended)]() mutable {
#ifndef _WIN32
      // Linux keeps 15 bytes of a thread name.
      pthread_setname_np(pthread_self(), std::string("quarn-keep-awake").substr(0, 15).c_str());
#endif
      {
        platform::KeepAwake awake("Backup running");
        receiver.wait();
      }
      // No exception may leave ended: nothing here catches it, and one that escapes a thread's
      // function ends the process.
      if (ended) ended();
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread the guard still stands; its message is dropped.
  }
  return KeepAwakeGuard(std::move(line.sender));
}

}  // namespace quarn::core
