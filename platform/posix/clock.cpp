/*
 * Reads the system clocks: the wall clock broken into local calendar fields with milliseconds, and
 * the monotonic clock, precise or coarse, as a millisecond count.
 */
#include <time.h>

#include "platform/clock.h"

namespace kelofs {

TLocalTime LocalTimeNow() {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm parts = {};
  localtime_r(&now.tv_sec, &parts);
  TLocalTime result;
  // struct tm counts years from 1900 and months from 0.
  result.Year = parts.tm_year + 1900;
  result.Month = parts.tm_mon + 1;
  result.Day = parts.tm_mday;
  result.Hour = parts.tm_hour;
  result.Minute = parts.tm_min;
  result.Second = parts.tm_sec;
  // Nanoseconds are truncated: 999999999 ns gives 999.
  result.Millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return result;
}

int64_t MonotonicMilliseconds() {
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds are widened to 64 bits before the multiplication, so the product cannot overflow a
  // narrow time_t.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t CoarseMonotonicMilliseconds() {
#ifdef CLOCK_MONOTONIC_COARSE
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#else
  return MonotonicMilliseconds();
#endif
}

}  // namespace kelofs
