// The notices of a schedule run asked for from the schedules view: posted
// once the current update is over, and only while the window still exists.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

namespace quarn::backup {

// The texts of the three notices.
std::string schedule_started_text(const std::string& name);
inline constexpr const char* kScheduleAlreadyRunning = "That schedule is already running.";

void notify_schedule_started(QPointer<QWidget> window, const std::string& name);
void notify_schedule_message(QPointer<QWidget> window, const std::string& text);
void notify_schedule_already_running(QPointer<QWidget> window);

}  // namespace quarn::backup
