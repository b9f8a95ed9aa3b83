/*
 * Reads the Windows clocks. The local wall time is copied field by field from SYSTEMTIME. The
 * monotonic count in milliseconds comes from the performance counter, and a coarser one comes from
 * the tick count.
 */
#include <windows.h>

#include "platform/clock.h"

namespace kelofs {

TLocalTime LocalTimeNow() {
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  TLocalTime result;
  result.Year = now.wYear;
  result.Month = now.wMonth;
  result.Day = now.wDay;
  result.Hour = now.wHour;
  result.Minute = now.wMinute;
  result.Second = now.wSecond;
  result.Millisecond = now.wMilliseconds;
  return result;
}

int64_t MonotonicMilliseconds() {
  LARGE_INTEGER frequency = {};
  LARGE_INTEGER counter = {};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  // A frequency of zero or less would make the division below fail, so the tick count is used
  // instead.
  if (frequency.QuadPart <= 0) return static_cast<int64_t>(GetTickCount64());
  // Whole seconds and the remainder apart, so the product cannot overflow.
  const int64_t seconds = counter.QuadPart / frequency.QuadPart;
  const int64_t rest = counter.QuadPart % frequency.QuadPart;
  // Example: counter 25,000,005 at frequency 10,000,000 gives 2 seconds and a rest of 5,000,005,
  // so the result is 2000 + 500 = 2500 ms.
  return seconds * 1000 + rest * 1000 / frequency.QuadPart;
}

int64_t CoarseMonotonicMilliseconds() {
  return static_cast<int64_t>(GetTickCount64());
}

}  // namespace kelofs
