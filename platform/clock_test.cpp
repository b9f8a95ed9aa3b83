/*
 * Checks that two monotonic readings taken around a local-time reading do not go backwards, and
 * that each local-time field lies in its range, the year within four digits from 2000.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kelofs {
namespace {

TEST(Clock, ReadingsAreSane) {
  const int64_t first = MonotonicMilliseconds();
  const TLocalTime now = LocalTimeNow();
  const int64_t second = MonotonicMilliseconds();
  EXPECT_LE(first, second);
  EXPECT_GE(now.Year, 2000);
  EXPECT_LE(now.Year, 9999);
  EXPECT_GE(now.Month, 1);
  EXPECT_LE(now.Month, 12);
  EXPECT_GE(now.Day, 1);
  EXPECT_LE(now.Day, 31);
  EXPECT_GE(now.Hour, 0);
  EXPECT_LE(now.Hour, 23);
  EXPECT_GE(now.Minute, 0);
  EXPECT_LE(now.Minute, 59);
  EXPECT_GE(now.Millisecond, 0);
  EXPECT_LE(now.Millisecond, 999);
}

}  // namespace
}  // namespace kelofs
