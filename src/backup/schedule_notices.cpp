#include "src/backup/schedule_notices.h"

#include <QTimer>

#include "src/kit/overlay.h"

namespace quarn::backup {

namespace {

void post(QPointer<QWidget> window, std::string text) {
  if (!window) return;
  // Deferred to the end of the current update; a window gone by then shows
  // nothing.
  QTimer::singleShot(0, window.data(), [window, text = std::move(text)] {
    if (window) kit::show_toast(window, QString::fromStdString(text));
  });
}

}  // namespace

std::string schedule_started_text(const std::string& name) {
  return "Scheduled backup \u201c" + name + "\u201d started.";
}

void notify_schedule_started(QPointer<QWidget> window, const std::string& name) {
  post(std::move(window), schedule_started_text(name));
}

void notify_schedule_message(QPointer<QWidget> window, const std::string& text) {
  post(std::move(window), text);
}

void notify_schedule_already_running(QPointer<QWidget> window) {
  post(std::move(window), kScheduleAlreadyRunning);
}

}  // namespace quarn::backup
