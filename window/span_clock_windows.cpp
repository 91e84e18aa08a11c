#include <windows.h>

#include "span_clock.h"

namespace window {

namespace {

LONGLONG CounterFrequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

}  // namespace

// The performance counter goes on while the system sleeps or hibernates.
// It is also what the ticks are paced on: steady_clock is winpthreads'
// clock_gettime(CLOCK_MONOTONIC), which reads it.
SpanClock::time_point SpanClock::now() noexcept {
  static const LONGLONG frequency = CounterFrequency();
  LARGE_INTEGER count{};
  QueryPerformanceCounter(&count);
  const LONGLONG seconds = count.QuadPart / frequency;
  const LONGLONG rest = count.QuadPart % frequency;
  return time_point(std::chrono::seconds(seconds) + std::chrono::nanoseconds(rest * 1000000000 / frequency));
}

}  // namespace window
