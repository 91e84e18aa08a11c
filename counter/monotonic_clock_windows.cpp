/*
 * Converts the performance counter's reading into microseconds, using its reported frequency.
 */
#include <windows.h>

#include "monotonic_clock.h"

std::uint64_t MonotonicMicroseconds() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  const auto ticks = static_cast<std::uint64_t>(count.QuadPart);
  const auto per_second = static_cast<std::uint64_t>(frequency.QuadPart);
  // Scaling only the sub-second remainder avoids multiplying the whole count by 1000000, which
  // could overflow.
  return ticks / per_second * 1000000 + ticks % per_second * 1000000 / per_second;
}
