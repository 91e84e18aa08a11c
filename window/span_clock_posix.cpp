#include <time.h>

#include "span_clock.h"

namespace window {

// CLOCK_MONOTONIC, which paces the ticks, stands still while the system is
// suspended; CLOCK_BOOTTIME counts that time too.
SpanClock::time_point SpanClock::now() noexcept {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace window
