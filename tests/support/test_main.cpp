// Entry point of the core's test programs: every run in a throwaway home.
#include <gtest/gtest.h>

#include "support/test_home.h"

int main(int argc, char** argv) {
  quarn::test::ThrowawayHome home;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
