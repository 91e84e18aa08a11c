#include <windows.h>

#include "pacing_clock.h"

namespace tick {

namespace {

LONGLONG CounterFrequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

}  // namespace

// The performance counter is never slewed, and goes on while the system
// sleeps or hibernates.
PacingClock::time_point PacingClock::now() noexcept {
  static const LONGLONG frequency = CounterFrequency();
  LARGE_INTEGER count{};
  QueryPerformanceCounter(&count);
  const LONGLONG seconds = count.QuadPart / frequency;
  const LONGLONG rest = count.QuadPart % frequency;
  return time_point(std::chrono::seconds(seconds) + std::chrono::nanoseconds(rest * 1000000000 / frequency));
}

PacingClock::duration TimeSuspended() noexcept { return PacingClock::duration::zero(); }

}  // namespace tick
