// Entry point of the widget tests: one QApplication for the whole program.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/runtime.h"
#include "src/kit/ui_task.h"
#include "support/test_home.h"

int main(int argc, char** argv) {
  quarn::test::ThrowawayHome home;
  // Test discovery runs the program without the test environment.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  const int status = RUN_ALL_TESTS();
  quarn::kit::close_ui_gate();
  // Work still running now would meet static objects as they are destroyed:
  // give it a moment, and leave without the static destructors if it goes on.
  if (!quarn::core::db_runtime().wait_idle(std::chrono::seconds(3))) {
    std::fflush(nullptr);
    home.remove();
    std::_Exit(status);
  }
  return status;
}
