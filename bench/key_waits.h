// Key presses that time the UI thread: a thread posts a press to a widget of
// the window every 25 ms, stamped with the time it was posted, and the widget
// notes how long each waited until the UI thread took it.
#pragma once

#include <QApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quarn::bench {

using KeyClock = std::chrono::steady_clock;

// A key press stamped with the time it was posted.
class StampedKey : public QKeyEvent {
 public:
  StampedKey() : QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a") {}
  KeyClock::time_point posted = KeyClock::now();
};

class KeyTarget : public QWidget {
 public:
  std::vector<double> waits;  // ms
  // When the press that waited longest was posted.
  KeyClock::time_point longest_posted;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (auto* k = dynamic_cast<StampedKey*>(e)) {
      waits.push_back(
          std::chrono::duration<double, std::milli>(KeyClock::now() - k->posted).count());
      if (waits.back() >= *std::max_element(waits.begin(), waits.end())) longest_posted = k->posted;
    }
  }
};

// Posts stamped presses every 25 ms and runs the event loop until `done()`
// holds or `limit_after` passes; the waits of the presses, in ms.
template <class Done>
std::vector<double> key_waits(KeyTarget& target, Done done, std::chrono::seconds limit_after) {
  target.waits.clear();
  // The keyboard device the presses name is made here, on the UI thread.
  (void)QInputDevice::primaryKeyboard();
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    while (!stop.load()) {
      QCoreApplication::postEvent(&target, new StampedKey());
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  });
  const auto limit = KeyClock::now() + limit_after;
  while (!done() && KeyClock::now() < limit) QApplication::processEvents(QEventLoop::AllEvents, 5);
  stop = true;
  poster.join();
  QApplication::processEvents();
  return target.waits;
}

}  // namespace quarn::bench
