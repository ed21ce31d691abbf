// Entry point of the widget tests: one QApplication for the whole program.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "src/kit/ui_task.h"

int main(int argc, char** argv) {
  // Test discovery runs the program without the test environment.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  const int status = RUN_ALL_TESTS();
  quarn::kit::close_ui_gate();
  return status;
}
