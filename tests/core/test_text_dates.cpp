// The year-month-day shape test of date texts.
#include <gtest/gtest.h>

#include "core/text.h"

using namespace quarn::core;

namespace {

TEST(TextDates, YearMonthDayShape) {
  for (const char* t : {"2024-1-5", "2024-12-31", "2024-00-00", "2024-02-31", "0000-0-0"}) {
    EXPECT_TRUE(parse_ymd_date(t)) << t;
  }
  for (const char* t :
       {"24-01-05", "2024-13-01", "2024-01-32", "2024-01-005", "2024--01", "2024-01-01-01",
        "2024-+1-01", "2024- 1-01", "2024-01", "", "２０２４-1-1"}) {
    EXPECT_FALSE(parse_ymd_date(t)) << t;
  }
}

}  // namespace
