// Wall-clock and elapsed-time readings.
#pragma once

#include <cstdint>

namespace kelofs {

// A local calendar date and time of day.
struct TLocalTime {
  int Year = 0;    // four digits, e.g. 2009
  int Month = 0;   // 1 to 12
  int Day = 0;     // 1 to 31
  int Hour = 0;    // 0 to 23
  int Minute = 0;  // 0 to 59
  int Second = 0;  // 0 to 60 (a leap second)
  int Millisecond = 0;
};

// The current local date and time (Windows GetLocalTime; POSIX
// clock_gettime(CLOCK_REALTIME) through localtime_r).
TLocalTime LocalTimeNow();

// Milliseconds from an arbitrary fixed point; never goes back and does not
// follow changes of the wall clock, midnight or daylight saving time
// (Windows QueryPerformanceCounter; POSIX CLOCK_MONOTONIC).
int64_t MonotonicMilliseconds();

// As MonotonicMilliseconds, from the cheaper clock the system keeps for
// time stamps: a few times cheaper to read, and a few milliseconds coarse
// (Windows GetTickCount64, 10 to 16 ms; POSIX CLOCK_MONOTONIC_COARSE, 1 to
// 4 ms). For code that reads the time at every event, such as the progress
// line.
int64_t CoarseMonotonicMilliseconds();

}  // namespace kelofs
