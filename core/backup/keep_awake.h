// The guard that keeps the computer awake while a backup or restore job
// runs: a thread of its own holds the keep-awake measures (on Windows they
// belong to the thread that took them) and gives them back when the guard
// is released, whichever thread drops it and however its run ended.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quarn::core {

namespace keep_awake_detail {
struct Line {
  std::mutex m;
  std::condition_variable cv;
  bool message = false;
  size_t senders = 0;
  bool receiver = true;
};
}  // namespace keep_awake_detail

// The sending end of the stop line. A send never waits; it fails only when
// the receiving end is gone. The last sender dropped disconnects the line.
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<keep_awake_detail::Line> line);
  ~StopSender();
  StopSender(StopSender&& o) noexcept;
  StopSender& operator=(StopSender&&) = delete;
  StopSender(const StopSender&) = delete;
  bool send();

 private:
  std::shared_ptr<keep_awake_detail::Line> line_;
};

// The receiving end: waits until a message is queued or every sender is
// gone.
class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<keep_awake_detail::Line> line);
  ~StopReceiver();
  StopReceiver(StopReceiver&& o) noexcept;
  StopReceiver& operator=(StopReceiver&&) = delete;
  StopReceiver(const StopReceiver&) = delete;
  void wait();

 private:
  std::shared_ptr<keep_awake_detail::Line> line_;
};

struct StopLine {
  StopSender sender;
  StopReceiver receiver;
};
StopLine new_stop_line();

// Stands for the keep-awake thread. Dropping it sends the stop message
// (ignored when the thread is gone) and lets go of the line; it never waits
// and never fails.
class KeepAwakeGuard {
 public:
  explicit KeepAwakeGuard(std::optional<StopSender> stop_sender);
  ~KeepAwakeGuard();
  KeepAwakeGuard(KeepAwakeGuard&& o) noexcept = default;
  KeepAwakeGuard& operator=(KeepAwakeGuard&&) = delete;
  KeepAwakeGuard(const KeepAwakeGuard&) = delete;

 private:
  std::optional<StopSender> stop_sender_;
};

// Starts the thread "quarn-keep-awake", which keeps the system awake until
// its guard is released; `ended`, when given, runs on that thread after the
// system is back to normal. A guard is returned even when the thread could
// not start.
KeepAwakeGuard spawn_keep_awake(std::function<void()> ended = {});

}  // namespace quarn::core
